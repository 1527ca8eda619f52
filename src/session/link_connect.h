// Opening the device link by the route current.do gave: TCP to the camera
// (LAN, port mapping) with the relay behind it, TCP to the relay, or route
// 4's punched UDT connection with the default relay behind it. The route is
// updated to the one that was taken.
#pragma once

#include <memory>
#include <string>

#include "platform/stop_token.h"
#include "session/device_link.h"
#include "session/stream_context.h"

namespace ovidra::cloud {
struct SessionIdentity;
}

namespace ovidra::session {

enum class LinkConnectResult { Connected, Failed, Stopped };

LinkConnectResult ConnectByRoute(cloud::SessionIdentity& identity, const std::string& user_id,
                                 const std::string& sid, const SessionTimings& timings,
                                 const platform::StopToken& stop, RouteInfo& route,
                                 std::unique_ptr<DeviceLink>& link);

}  // namespace ovidra::session
