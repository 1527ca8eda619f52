/*
 * Manages the XDG autostart entry that starts the client with the desktop session. The entry's
 * path comes from XDG_CONFIG_HOME when it is absolute, else from the user's home plus .config.
 * SetAutoStart writes the entry to a temporary file and renames it over the real one, or removes
 * the entry. IsAutoStart reads the entry back and looks for a non-empty Exec= line.
 * DesktopExecValue builds that Exec value with the launcher's quoting and escapes.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/home_folder.h"

namespace ovidra::platform {
namespace {

namespace fs = std::filesystem;

// IsAutoStart treats a larger file as no entry instead of reading it line by line.
constexpr std::size_t kEntryMaxBytes = 64 * 1024;

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, so the entry falls back to HOME/.config.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const std::string home = UserHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

std::string AutoStartEntryPath() {
    const std::string base = ConfigHome();
    return base.empty() ? std::string() : base + "/autostart/ovidra.desktop";
}

// A first pass decides whether to quote, since one special character anywhere quotes the whole
// value; for example "/opt/my app/run" becomes "\"/opt/my app/run\"" and "/a$b" becomes
// "\"/a\\\\$b\"".
std::string DesktopExecValue(const std::string& path) {
    bool quote = false;
    for (char c : path)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos)
            quote = true;
    std::string out;
    for (char c : path) {
        // Inside quotes ", `, $ and \ are escaped with a backslash, and the
        // key file format escapes that backslash once more.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += "\\\\";
        // "%" begins a field code in Exec, so it is doubled whether or not the value is quoted:
        // "/a%b" becomes "/a%%b".
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

bool SetAutoStart(AutoStart state, const std::string& executable) {
    const std::string path = AutoStartEntryPath();
    if (path.empty()) return false;
    std::error_code ec;
    if (state == AutoStart::Off) {
        // Removing a file that is not there sets no error, so Off succeeds when there is no entry.
        fs::remove(path, ec);
        return !ec;
    }
    // A newline would end the Exec= line and start another key.
    if (executable.empty() || executable.find('\n') != std::string::npos) return false;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return false;
    // Writing beside the entry and renaming means a reader sees the old entry or the whole new
    // one, never a partial file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << kAutoStartName << "\n"
            << "Exec=" << DesktopExecValue(executable) << "\n"
            << "X-GNOME-Autostart-enabled=true\n";
        if (!out.flush()) return false;
    }
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

bool IsAutoStart() {
    const std::string path = AutoStartEntryPath();
    std::error_code ec;
    // If file_size fails it returns the largest size, so the size check also rejects that case.
    if (path.empty() || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kEntryMaxBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0 && line.size() > 5) return true;
    return false;
}

}  // namespace ovidra::platform
