// login.do: the request, the answer's outcome, and applying a successful
// answer to the session identity, AppConfig and the account's file.
#pragma once

#include <json/value.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::app {
struct AppConfig;
}

namespace ovidra::cloud {

enum class LoginOutcome {
    Ok,
    NetworkError,   // transport, parse, sealing or opening failed; no usable token or port
    PasswordError,  // ERRORPSD
    NoUser,         // NOUSR
    Due,            // DUE: the remembered password is no longer accepted
    Refused,        // any other status word
    SaveFailed,     // the account's file could not be written
    Cancelled,      // the user abandoned this attempt; nothing was applied
};

struct LoginInput {
    std::string user;
    std::string password;
    bool remember = false;
    bool auto_login = false;
    int isnew = 0;
    std::string config_dir;  // ends with "/"
};

// What the login window shows for an outcome ("" for none).
const char* LoginMessage(LoginOutcome outcome);
// ERRORPSD and DUE empty the password box.
bool LoginClearsPassword(LoginOutcome outcome);

inline constexpr char kNetworkLoginMessage[] =
    "Fail to login, please check the network and firewall settings！";
inline constexpr char kSaveAccountMessage[] = "Fail to save users’information, please retry！";

// What a successful answer hands the session identity.
struct LoginServers {
    std::string def_tran_ip, first_detection_ip, second_detection_ip;
    int def_tran_port_udp = 0, def_tran_port_tcp = 0;
    int first_detection_port_tcp = 0, first_detection_port_udp = 0;
    int second_detection_port_tcp = 0, second_detection_port_udp = 0;
    std::string token;
};

// Reads the opened business object of an OK answer; false without a usable
// token or with a port outside 0..65535.
bool ReadServers(const Json::Value& business, LoginServers& out);

// One attempt. The window cancels it through `Cancel`; once Cancel has
// returned, the attempt never touches the identity, AppConfig or files.
class LoginAttempt {
public:
    explicit LoginAttempt(LoginInput input);
    // Runs on the worker. `report` is called with the outcome unless the
    // attempt was cancelled first; it runs while Cancel is held off.
    using Report = std::function<void(LoginOutcome)>;
    LoginOutcome Run(SessionIdentity& identity, app::AppConfig& config, const Report& report = {});
    void Cancel();

private:
    LoginInput m_Input;
    std::atomic<bool> m_Abort{false};  // ends the request in flight
    std::mutex m_ApplyLock;            // held while the answer is applied
    bool m_Cancelled = false;          // guarded by m_ApplyLock
};

// Creates the account's file when missing and records its user name.
bool SaveAccount(const std::string& config_dir, const std::string& user, app::AppConfig& config);

}  // namespace ovidra::cloud
