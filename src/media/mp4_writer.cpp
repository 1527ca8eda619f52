/*
 * Muxes length-prefixed H.264 samples into a fragmented MP4 file through libavformat. Open creates
 * the file, sets up one video stream with the avcC record as extradata and writes the header.
 * WriteSample turns each index into a timestamp and flushes after each write. Close writes the
 * trailer unless a write failed; unique_ptr deleters free the context and packet on every early
 * return.
 */
#include "media/mp4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace ovidra::media {
namespace {

constexpr int MAX_SIDE = 8192;
constexpr AVRational TIME_BASE = {1, MP4_TIME_SCALE};

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Media);
}

}  // namespace

void Mp4Writer::ContextDeleter::operator()(AVFormatContext* p) const {
    // The I/O context is closed only for formats that own a file, and only if it was opened.
    if (p->pb != nullptr && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
}

void Mp4Writer::PacketDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}

Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer() {
    Close();
}

bool Mp4Writer::Open(const std::string& path, const Mp4Track& track) {
    Close();
    if (track.width < 1 || track.height < 1 || track.width > MAX_SIDE ||
        track.height > MAX_SIDE || track.avcc.size() < 7 || track.avcc.size() > 4096 ||
        track.sample_duration < 1 || path.empty())
        return false;
    // The packet is allocated once and reused for every sample of every file.
    if (!m_Packet) m_Packet.reset(av_packet_alloc());
    if (!m_Packet) return false;

    // Created here, exclusively, so an existing recording is never replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes Open fail when the path already exists; the empty file is reopened by avio_open
    // below.
    if (fd < 0) return false;
    ::close(fd);
    // From here on, any failure deletes the file Open created, so no empty or partial file is left
    // behind.
    auto fail = [&path](const char* step) {
        Log().warn("MP4 file {}: {} failed", path, step);
        ::unlink(path.c_str());
        return false;
    };

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0 || raw == nullptr)
        return fail("muxer set-up");
    std::unique_ptr<AVFormatContext, ContextDeleter> context(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (stream == nullptr) return fail("track set-up");
    stream->time_base = TIME_BASE;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = track.width;
    par->height = track.height;
    // The context frees extradata when it is freed, hence av_mallocz; the zeroed padding is what
    // libavcodec readers expect.
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(track.avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return fail("track set-up");
    std::memcpy(par->extradata, track.avcc.data(), track.avcc.size());
    par->extradata_size = static_cast<int>(track.avcc.size());

    if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("open");
    AVDictionary* options = nullptr;
    // Fragmented output: the header holds no samples, a fragment starts at each key frame and
    // lasts at most MAX_FRAGMENT_US, so the file stays readable up to its last flushed fragment.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", MAX_FRAGMENT_US, 0);
    av_dict_set_int(&options, "movie_timescale", MP4_TIME_SCALE, 0);
    av_dict_set_int(&options, "video_track_timescale", MP4_TIME_SCALE, 0);
    const int header = avformat_write_header(raw, &options);
    // avformat_write_header removes the options it used, so any entry left was not recognised.
    const AVDictionaryEntry* unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (unused != nullptr) Log().warn("MP4 muxer ignored the option {}", unused->key);
    av_dict_free(&options);
    if (header < 0) return fail("header");
    avio_flush(raw->pb);
    if (raw->pb->error < 0) return fail("header write");

    m_Context = std::move(context);
    m_Path = path;
    m_SampleDuration = track.sample_duration;
    m_LastIndex = -1;
    m_EndTime = 0;
    m_Samples = 0;
    m_Failed = false;
    return true;
}

bool Mp4Writer::WriteSample(const uint8_t* data, std::size_t bytes, bool key, int64_t index) {
    if (!m_Context || m_Failed || data == nullptr || bytes == 0 || bytes > INT_MAX / 2 ||
        index <= m_LastIndex)
        return false;
    AVFormatContext* ctx = m_Context.get();
    AVPacket* pkt = m_Packet.get();
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = static_cast<int>(bytes);
    pkt->stream_index = 0;
    // Example: a sample duration of 3000 and index 5 give pts 15000 and an end time of 18000.
    pkt->pts = pkt->dts = index * m_SampleDuration;
    pkt->duration = m_SampleDuration;
    pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The muxer may change the stream's time base while writing the header, so timestamps are
    // converted from TIME_BASE.
    av_packet_rescale_ts(pkt, TIME_BASE, ctx->streams[0]->time_base);
    const int ret = av_write_frame(ctx, pkt);
    // The packet borrows the caller's bytes; clearing it keeps the reused packet from pointing at
    // them.
    pkt->data = nullptr;
    pkt->size = 0;
    // A finished fragment goes to the file system at once.
    if (ret >= 0) avio_flush(ctx->pb);
    if (ret < 0 || ctx->pb->error < 0) {
        // The failure is sticky: later samples are refused and Close skips the trailer.
        m_Failed = true;
        return false;
    }
    m_LastIndex = index;
    m_EndTime = (index + 1) * m_SampleDuration;
    ++m_Samples;
    return true;
}

bool Mp4Writer::Close() {
    if (!m_Context) return true;
    AVFormatContext* ctx = m_Context.get();
    bool ok = !m_Failed && av_write_trailer(ctx) >= 0;
    // The I/O context is closed even after a failure, so the deleter then finds pb null and only
    // frees the context.
    if (avio_closep(&ctx->pb) < 0) ok = false;
    m_Context.reset();
    return ok;
}

}  // namespace ovidra::media
