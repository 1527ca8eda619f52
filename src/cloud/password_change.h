// The signed-in user's password change: the local input checks, the request,
// and the remembered password in the account's file.
#pragma once

#include <atomic>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::cloud {

// The first failing check of the change-password group, in the order the
// page makes them.
enum class PasswordInputCheck {
    Ok,
    OldEmpty,
    NewEmpty,
    ConfirmEmpty,
    OldFormat,
    NewFormat,
    Mismatch,
    OldWrong,  // does not give the saved-password form of the signed-in user
};
PasswordInputCheck CheckPasswordChangeInput(const std::string& old_password,
                                            const std::string& new_password,
                                            const std::string& confirm,
                                            const std::string& saved_form);
const char* PasswordInputMessage(PasswordInputCheck check);

enum class PasswordChangeOutcome {
    Changed,
    // The service took the new password but the account's file could not be
    // updated: reported as a failure, yet the new password is in force.
    ChangedNotSaved,
    Failed,
};
struct PasswordChangeResult {
    PasswordChangeOutcome outcome = PasswordChangeOutcome::Failed;
    std::string saved_form;  // the new saved-password form unless Failed
};

// changePassword.do, then the remembered password in `config_path` follows
// (only when one is remembered). Runs on a worker: it touches no AppConfig;
// the caller stores `saved_form` as the signed-in user's form.
PasswordChangeResult ChangeAccountPassword(const SessionIdentity& identity,
                                           const std::string& user_id,
                                           const std::string& config_path,
                                           const std::string& new_password,
                                           const std::atomic<bool>* abort = nullptr);

}  // namespace ovidra::cloud
