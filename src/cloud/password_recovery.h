// The three initPassword.do steps of a forgotten password: identify the
// user, answer one of the account's security questions, set the new password.
#pragma once

#include <json/value.h>

#include <atomic>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

// The text of question `number` (1..12), or "" for an unknown number.
const char* SecurityQuestionText(int number);
inline constexpr int kSecurityQuestionCount = 12;

// What a step hands to the next one.
struct RecoveryState {
    std::string uid;   // the account id steps 2 and 3 name
    std::string code;  // verification code of the last answer
    int question1 = -1;
    int question2 = -1;
};

enum class RecoveryOutcome {
    Ok,
    Failed,           // transport, seal, parse, opening or an unknown word
    NoUser,           // NOUSER
    NoQuestions,      // step 1: the account has no security questions
    QuestionsBroken,  // step 1: a question number could not be read
    WrongAnswer,      // step 2: ERRORANSWER
};

enum class RecoveryStep { User = 1, Question = 2, Password = 3 };

// The message a step's outcome shows (the telephone number follows the
// "no questions" text).
std::string RecoveryMessage(RecoveryStep step, RecoveryOutcome outcome);
inline constexpr char kServicePhone[] = "400-820-3618";

RecoveryOutcome RecoverStep1(const SessionIdentity& identity, const std::string& user,
                             RecoveryState& state, const std::atomic<bool>* abort = nullptr);
// `answer_utf8` travels percent-encoded byte by byte.
RecoveryOutcome RecoverStep2(const SessionIdentity& identity, int question,
                             const std::string& answer_utf8, RecoveryState& state,
                             const std::atomic<bool>* abort = nullptr);
// The opened `userBean` of an OK answer to step 1 (code, uid, questions) and
// to step 2 (code, uid); `state` changes only on Ok.
RecoveryOutcome ReadRecoveryUserBean(const Json::Value& bean, RecoveryState& state);
RecoveryOutcome ReadRecoveryCodeBean(const Json::Value& bean, RecoveryState& state);
RecoveryOutcome RecoverStep3(const SessionIdentity& identity, const RecoveryState& state,
                             const std::string& new_password,
                             const std::atomic<bool>* abort = nullptr);

// Messages of the recovery window's own input checks.
inline constexpr char kRecoverUserEmpty[] = "please input the username";
inline constexpr char kRecoverUserFormat[] =
    "only letters,numbers and underlines are valid for username,the length of it should be "
    "4-40 characters";
inline constexpr char kRecoverAnswerEmpty[] = "Please input the answers to security questions";
inline constexpr char kRecoverPasswordEmpty[] = "please input the new password";
inline constexpr char kRecoverPasswordFormat[] =
    "only letters,numbers and underlines are valid for password,the length of it should be "
    "6-18 characters";
inline constexpr char kRecoverConfirmEmpty[] = "Please confirm the password";
inline constexpr char kRecoverMismatch[] =
    "The new password and confirm password do not match, please input again";

}  // namespace ovidra::cloud
