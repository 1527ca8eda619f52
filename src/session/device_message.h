// The control-message envelope of the device stream: a JSON value, DES-ECB
// sealed under the session's 4-character device key plus 4 characters drawn
// per message, travelling as lower-case hex behind an 8-byte header.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/packet.h"

namespace ovidra::session {

// At most 2040 hex characters fit the packet buffer, so at most 1020 bytes of
// padded JSON text.
inline constexpr std::size_t MAX_MESSAGE_TEXT_BYTES = MAX_MESSAGE_HEX_CHARS / 2;
inline constexpr std::size_t DEVICE_KEY_CHARS = 4;
inline constexpr std::size_t KEY_SUFFIX_CHARS = 4;

enum class SealResult {
    Sealed,
    BadKey,   // device key or suffix not exactly 4 characters
    TooLong,  // padded text over MAX_MESSAGE_TEXT_BYTES
    CipherFailed,
};

enum class OpenResult {
    Opened,
    BadHeader,  // too short for its header, or not flag 50
    BadLength,  // length not 1..2040 and even, or more than the bytes given
    BadKey,
    BadHex,
    CipherFailed,  // not whole DES blocks
    BadJson,       // does not parse, or is not an object
};

// Four characters, each "0123456789abcdef"[rand() % 16] after seeding the
// generator with the current time (as every sealed message of this client).
std::string DrawKeySuffix();

// Writes `message` compactly (sorted keys, one line feed), pads it with 1..8
// spaces and seals it. `packet` becomes the whole packet: header + hex.
SealResult SealDeviceMessage(const Json::Value& message, std::string_view device_key,
                             std::vector<std::uint8_t>& packet);
// Same with a chosen suffix, for exact byte checks.
SealResult SealDeviceMessageWithSuffix(const Json::Value& message, std::string_view device_key,
                                       std::string_view key_suffix,
                                       std::vector<std::uint8_t>& packet);

// Opens a whole packet (header included). Bytes beyond the header's length
// are not read. The decrypted text counts up to its first zero byte; the
// trailing pad and line feed are whitespace to the parser.
OpenResult OpenDeviceMessage(std::span<const std::uint8_t> packet, std::string_view device_key,
                             Json::Value& message);

// A camera's request to end the session: `cmd` is the string "close" in any case.
bool IsCloseMessage(const Json::Value& message);

}  // namespace ovidra::session
