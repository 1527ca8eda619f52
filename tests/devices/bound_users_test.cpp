// Bound users against the stand-in: the list, adding and removing an
// account, each status word, and the name checks before anything is sent.
#include "devices/bound_users.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/camera_stand_in.h"

namespace ovidra::devices {
namespace {

using test::kFrontDoor;
using test::kLivingRoom;

// Names of 4 to 40 characters from letters, digits, '_', '@' and '.' pass. A space, '&' or ':',
// non-ASCII letters and empty text fail.
TEST(BindUserName, PatternAllowsFourToFortyLettersDigitsAndUnderscoreAtDot) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"abc", false},
        {"abcd", true},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {"ab cd", false},
        {"a_b@c.d", true},
        {"ab&token:x", false},
        {"名字名字", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidBindUserName(c.name), c.valid) << c.name;
    // The delete confirmation embeds the user name as given.
    EXPECT_EQ(DeleteBindingQuestion("family"), "Confirm to delete username family binding？");
}

class BoundUsersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Cloud.SignIn()); }
    // Checks the outcome and returns whatever list came back; every failure tested below leaves it
    // empty.
    std::vector<BoundUser> List(const std::string& sid, BindListOutcome expected) {
        std::vector<BoundUser> users;
        EXPECT_EQ(RequestBoundUsers(m_Cloud.Context(), sid, users), expected);
        return users;
    }
    // Matches uid and admin flag together, so a user listed with the wrong role does not count.
    static bool Has(const std::vector<BoundUser>& users, const std::string& uid, bool admin) {
        return std::any_of(users.begin(), users.end(), [&](const BoundUser& u) {
            return u.uid == uid && u.is_admin == admin;
        });
    }
    test::CameraStandIn m_Cloud;
};

TEST_F(BoundUsersTest, AddThenListThenRemove) {
    // The living-room camera starts with demo as administrator and family as an ordinary user.
    std::vector<BoundUser> users = List(kLivingRoom, BindListOutcome::Ok);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(Has(users, "demo", true));
    EXPECT_TRUE(Has(users, "family", false));

    ASSERT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "family"), AddUserOutcome::Ok);
    // The add request carries the signed-in identity's client exponent as exp.
    EXPECT_EQ(m_Cloud.Sent("addUser.do", "exp"), m_Cloud.identity.client_exponent);
    users = List(kFrontDoor, BindListOutcome::Ok);
    EXPECT_TRUE(Has(users, "family", false));
    // The other account sees the shared camera in its own list.
    EXPECT_NE(m_Cloud.FixtureCamera("family", kFrontDoor), nullptr);

    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "family"), AddUserOutcome::Repeat);
    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "nobody1"), AddUserOutcome::NoUser);
    // Lowering the limit to 2 after family joined makes the next add OutMax.
    m_Cloud.knobs->SetBindLimit(2);
    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "empty"), AddUserOutcome::OutMax);

    ASSERT_EQ(RequestDeleteBindUser(m_Cloud.Context(), kFrontDoor, "family"),
              DeleteUserOutcome::Ok);
    EXPECT_FALSE(Has(List(kFrontDoor, BindListOutcome::Ok), "family", false));
    // Removing the binding also drops the camera from the other account's own list in the fixture.
    EXPECT_EQ(m_Cloud.FixtureCamera("family", kFrontDoor), nullptr);
    // The administrator's own binding stays.
    EXPECT_EQ(RequestDeleteBindUser(m_Cloud.Context(), kFrontDoor, "demo"),
              DeleteUserOutcome::Failed);
}

TEST_F(BoundUsersTest, StatusWordsGiveTheirMessages) {
    const struct {
        const char* forced;
        BindListOutcome outcome;
        const char* message;
    } lists[] = {
        {"NODEV", BindListOutcome::NoDevice, "The device does not exist,please retry"},
        {"NOUSR", BindListOutcome::NoUser, "The username does not exist，please retry"},
        {"ERROR", BindListOutcome::Failed, "Fail to acquire binding username list,please retry"},
    };
    // Each forced word also leaves the returned list empty.
    for (const auto& c : lists) {
        m_Cloud.knobs->ForceStatus("bindUserList.do", c.forced);
        EXPECT_TRUE(List(kLivingRoom, c.outcome).empty()) << c.forced;
        EXPECT_STREQ(BindListMessage(c.outcome), c.message);
    }
    const struct {
        const char* forced;
        AddUserOutcome outcome;
        const char* message;
    } adds[] = {
        {"OUTMAX", AddUserOutcome::OutMax, "Numbers of binding account is up to the maximum"},
        {"NOUSER", AddUserOutcome::NoUser,
         "The username has not been sign up, please sign up firstly"},
        {"REPEAT", AddUserOutcome::Repeat, "Username has been bound"},
        {"ERROR", AddUserOutcome::Refused, "Fail to add new username,please retry"},
    };
    for (const auto& c : adds) {
        m_Cloud.knobs->ForceStatus("addUser.do", c.forced);
        EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "family"), c.outcome);
        EXPECT_STREQ(AddUserMessage(c.outcome), c.message);
    }
    // An unreadable answer makes an add NetworkError, whose message differs from the Refused one.
    m_Cloud.stand_in.service.Knobs().garbage_body = true;
    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "family"),
              AddUserOutcome::NetworkError);
    EXPECT_STREQ(AddUserMessage(AddUserOutcome::NetworkError),
                 "Failed to add the new user,please try again");
}

TEST_F(BoundUsersTest, NamesThatWouldChangeTheRequestAreNeverSent) {
    // Comparing counts before and after shows that invalid names fail locally and no request is
    // made.
    const int adds = m_Cloud.Requests("addUser.do");
    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "fam&token:x"),
              AddUserOutcome::InvalidName);
    EXPECT_EQ(RequestAddUser(m_Cloud.Context(), kFrontDoor, "abc"), AddUserOutcome::InvalidName);
    EXPECT_EQ(m_Cloud.Requests("addUser.do"), adds);
    const int deletes = m_Cloud.Requests("deleteBindUser.do");
    // Delete checks its name too: '&' or ':', a newline, empty text and 260 characters all give
    // Failed before anything is sent.
    for (const std::string& name : {std::string("a&sid:x"), std::string("a\nb"), std::string(),
                                   std::string(260, 'a')})
        EXPECT_EQ(RequestDeleteBindUser(m_Cloud.Context(), kLivingRoom, name),
                  DeleteUserOutcome::Failed);
    EXPECT_EQ(m_Cloud.Requests("deleteBindUser.do"), deletes);
}

}  // namespace
}  // namespace ovidra::devices
