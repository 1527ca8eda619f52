// What the settings window shows and saves: the basic page (close and
// start-up behaviour, storage folders, recording length) and the update
// policy of the other page, read from and written to the account's file.
#pragma once

#include <string>
#include <vector>

#include "app/app_config.h"

namespace ovidra::app {

// The recording lengths offered, in minutes.
inline const std::vector<std::string> kFileLengthChoices = {"10", "20", "30", "40"};

// The texts of the file, as the pages show them.
struct SettingsTexts {
    std::string video_path;
    std::string image_path;
    std::string file_length;  // a choice, or anything the file held
    bool to_tray = false;     // each flag: the text is exactly "1"
    bool show_close = false;
    bool auto_login = false;
    bool auto_play = false;
    std::string update;  // "0", "1", "2" select a radio button, else none
};

// False when the file cannot be loaded (the pages then stay empty).
bool LoadSettingsTexts(const std::string& config_path, SettingsTexts& out);

// What the save button writes. An empty `file_length` (no choice selected)
// keeps the file's value, and an `update` other than "0".."2" keeps its own.
// Both pages go in one write: the file holds both or neither. Paths over
// kTextMaxChars UTF-16 units are cut. On success `config` takes the values.
bool SaveSettingsTexts(const std::string& config_path, const SettingsTexts& texts,
                       AppConfig& config);

// Every missing folder of `path` is created from the left; stops at the
// first that cannot be made. True when the whole path is a folder afterwards.
bool CreateFolderPath(const std::string& path);

// A chosen folder as the edit box keeps it: with a trailing "/".
std::string WithTrailingSlash(const std::string& folder);

// ChooseStorageDrive() + "VideoFile/" or "ImageFile/"; "" when no folder
// can be chosen or the path would be too long.
enum class StorageKind { Video, Image };
std::string AutomaticStoragePath(StorageKind kind, const std::string& drive_root);

}  // namespace ovidra::app
