// The cloud service's side of the request envelope, written on OpenSSL 3 for
// the stand-in alone. Every function reports failure by its return value.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ovidra::sim::wire {

inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
inline constexpr std::string_view ALNUM_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Length of the DES key text that leads an own-key body, and of the drawn
// half that leads a session-key body.
inline constexpr size_t OWN_KEY_CHARS = 8;
inline constexpr size_t SESSION_SALT_CHARS = 4;
inline constexpr size_t KEY_VALUE_CHARS = 4;
inline constexpr size_t AES_KEY_CHARS = 16;

// --- encodings ---------------------------------------------------------------
std::string HexLower(std::string_view bytes);
std::string HexUpper(std::string_view bytes);
// Either case; an odd length or a non-hex character is refused.
bool HexDecode(std::string_view hex, std::string& bytes);

std::string Base64Encode(std::string_view bytes);
// Skips line feeds and carriage returns; refuses any other stray character,
// more than two "=" and alphabet characters after "=".
bool Base64Decode(std::string_view text, std::string& bytes);

// Characters drawn from `alphabet` with OpenSSL's generator.
std::string RandomText(size_t length, std::string_view alphabet);

// --- ciphers -----------------------------------------------------------------
// Single DES, ECB, no padding: `key` is 8 bytes (parity ignored), the data a
// multiple of 8 bytes.
bool DesEcbEncrypt(std::string_view key, std::string_view plain, std::string& cipher);
bool DesEcbDecrypt(std::string_view key, std::string_view cipher, std::string& plain);

// Appends 1..8 spaces so the length becomes a multiple of 8.
std::string PadWithSpaces(std::string text);

// AES-128-ECB with PKCS#7 padding; `key` is 16 bytes.
bool AesEcbEncrypt(std::string_view key, std::string_view plain, std::string& cipher);
bool AesEcbDecrypt(std::string_view key, std::string_view cipher, std::string& plain);

// Lower-case hex HMAC-SHA1.
std::string HmacSha1Hex(std::string_view key, std::string_view data);

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// An RSA key pair of the service.
class RsaKeyPair {
public:
    // A fresh 1024-bit key with exponent 65537; null key on failure.
    static RsaKeyPair Generate();

    bool Valid() const { return m_Key != nullptr; }
    // Upper-case hex, as the handshake hands them out.
    std::string ExponentHex() const;
    std::string ModulusHex() const;
    // PKCS#1 v1.5.
    bool Decrypt(std::string_view cipher, std::string& plain) const;

private:
    PkeyPtr m_Key;
};

// PKCS#1 v1.5 encryption under a public key given as hex texts (either case).
bool RsaEncrypt(std::string_view exponent_hex, std::string_view modulus_hex, std::string_view plain,
                std::string& cipher);

// --- envelope ----------------------------------------------------------------
// Opened text with the padding spaces removed. The padded text must end in a
// space; that is what tells a right key from a wrong one.
bool OpenOwnKey(std::string_view body, std::string& text);
bool OpenSessionKey(std::string_view body, std::string_view key_value, std::string& text);

// Answers: `key_text` is the 8 (own-key) or 4 (session-key) characters that
// lead the body. The variants without it draw them at random.
bool SealOwnKeyWith(std::string_view key_text, std::string_view text, std::string& body);
bool SealSessionKeyWith(std::string_view key_value, std::string_view salt, std::string_view text,
                        std::string& body);
std::string SealOwnKey(std::string_view text);
std::string SealSessionKey(std::string_view key_value, std::string_view text);

// Parameter text "name:value&name:value": split on "&", then at the first
// ":". Names are letters, digits and "_"; values may hold anything but
// control characters other than tab, CR and LF. Anything else is refused
// whole.
using ParamMap = std::map<std::string, std::string>;
bool ParseParams(std::string_view text, ParamMap& params);

// A payload sealed for a client: `sk` carries the AES key text under the
// client's RSA key, `biz` the text under the AES key.
struct SealedPayload {
    std::string sk;   // Base64
    std::string biz;  // Base64
};
bool SealPayload(std::string_view exponent_hex, std::string_view modulus_hex,
                 std::string_view aes_key_text, std::string_view text, SealedPayload& sealed);
// Opens `sk`/`biz` with the service's private key; returns the AES key text too.
bool OpenPayload(const RsaKeyPair& key, std::string_view sk, std::string_view biz,
                 std::string& aes_key_text, std::string& text);

}  // namespace ovidra::sim::wire
