// The account file's name, default content, and the LoadConfig /
// SaveWindowState sequences, on real files.
#include "app/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/temp_folder.h"

namespace ovidra::app {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> ChildNames(pugi::xml_node node) {
    std::vector<std::string> names;
    for (pugi::xml_node child : node.children()) names.push_back(child.name());
    return names;
}

// Element name and text of every child, in order.
Pairs ChildTexts(pugi::xml_node node) {
    Pairs pairs;
    for (pugi::xml_node child : node.children())
        pairs.emplace_back(child.name(), child.text().get());
    return pairs;
}

Pairs Attributes(pugi::xml_node node) {
    Pairs pairs;
    for (pugi::xml_attribute a : node.attributes()) pairs.emplace_back(a.name(), a.value());
    return pairs;
}

std::string Printed(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out);
    return out.str();
}

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Loads with pugixml directly, so the checks do not go through our loader.
pugi::xml_node LoadRoot(pugi::xml_document& doc, const std::string& path) {
    EXPECT_TRUE(doc.load_file(path.c_str())) << path;
    return doc.child("config");
}

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const std::string& name) const { return m_Folder.Path() + name; }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder m_Folder;
};

// --- names -----------------------------------------------------------------

TEST(ConfigFileName, Base64OfTheUtf8NameBetweenFolderAndSuffix) {
    EXPECT_EQ(ConfigFileName("/h/config/", "alice"), "/h/config/YWxpY2U=_zltconfig.xml");
    EXPECT_EQ(ConfigFileName("./config/", "张三"), "./config/5byg5LiJ_zltconfig.xml");
    // The file-name-safe alphabet where standard Base64 has "/" or "+".
    EXPECT_EQ(ConfigFileName("c/", "ab?x"), "c/YWI_eA==_zltconfig.xml");
    EXPECT_EQ(ConfigFileName("c/", ">>>"), "c/Pj4-_zltconfig.xml");
}

// Names whose Base64 form would not fit a file name get a digest form.
TEST(ConfigFileName, LongNamesGetADigestThatFitsAFileName) {
    // 180 bytes make 240 Base64 characters: with the suffix, 254.
    const std::string longest_plain = ConfigFileName("", std::string(180, 'a'));
    EXPECT_EQ(longest_plain.size(), 254u);
    EXPECT_NE(longest_plain.front(), '~');
    std::string cjk;
    for (int i = 0; i < 200; ++i) cjk += "用";
    for (const std::string& user : {std::string(181, 'a'), std::string(200, 'z'), cjk}) {
        const std::string name = ConfigFileName("", user);
        EXPECT_LE(name.size(), kFileNameMaxBytes) << name;
        EXPECT_EQ(name.front(), '~') << name;
        std::string back;
        EXPECT_FALSE(UserNameFromConfigFile(name, back));  // needs the file
    }
    EXPECT_NE(ConfigFileName("", std::string(200, 'z')), ConfigFileName("", std::string(201, 'z')));
}

TEST(ConfigFileName, UserNameBackFromFileName) {
    struct Case {
        std::string file_name;
        bool ok;
        std::string user;
    };
    const Case cases[] = {
        {"YWxpY2U=_zltconfig.xml", true, "alice"},
        {"5byg5LiJ_zltconfig.xml", true, "张三"},
        {"YWI_eA==_zltconfig.xml", true, "ab?x"},   // file-name-safe form
        {"Pj4-_zltconfig.xml", true, ">>>"},
        {"Pj4+_zltconfig.xml", true, ">>>"},        // a stored standard form
        {"Pj4+YWI_eA==_zltconfig.xml", false, ""},  // the two alphabets mixed
        {"~0123_zltconfig.xml", false, ""},         // digest form: only with its file
        {"YWxpY2U=_config.xml", false, ""},         // old suffix
        {"YWxpY2U=_zltconfig.xml.bak", false, ""},  // suffix not at the end
        {"YWxpY2U=", false, ""},
        {"_zltconfig.xml", false, ""},              // empty user name
        {"YW*pY2U=_zltconfig.xml", false, ""},      // not Base64
        {"YWxpY_zltconfig.xml", false, ""},         // dangling character
        {"YWxpY2U_zltconfig.xml", false, ""},       // "alice" without its padding
        {"YWxp\nY2U=_zltconfig.xml", false, ""},    // "alice" with a line break
        {"YQBi_zltconfig.xml", false, ""},          // "a\0b"
        {"wA==_zltconfig.xml", false, ""},          // "\xC0": not UTF-8
        {"sub/YWxpY2U=_zltconfig.xml", false, ""},  // a path, not a file name
    };
    for (const Case& c : cases) {
        std::string user = "unchanged";
        EXPECT_EQ(UserNameFromConfigFile(c.file_name, user), c.ok) << c.file_name;
        EXPECT_EQ(user, c.ok ? c.user : "unchanged") << c.file_name;
    }
}

TEST(ConfigFileName, NamesRoundTrip) {
    for (const std::string user : {"bob1", "a b+c/d", "Ölçü", "用户名测试", "x?>", "ab?x", "???>>>"}) {
        const std::string path = ConfigFileName("", user);
        std::string back;
        EXPECT_EQ(path.find('/'), std::string::npos) << path;
        ASSERT_TRUE(UserNameFromConfigFile(path, back)) << path;
        EXPECT_EQ(back, user);
    }
}

// --- the default file ------------------------------------------------------

TEST_F(ConfigFileTest, FirstStepWritesUtf16ConfigWithoutBom) {
    const std::string path = PathOf("a_zltconfig.xml");
    WriteBytes(path, std::string(1000, 'x'));  // replaced, not overwritten in place
    ASSERT_TRUE(WriteInitialConfigFile(path));
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, std::string("<\0c\0o\0n\0f\0i\0g\0/\0>\0", 18));

    pugi::xml_document doc;
    ASSERT_TRUE(LoadConfigDocument(path, doc));
    ASSERT_TRUE(doc.child("config"));
    EXPECT_TRUE(ChildNames(doc.child("config")).empty());
}

TEST_F(ConfigFileTest, DefaultFileHasEveryKeyInOrder) {
    const std::string path = PathOf("YWxpY2U=_zltconfig.xml");
    ASSERT_TRUE(CreateDefaultConfig(path, "/data/"));

    pugi::xml_document doc;
    const pugi::xml_node root = LoadRoot(doc, path);
    ASSERT_TRUE(root);
    EXPECT_EQ(ChildNames(doc), std::vector<std::string>{"config"});
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"config1", "config2", "config3", "config4"}));

    const Pairs config1 = {{"VideoPath", "/data/VideoFile/"},
                           {"ImagePath", "/data/ImageFile/"},
                           {"FileLength", "20"},
                           {"ToTray", "0"},
                           {"ShowClose", "1"},
                           {"AutoLogin", "0"},
                           {"AutoPlay", "0"},
                           {"Topmost", "0"},
                           {"Update", "1"},
                           {"User", ""}};
    EXPECT_EQ(ChildTexts(root.child("config1")), config1);
    const pugi::xml_node user = root.child("config1").child("User");
    EXPECT_EQ(Attributes(user), (Pairs{{"ID", "0"}, {"Password", "0"}}));
    EXPECT_FALSE(user.first_child());

    const Pairs config2 = {{"IsMax", "0"},  {"MainX", "0"},       {"MainY", "0"}, {"MainX1", "0"},
                           {"MainY1", "0"}, {"FirstLarger", "0"}, {"xNums", "2"}, {"yNums", "2"}};
    EXPECT_EQ(ChildTexts(root.child("config2")), config2);

    EXPECT_FALSE(root.child("config3").first_child());
    EXPECT_FALSE(root.child("config3").first_attribute());

    const pugi::xml_node config4 = root.child("config4");
    EXPECT_EQ(ChildNames(config4), (std::vector<std::string>{"GroupList", "CameraList"}));
    EXPECT_EQ(ChildNames(config4.child("GroupList")), std::vector<std::string>{"Group"});
    const pugi::xml_node group = config4.child("GroupList").child("Group");
    EXPECT_EQ(Attributes(group), (Pairs{{"GID", "0"}, {"EXPAND", "1"}}));
    EXPECT_STREQ(group.text().get(), "My cameras");
    EXPECT_FALSE(config4.child("CameraList").first_child());
}

TEST_F(ConfigFileTest, DefaultStoragePathsFollowTheRoot) {
    struct Case {
        std::string root;
        std::string video;
        std::string image;
    };
    const std::string long_root = "/" + std::string(248, 'm') + "/";  // 250 + 10 > 259
    const std::string edge_root = "/" + std::string(247, 'm') + "/";  // exactly 259
    const Case cases[] = {
        {"", "", ""},  // no drive: the user is asked to choose
        {"/srv/disk/", "/srv/disk/VideoFile/", "/srv/disk/ImageFile/"},
        {"/srv/disk", "/srv/disk/VideoFile/", "/srv/disk/ImageFile/"},
        {long_root, "", ""},
        {edge_root, edge_root + "VideoFile/", edge_root + "ImageFile/"},
    };
    for (const Case& c : cases) {
        const std::string path = PathOf("u_zltconfig.xml");
        ASSERT_TRUE(CreateDefaultConfig(path, c.root)) << c.root;
        AppConfig config;
        SplitLayout layout;
        ASSERT_TRUE(LoadConfig(path, config, layout));
        EXPECT_EQ(config.video_path, c.video) << c.root;
        EXPECT_EQ(config.image_path, c.image) << c.root;
    }
}

TEST_F(ConfigFileTest, DefaultFileReplacesAnExistingOne) {
    const std::string path = PathOf("u_zltconfig.xml");
    ASSERT_TRUE(CreateDefaultConfig(path, ""));
    ASSERT_TRUE(SetUserAttributes(path, "alice", "secret-form"));
    ASSERT_TRUE(SetConfig1Value(path, "FileLength", "45"));
    ASSERT_TRUE(CreateDefaultConfig(path, ""));

    pugi::xml_document doc;
    const pugi::xml_node config1 = LoadRoot(doc, path).child("config1");
    EXPECT_STREQ(config1.child("FileLength").text().get(), "20");
    EXPECT_EQ(Attributes(config1.child("User")), (Pairs{{"ID", "0"}, {"Password", "0"}}));
}

TEST_F(ConfigFileTest, DefaultFileLoadsIntoTheRecord) {
    const std::string path = PathOf("u_zltconfig.xml");
    ASSERT_TRUE(CreateDefaultConfig(path, "/srv/"));
    AppConfig config;
    config.user_id = "alice";  // set by the login before loading
    config.config_path = path;
    SplitLayout layout{7, 7, 7};
    ASSERT_TRUE(LoadConfig(path, config, layout));

    AppConfig expected;
    expected.user_id = "alice";
    expected.config_path = path;
    expected.video_path = "/srv/VideoFile/";
    expected.image_path = "/srv/ImageFile/";
    expected.file_length = 20;  // 20-minute recording files
    expected.show_close = 1;
    expected.update = 1;
    EXPECT_EQ(config, expected);
    EXPECT_EQ(layout, (SplitLayout{2, 2, 0}));
}

TEST_F(ConfigFileTest, UserNameWithSlashInBase64GetsAFile) {
    const std::string path = ConfigFileName(m_Folder.Path(), "ab?x");
    EXPECT_EQ(path, PathOf("YWI_eA==_zltconfig.xml"));
    EXPECT_TRUE(CreateDefaultConfig(path, ""));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"YWI_eA==_zltconfig.xml"});
}

TEST_F(ConfigFileTest, FailedSaveLeavesNoTemporary) {
    EXPECT_FALSE(CreateDefaultConfig(PathOf("missing/x_zltconfig.xml"), ""));
    std::filesystem::create_directory(PathOf("dir_zltconfig.xml"));
    EXPECT_FALSE(CreateDefaultConfig(PathOf("dir_zltconfig.xml"), ""));  // a folder is in the way
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"dir_zltconfig.xml"});
}

// Files stored under the standard form before names became file-name-safe
// are still found, and the move to the new form keeps them.
TEST_F(ConfigFileTest, StandardFormFilesStillLoadAndMoveToTheSafeForm) {
    const std::string stored = PathOf("Pj4+_zltconfig.xml");
    ASSERT_TRUE(CreateDefaultConfig(stored, "/srv/"));
    EXPECT_EQ(ConfigFileName(m_Folder.Path(), ">>>"), stored);
    MigrateOldConfigNames(m_Folder.Path());
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Pj4-_zltconfig.xml"});
    const std::string moved = ConfigFileName(m_Folder.Path(), ">>>");
    EXPECT_EQ(moved, PathOf("Pj4-_zltconfig.xml"));
    AppConfig config;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(moved, config, layout));
    EXPECT_EQ(config.video_path, "/srv/VideoFile/");

    // A file already in the new form wins: the stored one stays where it is.
    ASSERT_TRUE(CreateDefaultConfig(stored, ""));
    MigrateOldConfigNames(m_Folder.Path());
    EXPECT_EQ(FolderEntries(),
              (std::vector<std::string>{"Pj4+_zltconfig.xml", "Pj4-_zltconfig.xml"}));
    EXPECT_EQ(ConfigFileName(m_Folder.Path(), ">>>"), moved);
}

// --- LoadConfig ------------------------------------------------------------

class ConfigLoadTest : public ConfigFileTest {
protected:
    void SetUp() override {
        ConfigFileTest::SetUp();
        m_Path = PathOf("u_zltconfig.xml");
        ASSERT_TRUE(CreateDefaultConfig(m_Path, "/srv/"));
    }
    // Applies `edit` to the file through pugixml.
    template <typename Edit>
    void EditFile(Edit edit) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(m_Path.c_str()));
        edit(doc.child("config"));
        ASSERT_TRUE(doc.save_file(m_Path.c_str()));
    }

    std::string m_Path;
};

TEST_F(ConfigLoadTest, FailureLeavesTheRecordsUntouched) {
    struct Case {
        const char* name;
        std::string bytes;  // written to the file; "<missing>" for no file
    };
    const Case cases[] = {
        {"missing", "<missing>"},
        {"empty", ""},
        {"not XML", "settings=1"},
        {"unclosed", "<config><config1>"},
        {"foreign root", "<settings><config1><ToTray>1</ToTray></config1></settings>"},
        {"UTF-16 foreign root", Utf16Le("<other/>")},
    };
    for (const Case& c : cases) {
        const std::string path = PathOf("case_zltconfig.xml");
        std::filesystem::remove(path);
        if (c.bytes != "<missing>") WriteBytes(path, c.bytes);
        AppConfig config;
        config.user_id = "alice";
        config.main_x = 12;
        const AppConfig before = config;
        SplitLayout layout{3, 1, 1};
        EXPECT_FALSE(LoadConfig(path, config, layout)) << c.name;
        EXPECT_EQ(config, before) << c.name;
        EXPECT_EQ(layout, (SplitLayout{3, 1, 1})) << c.name;
    }
}

TEST_F(ConfigLoadTest, FlagIsOneExactlyForTheTextOne) {
    const std::pair<std::string, int32_t> cases[] = {
        {"1", 1},  {"0", 0}, {"2", 0},  {" 1", 0},   {"1 ", 0},
        {"01", 0}, {"", 0},  {"-1", 0}, {"true", 0}, {"1.0", 0},
    };
    for (const auto& [text, flag] : cases) {
        for (const char* key : {"ToTray", "ShowClose", "AutoLogin", "AutoPlay"})
            ASSERT_TRUE(SetConfig1Value(m_Path, key, text)) << key;
        AppConfig config;
        SplitLayout layout;
        ASSERT_TRUE(LoadConfig(m_Path, config, layout));
        EXPECT_EQ(config.to_tray, flag) << "'" << text << "'";
        EXPECT_EQ(config.show_close, flag) << "'" << text << "'";
        EXPECT_EQ(config.auto_login, flag) << "'" << text << "'";
        EXPECT_EQ(config.auto_play, flag) << "'" << text << "'";
    }
}

TEST_F(ConfigLoadTest, EachKeyLandsInItsOwnField) {
    const std::pair<const char*, const char*> values[] = {
        {"ToTray", "1"},      {"ShowClose", "0"}, {"AutoLogin", "1"},   {"AutoPlay", "0"},
        {"FileLength", "37"}, {"Update", "2"},    {"VideoPath", "/v/"}, {"ImagePath", "/i/"}};
    for (const auto& [key, text] : values) ASSERT_TRUE(SetConfig1Value(m_Path, key, text));
    EditFile([](pugi::xml_node root) {
        const std::pair<const char*, const char*> config2[] = {
            {"IsMax", "1"},   {"MainX", "11"},      {"MainY", "12"}, {"MainX1", "13"},
            {"MainY1", "14"}, {"FirstLarger", "1"}, {"xNums", "3"},  {"yNums", "4"}};
        for (const auto& [key, text] : config2) root.child("config2").child(key).text().set(text);
    });
    AppConfig config;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, config, layout));
    AppConfig expected;
    expected.to_tray = 1;
    expected.show_close = 0;
    expected.auto_login = 1;
    expected.auto_play = 0;
    expected.file_length = 37;
    expected.update = 2;
    expected.video_path = "/v/";
    expected.image_path = "/i/";
    expected.is_max = 1;
    expected.main_x = 11;
    expected.main_y = 12;
    expected.main_x1 = 13;
    expected.main_y1 = 14;
    EXPECT_EQ(config, expected);
    EXPECT_EQ(layout, (SplitLayout{3, 4, 1}));
}

TEST_F(ConfigLoadTest, DecimalTextsReadLikeAtoi) {
    const std::pair<std::string, int32_t> cases[] = {
        {"20", 20},
        {" 7", 7},
        {"+5", 5},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"-2147483648", INT_MIN},
    };
    for (const auto& [text, value] : cases) {
        ASSERT_TRUE(SetConfig1Value(m_Path, "FileLength", text));
        AppConfig config;
        SplitLayout layout;
        ASSERT_TRUE(LoadConfig(m_Path, config, layout));
        EXPECT_EQ(config.file_length, value) << "'" << text << "'";
    }
}

TEST_F(ConfigLoadTest, MissingKeysTakeTheDefaults) {
    EditFile([](pugi::xml_node root) {
        pugi::xml_node config1 = root.child("config1");
        config1.remove_child("ShowClose");
        config1.remove_child("FileLength");
        config1.child("ToTray").text().set("1");
        root.remove_child("config2");
    });
    AppConfig config;
    config.show_close = 0;
    config.file_length = 99;
    config.main_x = 5;
    config.user_id = "kept";
    SplitLayout layout{4, 4, 1};
    ASSERT_TRUE(LoadConfig(m_Path, config, layout));
    EXPECT_EQ(config.show_close, 1);
    EXPECT_EQ(config.file_length, 0);
    EXPECT_EQ(config.main_x, 0);
    EXPECT_EQ(config.to_tray, 1);  // present keys are still read
    EXPECT_EQ(config.user_id, "kept");
    EXPECT_EQ(layout, SplitLayout{});
}

TEST_F(ConfigLoadTest, LongPathsAreCutWithoutSplittingACharacter) {
    const std::string a258(258, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {std::string(300, 'p'), std::string(259, 'p')},
        {a258 + "é" + "bbb", a258 + "é"},  // é is one unit
        {a258 + "😀" + "b", a258},          // 😀 is two units: it would not fit
        {std::string(259, 'q'), std::string(259, 'q')},
    };
    for (const auto& [stored, loaded] : cases) {
        EditFile([&](pugi::xml_node root) {
            root.child("config1").child("VideoPath").text().set(stored.c_str());
        });
        AppConfig config;
        SplitLayout layout;
        ASSERT_TRUE(LoadConfig(m_Path, config, layout));
        EXPECT_EQ(config.video_path, loaded);
    }
}

TEST_F(ConfigLoadTest, ReadsAUtf16FileWithoutBom) {
    WriteBytes(m_Path, Utf16Le("<config><config1><FileLength>33</FileLength><AutoPlay>1</AutoPlay>"
                               "</config1><config2><yNums>5</yNums></config2></config>"));
    AppConfig config;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, config, layout));
    EXPECT_EQ(config.file_length, 33);
    EXPECT_EQ(config.auto_play, 1);
    EXPECT_EQ(layout.y_nums, 5);
}

// --- SaveWindowState -------------------------------------------------------

TEST_F(ConfigLoadTest, WindowStateRoundTripKeepsTheRestOfTheFile) {
    EditFile([](pugi::xml_node root) {
        root.child("config4").child("CameraList").append_child("Camera").text().set("cam-1");
    });
    ASSERT_TRUE(SetConfig1Value(m_Path, "AutoPlay", "1"));
    pugi::xml_document before;
    ASSERT_TRUE(before.load_file(m_Path.c_str()));

    AppConfig config;
    config.is_max = 1;
    config.main_x = -8;
    config.main_y = 20;
    config.main_x1 = 1928;
    config.main_y1 = 1040;
    ASSERT_TRUE(SaveWindowState(m_Path, config, SplitLayout{3, 4, 1}));

    AppConfig loaded;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, loaded, layout));
    EXPECT_EQ(loaded.is_max, 1);
    EXPECT_EQ(loaded.main_x, -8);
    EXPECT_EQ(loaded.main_y, 20);
    EXPECT_EQ(loaded.main_x1, 1928);
    EXPECT_EQ(loaded.main_y1, 1040);
    EXPECT_EQ(layout, (SplitLayout{3, 4, 1}));

    pugi::xml_document after;
    const pugi::xml_node root = LoadRoot(after, m_Path);
    // Only config2 changed; its keys kept their order.
    for (const char* section : {"config1", "config3", "config4"}) {
        EXPECT_EQ(Printed(before.child("config").child(section)), Printed(root.child(section)))
            << section;
    }
    EXPECT_EQ(ChildTexts(root.child("config2")), (Pairs{{"IsMax", "1"},
                                                        {"MainX", "-8"},
                                                        {"MainY", "20"},
                                                        {"MainX1", "1928"},
                                                        {"MainY1", "1040"},
                                                        {"FirstLarger", "1"},
                                                        {"xNums", "3"},
                                                        {"yNums", "4"}}));
}

TEST_F(ConfigLoadTest, WindowStateAddsAMissingSection) {
    EditFile([](pugi::xml_node root) { root.remove_child("config2"); });
    AppConfig config;
    config.main_y1 = 600;
    ASSERT_TRUE(SaveWindowState(m_Path, config, SplitLayout{1, 1, 0}));
    AppConfig loaded;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, loaded, layout));
    EXPECT_EQ(loaded.main_y1, 600);
    EXPECT_EQ(layout, (SplitLayout{1, 1, 0}));
}

TEST_F(ConfigFileTest, WindowStateOfAMissingFileFailsWithoutCreatingIt) {
    const std::string path = PathOf("none_zltconfig.xml");
    EXPECT_FALSE(SaveWindowState(path, AppConfig{}, SplitLayout{}));
    EXPECT_TRUE(FolderEntries().empty());
}

}  // namespace
}  // namespace ovidra::app
