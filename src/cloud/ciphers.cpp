/*
 * Wraps OpenSSL 3 in string-based helpers: DES and AES-128 in ECB mode, MD5 and HMAC digests as
 * lower-case hex, hex coding, RSA PKCS#1 v1.5 sealing under a public key given as hex texts, and
 * the client's own RSA key pair. Each OpenSSL object is held by a unique_ptr with a matching
 * deleter, so every early return frees whatever was made so far. The anonymous namespace does the
 * work, and the exported functions forward to it, some after checking lengths. Failure shows as
 * false or an empty string, and each bool function assigns its output only after every step has
 * succeeded.
 */
#include "cloud/ciphers.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace ovidra::cloud {

// Defined out of line, so the header needs only the opaque type from openssl/types.h.
void EvpPkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

namespace {

// Each deleter below pairs an OpenSSL type with its own free function, so the aliases release
// objects on every return path.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct OsslStringDeleter {
    void operator()(char* text) const { OPENSSL_free(text); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamDeleter>;
using OsslStringPtr = std::unique_ptr<char, OsslStringDeleter>;

// DES block and key length in bytes, and the step PadWithSpaces pads to.
constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kAesBlock = 16;
// GenerateRsaKey makes client keys of this size with this public exponent.
constexpr std::size_t kRsaBits = 1024;
constexpr unsigned long kRsaExponent = 65537;

// OpenSSL takes unsigned bytes. The mutable overload writes straight into the string's buffer, so
// that string must already have its final size.
const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

// Value 0..15 of a hex digit in either case, for example 'B' gives 11, or -1 for any other
// character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text passes, so callers that need digits check emptiness themselves.
bool AllHex(std::string_view text) {
    for (char c : text) {
        if (HexValue(c) < 0) return false;
    }
    return true;
}

// OpenSSL's EVP interfaces count in int.
bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Adapts OpenSSL's byte buffers to HexEncode.
std::string HexOf(const unsigned char* bytes, std::size_t size) {
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Serves both directions. The buffer gets one extra block because padding can add up to 16 bytes:
// 20 bytes in leave 16 from the update call and 16 from the final call, 32 in all. The FitsInt
// test keeps both the input length and that buffer size within int.
bool AesEcb(bool encrypt, std::string_view key16, std::string_view in, std::string& out) {
    if (key16.size() != kAesBlock || !FitsInt(in.size() + kAesBlock)) return false;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    // ECB takes no IV, hence the null pointer; the last argument picks the direction.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, Bytes(key16), nullptr,
                          encrypt ? 1 : 0) != 1) {
        return false;
    }
    // PKCS#7 is EVP's default padding; the final call rejects a malformed pad.
    std::string result(in.size() + kAesBlock, '\0');
    int written = 0;
    int final_written = 0;
    // The final call writes behind the update's bytes. On encryption it adds the pad; on
    // decryption it checks and strips it.
    if (EVP_CipherUpdate(ctx.get(), Bytes(result), &written, Bytes(in),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), Bytes(result) + written, &final_written) != 1) {
        return false;
    }
    // Trims the spare block down to the bytes actually written.
    result.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    out = std::move(result);
    return true;
}

// The low-level DES calls avoid loading the legacy provider into the shared
// library context; OpenSSL 3 only marks them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool DesEcb(bool encrypt, std::string_view key8, std::string_view in, std::string& out) {
    // No padding here, so any length that is not whole blocks is refused. An empty input passes
    // and yields an empty output.
    if (key8.size() != kDesBlock || in.size() % kDesBlock != 0) return false;
    DES_cblock key_block;
    std::copy(key8.begin(), key8.end(), key_block);
    DES_key_schedule schedule;
    // The unchecked form skips parity and weak-key tests, so any 8 bytes serve as a key.
    DES_set_key_unchecked(&key_block, &schedule);
    std::string result(in.size(), '\0');
    // Each 8-byte block is handled on its own, with no chaining between blocks.
    for (std::size_t at = 0; at < in.size(); at += kDesBlock) {
        DES_cblock block_in;
        DES_cblock block_out;
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), kDesBlock, block_in);
        DES_ecb_encrypt(&block_in, &block_out, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::copy_n(block_out, kDesBlock, result.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Key material is wiped from the stack before returning; the early return above happens before
    // any key copy exists.
    OPENSSL_cleanse(&schedule, sizeof(schedule));
    OPENSSL_cleanse(&key_block, sizeof(key_block));
    out = std::move(result);
    return true;
}
#pragma GCC diagnostic pop

// Returns an empty string on any failure. A successful MAC is never empty, so empty always means
// failure.
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    if (md == nullptr || !FitsInt(key.size())) return {};
    // OpenSSL gives a null key pointer its own meaning, so an empty key still
    // points somewhere.
    static const unsigned char kNoKey = 0;
    const unsigned char* key_bytes = key.empty() ? &kNoKey : Bytes(key);
    // The buffer is sized for the largest digest; mac_size reports the bytes used, 20 for SHA-1
    // and 16 for MD5.
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    if (HMAC(md, key_bytes, static_cast<int>(key.size()), Bytes(data), data.size(), mac.data(),
             &mac_size) == nullptr) {
        return {};
    }
    return HexOf(mac.data(), mac_size);
}

// The cap of 4096 digits bounds numbers to 16384 bits. BN_hex2bn returns how many characters it
// consumed, so a full count confirms the whole text was read. Whatever it allocated is freed on a
// mismatch.
bool ParseHexBn(std::string_view hex, BnPtr& bn) {
    // BN_hex2bn would stop quietly at the first stray character and takes a
    // leading '-', so the text is checked in full first.
    if (hex.empty() || !AllHex(hex) || hex.size() > 16384 / 4) return false;
    const std::string text(hex);
    BIGNUM* raw = nullptr;
    if (BN_hex2bn(&raw, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(raw);
        return false;
    }
    bn.reset(raw);
    return true;
}

// Parses e and n, passes them to OpenSSL as named parameters and builds a key with the public-key
// selection, so no private part is needed. Returns null at the first failing step.
EvpPkeyPtr RsaPublicKey(std::string_view exponent_hex, std::string_view modulus_hex) {
    BnPtr e;
    BnPtr n;
    if (!ParseHexBn(exponent_hex, e) || !ParseHexBn(modulus_hex, n)) return nullptr;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        EVP_PKEY_free(raw);
        return nullptr;
    }
    return EvpPkeyPtr(raw);
}

// The pairwise check tests that the public and private halves of a key belong together. A null or
// non-RSA key fails, which is what sends the first GenerateOrReuse into generation.
bool KeyIsSound(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

// Sets the exponent, bit count and generation mode on one context, then generates. Returns null
// when any step fails.
EvpPkeyPtr GenerateRsaKey() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr e(BN_new());
    if (!ctx || !e || BN_set_word(e.get(), kRsaExponent) != 1 ||
        EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(kRsaBits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) != 1) {
        EVP_PKEY_free(raw);
        return nullptr;
    }
    return EvpPkeyPtr(raw);
}

// Reads the named parameter as a BIGNUM and writes it as BN_bn2hex's upper-case hex. Returns empty
// for a null key or a missing parameter. The BIGNUM and the OpenSSL string are both freed by their
// wrappers.
std::string BnParamHex(EVP_PKEY* key, const char* name) {
    if (key == nullptr) return {};
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return {};
    BnPtr bn(raw);
    OsslStringPtr hex(BN_bn2hex(bn.get()));
    return hex ? std::string(hex.get()) : std::string();
}

}  // namespace

// 13 characters gain 3 spaces and become 16. 16 gain 8 and become 24. Empty text becomes 8 spaces.
void PadWithSpaces(std::string& text) {
    text.append(kDesBlock - text.size() % kDesBlock, ' ');
}

bool DesEcbEncrypt(std::string_view key8, std::string_view plain, std::string& out) {
    return DesEcb(true, key8, plain, out);
}

bool DesEcbDecrypt(std::string_view key8, std::string_view cipher, std::string& out) {
    return DesEcb(false, key8, cipher, out);
}

bool AesEcbEncrypt(std::string_view key16, std::string_view plain, std::string& out) {
    return AesEcb(true, key16, plain, out);
}

bool AesEcbDecrypt(std::string_view key16, std::string_view cipher, std::string& out) {
    // Rejects empty and partial-block ciphertext before any OpenSSL call; AesEcb's final step then
    // checks the pad.
    if (cipher.empty() || cipher.size() % kAesBlock != 0) return false;
    return AesEcb(false, key16, cipher, out);
}

// One-shot digest in the default library context. MD5's 16 bytes give 32 hex characters, or empty
// text on failure.
std::string Md5Hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t digest_size = 0;
    if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest.data(),
                     &digest_size) != 1) {
        return {};
    }
    return HexOf(digest.data(), digest_size);
}

std::string HmacSha1Hex(std::string_view key, std::string_view data) {
    return Hmac(EVP_sha1(), key, data);
}

std::string HmacMd5Hex(std::string_view key, std::string_view data) {
    return Hmac(EVP_md5(), key, data);
}

// High nibble first, so byte 0xA5 becomes "a5".
std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}

// Empty input decodes to empty output and succeeds. On a bad pair the function returns false
// before touching `out`.
bool HexDecode(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // "3F" gives 3 << 4 | 15 = 63.
        bytes += static_cast<char>((high << 4) | low);
    }
    out = std::move(bytes);
    return true;
}

// Parses the key afresh on each call. The first encrypt call, with a null buffer, only reports the
// largest output size; the second encrypts and sets size to the real length. PKCS#1 v1.5 makes
// OpenSSL refuse plain text longer than the modulus size less 11 bytes.
bool RsaPublicEncrypt(std::string_view exponent_hex, std::string_view modulus_hex,
                      std::string_view plain, std::string& out) {
    EvpPkeyPtr key = RsaPublicKey(exponent_hex, modulus_hex);
    if (!key) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    std::size_t size = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, Bytes(plain), plain.size()) != 1) {
        return false;
    }
    std::string result(size, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), Bytes(result), &size, Bytes(plain), plain.size()) != 1) {
        return false;
    }
    result.resize(size);
    out = std::move(result);
    return true;
}

// BN_cmp also refuses an exponent not below the modulus. At 512 bits the modulus is 64 bytes,
// which leaves 53 for plain text, well over the 16-character key. The trial sealing then runs the
// same path SealBiz uses.
bool RsaPublicKeyUsable(std::string_view exponent_hex, std::string_view modulus_hex) {
    BnPtr e;
    BnPtr n;
    if (!ParseHexBn(exponent_hex, e) || !ParseHexBn(modulus_hex, n)) return false;
    // e = 0 or 1 seals nothing; an even e or n is no RSA key; a short n
    // cannot carry the 16-character AES key with its PKCS#1 padding.
    if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || !BN_is_odd(n.get()) ||
        BN_num_bits(n.get()) < static_cast<int>(kMinServiceKeyBits) ||
        BN_cmp(e.get(), n.get()) >= 0)
        return false;
    std::string sealed;
    // The trial sealing's output is thrown away; only its success counts.
    return RsaPublicEncrypt(exponent_hex, modulus_hex, "0123456789abcdef", sealed);
}

// Keeps m_Key when it passes the pairwise check, otherwise replaces it. A failed generation leaves
// m_Key null, so Valid then reports false.
bool RsaKeyPair::GenerateOrReuse() {
    if (KeyIsSound(m_Key.get())) return true;
    m_Key = GenerateRsaKey();
    return m_Key != nullptr;
}

// Tests only that a key is present, not that it is consistent.
bool RsaKeyPair::Valid() const {
    return m_Key != nullptr;
}

// Both hex getters return empty text when no key is held.
std::string RsaKeyPair::ExponentHex() const {
    return BnParamHex(m_Key.get(), OSSL_PKEY_PARAM_RSA_E);
}

std::string RsaKeyPair::ModulusHex() const {
    return BnParamHex(m_Key.get(), OSSL_PKEY_PARAM_RSA_N);
}

// A 1024-bit key gives key_size 128, so a 127-byte cipher is refused before decryption. The two
// decrypt calls follow the size-then-data pattern of RsaPublicEncrypt; the first size is an upper
// bound and the second the real length.
bool RsaKeyPair::Decrypt(std::string_view cipher, std::string& out) const {
    if (!m_Key) return false;
    // PKCS#1 ciphertexts are exactly the modulus size; OpenSSL would accept
    // shorter ones as small numbers.
    const int key_size = EVP_PKEY_get_size(m_Key.get());
    if (key_size <= 0 || cipher.size() != static_cast<std::size_t>(key_size)) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_Key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    std::size_t size = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, Bytes(cipher), cipher.size()) != 1) {
        return false;
    }
    std::string result(size, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), Bytes(result), &size, Bytes(cipher), cipher.size()) != 1) {
        return false;
    }
    result.resize(size);
    out = std::move(result);
    return true;
}

}  // namespace ovidra::cloud
