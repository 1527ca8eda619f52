// The stand-in cloud service's fault knobs, seen by a real libcurl peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/cloud_service.h"
#include "sim/sim_test_client.h"
#include "sim/wire.h"

namespace ovidra::sim::test {
namespace {

// Fixture that gives each test a running service with one sealed session-key operation, echo.do.
// Its handler copies the uid parameter into the reply, so a readable uid shows that the request
// reached the handler.
class SimCloudKnobs : public ::testing::Test {
protected:
    void SetUp() override {
        m_Service.AddOperation("echo.do", AnswerMode::SessionKey, Payload::Sealed,
                               [](const Request& request) {
                                   Reply reply;
                                   reply.body["uid"] = request.params.at("uid");
                                   return reply;
                               });
        // ASSERT inside SetUp ends the test before its body runs if the service could not start.
        ASSERT_TRUE(m_Service.Start());
    }

    // These parameters make a handshake the service accepts. The first test uses them to show that
    // a forced status also replaces the status of an accepted handshake.
    std::string HandshakeParams(const TestClient& client) const {
        return std::string("cl:pc&cv:2.0&pv:2.0&pk:") + client.Pk() + "&tm:" + TEST_TM +
               "&token:" + TEST_TOKEN;
    }

    CloudService m_Service;
};

TEST_F(SimCloudKnobs, ForcedStatusReplacesTheStatusOfEveryAnswer) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());

    // The knob's value can be read back at once through the same Knobs() accessor.
    m_Service.Knobs().SetForcedStatus("NODEV");
    EXPECT_EQ(m_Service.Knobs().ForcedStatus(), "NODEV");
    Json::Value doc;
    ASSERT_TRUE(client.OpenSessionAnswer(client.SendBiz("echo.do", "uid:9"), doc));
    EXPECT_EQ(doc["status"].asString(), "NODEV");
    Json::Value business;
    // The sealed biz still opens and still carries uid 9, so the knob rewrites only the status
    // member.
    ASSERT_TRUE(client.OpenSealed(doc, business)) << "the rest of the answer stays as usual";
    EXPECT_EQ(business["uid"].asString(), "9");

    // Refusals are forced too: a bad token would otherwise say ERROR.
    m_Service.Knobs().SetForcedStatus("UPATE");
    // "cl:pc" alone has no pk, tm or token, so without the knob this handshake is refused. The
    // forced word still replaces that refusal's status.
    ASSERT_TRUE(client.OpenOwnKeyAnswer(client.SendOwnKey("security.do", "cl:pc"), doc));
    EXPECT_EQ(doc["status"].asString(), "UPATE");
    ASSERT_TRUE(
        client.OpenOwnKeyAnswer(client.SendOwnKey("security.do", HandshakeParams(client)), doc));
    EXPECT_EQ(doc["status"].asString(), "UPATE");

    // An empty string turns the knob off, and the next answer carries the handler's own OK again.
    m_Service.Knobs().SetForcedStatus("");
    ASSERT_TRUE(client.OpenSessionAnswer(client.SendBiz("echo.do", "uid:9"), doc));
    EXPECT_EQ(doc["status"].asString(), "OK");
}

TEST_F(SimCloudKnobs, GarbageBodyIsNoEnvelope) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());
    // The same fixed body goes back for a handshake, a sealed biz request and a raw GET. Each
    // still has CURLE_OK and HTTP 200, so a client can only notice the fault by reading the body.
    m_Service.Knobs().garbage_body = true;
    for (const HttpResult& result :
         {client.SendOwnKey("security.do", HandshakeParams(client)),
          client.SendBiz("echo.do", "uid:1"), HttpGet(HttpBase(m_Service) + "echo.do?data=00")}) {
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, "<html>not an envelope</html>");
    }
    m_Service.Knobs().garbage_body = false;
    Json::Value doc;
    // The handshake made before the knob still works after it is cleared, so the knob did not drop
    // the client's session.
    EXPECT_TRUE(client.OpenSessionAnswer(client.SendBiz("echo.do", "uid:1"), doc));
}

TEST_F(SimCloudKnobs, CloseWithoutAnswerSendsNothing) {
    TestClient client(HttpsBase(m_Service));
    ASSERT_TRUE(client.Handshake());
    m_Service.Knobs().close_without_answer = true;

    HttpResult plain = HttpGet(HttpBase(m_Service) + "echo.do?data=00");
    // CURLE_GOT_NOTHING means the server closed the connection before sending any reply. Status 0
    // means no HTTP status line was read.
    EXPECT_EQ(plain.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(plain.status, 0);

    // Over TLS too the peer sees the connection end with no answer at all.
    HttpResult secure = client.SendBiz("echo.do", "uid:1");
    EXPECT_EQ(secure.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(secure.status, 0);
    EXPECT_TRUE(secure.body.empty());

    m_Service.Knobs().close_without_answer = false;
    Json::Value doc;
    EXPECT_TRUE(client.OpenSessionAnswer(client.SendBiz("echo.do", "uid:1"), doc));
}

TEST_F(SimCloudKnobs, DelayHoldsTheAnswerBack) {
    // A plain HTTP base keeps TLS out of the delay tests.
    TestClient client(HttpBase(m_Service));
    ASSERT_TRUE(client.Handshake());

    // A 3000 ms delay against a 200 ms client timeout makes curl give up with
    // CURLE_OPERATION_TIMEDOUT long before the service would answer.
    m_Service.Knobs().delay_ms = 3000;
    HttpOptions impatient;
    impatient.timeout_ms = 200;
    EXPECT_EQ(HttpGet(HttpBase(m_Service) + "echo.do?data=00", impatient).code,
              CURLE_OPERATION_TIMEDOUT);

    // A short delay still ends in a proper answer.
    m_Service.Knobs().delay_ms = 30;
    Json::Value doc;
    ASSERT_TRUE(client.OpenSessionAnswer(client.SendBiz("echo.do", "uid:5"), doc));
    EXPECT_EQ(doc["status"].asString(), "OK");
}

TEST_F(SimCloudKnobs, LoweringTheDelayReleasesAHeldRequest) {
    // Ten minutes is far longer than the test may run. The request can only finish if the held
    // request notices the knob being lowered.
    m_Service.Knobs().delay_ms = 600000;
    HttpResult result;
    std::thread request([&] { result = HttpGet(HttpBase(m_Service) + "echo.do?data=00"); });
    // Polls every 5 ms, for at most 30 s, until the service reports the request as held. The
    // deadline keeps a broken service from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_Service.HeldRequests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_Service.HeldRequests(), 1);
    // Setting the delay to zero must wake the held request. Otherwise join blocks, and afterwards
    // the held count must be back to zero.
    m_Service.Knobs().delay_ms = 0;
    request.join();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(m_Service.HeldRequests(), 0);
}

TEST_F(SimCloudKnobs, StopDoesNotWaitOutADelay) {
    // Ten minutes: far beyond the test's own time-out, so a Stop() that
    // waited it out would fail the run.
    m_Service.Knobs().delay_ms = 600000;
    const std::string url = HttpBase(m_Service) + "echo.do?data=00";
    HttpResult result;
    std::thread request([&] { result = HttpGet(url); });
    // Stopped only once the request is held, or the test would prove nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_Service.HeldRequests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_Service.HeldRequests(), 1);
    // Stop must release the held request so that join returns. Afterwards the HTTP port reads 0,
    // as for a service that is not running.
    m_Service.Stop();
    request.join();
    EXPECT_EQ(m_Service.HttpPort(), 0);
}

}  // namespace
}  // namespace ovidra::sim::test
