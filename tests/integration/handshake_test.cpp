// The client's handshake and request sealing against the stand-in service over
// real HTTPS and HTTP on loopback. The stand-in has its own wire code, so a
// pass means two independent readings of the formats agree.
#include "cloud/handshake.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "cloud/service_address.h"
#include "sim/cloud_service.h"
#include "sim/wire.h"
#include "support/capturing_notifier.h"

namespace ovidra {
namespace {

namespace fs = std::filesystem;

// The default SessionIdentity's cl, identity_segment, cv and pv fields join into the text the
// first ServiceToken is computed over. The second token fixes the input order cv, tm, pv, cl, with
// tm set to a fixed number so the expected HMAC stays stable.
TEST(HandshakeToken, IdentityTextAndTokenInputOrder) {
    cloud::SessionIdentity id;
    EXPECT_EQ(id.cl + id.identity_segment + id.cv + id.pv, "pczenlat2.02.0");
    // Computed with `openssl dgst -sha1 -hmac 'm3dKe8vQo5rT@wXa@'`.
    EXPECT_EQ(cloud::ServiceToken(id, "pczenlat2.02.0"),
              "026e8de7203c8c8062886511049ae7df5e232339");
    id.tm = "1765500000";
    EXPECT_EQ(cloud::ServiceToken(id, id.cv + id.tm + id.pv + id.cl),
              "0d503847804e57e24fe27c4ab7e5758ee8f384e1");
}

// Each test runs once per scheme against an in-process CloudService on loopback, started fresh in
// SetUp and stopped in TearDown.
class HandshakeAgainstStandIn : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Service.Start());
        m_Id.host = "cloud.test";
        m_Id.scheme = GetParam();
        // cloud.test is routed to the service's two loopback ports, so the client uses the real
        // host name while connecting locally.
        cloud::RouteServiceToLoopback(m_Id, m_Service.HttpsPort(), m_Service.HttpPort());
        // The folder name joins the process id with a counter raised for each test, so concurrent
        // test processes and successive tests in one process get separate folders.
        m_Folder = fs::temp_directory_path() /
                   ("ovidra-hs-" + std::to_string(::getpid()) + "-" + std::to_string(++s_Count));
        fs::create_directories(m_Folder);
        // The updater path points into that folder, and the file exists only after InstallUpdater.
        m_Updater.updater_path = (m_Folder / "Update").string();
    }
    void TearDown() override {
        m_Service.Stop();
        fs::remove_all(m_Folder);
    }
    // An updater that records its arguments beside itself.
    void InstallUpdater() {
        // Written aside and renamed, so the test never reads a half-written file.
        std::ofstream(m_Updater.updater_path)
            << "#!/bin/sh\necho \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n";
        ::chmod(m_Updater.updater_path.c_str(), 0755);
    }
    // Polls every 10 ms for up to 30 s for the .ran file. If it never appears, the ifstream fails
    // and an empty line is returned.
    std::string UpdaterArguments() {
        const fs::path ran = m_Updater.updater_path + ".ran";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(ran);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // SecurityHandshake fills m_Id with the keys and the time, and m_Notifier collects any message
    // shown.
    cloud::HandshakeResult Run() { return cloud::SecurityHandshake(m_Id, m_Notifier, m_Updater); }

    // Declared inline static, so the counter needs no definition outside the class.
    static inline int s_Count = 0;
    sim::CloudService m_Service;
    cloud::SessionIdentity m_Id;
    test::CapturingNotifier m_Notifier;
    cloud::UpdaterLaunch m_Updater;
    fs::path m_Folder;
};

TEST_P(HandshakeAgainstStandIn, EstablishesKeysBothWays) {
    // Taken before the handshake so the tm it sets can be bounded, from this second up to five
    // seconds later.
    const long long before = std::time(nullptr);
    ASSERT_EQ(Run(), cloud::HandshakeResult::Ok);
    EXPECT_EQ(m_Id.key_value.size(), 4u);
    // device_key_prefix must equal key_value, and the public key text joins exponent and modulus
    // with a colon.
    EXPECT_EQ(m_Id.device_key_prefix, m_Id.key_value);
    EXPECT_EQ(m_Id.service_exponent, m_Service.ExponentHex());
    EXPECT_EQ(m_Id.service_modulus, m_Service.ModulusHex());
    EXPECT_EQ(m_Id.service_public_key, m_Id.service_exponent + ":" + m_Id.service_modulus);
    EXPECT_EQ(m_Id.client_exponent, "010001");
    // The client's own key has exponent 010001 and a modulus of 256 hex digits, which is 1024
    // bits.
    EXPECT_EQ(m_Id.client_modulus.size(), 256u);
    EXPECT_GE(std::stoll(m_Id.tm), before);
    EXPECT_LE(std::stoll(m_Id.tm), before + 5);
    // The service opened pk with the first-contact key: it holds our key.
    const auto client = m_Service.FindClient(m_Id.key_value);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->modulus_hex, m_Id.client_modulus);
    EXPECT_EQ(client->tm, m_Id.tm);
    EXPECT_TRUE(m_Notifier.messages.empty());
}

TEST_P(HandshakeAgainstStandIn, BusinessRequestRoundTrip) {
    // This operation returns every request parameter under params, answered with the session key
    // and a sealed payload.
    m_Service.AddOperation("echo.do", sim::AnswerMode::SessionKey, sim::Payload::Sealed,
                           [](const sim::Request& request) {
                               sim::Reply reply;
                               for (const auto& [name, value] : request.params)
                                   reply.body["params"][name] = value;
                               reply.status = "ok";  // lower case still succeeds
                               return reply;
                           });
    ASSERT_EQ(Run(), cloud::HandshakeResult::Ok);
    std::string url, answer, opened;
    // Parameters are name:value pairs joined by &. The b64 value holds +, / and =, which must
    // survive sealing and the URL unchanged.
    ASSERT_TRUE(cloud::SealBiz(
        m_Id, "uid:alice&page:2&b64:a+b/c==", cloud::UrlFormA(m_Id, "echo.do"), url));
    ASSERT_TRUE(cloud::CloudGet(m_Id, url, cloud::AnswerMode::SessionKey, answer,
                                cloud::kAnswerLimitBytes));
    Json::Value doc, biz;
    ASSERT_TRUE(cloud::ParseJson(answer, doc));
    EXPECT_TRUE(cloud::StatusIs(cloud::StringMember(doc, "status"), "OK"));
    // The sealed biz is opened with the sk from the same answer, and 256 * 1024 caps the opened
    // size at 256 KiB.
    ASSERT_TRUE(cloud::OpenBiz(m_Id, cloud::StringMember(doc, "biz"),
                               cloud::StringMember(doc, "sk"), opened, 256 * 1024));
    ASSERT_TRUE(cloud::ParseJson(opened, biz));
    const Json::Value& params = cloud::ObjectMember(biz, "params");
    EXPECT_EQ(cloud::StringMember(params, "uid"), "alice");
    EXPECT_EQ(cloud::StringMember(params, "page"), "2");
    EXPECT_EQ(cloud::StringMember(params, "b64"), "a+b/c==");
}

TEST_P(HandshakeAgainstStandIn, StatusWords) {
    struct Case {
        const char* status;
        bool updater_present;
        cloud::HandshakeResult result;
        bool shows_update_message;
    };
    // UPATE is matched regardless of case and starts the updater when its file exists. Without the
    // file the handshake fails, yet the message still shows. UPDATE is a different word and, like
    // ERROR, fails without a message.
    const Case cases[] = {
        {"UPATE", true, cloud::HandshakeResult::UpdaterStarted, true},
        {"upAte", true, cloud::HandshakeResult::UpdaterStarted, true},
        {"UPATE", false, cloud::HandshakeResult::Failed, true},
        {"UPDATE", true, cloud::HandshakeResult::Failed, false},
        {"ERROR", true, cloud::HandshakeResult::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.updater_present ? " with updater" : ""));
        // Both files are removed each round, so one case's updater or .ran file cannot satisfy the
        // next case.
        fs::remove(m_Updater.updater_path);
        fs::remove(m_Updater.updater_path + ".ran");
        if (c.updater_present) InstallUpdater();
        m_Notifier.messages.clear();
        m_Service.Knobs().SetForcedStatus(c.status);
        EXPECT_EQ(Run(), c.result);
        if (c.shows_update_message) {
            ASSERT_EQ(m_Notifier.messages.size(), 1u);
            EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
            EXPECT_EQ(m_Notifier.messages[0].text,
                      "Detect the program has important updates,please download it！");
        } else {
            EXPECT_TRUE(m_Notifier.messages.empty());
        }
        if (c.result == cloud::HandshakeResult::UpdaterStarted) {
            // The updater must be started with the single argument -u.
            EXPECT_EQ(UpdaterArguments(), "-u");
        }
    }
}

TEST_P(HandshakeAgainstStandIn, TransportFaultsFail) {
    // One second overall, so the 2500 ms delay below arrives too late.
    m_Id.total_timeout_s = 1;
    struct Case {
        const char* name;
        void (*arm)(sim::CloudKnobs&);
    };
    const Case cases[] = {
        {"not an envelope", [](sim::CloudKnobs& k) { k.garbage_body = true; }},
        {"closed without answer", [](sim::CloudKnobs& k) { k.close_without_answer = true; }},
        {"answer after the time-out", [](sim::CloudKnobs& k) { k.delay_ms = 2500; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CloudKnobs& knobs = m_Service.Knobs();
        // All knobs are reset before one is armed, so each case tests a single fault.
        knobs.garbage_body = false;
        knobs.close_without_answer = false;
        knobs.delay_ms = 0;
        c.arm(knobs);
        EXPECT_EQ(Run(), cloud::HandshakeResult::Failed);
    }
}

TEST_P(HandshakeAgainstStandIn, WrongClientSecretIsRefusedByTheService) {
    // A secret other than the service's makes the service refuse the handshake.
    m_Id.client_secret = "not-the-secret-xx";
    EXPECT_EQ(Run(), cloud::HandshakeResult::Failed);
}

// Each TEST_P runs twice, once over https and once over http.
INSTANTIATE_TEST_SUITE_P(Schemes, HandshakeAgainstStandIn, ::testing::Values("https", "http"));

// A service whose handshake answer hands out the public key text that
// `service_key` makes of the client's own key ("exponent:modulus").
cloud::HandshakeResult HandshakeWithServiceKey(
    const std::function<std::string(const std::string&, const std::string&)>& service_key,
    cloud::SessionIdentity& id) {
    // A server with a single route. It opens the request, recovers the client's key from pk, and
    // answers with a pubKey built by service_key from that key.
    httplib::Server server;
    server.Get("/Vrel/security.do", [&](const httplib::Request& req, httplib::Response& res) {
        std::string text;
        sim::wire::ParamMap params;
        // The data parameter is opened with OwnKey and split into a parameter map. A request that
        // fails either step gets no content set.
        if (!sim::wire::OpenOwnKey(req.get_param_value("data"), text) ||
            !sim::wire::ParseParams(text, params))
            return;
        // fck is the first 16 hex characters of the HMAC-SHA1 over the default identity text, and
        // it serves as the AES key that opens pk.
        const std::string fck =
            sim::wire::HmacSha1Hex("m3dKe8vQo5rT@wXa@", "pczenlat2.02.0").substr(0, 16);
        std::string sealed_pk, client_key;
        if (!sim::wire::Base64Decode(params["pk"], sealed_pk) ||
            !sim::wire::AesEcbDecrypt(fck, sealed_pk, client_key))
            return;
        // The client key text is "exponent:modulus" and is split at its first colon.
        const std::size_t colon = client_key.find(':');
        const std::string exponent = client_key.substr(0, colon);
        const std::string modulus = client_key.substr(colon + 1);
        // A fixed AES key seals pubKey, and SealPayload wraps the answer under the client's
        // exponent and modulus with that same AES key.
        const std::string aes = "0123456789abcdef";
        std::string pub;
        sim::wire::AesEcbEncrypt(aes, service_key(exponent, modulus), pub);
        sim::wire::SealedPayload payload;
        sim::wire::SealPayload(exponent, modulus, aes,
                               "{\"serverBean\":{\"keyValue\":\"Ab12\",\"pubKey\":\"" +
                                   sim::wire::Base64Encode(pub) + "\"}}",
                               payload);
        // The envelope carries status OK, sk and biz, and is sealed with OwnKey.
        res.set_content(sim::wire::SealOwnKey("{\"status\":\"OK\",\"sk\":\"" + payload.sk +
                                              "\",\"biz\":\"" + payload.biz + "\"}"),
                        "text/plain");
    });
    // bind_to_any_port picks a free loopback port. listen_after_bind runs on its own thread, and
    // the loop waits until the server is running.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    id.scheme = "http";
    id.host = "cloud.test";
    // With scheme http the client uses port 80, so that port of cloud.test is mapped to this
    // server.
    id.connect_to = {"cloud.test:80:127.0.0.1:" + std::to_string(port)};
    test::CapturingNotifier notifier;
    // An empty UpdaterLaunch, since no updater is involved here.
    const cloud::HandshakeResult result = cloud::SecurityHandshake(id, notifier, {});
    // stop ends listen_after_bind, so the thread can be joined before the server and the lambda's
    // captures go out of scope.
    server.stop();
    serving.join();
    return result;
}

// A service key that could never seal a request fails the handshake itself,
// rather than every later request with a network message.
TEST(HandshakeServiceKey, KeysThatCannotSealFailTheHandshake) {
    using Key = std::function<std::string(const std::string&, const std::string&)>;
    struct Case {
        const char* what;
        Key key;
        bool usable;
    };
    // Only a full key with exponent 010001 or 03 is usable. Among the bad keys, modulus C5 has 8
    // bits, and m.substr(0, 64) keeps 64 hex digits, which is 256 bits. The even modulus ends in
    // 0. Putting "F" before the modulus makes an exponent one hex digit longer, and so larger,
    // than the modulus.
    const Case cases[] = {
        {"a real key", [](auto& e, auto& m) { return e + ":" + m; }, true},
        {"exponent 3", [](auto&, auto& m) { return "03:" + m; }, true},
        {"no separator", [](auto& e, auto&) { return e; }, false},
        {"empty modulus", [](auto& e, auto&) { return e + ":"; }, false},
        {"empty exponent", [](auto&, auto& m) { return ":" + m; }, false},
        {"exponent 0", [](auto&, auto& m) { return "00:" + m; }, false},
        {"exponent 1", [](auto&, auto& m) { return "01:" + m; }, false},
        {"even exponent", [](auto&, auto& m) { return "010000:" + m; }, false},
        {"negative exponent", [](auto&, auto& m) { return "-010001:" + m; }, false},
        {"negative modulus", [](auto& e, auto& m) { return e + ":-" + m; }, false},
        {"tiny modulus", [](auto& e, auto&) { return e + ":C5"; }, false},
        {"256-bit modulus", [](auto& e, auto& m) { return e + ":" + m.substr(0, 64); }, false},
        {"even modulus", [](auto& e, auto& m) { return e + ":" + m.substr(0, m.size() - 1) + "0"; }, false},
        {"exponent above the modulus", [](auto&, auto& m) { return "F" + m + ":" + m; }, false},
        {"not hex", [](auto&, auto& m) { return "0x10001:" + m; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cloud::SessionIdentity id;
        const cloud::HandshakeResult result = HandshakeWithServiceKey(c.key, id);
        if (!c.usable) {
            EXPECT_EQ(result, cloud::HandshakeResult::Failed);
            continue;
        }
        // For a usable key, the handshake takes keyValue Ab12 from the answer, and a request can
        // then be sealed with the key it returned.
        ASSERT_EQ(result, cloud::HandshakeResult::Ok);
        EXPECT_EQ(id.key_value, "Ab12");
        std::string url;
        EXPECT_TRUE(cloud::SealBiz(id, "uid:a", cloud::UrlFormA(id, "login.do"), url));
    }
}

}  // namespace
}  // namespace ovidra
