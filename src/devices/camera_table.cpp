/*
 * Keeps the process-wide list of Camera objects and the list of LAN discovery answers under one
 * mutex. A second mutex guards the running discovery, and callers hold a third so that list loads
 * run one at a time. Cameras are owned through unique_ptr and only ever appended, so the raw
 * pointers handed out stay valid after the lock is released.
 */
#include "devices/camera_table.h"

#include "platform/log.h"

#include <cstdio>

#include "devices/lan_discovery.h"

namespace ovidra::devices {

CameraTable::CameraTable() {
    // Reserving the cap means appends up to kMaxCameras never reallocate the pointer vector.
    m_Cameras.reserve(kMaxCameras);
}

CameraTable::~CameraTable() {
    // Its listen thread writes m_LanDevices, so it ends before the lists do.
    ExchangeDiscovery(nullptr).reset();
}

std::size_t CameraTable::Count() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Cameras.size();
}

Camera* CameraTable::At(std::size_t index) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The pointer stays usable after the lock is released because cameras are never removed.
    return index < m_Cameras.size() ? m_Cameras[index].get() : nullptr;
}

std::vector<Camera*> CameraTable::Cameras() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<Camera*> out;
    out.reserve(m_Cameras.size());
    for (const auto& camera : m_Cameras) out.push_back(camera.get());
    return out;
}

Camera* CameraTable::FindBySid(std::string_view sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const auto& camera : m_Cameras)
        if (camera->m_Sid == sid) return camera.get();
    return nullptr;
}

Camera* CameraTable::FindOrAppend(const CameraRecord& record, bool& appended) {
    appended = false;
    // The sid is checked before locking. The duplicate test and the append share one lock hold, so
    // two loads cannot both add the same sid.
    if (!IsValidSid(record.sid)) {
        platform::Log(platform::LogArea::Devices).warn("CameraTable: an entry with an invalid sid ({} bytes) refused", record.sid.size());
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const auto& camera : m_Cameras)
        if (camera->m_Sid == record.sid) return camera.get();
    // Checked after the duplicate search, so a full table still returns cameras it already lists.
    if (m_Cameras.size() >= kMaxCameras) {
        platform::Log(platform::LogArea::Devices).warn("CameraTable: full ({} cameras), camera {} refused", kMaxCameras,
                     record.sid.c_str());
        return nullptr;
    }
    m_Cameras.push_back(std::make_unique<Camera>(record));
    appended = true;
    return m_Cameras.back().get();
}

LanAdd CameraTable::AddLanDevice(const LanDevice& device) {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const LanDevice& known : m_LanDevices)
        if (known.device_id == device.device_id) return LanAdd::Duplicate;
    // As in FindOrAppend, a known device id is reported as Duplicate even when the list is full.
    if (m_LanDevices.size() >= kMaxLanDevices) {
        platform::Log(platform::LogArea::Devices).warn("CameraTable: {} LAN devices known, {} refused", kMaxLanDevices,
                     device.device_id.c_str());
        return LanAdd::Full;
    }
    m_LanDevices.push_back(device);
    return LanAdd::Added;
}

void CameraTable::ClearLanDevices() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_LanDevices.clear();
}

std::vector<LanDevice> CameraTable::LanDevices() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_LanDevices;
}

std::unique_ptr<LanDiscoveryRun> CameraTable::ExchangeDiscovery(
    std::unique_ptr<LanDiscoveryRun> next) {
    std::lock_guard<std::mutex> guard(m_DiscoveryLock);
    // The previous run leaves through the return value, so the caller destroys it outside
    // m_DiscoveryLock.
    m_Discovery.swap(next);
    return next;
}

std::unique_lock<std::mutex> CameraTable::SerialiseListLoads() {
    // The mutex stays held until the returned lock is destroyed or unlocked.
    return std::unique_lock<std::mutex>(m_ListLoadLock);
}

CameraTable& TheCameraTable() {
    // Built on the first call, with thread-safe initialisation, and destroyed at process exit.
    static CameraTable table;
    return table;
}

}  // namespace ovidra::devices
