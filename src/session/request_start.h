// current.do: asks the service how a camera can be reached right now.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::session {

enum RouteCode : int {
    DEVICE_OFFLINE = 1,
    DEVICE_LAN = 2,
    DEVICE_PORT_MAPPING = 3,
    DEVICE_NAT_TRAVERSAL = 4,
    DEVICE_TRAN_SRV = 5,
};

struct RouteInfo {
    int route = -1;              // m_DeviceNATType
    std::string dst_ip;          // m_DstIpAddress
    uint16_t dst_port = 0;       // m_DstPort
    std::string tran_ip;         // m_TranIp
    uint16_t dst_tran_port = 0;  // m_DstTranPort
    int relay_limit_min = 0;     // transVideoLong; -1 = no limit
    std::string traversal_ip;    // penetrateIP
    int traversal_port = 0;      // penetratePort
};

enum class StartResult { Ok, Failed, Offline };

// Reads `serverBean` into `route`. Route 1 gives Offline with route = 1; an
// unknown route or a malformed member gives Failed with `route` untouched.
StartResult ParseCurrentAnswer(const Json::Value& server_bean, RouteInfo& route);

// The whole exchange; `play` is 0 for live video (1 for SD-card playback),
// `date` the playback date ("" for live).
// `abort` ends the request early when set.
StartResult RequestStart(const cloud::SessionIdentity& identity, const std::string& user_id,
                         const std::string& sid, int play, const std::string& date,
                         RouteInfo& route, const std::atomic<bool>* abort = nullptr);

}  // namespace ovidra::session
