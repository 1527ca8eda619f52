// The stand-in traversal server: a UDP service (on 127.0.0.1 unless a test
// namespace's address is given) that tells a
// client where a camera can be punched. Cameras register in-process with the
// address they announce; a client's request (flag 67) is answered with
// "wait" (9) while the camera is not there, and the address (11) follows,
// asked again or not, once it registers; the camera hears who asked so it
// can start punching. Also holds the punching
// packet form both stand-in peers use.
#pragma once

#include <json/value.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/camera_server.h"

namespace ovidra::sim {

namespace punch {
inline constexpr uint8_t ASK_ADDRESS = 67;
inline constexpr uint8_t WAIT = 9;
inline constexpr uint8_t ADDRESS = 11;
inline constexpr uint8_t GOT_ADDRESS = 75;
inline constexpr uint8_t HOLE = 10;
inline constexpr uint8_t READY = 16;
inline constexpr size_t HEADER_BYTES = 16;
inline constexpr int MAX_HEX_CHARS = 1847;

// Flag, int16 hex length, 9 unused bytes, key suffix at 12..15, hex from 16.
bool Seal(uint8_t flag, std::string_view key_value, const Json::Value& message, std::string& out);
// A datagram of just the header (flag 9 "wait").
std::string Bare(uint8_t flag);
// Tries every key; true for the first that opens a JSON object.
bool Open(std::string_view datagram, const std::vector<std::string>& keys, Json::Value& message,
          std::string* key_used = nullptr);
}  // namespace punch

// Sends datagrams at once, or holds each back for a while and sends it from
// its own thread, so a slow path never stalls the sender's other traffic.
// A held datagram keeps a duplicate of the socket: its owner may close or
// hand over its descriptor meanwhile.
class DelayedSender {
public:
    DelayedSender() = default;
    ~DelayedSender();  // Stop()
    DelayedSender(const DelayedSender&) = delete;
    DelayedSender& operator=(const DelayedSender&) = delete;

    void Send(int fd, const sockaddr_in& to, std::string_view bytes, int delay_ms);
    // Drops whatever is still held and joins the thread.
    void Stop();
    int Held() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Datagram {
        int fd = -1;
        sockaddr_in to{};
        std::string bytes;
    };
    void Loop();

    mutable std::mutex m_Lock;  // guards everything below
    std::condition_variable m_Wake;
    std::multimap<Clock::time_point, Datagram> m_Held;
    bool m_Stop = false;
    std::thread m_Thread;
};

// The UDP path's faults, for the traversal server and the camera's punching.
struct PathKnobs {
    std::atomic<int> loss_percent{0};  // datagrams dropped instead of sent
    std::atomic<int> delay_ms{0};      // each datagram held back this long
};

struct TraversalKnobs : PathKnobs {
    std::atomic<bool> silent{false};  // never answer anything
    // Send an address answer whose length field says 1848 before each real one.
    std::atomic<bool> oversized_answer_first{false};
};

class TraversalServer {
public:
    // The client's device keys, to open requests with.
    explicit TraversalServer(KeyLookup keys);
    ~TraversalServer();
    TraversalServer(const TraversalServer&) = delete;
    TraversalServer& operator=(const TraversalServer&) = delete;

    // Listens on `bind_ip`: loopback, or a test namespace's own address.
    bool Start(uint16_t port = 0, const std::string& bind_ip = "127.0.0.1");
    void Stop();
    uint16_t Port() const { return m_Port.load(); }
    TraversalKnobs& Knobs() { return m_Knobs; }

    // Called on the server's thread with the asking client's address, the
    // key that opened its request and its umac.
    using AskedCallback = std::function<void(const std::string& ip, uint16_t port,
                                             const std::string& key, const std::string& umac)>;
    void Register(const std::string& sid, const std::string& ip, uint16_t port,
                  AskedCallback asked);
    // Once it returns, the camera's callback is not running and is not called again.
    void Unregister(const std::string& sid);

    // Source ports of the requests (flag 67) received, answered or not, in order.
    std::vector<uint16_t> RequestPorts() const;
    int Acknowledgements() const { return m_Acks.load(); }  // flag 75

private:
    struct Registration {
        std::string ip;
        uint16_t port = 0;
        AskedCallback asked;
    };
    struct Waiter {
        sockaddr_in addr{};
        std::string sid, key, umac;
    };
    void Loop();
    // Sends "wait" (remembering the client) or the camera's address.
    void Answer(const Waiter& waiter);
    // Clients told to wait whose camera has registered since.
    void AnswerWaiting();
    // Through the loss and delay knobs.
    void SendTo(const sockaddr_in& to, const std::string& datagram);

    const KeyLookup m_Keys;
    TraversalKnobs m_Knobs;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint16_t> m_Port{0};
    std::atomic<int> m_Acks{0};
    int m_Socket = -1;
    std::thread m_Thread;
    DelayedSender m_Delayed;
    std::minstd_rand m_Random{67};  // the loss knob's; server thread only
    std::mutex m_CallbackLock;      // held while a camera's callback runs
    mutable std::mutex m_Lock;      // guards the maps below
    std::map<std::string, Registration> m_Cameras;
    std::vector<uint16_t> m_RequestPorts;
    std::map<std::string, std::vector<Waiter>> m_Waiting;
};

}  // namespace ovidra::sim
