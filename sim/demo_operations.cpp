/*
 * Implements login.do and devList.do over a shared DemoFixture and registers them together with
 * the camera and account operations. Each handler first counts itself in the fixture, then checks
 * that every parameter it reads is present, which is what makes the later Param dereferences
 * valid. It then validates account, credentials and the client's registered key in a fixed order,
 * returning a status-only reply at the first failure. devList.do pages the account's cameras and
 * raw entries together and can spoil the page or its number types through the fixture's knobs.
 */
#include "sim/demo_operations.h"

#include <openssl/evp.h>
#include <strings.h>

#include <charconv>
#include <initializer_list>

#include "sim/camera_operations.h"
#include "sim/account_operations.h"
#include "sim/operation_helpers.h"

namespace ovidra::sim {
namespace {

constexpr const char* LOGIN_OPERATION = "login.do";
constexpr const char* DEVICE_LIST_OPERATION = "devList.do";
constexpr int MAX_PAGE_SIZE = 100;
constexpr int MAX_PAGE = 1000000;

bool HasParams(const Request& request, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (Param(request, name) == nullptr) return false;
    return true;
}

// Accepts only a whole decimal string inside [min, max]: for isnew, "1" passes, "2" is out of
// range and "1 " fails on the trailing space. On failure `out` is left unchanged.
bool ParseInt(const std::string& text, int min, int max, int& out) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

// The client must name the key the service seals its answers for.
bool KeyMatchesClient(const Request& request) {
    // A request that arrives without a client record always fails this check.
    if (!request.client) return false;
    // Callers check for exp and mod with HasParams first; these dereferences depend on that.
    const std::string& exp = *Param(request, "exp");
    const std::string& mod = *Param(request, "mod");
    // Compared case-insensitively, so the client may send the hex in either case.
    return strcasecmp(exp.c_str(), request.client->exponent_hex.c_str()) == 0 &&
           strcasecmp(mod.c_str(), request.client->modulus_hex.c_str()) == 0;
}

// status and init are JSON numbers unless numbers_as_text is set; every other flag is always sent
// as a decimal string, e.g. lock 1 becomes "1".
Json::Value CameraEntry(const DemoCamera& camera, bool numbers_as_text) {
    Json::Value entry(Json::objectValue);
    const auto flag = [](int value) { return Json::Value(std::to_string(value)); };
    entry["sid"] = camera.sid;
    entry["name"] = camera.name;
    if (numbers_as_text) {
        entry["status"] = std::to_string(camera.status);
        entry["init"] = std::to_string(camera.init);
    } else {
        entry["status"] = camera.status;
        entry["init"] = camera.init;
    }
    entry["type"] = camera.type;
    entry["version"] = camera.version;
    entry["img"] = camera.img;
    entry["lock"] = flag(camera.lock);
    entry["lockPsd"] = camera.lockPsd;
    entry["showLED"] = flag(camera.showLED);
    entry["ledStatus"] = flag(camera.ledStatus);
    entry["showSound"] = flag(camera.showSound);
    entry["soundLeadStatus"] = flag(camera.soundLeadStatus);
    entry["showAlarm"] = flag(camera.showAlarm);
    entry["alarmStatus"] = flag(camera.alarmStatus);
    entry["alarmStartTime"] = flag(camera.alarmStartTime);
    entry["alarmEndTime"] = flag(camera.alarmEndTime);
    entry["hideSpeaker"] = flag(camera.hideSpeaker);
    entry["hideMicrophone"] = flag(camera.hideMicrophone);
    return entry;
}

}  // namespace

// Lower-case hex of the MD5 digest, 16 bytes giving 32 characters. On a digest failure the result
// is empty, and login.do treats that as a wrong password.
std::string PasswordDigest(const std::string& password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

Reply AnswerLogin(DemoFixture& fixture, const Request& request) {
    fixture.RecordRequest(LOGIN_OPERATION);
    if (!HasParams(request, {"uid", "psd", "exp", "mod", "isnew", "mac"}))
        return StatusReply("ERROR");
    const std::string& user = *Param(request, "uid");
    int isnew = 0;
    if (!ParseInt(*Param(request, "isnew"), 0, 1, isnew)) return StatusReply("ERROR");
    // Recorded before the account lookup, so unknown users and wrong passwords still update
    // LastIsnew.
    fixture.RecordIsnew(user, isnew);

    const std::optional<DemoAccount> account = fixture.Account(user);
    if (!account) return StatusReply("NOUSR");
    const std::string digest =
        fixture.PasswordDigestOverride(user).value_or(PasswordDigest(account->password));
    // An empty digest never matches, even against an empty psd.
    if (digest.empty() || *Param(request, "psd") != digest) return StatusReply("ERRORPSD");
    // Expiry is checked after the password, so wrong credentials answer ERRORPSD even for an
    // expired account.
    if (account->expired) return StatusReply("DUE");
    // The key check comes last: valid credentials with the wrong key answer ERROR, while an
    // expired account answers DUE whatever key it sends.
    if (!KeyMatchesClient(request)) return StatusReply("ERROR");

    const DemoServers servers = fixture.Servers();
    Reply reply;
    Json::Value& server = reply.body["serverBean"];
    server["defTranIP"] = servers.relay_ip;
    // Ports are sent as decimal strings, not numbers.
    server["defTranPortUdp"] = std::to_string(servers.relay_port_udp);
    server["defTranPortTcp"] = std::to_string(servers.relay_port_tcp);
    server["firstDetectionIP"] = servers.first_detection_ip;
    server["firstDetectionPortTcp"] = std::to_string(servers.first_detection_port_tcp);
    server["firstDetectionPortUdp"] = std::to_string(servers.first_detection_port_udp);
    server["secondDetectionIP"] = servers.second_detection_ip;
    server["secondDetectionPortTcp"] = std::to_string(servers.second_detection_port_tcp);
    server["secondDetectionPortUdp"] = std::to_string(servers.second_detection_port_udp);
    reply.body["userBean"]["token"] = account->token;
    return reply;
}

Reply AnswerDeviceList(DemoFixture& fixture, const Request& request) {
    fixture.RecordRequest(DEVICE_LIST_OPERATION);
    if (!HasParams(request, {"uid", "mac", "token", "exp", "mod", "page", "size"}))
        return StatusReply("ERROR");
    const std::optional<DemoAccount> account = fixture.Account(*Param(request, "uid"));
    if (!account) return StatusReply("NOUSR");
    // The token must match exactly; a valid token with the wrong key is also ERROR.
    if (*Param(request, "token") != account->token || !KeyMatchesClient(request))
        return StatusReply("ERROR");
    int page = 0;
    int size = 0;
    // page runs from 1 to MAX_PAGE and size from 1 to MAX_PAGE_SIZE; anything else, including a
    // missing number, answers ERROR.
    if (!ParseInt(*Param(request, "page"), 1, MAX_PAGE, page) ||
        !ParseInt(*Param(request, "size"), 1, MAX_PAGE_SIZE, size))
        return StatusReply("ERROR");

    const PageFault fault = fixture.PageFaultFor(page);
    // A StatusError fault answers before anything is listed.
    if (fault == PageFault::StatusError) return StatusReply("ERROR");

    const bool as_text = fixture.NumbersAsText();
    std::vector<Json::Value> entries;
    for (const DemoCamera& camera : account->cameras)
        entries.push_back(CameraEntry(camera, as_text));
    // Raw entries follow the cameras and share the same paging.
    for (const Json::Value& raw : account->raw_entries) entries.push_back(raw);

    Json::Value result(Json::arrayValue);
    // Example: six entries, page 2, size 4 gives first = 4, so entries 4 and 5 are returned; page
    // 3 returns an empty array. With endless paging every page starts at 0 and returns the first
    // `size` entries.
    const size_t first = fixture.EndlessPaging() ? 0 : static_cast<size_t>(page - 1) * size;
    for (size_t i = first; i < entries.size() && i < first + static_cast<size_t>(size); ++i)
        result.append(entries[i]);

    Reply reply;
    if (fault == PageFault::ResultNotArray) {
        Json::Value object(Json::objectValue);
        // The page's entries under keys "0", "1", ..., so the client sees an object where an array
        // belongs.
        for (Json::ArrayIndex i = 0; i < result.size(); ++i) object[std::to_string(i)] = result[i];
        reply.body["result"] = object;
    } else if (fault != PageFault::ResultMissing) {
        reply.body["result"] = result;
    }
    return reply;
}

void AddDemoOperations(CloudService& cloud) {
    // The fixture is created here and shared only by the handlers, so a caller cannot reach it.
    AddDemoOperations(cloud, std::make_shared<DemoFixture>());
}

void AddDemoOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture) {
    // A null fixture registers nothing.
    if (!fixture) return;
    cloud.AddOperation(
        LOGIN_OPERATION, AnswerMode::SessionKey, Payload::Sealed,
        [fixture](const Request& request) { return AnswerLogin(*fixture, request); });
    cloud.AddOperation(
        DEVICE_LIST_OPERATION, AnswerMode::SessionKey, Payload::Sealed,
        [fixture](const Request& request) { return AnswerDeviceList(*fixture, request); });
    AddCameraOperations(cloud, fixture);
    // Each call creates its own AccountDesk.
    AddAccountOperations(cloud, fixture, std::make_shared<AccountDesk>());
}

}  // namespace ovidra::sim
