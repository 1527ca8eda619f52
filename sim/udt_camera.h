// A stand-in camera reached by NAT traversal: it registers with the
// traversal server, punches towards the client that asked (10, answers the
// client's punch with 9 "10", waits for 16), then connects by UDT over the
// punched socket and carries the device stream there. The stream itself comes
// from a CameraServer on loopback TCP: this front checks the UDT connect
// message (protocol "3.0"), hands the camera a TCP one, and forwards whole
// packets both ways.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/traversal_server.h"

namespace ovidra::sim {

// The path knobs act on the punching datagrams only, not on UDT's own.
struct UdtCameraKnobs : PathKnobs {
    std::atomic<bool> punch_from_other_port{false};  // punch and connect from an unannounced port
    std::atomic<bool> never_connect{false};          // punch, then never connect by UDT
    std::atomic<bool> send_aac_packet{false};        // put one flag-91 packet into the stream
};

class UdtCamera {
public:
    // Punches and connects from `bind_ip` (loopback, or a test namespace's
    // own address), which it also announces; the stream comes from the
    // camera's TCP port on loopback.
    UdtCamera(std::string sid, TraversalServer& server, uint16_t camera_tcp_port,
              std::string bind_ip = "127.0.0.1");
    ~UdtCamera();
    UdtCamera(const UdtCamera&) = delete;
    UdtCamera& operator=(const UdtCamera&) = delete;

    // Binds the announced UDP socket and registers with the server.
    bool Start();
    void Stop();
    UdtCameraKnobs& Knobs() { return m_Knobs; }

    uint16_t AnnouncedPort() const { return m_AnnouncedPort.load(); }
    int ReadyReceived() const { return m_Ready.load(); }  // flag 16 seen
    int UdtConnections() const { return m_UdtConnections.load(); }
    // Texts of the client's connect messages over UDT, as sent.
    std::vector<std::string> ConnectTexts() const;

private:
    struct Peer {
        std::string ip;
        uint16_t port = 0;
        std::string key;
        std::string umac;
    };
    void OnAsked(const Peer& peer);
    void Serve(Peer peer, int punch_fd);
    // May move `peer` to where the client's punch came from.
    bool Punch(int fd, Peer& peer);
    void Bridge(int udt, const std::string& key);
    bool Reannounce();  // m_Lock held

    const std::string m_Sid;
    TraversalServer& m_Server;
    const uint16_t m_CameraPort;
    const std::string m_BindIp;
    UdtCameraKnobs m_Knobs;
    DelayedSender m_Delayed;
    std::atomic<bool> m_Stop{false};
    // Clients being served, as "ip:port"; a client that asks again while its
    // punch runs is not served twice. Guarded by m_Lock.
    std::set<std::string> m_Serving;
    std::atomic<uint16_t> m_AnnouncedPort{0};
    std::atomic<int> m_Ready{0};
    std::atomic<int> m_UdtConnections{0};

    mutable std::mutex m_Lock;  // guards everything below
    int m_Announced = -1;
    std::vector<std::thread> m_Workers;
    std::vector<std::string> m_ConnectTexts;
};

}  // namespace ovidra::sim
