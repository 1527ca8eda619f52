/*
 * Reads the account's camera list from the cloud devList.do request one page at a time and merges
 * each page into the CameraTable. ReadAllPages drives the pages under one overall deadline.
 * ReadPage seals the parameters, fetches the answer, checks its status and opens the sk/biz
 * payload, then hands the parsed body to MergeDeviceListPage, which updates or appends cameras via
 * ReadCameraEntry and IntegerValue. A refresh first sets every m_Seen to 0, so cameras missing
 * from all pages stay at 0 and DeviceGroups::Sync drops them. Both entry points hold the table's
 * list-load lock for the whole read.
 */
#include "devices/device_list.h"

#include "platform/log.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "devices/lan_discovery.h"

namespace ovidra::devices {
namespace {

enum class Pass { Load, Refresh };

// Logs and returns false, so callers can return its value directly, as ReadAllPages does at its
// end.
bool Fail(int page, const char* why) {
    platform::Log(platform::LogArea::Devices).warn("devList.do page {}: {}", page, why);
    return false;
}

// Never returns a dangling reference: a non-object or a missing key yields the shared static null
// value.
const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member == nullptr ? kNull : *member;
}

// Parameters are "name:value" pairs joined by '&', and SealBiz seals them into the request URL.
std::string DeviceListParams(const cloud::SessionIdentity& identity, const std::string& user_id,
                             int page) {
    return "uid:" + user_id + "&mac:" + identity.mac + "&token:" + identity.token +
           "&exp:" + identity.client_exponent + "&mod:" + identity.client_modulus +
           "&page:" + std::to_string(page) + "&size:" + std::to_string(kDeviceListPageSize);
}

// One page: request, answer, opened payload, then its entries merged.
PageOutcome ReadPage(CameraTable& table, const cloud::SessionIdentity& identity,
                     const std::string& user_id, platform::Notifier& notifier, int page,
                     const std::atomic<bool>* abort, cloud::RequestDeadline deadline) {
    std::string url;
    if (!cloud::SealBiz(identity, DeviceListParams(identity, user_id, page),
                        cloud::UrlFormA(identity, "devList.do"), url)) {
        Fail(page, "sealing failed");
        return PageOutcome::Failed;
    }
    std::string answer;
    if (!cloud::CloudGet(identity, url, cloud::AnswerMode::SessionKey, answer,
                         kDeviceListAnswerBytes, abort, deadline)) {
        Fail(page, "request failed");
        return PageOutcome::Failed;
    }
    Json::Value doc;
    if (!cloud::ParseJson(answer, doc) || !doc.isObject()) {
        Fail(page, "answer is not JSON");
        return PageOutcome::Failed;
    }
    const std::string status = cloud::StringMember(doc, "status");
    if (!cloud::StatusIs(status, "OK")) {
        // NOUSR also shows a message box; every status other than OK fails the page and stops
        // paging.
        if (cloud::StatusIs(status, "NOUSR")) {
            notifier.ShowMessage(kDeviceListTitle, kNoUserMessage,
                                 platform::MessageIcon::Information);
        }
        platform::Log(platform::LogArea::Devices).warn("devList.do page {}: status {}", page, status.c_str());
        return PageOutcome::Failed;
    }
    std::string biz;
    Json::Value body;
    if (!cloud::OpenBiz(identity, cloud::StringMember(doc, "biz"), cloud::StringMember(doc, "sk"),
                        biz, kDeviceListAnswerBytes)) {
        Fail(page, "sk/biz cannot be opened");
        return PageOutcome::Failed;
    }
    if (!cloud::ParseJson(biz, body)) {
        Fail(page, "business text is not JSON");
        return PageOutcome::Failed;
    }
    return MergeDeviceListPage(table, body, page);
}

}  // namespace

// Entries that are not objects are logged and skipped without failing the page.
PageOutcome MergeDeviceListPage(CameraTable& table, const Json::Value& body, int page) {
    const Json::Value& result = Member(body, "result");
    if (!result.isArray()) {
        Fail(page, "result is not an array");
        return PageOutcome::Failed;
    }
    for (const Json::Value& entry : result) {
        CameraRecord record;
        if (!ReadCameraEntry(entry, record)) {
            Fail(page, "an entry that is not an object skipped");
            continue;
        }
        bool appended = false;
        Camera* camera = table.FindOrAppend(record, appended);
        // A null camera with an invalid sid is skipped silently.
        if (camera == nullptr) {
            if (IsValidSid(record.sid)) {  // the table is full: the list cannot be whole
                Fail(page, "the camera table is full");
                return PageOutcome::Failed;
            }
            continue;
        }
        // Only name and status are refreshed for a known camera; a newly appended one is left as
        // FindOrAppend made it from the record.
        if (!appended) {
            camera->SetName(record.name);
            camera->m_Status.store(record.status);
        }
        camera->m_Seen.store(1);
    }
    // A page with fewer than kDeviceListPageSize entries ends the list, and a full page gives
    // More, so a list whose length is an exact multiple of the page size needs one more request
    // that returns an empty array.
    return result.size() < static_cast<Json::ArrayIndex>(kDeviceListPageSize)
               ? PageOutcome::Complete
               : PageOutcome::More;
}

namespace {

bool ReadAllPages(CameraTable& table, const cloud::SessionIdentity& identity,
                  const std::string& user_id, platform::Notifier& notifier, Pass pass,
                  const std::atomic<bool>* abort = nullptr) {
    // Only a refresh clears m_Seen; a load leaves the flags as they are.
    if (pass == Pass::Refresh)
        for (Camera* camera : table.Cameras()) camera->m_Seen.store(0);
    // Each page has its own time-outs; this bounds them all together.
    const cloud::RequestDeadline deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(std::max(identity.device_list_deadline_ms, 0));
    // Pages run from 1. A negative deadline setting is clamped to 0, so the deadline is then the
    // start time itself.
    for (int page = 1; page <= kDeviceListMaxPages; ++page) {
        switch (ReadPage(table, identity, user_id, notifier, page, abort, deadline)) {
            case PageOutcome::Complete:
                return true;
            case PageOutcome::Failed:
                return false;
            case PageOutcome::More:
                break;
        }
    }
    // Reached only when every page up to kDeviceListMaxPages returned More.
    return Fail(kDeviceListMaxPages, "still paging beyond the table's capacity");
}

}  // namespace

// Parses strings the way the C library does: " -12ab" skips the space, reads the sign and stops at
// 'a', giving -12. An out-of-range value gives 0 rather than being clamped, and any JSON value
// that is neither a string nor an int gives 0.
int32_t IntegerValue(const Json::Value& value) {
    if (value.isString()) {
        const std::string text = value.asString();
        std::size_t at = 0;
        while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
            ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        uint64_t magnitude = 0;
        const char* first = text.data() + at;
        // Stops at the first character that is not a digit, like the C
        // library's decimal conversion; an unsigned parse refuses a 2nd sign.
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude);
        // A string with no digits after the sign gives 0, and so does "+-5", because the unsigned
        // parse refuses the second sign.
        if (error != std::errc() || end == first) return 0;
        // Negatives may reach 2^31, so "-2147483648" is accepted while "2147483648" gives 0.
        const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
        if (magnitude > limit) return 0;
        return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                             : static_cast<int64_t>(magnitude));
    }
    if (value.isInt()) return value.asInt();
    return 0;
}

// Succeeds for any object: a missing integer key reads as 0, and the name passes through CapName.
bool ReadCameraEntry(const Json::Value& entry, CameraRecord& out) {
    if (!entry.isObject()) return false;
    const auto text = [&](const char* key) { return cloud::StringMember(entry, key); };
    const auto integer = [&](const char* key) { return IntegerValue(Member(entry, key)); };
    out.sid = text("sid");
    out.name = CapName(text("name"));
    out.status = integer("status");
    out.init = integer("init");
    out.type = text("type");
    out.version = text("version");
    out.img = text("img");
    out.lock = integer("lock");
    out.lockPsd = text("lockPsd");
    out.showLED = integer("showLED");
    out.ledStatus = integer("ledStatus");
    out.showSound = integer("showSound");
    out.soundLeadStatus = integer("soundLeadStatus");
    out.showAlarm = integer("showAlarm");
    out.alarmStatus = integer("alarmStatus");
    out.alarmStartTime = integer("alarmStartTime");
    out.alarmEndTime = integer("alarmEndTime");
    out.hideSpeaker = integer("hideSpeaker");
    out.hideMicrophone = integer("hideMicrophone");
    return true;
}

bool LoadDeviceList(CameraTable& table, const cloud::SessionIdentity& identity,
                    const std::string& user_id, platform::Notifier& notifier) {
    bool ok = false;
    {
        // The inner scope releases the list-load lock before FinishLanDiscovery, which runs
        // whether or not the pages succeeded.
        std::unique_lock<std::mutex> serial = table.SerialiseListLoads();
        ok = ReadAllPages(table, identity, user_id, notifier, Pass::Load);
    }
    FinishLanDiscovery(table);
    return ok;
}

bool RefreshDeviceList(CameraTable& table, const cloud::SessionIdentity& identity,
                       const std::string& user_id, platform::Notifier& notifier,
                       const std::atomic<bool>* abort) {
    std::unique_lock<std::mutex> serial = table.SerialiseListLoads();
    // The lock is held across the whole read, and abort is passed down to every page request.
    return ReadAllPages(table, identity, user_id, notifier, Pass::Refresh, abort);
}

}  // namespace ovidra::devices
