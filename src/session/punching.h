// Route 4: a UDP hole punched with the help of the traversal server, then a
// UDT connection accepted from the camera over that hole. Runs on the session
// thread; its four helper threads live only inside RunPunchExchange.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udt_io.h"

namespace ovidra::cloud {
struct SessionIdentity;
}

namespace ovidra::session {

inline constexpr std::uint8_t PUNCH_ASK_ADDRESS = 67;  // client → traversal server
inline constexpr std::uint8_t PUNCH_WAIT = 9;          // server: wait; peers: punch seen
inline constexpr std::uint8_t PUNCH_ADDRESS = 11;      // traversal server → client
inline constexpr std::uint8_t PUNCH_GOT_ADDRESS = 75;  // client → traversal server
inline constexpr std::uint8_t PUNCH_HOLE = 10;         // both peers
inline constexpr std::uint8_t PUNCH_READY = 16;        // client → camera: ready for UDT

inline constexpr std::size_t PUNCH_HEADER_BYTES = 16;
inline constexpr int PUNCH_MAX_HEX_CHARS = 1847;
inline constexpr std::size_t PUNCH_DATAGRAM_BYTES = 2048;

// The 16-byte header form of a sealed message: flag, int16 hex length, nine
// unused bytes, the key suffix at 12..15, the hex ciphertext from 16.
bool SealPunchPacket(std::uint8_t flag, const Json::Value& message, std::string_view device_key,
                     std::vector<std::uint8_t>& packet);
// Opens a received datagram. False unless the length is 1..1847, the
// datagram holds it whole, and it opens into a JSON object.
bool OpenPunchPacket(std::span<const std::uint8_t> datagram, std::string_view device_key,
                     Json::Value& message);

// The traversal server's answer: "ip" in dotted IPv4 and "port" a plain
// decimal 1..65535; anything else is refused.
bool ReadPunchAddress(const Json::Value& answer, std::uint32_t& ip_network_order,
                      std::uint16_t& port);

struct PunchTimings {
    int send_period_ms = 200;
    int round_ms = 100;
    int rounds = 30;
    int udt_accept_ms = 3000;
};

struct PunchRequest {
    cloud::SessionIdentity* identity = nullptr;  // port counter, device key, local address
    std::string umac;
    std::string sid;
    std::string traversal_ip;
    int traversal_port = 0;
    PunchTimings timings;
};

enum class PunchResult {
    Connected,
    NoConnection,  // no address, no acknowledgement or no UDT connection: take the relay
    Failed,        // socket, option, bind or thread start: no fallback
    Stopped,
};

struct PunchOutcome {
    platform::UniqueUdt udt;       // the camera's connection
    platform::UniqueUdt listener;  // kept with the session, like the connection
    std::uint16_t local_port = 0;  // the punching socket's port
    std::string peer_ip;           // where the camera's punch came from
    std::uint16_t peer_port = 0;
};

PunchResult RunPunchExchange(const PunchRequest& request, const platform::StopToken& stop,
                             PunchOutcome& outcome);

}  // namespace ovidra::session
