// GetSocketByNATType: TCP routes with their relay fallbacks, and route 4's
// punched UDT connection with the default relay behind it.
#include <cstdio>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "session/connect_answer.h"
#include "session/live_session.h"
#include "session/punching.h"

namespace ovidra::session {

// Opens the transport for the current route. It leaves m_Socket connected for the TCP routes, or
// m_UdtSocket and m_UdtListener for a punched route 4, and updates m_Route so that it records the
// address and route actually used.
bool LiveSession::GetSocketByNATType() {
    RouteInfo& r = m_Route;
    const int wait_ms = m_Context.timings.direct_connect_wait_ms;
    auto connect = [&] {
        // Each attempt is bounded by direct_connect_wait_ms and watches m_Stop.
        return platform::ConnectTcp(r.dst_ip, r.dst_port, wait_ms, m_Stop, m_Socket);
    };
    switch (r.route) {
        case DEVICE_LAN:
        case DEVICE_PORT_MAPPING: {
            const platform::ConnectResult direct = connect();
            if (direct == platform::ConnectResult::Connected) return true;
            // Only Unreachable falls back to the relay; any other failed result ends here without
            // a relay attempt.
            if (direct != platform::ConnectResult::Unreachable) return false;
            std::fprintf(stderr, "change to zhongzhuan:IP=%s,Port=%d\n", r.tran_ip.c_str(),
                         r.dst_tran_port);
            // The destination is rewritten before the attempt, but the route is switched to
            // DEVICE_TRAN_SRV only after the relay connects.
            r.dst_ip = r.tran_ip;
            r.dst_port = r.dst_tran_port;
            if (connect() != platform::ConnectResult::Connected) return false;
            r.route = DEVICE_TRAN_SRV;
            std::fprintf(stderr, "change to [DEVICE_TRAN_SRV].\n");
            return true;
        }
        case DEVICE_TRAN_SRV:
            return connect() == platform::ConnectResult::Connected;
        case DEVICE_NAT_TRAVERSAL: {
            PunchRequest request;
            request.identity = &m_Context.identity;
            request.umac = MakeUmac(m_Context.user_id, m_Context.identity.mac);
            request.sid = m_Camera.m_Sid;
            request.traversal_ip = r.traversal_ip;
            request.traversal_port = r.traversal_port;
            request.timings.send_period_ms = m_Context.timings.punch_send_period_ms;
            request.timings.round_ms = m_Context.timings.punch_round_ms;
            request.timings.udt_accept_ms = m_Context.timings.udt_accept_ms;
            PunchOutcome outcome;
            const PunchResult punched = RunPunchExchange(request, m_Stop, outcome);
            if (punched == PunchResult::Connected) {
                // On success the peer's punched address becomes the destination, and both UDT
                // handles pass into the session.
                r.dst_ip = outcome.peer_ip;
                r.dst_port = outcome.peer_port;
                m_UdtSocket = std::move(outcome.udt);
                m_UdtListener = std::move(outcome.listener);
                return true;
            }
            // Only NoConnection falls back to the default relay; any other failure ends the
            // attempt.
            if (punched != PunchResult::NoConnection) return false;
            std::fprintf(stderr,
                         "GetSocketByNATType: no UDT connection, using the default relay\n");
            r.dst_ip = m_Context.identity.def_tran_ip;
            // The configured relay port is narrowed to 16 bits.
            r.dst_port = static_cast<uint16_t>(m_Context.identity.def_tran_port_tcp);
            if (connect() != platform::ConnectResult::Connected) return false;
            r.route = DEVICE_TRAN_SRV;
            return true;
        }
        default:
            // An unknown route code connects nothing.
            return false;
    }
}

}  // namespace ovidra::session
