// The app's home folder and the config folder in it.
#include "platform/home_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/temp_folder.h"

namespace ovidra::platform {
namespace {

namespace fs = std::filesystem;
using app::testing::ModeOf;
using app::testing::ScopedUmask;
using app::testing::TempFolder;

// The cases fill the five sources in this order: the --home value, OVIDRA_HOME, the executable
// folder, XDG_DATA_HOME and the home folder. The first usable source wins, and every result ends
// with "/".
TEST(ConfigHomeFolder, PrecedenceOfTheSources) {
    TempFolder exe;  // exists and is writable
    ASSERT_FALSE(exe.Path().empty());
    // This folder does not exist, so the executable-folder source is rejected and XDG_DATA_HOME
    // plus "ovidra/" is taken next.
    const std::string missing_exe = exe.Path() + "absent/";
    // A relative --home is resolved against the process's working directory.
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* name;
        HomeSources sources;
        std::string expected;  // "" = failure
    };
    const Case cases[] = {
        {"--home wins", {"/opt/h", "/env/h", exe.Path(), "/xdg", "/home/u"}, "/opt/h/"},
        {"relative --home is made absolute", {"rel/h", "", "", "", ""}, cwd + "/rel/h/"},
        {"OVIDRA_HOME next", {"", "/env/h/", exe.Path(), "/xdg", "/home/u"}, "/env/h/"},
        {"writable executable folder", {"", "", exe.Path(), "/xdg", "/home/u"}, exe.Path()},
        {"executable folder not usable", {"", "", missing_exe, "/xdg", "/home/u"}, "/xdg/ovidra/"},
        {"no executable folder", {"", "", "", "/xdg/", "/home/u"}, "/xdg/ovidra/"},
        {"relative XDG_DATA_HOME is ignored",
         {"", "", "", "xdg", "/home/u"},
         "/home/u/.local/share/ovidra/"},
        {"no XDG_DATA_HOME", {"", "", "", "", "/home/u/"}, "/home/u/.local/share/ovidra/"},
        {"nothing", {"", "", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        // The "unchanged" value shows that on failure ResolveHomeFolder leaves its output
        // untouched.
        std::string home = "unchanged";
        EXPECT_EQ(ResolveHomeFolder(c.sources, home), !c.expected.empty()) << c.name;
        EXPECT_EQ(home, c.expected.empty() ? "unchanged" : c.expected) << c.name;
    }
}

TEST(ConfigHomeFolder, ConfigFolderIsInTheHome) {
    // A home path with or without a trailing slash gives the same config folder.
    EXPECT_EQ(ConfigFolder("/h/"), "/h/config/");
    EXPECT_EQ(ConfigFolder("/h"), "/h/config/");
}

TEST(ConfigHomeFolder, ExecutableFolderHoldsThisProgram) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The test joins the folder with the file name of /proc/self/exe and compares the two with
    // fs::equivalent. That way symlinks and extra slashes do not make the check fail.
    EXPECT_TRUE(fs::equivalent(folder + fs::read_symlink("/proc/self/exe").filename().string(),
                               "/proc/self/exe"));
}

TEST(ConfigHomeFolder, EnsureFolderMakesPrivateFoldersOnly) {
    // With umask 0, the 0700 modes can only come from EnsureFolder itself.
    ScopedUmask open_umask(0);
    TempFolder base;
    ASSERT_FALSE(base.Path().empty());
    // The base folder is set to 0755 so the test can see that a folder that already exists is not
    // tightened.
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
    const std::string config = base.Path() + "home/config/";
    ASSERT_TRUE(EnsureFolder(config));
    EXPECT_TRUE(fs::is_directory(config));
    EXPECT_EQ(ModeOf(base.Path() + "home"), 0700);
    EXPECT_EQ(ModeOf(config), 0700);
    EXPECT_EQ(ModeOf(base.Path()), 0755);  // an existing folder keeps its mode
    EXPECT_TRUE(EnsureFolder(config));     // already there

    app::testing::WriteBytes(base.Path() + "file", "x");
    // A regular file in the path makes both a nested path through it and the file's own path fail.
    EXPECT_FALSE(EnsureFolder(base.Path() + "file/sub/"));
    EXPECT_FALSE(EnsureFolder(base.Path() + "file"));
}

}  // namespace
}  // namespace ovidra::platform
