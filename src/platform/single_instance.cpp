/*
 * Keeps one running instance per user with an exclusive, non-blocking flock on a lock file in a
 * runtime folder. Acquire first checks that the folder is a directory owned by this user with no
 * group or other write bit. It then opens the file without following a symlink, checks that it is
 * a regular file, and locks it. The descriptor kept in m_fd is the lock, and Release or the
 * destructor closes it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace ovidra::platform {
namespace {

// Anyone else able to write into the folder could swap the lock file under us.
bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    // A folder this call has just created needs no further check.
    if (mkdir(folder.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow a symlink, so a link standing in for the folder fails the S_ISDIR
    // test.
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::string name, std::string runtime_folder)
    : m_runtime_folder(WithoutTrailingSlashes(std::move(runtime_folder))),
      m_lock_path(m_runtime_folder + "/" + name + ".lock") {}

SingleInstanceLock::~SingleInstanceLock() {
    Release();
}

SingleInstanceLock::Result SingleInstanceLock::Acquire() {
    // While the lock is held, Acquire returns Acquired without opening a second descriptor.
    if (m_fd >= 0) return Result::Acquired;
    if (!EnsurePrivateFolder(m_runtime_folder)) return Result::Failed;

    // Close-on-exec: a program we start (the updater) must not inherit the lock.
    const int fd = open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Failed;
    struct stat info {};
    // O_NOFOLLOW refuses a symlink as the last component, and fstat on the open descriptor rejects
    // a FIFO or device in the file's place.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Result::Failed;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // With LOCK_NB, EWOULDBLOCK means another open file description holds the lock.
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? Result::AlreadyRunning : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void SingleInstanceLock::Release() {
    if (m_fd < 0) return;
    // Closing the only descriptor of this open file description drops the lock.
    close(m_fd);
    m_fd = -1;
}

std::string SingleInstanceLock::DefaultRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') return runtime;
    // The fallback name carries the effective uid, so each user on a machine gets a separate
    // folder.
    return "/tmp/ovidra-" + std::to_string(geteuid());
}

}  // namespace ovidra::platform
