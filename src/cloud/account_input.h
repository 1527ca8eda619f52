// Checks and encodings of the texts the account operations send: password
// and user-name patterns, percent-encoding and UTF-8 cuts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovidra::cloud {

// 6 to 18 letters, digits, "@", ",", "." or "_" (changing a password).
bool MatchesChangePasswordPattern(std::string_view password);
// 6 to 18 letters, digits or "_" (a password set by recovery).
bool MatchesRecoveryPasswordPattern(std::string_view password);
// 4 to 40 letters, digits, "_", "@" or "." (the user name of a recovery).
bool MatchesRecoveryUserPattern(std::string_view user);

// Every byte as "%" and two upper-case hex digits, letters and digits too.
std::string PercentEncodeAll(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// UTF-8 sequence (a malformed byte counts as a character of its own).
std::string CutUtf8ToBytes(std::string_view text, std::size_t max_bytes);

}  // namespace ovidra::cloud
