// The service's half of security.do: checks the client's keyed hash, learns
// its RSA key from `pk`, issues a keyValue and hands out the service's key.
#include <algorithm>

#include "sim/capture.h"

#include "sim/cloud_service_impl.h"

namespace ovidra::sim {
namespace {

constexpr size_t MAX_TM_CHARS = 64;

Json::Value StatusOnly(const char* status) {
    Json::Value doc(Json::objectValue);
    doc["status"] = status;
    return doc;
}

// True only for 1 to 64 ASCII digits: "1700" passes, while "" and "12a" fail; the text is never
// parsed as a number, so its size cannot overflow anything.
bool IsDecimal(const std::string& text) {
    return !text.empty() && text.size() <= MAX_TM_CHARS &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns a pointer into the map rather than a copy, so an absent parameter is told apart from an
// empty one; the pointer is valid as long as `params` is.
const std::string* Find(const wire::ParamMap& params, const char* name) {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
}

// `pk` opens with the first-contact key into "EXPHEX:MODHEX".
bool OpenClientKey(const std::string& pk, const std::string& first_contact_key,
                   std::string& exponent_hex, std::string& modulus_hex) {
    std::string cipher;
    std::string text;
    if (!wire::Base64Decode(pk, cipher) || !wire::AesEcbDecrypt(first_contact_key, cipher, text)) {
        return false;
    }
    size_t colon = text.find(':');
    // Refuses text with no colon, or with nothing before or after the first colon: "10001:C3"
    // splits into "10001" and "C3", while ":C3" and "10001:" fail; any later colons stay in the
    // modulus text.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    exponent_hex = text.substr(0, colon);
    modulus_hex = text.substr(colon + 1);
    return true;
}

}  // namespace

Json::Value CloudService::Impl::Handshake(const wire::ParamMap& params) {
    const std::string* cl = Find(params, "cl");
    const std::string* cv = Find(params, "cv");
    const std::string* pv = Find(params, "pv");
    const std::string* pk = Find(params, "pk");
    const std::string* tm = Find(params, "tm");
    const std::string* token = Find(params, "token");
    // All six parameters must be present and `tm` must be digits before any hashing is done; each
    // failure answers with only the ERROR status.
    if (!cl || !cv || !pv || !pk || !tm || !token || !IsDecimal(*tm)) return StatusOnly("ERROR");

    // The token must equal the HMAC-SHA1 hex of cv, tm, pv and cl, concatenated in that order
    // under the client secret.
    if (*token != wire::HmacSha1Hex(CLIENT_SECRET, *cv + *tm + *pv + *cl)) {
        return StatusOnly("ERROR");
    }
    // The first-contact AES key is the first 16 hex characters of a second HMAC over cl, the
    // identity segment, cv and pv, so it comes from the request's own parameters and is never
    // sent.
    std::string first_contact_key =
        wire::HmacSha1Hex(CLIENT_SECRET, *cl + IDENTITY_SEGMENT + *cv + *pv).substr(0, 16);
    std::string client_exponent;
    std::string client_modulus;
    if (!OpenClientKey(*pk, first_contact_key, client_exponent, client_modulus)) {
        return StatusOnly("ERROR");
    }

    // One AES key seals both the business object and, inside it, the
    // service's own public key.
    std::string aes_key = wire::RandomText(wire::AES_KEY_CHARS, wire::ALNUM_ALPHABET);
    std::string pub_key_cipher;
    if (!wire::AesEcbEncrypt(aes_key, exponent_hex + ":" + modulus_hex, pub_key_cipher)) {
        return StatusOnly("ERROR");
    }
    std::string key_value;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Draws keyValues under the lock until one is unused; the lock is then released for the
        // RSA sealing, which is why the check is repeated before insertion.
        do {
            key_value = wire::RandomText(wire::KEY_VALUE_CHARS, wire::ALNUM_ALPHABET);
        } while (clients.count(key_value) != 0);
    }
    Json::Value business(Json::objectValue);
    business["serverBean"]["keyValue"] = key_value;
    business["serverBean"]["pubKey"] = wire::Base64Encode(pub_key_cipher);
    wire::SealedPayload sealed;
    // Fails too when the client's key texts are not a usable RSA key.
    {
        // Captured with the service's key in clear: the fuzz target seals it.
        Json::Value clear = business;
        clear["serverBean"]["pubKey"] = exponent_hex + ":" + modulus_hex;
        CaptureSent("business", "security.do", CompactJson(clear));
    }
    if (!wire::SealPayload(client_exponent, client_modulus, aes_key, CompactJson(business),
                           sealed)) {
        return StatusOnly("ERROR");
    }

    auto record = std::make_shared<ClientRecord>();
    record->key_value = key_value;
    record->exponent_hex = std::move(client_exponent);
    record->modulus_hex = std::move(client_modulus);
    record->tm = *tm;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (clients.count(key_value) != 0) return StatusOnly("ERROR");  // lost a race
        clients.emplace(key_value, record);
        client_order.push_back(key_value);
        // Keeps at most MAX_CLIENTS records and evicts the oldest by handshake order; an evicted
        // keyValue no longer opens session-key requests.
        while (client_order.size() > MAX_CLIENTS) {
            clients.erase(client_order.front());
            client_order.pop_front();
        }
    }

    Json::Value doc(Json::objectValue);
    doc["status"] = "OK";
    doc["sk"] = sealed.sk;
    doc["biz"] = sealed.biz;
    return doc;
}

// Snapshots the records newest first while holding the lock and skips order entries that have no
// record; callers then use the shared pointers without the lock.
std::vector<std::shared_ptr<const ClientRecord>> CloudService::Impl::ClientsNewestFirst() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::shared_ptr<const ClientRecord>> out;
    out.reserve(client_order.size());
    for (auto it = client_order.rbegin(); it != client_order.rend(); ++it) {
        auto found = clients.find(*it);
        if (found != clients.end()) out.push_back(found->second);
    }
    return out;
}

}  // namespace ovidra::sim
