// The reversible form in which a remembered password is stored in the
// account's configuration file, also used for local password checks.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::cloud {

// 38 + (length - 6) characters for a password of at least 6 characters.
std::string HidePassword(std::string_view password);
// False when `form` is too short to hold a password.
bool RevealPassword(std::string_view form, std::string& password);

}  // namespace ovidra::cloud
