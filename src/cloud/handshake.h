// The start-up security handshake: hands the service the client's public key
// and receives keyValue and the service's public key.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "cloud/session_identity.h"
#include "platform/notifier.h"

namespace ovidra::cloud {

// HMAC-SHA1 under the client secret, 40 lower-case hex characters.
std::string ServiceToken(const SessionIdentity& identity, std::string_view text);

enum class HandshakeResult {
    Ok,
    Failed,
    // The service demanded an update and the updater was started; the caller
    // ends the process with exit code 0.
    UpdaterStarted,
};

struct UpdaterLaunch {
    std::string updater_path;     // "Update" beside the executable
    std::string update_location;  // from the version check; empty at start-up
};

// Reads the opened `serverBean` of the answer (keyValue, and the service's
// key sealed under `aes_key`) into `identity`; an unusable key is refused.
bool ApplyServerBean(SessionIdentity& identity, const Json::Value& bean,
                     const std::string& aes_key);

// Every step writes its result into `identity`. Shows the forced-update message
// through `notifier`.
HandshakeResult SecurityHandshake(SessionIdentity& identity, platform::Notifier& notifier,
                                  const UpdaterLaunch& updater);

inline constexpr char kUpdateMessage[] =
    "Detect the program has important updates,please download it！";
inline constexpr char kHandshakeFailedMessage[] = "Fail to request，please try again later";
inline constexpr char kReminderTitle[] = "reminder";

}  // namespace ovidra::cloud
