// Snapshot files: 24-bit bitmaps, rows stored top row first (a negative
// height), pixels blue-green-red without row padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovidra::media {

inline constexpr std::size_t BITMAP_HEADER_BYTES = 54;

// The 14-byte file header and the 40-byte information header for a
// `width` × `height` picture (both 1 .. 8192).
std::array<uint8_t, BITMAP_HEADER_BYTES> BitmapHeader(int width, int height);

// Writes the headers and `height` rows of `width` × 3 bytes taken `stride`
// bytes apart from `bgr`. The file appears whole or not at all: it is
// written under a temporary name beside `path` and renamed over `path`
// (replacing any file there) once every byte is written. False on sizes out
// of range or any failed write.
bool SaveBitmapFile(const uint8_t* bgr, std::size_t stride, int width, int height,
                    const std::string& path);

}  // namespace ovidra::media
