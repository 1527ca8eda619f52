/*
 * Finds the app's folders on Linux: the executable's folder from /proc/self/exe, the user's home
 * from HOME or the password database, and the app home folder. HomeSourcesOfProcess gathers the
 * candidate sources from the environment. ResolveHomeFolder then takes them as plain data in a
 * fixed order, and the first usable one wins, so tests can pass in made-up sources. EnsureFolder
 * creates a chosen folder with private permissions.
 */
#include "platform/home_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ovidra::platform {

namespace {

namespace fs = std::filesystem;

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Absolute(const std::string& folder) {
    std::error_code ec;
    const fs::path path = fs::absolute(folder, ec);
    // If the path cannot be made absolute, the input is returned unchanged and may stay relative.
    return ec ? folder : path.string();
}

}  // namespace

std::string ExecutableFolder() {
    std::error_code ec;
    // The link gives the running binary's path even when it was started through a relative path or
    // a symlink.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return "";
    return WithSlash(exe.parent_path().string());
}

std::string UserHomeFolder() {
    const std::string home = Environment("HOME");
    if (!home.empty() && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it sets no limit, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings live in `buffer`, so pw_dir is copied into the returned string before
    // the buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return "";
    return found->pw_dir;
}

HomeSources HomeSourcesOfProcess(const std::string& home_option) {
    HomeSources sources;
    sources.option = home_option;
    sources.env_home = Environment("OVIDRA_HOME");
    sources.exe_folder = ExecutableFolder();
    sources.xdg_data_home = Environment("XDG_DATA_HOME");
    sources.user_home = UserHomeFolder();
    return sources;
}

bool ResolveHomeFolder(const HomeSources& sources, std::string& home) {
    if (!sources.option.empty()) {
        home = WithSlash(Absolute(sources.option));
        return true;
    }
    if (!sources.env_home.empty()) {
        home = WithSlash(Absolute(sources.env_home));
        return true;
    }
    // access tests with the real user and group IDs, so the executable's folder is taken only when
    // this user may write to it.
    if (!sources.exe_folder.empty() && ::access(sources.exe_folder.c_str(), W_OK) == 0) {
        home = WithSlash(sources.exe_folder);
        return true;
    }
    // A relative XDG_DATA_HOME is skipped, and the path falls through to ~/.local/share.
    if (!sources.xdg_data_home.empty() && sources.xdg_data_home[0] == '/') {
        home = WithSlash(sources.xdg_data_home) + "ovidra/";
        return true;
    }
    if (!sources.user_home.empty() && sources.user_home[0] == '/') {
        home = WithSlash(sources.user_home) + ".local/share/ovidra/";
        return true;
    }
    return false;
}

bool ResolveHomeFolder(const std::string& home_option, std::string& home) {
    return ResolveHomeFolder(HomeSourcesOfProcess(home_option), home);
}

std::string ConfigFolder(const std::string& home) {
    return WithSlash(home) + "config/";
}

bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    // Folders made here are private: the config folder holds passwords.
    // Existing folders keep their mode.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string prefix = folder.substr(0, end);
        // EEXIST is also reported when a file stands where a folder is wanted; the final stat
        // catches that case for the last part of the path.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) break;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace ovidra::platform
