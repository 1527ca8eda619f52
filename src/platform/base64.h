// Base64 with the standard alphabet and "=" padding: the cloud's envelope
// and the account files' names both use it.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::platform {

// Decoding skips "\n" and "\r\n", and refuses any other character outside
// the alphabet, more than two "=", alphabet characters after "=", and a
// dangling single character.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& out);

// The URL- and file-name-safe alphabet ("-" and "_" for "+" and "/"), with
// the same "=" padding. Decoding refuses "+" and "/", and line breaks.
std::string Base64UrlEncode(std::string_view bytes);
bool Base64UrlDecode(std::string_view text, std::string& out);

}  // namespace ovidra::platform
