// A stand-in relay server: a TCP forwarder on 127.0.0.1 to one target.
// Every accepted connection gets its own connection to the target and a
// thread that pumps bytes both ways until either side closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::sim {

// May be changed while the relay runs; they act on new connections.
struct RelayKnobs {
    std::atomic<bool> refuse{false};  // close every new connection at once
    std::atomic<bool> hold{false};    // accept, but never connect on
};

class RelayServer {
public:
    // The target must be a loopback address.
    RelayServer(std::string target_ip, uint16_t target_port);
    ~RelayServer();  // Stop()
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // False when the target is not in 127.0.0.0/8 or the port cannot be bound.
    // Listens on `listen_ip` (loopback unless a test namespace's address).
    bool Start(uint16_t port = 0, const std::string& listen_ip = "127.0.0.1");
    // Closes the listener, shuts every link down and joins every thread.
    void Stop();

    uint16_t Port() const { return m_Port.load(); }
    RelayKnobs& Knobs() { return m_Knobs; }
    // Takes effect for connections accepted afterwards.
    void SetTarget(std::string target_ip, uint16_t target_port);
    // Shuts every live link down, both ways, as a relay that drops its
    // clients; returns how many it cut.
    int CutLinks();

    int ConnectionCount() const { return m_Connections.load(); }  // accepted
    int ForwardedCount() const { return m_Forwarded.load(); }     // reached the target
    int64_t BytesToTarget() const { return m_BytesToTarget.load(); }
    int64_t BytesFromTarget() const { return m_BytesFromTarget.load(); }

private:
    struct Link;

    void AcceptLoop();
    void Serve(Link& link);
    void Pump(int client_fd, int target_fd);
    void ReapFinished();

    RelayKnobs m_Knobs;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint16_t> m_Port{0};
    std::atomic<int> m_Connections{0};
    std::atomic<int> m_Forwarded{0};
    std::atomic<int64_t> m_BytesToTarget{0};
    std::atomic<int64_t> m_BytesFromTarget{0};

    mutable std::mutex m_TargetLock;  // guards the target
    std::string m_TargetIp;
    uint16_t m_TargetPort = 0;

    std::mutex m_LifecycleLock;  // serialises Start and Stop
    int m_Listener = -1;
    std::thread m_AcceptThread;

    std::mutex m_LinkLock;  // guards m_Links and each link's target_fd
    std::vector<std::unique_ptr<Link>> m_Links;
};

}  // namespace ovidra::sim
