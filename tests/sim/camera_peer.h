// The client's half of the device stream protocol for the stand-in camera
// tests, written here from the packet layout (framing from
// sim/device_packets.h, DES from sim/wire.h), plus the small streams those
// tests play. Included by the camera tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "sim/camera_server.h"
#include "sim/device_packets.h"
#include "sim/relay_server.h"
#include "sim/wire.h"

namespace ovidra::sim::test {
namespace {

using device::IoStatus;
using device::Packet;

constexpr const char* KEY = "Kq7x";
constexpr const char* OTHER_KEY = "Zz01";
constexpr const char* SID = "3f9a2c71d04e8b15";
constexpr const char* UMAC = "demo,00:1a:2b:3c:4d:5e";
constexpr int WAIT_MS = 20000;  // generous: only a failing test waits it out

std::string Bytes(const std::vector<uint8_t>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

SyntheticOptions TinyOptions(int width, int height, int bit_rate, const char* label) {
    SyntheticOptions options;
    options.label = label;
    options.width = width;
    options.height = height;
    options.bit_rate = bit_rate;
    options.gop = 10;
    options.frames = 20;
    return options;
}

// Smooth, standard, HD: they differ in size or rate so a switch shows in the bytes.
const std::vector<SyntheticOptions>& TinyRecipes() {
    static const std::vector<SyntheticOptions> recipes = {
        TinyOptions(160, 96, BIT_RATE_SMOOTH, "SMOOTH"),
        TinyOptions(320, 180, BIT_RATE_STANDARD, "STANDARD"),
        TinyOptions(320, 180, BIT_RATE_HD, "HD")};
    return recipes;
}

std::shared_ptr<const EncodedStream> EncodeTiny(const SyntheticOptions& options) {
    auto stream = std::make_shared<EncodedStream>();
    if (!EncodeSyntheticStream(options, *stream)) return nullptr;
    return stream;
}

// Encoded once for the whole binary.
const CameraStreams& TinyStreams() {
    static const CameraStreams streams = [] {
        CameraStreams out;
        out.smooth = EncodeTiny(TinyRecipes()[0]);
        out.standard = EncodeTiny(TinyRecipes()[1]);
        out.hd = EncodeTiny(TinyRecipes()[2]);
        return out;
    }();
    return streams;
}

Json::Value ConnectMessage(const std::string& sid, const std::string& protocol = "v2.0") {
    Json::Value message(Json::objectValue);
    message["type"] = "connect";
    message["identity"] = "client";
    message["umac"] = UMAC;
    message["sid"] = sid;
    message["netType"] = "4";
    message["link-type"] = "2";
    message["video-playback"] = "0";
    message["protocol"] = protocol;
    return message;
}

Json::Value Control(const std::string& cmd) {
    Json::Value message(Json::objectValue);
    message["type"] = "control";
    message["cmd"] = cmd;
    message["umac"] = UMAC;
    return message;
}

struct Frame {
    uint32_t session = 0;
    uint32_t timestamp = 0;
    bool key = false;
    std::string bytes;
    std::vector<int> arrival;  // piece indexes in arrival order
    bool pieces_sized = true;  // every piece but the last exactly 1375 bytes
};

// The client's half of the device protocol, as plain as it gets.
class DevicePeer {
public:
    ~DevicePeer() { Close(); }

    bool Connect(uint16_t port) {
        m_Fd = device::ConnectTcp("127.0.0.1", port, WAIT_MS, m_Stop);
        return m_Fd >= 0;
    }
    void Close() {
        if (m_Fd >= 0) close(m_Fd);
        m_Fd = -1;
    }

    bool Send(const Json::Value& message, const std::string& key = KEY) {
        std::string packet;
        return device::SealMessage(key, message, packet) &&
               device::WriteAll(m_Fd, packet, m_Stop, WAIT_MS) == IoStatus::Ok;
    }
    // Any text, JSON or not.
    bool SendText(const std::string& text, const std::string& key = KEY) {
        std::string packet;
        return device::SealMessage(key, "5e0c", text, packet) &&
               device::WriteAll(m_Fd, packet, m_Stop, WAIT_MS) == IoStatus::Ok;
    }

    IoStatus Read(Packet& packet, int timeout_ms = WAIT_MS) {
        return device::ReadPacket(m_Fd, packet, m_Stop, timeout_ms);
    }

    // The next message; media packets on the way are counted.
    IoStatus ReadMessage(Json::Value& message, int* media_before = nullptr) {
        Packet packet;
        while (true) {
            IoStatus status = Read(packet);
            if (status != IoStatus::Ok) return status;
            if (packet.flag == device::FLAG_INTERACTIVE) break;
            if (media_before != nullptr) ++*media_before;
        }
        return device::OpenMessageObject(KEY, packet.bytes, message) ? IoStatus::Ok
                                                                     : IoStatus::BadPacket;
    }

    bool Handshake(Json::Value& answer, const std::string& sid = SID) {
        return Send(ConnectMessage(sid)) && ReadMessage(answer) == IoStatus::Ok &&
               answer["type"].asString() == "connect";
    }

    bool Startup() {
        Json::Value startup(Json::objectValue);
        startup["type"] = "startup";
        return Send(startup);
    }

    // Connect, handshake and startup: the camera streams from here on.
    bool OpenStream(uint16_t port) {
        Json::Value answer;
        return Connect(port) && Handshake(answer) && Startup();
    }

    // The next complete frame, reassembled at index × 1375; audio and
    // messages met on the way are kept.
    IoStatus ReadFrame(Frame& frame) {
        while (true) {
            Packet packet;
            IoStatus status = Read(packet);
            if (status != IoStatus::Ok) return status;
            if (packet.flag == device::FLAG_INTERACTIVE) {
                Json::Value message;
                if (!device::OpenMessageObject(KEY, packet.bytes, message)) {
                    return IoStatus::BadPacket;
                }
                messages.push_back(message);
                continue;
            }
            if (packet.flag != device::FLAG_VIDEO) {
                audio.push_back(packet);
                continue;
            }
            device::VideoHeader header;
            if (!device::ParseVideoHeader(packet.bytes, header) || header.packet_count <= 0 ||
                header.index < 0 || header.index >= header.packet_count) {
                return IoStatus::BadPacket;
            }
            Partial& partial = m_Partial[header.frame_session];
            if (partial.pieces.empty()) {
                partial.pieces.resize(static_cast<size_t>(header.packet_count));
                partial.frame.session = header.frame_session;
                partial.frame.timestamp = header.timestamp;
                partial.frame.key = (header.frame_flags & 1) == 0;
            }
            partial.pieces[header.index] = packet.bytes.substr(device::VIDEO_HEADER_BYTES);
            partial.frame.arrival.push_back(header.index);
            if (partial.frame.arrival.size() < partial.pieces.size()) continue;
            frame = std::move(partial.frame);
            frame.bytes.assign(partial.pieces.size() * device::VIDEO_PIECE_BYTES, '\0');
            size_t end = 0;
            for (size_t i = 0; i < partial.pieces.size(); ++i) {
                const std::string& piece = partial.pieces[i];
                if (i + 1 < partial.pieces.size() && piece.size() != device::VIDEO_PIECE_BYTES) {
                    frame.pieces_sized = false;
                }
                frame.bytes.replace(i * device::VIDEO_PIECE_BYTES, piece.size(), piece);
                end = i * device::VIDEO_PIECE_BYTES + piece.size();
            }
            frame.bytes.resize(end);
            m_Partial.erase(header.frame_session);
            return IoStatus::Ok;
        }
    }

    // Reads until the camera hangs up; false if something else ends the wait.
    bool ReadUntilClosed() {
        Packet packet;
        while (true) {
            IoStatus status = Read(packet);
            if (status == IoStatus::Closed) return true;
            if (status != IoStatus::Ok) return false;
            received_after_close += packet.bytes.size();
        }
    }

    std::vector<Packet> audio;
    std::vector<Json::Value> messages;
    size_t received_after_close = 0;

private:
    struct Partial {
        Frame frame;
        std::vector<std::string> pieces;
    };
    std::atomic<bool> m_Stop{false};
    int m_Fd = -1;
    std::map<uint32_t, Partial> m_Partial;
};

// Waits until `done` holds or the wait runs out; the test then checks the
// outcome itself.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string StartCode() {
    return std::string("\0\0\0\1", 4);
}

}  // namespace
}  // namespace ovidra::sim::test
