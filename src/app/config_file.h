// The per-account XML configuration file: its name, its default content, and
// the load and save sequences. Every operation loads the whole file and, when
// it changes something, saves the whole file; nothing is cached in between.
//
// Saves go to a temporary file in the same folder that is then renamed over the
// target, so a reader never sees half a file. Files are created with mode 0600:
// they hold the remembered password. Files are written as UTF-8 with an XML
// declaration; loading also accepts the UTF-16LE text without byte-order mark
// that a new file starts as.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "app/app_config.h"

namespace ovidra::app {

inline constexpr char kConfigFileSuffix[] = "_zltconfig.xml";
inline constexpr char kOldConfigFileSuffix[] = "_config.xml";
// A larger file is refused unread rather than loaded into memory.
inline constexpr std::size_t kConfigFileMaxBytes = 16u << 20;

// `config_dir` ends with "/". The user name's bytes (UTF-8) are Base64-encoded,
// so a name whose Base64 form contains "/" names a file in a missing subfolder:
// every operation on it fails.
std::string ConfigFileName(const std::string& config_dir, const std::string& user_name);

// The user name back from a bare file name "<Base64>_zltconfig.xml". Fails for
// another suffix, a bad or non-canonical Base64 text (one that ConfigFileName
// would not write, such as missing padding), and a name that is empty,
// contains NUL or is not valid UTF-8.
bool UserNameFromConfigFile(const std::string& file_name, std::string& user_name);

// Moves every regular file "<user>_config.xml" of `config_dir` to the current
// name of that user. A move that fails, or whose target already exists, leaves
// the old file where it is.
void MigrateOldConfigNames(const std::string& config_dir);

// Whole-file access for every section of the file. Loading fails for a missing,
// oversized or malformed file; callers check the `config` element themselves.
bool LoadConfigDocument(const std::string& path, pugi::xml_document& doc);
bool SaveConfigDocument(const std::string& path, const pugi::xml_document& doc);

// Replaces `path` by a file holding exactly `bytes`, mode 0600, through a
// temporary file in the same folder.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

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
