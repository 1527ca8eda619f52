#include "cloud/password_form.h"

#include "cloud/ciphers.h"

namespace ovidra::cloud {
namespace {
constexpr char kFormKey[] = "Wq7Lk_xPzRmVtB@@4c";
constexpr std::size_t kFormPrefixChars = 38;
constexpr std::size_t kPositions[] = {2, 5, 8, 11, 14, 17};
}  // namespace

std::string HidePassword(std::string_view password) {
    const std::string digest = HmacMd5Hex(kFormKey, password.substr(0, 6));
    std::string form;
    for (std::size_t i = 0; i < 16; ++i) {
        form += digest.substr(2 * i, 2);
        // A password shorter than six characters simply contributes fewer
        // characters; it can never match a stored form.
        if (i < 6 && i < password.size()) form += password[i];
    }
    if (password.size() > 6) form += password.substr(6);
    return form;
}

bool RevealPassword(std::string_view form, std::string& password) {
    if (form.size() < kFormPrefixChars) return false;
    password.clear();
    for (std::size_t at : kPositions) password += form[at];
    password += form.substr(kFormPrefixChars);
    return true;
}

}  // namespace ovidra::cloud
