// A recording whose process is killed (kill -9) mid-file still opens and
// decodes up to its last whole fragment: ovidra-cli records from its own
// in-process stand-in in a child process, which is killed once the file on
// disk holds whole fragments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4_probe.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The demo account's living-room camera.
constexpr char kSid[] = "3f9a2c71d04e8b15";

// The first .mp4 file below `folder`, or empty.
std::string FindRecording(const std::string& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".mp4") return it->path().string();
    return {};
}

TEST(CrashedRecording, AFileOfAKilledProcessOpensAndDecodes) {
    test::TempFolder home, videos;
    // Made before the fork: the child only execs.
    const std::string home_dir = home.Dir();
    const std::string folder = videos.Dir();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(OVIDRA_CLI_PATH, OVIDRA_CLI_PATH, "--embedded-sim", "--home", home_dir.c_str(),
              "record", "demo", "demo1234", kSid, "--seconds", "3600", "--folder",
              folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string path;
    const bool fragments_on_disk = test::WaitFor(
        [&] {
            if (path.empty()) path = FindRecording(videos.Dir());
            return !path.empty() && test::WholeFragments(test::TopLevelBoxes(path)) >= 2;
        },
        120s);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fragments_on_disk) << "no recording with whole fragments in " << videos.Dir();

    const std::vector<test::Box> boxes = test::TopLevelBoxes(path);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_NE(boxes.back().type, "mfra");  // no clean close
    const test::Mp4Facts mp4 = test::ProbeMp4(path);
    ASSERT_TRUE(mp4.opened);
    EXPECT_EQ(mp4.time_base.den, 90000);
    ASSERT_FALSE(mp4.durations.empty());
    EXPECT_TRUE(mp4.keys.front());
    EXPECT_EQ(mp4.decode_errors, 0);
    EXPECT_EQ(mp4.pictures, static_cast<int>(mp4.durations.size()));
    for (int64_t duration : mp4.durations) EXPECT_EQ(duration, 3600);
}

}  // namespace
}  // namespace ovidra::media
