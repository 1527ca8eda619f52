// Reads an MP4 file back with libavformat and decodes its video with
// libavcodec, so tests check what a player would find.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ovidra::test {

struct Mp4Facts {
    bool opened = false;
    std::string format;
    int streams = 0;
    AVRational time_base{0, 1};
    int codec_id = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;
    // Per sample, in the stream's time base: the step to the next sample's
    // time (the last one: what the track's end leaves it).
    std::vector<int64_t> durations;
    std::vector<int64_t> dts;
    int64_t track_duration = 0;  // the stream's duration after reading every sample
    std::vector<bool> keys;
    int pictures = 0;       // decoded
    int decode_errors = 0;  // packets the decoder refused
};

inline Mp4Facts ProbeMp4(const std::string& path) {
    Mp4Facts facts;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return facts;
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams < 1) {
        avformat_close_input(&fmt);
        return facts;
    }
    facts.opened = true;
    facts.format = fmt->iformat->name;
    facts.streams = static_cast<int>(fmt->nb_streams);
    const AVStream* st = fmt->streams[0];
    facts.time_base = st->time_base;
    facts.codec_id = st->codecpar->codec_id;
    facts.width = st->codecpar->width;
    facts.height = st->codecpar->height;
    facts.extradata.assign(st->codecpar->extradata,
                           st->codecpar->extradata + st->codecpar->extradata_size);

    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec != nullptr) {
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) < 0) avcodec_free_context(&dec);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (dec != nullptr && avcodec_receive_frame(dec, frame) >= 0) {
            ++facts.pictures;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            facts.dts.push_back(pkt->dts);
            facts.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            if (dec != nullptr) {
                if (avcodec_send_packet(dec, pkt) < 0) ++facts.decode_errors;
                drain();
            }
        }
        av_packet_unref(pkt);
    }
    if (dec != nullptr) {
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    facts.track_duration = fmt->streams[0]->duration;
    for (std::size_t i = 0; i < facts.dts.size(); ++i)
        facts.durations.push_back(i + 1 < facts.dts.size()
                                      ? facts.dts[i + 1] - facts.dts[i]
                                      : facts.track_duration - (facts.dts[i] - facts.dts[0]));
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return facts;
}

// The top-level boxes of an ISO media file: type and size, up to the first
// one that is cut short (a file whose writer was killed).
struct Box {
    std::string type;
    uint64_t size = 0;
};

inline std::vector<Box> TopLevelBoxes(const std::string& path, bool* cut_short = nullptr) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Box> boxes;
    std::size_t at = 0;
    if (cut_short != nullptr) *cut_short = false;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) |
                        (uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
        const std::string type(bytes.begin() + static_cast<long>(at) + 4,
                               bytes.begin() + static_cast<long>(at) + 8);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[at + 8 + i];
        }
        if (size < 8 || at + size > bytes.size()) {
            if (cut_short != nullptr) *cut_short = true;
            break;
        }
        boxes.push_back({type, size});
        at += size;
    }
    if (at < bytes.size() && cut_short != nullptr) *cut_short = true;
    return boxes;
}

// The time scale of the movie header (mvhd), 0 when there is none.
inline uint32_t MovieTimeScale(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("mvhd");
    if (at == std::string::npos || at + 4 + 16 > bytes.size()) return 0;
    const std::size_t version = static_cast<uint8_t>(bytes[at + 4]);
    const std::size_t field = at + 4 + 4 + (version == 1 ? 16 : 8);
    if (field + 4 > bytes.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[field + i]);
    return v;
}

// Fragments that are whole: a moof followed by its whole mdat.
inline int WholeFragments(const std::vector<Box>& boxes) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat") ++n;
    return n;
}

}  // namespace ovidra::test
