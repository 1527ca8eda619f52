/*
 * Builds the per-user, per-day folder path and the time-stamped file name from a broken-down local
 * time, and creates the folders along that path; each piece that becomes a path part is checked
 * first.
 */
#include "media/day_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace ovidra::media {
namespace {

bool IsPlainName(std::string_view name) {
    // The set is built with an explicit length of 2 so that the NUL is part of it; a plain literal
    // would end at the NUL and search for "/" alone.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DayFolder(std::string_view storage, std::string_view uid, const std::tm& when) {
    if (storage.empty() || storage.find('\0') != std::string_view::npos || !IsPlainName(uid))
        return {};
    char date[32];
    std::snprintf(date, sizeof date, "/%4d-%02d-%02d/", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday);
    std::string folder(storage);
    folder += uid;
    folder += date;
    return folder;
}

std::string MediaFileName(const std::tm& when, std::string_view sid, std::string_view extension) {
    if (sid.empty() || sid.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return {};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%4d-%02d-%02d-%02d-%02d-%02d-", when.tm_year + 1900,
                  when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    std::string name(stamp);
    name += sid;
    name += extension;
    return name;
}

bool CreateDayFolder(const std::string& folder) {
    if (folder.empty()) return false;
    if (IsFolder(folder)) return true;
    // Starting at 1 skips a leading "/": for "/s/u/D/" the parts are "/s", "/s/u" and "/s/u/D". A
    // part ending in "/" comes from a doubled slash and is skipped.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (part.back() == '/' || IsFolder(part)) continue;
        // EEXIST is accepted because the folder may appear between the check and mkdir; the final
        // IsFolder decides the result.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(folder);
}

bool LocalTime(std::time_t t, std::tm& out) {
    return ::localtime_r(&t, &out) != nullptr;
}

}  // namespace ovidra::media
