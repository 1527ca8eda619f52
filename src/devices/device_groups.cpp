/*
 * Keeps an in-memory tree of camera groups in step with the config4 section of the account's XML
 * file. Each command takes m_Lock, loads the whole document, finds config/config4 with FindSection
 * and edits GroupList or CameraList through the small element helpers, then saves. The group
 * commands change m_Groups only after the save succeeds, so a failed save leaves the model as it
 * was. Build fills the model from scratch, and Sync later drops cameras whose m_Seen is no longer
 * 1 and places new ones. Snapshot, MenuFor and ThumbnailJobs read the model under the same lock.
 */
#include "devices/device_groups.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <utility>

#include "app/config_file.h"

namespace ovidra::devices {
namespace {

// Strict decimal: an optional '-', digits only, within 32 bits.
bool ParseDecimal(const char* text, int32_t& out) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::strlen(text);
    int32_t value = 0;
    // from_chars takes neither leading spaces nor '+', and ptr != end refuses trailing text, so
    // "12a" fails; "2147483648" fails with result_out_of_range. On failure `out` keeps its old
    // value.
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end) return false;
    out = value;
    return true;
}

// Both members are handles into one loaded document and are usable only while that document lives.
struct Section {
    pugi::xml_node group_list;
    pugi::xml_node camera_list;
};

// config/config4 with its two lists; a missing CameraList is added (it is
// empty in a new file anyway), a missing GroupList makes the file unusable.
bool FindSection(pugi::xml_document& doc, Section& out) {
    pugi::xml_node config4 = doc.child("config").child("config4");
    if (!config4) return false;
    out.group_list = config4.child("GroupList");
    if (!out.group_list) return false;
    out.camera_list = config4.child("CameraList");
    // The result is false only when appending the missing CameraList yields a null node.
    if (!out.camera_list) out.camera_list = config4.append_child("CameraList");
    return static_cast<bool>(out.camera_list);
}

// Linear search on the Id attribute that returns the first match, or a null node that tests false;
// callers that must clear every copy of a sid loop until it returns null.
pugi::xml_node FindCameraElement(pugi::xml_node camera_list, const std::string& sid) {
    for (pugi::xml_node node : camera_list.children("Camera")) {
        if (sid == node.attribute("Id").value()) return node;
    }
    return {};
}

// Group elements whose GID does not parse are passed over, so they can never be found or removed
// by GID.
pugi::xml_node FindGroupElement(pugi::xml_node group_list, int32_t gid) {
    for (pugi::xml_node node : group_list.children("Group")) {
        int32_t value = 0;
        if (ParseDecimal(node.attribute("GID").value(), value) && value == gid) return node;
    }
    return {};
}

// A new element always starts in group 0 with VideoStore "0".
void AppendCameraElement(pugi::xml_node camera_list, const std::string& sid) {
    pugi::xml_node node = camera_list.append_child("Camera");
    node.append_attribute("Id").set_value(sid.c_str());
    node.append_attribute("GroupID").set_value("0");
    node.append_attribute("VideoStore").set_value("0");
}

// GroupID of an element; -1 (no group) when it is not a number.
int32_t GroupIdOf(pugi::xml_node camera_element) {
    // A missing GroupID also yields -1; Build never keeps a negative GID, so PlacementFor(-1)
    // resolves to the default group.
    int32_t gid = -1;
    if (!ParseDecimal(camera_element.attribute("GroupID").value(), gid)) return -1;
    return gid;
}

// Overwrites the attribute when present and appends it otherwise, so the element never carries the
// name twice.
void SetAttribute(pugi::xml_node node, const char* name, const char* value) {
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr) attr = node.append_attribute(name);
    attr.set_value(value);
}

bool IsOnline(const Camera* camera) {
    // Online means a status of exactly 1; every other value counts as offline.
    return camera->m_Status.load() == 1;
}

}  // namespace

std::string DeleteGroupQuestion(std::string_view group_name) {
    std::string text = "Confirm to delete the group[";
    text.append(group_name);
    text += "]";
    return text;
}

// For "Lobby", 2 and 5 the label is "Lobby  [2/5]", with two spaces before the bracket.
std::string GroupLabel(std::string_view name, int online, int total) {
    std::string text(name);
    text += "  [" + std::to_string(online) + "/" + std::to_string(total) + "]";
    return text;
}

bool IsPngBytes(std::string_view bytes) {
    // Byte 0 is not examined; only the three bytes after it are compared, and anything shorter
    // than four bytes is refused.
    return bytes.size() >= 4 && bytes.substr(1, 3) == "PNG";
}

DeviceGroups::DeviceGroups(std::string config_path) : m_Path(std::move(config_path)) {}

// Callers hold m_Lock. The pointer points into m_Groups and is invalidated by any push_back or
// erase on that vector.
DeviceGroups::Group* DeviceGroups::FindGroup(int32_t gid) {
    for (Group& group : m_Groups) {
        if (group.gid == gid) return &group;
    }
    return nullptr;
}

const DeviceGroups::Group* DeviceGroups::FindGroupConst(int32_t gid) const {
    for (const Group& group : m_Groups) {
        if (group.gid == gid) return &group;
    }
    return nullptr;
}

// Caller holds m_Lock; every group is searched, so the answer does not depend on where the camera
// sits.
bool DeviceGroups::HasNode(const Camera* camera) const {
    for (const Group& group : m_Groups) {
        for (const Node& node : group.nodes) {
            if (node.camera == camera) return true;
        }
    }
    return false;
}

// Removes the first node for the camera from whichever group holds it and returns it with its
// thumbnail and serial; when no group has it, the returned Node has a null camera.
DeviceGroups::Node DeviceGroups::TakeNode(const Camera* camera) {
    for (Group& group : m_Groups) {
        auto it = std::find_if(group.nodes.begin(), group.nodes.end(),
                               [camera](const Node& node) { return node.camera == camera; });
        if (it != group.nodes.end()) {
            Node node = std::move(*it);
            group.nodes.erase(it);
            return node;
        }
    }
    return {};
}

// A GroupID naming no group falls back to the default group: otherwise the
// camera could be neither played nor moved from the tree.
DeviceGroups::Group* DeviceGroups::PlacementFor(int32_t gid) {
    // With no group 0 in the file the result is null, and callers then leave the camera without a
    // node.
    Group* group = FindGroup(gid);
    return group != nullptr ? group : FindGroup(kDefaultGid);
}

bool DeviceGroups::Build(const CameraTable& table, std::vector<Camera*>* video_store) {
    std::lock_guard lock(m_Lock);
    // Cleared before loading, so a failed load or a missing section leaves the model empty.
    m_Groups.clear();
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;

    // File order becomes list order, which MenuFor and GidAtPosition rely on; among Group elements
    // sharing a GID the first one wins and later ones are skipped.
    for (pugi::xml_node node : section.group_list.children("Group")) {
        // Groups past kMaxGroups are ignored: with 40 valid Group elements only the first 32 enter
        // the model.
        if (m_Groups.size() >= kMaxGroups) break;
        int32_t gid = 0;
        // Negative GIDs are refused: -1 stands for "no group" in this model.
        if (!ParseDecimal(node.attribute("GID").value(), gid) || gid < 0 ||
            FindGroup(gid) != nullptr) {
            continue;
        }
        Group group;
        group.gid = gid;
        group.name = node.text().get();
        // Only the exact text "1" expands the group; a missing attribute or any other text leaves
        // it collapsed.
        group.expanded = std::strcmp(node.attribute("EXPAND").value(), "1") == 0;
        m_Groups.push_back(std::move(group));
    }

    // Cameras are placed in table order, which becomes the node order within each group.
    for (Camera* camera : table.Cameras()) {
        pugi::xml_node element = FindCameraElement(section.camera_list, camera->m_Sid);
        Group* target = nullptr;
        if (element) {
            // Only cameras that already have a Camera element can land in video_store; a newly
            // appended element carries VideoStore "0".
            if (video_store != nullptr &&
                std::strcmp(element.attribute("VideoStore").value(), "1") == 0) {
                video_store->push_back(camera);
            }
            target = PlacementFor(GroupIdOf(element));
        } else {
            AppendCameraElement(section.camera_list, camera->m_Sid);
            target = FindGroup(kDefaultGid);
        }
        // A null target (no default group) leaves the camera out of the tree; Sync then tries to
        // place it again on every pass while it stays seen.
        if (target != nullptr) target->nodes.push_back(Node{camera, nullptr, 0});
    }
    // A failed save only loses the new Camera elements; the next SyncTree
    // appends them again.
    app::SaveConfigDocument(m_Path, doc);
    return true;
}

bool DeviceGroups::Sync(const CameraTable& table) {
    std::lock_guard lock(m_Lock);
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;
    // Records whether the document was edited, so the file is rewritten only when needed.
    bool changed = false;

    for (Group& group : m_Groups) {
        for (auto it = group.nodes.begin(); it != group.nodes.end();) {
            // A node stays only while its camera's m_Seen is exactly 1.
            if (it->camera->m_Seen.load() == 1) {
                ++it;
                continue;
            }
            // Removes every element with this sid, duplicates included, so no stale GroupID
            // remains if the camera returns later.
            while (pugi::xml_node element =
                       FindCameraElement(section.camera_list, it->camera->m_Sid)) {
                section.camera_list.remove_child(element);
            }
            // erase returns the next iterator, so the loop must not advance here.
            it = group.nodes.erase(it);
            changed = true;
        }
    }

    for (Camera* camera : table.Cameras()) {
        // HasNode skips cameras placed already, including those kept by the loop above, so a
        // camera never gets two nodes.
        if (camera->m_Seen.load() != 1 || HasNode(camera)) continue;
        pugi::xml_node element = FindCameraElement(section.camera_list, camera->m_Sid);
        Group* target = nullptr;
        if (element) {
            // An existing element keeps its GroupID and is not rewritten, so it leaves changed as
            // it was.
            target = PlacementFor(GroupIdOf(element));
        } else {
            AppendCameraElement(section.camera_list, camera->m_Sid);
            changed = true;
            target = FindGroup(kDefaultGid);
        }
        if (target != nullptr) target->nodes.push_back(Node{camera, nullptr, 0});
    }
    // Sync returns true whether or not this save succeeds, and the model keeps its changes either
    // way.
    if (changed) app::SaveConfigDocument(m_Path, doc);
    return true;
}

AddGroupResult DeviceGroups::AddGroup(int32_t& new_gid) {
    std::lock_guard lock(m_Lock);
    // The cap is checked against the model, before the file is opened.
    if (m_Groups.size() >= kMaxGroups) return AddGroupResult::Full;
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) {
        return AddGroupResult::FileError;
    }
    // Starting at kDefaultGid makes the first new group 1. With file GIDs 0, 3, 7 and model GIDs
    // 0, 3 the new GID is 8; scanning the file too keeps GIDs that Build skipped from being
    // reused.
    int32_t largest = kDefaultGid;
    for (pugi::xml_node node : section.group_list.children("Group")) {
        int32_t gid = 0;
        if (ParseDecimal(node.attribute("GID").value(), gid)) largest = std::max(largest, gid);
    }
    for (const Group& group : m_Groups) largest = std::max(largest, group.gid);
    // largest + 1 would overflow int32_t here, so the request is reported as FileError.
    if (largest == std::numeric_limits<int32_t>::max()) return AddGroupResult::FileError;
    const int32_t gid = largest + 1;

    pugi::xml_node node = section.group_list.append_child("Group");
    node.append_attribute("GID").set_value(std::to_string(gid).c_str());
    node.append_attribute("EXPAND").set_value("0");
    node.text().set(kNewGroupName);
    // The model grows only after the save, so on failure file and model still agree.
    if (!app::SaveConfigDocument(m_Path, doc)) return AddGroupResult::FileError;

    Group group;
    group.gid = gid;
    group.name = kNewGroupName;
    m_Groups.push_back(std::move(group));
    new_gid = gid;
    return AddGroupResult::Added;
}

bool DeviceGroups::RenameGroup(int32_t gid, std::string_view name) {
    // These checks need no lock. A NUL is refused because c_str() would cut the text there and the
    // file would hold a different name than the model; the size limit is 777 bytes.
    if (gid == kDefaultGid || name.empty() || name.size() > kGroupNameMaxBytes ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::lock_guard lock(m_Lock);
    Group* group = FindGroup(gid);
    if (group == nullptr) return false;
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;
    pugi::xml_node node = FindGroupElement(section.group_list, gid);
    // A model group whose element is absent from the file is refused rather than recreated.
    if (!node) return false;
    const std::string text(name);
    node.text().set(text.c_str());
    if (!app::SaveConfigDocument(m_Path, doc)) return false;
    group->name = text;
    return true;
}

bool DeviceGroups::DeleteGroup(int32_t gid) {
    if (gid == kDefaultGid) return false;
    std::lock_guard lock(m_Lock);
    // Checked under the lock held to the end, so the find_if below always finds the group.
    if (FindGroup(gid) == nullptr) return false;
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;
    for (pugi::xml_node element : section.camera_list.children("Camera")) {
        // The group's Camera elements move to GroupID "0", matching the nodes that move to the
        // default group below.
        if (GroupIdOf(element) == gid) SetAttribute(element, "GroupID", "0");
    }
    // Removes every Group element with this GID, duplicates included.
    while (pugi::xml_node node = FindGroupElement(section.group_list, gid)) {
        section.group_list.remove_child(node);
    }
    if (!app::SaveConfigDocument(m_Path, doc)) return false;

    auto it = std::find_if(m_Groups.begin(), m_Groups.end(),
                           [gid](const Group& group) { return group.gid == gid; });
    std::vector<Node> orphans = std::move(it->nodes);
    m_Groups.erase(it);
    // Orphans are appended to the end of the default group; without a default group they leave the
    // tree.
    if (Group* fallback = FindGroup(kDefaultGid)) {
        for (Node& node : orphans) fallback->nodes.push_back(std::move(node));
    }
    return true;
}

bool DeviceGroups::MoveCamera(const Camera* camera, int32_t gid) {
    std::lock_guard lock(m_Lock);
    Group* target = FindGroup(gid);
    // A camera without a node is refused before the file is touched.
    if (camera == nullptr || target == nullptr || !HasNode(camera)) return false;
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;
    pugi::xml_node element = FindCameraElement(section.camera_list, camera->m_Sid);
    // When the sid has no element, one is appended with GroupID 0 and looked up again, so GroupID
    // can be set on it below.
    if (!element) {
        AppendCameraElement(section.camera_list, camera->m_Sid);
        element = FindCameraElement(section.camera_list, camera->m_Sid);
    }
    SetAttribute(element, "GroupID", std::to_string(gid).c_str());
    if (!app::SaveConfigDocument(m_Path, doc)) return false;

    // TakeNode removes the node from its current group first, so the camera is never in two
    // groups; its thumbnail and serial move with it, and moving into its own group puts it at that
    // group's end.
    Node node = TakeNode(camera);
    target = FindGroup(gid);
    target->nodes.push_back(std::move(node));
    // The target is expanded so the moved camera is visible.
    target->expanded = true;
    return true;
}

bool DeviceGroups::RemoveCamera(const Camera* camera) {
    std::lock_guard lock(m_Lock);
    if (camera == nullptr) return false;
    pugi::xml_document doc;
    Section section;
    if (!app::LoadConfigDocument(m_Path, doc) || !FindSection(doc, section)) return false;
    // Every element with this sid is removed, duplicates included.
    while (pugi::xml_node element = FindCameraElement(section.camera_list, camera->m_Sid))
        section.camera_list.remove_child(element);
    if (!app::SaveConfigDocument(m_Path, doc)) return false;
    // The taken node is discarded; a camera that had no node still yields true once the save
    // succeeds.
    TakeNode(camera);
    return true;
}

void DeviceGroups::ToggleExpanded(int32_t gid) {
    std::lock_guard lock(m_Lock);
    // Unknown GIDs are ignored, and nothing is written to the file.
    if (Group* group = FindGroup(gid)) group->expanded = !group->expanded;
}

void DeviceGroups::SetExpanded(int32_t gid, bool expanded) {
    std::lock_guard lock(m_Lock);
    if (Group* group = FindGroup(gid)) group->expanded = expanded;
}

void DeviceGroups::CollapseAll() {
    std::lock_guard lock(m_Lock);
    for (Group& group : m_Groups) group.expanded = false;
}

// Copies every group under the lock. Thumbnails are shared_ptr copies, so bytes are shared rather
// than duplicated and stay alive after SetThumbnail replaces them; online counts nodes with status
// 1 and total counts all nodes.
std::vector<GroupView> DeviceGroups::Snapshot() const {
    std::lock_guard lock(m_Lock);
    std::vector<GroupView> out;
    out.reserve(m_Groups.size());
    for (const Group& group : m_Groups) {
        GroupView view;
        view.gid = group.gid;
        view.name = group.name;
        view.expanded = group.expanded;
        view.total = static_cast<int>(group.nodes.size());
        for (const Node& node : group.nodes) {
            if (IsOnline(node.camera)) ++view.online;
            view.nodes.push_back(NodeView{node.camera, node.thumbnail, node.serial});
        }
        out.push_back(std::move(view));
    }
    return out;
}

std::size_t DeviceGroups::GroupCount() const {
    std::lock_guard lock(m_Lock);
    return m_Groups.size();
}

bool DeviceGroups::HasGroup(int32_t gid) const {
    std::lock_guard lock(m_Lock);
    return FindGroupConst(gid) != nullptr;
}

std::string DeviceGroups::GroupName(int32_t gid) const {
    std::lock_guard lock(m_Lock);
    const Group* group = FindGroupConst(gid);
    return group != nullptr ? group->name : std::string();
}

// The camera's group is found by scanning every node, so unplaced cameras give -1.
int32_t DeviceGroups::GroupOf(const Camera* camera) const {
    std::lock_guard lock(m_Lock);
    for (const Group& group : m_Groups) {
        for (const Node& node : group.nodes) {
            if (node.camera == camera) return group.gid;
        }
    }
    return -1;
}

int32_t DeviceGroups::GidAtPosition(std::size_t position) const {
    std::lock_guard lock(m_Lock);
    // Positions match the k in MenuFor's move submenu, so id kCmdMoveToGroupBase + 2 (3002) maps
    // back through position 2 to a GID.
    return position < m_Groups.size() ? m_Groups[position].gid : -1;
}

std::vector<MenuItem> DeviceGroups::MenuFor(const TreeTarget& target) const {
    std::vector<MenuItem> items;
    // The Empty and Group cases read only the target and take no lock.
    switch (target.kind) {
        case TreeTarget::Kind::Empty:
            items.push_back({kCmdAddGroup, "Add group", {}});
            items.push_back({kCmdRefreshList, "Refresh list", {}});
            break;
        case TreeTarget::Kind::Group:
            items.push_back({kCmdAddGroup, "Add group", {}});
            // Group 0 offers no delete or rename, matching the refusals in DeleteGroup and
            // RenameGroup.
            if (target.gid != kDefaultGid) {
                items.push_back({kCmdDeleteGroup, "Delete group", {}});
                items.push_back({kCmdChangeGroupName, "Change group's name", {}});
            }
            break;
        case TreeTarget::Kind::Camera: {
            const Camera* camera = target.camera;
            // A camera target with a null camera gives an empty menu.
            if (camera == nullptr) break;
            // Play, playback and alarm items need the camera online; refresh, delete, rename and
            // the LED and voice items do not.
            const bool online = IsOnline(camera);
            items.push_back({kCmdRefreshList, "Refresh list", {}});
            if (online) items.push_back({kCmdPlayVideo, "Play video", {}});
            items.push_back({kCmdDeleteCamera, "Delete camera", {}});
            if (online) items.push_back({kCmdVideoPlayback, "Video playback", {}});
            if (camera->m_ShowAlarm.load() == 1 && online) {
                items.push_back({kCmdAlarmSetting, "Alarm setting", {}});
            }
            // The text names the action: any LED status other than 1 offers turning the lights on.
            if (camera->m_ShowLED.load() != 0) {
                items.push_back(
                    {kCmdLed,
                     camera->m_LedStatus.load() != 1 ? "Turn on LED lights" : "Turn off LED lights",
                     {}});
            }
            if (camera->m_ShowSound.load() != 0) {
                items.push_back({kCmdVoicePrompt,
                                 camera->m_SoundLeadStatus.load() != 1 ? "Turn on voice prompt"
                                                                       : "Turn off voice prompt",
                                 {}});
            }
            items.push_back({kCmdChangeCameraName, "Change camera's name", {}});
            if (camera->m_Init.load() == 1) {
                items.push_back({kCmdBindingUsers, "Administrate the binding user", {}});
            }
            // The lock is taken only here, for reading m_Groups.
            std::lock_guard lock(m_Lock);
            if (m_Groups.size() > 1) {
                MenuItem move{0, "Remove to group...", {}};
                // -2 matches no GID in the model, since Build refuses negatives, so a camera
                // without a node is offered every group.
                int32_t own = -2;
                for (const Group& group : m_Groups) {
                    for (const Node& node : group.nodes) {
                        if (node.camera == camera) own = group.gid;
                    }
                }
                for (std::size_t k = 0; k < m_Groups.size(); ++k) {
                    if (m_Groups[k].gid == own) continue;
                    // The id encodes the list position k, not the GID: the third group gives 3002,
                    // and GidAtPosition turns it back.
                    move.submenu.push_back(
                        {kCmdMoveToGroupBase + static_cast<int>(k), m_Groups[k].name, {}});
                }
                items.push_back(std::move(move));
            }
            break;
        }
    }
    return items;
}

// Returns copies of each img, so callers can fetch the pictures without holding the lock.
std::vector<std::pair<Camera*, std::string>> DeviceGroups::ThumbnailJobs() const {
    std::lock_guard lock(m_Lock);
    std::vector<std::pair<Camera*, std::string>> jobs;
    for (const Group& group : m_Groups) {
        for (const Node& node : group.nodes) {
            std::string img = node.camera->Img();
            if (!img.empty()) jobs.emplace_back(node.camera, std::move(img));
        }
    }
    return jobs;
}

void DeviceGroups::SetThumbnail(const Camera* camera, std::string bytes) {
    // Pictures over kThumbnailBytes (1048576 bytes) are treated like empty ones, so the node loses
    // any picture it had.
    if (bytes.size() > kThumbnailBytes) bytes.clear();
    // The shared copy is built before the lock is taken, so the lock covers only the search.
    auto picture = bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard lock(m_Lock);
    for (Group& group : m_Groups) {
        for (Node& node : group.nodes) {
            if (node.camera != camera) continue;
            node.thumbnail = picture;
            // Every store, clearing included, takes a fresh serial starting at 1, so a painter can
            // spot a new picture by its serial; 0 means none was ever set.
            node.serial = m_NextSerial++;
            return;
        }
    }
}

}  // namespace ovidra::devices
