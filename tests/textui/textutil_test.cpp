/*
 * Checks the helpers that strip, cut, align, slice and wrap text carrying inline colour tags. Tags
 * take no room in any of them, and lengths are counted in characters rather than bytes, or in
 * screen cells when wrapping. A cut that loses earlier tags has to write the colours in force
 * again, so the expected strings often hold tags that differ from the input's. PrintTo stands
 * outside the unnamed namespace so that gtest can find it through the namespace of AlignedText.
 */
#include "textui/textutil.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "platform/utf8.h"
#include "textui/colorparse.h"

namespace textui {

// Readable failures.
void PrintTo(const AlignedText& a, std::ostream* os) {
    *os << "{" << a.shift << ", \"" << a.text << "\"}";
}

namespace {

// Only the shape of a tag counts: one of four lower-case letters, a colon, then anything up to the
// closing bracket. An empty or unknown colour is therefore removed too, while an unclosed tag
// stays as text. What a removal joins together is not examined again.
TEST(UnColorizeTextTest, RemovesWellFormedTagsOnly) {
    static const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"<b:red><c:white> Error ", " Error "},
        {"a<t:>b<f:green>c\n<b:x y>d",
         "ab"
         "c\nd"},
        {"<x:red>a", "<x:red>a"},
        {"<T:red>a", "<T:red>a"},
        {"<b:red", "<b:red"},
        {"<<t:red>>", "<>"},
        {"\xE4\xB8\xAD<t:red>\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UnColorizeText(c.text), c.want) << c.text;
}

TEST(UnColorizeTextTest, AgreesWithTheTagExpressionAndTheScanner) {
    // Short texts over the letters that make or break a tag: the matcher must remove exactly
    // what the expression matches, and the scanner must yield exactly the remaining characters.
    const std::regex tag("<(f|c|t|b):[^>]*>");
    static const char letters[] = "<>:tbfcxT \n";
    // The fixed seed makes the same texts come up on each run, so a failure can be repeated.
    std::mt19937 rng(4);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 10, so the empty text is covered as well. The index below leaves
        // out the array's terminating null.
        for (int n = static_cast<int>(rng() % 11); n > 0; --n)
            text += letters[rng() % (sizeof letters - 1)];
        const std::string want = std::regex_replace(text, tag, "");
        EXPECT_EQ(UnColorizeText(text), want) << '"' << text << '"';
        ColorParser p = NewColorParser(text, ColorWhite, ColorBlack);
        std::string scanned;
        // Other element kinds add nothing to the result. A line feed arrives as its own kind and
        // must be put back by hand, because the expression leaves it in the wanted text.
        for (MarkupElement e = p.NextElement(); e.kind != MarkupEnd; e = p.NextElement())
            if (e.kind == MarkupChar)
                platform::utf8::Append(scanned, e.symbol);
            else if (e.kind == MarkupLineBreak)
                scanned += '\n';
        EXPECT_EQ(scanned, want) << '"' << text << '"';
    }
}

TEST(CutTextTest, CountsCharacters) {
    static const struct {
        const char* text;
        int max;
        const char* want;
    } cases[] = {
        {"abcde", 3, "abc"},
        {"abcde", 5, "abcde"},
        {"abcde", 9, "abcde"},
        {"abcde", 0, ""},
        {"abcde", -1, ""},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},  // two characters, four bytes
    };
    for (const auto& c : cases) EXPECT_EQ(CutText(c.text, c.max), c.want) << c.text << " " << c.max;
}

// Centring cuts the half down: width 9 leaves 5 free cells and a shift of 2. The last row has four
// bytes but two characters, so its shift is 4 - 2 = 2 and not 0.
TEST(AlignTextTest, ShiftsShortAndCutsLongTexts) {
    static const struct {
        const char* text;
        int width;
        // Kept as a plain int so that a row can pass 7, which names no alignment.
        int align;
        AlignedText want;
    } cases[] = {
        {"abcd", 10, AlignRight, {6, "abcd"}},
        {"abcd", 10, AlignCenter, {3, "abcd"}},
        {"abcd", 10, AlignLeft, {0, "abcd"}},
        {"abcd", 10, 7, {0, "abcd"}},  // unknown alignment: left
        {"abcd", 9, AlignCenter, {2, "abcd"}},
        {"abcd", 3, AlignRight, {0, "abc"}},  // a too-long text keeps its beginning
        {"abcd", 3, AlignCenter, {0, "abc"}},
        {"abcd", 4, AlignRight, {0, "abcd"}},
        {"\xC3\xA4\xC3\xB6", 4, AlignRight, {2, "\xC3\xA4\xC3\xB6"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlignText(c.text, c.width, static_cast<Align>(c.align)), c.want)
            << c.text << " " << c.width << " " << c.align;
}

// Unlike AlignText, a text that is too long loses its start when aligned right and both ends when
// centred: six characters in four cells skip 6 - 4 = 2 or (6 - 4) / 2 = 1. With the line feed, the
// plain length is 7, so 7 - 4 = 3 characters are skipped, and the scan, which does not see the
// line feed, has only "def" left.
TEST(AlignColorizedTextTest, KeepsTheRightPartWithItsColours) {
    static const struct {
        const char* text;
        int width;
        int align;
        AlignedText want;
    } cases[] = {
        {"<t:red>abcdef", 4, AlignRight, {0, "<t:red>cdef"}},
        {"<t:red>abcdef", 4, AlignLeft, {0, "<t:red>abcd"}},
        {"<t:red>abcdef", 4, AlignCenter, {0, "<t:red>bcde"}},
        {"<t:red>abcdef", 6, AlignRight, {0, "<t:red>abcdef"}},
        {"<t:red>abcdef", 9, AlignRight, {3, "<t:red>abcdef"}},
        {"<t:red>abcdef", 9, AlignCenter, {1, "<t:red>abcdef"}},
        // A tag after the first kept character stays right after it.
        {"ab<b:blue>cdef", 4, AlignRight, {0, "<b:blue>cdef"}},
        {"abc<b:blue>def", 4, AlignRight, {0, "c<b:blue>def"}},
        // Tags before the kept range come back as the colours in force.
        {"<b:blue>a<t:yellow bold>bc<t:>def", 3, AlignRight, {0, "<t:black><b:blue>def"}},
        // Tags after the kept range are dropped.
        {"abc<t:red>def", 3, AlignLeft, {0, "abc"}},
        // The line feed counts in the plain length but is dropped by the scan.
        {"ab\ncdef", 4, AlignRight, {0, "def"}},
        {"ab\ncdef", 3, AlignLeft, {0, "abc"}},
        {"abc", 0, AlignLeft, {0, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlignColorizedText(c.text, c.width, static_cast<Align>(c.align)), c.want)
            << c.text << " " << c.width << " " << c.align;
}

// The range is half open and counts visible characters; an end of -1 means up to the end, and a
// negative start acts as 0. Tags ahead of the first kept character are merged into the colours in
// force and written text colour first, whatever their order in the input. A trailing tag survives
// only when the slice is open-ended.
TEST(SliceColorizedTest, SlicesCharactersWithTheirColours) {
    static const struct {
        const char* text;
        int start;
        int end;
        const char* want;
    } cases[] = {
        {"ab<b:blue>cd", 1, 3, "b<b:blue>c"},
        {"ab<b:blue>cd", 3, -1, "<b:blue>d"},
        {"ab<b:blue>cd", 0, -1, "ab<b:blue>cd"},
        {"ab<b:blue>cd", -5, 2, "ab"},
        {"ab<b:blue>cd", 9, -1, ""},
        {"ab<b:blue>cd", 2, 2, ""},
        {"a\nbc", 0, -1, "abc"},  // line feeds disappear and do not count
        {"a\nbc", 1, 2, "b"},
        {"<t:red>ab<t:>c", 1, -1, "<t:red>b<t:black>c"},  // a restoring tag names black
        {"<b:red><t:white>ab", 0, 1, "<t:white><b:red>a"},
        {"ab<t:red>", 0, -1, "ab<t:red>"},
        {"ab<t:red>", 0, 2, "ab"},
        {"", 0, 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SliceColorized(c.text, c.start, c.end), c.want)
            << c.text << " " << c.start << " " << c.end;
}

// Reduces the wrapped lines to plain UTF-8 strings so the table can compare them; the colours are
// dropped here and checked separately. The 1 and 2 are the starting text and back colours.
std::vector<std::string> Wrapped(const std::string& text, int width) {
    std::vector<std::string> out;
    for (const auto& line : WrapColorized(text, width, 1, 2)) {
        std::string s;
        for (const StyledChar& c : line) platform::utf8::Append(s, c.ch);
        out.push_back(s);
    }
    return out;
}

// "downgrade to" is exactly 12 cells and fits, while "Cannot downgrade" needs 16 and breaks. A
// word that is too long starts on a fresh line, leaving "at" alone, and is then cut into pieces of
// 8, 8 and 7. In the Han row two characters fill 4 of 5 cells, and a third would need 6.
TEST(WrapColorizedTest, BreaksAtBlanksAndInsideOnlyTooLongWords) {
    using Lines = std::vector<std::string>;
    static const struct {
        const char* name;
        std::string text;
        int width;
        Lines want;
    } cases[] = {
        {"words stay whole",
         "Cannot downgrade to previous versions.",
         12,
         {"Cannot", "downgrade to", "previous", "versions."}},
        {"a word longer than a line",
         "at /usr/local/Kestrelmount now",
         8,
         {"at", "/usr/loc", "al/Kestr", "elmount", "now"}},
        {"line feeds", "one\ntwo three\n\nfour", 9, {"one", "two three", "", "four"}},
        {"blanks at a break are dropped", "ab   cd", 4, {"ab", "cd"}},
        {"blanks inside a line stay", "a  b", 9, {"a  b"}},
        {"leading blanks of a paragraph stay", "  indented", 20, {"  indented"}},
        {"tags take no room", "<t:red>abc <t:0>def", 3, {"abc", "def"}},
        {"Han characters take two cells",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5",
         5,
         {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE6\x97\xA5"}},
        {"empty", "", 5, {}},
        {"a trailing line feed adds no line", "a\n", 5, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Wrapped(c.text, c.width), c.want) << c.name;
    // The colours in force come with each character.
    const auto lines = WrapColorized("<t:red>ab cd", 2, 1, 2);
    // Stops the test here on a wrong line count, since the checks below index the second line.
    ASSERT_EQ(lines.size(), 2u);
    // Red was set on the first line and must carry over the break; the back colour, which no tag
    // touched, is still the 2 passed in.
    EXPECT_EQ(lines[1][0].text, ColorRed);
    EXPECT_EQ(lines[1][0].back, 2);
}

}  // namespace
}  // namespace textui
