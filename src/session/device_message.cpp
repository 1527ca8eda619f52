/*
 * Seals JSON control messages for the device stream and opens them again. To seal, the message is
 * written compactly, padded with spaces and DES-ECB encrypted under the 4-character device key
 * joined to a 4-character per-message suffix, then hex-encoded behind a header that carries the
 * suffix and the hex length. Opening reverses each step and takes the suffix from the received
 * header, so only the device key has to be shared. SealDeviceMessage draws a fresh suffix and
 * delegates, while the suffix variant fixes it for byte-exact checks.
 */
#include "session/device_message.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cloud/ciphers.h"
#include "cloud/json_util.h"

namespace ovidra::session {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string DrawKeySuffix() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string suffix;
    // Each of the four characters is one of the 16 entries of kHexDigits, chosen by rand() % 16.
    for (std::size_t i = 0; i < KEY_SUFFIX_CHARS; ++i) suffix += kHexDigits[std::rand() % 16];
    return suffix;
}

SealResult SealDeviceMessage(const Json::Value& message, std::string_view device_key,
                             std::vector<std::uint8_t>& packet) {
    return SealDeviceMessageWithSuffix(message, device_key, DrawKeySuffix(), packet);
}

SealResult SealDeviceMessageWithSuffix(const Json::Value& message, std::string_view device_key,
                                       std::string_view key_suffix,
                                       std::vector<std::uint8_t>& packet) {
    // Both halves must be exactly 4 characters, because together they form the 8-character cipher
    // key and the suffix is copied into a fixed 4-byte header field.
    if (device_key.size() != DEVICE_KEY_CHARS || key_suffix.size() != KEY_SUFFIX_CHARS) {
        return SealResult::BadKey;
    }
    std::string text = cloud::WriteCompactJson(message);
    cloud::PadWithSpaces(text);
    // Checked after padding because the padded text is what gets encrypted: 1020 bytes become 2040
    // hex characters, the most the length field and buffer allow.
    if (text.size() > MAX_MESSAGE_TEXT_BYTES) return SealResult::TooLong;

    std::string key(device_key);
    key += key_suffix;
    std::string cipher;
    if (!cloud::DesEcbEncrypt(key, text, cipher)) return SealResult::CipherFailed;
    const std::string hex = cloud::HexEncode(cipher);

    DeviceMessageHeader header;
    // The length counts hex characters, twice the cipher bytes, so it is at most 2040 and fits an
    // int16.
    header.length = static_cast<std::int16_t>(hex.size());
    std::memcpy(header.key_suffix.data(), key_suffix.data(), KEY_SUFFIX_CHARS);
    const auto head = WriteDeviceMessageHeader(header);
    // assign discards whatever the caller's vector held before, so packet ends up as exactly
    // header plus hex.
    packet.assign(head.begin(), head.end());
    packet.insert(packet.end(), hex.begin(), hex.end());
    return SealResult::Sealed;
}

OpenResult OpenDeviceMessage(std::span<const std::uint8_t> packet, std::string_view device_key,
                             Json::Value& message) {
    DeviceMessageHeader header;
    if (!ParseDeviceMessageHeader(packet, header)) return OpenResult::BadHeader;
    if (header.length <= 0 || static_cast<std::size_t>(header.length) > MAX_MESSAGE_HEX_CHARS ||
        header.length % 2 != 0 ||
        packet.size() - DEVICE_MESSAGE_HEADER_BYTES < static_cast<std::size_t>(header.length)) {
        return OpenResult::BadLength;
    }
    if (device_key.size() != DEVICE_KEY_CHARS) return OpenResult::BadKey;

    const std::string_view hex(
        reinterpret_cast<const char*>(packet.data()) + DEVICE_MESSAGE_HEADER_BYTES,
        static_cast<std::size_t>(header.length));
    std::string cipher;
    if (!cloud::HexDecode(hex, cipher)) return OpenResult::BadHex;

    std::string key(device_key);
    key.append(header.key_suffix.data(), header.key_suffix.size());
    std::string plain;
    if (!cloud::DesEcbDecrypt(key, cipher, plain)) return OpenResult::CipherFailed;

    const std::string_view text(plain.data(), std::strlen(plain.c_str()));
    Json::Value parsed;
    if (!cloud::ParseJson(text, parsed) || !parsed.isObject()) return OpenResult::BadJson;
    message = std::move(parsed);
    return OpenResult::Opened;
}

bool IsCloseMessage(const Json::Value& message) {
    return cloud::StatusIs(cloud::StringMember(message, "cmd"), "close");
}

}  // namespace ovidra::session
