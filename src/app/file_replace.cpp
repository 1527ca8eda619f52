/*
 * Replaces whole files through a temporary in the target's folder that is renamed over the target,
 * and deletes temporaries left by writers that have ended. A temporary is named kTempFilePrefix,
 * then the writer's process id, a dash and six mkostemp characters. IsStaleTemporary parses that
 * name to ask the kernel whether the writer still exists. SetFileAside renames an unusable file to
 * a free ".corrupt" name instead of replacing it.
 */
#include "app/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "platform/socket_io.h"

namespace ovidra::app {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may accept fewer bytes than asked. The loop advances by n and retries after EINTR.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "a/b.xml" gives "a", "/b.xml" gives "/", and "b.xml" gives ".".
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The rename itself is only durable once the folder is flushed too.
void SyncFolder(const std::string& folder) {
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
}

bool ProcessGone(pid_t pid) {
    // Signal 0 only checks for the process. ESRCH means there is none; EPERM means it exists under
    // another user and counts as alive.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether a temporary named `name` (prefix included) was left by a writer
// that can no longer finish it.
bool IsStaleTemporary(std::string_view name) {
    constexpr std::size_t kPrefix = sizeof kTempFilePrefix - 1;
    if (name.substr(0, kPrefix) != kTempFilePrefix) return false;
    const std::string_view rest = name.substr(kPrefix);
    // "<pid>-XXXXXX"; the older form "XXXXXX" has no owner to ask.
    const std::size_t dash = rest.find('-');
    // A name with no dash is stale only if exactly six characters follow the prefix, since no
    // owner can be asked.
    if (dash == std::string_view::npos) return rest.size() == 6;
    if (rest.size() - dash - 1 != 6) return false;
    pid_t pid = 0;
    // The digits must run exactly up to the dash and give a positive pid. For example,
    // ".zltconfig-1234-ab12cd" yields pid 1234.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return false;
    // This process's own temporaries never count, because one of its saves may be in flight.
    return pid != ::getpid() && ProcessGone(pid);
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
    const std::string folder = ParentFolder(path);
    // The X's are replaced in place by mkostemp, which needs the writable buffer of temp.
    std::string temp = folder + "/" + kTempFilePrefix + std::to_string(::getpid()) + "-XXXXXX";
    platform::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file.Valid()) return false;
    // Mode 0600 is set before any data is written, whatever the umask. fsync comes before the
    // rename so the new contents are on disk before the name points at them.
    const bool written =
        ::fchmod(file.Get(), 0600) == 0 && WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    // The descriptor is released so that close can be checked. A failed close counts as a failed
    // write.
    const int fd = file.Release();
    // On any failure the temporary is unlinked and the target keeps its old contents.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
    platform::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.Valid()) return 0;
    DIR* dir = ::fdopendir(dir_fd.Get());
    if (dir == nullptr) return 0;
    // After fdopendir, the stream owns the descriptor and closedir closes it, so UniqueFd must
    // give it up.
    dir_fd.Release();  // now the stream's
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!IsStaleTemporary(name)) continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW means symlinks and other non-regular entries with a matching name
        // are left alone.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool SetFileAside(const std::string& path, std::string& kept_as) {
    constexpr int kNamesTried = 100;
    for (int i = 0; i < kNamesTried; ++i) {
        // The names tried are path.corrupt, then path.corrupt-1 through path.corrupt-99.
        const std::string target = path + ".corrupt" + (i == 0 ? "" : "-" + std::to_string(i));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            kept_as = target;
            SyncFolder(ParentFolder(path));
            return true;
        }
        // That name is taken, so the next one is tried.
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A filesystem without RENAME_NOREPLACE: link fails when the target exists.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            kept_as = target;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace ovidra::app
