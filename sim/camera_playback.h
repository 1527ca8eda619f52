// A stand-in camera playing back its Micro-SD recording on one connection:
// the connect answer for the requested hour (playback-initTime,
// playbackGap), then paced video from that hour whose clock shows the
// recording time, with silent AAC sound; "jump", "playback-pause" and
// "playback-play" are honoured, and at the end of the recording the camera
// says "close" and waits for the client to hang up.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/camera_server.h"
#include "sim/recorded_video.h"

namespace ovidra::sim {

// The connection as the camera's connection thread holds it.
class CameraLink {
public:
    virtual ~CameraLink() = default;
    virtual bool SendBytes(std::string_view bytes) = 0;
    virtual bool SendJson(const Json::Value& message) = 0;
    // Waits up to `wait_ms` for one client packet, records it and hands a
    // readable message to the handler; false once the connection is over.
    virtual bool Poll(int wait_ms) = 0;
    // Reads and records the client's messages until it hangs up or the
    // camera stops.
    virtual void DrainUntilGone() = 0;
    virtual bool Stopping() const = 0;
    virtual void OnMessages(std::function<void(const Json::Value&)> handler) = 0;
};

struct RecordingHour {
    int year = 0, month = 0, day = 0, hour = 0;
};

// "%d%02d%02d-%02d" as the client sends it (a year of 1 to 9999); false for
// anything else or a field out of range.
bool ParseRequestDate(std::string_view text, RecordingHour& out);

class CameraPlayback {
public:
    CameraPlayback(CameraLink& link, const CameraConfig& config, CameraPlaybackReport& report);

    // Reads the request and makes the recording's first pictures ready.
    // False: the camera cannot play it (the connection ends).
    bool Prepare(const std::string& request_date);
    bool SendAnswer();
    // Streams until the client goes or the camera stops.
    void Stream();

private:
    void OnMessage(const Json::Value& message);
    bool SendNextFrame();  // false once the connection is over
    bool SendAudio();
    int SecondOfDay() const;

    CameraLink& m_Link;
    const CameraConfig& m_Config;
    CameraPlaybackReport& m_Report;
    RecordedVideo* m_Video = nullptr;

    RecordingHour m_Hour;
    int m_StartSecond = 0;  // of the day, where the recording starts
    int m_Fps = 1;
    int64_t m_Frame = 0;     // the next frame to send, counted from the start
    int64_t m_EndFrame = 0;  // playbackGap in frames
    bool m_Paused = false;
    uint32_t m_FrameSession = 1;
    uint64_t m_AudioIndex = 0;
    int m_AacHz = 8000;
    std::string m_AacFrame;
    std::shared_ptr<const EncodedStream> m_First;  // the answer's parameter sets
};

}  // namespace ovidra::sim
