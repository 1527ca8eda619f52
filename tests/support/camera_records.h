// Camera records as the tests need them, without a service behind them.
#pragma once

#include <string>

#include "devices/camera.h"
#include "devices/camera_table.h"

namespace ovidra::test {

// An online camera that the signed-in account administers.
inline devices::CameraRecord OnlineRecord(const std::string& sid, const std::string& name) {
    devices::CameraRecord record;
    record.sid = sid;
    record.name = name;
    record.status = 1;
    record.init = 1;
    return record;
}

// Appends a camera named "cam <sid>" to the table (or finds it).
inline devices::Camera* AddTableCamera(devices::CameraTable& table, const std::string& sid,
                                       int status = 1, int init = 1, int lock = 0) {
    devices::CameraRecord record = OnlineRecord(sid, "cam " + sid);
    record.status = status;
    record.init = init;
    record.lock = lock;
    bool appended = false;
    return table.FindOrAppend(record, appended);
}

}  // namespace ovidra::test
