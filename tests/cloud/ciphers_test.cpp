/*
 * Exercises the cipher helpers from ciphers.h: DES and AES in ECB mode, MD5 and HMAC digests, hex
 * and Base64 codecs, space padding, and an RSA key pair with public-key encryption. Known-answer
 * vectors are kept as hex and turned into bytes by a local decoder. A raw OpenSSL AES helper and a
 * textbook RSA helper build ciphertexts with pads that the library functions would never emit, so
 * the decrypters' pad checks can be probed. Refusal cases preset the output to "untouched" and
 * check it afterwards, which pins the rule that a refused call leaves its output argument as it
 * was. The RSA fixture makes one key pair per suite, and every RSA test reads that shared pair.
 */
#include "cloud/ciphers.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>

namespace ovidra::cloud {
namespace {

// Vectors are written in hex; this decoder is deliberately separate from
// HexDecode so a fault there cannot hide one here.
std::string Bin(std::string_view hex) {
    std::string bytes;
    // Steps two characters at a time, and the i + 1 bound drops an odd trailing character, so
    // "ABC" yields the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // Base 16 parses each pair, for example "9B" to 155, which is then narrowed to a char.
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Single-block AES without any padding, straight from EVP, to craft inputs
// whose decrypted pad is exactly what a case needs.
std::string RawAes(bool encrypt, std::string_view key, std::string_view in) {
    // The context is owned by a unique_ptr, so it is freed on both the success path and the
    // failure path.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // Reserves the input size plus one block, the most EVP may write; it is trimmed later to the
    // bytes actually produced.
    std::string out(in.size() + 16, '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // With padding off, the input must be a whole number of 16-byte blocks, and decryption hands
    // back the pad bytes unchecked. The chain short-circuits, so no step runs after one fails.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &m) != 1) {
        // ADD_FAILURE marks the test failed but lets it continue, and the caller gets an empty
        // string.
        ADD_FAILURE() << "raw AES failed";
        return {};
    }
    // n from the update plus m from the final step is the true output length.
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// ---------------------------------------------------------------- DES

struct DesCase {
    // All three strings are hex for Bin; a cipher is as long as its plaintext because DES here
    // adds no padding.
    const char* key_hex;
    const char* plain_hex;
    const char* cipher_hex;
};

// Each vector is checked in both directions with the same out, so decryption must replace the
// ciphertext left in out rather than append to it.
TEST(CipherDes, KnownAnswersBothDirections) {
    const DesCase cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
        // "Now is the time for all " in three blocks.
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    };
    // The last vector spans three 8-byte blocks that ECB encrypts independently.
    for (const DesCase& c : cases) {
        SCOPED_TRACE(c.plain_hex);
        std::string out;
        ASSERT_TRUE(DesEcbEncrypt(Bin(c.key_hex), Bin(c.plain_hex), out));
        EXPECT_EQ(out, Bin(c.cipher_hex));
        ASSERT_TRUE(DesEcbDecrypt(Bin(c.key_hex), Bin(c.cipher_hex), out));
        EXPECT_EQ(out, Bin(c.plain_hex));
    }
}

// XOR with 0x01 flips the low bit of every key byte, for example 0x13 to 0x12; that is the DES
// parity bit, so the first vector's ciphertext must not change.
TEST(CipherDes, ParityBitsOfTheKeyAreIgnored) {
    std::string key = Bin("133457799BBCDFF1");
    for (char& b : key) b = static_cast<char>(b ^ 0x01);
    std::string out;
    ASSERT_TRUE(DesEcbEncrypt(key, Bin("0123456789ABCDEF"), out));
    EXPECT_EQ(out, Bin("85E813540F0AB405"));
}

TEST(CipherDes, TextKeyRoundTripOfSpacePaddedText) {
    // The loop variable is a copy so that PadWithSpaces can grow it. The lengths 0, 1, 7 and 100
    // pad to 8, 8, 8 and 104.
    for (std::string text :
         {std::string(), std::string("a"), std::string("{\"k\":1}"), std::string(100, 'z')}) {
        PadWithSpaces(text);
        std::string sealed;
        std::string opened;
        // An eight-character text key is used directly as the eight key bytes.
        ASSERT_TRUE(DesEcbEncrypt("k3yT3xt!", text, sealed));
        EXPECT_EQ(sealed.size(), text.size());
        // Guards against an encryption that returns its input unchanged.
        EXPECT_NE(sealed, text);
        ASSERT_TRUE(DesEcbDecrypt("k3yT3xt!", sealed, opened));
        EXPECT_EQ(opened, text);
    }
}

// Keys must be exactly 8 bytes and data a whole number of 8-byte blocks. Each case breaks one of
// these rules, and both directions must refuse it without writing out.
TEST(CipherDes, RefusesBadKeyOrPartialBlock) {
    struct Case {
        std::string key;
        std::string data;
    };
    const Case cases[] = {
        {"", std::string(8, 'a')},          {"1234567", std::string(8, 'a')},
        {"123456789", std::string(8, 'a')}, {"12345678", std::string(1, 'a')},
        {"12345678", std::string(7, 'a')},  {"12345678", std::string(9, 'a')},
        {"12345678", std::string(15, 'a')},
    };
    for (const Case& c : cases) {
        // The trace shows key size and data size, for example "7/8".
        SCOPED_TRACE(testing::Message() << c.key.size() << "/" << c.data.size());
        std::string out = "untouched";
        EXPECT_FALSE(DesEcbEncrypt(c.key, c.data, out));
        EXPECT_FALSE(DesEcbDecrypt(c.key, c.data, out));
        EXPECT_EQ(out, "untouched");
    }
}

// ---------------------------------------------------------------- AES

struct AesCase {
    const char* key_hex;
    const char* plain_hex;
    const char* cipher_hex;  // the unpadded blocks
};

// AesEcbEncrypt always adds a pad, so a block-aligned plaintext gains a full block of sixteen 0x10
// bytes. Because ECB encrypts blocks independently, the expected output is the vector's blocks
// followed by the raw encryption of that pad block under the same key.
TEST(CipherAes, KnownAnswersFollowedByAFullPadBlock) {
    const AesCase cases[] = {
        // FIPS-197 appendix C.1.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // SP 800-38A F.1.1, all four blocks.
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    };
    for (const AesCase& c : cases) {
        SCOPED_TRACE(c.plain_hex);
        const std::string key = Bin(c.key_hex);
        const std::string pad_block = RawAes(true, key, std::string(16, '\x10'));
        const std::string expected = Bin(c.cipher_hex) + pad_block;
        std::string out;
        ASSERT_TRUE(AesEcbEncrypt(key, Bin(c.plain_hex), out));
        EXPECT_EQ(out, expected);
        ASSERT_TRUE(AesEcbDecrypt(key, expected, out));
        EXPECT_EQ(out, Bin(c.plain_hex));
    }
}

TEST(CipherAes, RoundTripsAndPadsEveryLength) {
    const std::string key = "0123456789abcdef";
    // Lengths around 0, 16 and 32 cover the empty input, a partial block, an exact block and one
    // block plus a byte.
    for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33}) {
        SCOPED_TRACE(length);
        std::string plain;
        // i * 37 + 11, truncated to a char, gives varied byte values, including high ones.
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(i * 37 + 11);
        std::string sealed;
        ASSERT_TRUE(AesEcbEncrypt(key, plain, sealed));
        // A pad is always added, for example length 15 gives 16 bytes, 16 gives 32 and 0 gives 16.
        ASSERT_EQ(sealed.size(), (length / 16 + 1) * 16);
        // The pad must be PKCS#7 as any other decoder reads it.
        const std::size_t pad = sealed.size() - length;
        // The raw decryption keeps the pad bytes, so their value can be checked: length 17 seals
        // to 32 bytes, so the plaintext must be followed by fifteen bytes of value 15.
        EXPECT_EQ(RawAes(false, key, sealed), plain + std::string(pad, static_cast<char>(pad)));
        std::string opened;
        ASSERT_TRUE(AesEcbDecrypt(key, sealed, opened));
        EXPECT_EQ(opened, plain);
    }
}

// Each plaintext is encrypted raw with no padding, so the decrypter sees exactly the pad the case
// builds. Accepted cases must return the first opened_size bytes; refused ones must leave out
// untouched.
TEST(CipherAes, ChecksThePadOnDecryption) {
    struct Case {
        const char* name;
        std::string plain;  // raw, already padded or deliberately not
        bool accepted;
        // How many leading bytes of plain remain once the pad is stripped.
        std::size_t opened_size;
    };
    const std::string body(15, 'q');
    // A pad value must be 1 to 16 with that many equal bytes at the end. Only the final block is
    // read as pad: a first block of 0x10 bytes is kept as data in an accepted case, and it does
    // not save a bad final block.
    const Case cases[] = {
        {"one pad byte", body + "\x01", true, 15},
        {"whole pad block", std::string(16, '\x10'), true, 0},
        {"four pad bytes", std::string(12, 'q') + "\x04\x04\x04\x04", true, 12},
        {"two blocks", std::string(16, 'q') + body + "\x01", true, 31},
        {"pad byte zero", body + std::string(1, '\0'), false, 0},
        {"pad byte seventeen", body + "\x11", false, 0},
        {"pad byte 0xff", body + "\xff", false, 0},
        {"inconsistent pad", std::string(13, 'q') + "\x02\x03\x03", false, 0},
        {"sixteen claimed, one differs", "\x0f" + std::string(15, '\x10'), false, 0},
        {"bad pad after a good block", std::string(16, '\x10') + body + std::string(1, '\0'), false,
         0},
    };
    const std::string key = "fedcba9876543210";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        EXPECT_EQ(AesEcbDecrypt(key, RawAes(true, key, c.plain), out), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(out, c.plain.substr(0, c.opened_size));
        } else {
            EXPECT_EQ(out, "untouched");
        }
    }
}

TEST(CipherAes, RefusesBadLengthsAndKeys) {
    const std::string key = "0123456789abcdef";
    std::string out = "untouched";
    // A ciphertext must be a non-empty multiple of 16, since even empty plaintext seals to one
    // block.
    for (std::size_t length : {0, 1, 15, 17, 31}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(AesEcbDecrypt(key, std::string(length, 'c'), out));
    }
    // Only 16-byte keys are accepted, so 32 bytes is refused as well as 8, 15 and 17. One out is
    // shared by every call and checked once at the end.
    for (std::size_t key_length : {0, 8, 15, 17, 32}) {
        SCOPED_TRACE(key_length);
        const std::string bad_key(key_length, 'k');
        EXPECT_FALSE(AesEcbEncrypt(bad_key, "plain", out));
        EXPECT_FALSE(AesEcbDecrypt(bad_key, std::string(16, 'c'), out));
    }
    EXPECT_EQ(out, "untouched");
}

// ---------------------------------------------------------------- digests

TEST(CipherDigest, Md5SuiteOfRfc1321) {
    // Digests are compared as lowercase hex strings, and the first case covers empty input.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [data, digest] : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(Md5Hex(data), digest);
    }
}

struct HmacCase {
    std::string key;
    std::string data;
    // A null entry means the case has no expected value for that algorithm, and the check is
    // skipped.
    const char* md5;
    const char* sha1;
};

TEST(CipherDigest, HmacCasesOfRfc2202) {
    // Eighty bytes is longer than the 64-byte block of both MD5 and SHA-1, so HMAC must hash the
    // key before using it.
    const std::string long_key(80, '\xaa');
    const HmacCase cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {std::string(20, '\x0b'), "Hi There", nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6",
         nullptr},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), nullptr,
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Bin("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c",
         nullptr},
        {std::string(20, '\x0c'), "Test With Truncation", nullptr,
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {long_key, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // An empty key is still a key.
        {"", "", "74e6f7298a9c2d168935f58c001bad88", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const HmacCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key.size() << " byte key, " << c.data);
        if (c.md5 != nullptr) {
            EXPECT_EQ(HmacMd5Hex(c.key, c.data), c.md5);
        }
        if (c.sha1 != nullptr) {
            EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.sha1);
        }
    }
}

// ---------------------------------------------------------------- hex

TEST(CipherHex, EncodesLowerCaseAndDecodesEitherCase) {
    // The encoder writes lowercase digits, and empty input gives an empty string.
    EXPECT_EQ(HexEncode(""), "");
    EXPECT_EQ(HexEncode(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
    // Decoding accepts mixed case, and an empty string decodes to no bytes.
    const std::pair<const char*, std::string> accepted[] = {
        {"", ""},
        {"00017f80abff", std::string("\x00\x01\x7f\x80\xab\xff", 6)},
        {"ABcdEf", "\xab\xcd\xef"},
    };
    for (const auto& [hex, bytes] : accepted) {
        SCOPED_TRACE(hex);
        std::string out = "untouched";
        ASSERT_TRUE(HexDecode(hex, out));
        EXPECT_EQ(out, bytes);
    }
    // Refused inputs are odd lengths, non-hex letters, surrounding spaces, a 0x prefix and a sign;
    // out must stay untouched.
    for (const char* hex : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "-1"}) {
        SCOPED_TRACE(hex);
        std::string out = "untouched";
        EXPECT_FALSE(HexDecode(hex, out));
        EXPECT_EQ(out, "untouched");
    }
}

// ---------------------------------------------------------------- Base64

TEST(CipherBase64, VectorsOfRfc4648BothDirections) {
    // One leftover byte encodes to two characters plus "==", and two leftover bytes encode to
    // three characters plus "=".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64Encode(plain), text);
        std::string out = "untouched";
        ASSERT_TRUE(Base64Decode(text, out));
        EXPECT_EQ(out, plain);
    }
}

TEST(CipherBase64, EveryByteValueAndTheUpperAlphabet) {
    // The bits of 0xfb 0xff 0xbf split into the sextets 62, 63, 62, 63, which are the two
    // characters after the digits in the alphabet.
    EXPECT_EQ(Base64Encode("\xfb\xff\xbf"), "+/+/");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 256, 255 and 254 leave remainders 1, 0 and 2 when divided by 3, which covers every tail
    // shape.
    for (std::size_t cut : {256, 255, 254}) {
        const std::string bytes = all.substr(0, cut);
        const std::string text = Base64Encode(bytes);
        // Length is ceil(cut / 3) * 4, for example 256 bytes give 344 characters, and the encoder
        // inserts no line breaks.
        EXPECT_EQ(text.size(), (cut + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        std::string out;
        ASSERT_TRUE(Base64Decode(text, out));
        EXPECT_EQ(out, bytes);
    }
}

TEST(CipherBase64, DecoderAcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool accepted;
        const char* bytes;
    };
    // The decoder skips LF and CRLF anywhere, even inside the padding, and accepts input with no
    // padding at all. It refuses a lone CR, spaces, tabs, the URL-safe alphabet, NUL, non-ASCII
    // bytes, surplus or partial "=", data after padding, and a single leftover character such as
    // "Z" or "Zm9vY".
    const Case cases[] = {
        {"Zm9v\nYmFy", true, "foobar"},
        {"Zm9v\r\nYmFy\r\n", true, "foobar"},
        {"\nZm9vYg==\n", true, "foob"},
        {"Zm9vYg=\n=", true, "foob"},
        {"Zm9vYg", true, "foob"},
        {"Zm9vYmE", true, "fooba"},
        {"\r\n\n", true, ""},
        {"Zm9v\rYmFy", false, nullptr},
        {"Zm9vYmFy\r", false, nullptr},
        {"Zm9v YmFy", false, nullptr},
        {"Zm9v\tYmFy", false, nullptr},
        {"Zm9v*mFy", false, nullptr},
        {"Zm9v-_Fy", false, nullptr},
        {std::string("Zm9v\0mFy", 8), false, nullptr},
        {"Zm9v\xc3\xa9mFy", false, nullptr},
        {"Zg===", false, nullptr},
        {"Zg==Zg==", false, nullptr},
        {"Zm8=Zm8=", false, nullptr},
        {"Zg=a", false, nullptr},
        {"Z", false, nullptr},
        {"Zm9vY", false, nullptr},
        {"Zm9vY==", false, nullptr},
        {"=", false, nullptr},
        {"==", false, nullptr},
        {"Zm9v=", false, nullptr},
        {"Zg=", false, nullptr},
        {"Zm8==", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string out = "untouched";
        EXPECT_EQ(Base64Decode(c.text, out), c.accepted);
        // On success out holds the decoded bytes; on refusal it must be untouched.
        EXPECT_EQ(out, c.accepted ? c.bytes : "untouched");
    }
}

// ---------------------------------------------------------------- space padding

TEST(CipherPad, PadsWithOneToEightSpaces) {
    // The pad always adds 1 to 8 spaces, so a length that is already a multiple of 8 gains a whole
    // 8, for example 8 becomes 16.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {16, 24},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        const std::string original(before, 'x');
        std::string text = original;
        PadWithSpaces(text);
        ASSERT_EQ(text.size(), after);
        EXPECT_EQ(text.substr(0, before), original);
        // The original text must be kept, and only spaces may follow it.
        EXPECT_EQ(text.find_first_not_of(' ', before), std::string::npos);
    }
}

// ---------------------------------------------------------------- RSA

class CipherRsa : public ::testing::Test {
protected:
    // Runs once before the suite, so every test shares one generated pair.
    static void SetUpTestSuite() { ASSERT_TRUE(s_Pair.GenerateOrReuse()); }

    // Textbook m^e mod n, for ciphertexts that carry a deliberately bad pad.
    static std::string RawPublic(const std::string& message) {
        using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
        BIGNUM* n_raw = nullptr;
        BIGNUM* e_raw = nullptr;
        // Parses the pair's hex forms back into numbers. BN_hex2bn allocates into the raw
        // pointers, which the next lines take ownership of.
        BN_hex2bn(&n_raw, s_Pair.ModulusHex().c_str());
        BN_hex2bn(&e_raw, s_Pair.ExponentHex().c_str());
        Bn n(n_raw, BN_free);
        Bn e(e_raw, BN_free);
        // The message is read as a big-endian unsigned integer.
        Bn m(BN_bin2bn(reinterpret_cast<const unsigned char*>(message.data()),
                       static_cast<int>(message.size()), nullptr),
             BN_free);
        Bn c(BN_new(), BN_free);
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
        std::string out(128, '\0');
        if (!n || !e || !m || !c || !ctx ||
            BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()) != 1 ||
            BN_bn2binpad(c.get(), reinterpret_cast<unsigned char*>(out.data()), 128) != 128) {
            ADD_FAILURE() << "raw RSA failed";
        }
        return out;
    }

    // The pair that every RSA test uses; it is defined below.
    static RsaKeyPair s_Pair;
};

RsaKeyPair CipherRsa::s_Pair;

TEST_F(CipherRsa, HexFormsOfA1024BitKey) {
    EXPECT_TRUE(s_Pair.Valid());
    EXPECT_EQ(s_Pair.ExponentHex(), "010001");
    const std::string modulus = s_Pair.ModulusHex();
    // 256 uppercase hex digits are 128 bytes, a first digit of at least 8 means the top bit is
    // set, and an odd last digit means the modulus is odd.
    ASSERT_EQ(modulus.size(), 256u);
    EXPECT_EQ(modulus.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_GE(modulus[0], '8');  // exactly 1024 bits
    EXPECT_TRUE(std::string("13579BDF").find(modulus.back()) != std::string::npos);  // odd
}

TEST_F(CipherRsa, PublicEncryptFromHexThenDecrypt) {
    std::string lower = s_Pair.ModulusHex();
    // The lowercase modulus and the exponent written without its leading zero show that
    // RsaPublicEncrypt accepts either case and odd-length hex.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& plain : {std::string(), std::string("k"),
                                     std::string("0123456789abcdef"), std::string(117, '\x7e')}) {
        SCOPED_TRACE(plain.size());
        std::string first;
        std::string second;
        ASSERT_TRUE(RsaPublicEncrypt(s_Pair.ExponentHex(), s_Pair.ModulusHex(), plain, first));
        ASSERT_TRUE(RsaPublicEncrypt("10001", lower, plain, second));
        EXPECT_EQ(first.size(), 128u);
        // Encryptions of the same plaintext differ, and both must still decrypt to it.
        EXPECT_NE(first, second);  // random padding, never deterministic
        std::string opened = "untouched";
        ASSERT_TRUE(s_Pair.Decrypt(first, opened));
        EXPECT_EQ(opened, plain);
        ASSERT_TRUE(s_Pair.Decrypt(second, opened));
        EXPECT_EQ(opened, plain);
    }
    std::string out;
    EXPECT_FALSE(
        RsaPublicEncrypt(s_Pair.ExponentHex(), s_Pair.ModulusHex(), std::string(118, 'x'), out));
}

TEST_F(CipherRsa, ReuseKeepsTheKeyAndAFreshPairDiffers) {
    const std::string modulus = s_Pair.ModulusHex();
    // Calling GenerateOrReuse on a valid pair keeps its key.
    ASSERT_TRUE(s_Pair.GenerateOrReuse());
    EXPECT_EQ(s_Pair.ModulusHex(), modulus);

    RsaKeyPair fresh;
    // A default-constructed pair has no key: it reports empty hex forms and refuses to decrypt
    // without touching out.
    EXPECT_FALSE(fresh.Valid());
    EXPECT_EQ(fresh.ModulusHex(), "");
    EXPECT_EQ(fresh.ExponentHex(), "");
    std::string out = "untouched";
    EXPECT_FALSE(fresh.Decrypt(std::string(128, 'x'), out));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(fresh.GenerateOrReuse());
    EXPECT_NE(fresh.ModulusHex(), modulus);
}

TEST_F(CipherRsa, PublicEncryptRefusesBadKeys) {
    const std::string e = s_Pair.ExponentHex();
    const std::string n = s_Pair.ModulusHex();
    // Cases cover an empty exponent or modulus, non-hex text, a sign, a 0x prefix, a trailing
    // space, one digit replaced by G with the length kept at 256, and a zero modulus written
    // either short or full length.
    const std::pair<std::string, std::string> cases[] = {
        {e, ""},
        {"", n},
        {e, "not hex at all"},
        {"xyz", n},
        {e, "-" + n},
        {e, "0x" + n},
        {e, n + " "},
        {e, n.substr(0, 100) + "G" + n.substr(101)},
        {e, "0"},
        {e, std::string(256, '0')},
    };
    for (const auto& [exponent, modulus] : cases) {
        SCOPED_TRACE(exponent + " / " + modulus);
        std::string out = "untouched";
        EXPECT_FALSE(RsaPublicEncrypt(exponent, modulus, "secret", out));
        EXPECT_EQ(out, "untouched");
    }
}

TEST_F(CipherRsa, DecryptRefusesGarbage) {
    struct Case {
        const char* name;
        std::string cipher;
        bool padding_only;  // a well-formed number whose only fault is its pad
    };
    // 128 minus the two header bytes, seven pad bytes and the zero separator leaves 118 filler
    // bytes, so the block fills the modulus. Seven pad bytes is one fewer than PKCS#1 v1.5 type 2
    // requires.
    const std::string filler(128 - 2 - 7 - 1, 'p');
    // Cases that are not pad faults have a wrong length, or a value of all 0xff bytes, which is at
    // least any 1024-bit modulus.
    const Case cases[] = {
        {"empty", "", false},
        {"one byte", "\x01", false},
        {"one short", std::string(127, '\x01'), false},
        {"one long", std::string(129, '\x01'), false},
        {"above the modulus", std::string(128, '\xff'), false},
        {"signature block type",
         RawPublic(std::string("\x00\x01", 2) + std::string(125, '\xff') + std::string(1, '\0')),
         true},
        {"no separator", RawPublic(std::string("\x00\x02", 2) + std::string(126, '\x55')), true},
        {"short padding string",
         RawPublic(std::string("\x00\x02", 2) + "1234567" + std::string(1, '\0') + filler), true},
    };
    // OpenSSL 3.2 and later answer a bad PKCS#1 pad with a synthetic message
    // instead of an error, which hides exactly these cases.
    const bool pad_errors_reported = OpenSSL_version_num() < 0x30200000L;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        const bool opened = s_Pair.Decrypt(c.cipher, out);
        // Decrypt still runs for every case. Only the pad-only cases on a library that masks pad
        // errors skip the checks.
        if (c.padding_only && !pad_errors_reported) continue;
        EXPECT_FALSE(opened);
        EXPECT_EQ(out, "untouched");
    }
}

}  // namespace
}  // namespace ovidra::cloud
