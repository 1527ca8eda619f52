/*
 * Asks the cloud service how a camera can be reached and turns its answer into a RouteInfo.
 * RequestStart builds the current.do parameter string, seals it into a URL and fetches the answer.
 * It then checks the outer status, opens the sealed "biz" part with its "sk" member and hands the
 * "serverBean" object to ParseCurrentAnswer. ParseCurrentAnswer picks the address and port members
 * by route code and fills a copy of the route, committing it only on success.
 */
#include "session/request_start.h"

#include "platform/log.h"

#include <cstdio>
#include <cstdlib>

#include "cloud/envelope.h"
#include "cloud/json_util.h"

namespace ovidra::session {
namespace {

// Caps both the fetched answer and the opened biz text.
constexpr std::size_t kAnswerBytes = 256 * 1024;
constexpr std::size_t kParamsMaxBytes = 8 * 1024;
// A dotted IPv4 address has at most 15 characters; any longer text is refused rather than cut.
constexpr std::size_t kAddressChars = 16;

// Used only to name the route in log lines; any other code logs as "UNKNOWN".
const char* RouteName(int route) {
    switch (route) {
        case DEVICE_OFFLINE:
            return "DEVICE_OFFLINE";
        case DEVICE_LAN:
            return "DEVICE_LAN";
        case DEVICE_PORT_MAPPING:
            return "DEVICE_PORT_MAPPING";
        case DEVICE_NAT_TRAVERSAL:
            return "DEVICE_NAT_TRAVERSAL";
        case DEVICE_TRAN_SRV:
            return "DEVICE_TRAN_SRV";
    }
    return "UNKNOWN";
}

// Ports arrive as decimal text and are cut to 16 bits, as the camera side
// expects them to be.
uint16_t PortText(const Json::Value& bean, const char* key) {
    // The cast keeps the low 16 bits, so "70000" becomes 70000 - 65536 = 4464.
    return static_cast<uint16_t>(cloud::DecimalValue(cloud::StringMember(bean, key)));
}

// On refusal `out` is left as it was.
bool AddressText(const Json::Value& bean, const char* key, std::string& out) {
    std::string text = cloud::StringMember(bean, key);
    if (text.size() > kAddressChars) return false;
    out = std::move(text);
    return true;
}

}  // namespace

StartResult ParseCurrentAnswer(const Json::Value& bean, RouteInfo& route) {
    if (!bean.isObject()) return StartResult::Failed;
    const Json::Value& status = bean["status"];
    int code = 0;
    // A missing status gives code 0, which matches no route and ends in Failed at the default
    // case.
    if (status.isNull()) {
        code = 0;
    } else if (status.isInt()) {
        code = status.asInt();
    } else {
        return StartResult::Failed;  // a text route code is not a number
    }
    platform::Log(platform::LogArea::Session).debug("RequestStart::StatusCode={}.", code);
    // Members are written to a copy so that any refusal below leaves the caller's route unchanged.
    RouteInfo next = route;
    next.relay_limit_min = cloud::DecimalValue(cloud::StringMember(bean, "transVideoLong"));
    bool ok = true;
    switch (code) {
        case DEVICE_OFFLINE:
            // Only the route code is stored here; the relay limit and addresses read into `next`
            // are dropped.
            route.route = DEVICE_OFFLINE;
            platform::Log(platform::LogArea::Session).debug("RequestStart::StatusCode[{}].", RouteName(code));
            return StartResult::Offline;
        case DEVICE_LAN:
        case DEVICE_PORT_MAPPING:
            // Route 2 takes the inner address and route 3 the outer one; both also need the
            // relay's address.
            ok = AddressText(bean, code == DEVICE_LAN ? "devInner" : "devOuter", next.dst_ip) &&
                 AddressText(bean, "tranIP", next.tran_ip);
            next.dst_port = PortText(bean, "devPortTcp");
            next.dst_tran_port = PortText(bean, "tranPortTcp");
            break;
        case DEVICE_NAT_TRAVERSAL:
            ok = AddressText(bean, "penetrateIP", next.traversal_ip) &&
                 AddressText(bean, "tranIP", next.tran_ip);
            // Unlike the TCP ports, the traversal port is kept as a full int and not cut to 16
            // bits.
            next.traversal_port = cloud::DecimalValue(cloud::StringMember(bean, "penetratePort"));
            next.dst_tran_port = PortText(bean, "tranPortTcp");
            break;
        case DEVICE_TRAN_SRV:
            // On the relay route the relay server itself becomes the destination.
            ok = AddressText(bean, "tranIP", next.dst_ip);
            next.dst_port = PortText(bean, "tranPortTcp");
            break;
        default:
            return StartResult::Failed;
    }
    if (!ok) return StartResult::Failed;
    next.route = code;
    route = std::move(next);
    platform::Log(platform::LogArea::Session).debug("RequestStart::StatusCode[{}].", RouteName(code));
    return StartResult::Ok;
}

StartResult RequestStart(const cloud::SessionIdentity& id, const std::string& user_id,
                         const std::string& sid, int play, const std::string& date,
                         RouteInfo& route, const std::atomic<bool>* abort) {
    const std::string umac = user_id + "," + id.mac;
    const std::string params =
        "uid:" + user_id + "&sid:" + sid + "&mac:" + id.mac + "&token:" + id.token +
        "&exp:" + id.client_exponent + "&mod:" + id.client_modulus + "&net:4&inner:" + id.local_ip +
        "&us:" + std::to_string(id.us) + "&ts:" + std::to_string(id.ts) +
        "&play:" + std::to_string(play) + "&date:" + date + "&umac:" + umac + "&ispub:";
    // Refuses oversized parameters before any sealing or network work.
    if (params.size() > kParamsMaxBytes) return StartResult::Failed;
    std::string url, answer, opened;
    if (!cloud::SealBiz(id, params, cloud::UrlFormA(id, "current.do"), url)) {
        platform::Log(platform::LogArea::Session).debug("RequestStart::SealBiz failed.");
        return StartResult::Failed;
    }
    if (!cloud::CloudGet(id, url, cloud::AnswerMode::SessionKey, answer, kAnswerBytes, abort)) {
        platform::Log(platform::LogArea::Session).debug("RequestStart::CloudGet failed.");
        return StartResult::Failed;
    }
    Json::Value doc, biz;
    // The outer envelope must parse and carry status "OK" before the biz part is opened.
    if (!cloud::ParseJson(answer, doc) ||
        !cloud::StatusIs(cloud::StringMember(doc, "status"), "OK")) {
        platform::Log(platform::LogArea::Session).debug("RequestStart::status is not OK.");
        return StartResult::Failed;
    }
    if (!cloud::OpenBiz(id, cloud::StringMember(doc, "biz"), cloud::StringMember(doc, "sk"), opened,
                        kAnswerBytes) ||
        !cloud::ParseJson(opened, biz))
        return StartResult::Failed;
    // ParseCurrentAnswer returns Failed for anything that is not a JSON object.
    return ParseCurrentAnswer(cloud::ObjectMember(biz, "serverBean"), route);
}

}  // namespace ovidra::session
