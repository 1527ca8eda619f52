// One MP4 recording file through libavformat's mp4 muxer: movie and track
// time scale 90000, one H.264 track (avcC from the stream's SPS and PPS),
// one sample per frame. The file is fragmented, a fragment per key frame
// (and at least every few seconds), each handed to the file system as soon
// as it is complete, with the moov written first: a file whose writer was
// killed still opens and plays up to its last whole fragment. A clean close
// adds the fragment index at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace ovidra::media {

inline constexpr int MP4_TIME_SCALE = 90000;

struct Mp4Track {
    int width = 0, height = 0;
    std::vector<uint8_t> avcc;   // MakeAvcC
    int64_t sample_duration = 0;  // in 1 / 90000 s
};

class Mp4Writer {
public:
    // Longest time between two fragments when key frames are rarer.
    static constexpr int64_t MAX_FRAGMENT_US = 10'000'000;

    Mp4Writer();
    ~Mp4Writer();  // Close
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Creates `path`, which must not exist yet, and writes the header.
    // False (nothing left behind) on a bad track, an existing file or any
    // failure of the muxer.
    bool Open(const std::string& path, const Mp4Track& track);
    // One length-prefixed sample at `index` × the sample duration. False when
    // no file is open or the write failed (the file then stays as it was).
    bool WriteSample(const uint8_t* data, std::size_t bytes, bool key, int64_t index);
    // Writes the last fragment and the index and closes the file; false when
    // a write failed. Idempotent.
    bool Close();

    bool IsOpen() const { return m_Context != nullptr; }
    const std::string& Path() const { return m_Path; }
    uint64_t SamplesWritten() const { return m_Samples; }
    // End of the last sample written, in 1 / 90000 s.
    int64_t EndTime() const { return m_EndTime; }

private:
    struct ContextDeleter {
        void operator()(AVFormatContext* p) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const;
    };

    std::unique_ptr<AVFormatContext, ContextDeleter> m_Context;
    std::unique_ptr<AVPacket, PacketDeleter> m_Packet;
    std::string m_Path;
    int64_t m_SampleDuration = 0;
    int64_t m_LastIndex = -1;
    int64_t m_EndTime = 0;
    uint64_t m_Samples = 0;
    bool m_Failed = false;
};

}  // namespace ovidra::media
