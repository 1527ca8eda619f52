// The signed-in account's own service operations: the password change, the
// version check and the feedback message.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

// changePassword.do with `old` = the digest kept since login (it is not
// replaced by a change) and `psd` = the new password's digest.
enum class ChangePasswordOutcome { Ok, Failed };
ChangePasswordOutcome RequestPasswordChange(const SessionIdentity& identity,
                                            const std::string& user_id,
                                            const std::string& new_password,
                                            const std::atomic<bool>* abort = nullptr);

inline constexpr char kChangePasswordOk[] = "Succeed to change password";
inline constexpr char kChangePasswordFailed[] = "Fail to change password, please retry later";

// checkVersion.do. The answer names a newer client with "UPDATE" and its
// `version` object: `resourceUrl` and `updateStatus` 0 or 1.
enum class VersionCheck : int {
    Failed = -1,
    Latest = 0,
    NewerStatus0 = 1,
    NewerStatus1 = 2,
};
struct VersionCheckResult {
    VersionCheck result = VersionCheck::Failed;
    std::string update_location;  // resourceUrl when a newer client exists
};
// An `updateStatus` other than 0 or 1 asks again; after this many answers
// of that kind the check fails rather than loop.
inline constexpr int kVersionCheckAttempts = 3;
// The update location holds at most this many bytes; a longer one is refused.
inline constexpr std::size_t kUpdateLocationChars = 259;

// "pc%d.%d".
std::string ClientVersionText(uint16_t major, uint16_t minor);
// One opened checkVersion.do answer; false when it asks to be asked again
// (`out` then still names the update location, if any).
bool ReadVersionAnswer(const Json::Value& doc, VersionCheckResult& out);
VersionCheckResult CheckVersion(const SessionIdentity& identity, uint16_t major, uint16_t minor,
                                const std::atomic<bool>* abort = nullptr);

inline constexpr char kLatestVersionMessage[] = "Current version is the latest";
inline constexpr char kVersionCheckFailedMessage[] =
    "Fail to check upgrade,please check network and firewall setting";

// saveAdvise.do: the text cut to 260 UTF-8 bytes (never inside a character),
// every byte percent-encoded.
inline constexpr std::size_t kFeedbackMaxBytes = 260;
inline constexpr std::size_t kFeedbackMaxChars = 299;  // what the window reads
enum class FeedbackOutcome { Ok, Failed };
FeedbackOutcome SubmitFeedback(const SessionIdentity& identity, const std::string& user_id,
                               const std::string& text_utf8,
                               const std::atomic<bool>* abort = nullptr);
// The parameter text SubmitFeedback sends (without the seal).
std::string FeedbackParams(const SessionIdentity& identity, const std::string& user_id,
                           const std::string& text_utf8);

inline constexpr char kFeedbackOk[] = "Succeed to submit";
inline constexpr char kFeedbackFailed[] = "Fail to submit";
inline constexpr char kFeedbackEmpty[] = "Please input feedback";

}  // namespace ovidra::cloud
