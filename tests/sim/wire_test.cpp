// Fixed vectors for the stand-in's own envelope code. Vectors not taken from
// FIPS or RFC documents were computed with the openssl command-line tool
// (enc -des-ecb with the legacy provider, enc -aes-128-ecb, dgst -hmac).
#include "sim/wire.h"

#include <gtest/gtest.h>

#include <cctype>

namespace ovidra::sim::wire {
namespace {

// Hex to bytes for the vectors. A bad vector records a failure naming the hex, yet the function
// still returns, so the test carries on with whatever HexDecode left in out.
std::string Bytes(std::string_view hex) {
    std::string out;
    EXPECT_TRUE(HexDecode(hex, out)) << hex;
    return out;
}

// Each vector is checked both ways: encryption must give the listed cipher, then decrypting that
// cipher must give the plain bytes back. The second vector spans three 8-byte blocks, each
// encrypted on its own.
TEST(SimWireDes, KnownAnswers) {
    struct Case {
        const char* key_hex;
        const char* plain_hex;
        const char* cipher_hex;
    };
    const Case cases[] = {
        // The classic worked example of single DES.
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        // FIPS 81 ECB example: "Now is the time for all ".
        {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    };
    for (const Case& c : cases) {
        std::string cipher;
        // ASSERT inside the loop ends the whole test at the first refused call, since the
        // comparisons after it would read an empty string.
        ASSERT_TRUE(DesEcbEncrypt(Bytes(c.key_hex), Bytes(c.plain_hex), cipher));
        EXPECT_EQ(HexLower(cipher), c.cipher_hex);
        std::string plain;
        ASSERT_TRUE(DesEcbDecrypt(Bytes(c.key_hex), cipher, plain));
        EXPECT_EQ(HexLower(plain), c.plain_hex);
    }
}

// Taken together, keys must be exactly 8 bytes and data a non-empty whole number of 8-byte blocks,
// for decryption as for encryption.
TEST(SimWireDes, RefusesBadSizes) {
    std::string out;
    EXPECT_FALSE(DesEcbEncrypt("1234567", "abcdefgh", out));    // short key
    EXPECT_FALSE(DesEcbEncrypt("12345678", "abcdefg", out));    // partial block
    EXPECT_FALSE(DesEcbDecrypt("12345678", "", out));           // nothing
    EXPECT_FALSE(DesEcbDecrypt("123456789", "abcdefgh", out));  // long key
}

// An own-key body is 8 key characters followed by the DES-ECB cipher in hex. Opening uses those 8
// characters as the key, drops the trailing padding and returns the text. The first case shows the
// key bytes need not be printable.
TEST(SimWireEnvelope, OpensOwnKeyBodiesMadeElsewhere) {
    struct Case {
        std::string body;
        const char* text;
    };
    // Sizes in the second case: 8 key characters plus 32 digits, so 16 bytes and two blocks,
    // holding the 12 text characters and 4 spaces.
    const Case cases[] = {
        // The FIPS 81 example as a body: the raw key bytes lead, its padding
        // space is the last character of "all ".
        {Bytes("0123456789abcdef") + "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53",
         "Now is the time for all"},
        // "cl:pc&cv:2.0" padded with four spaces under key text "1a2b3c4d".
        {"1a2b3c4d6750d37d1f3446752d80b3648b550e90", "cl:pc&cv:2.0"},
        // Upper-case hex is read as well.
        {"1a2b3c4d6750D37D1F3446752D80B3648B550E90", "cl:pc&cv:2.0"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(OpenOwnKey(c.body, text)) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

// For a session body the key text is keyValue followed by the drawn half, which is also the first
// 4 characters of the body. Here 48 digits follow it: 24 bytes, three blocks, holding the
// 20-character text plus 4 spaces.
TEST(SimWireEnvelope, OpensSessionKeyBodyMadeElsewhere) {
    // keyValue "Ab3x", drawn half "9f0e": key text "Ab3x9f0e".
    const std::string body = "9f0ea475b7bf7925c371c09f061ef6c042160fe224f0da177b39";
    std::string text;
    ASSERT_TRUE(OpenSessionKey(body, "Ab3x", text));
    EXPECT_EQ(text, "tm:1700000000&pv:2.0");
    // Another keyValue opens to bytes without the padding space.
    std::string wrong;
    // The padding space is the only sign of a right key, so a wrong keyValue makes the call fail
    // rather than return garbage.
    EXPECT_FALSE(OpenSessionKey(body, "Zb3x", wrong));
    // DES ignores the low bit of each key byte: "Ab3y" is the same key.
    ASSERT_TRUE(OpenSessionKey(body, "Ab3y", wrong));
    EXPECT_EQ(wrong, text);
}

// Sealing with a given key makes the output fixed. The JSON text is 15 characters, padded with one
// space to 16 bytes, so the body is 8 key characters plus 32 lowercase digits, 40 in all.
TEST(SimWireEnvelope, SealsAnswersByteExactly) {
    std::string body;
    ASSERT_TRUE(SealOwnKeyWith("c0ffee42", R"({"status":"OK"})", body));
    EXPECT_EQ(body, "c0ffee4273954c54a442e2339cc00a2ba1563a9c");

    // With the drawn half fixed, the seal gives exactly the body opened in the test above, so seal
    // and open agree in both directions.
    ASSERT_TRUE(SealSessionKeyWith("Ab3x", "9f0e", "tm:1700000000&pv:2.0", body));
    EXPECT_EQ(body, "9f0ea475b7bf7925c371c09f061ef6c042160fe224f0da177b39");
}

// Length n gets 8 - n % 8 spaces, so 0 gets 8, 7 gets 1 and 8 gets a whole block of 8.
TEST(SimWireEnvelope, PadsOneToEightSpaces) {
    const struct {
        size_t length;
        size_t padded;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}};
    for (const auto& c : cases) {
        std::string padded = PadWithSpaces(std::string(c.length, 'x'));
        EXPECT_EQ(padded.size(), c.padded) << c.length;
        // Spaces are only appended: the text stays in front unchanged, and every character after
        // it is a space.
        EXPECT_EQ(padded.find_first_not_of('x'), c.length);
        EXPECT_EQ(padded.find_last_not_of(' '), c.length == 0 ? std::string::npos : c.length - 1);
    }
    // An 8-character text becomes two blocks: 8 key characters + 32 digits.
    EXPECT_EQ(SealOwnKey("a:bcdefg").size(), 8u + 32u);
}

// Without a given key the seals draw their own, and the drawn characters are lowercase hex digits,
// the same alphabet as the cipher digits. The text holds spaces, '=', '+', '/' and extra ':' to
// show they survive sealing unchanged.
TEST(SimWireEnvelope, RandomSealsUseTheirAlphabetAndRoundTrip) {
    const std::string text = "uid:7&name:a b=c+d/e&token:Zm9v";
    std::string own = SealOwnKey(text);
    EXPECT_EQ(own.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string opened;
    ASSERT_TRUE(OpenOwnKey(own, opened));
    EXPECT_EQ(opened, text);

    // Only the drawn half is random here; keyValue comes from the caller and must be given again
    // to open.
    std::string session = SealSessionKey("Q9zZ", text);
    EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(OpenSessionKey(session, "Q9zZ", opened));
    EXPECT_EQ(opened, text);
}

// Refusals: an empty body, a key with no cipher, 39 digits (an odd count), 38 digits (30 after the
// key, 15 bytes, not a whole block), a non-hex digit, and a key whose decryption lacks the padding
// space.
TEST(SimWireEnvelope, RefusesMalformedBodies) {
    const std::string good = "1a2b3c4d6750d37d1f3446752d80b3648b550e90";
    const std::string bodies[] = {
        "",
        "1a2b3c4d",                                  // key only
        good.substr(0, good.size() - 1),             // odd digit count
        good.substr(0, good.size() - 2),             // partial block
        "1a2b3c4d6750d37d1f3446752d80b3648b550e9g",  // not hex
        "9a2b3c4d6750d37d1f3446752d80b3648b550e90",  // other key: no padding space
    };
    for (const std::string& body : bodies) {
        std::string text;
        EXPECT_FALSE(OpenOwnKey(body, text)) << body;
    }
    std::string text;
    // Only the 4-character drawn half, with no cipher after it.
    EXPECT_FALSE(OpenSessionKey("9f0e", "Ab3x", text));
    // Here 28 digits follow the drawn half, 14 bytes and not a whole block, and the
    // three-character keyValue makes a key text of only 7 characters; either alone is enough to
    // refuse.
    EXPECT_FALSE(OpenSessionKey("9f0ea475b7bf7925c371c09f061ef6c0", "Ab3", text));
}

// Each RFC 4648 pair is checked both ways. Padding follows what is left over a multiple of 3
// bytes: "f" leaves 1 and gets two '=', "fo" leaves 2 and gets one.
TEST(SimWireBase64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        std::string decoded;
        ASSERT_TRUE(Base64Decode(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, plain);
    }
    // Five non-text bytes are one full group of 3 plus 2 over, so four symbols, then three symbols
    // and one '='; the output uses both '+' and '/'.
    std::string binary = Bytes("00fffe3e3f");
    EXPECT_EQ(Base64Encode(binary), "AP/+Pj8=");
}

TEST(SimWireBase64, DecodingSkipsLineBreaksAndRefusesTheRest) {
    std::string decoded;
    // CR and LF anywhere are skipped before the length and padding are checked.
    ASSERT_TRUE(Base64Decode("Zm9v\nYmFy\r\n", decoded));
    EXPECT_EQ(decoded, "foobar");
    // Refused: a space, a symbol outside the alphabet, three '=', data after '=', counts of 5 and
    // 3 symbols, and padding with no data.
    const char* refused[] = {"Zm9v YmFy", "Zm9v*mFy", "Zg===", "Zg=a", "Zm9vY", "Zg=", "===="};
    for (const char* text : refused) {
        EXPECT_FALSE(Base64Decode(text, decoded)) << text;
    }
}

// The 16-byte key means AES-128. PKCS#7 always adds 1 to 16 bytes, so 16 plain bytes become 32
// cipher bytes, and only the first block matches the published vector.
TEST(SimWireAes, KnownAnswers) {
    // FIPS 197 C.1: the first block; PKCS#7 then adds a whole pad block.
    std::string cipher;
    ASSERT_TRUE(AesEcbEncrypt(Bytes("000102030405060708090a0b0c0d0e0f"),
                              Bytes("00112233445566778899aabbccddeeff"), cipher));
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(HexLower(cipher.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");

    // The 13-character text pads to one 16-byte block and the empty text becomes a whole pad
    // block, so both encode to 24 Base64 characters ending in "==".
    const std::pair<const char*, const char*> texts[] = {
        {"010001:C0FFEE", "OGUJwOoOuuUYe6HEGq6uJA=="},
        {"", "jmTOhz8XTbskI/zYFFgOFQ=="},
    };
    for (const auto& [plain, encoded] : texts) {
        ASSERT_TRUE(AesEcbEncrypt("abcdefghijklmnop", plain, cipher));
        EXPECT_EQ(Base64Encode(cipher), encoded);
        std::string raw;
        std::string opened;
        ASSERT_TRUE(Base64Decode(encoded, raw));
        ASSERT_TRUE(AesEcbDecrypt("abcdefghijklmnop", raw, opened));
        EXPECT_EQ(opened, plain);
    }
}

// Keys must be 16 bytes, and cipher for decryption whole 16-byte blocks.
TEST(SimWireAes, RefusesBadKeysAndPadding) {
    std::string out;
    EXPECT_FALSE(AesEcbEncrypt("short", "x", out));
    std::string raw;
    ASSERT_TRUE(Base64Decode("OGUJwOoOuuUYe6HEGq6uJA==", raw));
    // Fifteen bytes, one short of a block.
    EXPECT_FALSE(AesEcbDecrypt("abcdefghijklmnop", raw.substr(0, 15), out));
    // Under another key the last byte is no valid PKCS#7 padding.
    EXPECT_FALSE(AesEcbDecrypt("abcdefghijklmnoq", raw, out) && out == "010001:C0FFEE");
}

// Results are the 20-byte SHA-1 HMAC as 40 lowercase hex digits.
TEST(SimWireHmac, Vectors) {
    // RFC 2202 test case 2, then the client secret over the identity text and
    // over a token input (openssl dgst -sha1 -hmac).
    EXPECT_EQ(HmacSha1Hex("Jefe", "what do ya want for nothing?"),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(HmacSha1Hex("m3dKe8vQo5rT@wXa@", "pczenlat2.02.0"),
              "026e8de7203c8c8062886511049ae7df5e232339");
    EXPECT_EQ(HmacSha1Hex("m3dKe8vQo5rT@wXa@", "2.017000000002.0pc"),
              "72e0bd40e3423414bba607530a495bf747de7f28");
}

TEST(SimWireRsa, KeyShapeAndRoundTrip) {
    RsaKeyPair pair = RsaKeyPair::Generate();
    ASSERT_TRUE(pair.Valid());
    EXPECT_EQ(pair.ExponentHex(), "010001");
    std::string modulus = pair.ModulusHex();
    // 256 upper-case digits are a 128-byte modulus.
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(modulus.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    std::string lower = modulus;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // RsaEncrypt takes the public key as hex text and must accept either case of digit. Each
    // cipher is as long as the modulus, 128 bytes.
    for (const std::string& mod : {modulus, lower}) {
        std::string cipher;
        ASSERT_TRUE(RsaEncrypt("010001", mod, "0123456789abcdef", cipher));
        EXPECT_EQ(cipher.size(), 128u);
        std::string plain;
        ASSERT_TRUE(pair.Decrypt(cipher, plain));
        EXPECT_EQ(plain, "0123456789abcdef");
    }
}

TEST(SimWireRsa, RefusesUnusableKeysAndCiphertexts) {
    RsaKeyPair pair = RsaKeyPair::Generate();
    std::string modulus = pair.ModulusHex();
    std::string cipher;
    EXPECT_FALSE(RsaEncrypt("", modulus, "x", cipher));
    EXPECT_FALSE(RsaEncrypt("010001", "", "x", cipher));
    EXPECT_FALSE(RsaEncrypt("01000G", modulus, "x", cipher));
    EXPECT_FALSE(RsaEncrypt("010001", "C0FFEE", "x", cipher));                   // far too small
    EXPECT_FALSE(RsaEncrypt("010001", modulus + "0", "x", cipher));              // even modulus
    // A 120-byte message is refused though it is shorter than the 128-byte modulus, so the
    // encryption needs room beyond the message itself.
    EXPECT_FALSE(RsaEncrypt("010001", modulus, std::string(120, 'x'), cipher));  // too long

    std::string plain;
    // 128 bytes of 0x01 do not decrypt to a well-formed message, and an empty cipher is not the
    // modulus size.
    EXPECT_FALSE(pair.Decrypt(std::string(128, '\x01'), plain));
    EXPECT_FALSE(pair.Decrypt("", plain));
}

// SealPayload encrypts the text with AES-ECB under the given 16-byte key and puts it in biz as
// Base64, which is why biz equals the AES vector above. sk carries the AES key, which only the
// matching private key recovers.
TEST(SimWirePayload, SealsForAClientAndOpensWithTheKey) {
    RsaKeyPair pair = RsaKeyPair::Generate();
    SealedPayload sealed;
    ASSERT_TRUE(SealPayload(pair.ExponentHex(), pair.ModulusHex(), "abcdefghijklmnop",
                            "010001:C0FFEE", sealed));
    EXPECT_EQ(sealed.biz, "OGUJwOoOuuUYe6HEGq6uJA==");
    std::string aes_key;
    std::string text;
    ASSERT_TRUE(OpenPayload(pair, sealed.sk, sealed.biz, aes_key, text));
    EXPECT_EQ(aes_key, "abcdefghijklmnop");
    EXPECT_EQ(text, "010001:C0FFEE");

    RsaKeyPair other = RsaKeyPair::Generate();
    // Another pair's private key cannot recover the AES key from sk, "!!" is not Base64, and a
    // 5-byte AES key is refused at sealing.
    EXPECT_FALSE(OpenPayload(other, sealed.sk, sealed.biz, aes_key, text));
    EXPECT_FALSE(OpenPayload(pair, sealed.sk, "!!", aes_key, text));
    EXPECT_FALSE(SealPayload(pair.ExponentHex(), pair.ModulusHex(), "short", "x", sealed));
}

// Pairs "key:value" are joined by '&' and split at the first colon. Keys are non-empty, without
// spaces and unique. Values may be empty and may hold colons, UTF-8 bytes, CR, LF and tab, but no
// other control byte, NUL or DEL. Empty text, empty pairs, a leading or trailing '&' and a pair
// without a colon are refused.
TEST(SimWireParams, ParsesTable) {
    struct Case {
        std::string text;
        bool ok;
        ParamMap params;
    };
    const Case cases[] = {
        {"uid:7", true, {{"uid", "7"}}},
        {"cl:pc&cv:2.0&pv:2.0", true, {{"cl", "pc"}, {"cv", "2.0"}, {"pv", "2.0"}}},
        // Split at the first colon; Base64 and time values pass unescaped.
        {"sk:ab+/cd==&t:12:30:00", true, {{"sk", "ab+/cd=="}, {"t", "12:30:00"}}},
        {"name:&x:1", true, {{"name", ""}, {"x", "1"}}},
        {"nick:caf\xC3\xA9 bar", true, {{"nick", "caf\xC3\xA9 bar"}}},
        {"", false, {}},
        {"uid", false, {}},
        {":7", false, {}},
        {"uid:7&", false, {}},
        {"&uid:7", false, {}},
        {"uid:7&&x:1", false, {}},
        {"u id:7", false, {}},
        {"uid:7&uid:8", false, {}},
        {"msg:line one\r\nline\ttwo", true, {{"msg", "line one\r\nline\ttwo"}}},
        {"uid:a\x01", false, {}},
        {std::string("uid:a\0b", 7), false, {}},
        {"uid:a\x7f", false, {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that a success replaces the whole map, since no expected map holds
        // it, while a refusal leaves the map untouched.
        ParamMap params{{"stale", "value"}};
        EXPECT_EQ(ParseParams(c.text, params), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(params, c.params) << c.text;
        } else {
            EXPECT_EQ(params.count("stale"), 1u) << "a refusal leaves the output alone";
        }
    }
}

}  // namespace
}  // namespace ovidra::sim::wire
