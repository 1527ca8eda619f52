/*
 * Runs one login.do request and applies its answer. Request seals the user, the password's MD5
 * hex, the client key parts, isnew and mac into a URL and sends it. It then maps the status word
 * to a LoginOutcome and, on OK, opens the business payload, from which ReadServers pulls the
 * addresses, six ports and the token. LoginAttempt::Run does the request outside m_ApplyLock.
 * Under the lock it either stops for a Cancel, or copies the servers into the identity, stores the
 * password form in AppConfig and writes the account's file. Cancel sets the abort flag and then
 * takes the same lock.
 */
#include "cloud/login.h"

#include "platform/log.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "cloud/password_form.h"

namespace ovidra::cloud {
namespace {

constexpr std::size_t kOpenedAnswerBytes = 256 * 1024;
constexpr unsigned kMaxPort = 65535;

struct LoginAnswer {
    LoginOutcome outcome = LoginOutcome::NetworkError;
    Json::Value business;  // the opened payload on OK
    LoginServers servers;  // read from it
};

// Ports arrive as decimal texts (a JSON number is taken too); a missing or
// empty one is 0. Anything but a plain decimal in 0..65535 is refused.
bool PortMember(const Json::Value& bean, const char* key, int& port) {
    port = 0;
    // A missing key, or a bean that is not an object (ObjectMember hands back null when serverBean
    // is absent), leaves the port at 0 and succeeds.
    if (!bean.isObject() || !bean.isMember(key)) return true;
    const Json::Value& v = bean[key];
    if (v.isString()) {
        const std::string text = v.asString();
        if (text.empty()) return true;
        unsigned value = 0;
        // from_chars into unsigned takes only digits, so "-1", "+80", " 80" and "80x" fail, and
        // "65536" fails the range check; "8080" gives 8080.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value > kMaxPort)
            return false;
        port = static_cast<int>(value);
        return true;
    }
    if (v.isNull()) return true;
    // A JSON number must be a whole, non-negative value within unsigned range and at most 65535.
    if (!v.isIntegral() || !v.isUInt() || v.asUInt() > kMaxPort) return false;
    port = static_cast<int>(v.asUInt());
    return true;
}

// Server addresses longer than their field are refused rather than cut.
std::string AddressMember(const Json::Value& bean, const char* key) {
    std::string text = StringMember(bean, key);
    // An over-long address becomes empty instead of failing the login.
    if (text.size() > kServerAddressChars) {
        platform::Log(platform::LogArea::Cloud).warn("LoginWorker: {} too long, ignored", key);
        text.clear();
    }
    return text;
}

bool Refuse(const char* why) {
    platform::Log(platform::LogArea::Cloud).warn("LoginWorker: {}", why);
    return false;
}

}  // namespace

// Every later request carries the token, so an answer without a usable one
// is no login.
bool ReadServers(const Json::Value& business, LoginServers& out) {
    const Json::Value& server = ObjectMember(business, "serverBean");
    out.def_tran_ip = AddressMember(server, "defTranIP");
    out.first_detection_ip = AddressMember(server, "firstDetectionIP");
    out.second_detection_ip = AddressMember(server, "secondDetectionIP");
    // Each key is paired with the field it fills; the first refused port ends the read, leaving
    // later ports and the token unset.
    const std::pair<const char*, int*> ports[] = {
        {"defTranPortUdp", &out.def_tran_port_udp},
        {"defTranPortTcp", &out.def_tran_port_tcp},
        {"firstDetectionPortTcp", &out.first_detection_port_tcp},
        {"firstDetectionPortUdp", &out.first_detection_port_udp},
        {"secondDetectionPortTcp", &out.second_detection_port_tcp},
        {"secondDetectionPortUdp", &out.second_detection_port_udp}};
    for (const auto& [key, port] : ports)
        if (!PortMember(server, key, *port)) return Refuse("a port that is not 0..65535");
    // The token is checked last; an empty token also covers a missing userBean or a token that is
    // not a string.
    out.token = StringMember(ObjectMember(business, "userBean"), "token");
    if (out.token.empty()) return Refuse("no token");
    if (out.token.size() > kKeyTextChars) return Refuse("token too long");
    return true;
}

namespace {

LoginAnswer Request(const SessionIdentity& id, const LoginInput& in,
                    const std::atomic<bool>& abort) {
    LoginAnswer answer;
    // Only the MD5 hex of the password is sent; the client key parts and mac come from the
    // identity.
    const std::string digest = Md5Hex(in.password);
    const std::string params = "uid:" + in.user + "&psd:" + digest + "&exp:" + id.client_exponent +
                               "&mod:" + id.client_modulus + "&isnew:" + std::to_string(in.isnew) +
                               "&mac:" + id.mac;
    std::string url, text;
    // A failed seal ends like a failed request, so the window never stays stuck.
    if (!SealBiz(id, params, UrlFormA(id, "login.do"), url)) return answer;
    // The abort flag is handed to the transport so that Cancel can end the wait.
    if (!CloudGet(id, url, AnswerMode::SessionKey, text, kAnswerLimitBytes, &abort)) return answer;
    Json::Value doc;
    // An answer that is not an object is no status at all: a network-side fault.
    if (!ParseJson(text, doc) || !doc.isObject()) return answer;
    // A missing status reads as "" and so lands in Refused, not NetworkError.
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
        // On OK, any failure to open, parse or read the payload leaves the default NetworkError.
        std::string opened;
        if (OpenBiz(id, StringMember(doc, "biz"), StringMember(doc, "sk"), opened,
                    kOpenedAnswerBytes) &&
            ParseJson(opened, answer.business) && ReadServers(answer.business, answer.servers))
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
    // Reached only for a value outside the listed enumerators.
    return "";
}

bool LoginClearsPassword(LoginOutcome outcome) {
    return outcome == LoginOutcome::PasswordError || outcome == LoginOutcome::Due;
}

LoginAttempt::LoginAttempt(LoginInput input) : m_Input(std::move(input)) {}

void LoginAttempt::Cancel() {
    // Raised before taking the lock, so a request still in flight can end without waiting. The
    // lock then waits out any apply already under way, which is how nothing is touched after
    // Cancel returns.
    m_Abort = true;
    std::lock_guard lock(m_ApplyLock);
    m_Cancelled = true;
}

LoginOutcome LoginAttempt::Run(SessionIdentity& id, app::AppConfig& config, const Report& report) {
    // The network request runs without the lock, so Cancel is never blocked behind it.
    LoginAnswer answer = Request(id, m_Input, m_Abort);

    std::lock_guard lock(m_ApplyLock);
    // Checked under the lock: if a Cancel won the race, nothing below runs and report is not
    // called.
    if (m_Cancelled) return LoginOutcome::Cancelled;
    LoginOutcome outcome = answer.outcome;
    if (outcome == LoginOutcome::Ok) {
        // The identity and AppConfig are updated before the files are written, so a SaveFailed
        // outcome still leaves them holding the new login.
        config.user_id = m_Input.user;
        config.saved_password = HidePassword(m_Input.password);
        const LoginServers& servers = answer.servers;
        id.def_tran_ip = servers.def_tran_ip;
        id.def_tran_port_udp = servers.def_tran_port_udp;
        id.def_tran_port_tcp = servers.def_tran_port_tcp;
        id.first_detection_ip = servers.first_detection_ip;
        id.first_detection_port_tcp = servers.first_detection_port_tcp;
        id.first_detection_port_udp = servers.first_detection_port_udp;
        id.second_detection_ip = servers.second_detection_ip;
        id.second_detection_port_tcp = servers.second_detection_port_tcp;
        id.second_detection_port_udp = servers.second_detection_port_udp;
        id.token = servers.token;
        id.password_digest = Md5Hex(m_Input.password);

        // SaveAccount must run first because it sets config.config_path, which the next two writes
        // use; the chain stops at the first failure. "0" is written as the Password when the
        // password is not remembered.
        if (!SaveAccount(m_Input.config_dir, m_Input.user, config) ||
            !app::SetUserAttribute(config.config_path, "Password",
                                   m_Input.remember ? config.saved_password : "0") ||
            !app::SetConfig1Value(config.config_path, "AutoLogin", m_Input.auto_login ? "1" : "0"))
            outcome = LoginOutcome::SaveFailed;
    }
    // report runs inside the lock, so a Cancel arriving now waits until it returns.
    if (report) report(outcome);
    return outcome;
}

bool SaveAccount(const std::string& config_dir, const std::string& user, app::AppConfig& config) {
    // What a save killed half-way left behind, with a password form in it.
    app::RemoveStaleTemporaries(config_dir);
    // config_path is assigned before the file is prepared, so it names the account's file even
    // when preparation fails.
    config.config_path = app::ConfigFileName(config_dir, user);
    if (!app::PrepareAccountFile(config.config_path)) return false;
    return app::SetUserAttribute(config.config_path, "ID", user);
}

}  // namespace ovidra::cloud
