// Day folders, file names and snapshot bitmaps on a real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/bitmap_file.h"
#include "media/day_folder.h"
#include "support/stand_in.h"

namespace ovidra::media {
namespace {

namespace fs = std::filesystem;

// Field bases differ: tm_year counts from 1900 and tm_mon from 0, so When(2014, 5, 6, ...) gives
// tm_year 114 and tm_mon 4. Every other field stays zero.
std::tm When(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian 32-bit value at at, and at + 3 must be in range. The top byte is widened
// to uint32_t before the shift by 24, so it does not land in the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// The folder is base, user and date, ending in a slash. The name is date and time, the sid and the
// extension.
TEST(DayFolder, NamesTheUsersFolderOfTheDayAndTheFile) {
    const std::tm t = When(2014, 5, 6, 7, 8, 9);
    EXPECT_EQ(DayFolder("/data/VideoFile/", "demo", t), "/data/VideoFile/demo/2014-05-06/");
    EXPECT_EQ(MediaFileName(t, "3f9a2c71d04e8b15", ".mp4"),
              "2014-05-06-07-08-09-3f9a2c71d04e8b15.mp4");
    EXPECT_EQ(MediaFileName(When(2024, 12, 31, 23, 59, 58), "a", ".bmp"),
              "2024-12-31-23-59-58-a.bmp");
    // Texts that would leave the storage folder or name none.
    for (const char* uid : {"", ".", "..", "a/b", "../x"}) {
        SCOPED_TRACE(uid);
        // Each of these uids, whether empty, a dot name or holding a slash, must give an empty
        // result rather than a path.
        EXPECT_EQ(DayFolder("/data/", uid, t), "");
    }
    EXPECT_EQ(DayFolder("", "demo", t), "");
    EXPECT_EQ(MediaFileName(t, "", ".mp4"), "");
    EXPECT_EQ(MediaFileName(t, "ab/cd", ".mp4"), "");
}

TEST(DayFolder, MissingFoldersAreCreatedAndAFileInTheWayFails) {
    test::TempFolder temp;
    const std::string folder = temp.Dir() + "VideoFile/demo/2014-05-06/";
    ASSERT_FALSE(fs::exists(folder));
    EXPECT_TRUE(CreateDayFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // A second call on a folder that already exists still succeeds.
    EXPECT_TRUE(CreateDayFolder(folder));  // already there

    std::ofstream(temp.Dir() + "plain-file") << "x";
    // A plain file standing where a folder must be makes creation fail.
    EXPECT_FALSE(CreateDayFolder(temp.Dir() + "plain-file/demo/2014-05-06/"));
    EXPECT_FALSE(CreateDayFolder(""));
}

TEST(SnapshotBitmap, HeaderFieldsAreExact) {
    const auto h = BitmapHeader(1280, 720);
    const std::vector<uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // File size is 1280 * 720 * 3 = 2764800 pixel bytes plus the 54-byte header, giving 2764854.
    // The same 2764800 is the image size field at offset 34.
    EXPECT_EQ(Le32(b, 2), 2764854u);
    EXPECT_EQ(Le32(b, 6), 0u);
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), 1280u);
    // A negative height is the standard BMP mark for rows stored top to bottom.
    EXPECT_EQ(static_cast<int32_t>(Le32(b, 22)), -720);
    EXPECT_EQ(b[26] | (b[27] << 8), 1);
    EXPECT_EQ(b[28] | (b[29] << 8), 24);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 34), 2764800u);
    EXPECT_EQ(Le32(b, 38), 100u);
    EXPECT_EQ(Le32(b, 42), 100u);
    EXPECT_EQ(Le32(b, 46), 0u);
    EXPECT_EQ(Le32(b, 50), 0u);
    // An odd width: the image size field counts padded rows, the pixels are not padded.
    const auto odd = BitmapHeader(3, 2);
    const std::vector<uint8_t> o(odd.begin(), odd.end());
    // A row holds 3 * 3 = 9 bytes, so the file size field is 2 * 9 + 54 = 72. The image size
    // counts two rows padded to 12 bytes, which is 24.
    EXPECT_EQ(Le32(o, 2), 3u * 2 * 3 + 54);
    EXPECT_EQ(Le32(o, 34), 24u);
}

TEST(SnapshotBitmap, RowsAreWrittenWithoutTheirPaddingAndReplaceAnOldFile) {
    test::TempFolder temp;
    const int width = 5, height = 3;
    // The stride of 32 is well beyond the 15-byte row, and the 0xEE filler in the gap would show
    // in the file if padding were copied.
    const std::size_t stride = 32;
    std::vector<uint8_t> bgr(stride * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) bgr[y * stride + x] = static_cast<uint8_t>(y * 16 + x);
    const std::string path = temp.Dir() + "snap.bmp";
    // The old file is longer than the new one, so the exact size check shows it is replaced and
    // not overwritten with its tail left behind.
    std::ofstream(path) << "an older file, longer than the new one will be";
    ASSERT_TRUE(SaveBitmapFile(bgr.data(), stride, width, height, path));
    const std::vector<uint8_t> file = ReadAll(path);
    // 54 + 5 * 3 * 3 = 99 bytes: rows of 15 bytes are written unpadded.
    ASSERT_EQ(file.size(), 54u + width * height * 3);
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(std::memcmp(&file[54 + y * width * 3], &bgr[y * stride], width * 3), 0) << y;
    // A successful save leaves no .part file behind.
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST(SnapshotBitmap, AFailedWriteLeavesNoFile) {
    test::TempFolder temp;
    std::vector<uint8_t> bgr(64 * 4, 1);
    std::ofstream(temp.Dir() + "plain-file") << "x";
    // A parent that is a plain file and a parent that is missing both fail.
    EXPECT_FALSE(SaveBitmapFile(bgr.data(), 64, 4, 4, temp.Dir() + "plain-file/snap.bmp"));
    EXPECT_FALSE(SaveBitmapFile(bgr.data(), 64, 4, 4, temp.Dir() + "missing/snap.bmp"));
    // Sizes out of range and a stride shorter than a row are refused before any file.
    EXPECT_FALSE(SaveBitmapFile(bgr.data(), 8, 4, 4, temp.Dir() + "short-stride.bmp"));
    EXPECT_FALSE(SaveBitmapFile(bgr.data(), 64, 0, 4, temp.Dir() + "empty.bmp"));
    EXPECT_FALSE(fs::exists(temp.Dir() + "short-stride.bmp"));
    EXPECT_FALSE(fs::exists(temp.Dir() + "empty.bmp"));
}

}  // namespace
}  // namespace ovidra::media
