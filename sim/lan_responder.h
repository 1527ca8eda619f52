// Cameras answering the LAN discovery probe, on loopback only. Every
// one-byte 0x0E probe is answered, to its sender, with one datagram per
// configured camera in the discovery answer layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::sim {

inline constexpr uint16_t LAN_DISCOVERY_PORT = 53217;
inline constexpr size_t LAN_ANSWER_BYTES = 52;

struct LanCamera {
    std::string device_id;   // up to 16 bytes; a full field carries no NUL
    std::string ip;          // up to 16 bytes
    std::string mac_digits;  // the twelve hex digits, written as given
    uint16_t port = 0;       // written most significant byte first
};

class LanResponder {
public:
    LanResponder();
    ~LanResponder();  // Stop()
    LanResponder(const LanResponder&) = delete;
    LanResponder& operator=(const LanResponder&) = delete;

    // Listens on 127.0.0.1 and on the loopback broadcast address
    // 127.255.255.255 at `port` (0 = chosen by the system): Linux hands a
    // datagram sent to the broadcast address only to sockets bound to it or
    // to the wildcard, and the wildcard would hear the real network.
    bool Start(uint16_t port = LAN_DISCOVERY_PORT);
    void Stop();  // the thread notices within 50 ms
    uint16_t Port() const;

    void SetCameras(std::vector<LanCamera> cameras);
    // Datagrams sent as they are after the cameras' answers, for malformed
    // answers.
    void AddRawAnswer(std::string bytes);
    void SetAnswerTwice(bool on);   // every answer goes out twice
    void SetUpperCaseIds(bool on);  // device ids in upper case
    // Datagrams that are no answer, sent ahead of the answers to each probe.
    void SetJunkFirst(int count);
    int ProbeCount() const;         // one-byte 0x0E datagrams heard

    // The 52-byte answer for one camera.
    static std::string EncodeAnswer(const LanCamera& camera, bool upper_case_id);

private:
    // Closes its descriptor once.
    class Fd {
    public:
        Fd() = default;
        ~Fd() { Reset(); }
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        int Get() const { return m_Fd; }
        void Reset(int fd = -1);

    private:
        int m_Fd = -1;
    };

    void Run();
    void Answer(int fd);

    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_AnswerTwice{false};
    std::atomic<bool> m_UpperCaseIds{false};
    std::atomic<int> m_JunkFirst{0};
    std::atomic<int> m_Probes{0};
    std::atomic<uint16_t> m_Port{0};
    Fd m_Unicast;
    Fd m_Broadcast;
    std::thread m_Thread;

    mutable std::mutex m_Lock;  // guards the answers
    std::vector<LanCamera> m_Cameras;
    std::vector<std::string> m_RawAnswers;
};

}  // namespace ovidra::sim
