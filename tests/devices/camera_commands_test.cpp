// The camera commands against the stand-in over HTTPS on loopback: what goes
// on the wire, each status word's outcome and message, and the fixture's
// state afterwards as a later device list shows it.
#include "devices/camera_commands.h"

#include <gtest/gtest.h>

#include "devices/alarm_commands.h"
#include "devices/device_list.h"
#include "support/camera_stand_in.h"

namespace ovidra::devices {
namespace {

using test::kFrontDoor;
using test::kGarage;
using test::kLivingRoom;

class CameraCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Cloud.SignIn()); }
    // Reloads the device table from the service for user demo, so a test sees what the fixture now
    // holds.
    bool Refresh() {
        return RefreshDeviceList(m_Cloud.table, m_Cloud.identity, "demo", m_Cloud.notifier);
    }
    test::CameraStandIn m_Cloud;
};

// Each UTF-8 byte becomes %XX with uppercase hex: "客" is three bytes and so nine characters.
TEST(DeviceNameEncoding, EveryByteIsPercentEncodedInUpperCaseHex) {
    EXPECT_EQ(EncodeDeviceName("Ab"), "%41%62");
    EXPECT_EQ(EncodeDeviceName("客 z"), "%E5%AE%A2%20%7A");
    EXPECT_EQ(EncodeDeviceName(""), "");
    // 259 bytes at most, never half a character: 86 three-byte characters
    // (258 bytes) fit, the 87th does not.
    std::string long_name;
    for (int i = 0; i < 90; ++i) long_name += "客";
    // 90 characters are 270 bytes; 86 fit under 259 bytes and encode to 774 characters.
    EXPECT_EQ(EncodeDeviceName(long_name).size(), 86u * 9u);
}

TEST(DeviceNameEncoding, ThirtyUnitsPassAndThirtyOneAreTooLong) {
    // The limit counts UTF-16 code units: 30 pass, 31 fail, and an empty name is not too long.
    EXPECT_FALSE(NameTooLong(std::u16string(30, u'x')));
    EXPECT_TRUE(NameTooLong(std::u16string(31, u'x')));
    EXPECT_FALSE(NameTooLong(u""));
}

TEST_F(CameraCommandsTest, RenameSendsTheEncodedNameAndTheNextListShowsIt) {
    const std::string thirty(30, 'n');
    const struct {
        std::string name;
        std::string wire;
    } cases[] = {
        {"Ab", "%41%62"},
        {"客厅 1", "%E5%AE%A2%E5%8E%85%20%31"},
        {thirty, EncodeDeviceName(thirty)},
        {"", ""},
    };
    // Each rename is checked on the wire and again after a refresh, the empty name included, so
    // the stored name round-trips.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RequestRename(m_Cloud.Context(), kFrontDoor, c.name), RenameOutcome::Ok);
        EXPECT_EQ(m_Cloud.Sent("devName.do", "name"), c.wire);
        ASSERT_TRUE(Refresh());
        EXPECT_EQ(m_Cloud.Camera(kFrontDoor).Name(), c.name);
    }
}

TEST_F(CameraCommandsTest, RenameAndDeleteOutcomesAndMessages) {
    // An unknown device id gives NoDevice from the fixture itself, with no word forced.
    EXPECT_EQ(RequestRename(m_Cloud.Context(), "0000000000000000", "x"), RenameOutcome::NoDevice);
    EXPECT_STREQ(RenameMessage(RenameOutcome::NoDevice), "the device does not exist");
    m_Cloud.knobs->ForceStatus("devName.do", "ERROR");
    EXPECT_EQ(RequestRename(m_Cloud.Context(), kFrontDoor, "x"), RenameOutcome::Refused);
    EXPECT_STREQ(RenameMessage(RenameOutcome::Refused), "Fail to change camera name,please retry");

    const struct {
        const char* forced;
        DeleteOutcome outcome;
        const char* message;
    } cases[] = {
        {"ERRORPSD", DeleteOutcome::PasswordError,
         "The password is error.Fail to delete camera, please retry later"},
        {"NODEV", DeleteOutcome::NoDevice,
         "The device does not exist.Fail to delete camera, please retry later"},
        {"ERROR", DeleteOutcome::Refused, "Fail to delete camera, please retry later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        m_Cloud.knobs->ForceStatus("deleteDev.do", c.forced);
        EXPECT_EQ(RequestDeleteCamera(m_Cloud.Context(), kFrontDoor), c.outcome);
        EXPECT_STREQ(DeleteMessage(c.outcome), c.message);
    }
    // Cleared before the real delete; the forced refusals left the camera in place.
    m_Cloud.knobs->ForceStatus("deleteDev.do", "");
    EXPECT_NE(m_Cloud.FixtureCamera("demo", kFrontDoor), nullptr);

    // The service checks the password digest that login.do sent.
    EXPECT_EQ(m_Cloud.Sent("deleteDev.do", "psd"), m_Cloud.identity.password_digest);
    const std::string digest = m_Cloud.identity.password_digest;
    // A wrong digest makes the service refuse with PasswordError; the right one is restored before
    // the delete that succeeds.
    m_Cloud.identity.password_digest = "00000000000000000000000000000000";
    EXPECT_EQ(RequestDeleteCamera(m_Cloud.Context(), kFrontDoor), DeleteOutcome::PasswordError);
    m_Cloud.identity.password_digest = digest;
    ASSERT_EQ(RequestDeleteCamera(m_Cloud.Context(), kFrontDoor), DeleteOutcome::Ok);
    ASSERT_TRUE(Refresh());
    // After the delete, the refreshed list reports m_Seen as 0 for that camera.
    EXPECT_EQ(m_Cloud.Camera(kFrontDoor).m_Seen.load(), 0);
}

TEST_F(CameraCommandsTest, NoAnswerIsANetworkFailure) {
    // An unreadable answer makes delete and rename NetworkError, but a switch has only Failed.
    m_Cloud.stand_in.service.Knobs().garbage_body = true;
    EXPECT_EQ(RequestDeleteCamera(m_Cloud.Context(), kFrontDoor), DeleteOutcome::NetworkError);
    EXPECT_EQ(RequestRename(m_Cloud.Context(), kFrontDoor, "x"), RenameOutcome::NetworkError);
    EXPECT_EQ(RequestSwitch(m_Cloud.Context(), kFrontDoor, CameraSwitch::Led,
                            SwitchDirection::On),
              SwitchOutcome::Failed);
    m_Cloud.stand_in.service.Knobs().garbage_body = false;
    // A service key that cannot seal: nothing is sent.
    const std::string modulus = m_Cloud.identity.service_modulus;
    m_Cloud.identity.service_modulus.clear();
    const int before = m_Cloud.Requests("deleteDev.do");
    // NotSent is distinct from NetworkError and shows no message.
    EXPECT_EQ(RequestDeleteCamera(m_Cloud.Context(), kFrontDoor), DeleteOutcome::NotSent);
    EXPECT_STREQ(DeleteMessage(DeleteOutcome::NotSent), "");
    EXPECT_EQ(m_Cloud.Requests("deleteDev.do"), before);
    m_Cloud.identity.service_modulus = modulus;
}

TEST_F(CameraCommandsTest, SwitchesAskTheOppositeOfTheStateAndFlipItOnOk) {
    const struct {
        CameraSwitch which;
        const char* operation;
        int32_t state;
        const char* sent;
        const char* success;
        const char* failure;
    } cases[] = {
        {CameraSwitch::Led, "setLed.do", 1, "off", "Succeed to turn off LED light",
         "Fail to turn off LED light"},
        {CameraSwitch::Led, "setLed.do", 0, "on", "Succeed to turn on LED light",
         "Fail to turn on LED light"},
        {CameraSwitch::Led, "setLed.do", 2, "on", "Succeed to turn on LED light",
         "Fail to turn on LED light"},
        {CameraSwitch::VoicePrompt, "setVoice.do", 1, "off", "Succeed to turn off voice broadcast",
         "Fail to turn off voice broadcast"},
        {CameraSwitch::VoicePrompt, "setVoice.do", 0, "on", "Succeed to turn on voice broadcast",
         "Fail to turn on voice broadcast"},
    };
    Camera& camera = m_Cloud.Camera(kLivingRoom);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.state));
        // Set on every pass because ApplySwitch in the previous pass changed it.
        if (c.which == CameraSwitch::Led)
            camera.m_LedStatus = c.state;
        else
            camera.m_SoundLeadStatus = c.state;
        // State 1 asks for off; 0 and any other value, such as 2, ask for on.
        const SwitchDirection direction = RequestedDirection(SwitchState(camera, c.which));
        // A forced refusal comes first and a cleared status second, so both messages are checked
        // for the same direction.
        m_Cloud.knobs->ForceStatus(c.operation, "ERROR");
        EXPECT_EQ(RequestSwitch(m_Cloud.Context(), kLivingRoom, c.which, direction),
                  SwitchOutcome::Failed);
        EXPECT_STREQ(SwitchMessage(c.which, direction, SwitchOutcome::Failed), c.failure);
        m_Cloud.knobs->ForceStatus(c.operation, "");
        ASSERT_EQ(RequestSwitch(m_Cloud.Context(), kLivingRoom, c.which, direction),
                  SwitchOutcome::Ok);
        EXPECT_EQ(m_Cloud.Sent(c.operation, "status"), c.sent);
        EXPECT_EQ(m_Cloud.Sent(c.operation, "umac"), "demo," + m_Cloud.identity.mac);
        EXPECT_STREQ(SwitchMessage(c.which, direction, SwitchOutcome::Ok), c.success);
        // ApplySwitch updates the local copy; the fixture already holds the same value from the
        // request.
        ApplySwitch(camera, c.which, direction);
        const int32_t expected = std::string(c.sent) == "on" ? 1 : 0;
        EXPECT_EQ(SwitchState(camera, c.which), expected);
        const sim::DemoCamera* stored = m_Cloud.FixtureCamera("demo", kLivingRoom);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(c.which == CameraSwitch::Led ? stored->ledStatus : stored->soundLeadStatus,
                  expected);
    }
}

TEST_F(CameraCommandsTest, AlarmSwitchAndPeriodOnTheWire) {
    ASSERT_EQ(RequestAlarmSwitch(m_Cloud.Context(), kFrontDoor, SwitchDirection::On),
              AlarmOutcome::Ok);
    EXPECT_EQ(m_Cloud.Sent("setAlarm.do", "status"), "on");
    // The alarm switch sends umac as the bare MAC, while the LED, voice and alarm-time requests
    // prefix "demo,".
    EXPECT_EQ(m_Cloud.Sent("setAlarm.do", "umac"), m_Cloud.identity.mac);
    EXPECT_EQ(m_Cloud.FixtureCamera("demo", kFrontDoor)->alarmStatus, 1);
    EXPECT_STREQ(AlarmSwitchMessage(SwitchDirection::Off, AlarmOutcome::Failed), "close failure");

    const struct {
        int start, end;
        const char* sent_start;
        const char* sent_end;
    } hours[] = {{8, 8, "8", "8"}, {0, 23, "0", "23"}, {22, 6, "22", "6"}};
    // Equal hours and a period that wraps past midnight, 22 to 6, are both sent as given.
    for (const auto& h : hours) {
        ASSERT_EQ(RequestAlarmTime(m_Cloud.Context(), kFrontDoor, h.start, h.end),
                  AlarmTimeOutcome::Ok);
        EXPECT_EQ(m_Cloud.Sent("setAlarmTime.do", "start"), h.sent_start);
        EXPECT_EQ(m_Cloud.Sent("setAlarmTime.do", "end"), h.sent_end);
        EXPECT_EQ(m_Cloud.Sent("setAlarmTime.do", "umac"), "demo," + m_Cloud.identity.mac);
        EXPECT_EQ(m_Cloud.FixtureCamera("demo", kFrontDoor)->alarmStartTime, h.start);
    }
    EXPECT_EQ(HourLabel(0), "00");
    EXPECT_STREQ(AlarmNote(8, 8), "alarm all day");
    // Equal hours earn the all-day note; 8 to 9 gets none.
    EXPECT_STREQ(AlarmNote(8, 9), "");

    // An offline camera: the service says so and keeps the period.
    EXPECT_EQ(RequestAlarmTime(m_Cloud.Context(), kGarage, 3, 4), AlarmTimeOutcome::Offline);
    EXPECT_STREQ(AlarmTimeMessage(AlarmTimeOutcome::Offline), "The device offline");
    EXPECT_EQ(m_Cloud.FixtureCamera("demo", kGarage)->alarmStartTime, 0);
    m_Cloud.knobs->ForceStatus("setAlarmTime.do", "NODEV");
    // Alarm time has no NoDevice outcome, so NODEV maps to Failed.
    EXPECT_EQ(RequestAlarmTime(m_Cloud.Context(), kFrontDoor, 1, 2), AlarmTimeOutcome::Failed);
    // Hours outside the sliders' range never leave the client.
    const int before = m_Cloud.Requests("setAlarmTime.do");
    // Valid hours are 0 to 23: 24 and -1 fail without a request.
    EXPECT_EQ(RequestAlarmTime(m_Cloud.Context(), kFrontDoor, 24, 2), AlarmTimeOutcome::Failed);
    EXPECT_EQ(RequestAlarmTime(m_Cloud.Context(), kFrontDoor, 1, -1), AlarmTimeOutcome::Failed);
    EXPECT_EQ(m_Cloud.Requests("setAlarmTime.do"), before);
}

TEST_F(CameraCommandsTest, PasswordConfirmationComparesTheLoginDigest) {
    // Compared against the digest login stored: empty and 260-character inputs fail, and a
    // signed-out identity with no digest refuses even empty text.
    EXPECT_TRUE(PasswordMatches(m_Cloud.identity, "demo1234"));
    EXPECT_FALSE(PasswordMatches(m_Cloud.identity, "demo12345"));
    EXPECT_FALSE(PasswordMatches(m_Cloud.identity, ""));
    EXPECT_FALSE(PasswordMatches(m_Cloud.identity, std::string(260, 'a')));
    cloud::SessionIdentity signed_out;
    EXPECT_FALSE(PasswordMatches(signed_out, ""));
}

}  // namespace
}  // namespace ovidra::devices
