// Reading the camera's connect answer and writing the client's messages.
#include "session/connect_answer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cloud/ciphers.h"
#include "cloud/json_util.h"
#include "session/device_message.h"

namespace ovidra::session {
namespace {

// An SPS-like byte string of `size` bytes (never all zero).
std::string ParameterSet(std::size_t size, char first) {
    // Each byte is first plus 13 times its index, wrapping in char, so neighbouring bytes always
    // differ and a dropped, doubled or shifted byte shows up in any comparison.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i * 13);
    return bytes;
}

// Both sets are well under the 60-byte size the table later refuses, so the base answer built from
// them is accepted.
const std::string kSps = ParameterSet(20, 0x67);
const std::string kPps = ParameterSet(4, 0x68);

// Every numeric field is a JSON string, which the parser requires: the table refuses the same
// width given as a JSON number. No audioType is set, so an accepted parse of this answer yields
// Speex at 8000 Hz.
Json::Value Answer() {
    Json::Value answer(Json::objectValue);
    answer["type"] = "connect";
    answer["width"] = "1280";
    answer["height"] = "720";
    answer["timeGap"] = "40";
    answer["bitRate"] = "480000";
    answer["sps"] = cloud::Base64Encode(kSps);
    answer["pps"] = cloud::Base64Encode(kPps);
    return answer;
}

// The explicit length 4 is needed: built from the literal alone, the string would stop at the
// first zero byte and be empty. A 20-byte set comes back as 24 bytes.
std::string WithStartCode(const std::string& set) {
    return std::string("\x00\x00\x00\x01", 4) + set;
}

TEST(ConnectAnswerParse, AcceptedAnswerFillsEveryField) {
    StreamParams params;
    ASSERT_TRUE(ParseConnectAnswer(Answer(), params));
    EXPECT_EQ(params.width, 1280);
    EXPECT_EQ(params.height, 720);
    EXPECT_EQ(params.time_gap_ms, 40);
    EXPECT_EQ(params.bit_rate, 480000);
    EXPECT_EQ(params.audio, AudioKind::Speex);
    EXPECT_EQ(params.sample_rate_hz, 8000);
    EXPECT_EQ(params.sps, WithStartCode(kSps));
    EXPECT_EQ(params.pps, WithStartCode(kPps));
}

// Every row changes a fresh copy of the base answer. The audio fields matter only for accepted
// rows, so refused rows leave them at their defaults.
TEST(ConnectAnswerParse, AnswerTable) {
    struct Case {
        const char* what;
        void (*change)(Json::Value&);
        bool accepted;
        AudioKind audio = AudioKind::Speex;
        int sample_rate_hz = 0;
    };
    const Case cases[] = {
        {"no audioType: Speex at 8000", [](Json::Value&) {}, true, AudioKind::Speex, 8000},
        {"null audioType: Speex at 8000", [](Json::Value& a) { a["audioType"] = Json::Value(); },
         true, AudioKind::Speex, 8000},
        {"aac with its sample rate",
         [](Json::Value& a) {
             // Choosing aac makes audioSample required, and it must be a string with a non-zero
             // value; the rows below drop each of these in turn.
             a["audioType"] = "aac";
             a["audioSample"] = "16000";
         },
         true, AudioKind::Aac, 16000},
        {"AAC in upper case",
         [](Json::Value& a) {
             // Names are matched case-sensitively: "AAC" is refused, as are "Connect" and "connect
             // " for type.
             a["audioType"] = "AAC";
             a["audioSample"] = "16000";
         },
         false},
        {"speex named", [](Json::Value& a) { a["audioType"] = "speex"; }, false},
        {"audioType as a number", [](Json::Value& a) { a["audioType"] = 1; }, false},
        {"aac without audioSample", [](Json::Value& a) { a["audioType"] = "aac"; }, false},
        {"aac with audioSample as a number",
         [](Json::Value& a) {
             // The same rate as a JSON number is refused; the field's type is checked, not just
             // its value.
             a["audioType"] = "aac";
             a["audioSample"] = 16000;
         },
         false},
        {"aac with audioSample 0",
         [](Json::Value& a) {
             // A rate of zero is refused even though it parses.
             a["audioType"] = "aac";
             a["audioSample"] = "0";
         },
         false},
        {"width as a JSON number", [](Json::Value& a) { a["width"] = 1280; }, false},
        {"height as null", [](Json::Value& a) { a["height"] = Json::Value(); }, false},
        {"timeGap as an object",
         [](Json::Value& a) { a["timeGap"] = Json::Value(Json::objectValue); }, false},
        {"missing bitRate", [](Json::Value& a) { a.removeMember("bitRate"); }, false},
        {"type Connect", [](Json::Value& a) { a["type"] = "Connect"; }, false},
        {"type connect with a space", [](Json::Value& a) { a["type"] = "connect "; }, false},
        {"type missing", [](Json::Value& a) { a.removeMember("type"); }, false},
        {"type as an array", [](Json::Value& a) { a["type"] = Json::Value(Json::arrayValue); },
         false},
        {"sps of 59 bytes",
         [](Json::Value& a) { a["sps"] = cloud::Base64Encode(ParameterSet(59, 1)); }, true,
         AudioKind::Speex, 8000},
        {"sps of 60 bytes",
         [](Json::Value& a) { a["sps"] = cloud::Base64Encode(ParameterSet(60, 1)); }, false},
        {"pps of 60 bytes",
         [](Json::Value& a) { a["pps"] = cloud::Base64Encode(ParameterSet(60, 1)); }, false},
        {"sps of 261 bytes",
         [](Json::Value& a) { a["sps"] = cloud::Base64Encode(ParameterSet(261, 1)); }, false},
        {"empty sps", [](Json::Value& a) { a["sps"] = ""; }, false},
        {"missing pps", [](Json::Value& a) { a.removeMember("pps"); }, false},
        {"sps not Base64", [](Json::Value& a) { a["sps"] = "Z2Q*AB=="; }, false},
        {"sps as a number", [](Json::Value& a) { a["sps"] = 5; }, false},
    };
    // Starting from Answer() each time keeps one row's change from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value answer = Answer();
        c.change(answer);
        StreamParams params;
        // The sentinel -7 cannot come from the base answer's "1280", so it shows whether a refused
        // answer wrote anything into the output. On success, width must be overwritten to 1280.
        params.width = -7;
        ASSERT_EQ(ParseConnectAnswer(answer, params), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(params.audio, c.audio);
            EXPECT_EQ(params.sample_rate_hz, c.sample_rate_hz);
            EXPECT_EQ(params.width, 1280);
        } else {
            EXPECT_EQ(params.width, -7);  // untouched on failure
        }
    }
}

// 59 bytes is the largest set accepted; with the start code it becomes 63 bytes, with nothing
// trimmed or cut.
TEST(ConnectAnswerParse, FiftyNineByteParameterSetIsKeptWhole) {
    const std::string sps = ParameterSet(59, 0x27);
    Json::Value answer = Answer();
    answer["sps"] = cloud::Base64Encode(sps);
    StreamParams params;
    ASSERT_TRUE(ParseConnectAnswer(answer, params));
    EXPECT_EQ(params.sps.size(), 63u);
    EXPECT_EQ(params.sps, WithStartCode(sps));
}

// Parsing skips leading spaces, takes one sign and stops at the first non-digit: "640x480" gives
// 640, and "0x10" gives 0 because reading stops at the x. Values out of int range are clamped to
// INT_MAX or INT_MIN.
TEST(ConnectAnswerParse, NumbersReadLikeAtoi) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"640", 640},
        {"640x480", 640},
        {"  25", 25},
        {"+7", 7},
        {"-40", -40},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
        {"0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json::Value answer = Answer();
        answer["width"] = c.text;
        StreamParams params;
        // Width is not range-checked, so even 0 or -40 still gives an accepted answer.
        ASSERT_TRUE(ParseConnectAnswer(answer, params));
        EXPECT_EQ(params.width, c.value);
    }
}

// A frame interval the frame timer cannot run at is a bad answer.
TEST(ConnectAnswerParse, TimeGapOutsideItsRangeIsRefused) {
    // The accepted range is 10 to 1000 inclusive. "abc" reads as 0 and is refused; the
    // twenty-digit value clamps to INT_MAX, which is then over 1000.
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"10", true},   {"40", true},  {"1000", true},       {"9", false},
        {"1001", false}, {"0", false}, {"-40", false},        {"abc", false},
        {"2147483647", false},         {"99999999999999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json::Value answer = Answer();
        answer["timeGap"] = c.text;
        StreamParams params;
        EXPECT_EQ(ParseConnectAnswer(answer, params), c.accepted);
    }
}

// Only a JSON object is read: null, a bare string and an array holding a valid answer are all
// refused.
TEST(ConnectAnswerParse, NonObjectAnswersFail) {
    StreamParams params;
    EXPECT_FALSE(ParseConnectAnswer(Json::Value(), params));
    EXPECT_FALSE(ParseConnectAnswer(Json::Value("connect"), params));
    Json::Value array(Json::arrayValue);
    array.append(Answer());
    EXPECT_FALSE(ParseConnectAnswer(array, params));
}

// MakeUmac joins its two parts with a comma, and that string is copied verbatim into the umac
// member of each message below.
TEST(ConnectAnswerMessages, EachMessageHasItsKeysAsStrings) {
    const std::string umac = MakeUmac("u100", "00:11:22:33:44:55");
    EXPECT_EQ(umac, "u100,00:11:22:33:44:55");
    struct Case {
        const char* what;
        Json::Value message;
        const char* compact;
    };
    // The transport picks the protocol string, and the link-type integer argument is written out
    // as a string. For keep-alives, the audio flag picks "running" or "pause", and the largest
    // 32-bit unsigned control number must be written as unsigned decimal.
    const Case cases[] = {
        {"connect over TCP", BuildConnectMessage(umac, "SID0001", 5, Transport::Tcp),
         R"({"identity":"client","link-type":"5","netType":"4","protocol":"v2.0",)"
         R"("sid":"SID0001","type":"connect","umac":"u100,00:11:22:33:44:55",)"
         R"("video-playback":"0"})"},
        {"connect over UDT", BuildConnectMessage(umac, "SID0001", 4, Transport::Udt),
         R"({"identity":"client","link-type":"4","netType":"4","protocol":"3.0",)"
         R"("sid":"SID0001","type":"connect","umac":"u100,00:11:22:33:44:55",)"
         R"("video-playback":"0"})"},
        {"startup", BuildStartupMessage(), R"({"type":"startup"})"},
        {"keep-alive, audio on", BuildKeepAliveMessage(true, umac, 0),
         R"({"cmd":"running","control_number":"0","type":"control",)"
         R"("umac":"u100,00:11:22:33:44:55"})"},
        {"keep-alive, audio off", BuildKeepAliveMessage(false, umac, 4294967295u),
         R"({"cmd":"pause","control_number":"4294967295","type":"control",)"
         R"("umac":"u100,00:11:22:33:44:55"})"},
        {"keep-alive over UDT", BuildUdtKeepAliveMessage(umac),
         R"({"cmd":"running","type":"control","umac":"u100,00:11:22:33:44:55"})"},
        {"turn left", BuildPtzStepMessage(PtzStep::Left, "u,m"),
         R"({"cmd":"turnLeft","type":"control","umac":"u,m"})"},
        {"turn right", BuildPtzStepMessage(PtzStep::Right, "u,m"),
         R"({"cmd":"turnRight","type":"control","umac":"u,m"})"},
        {"turn up", BuildPtzStepMessage(PtzStep::Up, "u,m"),
         R"({"cmd":"turnUp","type":"control","umac":"u,m"})"},
        {"turn down", BuildPtzStepMessage(PtzStep::Down, "u,m"),
         R"({"cmd":"turnDown","type":"control","umac":"u,m"})"},
        {"definition", BuildResetBitRateMessage(1200000, "u,m"),
         R"({"bitRate":"1200000","cmd":"resetBitRate","type":"control","umac":"u,m"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected texts list keys alphabetically, the order Json::Value keeps object members
        // in, and the compact writer ends with a newline.
        EXPECT_EQ(cloud::WriteCompactJson(c.message), std::string(c.compact) + "\n");
        // Even numeric values such as bitRate and link-type must be sent as JSON strings.
        for (const std::string& key : c.message.getMemberNames()) {
            EXPECT_TRUE(c.message[key].isString()) << key;
        }
        // Every message fits one sealed packet and comes back whole.
        std::vector<std::uint8_t> packet;
        // Sealing and opening with the same four-character key must give back an equal value, so
        // no message is too long to seal.
        ASSERT_EQ(SealDeviceMessage(c.message, "k9k9", packet), SealResult::Sealed);
        Json::Value opened;
        ASSERT_EQ(OpenDeviceMessage(packet, "k9k9", opened), OpenResult::Opened);
        EXPECT_EQ(opened, c.message);
    }
}

}  // namespace
}  // namespace ovidra::session
