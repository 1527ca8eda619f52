/*
 * Exercises the cloud envelope layer: DES seals and opens of hex bodies in own-key and session-key
 * mode, the RSA-plus-AES biz form that carries request parameters and answers, the answer and
 * image size limits the transport enforces, and the shapes of the two URL forms. Own-key envelopes
 * begin with an 8-character key and session-key ones with a 4-character part; in both, lowercase
 * hex of the padded text follows. The transport tests reach a loopback HTTP server through a
 * connect-to mapping instead of name lookup.
 */
#include "cloud/envelope.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <thread>

#include "cloud/ciphers.h"
#include "cloud/json_util.h"

namespace ovidra::cloud {
namespace {

// Empty text passes; uppercase hex fails, so a seal is shown to use lowercase digits only.
bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

TEST(EnvelopeSeal, DesSealsPadAndPrefixTheirKey) {
    SessionIdentity id;
    id.key_value = "WxYz";
    struct Case {
        std::string text;
        std::size_t padded_bytes;
    };
    // Padding always adds bytes: "" and "a" grow to one 8-byte block, but a full block such as
    // "12345678" grows to two. So own seals are 8 + 2*8 = 24 or 8 + 2*16 = 40 characters and
    // session seals 4 + 16 or 4 + 32; 751 bytes pad to 752, giving 8 + 1504 = 1512.
    for (const Case& c : {Case{"", 8}, Case{"a", 8}, Case{"12345678", 16}, Case{"123456789", 16},
                          Case{std::string(751, 'p'), 752}}) {
        // SealOwnKey pads its argument in place, so this copy holds the padded text that opening
        // must give back; padding is not stripped on open.
        std::string own_text = c.text;
        const std::string own = SealOwnKey(own_text);
        EXPECT_EQ(own_text.size(), c.padded_bytes);
        EXPECT_EQ(own.size(), 8 + 2 * c.padded_bytes);
        EXPECT_TRUE(IsLowerHex(own)) << own;

        std::string session_text = c.text;
        const std::string session = SealSessionKey(id, session_text);
        EXPECT_EQ(session.size(), 4 + 2 * c.padded_bytes);
        EXPECT_TRUE(IsLowerHex(session));

        // Each seal opens as the answer of the same mode would.
        std::string opened;
        ASSERT_TRUE(OpenAnswer(id, own, AnswerMode::OwnKey, opened, 4096));
        EXPECT_EQ(opened, own_text);
        ASSERT_TRUE(OpenAnswer(id, session, AnswerMode::SessionKey, opened, 4096));
        EXPECT_EQ(opened, session_text);
    }
}

TEST(EnvelopeOpen, FixedAnswerBodies) {
    SessionIdentity id;
    id.key_value = "WxYz";
    struct Case {
        const char* body;
        AnswerMode mode;
        bool opens;
        const char* text;  // expected text when it opens
        bool is_json;
    };
    // Bodies too short to hold their prefix ("", "1234567", "abc") or holding only the prefix open
    // to empty text. Non-hex characters, an odd hex count, hex that is not whole 8-byte blocks,
    // and HTML are refused; a trailing CRLF is tolerated.
    const Case cases[] = {
        // DES-ECB under "12345678" of '{"status":"ok"} ', computed with openssl enc.
        {"1234567813bae70ea268fc6a76cff54bf436534e", AnswerMode::OwnKey, true,
         "{\"status\":\"ok\"} ", true},
        // keyValue "WxYz" + drawn "9f3a".
        {"9f3a70b057ddf125c132efea1787bb2514373bd21ccbbc79b84f", AnswerMode::SessionKey, true,
         "{\"status\":\"OK\",\"x\":1}   ", true},
        {"9f3a70b057ddf125c132efea1787bb2514373bd21ccbbc79b84f\r\n", AnswerMode::SessionKey, true,
         "{\"status\":\"OK\",\"x\":1}   ", true},
        {"", AnswerMode::OwnKey, true, "", false},
        {"1234567", AnswerMode::OwnKey, true, "", false},
        {"abc", AnswerMode::SessionKey, true, "", false},
        {"12345678", AnswerMode::OwnKey, true, "", false},
        {"12345678zz", AnswerMode::OwnKey, false, "", false},
        {"123456781", AnswerMode::OwnKey, false, "", false},
        {"1234567813bae70ea268fc6a76cf", AnswerMode::OwnKey, false, "", false},  // partial block
        {"<html>not an envelope</html>", AnswerMode::OwnKey, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Non-empty at the start, so each opening case shows the output is overwritten, even with
        // empty text.
        std::string out = "stale";
        ASSERT_EQ(OpenAnswer(id, c.body, c.mode, out, 4096), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(out, c.text);
        Json::Value doc;
        EXPECT_EQ(ParseJson(out, doc) && doc.isObject(), c.is_json);
        if (c.is_json) {
            // The own-key case carries "ok" in lowercase, so this passing for both JSON cases
            // shows StatusIs ignores case.
            EXPECT_TRUE(StatusIs(StringMember(doc, "status"), "OK"));
        }
    }
}

TEST(EnvelopeOpen, RefusesAnswerLargerThanCallerBuffer) {
    SessionIdentity id;
    std::string out;
    const char* body = "1234567813bae70ea268fc6a76cff54bf436534e";  // 16 bytes of text
    // The 8-character key plus 32 hex digits gives 16 bytes of text: a limit of 16 accepts it and
    // 15 refuses it. An empty identity is enough in own-key mode.
    EXPECT_TRUE(OpenAnswer(id, body, AnswerMode::OwnKey, out, 16));
    EXPECT_FALSE(OpenAnswer(id, body, AnswerMode::OwnKey, out, 15));
}

class EnvelopeBiz : public ::testing::Test {
protected:
    // Generated once per suite and shared by every test in it: the service pair plays the remote
    // side, and the client pair's public half seals payloads that only the client opens.
    static void SetUpTestSuite() {
        ASSERT_TRUE(s_Service.GenerateOrReuse());
        ASSERT_TRUE(s_Client.client_key.GenerateOrReuse());
    }
    static void Fill(SessionIdentity& id) {
        id.key_value = "k3Y9";
        id.tm = "1765500000";
        id.service_exponent = s_Service.ExponentHex();
        id.service_modulus = s_Service.ModulusHex();
    }
    static RsaKeyPair s_Service;
    static SessionIdentity s_Client;
};
RsaKeyPair EnvelopeBiz::s_Service;
SessionIdentity EnvelopeBiz::s_Client;

TEST_F(EnvelopeBiz, SealBizCarriesTheParameterTextToTheKeyHolder) {
    SessionIdentity id;
    Fill(id);
    const std::string prefix = "https://h/Vrel/login.do?data=";
    const std::string params = "uid:alice&psd:0123&isnew:1";
    std::string url;
    ASSERT_TRUE(SealBiz(id, params, prefix, url));
    ASSERT_EQ(url.rfind(prefix, 0), 0u);

    // Open it as the service would: session key, then sk with the service key.
    std::string inner;
    // What follows the prefix is a session-key envelope; its opened text ends in space padding,
    // which is trimmed before fields are read.
    ASSERT_TRUE(OpenAnswer(id, url.substr(prefix.size()), AnswerMode::SessionKey, inner, 8192));
    while (!inner.empty() && inner.back() == ' ') inner.pop_back();
    // Returns the value after the first "name:" up to the next '&' or the end, or "" when the name
    // is absent. In "tm:17&sk:ab", field("tm") gives "17" and field("sk") gives "ab".
    const auto field = [&](const std::string& name) {
        const std::size_t at = inner.find(name + ":");
        if (at == std::string::npos) return std::string();
        const std::size_t end = inner.find('&', at);
        return inner.substr(at + name.size() + 1,
                            end == std::string::npos ? end : end - at - name.size() - 1);
    };
    EXPECT_EQ(inner.rfind("biz:", 0), 0u);
    EXPECT_NE(inner.find("&cl:pc&cv:2.0&pv:2.0&sk:"), std::string::npos);
    EXPECT_EQ(field("tm"), "1765500000");
    std::string rsa, aes_key, sealed, opened;
    // Unwraps in reverse order: Base64, then RSA with the service private key, giving a
    // 16-character alphanumeric AES key that opens the Base64 biz value back to the exact
    // parameters.
    ASSERT_TRUE(Base64Decode(field("sk"), rsa));
    ASSERT_TRUE(s_Service.Decrypt(rsa, aes_key));
    ASSERT_EQ(aes_key.size(), 16u);
    for (char c : aes_key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    ASSERT_TRUE(Base64Decode(field("biz"), sealed));
    ASSERT_TRUE(AesEcbDecrypt(aes_key, sealed, opened));
    EXPECT_EQ(opened, params);
}

TEST_F(EnvelopeBiz, SealBizRefusals) {
    struct Case {
        const char* name;
        std::size_t params_bytes;
        bool drop_modulus;
        bool seals;
    };
    const Case cases[] = {
        {"largest parameter text", 751, false, true},
        {"one byte too many for biz", 752, false, false},
        {"no service modulus", 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionIdentity id;
        Fill(id);
        if (c.drop_modulus) id.service_modulus.clear();
        std::string url = "untouched";
        // The 751/752 boundary matches the DES test, whose largest text of 751 bytes pads to 752.
        EXPECT_EQ(SealBiz(id, std::string(c.params_bytes, 'x'), "p?data=", url), c.seals);
    }
}

TEST_F(EnvelopeBiz, OpenBizNeedsBothSealedMembers) {
    // The client's own public key seals a payload that only it can open.
    const std::string aes_key = "ABCDEFGHIJKLMNOP";
    std::string rsa, sealed;
    ASSERT_TRUE(RsaPublicEncrypt(s_Client.client_key.ExponentHex(),
                                 s_Client.client_key.ModulusHex(), aes_key, rsa));
    ASSERT_TRUE(AesEcbEncrypt(aes_key, "{\"serverBean\":{}}", sealed));
    const std::string sk = Base64Encode(rsa), biz = Base64Encode(sealed);

    std::string out;
    // 1023 is ample for the 17-byte JSON; 16 is one byte short and is refused.
    EXPECT_TRUE(OpenBiz(s_Client, biz, sk, out, 1023));
    EXPECT_EQ(out, "{\"serverBean\":{}}");
    EXPECT_FALSE(OpenBiz(s_Client, biz, sk, out, 16));  // larger than the caller's buffer
    EXPECT_FALSE(OpenBiz(s_Client, "", sk, out, 1023));
    EXPECT_FALSE(OpenBiz(s_Client, biz, "", out, 1023));
    EXPECT_FALSE(OpenBiz(s_Client, biz, "not base64!", out, 1023));
    // A key sealed for someone else does not open.
    std::string other;
    ASSERT_TRUE(RsaPublicEncrypt(s_Service.ExponentHex(), s_Service.ModulusHex(), aes_key, other));
    EXPECT_FALSE(OpenBiz(s_Client, biz, Base64Encode(other), out, 1023));
}

// A plain HTTP server on loopback that serves bodies of a chosen size.
class EnvelopeTransport : public ::testing::Test {
protected:
    void SetUp() override {
        m_Server.Get("/Vrel/big.do", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(m_BodyBytes, '0'), "text/plain");
        });
        m_Server.Get("/img.jpg", [this](const httplib::Request& req, httplib::Response& res) {
            m_Agent = req.get_header_value("User-Agent");
            res.set_content(std::string(m_BodyBytes, 'j'), "image/jpeg");
        });
        // A free loopback port is bound first (0 or less fails the test). Listening then runs on
        // its own thread, and the loop waits until the server runs so the first request is not
        // refused.
        m_Port = m_Server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_Port, 0);
        m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
        while (!m_Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_Id.scheme = "http";
        m_Id.host = "svc.example";
        // Sends requests for svc.example port 80 to the loopback port, so URLs that name the host
        // reach this server.
        m_Id.connect_to = {"svc.example:80:127.0.0.1:" + std::to_string(m_Port)};
    }
    void TearDown() override {
        m_Server.stop();
        m_Thread.join();
    }
    httplib::Server m_Server;
    std::thread m_Thread;
    int m_Port = 0;
    std::size_t m_BodyBytes = 0;
    std::string m_Agent;
    SessionIdentity m_Id;
};

TEST_F(EnvelopeTransport, AnswerLimitIsEnforcedBeforeDecoding) {
    std::string out;
    // A body of "0" digits is a well-formed own-key envelope of any even size,
    // so only its size decides.
    m_BodyBytes = kAnswerLimitBytes - 8;
    EXPECT_TRUE(
        CloudGet(m_Id, UrlFormA(m_Id, "big.do") + "x", AnswerMode::OwnKey, out, kAnswerLimitBytes));
    // The first 8 '0's form the key, and the remaining kAnswerLimitBytes - 16 hex digits halve
    // into bytes.
    EXPECT_EQ(out.size(), (kAnswerLimitBytes - 16) / 2);
    m_BodyBytes = kAnswerLimitBytes + 8;
    EXPECT_FALSE(
        CloudGet(m_Id, UrlFormA(m_Id, "big.do") + "x", AnswerMode::OwnKey, out, kAnswerLimitBytes));
}

TEST_F(EnvelopeTransport, FetchUrlRefusesImagesOverItsBuffer) {
    std::string out;
    m_BodyBytes = 4096;
    ASSERT_TRUE(FetchUrl(m_Id, "http://svc.example/img.jpg", out, 4096));
    EXPECT_EQ(out.size(), 4096u);
    EXPECT_EQ(m_Agent, "Vrel-Windows");
    m_BodyBytes = 4097;
    EXPECT_FALSE(FetchUrl(m_Id, "http://svc.example/img.jpg", out, 4096));
    m_BodyBytes = kImageLimitBytes + 1;
    EXPECT_FALSE(FetchUrl(m_Id, "http://svc.example/img.jpg", out, kImageLimitBytes));
}

TEST_F(EnvelopeTransport, UnreachableServiceFails) {
    m_Id.connect_to = {"svc.example:80:127.0.0.1:1"};
    std::string out;
    EXPECT_FALSE(CloudGet(m_Id, UrlFormA(m_Id, "big.do") + "x", AnswerMode::OwnKey, out, 100));
}

TEST(EnvelopeUrl, FormsKeepTheirShape) {
    SessionIdentity id;
    id.host = "h.example";
    // Form A has no port and form B names port 80; both end in "?data=", so callers append the
    // sealed envelope.
    EXPECT_EQ(UrlFormA(id, "devList.do"), "https://h.example/Vrel/devList.do?data=");
    EXPECT_EQ(UrlFormB(id, "checkVersion.do"), "https://h.example:80/Vrel/checkVersion.do?data=");
}

}  // namespace
}  // namespace ovidra::cloud
