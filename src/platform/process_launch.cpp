/*
 * Starts a program as a detached process by forking twice. The child starts a new session, forks
 * the grandchild that runs exec, then exits at once, so the caller reaps it right away. The
 * grandchild is left running on its own. A close-on-exec pipe carries errno back when exec fails,
 * and the caller reads it after reaping the child.
 */
#include "platform/process_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ovidra::platform {

bool LaunchDetached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs the argument array to end with a null pointer; argv[0] is the path itself.
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through a close-on-exec pipe: an
    // empty read means the program is running.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        const pid_t grandchild = fork();
        // The child exits 0 only when the second fork worked, so a nonzero status reports a failed
        // fork; only the grandchild reaches execv.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        execv(path.c_str(), argv.data());
        const int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    // The read sees 0 once every write end is closed: the caller's, the child's at exit, and the
    // grandchild's by a successful exec. A failed exec writes errno first, so got is positive.
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace ovidra::platform
