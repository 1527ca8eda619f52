// The JSON messages of a live session: the camera's answer to "connect",
// and every message the client sends. All values travel as JSON strings.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/packet.h"

namespace ovidra::session {

enum class AudioKind { Speex = 0, Aac = 1 };

// The session keeps each parameter set behind a start code in a 63-byte field.
inline constexpr std::size_t MAX_PARAMETER_SET_BYTES = 59;
// Decoding room for one Base64 parameter set; more is refused outright.
inline constexpr std::size_t MAX_PARAMETER_SET_DECODED_BYTES = 260;
inline constexpr int SPEEX_SAMPLE_RATE_HZ = 8000;
// The frame intervals a stream may announce (100 to 1 frames a second).
inline constexpr int MIN_TIME_GAP_MS = 10;
inline constexpr int MAX_TIME_GAP_MS = 1000;

struct StreamParams {
    int width = 0;
    int height = 0;
    int time_gap_ms = 0;
    int bit_rate = 0;  // bits per second
    AudioKind audio = AudioKind::Speex;
    int sample_rate_hz = SPEEX_SAMPLE_RATE_HZ;
    std::string sps;  // 00 00 00 01 + the parameter set
    std::string pps;
};

// Reads the answer to "connect". `type` must be the string "connect";
// width, height, timeGap and bitRate must be strings, each read like atoi
// (leading blanks and sign, digits up to the first other character, nothing
// usable = 0, saturating at the int range); timeGap must then lie within
// MIN_TIME_GAP_MS..MAX_TIME_GAP_MS. No audioType: Speex at 8000 Hz;
// "aac" (exactly): AAC at audioSample, which must be a string reading as a
// positive number; any other audioType fails. sps and pps must be non-empty
// Base64 strings of at most 59 decoded bytes: the decoder cannot start
// without them. `params` is written only on success.
bool ParseConnectAnswer(const Json::Value& answer, StreamParams& params);

// The readings the connect answers of every session kind share. A decimal
// member must be a JSON string, read like atoi as above; a parameter set a
// non-empty Base64 string of at most 59 decoded bytes, kept behind its start
// code. False (and `out` untouched) otherwise.
bool DecimalStringMember(const Json::Value& object, const char* key, int& out);
bool ParameterSetMember(const Json::Value& object, const char* key, std::string& out);

// "%s,%s" of the user id and the local MAC text.
std::string MakeUmac(std::string_view user_id, std::string_view mac_text);

// route_code: 2, 3, 4 or 5 (written as decimal text). The protocol is "v2.0"
// over TCP and "3.0" over UDT.
Json::Value BuildConnectMessage(std::string_view umac, std::string_view sid, int route_code,
                                Transport transport);
Json::Value BuildStartupMessage();
// TCP keep-alive: "running" while device audio is on, "pause" while it is off.
Json::Value BuildKeepAliveMessage(bool audio_on, std::string_view umac,
                                  std::uint32_t control_number);
Json::Value BuildUdtKeepAliveMessage(std::string_view umac);

enum class PtzStep { Left, Right, Up, Down };
Json::Value BuildPtzStepMessage(PtzStep step, std::string_view umac);

// The three definitions use 88000, 480000 and 1200000.
Json::Value BuildResetBitRateMessage(int bit_rate, std::string_view umac);

}  // namespace ovidra::session
