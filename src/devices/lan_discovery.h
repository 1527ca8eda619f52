// LAN discovery: a one-byte probe broadcast on the local network, and the
// answers of the cameras that hear it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "devices/camera_table.h"
#include "platform/socket_io.h"

namespace ovidra::devices {

inline constexpr uint16_t kLanDiscoveryPort = 53217;
inline constexpr unsigned char kLanProbeByte = 0x0E;
inline constexpr int kLanRounds = 20;
inline constexpr int kLanRoundMs = 50;
inline constexpr std::size_t kLanAnswerMinBytes = 52;
inline constexpr std::size_t kLanAnswerMaxBytes = 2048;
// Datagrams read between two looks at the stop flag and the round's end.
inline constexpr int kLanDrainBatch = 256;

// Reads one answer: byte 0 unused, 1..16 device id, 17..32 IP text, 33..44
// the MAC's twelve hex digits, 45..49 unused, 50..51 the port (kept in the
// order it arrived). Texts end at the first NUL inside their field. Refused:
// fewer than 52 bytes, an empty device id, an IP that is not dotted IPv4, a
// MAC field that is not twelve hex digits.
bool ParseLanAnswer(const unsigned char* data, std::size_t size, LanDevice& out);

// "%c%c:%c%c:..." from twelve digits; the digits' case is kept.
std::string FormatLanMac(const char* digits12);

// (address AND mask) OR NOT mask, in network order; false when either text
// is empty or not a dotted IPv4 address.
bool LanBroadcastAddress(const std::string& local_ip, const std::string& mask,
                         uint32_t& broadcast_be);

// Opens the socket and starts the probe and listen threads (a discovery
// still running is ended first and its results dropped). With no usable
// address or mask nothing is sent, but the listen rounds still run. False
// when the socket or a thread could not be made; discovery then finds
// nothing. `port` is where the probes go.
bool StartLanDiscovery(CameraTable& table, const std::string& local_ip, const std::string& mask,
                       uint16_t port = kLanDiscoveryPort);

// Waits for both threads, closes the socket, then marks every camera: onLan
// = 1 with its LAN address, MAC and port when a device id equals its sid
// ignoring case, else onLan = 0.
void FinishLanDiscovery(CameraTable& table);

// Ends a running discovery at once and drops what it heard; no camera's
// marks change (a refresh that failed stops before the marks).
void AbandonLanDiscovery(CameraTable& table);

using platform::UniqueFd;

// The socket and threads of one discovery. Each thread ends by itself after
// its 20 rounds; the destructor ends them early.
class LanDiscoveryRun {
public:
    LanDiscoveryRun(CameraTable& table, int socket_fd, bool send_probes, uint32_t broadcast_be,
                    uint16_t port);
    ~LanDiscoveryRun();  // stops, joins, closes the socket
    LanDiscoveryRun(const LanDiscoveryRun&) = delete;
    LanDiscoveryRun& operator=(const LanDiscoveryRun&) = delete;

    bool Launch();  // false when a thread could not start
    void Join();

private:
    void Probe();
    void Listen();
    bool StopRequested(int wait_ms);

    CameraTable& m_Table;
    UniqueFd m_Socket;
    bool m_SendProbes;
    uint32_t m_BroadcastBe;
    uint16_t m_Port;
    std::mutex m_StopLock;
    std::condition_variable m_StopWake;
    bool m_Stop = false;  // guarded by m_StopLock
    std::thread m_ProbeThread;
    std::thread m_ListenThread;
};

}  // namespace ovidra::devices
