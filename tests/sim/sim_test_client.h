// A minimal peer of the stand-in cloud service for its own tests: libcurl on
// loopback plus the stand-in's wire code for the client's half of the
// envelope. The fixed vectors in wire_test.cpp pin that code to the format.
#pragma once

#include <curl/curl.h>
#include <json/value.h>

#include <string>

#include "sim/cloud_service.h"
#include "sim/wire.h"

namespace ovidra::sim::test {

inline constexpr const char* TEST_TM = "1700000000";
// HMAC-SHA1 vectors computed with the openssl command-line tool:
// key "m3dKe8vQo5rT@wXa@" over "pczenlat2.02.0" and over "2.0" TM "2.0" "pc".
inline constexpr const char* FIRST_CONTACT_KEY = "026e8de7203c8c80";
inline constexpr const char* TEST_TOKEN = "72e0bd40e3423414bba607530a495bf747de7f28";

struct HttpResult {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
    std::string content_type;
};

struct HttpOptions {
    long timeout_ms = 15000;
    std::string ca_pem;   // verify the peer against this when set
    std::string resolve;  // CURLOPT_RESOLVE entry, e.g. "localhost:443:127.0.0.1"
};

HttpResult HttpGet(const std::string& url, const HttpOptions& options = {});

bool ParseJson(const std::string& text, Json::Value& value);

// The client's half of the handshake and of sealed requests.
class TestClient {
public:
    // `base` is "scheme://127.0.0.1:PORT/SEGMENT/".
    explicit TestClient(std::string base);

    // security.do with the fixed tm and token; true when the answer opened
    // and carried serverBean.
    bool Handshake();
    // The raw handshake answer for a given parameter text.
    HttpResult SendOwnKey(const std::string& operation, const std::string& params);
    HttpResult SendSessionKey(const std::string& operation, const std::string& params);
    // SealBiz: business text in biz, its AES key in sk, outer text keyed by
    // keyValue. `tm` overrides the handshake's.
    HttpResult SendBiz(const std::string& operation, const std::string& business,
                       const std::string& tm = TEST_TM);

    bool OpenOwnKeyAnswer(const HttpResult& result, Json::Value& doc) const;
    bool OpenSessionAnswer(const HttpResult& result, Json::Value& doc) const;
    // Opens sk/biz of an answer document with this client's private key.
    bool OpenSealed(const Json::Value& doc, Json::Value& business) const;

    // "EXPHEX:MODHEX" sealed with the first-contact key, as `pk`.
    std::string Pk() const;

    const wire::RsaKeyPair& Key() const { return m_Key; }
    const std::string& KeyValue() const { return m_KeyValue; }
    const std::string& ServiceExponent() const { return m_ServiceExponent; }
    const std::string& ServiceModulus() const { return m_ServiceModulus; }
    const std::string& HandshakeAesKey() const { return m_HandshakeAesKey; }
    void SetKeyValue(std::string key_value) { m_KeyValue = std::move(key_value); }

private:
    std::string m_Base;
    wire::RsaKeyPair m_Key;
    std::string m_KeyValue;
    std::string m_ServiceExponent;
    std::string m_ServiceModulus;
    std::string m_HandshakeAesKey;
};

std::string HttpsBase(const CloudService& service, const std::string& segment = "Vrel");
std::string HttpBase(const CloudService& service, const std::string& segment = "Vrel");

}  // namespace ovidra::sim::test
