// The account operations against the stand-in over real HTTPS: what travels,
// what each answer means, and what a change leaves in the account's file.
#include "cloud/account_operations.h"

#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/password_change.h"
#include "app/saved_accounts.h"
#include "cloud/account_input.h"
#include "cloud/ciphers.h"
#include "cloud/handshake.h"
#include "cloud/login.h"
#include "cloud/password_form.h"
#include "cloud/password_recovery.h"
#include "support/stand_in.h"

namespace ovidra::cloud {
namespace {

// Both patterns accept 6 to 18 characters, and "_" passes both. ".", "@" and "," pass only the
// change pattern, while spaces, "-" and non-ASCII letters fail both.
TEST(AccountInput, PasswordPatterns) {
    struct Case {
        const char* text;
        bool change;
        bool recovery;
    };
    const Case cases[] = {
        {"abc_12", true, true},    // "_" passes both
        {"abc.12", true, false},   // "." only the change pattern
        {"a@b,c.", true, false},   //
        {"abc12", false, false},   // 5 characters
        {"abcdefghijklmnopqr", true, true},     // 18
        {"abcdefghijklmnopqrs", false, false},  // 19
        {"abc 123", false, false},
        {"abc-123", false, false},
        {"pässwörd", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MatchesChangePasswordPattern(c.text), c.change);
        EXPECT_EQ(MatchesRecoveryPasswordPattern(c.text), c.recovery);
    }
    // A recovery user name of "abc", of 41 characters, or containing "&" and ":" is refused.
    EXPECT_TRUE(MatchesRecoveryUserPattern("a.b@c_d"));
    EXPECT_FALSE(MatchesRecoveryUserPattern("abc"));
    EXPECT_FALSE(MatchesRecoveryUserPattern(std::string(41, 'a')));
    EXPECT_FALSE(MatchesRecoveryUserPattern("ab&uid:x"));
}

TEST(AccountInput, PercentEncodingAndUtf8Cut) {
    // Every byte becomes "%" plus two uppercase hex digits, plain letters and NUL included.
    EXPECT_EQ(PercentEncodeAll("ab"), "%61%62");
    EXPECT_EQ(PercentEncodeAll("\r\n"), "%0D%0A");
    EXPECT_EQ(PercentEncodeAll("杭"), "%E6%9D%AD");
    EXPECT_EQ(PercentEncodeAll(std::string("\0\xff", 2)), "%00%FF");

    // CutUtf8ToBytes keeps at most the given number of bytes and never splits a UTF-8 character.
    const std::string han = "杭";  // 3 bytes
    EXPECT_EQ(CutUtf8ToBytes(std::string(260, 'a'), 260).size(), 260u);
    EXPECT_EQ(CutUtf8ToBytes(std::string(300, 'a'), 260).size(), 260u);
    // 259 ASCII bytes then a 3-byte character: the character does not fit.
    EXPECT_EQ(CutUtf8ToBytes(std::string(259, 'a') + han, 260), std::string(259, 'a'));
    std::string hans;
    for (int i = 0; i < 100; ++i) hans += han;
    // 100 three-byte characters cut at 260 keep 86 characters, which is 258 bytes, because the
    // 87th would end at byte 261.
    EXPECT_EQ(CutUtf8ToBytes(hans, 260).size(), 258u);
    // A stray byte counts as a character of its own.
    EXPECT_EQ(CutUtf8ToBytes(std::string(259, 'a') + "\xe6\x41", 260), std::string(259, 'a') + "\xe6");
}

// Each case fails at exactly one step. The order is: old, new and confirm empty; old format; new
// format; mismatch; and last, the old password against the saved form.
TEST(AccountInput, ChangeInputChecksInOrder) {
    const std::string saved = HidePassword("demo1234");
    struct Case {
        const char *old_pw, *new_pw, *confirm;
        cloud::PasswordInputCheck expected;
    };
    using C = cloud::PasswordInputCheck;
    const Case cases[] = {
        {"", "", "", C::OldEmpty},
        {"demo1234", "", "", C::NewEmpty},
        {"demo1234", "newpass1", "", C::ConfirmEmpty},
        {"demo 1234", "newpass1", "newpass1", C::OldFormat},
        {"demo1234", "new-pass", "new-pass", C::NewFormat},
        {"demo1234", "newpass1", "newpass2", C::Mismatch},
        {"demo12345", "newpass1", "newpass1", C::OldWrong},
        {"demo1234", "new.pass", "new.pass", C::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_pw + std::string("/") + c.new_pw);
        EXPECT_EQ(cloud::CheckPasswordChangeInput(c.old_pw, c.new_pw, c.confirm, saved), c.expected);
    }
    EXPECT_STREQ(cloud::PasswordInputMessage(C::Mismatch), "The password do not match");
}

// SetUp connects through m_StandIn and fills the session identity m_Id. The client version is set
// to 3.6 in m_Config.
class AccountOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_StandIn.Connect(m_Id));
        m_Config.version_major = 3;
        m_Config.version_minor = 6;
    }

    // Runs a first-time login for the given account. Run fills m_Config, whose config_path the
    // change tests and RememberedForm use afterwards.
    void SignIn(const std::string& user, const std::string& password, bool remember) {
        LoginInput in;
        in.user = user;
        in.password = password;
        in.remember = remember;
        in.isnew = 1;
        in.config_dir = m_Folder.Dir();
        LoginAttempt attempt(in);
        ASSERT_EQ(attempt.Run(m_Id, m_Config), LoginOutcome::Ok);
    }

    // Logs in as "demo" into a scratch config, so m_Config stays as SignIn left it. The outcome
    // shows which password the service currently accepts.
    LoginOutcome LoginWith(const std::string& password) {
        LoginInput in;
        in.user = "demo";
        in.password = password;
        in.config_dir = m_Folder.Dir();
        app::AppConfig scratch;
        LoginAttempt attempt(in);
        return attempt.Run(m_Id, scratch);
    }

    // Reads the password form remembered in the account file; the second change test expects "0"
    // when nothing was remembered.
    std::string RememberedForm() {
        app::AccountLogin login;
        EXPECT_TRUE(app::ReadAccountLogin(m_Config.config_path, login));
        return login.password_form;
    }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    SessionIdentity m_Id;
    app::AppConfig m_Config;
};

// The old and new passwords travel as MD5 hex digests, together with the session token and mac.
// After a remembered login, the file's form follows the new password, and only the new password
// still logs in.
TEST_F(AccountOperationsTest, ChangeSendsDigestsAndTheServiceTakesTheNewPassword) {
    SignIn("demo", "demo1234", true);
    const cloud::PasswordChangeResult result =
        cloud::ChangeAccountPassword(m_Id, "demo", m_Config.config_path, "new_pass1");
    ASSERT_EQ(result.outcome, cloud::PasswordChangeOutcome::Changed);
    EXPECT_EQ(result.saved_form, HidePassword("new_pass1"));
    const auto sent = m_StandIn.desk->LastParams("changePassword.do");
    EXPECT_EQ(sent.at("old"), Md5Hex("demo1234"));
    EXPECT_EQ(sent.at("psd"), Md5Hex("new_pass1"));
    EXPECT_EQ(sent.at("token"), m_Id.token);
    EXPECT_EQ(sent.at("mac"), m_Id.mac);
    // The remembered password follows.
    EXPECT_EQ(RememberedForm(), HidePassword("new_pass1"));
    EXPECT_EQ(LoginWith("demo1234"), LoginOutcome::PasswordError);
    EXPECT_EQ(LoginWith("new_pass1"), LoginOutcome::Ok);
}

// Without remember, the file keeps "0". The second change sends the digest taken at login again,
// which the service refuses because it now holds the first new password.
TEST_F(AccountOperationsTest, SecondChangeSendsTheLoginTimeDigest) {
    SignIn("demo", "demo1234", false);
    ASSERT_EQ(cloud::ChangeAccountPassword(m_Id, "demo", m_Config.config_path, "second1").outcome,
              cloud::PasswordChangeOutcome::Changed);
    EXPECT_EQ(RememberedForm(), "0");  // nothing was remembered, nothing is written
    // The digest kept since login goes out again; the service, which now
    // holds "second1", refuses it.
    EXPECT_EQ(cloud::ChangeAccountPassword(m_Id, "demo", m_Config.config_path, "third11").outcome,
              cloud::PasswordChangeOutcome::Failed);
    const auto all = m_StandIn.desk->AllParams("changePassword.do");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].at("old"), Md5Hex("demo1234"));
}

// The service takes the change, but the account file is missing, so the outcome is
// ChangedNotSaved. The new form is still returned to the caller.
TEST_F(AccountOperationsTest, ChangeAcceptedButFileMissingIsReportedWithTheNewForm) {
    SignIn("demo", "demo1234", true);
    const cloud::PasswordChangeResult result =
        cloud::ChangeAccountPassword(m_Id, "demo", m_Folder.Dir() + "missing.xml", "new_pass1");
    EXPECT_EQ(result.outcome, cloud::PasswordChangeOutcome::ChangedNotSaved);
    EXPECT_EQ(result.saved_form, HidePassword("new_pass1"));
}

// A forced "ERROR" status and an unreadable body both give Failed, and the remembered form stays
// that of the old password.
TEST_F(AccountOperationsTest, ChangeFailures) {
    SignIn("demo", "demo1234", true);
    m_StandIn.service.Knobs().SetForcedStatus("ERROR");
    EXPECT_EQ(cloud::ChangeAccountPassword(m_Id, "demo", m_Config.config_path, "new_pass1").outcome,
              cloud::PasswordChangeOutcome::Failed);
    m_StandIn.service.Knobs().SetForcedStatus("");
    m_StandIn.service.Knobs().garbage_body = true;
    EXPECT_EQ(cloud::ChangeAccountPassword(m_Id, "demo", m_Config.config_path, "new_pass1").outcome,
              cloud::PasswordChangeOutcome::Failed);
    EXPECT_EQ(RememberedForm(), HidePassword("demo1234"));
}

// Step 1 returns the uid, two question numbers and a code, with a token made from the uid, mac and
// tm. Step 2 sends the answer's UTF-8 bytes percent-encoded, along with the step-1 code, and
// receives a new code. Step 3 sends the MD5 of the new password.
TEST_F(AccountOperationsTest, RecoveryWalksThreeStepsWithAChineseAnswer) {
    RecoveryState state;
    ASSERT_EQ(RecoverStep1(m_Id, "demo", state), RecoveryOutcome::Ok);
    EXPECT_EQ(state.uid, "demo");
    EXPECT_EQ(state.question1, 1);
    EXPECT_EQ(state.question2, 4);
    const std::string first_code = state.code;
    EXPECT_EQ(m_StandIn.desk->LastParams("initPassword.do").at("token"),
              ServiceToken(m_Id, "demo" + m_Id.mac + m_Id.tm));

    EXPECT_EQ(RecoverStep2(m_Id, 4, "上海", state), RecoveryOutcome::WrongAnswer);
    ASSERT_EQ(RecoverStep2(m_Id, 4, "杭州", state), RecoveryOutcome::Ok);
    const auto sent = m_StandIn.desk->LastParams("initPassword.do");
    EXPECT_EQ(sent.at("answer"), "%E6%9D%AD%E5%B7%9E");
    EXPECT_EQ(sent.at("code"), first_code);
    EXPECT_NE(state.code, first_code);

    ASSERT_EQ(RecoverStep3(m_Id, state, "fresh_pw1"), RecoveryOutcome::Ok);
    EXPECT_EQ(m_StandIn.desk->LastParams("initPassword.do").at("psd"), Md5Hex("fresh_pw1"));
    EXPECT_EQ(LoginWith("fresh_pw1"), LoginOutcome::Ok);
    // The code was used up.
    EXPECT_EQ(RecoverStep3(m_Id, state, "other_pw1"), RecoveryOutcome::Failed);
}

// Refusals: an unknown user gives NoUser, no questions gives NoQuestions, and an unusable question
// list gives QuestionsBroken twice with nothing kept. A made-up code fails, an unknown user in
// step 3 gives NoUser, and a connection closed without an answer gives Failed.
TEST_F(AccountOperationsTest, RecoveryRefusals) {
    RecoveryState state;
    EXPECT_EQ(RecoverStep1(m_Id, "nobody", state), RecoveryOutcome::NoUser);
    EXPECT_EQ(RecoveryMessage(RecoveryStep::User, RecoveryOutcome::NoUser),
              "the username does not exit");
    m_StandIn.desk->SetQuestions("empty", {});
    EXPECT_EQ(RecoverStep1(m_Id, "empty", state), RecoveryOutcome::NoQuestions);
    m_StandIn.desk->SetQuestions("empty", {{13, "x"}, {2, "y"}});
    EXPECT_EQ(RecoverStep1(m_Id, "empty", state), RecoveryOutcome::QuestionsBroken);
    EXPECT_EQ(RecoverStep1(m_Id, "empty", state), RecoveryOutcome::QuestionsBroken);
    EXPECT_TRUE(state.uid.empty());  // nothing of a refused step is kept

    RecoveryState stale;
    stale.uid = "demo";
    stale.code = "0000000000000000";
    EXPECT_EQ(RecoverStep3(m_Id, stale, "fresh_pw1"), RecoveryOutcome::Failed);
    stale.uid = "nobody";
    EXPECT_EQ(RecoverStep3(m_Id, stale, "fresh_pw1"), RecoveryOutcome::NoUser);

    m_StandIn.service.Knobs().close_without_answer = true;
    EXPECT_EQ(RecoverStep1(m_Id, "demo", state), RecoveryOutcome::Failed);
}

TEST_F(AccountOperationsTest, VersionCheckResults) {
    struct Case {
        int latest_minor;
        Json::Value update_status;
        VersionCheck expected;
    };
    // The same minor version means Latest, and a newer one with status 0 or 1 maps to its own
    // result with the resource location. Any other status, including the string "1", gives Failed
    // after kVersionCheckAttempts requests.
    const Case cases[] = {
        {6, 0, VersionCheck::Latest},
        {7, 0, VersionCheck::NewerStatus0},
        {7, 1, VersionCheck::NewerStatus1},
        {7, 5, VersionCheck::Failed},  // asked again, a bounded number of times
        {7, "1", VersionCheck::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update_status.toStyledString());
        sim::LatestClient latest;
        latest.minor = c.latest_minor;
        latest.update_status = c.update_status;
        latest.resource_url = "https://example.invalid/ovidra-3." + std::to_string(c.latest_minor);
        m_StandIn.desk->SetLatest(latest);
        const int before = m_StandIn.desk->RequestCount("checkVersion.do");
        const VersionCheckResult result = CheckVersion(m_Id, 3, 6);
        EXPECT_EQ(result.result, c.expected);
        const int sent = m_StandIn.desk->RequestCount("checkVersion.do") - before;
        EXPECT_EQ(sent, c.expected == VersionCheck::Failed ? kVersionCheckAttempts : 1);
        if (c.expected == VersionCheck::NewerStatus0 || c.expected == VersionCheck::NewerStatus1) {
            EXPECT_EQ(result.update_location, latest.resource_url);
        }
    }
    // The last request carries client "pc", version "3.6" and a token over "pc3.6".
    const auto sent = m_StandIn.desk->LastParams("checkVersion.do");
    EXPECT_EQ(sent.at("client"), "pc");
    EXPECT_EQ(sent.at("version"), "3.6");
    EXPECT_EQ(sent.at("token"), ServiceToken(m_Id, "pc3.6"));
    EXPECT_EQ(ClientVersionText(3, 6), "pc3.6");

    m_StandIn.service.Knobs().garbage_body = true;
    EXPECT_EQ(CheckVersion(m_Id, 3, 6).result, VersionCheck::Failed);
}

// Feedback travels percent-encoded, with a token over the user name. A status of "ERROR" turns the
// submission into Failed.
TEST_F(AccountOperationsTest, FeedbackTravelsPercentEncodedAndCut) {
    SignIn("demo", "demo1234", false);
    ASSERT_EQ(SubmitFeedback(m_Id, "demo", "ab\r\n"), FeedbackOutcome::Ok);
    EXPECT_EQ(m_StandIn.desk->LastParams("saveAdvise.do").at("appAdvise"), "%61%62%0D%0A");
    EXPECT_EQ(m_StandIn.desk->LastParams("saveAdvise.do").at("token"), ServiceToken(m_Id, "demo"));

    std::string long_text;
    for (int i = 0; i < 99; ++i) long_text += "意见";  // 594 bytes
    ASSERT_EQ(SubmitFeedback(m_Id, "demo", long_text), FeedbackOutcome::Ok);
    const std::string received = m_StandIn.desk->Feedback().back();
    // 99 two-character pieces make 198 three-byte characters, or 594 bytes. The received text is
    // the first 86 characters, 258 bytes, the same cut CutUtf8ToBytes makes at 260.
    EXPECT_EQ(received.size(), 258u);  // 86 whole characters
    EXPECT_EQ(received, long_text.substr(0, 258));

    m_StandIn.service.Knobs().SetForcedStatus("ERROR");
    EXPECT_EQ(SubmitFeedback(m_Id, "demo", "text"), FeedbackOutcome::Failed);
}

}  // namespace
}  // namespace ovidra::cloud
