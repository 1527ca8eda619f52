// The stand-in camera over real loopback TCP, driven by a small peer written
// here from the packet layout (framing from sim/device_packets.h, DES from
// sim/wire.h).
#include "sim/camera_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "sim/camera_peer.h"
#include "sim/device_packets.h"
#include "sim/relay_server.h"
#include "sim/wire.h"

namespace ovidra::sim::test {
namespace {

// Fixture for one camera per test. m_Camera owns the server, and resetting it stops that camera
// before another starts.
class SimCamera : public ::testing::Test {
protected:
    // Every camera here plays the three tiny streams, so a failed encode stops each test before
    // any socket opens.
    void SetUp() override { ASSERT_TRUE(TinyStreams().Complete()); }

    // Builds a camera on the tiny streams with the given audio, connection cap and optional pan
    // cache (null leaves the camera without pan streams). Uses EXPECT because gtest's fatal ASSERT
    // macros need a function that returns void.
    CameraServer& StartCamera(CameraAudio audio = CameraAudio::Speex, int max_connections = 8,
                              std::shared_ptr<PanStreams> pan = nullptr) {
        CameraConfig config;
        config.sid = SID;
        config.label = "Living room";
        config.streams = TinyStreams();
        // The copied streams carry no pan cache of their own, so this replaces it with the
        // caller's, which may be null.
        config.streams.pan = std::move(pan);
        config.audio = audio;
        config.max_connections = max_connections;
        // The right key is not the first one tried.
        config.keys = [] { return std::vector<std::string>{OTHER_KEY, KEY}; };
        m_Camera = std::make_unique<CameraServer>(std::move(config));
        EXPECT_TRUE(m_Camera->Start());
        return *m_Camera;
    }

    std::unique_ptr<CameraServer> m_Camera;
};

// Message layout: an 8-byte header, then the DES ciphertext as lower-case hex. Byte 1 is 48 in
// both cases because 16 and 17 bytes of text both pad to 24 bytes, and so to 48 hex characters.
TEST(SimCameraPackets, MessageHeaderAndPaddingFollowTheLayout) {
    std::string packet;
    // 16 bytes of text gain 8 spaces: 24 bytes, 48 hex characters.
    ASSERT_TRUE(device::SealMessage(KEY, "0a1b", "{\"type\":\"x123\"}\n", packet));
    ASSERT_EQ(packet.size(), 8u + 48u);
    EXPECT_EQ(static_cast<unsigned char>(packet[0]), 50);
    EXPECT_EQ(static_cast<unsigned char>(packet[1]), 48);
    EXPECT_EQ(packet[2], 0);
    // The four-character suffix sits at bytes 3..6 and is zero-framed on both sides.
    EXPECT_EQ(packet.substr(3, 4), "0a1b");
    EXPECT_EQ(packet[7], 0);
    std::string cipher;
    ASSERT_TRUE(wire::HexDecode(packet.substr(8), cipher));
    EXPECT_EQ(packet.substr(8), wire::HexLower(cipher));  // lower case on the wire
    std::string plain;
    // The DES key is the camera key followed by the suffix, here "Kq7x0a1b".
    ASSERT_TRUE(wire::DesEcbDecrypt(std::string(KEY) + "0a1b", cipher, plain));
    EXPECT_EQ(plain, std::string("{\"type\":\"x123\"}\n") + std::string(8, ' '));

    // 17 bytes gain 7 spaces.
    ASSERT_TRUE(device::SealMessage(KEY, "ffff", "{\"type\":\"x1234\"}\n", packet));
    EXPECT_EQ(static_cast<unsigned char>(packet[1]), 48);

    std::string text;
    // Opening strips the space padding again. The same packet under the wrong key does not open.
    EXPECT_TRUE(device::OpenMessage(KEY, packet, text));
    EXPECT_EQ(text, "{\"type\":\"x1234\"}\n");
    EXPECT_FALSE(device::OpenMessage(OTHER_KEY, packet, text));
    EXPECT_FALSE(device::SealMessage(KEY, "0A1B", "{}", packet));  // suffix must be lower hex
    // An 1100-byte text is refused, so messages have an upper size.
    EXPECT_FALSE(device::SealMessage(KEY, "0a1b", std::string(1100, 'x'), packet));
}

// A 2850-byte frame, 1375 × 2 + 100, splits into pieces of 1375, 1375 and 100 bytes, each behind a
// 25-byte header.
TEST(SimCameraPackets, VideoPiecesCarry1375BytesAtTheirIndex) {
    std::string frame(1375 * 2 + 100, '\0');
    // Bytes vary with position, so a piece placed at the wrong offset would not compare equal.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7);
    std::vector<std::string> packets;
    ASSERT_TRUE(device::SplitFrame(frame, false, 0x01020304, 0xA0B0C0D0, packets));
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        const size_t length = i < 2 ? 1375 : 100;
        ASSERT_EQ(p.size(), 25 + length);
        EXPECT_EQ(static_cast<unsigned char>(p[0]), 70);
        // Bytes 1..2 hold the piece length, little-endian.
        EXPECT_EQ(static_cast<unsigned char>(p[1]) | (static_cast<unsigned char>(p[2]) << 8),
                  static_cast<int>(length));
        EXPECT_EQ(p[3] & 1, 1);  // predicted frame
        // The third argument appears little-endian at bytes 5..8 and the fourth at bytes 13..16.
        // Bytes 17..18 hold the piece count, 3, and byte 19 holds the piece index.
        EXPECT_EQ(p.substr(5, 4), std::string("\x04\x03\x02\x01", 4));
        EXPECT_EQ(p.substr(13, 4), std::string("\xD0\xC0\xB0\xA0", 4));
        EXPECT_EQ(p.substr(17, 2), std::string("\x03\x00", 2));
        EXPECT_EQ(static_cast<size_t>(p[19]), i);
        EXPECT_EQ(p[20], 0);
        EXPECT_EQ(p.substr(25), frame.substr(i * 1375, length));
    }
    // A frame of exactly 1375 bytes fits one piece. Passing true clears the low bit of byte 3.
    ASSERT_TRUE(device::SplitFrame(frame.substr(0, 1375), true, 1, 0, packets));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][3] & 1, 0);  // key frame
    // An empty frame yields no packets and is refused.
    EXPECT_FALSE(device::SplitFrame("", true, 1, 0, packets));

    std::string audio;
    ASSERT_TRUE(device::AudioPacket(device::FLAG_AUDIO_AAC, 0x11223344, "abc", audio));
    // Audio layout: the flag byte, the payload length little-endian in bytes 1..2, four zero
    // bytes, the fourth argument little-endian in bytes 7..10, then the payload.
    EXPECT_EQ(audio, std::string("\x5B\x03\x00\x00\x00\x00\x00\x44\x33\x22\x11", 11) + "abc");
}

// The answer reflects the standard recipe (320×180, bit rate "480000"), so a new session starts on
// the standard definition. A Speex camera leaves out audioType and audioSample.
TEST_F(SimCamera, AnswersConnectAndStreamsTheFirstKeyFrameWhole) {
    CameraServer& camera = StartCamera();
    const EncodedStream& standard = *TinyStreams().standard;
    // The first key frame must span several pieces, so that reassembly by index is really
    // exercised.
    ASSERT_GT(standard.frames[0].data.size(), device::VIDEO_PIECE_BYTES);  // several pieces

    DevicePeer peer;
    ASSERT_TRUE(peer.Connect(camera.Port()));
    Json::Value answer;
    ASSERT_TRUE(peer.Handshake(answer));
    EXPECT_EQ(answer["width"], Json::Value("320"));
    EXPECT_EQ(answer["height"], Json::Value("180"));
    EXPECT_EQ(answer["timeGap"], Json::Value(std::to_string(standard.time_gap_ms)));
    EXPECT_EQ(answer["bitRate"], Json::Value("480000"));
    EXPECT_FALSE(answer.isMember("audioType"));
    EXPECT_FALSE(answer.isMember("audioSample"));
    std::string sps;
    std::string pps;
    ASSERT_TRUE(wire::Base64Decode(answer["sps"].asString(), sps));
    ASSERT_TRUE(wire::Base64Decode(answer["pps"].asString(), pps));
    EXPECT_EQ(sps, Bytes(standard.sps));
    EXPECT_EQ(pps, Bytes(standard.pps));

    ASSERT_TRUE(peer.Startup());
    std::vector<Frame> frames(3);
    // Sessions count from 1, and timestamps advance by time_gap_ms per frame, so frame 2 is
    // stamped 2 × time_gap_ms.
    for (Frame& frame : frames) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].session, 1 + i);
        EXPECT_EQ(frames[i].key, standard.frames[i].key);
        EXPECT_EQ(frames[i].timestamp, i * standard.time_gap_ms);
        EXPECT_TRUE(frames[i].pieces_sized);
        EXPECT_EQ(frames[i].bytes, Bytes(standard.frames[i].data)) << "frame " << i;
    }
    EXPECT_TRUE(frames[0].key);

    // Audio packets met while frames were read are kept by the peer, so some must have arrived by
    // the third frame.
    ASSERT_FALSE(peer.audio.empty());
    device::AudioHeader audio;
    ASSERT_TRUE(device::ParseAudioHeader(peer.audio[0].bytes, audio));
    EXPECT_EQ(audio.flag, device::FLAG_AUDIO_SPEEX);
    EXPECT_EQ(audio.length, 200);  // ten 20-byte frames

    // The session is registered asynchronously, so the test waits before reading the message log.
    // The log holds each message's decrypted text as received.
    ASSERT_TRUE(WaitFor([&] { return camera.SessionCount() == 1; }));
    std::vector<std::string> seen = camera.Messages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], device::MessageText(ConnectMessage(SID)));
    EXPECT_EQ(seen[1], "{\"type\":\"startup\"}\n");
    EXPECT_EQ(camera.CurrentBitRate(), BIT_RATE_STANDARD);
}

// An AAC camera announces its codec and 16000 Hz rate in the answer, and its audio payloads are
// whole ADTS frames.
TEST_F(SimCamera, AacCameraAnnouncesItsRateAndSendsAdtsFrames) {
    CameraServer& camera = StartCamera(CameraAudio::Aac);
    DevicePeer peer;
    ASSERT_TRUE(peer.Connect(camera.Port()));
    Json::Value answer;
    ASSERT_TRUE(peer.Handshake(answer));
    EXPECT_EQ(answer["audioType"], Json::Value("aac"));
    EXPECT_EQ(answer["audioSample"], Json::Value("16000"));
    ASSERT_TRUE(peer.Startup());
    Frame frame;
    while (peer.audio.size() < 3) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    uint32_t previous = 0;
    for (size_t i = 0; i < peer.audio.size(); ++i) {
        device::AudioHeader header;
        ASSERT_TRUE(device::ParseAudioHeader(peer.audio[i].bytes, header));
        EXPECT_EQ(header.flag, device::FLAG_AUDIO_AAC);
        const std::string payload = peer.audio[i].bytes.substr(device::AUDIO_HEADER_BYTES);
        ASSERT_EQ(payload.size(), header.length);
        ASSERT_GE(payload.size(), 7u);
        EXPECT_EQ(static_cast<unsigned char>(payload[0]), 0xFF);  // ADTS sync word
        EXPECT_EQ(static_cast<unsigned char>(payload[1]) & 0xF0, 0xF0);
        // Bits 2..5 of the third ADTS byte are the sampling-frequency index.
        EXPECT_EQ((static_cast<unsigned char>(payload[2]) >> 2) & 0x0F, 8);  // 16000 Hz
        if (i > 0) {
            // 1024 samples at 16000 Hz last 64 ms, so timestamps step by 64.
            EXPECT_EQ(header.timestamp - previous, 64u);  // 1024 samples
        }
        previous = header.timestamp;
    }
}

// Control messages, keep-alives included, are logged verbatim after the connect and startup
// messages.
TEST_F(SimCamera, RecordsControlMessagesAsSent) {
    CameraServer& camera = StartCamera();
    DevicePeer peer;
    ASSERT_TRUE(peer.OpenStream(camera.Port()));
    std::vector<Json::Value> sent;
    for (const char* cmd : {"running", "pause"}) {
        Json::Value keep_alive = Control(cmd);
        // The two keep-alives carry control_number "0" and "1", taken from the vector's size
        // before each push.
        keep_alive["control_number"] = std::to_string(sent.size());
        sent.push_back(keep_alive);
    }
    for (const char* cmd : {"turnLeft", "turnUp", "turnRight", "turnDown"}) {
        sent.push_back(Control(cmd));
    }
    for (const Json::Value& message : sent) ASSERT_TRUE(peer.Send(message));

    // The first two log entries are connect and startup, so the sent messages start at index 2.
    ASSERT_TRUE(WaitFor([&] { return camera.Messages().size() == 2 + sent.size(); }));
    std::vector<std::string> seen = camera.Messages();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(seen[2 + i], device::MessageText(sent[i]));
    }
    // A message under another key is counted, not recorded.
    ASSERT_TRUE(peer.Send(Control("running"), OTHER_KEY));
    // The wrong key is the only difference from a logged message, so the count of unreadable
    // messages rises while the log stays the same length.
    ASSERT_TRUE(WaitFor([&] { return camera.UnreadableMessages() == 1; }));
    EXPECT_EQ(camera.Messages().size(), 2 + sent.size());
    EXPECT_EQ(camera.CurrentPan(), PanPosition{});  // no pan streams: turns are only noted
}

// The switch must land on a smooth key frame carrying Annex B start codes with smooth's SPS and
// PPS ahead of its own data, and the frame that follows continues the smooth stream.
TEST_F(SimCamera, ResetBitRateSwitchesAtAKeyFrameThatCarriesTheNewParameterSets) {
    CameraServer& camera = StartCamera();
    const EncodedStream& smooth = *TinyStreams().smooth;
    DevicePeer peer;
    ASSERT_TRUE(peer.OpenStream(camera.Port()));
    Frame frame;
    // One frame in, so the reset arrives mid-stream.
    ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);

    Json::Value reset = Control("resetBitRate");
    // "88000" selects the smooth definition.
    reset["bitRate"] = "88000";
    ASSERT_TRUE(peer.Send(reset));
    const std::string params = StartCode() + Bytes(smooth.sps) + StartCode() + Bytes(smooth.pps);
    // Session numbers keep rising by one across the switch.
    uint32_t session = frame.session;
    // The switch lands within one loop of the standard stream.
    int key_index = -1;
    // A tiny stream has 20 frames with a key frame every 10, so 25 frames leave room for the
    // switch to show.
    for (int i = 0; i < 25 && key_index < 0; ++i) {
        ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
        EXPECT_EQ(frame.session, ++session);
        if (frame.key && frame.bytes.compare(0, params.size(), params) == 0) {
            for (size_t k = 0; k < smooth.frames.size(); ++k) {
                if (smooth.frames[k].key && frame.bytes == params + Bytes(smooth.frames[k].data)) {
                    key_index = static_cast<int>(k);
                }
            }
            // A key frame that carries smooth's parameter sets must match one of smooth's key
            // frames exactly.
            ASSERT_GE(key_index, 0) << "key frame with smooth sets but other slices";
        }
    }
    ASSERT_GE(key_index, 0);
    // The frames after it are the smooth stream's, in order.
    for (size_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
        EXPECT_EQ(frame.session, ++session);
        EXPECT_EQ(frame.bytes, Bytes(smooth.frames[(key_index + k) % smooth.frames.size()].data));
    }
    EXPECT_EQ(camera.CurrentBitRate(), BIT_RATE_SMOOTH);

    // A rate that is not one of the three changes nothing.
    reset["bitRate"] = "300000";
    ASSERT_TRUE(peer.Send(reset));
    // Four log entries: connect, startup and the two resets. The three frames read after that give
    // an unknown rate time to show, if it did anything.
    ASSERT_TRUE(WaitFor([&] { return camera.Messages().size() == 4; }));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    EXPECT_EQ(camera.CurrentBitRate(), BIT_RATE_SMOOTH);
}

// Each unfitting connect is closed without a single byte of answer. The recorded end tells them
// apart: a wrong sid or protocol is BadConnect, while a key the camera does not hold is NoConnect.
TEST_F(SimCamera, ConnectMessagesThatDoNotFitAreTurnedAway) {
    CameraServer& camera = StartCamera();
    const struct {
        const char* why;
        Json::Value message;
        const char* key;
        ConnectionEnd end;
    } cases[] = {
        {"another camera", ConnectMessage("0000000000000000"), KEY, ConnectionEnd::BadConnect},
        {"UDT protocol over TCP", ConnectMessage(SID, "3.0"), KEY, ConnectionEnd::BadConnect},
        {"unknown key", ConnectMessage(SID), "Q9q9", ConnectionEnd::NoConnect},
    };
    for (const auto& c : cases) {
        DevicePeer peer;
        ASSERT_TRUE(peer.Connect(camera.Port())) << c.why;
        ASSERT_TRUE(peer.Send(c.message, c.key)) << c.why;
        EXPECT_TRUE(peer.ReadUntilClosed()) << c.why;
        EXPECT_EQ(peer.received_after_close, 0u) << c.why;  // not a byte of answer
        // Ends are recorded asynchronously, so the test waits for one before reading the last
        // entry.
        ASSERT_TRUE(WaitFor([&] { return !camera.Ends().empty(); })) << c.why;
        EXPECT_EQ(camera.Ends().back(), c.end) << c.why;
    }
    // A connect whose identity is not "client" opens no session and counts as one unreadable
    // message.
    Json::Value not_client = ConnectMessage(SID);
    not_client["identity"] = "device";
    DevicePeer peer;
    ASSERT_TRUE(peer.Connect(camera.Port()));
    ASSERT_TRUE(peer.Send(not_client));
    EXPECT_TRUE(peer.ReadUntilClosed());
    EXPECT_EQ(camera.SessionCount(), 0);
    EXPECT_EQ(camera.UnreadableMessages(), 1);
}

// One knob per case; each check reads what the peer sees after startup.
TEST_F(SimCamera, FaultKnobsShowOnTheWire) {
    // Each case starts a camera of its own, so its single recorded end belongs to that case's
    // connection.
    struct Case {
        const char* why;
        std::function<void(CameraKnobs&)> set;
        std::function<void(DevicePeer&)> check;
    };
    const EncodedStream& standard = *TinyStreams().standard;
    const Case cases[] = {
        {"close after 3 frames", [](CameraKnobs& knobs) { knobs.close_after_frames = 3; },
         [&](DevicePeer& peer) {
             Frame frame;
             for (int i = 0; i < 3; ++i) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
             Json::Value message;
             // ReadMessage skips any media in between. The message after the third frame must
             // equal {"cmd":"close"} exactly, with no other members.
             ASSERT_EQ(peer.ReadMessage(message), IoStatus::Ok);
             EXPECT_EQ(message, Json::Value([] {
                           Json::Value close(Json::objectValue);
                           close["cmd"] = "close";
                           return close;
                       }()));
             peer.Close();  // the client hangs up on "close"
         }},
        {"drop inside frame 3", [](CameraKnobs& knobs) { knobs.drop_after_frames = 2; },
         [&](DevicePeer& peer) {
             Frame frame;
             // drop_after_frames = 2 lets two frames through whole.
             for (int i = 0; i < 2; ++i) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
             // The third frame never completes: the link ends inside it.
             EXPECT_EQ(peer.ReadFrame(frame), IoStatus::Closed);
         }},
        {"pieces last first", [](CameraKnobs& knobs) { knobs.reorder_pieces = true; },
         [&](DevicePeer& peer) {
             Frame frame;
             ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
             ASSERT_GT(frame.arrival.size(), 1u);
             // With reorder_pieces the indexes arrive in descending order, yet reassembly by index
             // still yields frame 0 intact.
             EXPECT_TRUE(std::is_sorted(frame.arrival.rbegin(), frame.arrival.rend()));
             EXPECT_EQ(frame.bytes, Bytes(standard.frames[0].data));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CameraServer& camera = StartCamera();
        c.set(camera.Knobs());
        DevicePeer peer;
        ASSERT_TRUE(peer.OpenStream(camera.Port()));
        c.check(peer);
        peer.Close();
        // All three knobs still record the end as Streamed.
        ASSERT_TRUE(WaitFor([&] { return camera.Ends().size() == 1; }));
        EXPECT_EQ(camera.Ends()[0], ConnectionEnd::Streamed);
        // Destroys this case's camera before the next case starts one.
        m_Camera.reset();
    }
}

// One camera for all three blocks. Each knob is set, used by a fresh peer and then cleared, so it
// does not leak into the next block.
TEST_F(SimCamera, KnobsBeforeTheAnswer) {
    CameraServer& camera = StartCamera();
    {
        camera.Knobs().refuse = true;
        DevicePeer peer;
        ASSERT_TRUE(peer.Connect(camera.Port()));
        // Refusal closes the socket before any byte is sent.
        EXPECT_TRUE(peer.ReadUntilClosed());
        EXPECT_EQ(camera.Ends().back(), ConnectionEnd::Refused);
        camera.Knobs().refuse = false;
    }
    {
        camera.Knobs().video_before_answer = true;
        DevicePeer peer;
        ASSERT_TRUE(peer.Connect(camera.Port()));
        ASSERT_TRUE(peer.Send(ConnectMessage(SID)));
        Packet first;
        // With video_before_answer the first packet is video. media_before stays 0, so the answer
        // comes straight after that one packet.
        ASSERT_EQ(peer.Read(first), IoStatus::Ok);
        EXPECT_EQ(first.flag, device::FLAG_VIDEO);
        Json::Value answer;
        int media_before = 0;
        ASSERT_EQ(peer.ReadMessage(answer, &media_before), IoStatus::Ok);
        EXPECT_EQ(media_before, 0);
        EXPECT_EQ(answer["type"], Json::Value("connect"));
        camera.Knobs().video_before_answer = false;
    }
    {
        camera.Knobs().never_answer = true;
        DevicePeer peer;
        ASSERT_TRUE(peer.Connect(camera.Port()));
        ASSERT_TRUE(peer.Send(ConnectMessage(SID)));
        // The log holds two connects: one from the previous block's peer and one from this one, so
        // this one has been received.
        ASSERT_TRUE(WaitFor([&] { return camera.Messages().size() == 2; }));
        // The camera holds the line without a word.
        Packet packet;
        // Nothing arrives within 300 ms.
        EXPECT_EQ(peer.Read(packet, 300), IoStatus::TimedOut);
        camera.Knobs().never_answer = false;
    }
}

TEST_F(SimCamera, SilenceStopsMediaUntilLifted) {
    CameraServer& camera = StartCamera();
    DevicePeer peer;
    ASSERT_TRUE(peer.OpenStream(camera.Port()));
    Frame frame;
    ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    // Silencing stops the camera sending media but leaves the connection open.
    camera.Knobs().silent = true;
    // Whatever was in flight drains; then nothing comes.
    Packet packet;
    // Drains whatever was already queued; the loop ends at the first 300 ms gap.
    while (peer.Read(packet, 300) == IoStatus::Ok) {
    }
    // With the camera silent, FramesSent must stay still too. After the knob is lifted it rises,
    // and whole frames arrive again.
    const int64_t frozen = camera.FramesSent();
    EXPECT_EQ(peer.Read(packet, 300), IoStatus::TimedOut);
    EXPECT_EQ(camera.FramesSent(), frozen);
    camera.Knobs().silent = false;
    ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    EXPECT_TRUE(WaitFor([&] { return camera.FramesSent() > frozen; }));
}

TEST_F(SimCamera, ConnectionsBeyondTheCapAreClosedAndStopEndsTheRest) {
    // A cap of one connection, so the second peer is over the cap.
    CameraServer& camera = StartCamera(CameraAudio::Speex, 1);
    DevicePeer first;
    ASSERT_TRUE(first.OpenStream(camera.Port()));

    DevicePeer second;
    ASSERT_TRUE(second.Connect(camera.Port()));
    // The refused peer gets no data and sees only the close.
    EXPECT_TRUE(second.ReadUntilClosed());
    EXPECT_EQ(camera.Ends().back(), ConnectionEnd::Refused);

    Frame frame;
    ASSERT_EQ(first.ReadFrame(frame), IoStatus::Ok);
    const uint16_t port = camera.Port();
    // Stop hangs up on the open session, and the listening port stops accepting.
    camera.Stop();
    EXPECT_TRUE(first.ReadUntilClosed());
    DevicePeer late;
    EXPECT_FALSE(late.Connect(port));
}

// Start fails when a definition's stream is missing, and also for an AAC camera whose sample rate
// has no ADTS index.
TEST_F(SimCamera, RefusesToStartWithoutEveryDefinition) {
    CameraConfig config;
    config.sid = SID;
    config.streams = TinyStreams();
    config.streams.hd = nullptr;
    CameraServer camera(config);
    EXPECT_FALSE(camera.Start());
    config.streams = TinyStreams();
    config.audio = CameraAudio::Aac;
    config.aac_sample_hz = 12345;  // no ADTS rate
    CameraServer odd_rate(config);
    EXPECT_FALSE(odd_rate.Start());
}

// ---- pan/tilt ----

// A position's first encoding, on a machine busy with other work.
constexpr int ENCODE_WAIT_MS = 60000;
// Frames that may come before a switch shows: whatever queued in the socket
// while the test waited for the encoder, then up to one loop of the stream.
constexpr int MAX_FRAMES_BEFORE_SWITCH = 2000;

// Reads until a key frame of `stream` arrives (with its parameter sets
// ahead, as after every switch) and checks the next frames follow it.
// The key frame's index in `stream`, or -1.
int ReadUntilSwitchedTo(DevicePeer& peer, const EncodedStream& stream) {
    // Every switch prefixes its key frame with the new stream's parameter sets, so only a key
    // frame equal to this prefix plus one of the stream's key frames counts.
    const std::string params = StartCode() + Bytes(stream.sps) + StartCode() + Bytes(stream.pps);
    Frame frame;
    // Frames from the old stream, or key frames that do not match, are skipped. The search gives
    // up after MAX_FRAMES_BEFORE_SWITCH frames or a failed read, and returns -1.
    for (int i = 0; i < MAX_FRAMES_BEFORE_SWITCH; ++i) {
        if (peer.ReadFrame(frame) != IoStatus::Ok) return -1;
        for (size_t k = 0; frame.key && k < stream.frames.size(); ++k) {
            if (!stream.frames[k].key || frame.bytes != params + Bytes(stream.frames[k].data)) {
                continue;
            }
            // The two following frames must be the stream's next ones, wrapping modulo its frame
            // count.
            for (size_t next = 1; next <= 2; ++next) {
                if (peer.ReadFrame(frame) != IoStatus::Ok) return -1;
                const EncodedFrame& expected = stream.frames[(k + next) % stream.frames.size()];
                EXPECT_EQ(frame.bytes, Bytes(expected.data)) << "frame " << k + next;
            }
            return static_cast<int>(k);
        }
    }
    return -1;
}

// A resetBitRate control message carrying the requested rate as a string.
Json::Value ResetBitRate(const std::string& bit_rate) {
    Json::Value reset = Control("resetBitRate");
    reset["bitRate"] = bit_rate;
    return reset;
}

// Adds a pan cache built from the three tiny recipes. The tests read its Known, Failed and WaitFor
// to follow the encoding done behind the camera.
class SimCameraPan : public SimCamera {
protected:
    // A camera with a pan cache, streaming to `peer`.
    CameraServer& StartStreaming(DevicePeer& peer) {
        CameraServer& camera = StartCamera(CameraAudio::Speex, 8, m_Pan);
        Frame frame;
        // Reads one frame, so the stream is running before the first turn.
        EXPECT_TRUE(peer.OpenStream(camera.Port()) && peer.ReadFrame(frame) == IoStatus::Ok);
        return camera;
    }

    std::shared_ptr<PanStreams> m_Pan = std::make_shared<PanStreams>(TinyRecipes());
};

// A loop in pieces: the camera plays its first piece, then each later piece
// as it was encoded once for everybody, then starts over.
TEST_F(SimCamera, PlaysTheLoopPieceAfterPiece) {
    constexpr int kPieces = 3;
    // Three pieces with turning off. Piece 0 is the camera's own standard stream, and pieces 1 and
    // 2 come from the cache, waited for here before any peer connects.
    auto pieces = std::make_shared<PanStreams>(TinyRecipes(), kPieces, Turning::Off);
    CameraServer& camera = StartCamera(CameraAudio::Speex, 8, pieces);
    std::vector<std::shared_ptr<const EncodedStream>> loop = {TinyStreams().standard};
    for (int piece = 1; piece < kPieces; ++piece) {
        loop.push_back(pieces->WaitFor(BIT_RATE_STANDARD, {}, ENCODE_WAIT_MS, piece));
        ASSERT_NE(loop.back(), nullptr) << piece;
    }
    DevicePeer peer;
    ASSERT_TRUE(peer.OpenStream(camera.Port()));
    // All pieces must have the same frame count. Two rounds show the loop wrapping from the last
    // piece back to piece 0.
    const std::size_t frames = loop[0]->frames.size();
    for (int round = 0; round < 2; ++round) {
        for (int piece = 0; piece < kPieces; ++piece) {
            const EncodedStream& stream = *loop[piece];
            ASSERT_EQ(stream.frames.size(), frames);
            const std::string params =
                StartCode() + Bytes(stream.sps) + StartCode() + Bytes(stream.pps);
            for (std::size_t i = 0; i < frames; ++i) {
                SCOPED_TRACE(::testing::Message()
                             << "round " << round << " piece " << piece << " frame " << i);
                Frame frame;
                ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
                const EncodedFrame& expected = stream.frames[i];
                EXPECT_EQ(frame.key, expected.key);
                // The answer's parameter sets serve the first piece; after
                // that every key frame brings them along.
                const bool inline_sets = expected.key && (round > 0 || piece > 0);
                // Round 0, piece 0, frame 0 is the only key frame without inline sets.
                ASSERT_EQ(frame.bytes, (inline_sets ? params : "") + Bytes(expected.data));
            }
        }
    }
    EXPECT_EQ(camera.CurrentBitRate(), BIT_RATE_STANDARD);
}

// Each step lands on a position not seen before: the session alone asks for
// it, and the view follows at a key frame once it is encoded.
TEST_F(SimCameraPan, TurnsAndDefinitionChangesKeepEachOther) {
    DevicePeer peer;
    CameraServer& camera = StartStreaming(peer);
    const struct {
        const char* why;
        Json::Value message;
        int bit_rate;
        PanPosition at;
    } steps[] = {
        {"left", Control("turnLeft"), BIT_RATE_STANDARD, {-1, 0}},
        {"smooth keeps the pan", ResetBitRate("88000"), BIT_RATE_SMOOTH, {-1, 0}},
        {"up keeps smooth", Control("turnUp"), BIT_RATE_SMOOTH, {-1, -1}},
        {"HD keeps the pan", ResetBitRate("1200000"), BIT_RATE_HD, {-1, -1}},
        {"right twice, back past the centre", Control("turnRight"), BIT_RATE_HD, {0, -1}},
        {"", Control("turnRight"), BIT_RATE_HD, {1, -1}},
        {"down to the middle row", Control("turnDown"), BIT_RATE_HD, {1, 0}},
    };
    // Each step reaches a new position, so the cache's Known count rises by one per step.
    int known = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        ASSERT_TRUE(peer.Send(step.message));
        ++known;
        // Waits for the request to be registered before waiting for the encoding itself.
        ASSERT_TRUE(WaitFor([&] { return m_Pan->Known() == known; }));
        std::shared_ptr<const EncodedStream> view =
            m_Pan->WaitFor(step.bit_rate, step.at, ENCODE_WAIT_MS);
        ASSERT_NE(view, nullptr);
        ASSERT_GE(ReadUntilSwitchedTo(peer, *view), 0);
        EXPECT_EQ(camera.CurrentPan(), step.at);
        EXPECT_EQ(camera.CurrentBitRate(), step.bit_rate);
    }
    // No encoding in the cache failed.
    EXPECT_EQ(m_Pan->Failed(), 0);
    // Back to the centre: the camera's own streams, nothing encoded.
    ASSERT_TRUE(peer.Send(Control("turnLeft")));
    // The last step left the view at {1, 0}, so one turn left reaches {0, 0}. The view then goes
    // back to the camera's own HD stream, and Known stays the same.
    ASSERT_GE(ReadUntilSwitchedTo(peer, *TinyStreams().hd), 0);
    EXPECT_EQ(camera.CurrentPan(), PanPosition{});
    EXPECT_EQ(m_Pan->Known(), known);
}

TEST_F(SimCameraPan, StepsStopAtTheEdgeOfTheRange) {
    DevicePeer peer;
    CameraServer& camera = StartStreaming(peer);
    const struct {
        const char* cmd;
        int times;
        PanPosition at;  // where the view ends up
    } moves[] = {
        // Steps past the edge are dropped, not owed: one step back leaves it.
        {"turnRight", PAN_STEP_LIMIT + 3, {PAN_STEP_LIMIT, 0}},
        {"turnLeft", 1, {PAN_STEP_LIMIT - 1, 0}},
        {"turnUp", 2 * PAN_STEP_LIMIT + 1, {PAN_STEP_LIMIT - 1, -PAN_STEP_LIMIT}},
        {"turnRight", 1, {PAN_STEP_LIMIT, -PAN_STEP_LIMIT}},
    };
    // Only the final position of each move is waited for. Turns past the edge are clamped, so
    // PAN_STEP_LIMIT + 3 turns right stop at PAN_STEP_LIMIT, and one turn left then gives
    // PAN_STEP_LIMIT - 1.
    for (const auto& move : moves) {
        SCOPED_TRACE(move.cmd);
        for (int i = 0; i < move.times; ++i) ASSERT_TRUE(peer.Send(Control(move.cmd)));
        std::shared_ptr<const EncodedStream> view =
            m_Pan->WaitFor(BIT_RATE_STANDARD, move.at, ENCODE_WAIT_MS);
        ASSERT_NE(view, nullptr);
        ASSERT_GE(ReadUntilSwitchedTo(peer, *view), 0);
        EXPECT_EQ(camera.CurrentPan(), move.at);
    }
    EXPECT_EQ(m_Pan->Failed(), 0);
}

TEST_F(SimCameraPan, MalformedTurnsAreRecordedAndChangeNothing) {
    DevicePeer peer;
    CameraServer& camera = StartStreaming(peer);
    std::vector<Json::Value> sent;
    // Wrong case, a trailing space, an unknown command and an empty command are all valid JSON, so
    // they are logged but must not turn.
    for (const char* cmd : {"turnleft", "TURNLEFT", "turnLeft ", "turnSideways", ""}) {
        sent.push_back(Control(cmd));
    }
    // A wrong type, a missing type and a cmd that is a number, an array or an object: each is
    // logged and changes nothing.
    Json::Value message = Control("turnLeft");
    message["type"] = "ptz";
    sent.push_back(message);
    message.removeMember("type");
    sent.push_back(message);
    message["type"] = "control";
    message["cmd"] = 3;
    sent.push_back(message);
    message["cmd"] = Json::Value(Json::arrayValue);
    message["cmd"].append("turnLeft");
    sent.push_back(message);
    message["cmd"] = Json::Value(Json::objectValue);
    message["cmd"]["turnLeft"] = "1";
    sent.push_back(message);
    for (const Json::Value& m : sent) ASSERT_TRUE(peer.Send(m));
    // Texts that are not a JSON object (a bare word, a truncated object, an array) are counted as
    // unreadable, not logged.
    const char* unreadable[] = {"turnLeft\n", "{\"type\":\"control\",\"cmd\":\"turnLeft\"",
                                "[\"turnLeft\"]\n"};
    for (const char* text : unreadable) ASSERT_TRUE(peer.SendText(text));

    ASSERT_TRUE(WaitFor([&] {
        return camera.Messages().size() == 2 + sent.size() &&
               camera.UnreadableMessages() == static_cast<int>(std::size(unreadable));
    }));
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(camera.Messages()[2 + i], device::MessageText(sent[i]));
    }
    // A few frames later the stream has had every chance to move.
    const int64_t sent_frames = camera.FramesSent();
    // More than two frames after the last message: enough for any turn or rate change to have
    // shown.
    ASSERT_TRUE(WaitFor([&] { return camera.FramesSent() > sent_frames + 2; }));
    EXPECT_EQ(camera.CurrentPan(), PanPosition{});
    EXPECT_EQ(camera.CurrentBitRate(), BIT_RATE_STANDARD);
    // None of the malformed messages asked the cache for a position.
    EXPECT_EQ(m_Pan->Known(), 0);

    // The session still turns on a well-formed step.
    ASSERT_TRUE(peer.Send(Control("turnDown")));
    std::shared_ptr<const EncodedStream> view =
        m_Pan->WaitFor(BIT_RATE_STANDARD, {0, 1}, ENCODE_WAIT_MS);
    ASSERT_NE(view, nullptr);
    ASSERT_GE(ReadUntilSwitchedTo(peer, *view), 0);
    EXPECT_EQ(camera.CurrentPan(), (PanPosition{0, 1}));
}

// A whole session through a relay in front of the camera.
TEST_F(SimCamera, RelayForwardsAWholeSession) {
    // The peer talks only to the relay, which connects to the camera's port. The camera's log
    // shows the relayed connect, startup and keep-alive, three entries in all.
    CameraServer& camera = StartCamera();
    RelayServer relay("127.0.0.1", camera.Port());
    ASSERT_TRUE(relay.Start());
    DevicePeer peer;
    ASSERT_TRUE(peer.Connect(relay.Port()));
    Json::Value answer;
    ASSERT_TRUE(peer.Handshake(answer));
    EXPECT_EQ(answer["bitRate"], Json::Value("480000"));
    ASSERT_TRUE(peer.Startup());
    Frame frame;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(peer.ReadFrame(frame), IoStatus::Ok);
    EXPECT_EQ(frame.bytes, Bytes(TinyStreams().standard->frames[2].data));
    Json::Value keep_alive = Control("running");
    keep_alive["control_number"] = "0";
    ASSERT_TRUE(peer.Send(keep_alive));
    ASSERT_TRUE(WaitFor([&] { return camera.Messages().size() == 3; }));
    EXPECT_EQ(camera.Messages()[2], device::MessageText(keep_alive));

    // The camera's "close" passes the relay, and so does its hang-up.
    camera.Knobs().close_after_frames = 0;
    Json::Value message;
    ASSERT_EQ(peer.ReadMessage(message), IoStatus::Ok);
    EXPECT_EQ(message["cmd"], Json::Value("close"));
    camera.Stop();
    EXPECT_TRUE(peer.ReadUntilClosed());
    // The relay's forwarded count is one for this single peer.
    EXPECT_EQ(relay.ForwardedCount(), 1);
}

}  // namespace
}  // namespace ovidra::sim::test
