// The stand-in cloud service over real loopback HTTPS/HTTP with libcurl.
#include "sim/cloud_service.h"

#include <gtest/gtest.h>

#include <cctype>

#include "sim/sim_test_client.h"
#include "sim/wire.h"

namespace ovidra::sim::test {
namespace {

// True only for a non-empty string of lowercase hex digits. Uppercase A-F fails, so callers also
// check the letter case the service writes.
bool IsLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// jsoncpp keeps object members in sorted key order. That is why the expected vectors in the tests
// are written alphabetically, such as biz, sk, status.
std::vector<std::string> Members(const Json::Value& doc) {
    return doc.getMemberNames();
}

// A service with a few operations that report what they received.
class SimCloud : public ::testing::Test {
protected:
    // The four operations cover a sealed session-key answer, a plain session-key answer, an
    // own-key answer, and a handler that throws. The thrower shows how a handler failure is
    // answered.
    void SetUp() override {
        m_Service.AddOperation(
            "echo.do", AnswerMode::SessionKey, Payload::Sealed, [](const Request& request) {
                Reply reply;
                reply.body["operation"] = request.operation;
                // request.client can be null. The reply then holds an empty keyValue instead of
                // dereferencing the pointer.
                reply.body["keyValue"] = request.client ? request.client->key_value : "";
                reply.body["params"] = Json::Value(Json::objectValue);
                for (const auto& [name, value] : request.params) {
                    reply.body["params"][name] = value;
                }
                return reply;
            });
        m_Service.AddOperation("note.do", AnswerMode::SessionKey, Payload::Plain,
                               [](const Request& request) {
                                   Reply reply;
                                   auto want = request.params.find("want");
                                   // A want parameter replaces the status word, so a test can
                                   // check that a handler's status reaches the client unchanged.
                                   if (want != request.params.end()) reply.status = want->second;
                                   // count is the number of parsed parameters. For example,
                                   // "uid:u1&msg:hello there" gives 2.
                                   reply.body["count"] = static_cast<int>(request.params.size());
                                   auto uid = request.params.find("uid");
                                   if (uid != request.params.end()) reply.body["uid"] = uid->second;
                                   return reply;
                               });
        m_Service.AddOperation("version.do", AnswerMode::OwnKey, Payload::Plain,
                               [](const Request& request) {
                                   Reply reply;
                                   reply.body["cv"] = request.params.at("cv");
                                   // hasClient shows whether the service attached a client record.
                                   // An own-key call made with no handshake gives false.
                                   reply.body["hasClient"] = request.client != nullptr;
                                   return reply;
                               });
        m_Service.AddOperation("boom.do", AnswerMode::SessionKey, Payload::Plain,
                               [](const Request&) -> Reply { throw std::runtime_error("boom"); });
        ASSERT_TRUE(m_Service.Start());
    }

    // Opens a session-key answer into its exact text.
    static std::string SessionText(const HttpResult& result, const std::string& key_value) {
        // EXPECT is used here because gtest's ASSERT macros only work in functions returning void.
        // On failure the helper returns the text as the failed open left it, and the caller's
        // parse then fails.
        std::string text;
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_TRUE(wire::OpenSessionKey(result.body, key_value, text)) << result.body;
        return text;
    }
    static std::string OwnKeyText(const HttpResult& result) {
        std::string text;
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_TRUE(wire::OpenOwnKey(result.body, text)) << result.body;
        return text;
    }

    CloudService m_Service;
};

TEST_F(SimCloud, HandshakeIssuesKeysOverHttpsAndRemembersTheClient) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());

    // The key the client received must match the service's own. A modulus of 256 hex characters is
    // 128 bytes, a 1024-bit key.
    EXPECT_EQ(client.ServiceExponent(), "010001");
    EXPECT_EQ(client.ServiceExponent(), m_Service.ExponentHex());
    EXPECT_EQ(client.ServiceModulus(), m_Service.ModulusHex());
    EXPECT_EQ(client.ServiceModulus().size(), 256u);
    // The issued keyValue is four alphanumeric characters, and the handshake AES key is 16 bytes.
    ASSERT_EQ(client.KeyValue().size(), 4u);
    for (char c : client.KeyValue()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_EQ(client.HandshakeAesKey().size(), 16u);

    // The service keeps a record per keyValue with the client's public key and its handshake tm.
    // An unknown keyValue gives nullptr.
    auto record = m_Service.FindClient(client.KeyValue());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->key_value, client.KeyValue());
    EXPECT_EQ(record->exponent_hex, client.Key().ExponentHex());
    EXPECT_EQ(record->modulus_hex, client.Key().ModulusHex());
    EXPECT_EQ(record->tm, TEST_TM);
    EXPECT_EQ(m_Service.FindClient("none"), nullptr);
}

TEST_F(SimCloud, HandshakeAnswerHasTheOwnKeyShape) {
    TestClient client(HttpsBase(m_Service));
    HttpResult result =
        client.SendOwnKey("security.do", std::string("cl:pc&cv:2.0&pv:2.0&pk:") + client.Pk() +
                                             "&tm:" + TEST_TM + "&token:" + TEST_TOKEN);
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 200);
    // Own-key answer shape: the first 8 characters are lowercase hex, and the rest is lowercase
    // hex whose length is a multiple of 16. A body of 8 + 96 characters passes; 8 + 100 fails.
    EXPECT_TRUE(IsLowerHex(result.body.substr(0, 8)));
    EXPECT_TRUE(IsLowerHex(result.body.substr(8)));
    EXPECT_EQ((result.body.size() - 8) % 16, 0u);
    Json::Value doc;
    ASSERT_TRUE(ParseJson(OwnKeyText(result), doc));
    // An accepted handshake holds exactly biz, sk and status. Its biz opens to a single serverBean
    // holding keyValue and pubKey.
    EXPECT_EQ(Members(doc), (std::vector<std::string>{"biz", "sk", "status"}));
    EXPECT_EQ(doc["status"].asString(), "OK");
    Json::Value business;
    ASSERT_TRUE(client.OpenSealed(doc, business));
    EXPECT_EQ(Members(business), std::vector<std::string>{"serverBean"});
    EXPECT_EQ(Members(business["serverBean"]), (std::vector<std::string>{"keyValue", "pubKey"}));
}

TEST_F(SimCloud, HandshakeRefusesBadProofs) {
    TestClient client(HttpsBase(m_Service));
    auto seal_pk = [](const std::string& key, const std::string& text) {
        std::string cipher;
        wire::AesEcbEncrypt(key, text, cipher);
        return wire::Base64Encode(cipher);
    };
    const std::string good_pk = client.Pk();
    const std::string key_text = client.Key().ExponentHex() + ":" + client.Key().ModulusHex();
    const std::string token = TEST_TOKEN;
    std::string wrong_token = token;
    // Changes only the first character, switching between '7' and '8'. The wrong token therefore
    // differs from the good one whatever its first character was.
    wrong_token[0] = wrong_token[0] == '7' ? '8' : '7';
    const struct {
        const char* why;
        std::string params;
    } cases[] = {
        {"wrong token",
         "cl:pc&cv:2.0&pv:2.0&pk:" + good_pk + "&tm:1700000000&token:" + wrong_token},
        {"token of another tm",
         "cl:pc&cv:2.0&pv:2.0&pk:" + good_pk + "&tm:1700000001&token:" + token},
        {"token of another cl",
         "cl:mac&cv:2.0&pv:2.0&pk:" + good_pk + "&tm:1700000000&token:" + token},
        {"pk under another key", "cl:pc&cv:2.0&pv:2.0&pk:" + seal_pk("026e8de7203c8c81", key_text) +
                                     "&tm:1700000000&token:" + token},
        {"pk without colon", "cl:pc&cv:2.0&pv:2.0&pk:" + seal_pk(FIRST_CONTACT_KEY, "010001") +
                                 "&tm:1700000000&token:" + token},
        {"pk not an RSA key",
         "cl:pc&cv:2.0&pv:2.0&pk:" + seal_pk(FIRST_CONTACT_KEY, "010001:C0FFEE") +
             "&tm:1700000000&token:" + token},
        {"pk not Base64", "cl:pc&cv:2.0&pv:2.0&pk:%%%%&tm:1700000000&token:" + token},
        {"no pk", "cl:pc&cv:2.0&pv:2.0&tm:1700000000&token:" + token},
        {"tm not decimal", "cl:pc&cv:2.0&pv:2.0&pk:" + good_pk + "&tm:17e8&token:" +
                               wire::HmacSha1Hex("m3dKe8vQo5rT@wXa@", "2.017e82.0pc")},
    };
    for (const auto& c : cases) {
        Json::Value doc;
        ASSERT_TRUE(ParseJson(OwnKeyText(client.SendOwnKey("security.do", c.params)), doc))
            << c.why;
        EXPECT_EQ(doc["status"].asString(), "ERROR") << c.why;
        // A refusal carries only the status member, with no sk or biz, so a refused client is
        // given no keys.
        EXPECT_EQ(Members(doc), std::vector<std::string>{"status"}) << c.why;
    }
}

TEST_F(SimCloud, SealBizReachesTheHandlerAndTheSealedAnswerOpens) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());
    // The values contain '+', '/' and '=', a second colon in 12:30, and '=' with a space. The
    // expected map shows that each pair is split only at its first colon and that the rest of the
    // value arrives unchanged.
    HttpResult result = client.SendBiz("echo.do", "uid:42&token:ab+/cd==&at:12:30&name:a=b c");
    ASSERT_EQ(result.code, CURLE_OK);
    // A session-key answer starts with 4 hex characters, where an own-key answer starts with 8.
    EXPECT_TRUE(IsLowerHex(result.body.substr(0, 4)));
    EXPECT_TRUE(IsLowerHex(result.body.substr(4)));
    Json::Value doc;
    ASSERT_TRUE(ParseJson(SessionText(result, client.KeyValue()), doc));
    EXPECT_EQ(doc["status"].asString(), "OK");
    EXPECT_EQ(Members(doc), (std::vector<std::string>{"biz", "sk", "status"}));
    Json::Value business;
    ASSERT_TRUE(client.OpenSealed(doc, business));
    EXPECT_EQ(business["operation"].asString(), "echo.do");
    EXPECT_EQ(business["keyValue"].asString(), client.KeyValue());
    Json::Value expected(Json::objectValue);
    expected["uid"] = "42";
    expected["token"] = "ab+/cd==";
    expected["at"] = "12:30";
    expected["name"] = "a=b c";
    EXPECT_EQ(business["params"], expected);
}

TEST_F(SimCloud, ClientsGetDistinctKeysAndAreToldApart) {
    TestClient first(HttpsBase(m_Service));
    // One client uses HTTPS and one plain HTTP against the same service. Each gets its own
    // keyValue, and echo reports it back for the right client.
    TestClient second(HttpBase(m_Service));
    ASSERT_TRUE(first.Handshake());
    ASSERT_TRUE(second.Handshake());
    ASSERT_NE(first.KeyValue(), second.KeyValue());
    for (TestClient* client : {&first, &second}) {
        Json::Value doc;
        Json::Value business;
        ASSERT_TRUE(
            ParseJson(SessionText(client->SendBiz("echo.do", "uid:1"), client->KeyValue()), doc));
        ASSERT_TRUE(client->OpenSealed(doc, business));
        EXPECT_EQ(business["keyValue"].asString(), client->KeyValue());
    }
}

TEST_F(SimCloud, PlainSessionTextUnderAnyPathSegment) {
    // Built with the path segment "other" instead of the default. The handshake and note.do still
    // work under it.
    TestClient client(HttpsBase(m_Service, "other"));
    ASSERT_TRUE(client.Handshake());
    // A Plain answer is the exact JSON text, with members sorted and no whitespace. count is 2 for
    // uid and msg.
    EXPECT_EQ(
        SessionText(client.SendSessionKey("note.do", "uid:u1&msg:hello there"), client.KeyValue()),
        R"({"count":2,"status":"OK","uid":"u1"})");
    // The handler's status word travels as it is; Plain answers carry no sk/biz.
    EXPECT_EQ(SessionText(client.SendBiz("note.do", "uid:u2&want:NODEV"), client.KeyValue()),
              R"({"count":2,"status":"NODEV","uid":"u2"})");
}

TEST_F(SimCloud, OwnKeyOperationOverPlainHttp) {
    TestClient client(HttpBase(m_Service));
    // An own-key operation works with no handshake, so the request has no client record and
    // hasClient is false.
    EXPECT_EQ(OwnKeyText(client.SendOwnKey("version.do", "cv:2.0&pv:2.0")),
              R"({"cv":"2.0","hasClient":false,"status":"OK"})");
}

TEST_F(SimCloud, RefusedSessionRequestsAnswerErrorToTheirSender) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());
    // A biz/sk pair sealed for a key the service does not hold.
    wire::SealedPayload foreign;
    ASSERT_TRUE(wire::SealPayload(client.Key().ExponentHex(), client.Key().ModulusHex(),
                                  "abcdefghijklmnop", "uid:1", foreign));
    // Every request here comes from a known keyValue, so each refusal is still sealed under the
    // sender's session key. Each must hold a bare ERROR status.
    const struct {
        const char* why;
        HttpResult result;
    } cases[] = {
        {"tm differs from the handshake", client.SendBiz("echo.do", "uid:1", "1700000001")},
        {"sk not for the service",
         client.SendSessionKey("echo.do", "biz:" + foreign.biz + "&cl:pc&cv:2.0&pv:2.0&sk:" +
                                              foreign.sk + "&tm:" + TEST_TM)},
        {"business text not parameters", client.SendBiz("echo.do", "just words")},
        {"handler failed", client.SendBiz("boom.do", "uid:1")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionText(c.result, client.KeyValue()), R"({"status":"ERROR"})") << c.why;
    }
}

TEST_F(SimCloud, UnopenableRequestsAnswerOwnKeyError) {
    TestClient client(HttpBase(m_Service));
    ASSERT_TRUE(client.Handshake());
    TestClient stranger(HttpBase(m_Service));
    // Picks a keyValue that surely differs from the real one: "yyyy" if the real one is "zzzz",
    // otherwise "zzzz".
    stranger.SetKeyValue(client.KeyValue() == "zzzz" ? "yyyy" : "zzzz");
    const std::string base = HttpBase(m_Service);
    // None of these requests can be tied to a session. Each gets HTTP 200 and an own-key answer
    // whose only member is an ERROR status.
    const struct {
        const char* why;
        HttpResult result;
    } cases[] = {
        {"unknown keyValue", stranger.SendSessionKey("note.do", "uid:1")},
        {"data not hex", HttpGet(base + "note.do?data=0123456789abcdefXYZ")},
        {"no data", HttpGet(base + "note.do")},
        {"own-key text not parameters", client.SendOwnKey("version.do", "hello world")},
        {"own-key data too short", HttpGet(base + "security.do?data=1a2b3c4d")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, 200) << c.why;
        EXPECT_EQ(OwnKeyText(c.result), R"({"status":"ERROR"})") << c.why;
    }
}

TEST_F(SimCloud, UnknownPathsAreNotFound) {
    // The root has no path segment, so each path below is written out in full.
    const std::string root = "http://127.0.0.1:" + std::to_string(m_Service.HttpPort());
    // An unknown operation, a name without .do, two segments, no segment, an empty operation name
    // and an empty segment must each give 404 with an empty body.
    for (const char* path : {"/Vrel/nothing.do?data=00", "/Vrel/security", "/a/b/security.do",
                             "/security.do", "/Vrel/.do", "//security.do"}) {
        HttpResult result = HttpGet(root + path);
        EXPECT_EQ(result.code, CURLE_OK) << path;
        EXPECT_EQ(result.status, 404) << path;
        EXPECT_TRUE(result.body.empty()) << path;
    }
}

TEST_F(SimCloud, ServesAddedFiles) {
    // The length is given explicitly because the bytes include NULs, and the const char*
    // constructor alone would stop at the first one.
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\xFF\xD9", 15);
    m_Service.AddFile("/img/cam1.jpg", jpeg);
    // Added without a leading slash, this file is still served at /raw/blob.bin. For these two
    // files the content type follows the extension.
    m_Service.AddFile("raw/blob.bin", std::string("a\0b", 3));
    const std::string root = "http://127.0.0.1:" + std::to_string(m_Service.HttpPort());

    HttpResult image = HttpGet(root + "/img/cam1.jpg");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, jpeg);
    EXPECT_EQ(image.content_type, "image/jpeg");

    HttpResult blob = HttpGet(root + "/raw/blob.bin");
    EXPECT_EQ(blob.body, std::string("a\0b", 3));
    EXPECT_EQ(blob.content_type, "application/octet-stream");

    // Only added paths are served; a neighbouring name gives 404.
    EXPECT_EQ(HttpGet(root + "/img/cam2.jpg").status, 404);
}

TEST_F(SimCloud, CertificateVerifiesForLocalhostAndLoopbackAddress) {
    HttpOptions verify;
    // curl trusts only the service's own certificate. A 404 still counts as CURLE_OK because
    // curl's code reports the transfer, not the HTTP status.
    verify.ca_pem = m_Service.CertificatePem();
    ASSERT_NE(verify.ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
    const std::string port = std::to_string(m_Service.HttpsPort());

    HttpResult by_address = HttpGet("https://127.0.0.1:" + port + "/Vrel/none.do", verify);
    EXPECT_EQ(by_address.code, CURLE_OK);
    EXPECT_EQ(by_address.status, 404);

    verify.resolve = "localhost:" + port + ":127.0.0.1";
    EXPECT_EQ(HttpGet("https://localhost:" + port + "/Vrel/none.do", verify).code, CURLE_OK);

    verify.resolve = "camera.example:" + port + ":127.0.0.1";
    EXPECT_EQ(HttpGet("https://camera.example:" + port + "/Vrel/none.do", verify).code,
              CURLE_PEER_FAILED_VERIFICATION);
}

// This test manages Start and Stop itself. Before Start both ports read 0 and the certificate is
// empty, and a second Start while running fails.
TEST(SimCloudLifecycle, StartsStopsAndRestarts) {
    CloudService service;
    EXPECT_EQ(service.HttpsPort(), 0);
    EXPECT_TRUE(service.CertificatePem().empty());
    ASSERT_TRUE(service.Start());
    EXPECT_NE(service.HttpsPort(), 0);
    EXPECT_NE(service.HttpPort(), 0);
    EXPECT_NE(service.HttpsPort(), service.HttpPort());
    EXPECT_FALSE(service.Start()) << "already running";

    // A fixed port that is taken refuses the start and leaves nothing bound.
    CloudService rival;
    // The arguments are the HTTPS port, then the HTTP port, where 0 asks for any free port. If a
    // fixed port is taken, Start fails and both ports still read 0.
    EXPECT_FALSE(rival.Start(0, service.HttpPort()));
    EXPECT_EQ(rival.HttpsPort(), 0);
    EXPECT_EQ(rival.HttpPort(), 0);
    EXPECT_FALSE(rival.Start(service.HttpsPort(), 0));

    TestClient before(HttpBase(service));
    ASSERT_TRUE(before.Handshake());
    const uint16_t old_port = service.HttpPort();
    service.Stop();
    EXPECT_EQ(service.HttpPort(), 0);
    // After Stop the old port no longer answers, so curl does not get CURLE_OK.
    EXPECT_NE(HttpGet("http://127.0.0.1:" + std::to_string(old_port) + "/Vrel/x.do").code,
              CURLE_OK);
    service.Stop();  // a second stop is harmless

    // The freed port can be taken again at once.
    ASSERT_TRUE(service.Start(0, old_port));
    EXPECT_EQ(service.HttpPort(), old_port);
    TestClient after(HttpsBase(service));
    EXPECT_TRUE(after.Handshake());
    // The rival can now start too.
    EXPECT_TRUE(rival.Start());
}

}  // namespace
}  // namespace ovidra::sim::test
