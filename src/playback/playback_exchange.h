// The messages of an SD-card playback stream: the connect exchange that asks
// for a recorded hour ("video-playback" 1 with the request date), the
// camera's answer with the recording's start and length, and the client's
// control messages (keep-alive, jump, play, pause).
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "playback/play_time.h"
#include "session/connect_exchange.h"

namespace ovidra::playback {

// AAC sample rate of an answer that names none.
inline constexpr int kDefaultAacSampleHz = 8000;

// What the answer says beyond the stream parameters every session kind has.
struct RecordingParams {
    int gap_s = 0;  // playbackGap: the seconds that can be played
    StartTime start;
};

// The answer: "type" "connect"; width, height, timeGap and playbackGap as
// decimal strings (playbackGap 0 .. kMaxPlaybackGapS); "playback-initTime"
// as ParseInitTime reads it; sps and pps as the live answer has them. The
// audio is AAC, at "audioSample" when "audioType" is "aac" (a decimal string
// of a positive rate), else at 8000 Hz. Nothing is written unless all holds.
bool ParsePlaybackAnswer(const Json::Value& answer, session::StreamParams& params,
                         RecordingParams& recording);

class PlaybackConnectExchange final : public session::ConnectExchange {
public:
    explicit PlaybackConnectExchange(std::string request_date)
        : m_RequestDate(std::move(request_date)) {}

    Json::Value Request(const session::StreamContext& context,
                        session::Transport transport) const override;
    bool TakeAnswer(const Json::Value& answer, session::StreamParams& params) override;
    Json::Value GoAhead() const override;

    // Valid once TakeAnswer accepted the answer.
    const RecordingParams& Recording() const { return m_Recording; }

private:
    const std::string m_RequestDate;
    RecordingParams m_Recording;
};

enum class PlaybackCommand : int { Jump = 0, Play = 1, Pause = 2 };

// "type" "control", "cmd" "running", "umac".
Json::Value BuildPlaybackKeepAlive(std::string_view umac);
// "jump" with "point" (seconds as decimal text), "playback-play" or
// "playback-pause".
Json::Value BuildPlaybackControl(PlaybackCommand command, int point_s, std::string_view umac);

}  // namespace ovidra::playback
