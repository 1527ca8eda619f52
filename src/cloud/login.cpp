#include "cloud/login.h"

#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "cloud/password_form.h"

namespace ovidra::cloud {
namespace {

constexpr std::size_t kOpenedAnswerBytes = 256 * 1024;

struct LoginAnswer {
    LoginOutcome outcome = LoginOutcome::NetworkError;
    Json::Value business;  // the opened payload on OK
};

// Ports arrive as decimal texts; a number is taken as it is.
int PortMember(const Json::Value& bean, const char* key) {
    if (!bean.isObject()) return 0;
    const Json::Value& v = bean[key];
    if (v.isString()) return std::atoi(v.asCString());
    if (v.isInt()) return v.asInt();
    return 0;
}

// Server addresses longer than their field are refused rather than cut.
std::string AddressMember(const Json::Value& bean, const char* key) {
    std::string text = StringMember(bean, key);
    if (text.size() > kServerAddressChars) {
        platform::Log(platform::LogArea::Cloud).warn("LoginWorker: {} too long, ignored", key);
        text.clear();
    }
    return text;
}

LoginAnswer Request(const SessionIdentity& id, const LoginInput& in,
                    const std::atomic<bool>& abort) {
    LoginAnswer answer;
    const std::string digest = Md5Hex(in.password);
    const std::string params = "uid:" + in.user + "&psd:" + digest + "&exp:" + id.client_exponent +
                               "&mod:" + id.client_modulus + "&isnew:" + std::to_string(in.isnew) +
                               "&mac:" + id.mac;
    std::string url, text;
    // A failed seal ends like a failed request, so the window never stays stuck.
    if (!SealBiz(id, params, UrlFormA(id, "login.do"), url)) return answer;
    if (!CloudGet(id, url, AnswerMode::SessionKey, text, kAnswerLimitBytes, &abort)) return answer;
    Json::Value doc;
    if (!ParseJson(text, doc)) return answer;
    const std::string status = StringMember(doc, "status");
    if (StatusIs(status, "ERRORPSD")) {
        answer.outcome = LoginOutcome::PasswordError;
    } else if (StatusIs(status, "NOUSR")) {
        answer.outcome = LoginOutcome::NoUser;
    } else if (StatusIs(status, "DUE")) {
        answer.outcome = LoginOutcome::Due;
    } else if (!StatusIs(status, "OK")) {
        answer.outcome = LoginOutcome::Refused;
    } else {
        std::string opened;
        if (OpenBiz(id, StringMember(doc, "biz"), StringMember(doc, "sk"), opened,
                    kOpenedAnswerBytes) &&
            ParseJson(opened, answer.business))
            answer.outcome = LoginOutcome::Ok;
    }
    return answer;
}

}  // namespace

const char* LoginMessage(LoginOutcome outcome) {
    switch (outcome) {
        case LoginOutcome::Ok:
        case LoginOutcome::Cancelled:
            return "";
        case LoginOutcome::NetworkError:
            return kNetworkLoginMessage;
        case LoginOutcome::PasswordError:
            return "password error！";
        case LoginOutcome::NoUser:
            return "the username does not exist！";
        case LoginOutcome::Due:
            return "Please enter the password to ensure the safety of the account!";
        case LoginOutcome::Refused:
            return "Fail to login, please check the username and password！";
        case LoginOutcome::SaveFailed:
            return kSaveAccountMessage;
    }
    return "";
}

bool LoginClearsPassword(LoginOutcome outcome) {
    return outcome == LoginOutcome::PasswordError || outcome == LoginOutcome::Due;
}

LoginAttempt::LoginAttempt(LoginInput input) : m_Input(std::move(input)) {}

void LoginAttempt::Cancel() {
    m_Abort = true;
    std::lock_guard lock(m_ApplyLock);
    m_Cancelled = true;
}

LoginOutcome LoginAttempt::Run(SessionIdentity& id, app::AppConfig& config, const Report& report) {
    LoginAnswer answer = Request(id, m_Input, m_Abort);

    std::lock_guard lock(m_ApplyLock);
    if (m_Cancelled) return LoginOutcome::Cancelled;
    LoginOutcome outcome = answer.outcome;
    if (outcome == LoginOutcome::Ok) {
        config.user_id = m_Input.user;
        config.saved_password = HidePassword(m_Input.password);
        const Json::Value& server = ObjectMember(answer.business, "serverBean");
        id.def_tran_ip = AddressMember(server, "defTranIP");
        id.def_tran_port_udp = PortMember(server, "defTranPortUdp");
        id.def_tran_port_tcp = PortMember(server, "defTranPortTcp");
        id.first_detection_ip = AddressMember(server, "firstDetectionIP");
        id.first_detection_port_tcp = PortMember(server, "firstDetectionPortTcp");
        id.first_detection_port_udp = PortMember(server, "firstDetectionPortUdp");
        id.second_detection_ip = AddressMember(server, "secondDetectionIP");
        id.second_detection_port_tcp = PortMember(server, "secondDetectionPortTcp");
        id.second_detection_port_udp = PortMember(server, "secondDetectionPortUdp");
        std::string token = StringMember(ObjectMember(answer.business, "userBean"), "token");
        if (token.size() > kKeyTextChars) token.clear();
        id.token = token;
        id.password_digest = Md5Hex(m_Input.password);

        if (!SaveAccount(m_Input.config_dir, m_Input.user, config) ||
            !app::SetUserAttribute(config.config_path, "Password",
                                   m_Input.remember ? config.saved_password : "0") ||
            !app::SetConfig1Value(config.config_path, "AutoLogin", m_Input.auto_login ? "1" : "0"))
            outcome = LoginOutcome::SaveFailed;
    }
    if (report) report(outcome);
    return outcome;
}

bool SaveAccount(const std::string& config_dir, const std::string& user, app::AppConfig& config) {
    config.config_path = app::ConfigFileName(config_dir, user);
    std::error_code ec;
    if (!std::filesystem::exists(config.config_path, ec) &&
        !app::CreateDefaultConfig(config.config_path))
        return false;
    return app::SetUserAttribute(config.config_path, "ID", user);
}

}  // namespace ovidra::cloud
