#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Utf8, DecodesValidAndReplacesInvalid) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    static const Case cases[] = {
        {"abc", U"abc"},
        {"\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E4\u4E2D\U0001F600"},
        {"\x80x", U"\uFFFDx"},                              // stray continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong slash
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xE4\xB8", U"\uFFFD\uFFFD"},                      // cut short
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::ToU32(c.in), c.out) << c.in;
        EXPECT_EQ(utf8::Count(c.in), c.out.size()) << c.in;
    }
}

TEST(Utf8, EncodesAndSlicesByCodePoint) {
    EXPECT_EQ(utf8::FromU32(U"\u00E4\u4E2D\U0001F600"), "\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::Encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8::Substr("h\xC3\xA4llo", 1, 2), "\xC3\xA4l");
    EXPECT_EQ(utf8::Substr("abc", 5), "");
    EXPECT_EQ(utf8::ByteOffset("\xC3\xA4z", 1), 2u);
}

// A cut at a byte count never splits a well-formed sequence.
TEST(Utf8, CutPointKeepsWholeCharacters) {
    static const struct {
        std::string text;
        std::size_t max, want;
    } cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"a\xC3\xA4", 2, 1},           // inside a two-byte character
        {"a\xC3\xA4", 3, 3},           // right after it
        {"ab\xE6\x97\xA5", 3, 2},      // after the first byte of three
        {"ab\xE6\x97\xA5", 4, 2},      // after the second
        {"\xF0\x9F\x98\x80z", 3, 0},   // inside a four-byte character
        {"a\x80\x80\x80\x80z", 4, 4},  // stray continuation bytes: cut where asked
        {"a\xE6\x97z", 2, 2},          // a sequence cut short is no character
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::CutPoint(c.text, c.max), c.want) << c.max;
}

// Bytes that are not UTF-8 survive the round trip; well-formed text reads as usual.
TEST(Utf8, KeepBytesRoundTrip) {
    for (const std::string& s :
         {std::string("caf\xE9"), std::string("\xE6\x97\xA5/x"), std::string("\xFF\xFE\x80"),
          std::string("\xEF\xBF\xBD"), std::string("a\xE6\x97")}) {
        EXPECT_EQ(utf8::FromU32KeepBytes(utf8::ToU32KeepBytes(s)), s);
    }
    EXPECT_EQ(utf8::ToU32KeepBytes("caf\xE9"), (std::u32string{U'c', U'a', U'f', 0xDCE9}));
    EXPECT_TRUE(utf8::IsKeptByte(0xDCE9));
    EXPECT_EQ(utf8::ToU32KeepBytes("\xEF\xBF\xBD"), std::u32string(1, utf8::Replacement));
}

}  // namespace
