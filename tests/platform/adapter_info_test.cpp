#include "platform/adapter_info.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>

namespace ovidra::platform {
namespace {

// Only an interface that is up, running and not loopback is picked automatically. kNoCarrier and
// kDown lack IFF_RUNNING, so they are passed over.
constexpr unsigned int kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
constexpr unsigned int kLoopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
constexpr unsigned int kNoCarrier = IFF_UP | IFF_BROADCAST;  // up but not running
constexpr unsigned int kDown = IFF_BROADCAST;

// A link-level entry carries only the hardware address; its address and mask are empty.
InterfaceEntry Link(const std::string& name, unsigned int flags, std::vector<std::uint8_t> mac) {
    return {name, flags, AF_PACKET, {}, {}, std::move(mac)};
}

// An IPv4 entry. The address should be four bytes long; the malformed-entry case passes three.
InterfaceEntry Inet(const std::string& name, unsigned int flags, std::vector<std::uint8_t> address,
                    std::vector<std::uint8_t> mask) {
    return {name, flags, AF_INET, std::move(address), std::move(mask), {}};
}

// An IPv6 entry with a sixteen-byte filler address. The cases that include it still expect only
// IPv4 results, so selection must ignore it.
InterfaceEntry Inet6(const std::string& name, unsigned int flags) {
    return {name, flags, AF_INET6, std::vector<std::uint8_t>(16, 0xfe), {}, {}};
}

// The usual order of the system's list: every link entry, then IPv4, then IPv6.
std::vector<InterfaceEntry> TypicalHost() {
    return {
        Link("lo", kLoopback, {0, 0, 0, 0, 0, 0}),
        Link("eth0", kUp, {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01}),
        Link("wlan0", kUp, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}),
        Inet("lo", kLoopback, {127, 0, 0, 1}, {255, 0, 0, 0}),
        Inet("eth0", kUp, {10, 1, 2, 3}, {255, 255, 255, 0}),
        Inet("wlan0", kUp, {192, 168, 7, 20}, {255, 255, 0, 0}),
        Inet6("lo", kLoopback),
        Inet6("eth0", kUp),
    };
}

// One table row: the entries, the requested name (empty for automatic choice) and the expected
// result.
struct SelectionCase {
    const char* what;
    std::vector<InterfaceEntry> entries;
    std::string adapter_name;
    std::optional<AdapterInfo> expected;  // nullopt: no adapter
};

TEST(SelectAdapter, ChoosesAsTheTableSays) {
    const std::vector<SelectionCase> cases = {
        {"first up, running, non-loopback interface", TypicalHost(), "",
         AdapterInfo{"02-fc-00-00-00-01", "10.1.2.3", "255.255.255.0"}},
        {"interfaces without carrier or down are skipped although they have IPv4",
         {Link("eth0", kNoCarrier, {1, 2, 3, 4, 5, 6}), Link("eth1", kDown, {1, 1, 1, 1, 1, 1}),
          Link("eth2", kUp, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x0a}),
          Inet("eth0", kNoCarrier, {10, 0, 0, 1}, {255, 0, 0, 0}),
          Inet("eth1", kDown, {10, 0, 0, 2}, {255, 0, 0, 0}),
          Inet("eth2", kUp, {172, 16, 0, 9}, {255, 240, 0, 0})},
         "",
         AdapterInfo{"de-ad-be-ef-00-0a", "172.16.0.9", "255.240.0.0"}},
        {"the chosen interface has no IPv4; the next one is not tried",
         {Link("eth0", kUp, {1, 2, 3, 4, 5, 6}), Link("eth1", kUp, {6, 5, 4, 3, 2, 1}),
          Inet("eth1", kUp, {10, 0, 0, 2}, {255, 0, 0, 0}), Inet6("eth0", kUp)},
         "",
         std::nullopt},
        {"the last IPv4 address wins, with its own mask, labels included",
         {Link("eth0", kUp, {1, 2, 3, 4, 5, 6}),
          Inet("eth0", kUp, {10, 0, 0, 5}, {255, 255, 255, 0}),
          Inet("eth0", kUp, {10, 0, 9, 9}, {255, 255, 0, 0}),
          Inet("eth0:1", kUp, {10, 0, 0, 6}, {255, 255, 255, 128}), Inet6("eth0", kUp)},
         "",
         AdapterInfo{"01-02-03-04-05-06", "10.0.0.6", "255.255.255.128"}},
        {"a named interface is used even when an earlier one qualifies", TypicalHost(), "wlan0",
         AdapterInfo{"a0-b1-c2-d3-e4-f5", "192.168.7.20", "255.255.0.0"}},
        {"loopback may be named", TypicalHost(), "lo",
         AdapterInfo{"00-00-00-00-00-00", "127.0.0.1", "255.0.0.0"}},
        {"a named interface without carrier is refused",
         {Link("eth0", kNoCarrier, {1, 2, 3, 4, 5, 6}),
          Inet("eth0", kNoCarrier, {10, 0, 0, 1}, {255, 0, 0, 0})},
         "eth0",
         std::nullopt},
        {"a named interface that does not exist is refused", TypicalHost(), "eth7", std::nullopt},
        {"a name is not matched by prefix", TypicalHost(), "eth", std::nullopt},
        {"only loopback and down interfaces: nothing to choose",
         {Link("lo", kLoopback, {0, 0, 0, 0, 0, 0}), Link("eth0", kDown, {1, 2, 3, 4, 5, 6}),
          Inet("lo", kLoopback, {127, 0, 0, 1}, {255, 0, 0, 0}),
          Inet("eth0", kDown, {10, 0, 0, 1}, {255, 0, 0, 0})},
         "",
         std::nullopt},
        {"no hardware address reads as zeros; a missing mask stays empty",
         {Link("tun0", kUp, {}), Inet("tun0", kUp, {100, 64, 0, 1}, {})},
         "",
         AdapterInfo{"00-00-00-00-00-00", "100.64.0.1", ""}},
        {"a long hardware address shows its first six bytes",
         {Link("ib0", kUp, {0x80, 0, 2, 8, 0xfe, 0x80, 0, 0, 0, 0}),
          Inet("ib0", kUp, {10, 9, 8, 7}, {255, 255, 255, 255})},
         "",
         AdapterInfo{"80-00-02-08-fe-80", "10.9.8.7", "255.255.255.255"}},
        {"a malformed IPv4 entry does not count as an address",
         {Link("eth0", kUp, {1, 2, 3, 4, 5, 6}), Inet("eth0", kUp, {10, 0, 0}, {255, 0, 0, 0})},
         "",
         std::nullopt},
        {"an empty list", {}, "", std::nullopt},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each output field starts as a sentinel. A refusal must leave all three fields untouched,
        // and a success must overwrite all three, even with an empty mask.
        AdapterInfo out{"untouched", "untouched", "untouched"};
        const bool ok = SelectAdapter(c.entries, c.adapter_name, out);
        // ASSERT returns from the whole test, so after the first wrong verdict the later rows do
        // not run. SCOPED_TRACE names the failing row.
        ASSERT_EQ(ok, c.expected.has_value());
        const AdapterInfo& want =
            c.expected ? *c.expected : AdapterInfo{"untouched", "untouched", "untouched"};
        EXPECT_EQ(out.mac, want.mac);
        EXPECT_EQ(out.ipv4, want.ipv4);
        EXPECT_EQ(out.mask, want.mask);
    }
}

TEST(ReadAdapterInfo, PinnedLoopbackOnThisHost) {
    AdapterInfo info;
    // This test depends on the host's loopback being present with its usual address and mask.
    ASSERT_TRUE(ReadAdapterInfo("lo", info));
    EXPECT_EQ(info.mac, "00-00-00-00-00-00");
    EXPECT_EQ(info.ipv4, "127.0.0.1");
    EXPECT_EQ(info.mask, "255.0.0.0");

    AdapterInfo missing{"untouched", "", ""};
    // A name that does not exist fails and leaves the output as it was.
    EXPECT_FALSE(ReadAdapterInfo("ovidra-none0", missing));
    EXPECT_EQ(missing.mac, "untouched");
}

TEST(ReadAdapterInfo, SystemListNamesLoopbackWithItsLinkAndAddress) {
    std::vector<InterfaceEntry> entries;
    ASSERT_TRUE(ListInterfaceEntries(entries));
    bool link = false;
    bool inet = false;
    for (const InterfaceEntry& e : entries) {
        if (e.name != "lo") continue;
        EXPECT_NE(e.flags & IFF_LOOPBACK, 0u);
        if (e.family == AF_PACKET) link = e.mac == std::vector<std::uint8_t>(6, 0);
        if (e.family == AF_INET && e.address == std::vector<std::uint8_t>{127, 0, 0, 1})
            inet = e.mask == std::vector<std::uint8_t>{255, 0, 0, 0};
    }
    EXPECT_TRUE(link);
    EXPECT_TRUE(inet);
}

// Restores one environment variable when the test ends.
class ScopedEnv {
public:
    // Copies the current value, because the pointer getenv returns may be invalidated by the
    // setenv calls that follow.
    explicit ScopedEnv(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name)) m_saved = v;
    }
    // Puts back the saved value, or removes the variable if it was unset at construction. The
    // stored name pointer must outlive the object; the test passes a string literal.
    ~ScopedEnv() {
        if (m_saved)
            setenv(m_name, m_saved->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

// A non-empty argument wins outright. An empty argument falls back to OVIDRA_ADAPTER, and with
// that unset the result is empty, which leaves the choice automatic.
TEST(AdapterNameFromEnvironment, OptionBeatsVariableBeatsAutomatic) {
    ScopedEnv restore("OVIDRA_ADAPTER");
    setenv("OVIDRA_ADAPTER", "veth1", 1);
    EXPECT_EQ(AdapterNameFromEnvironment("lo"), "lo");
    EXPECT_EQ(AdapterNameFromEnvironment(""), "veth1");
    unsetenv("OVIDRA_ADAPTER");
    EXPECT_EQ(AdapterNameFromEnvironment(""), "");
}

}  // namespace
}  // namespace ovidra::platform
