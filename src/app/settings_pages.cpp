/*
 * Reads and writes the settings-page values under config/config1 of an account's XML file, and
 * builds storage folder paths. LoadSettingsTexts turns element texts into SettingsTexts.
 * SaveSettingsTexts loads the file again, sets each element, saves through SaveConfigDocument and
 * only then copies the values into AppConfig, so the in-memory config changes only when the file
 * did.
 */
#include "app/settings_pages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "app/config_file.h"
#include "platform/log.h"

namespace ovidra::app {
namespace {

pugi::xml_node Child(pugi::xml_node parent, const char* name) {
    pugi::xml_node node = parent.child(name);
    // Returns the first existing child, or appends a new one, so repeated saves never duplicate an
    // element.
    return node ? node : parent.append_child(name);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool LoadSettingsTexts(const std::string& config_path, SettingsTexts& out) {
    pugi::xml_document doc;
    if (!LoadConfigDocument(config_path, doc)) return false;
    const pugi::xml_node config1 = doc.child("config").child("config1");
    if (!config1) return false;
    auto text = [&](const char* key) { return std::string(config1.child(key).text().as_string()); };
    SettingsTexts texts;
    // Paths are cut to kTextMaxChars UTF-16 units, the same limit the save applies.
    texts.video_path = CutToUtf16Units(text("VideoPath"), kTextMaxChars);
    texts.image_path = CutToUtf16Units(text("ImagePath"), kTextMaxChars);
    texts.file_length = text("FileLength");
    // Only the exact text "1" is true. Texts such as "true" or " 1" read as false.
    texts.to_tray = text("ToTray") == "1";
    texts.show_close = text("ShowClose") == "1";
    texts.auto_login = text("AutoLogin") == "1";
    texts.auto_play = text("AutoPlay") == "1";
    texts.update = text("Update");
    out = std::move(texts);
    return true;
}

bool SaveSettingsTexts(const std::string& config_path, const SettingsTexts& texts,
                       AppConfig& config) {
    pugi::xml_document doc;
    if (!LoadConfigDocument(config_path, doc)) return false;
    pugi::xml_node root = doc.child("config");
    if (!root) return false;
    pugi::xml_node config1 = root.child("config1");
    // A missing config1 is prepended, so it comes before any other children of config.
    if (!config1) config1 = root.prepend_child("config1");
    const std::string video = CutToUtf16Units(texts.video_path, kTextMaxChars);
    const std::string image = CutToUtf16Units(texts.image_path, kTextMaxChars);
    // set takes a C string, so a NUL would silently cut the path short. Such paths are refused
    // before anything is changed.
    if (video.find('\0') != std::string::npos || image.find('\0') != std::string::npos)
        return false;
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    Child(config1, "VideoPath").text().set(video.c_str());
    Child(config1, "ImagePath").text().set(image.c_str());
    // With nothing chosen the length stays what it was: an empty length
    // would leave recordings without a length.
    if (!texts.file_length.empty())
        Child(config1, "FileLength").text().set(texts.file_length.c_str());
    Child(config1, "ToTray").text().set(flag(texts.to_tray));
    Child(config1, "ShowClose").text().set(flag(texts.show_close));
    Child(config1, "AutoLogin").text().set(flag(texts.auto_login));
    Child(config1, "AutoPlay").text().set(flag(texts.auto_play));
    // Update is only written for one of the three radio values. Any other text leaves the element
    // as it was.
    const bool update_chosen = texts.update == "0" || texts.update == "1" || texts.update == "2";
    if (update_chosen) Child(config1, "Update").text().set(texts.update.c_str());
    // On a failed save, config keeps its old values.
    if (!SaveConfigDocument(config_path, doc)) return false;

    config.video_path = video;
    config.image_path = image;
    // atoi turns "20" into 20, and gives 0 for non-numeric text.
    if (!texts.file_length.empty()) config.file_length = std::atoi(texts.file_length.c_str());
    config.to_tray = texts.to_tray ? 1 : 0;
    config.show_close = texts.show_close ? 1 : 0;
    config.auto_login = texts.auto_login ? 1 : 0;
    config.auto_play = texts.auto_play ? 1 : 0;
    if (update_chosen) config.update = std::atoi(texts.update.c_str());
    return true;
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    // Each prefix ending before a "/" (and the whole path) is one folder.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (prefix.empty() || prefix.back() == '/' || IsFolder(prefix)) continue;
        // EEXIST is accepted even when the existing entry is not a folder. The final IsFolder
        // check decides the result.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            platform::Log(platform::LogArea::App).warn("GoTo: cannot create {}", prefix);
            return false;
        }
    }
    return IsFolder(path);
}

std::string WithTrailingSlash(const std::string& folder) {
    // An empty folder stays empty rather than becoming "/".
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

std::string AutomaticStoragePath(StorageKind kind, const std::string& drive_root) {
    if (drive_root.empty()) return {};
    const std::string path =
        WithTrailingSlash(drive_root) + (kind == StorageKind::Video ? "VideoFile/" : "ImageFile/");
    // A path over the limit gives "", the same as having no drive.
    return Utf16Units(path) <= kTextMaxChars ? path : std::string();
}

}  // namespace ovidra::app
