/*
 * Checks a file lock that lets only one holder run at a time. Each test gets a fresh private
 * folder from mkdtemp. The tests cover holders in one process and across forked processes, release
 * by Release, destruction and process death, and independence of different names. They also cover
 * the creation of a missing folder with owner-only modes and refusal of folders or lock files that
 * others could swap, which returns Failed. Further cases show that a program exec'd by the holder
 * does not keep the lock, and that the default folder comes from XDG_RUNTIME_DIR with a per-user
 * /tmp fallback.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace ovidra::platform {
namespace {

using Result = SingleInstanceLock::Result;
namespace fs = std::filesystem;

class SingleInstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; an ASSERT
        // failure here skips the test body.
        char pattern[] = "/tmp/ovidra-lock-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are reset before removal, and the error_code overloads keep cleanup
        // from throwing if either step fails.
        fs::permissions(m_folder, fs::perms::owner_all, ignored);
        fs::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

TEST_F(SingleInstanceLockTest, SecondHolderInOneProcessIsRefusedUntilRelease) {
    SingleInstanceLock first(kSingleInstanceMutexName, m_folder);
    SingleInstanceLock second(kSingleInstanceMutexName, m_folder);
    EXPECT_EQ(first.LockPath(), m_folder + "/F1CBDB4F-E4C0-FED5-A494-A062B90A59FA.lock");

    ASSERT_EQ(first.Acquire(), Result::Acquired);
    EXPECT_EQ(first.Acquire(), Result::Acquired);  // holding it already
    // A second object in the same process is refused, not only another process.
    EXPECT_EQ(second.Acquire(), Result::AlreadyRunning);
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_EQ(second.Acquire(), Result::Acquired);
    // The roles have swapped: second now holds the lock, so first is refused.
    EXPECT_EQ(first.Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(fs::exists(first.LockPath()));  // left in place for the next start
}

TEST_F(SingleInstanceLockTest, DestructionReleases) {
    {
        // The destructor at the end of this scope must release the lock for next to succeed.
        SingleInstanceLock held(kSingleInstanceMutexName, m_folder);
        ASSERT_EQ(held.Acquire(), Result::Acquired);
    }
    SingleInstanceLock next(kSingleInstanceMutexName, m_folder);
    EXPECT_EQ(next.Acquire(), Result::Acquired);
}

TEST_F(SingleInstanceLockTest, LocksOfOtherNamesAreIndependent) {
    SingleInstanceLock ours(kSingleInstanceMutexName, m_folder);
    // A different name uses a different file, so both locks are taken at once.
    SingleInstanceLock other("another-app", m_folder);
    EXPECT_EQ(ours.Acquire(), Result::Acquired);
    EXPECT_EQ(other.Acquire(), Result::Acquired);
}

TEST_F(SingleInstanceLockTest, CreatesAMissingRuntimeFolderPrivate) {
    // The trailing slash is accepted, and LockPath still joins without doubling it.
    const std::string folder = m_folder + "/run/";
    SingleInstanceLock lock(kSingleInstanceMutexName, folder);
    ASSERT_EQ(lock.Acquire(), Result::Acquired);
    EXPECT_EQ(lock.LockPath(), m_folder + "/run/F1CBDB4F-E4C0-FED5-A494-A062B90A59FA.lock");
    struct stat info {};
    ASSERT_EQ(stat((m_folder + "/run").c_str(), &info), 0);
    // The missing folder is created owner-only, with no group or other bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(lock.LockPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(SingleInstanceLockTest, RefusesFoldersAndFilesOthersCouldSwap) {
    const std::string plain_file = m_folder + "/plain";
    const std::string open_folder = m_folder + "/open";
    const std::string linked_folder = m_folder + "/linked";
    const std::string private_folder = m_folder + "/private";
    const std::string linked_lock = m_folder + "/locklink";
    const int plain_fd = open(plain_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(plain_fd, 0);
    close(plain_fd);
    ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
    // chmod runs after mkdir because the umask may strip bits from the mode given to mkdir.
    ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(private_folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(private_folder.c_str(), linked_folder.c_str()), 0);
    ASSERT_EQ(mkdir(linked_lock.c_str(), 0700), 0);
    // The lock file for name "app" is app.lock, so here it is a symbolic link to an existing
    // regular file.
    ASSERT_EQ(symlink(plain_file.c_str(), (linked_lock + "/app.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((private_folder + "/fifo.lock").c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string name;
        std::string folder;
    };
    for (const Case& c : {
             Case{"folder under a regular file", "app", plain_file + "/run"},
             Case{"a regular file as folder", "app", plain_file},
             Case{"world-writable folder", "app", open_folder},
             Case{"folder is a symbolic link", "app", linked_folder},
             Case{"lock file is a symbolic link", "app", linked_lock},
             Case{"lock file is not a regular file", "fifo", private_folder},
             Case{"no folder at all", "app", ""},
         }) {
        SCOPED_TRACE(c.what);
        SingleInstanceLock lock(c.name, c.folder);
        // Every unsafe layout yields Failed, never Acquired or AlreadyRunning.
        EXPECT_EQ(lock.Acquire(), Result::Failed);
        EXPECT_FALSE(lock.Held());
    }
}

// A child process that takes the lock and reports the outcome on a pipe, then
// waits to be killed.
pid_t StartHoldingChild(const std::string& folder, Result& child_result) {
    int report[2];
    if (pipe(report) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        SingleInstanceLock lock(kSingleInstanceMutexName, folder);
        const char outcome = static_cast<char>(lock.Acquire());
        // _exit avoids running the parent's exit handlers in the child.
        if (write(report[1], &outcome, 1) != 1) _exit(2);
        // The child keeps its lock object alive and sleeps until it is killed.
        for (;;) pause();
    }
    // The parent closes its write end so that a child dying before it writes gives EOF, and read
    // returns 0 instead of blocking.
    close(report[1]);
    char outcome = -1;
    const bool got = pid > 0 && read(report[0], &outcome, 1) == 1;
    close(report[0]);
    if (!got) return -1;
    child_result = static_cast<Result>(outcome);
    return pid;
}

TEST_F(SingleInstanceLockTest, OtherProcessHoldsItUntilItDies) {
    // The start value is the opposite of the expected one, so the check fails unless the child
    // really reports Acquired.
    Result child_result = Result::Failed;
    const pid_t child = StartHoldingChild(m_folder, child_result);
    ASSERT_GT(child, 0);
    EXPECT_EQ(child_result, Result::Acquired);

    SingleInstanceLock ours(kSingleInstanceMutexName, m_folder);
    EXPECT_EQ(ours.Acquire(), Result::AlreadyRunning);

    // A killed holder leaves its file behind; that must not block the next start.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Reaping the child ensures it has fully exited before the lock is tried again.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(fs::exists(ours.LockPath()));
    EXPECT_EQ(ours.Acquire(), Result::Acquired);

    // The start value is Acquired, so the test passes only if the child truly reports
    // AlreadyRunning.
    Result second_child = Result::Acquired;
    const pid_t refused = StartHoldingChild(m_folder, second_child);
    ASSERT_GT(refused, 0);
    EXPECT_EQ(second_child, Result::AlreadyRunning);
    kill(refused, SIGKILL);
    waitpid(refused, nullptr, 0);
}

TEST_F(SingleInstanceLockTest, ProgramsStartedByTheHolderDoNotInheritIt) {
    SingleInstanceLock ours(kSingleInstanceMutexName, m_folder);
    ASSERT_EQ(ours.Acquire(), Result::Acquired);

    // The pipe closes on exec, so EOF tells that the program has replaced the child.
    int exec_done[2];
    // Both ends are close-on-exec, so exec closes the child's copies. A failed exec followed by
    // _exit also gives EOF.
    ASSERT_EQ(pipe2(exec_done, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // sleep inherits any descriptor not marked close-on-exec; if that included the lock, the
        // later Acquire would be refused.
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(exec_done[1]);
    char ignored;
    // A result of 0 is EOF, meaning the child has exec'd or exited.
    EXPECT_EQ(read(exec_done[0], &ignored, 1), 0);
    close(exec_done[0]);

    ours.Release();
    SingleInstanceLock next(kSingleInstanceMutexName, m_folder);
    EXPECT_EQ(next.Acquire(), Result::Acquired);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(SingleInstanceLockFolder, RuntimeFolderFromEnvironment) {
    std::optional<std::string> saved;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved = v;
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(SingleInstanceLock::DefaultRuntimeFolder(), "/run/user/4242");
    unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR the folder is /tmp/ovidra- followed by the effective user id.
    EXPECT_EQ(SingleInstanceLock::DefaultRuntimeFolder(),
              "/tmp/ovidra-" + std::to_string(geteuid()));
    // A variable that was unset at the start stays unset.
    if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

}  // namespace
}  // namespace ovidra::platform
