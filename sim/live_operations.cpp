/*
 * Handles current.do, which tells a client how to reach a camera now. AnswerCurrent checks
 * fourteen required parameters, then checks that the exp and mod parameters match the request's
 * client key, ignoring case. It hands the client's key value to the farm, looks up the camera by
 * sid, and returns a serverBean built from that camera's route. AddLiveOperations registers the
 * handler in session-key mode with a sealed answer. The lambda holds the shared_ptr, so the farm
 * lives as long as the registration.
 */
#include "sim/live_operations.h"

#include <strings.h>

#include <string>

#include "sim/operation_helpers.h"

namespace ovidra::sim {
namespace {

constexpr const char* CURRENT_OPERATION = "current.do";
constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* REQUIRED_PARAMS[] = {"uid",   "sid", "mac", "token", "exp",  "mod",  "net",
                                           "inner", "us",  "ts",  "play",  "date", "umac", "ispub"};

// The client must name the key the service seals its answer for.
bool KeyMatchesClient(const Request& request) {
    // A request with no client fails. Param is dereferenced here without a check, which holds
    // because AnswerCurrent verifies exp and mod first.
    return request.client &&
           strcasecmp(Param(request, "exp")->c_str(), request.client->exponent_hex.c_str()) == 0 &&
           strcasecmp(Param(request, "mod")->c_str(), request.client->modulus_hex.c_str()) == 0;
}

Json::Value ServerBean(const CameraEndpoint& endpoint) {
    const CameraRoute& route = endpoint.route;
    Json::Value bean(Json::objectValue);
    // status is status_text if set, else status_number, else the route number itself.
    if (route.status_text) {
        bean["status"] = *route.status_text;
    } else {
        bean["status"] = route.status_number ? *route.status_number : route.route;
    }
    if (route.transVideoLong) bean["transVideoLong"] = *route.transVideoLong;
    switch (route.route) {
        case 2:
            bean["devInner"] = LOOPBACK;
            bean["devPortTcp"] = std::to_string(endpoint.lan_port);
            break;
        case 3:
            bean["devOuter"] = LOOPBACK;
            bean["devPortTcp"] = std::to_string(endpoint.lan_port);
            break;
        case 4:
            bean["penetrateIP"] = route.penetrate_ip;
            bean["penetratePort"] = route.penetrate_port;
            break;
        default:
            break;
    }
    // Every route names the camera's relay: 5 connects to it, 2 and 3 fall
    // back to it.
    bean["tranIP"] = LOOPBACK;
    bean["tranPortTcp"] = std::to_string(endpoint.relay_port);
    return bean;
}

}  // namespace

Reply AnswerCurrent(CameraFarm& farm, const Request& request) {
    for (const char* name : REQUIRED_PARAMS) {
        // Checks run in this order: a missing parameter or a key mismatch gives ERROR, and an
        // unknown sid gives NODEV.
        if (Param(request, name) == nullptr) return StatusReply("ERROR");
    }
    if (!KeyMatchesClient(request)) return StatusReply("ERROR");
    // Recorded before the sid lookup, so a request answered NODEV still leaves its key with the
    // farm.
    farm.NoteClientKey(request.client->key_value);
    const std::optional<CameraEndpoint> endpoint = farm.Endpoint(*Param(request, "sid"));
    if (!endpoint) return StatusReply("NODEV");
    Reply reply;
    reply.body["serverBean"] = ServerBean(*endpoint);
    return reply;
}

void AddLiveOperations(CloudService& cloud, std::shared_ptr<CameraFarm> farm) {
    // A null farm registers nothing.
    if (!farm) return;
    cloud.AddOperation(CURRENT_OPERATION, AnswerMode::SessionKey, Payload::Sealed,
                       [farm](const Request& request) { return AnswerCurrent(*farm, request); });
}

}  // namespace ovidra::sim
