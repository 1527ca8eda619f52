/*
 * Implements the transport-neutral part of DeviceLink and its two transports. All sends pass
 * through SendWhole under m_SendLock, and SendMessage seals the message first. The receive thread
 * calls Peek until enough bytes lie contiguous in the read-ahead buffer, filled through
 * ReceiveSome, then Take to consume them. Shutdown raises m_Down, which every transport wait
 * watches, before the transport-specific shutdown. TcpLink and UdtLink supply only the raw send,
 * receive and shutdown calls.
 */
#include "session/device_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "session/device_message.h"

namespace ovidra::session {

platform::IoResult DeviceLink::SendWhole(const void* data, std::size_t bytes) {
    std::lock_guard lock(m_SendLock);
    // The timeout is loaded once per message, so a SetSendIdleTimeout from another thread applies
    // from the next send.
    return SendRaw(data, bytes, m_SendIdleTimeoutMs.load());
}

bool DeviceLink::SendMessage(const Json::Value& message, const std::string& key) {
    std::vector<std::uint8_t> packet;
    // A message that fails to seal is never sent and never takes the lock.
    if (SealDeviceMessage(message, key, packet) != SealResult::Sealed) return false;
    return SendWhole(packet.data(), packet.size()) == platform::IoResult::Done;
}

platform::IoResult DeviceLink::Peek(std::size_t bytes, int idle_timeout_ms,
                                    const std::uint8_t*& view) {
    // A request larger than the buffer could never be met, so it fails instead of looping.
    if (bytes > READ_AHEAD_BYTES) return platform::IoResult::Failed;
    // Allocated once, on the first Peek; the bytes are left uninitialized because they are only
    // read after a receive writes them.
    if (!m_ReadAhead) m_ReadAhead = std::make_unique_for_overwrite<std::uint8_t[]>(READ_AHEAD_BYTES);
    std::uint8_t* const buffer = m_ReadAhead.get();
    // Example: with begin 60000, end 64000 and 8192 asked, the 4000 bytes left move to the front,
    // end becomes 4000, and the receive gets 61536 bytes of room.
    while (m_AheadEnd - m_AheadBegin < bytes) {
        // What is left (less than asked, so at most a packet) goes to the
        // front: each receive gets all the room there is.
        if (m_AheadBegin > 0) {
            std::memmove(buffer, buffer + m_AheadBegin, m_AheadEnd - m_AheadBegin);
            m_AheadEnd -= m_AheadBegin;
            m_AheadBegin = 0;
        }
        std::size_t got = 0;
        const platform::IoResult result =
            ReceiveSome(buffer + m_AheadEnd, READ_AHEAD_BYTES - m_AheadEnd, idle_timeout_ms, got);
        // Bytes already buffered stay in place for the next Peek when a receive stops or fails.
        if (result != platform::IoResult::Done) return result;
        m_AheadEnd += got;
    }
    // Compaction can move the bytes, which is why a view lasts only until the next Peek.
    view = buffer + m_AheadBegin;
    return platform::IoResult::Done;
}

void DeviceLink::Take(std::size_t bytes) {
    // Taking more than is buffered is clamped, so the begin index never passes the end.
    bytes = std::min(bytes, m_AheadEnd - m_AheadBegin);
    m_AheadBegin += bytes;
    // Relaxed ordering is enough for a count that TakeReceivedBytes reads and resets.
    m_ReceivedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void DeviceLink::Shutdown() {
    // The token is raised before the transport shutdown, so every wait sees the stop.
    m_Down.Raise();
    ShutdownTransport();
}

namespace {

class TcpLink final : public DeviceLink {
public:
    explicit TcpLink(platform::UniqueFd socket) : m_Socket(std::move(socket)) {}
    Transport Kind() const override { return Transport::Tcp; }
    bool Usable() const override { return m_Socket.Valid(); }

private:
    platform::IoResult SendRaw(const void* data, std::size_t bytes, int idle_timeout_ms) override {
        return platform::SendAll(m_Socket.Get(), data, bytes, m_Down, idle_timeout_ms);
    }
    platform::IoResult ReceiveSome(void* data, std::size_t capacity, int idle_timeout_ms,
                                   std::size_t& got) override {
        return platform::RecvSome(m_Socket.Get(), data, capacity, m_Down, idle_timeout_ms, &m_Pace,
                                  got);
    }
    void ShutdownTransport() override {
        // SHUT_RDWR ends both directions for the peer; closing the descriptor is left to UniqueFd.
        if (m_Socket.Valid()) ::shutdown(m_Socket.Get(), SHUT_RDWR);
    }

    platform::UniqueFd m_Socket;
};

class UdtLink final : public DeviceLink {
public:
    // Both waiters watch the base class's m_Down, so Shutdown wakes UDT waits in either direction.
    UdtLink(platform::UniqueUdt socket, platform::UniqueUdt listener)
        : m_Socket(std::move(socket)),
          m_Listener(std::move(listener)),
          m_In(std::make_unique<platform::UdtWaiter>(
              m_Socket.Get(), platform::UdtWaiter::Direction::In, &m_Down)),
          m_Out(std::make_unique<platform::UdtWaiter>(
              m_Socket.Get(), platform::UdtWaiter::Direction::Out, &m_Down)) {}
    ~UdtLink() override {
        // The waits' epoll ids go before the sockets they watch.
        m_In.reset();
        m_Out.reset();
    }
    Transport Kind() const override { return Transport::Udt; }
    // A link whose waiters failed to set up reports itself unusable even when its socket is valid.
    bool Usable() const override { return m_Socket.Valid() && m_In->Valid() && m_Out->Valid(); }

private:
    platform::IoResult SendRaw(const void* data, std::size_t bytes, int idle_timeout_ms) override {
        return platform::UdtSendAll(m_Socket.Get(), *m_Out, data, bytes, m_Down, idle_timeout_ms);
    }
    platform::IoResult ReceiveSome(void* data, std::size_t capacity, int idle_timeout_ms,
                                   std::size_t& got) override {
        return platform::UdtRecvSome(m_Socket.Get(), *m_In, data, capacity, m_Down,
                                     idle_timeout_ms, &m_Pace, got);
    }

    platform::UniqueUdt m_Socket;
    // The listener is held for the life of the link, next to the connection it accepted.
    platform::UniqueUdt m_Listener;
    // One wait per direction: the receive thread waits in, senders wait out.
    std::unique_ptr<platform::UdtWaiter> m_In, m_Out;
};

}  // namespace

std::unique_ptr<DeviceLink> MakeTcpLink(platform::UniqueFd socket) {
    return std::make_unique<TcpLink>(std::move(socket));
}

std::unique_ptr<DeviceLink> MakeUdtLink(platform::UniqueUdt socket, platform::UniqueUdt listener) {
    return std::make_unique<UdtLink>(std::move(socket), std::move(listener));
}

}  // namespace ovidra::session
