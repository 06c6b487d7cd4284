// The compressing codec against the fixed vectors of its format, and round
// trips with streams split at every kind of boundary.
#include "system/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Encodes text with at most piece bytes offered per call and an output buffer of room bytes, so
// that the tests can force splits on both sides. The defaults do it in one call.
std::vector<uint8_t> encodeAll(const std::string& text, size_t piece = SIZE_MAX,
                               size_t room = 1 << 20) {
    VHsys_codec codec{};
    EXPECT_EQ(VHsys_StartEncoder(&codec, VHsys_codecLimit), 1);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(room);
    size_t at = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    while (at < text.size()) {
        size_t n = std::min(piece, text.size() - at);
        size_t consumed = 0, produced = 0;
        EXPECT_EQ(
            VHsys_Encode(&codec, data + at, n, &consumed, buffer.data(), buffer.size(), &produced),
            1);
        out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
        // The encoder may take less than it was offered when the buffer fills up, so the position
        // moves by what was consumed, not by n.
        at += consumed;
    }
    // The last match stays open inside the encoder until this call writes it. For an empty text it
    // is the only call after the start, and it must produce nothing.
    size_t produced = 0;
    EXPECT_EQ(VHsys_FinishEncoder(&codec, buffer.data(), &produced, buffer.size()), 1);
    out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    return out;
}

// Decodes in pieces like encodeAll and returns what came out before the end or the first error.
// The codec's error code goes to error when the caller asks for it.
std::string decodeAll(const std::vector<uint8_t>& units, size_t piece = SIZE_MAX,
                      size_t room = 1 << 20, int* error = nullptr) {
    VHsys_codec codec{};
    EXPECT_EQ(VHsys_StartDecoder(&codec, VHsys_codecLimit), 1);
    std::string out;
    std::vector<uint8_t> buffer(room);
    size_t at = 0;
    bool ok = true;
    while (ok) {
        size_t n = std::min(piece, units.size() - at);
        size_t consumed = 0, produced = 0;
        ok = VHsys_Decode(&codec, units.data() + at, n, &consumed, buffer.data(), buffer.size(),
                          &produced) == 1;
        out.append(reinterpret_cast<char*>(buffer.data()), produced);
        at += consumed;
        // Using up the input is not enough to stop: a long string may still wait for room in the
        // buffer. The loop then goes on with n = 0 until the decoder is drained.
        if (at == units.size() && VHsys_DecoderDrained(&codec)) break;
    }
    if (error) *error = codec.error;
    VHsys_ReleaseDecoder(&codec);
    return out;
}

// Joins the bytes into 16-bit units, low byte first, so A9 00 becomes 169 and 68 01 becomes 360. A
// single byte left at the end is dropped.
std::vector<uint32_t> unitsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(bytes[i] | bytes[i + 1] << 8);
    return units;
}

std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& units) {
    std::vector<uint8_t> bytes;
    for (uint32_t u : units) {
        bytes.push_back(u & 0xFF);
        bytes.push_back(u >> 8);
    }
    return bytes;
}

// A single byte is coded as its value plus 104, so 'A' is 65 + 104 = 169, and the first longer
// string gets 104 + 256 = 360. That code exists only after the second unit: "AAA" still needs
// three units, while "AAAA" can end with 360 for "AA".
TEST(Codec, FixedVectors) {
    struct Case {
        std::string input;
        std::vector<uint32_t> units;
    };
    const Case cases[] = {
        {"", {}},
        {"A", {169}},
        {"AAA", {169, 169, 169}},
        {"AAAA", {169, 169, 360}},
        {"ABAB", {169, 170, 360}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unitsOf(encodeAll(c.input)), c.units) << c.input;
        EXPECT_EQ(decodeAll(bytesOf(c.units)), c.input) << c.input;
        // The same when the input arrives one byte per call.
        EXPECT_EQ(unitsOf(encodeAll(c.input, 1)), c.units) << c.input;
    }
    EXPECT_EQ(encodeAll("AAAA"), (std::vector<uint8_t>{0xA9, 0x00, 0xA9, 0x00, 0x68, 0x01}));
}

// Input that makes a new string at every step, to reach the dictionary limit.
std::string varied(size_t n, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so the text is the same in every
    // run.
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 256));
    return s;
}

TEST(Codec, ResetAfterFullDictionary) {
    std::string input = varied(8000, 1);
    auto units = unitsOf(encodeAll(input));
    // The reset comes exactly when 1687 multi-byte codes have been assigned:
    // one code per unit after the first, so after unit number 1688.
    size_t reset = 0;
    while (reset < units.size() && units[reset] != VHsys_codecResetCode) ++reset;
    ASSERT_LT(reset, units.size());
    EXPECT_EQ(reset, 1688u);
    // The multi-byte codes start at 360, and 1687 of them end at 2046. That is why 2047 must not
    // appear, and 104 is the lowest code for a byte.
    for (uint32_t u : units) {
        EXPECT_GE(u, 104u);
        EXPECT_NE(u, 2047u);
        EXPECT_LE(u, 2048u);
    }
    EXPECT_EQ(decodeAll(bytesOf(units)), input);
}

TEST(Codec, BadCodesAreRefused) {
    int error = 0;
    decodeAll(bytesOf({169, 360}), SIZE_MAX, 1 << 20, &error);  // 360 is the next code
    EXPECT_EQ(error, VHsys_codecBadCode);
    // 50 lies below the lowest code, 104.
    decodeAll(bytesOf({50}), SIZE_MAX, 1 << 20, &error);
    EXPECT_EQ(error, VHsys_codecBadCode);
    decodeAll(bytesOf({2047}), SIZE_MAX, 1 << 20, &error);
    EXPECT_EQ(error, VHsys_codecBadCode);
    // Three units give "AAAA", and reading the third assigns 361: the string of the unit before
    // it, "A", plus the first character of its own "AA". So 361 is a second code for "AA" and
    // brings the result to six characters.
    EXPECT_EQ(decodeAll(bytesOf({169, 169, 360, 361}), SIZE_MAX, 1 << 20, &error), "AAAAAA");
    EXPECT_EQ(error, VHsys_codecNoError);
}

TEST(Codec, FinishWithoutRoomIsAnError) {
    VHsys_codec codec{};
    ASSERT_EQ(VHsys_StartEncoder(&codec, VHsys_codecLimit), 1);
    uint8_t in[] = {'A'};
    uint8_t out[4];
    size_t consumed, produced;
    ASSERT_EQ(VHsys_Encode(&codec, in, 1, &consumed, out, sizeof out, &produced), 1);
    EXPECT_EQ(produced, 0u);  // the match stays open
    // The open match needs one unit of two bytes and only one byte is allowed. The failed finish
    // also gives up the encoder, so there is nothing left to release.
    EXPECT_EQ(VHsys_FinishEncoder(&codec, out, &produced, 1), 0);
    EXPECT_EQ(codec.error, VHsys_codecFormatError);
    EXPECT_EQ(codec.encoder, nullptr);
}

// The text mixes repeated markup, which compresses, random bytes, which fill the dictionary, and
// one long run, which lets the matches grow. The units must not depend on how the calls are split,
// so each split run is compared with the one made in a single call.
TEST(Codec, RoundTripsWithSplitCallsAndSmallBuffers) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "<para id='p" + std::to_string(i) +
                "'>Some repeated text, some not: " + std::to_string(i * 7919 % 1000) + "</para>\n";
    text += varied(20000, 7);
    text += std::string(5000, 'z');
    auto whole = encodeAll(text);
    const size_t pieces[] = {1, 3, 2048};
    // A room of 2 holds exactly one unit, and 5 is not a multiple of the unit size.
    const size_t rooms[] = {2, 5, 2048};
    for (size_t piece : pieces)
        for (size_t room : rooms) {
            EXPECT_EQ(encodeAll(text, piece, room), whole) << piece << "/" << room;
            EXPECT_EQ(decodeAll(whole, piece, room), text) << piece << "/" << room;
        }
}

// The input is A9 00 AA: one whole unit and half of the next. The decoder consumes all three bytes
// and keeps the odd one without calling it an error.
TEST(Codec, TruncatedUnitLeavesOddBytePending) {
    auto bytes = bytesOf({169, 170});
    bytes.pop_back();
    VHsys_codec codec{};
    ASSERT_EQ(VHsys_StartDecoder(&codec, VHsys_codecLimit), 1);
    uint8_t out[16];
    size_t consumed, produced;
    ASSERT_EQ(
        VHsys_Decode(&codec, bytes.data(), bytes.size(), &consumed, out, sizeof out, &produced), 1);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), "A");
    VHsys_ReleaseDecoder(&codec);
}

}  // namespace
