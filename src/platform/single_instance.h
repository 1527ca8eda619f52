// Keeps a user to one running client. A lock file named after the mutex sits in
// the user's runtime folder; whoever holds an exclusive flock on it is the
// running instance. The kernel drops the lock when the holder dies, so a file
// left behind by a crash never blocks the next start.
#pragma once

#include <string>

namespace ovidra::platform {

inline constexpr char kSingleInstanceMutexName[] = "F1CBDB4F-E4C0-FED5-A494-A062B90A59FA";

class SingleInstanceLock {
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    // `runtime_folder` is created (0700) when missing.
    SingleInstanceLock(std::string name, std::string runtime_folder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Never waits. Acquired again while already held. Failed when the folder
    // is not a private folder of this user or the file cannot be opened.
    Result Acquire();
    // Lets the next instance start. The file itself stays: removing it would
    // let two starters lock two different files.
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string& LockPath() const { return m_lock_path; }
    const std::string& RuntimeFolder() const { return m_runtime_folder; }

    // $XDG_RUNTIME_DIR, else /tmp/ovidra-<uid>.
    static std::string DefaultRuntimeFolder();

private:
    std::string m_runtime_folder;
    std::string m_lock_path;
    int m_fd = -1;
};

}  // namespace ovidra::platform
