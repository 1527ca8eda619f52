// The byte stream to one camera (or its relay): whole sends under one send
// lock, exact receives, and a shutdown that wakes every wait on the link at
// once, from any thread. TCP and UDT carry the same device stream protocol;
// nothing above this interface knows which one it is on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket_io.h"
#include "platform/stop_token.h"
#include "platform/udt_io.h"
#include "session/packet.h"

namespace Json {
class Value;
}

namespace ovidra::session {

class DeviceLink {
public:
    DeviceLink() = default;
    virtual ~DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    virtual Transport Kind() const = 0;
    // False when the link could not be set up (its waits are unusable).
    virtual bool Usable() const = 0;

    // Sends the bytes whole; concurrent senders queue on the send lock, so
    // a message always reaches the peer in one piece.
    platform::IoResult SendWhole(const void* data, std::size_t bytes);
    // Bounds each wait for the peer to take more bytes (a peer that stops
    // reading must not hold the sender, often the shared scheduler, for
    // good); by default no bound.
    void SetSendIdleTimeout(int idle_timeout_ms) { m_SendIdleTimeoutMs = idle_timeout_ms; }
    // Seals a device message with `key` and sends it whole.
    bool SendMessage(const Json::Value& message, const std::string& key);
    // Receive thread only. `idle_timeout_ms` bounds each silence of the peer.
    platform::IoResult ReceiveExact(void* data, std::size_t bytes,
                                    int idle_timeout_ms = platform::kNoIdleTimeout);

    // Any thread, idempotent: ends the connection. Every wait on the link
    // returns Stopped at once and later calls do nothing (TCP also shuts
    // the socket down, which the peer sees).
    void Shutdown();
    bool IsShutDown() const { return m_Down.Raised(); }

    // Any thread: while a stream's bytes are not needed at once (a hidden
    // pane), the receive thread lets them gather this long once the link
    // runs dry; 0 ends that at once.
    void SetReceiveLingerMs(int linger_ms) { m_Pace.SetLingerMs(linger_ms); }
    uint64_t ReceiveLingersBegun() const { return m_Pace.LingersBegun(); }

    // Bytes received since the last call (the statistics' per-second count).
    uint64_t TakeReceivedBytes() { return m_ReceivedBytes.exchange(0, std::memory_order_relaxed); }

protected:
    virtual platform::IoResult SendRaw(const void* data, std::size_t bytes, int idle_timeout_ms) = 0;
    virtual platform::IoResult ReceiveRaw(void* data, std::size_t bytes, int idle_timeout_ms) = 0;
    virtual void ShutdownTransport() {}

    platform::StopToken m_Down;  // raised by Shutdown; every wait watches it
    platform::ReceivePace m_Pace;

private:
    std::mutex m_SendLock;  // held for one whole message
    std::atomic<uint64_t> m_ReceivedBytes{0};
    std::atomic<int> m_SendIdleTimeoutMs{platform::kNoIdleTimeout};
};

// Takes over a connected, non-blocking TCP socket.
std::unique_ptr<DeviceLink> MakeTcpLink(platform::UniqueFd socket);
// Takes over the camera's UDT connection and the listener it came through.
std::unique_ptr<DeviceLink> MakeUdtLink(platform::UniqueUdt socket, platform::UniqueUdt listener);

}  // namespace ovidra::session
