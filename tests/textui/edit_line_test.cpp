#include "textui/edit_line.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace textui {
namespace {

// One step: E end, H home, R right, L left, B backspace, D delete, any other character is typed.
void Step(EditLine& line, char step, int width, int maxLength = 0) {
    switch (step) {
        case 'E':
            line.End(width);
            break;
        case 'H':
            line.Home();
            break;
        case 'R':
            line.CharRight(width);
            break;
        case 'L':
            line.CharLeft(width);
            break;
        case 'B':
            line.Backspace(width);
            break;
        case 'D':
            line.Delete(width);
            break;
        default:
            line.InsertRune(static_cast<char32_t>(step), width, maxLength);
    }
}

// Steps as Step reads them, from a new field holding start.
EditLine Apply(const std::string& start, int width, const std::string& steps, int maxLength = 0) {
    EditLine line;
    line.text = platform::utf8::ToU32(start);
    line.End(width);  // a new field starts at the end of its text
    for (char s : steps) Step(line, s, width, maxLength);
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
        // The character before the cursor stays in view: the view scrolls one step earlier.
        {"left back to the offset scrolls", abc20, 10, "LLLLLLLLL", 11, 10, "<klmnopqr>", 2},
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
        // Backspace held on a long text: the view shows as much of the rest as fits, never
        // the left marker alone.
        {"eight backspaces", abc20, 10, "BBBBBBBB", 12, 4, "<efghijkl", 9},
        {"nine backspaces", abc20, 10, "BBBBBBBBB", 11, 3, "<defghijk", 9},
        {"ten backspaces", abc20, 10, "BBBBBBBBBB", 10, 2, "<cdefghij", 9},
        {"eleven backspaces", abc20, 10, "BBBBBBBBBBB", 9, 0, "abcdefghi", 9},
        // A backspace where the cursor sits next to the left marker keeps its neighbour shown.
        {"backspace at the offset", abc20, 10, "LLLLLLLLB", 11, 10, "<kmnopqrs>", 2},
        {"delete with the offset past the end", abc20, 10, "LLLLLLLLLDDDDDDDDD", 11, 3, "<defghijk",
         9},
        // Typing after Home pushes the cut edge on: the character under the cursor never hides
        // behind the right marker.
        {"typing after home", abc20, 10, "H123456789", 9, 2, "<3456789a>", 8},
        // Typing at the left edge of a scrolled view shows what was typed.
        {"typing at the left edge", abc20, 10, "LLLLLLLLLLX", 11, 10, "<Xklmnopq>", 2},
        // Han characters take two cells each.
        {"Han text ends visible", "/opt/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/x", 20, "", 10, 0,
         "/opt/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/x", 13},
        {"Han text cut by cells", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 8,
         "H", 0, 0, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E >", 0},
        {"Han text scrolled by cells",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 8, "", 5, 2,
         "<\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 7},
    };
    for (const auto& c : cases) {
        const EditLine line = Apply(c.start, c.width, c.steps);
        EXPECT_EQ(line.cursorPos, c.cursor) << c.name;
        EXPECT_EQ(line.offset, c.offset) << c.name;
        const EditView v = line.View(c.width, U'<', U'>', 0);
        EXPECT_EQ(platform::utf8::FromU32(v.text), c.shown) << c.name;
        EXPECT_EQ(v.cursorColumn, c.column) << c.name;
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

// Whatever the keys, the view shows the cursor in the field, the character before it (not hidden
// by the left marker) and the character under it (not hidden by the right one).
TEST(EditLineTest, TheCursorAndItsNeighboursAlwaysShow) {
    const std::string keys = "EHRLBDx";
    unsigned seed = 7;
    for (int run = 0; run < 300; ++run) {
        // From 6 cells on, two Han characters fit between the markers.
        const int width = 6 + run % 9;
        EditLine line;
        line.text = platform::utf8::ToU32(run % 3 ? abc20
                                                  : "\xE6\x97\xA5"
                                                    "a\xE6\x9C\xAC"
                                                    "bc\xE8\xAA\x9E");
        line.End(width);
        std::string done;
        for (int step = 0; step < 40; ++step) {
            seed = seed * 1103515245u + 12345u;
            const char k = keys[(seed >> 16) % keys.size()];
            done += k;
            Step(line, k, width);
            const EditView v = line.View(width, U'<', U'>', 0);
            const std::u32string& t = line.text;
            const auto c = static_cast<std::size_t>(line.cursorPos);
            ASSERT_GE(v.cursorColumn, 0) << done;
            ASSERT_LT(v.cursorColumn, width) << done;
            if (c > 0) {  // the character before the cursor is shown
                if (line.offset > 0) {
                    ASSERT_GT(line.cursorPos, line.offset) << done;
                }
                ASSERT_NE(v.text.find(t[c - 1]), std::u32string::npos) << done;
            }
            if (c < t.size()) {  // so is the one under it, at the cursor's column
                int col = 0;
                std::size_t i = 0;
                while (i < v.text.size() && col < v.cursorColumn)
                    col += v.text[i++] >= 0x2E80 ? 2 : 1;
                ASSERT_LT(i, v.text.size()) << done;
                ASSERT_EQ(v.text[i], t[c]) << done;
            }
        }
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
