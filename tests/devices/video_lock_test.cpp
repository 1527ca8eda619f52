// The keypad's logic against lock digests made by the stand-in's own code.
#include "devices/video_lock.h"

#include <gtest/gtest.h>

#include "sim/demo_fixture.h"

namespace ovidra::devices {
namespace {

// Every pad gets this default identity, and its digest comes from sim::LockDigest.
class VideoLockTest : public ::testing::Test {
protected:
    cloud::SessionIdentity m_Id;
};

// A three-digit pattern is accepted as soon as its third digit matches, without waiting for more
// presses.
TEST_F(VideoLockTest, AShorterPatternIsAcceptedAtItsLastDigit) {
    VideoLockPad pad(m_Id, sim::LockDigest("159"));
    EXPECT_EQ(pad.Press(1), LockPress::Waiting);
    EXPECT_EQ(pad.Press(5), LockPress::Waiting);
    EXPECT_EQ(pad.Press(9), LockPress::Accepted);
    EXPECT_EQ(pad.Sequence(), "159");
}

// A digit already pressed, and anything outside 1-9, is ignored and not added to the sequence;
// Reset forgets the used digits.
TEST_F(VideoLockTest, ADigitCountsOnceUntilReset) {
    VideoLockPad pad(m_Id, sim::LockDigest("12"));
    EXPECT_EQ(pad.Press(1), LockPress::Waiting);
    EXPECT_TRUE(pad.Used(1));
    EXPECT_EQ(pad.Press(1), LockPress::Ignored);
    EXPECT_EQ(pad.Sequence(), "1");
    for (int outside : {0, 10, -1}) EXPECT_EQ(pad.Press(outside), LockPress::Ignored);
    pad.Reset();
    EXPECT_FALSE(pad.Used(1));
    EXPECT_EQ(pad.Sequence(), "");
    EXPECT_EQ(pad.Press(1), LockPress::Waiting);
    EXPECT_EQ(pad.Press(2), LockPress::Accepted);
}

TEST_F(VideoLockTest, NineWrongDigitsResetThePad) {
    VideoLockPad pad(m_Id, sim::LockDigest("1235789"));
    // Eight digits, from 9 down to 2, leave the pad waiting; the ninth press uses up the last
    // digit and gives Wrong with a cleared pad.
    for (int digit = 9; digit >= 2; --digit) EXPECT_EQ(pad.Press(digit), LockPress::Waiting);
    EXPECT_EQ(pad.Press(1), LockPress::Wrong);
    EXPECT_EQ(pad.Sequence(), "");
    for (int digit = 1; digit <= 9; ++digit) EXPECT_FALSE(pad.Used(digit));
    for (char digit : std::string("123578")) pad.Press(digit - '0');
    EXPECT_EQ(pad.Press(9), LockPress::Accepted);
}

// An empty digest, or the digest in upper case, is never accepted; the ninth press still gives
// Wrong.
TEST_F(VideoLockTest, AnEmptyOrUpperCaseDigestNeverUnlocks) {
    std::string upper = sim::LockDigest("1");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& psd : {std::string(), upper}) {
        VideoLockPad pad(m_Id, psd);
        LockPress last = LockPress::Waiting;
        for (int digit = 1; digit <= 9; ++digit) {
            last = pad.Press(digit);
            EXPECT_NE(last, LockPress::Accepted);
        }
        EXPECT_EQ(last, LockPress::Wrong);
    }
}

}  // namespace
}  // namespace ovidra::devices
