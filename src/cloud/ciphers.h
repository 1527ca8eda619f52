// Cipher primitives of the cloud envelope, all on OpenSSL 3.
// Every function reports failure by its return value; nothing throws.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base64.h"

namespace ovidra::cloud {

// Appends 1..8 spaces so the length becomes a multiple of 8 (a full block of
// spaces when it already is one).
void PadWithSpaces(std::string& text);

// Single DES in ECB mode. The key is the 8 bytes of an 8-character key text
// (parity bits ignored). Input length must be a multiple of 8; no padding.
bool DesEcbEncrypt(std::string_view key8, std::string_view plain, std::string& out);
bool DesEcbDecrypt(std::string_view key8, std::string_view cipher, std::string& out);

// AES-128-ECB with PKCS#7 padding; key is exactly 16 bytes. Decryption fails on
// a length that is not a positive multiple of 16 or on a malformed pad.
bool AesEcbEncrypt(std::string_view key16, std::string_view plain, std::string& out);
bool AesEcbDecrypt(std::string_view key16, std::string_view cipher, std::string& out);

// Lower-case hex digests.
std::string Md5Hex(std::string_view data);
std::string HmacSha1Hex(std::string_view key, std::string_view data);
std::string HmacMd5Hex(std::string_view key, std::string_view data);

// Lower-case hex, two digits a byte. Decoding accepts either case and fails on
// an odd length or a character that is not a hex digit.
std::string HexEncode(std::string_view bytes);
bool HexDecode(std::string_view hex, std::string& out);

// The platform's Base64 (standard alphabet, "=" padding).
using platform::Base64Decode;
using platform::Base64Encode;

// PKCS#1 v1.5 encryption under a public key given as hex exponent and modulus.
bool RsaPublicEncrypt(std::string_view exponent_hex, std::string_view modulus_hex,
                      std::string_view plain, std::string& out);

// A public key the envelope can seal with: hex texts of an odd exponent of
// at least 3 and an odd modulus of at least kMinServiceKeyBits above it, and
// a trial sealing works.
inline constexpr std::size_t kMinServiceKeyBits = 512;
bool RsaPublicKeyUsable(std::string_view exponent_hex, std::string_view modulus_hex);

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// The client's RSA-1024 key pair (e = 65537).
class RsaKeyPair {
public:
    // Reuses the current pair when it passes the consistency check, otherwise
    // generates a new one.
    bool GenerateOrReuse();
    bool Valid() const;
    // Upper-case hex as OpenSSL's BN_bn2hex writes it ("010001" for 65537).
    std::string ExponentHex() const;
    std::string ModulusHex() const;
    // PKCS#1 v1.5 decryption with the private half.
    bool Decrypt(std::string_view cipher, std::string& out) const;

private:
    EvpPkeyPtr m_Key;
};

}  // namespace ovidra::cloud
