// devList.do against the stand-in service over real HTTPS on loopback: the
// client's handshake, a small local login, then loads and refreshes into
// tables of the tests' own. Requests are counted on the service's side.
#include "devices/device_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "cloud/service_address.h"
#include "devices/lan_discovery.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/demo_operations.h"
#include "sim/lan_responder.h"
#include "support/capturing_notifier.h"

namespace ovidra::devices {
namespace {

// Name of the operation whose requests the fixture counts; Requests() reads the count for this
// name alone, so login.do traffic never shows up in it.
constexpr const char* kDevList = "devList.do";

// Sends login.do the way the login window does and returns the answer's
// status; on "OK" the token is stored in `id`.
std::string LogIn(cloud::SessionIdentity& id, const std::string& user, const std::string& password,
                  int isnew = 1) {
    // Parameters are colon-separated key:value pairs joined by '&'. The password travels only as
    // its MD5 hex, and the exponent and modulus are the client's, set by the suite's handshake.
    // StandInLoginAnswers checks that the service records the isnew value sent here.
    const std::string params = "uid:" + user + "&psd:" + cloud::Md5Hex(password) +
                               "&exp:" + id.client_exponent + "&mod:" + id.client_modulus +
                               "&isnew:" + std::to_string(isnew) + "&mac:" + id.mac;
    std::string url, answer, biz;
    Json::Value doc, body;
    // Sealing, transport and JSON failures all return "(transport)", a word no service status
    // uses, so a caller can tell them apart from the service's own answers.
    if (!cloud::SealBiz(id, params, cloud::UrlFormA(id, "login.do"), url) ||
        !cloud::CloudGet(id, url, cloud::AnswerMode::SessionKey, answer,
                         cloud::kAnswerLimitBytes) ||
        !cloud::ParseJson(answer, doc))
        return "(transport)";
    const std::string status = cloud::StringMember(doc, "status");
    // A status other than OK returns before the biz is opened, so `id.token` keeps its earlier
    // value; StandInLoginAnswers relies on this when it checks the token after the failing cases.
    if (!cloud::StatusIs(status, "OK")) return status;
    // The body is opened with the answer's own "sk" and capped at 256 KiB; a failure returns
    // "(payload)" and also leaves the token untouched.
    if (!cloud::OpenBiz(id, cloud::StringMember(doc, "biz"), cloud::StringMember(doc, "sk"), biz,
                        256 * 1024) ||
        !cloud::ParseJson(biz, body))
        return "(payload)";
    // The token sits at body.userBean.token.
    id.token = cloud::StringMember(cloud::ObjectMember(body, "userBean"), "token");
    return status;
}

// Compares all nineteen fields of the camera's record with the fixture's camera. The sid trace
// makes each failed field name the camera it came from.
void ExpectRecordEquals(const Camera& camera, const sim::DemoCamera& expected) {
    SCOPED_TRACE(expected.sid);
    const CameraRecord r = camera.Record();
    EXPECT_EQ(r.sid, expected.sid);
    EXPECT_EQ(r.name, expected.name);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.init, expected.init);
    EXPECT_EQ(r.type, expected.type);
    EXPECT_EQ(r.version, expected.version);
    EXPECT_EQ(r.img, expected.img);
    EXPECT_EQ(r.lock, expected.lock);
    EXPECT_EQ(r.lockPsd, expected.lockPsd);
    EXPECT_EQ(r.showLED, expected.showLED);
    EXPECT_EQ(r.ledStatus, expected.ledStatus);
    EXPECT_EQ(r.showSound, expected.showSound);
    EXPECT_EQ(r.soundLeadStatus, expected.soundLeadStatus);
    EXPECT_EQ(r.showAlarm, expected.showAlarm);
    EXPECT_EQ(r.alarmStatus, expected.alarmStatus);
    EXPECT_EQ(r.alarmStartTime, expected.alarmStartTime);
    EXPECT_EQ(r.alarmEndTime, expected.alarmEndTime);
    EXPECT_EQ(r.hideSpeaker, expected.hideSpeaker);
    EXPECT_EQ(r.hideMicrophone, expected.hideMicrophone);
}

class DeviceList : public ::testing::Test {
protected:
    // Runs once for the whole suite: one service and one identity with "cloud.test" routed to the
    // loopback ports, and a single handshake whose keys every test then uses. SetUp checks
    // s_Service because an ASSERT here only leaves this function.
    static void SetUpTestSuite() {
        s_Service = std::make_unique<sim::CloudService>();
        ASSERT_TRUE(s_Service->Start());
        s_Id = std::make_unique<cloud::SessionIdentity>();
        s_Id->host = "cloud.test";
        s_Id->mac = "00-1a-2b-3c-4d-5e";
        cloud::RouteServiceToLoopback(*s_Id, s_Service->HttpsPort(), s_Service->HttpPort());
        test::CapturingNotifier notifier;
        ASSERT_EQ(cloud::SecurityHandshake(*s_Id, notifier, {}), cloud::HandshakeResult::Ok);
    }
    // The service is reset before the identity that was routed to it.
    static void TearDownTestSuite() {
        s_Service.reset();
        s_Id.reset();
    }
    // Each test gets a fresh fixture, so cameras, faults and counts do not carry over; the
    // service's knobs and the shared identity do, which is why tests that change them set them
    // back. Each test logs in as demo again, so the token is valid whatever the last test left,
    // and the counts are reset so only the test's own requests are counted.
    void SetUp() override {
        ASSERT_TRUE(s_Service) << "the stand-in did not start";
        m_Fixture = std::make_shared<sim::DemoFixture>();
        sim::AddDemoOperations(*s_Service, m_Fixture);
        ASSERT_EQ(LogIn(*s_Id, "demo", "demo1234"), "OK");
        m_Fixture->ResetRequestCounts();
    }
    // Load and Refresh run on the shared identity and report to this test's notifier; the user
    // defaults to "demo".
    bool Load(CameraTable& table, const std::string& user = "demo") {
        return LoadDeviceList(table, *s_Id, user, m_Notifier);
    }
    bool Refresh(CameraTable& table, const std::string& user = "demo") {
        return RefreshDeviceList(table, *s_Id, user, m_Notifier);
    }
    // Returns a copy of the account's cameras in the order the tests expect the table to hold
    // them, so index i of the table is compared with index i of this list.
    std::vector<sim::DemoCamera> FixtureCameras(const std::string& user = "demo") {
        return m_Fixture->Account(user)->cameras;
    }
    int Requests() { return m_Fixture->RequestCount(kDevList); }

    static inline std::unique_ptr<sim::CloudService> s_Service;
    static inline std::unique_ptr<cloud::SessionIdentity> s_Id;
    std::shared_ptr<sim::DemoFixture> m_Fixture;
    test::CapturingNotifier m_Notifier;
};

// Pages hold ten entries, and paging stops at the first page with fewer than ten. A full last page
// therefore costs one more, empty request. For example, 10 cameras take 2 requests (10, then 0)
// and 23 take 3 (10, 10, 3).
TEST_F(DeviceList, ReadsPagesOfTenUntilAShortPage) {
    struct Case {
        std::size_t cameras;
        int requests;
    };
    // Each pair gives the camera count and the devList.do requests it should cost.
    for (const Case& c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{11, 2}, Case{23, 3}}) {
        SCOPED_TRACE(c.cameras);
        ASSERT_TRUE(m_Fixture->SetCameraCount("demo", c.cameras));
        m_Fixture->ResetRequestCounts();
        CameraTable table;
        ASSERT_TRUE(Load(table));
        EXPECT_EQ(Requests(), c.requests);
        const std::vector<sim::DemoCamera> expected = FixtureCameras();
        ASSERT_EQ(table.Count(), c.cameras);
        for (std::size_t i = 0; i < c.cameras; ++i) {
            EXPECT_EQ(table.At(i)->m_Sid, expected[i].sid);
            // A fresh load marks every camera as seen and none as on the LAN, since no discovery
            // is running.
            EXPECT_EQ(table.At(i)->m_Seen.load(), 1);
            EXPECT_EQ(table.At(i)->m_OnLan.load(), 0);
        }
    }
    // A successful load raises no message.
    EXPECT_TRUE(m_Notifier.messages.empty());
}

TEST_F(DeviceList, LoadTakesEveryField) {
    // status and init normally arrive as numbers; as text they read the same.
    for (bool numbers_as_text : {false, true}) {
        SCOPED_TRACE(numbers_as_text);
        // The same fixture cameras are served first with numbers as JSON numbers, then as text;
        // both passes must give identical records.
        m_Fixture->SetNumbersAsText(numbers_as_text);
        CameraTable table;
        ASSERT_TRUE(Load(table));
        const std::vector<sim::DemoCamera> expected = FixtureCameras();
        ASSERT_EQ(table.Count(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ExpectRecordEquals(*table.At(i), expected[i]);
    }
    // Logging in as "family" switches the shared token to that account; SetUp logs in as demo
    // again for the next test.
    CameraTable shared;
    ASSERT_EQ(LogIn(*s_Id, "family", "family2024"), "OK");
    ASSERT_TRUE(Load(shared, "family"));
    const std::vector<sim::DemoCamera> expected = FixtureCameras("family");
    ASSERT_EQ(shared.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ExpectRecordEquals(*shared.At(i), expected[i]);
        // Every camera of this account arrives with init 0, checked here in addition to the full
        // record.
        EXPECT_EQ(shared.At(i)->m_Init.load(), 0);
    }
}

TEST_F(DeviceList, RefreshKeepsObjectsUpdatesNameAndStatusAndMarksTheMissing) {
    CameraTable table;
    ASSERT_TRUE(Load(table));
    const std::vector<sim::DemoCamera> before = FixtureCameras();
    // These pointers are taken before any refresh: a refresh has to keep each Camera object at its
    // index rather than rebuild the table.
    const std::vector<Camera*> objects = table.Cameras();
    ASSERT_EQ(objects.size(), before.size());

    const sim::DemoCamera& renamed = before[1];
    // The new name mixes CJK and ASCII text, so the name has to pass through unchanged as
    // multi-byte text.
    ASSERT_TRUE(m_Fixture->RenameCamera("demo", renamed.sid, "前门 Front door"));
    ASSERT_TRUE(m_Fixture->SetCameraStatus("demo", renamed.sid, 0));
    ASSERT_TRUE(m_Fixture->RemoveCamera("demo", before[2].sid));
    // A refresh takes name and status only.
    sim::DemoCamera changed = before[0];
    changed.ledStatus = 0;
    changed.type = "IPC-NEW";
    ASSERT_TRUE(m_Fixture->ReplaceCamera("demo", changed));
    // A camera new to the table is appended after the existing ones with its full record, at index
    // before.size().
    sim::DemoCamera added = sim::DemoFixture::GeneratedCamera(40);
    added.name = "新相机";
    ASSERT_TRUE(m_Fixture->AddCamera("demo", added));

    ASSERT_TRUE(Refresh(table));
    ASSERT_EQ(table.Count(), before.size() + 1);
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(table.At(i), objects[i]);
    EXPECT_EQ(objects[1]->Name(), "前门 Front door");
    EXPECT_EQ(objects[1]->m_Status.load(), 0);
    // A camera missing from the service stays in the table, unseen, and keeps its last name.
    EXPECT_EQ(objects[2]->m_Seen.load(), 0);
    EXPECT_EQ(objects[2]->Name(), before[2].name);
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(objects[i]->m_Seen.load(), 1) << i;
    EXPECT_EQ(objects[0]->m_LedStatus.load(), before[0].ledStatus);
    EXPECT_EQ(objects[0]->Type(), before[0].type);
    ExpectRecordEquals(*table.At(before.size()), added);
    EXPECT_EQ(table.At(before.size())->m_Seen.load(), 1);

    // The camera comes back: same object, seen again.
    ASSERT_TRUE(m_Fixture->AddCamera("demo", before[2]));
    ASSERT_TRUE(Refresh(table));
    EXPECT_EQ(table.Count(), before.size() + 1);
    EXPECT_EQ(table.FindBySid(before[2].sid), objects[2]);
    EXPECT_EQ(objects[2]->m_Seen.load(), 1);
}

// Each case gives the user, the token to send and whether a message is expected. NOUSR shows one
// "reminder" message; ERROR fails without one. The table stays empty in both cases.
TEST_F(DeviceList, StatusWordsOfTheAnswer) {
    struct Case {
        const char* user;
        const char* token;  // null: the one from login
        bool message;
    };
    const Case cases[] = {
        {"nobody", nullptr, true},  // NOUSR
        {"demo", "0000", false},    // ERROR for a token the service did not issue
    };
    // The login token is saved and put back at the end. An ASSERT leaving early is covered too,
    // because SetUp logs in again for each test.
    const std::string token = s_Id->token;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        m_Notifier.messages.clear();
        s_Id->token = c.token != nullptr ? c.token : token;
        CameraTable table;
        EXPECT_FALSE(Load(table, c.user));
        EXPECT_EQ(table.Count(), 0u);
        ASSERT_EQ(m_Notifier.messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
            EXPECT_EQ(m_Notifier.messages[0].text, "The username does not exist");
        }
    }
    s_Id->token = token;
}

// Each case gives the faulty page, the fault and the cameras kept. A fault on page p stops the
// load at request p and keeps the 10*(p-1) cameras of the earlier pages. For example, a fault on
// page 3 of 23 cameras means 3 requests and 20 kept.
TEST_F(DeviceList, AFailedPageFailsTheLoadAndKeepsEarlierCameras) {
    struct Case {
        const char* what;
        int page;
        sim::PageFault fault;
        std::size_t kept;
    };
    const Case cases[] = {
        {"status ERROR on page 2", 2, sim::PageFault::StatusError, 10},
        {"result an object on page 2", 2, sim::PageFault::ResultNotArray, 10},
        {"result an object on page 1", 1, sim::PageFault::ResultNotArray, 0},
        {"result missing on page 3", 3, sim::PageFault::ResultMissing, 20},
    };
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 23));
    const std::vector<sim::DemoCamera> expected = FixtureCameras();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Page 0 with PageFault::None is used below to clear a fault.
        m_Fixture->SetPageFault(c.page, c.fault);
        m_Fixture->ResetRequestCounts();
        CameraTable table;
        EXPECT_FALSE(Load(table));
        EXPECT_EQ(Requests(), c.page);
        ASSERT_EQ(table.Count(), c.kept);
        for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(table.At(i)->m_Sid, expected[i].sid);
    }
    // A failed page makes the load return false without raising any message.
    EXPECT_TRUE(m_Notifier.messages.empty());

    // A refresh that fails half-way: the cameras of later pages stay unseen.
    m_Fixture->SetPageFault(0, sim::PageFault::None);
    CameraTable table;
    ASSERT_TRUE(Load(table));
    // The refresh clears the seen marks and sets them again page by page. Page 1 sets the first
    // ten, page 2 fails, and cameras 10 to 22 stay unseen but stay in the table.
    m_Fixture->SetPageFault(2, sim::PageFault::StatusError);
    EXPECT_FALSE(Refresh(table));
    ASSERT_EQ(table.Count(), 23u);
    for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(table.At(i)->m_Seen.load(), i < 10 ? 1 : 0) << i;

    // No answer at all.
    m_Fixture->SetPageFault(0, sim::PageFault::None);
    // This knob lives on the shared service, so it is switched off again straight after the load;
    // only EXPECTs sit in between, so nothing can skip the reset.
    s_Service->Knobs().close_without_answer.store(true);
    CameraTable dropped;
    EXPECT_FALSE(Load(dropped));
    s_Service->Knobs().close_without_answer.store(false);
    EXPECT_EQ(dropped.Count(), 0u);
}

// The fixture keeps serving full pages, so only the 52-request cap ends the load, which then
// fails. 52 pages of ten can carry 520 entries, yet the table ends with ten, so no page brings a
// sid beyond the first ten.
TEST_F(DeviceList, EndlessPagingIsCutAfter52Pages) {
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 15));
    m_Fixture->SetEndlessPaging(true);
    CameraTable table;
    EXPECT_FALSE(Load(table));
    EXPECT_EQ(Requests(), 52);
    EXPECT_EQ(table.Count(), 10u);
}

// The pages share one deadline: a service answering each page slowly, each
// in time, cannot stretch the load past it, nor can one held request.
TEST_F(DeviceList, OneDeadlineBoundsTheWholePagedLoad) {
    // The destructor puts back the shared knob and the identity's time limits (0 ms, 60000 ms and
    // 20 s) even when an assertion leaves the test early.
    struct Restore {
        ~Restore() {
            s_Service->Knobs().delay_ms = 0;
            s_Id->device_list_deadline_ms = 60000;
            s_Id->total_timeout_s = 20;
        }
    } restore;
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 45));  // five pages
    // With answers delayed 300 ms and a 1000 ms deadline, the fourth request cannot start before
    // 900 ms and ends after 1200 ms. So at most four requests are made, and the 45 cameras never
    // all arrive.
    s_Service->Knobs().delay_ms = 300;
    s_Id->device_list_deadline_ms = 1000;
    CameraTable slow;
    EXPECT_FALSE(Load(slow));
    // Each page takes at least 300 ms, so the fifth would start after the deadline.
    EXPECT_LT(slow.Count(), 45u);
    EXPECT_LE(Requests(), 4);

    // A request held far beyond its own time-out ends at the deadline.
    s_Id->total_timeout_s = 3600;
    s_Service->Knobs().delay_ms = 3600 * 1000;
    CameraTable held;
    EXPECT_FALSE(Load(held));
    EXPECT_EQ(held.Count(), 0u);
}

TEST_F(DeviceList, FullTableRefusesFurtherCameras) {
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 515));
    const std::vector<sim::DemoCamera> expected = FixtureCameras();
    CameraTable table;
    // The refusal is written to stderr as "camera <sid> refused", so stderr is captured to check
    // it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Load(table));
    const std::string console = testing::internal::GetCapturedStderr();
    // expected[512] is the 513th camera, the first that does not fit. It is on page 52 (entries
    // 511-520 by count), which explains why exactly 52 requests were made.
    EXPECT_NE(console.find("camera " + expected[512].sid + " refused"), std::string::npos)
        << console;
    EXPECT_EQ(Requests(), 52);
    ASSERT_EQ(table.Count(), 512u);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(table.At(i)->m_Sid, expected[i].sid);
    EXPECT_EQ(table.FindBySid(expected[512].sid), nullptr);

    // 512 exactly fits: page 52 holds two entries and ends the list.
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 512));
    CameraTable exact;
    EXPECT_TRUE(Load(exact));
    EXPECT_EQ(exact.Count(), 512u);
    // The full table refreshes as long as nothing new comes.
    EXPECT_TRUE(Refresh(table));
    ASSERT_TRUE(m_Fixture->AddCamera("demo", sim::DemoFixture::GeneratedCamera(900)));
    testing::internal::CaptureStderr();
    // One new camera has no room; the refresh fails, the count stays 512, and the refusal line is
    // captured and discarded.
    EXPECT_FALSE(Refresh(table));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(table.Count(), 512u);
}

TEST_F(DeviceList, MalformedEntriesAreRefusedOneByOne) {
    ASSERT_TRUE(m_Fixture->SetCameraCount("demo", 2));
    // Builds a raw entry with only a sid.
    const auto entry = [](const std::string& sid) {
        Json::Value e(Json::objectValue);
        e["sid"] = sid;
        return e;
    };
    // Entries are refused one at a time. The two fixture cameras and this 17-byte sid give 3 rows;
    // the 18-byte sid, the entry without a sid, the number and the string are each dropped; and
    // the duplicate updates row 0. The load as a whole still succeeds.
    Json::Value loose = entry("0123456789abcdef0");  // 17 bytes: the longest sid
    loose["name"] = std::string(3 * 300, 'n');
    loose["status"] = "1";
    loose["showLED"] = "abc";
    loose["ledStatus"] = "12abc";
    loose["alarmEndTime"] = 23;
    loose["type"] = std::string(16, 't');
    loose["img"] = Json::Value(Json::arrayValue);
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", loose));
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", entry("0123456789abcdef01")));     // 18 bytes
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", Json::Value(Json::objectValue)));  // no sid
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", Json::Value(7)));
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", Json::Value("sid")));
    Json::Value duplicate = entry(FixtureCameras()[0].sid);
    duplicate["name"] = "second listing";
    ASSERT_TRUE(m_Fixture->AddRawEntry("demo", duplicate));

    CameraTable table;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Load(table));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(table.Count(), 3u);
    EXPECT_EQ(table.At(0)->Name(), "second listing");  // updated, not listed twice
    const Camera& camera = *table.At(2);
    EXPECT_EQ(camera.m_Sid, "0123456789abcdef0");
    // The 900-byte name is cut to 260 bytes.
    EXPECT_EQ(camera.Name(), std::string(260, 'n'));
    // Status given as text "1" reads as 1. A non-numeric showLED reads 0, "12abc" reads its
    // leading 12, and a missing field such as hideMicrophone reads 0.
    EXPECT_EQ(camera.m_Status.load(), 1);
    EXPECT_EQ(camera.m_ShowLED.load(), 0);
    EXPECT_EQ(camera.m_LedStatus.load(), 12);
    EXPECT_EQ(camera.m_AlarmEndTime.load(), 23);
    EXPECT_EQ(camera.m_HideMicrophone.load(), 0);
    // A 16-byte type and an array img each end up empty rather than failing the entry.
    EXPECT_EQ(camera.Type(), "");
    EXPECT_EQ(camera.Img(), "");
}

TEST_F(DeviceList, LoadMergesTheRunningDiscovery) {
    const std::vector<sim::DemoCamera> cameras = FixtureCameras();
    sim::LanResponder responder;
    // Port 0 lets the system choose; responder.Port() gives the one bound.
    ASSERT_TRUE(responder.Start(0));
    // The responder answers with upper-cased ids, so the table must still match camera 3 by sid.
    responder.SetUpperCaseIds(true);
    responder.SetCameras({{cameras[3].sid, "127.0.0.9", "5c5c5c5c5c5c", 34567}});
    CameraTable table;
    // Discovery runs while the load pages through devList.do; the load merges its results, so
    // camera 3 is marked on the LAN with its IP as soon as Load returns.
    ASSERT_TRUE(StartLanDiscovery(table, "127.0.0.1", "255.0.0.0", responder.Port()));
    ASSERT_TRUE(Load(table));
    for (std::size_t i = 0; i < cameras.size(); ++i)
        EXPECT_EQ(table.At(i)->m_OnLan.load(), i == 3 ? 1 : 0) << i;
    EXPECT_EQ(table.At(3)->LanIp(), "127.0.0.9");

    // A refresh leaves the LAN marks alone.
    ASSERT_TRUE(m_Fixture->RenameCamera("demo", cameras[3].sid, "renamed"));
    // The refresh takes the new name but leaves the LAN mark from the load in place.
    ASSERT_TRUE(Refresh(table));
    EXPECT_EQ(table.At(3)->m_OnLan.load(), 1);
    EXPECT_EQ(table.At(3)->Name(), "renamed");
}

// Each case gives the credentials, the isnew flag and the expected status word. The last check
// shows the failing logins after demo's left the token from demo's login in place.
TEST_F(DeviceList, StandInLoginAnswers) {
    struct Case {
        const char* user;
        const char* password;
        int isnew;
        const char* status;
    };
    const Case cases[] = {
        {"demo", "demo1234", 0, "OK"},
        {"demo", "demo12345", 1, "ERRORPSD"},
        {"nobody", "whatever1", 1, "NOUSR"},
        {"expired", "expired123", 0, "DUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(LogIn(*s_Id, c.user, c.password, c.isnew), c.status);
        EXPECT_EQ(m_Fixture->LastIsnew(c.user), c.isnew);
    }
    EXPECT_EQ(s_Id->token, m_Fixture->Account("demo")->token);
}

}  // namespace
}  // namespace ovidra::devices
