// The camera record, its text limits, the table's capacity and the reading
// of one device-list entry.
#include "devices/camera.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <set>
#include <string>
#include <vector>

#include "devices/camera_table.h"
#include "devices/device_list.h"

namespace ovidra::devices {
namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

CameraRecord RecordFor(const std::string& sid) {
    CameraRecord record;
    record.sid = sid;
    record.name = "cam " + sid;
    return record;
}

// Each case goes through CapName, the unit count of Utf8ToUtf16 and Camera::SetName, so all three
// must agree. For example, 131 copies of the four-byte character are 262 units, and the cap keeps
// 130 whole copies, which is 260 units.
TEST(DeviceCameraName, CappedAt260Utf16UnitsOnCharacterBoundaries) {
    const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct Case {
        const char* what;
        std::string utf8;
        std::string expected;
        std::size_t units;
    };
    // Each "客" is one UTF-16 unit but three UTF-8 bytes, so the cap counts characters, not bytes:
    // 300 become 260, which is 780 bytes. In the malformed cases each bad sequence becomes the
    // same three bytes and counts as one unit.
    const Case cases[] = {
        {"ascii within", std::string(260, 'a'), std::string(260, 'a'), 260},
        {"ascii beyond", std::string(300, 'a'), std::string(260, 'a'), 260},
        {"chinese beyond", Repeat("客", 300), Repeat("客", 260), 260},
        {"pairs beyond", Repeat(kEmoji, 131), Repeat(kEmoji, 130), 260},
        // The pair would need units 260 and 261: it goes whole.
        {"pair at the edge", std::string(259, 'b') + kEmoji, std::string(259, 'b'), 259},
        {"malformed bytes",
         "a\xFF"
         "b\xE5\x80",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD",
         4},
        {"encoded surrogate", "\xED\xA0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", 4},
        {"empty", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CapName(c.utf8), c.expected);
        // With kNameUnits as the limit, the length of the converted text is the capped length.
        EXPECT_EQ(Utf8ToUtf16(c.utf8, kNameUnits).size(), c.units);
        // A new camera for each case, so a name set by the previous case cannot carry over.
        Camera camera(RecordFor("0123456789abcdef"));
        camera.SetName(c.utf8);
        EXPECT_EQ(camera.Name(), c.expected);
        // The UTF-16 form must match the capped UTF-8 form, so both stay in step after SetName.
        EXPECT_EQ(camera.NameUtf16(), Utf8ToUtf16(c.expected, kNameUnits));
    }
    // The limit of 10 is above the five units here, so nothing is cut. The four-byte character
    // becomes the surrogate pair D83D DE00.
    EXPECT_EQ(Utf8ToUtf16("客厅 " + kEmoji, 10),
              (std::u16string{u'客', u'厅', u' ', 0xD83D, 0xDE00}));
}

// Type, version, img and lockPsd are refused whole when too long, never shortened. The cases sit
// on either side of each limit: type and version accept 15 bytes and refuse 16, while img and
// lockPsd accept 259 and refuse 260.
TEST(DeviceCameraTexts, OverLongTextsAreRefusedNotCut) {
    CameraRecord record = RecordFor("0123456789abcdef");
    record.type = std::string(16, 't');
    record.version = std::string(15, 'v');
    record.img = "/" + std::string(259, 'i');
    record.lockPsd = std::string(259, 'p');
    const Camera camera(record);
    EXPECT_EQ(camera.Type(), "");  // 16 > 15
    EXPECT_EQ(camera.Version(), record.version);
    EXPECT_EQ(camera.Img(), "");  // 260 > 259
    EXPECT_EQ(camera.LockPsd(), record.lockPsd);
    // A camera built from a record starts with m_Seen at 1 and m_OnLan at 0.
    EXPECT_EQ(camera.m_Seen.load(), 1);
    EXPECT_EQ(camera.m_OnLan.load(), 0);

    Camera edited(RecordFor("fedcba9876543210"));
    ASSERT_TRUE(edited.SetLockPsd("abc"));
    // 260 bytes is one past the limit of lockPsd, and the refusal leaves the earlier "abc" in
    // place.
    EXPECT_FALSE(edited.SetLockPsd(std::string(260, 'x')));
    EXPECT_EQ(edited.LockPsd(), "abc");
    EXPECT_FALSE(edited.SetType(std::string(16, 'x')));
    // SetLan refuses a 19-byte MAC, but accepts a 15-character IP and a 17-character MAC. Port
    // 0x1F40 is 8000.
    EXPECT_FALSE(edited.SetLan("127.0.0.1", std::string(19, 'm'), 1));
    EXPECT_TRUE(edited.SetLan("192.168.100.200", "00:11:22:33:44:55", 0x1F40));
    EXPECT_EQ(edited.LanIp(), "192.168.100.200");
    EXPECT_EQ(edited.LanMac(), "00:11:22:33:44:55");
    EXPECT_EQ(edited.m_LanPort.load(), 0x1F40);
}

// The table holds at most 512 cameras. The pointers saved while filling it are compared at the
// end, which shows that appends never move earlier cameras.
TEST(DeviceCameraTable, FullAt512WithoutMovingCameras) {
    CameraTable table;
    std::vector<Camera*> handed_out;
    for (int i = 0; i < 512; ++i) {
        char sid[17];
        // The sid is i written as 16 zero-padded hex digits, so 511 gives "00000000000001ff",
        // which is looked up again below.
        std::snprintf(sid, sizeof(sid), "%016x", i);
        bool appended = false;
        Camera* camera = table.FindOrAppend(RecordFor(sid), appended);
        ASSERT_NE(camera, nullptr) << i;
        ASSERT_TRUE(appended);
        handed_out.push_back(camera);
    }
    testing::internal::CaptureStderr();
    // appended is preset to true, so the check below proves that a refusal clears it.
    bool appended = true;
    EXPECT_EQ(table.FindOrAppend(RecordFor("ffffffffffffffff"), appended), nullptr);
    EXPECT_FALSE(appended);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("ffffffffffffffff refused"), std::string::npos) << console;

    // A listed sid still resolves on a full table, to the same object.
    EXPECT_EQ(table.FindOrAppend(RecordFor("00000000000001ff"), appended), handed_out[511]);
    EXPECT_FALSE(appended);
    ASSERT_EQ(table.Count(), 512u);
    // Index 512 is one past the last camera.
    EXPECT_EQ(table.At(512), nullptr);
    EXPECT_EQ(table.Cameras(), handed_out);
    EXPECT_EQ(table.FindBySid("0000000000000007"), handed_out[7]);
    // Lookup is exact: a trailing space does not match.
    EXPECT_EQ(table.FindBySid("0000000000000007 "), nullptr);
}

// The refused sids are empty, 18 characters long, or contain a space, a tab or a non-ASCII byte.
// The 17-character sid below is accepted, so 17 is the longest length allowed.
TEST(DeviceCameraTable, RefusesInvalidSids) {
    CameraTable table;
    bool appended = false;
    for (const char* sid : {"", "0123456789abcdef01", "has space", "tab\there", "caf\xC3\xA9"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(table.FindOrAppend(RecordFor(sid), appended), nullptr) << sid;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid sid"), std::string::npos);
    }
    EXPECT_NE(table.FindOrAppend(RecordFor("0123456789abcdef0"), appended), nullptr);  // 17
    EXPECT_EQ(table.Count(), 1u);
}

TEST(DeviceCameraTable, LanDevicesDeduplicatedExactlyAndCapped) {
    CameraTable table;
    EXPECT_EQ(table.AddLanDevice({"10.0.0.2", "abc", "00:00:00:00:00:01", 1}), LanAdd::Added);
    // Duplicates are judged by the id alone, even with a different ip. "ABC" differs only in case
    // and still counts as new.
    EXPECT_EQ(table.AddLanDevice({"10.0.0.3", "abc", "00:00:00:00:00:02", 2}), LanAdd::Duplicate);
    EXPECT_EQ(table.AddLanDevice({"10.0.0.4", "ABC", "00:00:00:00:00:03", 3}), LanAdd::Added);
    // Two entries already exist, so 510 more bring the list to exactly 512.
    for (int i = 2; i < 512; ++i)
        ASSERT_EQ(table.AddLanDevice({"10.0.0.9", "id" + std::to_string(i), "", 0}), LanAdd::Added);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table.AddLanDevice({"10.0.0.9", "one-more", "", 0}), LanAdd::Full);
    testing::internal::GetCapturedStderr();
    const std::vector<LanDevice> devices = table.LanDevices();
    ASSERT_EQ(devices.size(), 512u);
    // The duplicate did not overwrite the first entry's ip.
    EXPECT_EQ(devices[0].ip, "10.0.0.2");  // the first answer wins
    table.ClearLanDevices();
    EXPECT_TRUE(table.LanDevices().empty());
}

// Strings read a leading integer, with an optional sign and leading spaces, and ignore what
// follows. Numbers must be whole and fit int32. Values out of range, bools, null, arrays and
// objects give 0.
TEST(DeviceListEntry, IntegerFields) {
    struct Case {
        Json::Value value;
        int32_t expected;
    };
    // "3.9" gives 3 because reading stops at the dot, while the number 1.5 gives 0 because it is
    // not whole. The minimum is written as -2147483647 - 1 because 2147483648 alone does not fit
    // in an int.
    const Case cases[] = {
        {"1", 1},
        {"0", 0},
        {"23", 23},
        {"-4", -4},
        {"+7", 7},
        {"  12", 12},
        {"12abc", 12},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-5", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"99999999999999999999999", 0},
        {Json::Value(1), 1},
        {Json::Value(-2), -2},
        {Json::Value(1.0), 1},
        {Json::Value(1.5), 0},
        {Json::Value(4294967296.0), 0},
        {Json::Value(true), 0},
        {Json::Value(Json::nullValue), 0},
        {Json::Value(Json::arrayValue), 0},
        {Json::Value(Json::objectValue), 0},
    };
    for (const Case& c : cases) {
        // The trace prints the JSON value, so a failure names its case.
        SCOPED_TRACE(c.value.toStyledString());
        EXPECT_EQ(IntegerValue(c.value), c.expected);
    }
}

// Fields of the wrong type or missing fields give an empty string or 0 instead of failing the
// entry. Only a value that is not an object makes the read fail.
TEST(DeviceListEntry, ReadsEveryFieldAndToleratesWrongTypes) {
    Json::Value entry(Json::objectValue);
    entry["sid"] = "3f9a2c71d04e8b15";
    entry["name"] = "客厅";
    entry["status"] = 1;
    entry["init"] = "0";
    entry["type"] = "IPC-A1";
    entry["version"] = 362;  // not a string: read as empty
    entry["img"] = "/t/3f.jpg";
    entry["lock"] = "1";
    entry["lockPsd"] = "d1";
    entry["showLED"] = "1";
    entry["ledStatus"] = "0";
    entry["showSound"] = "1";
    entry["soundLeadStatus"] = "1";
    entry["showAlarm"] = "1";
    entry["alarmStatus"] = "1";
    entry["alarmStartTime"] = "8";
    entry["alarmEndTime"] = "20";
    // An array where an integer is expected reads as 0, the same as the missing hideMicrophone.
    entry["hideSpeaker"] = Json::Value(Json::arrayValue);
    // hideMicrophone missing
    CameraRecord r;
    ASSERT_TRUE(ReadCameraEntry(entry, r));
    EXPECT_EQ(r.sid, "3f9a2c71d04e8b15");
    EXPECT_EQ(r.name, "客厅");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.init, 0);
    EXPECT_EQ(r.type, "IPC-A1");
    EXPECT_EQ(r.version, "");
    EXPECT_EQ(r.img, "/t/3f.jpg");
    EXPECT_EQ(r.lock, 1);
    EXPECT_EQ(r.lockPsd, "d1");
    EXPECT_EQ(r.showLED, 1);
    EXPECT_EQ(r.ledStatus, 0);
    EXPECT_EQ(r.showSound, 1);
    EXPECT_EQ(r.soundLeadStatus, 1);
    EXPECT_EQ(r.showAlarm, 1);
    EXPECT_EQ(r.alarmStatus, 1);
    EXPECT_EQ(r.alarmStartTime, 8);
    EXPECT_EQ(r.alarmEndTime, 20);
    EXPECT_EQ(r.hideSpeaker, 0);
    EXPECT_EQ(r.hideMicrophone, 0);

    // Numbers, strings, arrays and null are all refused, because only an object counts as an
    // entry.
    for (const Json::Value& not_object :
         {Json::Value(5), Json::Value("sid"), Json::Value(Json::arrayValue), Json::Value()}) {
        EXPECT_FALSE(ReadCameraEntry(not_object, r));
    }
}

}  // namespace
}  // namespace ovidra::devices
