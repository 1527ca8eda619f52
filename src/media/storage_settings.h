// The settings recording and snapshots read while sessions run: the storage
// folders, the recording file length and the signed-in user. The window's
// settings change them on the GUI thread; the frame timers and writers read
// copies.
#pragma once

#include <mutex>
#include <string>

namespace ovidra::media {

inline constexpr int DEFAULT_FILE_LENGTH_MIN = 20;

struct StorageValues {
    std::string video_path;  // recordings; ends with "/" (empty: none chosen)
    std::string image_path;  // snapshots; ends with "/" (empty: none chosen)
    std::string user_id;     // the day folders hang below it
    int file_length_min = DEFAULT_FILE_LENGTH_MIN;
};

class StorageSettings {
public:
    StorageSettings() = default;
    explicit StorageSettings(StorageValues values) : m_Values(std::move(values)) {}
    void Set(StorageValues values) {
        std::lock_guard lock(m_Lock);
        m_Values = std::move(values);
    }
    StorageValues Get() const {
        std::lock_guard lock(m_Lock);
        return m_Values;
    }

private:
    mutable std::mutex m_Lock;
    StorageValues m_Values;  // guarded by m_Lock
};

}  // namespace ovidra::media
