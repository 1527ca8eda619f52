// Frames rewritten from start codes to lengths, and the avcC record.
#include "media/h264_sample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovidra::media {
namespace {

using Bytes = std::vector<uint8_t>;

// The table checks ToLengthPrefixed. Each three- or four-byte start code becomes a four-byte
// big-endian length of the unit after it, so 00 00 00 01 65 88 84 becomes 00 00 00 03 65 88 84.
// Frames that have no start code, or no unit after one, are refused.
TEST(LengthPrefixedSample, StartCodesBecomeLengthsAndTheFrameStaysAsItWas) {
    struct Case {
        const char* name;
        Bytes frame;
        // An empty sample marks a case where the call must return false.
        Bytes sample;  // empty: refused
    };
    const Case cases[] = {
        {"one unit", {0, 0, 0, 1, 0x65, 0x88, 0x84}, {0, 0, 0, 3, 0x65, 0x88, 0x84}},
        {"three-byte start code", {0, 0, 1, 0x41, 0x9A}, {0, 0, 0, 2, 0x41, 0x9A}},
        {"two units, each its own length",
         {0, 0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 0, 1, 0x65, 0x11, 0x22},
         {0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 3, 0x65, 0x11, 0x22}},
        {"mixed start codes",
         {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x01, 0, 0, 1, 0x41, 0x02},
         {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x41, 0x01, 0, 0, 0, 2, 0x41, 0x02}},
        {"zero bytes before a start code and at the end belong to no unit",
         {0, 0, 0, 1, 0x41, 0x07, 0, 0, 0, 0, 0, 1, 0x41, 0x08, 0, 0},
         {0, 0, 0, 2, 0x41, 0x07, 0, 0, 0, 2, 0x41, 0x08}},
        {"00 00 03 inside a unit is not a start code",
         {0, 0, 0, 1, 0x41, 0, 0, 3, 1, 0x55},
         {0, 0, 0, 6, 0x41, 0, 0, 3, 1, 0x55}},
        {"no start code", {0x41, 0x9A, 0, 0, 1, 0x41}, {}},
        {"a start code and nothing else", {0, 0, 0, 1}, {}},
        {"too short", {0, 0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.frame;
        // out starts with a stray byte, so the expectation shows that the call replaces out rather
        // than appending to it, and leaves it empty when it refuses.
        Bytes out = {0xAA};
        const bool ok = ToLengthPrefixed(c.frame.data(), c.frame.size(), out);
        EXPECT_EQ(ok, !c.sample.empty());
        EXPECT_EQ(out, c.sample);
        // Comparing with the copy shows that the input frame is only read, never rewritten in
        // place.
        EXPECT_EQ(c.frame, before);
    }
}

TEST(AvcCRecord, ComesFromTheParameterSetsBehindTheirStartCodes) {
    const std::string sps("\0\0\0\x01\x67\x42\xC0\x1E\xDA\x02\x80", 11);
    const std::string pps("\0\0\0\x01\x68\xCE\x3C\x80", 8);
    Bytes avcc;
    ASSERT_TRUE(MakeAvcC(sps, pps, avcc));
    // The expected record holds each parameter set without its start code, after a two-byte length
    // of 7 for the SPS and 4 for the PPS.
    const Bytes expected = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    7,    0x67, 0x42, 0xC0,
                            0x1E, 0xDA, 0x02, 0x80, 1,    0,    4,    0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(avcc, expected);

    struct Refused {
        const char* name;
        std::string sps, pps;
    };
    const Refused refused[] = {
        {"SPS without start code", sps.substr(4), pps},
        {"SPS too short for a profile", std::string("\0\0\0\x01\x67\x42\xC0", 7), pps},
        {"PPS in the SPS's place", pps, pps},
        {"empty PPS", sps, std::string("\0\0\0\x01", 4)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(MakeAvcC(r.sps, r.pps, avcc));
        // Each refusal must also empty avcc, even though the successful call above had filled it.
        EXPECT_TRUE(avcc.empty());
    }
}

}  // namespace
}  // namespace ovidra::media
