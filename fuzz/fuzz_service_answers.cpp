// Arbitrary opened answers of the service's operations. The first byte picks
// the operation; the rest is the JSON text after the envelope (for operations
// whose payload travels in sk/biz, the opened business text). Refusals are
// fine; crashes, overruns and broken invariants are findings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/account_operations.h"
#include "cloud/ciphers.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "cloud/password_recovery.h"
#include "cloud/plain_request.h"
#include "devices/bound_users.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "fuzz_support.h"
#include "playback/playback_list.h"
#include "playback/recording_index.h"
#include "session/request_start.h"

namespace {

using namespace ovidra;
using fuzz::Check;

// The first input byte, taken modulo OPERATION_COUNT, picks one of these; with nine operations a
// byte of 10 gives 10 % 9 = 1, HANDSHAKE, and an empty input gives 0, PLAIN. Corpus entries depend
// on this order, so reordering the members changes which operation each stored input reaches.
enum Operation : std::uint8_t {
    PLAIN,      // every status-word answer (camera commands, alarms, bound users' edits…)
    HANDSHAKE,  // security.do serverBean
    LOGIN,      // login.do business
    DEVICES,    // devList.do business
    CURRENT,    // current.do business
    BOUND,      // bindUserList.do business
    PLAYBACK,   // playBack.do business
    RECOVERY,   // initPassword.do userBean
    VERSION,    // checkVersion.do answer
    OPERATION_COUNT
};

// Rebuilds the serverBean so the service key reaches ApplyServerBean sealed, as it would arrive,
// and on acceptance requires a four-character keyValue and a usable RSA service key.
void Handshake(const Json::Value& doc) {
    // The fuzzer writes the service key in clear; it travels sealed under
    // the payload's AES key.
    static const std::string aes_key = "0123456789abcdef";
    // bean is its own Json::Value, so sealing pubKey below leaves doc unchanged.
    Json::Value bean = cloud::ObjectMember(doc, "serverBean");
    // Only a string pubKey is sealed, with AES-ECB under the fixed key and then Base64; any other
    // shape goes through as it is, so refusals of a missing or mistyped key are exercised as well.
    if (bean.isObject() && bean["pubKey"].isString()) {
        std::string sealed;
        Check(cloud::AesEcbEncrypt(aes_key, bean["pubKey"].asString(), sealed));
        bean["pubKey"] = cloud::Base64Encode(sealed);
    }
    cloud::SessionIdentity identity;
    if (cloud::ApplyServerBean(identity, bean, aes_key)) {
        Check(identity.key_value.size() == 4);
        Check(cloud::RsaPublicKeyUsable(identity.service_exponent, identity.service_modulus));
    }
}

void Login(const Json::Value& doc) {
    cloud::LoginServers servers;
    if (!cloud::ReadServers(doc, servers)) return;
    Check(!servers.token.empty() && servers.token.size() <= cloud::kKeyTextChars);
    for (int port : {servers.def_tran_port_udp, servers.def_tran_port_tcp,
                     servers.first_detection_port_tcp, servers.first_detection_port_udp,
                     servers.second_detection_port_tcp, servers.second_detection_port_udp})
        Check(port >= 0 && port <= 65535);
    for (const std::string* ip :
         {&servers.def_tran_ip, &servers.first_detection_ip, &servers.second_detection_ip})
        Check(ip->size() <= cloud::kServerAddressChars);
}

// The same document is merged as page 1 and then page 2, so the second pass meets every camera the
// first one added, and the table must stay within kMaxCameras after each page.
void Devices(const Json::Value& doc) {
    devices::CameraTable table;
    // Two pages: the second merges into what the first listed.
    for (int page = 1; page <= 2; ++page) {
        if (devices::MergeDeviceListPage(table, doc, page) == devices::PageOutcome::Failed) break;
        Check(table.Count() <= devices::kMaxCameras);
    }
}

// Only the serverBean member is passed, and an Ok result must name a route between DEVICE_LAN and
// DEVICE_TRAN_SRV.
void Current(const Json::Value& doc) {
    session::RouteInfo route;
    const session::StartResult result =
        session::ParseCurrentAnswer(cloud::ObjectMember(doc, "serverBean"), route);
    if (result == session::StartResult::Ok)
        Check(route.route >= session::DEVICE_LAN && route.route <= session::DEVICE_TRAN_SRV);
}

void Bound(const Json::Value& doc) {
    std::vector<devices::BoundUser> users;
    if (!devices::ReadBoundUsers(doc, users)) return;
    // SIZE_MAX lets the conversion keep the whole uid, so the check sees its full UTF-16 length
    // rather than a clipped one.
    for (const devices::BoundUser& user : users)
        Check(devices::Utf8ToUtf16(user.uid, SIZE_MAX).size() <= devices::kBoundUserUnits);
}

// No invariant is checked; the day list text only has to get through ParseVideoDaylist.
void Playback(const Json::Value& doc) {
    std::string day_list;
    if (!playback::ReadPlaybackBusiness(doc, day_list)) return;
    playback::RecordingIndex index;
    playback::ParseVideoDaylist(day_list, index);
}

// The one userBean is read both as the step-1 answer and as the step-2 code answer.
void Recovery(const Json::Value& doc) {
    const Json::Value& bean = cloud::ObjectMember(doc, "userBean");
    cloud::RecoveryState state;
    if (cloud::ReadRecoveryUserBean(bean, state) == cloud::RecoveryOutcome::Ok) {
        for (int question : {state.question1, state.question2})
            Check(question >= 1 && question <= cloud::kSecurityQuestionCount);
        Check(!state.uid.empty() && state.uid.size() <= cloud::kKeyTextChars);
    }
    // next starts from whatever step 1 left, the way a client carries state from one step into the
    // next.
    cloud::RecoveryState next = state;
    if (cloud::ReadRecoveryCodeBean(bean, next) == cloud::RecoveryOutcome::Ok)
        Check(!next.code.empty() && next.code.size() <= cloud::kKeyTextChars);
}

void Version(const Json::Value& doc) {
    cloud::VersionCheckResult result;
    if (cloud::ReadVersionAnswer(doc, result))
        Check(result.update_location.size() <= cloud::kUpdateLocationChars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t operation = in.Byte() % OPERATION_COUNT;
    // PLAIN answers are read from the raw text by ReadPlainAnswer itself, so they skip the
    // ParseJson step the other operations need.
    if (operation == PLAIN) {
        const cloud::PlainReply reply = cloud::ReadPlainAnswer("fuzz.do", in.Rest());
        if (reply.kind == cloud::PlainAnswer::Answered) Check(reply.document.isObject());
        return 0;
    }
    Json::Value doc;
    // Text that does not parse as JSON ends the run for every operation except PLAIN.
    if (!cloud::ParseJson(in.Rest(), doc)) return 0;
    switch (operation) {
        case HANDSHAKE:
            Handshake(doc);
            break;
        case LOGIN:
            Login(doc);
            break;
        case DEVICES:
            Devices(doc);
            break;
        case CURRENT:
            Current(doc);
            break;
        case BOUND:
            Bound(doc);
            break;
        case PLAYBACK:
            Playback(doc);
            break;
        case RECOVERY:
            Recovery(doc);
            break;
        case VERSION:
            Version(doc);
            break;
        default:
            break;
    }
    return 0;
}
