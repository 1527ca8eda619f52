/*
 * Answers the account operations: password change, the three steps of password recovery, the
 * client version check and feedback. Each handler first records the request's parameters in the
 * AccountDesk, refused requests included, and then checks for the parameters it needs, their
 * tokens and the account, answering a refusal with a status word. New password digests go into the
 * DemoFixture. Recovery codes are held per uid in the desk: step 1 issues a code, step 2 must
 * bring it back and issues one of its own, and step 3 consumes that one. Every desk method except
 * the constructor takes the desk's single mutex.
 */
#include "sim/account_operations.h"

#include <strings.h>

#include <charconv>
#include <initializer_list>

#include "sim/cloud_service_impl.h"  // the client secret
#include "sim/demo_operations.h"
#include "sim/operation_helpers.h"
#include "sim/wire.h"

namespace ovidra::sim {
namespace {

constexpr const char* CHANGE_PASSWORD = "changePassword.do";
constexpr const char* INIT_PASSWORD = "initPassword.do";
constexpr const char* CHECK_VERSION = "checkVersion.do";
constexpr const char* SAVE_ADVISE = "saveAdvise.do";
// Recovery codes are 16 characters drawn from wire::HEX_DIGITS.
constexpr size_t CODE_CHARS = 16;
// The limit counts decoded bytes, so 260 bytes of feedback arrive as 780 characters of %XX
// triplets.
constexpr size_t MAX_FEEDBACK_BYTES = 260;

// Handlers call this before they dereference Param results without checking them, so every name
// dereferenced afterwards must appear in the list.
bool HasParams(const Request& request, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (Param(request, name) == nullptr) return false;
    return true;
}

// Accepts exactly 32 characters, each of them in wire::HEX_DIGITS; which letter case passes
// depends on that set.
bool IsDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (wire::HEX_DIGITS.find(c) == std::string_view::npos) return false;
    return true;
}

// The whole text must be consumed: "12a" and "" fail, while "-3" passes, because from_chars takes
// a leading minus but not a plus.
bool ParseInt(const std::string& text, int& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// An HMAC-SHA1, in hex and keyed by the client secret, which the client has to compute over the
// same text.
std::string Token(const std::string& text) {
    return wire::HmacSha1Hex(CLIENT_SECRET, text);
}

// Steps 1-3 carry a token over the id, the client's MAC and its handshake tm.
bool StepTokenMatches(const Request& request, const std::string& id) {
    // Dereferences the token and mac parameters without checking them, so callers must have passed
    // HasParams first; without a handshake client the result is false.
    return request.client &&
           *Param(request, "token") == Token(id + *Param(request, "mac") + request.client->tm);
}

// Compares exp and mod case-insensitively with the hex key from the client's handshake, so "AB"
// matches "ab"; exp and mod must be present.
bool KeyMatchesClient(const Request& request) {
    return request.client &&
           strcasecmp(Param(request, "exp")->c_str(), request.client->exponent_hex.c_str()) == 0 &&
           strcasecmp(Param(request, "mod")->c_str(), request.client->modulus_hex.c_str()) == 0;
}

// A digest the fixture holds for the user, as set by a password change or a recovery, is used in
// preference to the digest of the account's stored password.
std::string CurrentDigest(const DemoFixture& fixture, const DemoAccount& account) {
    return fixture.PasswordDigestOverride(account.user).value_or(PasswordDigest(account.password));
}

// The order of the checks decides the status: a missing parameter gives ERROR, an unknown uid
// NOUSER, a wrong token ERROR, a wrong old digest ERRORPSD and a malformed new digest ERROR; a
// wrong old digest wins even when psd is malformed.
Reply AnswerChangePassword(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    desk.Record(request);
    if (!HasParams(request, {"uid", "mac", "token", "old", "psd"})) return StatusReply("ERROR");
    const auto account = fixture.Account(*Param(request, "uid"));
    if (!account) return StatusReply("NOUSER");
    if (*Param(request, "token") != account->token) return StatusReply("ERROR");
    if (*Param(request, "old") != CurrentDigest(fixture, *account)) return StatusReply("ERRORPSD");
    if (!IsDigest(*Param(request, "psd"))) return StatusReply("ERROR");
    fixture.SetPasswordDigest(account->user, *Param(request, "psd"));
    return StatusReply("OK");
}

Json::Value UserBean(const std::string& uid, const std::string& code) {
    Json::Value bean(Json::objectValue);
    bean["uid"] = uid;
    bean["code"] = code;
    return bean;
}

// Step 1 issues a stage-1 code and lists the user's question numbers as strings without their
// answers; a user with no questions gets an empty array.
Reply RecoverUser(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    if (!HasParams(request, {"uid", "exp", "mod", "token", "mac"})) return StatusReply("ERROR");
    const std::string& uid = *Param(request, "uid");
    if (!StepTokenMatches(request, uid) || !KeyMatchesClient(request)) return StatusReply("ERROR");
    if (!fixture.Account(uid)) return StatusReply("NOUSER");
    Reply reply;
    // IssueCode replaces any code still pending for the uid, so starting over from step 1 voids a
    // stage-2 code.
    Json::Value bean = UserBean(uid, desk.IssueCode(uid, 1));
    bean["question"] = Json::Value(Json::arrayValue);
    for (const SecurityAnswer& answer : desk.Questions(uid)) {
        Json::Value entry(Json::objectValue);
        entry["question"] = std::to_string(answer.question);
        bean["question"].append(entry);
    }
    reply.body["userBean"] = bean;
    return reply;
}

Reply RecoverAnswer(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    if (!HasParams(request, {"uid", "question", "answer", "exp", "mod", "token", "mac", "code"}))
        return StatusReply("ERROR");
    const std::string& uid = *Param(request, "uid");
    if (!StepTokenMatches(request, uid) || !KeyMatchesClient(request)) return StatusReply("ERROR");
    if (!fixture.Account(uid)) return StatusReply("NOUSER");
    // With consume false the stage-1 code survives a wrong answer, so the same code can be sent
    // again with another answer.
    if (!desk.TakeCode(uid, 1, *Param(request, "code"), false)) return StatusReply("ERROR");
    int question = 0;
    std::string answer;
    if (!ParseInt(*Param(request, "question"), question) ||
        !PercentDecode(*Param(request, "answer"), answer))
        return StatusReply("ERROR");
    // Any stored question whose number and decoded answer both match is enough; the answer is
    // compared byte for byte after percent decoding.
    bool right = false;
    for (const SecurityAnswer& known : desk.Questions(uid))
        right = right || (known.question == question && known.answer == answer);
    if (!right) return StatusReply("ERRORANSWER");
    Reply reply;
    // The stage-2 code overwrites the stage-1 code, so step 2 can no longer be repeated with the
    // old code.
    reply.body["userBean"] = UserBean(uid, desk.IssueCode(uid, 2));
    return reply;
}

// Step 3's replies, refusals included, carry Payload::Plain.
Reply RecoverPassword(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    Reply refusal = StatusReply("ERROR");
    refusal.payload = Payload::Plain;
    if (!HasParams(request, {"uid", "psd", "token", "mac", "code"})) return refusal;
    const std::string& uid = *Param(request, "uid");
    if (!StepTokenMatches(request, uid)) return refusal;
    if (!fixture.Account(uid)) {
        refusal.status = "NOUSER";
        return refusal;
    }
    // When psd is not a digest, TakeCode is never reached and the code stays pending; a valid
    // digest with the right code consumes the code, so it works once.
    if (!IsDigest(*Param(request, "psd")) || !desk.TakeCode(uid, 2, *Param(request, "code"), true))
        return refusal;
    fixture.SetPasswordDigest(uid, *Param(request, "psd"));
    Reply reply;
    reply.payload = Payload::Plain;
    return reply;
}

Reply AnswerInitPassword(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    desk.Record(request);
    const std::string* step = Param(request, "step");
    if (step == nullptr) return StatusReply("ERROR");
    // Step values must be exactly "1", "2" or "3"; "01" or " 1" gets ERROR.
    if (*step == "1") return RecoverUser(fixture, desk, request);
    if (*step == "2") return RecoverAnswer(fixture, desk, request);
    if (*step == "3") return RecoverPassword(fixture, desk, request);
    return StatusReply("ERROR");
}

// "M.m" as a comparable pair; false for anything else.
bool ParseVersion(const std::string& text, int& major, int& minor) {
    const size_t dot = text.find('.');
    // "3.10" gives (3, 10), which compares above (3, 7); "3" has no dot and "3.7.1" fails because
    // "7.1" is not a whole integer.
    return dot != std::string::npos && ParseInt(text.substr(0, dot), major) &&
           ParseInt(text.substr(dot + 1), minor);
}

Reply AnswerCheckVersion(AccountDesk& desk, const Request& request) {
    desk.Record(request);
    if (!HasParams(request, {"client", "version", "token"})) return StatusReply("ERROR");
    const std::string& client = *Param(request, "client");
    const std::string& version = *Param(request, "version");
    // The token covers the client and the version written one after the other.
    if (*Param(request, "token") != Token(client + version)) return StatusReply("ERROR");
    int major = 0, minor = 0;
    if (!ParseVersion(version, major, minor)) return StatusReply("ERROR");
    const LatestClient latest = desk.Latest();
    // Pairs compare major first: 3.6 against 3.7 gives (3, 6) < (3, 7) and an UPDATE answer, while
    // 4.0 gives OK.
    if (std::make_pair(major, minor) >= std::make_pair(latest.major, latest.minor))
        return StatusReply("OK");
    Reply reply;
    reply.status = "UPDATE";
    reply.body["version"]["resourceUrl"] = latest.resource_url;
    reply.body["version"]["updateStatus"] = latest.update_status;
    return reply;
}

Reply AnswerSaveAdvise(DemoFixture& fixture, AccountDesk& desk, const Request& request) {
    desk.Record(request);
    if (!HasParams(request, {"uid", "appAdvise", "token"})) return StatusReply("ERROR");
    const std::string& uid = *Param(request, "uid");
    // Both a wrong token and an unknown uid give the same ERROR; the token covers the uid alone.
    if (*Param(request, "token") != Token(uid) || !fixture.Account(uid)) return StatusReply("ERROR");
    std::string text;
    if (!PercentDecode(*Param(request, "appAdvise"), text) || text.empty() ||
        text.size() > MAX_FEEDBACK_BYTES)
        return StatusReply("ERROR");
    desk.AddFeedback(std::move(text));
    return StatusReply("OK");
}

}  // namespace

// Every byte must be written as %XX, so the length has to be a multiple of 3: "%41%42" gives "AB",
// "A%42" fails, and an empty text succeeds with an empty result. out is written only on success.
bool PercentDecode(const std::string& text, std::string& out) {
    if (text.size() % 3 != 0) return false;
    std::string bytes;
    for (size_t at = 0; at < text.size(); at += 3) {
        std::string byte;
        if (text[at] != '%' || !wire::HexDecode(text.substr(at + 1, 2), byte)) return false;
        bytes += byte;
    }
    out = std::move(bytes);
    return true;
}

AccountDesk::AccountDesk() {
    // m_Latest keeps the defaults from LatestClient; only the questions are seeded here.
    m_Questions["demo"] = {{1, "Alice"}, {4, "杭州"}};
    m_Questions["family"] = {{3, "Sam"}, {8, "Riverside"}};
}

void AccountDesk::SetQuestions(const std::string& user, std::vector<SecurityAnswer> answers) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Questions[user] = std::move(answers);
}

std::vector<SecurityAnswer> AccountDesk::Questions(const std::string& user) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Questions.find(user);
    // The list is returned as a copy, so the caller can use it after the lock is released; an
    // unknown user gets an empty list.
    return it == m_Questions.end() ? std::vector<SecurityAnswer>{} : it->second;
}

void AccountDesk::SetLatest(LatestClient latest) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Latest = std::move(latest);
}

LatestClient AccountDesk::Latest() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Latest;
}

int AccountDesk::RequestCount(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Seen.find(operation);
    // Counts refused requests too, because every handler records before it checks anything.
    return it == m_Seen.end() ? 0 : static_cast<int>(it->second.size());
}

std::map<std::string, std::string> AccountDesk::LastParams(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Seen.find(operation);
    // An operation with no recorded requests gives an empty map.
    if (it == m_Seen.end() || it->second.empty()) return {};
    return it->second.back();
}

std::vector<std::map<std::string, std::string>> AccountDesk::AllParams(
    const std::string& operation) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Seen.find(operation);
    return it == m_Seen.end() ? std::vector<std::map<std::string, std::string>>{} : it->second;
}

std::vector<std::string> AccountDesk::Feedback() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Feedback;
}

void AccountDesk::Record(const Request& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Seen[request.operation].push_back(request.params);
}

void AccountDesk::AddFeedback(std::string text) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Feedback.push_back(std::move(text));
}

std::string AccountDesk::IssueCode(const std::string& uid, int stage) {
    // The code is generated before the lock is taken; each uid holds a single pending code, and a
    // new one replaces it.
    std::string code = wire::RandomText(CODE_CHARS, wire::HEX_DIGITS);
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Pending[uid] = {stage, code};
    return code;
}

bool AccountDesk::TakeCode(const std::string& uid, int stage, const std::string& code,
                           bool consume) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Pending.find(uid);
    // Both the stage and the code must match the pending entry, so a stage-1 code brought to step
    // 3 fails.
    if (it == m_Pending.end() || it->second.stage != stage || it->second.code != code)
        return false;
    if (consume) m_Pending.erase(it);
    return true;
}

void AddAccountOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture,
                          std::shared_ptr<AccountDesk> desk) {
    // With either pointer null, no operation is registered.
    if (!fixture || !desk) return;
    // Each lambda holds its own shared pointers, which keep the fixture and the desk alive for as
    // long as the service keeps the handler.
    cloud.AddOperation(CHANGE_PASSWORD, AnswerMode::SessionKey, Payload::Plain,
                       [fixture, desk](const Request& request) {
                           return AnswerChangePassword(*fixture, *desk, request);
                       });
    cloud.AddOperation(INIT_PASSWORD, AnswerMode::SessionKey, Payload::Sealed,
                       [fixture, desk](const Request& request) {
                           return AnswerInitPassword(*fixture, *desk, request);
                       });
    cloud.AddOperation(CHECK_VERSION, AnswerMode::OwnKey, Payload::Plain,
                       [desk](const Request& request) { return AnswerCheckVersion(*desk, request); });
    cloud.AddOperation(SAVE_ADVISE, AnswerMode::SessionKey, Payload::Plain,
                       [fixture, desk](const Request& request) {
                           return AnswerSaveAdvise(*fixture, *desk, request);
                       });
}

}  // namespace ovidra::sim
