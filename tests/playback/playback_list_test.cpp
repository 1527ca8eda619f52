// playBack.do against the stand-in service over HTTPS: what the client sends,
// every status word and what a failed answer reads as.
#include "playback/playback_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "playback/recording_index.h"
#include "sim/playback_operations.h"
#include "support/camera_stand_in.h"

namespace ovidra::playback {
namespace {

// Each test gets a fresh CameraStandIn and RecordingFixture, since both members are initialised
// before SetUp runs. SetUp registers the playback operations on the service with m_Cards before
// signing in, so every request in a test is answered from that fixture.
class PlaybackListTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::AddPlaybackOperations(m_StandIn.stand_in.service, m_StandIn.stand_in.fixture,
                                   m_Cards);
        // A failed sign-in here is fatal in SetUp, so gtest skips the test body instead of sending
        // requests without a session.
        ASSERT_TRUE(m_StandIn.SignIn());
    }
    // Uses the signed-in identity and the configured user id, so a test varies only the camera
    // sid.
    PlaybackListReply Request(const std::string& sid) {
        return RequestPlaybackList(m_StandIn.identity, m_StandIn.config.user_id, sid);
    }

    test::CameraStandIn m_StandIn;
    // Handed to AddPlaybackOperations in SetUp. The test keeps its own pointer to force status
    // words, set cards and read the parameters of the last request.
    std::shared_ptr<sim::RecordingFixture> m_Cards = std::make_shared<sim::RecordingFixture>();
};

TEST_F(PlaybackListTest, SendsTheCameraAndTheClientKeysAndReadsTheDayList) {
    const PlaybackListReply reply = Request(test::kLivingRoom);
    ASSERT_EQ(reply.outcome, PlaybackListOutcome::Ok);
    // The day list comes back as the text the fixture holds: items split by ';', each a date
    // followed by its hours split by ','.
    EXPECT_EQ(reply.day_list,
              "20240301,08,09,13;20240302,10,11;20240315,07,19,20,21;20250102,08");
    const auto sent = m_Cards->LastParams();
    EXPECT_EQ(sent.at("uid"), "demo");
    EXPECT_EQ(sent.at("sid"), test::kLivingRoom);
    EXPECT_EQ(sent.at("mac"), m_StandIn.identity.mac);
    EXPECT_EQ(sent.at("exp"), m_StandIn.identity.client_exponent);
    EXPECT_EQ(sent.at("mod"), m_StandIn.identity.client_modulus);
    EXPECT_EQ(sent.at("token"), m_StandIn.identity.token);
    // Checking the count as well shows that the six keys above are all the client sends.
    EXPECT_EQ(sent.size(), 6u);
}

TEST_F(PlaybackListTest, EachStatusWordHasItsMessage) {
    struct Case {
        const char* sid;
        const char* forced;  // "" answers from the fixture
        PlaybackListOutcome outcome;
        const char* message;
        const char* title;
        bool closes;
    };
    const Case cases[] = {
        {test::kGarage, "", PlaybackListOutcome::Offline, "Camera offline", "Camera offline", true},
        {test::kFrontDoor, "", PlaybackListOutcome::NoList, "No playback list in camera",
         "No playback list in camera", true},
        {test::kNursery, "", PlaybackListOutcome::NoSdCard, "No Micro-SD card in camera",
         "No Micro-SD card in camera", true},
        {test::kLivingRoom, "ERROR", PlaybackListOutcome::Error, "Fail to acquire play list", "",
         false},
        {test::kLivingRoom, "offline", PlaybackListOutcome::Offline, "Camera offline",
         "Camera offline", true},
        {test::kLivingRoom, "NoList", PlaybackListOutcome::NoList, "No playback list in camera",
         "No playback list in camera", true},
        {test::kLivingRoom, "NOSDCARD", PlaybackListOutcome::NoSdCard,
         "No Micro-SD card in camera", "No Micro-SD card in camera", true},
        // Any other word is read as an index; this one carries none.
        {test::kLivingRoom, "BUSY", PlaybackListOutcome::Error, "Fail to acquire play list", "",
         false},
        {"0000000000000000", "", PlaybackListOutcome::Error, "Fail to acquire play list", "",
         false},
    };
    // Every case sets the forced status, so a word forced by one case does not carry over into the
    // next.
    for (const Case& c : cases) {
        // Labels any failure with the sid and forced word of the case that produced it.
        SCOPED_TRACE(std::string(c.sid) + " " + c.forced);
        m_Cards->ForceStatus(c.forced);
        const PlaybackListReply reply = Request(c.sid);
        EXPECT_EQ(reply.outcome, c.outcome);
        // No outcome other than Ok carries a day list.
        EXPECT_TRUE(reply.day_list.empty());
        // Message, title and closing depend on the outcome alone. Error has an empty title and
        // does not close, while Offline, NoList and NoSdCard each use the message as the title and
        // close.
        EXPECT_STREQ(PlaybackListMessage(reply.outcome), c.message);
        EXPECT_STREQ(PlaybackListTitle(reply.outcome), c.title);
        EXPECT_EQ(PlaybackListCloses(reply.outcome), c.closes);
    }
}

TEST_F(PlaybackListTest, AnAnswerThatCannotBeReadIsAnError) {
    // Each fault is switched off again before the next one, so each request meets exactly one
    // fault.
    m_StandIn.stand_in.service.Knobs().garbage_body = true;
    EXPECT_EQ(Request(test::kLivingRoom).outcome, PlaybackListOutcome::Error);
    m_StandIn.stand_in.service.Knobs().garbage_body = false;
    m_StandIn.stand_in.service.Knobs().close_without_answer = true;
    EXPECT_EQ(Request(test::kLivingRoom).outcome, PlaybackListOutcome::Error);
    m_StandIn.stand_in.service.Knobs().close_without_answer = false;
    // A request aborted before it is sent gets no answer either.
    std::atomic<bool> abort{true};
    // The abort flag is already true when the call starts, and the user id is passed directly
    // instead of from the config.
    EXPECT_EQ(RequestPlaybackList(m_StandIn.identity, "demo", test::kLivingRoom, &abort).outcome,
              PlaybackListOutcome::Error);
}

// The index as served, through the client's reading of it.
TEST_F(PlaybackListTest, ServedIndexFillsTheLists) {
    // The date 20140506 is named twice, so its hours merge into one day: 08, 09, 13 from the first
    // item and 14 from the second.
    m_Cards->SetCard(test::kShop, {true, "20140506,08,09,13;20140506,14"});
    const PlaybackListReply reply = Request(test::kShop);
    ASSERT_EQ(reply.outcome, PlaybackListOutcome::Ok);
    RecordingIndex index;
    ParseVideoDaylist(reply.day_list, index);
    RecordingLists lists;
    lists.Fill(index);
    EXPECT_EQ(lists.HourLines(), (std::vector<std::string>{"08", "09", "13", "14"}));
}

}  // namespace
}  // namespace ovidra::playback
