// The stand-in's accounts and their cameras, with knobs for tests. One
// object is shared by the operations that answer from it; every member is
// safe to call from any thread while the service runs.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::sim {

// One camera as devList.do lists it.
struct DemoCamera {
    std::string sid;  // 16 lower-case hex-like characters
    std::string name;
    int status = 0;
    int init = 1;
    std::string type = "IPC-C2";
    std::string version = "3.6.2.1";
    std::string img;
    int lock = 0;
    std::string lockPsd;
    int showLED = 0;
    int ledStatus = 0;
    int showSound = 0;
    int soundLeadStatus = 0;
    int showAlarm = 0;
    int alarmStatus = 0;
    int alarmStartTime = 0;
    int alarmEndTime = 0;
    int hideSpeaker = 0;
    int hideMicrophone = 0;
};

struct DemoAccount {
    std::string user;
    std::string password;
    std::string token;
    bool expired = false;  // login.do answers "DUE"
    std::vector<DemoCamera> cameras;
    // Served after the cameras exactly as given, for malformed entries.
    std::vector<Json::Value> raw_entries;
};

// The relay and detection servers login.do hands out.
struct DemoServers {
    std::string relay_ip = "127.0.0.1";
    int relay_port_udp = 18890;
    int relay_port_tcp = 18891;
    std::string first_detection_ip = "127.0.0.1";
    int first_detection_port_tcp = 18892;
    int first_detection_port_udp = 18893;
    std::string second_detection_ip = "127.0.0.1";
    int second_detection_port_tcp = 18894;
    int second_detection_port_udp = 18895;
};

// How devList.do spoils one page.
enum class PageFault {
    None,
    StatusError,     // status "ERROR"
    ResultNotArray,  // `result` is an object
    ResultMissing,   // no `result` member
};

// HMAC-SHA1 of a lock pattern under the client secret, as lockPsd carries it.
std::string LockDigest(const std::string& pattern);

class DemoFixture {
public:
    // The demo accounts: "demo"/"demo1234" with six cameras, "family"/
    // "family2024" sharing two of them, "empty"/"empty1234" with none and
    // "expired"/"expired123", whose login answers "DUE".
    DemoFixture();
    DemoFixture(const DemoFixture&) = delete;
    DemoFixture& operator=(const DemoFixture&) = delete;

    // --- accounts ---
    void AddAccount(DemoAccount account);  // replaces an account of that name
    bool RemoveAccount(const std::string& user);
    // A password changed through the service arrives as its digest only;
    // login.do then accepts that digest instead of the password's.
    bool SetPasswordDigest(const std::string& user, const std::string& digest);
    std::optional<std::string> PasswordDigestOverride(const std::string& user) const;
    std::optional<DemoAccount> Account(const std::string& user) const;
    std::vector<std::string> Users() const;

    // --- cameras; false when the account or camera is unknown ---
    bool AddCamera(const std::string& user, DemoCamera camera);
    bool RemoveCamera(const std::string& user, const std::string& sid);
    bool RenameCamera(const std::string& user, const std::string& sid, const std::string& name);
    bool SetCameraStatus(const std::string& user, const std::string& sid, int status);
    bool ReplaceCamera(const std::string& user, const DemoCamera& camera);  // matched by sid
    // Keeps the first `count` cameras, or adds generated ones up to it.
    bool SetCameraCount(const std::string& user, std::size_t count);
    bool AddRawEntry(const std::string& user, Json::Value entry);
    // A generated camera: sid "5eed" + 12 hex digits of `index`.
    static DemoCamera GeneratedCamera(std::size_t index);

    // --- servers handed out by login.do ---
    DemoServers Servers() const;
    void SetServers(DemoServers servers);

    // --- devList.do knobs ---
    void SetPageFault(int page, PageFault fault);  // page 0 clears it
    PageFault PageFaultFor(int page) const;
    // status and init sent as JSON strings instead of numbers.
    void SetNumbersAsText(bool on);
    bool NumbersAsText() const;
    // Every page repeats the first ten cameras, so paging never ends.
    void SetEndlessPaging(bool on);
    bool EndlessPaging() const;

    // --- what the service saw ---
    void RecordRequest(const std::string& operation);
    int RequestCount(const std::string& operation) const;
    void ResetRequestCounts();
    void RecordIsnew(const std::string& user, int isnew);
    // The isnew of the last login.do naming `user`; none before any.
    std::optional<int> LastIsnew(const std::string& user) const;

private:
    DemoAccount* Find(const std::string& user);  // m_Lock held

    mutable std::mutex m_Lock;  // guards everything below
    std::map<std::string, DemoAccount> m_Accounts;
    DemoServers m_Servers;
    int m_FaultPage = 0;
    PageFault m_Fault = PageFault::None;
    bool m_NumbersAsText = false;
    bool m_EndlessPaging = false;
    std::map<std::string, int> m_RequestCounts;
    std::map<std::string, int> m_LastIsnew;
    std::map<std::string, std::string> m_Digests;
};

}  // namespace ovidra::sim
