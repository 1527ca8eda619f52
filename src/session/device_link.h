// The byte stream to one camera (or its relay): whole sends under one send
// lock, receives read ahead and handed on in place, and a shutdown that
// wakes every wait on the link at once, from any thread. TCP and UDT carry
// the same device stream protocol; nothing above this interface knows which
// one it is on.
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
    // Receive thread only, served from a read-ahead buffer: one receive
    // call takes whatever has come (a burst of packets), not two calls per
    // packet. `idle_timeout_ms` bounds each silence of the peer.
    //
    // At least `bytes` (at most READ_AHEAD_BYTES) received and not yet
    // taken, in place at `view`: valid until the next Peek.
    platform::IoResult Peek(std::size_t bytes, int idle_timeout_ms, const std::uint8_t*& view);
    // Takes `bytes` of those Peek showed; the view stays valid.
    void Take(std::size_t bytes);
    static constexpr std::size_t READ_AHEAD_BYTES = 64 * 1024;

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
    // Waits for the first byte, then takes what has come, up to `capacity`.
    virtual platform::IoResult ReceiveSome(void* data, std::size_t capacity, int idle_timeout_ms,
                                           std::size_t& got) = 0;
    virtual void ShutdownTransport() {}

    platform::StopToken m_Down;  // raised by Shutdown; every wait watches it
    platform::ReceivePace m_Pace;

private:
    std::mutex m_SendLock;  // held for one whole message
    // Receive thread only: bytes taken off the transport, not yet handed on.
    std::unique_ptr<std::uint8_t[]> m_ReadAhead;  // READ_AHEAD_BYTES, made at first use
    std::size_t m_AheadBegin = 0;
    std::size_t m_AheadEnd = 0;
    std::atomic<uint64_t> m_ReceivedBytes{0};
    std::atomic<int> m_SendIdleTimeoutMs{platform::kNoIdleTimeout};
};

// Takes over a connected, non-blocking TCP socket.
std::unique_ptr<DeviceLink> MakeTcpLink(platform::UniqueFd socket);
// Takes over the camera's UDT connection and the listener it came through.
std::unique_ptr<DeviceLink> MakeUdtLink(platform::UniqueUdt socket, platform::UniqueUdt listener);

}  // namespace ovidra::session
