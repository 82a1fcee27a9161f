#include "textui/edit_line.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace textui {
namespace {

// Steps: E end, H home, R right, L left, B backspace, D delete, any other character is typed.
EditLine Apply(const std::string& start, int width, const std::string& steps, int maxLength = 0) {
    EditLine line;
    line.text = platform::utf8::ToU32(start);
    line.End(width);  // a new field starts at the end of its text
    for (char s : steps) {
        switch (s) {
            case 'E': line.End(width); break;
            case 'H': line.Home(); break;
            case 'R': line.CharRight(width); break;
            case 'L': line.CharLeft(); break;
            case 'B': line.Backspace(width); break;
            case 'D': line.Delete(width); break;
            default: line.InsertRune(static_cast<char32_t>(s), width, maxLength);
        }
    }
    return line;
}

const std::string abc20 = "abcdefghijklmnopqrst";

TEST(EditLineTest, CursorScrollAndView) {
    static const struct {
        const char* name;
        std::string start;
        int width;
        std::string steps;
        int cursor, offset;
        std::string shown;  // '<' and '>' are the markers
        int column;         // of the terminal cursor within the field
    } cases[] = {
        {"short text", "abcdefghi", 10, "", 9, 0, "abcdefghi", 9},
        {"typing fills the field", "abcdefghi", 10, "j", 10, 2, "<cdefghij", 9},
        {"long text ends visible", abc20, 10, "", 20, 12, "<mnopqrst", 9},
        {"home on a scrolled text", abc20, 10, "H", 0, 0, "abcdefghi>", 0},
        {"right to the cut edge scrolls", abc20, 10, "HRRRRRRRR", 8, 1, "<bcdefghi>", 8},
        {"right stops at the end", "ab", 10, "RRR", 2, 0, "ab", 2},
        {"left back to the offset scrolls", abc20, 10, "LLLLLLLLL", 11, 11, "<lmnopqrs>", 1},
        {"left at 0 stays", "ab", 10, "HL", 0, 0, "ab", 0},
        {"empty text ignores moves", "", 10, "LRHE", 0, 0, "", 0},
        {"backspace at 1 resets the scroll", abc20, 10, "HRB", 0, 0, "bcdefghij>", 0},
        {"backspace at 0 does nothing", "abc", 10, "HB", 0, 0, "abc", 0},
        {"backspace at the end", "abc", 10, "B", 2, 0, "ab", 2},
        {"backspace inside", "abc", 10, "LB", 1, 0, "ac", 1},
        {"delete at the end does nothing", "abc", 10, "D", 3, 0, "abc", 3},
        {"delete inside keeps the cursor", "abc", 10, "HRD", 1, 0, "ac", 1},
        {"delete of the last character", "abc", 10, "LD", 2, 0, "ab", 2},
        {"insert at the start", "bc", 10, "Ha", 1, 0, "abc", 1},
        {"non-ASCII counts as one", "\xC3\xA9t\xC3\xA9", 4, "", 3, 0, "\xC3\xA9t\xC3\xA9", 3},
        // Backspace held on a long text: the offset follows the shrinking text instead of
        // staying past its end.
        {"nine backspaces", abc20, 10, "BBBBBBBBB", 11, 11, "<", 1},
        {"ten backspaces", abc20, 10, "BBBBBBBBBB", 10, 10, "<", 1},
        {"eleven backspaces", abc20, 10, "BBBBBBBBBBB", 9, 0, "abcdefghi", 9},
        // A backspace where the cursor sits on the first visible character keeps it in view.
        {"backspace at the offset", abc20, 10, "LLLLLLLLB", 11, 11, "<mnopqrst", 1},
        {"delete with the offset past the end", abc20, 10, "LLLLLLLLLDDDDDDDDD", 11, 11, "<", 1},
    };
    for (const auto& c : cases) {
        const EditLine line = Apply(c.start, c.width, c.steps);
        EXPECT_EQ(line.cursorPos, c.cursor) << c.name;
        EXPECT_EQ(line.offset, c.offset) << c.name;
        const EditView v = line.View(c.width, U'<', U'>', 0);
        EXPECT_EQ(platform::utf8::FromU32(v.text), c.shown) << c.name;
        EXPECT_EQ(line.cursorPos + v.cursorShift, c.column) << c.name;
        EXPECT_GE(line.cursorPos + v.cursorShift, line.offset ? 1 : 0) << c.name;
    }
}

TEST(EditLineTest, MaximumLengthStopsTyping) {
    const EditLine line = Apply("abcd", 10, "efg", 5);
    EXPECT_EQ(platform::utf8::FromU32(line.text), "abcde");
    EXPECT_EQ(line.cursorPos, 5);
}

TEST(EditLineTest, StarsHideEveryCharacter) {
    static const struct {
        std::string start;
        std::string steps;
        std::string shown;
    } cases[] = {
        {"secret", "", "******"},
        {abc20, "", "<********"},
        {abc20, "H", "*********>"},
        {abc20, "HRRRRRRRR", "<********>"},
    };
    for (const auto& c : cases) {
        const EditLine line = Apply(c.start, 10, c.steps);
        EXPECT_EQ(platform::utf8::FromU32(line.View(10, U'<', U'>', U'*').text), c.shown)
            << c.start << " " << c.steps;
    }
}

TEST(EditLineTest, DrawingClampsAnOffsetPastTheEnd) {
    EditLine line;
    line.text = U"abc";
    line.cursorPos = 3;
    line.offset = 12;
    EXPECT_EQ(line.View(10, U'<', U'>', 0).text, U"<");
}

}  // namespace
}  // namespace textui
