// The per-account XML configuration file: its name, its default content, and
// the load and save sequences. Every operation loads the whole file and, when
// it changes something, saves the whole file; nothing is cached in between.
//
// Saves go to a temporary file in the same folder that is flushed and then
// renamed over the target, so neither a reader nor a crash ever sees half a
// file. Files are created with mode 0600: they hold the remembered password. Files are written as UTF-8 with an XML
// declaration; loading also accepts the UTF-16LE text without byte-order mark
// that a new file starts as.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "app/config_names.h"
#include "app/file_replace.h"

namespace ovidra::app {

// A larger file is refused unread rather than loaded into memory, and a
// document is never saved larger: it could not be loaded back.
inline constexpr std::size_t kConfigFileMaxBytes = 16u << 20;
// Elements nested deeper are refused on load and never saved; the file's
// own structure is four levels deep.
inline constexpr std::size_t kConfigFileMaxDepth = 64;

enum class ConfigLoad {
    Loaded,
    Missing,     // no such file
    Unreadable,  // exists but cannot be read (permissions, not a regular file, I/O)
    Malformed,   // read, but not a document: empty, cut, over a limit, not XML
};

// Whole-file access for every section of the file. Loading fails for a missing,
// oversized, too deeply nested or malformed file; callers check the `config`
// element themselves.
ConfigLoad LoadConfigDocumentAs(const std::string& path, pugi::xml_document& doc);
bool LoadConfigDocument(const std::string& path, pugi::xml_document& doc);
// Indented while that fits kConfigFileMaxBytes, else without indentation;
// fails for a document that would still be larger or is nested too deeply.
bool SaveConfigDocument(const std::string& path, const pugi::xml_document& doc);

// Makes sure the account's file at `path` can be used: a missing file gets
// the default content; a file that does not load as a `config` document is
// renamed aside (kept for the user, with a log warning) and replaced by the
// default content. False when the file cannot be read or written.
bool PrepareAccountFile(const std::string& path);

// First step of a new file: the 18 bytes of UTF-16LE "<config/>", no BOM,
// replacing any file of that name.
bool WriteInitialConfigFile(const std::string& path);

// Writes the default file. `storage_root` (ending with "/", or empty for none)
// gives VideoPath = root + "VideoFile/" and ImagePath = root + "ImageFile/";
// both stay empty when there is no root or a path would exceed kTextMaxChars.
bool CreateDefaultConfig(const std::string& path, const std::string& storage_root);
// With the root from ChooseStorageDrive().
bool CreateDefaultConfig(const std::string& path);

// Reads config1 and config2. A missing, unreadable or foreign file (no `config`
// element) fails and leaves both records untouched. In a readable file, a
// missing section or key gives the field its default (AppConfig{} and
// SplitLayout{}); VideoPath and ImagePath are cut to kTextMaxChars.
bool LoadConfig(const std::string& path, AppConfig& config, SplitLayout& layout);

// Writes IsMax, MainX, MainY, MainX1, MainY1, xNums, yNums, FirstLarger into
// config2, adding any that are missing; everything else stays as it was.
bool SaveWindowState(const std::string& path, const AppConfig& config, const SplitLayout& layout);

// Sets the text of one config1 key (VideoPath, ImagePath, FileLength, ToTray,
// ShowClose, AutoLogin, AutoPlay, Topmost, Update); a missing key is added.
// Refuses any other key, and a text with NUL or longer than kTextMaxChars.
bool SetConfig1Value(const std::string& path, std::string_view key, std::string_view text);

// Sets attribute "ID" or "Password" of config1/User (other names are refused),
// with the same text limits. A missing User element is added as the default
// file has it.
bool SetUserAttribute(const std::string& path, std::string_view name, std::string_view value);
bool SetUserAttributes(const std::string& path, std::string_view id, std::string_view password);

}  // namespace ovidra::app
