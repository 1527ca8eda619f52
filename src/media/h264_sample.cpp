/*
 * Converts H.264 from start-code framing to the length-prefixed framing and avcC record that an
 * MP4 track uses. ToLengthPrefixed walks a frame with NextUnit and copies each non-empty unit
 * behind a PutLength prefix. MakeAvcC takes the SPS and PPS through Unit, which strips the start
 * code and checks the NAL type.
 */
#include "media/h264_sample.h"

#include <cstring>

namespace ovidra::media {
namespace {

constexpr int NAL_SPS = 7;
constexpr int NAL_PPS = 8;

// The first byte after the start code that begins at or after `from`;
// `size` when there is none.
std::size_t NextUnit(const uint8_t* p, std::size_t size, std::size_t from, std::size_t& code_at) {
    // Look for the 01 and check the two zeros before it.
    std::size_t i = from + 2;
    // Starting two bytes past `from` keeps p[i - 2] inside the buffer, and memchr jumps from one
    // 01 byte to the next. code_at lands on the first of the two zeros, so a 4-byte code's extra
    // zero is left for the caller to trim.
    while (i < size) {
        const void* one = std::memchr(p + i, 1, size - i);
        if (one == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const uint8_t*>(one) - p);
        if (p[i - 1] == 0 && p[i - 2] == 0) {
            code_at = i - 2;
            return i + 1;
        }
        ++i;
    }
    code_at = size;
    return size;
}

void PutLength(std::vector<uint8_t>& out, std::size_t length) {
    const uint32_t v = static_cast<uint32_t>(length);
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The parameter set behind its 00 00 00 01, or empty.
std::string_view Unit(std::string_view with_start_code, int type) {
    static constexpr char kStart[4] = {0, 0, 0, 1};
    if (with_start_code.size() <= 4 || std::memcmp(with_start_code.data(), kStart, 4) != 0)
        return {};
    std::string_view unit = with_start_code.substr(4);
    // 0x9F drops the two nal_ref_idc bits and keeps the type: an SPS header byte 0x67 gives 0x07.
    if ((static_cast<uint8_t>(unit[0]) & 0x9F) != type) return {};
    return unit;
}

}  // namespace

bool ToLengthPrefixed(const uint8_t* frame, std::size_t bytes, std::vector<uint8_t>& out) {
    out.clear();
    if (frame == nullptr || bytes < 4) return false;
    // The frame must begin with a start code, so nothing precedes the first unit.
    const bool four = frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1;
    const bool three = frame[0] == 0 && frame[1] == 0 && frame[2] == 1;
    if (!four && !three) return false;
    out.reserve(bytes + 16);
    std::size_t code_at = 0;
    std::size_t start = four ? 4 : 3;
    while (start < bytes) {
        const std::size_t next = NextUnit(frame, bytes, start, code_at);
        // Example: 00 00 00 01 67 AA 00 00 01 68 BB gives start 4, the next code at 6 and the unit
        // 67 AA; then start 9 runs to the end for 68 BB.
        std::size_t end = code_at;
        while (end > start && frame[end - 1] == 0) --end;
        if (end > start) {
            PutLength(out, end - start);
            out.insert(out.end(), frame + start, frame + end);
        }
        start = next;
    }
    return !out.empty();
}

bool MakeAvcC(std::string_view sps_with_start_code, std::string_view pps_with_start_code,
              std::vector<uint8_t>& out) {
    out.clear();
    const std::string_view sps = Unit(sps_with_start_code, NAL_SPS);
    const std::string_view pps = Unit(pps_with_start_code, NAL_PPS);
    // Bytes 1 to 3 are read below, hence the SPS minimum of 4; both lengths go into 16-bit fields.
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return false;
    auto byte = [](std::string_view s, std::size_t i) { return static_cast<uint8_t>(s[i]); };
    // 0xFF sets the reserved bits and a length size of 4 bytes; 0xE1 sets the reserved bits and a
    // count of one SPS.
    out = {1, byte(sps, 1), byte(sps, 2), byte(sps, 3), 0xFF, 0xE1};
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return true;
}

}  // namespace ovidra::media
