#include "session/device_link.h"

#include <sys/socket.h>

#include <vector>

#include "session/device_message.h"

namespace ovidra::session {

platform::IoResult DeviceLink::SendWhole(const void* data, std::size_t bytes) {
    std::lock_guard lock(m_SendLock);
    return SendRaw(data, bytes, m_SendIdleTimeoutMs.load());
}

bool DeviceLink::SendMessage(const Json::Value& message, const std::string& key) {
    std::vector<std::uint8_t> packet;
    if (SealDeviceMessage(message, key, packet) != SealResult::Sealed) return false;
    return SendWhole(packet.data(), packet.size()) == platform::IoResult::Done;
}

platform::IoResult DeviceLink::ReceiveExact(void* data, std::size_t bytes, int idle_timeout_ms) {
    const platform::IoResult result = ReceiveRaw(data, bytes, idle_timeout_ms);
    if (result == platform::IoResult::Done)
        m_ReceivedBytes.fetch_add(bytes, std::memory_order_relaxed);
    return result;
}

void DeviceLink::Shutdown() {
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
    platform::IoResult ReceiveRaw(void* data, std::size_t bytes, int idle_timeout_ms) override {
        return platform::RecvExact(m_Socket.Get(), data, bytes, m_Down, idle_timeout_ms, &m_Pace);
    }
    void ShutdownTransport() override {
        if (m_Socket.Valid()) ::shutdown(m_Socket.Get(), SHUT_RDWR);
    }

    platform::UniqueFd m_Socket;
};

class UdtLink final : public DeviceLink {
public:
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
    bool Usable() const override { return m_Socket.Valid() && m_In->Valid() && m_Out->Valid(); }

private:
    platform::IoResult SendRaw(const void* data, std::size_t bytes, int idle_timeout_ms) override {
        return platform::UdtSendAll(m_Socket.Get(), *m_Out, data, bytes, m_Down, idle_timeout_ms);
    }
    platform::IoResult ReceiveRaw(void* data, std::size_t bytes, int idle_timeout_ms) override {
        return platform::UdtRecvExact(m_Socket.Get(), *m_In, data, bytes, m_Down,
                                      idle_timeout_ms, &m_Pace);
    }

    platform::UniqueUdt m_Socket;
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
