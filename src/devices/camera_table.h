// The account's cameras for the life of the process, and the results of the
// last LAN discovery. Both lists hold at most 512 entries; further entries
// are refused with a console line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/camera.h"

namespace ovidra::devices {

inline constexpr std::size_t kMaxCameras = 512;
inline constexpr std::size_t kMaxLanDevices = 512;

// One answer to the discovery probe.
struct LanDevice {
    std::string ip;         // dotted IPv4, at most 16 characters
    std::string device_id;  // at most 16 characters
    std::string mac;        // "xx:xx:xx:xx:xx:xx"
    uint16_t port = 0;      // two bytes as they arrived
};

class LanDiscoveryRun;  // lan_discovery.h

enum class LanAdd { Added, Duplicate, Full };

// The lists are guarded by one mutex, so the user-interface thread can walk
// the cameras while a load appends. Camera objects never move or die before
// the table, so a Camera* stays valid for as long as the table lives.
class CameraTable {
public:
    CameraTable();
    ~CameraTable();  // ends a running discovery first
    CameraTable(const CameraTable&) = delete;
    CameraTable& operator=(const CameraTable&) = delete;

    std::size_t Count() const;
    Camera* At(std::size_t index) const;            // null beyond Count()
    std::vector<Camera*> Cameras() const;           // in load order
    Camera* FindBySid(std::string_view sid) const;  // exact comparison

    // Appends a camera for `record` unless its sid is already listed (then
    // `appended` is false and that camera is returned). Null when the sid is
    // invalid or the table is full; both leave a console line.
    Camera* FindOrAppend(const CameraRecord& record, bool& appended);

    // Exact comparison of device ids.
    LanAdd AddLanDevice(const LanDevice& device);
    void ClearLanDevices();
    std::vector<LanDevice> LanDevices() const;

    // Swaps the running discovery; lan_discovery.cpp alone uses it.
    std::unique_ptr<LanDiscoveryRun> ExchangeDiscovery(std::unique_ptr<LanDiscoveryRun> next);

    // Held by a list load or refresh for its whole run: two of them at once
    // (periodic refresh and "Refresh list") would clear each other's marks.
    std::unique_lock<std::mutex> SerialiseListLoads();

private:
    mutable std::mutex m_Lock;  // guards the two lists
    std::vector<std::unique_ptr<Camera>> m_Cameras;
    std::vector<LanDevice> m_LanDevices;

    std::mutex m_DiscoveryLock;  // guards m_Discovery
    std::unique_ptr<LanDiscoveryRun> m_Discovery;

    std::mutex m_ListLoadLock;
};

// The process-wide table.
CameraTable& TheCameraTable();

}  // namespace ovidra::devices
