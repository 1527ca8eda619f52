/*
 * Encodes and decodes Base64 with the standard alphabet and "=" padding. The URL-safe forms reuse
 * it by swapping characters after encoding or before decoding. Encoding turns each whole 3-byte
 * group into four symbols and pads the tail. Decoding packs 6-bit values into groups of four,
 * skips line breaks, and checks where the padding falls and how long it is before it emits the
 * trailing bytes.
 */
#include "platform/base64.h"

#include <cstdint>

namespace ovidra::platform {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet; -1 marks any character outside it, including "=", which the decoder
// handles before calling this.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    // Four symbols for each started group of three bytes, so 5 bytes take 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[at]) << 16) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 2]);
        text += kBase64Alphabet[(group >> 18) & 0x3f];
        text += kBase64Alphabet[(group >> 12) & 0x3f];
        text += kBase64Alphabet[(group >> 6) & 0x3f];
        text += kBase64Alphabet[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - at;
    if (rest > 0) {
        // A tail of one byte gives two symbols and "=="; for example "M" (0x4D) gives group
        // 0x4D0000, symbols 19 and 16, which is "TQ==". A tail of two bytes gives three symbols
        // and "=".
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        text += kBase64Alphabet[(group >> 18) & 0x3f];
        text += kBase64Alphabet[(group >> 12) & 0x3f];
        text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
        text += '=';
    }
    return text;
}

bool Base64Decode(std::string_view text, std::string& out) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t in_group = 0;
    std::size_t pads = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') continue;
        if (c == '\r') {
            // A "\r" counts only as part of "\r\n"; a lone one fails.
            if (i + 1 >= text.size() || text[i + 1] != '\n') return false;
            ++i;
            continue;
        }
        if (c == '=') {
            if (++pads > 2) return false;
            continue;
        }
        const int value = Base64Value(c);
        // Once an "=" has been seen, any later alphabet symbol fails, so padding can only end the
        // text, though line breaks may still follow it.
        if (value < 0 || pads > 0) return false;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++in_group == 4) {
            bytes += static_cast<char>((group >> 16) & 0xff);
            bytes += static_cast<char>((group >> 8) & 0xff);
            bytes += static_cast<char>(group & 0xff);
            group = 0;
            in_group = 0;
        }
    }
    // A lone trailing symbol holds only 6 bits, and "=" must exactly fill the
    // last group when present.
    if (in_group == 1) return false;
    // Padding must complete the group: "TQ==" passes (2 + 2), "TQ=" fails (2 + 1), and unpadded
    // "TQ" passes because no "=" was seen.
    if (pads > 0 && in_group + pads != 4) return false;
    if (in_group == 2) {
        // Two symbols carry 12 bits, and the top 8 are a byte: "TQ" gives (19 << 6) | 16 = 0x4D0,
        // shifted right by 4 to 0x4D.
        bytes += static_cast<char>((group >> 4) & 0xff);
    } else if (in_group == 3) {
        // Three symbols carry 18 bits, so the top 16 form two bytes.
        bytes += static_cast<char>((group >> 10) & 0xff);
        bytes += static_cast<char>((group >> 2) & 0xff);
    }
    // `out` changes only on success, and every failure above returns before this point.
    out = std::move(bytes);
    return true;
}

std::string Base64UrlEncode(std::string_view bytes) {
    std::string text = Base64Encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

bool Base64UrlDecode(std::string_view text, std::string& out) {
    std::string standard(text);
    for (char& c : standard) {
        // Standard-alphabet symbols are refused, so text mixing both alphabets fails. Line breaks
        // are refused too, because the standard decoder would otherwise skip them.
        if (c == '+' || c == '/' || c == '\n' || c == '\r') return false;
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    return Base64Decode(standard, out);
}

}  // namespace ovidra::platform
