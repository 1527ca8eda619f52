/*
 * Takes a user through three requests to initPassword.do that recover a forgotten password. Step 1
 * sends the user name and, on OK, reads the opened userBean's code, uid and first two question
 * numbers into RecoveryState. Step 2 sends one question and its answer with that uid and code, and
 * takes a fresh code and uid back. Step 3 sends the uid, the code and the new password's MD5.
 * Every request goes through Send and carries a ServiceToken over the uid (or the typed user), mac
 * and tm. The Read* helpers write RecoveryState only on full success, so the caller keeps one
 * state and runs the steps in order.
 */
#include "cloud/password_recovery.h"

#include <charconv>

#include "cloud/account_input.h"
#include "cloud/ciphers.h"
#include "cloud/envelope.h"
#include "cloud/handshake.h"
#include "cloud/json_util.h"
#include "platform/log.h"

namespace ovidra::cloud {
namespace {

using platform::Log;
using platform::LogArea;

constexpr std::size_t kStepAnswerBytes = 256 * 1024;

// Question number n, as the service sends it, is shown from entry n - 1.
constexpr const char* kQuestions[kSecurityQuestionCount] = {
    "What is your mother’s name？",
    "What is your father’s name？",
    "What is your spouse’s name？",
    "Where is your hometown？",
    "What is the name of your headmaster in high school？",
    "What is the name of your headmaster in junior school？",
    "What is the name of your headmaster in primary school？",
    "What is the name of your primary school？",
    "What is your student ID(or Staff ID)？",
    "What is your father’s birthday？",
    "What is your mother’s birthday？",
    "What is your spouse’s birthday？",
};

struct StepAnswer {
    bool ok = false;  // transport and parse succeeded
    std::string status;
    Json::Value doc;
};

StepAnswer Send(const SessionIdentity& identity, const std::string& params,
                const std::atomic<bool>* abort, const char* step) {
    StepAnswer answer;
    std::string url, text;
    // If sealing, sending or parsing fails, ok stays false; the document need not be an object for
    // ok to be true.
    if (!SealBiz(identity, params, UrlFormA(identity, "initPassword.do"), url) ||
        !CloudGet(identity, url, AnswerMode::SessionKey, text, kStepAnswerBytes, abort) ||
        !ParseJson(text, answer.doc)) {
        Log(LogArea::Cloud).warn("{}: request failed", step);
        return answer;
    }
    answer.ok = true;
    // A document that is not an object gives the status "", which every step treats as Failed.
    answer.status = StringMember(answer.doc, "status");
    Log(LogArea::Cloud).debug("{}: status {}", step, answer.status);
    return answer;
}

// The opened `userBean` of an OK answer; null when it cannot be opened.
bool OpenUserBean(const SessionIdentity& identity, const Json::Value& doc, Json::Value& bean) {
    std::string opened;
    Json::Value business;
    if (!OpenBiz(identity, StringMember(doc, "biz"), StringMember(doc, "sk"), opened,
                 kStepAnswerBytes) ||
        !ParseJson(opened, business))
        return false;
    // The bean is copied out of the local business value before that value goes out of scope.
    bean = ObjectMember(business, "userBean");
    return bean.isObject();
}

// Codes and ids longer than their field are refused rather than cut.
bool KeepText(const Json::Value& bean, const char* key, std::string& into) {
    std::string text = StringMember(bean, key);
    // An empty value counts as missing; on refusal `into` is left as it was.
    if (text.empty() || text.size() > kKeyTextChars) return false;
    into = std::move(text);
    return true;
}

// Element `index` of `question` carries its number as a decimal text; a
// number is accepted as it is. −1 when unreadable or not a known question.
int QuestionNumber(const Json::Value& questions, Json::ArrayIndex index) {
    if (index >= questions.size() || !questions[index].isObject()) return -1;
    const Json::Value& v = questions[index]["question"];
    int number = -1;
    if (v.isString()) {
        const std::string text = v.asString();
        // from_chars accepts a leading minus but no blanks or plus sign: "3" gives 3, " 3" or "3a"
        // give -1, and "-2" parses but fails the range check.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size()) return -1;
    } else if (v.isInt()) {
        number = v.asInt();
    }
    return number >= 1 && number <= kSecurityQuestionCount ? number : -1;
}

std::string StepToken(const SessionIdentity& identity, const std::string& id) {
    // The token binds the user or uid to this client's mac and tm, concatenated in that order.
    return ServiceToken(identity, id + identity.mac + identity.tm);
}

}  // namespace

const char* SecurityQuestionText(int number) {
    if (number < 1 || number > kSecurityQuestionCount) return "";
    return kQuestions[number - 1];
}

std::string RecoveryMessage(RecoveryStep step, RecoveryOutcome outcome) {
    switch (step) {
        case RecoveryStep::User:
            switch (outcome) {
                case RecoveryOutcome::Ok:
                    return "";
                case RecoveryOutcome::NoUser:
                    return "the username does not exit";
                case RecoveryOutcome::NoQuestions:
                    // The return type is std::string so that this message can append
                    // kServicePhone.
                    return std::string("This user has not setup security questions, please "
                                       "contact service call") +
                           kServicePhone;
                case RecoveryOutcome::QuestionsBroken:
                    return "Fail to load security questons";
                // Failed and any other outcome share the generic message.
                default:
                    return "Fail to validate the username, please try again later";
            }
        case RecoveryStep::Question:
            if (outcome == RecoveryOutcome::Ok) return "";
            if (outcome == RecoveryOutcome::WrongAnswer)
                return "Answer to security question error, please confirm and retry";
            return "Fail to validate  security questions,please confirm and retry";
        case RecoveryStep::Password:
            if (outcome == RecoveryOutcome::Ok)
                return "Succeed to change password, please return and  login again";
            if (outcome == RecoveryOutcome::NoUser) return "The username has not been sign up";
            return "Fail to change password, please retry later";
    }
    return "";
}

RecoveryOutcome RecoverStep1(const SessionIdentity& identity, const std::string& user,
                             RecoveryState& state, const std::atomic<bool>* abort) {
    // Step 1 signs the typed user name; the later steps sign the uid the service returned.
    const std::string params = "uid:" + user + "&step:1&exp:" + identity.client_exponent +
                               "&mod:" + identity.client_modulus +
                               "&token:" + StepToken(identity, user) + "&mac:" + identity.mac;
    const StepAnswer answer = Send(identity, params, abort, "RecoverStep1");
    if (!answer.ok) return RecoveryOutcome::Failed;
    // NOUSER is tested before OK; any other status is Failed.
    if (StatusIs(answer.status, "NOUSER")) return RecoveryOutcome::NoUser;
    if (!StatusIs(answer.status, "OK")) return RecoveryOutcome::Failed;
    Json::Value bean;
    if (!OpenUserBean(identity, answer.doc, bean)) return RecoveryOutcome::Failed;
    return ReadRecoveryUserBean(bean, state);
}

RecoveryOutcome ReadRecoveryUserBean(const Json::Value& bean, RecoveryState& state) {
    if (!bean.isObject()) return RecoveryOutcome::Failed;
    // Filled into a fresh state so that `state` changes only when every check passes.
    RecoveryState next;
    // The checks run in this order. A missing code is Failed even when the questions are also
    // missing, and an empty or absent question array gives NoQuestions before the uid is looked
    // at.
    if (!KeepText(bean, "code", next.code)) return RecoveryOutcome::Failed;
    const Json::Value& questions = bean["question"];
    if (!questions.isArray() || questions.empty()) return RecoveryOutcome::NoQuestions;
    if (!KeepText(bean, "uid", next.uid)) return RecoveryOutcome::Failed;
    // Only the first two elements are read; an array of one gives question2 = -1 and so
    // QuestionsBroken.
    next.question1 = QuestionNumber(questions, 0);
    next.question2 = QuestionNumber(questions, 1);
    if (next.question1 == -1 || next.question2 == -1) return RecoveryOutcome::QuestionsBroken;
    state = std::move(next);
    return RecoveryOutcome::Ok;
}

RecoveryOutcome RecoverStep2(const SessionIdentity& identity, int question,
                             const std::string& answer_utf8, RecoveryState& state,
                             const std::atomic<bool>* abort) {
    // Only the answer goes through PercentEncodeAll; the uid, code and client key parts are
    // inserted as they are.
    const std::string params =
        "uid:" + state.uid + "&step:2&question:" + std::to_string(question) +
        "&answer:" + PercentEncodeAll(answer_utf8) + "&exp:" + identity.client_exponent +
        "&mod:" + identity.client_modulus + "&token:" + StepToken(identity, state.uid) +
        "&mac:" + identity.mac + "&code:" + state.code;
    const StepAnswer answer = Send(identity, params, abort, "RecoverStep2");
    if (!answer.ok) return RecoveryOutcome::Failed;
    // ERRORANSWER is the only status that tells the user the answer was wrong.
    if (StatusIs(answer.status, "ERRORANSWER")) return RecoveryOutcome::WrongAnswer;
    if (!StatusIs(answer.status, "OK")) return RecoveryOutcome::Failed;
    Json::Value bean;
    if (!OpenUserBean(identity, answer.doc, bean)) return RecoveryOutcome::Failed;
    return ReadRecoveryCodeBean(bean, state);
}

RecoveryOutcome ReadRecoveryCodeBean(const Json::Value& bean, RecoveryState& state) {
    if (!bean.isObject()) return RecoveryOutcome::Failed;
    // Starting from a copy keeps the question numbers, and leaves `state` untouched unless both a
    // new code and a new uid arrive.
    RecoveryState next = state;
    if (!KeepText(bean, "code", next.code) || !KeepText(bean, "uid", next.uid))
        return RecoveryOutcome::Failed;
    state = std::move(next);
    return RecoveryOutcome::Ok;
}

RecoveryOutcome RecoverStep3(const SessionIdentity& identity, const RecoveryState& state,
                             const std::string& new_password, const std::atomic<bool>* abort) {
    // Unlike steps 1 and 2, no exp or mod is sent; the new password travels as its MD5 hex, the
    // same form login sends.
    const std::string params = "uid:" + state.uid + "&step:3&psd:" + Md5Hex(new_password) +
                               "&token:" + StepToken(identity, state.uid) +
                               "&mac:" + identity.mac + "&code:" + state.code;
    const StepAnswer answer = Send(identity, params, abort, "RecoverStep3");
    if (!answer.ok) return RecoveryOutcome::Failed;
    // OK is tested first; NOUSER maps to NoUser and every other status to Failed.
    if (StatusIs(answer.status, "OK")) return RecoveryOutcome::Ok;
    if (StatusIs(answer.status, "NOUSER")) return RecoveryOutcome::NoUser;
    return RecoveryOutcome::Failed;
}

}  // namespace ovidra::cloud
