/*
 * Feeds marked-up strings to the colour parser and compares the elements it returns one at a time.
 * A well-formed tag changes the parser's current colours, which later characters carry; a
 * malformed one falls back to plain text. Two helpers collect the results: one keeps whole
 * elements for colour checks, the other only the characters.
 */
#include "textui/colorparse.h"

#include <gtest/gtest.h>

#include <vector>

namespace textui {

// Readable failures.
void PrintTo(const MarkupElement& e, std::ostream* os) {
    *os << "{kind " << e.kind << ", U+" << std::hex << static_cast<unsigned>(e.symbol)
        << ", text 0x" << e.text << ", back 0x" << e.back << std::dec << "}";
}

namespace {

// The result includes the closing end element, so expected lists need it too. The base colours,
// text 8 and back 1, differ from those the tags here name, which makes a return to them visible.
std::vector<MarkupElement> Scan(std::string_view text, ColorAttr fg = 8, ColorAttr bg = 1) {
    ColorParser p = NewColorParser(text, fg, bg);
    std::vector<MarkupElement> out;
    // The bound keeps a parser that never reports the end from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        out.push_back(p.NextElement());
        if (out.back().kind == MarkupEnd) break;
    }
    return out;
}

// Only the characters, for texts whose tags are all malformed.
std::u32string Chars(std::string_view text) {
    std::u32string out;
    for (const auto& el : Scan(text))
        if (el.kind == MarkupChar) out += el.symbol;
    return out;
}

// A colour element carries both colours as they stand after the tag, with symbol 0; line breaks
// and the end carry zeros. The letters "f" and "c" act like "t". A tag with no text after it still
// yields its element.
TEST(ColorParserTest, ElementsOfWellFormedTexts) {
    using E = MarkupElement;
    static const struct {
        const char* text;
        std::vector<MarkupElement> want;
    } cases[] = {
        {"<t:red>A",
         {E{MarkupTextColor, 0, 2, 1}, E{MarkupChar, U'A', 2, 1}, E{MarkupEnd, 0, 0, 0}}},
        {"<b:blue>x<b:>y",
         {E{MarkupBackColor, 0, 8, 5}, E{MarkupChar, U'x', 8, 5}, E{MarkupBackColor, 0, 8, 1},
          E{MarkupChar, U'y', 8, 1}, E{MarkupEnd, 0, 0, 0}}},
        {"<f:green><c:yellow bold>z",
         {E{MarkupTextColor, 0, 3, 1}, E{MarkupTextColor, 0, 0x204, 1},
          E{MarkupChar, U'z', 0x204, 1}, E{MarkupEnd, 0, 0, 0}}},
        {"a\nb",
         {E{MarkupChar, U'a', 8, 1}, E{MarkupLineBreak, 0, 0, 0}, E{MarkupChar, U'b', 8, 1},
          E{MarkupEnd, 0, 0, 0}}},
        {"\xE4\xB8\xAD<t:cyan>",
         {E{MarkupChar, U'\u4E2D', 8, 1}, E{MarkupTextColor, 0, 7, 1}, E{MarkupEnd, 0, 0, 0}}},
        {"", {E{MarkupEnd, 0, 0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.want) << c.text;
}

// An unknown name restores the base colour 8 instead of keeping magenta. Attributes are added to
// the colour, as in red 2 with bold giving 0x202, and two colours combine: blue 5 and red 2 give
// 7.
TEST(ColorParserTest, TagsThatRestoreOrSetTheTextColour) {
    static const struct {
        const char* tag;
        ColorAttr want;
    } cases[] = {
        {"<t:>", 8},  // the base colour of the parser
        {"<t:default>", 8},  {"<t:nonsense>", 8},     {"<t:   red>", 2},  // leading blanks skipped
        {"<t:red >", 2},     {"<t:red bold>", 0x202}, {"<c:yellow+underline>", 0x404},
        {"<t:blue+red>", 7},
    };
    for (const auto& c : cases) {
        // Start from another colour so that a restore is visible.
        const std::string text = std::string("<t:magenta>") + c.tag + "x";
        const auto els = Scan(text);
        // Magenta, the tag under test, "x" and the end make four. This must be an assertion,
        // because the lines below index into the list.
        ASSERT_EQ(els.size(), 4u) << c.tag;
        EXPECT_EQ(els[1].kind, MarkupTextColor) << c.tag;
        EXPECT_EQ(els[2].text, c.want) << c.tag;
    }
}

TEST(ColorParserTest, MalformedTagsAreOrdinaryText) {
    static const struct {
        const char* text;
        const char32_t* want;
    } cases[] = {
        {"<x:red>a", U"<x:red>a"},
        {"<b:red", U"<b:red"},  // no closing ">"
        {"<", U"<"},
        {"<T:red>", U"<T:red>"},  // tag letters are lower case only
        {"<B:red>", U"<B:red>"},
        {"<t red>", U"<t red>"},  // no ":" after the letter
        {"<t", U"<t"},
        {"<t:", U"<t:"},
        {"<<t:red>", U"<"},  // the first "<" is text, the second starts a tag
        {"a<b", U"a<b"},
    };
    for (const auto& c : cases) EXPECT_EQ(Chars(c.text), c.want) << c.text;
}

// Only the "<" is consumed, so the position is 1 and "b:red" is read next as ordinary characters.
TEST(ColorParserTest, FailedTagLeavesColoursAndPosition) {
    ColorParser p = NewColorParser("<b:red", 4, 5);
    const MarkupElement first = p.NextElement();
    EXPECT_EQ(first, (MarkupElement{MarkupChar, U'<', 4, 5}));
    EXPECT_EQ(p.pos, 1u);
    EXPECT_EQ(p.currentBack, 5);
}

TEST(ColorParserTest, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(Chars("a\xFF"
                    "b"),
              U"a\uFFFDb");
    // The byte C3 opens a two-byte sequence, yet the ">" after it is not swallowed: the tag still
    // closes and only "x" remains as text.
    EXPECT_EQ(Chars("<t:\xC3>x"), U"x");  // an undecodable colour text is an unknown name
}

}  // namespace
}  // namespace textui
