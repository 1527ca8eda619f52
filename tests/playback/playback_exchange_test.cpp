// The playback stream's messages: its connect request, the camera's answer
// and the control messages; and the packets a playback stream accepts.
#include "playback/playback_exchange.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include "platform/base64.h"
#include "session/packet.h"

namespace ovidra::playback {
namespace {

std::string Base64(const std::string& bytes) {
    return platform::Base64Encode(bytes);
}

// Builds a valid connect answer in which every value is a string. Each refusal case changes or
// removes one member of it.
Json::Value Answer() {
    Json::Value a(Json::objectValue);
    a["type"] = "connect";
    a["width"] = "640";
    a["height"] = "360";
    a["timeGap"] = "100";
    a["playbackGap"] = "3600";
    a["playback-initTime"] = "20140506083015";
    // sps and pps are given as four raw bytes without a start code.
    a["sps"] = Base64(std::string("\x67\x42\xc0\x1e", 4));
    a["pps"] = Base64(std::string("\x68\xce\x3c\x80", 4));
    return a;
}

TEST(PlaybackAnswerTest, ReadsTheRecordingAndItsSound) {
    session::StreamParams params;
    RecordingParams recording;
    ASSERT_TRUE(ParsePlaybackAnswer(Answer(), params, recording));
    EXPECT_EQ(params.width, 640);
    EXPECT_EQ(params.height, 360);
    EXPECT_EQ(params.time_gap_ms, 100);
    // The parser prepends the four-byte start code 00 00 00 01, so four bytes become eight.
    EXPECT_EQ(params.sps, std::string("\0\0\0\1\x67\x42\xc0\x1e", 8));
    EXPECT_EQ(params.pps, std::string("\0\0\0\1\x68\xce\x3c\x80", 8));
    EXPECT_EQ(recording.gap_s, 3600);
    EXPECT_EQ(PlayTimeText(recording.start, 0), "08:30:15");
    // The recording starts at 08:30:15, and a gap of 3600 s ends it at 09:30:15.
    EXPECT_EQ(PlayTimeText(recording.start, recording.gap_s), "09:30:15");
    // Without audioType the sound is still AAC, at 8000 Hz.
    EXPECT_EQ(params.audio, session::AudioKind::Aac);
    EXPECT_EQ(params.sample_rate_hz, 8000);

    Json::Value aac = Answer();
    aac["audioType"] = "aac";
    aac["audioSample"] = "16000";
    ASSERT_TRUE(ParsePlaybackAnswer(aac, params, recording));
    EXPECT_EQ(params.sample_rate_hz, 16000);
    // Another audio type names no rate: 8000 Hz.
    aac["audioType"] = "speex";
    ASSERT_TRUE(ParsePlaybackAnswer(aac, params, recording));
    EXPECT_EQ(params.sample_rate_hz, 8000);
}

TEST(PlaybackAnswerTest, RefusesWhatCannotBePlayed) {
    struct Case {
        const char* what;
        const char* key;
        Json::Value value;  // null removes the member
    };
    const Case cases[] = {
        {"not a connect answer", "type", "startup"},
        {"no type", "type", Json::Value()},
        {"width as a number", "width", 640},
        {"no height", "height", Json::Value()},
        {"no timeGap", "timeGap", Json::Value()},
        {"no playbackGap", "playbackGap", Json::Value()},
        {"negative playbackGap", "playbackGap", "-1"},
        {"playbackGap over a day", "playbackGap", "86401"},
        {"no initTime", "playback-initTime", Json::Value()},
        {"short initTime", "playback-initTime", "2014050608301"},
        {"initTime hour 24", "playback-initTime", "20140506243015"},
        {"no sps", "sps", Json::Value()},
        {"sps of 60 bytes", "sps", Base64(std::string(60, '\x67'))},
        {"pps not Base64", "pps", "!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value answer = Answer();
        // A null case value removes the member instead of setting it to null.
        if (c.value.isNull())
            answer.removeMember(c.key);
        else
            answer[c.key] = c.value;
        session::StreamParams params;
        // The sentinel 7s show that a refused answer leaves both outputs untouched.
        params.width = 7;
        RecordingParams recording;
        recording.gap_s = 7;
        EXPECT_FALSE(ParsePlaybackAnswer(answer, params, recording));
        EXPECT_EQ(params.width, 7);
        EXPECT_EQ(recording.gap_s, 7);
    }
    Json::Value aac = Answer();
    aac["audioType"] = "aac";
    session::StreamParams params;
    RecordingParams recording;
    // An explicit aac type needs audioSample, unlike the answer with no audioType, which defaults
    // to 8000 Hz.
    EXPECT_FALSE(ParsePlaybackAnswer(aac, params, recording)) << "aac without its rate";
    aac["audioSample"] = "0";
    EXPECT_FALSE(ParsePlaybackAnswer(aac, params, recording)) << "aac at 0 Hz";
    // The same objects parse again after the failures, so a refusal does not stick.
    EXPECT_TRUE(ParsePlaybackAnswer(Answer(), params, recording));
    // A root that is not an object is refused.
    EXPECT_FALSE(ParsePlaybackAnswer(Json::Value("connect"), params, recording));
}

TEST(PlaybackExchangeTest, AsksForTheRecordedHour) {
    session::StreamContext context;
    context.umac = "demo,02-00-00-00-00-01";
    context.sid = "3f9a2c71d04e8b15";
    // The route number appears twice in the request, as both netType and link-type.
    context.route.route = 4;
    PlaybackConnectExchange exchange("20140506-08");
    for (const auto& [transport, protocol] :
         {std::pair{session::Transport::Tcp, "v2.0"}, std::pair{session::Transport::Udt, "3.0"}}) {
        SCOPED_TRACE(protocol);
        const Json::Value m = exchange.Request(context, transport);
        EXPECT_EQ(m["type"], "connect");
        EXPECT_EQ(m["identity"], "client");
        EXPECT_EQ(m["umac"], "demo,02-00-00-00-00-01");
        EXPECT_EQ(m["sid"], "3f9a2c71d04e8b15");
        EXPECT_EQ(m["netType"], "4");
        EXPECT_EQ(m["link-type"], "4");
        EXPECT_EQ(m["video-playback"], "1");
        EXPECT_EQ(m["request-date"], "20140506-08");
        EXPECT_EQ(m["protocol"], protocol);
        // Nine members means the request carries nothing beyond the fields checked above.
        EXPECT_EQ(m.size(), 9u);
    }
    EXPECT_EQ(exchange.GoAhead()["type"], "startup");
    session::StreamParams params;
    // TakeAnswer fills the stream parameters and keeps the recording's parameters for Recording().
    ASSERT_TRUE(exchange.TakeAnswer(Answer(), params));
    EXPECT_EQ(exchange.Recording().gap_s, 3600);
}

TEST(PlaybackExchangeTest, ControlMessages) {
    struct Case {
        Json::Value message;
        const char* cmd;
        const char* point;  // null: no point
    };
    const Case cases[] = {
        {BuildPlaybackKeepAlive("u,m"), "running", nullptr},
        {BuildPlaybackControl(PlaybackCommand::Jump, 1800, "u,m"), "jump", "1800"},
        {BuildPlaybackControl(PlaybackCommand::Play, 5, "u,m"), "playback-play", nullptr},
        {BuildPlaybackControl(PlaybackCommand::Pause, 5, "u,m"), "playback-pause", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(c.message["type"], "control");
        EXPECT_EQ(c.message["cmd"], c.cmd);
        EXPECT_EQ(c.message["umac"], "u,m");
        // No control message carries a control_number member.
        EXPECT_FALSE(c.message.isMember("control_number"));
        if (c.point)
            EXPECT_EQ(c.message["point"], c.point);
        else
            EXPECT_FALSE(c.message.isMember("point"));
    }
}

// Messages, video and AAC on either transport; Speex is not a playback
// packet.
TEST(PlaybackPacketsTest, FlagsOfAPlaybackStream) {
    struct Case {
        uint8_t flag;
        session::Transport transport;
        session::PrefixCheck check;
    };
    using session::PrefixCheck;
    using session::Transport;
    const Case cases[] = {
        {50, Transport::Tcp, PrefixCheck::Ok},  {50, Transport::Udt, PrefixCheck::Ok},
        {70, Transport::Tcp, PrefixCheck::Ok},  {70, Transport::Udt, PrefixCheck::Ok},
        {91, Transport::Tcp, PrefixCheck::Ok},  {91, Transport::Udt, PrefixCheck::Ok},
        {90, Transport::Tcp, PrefixCheck::UnknownFlag},
        {90, Transport::Udt, PrefixCheck::UnknownFlag},
        {51, Transport::Tcp, PrefixCheck::UnknownFlag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flag));
        session::PacketPrefix prefix;
        prefix.flag = c.flag;
        prefix.length = 16;
        // rest is an output of the check; only the returned verdict is tested here.
        std::size_t rest = 0;
        // MediaFlags::Playback selects the playback set of flags; the call further below leaves it
        // out and gets the live stream's set.
        EXPECT_EQ(session::CheckPacketPrefix(prefix, c.transport, rest,
                                             session::MediaFlags::Playback),
                  c.check);
    }
    // The live stream keeps its own: AAC over UDT is unknown there.
    session::PacketPrefix aac;
    aac.flag = 91;
    aac.length = 16;
    std::size_t rest = 0;
    // Flag 91 passes on UDT in a playback stream but is unknown in the live stream.
    EXPECT_EQ(session::CheckPacketPrefix(aac, session::Transport::Udt, rest),
              session::PrefixCheck::UnknownFlag);
}

}  // namespace
}  // namespace ovidra::playback
