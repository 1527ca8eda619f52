#include "sim/wire.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

// Single DES lives only in the legacy provider of EVP; the low-level calls
// need no provider configuration, at the price of a deprecation warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <cstring>

namespace ovidra::sim::wire {
namespace {

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Also the DES key length, since DesEcb requires an 8-byte key.
constexpr size_t DES_BLOCK_BYTES = 8;
constexpr size_t AES_KEY_BYTES = 16;
// Bounds on a client's public key, so a hostile request cannot make the
// service spend long on a huge modulus.
constexpr int MIN_MODULUS_BITS = 512;
// Checked in RsaEncrypt after the modulus has been parsed.
constexpr int MAX_MODULUS_BITS = 4096;

// These deleters let unique_ptr free OpenSSL objects on every early return.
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
struct OpensslStringDeleter {
    void operator()(char* text) const { OPENSSL_free(text); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// Accepts either case; -1 marks a non-hex character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters per byte, high nibble first: 0x3c gives "3c" or "3C".
std::string Hex(std::string_view bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

// The key must be exactly 8 bytes and the input a non-empty multiple of 8. Each block is processed
// on its own and nothing is padded or unpadded, so callers pad. The unchecked key setup ignores
// parity, so any 8 bytes, such as text characters, serve as a key.
bool DesEcb(std::string_view key, std::string_view in, std::string& out, bool encrypt) {
    if (key.size() != DES_BLOCK_BYTES || in.empty() || in.size() % DES_BLOCK_BYTES != 0) {
        return false;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    DES_cblock key_block;
    std::memcpy(key_block, key.data(), DES_BLOCK_BYTES);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key_block, &schedule);
    std::string result(in.size(), '\0');
    for (size_t offset = 0; offset < in.size(); offset += DES_BLOCK_BYTES) {
        DES_cblock input;
        DES_cblock output;
        std::memcpy(input, in.data() + offset, DES_BLOCK_BYTES);
        DES_ecb_encrypt(&input, &output, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(result.data() + offset, output, DES_BLOCK_BYTES);
    }
    OPENSSL_cleanse(&schedule, sizeof(schedule));
#pragma GCC diagnostic pop
    out = std::move(result);
    return true;
}

// EVP's default PKCS#7 padding applies: encrypting 20 bytes yields 32, 16 yields 32 and an empty
// input yields 16. Decrypting needs a non-empty multiple of 16 and fails at Final on bad padding.
// `result` keeps room for that extra block.
bool AesEcb(std::string_view key, std::string_view in, std::string& out, bool encrypt) {
    if (key.size() != AES_KEY_BYTES) return false;
    if (!encrypt && (in.empty() || in.size() % 16 != 0)) return false;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key_bytes, nullptr,
                          encrypt ? 1 : 0) != 1) {
        return false;
    }
    std::string result(in.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    auto* dst = reinterpret_cast<unsigned char*>(result.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &written,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1) {
        return false;
    }
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &final_written) != 1) return false;
    result.resize(static_cast<size_t>(written + final_written));
    out = std::move(result);
    return true;
}

// At most 2048 hex digits, all checked first; BN_hex2bn must also report the whole text as
// consumed.
BnPtr BnFromHex(std::string_view hex) {
    if (hex.empty() || hex.size() > 2048) return nullptr;
    for (char c : hex) {
        if (HexValue(c) < 0) return nullptr;
    }
    std::string text(hex);
    BIGNUM* bn = nullptr;
    if (BN_hex2bn(&bn, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(bn);
        return nullptr;
    }
    return BnPtr(bn);
}

// Returns an empty string for a null key, a missing parameter or a failed conversion.
std::string BnParamHex(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    BnPtr owned(bn);
    std::unique_ptr<char, OpensslStringDeleter> hex(BN_bn2hex(bn));
    return hex ? std::string(hex.get()) : std::string();
}

// One DES block is 16 hex characters, hence the length check. Every trailing space is removed, so
// text that ended in spaces loses them: "ab" sealed as "ab" plus 6 spaces opens to "ab".
bool OpenWithKey(std::string_view key, std::string_view hex, std::string& text) {
    if (hex.size() % (DES_BLOCK_BYTES * 2) != 0) return false;
    std::string cipher;
    if (!HexDecode(hex, cipher)) return false;
    std::string plain;
    if (!DesEcb(key, cipher, plain, false)) return false;
    // The seal always ends in at least one padding space.
    if (plain.back() != ' ') return false;
    size_t end = plain.find_last_not_of(' ');
    // A plaintext of spaces only opens as empty text.
    plain.resize(end == std::string::npos ? 0 : end + 1);
    text = std::move(plain);
    return true;
}

bool IsNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// User texts (feedback, names) may hold line breaks and tabs; other control
// bytes mark a text opened with the wrong key.
bool IsValueChar(unsigned char c) {
    // Allows 0x20 through 0xff except 0x7f, and below 0x20 only tab, CR and LF, so UTF-8 bytes
    // pass.
    return c >= 0x20 ? c != 0x7f : (c == '\t' || c == '\r' || c == '\n');
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

std::string HexLower(std::string_view bytes) {
    return Hex(bytes, "0123456789abcdef");
}

std::string HexUpper(std::string_view bytes) {
    return Hex(bytes, "0123456789ABCDEF");
}

// Fails on odd length or any non-hex character, with `bytes` left untouched.
bool HexDecode(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexValue(hex[i]);
        int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    bytes = std::move(out);
    return true;
}

// Standard Base64 with '=' padding: one trailing byte gives two characters and "==", two give
// three characters and "=", so "M" becomes "TQ==".
std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t triple = (static_cast<unsigned char>(bytes[i]) << 16) |
                          (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(BASE64_ALPHABET[(triple >> 18) & 0x3f]);
        out.push_back(BASE64_ALPHABET[(triple >> 12) & 0x3f]);
        out.push_back(BASE64_ALPHABET[(triple >> 6) & 0x3f]);
        out.push_back(BASE64_ALPHABET[triple & 0x3f]);
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t triple = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) triple |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(BASE64_ALPHABET[(triple >> 18) & 0x3f]);
        out.push_back(BASE64_ALPHABET[(triple >> 12) & 0x3f]);
        out.push_back(rest == 2 ? BASE64_ALPHABET[(triple >> 6) & 0x3f] : '=');
        out.push_back('=');
    }
    return out;
}

// Skips CR and LF, takes 6 bits per symbol and emits a byte whenever 8 are gathered; leftover bits
// are dropped. "TQ==" gives 12 bits, one byte 0x4d, 4 bits dropped. Input without padding is
// accepted when its symbol count mod 4 is 2 or 3.
bool Base64Decode(std::string_view text, std::string& bytes) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t accumulator = 0;
    int bits = 0;
    size_t symbols = 0;  // alphabet characters and "="
    size_t pads = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            if (++pads > 2) return false;
            ++symbols;
            continue;
        }
        size_t value = BASE64_ALPHABET.find(c);
        // Any alphabet character after a '=' is refused, so padding can only end the text.
        if (value == std::string_view::npos || pads > 0) return false;
        ++symbols;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xff));
        }
    }
    // A lone sixth bit group cannot end a byte; padding must fill the quad.
    if (symbols % 4 == 1) return false;
    // Padding must complete a quad: "TQ=" has 3 symbols and is refused.
    if (pads > 0 && symbols % 4 != 0) return false;
    bytes = std::move(out);
    return true;
}

// The limit is the largest multiple of the alphabet size not above 256: with 16 characters nothing
// is rejected, with 62 bytes 248 to 255 are discarded. A failing RAND_bytes is retried.
std::string RandomText(size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    // Rejection keeps every character equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    while (out.size() < length) {
        std::array<unsigned char, 64> pool{};
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) continue;
        for (unsigned char byte : pool) {
            if (byte >= limit) continue;
            out.push_back(alphabet[byte % alphabet.size()]);
            if (out.size() == length) break;
        }
    }
    return out;
}

bool DesEcbEncrypt(std::string_view key, std::string_view plain, std::string& cipher) {
    return DesEcb(key, plain, cipher, true);
}

bool DesEcbDecrypt(std::string_view key, std::string_view cipher, std::string& plain) {
    return DesEcb(key, cipher, plain, false);
}

// Always adds 1 to 8 spaces: 5 characters get 3, 8 characters get a full 8. OpenWithKey relies on
// this trailing space.
std::string PadWithSpaces(std::string text) {
    size_t pad = DES_BLOCK_BYTES - text.size() % DES_BLOCK_BYTES;
    text.append(pad, ' ');
    return text;
}

bool AesEcbEncrypt(std::string_view key, std::string_view plain, std::string& cipher) {
    return AesEcb(key, plain, cipher, true);
}

bool AesEcbDecrypt(std::string_view key, std::string_view cipher, std::string& plain) {
    return AesEcb(key, cipher, plain, false);
}

// Returns 40 lowercase hex characters, or an empty string if HMAC fails.
std::string HmacSha1Hex(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_len = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
             &digest_len) == nullptr) {
        return {};
    }
    return HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest_len));
}

RsaKeyPair RsaKeyPair::Generate() {
    RsaKeyPair pair;
    // A failed generation leaves m_Key null, which Decrypt refuses and for which the hex getters
    // return empty strings.
    pair.m_Key.reset(EVP_RSA_gen(1024));
    return pair;
}

std::string RsaKeyPair::ExponentHex() const {
    return BnParamHex(m_Key.get(), OSSL_PKEY_PARAM_RSA_E);
}

std::string RsaKeyPair::ModulusHex() const {
    return BnParamHex(m_Key.get(), OSSL_PKEY_PARAM_RSA_N);
}

bool RsaKeyPair::Decrypt(std::string_view cipher, std::string& plain) const {
    if (!m_Key || cipher.empty()) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_Key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    size_t out_len = 0;
    // The first call only sizes the output; the second fills it and sets the real length used
    // below.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, in, cipher.size()) != 1) return false;
    std::string out(out_len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in,
                         cipher.size()) != 1) {
        return false;
    }
    out.resize(out_len);
    plain = std::move(out);
    return true;
}

// The modulus must have 512 to 4096 bits and be odd; the exponent must be odd, above 1 and below
// the modulus. A public key is built from n and e. With PKCS#1 v1.5 the cipher is as long as the
// modulus in bytes, and the plaintext may be at most that length minus 11, or encryption fails.
bool RsaEncrypt(std::string_view exponent_hex, std::string_view modulus_hex, std::string_view plain,
                std::string& cipher) {
    BnPtr e = BnFromHex(exponent_hex);
    BnPtr n = BnFromHex(modulus_hex);
    if (!e || !n) return false;
    int bits = BN_num_bits(n.get());
    if (bits < MIN_MODULUS_BITS || bits > MAX_MODULUS_BITS || !BN_is_odd(n.get()) ||
        !BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_cmp(e.get(), n.get()) >= 0) {
        return false;
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return false;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr from_ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !from_ctx || EVP_PKEY_fromdata_init(from_ctx.get()) != 1) return false;
    EVP_PKEY* raw_key = nullptr;
    if (EVP_PKEY_fromdata(from_ctx.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return false;
    }
    PkeyPtr key(raw_key);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    size_t out_len = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, in, plain.size()) != 1) return false;
    std::string out(out_len, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in,
                         plain.size()) != 1) {
        return false;
    }
    out.resize(out_len);
    cipher = std::move(out);
    return true;
}

// The first OWN_KEY_CHARS characters of the body are the DES key itself and the rest is hex; the
// body must hold more than the key.
bool OpenOwnKey(std::string_view body, std::string& text) {
    if (body.size() <= OWN_KEY_CHARS) return false;
    return OpenWithKey(body.substr(0, OWN_KEY_CHARS), body.substr(OWN_KEY_CHARS), text);
}

// The DES key is key_value followed by the salt at the front of the body; DesEcb accepts only 8
// bytes, so both lengths must add up to 8 for anything to open.
bool OpenSessionKey(std::string_view body, std::string_view key_value, std::string& text) {
    if (key_value.size() != KEY_VALUE_CHARS || body.size() <= SESSION_SALT_CHARS) return false;
    std::string key(key_value);
    key.append(body.substr(0, SESSION_SALT_CHARS));
    return OpenWithKey(key, body.substr(SESSION_SALT_CHARS), text);
}

// key_text is used directly as the DES key and is repeated in clear at the front of the body,
// ahead of lowercase hex.
bool SealOwnKeyWith(std::string_view key_text, std::string_view text, std::string& body) {
    std::string cipher;
    if (key_text.size() != OWN_KEY_CHARS ||
        !DesEcbEncrypt(key_text, PadWithSpaces(std::string(text)), cipher)) {
        return false;
    }
    body.assign(key_text);
    body += HexLower(cipher);
    return true;
}

bool SealSessionKeyWith(std::string_view key_value, std::string_view salt, std::string_view text,
                        std::string& body) {
    if (key_value.size() != KEY_VALUE_CHARS || salt.size() != SESSION_SALT_CHARS) return false;
    std::string key(key_value);
    key.append(salt);
    std::string cipher;
    if (!DesEcbEncrypt(key, PadWithSpaces(std::string(text)), cipher)) return false;
    body.assign(salt);
    body += HexLower(cipher);
    return true;
}

std::string SealOwnKey(std::string_view text) {
    std::string body;
    // A random key of hex digits; on failure the body is returned empty.
    SealOwnKeyWith(RandomText(OWN_KEY_CHARS, HEX_DIGITS), text, body);
    return body;
}

std::string SealSessionKey(std::string_view key_value, std::string_view text) {
    std::string body;
    SealSessionKeyWith(key_value, RandomText(SESSION_SALT_CHARS, HEX_DIGITS), text, body);
    return body;
}

// "a:1&b:x y" gives a → "1", b → "x y"; a value may contain ':' since only the first one splits.
// Empty text, an empty piece such as a trailing '&' or "&&", a missing colon, an empty name, a bad
// character or a repeated name fails the whole parse.
bool ParseParams(std::string_view text, ParamMap& params) {
    if (text.empty()) return false;
    ParamMap out;
    size_t start = 0;
    // After the last piece start becomes size + 1 and ends the loop; a trailing '&' leaves start
    // equal to size, an empty piece that is refused.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        size_t colon = piece.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string_view name = piece.substr(0, colon);
        std::string_view value = piece.substr(colon + 1);
        for (unsigned char c : name) {
            if (!IsNameChar(c)) return false;
        }
        for (unsigned char c : value) {
            if (!IsValueChar(c)) return false;
        }
        if (!out.emplace(std::string(name), std::string(value)).second) return false;
        start = end + 1;
    }
    params = std::move(out);
    return true;
}

// The AES key must be 16 bytes. It is RSA-wrapped into `sk` and used to encrypt the text into
// `biz`, and both are Base64-coded.
bool SealPayload(std::string_view exponent_hex, std::string_view modulus_hex,
                 std::string_view aes_key_text, std::string_view text, SealedPayload& sealed) {
    std::string sk_cipher;
    std::string biz_cipher;
    if (aes_key_text.size() != AES_KEY_BYTES ||
        !RsaEncrypt(exponent_hex, modulus_hex, aes_key_text, sk_cipher) ||
        !AesEcbEncrypt(aes_key_text, text, biz_cipher)) {
        return false;
    }
    sealed.sk = Base64Encode(sk_cipher);
    sealed.biz = Base64Encode(biz_cipher);
    return true;
}

bool OpenPayload(const RsaKeyPair& key, std::string_view sk, std::string_view biz,
                 std::string& aes_key_text, std::string& text) {
    std::string sk_cipher;
    std::string biz_cipher;
    std::string aes_key;
    std::string plain;
    // The unwrapped key must be 16 bytes; it is returned along with the text.
    if (!Base64Decode(sk, sk_cipher) || !Base64Decode(biz, biz_cipher) ||
        !key.Decrypt(sk_cipher, aes_key) || aes_key.size() != AES_KEY_BYTES ||
        !AesEcbDecrypt(aes_key, biz_cipher, plain)) {
        return false;
    }
    aes_key_text = std::move(aes_key);
    text = std::move(plain);
    return true;
}

}  // namespace ovidra::sim::wire
