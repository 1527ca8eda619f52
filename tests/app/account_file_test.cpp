// The account file's safety on real files: limits on what loads and what is
// saved, files that do not parse kept aside and replaced, temporaries of a
// killed save cleaned up, and saves killed at any moment leaving a file
// that loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/temp_folder.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

std::string Nested(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<a>";
    for (std::size_t i = 0; i < levels; ++i) text += "</a>";
    return text;
}

class AccountFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        m_Path = m_Folder.Path() + "dXNlcg==_zltconfig.xml";
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names = Entries();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) {
                                       return n.rfind(kTempFilePrefix, 0) != 0;
                                   }),
                    names.end());
        return names;
    }
    // The file loads as an account file with its User element.
    bool Usable() const {
        pugi::xml_document doc;
        return LoadConfigDocument(m_Path, doc) && doc.child("config").child("config1").child("User");
    }

    TempFolder m_Folder;
    std::string m_Path;
};

TEST_F(AccountFileTest, LoadRefusesWhatIsOverALimit) {
    struct Case {
        const char* what;
        std::string bytes;
        ConfigLoad expected;
    };
    const Case cases[] = {
        {"at the depth limit", "<config>" + Nested(kConfigFileMaxDepth - 1) + "</config>",
         ConfigLoad::Loaded},
        {"one level deeper", "<config>" + Nested(kConfigFileMaxDepth) + "</config>",
         ConfigLoad::Malformed},
        {"5000 levels", "<config>" + Nested(5000) + "</config>", ConfigLoad::Malformed},
        {"over 16 MiB", "<config>" + std::string(kConfigFileMaxBytes, ' ') + "</config>",
         ConfigLoad::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(m_Path, c.bytes);
        pugi::xml_document doc;
        EXPECT_EQ(LoadConfigDocumentAs(m_Path, doc), c.expected);
    }
    pugi::xml_document doc;
    EXPECT_EQ(LoadConfigDocumentAs(m_Folder.Path() + "absent.xml", doc), ConfigLoad::Missing);
    EXPECT_EQ(LoadConfigDocumentAs(m_Folder.Path(), doc), ConfigLoad::Unreadable);
}

// Whatever loads can be saved and loaded back: indentation that would pass
// the size limit is dropped, and a document still too large is not written.
TEST_F(AccountFileTest, SavedFilesAlwaysLoadBack) {
    pugi::xml_document deep;
    pugi::xml_node node = deep.append_child("config");
    for (std::size_t depth = 1; depth < kConfigFileMaxDepth - 1; ++depth) node = node.append_child("g");
    // Indented, each of these empty elements takes a line of 60-odd tabs.
    const std::size_t count = kConfigFileMaxBytes / kConfigFileMaxDepth + 1000;
    for (std::size_t i = 0; i < count; ++i) node.append_child("e");
    ASSERT_TRUE(SaveConfigDocument(m_Path, deep));
    EXPECT_LE(fs::file_size(m_Path), kConfigFileMaxBytes);
    pugi::xml_document back;
    ASSERT_EQ(LoadConfigDocumentAs(m_Path, back), ConfigLoad::Loaded);
    pugi::xml_node innermost = back.child("config");
    while (innermost.child("g")) innermost = innermost.child("g");
    std::size_t loaded = 0;
    for (pugi::xml_node e = innermost.child("e"); e; e = e.next_sibling("e")) ++loaded;
    EXPECT_EQ(loaded, count);

    const std::string before = ReadBytes(m_Path);
    pugi::xml_document huge;
    huge.append_child("config").text().set(std::string(kConfigFileMaxBytes, 'x').c_str());
    EXPECT_FALSE(SaveConfigDocument(m_Path, huge));
    pugi::xml_document too_deep;
    node = too_deep.append_child("config");
    for (std::size_t depth = 1; depth <= kConfigFileMaxDepth; ++depth) node = node.append_child("g");
    EXPECT_FALSE(SaveConfigDocument(m_Path, too_deep));
    EXPECT_EQ(ReadBytes(m_Path), before);
    EXPECT_TRUE(Temporaries().empty());
}

// A file that does not parse is kept aside under a new name and replaced by
// the default content; nothing the user had is overwritten.
TEST_F(AccountFileTest, UnusableFilesAreKeptAsideAndReplaced) {
    std::string valid;
    ASSERT_TRUE(CreateDefaultConfig(m_Path, ""));
    valid = ReadBytes(m_Path);
    const std::string big = "<config>" + std::string(kConfigFileMaxBytes, ' ') + "</config>";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"NUL bytes", std::string(64, '\0')},
        {"wrong root element", "<settings><config1/></settings>"},
        {"not XML", "{\"config\": 1}"},
        {"too deep", "<config>" + Nested(5000) + "</config>"},
        {"over 16 MiB", big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Entries()) fs::remove(m_Folder.Path() + name);
        WriteBytes(m_Path, c.bytes);
        ASSERT_TRUE(PrepareAccountFile(m_Path));
        EXPECT_TRUE(Usable());
        EXPECT_EQ(ReadBytes(m_Path + ".corrupt"), c.bytes);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"dXNlcg==_zltconfig.xml",
                                                       "dXNlcg==_zltconfig.xml.corrupt"}));
    }
    // A second bad file does not replace the first one kept.
    WriteBytes(m_Path, "again");
    ASSERT_TRUE(PrepareAccountFile(m_Path));
    EXPECT_EQ(ReadBytes(m_Path + ".corrupt"), big);
    EXPECT_EQ(ReadBytes(m_Path + ".corrupt-1"), "again");

    // A usable file, and a missing one, are left to the normal path.
    ASSERT_TRUE(SetConfig1Value(m_Path, "AutoPlay", "1"));
    const std::string edited = ReadBytes(m_Path);
    ASSERT_TRUE(PrepareAccountFile(m_Path));
    EXPECT_EQ(ReadBytes(m_Path), edited);
    fs::remove(m_Path);
    ASSERT_TRUE(PrepareAccountFile(m_Path));
    EXPECT_TRUE(Usable());
    EXPECT_FALSE(fs::exists(m_Path + ".corrupt-2"));

    // What cannot be read at all is not taken for corrupt.
    fs::remove(m_Path);
    fs::create_directory(m_Path);
    EXPECT_FALSE(PrepareAccountFile(m_Path));
    EXPECT_TRUE(fs::is_directory(m_Path));
}

TEST_F(AccountFileTest, OnlyTheTemporariesOfEndedWritersAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string own = std::to_string(::getpid());
    const std::vector<std::string> stale = {".zltconfig-Ab12Cd",  // written before pids were kept
                                            ".zltconfig-" + dead + "-Xy34Zw"};
    const std::vector<std::string> kept = {".zltconfig-" + own + "-Qq11Rr",  // a save in flight
                                           ".zltconfig-1-Pp22Ss",           // init never ends
                                           ".zltconfig-x-Zz99Yy",           // not our form
                                           "dXNlcg==_zltconfig.xml", "notes.txt"};
    for (const std::string& name : stale) WriteBytes(m_Folder.Path() + name, "password form");
    for (const std::string& name : kept) WriteBytes(m_Folder.Path() + name, "kept");
    EXPECT_EQ(RemoveStaleTemporaries(m_Folder.Path()), 2);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(RemoveStaleTemporaries(m_Folder.Path() + "absent/"), 0);
}

// A child saves the file in a loop and is killed with SIGKILL once it has
// reported some saves; whenever the kill lands, the file loads and the
// temporary it may have left is cleaned up.
TEST_F(AccountFileTest, SavesKilledAtAnyMomentLeaveAFileThatLoads) {
    ASSERT_TRUE(CreateDefaultConfig(m_Path, ""));
    {
        // Large enough that a kill often lands inside a write.
        pugi::xml_document doc;
        ASSERT_TRUE(LoadConfigDocument(m_Path, doc));
        pugi::xml_node cameras = doc.child("config").child("config4").child("CameraList");
        for (int i = 0; i < 20000; ++i) {
            pugi::xml_node camera = cameras.append_child("Camera");
            camera.append_attribute("SID").set_value(("sid" + std::to_string(i)).c_str());
            camera.append_attribute("GID").set_value("0");
        }
        ASSERT_TRUE(SaveConfigDocument(m_Path, doc));
    }
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reports[0]);
            for (int i = 0;; ++i) {
                if (!SetConfig1Value(m_Path, "FileLength", std::to_string(i))) ::_exit(1);
                const char saved = 's';
                if (::write(reports[1], &saved, 1) != 1) ::_exit(2);
            }
        }
        ::close(reports[1]);
        // Kill after a number of saves that differs per round.
        const int wanted = 2 + round * 3;
        int seen = 0;
        char report = 0;
        while (seen < wanted && ::read(reports[0], &report, 1) == 1) ++seen;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(reports[0]);
        ASSERT_EQ(seen, wanted) << "the child stopped saving";
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_TRUE(Usable());
        AppConfig config;
        SplitLayout layout;
        ASSERT_TRUE(LoadConfig(m_Path, config, layout));
        EXPECT_GE(config.file_length, wanted - 1);
        RemoveStaleTemporaries(m_Folder.Path());
        EXPECT_TRUE(Temporaries().empty());
    }
}

}  // namespace
}  // namespace ovidra::app
