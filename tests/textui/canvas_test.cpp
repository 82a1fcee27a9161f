#include "textui/canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/memory_terminal.h"
#include "platform/utf8.h"

namespace textui {

void PrintTo(const Canvas::rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace {

// A fresh 80 x 25 in-memory screen filled with "." so that untouched cells show.
class CanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        term = std::make_shared<platform::MemoryTerminal>(80, 25);
        SetTerminalBackend(term);
        initThemeManager();
        ThemeReset();
        ASSERT_TRUE(initCanvas());
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) term->SetCell(x, y, U'.', 0, 0);
    }
    void TearDown() override { SetTerminalBackend(nullptr); }

    // The characters of the back buffer in the rectangle, one string per row.
    std::vector<std::string> Cells(int x, int y, int w, int h) const {
        std::vector<std::string> rows;
        for (int row = y; row < y + h; ++row) {
            std::string s;
            for (int col = x; col < x + w; ++col)
                platform::utf8::Append(s, term->GetCell(col, row).ch);
            rows.push_back(s);
        }
        return rows;
    }
    std::string Row(int y, int x = 0, int w = 12) const { return Cells(x, y, w, 1)[0]; }

    std::shared_ptr<platform::MemoryTerminal> term;
};

TEST_F(CanvasTest, StartsWhiteOnBlackWithTheWholeScreenAsClip) {
    EXPECT_EQ(canvas.TextColor(), ColorWhite);
    EXPECT_EQ(canvas.BackColor(), ColorBlack);
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{0, 0, 80, 25}));
    EXPECT_EQ(canvas.ScreenSize(), std::make_pair(80, 25));
    EXPECT_TRUE(term->IsOpen());
}

TEST(CanvasInitTest, FailsWhenTheTerminalCannotStart) {
    auto term = std::make_shared<platform::MemoryTerminal>(10, 5);
    term->FailInit(true);
    SetTerminalBackend(term);
    EXPECT_FALSE(initCanvas());
    SetTerminalBackend(nullptr);
}

TEST_F(CanvasTest, SetClipRectClampsToTheScreen) {
    static const struct {
        Canvas::rect in, want;
    } cases[] = {
        {{-3, 2, 10, 5}, {0, 2, 10, 5}},  // moved to 0 without shortening the width
        {{70, 20, 20, 10}, {70, 20, 10, 5}},
        {{0, -4, 80, 30}, {0, 0, 80, 25}},
        {{5, 5, 0, 0}, {5, 5, 0, 0}},
        {{90, 0, 5, 5}, {90, 0, -10, 5}},  // off the screen: a negative width, nothing drawable
    };
    for (const auto& c : cases) {
        canvas.SetClipRect(c.in.x, c.in.y, c.in.w, c.in.h);
        EXPECT_EQ(canvas.ClipRect(), c.want)
            << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h;
    }
}

TEST_F(CanvasTest, ClipStackRestoresAndReclampsToTheCurrentScreen) {
    canvas.SetClipRect(10, 10, 60, 10);
    canvas.PushClip();
    canvas.SetClipRect(1, 1, 2, 2);
    canvas.PopClip();
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{10, 10, 60, 10}));
    canvas.PopClip();  // empty stack: nothing happens
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{10, 10, 60, 10}));

    // A saved rectangle is clamped to the screen size in force when it comes back.
    canvas.PushClip();
    canvas.width = 40;
    canvas.PopClip();
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{10, 10, 30, 10}));
}

TEST_F(CanvasTest, SetScreenSizeResizesAndDropsSavedClips) {
    canvas.SetClipRect(1, 1, 5, 5);
    canvas.PushClip();
    canvas.SetScreenSize(80, 25);  // unchanged: nothing happens
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{1, 1, 5, 5}));
    canvas.SetScreenSize(30, 10);
    EXPECT_EQ(canvas.ScreenSize(), std::make_pair(30, 10));
    EXPECT_EQ(canvas.ClipRect(), (Canvas::rect{0, 0, 30, 10}));
    EXPECT_TRUE(canvas.clipStack.empty());
    EXPECT_EQ(term->Width(), 30);
    EXPECT_EQ(term->Height(), 10);
}

TEST_F(CanvasTest, ClipIsInclusiveAtTheEdges) {
    canvas.SetClipRect(10, 5, 20, 10);
    static const struct {
        Canvas::rect in, want;
    } cases[] = {
        {{12, 6, 3, 2}, {12, 6, 3, 2}},       // inside
        {{5, 3, 10, 4}, {10, 5, 5, 2}},       // over the top-left corner
        {{25, 12, 10, 10}, {25, 12, 5, 3}},   // over the bottom-right corner
        {{0, 0, 100, 100}, {10, 5, 20, 10}},  // covering it
        {{0, 0, 5, 5}, {0, 0, 0, 0}},         // wholly left
        {{31, 6, 5, 1}, {0, 0, 0, 0}},        // wholly right
        {{30, 6, 5, 1}, {30, 6, 0, 1}},       // touches the right edge: width 0
        {{0, 6, 10, 1}, {10, 6, 0, 1}},       // touches the left edge: width 0
        {{12, 15, 3, 2}, {12, 15, 3, 0}},     // touches the bottom edge: height 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(canvas.clip(c.in.x, c.in.y, c.in.w, c.in.h), c.want)
            << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h;
}

TEST_F(CanvasTest, PutCharInsideAndBeyondTheClipAndTheScreen) {
    canvas.SetTextColor(ColorRed);
    canvas.SetBackColor(ColorBlue);
    canvas.clipX = 70;  // a clip rectangle reaching past the screen's right edge
    canvas.clipY = 0;
    canvas.clipW = 20;
    canvas.clipH = 5;
    static const struct {
        int x, y;
        bool want;
        bool written;
    } cases[] = {
        {70, 0, true, true},   {79, 4, true, true},
        {69, 0, false, false},  // just left of the clip rectangle
        {75, 5, false, false},  // just below
        {85, 1, true, false},   // inside the clip rectangle, beyond the screen
        {89, 4, true, false},  {90, 4, false, false},
    };
    for (const auto& c : cases) {
        const auto before = term->GetCell(c.x, c.y);
        EXPECT_EQ(canvas.PutChar(c.x, c.y, U'#'), c.want) << c.x << "," << c.y;
        const auto after = term->GetCell(c.x, c.y);
        if (c.written)
            EXPECT_EQ(after, (platform::Cell{U'#', ColorRed, ColorBlue})) << c.x << "," << c.y;
        else
            EXPECT_EQ(after, before) << c.x << "," << c.y;
    }
    canvas.SetClipRect(0, 0, 1, 1);
    canvas.putCharUnsafe(5, 5, U'u');  // no clip test
    EXPECT_EQ(term->GetCell(5, 5).ch, U'u');
    canvas.putCharUnsafe(-1, 1, U'u');  // but the screen bound holds
    canvas.putCharUnsafe(80, 1, U'u');
    EXPECT_EQ(Row(1, 0, 80), std::string(80, '.'));
}

TEST_F(CanvasTest, AttributeStackRestoresColours) {
    canvas.PushAttributes();
    canvas.SetTextColor(0x0204);
    canvas.SetBackColor(ColorGreen);
    canvas.PushAttributes();
    canvas.SetTextColor(ColorCyan);
    canvas.PopAttributes();
    EXPECT_EQ(canvas.TextColor(), 0x0204);
    EXPECT_EQ(canvas.BackColor(), ColorGreen);
    canvas.PopAttributes();
    canvas.PopAttributes();  // empty stack: nothing happens
    EXPECT_EQ(canvas.TextColor(), ColorWhite);
    EXPECT_EQ(canvas.BackColor(), ColorBlack);
}

TEST_F(CanvasTest, LinesAndFillsStayInsideTheClip) {
    canvas.SetClipRect(2, 1, 6, 3);
    canvas.DrawHorizontalLine(0, 1, 12, U'-');  // cut at both ends
    canvas.DrawVerticalLine(3, 0, 10, U'|');    // cut at both ends
    canvas.FillRect(6, 2, 5, 5, U'#');
    canvas.DrawHorizontalLine(0, 4, 12, U'x');  // the row just below the clip: nothing
    canvas.DrawVerticalLine(8, 0, 10, U'x');    // the column just right of it: nothing
    canvas.FillRect(0, 0, 0, 9, U'x');          // empty
    canvas.FillRect(3, 3, 4, -2, U'x');         // negative height
    const std::vector<std::string> want = {
        "..........", "..-|----..", "...|..##..", "...|..##..", "..........",
    };
    EXPECT_EQ(Cells(0, 0, 10, 5), want);
}

TEST_F(CanvasTest, DrawTextColoursAndWidths) {
    canvas.DrawText(0, 0,
                    "ab\xE4\xB8\xAD"
                    "c");           // a Han character takes two columns
    canvas.DrawText(0, 1, "x\ny");  // a line feed keeps the row
    canvas.DrawText(0, 2, "<t:red>r<b:blue>b<t:>w");
    EXPECT_EQ(Row(0, 0, 6), "ab\xE4\xB8\xAD.c.");
    EXPECT_EQ(Row(1, 0, 3), "xy.");
    static const struct {
        int x;
        platform::Cell want;
    } cells[] = {
        {0, {U'r', ColorRed, ColorBlack}},
        {1, {U'b', ColorRed, ColorBlue}},
        {2, {U'w', ColorWhite, ColorBlue}},  // "<t:>" goes back to the canvas colour
    };
    for (const auto& c : cells) EXPECT_EQ(term->GetCell(c.x, 2), c.want) << c.x;
    EXPECT_EQ(canvas.TextColor(), ColorWhite);  // the canvas colours are restored
    EXPECT_EQ(canvas.BackColor(), ColorBlack);
    EXPECT_TRUE(canvas.attrStack.empty());
}

TEST_F(CanvasTest, DrawTextAgainstTheClip) {
    canvas.SetClipRect(2, 0, 5, 3);
    canvas.DrawText(2, 0, "0123456789");   // starts inside: stops where it leaves the clip
    canvas.DrawText(0, 1, "0123456789");   // starts left of it: the characters inside are drawn
    canvas.DrawTextVertical(3, 1, "ABC");  // one row down per character, stops at the bottom
    const std::vector<std::string> want = {
        "..01234...",
        "..2A456...",
        "...B......",
        "..........",
    };
    EXPECT_EQ(Cells(0, 0, 10, 4), want);
}

TEST_F(CanvasTest, DrawTextStopsAtTheFirstCharacterOutside) {
    // From inside, the first character that falls outside ends the text.
    canvas.SetClipRect(0, 0, 3, 1);
    canvas.DrawText(0, 0,
                    "a\xE4\xB8\xAD"
                    "bc");
    EXPECT_EQ(Row(0, 0, 5), "a\xE4\xB8\xAD...");
}

TEST_F(CanvasTest, DrawRawTextClipsBothEnds) {
    canvas.SetClipRect(3, 0, 4, 4);
    canvas.DrawRawText(1, 0, "abcdefgh");  // starts 2 left of the clip: drops "ab"
    canvas.DrawRawText(5, 1, "abcdefgh");  // from inside: only the room left
    canvas.DrawRawText(0, 2, "ab");        // ends left of the clip
    canvas.DrawRawText(7, 3, "ab");        // starts right of it
    canvas.DrawRawText(3, 4, "ab");        // below it
    canvas.DrawRawText(3, 3, "<t:red>");   // no markup
    const std::vector<std::string> want = {
        "...cdef...", ".....ab...", "..........", "...<t:r...", "..........",
    };
    EXPECT_EQ(Cells(0, 0, 10, 5), want);
}

TEST_F(CanvasTest, DrawFrameCells) {
    static const struct {
        int style;
        int w, h;
        std::vector<std::string> want;
    } cases[] = {
        {BorderSingle, 4, 3, {"+--+.", "|..|.", "+--+.", "....."}},
        {BorderDouble, 4, 3, {"+==+.", "|..|.", "+==+.", "....."}},
        {7, 4, 3, {"    .", " .. .", "    .", "....."}},  // any other style: blanks
        {BorderBlank, 4, 3, {"    .", " .. .", "    .", "....."}},
        {BorderSingle, 1, 3, {"+....", "|....", "+....", "....."}},
        {BorderSingle, 4, 1, {"+--+.", ".....", ".....", "....."}},
        {BorderSingle, 2, 2, {"++...", "++...", ".....", "....."}},
    };
    for (const auto& c : cases) {
        SetUp();
        canvas.DrawFrame(0, 0, c.w, c.h, static_cast<BorderStyle>(c.style));
        EXPECT_EQ(Cells(0, 0, 5, 4), c.want) << c.style << " " << c.w << "x" << c.h;
    }
}

TEST_F(CanvasTest, DrawFrameCornerOrder) {
    // A one-cell frame shows the corner written last: top-right.
    ThemeReset();
    {
        std::unique_lock lock(thememtx);
        themeManager.themes["default"].objects["SingleBorder"] = "-|1234";
    }
    canvas.DrawFrame(0, 0, 1, 1, BorderSingle);
    canvas.DrawFrame(2, 0, 3, 1, BorderSingle);  // one row: bottom-left, then top-right win
    canvas.DrawFrame(6, 0, 1, 3, BorderSingle);  // one column: top-right and bottom-left win
    EXPECT_EQ(Cells(0, 0, 8, 3), (std::vector<std::string>{"2.3-2.2.", "......|.", "......3."}));
}

TEST_F(CanvasTest, DrawFrameClipped) {
    canvas.SetClipRect(1, 1, 3, 3);
    canvas.DrawFrame(0, 0, 5, 5, BorderSingle);
    EXPECT_EQ(Cells(0, 0, 5, 5),
              (std::vector<std::string>{".....", ".....", ".....", ".....", "....."}));
    canvas.SetClipRect(0, 0, 3, 2);
    canvas.DrawFrame(0, 0, 5, 5, BorderSingle);
    EXPECT_EQ(Cells(0, 0, 5, 3), (std::vector<std::string>{"+--..", "|....", "....."}));
}

TEST_F(CanvasTest, VerticalScrollBar) {
    static const struct {
        int pos;
        const char* want;  // rows 0..9 of column 0
    } cases[] = {
        {0, "^O|||||||v"},  {3, "^|||O||||v"},
        {7, "^|||||||Ov"},  {8, "^||||||||v"},  // pos = h - 2: no thumb
        {-1, "^||||||||v"},
    };
    for (const auto& c : cases) {
        SetUp();
        canvas.DrawScrollBar(0, 0, 1, 10, c.pos);
        std::string col;
        for (const auto& r : Cells(0, 0, 1, 10)) col += r;
        EXPECT_EQ(col, c.want) << c.pos;
        EXPECT_EQ(term->GetCell(0, 0), (platform::Cell{U'^', ColorWhite, ColorBlack}));
        EXPECT_EQ(term->GetCell(0, 10).ch, U'.');
    }
    EXPECT_TRUE(canvas.attrStack.empty());
}

TEST_F(CanvasTest, HorizontalAndSquareScrollBars) {
    canvas.SetTextColor(ColorRed);
    canvas.DrawScrollBar(0, 0, 8, 1, 2);
    canvas.DrawScrollBar(0, 2, 3, 3, 0);  // square: vertical arrows, the line over all rows
    const std::vector<std::string> want = {
        "<||O|||>.",  // the track uses the one line character
        ".........", "|........", "O........", "|........",
    };
    EXPECT_EQ(Cells(0, 0, 9, 5), want);
    EXPECT_EQ(canvas.TextColor(), ColorRed);
}

TEST_F(CanvasTest, ScrollBarPartlyClipped) {
    // Top arrow hidden: the line starts at the clip's top; bottom arrow kept.
    canvas.SetClipRect(0, 2, 5, 10);
    canvas.DrawScrollBar(0, 0, 1, 8, 1);
    std::string col;
    for (const auto& r : Cells(0, 0, 1, 9)) col += r;
    EXPECT_EQ(col, "..O||||v.");
}

TEST(ThumbTest, ThumbPosition) {
    static const struct {
        int item, count, length, want;
    } cases[] = {
        {5, 11, 12, 4},  // 5 / 10 * 9 = 4.5, truncated
        {10, 11, 12, 9},  {3, 11, 5, 0},
        {-1, 11, 12, -1}, {20, 11, 12, 9},  // past the last item: the track's end
        {10, 11, 4, 1},                     // the last item even on a short bar
        {0, 11, 12, 0},   {9, 11, 12, 8},   // 0.9 * 9 = 8.1
        {1, 3, 10, 3},                      // 0.5 * 7 = 3.5
        {0, 1, 12, 9},                      // a single item is the last one
        {0, 0, 12, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Canvas::ThumbPosition(c.item, c.count, c.length), c.want)
            << c.item << " " << c.count << " " << c.length;
}

TEST(ThumbTest, ItemByThumbPosition) {
    static const struct {
        int pos, count, length, want;
    } cases[] = {
        {1, 11, 12, 0},   {9, 11, 12, 9},  // 80 / 9 + 0.9 = 9.79
        {0, 11, 12, -1},  {5, 0, 12, -1},
        {5, 1, 12, 0},    {10, 11, 12, 10},  // 90 / 9 + 0.9 = 10.9, clamped to the last item
        {2, 11, 12, 2},                      // 10 / 9 + 0.9 = 2.01
        {12, 11, 12, 10}, {2, 11, 3, 10},    // no track: division by zero gives the last item
        {1, 11, 3, 0},    {3, 11, 2, 0},     // negative track length: clamped to the first item
    };
    for (const auto& c : cases)
        EXPECT_EQ(Canvas::ItemByThumbPosition(c.pos, c.count, c.length), c.want)
            << c.pos << " " << c.count << " " << c.length;
}

TEST(ThumbTest, ArithmeticIsSinglePrecisionLeftToRight) {
    // Values where float, double and exact integer arithmetic truncate to different results.
    static const struct {
        bool byItem;  // ThumbPosition(a, count, length), else ItemByThumbPosition
        int a, count, length, want;
    } cases[] = {
        {true, 3, 12, 58, 15},            // 3 / 11 * 55: 15.0 in float, 14.99.. in double
        {true, 13, 23, 25, 12},           // 13 / 22 * 22: 12.99.. in float, 13 in double
        {false, 11, 144342, 14, 131220},  // 1443410 / 11 + 0.9: exactly 131219.99.., float 131220
    };
    for (const auto& c : cases) {
        const int got = c.byItem ? Canvas::ThumbPosition(c.a, c.count, c.length)
                                 : Canvas::ItemByThumbPosition(c.a, c.count, c.length);
        EXPECT_EQ(got, c.want) << c.byItem << " " << c.a << " " << c.count << " " << c.length;
    }
}

TEST(ThumbTest, ExtremeValuesStayDefined) {
    // Float results beyond the int range saturate instead of being undefined.
    EXPECT_EQ(Canvas::ThumbPosition(2147483645, 2147483647, 2147483647), 2147483647);
    EXPECT_EQ(Canvas::ItemByThumbPosition(2147483647, 2147483647, 4), 2147483646);
    EXPECT_EQ(Canvas::ThumbPosition(5, -2147483647 - 1, 12), 9);
}

TEST_F(CanvasTest, CursorGoesToTheTerminal) {
    canvas.SetCursorPos(7, 3);
    term->Flush();
    EXPECT_EQ(term->CursorX(), 7);
    EXPECT_EQ(term->CursorY(), 3);
}

}  // namespace
}  // namespace textui
