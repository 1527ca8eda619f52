/*
 * Checks account texts against fixed patterns and prepares texts for sending. PercentEncodeAll
 * escapes every byte. CutUtf8ToBytes trims a text to a byte limit by stepping one character at a
 * time with CharacterBytes, so a well-formed multibyte sequence is kept whole or dropped whole.
 */
#include "cloud/account_input.h"

#include <regex>


namespace ovidra::cloud {
namespace {

bool Matches(std::string_view text, const std::regex& pattern) {
    // regex_match requires the whole text to match, not just a part of it.
    return std::regex_match(text.begin(), text.end(), pattern);
}

// Bytes of the character at `at`: a well-formed UTF-8 sequence, else one.
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    // Lead bytes below 0xC2 (ASCII, continuation bytes, overlong two-byte leads) and above 0xF4
    // keep length 1.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A sequence cut short by the end of the text counts as one malformed byte.
    if (length == 1 || text.size() - at < length) return 1;
    // The second byte's range excludes overlong forms, surrogates and values
    // beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // For example, after lead 0xE0 the second byte must be 0xA0–0xBF, and after 0xED it must be
    // 0x80–0x9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 1;
    // Each further byte must have the form 10xxxxxx. Otherwise only the lead is consumed, and the
    // next byte is looked at as a character of its own.
    for (std::size_t i = 2; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

}  // namespace

bool MatchesChangePasswordPattern(std::string_view password) {
    // Each pattern is a function-local static, so it is compiled once on first use.
    static const std::regex pattern("^([a-zA-Z0-9]|[@,._]){6,18}$");
    return Matches(password, pattern);
}

bool MatchesRecoveryPasswordPattern(std::string_view password) {
    static const std::regex pattern("^([a-zA-Z0-9]|[_]){6,18}$");
    return Matches(password, pattern);
}

bool MatchesRecoveryUserPattern(std::string_view user) {
    static const std::regex pattern("^([a-zA-Z0-9]|[_@.]){4,40}$");
    return Matches(user, pattern);
}

std::string PercentEncodeAll(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each input byte always becomes exactly three output characters.
    out.reserve(bytes.size() * 3);
    for (unsigned char byte : bytes) {
        out += '%';
        // For example, 'A' (0x41) becomes "%41" and 0xC3 becomes "%C3".
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

std::string CutUtf8ToBytes(std::string_view text, std::size_t max_bytes) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t step = CharacterBytes(text, at);
        // The cut stops at the first character that would pass the limit. For example, with a
        // limit of 4, "abé" (1+1+2 bytes) followed by "c" gives "abé". A limit of 0 gives an empty
        // string.
        if (at + step > max_bytes) break;
        at += step;
    }
    return std::string(text.substr(0, at));
}

}  // namespace ovidra::cloud
