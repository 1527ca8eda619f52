/*
 * Checks the change-password inputs one by one and returns the first failure, maps each check to
 * the page's text, and performs the change. ChangeAccountPassword sends the request through
 * RequestPasswordChange. Once the service accepts, it computes the new saved-password form with
 * HidePassword and reads the account's file, rewriting its Password attribute only when a password
 * is remembered there. If that read or write fails after acceptance, the result is
 * ChangedNotSaved, and the caller still receives the new form.
 */
#include "cloud/password_change.h"

#include "app/config_file.h"
#include "app/saved_accounts.h"
#include "cloud/account_input.h"
#include "cloud/account_operations.h"
#include "cloud/password_form.h"
#include "platform/log.h"

namespace ovidra::cloud {

PasswordInputCheck CheckPasswordChangeInput(const std::string& old_password,
                                            const std::string& new_password,
                                            const std::string& confirm,
                                            const std::string& saved_form) {
    // The three emptiness checks come before any format check, so a blank old password reports
    // OldEmpty even when the other fields are malformed.
    if (old_password.empty()) return PasswordInputCheck::OldEmpty;
    if (new_password.empty()) return PasswordInputCheck::NewEmpty;
    if (confirm.empty()) return PasswordInputCheck::ConfirmEmpty;
    if (!MatchesChangePasswordPattern(old_password)) return PasswordInputCheck::OldFormat;
    if (!MatchesChangePasswordPattern(new_password)) return PasswordInputCheck::NewFormat;
    if (new_password != confirm) return PasswordInputCheck::Mismatch;
    // HidePassword gives the same form for the same password, so the typed old password passes
    // only when it yields exactly the stored form. This check runs last and needs no request.
    if (HidePassword(old_password) != saved_form) return PasswordInputCheck::OldWrong;
    return PasswordInputCheck::Ok;
}

const char* PasswordInputMessage(PasswordInputCheck check) {
    switch (check) {
        case PasswordInputCheck::Ok:
            return "";
        case PasswordInputCheck::OldEmpty:
            return "please input old password";
        case PasswordInputCheck::NewEmpty:
            return "Please input new password";
        case PasswordInputCheck::ConfirmEmpty:
            return "Please input confirmed password";
        case PasswordInputCheck::OldFormat:
            return "Password format error";
        case PasswordInputCheck::NewFormat:
            return "New password format error";
        case PasswordInputCheck::Mismatch:
            return "The password do not match";
        case PasswordInputCheck::OldWrong:
            return "Old password error";
    }
    return "";
}

PasswordChangeResult ChangeAccountPassword(const SessionIdentity& identity,
                                           const std::string& user_id,
                                           const std::string& config_path,
                                           const std::string& new_password,
                                           const std::atomic<bool>* abort) {
    PasswordChangeResult result;
    // Any outcome other than Ok leaves the default Failed with an empty saved_form.
    if (RequestPasswordChange(identity, user_id, new_password, abort) !=
        ChangePasswordOutcome::Ok)
        return result;
    // From here the service holds the new password, so every early return below reports
    // ChangedNotSaved with the new form filled in.
    result.saved_form = HidePassword(new_password);
    result.outcome = PasswordChangeOutcome::ChangedNotSaved;
    app::AccountLogin login;
    if (!app::ReadAccountLogin(config_path, login)) {
        platform::Log(platform::LogArea::App).warn("ChangePassword: account file unreadable");
        return result;
    }
    // A Password of "0" means nothing is remembered (login writes "0" when not remembering), so
    // the file is left alone and the change still counts as saved.
    if (login.password_form != "0" &&
        !app::SetUserAttribute(config_path, "Password", result.saved_form)) {
        platform::Log(platform::LogArea::App).warn("ChangePassword: account file not saved");
        return result;
    }
    result.outcome = PasswordChangeOutcome::Changed;
    return result;
}

}  // namespace ovidra::cloud
