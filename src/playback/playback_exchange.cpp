/*
 * Builds and reads the messages of a playback stream. The connect request is the shared connect
 * message plus the playback flag and the request date. The camera's answer is parsed into the
 * common stream parameters and the recording's length and start time; the exchange keeps the
 * latter for the session to read after TakeAnswer. Control messages share one shape, differing
 * only in cmd and point.
 */
#include "playback/playback_exchange.h"

#include "cloud/json_util.h"
#include "session/connect_answer.h"

namespace ovidra::playback {

bool ParsePlaybackAnswer(const Json::Value& answer, session::StreamParams& params,
                         RecordingParams& recording) {
    if (!answer.isObject() || !cloud::HasStringMember(answer, "type") ||
        cloud::StringMember(answer, "type") != "connect")
        return false;
    // Results are built in locals and copied out only at the end, so a rejected answer leaves
    // params and recording untouched.
    session::StreamParams read;
    RecordingParams rec;
    if (!session::DecimalStringMember(answer, "width", read.width) ||
        !session::DecimalStringMember(answer, "height", read.height) ||
        !session::DecimalStringMember(answer, "timeGap", read.time_gap_ms) ||
        !session::DecimalStringMember(answer, "playbackGap", rec.gap_s) || rec.gap_s < 0 ||
        rec.gap_s > kMaxPlaybackGapS)
        return false;
    // A playback-initTime that ParseInitTime rejects fails the whole answer.
    if (!ParseInitTime(cloud::StringMember(answer, "playback-initTime"), rec.start)) return false;
    // AAC at 8000 Hz is set first; only an audioType of exactly "aac" requires a positive
    // audioSample, which then replaces the rate, and any other audioType keeps the default.
    read.audio = session::AudioKind::Aac;
    read.sample_rate_hz = kDefaultAacSampleHz;
    if (cloud::StringMember(answer, "audioType") == "aac" &&
        (!session::DecimalStringMember(answer, "audioSample", read.sample_rate_hz) ||
         read.sample_rate_hz <= 0))
        return false;
    if (!session::ParameterSetMember(answer, "sps", read.sps) ||
        !session::ParameterSetMember(answer, "pps", read.pps))
        return false;
    params = std::move(read);
    recording = rec;
    return true;
}

Json::Value PlaybackConnectExchange::Request(const session::StreamContext& context,
                                             session::Transport transport) const {
    Json::Value message =
        session::BuildConnectMessage(context.umac, context.sid, context.route.route, transport);
    message["video-playback"] = "1";
    message["request-date"] = m_RequestDate;
    return message;
}

bool PlaybackConnectExchange::TakeAnswer(const Json::Value& answer,
                                         session::StreamParams& params) {
    // The recording part of an accepted answer is kept in m_Recording; a rejected answer leaves it
    // as it was.
    return ParsePlaybackAnswer(answer, params, m_Recording);
}

Json::Value PlaybackConnectExchange::GoAhead() const {
    return session::BuildStartupMessage();
}

Json::Value BuildPlaybackKeepAlive(std::string_view umac) {
    // The same message the live stream keeps a UDT link alive with.
    return session::BuildUdtKeepAliveMessage(umac);
}

Json::Value BuildPlaybackControl(PlaybackCommand command, int point_s, std::string_view umac) {
    Json::Value message(Json::objectValue);
    message["type"] = "control";
    // Play and Pause ignore point_s.
    switch (command) {
        case PlaybackCommand::Jump:
            message["cmd"] = "jump";
            // The point is sent as decimal text, not as a JSON number.
            message["point"] = std::to_string(point_s);
            break;
        case PlaybackCommand::Play:
            message["cmd"] = "playback-play";
            break;
        case PlaybackCommand::Pause:
            message["cmd"] = "playback-pause";
            break;
    }
    message["umac"] = std::string(umac);
    return message;
}

}  // namespace ovidra::playback
