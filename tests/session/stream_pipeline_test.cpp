// The stream pipeline's parts composed without a live session, over a
// socket pair: a second kind of exchange, the framing loop feeding the frame
// pump and its sinks, and stopping a link while a receive waits on it.
#include "session/stream_pipeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cloud/ciphers.h"
#include "cloud/json_util.h"
#include "session/device_message.h"
#include "session/picture_sink.h"
#include "sim/h264_source.h"
#include "support/live_support.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

constexpr char kKey[] = "k3y9";

// A peer on the other end of the pair, writing and reading the device
// stream's packets with the client's own writers.
class Peer {
public:
    explicit Peer(int fd) : m_Fd(fd) {}
    ~Peer() { ::close(m_Fd); }

    void Write(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            const ssize_t n = ::send(m_Fd, p, bytes, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            p += n;
            bytes -= static_cast<std::size_t>(n);
        }
    }
    void WriteMessage(const Json::Value& message) {
        std::vector<uint8_t> packet;
        ASSERT_EQ(SealDeviceMessage(message, kKey, packet), SealResult::Sealed);
        Write(packet.data(), packet.size());
    }
    // A whole frame in pieces of VIDEO_PIECE_BYTES.
    void WriteFrame(const std::vector<uint8_t>& data, bool key, uint32_t session) {
        const std::size_t pieces = (data.size() + VIDEO_PIECE_BYTES - 1) / VIDEO_PIECE_BYTES;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t at = i * VIDEO_PIECE_BYTES;
            const std::size_t len = std::min(VIDEO_PIECE_BYTES, data.size() - at);
            VideoHeader h;
            h.length = static_cast<uint16_t>(len);
            h.predicted = !key;
            h.frame_session = session;
            h.timestamp = session * 40;
            h.packet_count = static_cast<int16_t>(pieces);
            h.packet_index = static_cast<int16_t>(i);
            const auto header = WriteVideoHeader(h);
            Write(header.data(), header.size());
            Write(data.data() + at, len);
        }
    }
    // Reads one sealed message.
    bool ReadMessage(Json::Value& out) {
        std::vector<uint8_t> packet(DEVICE_MESSAGE_HEADER_BYTES);
        if (!ReadExact(packet.data(), packet.size())) return false;
        DeviceMessageHeader h;
        if (!ParseDeviceMessageHeader(packet, h) || h.length <= 0) return false;
        packet.resize(DEVICE_MESSAGE_HEADER_BYTES + static_cast<std::size_t>(h.length));
        if (!ReadExact(packet.data() + DEVICE_MESSAGE_HEADER_BYTES, h.length)) return false;
        return OpenDeviceMessage(packet, kKey, out) == OpenResult::Opened;
    }

private:
    bool ReadExact(uint8_t* p, std::size_t bytes) {
        while (bytes > 0) {
            const ssize_t n = ::recv(m_Fd, p, bytes, 0);
            if (n <= 0) return false;
            p += n;
            bytes -= static_cast<std::size_t>(n);
        }
        return true;
    }
    int m_Fd;
};

// A session kind of its own: asks for a recorded hour and takes an answer
// that carries the stream's parameters under another type.
class RecordedHourExchange final : public ConnectExchange {
public:
    Json::Value Request(const StreamContext& context, Transport) const override {
        Json::Value m;
        m["type"] = "play";
        m["sid"] = context.sid;
        m["date"] = "20140506-08";
        return m;
    }
    bool TakeAnswer(const Json::Value& answer, StreamParams& params) override {
        if (cloud::StringMember(answer, "type") != "play") return false;
        Json::Value as_connect = answer;
        as_connect["type"] = "connect";
        m_InitTime = cloud::StringMember(answer, "initTime");
        return ParseConnectAnswer(as_connect, params);
    }
    Json::Value GoAhead() const override {
        Json::Value m;
        m["type"] = "control";
        m["cmd"] = "play";
        return m;
    }
    std::string m_InitTime;
};

struct CountingSink final : FrameSink {
    void OnFrame(const FrameSlot& slot) override {
        ++frames;
        keys += slot.key_frame ? 1 : 0;
        bytes += slot.byte_count;
    }
    std::atomic<int> frames{0}, keys{0};
    std::atomic<uint64_t> bytes{0};
};

struct CountingTarget final : PictureTarget {
    bool WantsPictures() override { return shown.load(); }
    void Present(const Picture& picture) override {
        ++presented;
        width = picture.width;
    }
    std::atomic<bool> shown{true};
    std::atomic<int> presented{0}, width{0};
};

const sim::EncodedStream& SmallStream() {
    static const sim::EncodedStream stream = [] {
        sim::SyntheticOptions o;
        o.label = "PIPE";
        o.width = 160;
        o.height = 96;
        o.gop = 5;
        o.frames = 20;
        o.bit_rate = 88000;
        sim::EncodedStream s;
        EXPECT_TRUE(sim::EncodeSyntheticStream(o, s));
        return s;
    }();
    return stream;
}

std::string WithStartCode(const std::vector<uint8_t>& nal) {
    return std::string("\0\0\0\1", 4) + std::string(nal.begin(), nal.end());
}

// A picture sink on the small stream, fed its frames by index as the frame
// pump would hand them on.
struct FedSink {
    explicit FedSink(PictureTarget& target, PictureGrabber* grabber = nullptr) : pictures(target) {
        const sim::EncodedStream& s = SmallStream();
        params.width = s.width;
        params.height = s.height;
        params.sps = WithStartCode(s.sps);
        params.pps = WithStartCode(s.pps);
        pictures.SetGrabber(grabber);
        EXPECT_TRUE(pictures.Init(params));
        slot.data = std::make_unique<uint8_t[]>(FRAME_BUFFER_BYTES);
    }
    void Feed(std::size_t index) {
        const sim::EncodedFrame& f = SmallStream().frames[index];
        std::memcpy(slot.data.get(), f.data.data(), f.data.size());
        slot.byte_count = static_cast<uint32_t>(f.data.size());
        slot.key_frame = f.key ? 1 : 0;
        pictures.OnFrame(slot);
    }
    PictureSink pictures;
    StreamParams params;
    FrameSlot slot;
};

class StreamPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        m_ClientFd = fds[0];
        m_Peer = std::make_unique<Peer>(fds[1]);
        // The peer's end blocks; the client's stays non-blocking, as a real link.
        const int flags = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
        m_Context.stop = &m_Stop;
        m_Context.sid = "00000000000000p1";
        m_Context.umac = "demo,00:11:22:33:44:55";
        m_Context.device_key = kKey;
        m_Context.fail = [this](const char* why) {
            m_Failure = why;
            ++m_Failures;
        };
    }

    Json::Value Answer() const {
        const sim::EncodedStream& s = SmallStream();
        Json::Value a;
        a["type"] = "play";
        a["width"] = std::to_string(s.width);
        a["height"] = std::to_string(s.height);
        a["timeGap"] = "10";
        a["bitRate"] = "88000";
        a["sps"] = cloud::Base64Encode(std::string(s.sps.begin(), s.sps.end()));
        a["pps"] = cloud::Base64Encode(std::string(s.pps.begin(), s.pps.end()));
        a["initTime"] = "20140506083015";
        return a;
    }

    platform::StopToken m_Stop;
    StreamContext m_Context;
    int m_ClientFd = -1;
    std::unique_ptr<Peer> m_Peer;
    std::string m_Failure;
    std::atomic<int> m_Failures{0};
};

TEST_F(StreamPipelineTest, AnotherSessionKindRunsOnTheSameParts) {
    StreamPipeline pipeline(m_Context, MakeTcpLink(platform::UniqueFd(m_ClientFd)));
    RecordedHourExchange exchange;
    auto connected = std::async(std::launch::async, [&] { return pipeline.Connect(exchange); });

    Json::Value request;
    ASSERT_TRUE(m_Peer->ReadMessage(request));
    EXPECT_EQ(request["type"], "play");
    EXPECT_EQ(request["date"], "20140506-08");
    // Media before the answer is skipped, not taken for it.
    m_Peer->WriteFrame(SmallStream().frames[0].data, true, 99);
    m_Peer->WriteMessage(Answer());
    ASSERT_EQ(connected.get(), ExchangeResult::Done);
    Json::Value go;
    ASSERT_TRUE(m_Peer->ReadMessage(go));
    EXPECT_EQ(go["cmd"], "play");
    EXPECT_EQ(exchange.m_InitTime, "20140506083015");
    EXPECT_EQ(pipeline.Params().width, 160);
    EXPECT_EQ(pipeline.Params().time_gap_ms, 10);

    // The pump hands each whole frame to every sink in order; the hook runs
    // before each take.
    CountingSink counter;
    CountingTarget target;
    PictureSink pictures(target);
    ASSERT_TRUE(pictures.Init(pipeline.Params()));
    pipeline.Pump().AddSink(counter);
    pipeline.Pump().AddSink(pictures);
    std::atomic<int> hooks{0};
    pipeline.Pump().SetBeforeTake([&] { ++hooks; });
    std::atomic<int> messages{0};
    pipeline.SetMessageHandler([&](const Json::Value& m) {
        ++messages;
        return cloud::StringMember(m, "cmd") == "close" ? MessageVerdict::EndStream
                                                        : MessageVerdict::Continue;
    });
    ASSERT_TRUE(pipeline.Start("TestReceive", "TestTimer"));

    const sim::EncodedStream& s = SmallStream();
    uint64_t sent_bytes = 0;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        m_Peer->WriteFrame(s.frames[i].data, s.frames[i].key, static_cast<uint32_t>(i + 1));
        sent_bytes += s.frames[i].data.size();
    }
    Json::Value note;
    note["type"] = "control";
    note["cmd"] = "note";
    m_Peer->WriteMessage(note);
    // The pump keeps the newest frame until another follows it.
    ASSERT_TRUE(WaitFor([&] { return counter.frames.load() == int(s.frames.size()) - 1; }, 20s));
    EXPECT_EQ(counter.keys.load(), 4);
    EXPECT_EQ(counter.bytes.load(), sent_bytes - s.frames.back().data.size());
    ASSERT_TRUE(WaitFor([&] { return target.presented.load() >= 10; }, 10s));
    EXPECT_EQ(target.width.load(), 160);
    EXPECT_GE(hooks.load(), counter.frames.load());
    EXPECT_EQ(messages.load(), 1);
    EXPECT_EQ(m_Failures.load(), 0);

    // The session kind's handler ends the stream; the pipeline reports it.
    Json::Value close;
    close["type"] = "control";
    close["cmd"] = "close";
    m_Peer->WriteMessage(close);
    ASSERT_TRUE(WaitFor([&] { return m_Failures.load() == 1; }, 10s));
    EXPECT_EQ(m_Failure, "camera sent close; ReceiveLoop");
    m_Stop.Raise();
    pipeline.Stop();
}

// A hidden target costs no decoding: the frames since the last key frame
// are kept, and the first frame once shown brings the current picture at
// once, without waiting for the next key frame.
TEST_F(StreamPipelineTest, HiddenTargetKeepsFramesAndCatchesUpWhenShown) {
    const sim::EncodedStream& s = SmallStream();  // a key frame every 5
    CountingTarget target;
    FedSink sink(target);
    PictureSink& pictures = sink.pictures;
    auto feed = [&](std::size_t index) { sink.Feed(index); };
    ASSERT_TRUE(s.frames[5].key && !s.frames[8].key && !s.frames[9].key);

    feed(0);  // shown: decoded and presented
    EXPECT_EQ(target.presented.load(), 1);
    target.shown = false;
    for (std::size_t i = 1; i <= 8; ++i) feed(i);
    EXPECT_EQ(pictures.PicturesDecoded(), 1u);  // nothing while hidden
    EXPECT_EQ(pictures.KeptFrames(), 4u);       // frames 5..8: since the key frame
    target.shown = true;
    feed(9);
    // 5..8 caught up, 9 decoded; only the newest converted.
    EXPECT_EQ(pictures.PicturesDecoded(), 6u);
    EXPECT_EQ(pictures.PicturesConverted(), 2u);
    EXPECT_EQ(target.presented.load(), 2);
    EXPECT_EQ(pictures.KeptFrames(), 0u);

    // Hidden between key frames: the kept run goes on from the last picture
    // decoded, so showing it again needs no key frame either.
    target.shown = false;
    for (std::size_t i = 10; i <= 13; ++i) feed(i);
    EXPECT_EQ(pictures.KeptFrames(), 4u);
    EXPECT_EQ(pictures.PicturesDecoded(), 6u);
    target.shown = true;
    feed(14);
    EXPECT_EQ(pictures.PicturesDecoded(), 11u);
    EXPECT_EQ(target.presented.load(), 3);
    feed(15);  // a key frame
    EXPECT_EQ(target.presented.load(), 4);
}

// A snapshot of a hidden stream: the grabber's wish makes it decode the kept
// frames and the frame at hand, nothing is presented, and the frames after
// it are kept as a continuation, so showing the stream later needs no key frame.
TEST_F(StreamPipelineTest, AGrabberMakesAHiddenTargetDecodeAndTheKeptRunGoesOnFromThere) {
    struct Grabber final : PictureGrabber {
        bool WantsPicture() override { return wants; }
        void TakePicture(const VideoDecoder& decoder) override {
            ++taken;
            Picture picture;
            ASSERT_TRUE(decoder.ConvertLastTo(0, 0, bgr, picture));
            width = picture.width;
            rows.assign(picture.bgr, picture.bgr + picture.stride * picture.height);
        }
        bool wants = false;
        int taken = 0, width = 0;
        std::vector<uint8_t> bgr, rows;
    };
    const sim::EncodedStream& s = SmallStream();  // a key frame every 5
    CountingTarget target;
    target.shown = false;
    Grabber grabber;
    FedSink sink(target, &grabber);
    PictureSink& pictures = sink.pictures;
    const StreamParams& params = sink.params;
    auto feed = [&](std::size_t index) { sink.Feed(index); };
    // What a decoder that saw every frame shows at frame 7.
    VideoDecoder reference;
    ASSERT_TRUE(reference.Init(params.sps, params.pps, s.width, s.height));
    for (std::size_t i = 0; i <= 7; ++i)
        reference.Decode(s.frames[i].data.data(), s.frames[i].data.size());
    std::vector<uint8_t> expected_bgr;
    Picture expected;
    ASSERT_TRUE(reference.ConvertLastTo(0, 0, expected_bgr, expected));

    for (std::size_t i = 0; i <= 6; ++i) feed(i);
    EXPECT_EQ(pictures.PicturesDecoded(), 0u);
    EXPECT_EQ(pictures.KeptFrames(), 2u);  // 5 and 6
    grabber.wants = true;
    feed(7);
    EXPECT_EQ(grabber.taken, 1);
    EXPECT_EQ(grabber.width, s.width);
    ASSERT_EQ(grabber.rows.size(), static_cast<std::size_t>(expected.stride) * expected.height);
    EXPECT_EQ(std::memcmp(grabber.rows.data(), expected.bgr, grabber.rows.size()), 0);
    EXPECT_EQ(pictures.PicturesDecoded(), 3u);  // 5, 6, 7
    EXPECT_EQ(pictures.PicturesConverted(), 0u);
    EXPECT_EQ(target.presented.load(), 0);

    grabber.wants = false;
    feed(8);
    EXPECT_EQ(pictures.KeptFrames(), 1u);
    ASSERT_FALSE(s.frames[9].key);
    target.shown = true;
    feed(9);  // 8 and 9 decoded: no wait for the key frame at 10
    EXPECT_EQ(target.presented.load(), 1);
    EXPECT_EQ(pictures.PicturesDecoded(), 5u);
    EXPECT_EQ(grabber.taken, 1);
}

// A receive that waits on a silent peer ends when the link is shut down (or
// the peer stays silent past the idle time-out), never by itself otherwise.
TEST_F(StreamPipelineTest, ShutdownEndsABlockedReceive) {
    std::unique_ptr<DeviceLink> link = MakeTcpLink(platform::UniqueFd(m_ClientFd));
    std::atomic<bool> returned{false};
    auto receive = std::async(std::launch::async, [&] {
        const std::uint8_t* view = nullptr;
        const platform::IoResult r = link->Peek(1, platform::kNoIdleTimeout, view);
        returned = true;
        return r;
    });
    // Still waiting while the peer says nothing and nobody stops it.
    EXPECT_EQ(receive.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(returned.load());
    link->Shutdown();
    ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(receive.get(), platform::IoResult::Stopped);

    // A send after the shutdown moves nothing.
    const uint8_t byte = 1;
    EXPECT_EQ(link->SendWhole(&byte, 1), platform::IoResult::Stopped);
}

TEST_F(StreamPipelineTest, SilentPeerEndsTheReceiveAfterTheIdleTimeOut) {
    std::unique_ptr<DeviceLink> link = MakeTcpLink(platform::UniqueFd(m_ClientFd));
    const std::uint8_t* view = nullptr;
    m_Peer->Write("ab", 2);
    EXPECT_EQ(link->Peek(4, 200, view), platform::IoResult::TimedOut);
}

TEST(StopTokenTest, RaiseWakesASleeperAndClearRearms) {
    platform::StopToken token;
    EXPECT_FALSE(token.WaitFor(1));
    auto sleeper = std::async(std::launch::async, [&] { return token.WaitFor(60000); });
    token.Raise();
    ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sleeper.get());
    EXPECT_TRUE(token.WaitFor(60000));  // stays raised
    token.Clear();
    EXPECT_FALSE(token.Raised());
    EXPECT_FALSE(token.WaitFor(1));
}

}  // namespace
}  // namespace ovidra::session
