// The process-wide settings record of the signed-in account, and the split
// layout integers that are loaded and saved with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovidra::app {

// Text limits, counted in UTF-16 code units (what the window controls count).
inline constexpr std::size_t kTextMaxChars = 259;           // paths, user id, password form
inline constexpr std::size_t kClientIdentityMaxChars = 50;  // "user,mac"

struct AppConfig {
    std::string update_location;  // from the version check; used by the updater
    uint16_t version_major = 0;
    uint16_t version_minor = 0;
    std::string video_path;       // folder for recordings, ends with "/" or empty
    std::string image_path;       // folder for snapshots, ends with "/" or empty
    int32_t file_length = 0;      // recording file length in minutes
    std::string user_id;          // the signed-in user name
    std::string client_identity;  // user id, "," and MAC text
    std::string saved_password;   // saved-password form of the signed-in user
    int32_t is_max = 0;
    int32_t main_x = 0;  // main-window rectangle: left, top, right, bottom
    int32_t main_y = 0;
    int32_t main_x1 = 0;
    int32_t main_y1 = 0;
    std::string config_path;  // the account's configuration file
    int32_t to_tray = 0;      // flags: 1 exactly when the stored text is "1"
    int32_t show_close = 1;
    int32_t auto_login = 0;
    int32_t auto_play = 0;
    int32_t update = 0;  // 0 upgrade automatically, 1 remind, 2 never

    bool operator==(const AppConfig&) const = default;
};

// Owned by the split canvas; kept beside AppConfig until the canvas exists.
// Starts at the default file's layout so a file without these keys shows 2 x 2.
struct SplitLayout {
    int32_t x_nums = 2;
    int32_t y_nums = 2;
    int32_t first_larger = 0;

    bool operator==(const SplitLayout&) const = default;
};

// The one record of the process.
AppConfig& TheAppConfig();

// Length in UTF-16 code units; a byte that does not start a valid UTF-8
// sequence counts as one unit (it shows as one replacement character).
std::size_t Utf16Units(std::string_view text);

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong
// forms, surrogates or values beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The longest prefix of `text` of at most `max_units` UTF-16 units, never
// ending inside a UTF-8 sequence.
std::string CutToUtf16Units(std::string_view text, std::size_t max_units);

}  // namespace ovidra::app
