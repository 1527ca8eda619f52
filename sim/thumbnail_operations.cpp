/*
 * Builds a PNG by hand, with no image library. A hash of the seed picks a base colour, the rows of
 * raw RGB pixels get diagonal stripes, and the rows are wrapped in stored zlib blocks. The result
 * is framed as IHDR, IDAT and IEND chunks, each with a CRC. AddDemoThumbnails publishes one such
 * picture per camera at its img path.
 */
#include "sim/thumbnail_operations.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace ovidra::sim {
namespace {

// Table-driven CRC-32 over bytes from `from` onward, as PNG chunks require; the static table is
// built once, on the first call.
uint32_t Crc32(const std::string& bytes, std::size_t from) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutBe32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The CRC covers the type and the data but not the length, hence the separate body string.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    std::string body = type;
    body += data;
    out += body;
    PutBe32(out, Crc32(body, 0));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string StoredZlib(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    do {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(len & 0xFF);
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(~len & 0xFF);
        out += static_cast<char>((~len >> 8) & 0xFF);
        out.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, (b << 16) | a);
    return out;
}

}  // namespace

std::string ThumbnailPng(const std::string& seed, int width, int height) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : seed) hash = (hash ^ c) * 16777619u;
    // Each channel falls in 60..187, and the stripe adds 0..31, so pixel values stay within
    // 60..218.
    const int r = 60 + static_cast<int>(hash & 0x7F);
    const int g = 60 + static_cast<int>((hash >> 8) & 0x7F);
    const int b = 60 + static_cast<int>((hash >> 16) & 0x7F);

    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < width; ++x) {
            const int shade = (x + y) % 32;
            raw += static_cast<char>(std::min(255, r + shade));
            raw += static_cast<char>(std::min(255, g + shade));
            raw += static_cast<char>(std::min(255, b + shade));
        }
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", std::string());
    return png;
}

void AddDemoThumbnails(CloudService& cloud, const DemoFixture& fixture) {
    for (const std::string& user : fixture.Users()) {
        const auto account = fixture.Account(user);
        if (!account) continue;
        for (const DemoCamera& camera : account->cameras) {
            if (!camera.img.empty()) cloud.AddFile(camera.img, ThumbnailPng(camera.sid));
        }
    }
}

}  // namespace ovidra::sim
