/*
 * Runs the security handshake that opens a cloud session and fills SessionIdentity with the keys
 * later requests need. PrepareRequest derives the client key pair, the AES-sealed public key text
 * pk, the time tm and an HMAC-SHA1 token. SecurityHandshake sends them to security.do under an
 * OwnKey seal and reads the JSON status. "UPATE" starts the updater instead. "OK" leads through
 * OpenBizWithKey to ApplyServerBean, which stores keyValue and the service RSA key only once all
 * its checks pass.
 */
#include "cloud/handshake.h"

#include "platform/log.h"

#include <cstdio>
#include <ctime>

#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "platform/process_launch.h"

namespace ovidra::cloud {
namespace {

constexpr std::size_t kHandshakeAnswerBytes = 256 * 1024;
constexpr std::size_t kHandshakeBizChars = 1023;

// Logs the step and always returns false, so callers can write return Fail(...).
bool Fail(const char* step) {
    platform::Log(platform::LogArea::Cloud).warn("SecurityHandshake: {}", step);
    return false;
}

// Steps that only compute: key pair, pk, tm and the handshake token.
bool PrepareRequest(SessionIdentity& id) {
    // Fields are written one after another, so a failure leaves the earlier ones set.
    // identity_text must come before first_contact_key, and tm before the token.
    if (!id.client_key.GenerateOrReuse()) return Fail("key pair");
    id.client_exponent = id.client_key.ExponentHex();
    id.client_modulus = id.client_key.ModulusHex();
    id.public_key_text = id.client_exponent + ":" + id.client_modulus;
    id.identity_text = id.cl + id.identity_segment + id.cv + id.pv;
    // The HMAC-SHA1 hex is 40 characters, of which the first 16 form the AES key text. An empty
    // token leaves an empty key, which AesEcbEncrypt refuses.
    id.first_contact_key = ServiceToken(id, id.identity_text).substr(0, 16);
    std::string sealed;
    if (!AesEcbEncrypt(id.first_contact_key, id.public_key_text, sealed)) return Fail("pk");
    id.pk = Base64Encode(sealed);
    // Seconds since the epoch; SealBiz later sends this same tm with every request.
    id.tm = std::to_string(static_cast<long long>(std::time(nullptr)));
    id.handshake_token = ServiceToken(id, id.cv + id.tm + id.pv + id.cl);
    return true;
}

}  // namespace

// `id` changes only after every check below has passed. pubKey is AES-sealed with the key
// recovered from the handshake's sk, and it decrypts to the text "e:n".
bool ApplyServerBean(SessionIdentity& id, const Json::Value& bean, const std::string& aes_key) {
    const std::string key_value = StringMember(bean, "keyValue");
    // keyValue is half of every later DES key: anything but 4 characters
    // would make those keys wrong.
    if (key_value.size() != 4) return Fail("keyValue");
    std::string sealed, service_key;
    if (!Base64Decode(StringMember(bean, "pubKey"), sealed) ||
        !AesEcbDecrypt(std::string_view(aes_key).substr(0, 16), sealed, service_key))
        return Fail("pubKey");
    if (service_key.size() > kServicePublicKeyChars) return Fail("pubKey too long");
    // Without a colon the exponent is the whole text and the modulus empty. That case passes the
    // length checks and is then refused as unusable.
    const std::size_t colon = service_key.find(':');
    const std::string exponent = service_key.substr(0, colon);
    const std::string modulus =
        colon == std::string::npos ? std::string() : service_key.substr(colon + 1);
    if (exponent.size() > kKeyTextChars || modulus.size() > kKeyTextChars)
        return Fail("service key halves too long");
    // Every later request seals its key with this one: a key that cannot
    // seal fails here, not as a network fault of the login.
    if (colon == std::string::npos || !RsaPublicKeyUsable(exponent, modulus))
        return Fail("service key cannot be used");
    id.key_value = key_value;
    id.device_key_prefix = key_value;
    id.service_public_key = service_key;
    id.service_exponent = exponent;
    id.service_modulus = modulus;
    return true;
}

// HMAC-SHA1 keyed by client_secret, as lower-case hex, or empty on failure.
std::string ServiceToken(const SessionIdentity& identity, std::string_view text) {
    return HmacSha1Hex(identity.client_secret, text);
}

HandshakeResult SecurityHandshake(SessionIdentity& id, platform::Notifier& notifier,
                                  const UpdaterLaunch& updater) {
    if (!PrepareRequest(id)) return HandshakeResult::Failed;
    std::string params = "cl:" + id.cl + "&cv:" + id.cv + "&pv:" + id.pv + "&pk:" + id.pk +
                         "&tm:" + id.tm + "&token:" + id.handshake_token;
    const std::string url = id.scheme + "://" + id.host + "/" + id.path_segment +
                            "/security.do?data=" + SealOwnKey(params);

    std::string answer;
    // The decoded answer is capped at 256 KiB, inside CloudGet's 512 KiB body limit.
    if (!CloudGet(id, url, AnswerMode::OwnKey, answer, kHandshakeAnswerBytes)) {
        Fail("request");
        return HandshakeResult::Failed;
    }
    Json::Value doc;
    if (!ParseJson(answer, doc) || !doc.isObject()) {
        Fail("answer is not JSON");
        return HandshakeResult::Failed;
    }
    const std::string status = StringMember(doc, "status");
    if (StatusIs(status, "UPATE")) {
        notifier.ShowMessage(kReminderTitle, kUpdateMessage, platform::MessageIcon::Information);
        // The updater gets "-u" and, when one is set, the update location as a second argument.
        std::vector<std::string> args{"-u"};
        if (!updater.update_location.empty()) args.push_back(updater.update_location);
        if (platform::LaunchDetached(updater.updater_path, args))
            return HandshakeResult::UpdaterStarted;
        Fail("updater could not be started");
        return HandshakeResult::Failed;
    }
    if (!StatusIs(status, "OK")) {
        Fail("status");
        return HandshakeResult::Failed;
    }

    std::string biz_text, aes_key;
    // The recovered AES key is kept because ApplyServerBean needs it to open pubKey.
    if (!OpenBizWithKey(id, StringMember(doc, "biz"), StringMember(doc, "sk"), biz_text,
                        kHandshakeBizChars, aes_key)) {
        Fail("OpenBiz");
        return HandshakeResult::Failed;
    }
    Json::Value biz;
    if (!ParseJson(biz_text, biz)) {
        Fail("business text is not JSON");
        return HandshakeResult::Failed;
    }
    // ApplyServerBean logs its own failing step.
    if (!ApplyServerBean(id, ObjectMember(biz, "serverBean"), aes_key))
        return HandshakeResult::Failed;
    return HandshakeResult::Ok;
}

}  // namespace ovidra::cloud
