/*
 * Checks the login-autostart entry with XDG_CONFIG_HOME pointed at a temporary folder, so the real
 * user configuration is never touched. SetAutoStart(On) writes a desktop entry under the folder's
 * autostart subfolder, IsAutoStart reports whether a usable one exists, and SetAutoStart(Off)
 * deletes the file. Program paths that cannot form a valid Exec line are refused.
 * DesktopExecValue's quoting is checked on its own.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/stand_in.h"

namespace ovidra::platform {
namespace {

// Points XDG_CONFIG_HOME at a temporary folder for the test's length.
class AutoStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous value is kept so TearDown can put it back; a variable that was set but
        // empty is unset on restore, because both cases leave m_Old empty.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_Old = old;
        // AutoStartEntryPath follows this variable, so it must be set before any call in the test
        // body.
        setenv("XDG_CONFIG_HOME", m_Folder.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_Old.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
    }
    std::string Entry() {
        std::ifstream in(AutoStartEntryPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    test::TempFolder m_Folder;
    std::string m_Old;
};

TEST_F(AutoStartTest, OnWritesAnEntryAndOffRemovesIt) {
    EXPECT_EQ(AutoStartEntryPath(), m_Folder.Dir() + "autostart/ovidra.desktop");
    EXPECT_FALSE(IsAutoStart());
    EXPECT_TRUE(SetAutoStart(AutoStart::Off, "/opt/ovidra"));  // nothing to remove is fine
    ASSERT_TRUE(SetAutoStart(AutoStart::On, "/usr/lib/ovidra/ovidra"));
    EXPECT_TRUE(IsAutoStart());
    const std::string entry = Entry();
    // Each search starts and ends with a newline so it matches a whole line, not a fragment inside
    // another key.
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Vrel视频客户端\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=/usr/lib/ovidra/ovidra\n"), std::string::npos);
    ASSERT_TRUE(SetAutoStart(AutoStart::Off, "/usr/lib/ovidra/ovidra"));
    EXPECT_FALSE(IsAutoStart());
    EXPECT_FALSE(std::filesystem::exists(AutoStartEntryPath()));
}

TEST_F(AutoStartTest, EntryWithoutProgramIsNotAutoStart) {
    std::filesystem::create_directories(m_Folder.Path() / "autostart");
    // The file exists but names no program, so its mere presence must not count as autostart.
    std::ofstream(AutoStartEntryPath()) << "[Desktop Entry]\nExec=\n";
    EXPECT_FALSE(IsAutoStart());
    EXPECT_FALSE(SetAutoStart(AutoStart::On, ""));
    // A newline in the path would end the Exec line early and start a new key, so it is refused.
    EXPECT_FALSE(SetAutoStart(AutoStart::On, "/a\nb"));
}

TEST(AutoStartExec, QuotesWhatTheDesktopEntryFormatReserves) {
    EXPECT_EQ(DesktopExecValue("/usr/bin/ovidra"), "/usr/bin/ovidra");
    EXPECT_EQ(DesktopExecValue("/home/a b/ovidra"), "\"/home/a b/ovidra\"");
    // The dollar sign forces quotes and takes a backslash; string-value escaping then doubles that
    // backslash, leaving two before the $.
    EXPECT_EQ(DesktopExecValue("/x/$y"), "\"/x/\\\\$y\"");
    EXPECT_EQ(DesktopExecValue("/x/100%"), "/x/100%%");
}

}  // namespace
}  // namespace ovidra::platform
