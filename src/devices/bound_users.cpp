/*
 * Fetches, adds and deletes the users bound to a camera. RequestBoundUsers sends bindUserList.do
 * with the client key parts, maps the status word, opens the biz payload with sk, parses it, and
 * lets ReadBoundUsers collect the entries. RequestAddUser checks the name with the bind-name
 * pattern before sending. RequestDeleteBindUser applies a looser check that only keeps the
 * parameter string intact. The message functions turn the outcomes into window text.
 */
#include "devices/bound_users.h"

#include <regex>

#include "cloud/envelope.h"
#include "cloud/json_util.h"
#include "cloud/plain_request.h"
#include "devices/device_list.h"
#include "platform/log.h"

namespace ovidra::devices {
namespace {

// The limit on both the answer and its opened payload, 256 KiB.
constexpr std::size_t kBindAnswerBytes = 256 * 1024;

// Returns a shared static null value for a non-object or a missing key. Callers can therefore
// chain lookups without checks, and the returned reference stays valid.
const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member == nullptr ? kNull : *member;
}

// The parameters shared by the list and add requests: account, camera, the client key's exponent
// and modulus, MAC and token. The delete request builds its own list without the key parts.
std::string WithKeys(const CommandContext& c, const std::string& sid) {
    return "uid:" + c.user_id + "&sid:" + sid + "&exp:" + c.identity.client_exponent +
           "&mod:" + c.identity.client_modulus + "&mac:" + c.identity.mac +
           "&token:" + c.identity.token;
}

// Parameters are key:value pairs joined by '&', so an '&' inside a value would start another
// field. Control characters and DEL are refused too, as are an empty value and one longer than
// kUserNameFieldBytes.
bool SafeParamValue(std::string_view value) {
    if (value.empty() || value.size() > kUserNameFieldBytes) return false;
    for (unsigned char ch : value)
        if (ch == '&' || ch < 0x20 || ch == 0x7f) return false;
    return true;
}

}  // namespace

bool IsValidBindUserName(std::string_view name) {
    // The pattern allows 4 to 40 letters, digits, '_', '@' or '.'. For example, "ab_1" passes,
    // while "abc" and "a b c" fail.
    static const std::regex kPattern("^([a-zA-Z0-9]|[_@.]){4,40}$");
    // The byte limit is checked before the regex runs.
    if (name.size() > kUserNameFieldBytes) return false;
    return std::regex_match(name.begin(), name.end(), kPattern);
}

std::string DeleteBindingQuestion(std::string_view user) {
    return "Confirm to delete username " + std::string(user) + " binding\xEF\xBC\x9F";
}

BindListOutcome RequestBoundUsers(const CommandContext& c, const std::string& sid,
                                  std::vector<BoundUser>& users, const std::atomic<bool>* abort) {
    auto& log = platform::Log(platform::LogArea::Devices);
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "bindUserList.do", WithKeys(c, sid), kBindAnswerBytes,
                                abort);
    // Seal or transport failure and non-JSON answers give Failed; NODEV and NOUSR get their own
    // outcomes. Any other word except OK is Failed.
    if (reply.kind != cloud::PlainAnswer::Answered) return BindListOutcome::Failed;
    if (cloud::StatusIs(reply.status, "NODEV")) return BindListOutcome::NoDevice;
    if (cloud::StatusIs(reply.status, "NOUSR")) return BindListOutcome::NoUser;
    if (!cloud::StatusIs(reply.status, "OK")) return BindListOutcome::Failed;
    std::string opened;
    Json::Value business;
    // An OK answer carries its payload in biz, opened with the sk member and bounded like the
    // answer. A payload that cannot be opened or parsed gives Failed.
    if (!cloud::OpenBiz(c.identity, cloud::StringMember(reply.document, "biz"),
                        cloud::StringMember(reply.document, "sk"), opened, kBindAnswerBytes) ||
        !cloud::ParseJson(opened, business)) {
        log.warn("bindUserList.do: the payload cannot be opened");
        return BindListOutcome::Failed;
    }
    return ReadBoundUsers(business, users) ? BindListOutcome::Ok : BindListOutcome::Failed;
}

bool ReadBoundUsers(const Json::Value& business, std::vector<BoundUser>& users) {
    auto& log = platform::Log(platform::LogArea::Devices);
    // If business is not an object, Member yields null, which is not an array, so the result is
    // false.
    const Json::Value& list = Member(business, "userList");
    if (!list.isArray()) {
        log.warn("bindUserList.do: userList is not an array");
        return false;
    }
    // Entries are collected apart and moved into `users` only at the end, so `users` is untouched
    // on failure. An empty userList gives an empty `users` and true.
    std::vector<BoundUser> out;
    for (const Json::Value& entry : list) {
        // Entries without a string uid are skipped rather than failing the whole list.
        if (!cloud::HasStringMember(entry, "uid")) {
            log.warn("bindUserList.do: an entry without uid skipped");
            continue;
        }
        BoundUser user;
        // The uid passes through a UTF-16 conversion bounded by kBoundUserUnits before it is
        // stored as UTF-8 again.
        user.uid = Utf16ToUtf8(Utf8ToUtf16(cloud::StringMember(entry, "uid"), kBoundUserUnits));
        // Only an isAdmin value of exactly 1 makes the user an administrator.
        user.is_admin = IntegerValue(Member(entry, "isAdmin")) == 1;
        out.push_back(std::move(user));
    }
    users = std::move(out);
    return true;
}

const char* BindListMessage(BindListOutcome outcome) {
    switch (outcome) {
        case BindListOutcome::Ok:
            return "";
        case BindListOutcome::NoDevice:
            return "The device does not exist,please retry";
        case BindListOutcome::NoUser:
            return "The username does not exist\xEF\xBC\x8Cplease retry";
        case BindListOutcome::Failed:
            return "Fail to acquire binding username list,please retry";
    }
    return "";
}

AddUserOutcome RequestAddUser(const CommandContext& c, const std::string& sid,
                              std::string_view name, const std::atomic<bool>* abort) {
    // An invalid name is refused before any request is sent; it shares its message with Refused.
    if (!IsValidBindUserName(name)) return AddUserOutcome::InvalidName;
    const cloud::PlainReply reply = cloud::SendPlainRequest(
        c.identity, "addUser.do", WithKeys(c, sid) + "&name:" + std::string(name),
        kBindAnswerBytes, abort);
    if (reply.kind != cloud::PlainAnswer::Answered) return AddUserOutcome::NetworkError;
    if (cloud::StatusIs(reply.status, "OK")) return AddUserOutcome::Ok;
    // OUTMAX, NOUSER and REPEAT each get their own outcome and message.
    if (cloud::StatusIs(reply.status, "OUTMAX")) return AddUserOutcome::OutMax;
    if (cloud::StatusIs(reply.status, "NOUSER")) return AddUserOutcome::NoUser;
    if (cloud::StatusIs(reply.status, "REPEAT")) return AddUserOutcome::Repeat;
    // Any status word not listed above gives Refused.
    return AddUserOutcome::Refused;
}

const char* AddUserMessage(AddUserOutcome outcome) {
    switch (outcome) {
        case AddUserOutcome::Ok:
            return "";
        case AddUserOutcome::NetworkError:
            return "Failed to add the new user,please try again";
        case AddUserOutcome::OutMax:
            return "Numbers of binding account is up to the maximum";
        case AddUserOutcome::NoUser:
            return "The username has not been sign up, please sign up firstly";
        case AddUserOutcome::Repeat:
            return "Username has been bound";
        case AddUserOutcome::Refused:
        case AddUserOutcome::InvalidName:
            return "Fail to add new username,please retry";
    }
    return "";
}

DeleteUserOutcome RequestDeleteBindUser(const CommandContext& c, const std::string& sid,
                                        std::string_view name, const std::atomic<bool>* abort) {
    // This check only keeps the name from breaking the parameter string, so names that the add
    // pattern refuses can still be sent here.
    if (!SafeParamValue(name)) {
        platform::Log(platform::LogArea::Devices)
            .warn("deleteBindUser.do: a user name that cannot be sent refused");
        return DeleteUserOutcome::Failed;
    }
    const std::string params = "uid:" + c.user_id + "&sid:" + sid + "&mac:" + c.identity.mac +
                               "&token:" + c.identity.token + "&name:" + std::string(name);
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "deleteBindUser.do", params, kBindAnswerBytes, abort);
    // Only an answered request with status OK counts as Ok; everything else is Failed.
    return reply.kind == cloud::PlainAnswer::Answered && cloud::StatusIs(reply.status, "OK")
               ? DeleteUserOutcome::Ok
               : DeleteUserOutcome::Failed;
}

}  // namespace ovidra::devices
