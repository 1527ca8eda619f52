/*
 * Performs the signed-in account's service requests. Each builds a parameter text of name:value
 * pairs joined by "&", seals it into a URL, fetches the answer through CloudGet with a 64 KiB cap,
 * and reads its JSON status. The password change and the feedback share PlainStatusOk, which
 * succeeds only on status OK. The version check sends up to kVersionCheckAttempts requests for as
 * long as ReadVersionAnswer asks to be asked again.
 */
#include "cloud/account_operations.h"

#include "cloud/account_input.h"
#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "platform/log.h"

namespace ovidra::cloud {
namespace {

using platform::Log;
using platform::LogArea;

constexpr std::size_t kSmallAnswerBytes = 64 * 1024;

// Returns false when the request fails, when the answer is not JSON, or when its status is not OK.
// `step` only labels the log lines.
bool PlainStatusOk(const SessionIdentity& identity, const std::string& url, AnswerMode mode,
                   const std::atomic<bool>* abort, const char* step) {
    std::string text;
    if (!CloudGet(identity, url, mode, text, kSmallAnswerBytes, abort)) {
        Log(LogArea::Cloud).warn("{}: request failed", step);
        return false;
    }
    Json::Value doc;
    if (!ParseJson(text, doc)) {
        Log(LogArea::Cloud).warn("{}: answer is not JSON", step);
        return false;
    }
    const std::string status = StringMember(doc, "status");
    Log(LogArea::Cloud).debug("{}: status {}", step, status);
    return StatusIs(status, "OK");
}

}  // namespace

ChangePasswordOutcome RequestPasswordChange(const SessionIdentity& identity,
                                            const std::string& user_id,
                                            const std::string& new_password,
                                            const std::atomic<bool>* abort) {
    // Only digests are sent: `old` is the digest kept in the identity, and `psd` is the new
    // password's MD5 in hex.
    const std::string params = "uid:" + user_id + "&mac:" + identity.mac +
                               "&token:" + identity.token + "&old:" + identity.password_digest +
                               "&psd:" + Md5Hex(new_password);
    std::string url;
    // When sealing fails, no request is made.
    if (!SealBiz(identity, params, UrlFormA(identity, "changePassword.do"), url))
        return ChangePasswordOutcome::Failed;
    return PlainStatusOk(identity, url, AnswerMode::SessionKey, abort, "ChangePassword")
               ? ChangePasswordOutcome::Ok
               : ChangePasswordOutcome::Failed;
}

std::string ClientVersionText(uint16_t major, uint16_t minor) {
    return "pc" + std::to_string(major) + "." + std::to_string(minor);
}

VersionCheckResult CheckVersion(const SessionIdentity& identity, uint16_t major, uint16_t minor,
                                const std::atomic<bool>* abort) {
    VersionCheckResult out;
    // The token is computed once, and every attempt sends the same parameters.
    const std::string token = ServiceToken(identity, ClientVersionText(major, minor));
    for (int attempt = 0; attempt < kVersionCheckAttempts; ++attempt) {
        std::string params = "client:pc&version:" + std::to_string(major) + "." +
                             std::to_string(minor) + "&token:" + token;
        const std::string url = UrlFormB(identity, "checkVersion.do") + SealOwnKey(params);
        std::string text;
        // A failed request or a non-JSON answer ends the check at once with result Failed.
        if (!CloudGet(identity, url, AnswerMode::OwnKey, text, kSmallAnswerBytes, abort))
            return out;
        Json::Value doc;
        if (!ParseJson(text, doc)) return out;
        if (ReadVersionAnswer(doc, out)) return out;
    }
    // Reached only after every attempt asked again. The update location from the last answer is
    // kept.
    out.result = VersionCheck::Failed;
    return out;
}

bool ReadVersionAnswer(const Json::Value& doc, VersionCheckResult& out) {
    // Reset first, so an earlier attempt's answer never carries over.
    out = VersionCheckResult{};
    // Any status other than UPDATE counts as latest, including a missing one.
    if (!StatusIs(StringMember(doc, "status"), "UPDATE")) {
        out.result = VersionCheck::Latest;
        return true;
    }
    const Json::Value& version = ObjectMember(doc, "version");
    std::string location = StringMember(version, "resourceUrl");
    // An over-long location ends the check without retrying, with the result left Failed and no
    // location.
    if (location.size() > kUpdateLocationChars) {
        Log(LogArea::Cloud).warn("CheckVersion: resourceUrl over {} bytes refused",
                                 kUpdateLocationChars);
        return true;
    }
    out.update_location = std::move(location);
    // A missing or non-object `version` gives a null status, which asks again.
    const Json::Value& status = version.isObject() ? version["updateStatus"] : Json::Value();
    if (status.isIntegral() && status.asLargestInt() == 0) {
        out.result = VersionCheck::NewerStatus0;
        return true;
    }
    if (status.isIntegral() && status.asLargestInt() == 1) {
        out.result = VersionCheck::NewerStatus1;
        return true;
    }
    // Any other status, a missing one or a non-integer one, logs and asks again.
    Log(LogArea::Cloud).warn("CheckVersion: updateStatus {} unknown, asking again",
                             status.toStyledString());
    return false;
}

std::string FeedbackParams(const SessionIdentity& identity, const std::string& user_id,
                           const std::string& text_utf8) {
    // The text is cut to 260 bytes before encoding, so the encoded text is at most 780 characters.
    const std::string encoded = PercentEncodeAll(CutUtf8ToBytes(text_utf8, kFeedbackMaxBytes));
    return "uid:" + user_id + "&appAdvise:" + encoded +
           "&token:" + ServiceToken(identity, user_id);
}

FeedbackOutcome SubmitFeedback(const SessionIdentity& identity, const std::string& user_id,
                               const std::string& text_utf8, const std::atomic<bool>* abort) {
    std::string params = FeedbackParams(identity, user_id, text_utf8);
    // Feedback is sealed with the session key, while the version check uses its own key.
    const std::string url = UrlFormB(identity, "saveAdvise.do") + SealSessionKey(identity, params);
    return PlainStatusOk(identity, url, AnswerMode::SessionKey, abort, "SubmitFeedback")
               ? FeedbackOutcome::Ok
               : FeedbackOutcome::Failed;
}

}  // namespace ovidra::cloud
