// Recording and snapshots of live sessions against stand-in cameras over
// real loopback sockets, with the real decoder, writer thread and files.
#include "media/session_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mp4_probe.h"
#include "session/live_session.h"
#include "session/video_decoder.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::WaitFor;

sim::CameraStreams SharedStreams() {
    static const sim::CameraStreams streams = test::EncodeTestStreams("MEDIA", 160, 96, 320, 192);
    return streams;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty vector, which
// the size checks below then catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles a little-endian 32-bit field, the way BMP headers store it. The top byte is widened to
// uint32_t before the shift by 24, so that shift cannot overflow int. The cast back to int32_t
// lets heights come out negative: bytes 40 FF FF FF read as -192. The caller must leave four bytes
// after at.
int32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                (uint32_t{b[at + 3]} << 24));
}

class SessionMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The camera is added and the farm started before the session objects are made, so each
        // test can start its live session at once.
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), SharedStreams());
        ASSERT_TRUE(m_Farm);
        ASSERT_TRUE(m_Farm->AddCamera(kSid, "Cam", Route2()));
        ASSERT_TRUE(m_Farm->Start());
        m_Camera = std::make_unique<devices::Camera>(test::OnlineRecord(kSid, "Cam"));
        StorageValues v;
        // Both paths end with a slash. Snapshots are expected one folder below ImageFile/ plus the
        // user id, as the hidden-pane snapshot test checks.
        v.video_path = m_Folder.Dir() + "VideoFile/";
        v.image_path = m_Folder.Dir() + "ImageFile/";
        v.user_id = "demo";
        m_Storage.Set(v);
        m_Context.panes = &m_Panes;
        m_Context.notifier = &m_Notifier;
        m_Context.timings.relay_cut = false;
        // The media object is made before the live session and is handed to it only as a raw
        // pointer.
        m_Media = std::make_unique<SessionMedia>(kSid, m_Storage, &m_Notifier);
        m_Live = std::make_unique<session::LiveSession>(*m_Camera, m_Context);
        m_Live->SetMedia(m_Media.get());
    }
    void TearDown() override {
        // The live session goes first because it holds a pointer to m_Media. Resetting the media
        // first would leave that pointer dangling while the session shuts down.
        m_Live.reset();
        m_Media.reset();
        m_Farm->Stop();
    }
    static sim::CameraRoute Route2() {
        sim::CameraRoute r;
        r.route = 2;
        return r;
    }
    MediaWriter& Writer() { return m_Media->Writer(); }

    static constexpr char kSid[] = "00000000000000d9";
    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    test::CapturingNotifier m_Notifier;
    test::RecordingPanes m_Panes;
    session::SessionContext m_Context{m_Id, "demo"};
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::unique_ptr<devices::Camera> m_Camera;
    StorageSettings m_Storage;
    std::unique_ptr<SessionMedia> m_Media;
    std::unique_ptr<session::LiveSession> m_Live;
};

TEST_F(SessionMediaTest, ARecordingWhosePaneIsOnAnotherPageKeepsRecording) {
    // With the pane on another page, the session should hand frames to the writer without decoding
    // or drawing them.
    m_Panes.on_view = false;
    m_Media->SetRecording(true);
    m_Live->StartLiveSession();
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().SamplesWritten() >= 40; }, 30s));
    // Nothing was decoded or drawn for it.
    EXPECT_EQ(m_Live->PicturesDecoded(), 0u);
    EXPECT_EQ(m_Panes.pictures.load(), 0);
    // No picture was ever shown, so the status never moves past connecting, even while samples are
    // being written.
    EXPECT_EQ(m_Live->Status(), session::STATUS_VIDEO_CONNECTING);
    m_Media->SetRecording(false);
    // Turning recording off closes the file on the writer thread, so the test waits for that
    // rather than reading the file at once.
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().FilesFinished() >= 1; }, 30s));

    const std::vector<WrittenFile> files = Writer().Written();
    ASSERT_EQ(files.size(), 1u);
    const test::Mp4Facts mp4 = test::ProbeMp4(files[0].path);
    ASSERT_TRUE(mp4.opened);
    EXPECT_EQ(mp4.width, 320);
    EXPECT_EQ(mp4.height, 192);
    // Every written frame must appear as exactly one sample in the file.
    EXPECT_EQ(mp4.durations.size(), files[0].frames);
    EXPECT_GE(files[0].frames, 40u);
    ASSERT_FALSE(mp4.durations.empty());
    EXPECT_EQ(mp4.durations[0], 3600);  // the stand-in's 25 frames a second
    // From the first key frame on, every frame decodes.
    const auto first_key = std::find(mp4.keys.begin(), mp4.keys.end(), true);
    ASSERT_NE(first_key, mp4.keys.end());
    // keys.end() - first_key counts the samples from the first key frame to the end. For example,
    // with 40 samples and the first key at index 3, the file must decode at least 37 pictures.
    EXPECT_GE(mp4.pictures, mp4.keys.end() - first_key);
}

TEST_F(SessionMediaTest, TheCloseEndsRecordingAndClosesTheFile) {
    m_Media->SetRecording(true);
    m_Live->StartLiveSession();
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().SamplesWritten() >= 10; }, 30s));
    EXPECT_TRUE(m_Live->Recording());
    // Closing the session must also turn recording off, as the next check shows.
    m_Live->CloseLiveSession();
    EXPECT_FALSE(m_Live->Recording());
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().FilesFinished() >= 1; }, 30s));
    const std::vector<WrittenFile> files = Writer().Written();
    ASSERT_EQ(files.size(), 1u);
    // A completed fragmented MP4 ends with its mfra box, so the close must have finished the file
    // rather than cut it off.
    EXPECT_EQ(test::TopLevelBoxes(files[0].path).back().type, "mfra");
}

TEST_F(SessionMediaTest, ASnapshotOfAHiddenPaneIsWrittenAndOnlyThenReported) {
    m_Panes.on_view = false;
    // Recording shows that frames went by, kept undecoded.
    m_Media->SetRecording(true);
    m_Live->StartLiveSession();
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().SamplesWritten() >= 15; }, 30s));
    EXPECT_EQ(m_Live->PicturesDecoded(), 0u);
    // A snapshot of a hidden pane forces decoding, but the picture still reaches no pane, as the
    // drawn-picture count of zero below shows.
    m_Media->RequestSnapshot();
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().FilesFinished() >= 1; }, 30s));
    // Waiting for FilesFinished alone is not enough. The cleared request and the notice may follow
    // the file, so the writer must also go idle.
    ASSERT_TRUE(Writer().WaitIdle(10s));
    EXPECT_FALSE(m_Media->SnapshotRequested());
    EXPECT_GT(m_Live->PicturesDecoded(), 0u);
    EXPECT_EQ(m_Panes.pictures.load(), 0);

    const std::vector<WrittenFile> files = Writer().Written();
    // Only the snapshot has finished. The recording is still open and is not yet in the list.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, WrittenFile::Kind::Snapshot);
    EXPECT_EQ(fs::path(files[0].path).parent_path().parent_path(),
              fs::path(m_Folder.Dir() + "ImageFile/demo"));
    const std::string name = fs::path(files[0].path).filename().string();
    // The name is some text, then a dash, the camera id and .bmp. The size check keeps substr from
    // starting before the beginning of the name.
    ASSERT_GT(name.size(), std::strlen("-00000000000000d9.bmp"));
    EXPECT_EQ(name.substr(name.size() - std::strlen("-00000000000000d9.bmp")),
              "-00000000000000d9.bmp");
    const std::vector<uint8_t> bmp = ReadAll(files[0].path);
    // The size is a 54-byte header plus 3 bytes per pixel, with no row padding, because 320 times
    // 3 is already a multiple of 4.
    ASSERT_EQ(bmp.size(), 320u * 192 * 3 + 54);
    EXPECT_EQ(Le32(bmp, 18), 320);
    // A negative height marks a top-down bitmap, so the first stored row is the top of the
    // picture.
    EXPECT_EQ(Le32(bmp, 22), -192);
    // Exactly one message is expected: the success notice, sent only after the file is on disk.
    ASSERT_EQ(m_Notifier.messages.size(), 1u);
    EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
    EXPECT_EQ(m_Notifier.messages[0].text, "Video capture saved successfully");
}

TEST_F(SessionMediaTest, ASnapshotThatCannotBeWrittenSaysSo) {
    // A plain file used as a folder makes the image path impossible to create, so writing the
    // snapshot must fail.
    std::ofstream(m_Folder.Dir() + "plain-file") << "x";
    StorageValues v = m_Storage.Get();
    v.image_path = m_Folder.Dir() + "plain-file/";
    m_Storage.Set(v);
    // The snapshot is requested before the session starts, and the request must still be cleared
    // once the write has failed.
    m_Media->RequestSnapshot();
    m_Live->StartLiveSession();
    ASSERT_TRUE(Writer().WaitUntil([&] { return Writer().SnapshotsFailed() >= 1; }, 30s));
    ASSERT_TRUE(Writer().WaitIdle(10s));
    EXPECT_FALSE(m_Media->SnapshotRequested());
    // The failed snapshot leaves nothing in the written list, and the user gets the failure text
    // instead of the success message.
    EXPECT_TRUE(Writer().Written().empty());
    ASSERT_EQ(m_Notifier.messages.size(), 1u);
    EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
    EXPECT_EQ(m_Notifier.messages[0].text, SNAPSHOT_FAILED_TEXT);
}

// Exercises the decoder and SnapshotTaker directly, without a session, at a size whose rows also
// need no padding: 1280 times 3 is a multiple of 4.
TEST(Snapshot, A1280x720PictureMakesTheDescribedBitmap) {
    sim::SyntheticOptions o;
    o.label = "HD";
    o.width = 1280;
    o.height = 720;
    o.frames = 1;
    sim::EncodedStream stream;
    ASSERT_TRUE(sim::EncodeSyntheticStream(o, stream));
    // The encoder's units come without start codes, so Init receives them with the four-byte 00 00
    // 00 01 Annex B prefix added.
    auto with_start = [](const std::vector<uint8_t>& unit) {
        return std::string("\0\0\0\x01", 4) + std::string(unit.begin(), unit.end());
    };
    session::VideoDecoder decoder;
    ASSERT_TRUE(decoder.Init(with_start(stream.sps), with_start(stream.pps), 1280, 720));
    ASSERT_EQ(decoder.Decode(stream.frames[0].data.data(), stream.frames[0].data.size()),
              session::VideoDecoder::DecodeResult::Picture);

    test::TempFolder folder;
    StorageValues v;
    v.image_path = folder.Dir();
    v.user_id = "demo";
    const StorageSettings storage(v);
    test::CapturingNotifier notifier;
    MediaWriter writer(&notifier);
    // The taker wants a picture only after Request. TakePicture clears the request at once, before
    // the writer thread has written anything.
    SnapshotTaker taker(writer, storage, "3f9a2c71d04e8b15");
    EXPECT_FALSE(taker.WantsPicture());
    taker.Request();
    ASSERT_TRUE(taker.WantsPicture());
    taker.TakePicture(decoder);
    EXPECT_FALSE(taker.Requested());
    // Both the file and the notice come from the writer thread, so the test waits for that thread
    // to go idle.
    ASSERT_TRUE(writer.WaitIdle(30s));

    const std::vector<WrittenFile> files = writer.Written();
    ASSERT_EQ(files.size(), 1u);
    // The day folder did not exist before.
    EXPECT_TRUE(fs::is_directory(fs::path(files[0].path).parent_path()));
    const std::vector<uint8_t> bmp = ReadAll(files[0].path);
    // 1280 by 720 by 3 plus the 54-byte header is 2764854. The header's own file-size field, at
    // offset 2, must repeat that number.
    ASSERT_EQ(bmp.size(), 2764854u);
    EXPECT_EQ(Le32(bmp, 2), 2764854);
    EXPECT_EQ(Le32(bmp, 22), -720);
    // The pixels are the decoded picture's, converted at its own size.
    std::vector<uint8_t> bgr;
    session::Picture picture;
    // Converting the last picture again gives the pixels to compare against. Its rows are indexed
    // by stride, which may exceed 1280 times 3, while the bitmap's rows are packed.
    ASSERT_TRUE(decoder.ConvertLastTo(0, 0, bgr, picture));
    // Checks the top, middle and last rows. In the top-down bitmap, row y starts at 54 plus y
    // times 3840.
    for (int y : {0, 359, 719})
        EXPECT_EQ(std::memcmp(&bmp[54 + y * 1280 * 3], picture.bgr + y * picture.stride, 1280 * 3),
                  0)
            << y;
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].text, "Video capture saved successfully");
}

}  // namespace
}  // namespace ovidra::media
