// Arbitrary datagrams as LAN discovery answers: what parses must fit the
// camera table's fields.
#include <cstddef>
#include <cstdint>

#include "devices/lan_discovery.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovidra::devices;
    using ovidra::fuzz::Check;
    LanDevice device;
    if (!ParseLanAnswer(data, size, device)) return 0;
    Check(size >= kLanAnswerMinBytes);
    Check(!device.device_id.empty() && device.device_id.size() <= 16);
    Check(device.ip.size() <= 16);
    Check(device.mac.size() == 17);
    return 0;
}
