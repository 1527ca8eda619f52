/*
 * Tests the settings pages' text form of the config file. LoadSettingsTexts reads a file into
 * SettingsTexts, and a test edits those texts. SaveSettingsTexts then writes them back and updates
 * an AppConfig, which a later LoadConfig checks against the file. Each fixture test starts from a
 * default config made with "/data/" as its storage root. The last tests cover path helpers:
 * trailing slashes, automatic storage paths and nested folder creation.
 */
#include "app/settings_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/config_file.h"
#include "temp_folder.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;

class SettingsPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        m_Path = m_Folder.Path() + "account_zltconfig.xml";
        ASSERT_TRUE(CreateDefaultConfig(m_Path, "/data/"));
    }
    testing::TempFolder m_Folder;
    std::string m_Path;
};

TEST_F(SettingsPagesTest, DefaultFileReadsAsThePagesShowIt) {
    SettingsTexts texts;
    ASSERT_TRUE(LoadSettingsTexts(m_Path, texts));
    // The default video path is the storage root plus "VideoFile/", the same form that
    // AutomaticStoragePath builds.
    EXPECT_EQ(texts.video_path, "/data/VideoFile/");
    EXPECT_EQ(texts.file_length, "20");
    EXPECT_FALSE(texts.to_tray);
    EXPECT_TRUE(texts.show_close);
    EXPECT_EQ(texts.update, "1");
    // A file that does not exist makes loading fail.
    EXPECT_FALSE(LoadSettingsTexts(m_Folder.Path() + "missing.xml", texts));
}

TEST_F(SettingsPagesTest, SaveWritesBothPagesAndTheRecord) {
    SettingsTexts texts;
    ASSERT_TRUE(LoadSettingsTexts(m_Path, texts));
    texts.video_path = "/media/v/";
    texts.file_length = "40";
    texts.to_tray = true;
    texts.show_close = false;
    texts.auto_play = true;
    texts.update = "2";
    AppConfig config;
    ASSERT_TRUE(SaveSettingsTexts(m_Path, texts, config));
    EXPECT_EQ(config.video_path, "/media/v/");
    EXPECT_EQ(config.file_length, 40);
    EXPECT_EQ(config.to_tray, 1);
    EXPECT_EQ(config.show_close, 0);
    EXPECT_EQ(config.update, 2);
    AppConfig loaded;
    SplitLayout layout;
    ASSERT_TRUE(LoadConfig(m_Path, loaded, layout));
    EXPECT_EQ(loaded.video_path, "/media/v/");
    EXPECT_EQ(loaded.file_length, 40);
    EXPECT_EQ(loaded.to_tray, 1);
    EXPECT_EQ(loaded.show_close, 0);
    EXPECT_EQ(loaded.auto_play, 1);
    EXPECT_EQ(loaded.update, 2);
}

// An empty file_length (no entry of the list chosen) and an update of "7" must leave both the
// AppConfig and the file at 25 and 1. Neither the file nor the record takes a value that the pages
// did not really choose.
TEST_F(SettingsPagesTest, NoLengthChosenAndNoPolicyChosenKeepTheFilesValues) {
    ASSERT_TRUE(SetConfig1Value(m_Path, "FileLength", "25"));
    SettingsTexts texts;
    ASSERT_TRUE(LoadSettingsTexts(m_Path, texts));
    EXPECT_EQ(texts.file_length, "25");
    texts.file_length.clear();  // "25" is no choice of the list
    texts.update = "7";
    AppConfig config;
    config.file_length = 25;
    config.update = 1;
    ASSERT_TRUE(SaveSettingsTexts(m_Path, texts, config));
    EXPECT_EQ(config.file_length, 25);
    EXPECT_EQ(config.update, 1);
    ASSERT_TRUE(LoadSettingsTexts(m_Path, texts));
    EXPECT_EQ(texts.file_length, "25");
    EXPECT_EQ(texts.update, "1");
}

// A file that cannot be loaded stops the save before the AppConfig is touched, so to_tray stays 0
// even though the texts set it.
TEST_F(SettingsPagesTest, UnloadableFileSavesNothing) {
    SettingsTexts texts;
    texts.to_tray = true;
    AppConfig config;
    EXPECT_FALSE(SaveSettingsTexts(m_Folder.Path() + "missing.xml", texts, config));
    EXPECT_EQ(config.to_tray, 0);
}

// A 401-character video path ends up exactly kTextMaxChars long in the saved record.
TEST_F(SettingsPagesTest, LongPathsAreCut) {
    SettingsTexts texts;
    ASSERT_TRUE(LoadSettingsTexts(m_Path, texts));
    texts.video_path = "/" + std::string(400, 'v');
    AppConfig config;
    ASSERT_TRUE(SaveSettingsTexts(m_Path, texts, config));
    EXPECT_EQ(config.video_path.size(), kTextMaxChars);
}

TEST_F(SettingsPagesTest, CreateFolderPathMakesNestedFolders) {
    const std::string path = m_Folder.Path() + "one/two/";
    EXPECT_TRUE(CreateFolderPath(path));
    EXPECT_TRUE(fs::is_directory(m_Folder.Path() + "one/two"));
    EXPECT_TRUE(CreateFolderPath(path));  // already there
    // A file in the way stops the walk.
    std::ofstream(m_Folder.Path() + "file") << "x";
    // The walk stops at the file, and the next check shows that nothing was created past it.
    EXPECT_FALSE(CreateFolderPath(m_Folder.Path() + "file/sub/"));
    EXPECT_FALSE(fs::exists(m_Folder.Path() + "file/sub"));
    // An empty path is refused rather than treated as the current folder.
    EXPECT_FALSE(CreateFolderPath(""));
}

TEST(SettingsPaths, TrailingSlashAndAutomaticChoice) {
    EXPECT_EQ(WithTrailingSlash("/a/b"), "/a/b/");
    EXPECT_EQ(WithTrailingSlash("/a/b/"), "/a/b/");
    EXPECT_EQ(WithTrailingSlash(""), "");
    // AutomaticStoragePath adds a slash to the root when it is missing, then the kind's folder
    // name. An empty root, or a root of 301 characters, gives an empty result.
    EXPECT_EQ(AutomaticStoragePath(StorageKind::Video, "/srv/"), "/srv/VideoFile/");
    EXPECT_EQ(AutomaticStoragePath(StorageKind::Image, "/home/u"), "/home/u/ImageFile/");
    EXPECT_EQ(AutomaticStoragePath(StorageKind::Image, ""), "");
    EXPECT_EQ(AutomaticStoragePath(StorageKind::Video, "/" + std::string(300, 'x')), "");
}

}  // namespace
}  // namespace ovidra::app
