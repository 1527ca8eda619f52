#include "sim/sim_test_client.h"

#include <json/reader.h>

#include <memory>

namespace ovidra::sim::test {
namespace {

// libcurl write callback: returning size*count tells libcurl every byte was taken, and any other
// value aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpResult HttpGet(const std::string& url, const HttpOptions& options) {
    // If curl_easy_init fails, the result keeps its default code CURLE_FAILED_INIT. FORBID_REUSE
    // closes the connection after each request.
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return result;
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // NOSIGNAL stops libcurl from using signals for timeouts, which matters when tests call this
    // from several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, options.timeout_ms);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
    if (options.ca_pem.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        // CURL_BLOB_COPY makes libcurl copy the PEM during setopt, so this stack blob may go out
        // of scope afterwards.
        curl_blob blob{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (!options.resolve.empty()) {
        // The resolve list must outlive curl_easy_perform; the unique_ptr keeps it until return.
        resolve.reset(curl_slist_append(nullptr, options.resolve.c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
    }
    result.code = curl_easy_perform(curl.get());
    // status stays 0 when no response arrived, and body holds whatever did arrive.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        result.content_type = type;
    }
    return result;
}

bool ParseJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

TestClient::TestClient(std::string base)
    : m_Base(std::move(base)), m_Key(wire::RsaKeyPair::Generate()) {}

std::string TestClient::Pk() const {
    std::string cipher;
    // The public key as "exponent:modulus" in hex, AES-ECB encrypted under FIRST_CONTACT_KEY, then
    // base64.
    wire::AesEcbEncrypt(FIRST_CONTACT_KEY, m_Key.ExponentHex() + ":" + m_Key.ModulusHex(), cipher);
    return wire::Base64Encode(cipher);
}

bool TestClient::Handshake() {
    HttpResult result = SendOwnKey("security.do", std::string("cl:pc&cv:2.0&pv:2.0&pk:") + Pk() +
                                                      "&tm:" + TEST_TM + "&token:" + TEST_TOKEN);
    Json::Value doc;
    Json::Value business;
    // The answer must open with the own-key sealing, parse as JSON, and carry status "OK".
    if (!OpenOwnKeyAnswer(result, doc) || doc["status"].asString() != "OK") return false;
    std::string sk_cipher;
    std::string aes_key;
    if (!wire::Base64Decode(doc["sk"].asString(), sk_cipher) ||
        !m_Key.Decrypt(sk_cipher, aes_key) || !OpenSealed(doc, business)) {
        return false;
    }
    const Json::Value& bean = business["serverBean"];
    std::string pub_cipher;
    std::string pub_text;
    if (!bean.isObject() || !wire::Base64Decode(bean["pubKey"].asString(), pub_cipher) ||
        !wire::AesEcbDecrypt(aes_key, pub_cipher, pub_text)) {
        return false;
    }
    // The decrypted text is "exponent:modulus", split at the first colon. Nothing is stored until
    // every step has passed, so a failed handshake leaves the earlier values in place.
    size_t colon = pub_text.find(':');
    if (colon == std::string::npos) return false;
    m_KeyValue = bean["keyValue"].asString();
    m_ServiceExponent = pub_text.substr(0, colon);
    m_ServiceModulus = pub_text.substr(colon + 1);
    m_HandshakeAesKey = aes_key;
    return true;
}

HttpResult TestClient::SendOwnKey(const std::string& operation, const std::string& params) {
    return HttpGet(m_Base + operation + "?data=" + wire::SealOwnKey(params));
}

HttpResult TestClient::SendSessionKey(const std::string& operation, const std::string& params) {
    return HttpGet(m_Base + operation + "?data=" + wire::SealSessionKey(m_KeyValue, params));
}

HttpResult TestClient::SendBiz(const std::string& operation, const std::string& business,
                               const std::string& tm) {
    wire::SealedPayload sealed;
    // A fresh random 16-character AES key for each request. If sealing with the service's key
    // fails, the default HttpResult is returned, with code CURLE_FAILED_INIT.
    std::string aes_key = wire::RandomText(16, wire::ALNUM_ALPHABET);
    if (!wire::SealPayload(m_ServiceExponent, m_ServiceModulus, aes_key, business, sealed)) {
        return {};
    }
    std::string inner = "biz:" + sealed.biz + "&cl:pc&cv:2.0&pv:2.0&sk:" + sealed.sk + "&tm:" + tm;
    return SendSessionKey(operation, inner);
}

bool TestClient::OpenOwnKeyAnswer(const HttpResult& result, Json::Value& doc) const {
    std::string text;
    return result.code == CURLE_OK && wire::OpenOwnKey(result.body, text) && ParseJson(text, doc);
}

bool TestClient::OpenSessionAnswer(const HttpResult& result, Json::Value& doc) const {
    std::string text;
    return result.code == CURLE_OK && wire::OpenSessionKey(result.body, m_KeyValue, text) &&
           ParseJson(text, doc);
}

bool TestClient::OpenSealed(const Json::Value& doc, Json::Value& business) const {
    // Both sk and biz must be strings before either is decoded.
    if (!doc["sk"].isString() || !doc["biz"].isString()) return false;
    std::string aes_key;
    std::string text;
    return wire::OpenPayload(m_Key, doc["sk"].asString(), doc["biz"].asString(), aes_key, text) &&
           ParseJson(text, business);
}

std::string HttpsBase(const CloudService& service, const std::string& segment) {
    return "https://127.0.0.1:" + std::to_string(service.HttpsPort()) + "/" + segment + "/";
}

std::string HttpBase(const CloudService& service, const std::string& segment) {
    return "http://127.0.0.1:" + std::to_string(service.HttpPort()) + "/" + segment + "/";
}

}  // namespace ovidra::sim::test
