/*
 * Drives the login flow against a simulated service: the reversible password form, then
 * LoginAttempt runs that fill the SessionIdentity, the AppConfig and a per-account config file on
 * success. Refusals, transport faults, malformed answers and cancellation leave all three
 * untouched. Refusals are checked both for their outcome and for the message and password-clearing
 * rule tied to it. Other tests cover how account files are named, set aside when they do not
 * parse, and listed newest first up to a cap.
 */
#include "cloud/login.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "app/app_config.h"
#include "app/config_file.h"
#include "app/saved_accounts.h"
#include "cloud/json_util.h"
#include "cloud/password_form.h"
#include "support/stand_in.h"

namespace ovidra::cloud {
namespace {

namespace fs = std::filesystem;

TEST(LoginPasswordForm, HideAndReveal) {
    // HMAC-MD5 of "passwo" computed with `openssl dgst -md5 -hmac`.
    EXPECT_EQ(HidePassword("password"), "8bdgrq36o90fc4ix2o50fz81jm007l6iq6649zle");
    for (const std::string& password : {std::string("123456"), std::string("password"),
                                        std::string(100, 'z'), std::string("pässwörd")}) {
        SCOPED_TRACE(password);
        const std::string form = HidePassword(password);
        // The form is 38 characters plus one per password byte beyond six: "password" gives 40,
        // and "pässwörd", ten UTF-8 bytes, gives 42.
        EXPECT_EQ(form.size(), 38 + password.size() - 6);
        std::string back;
        ASSERT_TRUE(RevealPassword(form, back));
        EXPECT_EQ(back, password);
    }
    std::string back;
    // Anything under 38 characters cannot be a form, including the "0" saved when a password is
    // not remembered.
    EXPECT_FALSE(RevealPassword("0", back));
    EXPECT_FALSE(RevealPassword(std::string(37, 'a'), back));
}

class LoginAgainstStandIn : public ::testing::Test {
protected:
    // Connect is given m_Id and must succeed before any attempt; every Login in a test then shares
    // that identity and m_Config.
    void SetUp() override { ASSERT_TRUE(m_StandIn.Connect(m_Id)); }

    // Builds a fresh LoginAttempt for each call with the temporary folder as its config directory,
    // so files one call writes are seen by the next.
    LoginOutcome Login(const std::string& user, const std::string& password, bool remember = true,
                       bool auto_login = false, int isnew = 1) {
        LoginInput in;
        in.user = user;
        in.password = password;
        in.remember = remember;
        in.auto_login = auto_login;
        in.isnew = isnew;
        in.config_dir = m_Folder.Dir();
        LoginAttempt attempt(in);
        return attempt.Run(m_Id, m_Config);
    }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    SessionIdentity m_Id;
    app::AppConfig m_Config;
};

TEST_F(LoginAgainstStandIn, SuccessFillsIdentityConfigAndFile) {
    // With isnew 0 and auto-login on, the service must record isnew 0 and the saved file must hold
    // auto_login "1".
    ASSERT_EQ(Login("demo", "demo1234", true, true, 0), LoginOutcome::Ok);
    const auto account = m_StandIn.fixture->Account("demo");
    const sim::DemoServers servers = m_StandIn.fixture->Servers();
    EXPECT_EQ(m_Id.token, account->token);
    EXPECT_EQ(m_Id.def_tran_ip, servers.relay_ip);
    EXPECT_EQ(m_Id.def_tran_port_udp, servers.relay_port_udp);
    EXPECT_EQ(m_Id.def_tran_port_tcp, servers.relay_port_tcp);
    EXPECT_EQ(m_Id.first_detection_port_tcp, servers.first_detection_port_tcp);
    EXPECT_EQ(m_Id.second_detection_port_udp, servers.second_detection_port_udp);
    EXPECT_EQ(m_Id.password_digest, "6e5e58f45bda5be953e63b78503d02f3");
    EXPECT_EQ(m_StandIn.fixture->LastIsnew("demo"), 0);
    EXPECT_EQ(m_Config.user_id, "demo");
    EXPECT_EQ(m_Config.saved_password, HidePassword("demo1234"));
    EXPECT_EQ(m_Config.config_path, app::ConfigFileName(m_Folder.Dir(), "demo"));

    app::AccountLogin saved;
    ASSERT_TRUE(app::ReadAccountLogin(m_Config.config_path, saved));
    EXPECT_EQ(saved.auto_login, "1");
    EXPECT_EQ(saved.password_form, HidePassword("demo1234"));
    // The listing recovers the user name from the file name written for it.
    const auto accounts = app::ListSavedAccounts(m_Folder.Dir());
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].user, "demo");

    // Signing in again without remembering forgets the password.
    ASSERT_EQ(Login("demo", "demo1234", false, false, 1), LoginOutcome::Ok);
    ASSERT_TRUE(app::ReadAccountLogin(m_Config.config_path, saved));
    EXPECT_EQ(saved.auto_login, "0");
    EXPECT_EQ(saved.password_form, "0");
    EXPECT_EQ(m_StandIn.fixture->LastIsnew("demo"), 1);
}

TEST_F(LoginAgainstStandIn, RefusalsAndTheirMessages) {
    struct Case {
        const char* user;
        const char* password;
        const char* forced_status;
        LoginOutcome outcome;
        const char* message;
        bool clears_password;
    };
    // Forcing a status word with correct credentials gives Refused even for NOUSER, so NoUser
    // comes from an unknown account, not from that forced word. PasswordError and Due clear the
    // typed password; the others keep it.
    const Case cases[] = {
        {"demo", "wrong-password", "", LoginOutcome::PasswordError, "password error！", true},
        {"nobody", "whatever1", "", LoginOutcome::NoUser, "the username does not exist！", false},
        {"expired", "expired123", "", LoginOutcome::Due,
         "Please enter the password to ensure the safety of the account!", true},
        {"demo", "demo1234", "ERROR", LoginOutcome::Refused,
         "Fail to login, please check the username and password！", false},
        {"demo", "demo1234", "NOUSER", LoginOutcome::Refused,
         "Fail to login, please check the username and password！", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.forced_status);
        // Set on every pass, "" included, so a word forced for one case does not carry into the
        // next.
        m_StandIn.service.Knobs().SetForcedStatus(c.forced_status);
        const std::string token_before = m_Id.token;
        const LoginOutcome outcome = Login(c.user, c.password);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_STREQ(LoginMessage(outcome), c.message);
        EXPECT_EQ(LoginClearsPassword(outcome), c.clears_password);
        EXPECT_EQ(m_Id.token, token_before);
        EXPECT_TRUE(app::ListSavedAccounts(m_Folder.Dir()).empty());
    }
}

TEST_F(LoginAgainstStandIn, TransportFaultsGiveTheNetworkMessage) {
    // Keeps each failing attempt to one second.
    m_Id.total_timeout_s = 1;
    m_StandIn.service.Knobs().garbage_body = true;
    EXPECT_EQ(Login("demo", "demo1234"), LoginOutcome::NetworkError);
    m_StandIn.service.Knobs().garbage_body = false;
    m_StandIn.service.Knobs().close_without_answer = true;
    EXPECT_EQ(Login("demo", "demo1234"), LoginOutcome::NetworkError);
    m_StandIn.service.Knobs().close_without_answer = false;
    // A service key that cannot seal: the attempt finishes instead of hanging.
    m_Id.service_modulus.clear();
    EXPECT_EQ(Login("demo", "demo1234"), LoginOutcome::NetworkError);
    EXPECT_STREQ(LoginMessage(LoginOutcome::NetworkError),
                 "Fail to login, please check the network and firewall settings！");
}

// Every name the login window lets through gets a file: "/" in standard
// Base64 ("a???" is "YT8/Pw==") and names too long for a Base64 file name.
TEST_F(LoginAgainstStandIn, AnyTypedUserNameGetsItsFile) {
    const std::string long_name(200, 'n');  // 268 Base64 characters
    for (const std::string& user : {std::string("a???"), long_name}) {
        SCOPED_TRACE(user.size());
        sim::DemoAccount account;
        account.user = user;
        account.password = "secret12";
        // A token unique to each name shows the second login applied its own answer, not the first
        // one's.
        account.token = "tok-" + std::to_string(user.size());
        m_StandIn.fixture->AddAccount(account);
        ASSERT_EQ(Login(user, "secret12"), LoginOutcome::Ok);
        EXPECT_EQ(m_Id.token, account.token);
        app::AccountLogin saved;
        ASSERT_TRUE(app::ReadAccountLogin(m_Config.config_path, saved));
        EXPECT_EQ(saved.password_form, HidePassword("secret12"));
    }
    std::vector<std::string> listed;
    for (const app::SavedAccount& a : app::ListSavedAccounts(m_Folder.Dir())) listed.push_back(a.user);
    std::sort(listed.begin(), listed.end());
    // Both names come back decoded from their file names, whatever their characters or length.
    EXPECT_EQ(listed, (std::vector<std::string>{"a???", long_name}));
}

// A file that does not parse no longer blocks its account: it is kept aside,
// the login writes a fresh one, and the other accounts' files stay.
TEST_F(LoginAgainstStandIn, CorruptAccountFileIsKeptAsideAndLoginSucceeds) {
    ASSERT_EQ(Login("demo", "demo1234"), LoginOutcome::Ok);
    const std::string path = m_Config.config_path;
    const std::string other = app::ConfigFileName(m_Folder.Dir(), "someone");
    ASSERT_TRUE(app::CreateDefaultConfig(other, ""));
    std::ofstream(path, std::ios::trunc) << "<config><config1><User ID=\"demo\"";  // cut short
    ASSERT_EQ(Login("demo", "demo1234", true, true), LoginOutcome::Ok);
    app::AccountLogin saved;
    ASSERT_TRUE(app::ReadAccountLogin(path, saved));
    EXPECT_EQ(saved.auto_login, "1");
    // The unparsable file is renamed beside the fresh one. The listing counts only demo and
    // someone, not the .corrupt copy.
    EXPECT_TRUE(fs::exists(path + ".corrupt"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(app::ListSavedAccounts(m_Folder.Dir()).size(), 2u);
}

// Answers that parse as JSON but are no object carry no status: the network
// message, as every other operation gives, not a refusal of the password.
TEST_F(LoginAgainstStandIn, AnswerThatIsNoObjectGivesTheNetworkMessage) {
    for (const char* raw : {"[\"status\",\"OK\"]", "\"OK\"", "42", "null"}) {
        SCOPED_TRACE(raw);
        m_StandIn.service.Knobs().SetRawAnswer(raw);
        const LoginOutcome outcome = Login("demo", "demo1234");
        EXPECT_EQ(outcome, LoginOutcome::NetworkError);
        EXPECT_STREQ(LoginMessage(outcome), kNetworkLoginMessage);
        // The token is never set in this test, so it staying empty shows that no part of these
        // answers was applied.
        EXPECT_TRUE(m_Id.token.empty());
    }
}

// The opened answer must give a usable token and ports: anything else fails
// the login with the network message and applies nothing.
TEST_F(LoginAgainstStandIn, TokenAndPortsAreChecked) {
    // Registers login.do again on every case so the service seals exactly this business body with
    // the session key.
    auto serve = [this](Json::Value business) {
        m_StandIn.service.AddOperation(
            "login.do", sim::AnswerMode::SessionKey, sim::Payload::Sealed,
            [business](const sim::Request&) {
                sim::Reply reply;
                reply.body = business;
                return reply;
            });
    };
    // Ports may arrive as strings or numbers; an empty string counts as 0, which
    // first_detection_port_tcp shows below.
    auto answer = [](const std::string& token) {
        Json::Value business(Json::objectValue);
        business["userBean"]["token"] = token;
        Json::Value& server = business["serverBean"];
        server["defTranIP"] = "127.0.0.1";
        server["defTranPortUdp"] = "18000";
        server["defTranPortTcp"] = 18001;
        server["firstDetectionPortTcp"] = "";  // missing or empty: 0
        return business;
    };
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> edit;
        bool ok;
    };
    // Accepted: string tokens of 1 to 259 characters, and ports 0 to 65535 as plain digits or
    // whole non-negative numbers. Refused: any other token, a missing userBean, and ports that are
    // negative, too large, overflowing, signed, followed by extra characters, or fractional.
    const Case cases[] = {
        {"as sent", [](Json::Value&) {}, true},
        {"port 0 and 65535", [](Json::Value& b) {
             b["serverBean"]["defTranPortUdp"] = "0";
             b["serverBean"]["secondDetectionPortUdp"] = "65535";
         }, true},
        {"token of 259 characters", [](Json::Value& b) { b["userBean"]["token"] = std::string(259, 't'); }, true},
        {"no token", [](Json::Value& b) { b["userBean"].removeMember("token"); }, false},
        {"empty token", [](Json::Value& b) { b["userBean"]["token"] = ""; }, false},
        {"token as a number", [](Json::Value& b) { b["userBean"]["token"] = 7; }, false},
        {"token of 260 characters", [](Json::Value& b) { b["userBean"]["token"] = std::string(260, 't'); }, false},
        {"token of 100000 characters", [](Json::Value& b) { b["userBean"]["token"] = std::string(100000, 't'); }, false},
        {"no userBean", [](Json::Value& b) { b.removeMember("userBean"); }, false},
        {"negative port", [](Json::Value& b) { b["serverBean"]["defTranPortUdp"] = "-1"; }, false},
        {"port over 65535", [](Json::Value& b) { b["serverBean"]["defTranPortUdp"] = "65536"; }, false},
        {"port past every integer", [](Json::Value& b) { b["serverBean"]["defTranPortUdp"] = "99999999999999999999"; }, false},
        {"port with a tail", [](Json::Value& b) { b["serverBean"]["firstDetectionPortUdp"] = "80x"; }, false},
        {"port with a sign", [](Json::Value& b) { b["serverBean"]["firstDetectionPortUdp"] = "+80"; }, false},
        {"negative number port", [](Json::Value& b) { b["serverBean"]["defTranPortTcp"] = -5; }, false},
        {"fractional port", [](Json::Value& b) { b["serverBean"]["defTranPortTcp"] = 80.5; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value business = answer("tok-checked");
        c.edit(business);
        serve(business);
        // An empty token and UDP port -7 act as sentinels that show afterwards whether the answer
        // was applied.
        m_Id.token.clear();
        m_Id.def_tran_port_udp = -7;
        const LoginOutcome outcome = Login("demo", "demo1234");
        if (c.ok) {
            EXPECT_EQ(outcome, LoginOutcome::Ok);
            EXPECT_EQ(m_Id.token, StringMember(business["userBean"], "token"));
            // On success the UDP port equals the string sent: "0" in the second case and "18000"
            // otherwise.
            EXPECT_EQ(m_Id.def_tran_port_udp,
                      std::stoi(business["serverBean"]["defTranPortUdp"].asString()));
            EXPECT_EQ(m_Id.def_tran_port_tcp, 18001);
            EXPECT_EQ(m_Id.first_detection_port_tcp, 0);
        } else {
            EXPECT_EQ(outcome, LoginOutcome::NetworkError);
            EXPECT_TRUE(m_Id.token.empty());
            EXPECT_EQ(m_Id.def_tran_port_udp, -7);
        }
    }
}

TEST_F(LoginAgainstStandIn, CancelledAttemptNeverApplies) {
    // Held until the service stops: Cancel must end the attempt, not the answer.
    m_StandIn.service.Knobs().delay_ms = 600000;
    LoginInput in;
    in.user = "demo";
    in.password = "demo1234";
    in.config_dir = m_Folder.Dir();
    auto attempt = std::make_shared<LoginAttempt>(in);
    bool reported = false;
    LoginOutcome outcome = LoginOutcome::Ok;
    // Cancel is called without waiting for Run to start, so either order must end in Cancelled
    // with the callback never called.
    std::thread worker(
        [&] { outcome = attempt->Run(m_Id, m_Config, [&](LoginOutcome) { reported = true; }); });
    attempt->Cancel();
    worker.join();
    EXPECT_EQ(outcome, LoginOutcome::Cancelled);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(m_Id.token.empty());
    EXPECT_TRUE(m_Config.user_id.empty());
    EXPECT_TRUE(app::ListSavedAccounts(m_Folder.Dir()).empty());
}

TEST(LoginSavedAccounts, NewestTwoHundredSixtyFirst) {
    test::TempFolder folder;
    // The base lies 1000 hours back, so every file time, base plus 0 to 299 minutes, is in the
    // past.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    // Written in a shuffled order so listing order cannot come from the directory.
    for (int i = 0; i < 300; ++i) {
        // 7919 shares no factor with 300, so i*7919 % 300 visits each age 0..299 once: i=1 gives
        // 119, i=2 gives 238, i=3 gives 57.
        const int age = (i * 7919) % 300;
        const std::string user = "user" + std::to_string(age);
        const std::string path = app::ConfigFileName(folder.Dir(), user);
        std::ofstream(path) << "<config/>";
        // A larger age means a newer file, so user299 is the newest.
        fs::last_write_time(path, base + std::chrono::minutes(age));
    }
    std::ofstream(folder.Dir() + "notes.txt") << "not an account";
    std::ofstream(folder.Dir() + "!!!_zltconfig.xml") << "<config/>";  // not Base64
    const auto accounts = app::ListSavedAccounts(folder.Dir());
    // Only the newest 260 of 300 are listed, user299 down to user40. The text file and the file
    // whose name is not Base64 are skipped.
    ASSERT_EQ(accounts.size(), 260u);
    for (std::size_t i = 0; i < accounts.size(); ++i)
        EXPECT_EQ(accounts[i].user, "user" + std::to_string(299 - i));
}

}  // namespace
}  // namespace ovidra::cloud
