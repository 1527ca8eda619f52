// The account's cameras sorted into groups, and the config4 section of the
// account's file that keeps that sorting on this computer. Every change
// loads the whole file, edits it and saves it at once.
//
// One lock guards the model and every file edit: the refresh workers run
// SyncTree and store thumbnails while the GUI thread paints from snapshots
// and runs the group commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/camera_table.h"

namespace ovidra::devices {

inline constexpr std::size_t kMaxGroups = 32;
inline constexpr int32_t kDefaultGid = 0;
inline constexpr std::size_t kThumbnailBytes = 1u << 20;
// Longest group name kept, in bytes; the editor refuses longer text.
inline constexpr std::size_t kGroupNameMaxBytes = 259 * 3;

inline constexpr char kDefaultGroupName[] = "My cameras";
inline constexpr char kNewGroupName[] = "My group";
inline constexpr char kGroupsTitle[] = "reminder";
inline constexpr char kGroupsFullMessage[] = "Numbers in the list is up to the maximum";
inline constexpr char kVideoLockMessage[] =
    "This camera has been set video lock by administrator account,Only administrator account "
    "release the video,then can be watched\xEF\xBC\x81";
inline constexpr char kCameraOfflineTip[] = "Camera offline";
inline constexpr int kCameraOfflineTipMs = 1000;

// Command ids of the context menus.
inline constexpr int kCmdRefreshList = 1034;
inline constexpr int kCmdPlayVideo = 1035;
inline constexpr int kCmdDeleteCamera = 1036;
inline constexpr int kCmdChangeCameraName = 1038;
inline constexpr int kCmdBindingUsers = 1039;
inline constexpr int kCmdVideoPlayback = 1040;
inline constexpr int kCmdAlarmSetting = 1041;
inline constexpr int kCmdLed = 1042;
inline constexpr int kCmdVoicePrompt = 1043;
inline constexpr int kCmdChangeGroupName = 1051;
inline constexpr int kCmdDeleteGroup = 1052;
inline constexpr int kCmdAddGroup = 1053;
inline constexpr int kCmdMoveToGroupBase = 3000;  // + position in GroupList

// "Confirm to delete the group[" + name + "]".
std::string DeleteGroupQuestion(std::string_view group_name);
// "%s  %s" of the name and "[online/total]".
std::string GroupLabel(std::string_view name, int online, int total);
// The letters "PNG" at bytes 1 to 3.
bool IsPngBytes(std::string_view bytes);

struct TreeTarget {
    enum class Kind { Empty, Group, Camera };
    Kind kind = Kind::Empty;
    int32_t gid = -1;          // Group
    Camera* camera = nullptr;  // Camera

    static TreeTarget EmptySpace() { return {}; }
    static TreeTarget ForGroup(int32_t gid) { return {Kind::Group, gid, nullptr}; }
    static TreeTarget ForCamera(Camera* camera) { return {Kind::Camera, -1, camera}; }
};

struct MenuItem {
    int id = 0;  // 0 for a submenu
    std::string text;
    std::vector<MenuItem> submenu;
};

// The camera's place in the tree as painted: copies, safe to keep.
struct NodeView {
    Camera* camera = nullptr;
    std::shared_ptr<const std::string> thumbnail;  // null: no picture
    uint64_t thumbnail_serial = 0;                 // changes with every new picture
};

struct GroupView {
    int32_t gid = 0;
    std::string name;
    bool expanded = false;
    int online = 0;
    int total = 0;
    std::vector<NodeView> nodes;
};

enum class AddGroupResult { Added, Full, FileError };

class DeviceGroups {
public:
    explicit DeviceGroups(std::string config_path);
    DeviceGroups(const DeviceGroups&) = delete;
    DeviceGroups& operator=(const DeviceGroups&) = delete;

    // Reads the groups and places every camera of the table, appending a
    // Camera element for each new sid, and saves. False (and an empty
    // model) when the file cannot be loaded or has no config4 section.
    // `video_store` receives the cameras whose VideoStore is "1".
    bool Build(const CameraTable& table, std::vector<Camera*>* video_store = nullptr);

    // Drops the nodes (and Camera elements) of cameras no longer seen and
    // places seen cameras that have no node. False and nothing changed when
    // the file cannot be loaded.
    bool Sync(const CameraTable& table);

    // Next GID = largest GID in the file + 1; the group is saved with
    // EXPAND "0" and "My group" before it is added to the model.
    AddGroupResult AddGroup(int32_t& new_gid);
    // Refuses GID 0, an unknown GID, an empty or over-long text, a file
    // that cannot be loaded or saved.
    bool RenameGroup(int32_t gid, std::string_view name);
    // Its cameras go to GID 0 in the file and in the model. Refuses GID 0.
    bool DeleteGroup(int32_t gid);
    // Sets GroupID, saves, moves the node and expands the target.
    bool MoveCamera(const Camera* camera, int32_t gid);
    // A camera deleted from the account: its Camera element leaves the file
    // and its node the tree. False, and nothing changed, when the file
    // cannot be loaded or saved.
    bool RemoveCamera(const Camera* camera);

    // Expanded state lives in memory only.
    void ToggleExpanded(int32_t gid);
    void SetExpanded(int32_t gid, bool expanded);
    void CollapseAll();

    std::vector<GroupView> Snapshot() const;
    std::size_t GroupCount() const;
    bool HasGroup(int32_t gid) const;
    std::string GroupName(int32_t gid) const;     // empty when unknown
    int32_t GroupOf(const Camera* camera) const;  // -1 when not in the tree
    // GID of the group at `position` of the list (file order); -1 beyond.
    int32_t GidAtPosition(std::size_t position) const;

    std::vector<MenuItem> MenuFor(const TreeTarget& target) const;

    // Cameras with a node and a non-empty img, with that img.
    std::vector<std::pair<Camera*, std::string>> ThumbnailJobs() const;
    // Replaces the node's picture (empty bytes: none); ignored when the
    // camera has left the tree meanwhile.
    void SetThumbnail(const Camera* camera, std::string bytes);

private:
    struct Node {
        Camera* camera = nullptr;
        std::shared_ptr<const std::string> thumbnail;
        uint64_t serial = 0;
    };
    struct Group {
        int32_t gid = 0;
        std::string name;
        bool expanded = false;
        std::vector<Node> nodes;
    };

    Group* FindGroup(int32_t gid);
    const Group* FindGroupConst(int32_t gid) const;
    bool HasNode(const Camera* camera) const;
    Node TakeNode(const Camera* camera);
    // Group for a Camera element's GroupID: that group, else the default
    // group, else null.
    Group* PlacementFor(int32_t gid);

    const std::string m_Path;
    mutable std::mutex m_Lock;  // guards the model and serialises file edits
    std::vector<Group> m_Groups;
    uint64_t m_NextSerial = 1;
};

}  // namespace ovidra::devices
