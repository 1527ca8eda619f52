// H.264 as an MP4 track carries it: each NAL unit behind its 4-byte
// big-endian length instead of a start code, and the parameter sets in an
// avcC record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ovidra::media {

// Rewrites a whole frame of start-code-separated NAL units (00 00 01 or
// 00 00 00 01) into `out` with a 4-byte length before each unit; the frame
// itself is left unchanged. Zero bytes before a start code are not part of
// the unit before it. False (and `out` empty) when the frame does not begin
// with a start code or carries no unit.
bool ToLengthPrefixed(const uint8_t* frame, std::size_t bytes, std::vector<uint8_t>& out);

// The avcC record of an SPS and a PPS given behind their start code, as the
// connect answer carries them: version 1, profile, compatibility and level
// from SPS bytes 1 to 3, 4-byte lengths, one SPS, one PPS. False when a
// parameter set is missing, the SPS is too short to name a profile, or one
// is not of its NAL type.
bool MakeAvcC(std::string_view sps_with_start_code, std::string_view pps_with_start_code,
              std::vector<uint8_t>& out);

}  // namespace ovidra::media
