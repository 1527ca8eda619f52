/*
 * Saves a picture as a 24-bit bitmap file in one pass. BitmapHeader fills the 54 header bytes
 * through Put16 and Put32. SaveBitmapFile gathers that header and one iovec per pixel row, so rows
 * spaced by a wider stride need no copy. WriteAll then pushes the entries out with writev and
 * resumes after short writes.
 */
#include "media/bitmap_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace ovidra::media {
namespace {

// With both sides at most 8192, width × height × 3 is at most 201,326,592, so the 32-bit size
// fields cannot wrap.
constexpr int MAX_SIDE = 8192;

void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
    // Least significant byte first: 0x00000036 is stored as 36 00 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes every byte of `iov`; false on an error.
bool WriteAll(int fd, std::vector<iovec>& iov) {
    // `iov` is edited in place, so the caller's vector is spent afterwards: fully written entries
    // are skipped and a partly written one is shortened.
    std::size_t first = 0;
    while (first < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, iov.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Example: with entries of 54 and 1920 bytes and n = 1000, the first is skipped (946
        // left), and the second's start moves 946 bytes on, leaving 974.
        std::size_t left = static_cast<std::size_t>(n);
        while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace

std::array<uint8_t, BITMAP_HEADER_BYTES> BitmapHeader(int width, int height) {
    std::array<uint8_t, BITMAP_HEADER_BYTES> h{};
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3;
    const uint32_t image_size =
        ((static_cast<uint32_t>(width) * 24 + 31) / 32) * 4 * static_cast<uint32_t>(height);
    h[0] = 'B';
    h[1] = 'M';
    Put32(&h[2], pixels + BITMAP_HEADER_BYTES);
    Put32(&h[10], BITMAP_HEADER_BYTES);
    Put32(&h[14], 40);
    Put32(&h[18], static_cast<uint32_t>(width));
    // The two's complement of the height is what marks the rows as stored top row first.
    Put32(&h[22], static_cast<uint32_t>(-height));
    Put16(&h[26], 1);
    Put16(&h[28], 24);
    Put32(&h[34], image_size);
    Put32(&h[38], 100);
    Put32(&h[42], 100);
    return h;
}

bool SaveBitmapFile(const uint8_t* bgr, std::size_t stride, int width, int height,
                    const std::string& path) {
    if (bgr == nullptr || width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE ||
        stride < static_cast<std::size_t>(width) * 3 || path.empty())
        return false;
    std::array<uint8_t, BITMAP_HEADER_BYTES> header = BitmapHeader(width, height);
    std::vector<iovec> iov;
    iov.reserve(static_cast<std::size_t>(height) + 1);
    // The header array must outlive WriteAll, since this entry only points into it.
    iov.push_back({header.data(), header.size()});
    for (int row = 0; row < height; ++row)
        iov.push_back({const_cast<uint8_t*>(bgr + stride * static_cast<std::size_t>(row)),
                       static_cast<std::size_t>(width) * 3});

    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, iov);
    // close is checked as well, since it can report a failed write; either failure removes the
    // temporary file.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace ovidra::media
