/*
 * Answers nine camera-management operations by checking each request against a shared DemoFixture
 * and then editing that fixture. AddCameraOperations puts the fixture and a CameraOperationKnobs
 * into one shared Ops and registers each handler through Register. Register logs the request and
 * its parameters, and returns any forced status without touching the fixture. Otherwise it runs
 * the handler under the knobs' edit lock. Each handler checks in the same order: required
 * parameters, then Authenticate, then its own checks and FindCamera on the caller's account, and
 * only then a change, so a refused request leaves the fixture as it was. Device settings reach
 * every account's copy through EditEveryCopy, and BindingsOf reads the bindings back by scanning
 * all accounts.
 */
#include "sim/camera_operations.h"

#include <strings.h>

#include <charconv>
#include <functional>
#include <initializer_list>
#include <vector>

#include "sim/demo_operations.h"
#include "sim/operation_helpers.h"

namespace ovidra::sim {
namespace {

// Shared by every registered handler closure. AddCameraOperations returns early without a fixture
// and fills in default knobs, so neither pointer is null inside a handler.
struct Ops {
    std::shared_ptr<DemoFixture> fixture;
    std::shared_ptr<CameraOperationKnobs> knobs;
};

// True only when every named parameter is present. An empty value still counts, since only a null
// Param result fails. Handlers call this first so that their later P calls never meet a missing
// name.
bool HasParams(const Request& request, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (Param(request, name) == nullptr) return false;
    return true;
}

// Dereferences Param without a check, so the name must already have passed HasParams, as it does
// in every handler here before its first P call.
const std::string& P(const Request& request, const char* name) {
    return *Param(request, name);
}

// The signed-in account behind a request, or the status word refusing it.
struct Caller {
    std::optional<DemoAccount> account;
    const char* refusal = nullptr;
};

// An unknown uid yields the word the caller passes, which is "NOUSR" in every handler here. A
// known uid with a different token yields "ERROR". On success refusal stays null and account is
// set, and callers then dereference account without checking it again.
Caller Authenticate(const DemoFixture& fixture, const Request& request, const char* unknown_user) {
    Caller caller;
    caller.account = fixture.Account(P(request, "uid"));
    if (!caller.account) {
        caller.refusal = unknown_user;
    } else if (P(request, "token") != caller.account->token) {
        caller.refusal = "ERROR";
    }
    return caller;
}

// Returns a pointer into the given account's camera vector, so it stays valid only while that
// DemoAccount copy lives unchanged. The first camera with a matching sid wins.
const DemoCamera* FindCamera(const DemoAccount& account, const std::string& sid) {
    for (const DemoCamera& camera : account.cameras)
        if (camera.sid == sid) return &camera;
    return nullptr;
}

// Every account's copy of the camera, changed by `edit`.
void EditEveryCopy(DemoFixture& fixture, const std::string& sid,
                   const std::function<void(DemoCamera&)>& edit) {
    // Account returns a copy, so each changed camera is written back through ReplaceCamera. Users
    // without an account are skipped, and a sid that no account holds changes nothing.
    for (const std::string& user : fixture.Users()) {
        std::optional<DemoAccount> account = fixture.Account(user);
        if (!account) continue;
        // The loop variable is a copy, so edit has no effect until ReplaceCamera stores it.
        for (DemoCamera camera : account->cameras) {
            if (camera.sid != sid) continue;
            edit(camera);
            fixture.ReplaceCamera(user, camera);
        }
    }
}

// One account holding a copy of a camera; admin is set when that copy's init is 1.
struct Binding {
    std::string user;
    bool admin = false;
};

// Lists, in the order Users gives them, every account holding the sid, the administrator included.
// AddUser compares its size with BindLimit.
std::vector<Binding> BindingsOf(const DemoFixture& fixture, const std::string& sid) {
    std::vector<Binding> out;
    for (const std::string& user : fixture.Users()) {
        std::optional<DemoAccount> account = fixture.Account(user);
        if (!account) continue;
        if (const DemoCamera* camera = FindCamera(*account, sid))
            out.push_back({user, camera->init == 1});
    }
    return out;
}

// Accepts only a whole decimal number from 0 to 23. "7" gives 7, while "7h", "", "+7" and "24"
// fail. from_chars takes a leading minus, so "-1" parses and is then refused by the range check.
bool ParseHour(const std::string& text, int& hour) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hour);
    return error == std::errc() && end == text.data() + text.size() && hour >= 0 && hour <= 23;
}

// Compares exp and mod with the public key of the client behind the request, ignoring letter case,
// so "0A1B" matches "0a1b". A request without a client object never matches.
bool KeyMatchesClient(const Request& request) {
    if (!request.client) return false;
    return strcasecmp(P(request, "exp").c_str(), request.client->exponent_hex.c_str()) == 0 &&
           strcasecmp(P(request, "mod").c_str(), request.client->modulus_hex.c_str()) == 0;
}

using Answer = std::function<Reply(Ops&, const Request&)>;

// Besides uid and token, this needs psd equal to PasswordDigest of the stored password. Checks run
// in order, so a wrong token answers "ERROR" before the password is looked at. RemoveCamera is
// called with the caller's account only, and its false result answers "NODEV".
Reply DeleteDevice(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "mac", "token", "psd"})) return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    if (P(request, "psd") != PasswordDigest(caller.account->password))
        return StatusReply("ERRORPSD");
    if (!ops.fixture->RemoveCamera(caller.account->user, P(request, "sid")))
        return StatusReply("NODEV");
    return StatusReply("OK");
}

// The name must arrive fully percent-encoded: "%43%61%6d" becomes "Cam". A malformed name answers
// "ERROR" before the camera is looked up. The caller must hold the sid, but the new name is
// written to every account's copy.
Reply RenameDevice(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "name", "mac", "token"})) return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    std::string name;
    if (!DecodePercentName(P(request, "name"), name)) return StatusReply("ERROR");
    if (FindCamera(*caller.account, P(request, "sid")) == nullptr) return StatusReply("NODEV");
    EditEveryCopy(*ops.fixture, P(request, "sid"), [&](DemoCamera& c) { c.name = name; });
    return StatusReply("OK");
}

// setLed.do, setVoice.do and setAlarm.do: "on" or "off" into one field.
Answer Switch(int DemoCamera::*field, bool alarm) {
    // Builds a handler that writes one int field, picked by member pointer. field and alarm are
    // captured by value so the handler outlives this call.
    return [field, alarm](Ops& ops, const Request& request) {
        if (!HasParams(request, {"uid", "sid", "mac", "token", "umac", "status"}))
            return StatusReply("ERROR");
        Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
        if (caller.refusal) return StatusReply(caller.refusal);
        // setAlarm.do carries the MAC alone as umac, the others "uid,mac".
        const std::string umac =
            alarm ? P(request, "mac") : caller.account->user + "," + P(request, "mac");
        // umac must match exactly. For setLed.do with uid "u1" and mac "AA" it is "u1,AA"; for
        // setAlarm.do it is just "AA".
        if (P(request, "umac") != umac) return StatusReply("ERROR");
        const std::string& status = P(request, "status");
        // Only the lowercase words pass, so "ON" is refused. The field becomes 1 for "on" and 0
        // for "off" on every copy of the camera.
        if (status != "on" && status != "off") return StatusReply("ERROR");
        if (FindCamera(*caller.account, P(request, "sid")) == nullptr)
            return StatusReply("NODEV");
        EditEveryCopy(*ops.fixture, P(request, "sid"),
                      [&](DemoCamera& c) { c.*field = status == "on" ? 1 : 0; });
        return StatusReply("OK");
    };
}

// Here umac is always "uid,mac", even though this is an alarm operation. Both hours go through
// ParseHour, and start need not be below end, so 22 and 6 are stored as given. The caller's copy
// must show status 1, else "OFFLINE". Success also turns the alarm on, not only the window.
Reply SetAlarmTime(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "mac", "token", "umac", "start", "end"}))
        return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    int start = 0, end = 0;
    if (P(request, "umac") != caller.account->user + "," + P(request, "mac") ||
        !ParseHour(P(request, "start"), start) || !ParseHour(P(request, "end"), end))
        return StatusReply("ERROR");
    const DemoCamera* camera = FindCamera(*caller.account, P(request, "sid"));
    if (camera == nullptr) return StatusReply("NODEV");
    if (camera->status != 1) return StatusReply("OFFLINE");
    EditEveryCopy(*ops.fixture, P(request, "sid"), [&](DemoCamera& c) {
        c.alarmStatus = 1;
        c.alarmStartTime = start;
        c.alarmEndTime = end;
    });
    return StatusReply("OK");
}

// Registered with a sealed payload, and the exp/mod pair must also match the requesting client's
// key. Only the administrator may list: a bound caller gets "NODEV", the same as a caller without
// the sid.
Reply BindUserList(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "exp", "mod", "mac", "token"}))
        return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    if (!KeyMatchesClient(request)) return StatusReply("ERROR");
    const DemoCamera* camera = FindCamera(*caller.account, P(request, "sid"));
    if (camera == nullptr || camera->init != 1) return StatusReply("NODEV");
    Reply reply;
    // Created even when no binding follows, and held by reference so that each append lands in the
    // reply body. isAdmin is the string "1" or "0", not a number.
    Json::Value& list = reply.body["userList"] = Json::Value(Json::arrayValue);
    for (const Binding& binding : BindingsOf(*ops.fixture, P(request, "sid"))) {
        Json::Value entry(Json::objectValue);
        entry["uid"] = binding.user;
        entry["isAdmin"] = binding.admin ? "1" : "0";
        list.append(entry);
    }
    return reply;
}

// The administrator's own copy of the camera, or the refusal.
const char* AdministeredCamera(const Caller& caller, const Request& request,
                               const DemoCamera*& camera) {
    // The out-parameter is set whenever the caller holds the sid, even when the answer is a
    // refusal. A null return means the caller administers the camera, a bound caller gets "ERROR",
    // and a caller without the sid gets "NODEV".
    camera = FindCamera(*caller.account, P(request, "sid"));
    if (camera == nullptr) return "NODEV";
    return camera->init == 1 ? nullptr : "ERROR";
}

// Binds the camera to the account given by name. It answers "NOUSER" for an unknown account and
// "REPEAT" when that account already holds the sid. It answers "OUTMAX" once the bindings reach
// BindLimit; the administrator counts, so the default limit of 8 admits seven other accounts.
Reply AddUser(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "exp", "mod", "mac", "token", "name"}))
        return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    const DemoCamera* camera = nullptr;
    if (const char* refusal = AdministeredCamera(caller, request, camera))
        return StatusReply(refusal);
    const std::string& name = P(request, "name");
    std::optional<DemoAccount> target = ops.fixture->Account(name);
    if (!target) return StatusReply("NOUSER");
    if (FindCamera(*target, camera->sid) != nullptr) return StatusReply("REPEAT");
    if (static_cast<int>(BindingsOf(*ops.fixture, camera->sid).size()) >= ops.knobs->BindLimit())
        return StatusReply("OUTMAX");
    // Copies the administrator's settings but with init 0, so the new account counts as bound
    // rather than administering.
    DemoCamera shared = *camera;
    shared.init = 0;
    ops.fixture->AddCamera(name, shared);
    return StatusReply("OK");
}

// Only the administrator unbinds others. The target must be a known account holding a copy with
// init other than 1. RemoveCamera's result is not read, since the copy was found just before under
// the same edit lock.
Reply DeleteBindUser(Ops& ops, const Request& request) {
    if (!HasParams(request, {"uid", "sid", "mac", "token", "name"})) return StatusReply("ERROR");
    Caller caller = Authenticate(*ops.fixture, request, "NOUSR");
    if (caller.refusal) return StatusReply(caller.refusal);
    const DemoCamera* camera = nullptr;
    if (const char* refusal = AdministeredCamera(caller, request, camera))
        return StatusReply(refusal);
    const std::string& name = P(request, "name");
    std::optional<DemoAccount> target = ops.fixture->Account(name);
    if (!target) return StatusReply("NOUSER");
    const DemoCamera* bound = FindCamera(*target, camera->sid);
    // The administrator's own binding is not removed this way.
    if (bound == nullptr || bound->init == 1) return StatusReply("ERROR");
    ops.fixture->RemoveCamera(name, camera->sid);
    return StatusReply("OK");
}

// Every operation uses the session-key answer mode; only the payload kind differs. The closure
// holds the shared Ops, so fixture and knobs live as long as the registered handler.
void Register(CloudService& cloud, const std::shared_ptr<Ops>& ops, const char* operation,
              Payload payload, Answer answer) {
    cloud.AddOperation(operation, AnswerMode::SessionKey, payload,
                       [ops, operation, answer](const Request& request) {
                           // Recording comes before the forced-status check, so the fixture's
                           // request log and LastParams also see requests that a forced status
                           // answers.
                           ops->fixture->RecordRequest(operation);
                           ops->knobs->RecordParams(operation, request.params);
                           // A forced word returns a fresh Reply with only that status set. It
                           // skips every parameter check and any change to the fixture.
                           const std::string forced = ops->knobs->ForcedStatus(operation);
                           if (!forced.empty()) {
                               Reply reply;
                               reply.status = forced;
                               return reply;
                           }
                           // Held for the whole handler, so a read such as BindingsOf cannot
                           // interleave with another of these handlers' changes before AddCamera
                           // runs. Forced replies never take it.
                           std::lock_guard lock(ops->knobs->EditLock());
                           return answer(*ops, request);
                       });
}

}  // namespace

// An empty word erases the entry instead of storing it, which matches ForcedStatus returning ""
// when nothing is forced.
void CameraOperationKnobs::ForceStatus(const std::string& operation, std::string status) {
    std::lock_guard lock(m_Lock);
    if (status.empty())
        m_Forced.erase(operation);
    else
        m_Forced[operation] = std::move(status);
}

// Returns a copy made under the lock, so the string stays valid after another thread changes the
// map.
std::string CameraOperationKnobs::ForcedStatus(const std::string& operation) const {
    std::lock_guard lock(m_Lock);
    auto it = m_Forced.find(operation);
    return it == m_Forced.end() ? std::string() : it->second;
}

// Stored unchecked. A limit of 0 or below makes every addUser.do answer "OUTMAX", since a bindings
// count is never negative.
void CameraOperationKnobs::SetBindLimit(int limit) {
    std::lock_guard lock(m_Lock);
    m_BindLimit = limit;
}

int CameraOperationKnobs::BindLimit() const {
    std::lock_guard lock(m_Lock);
    return m_BindLimit;
}

// A copy made under the lock; an operation never seen gives an empty map.
std::map<std::string, std::string> CameraOperationKnobs::LastParams(
    const std::string& operation) const {
    std::lock_guard lock(m_Lock);
    auto it = m_LastParams.find(operation);
    return it == m_LastParams.end() ? std::map<std::string, std::string>() : it->second;
}

// Replaces the previous parameters of that operation instead of merging with them.
void CameraOperationKnobs::RecordParams(const std::string& operation,
                                        std::map<std::string, std::string> params) {
    std::lock_guard lock(m_Lock);
    m_LastParams[operation] = std::move(params);
}

// Every character must be encoded: the length must be a multiple of three and each triple must be
// "%" followed by two hex digits in either case. "%4" fails the length test, while "%G1" and "%+1"
// fail from_chars. An empty input succeeds with an empty name. On failure name is left untouched.
bool DecodePercentName(const std::string& encoded, std::string& name) {
    if (encoded.size() % 3 != 0) return false;
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); i += 3) {
        if (encoded[i] != '%') return false;
        unsigned value = 0;
        auto [end, error] = std::from_chars(encoded.data() + i + 1, encoded.data() + i + 3, value, 16);
        if (error != std::errc() || end != encoded.data() + i + 3) return false;
        out += static_cast<char>(value);
    }
    name = std::move(out);
    return true;
}

// Without a fixture nothing is registered. Without knobs a fresh set is made, which only these
// handlers reach because it is not handed back.
void AddCameraOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture,
                         std::shared_ptr<CameraOperationKnobs> knobs) {
    if (!fixture) return;
    if (!knobs) knobs = std::make_shared<CameraOperationKnobs>();
    auto ops = std::make_shared<Ops>(Ops{std::move(fixture), std::move(knobs)});
    Register(cloud, ops, "deleteDev.do", Payload::Plain, DeleteDevice);
    Register(cloud, ops, "devName.do", Payload::Plain, RenameDevice);
    // setLed.do, setVoice.do and setAlarm.do share Switch and differ only in the field they write
    // and in the form of umac.
    Register(cloud, ops, "setLed.do", Payload::Plain, Switch(&DemoCamera::ledStatus, false));
    Register(cloud, ops, "setVoice.do", Payload::Plain,
             Switch(&DemoCamera::soundLeadStatus, false));
    Register(cloud, ops, "setAlarm.do", Payload::Plain, Switch(&DemoCamera::alarmStatus, true));
    Register(cloud, ops, "setAlarmTime.do", Payload::Plain, SetAlarmTime);
    Register(cloud, ops, "bindUserList.do", Payload::Sealed, BindUserList);
    Register(cloud, ops, "addUser.do", Payload::Plain, AddUser);
    Register(cloud, ops, "deleteBindUser.do", Payload::Plain, DeleteBindUser);
}

}  // namespace ovidra::sim
