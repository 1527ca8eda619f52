// The sealed control messages of the device stream. The fixed packets were
// made independently with
//   openssl enc -des-ecb -K <hex key> -nopad -provider legacy -provider default
// from the padded texts written in the comments.
#include "session/device_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud/ciphers.h"

namespace ovidra::session {
namespace {

// Four characters; a sealed packet carries four more after its header bytes, and the two together
// form the eight-character DES key.
constexpr char kDeviceKey[] = "ab12";

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Appends the hex body as ASCII bytes after the raw header, as a sealed packet lays them out.
std::vector<std::uint8_t> Packet(std::string_view header, std::string_view hex) {
    std::string text(header);
    text += hex;
    return Bytes(text);
}

// '{"cmd":"close","type":"control"}\n' + 7 spaces, key "ab120f3c".
const std::vector<std::uint8_t> kClosePacket =
    Packet(std::string_view("\x32\x50\x00"
                            "0f3c\x00",
                            8),
           "c842e9dba84fb35ac677d6d31cb2c98c74d4e44bf891367276611dbb100935f16892d09a942721c2");

// '{"cmd":"CLOSE"}\n', a zero byte, then "garbage"; key "ab12ab12".
const std::vector<std::uint8_t> kZeroEndedPacket =
    Packet(std::string_view("\x32\x30\x00"
                            "ab12\x00",
                            8),
           "4d8b6fb6704720185775fc908c5166ba161d79f73129523c");

// Opening the fixed close packet must give exactly this object, so the expected value uses the
// same two members.
Json::Value CloseMessage() {
    Json::Value message(Json::objectValue);
    message["type"] = "control";
    message["cmd"] = "close";
    return message;
}

// The plain text behind a sealed packet, by a path separate from the opener.
std::string PlainOf(const std::vector<std::uint8_t>& packet) {
    // Rebuilds the key from the device key plus packet bytes 3 to 6, hex-decodes from byte 8 and
    // decrypts. Doing this without OpenDeviceMessage means the sealing tests do not just check the
    // sealer against its own opener.
    std::string key = kDeviceKey;
    key.append(reinterpret_cast<const char*>(packet.data()) + 3, 4);
    std::string cipher;
    std::string plain;
    EXPECT_TRUE(cloud::HexDecode(
        std::string_view(reinterpret_cast<const char*>(packet.data()) + 8, packet.size() - 8),
        cipher));
    EXPECT_TRUE(cloud::DesEcbDecrypt(key, cipher, plain));
    return plain;
}

// With the suffix fixed, sealing must reproduce the packet made by a separate tool byte for byte,
// pinning the header layout and the cipher, not just a round trip.
TEST(DeviceMessageVectors, SealsAndOpensTheFixedPacketByteForByte) {
    std::vector<std::uint8_t> packet;
    ASSERT_EQ(SealDeviceMessageWithSuffix(CloseMessage(), kDeviceKey, "0f3c", packet),
              SealResult::Sealed);
    EXPECT_EQ(packet, kClosePacket);

    Json::Value opened;
    ASSERT_EQ(OpenDeviceMessage(kClosePacket, kDeviceKey, opened), OpenResult::Opened);
    EXPECT_EQ(opened, CloseMessage());
    EXPECT_TRUE(IsCloseMessage(opened));
}

// Decryption yields the text, a zero byte and trailing bytes; the trailing bytes are dropped,
// leaving a one-member object.
TEST(DeviceMessageVectors, TextEndsAtTheFirstZeroByte) {
    Json::Value opened;
    ASSERT_EQ(OpenDeviceMessage(kZeroEndedPacket, kDeviceKey, opened), OpenResult::Opened);
    EXPECT_EQ(opened["cmd"].asString(), "CLOSE");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(IsCloseMessage(opened));  // any case
}

// The text is padded with spaces to the next multiple of 8, and a full 8 are added when it already
// is one: 24 bytes become 32, giving 64 hex characters.
TEST(DeviceMessageSeal, PaddingAndLengthFollowTheTextSize) {
    struct Case {
        std::string value;  // {"type":"<value>"}\n
        std::size_t text_bytes;
        std::size_t pad_spaces;
        std::size_t hex_chars;
    };
    const Case cases[] = {
        {"abcd", 16, 8, 48},
        {"abcde", 17, 7, 48},
        {"abcdefghijk", 23, 1, 48},
        {"abcdefghijkl", 24, 8, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Json::Value message(Json::objectValue);
        message["type"] = c.value;
        std::vector<std::uint8_t> packet;
        ASSERT_EQ(SealDeviceMessageWithSuffix(message, kDeviceKey, "9a0b", packet),
                  SealResult::Sealed);
        ASSERT_EQ(packet.size(), DEVICE_MESSAGE_HEADER_BYTES + c.hex_chars);
        EXPECT_EQ(packet[0], FLAG_INTERACTIVE);
        // The length field is little-endian over bytes 1 and 2 and counts hex characters, not
        // cipher bytes.
        EXPECT_EQ(packet[1] | (packet[2] << 8), static_cast<int>(c.hex_chars));
        EXPECT_EQ(std::string(packet.begin() + 3, packet.begin() + 7), "9a0b");
        EXPECT_EQ(packet[7], 0);
        // The body must be lowercase hex only.
        for (std::size_t i = 8; i < packet.size(); ++i) {
            EXPECT_TRUE(std::strchr("0123456789abcdef", packet[i]) != nullptr) << i;
        }
        const std::string text = "{\"type\":\"" + c.value + "\"}\n";
        ASSERT_EQ(text.size(), c.text_bytes);
        EXPECT_EQ(PlainOf(packet), text + std::string(c.pad_spaces, ' '));
    }
}

TEST(DeviceMessageSeal, PaddedTextOver1020BytesIsRefused) {
    // {"a":"…"}\n is 9 bytes around the value; 1015 bytes pad to 1016 and
    // 1016 pad to 1024.
    Json::Value message(Json::objectValue);
    std::vector<std::uint8_t> packet;
    message["a"] = std::string(1015 - 9, 'x');
    ASSERT_EQ(SealDeviceMessageWithSuffix(message, kDeviceKey, "0000", packet), SealResult::Sealed);
    // An 8-byte header plus 1016 padded bytes written as 2032 hex characters.
    EXPECT_EQ(packet.size(), 8u + 2032u);
    Json::Value opened;
    ASSERT_EQ(OpenDeviceMessage(packet, kDeviceKey, opened), OpenResult::Opened);
    EXPECT_EQ(opened, message);

    // Pre-filled bytes show that a refused seal leaves the output vector untouched.
    packet.assign(3, 0xEE);
    message["a"] = std::string(1016 - 9, 'x');
    EXPECT_EQ(SealDeviceMessageWithSuffix(message, kDeviceKey, "0000", packet),
              SealResult::TooLong);
    EXPECT_EQ(packet, std::vector<std::uint8_t>(3, 0xEE));
}

// Each key part must be exactly four characters. The empty key is refused through
// SealDeviceMessage, which draws its own suffix.
TEST(DeviceMessageSeal, KeyPartsMustBeFourCharacters) {
    std::vector<std::uint8_t> packet;
    EXPECT_EQ(SealDeviceMessageWithSuffix(CloseMessage(), "ab1", "0f3c", packet),
              SealResult::BadKey);
    EXPECT_EQ(SealDeviceMessageWithSuffix(CloseMessage(), "ab123", "0f3c", packet),
              SealResult::BadKey);
    EXPECT_EQ(SealDeviceMessageWithSuffix(CloseMessage(), kDeviceKey, "0f3", packet),
              SealResult::BadKey);
    EXPECT_EQ(SealDeviceMessage(CloseMessage(), "", packet), SealResult::BadKey);
}

// The drawn suffix travels in the packet, so opening needs only the device key.
TEST(DeviceMessageSeal, DrawnSuffixIsFourHexDigitsAndOpens) {
    const std::string suffix = DrawKeySuffix();
    ASSERT_EQ(suffix.size(), 4u);
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::vector<std::uint8_t> packet;
    ASSERT_EQ(SealDeviceMessage(CloseMessage(), kDeviceKey, packet), SealResult::Sealed);
    const std::string sent(packet.begin() + 3, packet.begin() + 7);
    EXPECT_EQ(sent.find_first_not_of("0123456789abcdef"), std::string::npos);
    Json::Value opened;
    ASSERT_EQ(OpenDeviceMessage(packet, kDeviceKey, opened), OpenResult::Opened);
    EXPECT_EQ(opened, CloseMessage());
}

TEST(DeviceMessageOpen, MalformedPacketsAreRefused) {
    // Rewrites only the little-endian length field and keeps the body. 79 is odd and 82 is more
    // than the hex characters present, while 78 passes the length checks but gives 39 cipher
    // bytes, not a whole 8-byte block.
    const auto with_length = [](int length) {
        std::vector<std::uint8_t> p = kClosePacket;
        p[1] = static_cast<std::uint8_t>(length & 0xFF);
        p[2] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
        return p;
    };
    std::vector<std::uint8_t> wrong_flag = kClosePacket;
    wrong_flag[0] = 51;
    std::vector<std::uint8_t> not_hex = kClosePacket;
    // Byte 20 lies inside the hex body, which starts at byte 8.
    not_hex[20] = 'g';
    std::vector<std::uint8_t> over_2040 = with_length(2042);
    over_2040.resize(8 + 2042, '0');  // the bytes are there
    std::vector<std::uint8_t> wrong_suffix = kClosePacket;
    // DES ignores the low bit of every key byte, so "0"/"1" would be the same key.
    wrong_suffix[3] = '2';
    // A text that parses but is not an object: "[1,2]\n" sealed the same way.
    std::string cipher;
    // Padded to 8 bytes, so the header's length 0x10 announces 16 hex characters. It decrypts and
    // parses, but is refused for not being an object.
    std::string array_text = "[1,2]\n";
    cloud::PadWithSpaces(array_text);
    ASSERT_TRUE(cloud::DesEcbEncrypt("ab120f3c", array_text, cipher));
    const std::vector<std::uint8_t> array_packet = Packet(std::string_view("\x32\x10\x00"
                                                                           "0f3c\x00",
                                                                           8),
                                                          cloud::HexEncode(cipher));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        std::string key;
        OpenResult expected;
    };
    // A wrong key or suffix passes the cipher step and fails only when the decrypted bytes do not
    // parse as JSON.
    const Case cases[] = {
        {"empty", {}, kDeviceKey, OpenResult::BadHeader},
        {"header cut short",
         std::vector<std::uint8_t>(kClosePacket.begin(), kClosePacket.begin() + 7), kDeviceKey,
         OpenResult::BadHeader},
        {"flag 51", wrong_flag, kDeviceKey, OpenResult::BadHeader},
        {"length 0", with_length(0), kDeviceKey, OpenResult::BadLength},
        {"negative length", with_length(0xFFB0), kDeviceKey, OpenResult::BadLength},
        {"odd length", with_length(79), kDeviceKey, OpenResult::BadLength},
        {"length past the bytes given", with_length(82), kDeviceKey, OpenResult::BadLength},
        {"length over 2040", over_2040, kDeviceKey, OpenResult::BadLength},
        {"not a whole block", with_length(78), kDeviceKey, OpenResult::CipherFailed},
        {"not hex", not_hex, kDeviceKey, OpenResult::BadHex},
        {"short device key", kClosePacket, "ab1", OpenResult::BadKey},
        {"other device key", kClosePacket, "ab14", OpenResult::BadJson},
        {"other suffix", wrong_suffix, kDeviceKey, OpenResult::BadJson},
        {"not an object", array_packet, kDeviceKey, OpenResult::BadJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pre-set member shows that a refused open leaves the output value untouched.
        Json::Value opened(Json::objectValue);
        opened["kept"] = "yes";
        EXPECT_EQ(OpenDeviceMessage(c.packet, c.key, opened), c.expected);
        EXPECT_EQ(opened["kept"].asString(), "yes");
    }

    // Bytes after the announced length are not part of the message.
    std::vector<std::uint8_t> trailing = kClosePacket;
    trailing.insert(trailing.end(), {'z', 'z', 0});
    Json::Value opened;
    EXPECT_EQ(OpenDeviceMessage(trailing, kDeviceKey, opened), OpenResult::Opened);
}

// Only a string cmd equal to "close", ignoring case, counts; "closed", non-string values and a
// value that is not an object do not.
TEST(DeviceMessageOpen, CloseIsRecognisedOnlyAsAStringCmd) {
    Json::Value message(Json::objectValue);
    EXPECT_FALSE(IsCloseMessage(message));
    message["cmd"] = "Close";
    EXPECT_TRUE(IsCloseMessage(message));
    message["cmd"] = "closed";
    EXPECT_FALSE(IsCloseMessage(message));
    message["cmd"] = 1;
    EXPECT_FALSE(IsCloseMessage(message));
    message["cmd"] = Json::Value(Json::objectValue);
    EXPECT_FALSE(IsCloseMessage(message));
    EXPECT_FALSE(IsCloseMessage(Json::Value("close")));
}

}  // namespace
}  // namespace ovidra::session
