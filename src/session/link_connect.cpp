/*
 * Opens a DeviceLink for the route in r and writes back the address, and where it changes, the
 * route code actually used. TCP attempts share one lambda that stores a TCP link only on success
 * and remembers the last connect result; the NAT traversal route runs the punch exchange first. A
 * failure is reported as Stopped when the stop token was raised or the connect itself saw the
 * stop, so callers can tell a close from a failure.
 */
#include "session/link_connect.h"

#include "cloud/session_identity.h"
#include "platform/log.h"
#include "session/connect_answer.h"
#include "session/punching.h"

namespace ovidra::session {
namespace {

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Session);
}

}  // namespace

LinkConnectResult ConnectByRoute(cloud::SessionIdentity& identity, const std::string& user_id,
                                 const std::string& sid, const SessionTimings& timings,
                                 const platform::StopToken& stop, RouteInfo& r,
                                 std::unique_ptr<DeviceLink>& link) {
    const int wait_ms = timings.direct_connect_wait_ms;
    platform::ConnectResult last = platform::ConnectResult::Unreachable;
    auto connect = [&] {
        platform::UniqueFd socket;
        last = platform::ConnectTcp(r.dst_ip, r.dst_port, wait_ms, stop, socket);
        if (last == platform::ConnectResult::Connected) link = MakeTcpLink(std::move(socket));
        return last == platform::ConnectResult::Connected;
    };
    auto failed = [&] {
        return stop.Raised() || last == platform::ConnectResult::Stopped ? LinkConnectResult::Stopped
                                                                         : LinkConnectResult::Failed;
    };
    switch (r.route) {
        case DEVICE_LAN:
        case DEVICE_PORT_MAPPING: {
            if (connect()) return LinkConnectResult::Connected;
            // Only an unreachable camera falls back to the relay; a stop or any other connect
            // outcome ends here.
            if (last != platform::ConnectResult::Unreachable) return failed();
            Log().debug("[{}] change to zhongzhuan:IP={},Port={}", sid, r.tran_ip, r.dst_tran_port);
            r.dst_ip = r.tran_ip;
            r.dst_port = r.dst_tran_port;
            if (!connect()) return failed();
            // The route code changes only after the relay connects; a failed relay attempt leaves
            // r with the relay address but the old route code.
            r.route = DEVICE_TRAN_SRV;
            Log().debug("[{}] change to [DEVICE_TRAN_SRV].", sid);
            return LinkConnectResult::Connected;
        }
        case DEVICE_TRAN_SRV:
            return connect() ? LinkConnectResult::Connected : failed();
        case DEVICE_NAT_TRAVERSAL: {
            PunchRequest request;
            request.identity = &identity;
            request.umac = MakeUmac(user_id, identity.mac);
            request.sid = sid;
            request.traversal_ip = r.traversal_ip;
            request.traversal_port = r.traversal_port;
            request.timings.send_period_ms = timings.punch_send_period_ms;
            request.timings.round_ms = timings.punch_round_ms;
            request.timings.udt_accept_ms = timings.udt_accept_ms;
            PunchOutcome outcome;
            const PunchResult punched = RunPunchExchange(request, stop, outcome);
            // On success the peer's punched address replaces the route's destination, and the link
            // takes over the UDT socket and its listener.
            if (punched == PunchResult::Connected) {
                r.dst_ip = outcome.peer_ip;
                r.dst_port = outcome.peer_port;
                link = MakeUdtLink(std::move(outcome.udt), std::move(outcome.listener));
                return LinkConnectResult::Connected;
            }
            if (punched == PunchResult::Stopped) return LinkConnectResult::Stopped;
            // Only NoConnection falls back to the default relay; any other punch result is a
            // failure.
            if (punched != PunchResult::NoConnection) return LinkConnectResult::Failed;
            Log().debug("[{}] GetSocketByNATType: no UDT connection, using the default relay", sid);
            r.dst_ip = identity.def_tran_ip;
            r.dst_port = static_cast<uint16_t>(identity.def_tran_port_tcp);
            if (!connect()) return failed();
            r.route = DEVICE_TRAN_SRV;
            return LinkConnectResult::Connected;
        }
        // An unknown route code fails without touching link or r.
        default:
            return LinkConnectResult::Failed;
    }
}

}  // namespace ovidra::session
