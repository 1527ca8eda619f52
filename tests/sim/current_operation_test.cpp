// current.do over real HTTPS, answered from a farm of stand-in cameras, and
// the farm's cameras reached the way the answer says.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>

#include "sim/camera_farm.h"
#include "sim/device_packets.h"
#include "sim/live_operations.h"
#include "sim/sim_test_client.h"

// Declared so `posix_spawn` can hand the spawned program the test's own environment.
extern char** environ;

namespace ovidra::sim::test {
namespace {

// The same MAC goes into the `mac` and `umac` fields of `current.do` and into the device connect's
// `umac`, so the cloud request and the camera handshake name one client.
constexpr const char* MAC = "00:1a:2b:3c:4d:5e";
// Used as the connect timeout and as each write and read wait in `DeviceConnect`.
constexpr int WAIT_MS = 20000;  // generous: only a failing test waits it out

// Ten frames at 160x96 with a key frame every five; the 160 width comes back as the text "160" in
// the camera's connect answer. Returns nullptr when encoding fails, which the fixture's
// `Complete()` assertion then meets before any farm uses the streams.
std::shared_ptr<const EncodedStream> EncodeTiny(int bit_rate) {
    SyntheticOptions options;
    options.label = "FARM";
    options.width = 160;
    options.height = 96;
    options.bit_rate = bit_rate;
    options.gop = 5;
    options.frames = 10;
    auto stream = std::make_shared<EncodedStream>();
    if (!EncodeSyntheticStream(options, *stream)) return nullptr;
    return stream;
}

// The key fields `exp` and `mod` come from the client passed in, which need not be the client that
// sends the request; the refusal test sends another client's key this way. The no-umac case cuts
// the text from "&umac:" up to "&ispub:", so both markers must stay in this order.
std::string CurrentParams(const TestClient& client, const std::string& sid) {
    return "uid:demo&sid:" + sid + "&mac:" + MAC + "&token:" + TEST_TOKEN +
           "&exp:" + client.Key().ExponentHex() + "&mod:" + client.Key().ModulusHex() +
           "&net:4&inner:127.0.0.1&us:0&ts:1&play:0&date:&umac:demo," + MAC + "&ispub:";
}

// The opened answer document and its business object.
struct Answer {
    // The session answer; its `status` member is checked by callers ("OK", "NODEV", "ERROR").
    Json::Value doc;
    // Filled only when `doc`'s status is "OK"; otherwise it stays a null value.
    Json::Value business;
};

// Sends `current.do` over the client's session and opens the reply. The sealed business part is
// opened only on "OK", so for NODEV or ERROR the caller gets a null business and indexing it
// yields null members. Failures are recorded with EXPECT and do not stop the test.
Answer AskCurrent(TestClient& client, const std::string& params) {
    Answer answer;
    EXPECT_TRUE(client.OpenSessionAnswer(client.SendBiz("current.do", params), answer.doc));
    if (answer.doc["status"].asString() == "OK") {
        EXPECT_TRUE(client.OpenSealed(answer.doc, answer.business));
    }
    return answer;
}

// The device handshake up to the connect answer, keyed like the client.
bool DeviceConnect(uint16_t port, const std::string& key, const std::string& sid,
                   Json::Value& answer) {
    // Never set; only `WAIT_MS` bounds each step.
    std::atomic<bool> stop{false};
    int fd = device::ConnectTcp("127.0.0.1", port, WAIT_MS, stop);
    if (fd < 0) return false;
    // The handshake is sealed with `key`, so a camera that does not hold this key cannot answer
    // it; the test before any `current.do` relies on that.
    Json::Value connect(Json::objectValue);
    connect["type"] = "connect";
    connect["identity"] = "client";
    connect["umac"] = std::string("demo,") + MAC;
    connect["sid"] = sid;
    connect["netType"] = "4";
    connect["link-type"] = "2";
    connect["video-playback"] = "0";
    connect["protocol"] = "v2.0";
    std::string packet;
    device::Packet reply;
    // The chain stops at the first failing step, so any failure to seal, write, read or open gives
    // false, and `answer` may then be partly filled.
    bool ok = device::SealMessage(key, connect, packet) &&
              device::WriteAll(fd, packet, stop, WAIT_MS) == device::IoStatus::Ok &&
              device::ReadPacket(fd, reply, stop, WAIT_MS) == device::IoStatus::Ok &&
              device::OpenMessageObject(key, reply.bytes, answer);
    // Reached on both outcomes once the connect succeeded, so no socket outlives the call.
    close(fd);
    return ok;
}

// `Refused` covers an immediate refusal and any error reported after the wait; `NoAnswer` means
// nothing happened within the 1.5 s poll.
enum class Reach { Connected, Refused, NoAnswer };

// What a non-blocking connect sees within a short wait.
Reach TryReach(uint16_t port) {
    // Non-blocking, so a port that never answers cannot hold the test beyond the poll below.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Reach reach = Reach::NoAnswer;
    // On loopback the connect may finish at once or be refused at once; any other outcome,
    // typically in progress, falls to the poll.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0) {
        reach = Reach::Connected;
    } else if (errno == ECONNREFUSED) {
        reach = Reach::Refused;
    } else {
        pollfd entry{fd, POLLOUT, 0};
        // A timeout leaves `NoAnswer`, which is what the unreachable-port case expects. Any
        // nonzero `SO_ERROR` counts as `Refused`, not only `ECONNREFUSED`.
        if (poll(&entry, 1, 1500) > 0) {
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            reach = error == 0 ? Reach::Connected : Reach::Refused;
        }
    }
    close(fd);
    return reach;
}

// The three encoded streams are made once for the suite and shared by every test's farm; each test
// gets its own farm, cloud service and handshaken client.
class SimCurrent : public ::testing::Test {
protected:
    // One stream per quality; a failed encoding leaves a null member that `SetUp`'s `Complete()`
    // assertion meets.
    static void SetUpTestSuite() {
        s_Streams = new CameraStreams;
        s_Streams->smooth = EncodeTiny(BIT_RATE_SMOOTH);
        s_Streams->standard = EncodeTiny(BIT_RATE_STANDARD);
        s_Streams->hd = EncodeTiny(BIT_RATE_HD);
    }
    // The suite owns `s_Streams` as a raw pointer; resetting it to null leaves no dangling pointer
    // for a later suite run.
    static void TearDownTestSuite() {
        delete s_Streams;
        s_Streams = nullptr;
    }

    // Order matters: the farm starts before the live operations are attached to the service, and
    // the client handshakes only after the service listens, since every request rides that
    // session.
    void SetUp() override {
        ASSERT_TRUE(s_Streams->Complete());
        m_Farm = std::make_shared<CameraFarm>();
        m_Farm->SetStreams(*s_Streams);
        // One camera per route 1 to 5, so each test can pick a route by `Sid(route)`.
        for (int route = 1; route <= 5; ++route) {
            CameraRoute settings;
            settings.route = route;
            // Route 4 announces this penetrate port, which `AnswersEachRouteWithItsAddresses`
            // expects back verbatim.
            if (route == 4) settings.penetrate_port = "18895";
            // Only the route 3 camera has AAC audio, which the key test sees as an `audioType`
            // member in that camera's connect answer alone.
            ASSERT_TRUE(m_Farm->AddCamera(Sid(route), "Camera " + std::to_string(route), settings,
                                          route == 3 ? CameraAudio::Aac : CameraAudio::Speex));
        }
        ASSERT_TRUE(m_Farm->Start());
        AddLiveOperations(m_Service, m_Farm);
        ASSERT_TRUE(m_Service.Start());
        m_Client = std::make_unique<TestClient>(HttpsBase(m_Service));
        ASSERT_TRUE(m_Client->Handshake());
    }

    // Fifteen fixed characters plus one digit give a 16-character sid, e.g. route 2 gives
    // "5eed000000000002"; a route above 9 would give 17 characters.
    static std::string Sid(int route) { return "5eed00000000000" + std::to_string(route); }

    // Returns the `serverBean`, or a null value when the answer was not "OK".
    Json::Value Bean(const std::string& sid) {
        Answer answer = AskCurrent(*m_Client, CurrentParams(*m_Client, sid));
        EXPECT_EQ(answer.doc["status"], Json::Value("OK"));
        return answer.business["serverBean"];
    }

    // Shared by all tests of the suite; set in `SetUpTestSuite` and deleted in
    // `TearDownTestSuite`.
    static CameraStreams* s_Streams;
    CloudService m_Service;
    std::shared_ptr<CameraFarm> m_Farm;
    std::unique_ptr<TestClient> m_Client;
};

CameraStreams* SimCurrent::s_Streams = nullptr;

TEST_F(SimCurrent, AnswersEachRouteWithItsAddresses) {
    for (int route = 1; route <= 5; ++route) {
        SCOPED_TRACE(route);
        const std::string sid = Sid(route);
        const std::string camera_port = std::to_string(m_Farm->Camera(sid)->Port());
        const std::string relay_port = std::to_string(m_Farm->Relay(sid)->Port());
        Json::Value expected(Json::objectValue);
        // Compared as a number, unlike the "status as text" case of the knob test.
        expected["status"] = route;  // a JSON number
        expected["transVideoLong"] = "-1";
        expected["tranIP"] = "127.0.0.1";
        expected["tranPortTcp"] = relay_port;
        // `devInner` appears only on route 2 and `devOuter` only on route 3, while both carry the
        // camera's own port.
        if (route == 2) expected["devInner"] = "127.0.0.1";
        if (route == 3) expected["devOuter"] = "127.0.0.1";
        if (route == 2 || route == 3) expected["devPortTcp"] = camera_port;
        if (route == 4) {
            expected["penetrateIP"] = "127.0.0.1";
            expected["penetratePort"] = "18895";
        }
        // The whole business object is compared, so any missing or extra member fails. Routes 1
        // and 5 therefore carry only status, transVideoLong, tranIP and tranPortTcp.
        Answer answer = AskCurrent(*m_Client, CurrentParams(*m_Client, sid));
        EXPECT_EQ(answer.doc["status"], Json::Value("OK"));
        EXPECT_EQ(answer.business, [&] {
            Json::Value business(Json::objectValue);
            business["serverBean"] = expected;
            return business;
        }());
    }
}

TEST_F(SimCurrent, TheAnnouncedAddressLeadsToTheCameraUnderTheAskingClientsKey) {
    // Until a client asks for a route, no camera knows its key.
    Json::Value answer;
    // No `current.do` has been asked yet, so the route 2 camera cannot open a handshake sealed
    // with this client's key.
    EXPECT_FALSE(
        DeviceConnect(m_Farm->Camera(Sid(2))->Port(), m_Client->KeyValue(), Sid(2), answer));

    // Routes 2 and 3 are reached at `devPortTcp`; route 5 announces no camera port, so it is
    // reached through the relay at `tranPortTcp`.
    for (int route : {2, 3, 5}) {
        SCOPED_TRACE(route);
        const Json::Value bean = Bean(Sid(route));
        const std::string port_text =
            route == 5 ? bean["tranPortTcp"].asString() : bean["devPortTcp"].asString();
        // The bean carries ports as text; `stoi` turns them back into the port number.
        ASSERT_TRUE(DeviceConnect(static_cast<uint16_t>(std::stoi(port_text)), m_Client->KeyValue(),
                                  Sid(route), answer));
        EXPECT_EQ(answer["type"], Json::Value("connect"));
        EXPECT_EQ(answer["width"], Json::Value("160"));
        // True only for route 3, the only camera set up with AAC audio.
        EXPECT_EQ(answer.isMember("audioType"), route == 3);
    }
    // The first key the farm was handed is this client's, from the first `Bean` call.
    EXPECT_EQ(m_Farm->ClientKeys().front(), m_Client->KeyValue());
}

// Each case builds a new `CameraRoute` holding only route 2 and its own knob, so no earlier case's
// knob is set in it.
TEST_F(SimCurrent, RouteKnobsChangeTheAnswer) {
    const std::string sid = Sid(2);
    struct Case {
        const char* why;
        std::function<void(CameraRoute&)> set;
        std::function<void(const Json::Value&)> check;
    };
    const Case cases[] = {
        {"status 0", [](CameraRoute& r) { r.status_number = 0; },
         [](const Json::Value& bean) { EXPECT_EQ(bean["status"], Json::Value(0)); }},
        {"status 6", [](CameraRoute& r) { r.status_number = 6; },
         [](const Json::Value& bean) { EXPECT_EQ(bean["status"], Json::Value(6)); }},
        {"status as text", [](CameraRoute& r) { r.status_text = "2"; },
         [](const Json::Value& bean) {
             // `status_text` makes the status a JSON string; route 2's `devInner` still appears
             // with it.
             EXPECT_TRUE(bean["status"].isString());
             EXPECT_EQ(bean["status"], Json::Value("2"));
             EXPECT_EQ(bean["devInner"], Json::Value("127.0.0.1"));
         }},
        {"no relay limit", [](CameraRoute& r) { r.transVideoLong.reset(); },
         [](const Json::Value& bean) { EXPECT_FALSE(bean.isMember("transVideoLong")); }},
        {"relay limit 2", [](CameraRoute& r) { r.transVideoLong = "2"; },
         [](const Json::Value& bean) { EXPECT_EQ(bean["transVideoLong"], Json::Value("2")); }},
        {"LAN refuses", [](CameraRoute& r) { r.lan_refused = true; },
         [this](const Json::Value& bean) {
             // With `lan_refused` the bean points `devPortTcp` at the farm's refusing port, and a
             // connect there is refused at once.
             EXPECT_EQ(bean["devPortTcp"], Json::Value(std::to_string(m_Farm->RefusedPort())));
             EXPECT_EQ(TryReach(m_Farm->RefusedPort()), Reach::Refused);
         }},
        {"LAN never answers", [](CameraRoute& r) { r.lan_unreachable = true; },
         [this](const Json::Value& bean) {
             // With `lan_unreachable` the announced port gives no answer within `TryReach`'s 1.5 s
             // poll.
             EXPECT_EQ(bean["devPortTcp"], Json::Value(std::to_string(m_Farm->UnreachablePort())));
             EXPECT_EQ(TryReach(m_Farm->UnreachablePort()), Reach::NoAnswer);
             // The relay of the same answer still leads to the camera.
             EXPECT_EQ(bean["tranPortTcp"],
                       Json::Value(std::to_string(m_Farm->Relay(Sid(2))->Port())));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CameraRoute route;
        route.route = 2;
        c.set(route);
        ASSERT_TRUE(m_Farm->SetRoute(sid, route));
        c.check(Bean(sid));
    }
    // After every case the camera's own port still accepts; the LAN knobs change only the port the
    // answer announces.
    EXPECT_EQ(TryReach(m_Farm->Camera(sid)->Port()), Reach::Connected);
    // `SetRoute` gives false for a sid the farm does not have.
    EXPECT_FALSE(m_Farm->SetRoute("unknown", CameraRoute{}));
}

TEST_F(SimCurrent, RefusesUnknownCamerasAndIncompleteRequests) {
    // This sid is not among the farm's "5eed..." sids, so the cloud answers NODEV.
    Answer unknown = AskCurrent(*m_Client, CurrentParams(*m_Client, "0000000000000000"));
    EXPECT_EQ(unknown.doc["status"], Json::Value("NODEV"));

    std::string without_umac = CurrentParams(*m_Client, Sid(2));
    // Removes everything from "&umac:" up to but not including "&ispub:", so
    // "...&date:&umac:demo,<mac>&ispub:" becomes "...&date:&ispub:" and every other field stays.
    without_umac.erase(without_umac.find("&umac:"),
                       without_umac.find("&ispub:") - without_umac.find("&umac:"));
    // A second session, so its key differs from the one `m_Client` sends the request under.
    TestClient other(HttpsBase(m_Service));
    ASSERT_TRUE(other.Handshake());
    const struct {
        const char* why;
        std::string params;
    } cases[] = {
        {"no umac", without_umac},
        {"another client's key", CurrentParams(other, Sid(2))},
    };
    // Both requests go through `m_Client`; only their parameters differ.
    for (const auto& c : cases) {
        Answer answer = AskCurrent(*m_Client, c.params);
        EXPECT_EQ(answer.doc["status"], Json::Value("ERROR")) << c.why;
    }
    // Only the request that named a camera, unknown or not, handed over its key.
    EXPECT_EQ(m_Farm->ClientKeys(), std::vector<std::string>{m_Client->KeyValue()});
}

// Ends the spawned stand-in however the test ends.
struct Child {
    // Zero means nothing to end; the test sets it back to zero after reaping the child itself, so
    // the destructor does not signal a second time.
    pid_t pid = 0;
    // Runs on every path out of the test, including ASSERT returns, so the spawned program never
    // outlives it.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Lines of `fd` until `enough` holds, the writer closes or the wait runs out.
std::vector<std::string> ReadLines(
    int fd, const std::function<bool(const std::vector<std::string>&)>& enough) {
    // `pending` keeps the bytes after the last newline until the rest of that line arrives.
    std::vector<std::string> lines;
    std::string pending;
    // One overall deadline bounds the whole read, however slowly the lines come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!enough(lines) && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // The 100 ms poll makes the loop recheck `enough` and the deadline even when no output
        // comes.
        if (poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t got = read(fd, buffer, sizeof(buffer));
        // End of file or a read error ends the loop; a last line without a newline is never
        // returned.
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        // Takes every complete line in the buffer; e.g. "a\nb\nc" yields "a" and "b" and keeps "c"
        // pending.
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    return lines;
}

// ovidra-sim itself: its demo cameras answer on the ports it prints.
TEST(SimCurrentDemo, OvidraSimServesTheDemoCameras) {
    int out[2];
    // Both ends close on exec; the `dup2` copy on the child's stdout does not carry that flag, so
    // the child keeps only stdout.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // A writable array, because `argv` needs `char*` and not a string literal's const chars.
    char path[] = OVIDRA_SIM_PATH;
    char* argv[] = {path, nullptr};
    // Declared before the spawn so an ASSERT failure anywhere below still ends and reaps the
    // child.
    Child child;
    const int spawned = posix_spawn(&child.pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or `read` would never see end of file after the child
    // exits.
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    const std::regex camera_line(
        "camera ([0-9a-f]{16}) route ([1-5]) port ([0-9]+) relay ([0-9]+)");
    const std::regex https_line("cloud https://127\\.0\\.0\\.1:([0-9]+)");
    // Two cloud lines, then one line per demo camera.
    const std::vector<std::string> lines =
        ReadLines(out[0], [](const std::vector<std::string>& l) { return l.size() >= 8; });
    close(out[0]);
    std::map<std::string, std::pair<int, int>> cameras;  // sid -> route, port
    int https_port = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, camera_line)) {
            // Keyed by sid, so a repeated sid line overwrites and does not add to the count.
            cameras[match[1]] = {std::stoi(match[2]), std::stoi(match[3])};
        } else if (std::regex_match(line, match, https_line)) {
            https_port = std::stoi(match[1]);
        }
    }
    // Any camera line that did not match the pattern is left out, so this also checks the printed
    // format.
    ASSERT_EQ(cameras.size(), 6u);
    EXPECT_EQ(cameras["3f9a2c71d04e8b15"].first, 2);
    EXPECT_EQ(cameras["a70e5b2d9c18f364"].first, 3);
    EXPECT_EQ(cameras["c4d81f0a6e2b9735"].first, 5);
    EXPECT_EQ(cameras["e1b7409c3d5fa826"].first, 1);  // offline in the demo account
    ASSERT_GT(https_port, 0);

    TestClient client("https://127.0.0.1:" + std::to_string(https_port) + "/Vrel/");
    ASSERT_TRUE(client.Handshake());
    Answer answer = AskCurrent(client, CurrentParams(client, "3f9a2c71d04e8b15"));
    const Json::Value& bean = answer.business["serverBean"];
    EXPECT_EQ(bean["status"], Json::Value(2));
    EXPECT_EQ(bean["devPortTcp"], Json::Value(std::to_string(cameras["3f9a2c71d04e8b15"].second)));
    Json::Value connect_answer;
    EXPECT_TRUE(DeviceConnect(static_cast<uint16_t>(cameras["3f9a2c71d04e8b15"].second),
                              client.KeyValue(), "3f9a2c71d04e8b15", connect_answer));
    EXPECT_EQ(connect_answer["type"], Json::Value("connect"));

    // Stopped here so its exit status can be checked; a clean exit after SIGTERM must be status 0.
    kill(child.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    // The child is already reaped, so the `Child` destructor must not signal that pid again.
    child.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace ovidra::sim::test
