/*
 * Reads the camera's connect answer into StreamParams and builds every JSON message the client
 * sends, with all numbers written as JSON strings. Member and StringOf fetch typed members by
 * lookup, and Control builds the shared "control" skeleton (type, cmd, umac) that the keep-alive,
 * PTZ and bit-rate messages extend. ParseConnectAnswer checks the type, the four decimal members,
 * timeGap's range, the audio kind and both parameter sets into a local copy, and moves it into the
 * caller's params only after every check passes.
 */
#include "session/connect_answer.h"

#include <climits>

#include "cloud/ciphers.h"
#include "cloud/json_util.h"

namespace ovidra::session {

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};

// find over a pointer range returns null for a missing key and does not add the member, unlike
// operator[].
const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.find(key, key + std::char_traits<char>::length(key));
}

bool StringOf(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value* member = Member(object, key);
    // A member that is present but not a string, such as a JSON number, is refused rather than
    // converted.
    if (member == nullptr || !member->isString()) return false;
    out = member->asString();
    return true;
}

Json::Value Control(const char* cmd, std::string_view umac) {
    Json::Value message(Json::objectValue);
    message["type"] = "control";
    message["cmd"] = cmd;
    message["umac"] = std::string(umac);
    return message;
}

}  // namespace

bool DecimalStringMember(const Json::Value& object, const char* key, int& out) {
    std::string text;
    if (!StringOf(object, key, text)) return false;
    out = cloud::DecimalValue(text);
    return true;
}

bool ParameterSetMember(const Json::Value& object, const char* key, std::string& out) {
    std::string text;
    std::string decoded;
    // Text that does not decode as Base64 is refused.
    if (!StringOf(object, key, text) || !cloud::Base64Decode(text, decoded)) return false;
    // Empty sets are refused; the 59-byte cap lets the start code plus the set fit the session's
    // 63-byte field.
    if (decoded.empty() || decoded.size() > MAX_PARAMETER_SET_DECODED_BYTES ||
        decoded.size() > MAX_PARAMETER_SET_BYTES) {
        return false;
    }
    // The output holds the start code followed by the set. Example: 20 decoded bytes give a
    // 24-byte out.
    out.assign(kStartCode, sizeof(kStartCode));
    out += decoded;
    return true;
}

bool ParseConnectAnswer(const Json::Value& answer, StreamParams& params) {
    if (!answer.isObject()) return false;
    std::string type;
    if (!StringOf(answer, "type", type) || type != "connect") return false;

    // Everything is filled into a local copy, so a refused answer leaves params untouched.
    StreamParams read;
    if (!DecimalStringMember(answer, "width", read.width) ||
        !DecimalStringMember(answer, "height", read.height) ||
        !DecimalStringMember(answer, "timeGap", read.time_gap_ms) ||
        !DecimalStringMember(answer, "bitRate", read.bit_rate)) {
        return false;
    }
    // The frame timer ticks every timeGap: beyond this range a stream never
    // plays (a tick of minutes) or spins the timer.
    if (read.time_gap_ms < MIN_TIME_GAP_MS || read.time_gap_ms > MAX_TIME_GAP_MS) return false;

    const Json::Value* audio_type = Member(answer, "audioType");
    // A JSON null audioType is treated like a missing one.
    if (audio_type == nullptr || audio_type->isNull()) {
        read.audio = AudioKind::Speex;
        read.sample_rate_hz = SPEEX_SAMPLE_RATE_HZ;
    } else if (audio_type->isString() && audio_type->asString() == "aac") {
        read.audio = AudioKind::Aac;
        // A missing audioSample, non-string text, or a value of 0 or less fails the answer.
        if (!DecimalStringMember(answer, "audioSample", read.sample_rate_hz) ||
            read.sample_rate_hz <= 0) {
            return false;
        }
    } else {
        return false;
    }

    if (!ParameterSetMember(answer, "sps", read.sps) || !ParameterSetMember(answer, "pps", read.pps)) {
        return false;
    }
    params = std::move(read);
    return true;
}

std::string MakeUmac(std::string_view user_id, std::string_view mac_text) {
    std::string umac(user_id);
    // Example: user "u1" and MAC text "m" give "u1,m".
    umac += ',';
    umac += mac_text;
    return umac;
}

Json::Value BuildConnectMessage(std::string_view umac, std::string_view sid, int route_code,
                                Transport transport) {
    Json::Value message(Json::objectValue);
    message["type"] = "connect";
    message["identity"] = "client";
    message["umac"] = std::string(umac);
    message["sid"] = std::string(sid);
    message["netType"] = "4";
    message["link-type"] = std::to_string(route_code);
    message["video-playback"] = "0";
    // Any transport other than Tcp gets "3.0".
    message["protocol"] = transport == Transport::Tcp ? "v2.0" : "3.0";
    return message;
}

Json::Value BuildStartupMessage() {
    Json::Value message(Json::objectValue);
    message["type"] = "startup";
    return message;
}

Json::Value BuildKeepAliveMessage(bool audio_on, std::string_view umac,
                                  std::uint32_t control_number) {
    Json::Value message = Control(audio_on ? "running" : "pause", umac);
    // The counter is sent as decimal text, like every other number in these messages.
    message["control_number"] = std::to_string(control_number);
    return message;
}

Json::Value BuildUdtKeepAliveMessage(std::string_view umac) {
    return Control("running", umac);
}

Json::Value BuildPtzStepMessage(PtzStep step, std::string_view umac) {
    // The initial value also covers a step value outside the four cases.
    const char* cmd = "turnLeft";
    switch (step) {
        case PtzStep::Left:
            cmd = "turnLeft";
            break;
        case PtzStep::Right:
            cmd = "turnRight";
            break;
        case PtzStep::Up:
            cmd = "turnUp";
            break;
        case PtzStep::Down:
            cmd = "turnDown";
            break;
    }
    return Control(cmd, umac);
}

Json::Value BuildResetBitRateMessage(int bit_rate, std::string_view umac) {
    Json::Value message = Control("resetBitRate", umac);
    message["bitRate"] = std::to_string(bit_rate);
    return message;
}

}  // namespace ovidra::session
