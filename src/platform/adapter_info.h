// The host's network identity: which interface the client speaks from, its MAC
// text (part of the client identity sent to cameras), its IPv4 address and mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovidra::platform {

struct AdapterInfo {
    std::string mac;   // "xx-xx-xx-xx-xx-xx", lower-case hex
    std::string ipv4;  // dotted text
    std::string mask;  // dotted text; empty when the system gives none
};

// One address entry of one interface, as the system lists it (the interface's
// flags repeat on each of its entries).
struct InterfaceEntry {
    std::string name;                   // may carry an IPv4 label suffix, "eth0:1"
    unsigned int flags = 0;             // IFF_*
    int family = 0;                     // AF_INET, AF_PACKET, anything else is ignored
    std::vector<std::uint8_t> address;  // AF_INET: 4 bytes, network order
    std::vector<std::uint8_t> mask;     // AF_INET: 4 bytes, or empty when unknown
    std::vector<std::uint8_t> mac;      // AF_PACKET: the hardware address
};

// Chooses the interface and fills `out` from `entries` (in system order).
// Empty `adapter_name`: the first interface that is up, running and not
// loopback. Otherwise exactly that interface, loopback allowed, which must be
// up and running. The chosen interface needs an IPv4 address; the last one
// listed wins. No other interface is tried. `out` is untouched on failure.
bool SelectAdapter(const std::vector<InterfaceEntry>& entries, const std::string& adapter_name,
                   AdapterInfo& out);

// The system's entries through getifaddrs. False when the system refuses.
bool ListInterfaceEntries(std::vector<InterfaceEntry>& out);

// ListInterfaceEntries followed by SelectAdapter.
bool ReadAdapterInfo(const std::string& adapter_name, AdapterInfo& out);

// The interface the user pinned: the command-line option when given, else
// $OVIDRA_ADAPTER, else "" (choose automatically).
std::string AdapterNameFromEnvironment(const std::string& option);

}  // namespace ovidra::platform
