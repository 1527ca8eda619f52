/*
 * Finds the host's network identity from the system's interface list. ListInterfaceEntries copies
 * each getifaddrs record into a plain InterfaceEntry holding IPv4 bytes, mask and hardware
 * address. SelectAdapter works on those entries alone, so it can be fed any made-up list. It picks
 * one device by name or by flags, then gathers that device's MAC and IPv4 text from all of its
 * entries. ReadAdapterInfo chains the two, and AdapterNameFromEnvironment decides which name is
 * asked for.
 */
#include "platform/adapter_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace ovidra::platform {
namespace {

constexpr std::size_t kMacBytes = 6;
constexpr std::size_t kIpv4Bytes = 4;

// Frees the getifaddrs list on every return path of ListInterfaceEntries.
struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Linux forbids ':' in interface names; the kernel reports an IPv4 label such
// as "eth0:1" under the same device, so strip the label.
std::string_view DeviceName(std::string_view name) {
    return name.substr(0, name.find(':'));
}

// Both flags are needed: an interface that is up but not running is never chosen.
bool IsUp(unsigned int flags) {
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

std::string DottedText(const std::vector<std::uint8_t>& bytes) {
    // Anything but four bytes gives "", which SelectAdapter reads as no address; an empty mask
    // therefore stays an empty mask text.
    if (bytes.size() != kIpv4Bytes) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, bytes.data(), text, sizeof text) == nullptr) return {};
    return text;
}

// Like the six bytes the adapter record always holds: a shorter hardware
// address reads as zero-padded, a longer one is cut.
std::string MacText(const std::vector<std::uint8_t>& mac) {
    // Example: a three-byte address 00 1a 2b gives "00-1a-2b-00-00-00". text holds 17 characters
    // and the terminator.
    std::uint8_t bytes[kMacBytes] = {};
    std::copy_n(mac.begin(), std::min(mac.size(), kMacBytes), bytes);
    char text[18];
    std::snprintf(text, sizeof text, "%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

std::vector<std::uint8_t> Ipv4Bytes(const sockaddr* address) {
    // Null covers an entry without a netmask, which then leaves InterfaceEntry::mask empty.
    if (address == nullptr || address->sa_family != AF_INET) return {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return {bytes, bytes + kIpv4Bytes};
}

}  // namespace

bool SelectAdapter(const std::vector<InterfaceEntry>& entries, const std::string& adapter_name,
                   AdapterInfo& out) {
    std::string_view chosen;
    for (const InterfaceEntry& entry : entries) {
        const std::string_view device = DeviceName(entry.name);
        // A name starting with ':' strips to "". Skipping it keeps "" from being chosen, which the
        // check below would read as nothing found.
        if (device.empty()) continue;
        if (adapter_name.empty()) {
            // Flags repeat on every entry, so an entry with no address at all can still decide the
            // choice here.
            if (IsUp(entry.flags) && (entry.flags & IFF_LOOPBACK) == 0) {
                chosen = device;
                break;
            }
        } else if (device == adapter_name) {
            if (!IsUp(entry.flags)) return false;
            chosen = device;
            break;
        }
    }
    if (chosen.empty()) return false;

    AdapterInfo found;
    // Starts as "00-00-00-00-00-00", so a device with no AF_PACKET entry still gets MAC text.
    found.mac = MacText({});
    bool have_ipv4 = false;
    for (const InterfaceEntry& entry : entries) {
        // Labelled entries such as "eth0:1" fold into their device, so their addresses take part
        // too.
        if (DeviceName(entry.name) != chosen) continue;
        if (entry.family == AF_PACKET) {
            found.mac = MacText(entry.mac);
        } else if (entry.family == AF_INET) {
            const std::string address = DottedText(entry.address);
            if (address.empty()) continue;
            found.ipv4 = address;
            // The mask is paired with the address just taken, so it always belongs to the winning
            // address.
            found.mask = DottedText(entry.mask);
            have_ipv4 = true;
        }
    }
    if (!have_ipv4) return false;
    out = std::move(found);
    return true;
}

bool ListInterfaceEntries(std::vector<InterfaceEntry>& out) {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return false;
    const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

    std::vector<InterfaceEntry> entries;
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr) continue;
        InterfaceEntry entry;
        entry.name = it->ifa_name;
        entry.flags = it->ifa_flags;
        // ifa_addr may be null; such an entry is kept as AF_UNSPEC, so its flags still count when
        // choosing.
        entry.family = it->ifa_addr != nullptr ? it->ifa_addr->sa_family : AF_UNSPEC;
        if (entry.family == AF_INET) {
            entry.address = Ipv4Bytes(it->ifa_addr);
            entry.mask = Ipv4Bytes(it->ifa_netmask);
        } else if (entry.family == AF_PACKET) {
            // The cast is only reached for AF_PACKET, whose address is a sockaddr_ll.
            const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            // Only the first six bytes are ever shown, and sll_addr holds eight.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, kMacBytes);
            entry.mac.assign(link->sll_addr, link->sll_addr + length);
        }
        entries.push_back(std::move(entry));
    }
    // Entries own copies of the names and bytes, so nothing points into the list freed on return.
    out = std::move(entries);
    return true;
}

bool ReadAdapterInfo(const std::string& adapter_name, AdapterInfo& out) {
    std::vector<InterfaceEntry> entries;
    return ListInterfaceEntries(entries) && SelectAdapter(entries, adapter_name, out);
}

std::string AdapterNameFromEnvironment(const std::string& option) {
    // Example: option "eth1" wins over the variable. An empty option with the variable unset or
    // empty gives "", the automatic choice.
    if (!option.empty()) return option;
    const char* pinned = std::getenv("OVIDRA_ADAPTER");
    return pinned != nullptr ? pinned : "";
}

}  // namespace ovidra::platform
