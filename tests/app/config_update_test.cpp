// Single-value updates, file modes and atomic replacement, and the move of old
// file names, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/temp_folder.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::ReadBytes;
using testing::ScopedUmask;
using testing::TempFolder;
using testing::WriteBytes;

// Prints a document with pugixml's default save settings, so that two documents can be compared as
// strings. One comparison then covers element order, attributes and texts.
std::string Printed(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out);
    return out.str();
}

// Each test gets a fresh default config in its own temporary folder. SetUp writes it with "/srv/"
// as the storage root, so every file starts from the same defaults.
class ConfigUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the folder could not be made. Without this check the config name
        // below would be a relative path, and the test would write into the working directory.
        ASSERT_FALSE(m_Folder.Path().empty());
        // This is the name that migration gives "alice_config.xml" (see
        // OldNamesMoveToTheBase64Form). FolderEntries is later compared against exactly this one
        // name.
        m_Path = m_Folder.Path() + "YWxpY2U=_zltconfig.xml";
        ASSERT_TRUE(CreateDefaultConfig(m_Path, "/srv/"));
    }
    // Sorted entry names of the test folder. Tests use them to assert that a write left only the
    // config file, with no temporary file or extra entry beside it.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder m_Folder;
    std::string m_Path;
};

// The expected document is the default file with only these two texts edited through pugixml.
// Comparing the printed forms checks that SetConfig1Value changed those two values and nothing
// else, not even element order.
TEST_F(ConfigUpdateTest, Config1ValueChangesThatKeyOnly) {
    pugi::xml_document expected;
    ASSERT_TRUE(expected.load_file(m_Path.c_str()));
    expected.child("config").child("config1").child("VideoPath").text().set("/mnt/v/");
    expected.child("config").child("config1").child("Update").text().set("0");

    ASSERT_TRUE(SetConfig1Value(m_Path, "VideoPath", "/mnt/v/"));
    ASSERT_TRUE(SetConfig1Value(m_Path, "Update", "0"));
    pugi::xml_document actual;
    ASSERT_TRUE(actual.load_file(m_Path.c_str()));
    EXPECT_EQ(Printed(actual), Printed(expected));
}

// Each case is an update that must be refused. The raw bytes are captured once and compared after
// every case, so a refused call that still rewrote the file would fail even if the values looked
// the same.
TEST_F(ConfigUpdateTest, RefusedUpdatesLeaveTheFileAsItWas) {
    const std::string before = ReadBytes(m_Path);
    struct Case {
        const char* name;
        std::function<bool()> update;
    };
    const Case cases[] = {
        {"unknown key", [&] { return SetConfig1Value(m_Path, "Nope", "1"); }},
        {"User is not a text key", [&] { return SetConfig1Value(m_Path, "User", "1"); }},
        {"empty key", [&] { return SetConfig1Value(m_Path, "", "1"); }},
        {"260 characters",
         [&] { return SetConfig1Value(m_Path, "VideoPath", std::string(260, 'v')); }},
        {"130 two-unit characters",
         [&] {
             // Each of these characters takes two UTF-16 units, so 130 of them count as 260 units.
             // That is one past the 259 the final check accepts, although there are only 130
             // characters.
             std::string text;
             for (int i = 0; i < 130; ++i) text += "😀";
             return SetConfig1Value(m_Path, "ImagePath", text);
         }},
        {"NUL in text", [&] { return SetConfig1Value(m_Path, "ToTray", std::string("1\0", 2)); }},
        {"unknown attribute", [&] { return SetUserAttribute(m_Path, "Id", "alice"); }},
        {"long password form",
         [&] { return SetUserAttributes(m_Path, "alice", std::string(260, 'p')); }},
        {"NUL in user", [&] { return SetUserAttribute(m_Path, "ID", std::string("a\0b", 3)); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.update()) << c.name;
        EXPECT_EQ(ReadBytes(m_Path), before) << c.name;
    }
    // 259 characters is accepted, so the length cases above sit exactly one past the limit.
    EXPECT_TRUE(SetConfig1Value(m_Path, "VideoPath", std::string(259, 'v')));
}

// With the file gone, none of the three setters may create it. An empty folder also shows that no
// temporary file was left behind.
TEST_F(ConfigUpdateTest, UpdatesOfAMissingFileFailWithoutCreatingIt) {
    fs::remove(m_Path);
    EXPECT_FALSE(SetConfig1Value(m_Path, "AutoLogin", "1"));
    EXPECT_FALSE(SetUserAttribute(m_Path, "Password", "0"));
    EXPECT_FALSE(SetUserAttributes(m_Path, "alice", "0"));
    EXPECT_TRUE(FolderEntries().empty());
}

// Each value is stored as ID, and with "!" appended as Password, then read back. Markup
// characters, tabs, control bytes and invalid UTF-8 must come back byte for byte, and 258 'z' plus
// "!" is a 259-byte password.
TEST_F(ConfigUpdateTest, UserAttributesKeepAwkwardTextsExactly) {
    const std::string values[] = {
        "alice",
        "<a&b\"c'd>",
        "tab\there",
        std::string("\x01\x1f", 2),
        "\xC3x",                // a hidden non-ASCII password need not be valid UTF-8
        std::string(258, 'z'),  // 259 with the "!" of the password
        "0",
    };
    for (const std::string& value : values) {
        ASSERT_TRUE(SetUserAttributes(m_Path, value, value + "!"));
        pugi::xml_document doc;
        ASSERT_TRUE(LoadConfigDocument(m_Path, doc));
        const pugi::xml_node user = doc.child("config").child("config1").child("User");
        EXPECT_EQ(std::string(user.attribute("ID").value()), value);
        EXPECT_EQ(std::string(user.attribute("Password").value()), value + "!");
    }
}

// The whole config1 element is removed before the updates. The setters must recreate it as the
// root's first child, and the User element gets ID "0" when only Password was set.
TEST_F(ConfigUpdateTest, MissingElementsAreAdded) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(m_Path.c_str()));
    doc.child("config").remove_child("config1");
    ASSERT_TRUE(doc.save_file(m_Path.c_str()));

    ASSERT_TRUE(SetUserAttribute(m_Path, "Password", "hidden"));
    ASSERT_TRUE(SetConfig1Value(m_Path, "AutoLogin", "1"));
    pugi::xml_document after;
    ASSERT_TRUE(after.load_file(m_Path.c_str()));
    const pugi::xml_node root = after.child("config");
    EXPECT_STREQ(root.first_child().name(), "config1");
    const pugi::xml_node user = root.child("config1").child("User");
    EXPECT_STREQ(user.attribute("ID").value(), "0");
    EXPECT_STREQ(user.attribute("Password").value(), "hidden");
    // LoadConfig reading auto_login as 1 shows that the recreated AutoLogin element is where the
    // loader looks.
    AppConfig config;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, config, layout));
    EXPECT_EQ(config.auto_login, 1);
}

// Every write leaves a private file, whatever the umask and the old mode, and
// no temporary file behind.
TEST_F(ConfigUpdateTest, EveryWriteLeavesAPrivateFileAndNoTemporary) {
    // With umask 0 the mode comes only from the writer, so a 0600 result cannot be credited to the
    // process umask.
    ScopedUmask open_umask(0);
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    const Case cases[] = {
        {"initial UTF-16 file", [](const std::string& p) { return WriteInitialConfigFile(p); }},
        {"default file", [](const std::string& p) { return CreateDefaultConfig(p, ""); }},
        {"config1 value", [](const std::string& p) { return SetConfig1Value(p, "ToTray", "1"); }},
        {"user attributes", [](const std::string& p) { return SetUserAttributes(p, "a", "b"); }},
        {"window state",
         [](const std::string& p) { return SaveWindowState(p, AppConfig{}, SplitLayout{}); }},
    };
    // Every case starts from a file set to 0644, so the writer must tighten an existing looser
    // mode rather than keep it.
    for (const Case& c : cases) {
        ASSERT_TRUE(CreateDefaultConfig(m_Path, ""));
        ASSERT_EQ(::chmod(m_Path.c_str(), 0644), 0);
        ASSERT_TRUE(c.write(m_Path)) << c.name;
        EXPECT_EQ(ModeOf(m_Path), 0600) << c.name;
        // Only the config name remains, so whatever temporary file a write used is gone
        // afterwards.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"YWxpY2U=_zltconfig.xml"}) << c.name;
    }
    // This path does not exist yet, so the mode of a newly created file is checked too, not just a
    // replaced one.
    const std::string fresh = m_Folder.Path() + "new_zltconfig.xml";
    ASSERT_TRUE(WriteInitialConfigFile(fresh));
    EXPECT_EQ(ModeOf(fresh), 0600);
}

// The file is replaced by rename, so a reader holding the old file keeps a
// complete old version while the new one appears whole.
TEST_F(ConfigUpdateTest, SaveReplacesTheFileRatherThanRewritingIt) {
    const std::string before = ReadBytes(m_Path);
    struct stat old_info {};
    ASSERT_EQ(::stat(m_Path.c_str(), &old_info), 0);
    const std::string hold = m_Folder.Path() + "held";
    // The hard link keeps the old inode reachable as "held". If the save rewrote the file in
    // place, "held" would show the new bytes instead of the old ones.
    ASSERT_EQ(::link(m_Path.c_str(), hold.c_str()), 0);

    ASSERT_TRUE(SetConfig1Value(m_Path, "AutoPlay", "1"));
    struct stat new_info {};
    ASSERT_EQ(::stat(m_Path.c_str(), &new_info), 0);
    // A different inode number shows that the path now names another file, which is what a replace
    // by rename gives.
    EXPECT_NE(new_info.st_ino, old_info.st_ino);
    EXPECT_EQ(ReadBytes(hold), before);
}

// --- old names -------------------------------------------------------------

class ConfigMigrateTest : public ::testing::Test {
protected:
    // SetUp only checks the folder; each migration test writes its own files.
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    // Path() ends with "/", so plain concatenation gives a path inside the folder.
    std::string PathOf(const std::string& name) const { return m_Folder.Path() + name; }

    TempFolder m_Folder;
};

// Files named "<user>_config.xml" must be renamed to the Base64 user name with the
// "_zltconfig.xml" suffix, keeping their contents. Current-form names, an empty user part, other
// suffixes and directories are left as they are.
TEST_F(ConfigMigrateTest, OldNamesMoveToTheBase64Form) {
    WriteBytes(PathOf("alice_config.xml"), "alice's settings");
    WriteBytes(PathOf("张三_config.xml"), "zhang's settings");
    WriteBytes(PathOf("Ym9i_zltconfig.xml"), "bob's settings");  // current form
    WriteBytes(PathOf("ab?x_config.xml"), "slash");  // "/" in standard Base64
    WriteBytes(PathOf("_config.xml"), "no user");                // nothing before the suffix
    WriteBytes(PathOf("notes.txt"), "other");
    // A directory with an old-style name must neither be moved nor get a new-form twin; the last
    // checks of this test confirm both.
    fs::create_directory(PathOf("carol_config.xml"));  // not a file

    MigrateOldConfigNames(m_Folder.Path());

    EXPECT_EQ(ReadBytes(PathOf("YWxpY2U=_zltconfig.xml")), "alice's settings");
    EXPECT_EQ(ReadBytes(PathOf("5byg5LiJ_zltconfig.xml")), "zhang's settings");
    EXPECT_FALSE(fs::exists(PathOf("alice_config.xml")));
    EXPECT_FALSE(fs::exists(PathOf("张三_config.xml")));
    // The expected name has "_" where standard Base64 would put "/", so the result stays one file
    // name in this folder.
    EXPECT_EQ(ReadBytes(PathOf("YWI_eA==_zltconfig.xml")), "slash");
    EXPECT_EQ(ReadBytes(PathOf("Ym9i_zltconfig.xml")), "bob's settings");
    EXPECT_EQ(ReadBytes(PathOf("_config.xml")), "no user");
    EXPECT_EQ(ReadBytes(PathOf("notes.txt")), "other");
    EXPECT_TRUE(fs::is_directory(PathOf("carol_config.xml")));
    EXPECT_FALSE(fs::exists(PathOf("Y2Fyb2w=_zltconfig.xml")));

    // The reverse mapping turns the migrated name back into the user name.
    std::string user;
    EXPECT_TRUE(UserNameFromConfigFile("YWxpY2U=_zltconfig.xml", user));
    EXPECT_EQ(user, "alice");
}

// The new-form target already exists, so migration must not overwrite it, and the old file must
// stay where it is with its contents.
TEST_F(ConfigMigrateTest, FailedMovesLeaveTheOldFile) {
    WriteBytes(PathOf("alice_config.xml"), "old");
    WriteBytes(PathOf("YWxpY2U=_zltconfig.xml"), "current");  // the target exists

    MigrateOldConfigNames(m_Folder.Path());

    EXPECT_EQ(ReadBytes(PathOf("alice_config.xml")), "old");
    EXPECT_EQ(ReadBytes(PathOf("YWxpY2U=_zltconfig.xml")), "current");
}

// A folder that does not exist makes migration do nothing, and in particular it must not create
// the folder.
TEST_F(ConfigMigrateTest, MissingFolderIsHarmless) {
    MigrateOldConfigNames(PathOf("absent/"));
    EXPECT_FALSE(fs::exists(PathOf("absent")));
}

}  // namespace
}  // namespace ovidra::app
