// The text the markup run time takes from an internal entity's replacement
// text: a character held by its number (above 255) goes out as UTF-8, never
// cut to a byte.
#include <gtest/gtest.h>

#include <string>

#include "runtime/markup/parser_events.h"

namespace {

std::string encoded(uint32_t c) {
    unsigned char bytes[6];
    size_t n = VHmkp_EncodeCharacter(c, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

TEST(MarkupEntityText, CharactersAreEncodedAsUtf8) {
    EXPECT_EQ(encoded(0x41), "A");
    EXPECT_EQ(encoded(233), "\xC3\xA9");
    EXPECT_EQ(encoded(8226), "\xE2\x80\xA2");
    EXPECT_EQ(encoded(1114111), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(encoded(1u << 26), "\xFC\x84\x80\x80\x80\x80");
}

TEST(MarkupEntityText, CharacterPiecesJoinTheTextAsUtf8) {
    static const unsigned char tail[] = "]";
    static const unsigned char head[] = "[";
    VHkrn_textPiece last{nullptr, VHkrn_pieceKindText, tail, 1};
    VHkrn_textPiece euro{&last, VHkrn_pieceKindCharacter, nullptr, 8364};
    VHkrn_textPiece first{&euro, VHkrn_pieceKindText, head, 1};
    std::string text;
    VHmkp_AppendEntityText(&first, &text);
    EXPECT_EQ(text, "[\xE2\x82\xAC]");
}

}  // namespace
