// One camera of the signed-in account: its record as the device list gives it
// and what LAN discovery found. Created by a device-list load, owned by the
// CameraTable and never freed while the process runs; everyone else holds a
// plain pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace ovidra::devices {

// Storage limits of the record's texts, in bytes (the name in UTF-16 units).
inline constexpr std::size_t kSidBytes = 17;
inline constexpr std::size_t kNameUnits = 260;
inline constexpr std::size_t kTypeBytes = 15;
inline constexpr std::size_t kVersionBytes = 15;
inline constexpr std::size_t kImgBytes = 259;
inline constexpr std::size_t kLockPsdBytes = 259;
inline constexpr std::size_t kLanIpBytes = 16;
inline constexpr std::size_t kLanMacBytes = 18;

// The descriptive fields of one device-list entry, as plain values. Texts
// are UTF-8; the name is already cut to kNameUnits UTF-16 units.
struct CameraRecord {
    std::string sid;
    std::string name;
    int32_t status = 0;  // 1 = online
    int32_t init = 0;    // 1 = this account administers the camera
    std::string type;
    std::string version;
    std::string img;
    int32_t lock = 0;
    std::string lockPsd;
    int32_t showLED = 0;
    int32_t ledStatus = 0;
    int32_t showSound = 0;
    int32_t soundLeadStatus = 0;
    int32_t showAlarm = 0;
    int32_t alarmStatus = 0;
    int32_t alarmStartTime = 0;
    int32_t alarmEndTime = 0;
    int32_t hideSpeaker = 0;
    int32_t hideMicrophone = 0;
};

// A sid must be 1..17 printable ASCII characters without spaces: it keys
// the table, the account's XML file and recording file names.
bool IsValidSid(std::string_view sid);

// UTF-8 → UTF-16 keeping at most `max_units` units and never splitting a
// surrogate pair; malformed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8, std::size_t max_units);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The UTF-8 text whose UTF-16 form is Utf8ToUtf16(utf8, kNameUnits).
std::string CapName(std::string_view utf8);

// Threads: the list load and refresh, the command workers and
// FinishLanDiscovery write while the user-interface thread reads. Integers
// are atomics; the texts that can change sit behind m_TextLock and are only
// handed out as copies. The sid never changes after construction.
class Camera {
public:
    // seen = 1, onLan = 0. Over-long texts of `record` are stored empty and
    // the name is capped; the sid must be valid (the table checks it).
    explicit Camera(const CameraRecord& record);
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const std::string m_Sid;

    std::atomic<int32_t> m_Status{0};
    std::atomic<int32_t> m_Init{0};
    std::atomic<int32_t> m_Lock{0};
    std::atomic<int32_t> m_ShowLED{0};
    std::atomic<int32_t> m_LedStatus{0};
    std::atomic<int32_t> m_ShowSound{0};
    std::atomic<int32_t> m_SoundLeadStatus{0};
    std::atomic<int32_t> m_ShowAlarm{0};
    std::atomic<int32_t> m_AlarmStatus{0};
    std::atomic<int32_t> m_AlarmStartTime{0};
    std::atomic<int32_t> m_AlarmEndTime{0};
    std::atomic<int32_t> m_HideSpeaker{0};
    std::atomic<int32_t> m_HideMicrophone{0};
    std::atomic<int32_t> m_Seen{1};
    std::atomic<int32_t> m_OnLan{0};
    // Two bytes as the discovery answer carried them, not converted.
    std::atomic<uint16_t> m_LanPort{0};

    std::string Name() const;  // UTF-8
    std::u16string NameUtf16() const;
    void SetName(std::string_view utf8);  // capped like the record's name

    std::string Type() const;
    std::string Version() const;
    std::string Img() const;
    std::string LockPsd() const;
    std::string LanIp() const;
    std::string LanMac() const;
    // Each refuses a text over its limit and keeps the old value.
    bool SetType(std::string_view text);
    bool SetVersion(std::string_view text);
    bool SetImg(std::string_view text);
    bool SetLockPsd(std::string_view text);
    // Discovery's result, written as one step so a reader never sees the
    // address of one answer with the MAC of another.
    bool SetLan(std::string_view ip, std::string_view mac, uint16_t port);

    // A consistent copy of the descriptive fields.
    CameraRecord Record() const;

private:
    mutable std::mutex m_TextLock;  // guards the texts below
    std::string m_Name;
    std::string m_Type;
    std::string m_Version;
    std::string m_Img;
    std::string m_LockPsd;
    std::string m_LanIp;
    std::string m_LanMac;
};

}  // namespace ovidra::devices
