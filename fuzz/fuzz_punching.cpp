// Arbitrary datagrams as punching messages from the traversal server or the
// camera: opening under the device key, the address answer, and sealing
// back what opened. Inputs lead with the 4-character device key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cloud/json_util.h"
#include "fuzz_support.h"
#include "session/punching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovidra::session;
    using ovidra::fuzz::Check;
    ovidra::fuzz::Input in(data, size);
    const std::string key(in.Take(4));
    const std::string_view rest = in.Rest();
    const std::span<const std::uint8_t> datagram(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                                 rest.size());
    Json::Value message;
    if (!OpenPunchPacket(datagram, key, message)) return 0;
    Check(message.isObject());
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (ReadPunchAddress(message, ip, port)) Check(port != 0);
    // What opened seals again (unless too long for a datagram) and opens to
    // the same message.
    std::vector<std::uint8_t> packet;
    if (SealPunchPacket(datagram[0], message, key, packet)) {
        Check(packet.size() <= PUNCH_DATAGRAM_BYTES);
        Json::Value back;
        Check(OpenPunchPacket(packet, key, back));
        Check(back == message);
    }
    return 0;
}
