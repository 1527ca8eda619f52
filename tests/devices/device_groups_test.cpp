// The groups model and its config4 section, against real account files in a
// private folder; thumbnails fetched from the stand-in over real HTTP.
#include "devices/device_groups.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/temp_folder.h"
#include "devices/thumbnails.h"
#include "sim/cloud_service.h"
#include "sim/thumbnail_operations.h"
#include "support/camera_records.h"

namespace ovidra::devices {
namespace {

// One child of GroupList as raw attribute text, so tests compare exactly what was saved.
struct FileGroup {
    std::string gid;
    std::string expand;
    std::string name;
    bool operator==(const FileGroup&) const = default;
};

// Reads the file straight from disk, apart from the model, and takes every child of GroupList. A
// file that cannot be loaded gives an empty list.
std::vector<FileGroup> FileGroups(const std::string& path) {
    pugi::xml_document doc;
    std::vector<FileGroup> out;
    if (!app::LoadConfigDocument(path, doc)) return out;
    for (pugi::xml_node g : doc.child("config").child("config4").child("GroupList").children()) {
        out.push_back({g.attribute("GID").value(), g.attribute("EXPAND").value(), g.text().get()});
    }
    return out;
}

// sid → GroupID of the file's Camera elements (a repeated sid shows as "dup").
std::map<std::string, std::string> FileCameras(const std::string& path) {
    pugi::xml_document doc;
    std::map<std::string, std::string> out;
    if (!app::LoadConfigDocument(path, doc)) return out;
    for (pugi::xml_node c :
         doc.child("config").child("config4").child("CameraList").children("Camera")) {
        // emplace fails on a repeated sid. Marking it "dup" makes any map comparison fail when the
        // file holds a sid twice.
        auto [it, added] = out.emplace(c.attribute("Id").value(), c.attribute("GroupID").value());
        if (!added) it->second = "dup";
        // In these tests, sids starting with 'v' are recorded with VideoStore 1 and all others
        // with 0. Every read checks that rule for each element.
        EXPECT_STREQ(c.attribute("VideoStore").value(),
                     c.attribute("Id").value()[0] == 'v' ? "1" : "0");
    }
    return out;
}

// Each test gets a new temporary folder with a default account config and an empty camera table,
// so files and cameras never leak between tests.
class DeviceGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the folder could not be made, so the test stops before writing
        // anything.
        ASSERT_FALSE(m_Folder.Path().empty());
        m_Path = m_Folder.Path() + "account_zltconfig.xml";
        ASSERT_TRUE(app::CreateDefaultConfig(m_Path, ""));
    }

    // status, init and lock feed the online counts and the camera menus checked below.
    Camera* AddCamera(const std::string& sid, int status = 1, int init = 1, int lock = 0) {
        return test::AddTableCamera(m_Table, sid, status, init, lock);
    }

    // Replaces GroupList by groups of these GIDs ("g<gid>", EXPAND "1").
    void WriteGroups(const std::vector<int>& gids) {
        pugi::xml_document doc;
        ASSERT_TRUE(app::LoadConfigDocument(m_Path, doc));
        pugi::xml_node list = doc.child("config").child("config4").child("GroupList");
        while (list.first_child()) list.remove_child(list.first_child());
        for (int gid : gids) {
            pugi::xml_node g = list.append_child("Group");
            g.append_attribute("GID").set_value(std::to_string(gid).c_str());
            g.append_attribute("EXPAND").set_value("1");
            // Gid 0 gets kDefaultGroupName, so it matches the default group a new file holds.
            g.text().set(gid == 0 ? kDefaultGroupName : ("g" + std::to_string(gid)).c_str());
        }
        ASSERT_TRUE(app::SaveConfigDocument(m_Path, doc));
    }

    // Writes a Camera element directly into the file, as a previous session would have, before the
    // model is built.
    void AddCameraElement(const std::string& sid, const std::string& group_id,
                          const char* video_store = "0") {
        pugi::xml_document doc;
        ASSERT_TRUE(app::LoadConfigDocument(m_Path, doc));
        pugi::xml_node c =
            doc.child("config").child("config4").child("CameraList").append_child("Camera");
        c.append_attribute("Id").set_value(sid.c_str());
        c.append_attribute("GroupID").set_value(group_id.c_str());
        c.append_attribute("VideoStore").set_value(video_store);
        ASSERT_TRUE(app::SaveConfigDocument(m_Path, doc));
    }

    // gid → sids of the model, in node order.
    std::map<int32_t, std::vector<std::string>> Placement(const DeviceGroups& groups) {
        // out[g.gid] also creates an entry for a group with no cameras.
        std::map<int32_t, std::vector<std::string>> out;
        for (const GroupView& g : groups.Snapshot()) {
            auto& sids = out[g.gid];
            for (const NodeView& n : g.nodes) sids.push_back(n.camera->m_Sid);
        }
        return out;
    }

    app::testing::TempFolder m_Folder;
    std::string m_Path;
    CameraTable m_Table;
};

// Only the ids, so expectations check the order and presence of menu items.
std::vector<int> Ids(const std::vector<MenuItem>& items) {
    std::vector<int> ids;
    for (const MenuItem& item : items) ids.push_back(item.id);
    return ids;
}

// A new file has group 0, named "My cameras" and expanded, and it cannot be renamed or deleted. A
// group that is added gets item 1052 (Delete group) and item 1051 (Change group's name) in its
// menu, which group 0 lacks.
TEST_F(DeviceGroupsTest, NewFileHasOnlyMyCamerasWhichCannotBeDeletedOrRenamed) {
    AddCamera("a1");
    AddCamera("b2");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));

    std::vector<GroupView> view = groups.Snapshot();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].gid, 0);
    EXPECT_EQ(view[0].name, "My cameras");
    EXPECT_TRUE(view[0].expanded);
    EXPECT_EQ(Placement(groups)[0], (std::vector<std::string>{"a1", "b2"}));
    // New cameras are written at once with GroupID 0 and VideoStore 0.
    EXPECT_EQ(FileCameras(m_Path), (std::map<std::string, std::string>{{"a1", "0"}, {"b2", "0"}}));

    EXPECT_FALSE(groups.RenameGroup(0, "Renamed"));
    EXPECT_FALSE(groups.DeleteGroup(0));
    // The refused rename and delete left the file as it was.
    EXPECT_EQ(FileGroups(m_Path), (std::vector<FileGroup>{{"0", "1", "My cameras"}}));
    EXPECT_EQ(Ids(groups.MenuFor(TreeTarget::ForGroup(0))), (std::vector<int>{1053}));
    EXPECT_EQ(Ids(groups.MenuFor(TreeTarget::EmptySpace())), (std::vector<int>{1053, 1034}));

    int32_t gid = -1;
    ASSERT_EQ(groups.AddGroup(gid), AddGroupResult::Added);
    std::vector<MenuItem> menu = groups.MenuFor(TreeTarget::ForGroup(gid));
    EXPECT_EQ(Ids(menu), (std::vector<int>{1053, 1052, 1051}));
    EXPECT_EQ(menu[1].text, "Delete group");
    EXPECT_EQ(menu[2].text, "Change group's name");
}

// The new gid is the largest gid in the file plus one, not the group count: {0, 9, 3} gives 10.
// The new group is appended collapsed, with EXPAND "0", and named "My group".
TEST_F(DeviceGroupsTest, AddGroupTakesLargestGidInTheFilePlusOne) {
    struct Case {
        std::vector<int> gids;
        int32_t expected;
    };
    const Case cases[] = {{{0}, 1}, {{0, 1, 5}, 6}, {{0, 9, 3}, 10}};
    for (const Case& c : cases) {
        // Each case overwrites the groups of the previous case, including the one its AddGroup
        // appended.
        WriteGroups(c.gids);
        DeviceGroups groups(m_Path);
        ASSERT_TRUE(groups.Build(m_Table));
        int32_t gid = -1;
        ASSERT_EQ(groups.AddGroup(gid), AddGroupResult::Added);
        EXPECT_EQ(gid, c.expected);
        std::vector<FileGroup> file = FileGroups(m_Path);
        ASSERT_EQ(file.size(), c.gids.size() + 1);
        EXPECT_EQ(file.back(), (FileGroup{std::to_string(c.expected), "0", "My group"}));
        EXPECT_EQ(groups.GroupName(c.expected), "My group");
        EXPECT_FALSE(groups.Snapshot().back().expanded);
    }
}

// At 32 groups AddGroup reports Full, leaves gid at -1 and does not touch the file.
TEST_F(DeviceGroupsTest, ThirtyTwoGroupsRefuseAnotherAndChangeNothing) {
    std::vector<int> gids;
    for (int i = 0; i < 32; ++i) gids.push_back(i);
    WriteGroups(gids);
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    // Comparing the raw bytes proves the file was not even rewritten.
    const std::string before = app::testing::ReadBytes(m_Path);
    int32_t gid = -1;
    EXPECT_EQ(groups.AddGroup(gid), AddGroupResult::Full);
    EXPECT_EQ(gid, -1);
    EXPECT_EQ(groups.GroupCount(), 32u);
    EXPECT_EQ(app::testing::ReadBytes(m_Path), before);
}

// An empty name, an unknown gid and a name longer than kGroupNameMaxBytes are all refused and not
// saved. UTF-8 text is stored as given.
TEST_F(DeviceGroupsTest, RenameSavesTextButNeverAnEmptyOne) {
    WriteGroups({0, 4});
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));

    EXPECT_FALSE(groups.RenameGroup(4, ""));
    EXPECT_EQ(groups.GroupName(4), "g4");
    // Index 1 is gid 4, because WriteGroups wrote {0, 4} in that order.
    EXPECT_EQ(FileGroups(m_Path)[1].name, "g4");

    EXPECT_TRUE(groups.RenameGroup(4, "Garage 车库"));
    EXPECT_EQ(groups.GroupName(4), "Garage 车库");
    EXPECT_EQ(FileGroups(m_Path)[1], (FileGroup{"4", "1", "Garage 车库"}));
    EXPECT_FALSE(groups.RenameGroup(7, "unknown"));
    EXPECT_FALSE(groups.RenameGroup(4, std::string(kGroupNameMaxBytes + 1, 'x')));
    EXPECT_EQ(groups.GroupName(4), "Garage 车库");
}

// Deleting group 2 moves a1 and c3 to group 0 in their old order and leaves b2 in group 3. It
// rewrites their GroupID to 0 in the file and removes the group element. Deleting it again fails.
TEST_F(DeviceGroupsTest, DeleteMovesItsCamerasToGroupZeroInTreeAndFile) {
    WriteGroups({0, 2, 3});
    AddCamera("a1");
    AddCamera("b2");
    AddCamera("c3");
    AddCameraElement("a1", "2");
    AddCameraElement("b2", "3");
    AddCameraElement("c3", "2");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    ASSERT_EQ(Placement(groups)[2], (std::vector<std::string>{"a1", "c3"}));

    ASSERT_TRUE(groups.DeleteGroup(2));
    EXPECT_FALSE(groups.HasGroup(2));
    auto placed = Placement(groups);
    EXPECT_EQ(placed[0], (std::vector<std::string>{"a1", "c3"}));
    EXPECT_EQ(placed[3], (std::vector<std::string>{"b2"}));
    EXPECT_EQ(FileCameras(m_Path),
              (std::map<std::string, std::string>{{"a1", "0"}, {"b2", "3"}, {"c3", "0"}}));
    std::vector<FileGroup> file = FileGroups(m_Path);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1].gid, "3");
    EXPECT_FALSE(groups.DeleteGroup(2));
}

TEST_F(DeviceGroupsTest, RemovedCameraLeavesTreeAndFileAndReturnsInGroupZero) {
    WriteGroups({0, 1});
    Camera* gone = AddCamera("a1");
    AddCamera("b2");
    AddCameraElement("a1", "1");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    ASSERT_EQ(groups.GroupOf(gone), 1);

    // m_Seen at 0 marks a camera the list no longer shows, so Sync drops its node and its Camera
    // element.
    gone->m_Seen = 0;
    ASSERT_TRUE(groups.Sync(m_Table));
    EXPECT_EQ(groups.GroupOf(gone), -1);
    EXPECT_EQ(FileCameras(m_Path), (std::map<std::string, std::string>{{"b2", "0"}}));

    // A camera the list shows for the first time since then comes back new.
    gone->m_Seen = 1;
    Camera* fresh = AddCamera("c3");
    ASSERT_TRUE(groups.Sync(m_Table));
    EXPECT_EQ(groups.GroupOf(gone), 0);
    EXPECT_EQ(groups.GroupOf(fresh), 0);
    EXPECT_EQ(FileCameras(m_Path),
              (std::map<std::string, std::string>{{"a1", "0"}, {"b2", "0"}, {"c3", "0"}}));
    // Nothing changed: another sync keeps every node once.
    ASSERT_TRUE(groups.Sync(m_Table));
    // b2 stays first and the returning cameras follow in table order.
    EXPECT_EQ(Placement(groups)[0], (std::vector<std::string>{"b2", "a1", "c3"}));
}

// With a broken file, Sync fails and leaves the tree as it was, without b2. AddGroup reports
// FileError, and a new model's Build fails with an empty snapshot.
TEST_F(DeviceGroupsTest, UnreadableFileLeavesTreeEmptyOrUnchanged) {
    AddCamera("a1");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    app::testing::WriteBytes(m_Path, "<config><config4>");  // broken XML
    AddCamera("b2");
    EXPECT_FALSE(groups.Sync(m_Table));
    EXPECT_EQ(Placement(groups)[0], (std::vector<std::string>{"a1"}));
    int32_t gid = -1;
    EXPECT_EQ(groups.AddGroup(gid), AddGroupResult::FileError);
    EXPECT_EQ(groups.GroupCount(), 1u);

    DeviceGroups other(m_Path);
    EXPECT_FALSE(other.Build(m_Table));
    EXPECT_TRUE(other.Snapshot().empty());
}

// GroupID decides the group. An unknown GroupID such as 44 falls back to group 0 in the tree only.
// Cameras with VideoStore "1" are reported through the optional vector.
TEST_F(DeviceGroupsTest, BuildPlacesByGroupIdFallsBackToGroupZeroAndReportsVideoStore) {
    WriteGroups({0, 5});
    Camera* placed = AddCamera("a1");
    Camera* stray = AddCamera("b2");
    Camera* recorded = AddCamera("v3");
    AddCameraElement("a1", "5");
    AddCameraElement("b2", "44");  // no such group
    AddCameraElement("v3", "0", "1");
    DeviceGroups groups(m_Path);
    std::vector<Camera*> video_store;
    ASSERT_TRUE(groups.Build(m_Table, &video_store));
    EXPECT_EQ(groups.GroupOf(placed), 5);
    EXPECT_EQ(groups.GroupOf(stray), 0);
    EXPECT_EQ(groups.GroupOf(recorded), 0);
    EXPECT_EQ(video_store, (std::vector<Camera*>{recorded}));
    // The stray element keeps its GroupID; the client never rewrites it.
    EXPECT_EQ(FileCameras(m_Path).at("b2"), "44");
}

TEST_F(DeviceGroupsTest, CountsOnlineAndTotalPerGroup) {
    // Only c0 and c1 get status 1, so 2 of 5 are online.
    for (int i = 0; i < 5; ++i) AddCamera("c" + std::to_string(i), i < 2 ? 1 : 0);
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    const GroupView view = groups.Snapshot()[0];
    EXPECT_EQ(view.online, 2);
    EXPECT_EQ(view.total, 5);
    // The label is the name, two spaces, then [online/total].
    EXPECT_EQ(GroupLabel(view.name, view.online, view.total), "My cameras  [2/5]");
    m_Table.At(4)->m_Status = 1;
    // Snapshot reads m_Status live, so the change shows without another Sync.
    EXPECT_EQ(groups.Snapshot()[0].online, 3);
}

// After CollapseAll, a move expands only its target group. A move to the unknown gid 9 fails and
// leaves the file unchanged.
TEST_F(DeviceGroupsTest, MoveWritesGroupIdAndExpandsTheTarget) {
    WriteGroups({0, 1, 2});
    Camera* camera = AddCamera("a1");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    groups.CollapseAll();
    ASSERT_TRUE(groups.MoveCamera(camera, 2));
    EXPECT_EQ(groups.GroupOf(camera), 2);
    // Snapshot index 2 is gid 2, because groups follow GroupList order.
    EXPECT_TRUE(groups.Snapshot()[2].expanded);
    EXPECT_FALSE(groups.Snapshot()[1].expanded);
    EXPECT_EQ(FileCameras(m_Path).at("a1"), "2");
    EXPECT_FALSE(groups.MoveCamera(camera, 9));
    EXPECT_EQ(FileCameras(m_Path).at("a1"), "2");
}

// Which items the menu has depends on status, init and lock, and some texts depend on the current
// switches: an LED that is on offers "Turn off", and sound lead 0 offers "Turn on voice prompt".
// The last item, id 0, holds the target groups as 3000 plus their GroupList position.
TEST_F(DeviceGroupsTest, CameraMenuFollowsTheCameraState) {
    WriteGroups({0, 3, 8});
    Camera* admin = AddCamera("a1", 1, 1);
    admin->m_ShowAlarm = 1;
    admin->m_ShowLED = 1;
    admin->m_LedStatus = 1;
    admin->m_ShowSound = 1;
    admin->m_SoundLeadStatus = 0;
    Camera* shared = AddCamera("b2", 1, 0, 1);
    Camera* offline = AddCamera("c3", 0, 1);
    offline->m_ShowAlarm = 1;
    AddCameraElement("b2", "3");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));

    std::vector<MenuItem> menu = groups.MenuFor(TreeTarget::ForCamera(admin));
    EXPECT_EQ(Ids(menu),
              (std::vector<int>{1034, 1035, 1036, 1040, 1041, 1042, 1043, 1038, 1039, 0}));
    EXPECT_EQ(menu[5].text, "Turn off LED lights");
    EXPECT_EQ(menu[6].text, "Turn on voice prompt");
    EXPECT_EQ(menu[8].text, "Administrate the binding user");
    ASSERT_EQ(menu[9].text, "Remove to group...");
    // Positions in GroupList; the camera's own group (position 0) is left out.
    EXPECT_EQ(Ids(menu[9].submenu), (std::vector<int>{3001, 3002}));
    EXPECT_EQ(menu[9].submenu[0].text, "g3");

    std::vector<MenuItem> shared_menu = groups.MenuFor(TreeTarget::ForCamera(shared));
    // The shared camera (init 0, lock 1) lacks 1039 and 1041 to 1043. Its own group 3 is at
    // position 1, so 3001 is left out.
    EXPECT_EQ(Ids(shared_menu), (std::vector<int>{1034, 1035, 1036, 1040, 1038, 0}));
    EXPECT_EQ(Ids(shared_menu.back().submenu), (std::vector<int>{3000, 3002}));

    // The offline camera lacks 1035 and 1040 even though m_ShowAlarm is set.
    EXPECT_EQ(Ids(groups.MenuFor(TreeTarget::ForCamera(offline))),
              (std::vector<int>{1034, 1036, 1038, 1039, 0}));

    // A single group: no submenu.
    ASSERT_TRUE(groups.DeleteGroup(3));
    ASSERT_TRUE(groups.DeleteGroup(8));
    EXPECT_EQ(Ids(groups.MenuFor(TreeTarget::ForCamera(offline))),
              (std::vector<int>{1034, 1036, 1038, 1039}));
}

TEST(DeviceGroupsText, FixedTexts) {
    EXPECT_EQ(DeleteGroupQuestion("Garage"), "Confirm to delete the group[Garage]");
    // Six leading bytes are enough for IsPngBytes. A three-byte prefix and other leading bytes are
    // refused.
    EXPECT_TRUE(IsPngBytes(std::string("\x89PNG\r\n", 6)));
    EXPECT_FALSE(IsPngBytes("PNG!"));
    EXPECT_FALSE(IsPngBytes("\x89PN"));
    EXPECT_FALSE(IsPngBytes(std::string("\xFF\xD8\xFF\xE0", 4)));
    cloud::SessionIdentity id;
    id.host = "cloud.test";
    EXPECT_EQ(ThumbnailUrl(id, "/Vrel/thumb/a1.jpg"), "http://cloud.test/Vrel/thumb/a1.jpg");
}

// Whatever the img path holds, the URL names the service host (as libcurl
// reads it) and keeps the path.
TEST(ThumbnailAddress, ImgCannotChangeTheHost) {
    cloud::SessionIdentity id;
    id.host = "cloud.test";
    struct Case {
        const char* img;
        const char* url;
    };
    // A slash is added only when img does not start with one. Characters that could read as
    // userinfo, authority or port stay after "cloud.test/". Backslashes, spaces, CR and LF are
    // percent-encoded, and an empty img gives just "/".
    const Case cases[] = {
        {"/Vrel/thumb/a1.jpg", "http://cloud.test/Vrel/thumb/a1.jpg"},
        {"@otherhost/x.png", "http://cloud.test/@otherhost/x.png"},
        {"//otherhost/x.png", "http://cloud.test//otherhost/x.png"},
        {".otherhost/x.png", "http://cloud.test/.otherhost/x.png"},
        {":8080/x.png", "http://cloud.test/:8080/x.png"},
        {"\\\\otherhost\\x.png", "http://cloud.test/%5C%5Cotherhost%5Cx.png"},
        {"/a b\r\nHost: other", "http://cloud.test/a%20b%0D%0AHost:%20other"},
        {"", "http://cloud.test/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.img);
        const std::string url = ThumbnailUrl(id, c.img);
        EXPECT_EQ(url, c.url);
        // libcurl parses the URL independently. It must find cloud.test as the host and report
        // that there is no user part.
        CURLU* parsed = curl_url();
        ASSERT_NE(parsed, nullptr);
        char* host = nullptr;
        char* user = nullptr;
        EXPECT_EQ(curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0), CURLUE_OK);
        EXPECT_EQ(curl_url_get(parsed, CURLUPART_HOST, &host, 0), CURLUE_OK);
        EXPECT_STREQ(host, "cloud.test");
        EXPECT_EQ(curl_url_get(parsed, CURLUPART_USER, &user, 0), CURLUE_NO_USER);
        curl_free(host);
        curl_free(user);
        curl_url_cleanup(parsed);
    }
}

// connect_to sends cloud.test:80 to the local service's port. a1 fetches a real PNG, b2 names a
// missing file, c3 is one byte over kThumbnailBytes, and d4 has no img.
TEST_F(DeviceGroupsTest, ThumbnailsComeFromTheServiceHostOverHttp) {
    sim::CloudService service;
    ASSERT_TRUE(service.Start());
    cloud::SessionIdentity id;
    id.host = "cloud.test";
    // Thumbnails are plain HTTP on port 80 of the service host.
    id.connect_to = {"cloud.test:80:127.0.0.1:" + std::to_string(service.HttpPort())};
    const std::string png = sim::ThumbnailPng("a1");
    service.AddFile("/thumb/a1.png", png);
    service.AddFile("/thumb/big.png", std::string(kThumbnailBytes + 1, 'P'));

    Camera* fetched = AddCamera("a1");
    fetched->SetImg("/thumb/a1.png");
    Camera* missing = AddCamera("b2");
    missing->SetImg("/thumb/none.png");
    Camera* oversized = AddCamera("c3");
    oversized->SetImg("/thumb/big.png");
    Camera* without = AddCamera("d4");
    DeviceGroups groups(m_Path);
    ASSERT_TRUE(groups.Build(m_Table));
    // A preset PNG lets the test show that a failed fetch replaces it.
    groups.SetThumbnail(missing, png);

    FetchThumbnails(groups, id);
    std::map<std::string, std::shared_ptr<const std::string>> pictures;
    const std::vector<GroupView> view = groups.Snapshot();
    // All the cameras are in group 0, so its nodes cover every sid.
    for (const NodeView& node : view[0].nodes) pictures[node.camera->m_Sid] = node.thumbnail;
    ASSERT_TRUE(pictures["a1"]);
    EXPECT_EQ(*pictures["a1"], png);
    EXPECT_TRUE(IsPngBytes(*pictures["a1"]));
    // The failed fetch replaced the old picture (a 404 body at most).
    EXPECT_TRUE(!pictures["b2"] || !IsPngBytes(*pictures["b2"]));
    // An oversized body is dropped, and a camera with no img never gets a thumbnail.
    EXPECT_FALSE(pictures["c3"]);
    EXPECT_FALSE(pictures["d4"]);
    (void)without;
    service.Stop();
}

}  // namespace
}  // namespace ovidra::devices
