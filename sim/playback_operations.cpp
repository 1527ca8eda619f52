/*
 * Answers playBack.do from shared fixtures. RecordingFixture keeps, under one mutex, each camera's
 * card, an optional forced status word and the parameters of the last request. AnswerPlayback
 * checks the request against the account fixture before consulting it. AddPlaybackOperations
 * registers a handler closure that holds both fixtures and counts each request on the accounts
 * fixture before answering.
 */
#include "sim/playback_operations.h"

#include <strings.h>

#include "sim/operation_helpers.h"

namespace ovidra::sim {
namespace {

constexpr const char* PLAYBACK_OPERATION = "playBack.do";
// A request missing any one of these gets "ERROR" before anything else is checked.
constexpr const char* REQUIRED_PARAMS[] = {"uid", "sid", "mac", "exp", "mod", "token"};

}  // namespace

// Day lists are kept as the fixture's literal text and passed through to the answer unparsed.
RecordingFixture::RecordingFixture() {
    m_Cards["3f9a2c71d04e8b15"] = {
        true, "20240301,08,09,13;20240302,10,11;20240315,07,19,20,21;20250102,08"};
    m_Cards["a70e5b2d9c18f364"] = {true, ""};
    m_Cards["c4d81f0a6e2b9735"] = {false, ""};
    m_Cards["e1b7409c3d5fa826"] = {true, "20231120,06"};
    m_Cards["5d2c8e71b09af43e"] = {true, "20250214,22,23"};
}

void RecordingFixture::SetCard(const std::string& sid, CameraCard card) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Cards[sid] = std::move(card);
}

CameraCard RecordingFixture::Card(const std::string& sid) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Cards.find(sid);
    // An unknown sid gets a default card: present with no recordings, which AnswerPlayback turns
    // into "NOLIST".
    return it == m_Cards.end() ? CameraCard{} : it->second;
}

void RecordingFixture::ForceStatus(std::string word) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Forced = std::move(word);
}

std::string RecordingFixture::ForcedStatus() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Forced;
}

std::map<std::string, std::string> RecordingFixture::LastParams() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_LastParams;
}

void RecordingFixture::RecordParams(std::map<std::string, std::string> params) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_LastParams = std::move(params);
}

Reply AnswerPlayback(const DemoFixture& accounts, RecordingFixture& recordings,
                     const Request& request) {
    // Recorded before any check, so LastParams also shows rejected requests.
    recordings.RecordParams(request.params);
    for (const char* name : REQUIRED_PARAMS)
        if (Param(request, name) == nullptr) return StatusReply("ERROR");
    // The client must name the key the answer is sealed for.
    if (!request.client ||
        strcasecmp(Param(request, "exp")->c_str(), request.client->exponent_hex.c_str()) != 0 ||
        strcasecmp(Param(request, "mod")->c_str(), request.client->modulus_hex.c_str()) != 0)
        return StatusReply("ERROR");
    // Only after the key and the token pass does the forced word apply, so a forced status never
    // hides an authentication error.
    const std::optional<DemoAccount> account = accounts.Account(*Param(request, "uid"));
    if (!account || account->token != *Param(request, "token")) return StatusReply("ERROR");
    const std::string forced = recordings.ForcedStatus();
    if (!forced.empty()) {
        Reply reply;
        reply.status = forced;
        return reply;
    }
    const std::string& sid = *Param(request, "sid");
    const DemoCamera* camera = nullptr;
    // The scan does not stop at a match, so with duplicate sids the last camera wins; sids outside
    // the signed-in account get "ERROR".
    for (const DemoCamera& c : account->cameras)
        if (c.sid == sid) camera = &c;
    if (camera == nullptr) return StatusReply("ERROR");
    if (camera->status != 1) return StatusReply("OFFLINE");
    // Checks run in this order: an offline camera answers "OFFLINE" even when its card would give
    // "NOSDCARD".
    const CameraCard card = recordings.Card(sid);
    if (!card.present) return StatusReply("NOSDCARD");
    if (card.day_list.empty()) return StatusReply("NOLIST");
    Reply reply;
    reply.body["playBack"]["videoDaylist"] = card.day_list;
    return reply;
}

void AddPlaybackOperations(CloudService& cloud, std::shared_ptr<DemoFixture> accounts,
                           std::shared_ptr<RecordingFixture> recordings) {
    // With either fixture null, nothing is registered and the service never answers playBack.do.
    if (!accounts || !recordings) return;
    cloud.AddOperation(PLAYBACK_OPERATION, AnswerMode::SessionKey, Payload::Sealed,
                       [accounts, recordings](const Request& request) {
                           accounts->RecordRequest(PLAYBACK_OPERATION);
                           return AnswerPlayback(*accounts, *recordings, request);
                       });
}

}  // namespace ovidra::sim
