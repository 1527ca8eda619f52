#include "cloud/login.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_config.h"
#include "app/config_file.h"
#include "app/saved_accounts.h"
#include "cloud/password_form.h"
#include "support/stand_in.h"

namespace ovidra::cloud {
namespace {

namespace fs = std::filesystem;

TEST(LoginPasswordForm, HideAndReveal) {
    // HMAC-MD5 of "passwo" computed with `openssl dgst -md5 -hmac`.
    EXPECT_EQ(HidePassword("password"), "8bpeba24s24se6wb3o90ee35ba223d6ab5089erd");
    for (const std::string& password : {std::string("123456"), std::string("password"),
                                        std::string(100, 'z'), std::string("pässwörd")}) {
        SCOPED_TRACE(password);
        const std::string form = HidePassword(password);
        EXPECT_EQ(form.size(), 38 + password.size() - 6);
        std::string back;
        ASSERT_TRUE(RevealPassword(form, back));
        EXPECT_EQ(back, password);
    }
    std::string back;
    EXPECT_FALSE(RevealPassword("0", back));
    EXPECT_FALSE(RevealPassword(std::string(37, 'a'), back));
}

class LoginAgainstStandIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_StandIn.Connect(m_Id)); }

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
    ASSERT_EQ(Login("demo", "demo1234", true, true, 0), LoginOutcome::Ok);
    const auto account = m_StandIn.fixture->Account("demo");
    const sim::DemoServers servers = m_StandIn.fixture->Servers();
    EXPECT_EQ(m_Id.token, account->token);
    EXPECT_EQ(m_Id.def_tran_ip, servers.relay_ip);
    EXPECT_EQ(m_Id.def_tran_port_udp, servers.relay_port_udp);
    EXPECT_EQ(m_Id.def_tran_port_tcp, servers.relay_port_tcp);
    EXPECT_EQ(m_Id.first_detection_port_tcp, servers.first_detection_port_tcp);
    EXPECT_EQ(m_Id.second_detection_port_udp, servers.second_detection_port_udp);
    EXPECT_EQ(m_Id.password_digest, "6e9bece1914809fb8493146417e722f6");
    EXPECT_EQ(m_StandIn.fixture->LastIsnew("demo"), 0);
    EXPECT_EQ(m_Config.user_id, "demo");
    EXPECT_EQ(m_Config.saved_password, HidePassword("demo1234"));
    EXPECT_EQ(m_Config.config_path, app::ConfigFileName(m_Folder.Dir(), "demo"));

    app::AccountLogin saved;
    ASSERT_TRUE(app::ReadAccountLogin(m_Config.config_path, saved));
    EXPECT_EQ(saved.auto_login, "1");
    EXPECT_EQ(saved.password_form, HidePassword("demo1234"));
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

TEST_F(LoginAgainstStandIn, UserNameThatCannotNameAFileFailsToSave) {
    // Base64 of "a???" is "YT8/Pw==": the "/" names a folder that does not exist.
    sim::DemoAccount account;
    account.user = "a???";
    account.password = "secret12";
    account.token = "tok-a";
    m_StandIn.fixture->AddAccount(account);
    const LoginOutcome outcome = Login("a???", "secret12");
    EXPECT_EQ(outcome, LoginOutcome::SaveFailed);
    EXPECT_STREQ(LoginMessage(outcome), "Fail to save users’information, please retry！");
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
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    // Written in a shuffled order so listing order cannot come from the directory.
    for (int i = 0; i < 300; ++i) {
        const int age = (i * 7919) % 300;
        const std::string user = "user" + std::to_string(age);
        const std::string path = app::ConfigFileName(folder.Dir(), user);
        std::ofstream(path) << "<config/>";
        fs::last_write_time(path, base + std::chrono::minutes(age));
    }
    std::ofstream(folder.Dir() + "notes.txt") << "not an account";
    std::ofstream(folder.Dir() + "!!!_zltconfig.xml") << "<config/>";  // not Base64
    const auto accounts = app::ListSavedAccounts(folder.Dir());
    ASSERT_EQ(accounts.size(), 260u);
    for (std::size_t i = 0; i < accounts.size(); ++i)
        EXPECT_EQ(accounts[i].user, "user" + std::to_string(299 - i));
}

}  // namespace
}  // namespace ovidra::cloud
