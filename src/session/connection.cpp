// GetSocketByNATType for the TCP routes, with the relay fallbacks.
#include <cstdio>

#include "cloud/session_identity.h"
#include "session/live_session.h"

namespace ovidra::session {

bool LiveSession::GetSocketByNATType() {
    RouteInfo& r = m_Route;
    const int wait_ms = m_Context.timings.direct_connect_wait_ms;
    auto connect = [&] {
        return platform::ConnectTcp(r.dst_ip, r.dst_port, wait_ms, m_Stop, m_Socket);
    };
    switch (r.route) {
        case DEVICE_LAN:
        case DEVICE_PORT_MAPPING: {
            const platform::ConnectResult direct = connect();
            if (direct == platform::ConnectResult::Connected) return true;
            if (direct != platform::ConnectResult::Unreachable) return false;
            std::fprintf(stderr, "change to zhongzhuan:IP=%s,Port=%d\n", r.tran_ip.c_str(), r.dst_tran_port);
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
            // Hole punching arrives with the traversal work; until then the
            // exchange finds no UDT connection and takes the default relay.
            std::fprintf(stderr, "GetSocketByNATType: no UDT connection, using the default relay\n");
            r.dst_ip = m_Context.identity.def_tran_ip;
            r.dst_port = static_cast<uint16_t>(m_Context.identity.def_tran_port_tcp);
            if (connect() != platform::ConnectResult::Connected) return false;
            r.route = DEVICE_TRAN_SRV;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ovidra::session
