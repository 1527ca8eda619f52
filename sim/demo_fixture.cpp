/*
 * Keeps the demo accounts in a map keyed by user name, together with test knobs and counters, all
 * guarded by the single mutex m_Lock. Each member that touches this state holds the lock for its
 * whole body. The private Find hands out a pointer into the map and is only called with the lock
 * already held, so that pointer never outlives a locked section. Readers such as Account and
 * Servers return copies, so callers work on snapshots that later edits leave alone. The
 * constructor seeds four accounts from DemoCameras, and GeneratedCamera supplies the deterministic
 * extra cameras that SetCameraCount adds.
 */
#include "sim/demo_fixture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/wire.h"

namespace ovidra::sim {
namespace {

// Key under which LockDigest signs lock patterns; every digest in lockPsd depends on it.
constexpr const char* LOCK_SECRET = "m3dKe8vQo5rT@wXa@";

// The thumbnail path is derived from the sid, e.g. sid "abc" gives "/Vrel/thumb/abc.jpg", so
// renaming a camera never changes it.
DemoCamera Make(const char* sid, const char* name, int status, int init) {
    DemoCamera camera;
    camera.sid = sid;
    camera.name = name;
    camera.status = status;
    camera.init = init;
    camera.img = std::string("/Vrel/thumb/") + sid + ".jpg";
    return camera;
}

// Six cameras covering each status/init pair: living, door and nursery are online and initialised,
// shop is online but not initialised, garage is offline and initialised, yard is offline and not
// initialised. Door and yard have an alarm start hour later than their end hour.
std::vector<DemoCamera> DemoCameras() {
    std::vector<DemoCamera> cameras;

    DemoCamera living = Make("3f9a2c71d04e8b15", "客厅 Living room", 1, 1);
    living.type = "IPC-A1";
    living.version = "3.6.2.1";
    living.showLED = 1;
    living.ledStatus = 1;
    living.showSound = 1;
    living.soundLeadStatus = 1;
    living.showAlarm = 1;
    living.alarmStatus = 1;
    living.alarmStartTime = 8;
    living.alarmEndTime = 20;
    cameras.push_back(living);

    DemoCamera door = Make("a70e5b2d9c18f364", "Front door", 1, 1);
    door.type = "IPC-D3";
    door.version = "3.7.0.4";
    door.showLED = 1;
    door.showSound = 1;
    door.showAlarm = 1;
    door.alarmStartTime = 22;
    door.alarmEndTime = 6;
    door.hideMicrophone = 1;
    cameras.push_back(door);

    DemoCamera nursery = Make("c4d81f0a6e2b9735", "婴儿房", 1, 1);
    nursery.lock = 1;
    // Only the nursery is locked; its lockPsd is the digest, never the pattern itself.
    nursery.lockPsd = LockDigest("1235789");
    nursery.showAlarm = 1;
    nursery.alarmStatus = 1;
    nursery.alarmStartTime = 0;
    nursery.alarmEndTime = 23;
    cameras.push_back(nursery);

    DemoCamera garage = Make("e1b7409c3d5fa826", "车库 Garage", 0, 1);
    garage.type = "IPC-B2";
    garage.version = "3.5.9.0";
    garage.hideSpeaker = 1;
    garage.hideMicrophone = 1;
    cameras.push_back(garage);

    DemoCamera shop = Make("5d2c8e71b09af43e", "Shop counter 收银台", 1, 0);
    shop.type = "YT-P2";  // turns: the panes offer pan/tilt arrows
    shop.showLED = 1;
    shop.ledStatus = 1;
    shop.showSound = 1;
    cameras.push_back(shop);

    DemoCamera yard = Make("0b93f6a24c7de158", "后院", 0, 0);
    yard.showAlarm = 1;
    yard.alarmStartTime = 18;
    yard.alarmEndTime = 7;
    yard.hideSpeaker = 1;
    cameras.push_back(yard);
    return cameras;
}

}  // namespace

std::string LockDigest(const std::string& pattern) {
    return wire::HmacSha1Hex(LOCK_SECRET, pattern);
}

DemoFixture::DemoFixture() {
    std::vector<DemoCamera> demo = DemoCameras();
    // "demo" gets all six cameras; the vector is copied, so demo keeps its own list.
    AddAccount({"demo", "demo1234", "9c0bade3f16dee830a4f53b499c6bb34", false, demo, {}});

    // The family account shares two of the demo cameras.
    std::vector<DemoCamera> shared{demo[0], demo[3]};
    // Only the family copies become uninitialised; demo's originals keep init 1.
    for (DemoCamera& camera : shared) camera.init = 0;
    AddAccount({"family", "family2024", "4add7ac412211188be8dfc4fd54b538c", false, shared, {}});
    AddAccount({"empty", "empty1234", "e0d5f562084b849ae404a1e5baa25d3f", false, {}, {}});
    AddAccount({"expired",
                "expired123",
                "d1e7a3c5b9f0e2d4c6a8b0f3e5d7c9a4",
                true,
                {Make("9e8d7c6b5a493827", "Old office", 0, 1)},
                {}});
}

// Only valid with m_Lock held; the pointer stays usable until that account is erased or replaced.
DemoAccount* DemoFixture::Find(const std::string& user) {
    auto it = m_Accounts.find(user);
    return it == m_Accounts.end() ? nullptr : &it->second;
}

void DemoFixture::AddAccount(DemoAccount account) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The name is copied before the move so that the map key never depends on reading a moved-from
    // account.
    std::string user = account.user;
    // Replaces any account of the same name whole, cameras and raw entries included.
    m_Accounts[user] = std::move(account);
}

bool DemoFixture::RemoveAccount(const std::string& user) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Leaves that user's digest override and last isnew in place, so a re-added account with the
    // same name still logs in with the old override.
    return m_Accounts.erase(user) > 0;
}

// Overrides are only accepted for existing accounts; a later call replaces the earlier digest.
bool DemoFixture::SetPasswordDigest(const std::string& user, const std::string& digest) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (Find(user) == nullptr) return false;
    m_Digests[user] = digest;
    return true;
}

// nullopt means login.do falls back to the digest of the stored password.
std::optional<std::string> DemoFixture::PasswordDigestOverride(const std::string& user) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Digests.find(user);
    if (it == m_Digests.end()) return std::nullopt;
    return it->second;
}

std::optional<DemoAccount> DemoFixture::Account(const std::string& user) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Accounts.find(user);
    if (it == m_Accounts.end()) return std::nullopt;
    // Returns a copy, so handlers read a consistent account even while a test edits the fixture.
    return it->second;
}

std::vector<std::string> DemoFixture::Users() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> users;
    // std::map iteration yields user names in ascending order.
    for (const auto& [user, account] : m_Accounts) users.push_back(user);
    return users;
}

// Duplicate sids are not checked; the per-sid edits below act on the first match only.
bool DemoFixture::AddCamera(const std::string& user, DemoCamera camera) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    account->cameras.push_back(std::move(camera));
    return true;
}

bool DemoFixture::RemoveCamera(const std::string& user, const std::string& sid) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    auto& cameras = account->cameras;
    // Only the first camera with that sid is removed.
    auto it = std::find_if(cameras.begin(), cameras.end(),
                           [&](const DemoCamera& camera) { return camera.sid == sid; });
    if (it == cameras.end()) return false;
    cameras.erase(it);
    return true;
}

bool DemoFixture::RenameCamera(const std::string& user, const std::string& sid,
                               const std::string& name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    // Renames the first camera whose sid matches; the rest of its fields are untouched.
    for (DemoCamera& camera : account->cameras) {
        if (camera.sid == sid) {
            camera.name = name;
            return true;
        }
    }
    return false;
}

bool DemoFixture::SetCameraStatus(const std::string& user, const std::string& sid, int status) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    for (DemoCamera& camera : account->cameras) {
        if (camera.sid == sid) {
            camera.status = status;
            return true;
        }
    }
    return false;
}

bool DemoFixture::ReplaceCamera(const std::string& user, const DemoCamera& replacement) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    // Matches by sid and replaces every field, the name and the thumbnail path included.
    for (DemoCamera& camera : account->cameras) {
        if (camera.sid == replacement.sid) {
            camera = replacement;
            return true;
        }
    }
    return false;
}

DemoCamera DemoFixture::GeneratedCamera(std::size_t index) {
    char sid[17];
    // "5eed" plus the index as 12 zero-padded hex digits makes 16 characters, the size of sid
    // minus its terminator.
    std::snprintf(sid, sizeof(sid), "5eed%012zx", index);
    // Worked example, index 7: sid "5eed000000000007", status 1 (7%3 is 1), init 0 (7%4 is 3),
    // name "Camera 8 摄像机", showLED 1, ledStatus 1 (3%2), showAlarm 0 (2%2), alarm hours 7 to 16,
    // hideSpeaker 1 (1%2).
    DemoCamera camera = Make(sid, "", index % 3 != 0 ? 1 : 0, index % 4 != 3 ? 1 : 0);
    camera.name = "Camera " + std::to_string(index + 1) + " 摄像机";
    camera.showLED = static_cast<int>(index % 2);
    camera.ledStatus = static_cast<int>((index / 2) % 2);
    camera.showAlarm = static_cast<int>((index / 3) % 2);
    camera.alarmStartTime = static_cast<int>(index % 24);
    camera.alarmEndTime = static_cast<int>((index + 9) % 24);
    camera.hideSpeaker = static_cast<int>((index / 5) % 2);
    return camera;
}

bool DemoFixture::SetCameraCount(const std::string& user, std::size_t count) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    auto& cameras = account->cameras;
    // Shrinking keeps the first `count` cameras; a count of 0 empties the list.
    if (cameras.size() > count) cameras.resize(count);
    // Growing walks indices from 0 and skips any generated sid already present. Example: if
    // "5eed000000000000" is listed, index 0 is skipped and index 1 fills the next slot. Each index
    // yields a distinct sid, so the loop ends.
    for (std::size_t index = 0; cameras.size() < count; ++index) {
        DemoCamera camera = GeneratedCamera(index);
        const bool taken = std::any_of(cameras.begin(), cameras.end(),
                                       [&](const DemoCamera& c) { return c.sid == camera.sid; });
        if (!taken) cameras.push_back(std::move(camera));
    }
    return true;
}

bool DemoFixture::AddRawEntry(const std::string& user, Json::Value entry) {
    std::lock_guard<std::mutex> guard(m_Lock);
    DemoAccount* account = Find(user);
    if (account == nullptr) return false;
    // Raw entries are kept apart from the cameras and served after them unchanged.
    account->raw_entries.push_back(std::move(entry));
    return true;
}

DemoServers DemoFixture::Servers() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Servers;
}

void DemoFixture::SetServers(DemoServers servers) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Servers = std::move(servers);
}

void DemoFixture::SetPageFault(int page, PageFault fault) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_FaultPage = page;
    // Only one page can be spoiled at a time; a new call replaces the previous page and fault, and
    // a page of 0 or below stores None, so no page is spoiled.
    m_Fault = page > 0 ? fault : PageFault::None;
}

PageFault DemoFixture::PageFaultFor(int page) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The stored page is compared as given, so a page left without a fault reports None.
    return page == m_FaultPage ? m_Fault : PageFault::None;
}

void DemoFixture::SetNumbersAsText(bool on) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_NumbersAsText = on;
}

bool DemoFixture::NumbersAsText() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_NumbersAsText;
}

void DemoFixture::SetEndlessPaging(bool on) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_EndlessPaging = on;
}

bool DemoFixture::EndlessPaging() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_EndlessPaging;
}

void DemoFixture::RecordRequest(const std::string& operation) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Keyed by operation name; the handlers count a request before checking it, so rejected
    // requests are counted too.
    ++m_RequestCounts[operation];
}

int DemoFixture::RequestCount(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_RequestCounts.find(operation);
    return it == m_RequestCounts.end() ? 0 : it->second;
}

void DemoFixture::ResetRequestCounts() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_RequestCounts.clear();
}

void DemoFixture::RecordIsnew(const std::string& user, int isnew) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Only the latest value per user is kept.
    m_LastIsnew[user] = isnew;
}

std::optional<int> DemoFixture::LastIsnew(const std::string& user) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_LastIsnew.find(user);
    if (it == m_LastIsnew.end()) return std::nullopt;
    return it->second;
}

}  // namespace ovidra::sim
