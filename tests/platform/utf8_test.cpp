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
        {"\x80x", U"\uFFFDx"},                 // stray continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},         // overlong slash
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xE4\xB8", U"\uFFFD\uFFFD"},         // cut short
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

}  // namespace
