/*
 * Draws frames and labels on a small test screen and compares the resulting characters and colours
 * with the expected ones. The drawing tests create a control without a parent and hand it to one
 * shared helper, which places, draws and flushes it before the cells are read back. The control
 * then stands at (1, 1), so screen positions are one more than positions inside it. The event test
 * instead puts a frame in a window and compares direct delivery with delivery through the window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/probe_control.h"
#include "tests/support/screen.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/frame.h"
#include "textui/label.h"

namespace {

using namespace textui;
using Rows = std::vector<std::string>;
using Pair = std::pair<int, int>;

// Draws one control on its own at (1, 1) on a cleared 20 x 6 screen; the rows it covers and one
// cell around them.
Rows DrawAlone(test::Screen& s, const ControlPtr& c) {
    s.Refresh();
    c->SetPos(1, 1);
    // Children hold screen positions, so they are placed after the parent has moved; placed
    // earlier, they would belong to its old position.
    c->PlaceChildren();
    BeginUpdate();
    c->Draw();
    EndUpdate();
    comp().flush();
    auto [w, h] = c->Size();
    // The area starts at (0, 0), so the control begins at row 1 and column 1 of the result: a 10 x
    // 3 frame gives 5 rows of 12 cells, and rows[1] is its top line.
    return s.Rows(0, 0, w + 2, h + 2);
}

TEST(FrameTest, CreationDefaultsDependOnTheBorder) {
    // A size of -1 leaves the choice to the frame, which takes 5 x 3 and reports the same pair as
    // its constraints.
    auto blank = CreateFrame(nullptr, -1, -1, BorderDefault, 2);
    EXPECT_EQ(blank->Size(), Pair(5, 3));
    EXPECT_EQ(blank->Constraints(), Pair(5, 3));
    EXPECT_EQ(blank->Border(), BorderBlank);
    EXPECT_EQ(blank->Paddings(), Pair(0, 0));
    EXPECT_EQ(blank->Scale(), 2);
    EXPECT_FALSE(blank->TabStop());

    auto single = CreateFrame(nullptr, 8, 4, BorderSingle, 0);
    EXPECT_EQ(single->Paddings(), Pair(1, 1));
    EXPECT_EQ(single->Gaps(), Pair(0, 0));
}

// A frame handles no event and passes none on: the window gives each event to the focused
// control itself, so a frame that passed it on too would make one key act twice.
TEST(FrameTest, AFrameNeitherHandlesNorPassesOnAnEvent) {
    test::Screen s(30, 8);
    auto w = AddWindow(0, 0, 20, 6, "Frames");
    auto frame = CreateFrame(w, 10, 3, BorderSingle, 0);
    auto inside = test::MakeProbe(frame, 3, 1);
    inside->handles = true;
    // The probe is made the active control, so a receiver for both events is ready; its empty
    // records below show that the frame offered it neither.
    ActivateControl(w, inside);
    auto [x, y] = inside->Pos();
    for (const Event& ev : {test::Screen::KeyEvent(platform::KeyEnter),
                            test::Screen::MouseEvent(x, y, platform::MouseLeft)})
        EXPECT_FALSE(frame->ProcessEvent(ev)) << ev.Type;
    EXPECT_TRUE(inside->Of(EventKey).empty());
    EXPECT_TRUE(inside->Of(EventMouse).empty());

    // Through the window each reaches the control once.
    s.Key(platform::KeyEnter);
    s.Press(x, y);
    EXPECT_EQ(inside->Of(EventKey).size(), 1u);
    EXPECT_EQ(inside->Of(EventMouse).size(), 1u);
}

TEST(FrameTest, ATitleLongerThanTheTopLineIsCut) {
    static const struct {
        const char* title;
        const char* top;
    } cases[] = {
        {"Twelve chars", ".+Twelv...+."},  // 10 wide: first 5 characters and "..."
        {"Eight ch", ".+Eight ch+."},
        {"<t:red>Eight ch", ".+Eight ch+."},  // tags do not count
        {"", ".+--------+."},
    };
    for (const auto& c : cases) {
        test::Screen s(20, 6);
        // Two of the 10 columns are corners, which leaves 8 for the title: eight characters fit
        // whole, while a longer title keeps five and spends three cells on the dots.
        auto f = CreateFrame(nullptr, 10, 3, BorderSingle, 0);
        f->SetTitle(c.title);
        auto rows = DrawAlone(s, f);
        std::string top = rows[1];
        top[0] = '.';
        top.back() = '.';
        EXPECT_EQ(top, c.top) << c.title;
        EXPECT_EQ(rows[2], " |        | ");
    }
    test::Screen s(20, 6);
    auto f = CreateFrame(nullptr, 10, 3, BorderSingle, 0);
    f->SetTitle("<t:red>Eight ch");
    DrawAlone(s, f);
    // Column 1 holds the corner and column 2 the first title cell. The corner keeps the line's
    // colour, so the title's markup must not spread to the border.
    EXPECT_EQ(s.Fg(2, 1), ColorRed);
    EXPECT_EQ(s.Fg(1, 1), 0x0201);  // the line in ViewText
}

// A frame narrower than its title keeps the title between its corners.
TEST(FrameTest, ATitleNeverRunsPastANarrowFrame) {
    // The room is the width less two corners. Up to 3 cells hold letters alone, so width 5 gives
    // "Set"; from 4 cells on, three go to the dots, so width 6 gives "S...". At width 2 no room is
    // left and the corners meet.
    static const struct {
        int width;
        const char* top;  // the frame's top row and the cell after it
    } cases[] = {
        {4, "+Se+."}, {5, "+Set+."}, {6, "+S...+."}, {7, "+Se...+."}, {3, "+S+."}, {2, "++."},
    };
    for (const auto& c : cases) {
        test::Screen s(20, 6);
        auto f = CreateFrame(nullptr, c.width, 3, BorderSingle, 0);
        f->SetTitle("Settings....");
        DrawAlone(s, f);
        std::string top = s.Rows(1, 1, c.width + 1, 1)[0];
        // Only a blank becomes the table's '.'; a letter or line drawn past the right corner stays
        // and fails the comparison.
        if (top.back() == ' ') top.back() = '.';
        EXPECT_EQ(top, c.top) << c.width;
    }
}

TEST(FrameTest, ABlankFrameOnlyBlanksItsInsideInTheViewBackColour) {
    test::Screen s(20, 6);
    auto f = CreateFrame(nullptr, 6, 3, BorderBlank, 0);
    f->SetTitle("Not shown");
    f->SetBackColor(ColorBlue);
    EXPECT_EQ(DrawAlone(s, f), (Rows{"        ", "        ", "        ", "        ", "        "}));
    // The frame covers columns 1 to 6 and rows 1 to 3, so the blue checks look at its first and
    // last cells, and column 7 is the first one outside.
    EXPECT_EQ(s.Bg(1, 1), ColorBlue);
    EXPECT_EQ(s.Bg(6, 3), ColorBlue);
    EXPECT_EQ(s.Bg(7, 1), ColorBlack);  // nothing outside
    f->SetBackColor(0);
    DrawAlone(s, f);
    EXPECT_EQ(s.Bg(1, 1), ColorWhite);  // the theme's ViewBack
}

TEST(FrameTest, AHiddenFrameDrawsNeitherItselfNorItsChildren) {
    test::Screen s(20, 6);
    auto f = CreateFrame(nullptr, 8, 3, BorderSingle, 0);
    CreateLabel(f, 3, 1, "abc", 0);
    // Row 2 of the result is the frame's middle row, where the side lines and the label would both
    // show. Making the frame visible again brings all of them back, with the label at the first
    // cell inside the border.
    f->SetVisible(false);
    EXPECT_EQ(DrawAlone(s, f)[2], "          ");
    f->SetVisible(true);
    EXPECT_EQ(DrawAlone(s, f)[2], " |abc   | ");
}

TEST(LabelTest, CreationSizes) {
    auto tagged = CreateLabel(nullptr, -1, -1, "<t:red>Hi", -4);
    EXPECT_EQ(tagged->Size(), Pair(9, 1));  // the tag counts
    EXPECT_EQ(tagged->Constraints(), Pair(9, 1));
    EXPECT_EQ(tagged->Scale(), 0);  // a negative scale leaves 0
    EXPECT_FALSE(tagged->TabStop());
    EXPECT_EQ(CreateLabel(nullptr, 4, 2, "x", 3)->Scale(), 3);
}

TEST(LabelTest, DrawingCases) {
    struct Case {
        const char* what;
        int w, h;
        const char* title;
        // The first places a text that fits, the second picks the part shown of one that does not.
        // Eight characters in 4 cells with a centred display lose two at each end, which leaves
        // "cdef".
        Align align, display;
        bool multiline, vertical;
        Rows want;  // the label's own cells
    };
    // Wrapped text that needs more lines than the label has gives up the end of its last line to
    // the dots: "Kestr..." is five letters and three dots in 8 cells. Vertical text runs down a
    // column first, so "abcd" in 2 x 3 puts a, b, c in the first column and d at the top of the
    // second.
    static const Case cases[] = {
        {"too long, the end shown",
         5,
         1,
         "abcdefgh",
         AlignLeft,
         AlignRight,
         false,
         false,
         {"defgh"}},
        {"fits: align places it", 5, 1, "abc", AlignLeft, AlignRight, false, false, {"abc  "}},
        {"right", 5, 1, "abc", AlignRight, AlignLeft, false, false, {"  abc"}},
        {"centre", 6, 1, "abc", AlignCenter, AlignLeft, false, false, {" abc  "}},
        {"too long, same display", 5, 1, "abcdefgh", AlignLeft, AlignLeft, false, false, {"abcde"}},
        {"too long, middle", 4, 1, "abcdefgh", AlignRight, AlignCenter, false, false, {"cdef"}},
        {"markup", 5, 1, "<t:red>ab<t:0>c", AlignLeft, AlignLeft, false, false, {"abc  "}},
        // A text cut at the label's bottom ends with a mark.
        {"wraps", 3, 2, "abcdefgh", AlignLeft, AlignLeft, true, false, {"abc", "..."}},
        {"wraps, all shown",
         3,
         3,
         "abcdefgh",
         AlignLeft,
         AlignLeft,
         true,
         false,
         {"abc", "def", "gh "}},
        // Broken at blanks: a word moves to the next line whole.
        {"wraps at blanks",
         8,
         3,
         "version s. Kestrelmount",
         AlignLeft,
         AlignLeft,
         true,
         false,
         {"version ", "s.      ", "Kestr..."}},
        {"blanks at a break go",
         5,
         2,
         "ab    cd",
         AlignLeft,
         AlignLeft,
         true,
         false,
         {"ab   ", "cd   "}},
        {"line feed", 3, 2, "a\nbcdefgh", AlignLeft, AlignLeft, true, false, {"a  ", "..."}},
        {"line feed, all shown",
         6,
         2,
         "a\nbcdef",
         AlignLeft,
         AlignLeft,
         true,
         false,
         {"a     ", "bcdef "}},
        {"vertical wraps to the next column",
         2,
         3,
         "abcd",
         AlignLeft,
         AlignLeft,
         true,
         true,
         {"ad", "b ", "c "}},
        {"vertical single line", 1, 3, "xy", AlignRight, AlignLeft, false, true, {" ", "x", "y"}},
        {"empty", 3, 1, "", AlignLeft, AlignLeft, false, false, {"   "}},
    };
    for (const auto& c : cases) {
        test::Screen s(20, 6);
        auto l = CreateLabel(nullptr, c.w, c.h, c.title, 0);
        l->SetAlign(c.align);
        l->SetTextDisplay(c.display);
        l->SetMultiline(c.multiline);
        l->SetDirection(c.vertical ? DirectionVertical : DirectionHorizontal);
        DrawAlone(s, l);
        EXPECT_EQ(s.Rows(1, 1, c.w, c.h), c.want) << c.what;
    }
}

TEST(LabelTest, ColoursFromTheThemeGrayWhenDisabledAndFromTheMarkup) {
    test::Screen s(20, 6);
    auto l = CreateLabel(nullptr, 4, 1, "<t:red>a<t:0>b", 0);
    DrawAlone(s, l);
    EXPECT_EQ(s.Fg(1, 1), ColorRed);
    EXPECT_EQ(s.Fg(2, 1), ColorBlack);  // "Text"
    EXPECT_EQ(s.Bg(4, 1), ColorWhite);  // "Back", also on the blanks
    // The check moves to the b because the a has a colour from its markup, while the b falls back
    // to the label's own colour, which is the one that turns gray.
    l->SetEnabled(false);
    DrawAlone(s, l);
    EXPECT_EQ(s.Fg(2, 1), SysColor("GrayText"));
    EXPECT_EQ(s.Bg(2, 1), SysColor("Back"));
}

}  // namespace
