/*
 * Drives question and alert boxes on a simulated terminal: a test opens a box, sends keys, clicks
 * or resizes through the screen, then reads back the result, the place and the drawn cells.
 * Result() is 0 while a box is open, the number of the chosen button counted from 1 afterwards,
 * and -1 when the box was dismissed without a button. The fixtures count close callbacks in
 * closes, so a loop over cases has to reset the count and close its box before the next case.
 * Screens are created before the windows shown on them. Other tests check the sizing and
 * word-shortening helpers and the clipping of windows directly.
 */
#include "textui/dialog.h"

#include <gtest/gtest.h>

#include "tests/support/screen.h"
#include "textui/button.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/edit.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"
#include "textui/window.h"

namespace textui {
namespace {

// A control key's code is the letter's place in the alphabet, and W is the 23rd letter.
constexpr std::uint16_t KeyCtrlW = 23;

// Shared by the tests that look at focus, results and closing rather than at the exact picture.
// GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
// it.
struct DialogFixture : ::testing::Test {
    // Members are initialised in the order they are declared, so the screen has to stay above
    // main: the window is added to a screen that already exists, and the screen is destroyed last.
    test::Screen screen{80, 25};
    // The dialog opens over a main window, as the installer's do.
    WindowPtr main = AddWindow(0, 0, 80, 25, "Main");
    // Raised by the callback that Open registers. One closed box must add exactly 1, so a doubled
    // notice shows up as 2.
    int closes = 0;

    // def counts buttons from 1. The null last argument means no redraw flag is raised. Refresh
    // draws the new box, so a test can read the screen straight after this returns.
    std::shared_ptr<ConfirmationDialog> Open(std::vector<std::string> buttons, int def) {
        auto d = CreateConfirmationDialog("Question", "Go on?", std::move(buttons), def, nullptr);
        d->OnClose([this] { ++closes; });
        screen.Refresh();
        return d;
    }
    // Picks the buttons out of the window's flattened control list by their dynamic type, so
    // labels and frames drop out. The titles keep the list's order, which the expected vectors
    // rely on.
    static std::vector<std::string> ButtonTitles(const WindowPtr& w) {
        std::vector<std::string> out;
        for (const auto& c : getLinearControlList(
                 w, [](const ControlPtr& c) { return dynamic_cast<Button*>(c.get()) != nullptr; }))
            out.push_back(c->Title());
        return out;
    }
    // Tells whether the composer still lists the window; it opens nothing, unlike its overload.
    // The list is copied into a local so that begin, end and the result of find belong to the same
    // container.
    bool Open(const WindowPtr& w) const {
        const auto list = comp().getWindowList();
        return std::find(list.begin(), list.end(), w) != list.end();
    }
};

// Pins how the button list and the default number are read: an empty list gives a single OK, a
// fourth text is dropped, and a default of 0 or beyond the last button falls back to the first.
// With two buttons and a default of 3, Enter therefore answers 1.
TEST_F(DialogFixture, ButtonsFocusAndResult) {
    static const struct {
        const char* name;
        std::vector<std::string> buttons;
        int def;
        std::vector<std::string> made;
        std::string focused;
        int result;  // after Enter
    } cases[] = {
        {"no texts", {}, 0, {"OK"}, "OK", 1},
        {"no is the default", {"Yes", "No"}, 2, {"Yes", "No"}, "No", 2},
        {"third asked, two made", {"Yes", "No"}, 3, {"Yes", "No"}, "Yes", 1},
        {"four texts", {"A", "B", "C", "D"}, 3, {"A", "B", "C"}, "C", 3},
        {"zero", {"A", "B", "C"}, 0, {"A", "B", "C"}, "A", 1},
    };
    for (const auto& c : cases) {
        // The fixture lives through the whole loop, so without this reset the second case would
        // count 2.
        closes = 0;
        auto d = Open(c.buttons, c.def);
        EXPECT_EQ(ButtonTitles(d->View), c.made) << c.name;
        ASSERT_NE(ActiveControl(d->View), nullptr) << c.name;
        EXPECT_EQ(ActiveControl(d->View)->Title(), c.focused) << c.name;
        // Checked before the key press: having a focused default button is not yet an answer.
        EXPECT_EQ(d->Result(), 0) << c.name;
        // Enter presses the focused button. It also closes the box, so the next case again opens
        // over the main window alone.
        screen.Key(platform::KeyEnter);
        EXPECT_EQ(d->Result(), c.result) << c.name;
        EXPECT_EQ(closes, 1) << c.name;
        EXPECT_FALSE(Open(d->View)) << c.name;
    }
}

using Rows = std::vector<std::string>;

// The installer's console: the dialogs open over a main window that fills it.
struct ConsoleFixture : ::testing::Test {
    // 24 rows here, against 25 in the other fixture; the expected pictures and positions below
    // depend on this height.
    test::Screen screen{80, 24};
    WindowPtr main = AddWindow(0, 0, 80, 24, "Main");
    int closes = 0;
    // The default is fixed at the first button, since these tests are about layout. Title and text
    // are passed through untouched, markup included.
    std::shared_ptr<ConfirmationDialog> Open(const std::string& title, const std::string& text,
                                             std::vector<std::string> buttons) {
        auto d = CreateConfirmationDialog(title, text, std::move(buttons), 1, nullptr);
        d->OnClose([this] { ++closes; });
        screen.Refresh();
        return d;
    }
};

TEST_F(ConsoleFixture, AQuestionCentredWithItsButtons) {
    // The colour tags in the title take no cells: only the blank-padded word is drawn in the
    // border.
    auto d = Open("<b:red><c:white> Question ", "Run as Linux service to start ?", {"Yes", "No"});
    // The box is 40x13 on 80x24, so it starts at column (80-40)/2 = 20 and row (24-13)/2 = 5,
    // rounded down. Its buttons stand four rows above its end, on row 5+13-4 = 14.
    EXPECT_EQ(
        screen.Rows(),
        (Rows{
            "+[_^]-Main-------------------------------------------------------------------[X]",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "|                   +[_^]= Question =====================[X]                   |",
            "|                   |                                      |                   |",
            "|                   | Run as Linux service to start ?      |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |        Yes             No            |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   +======================================+                   |",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "+------------------------------------------------------------------------------+",
        }));
    // The title's markup colours it.
    EXPECT_EQ(screen.Bg(27, 5), platform::ColorRed);
}

// On a screen larger than the main window, a box stands centred over the window the composer
// names (centreOver), also after a screen too small for it; with none named, in the screen's
// middle.
TEST_F(ConsoleFixture, ABoxStandsOverTheWindowNamed) {
    // With the main window named, the place is 2+(80-40)/2 = 22 and 1+(24-13)/2 = 6. With none
    // named it is (132-40)/2 = 46 and (43-13)/2 = 15. The two differ in both directions, so a
    // mix-up cannot pass.
    static const struct {
        const char* name;
        bool named;
        std::pair<int, int> place;  // of the 40x13 box on 132x43, the 80x24 main window at 2,1
    } cases[] = {
        {"named", true, {22, 6}},
        {"none named", false, {46, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The larger screen comes before the move: at 2,1 the main window reaches to column 82 and
        // row 25, more than the fixture's own 80x24 screen holds.
        screen.Resize(132, 43);
        main->SetPos(2, 1);
        // Set before the box opens, because its first position is checked too. The last case
        // leaves the composer with no window named.
        comp().centreOver = c.named ? main : WindowPtr();
        auto d = Open("Question", "Run as Linux service to start ?", {"Yes", "No"});
        ASSERT_EQ(d->View->Size(), std::make_pair(40, 13));
        EXPECT_EQ(d->View->Pos(), c.place);
        // 12 rows are one too few for the 13-row box, so it cannot keep its place here; growing
        // back must restore the same position.
        screen.Resize(40, 12);
        screen.Resize(132, 43);
        EXPECT_EQ(d->View->Pos(), c.place) << "back after a small screen";
        screen.Key(platform::KeyEsc);
        ASSERT_EQ(closes, 1);
        closes = 0;
    }
}

// The whole text shows, broken at blanks; only a word longer than a line is broken inside.
TEST_F(ConsoleFixture, ALongMessageWrapsAtBlanksAndTheBoxGrows) {
    // A 40-column box leaves 36 columns for text. The path is longer than that, so it starts on a
    // line of its own and is cut every 36 characters. The text comes to 8 rows, the box to 8+8 =
    // 16, and it starts at row (24-16)/2 = 4.
    Open(" Error ",
         "Cannot create the folder /usr/local/a-rather-long-destination-folder-name/with/several/"
         "levels/below/it/Kestrelmount: No space left on device. The installation has been "
         "stopped and nothing was changed; choose another destination folder and start again.",
         {"OK"});
    EXPECT_EQ(
        screen.Rows(),
        (Rows{
            "+[_^]-Main-------------------------------------------------------------------[X]",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "|                   +[_^]= Error ========================[X]                   |",
            "|                   |                                      |                   |",
            "|                   | Cannot create the folder             |                   |",
            "|                   | /usr/local/a-rather-long-destination |                   |",
            "|                   | -folder-name/with/several/levels/bel |                   |",
            "|                   | ow/it/Kestrelmount: No space left on |                   |",
            "|                   | device. The installation has been    |                   |",
            "|                   | stopped and nothing was changed;     |                   |",
            "|                   | choose another destination folder    |                   |",
            "|                   | and start again.                     |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   |                 OK                   |                   |",
            "|                   |                                      |                   |",
            "|                   |                                      |                   |",
            "|                   +======================================+                   |",
            "|                                                                              |",
            "|                                                                              |",
            "|                                                                              |",
            "+------------------------------------------------------------------------------+",
        }));
}

// A text too long for a 40-column box at the screen's height widens the box instead.
TEST(QuestionBoxSizeTest, WiderOnlyWhenTheTextWouldNotFitTheHeight) {
    // Six words of 6 characters, blank included, fill a row of 36, so 60 words make exactly 10
    // rows at the 40-column width.
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "word" + std::to_string(i % 10) + " ";
        return s;  // 360 characters: 10 rows of 36
    }();
    // In the first case 10 text rows and 8 rows for border, spacing and buttons give 18. Three
    // buttons need 33 columns, and this minimum wins even over a 30-column screen: the 29 columns
    // left hold five words, so 12 rows and a height of 20.
    static const struct {
        const char* name;
        int buttons, screenW, screenH;
        detail::Size want;
    } cases[] = {
        {"fits at 40 columns", 1, 80, 24, {40, 18}},
        {"wider on a short screen", 1, 80, 12, {80, 12}},
        {"never wider than the screen", 1, 60, 10, {60, 10}},
        {"three buttons on a narrow screen", 3, 30, 24, {33, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::FitQuestionBox(words, c.buttons, c.screenW, c.screenH), c.want) << c.name;
    // A single row of text would need only 9 rows, so this checks the smallest ordinary height,
    // 13.
    EXPECT_EQ(detail::FitQuestionBox("Go on?", 2, 80, 24), (detail::Size{40, 13}));
}

// On a small console the box opens on the screen, whole, with its buttons reachable.
TEST(DialogSmallScreenTest, TheQuestionFitsA40By12Console) {
    // No main window here: the box has the whole console to itself. It gives up one row of its
    // usual 13 to fit into 12, and the buttons stay four rows above its end.
    test::Screen screen(40, 12);
    auto d = CreateConfirmationDialog("Question", "Run as Linux service to start ?", {"Yes", "No"},
                                      1, nullptr);
    screen.Refresh();
    EXPECT_EQ(screen.Rows(), (Rows{
                                 "+[_^]=Question=======================[X]",
                                 "|                                      |",
                                 "| Run as Linux service to start ?      |",
                                 "|                                      |",
                                 "|                                      |",
                                 "|                                      |",
                                 "|                                      |",
                                 "|                                      |",
                                 "|        Yes             No            |",
                                 "|                                      |",
                                 "|                                      |",
                                 "+======================================+",
                             }));
    // Focus starts on Yes, so one Tab must reach No, and Enter then answers 2.
    screen.Key(platform::KeyTab);
    screen.Key(platform::KeyEnter);
    EXPECT_EQ(d->Result(), 2);
}

// A box opened on a large console moves back into the screen when the console shrinks, and
// stays there when it grows again.
TEST(DialogSmallScreenTest, ATerminalResizeKeepsTheBoxOnTheScreen) {
    test::Screen screen(80, 24);
    auto d = CreateAlertDialog("Note", "Done", nullptr);
    EXPECT_EQ(d->View->Pos(), std::make_pair(20, 5));
    // The 40x13 box still fits into 44x14, but not at 20,5, where it would end at column 60 and
    // row 18. It has to move, not shrink.
    screen.Resize(44, 14);
    const auto [x, y] = d->View->Pos();
    const auto [w, h] = d->View->Size();
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 44);
    EXPECT_LE(y + h, 14);
    // The position alone would not show that the box was redrawn there, so its bottom border is
    // looked for on its last row.
    EXPECT_NE(screen.Row(y + h - 1).find("+=========="), std::string::npos);
    screen.Resize(80, 24);
    EXPECT_LE(d->View->Pos().first + w, 80);
    EXPECT_NE(screen.Row(d->View->Pos().second).find("Note"), std::string::npos);
}

// Keys as a person presses them on a question: Shift+Tab goes back, Left and Right walk the
// row of buttons without wrapping, and a paste (a line break in it too) answers nothing.
TEST_F(DialogFixture, ArrowsShiftTabAndPastesOnAQuestion) {
    // A paste arrives as one key event with the text in Msg. Its line break and tab are therefore
    // not Enter and Tab presses, and must neither answer the question nor move the focus.
    const auto paste = [](const char* text) {
        Event ev = test::Screen::KeyEvent(platform::KeyPaste);
        ev.Msg = text;
        return ev;
    };
    // Each case starts on B, the middle button, so one step either way is visible. Backtab twice
    // goes B, A, C and wraps, while Left twice goes B, A and stays there.
    static const struct {
        const char* name;
        std::vector<std::uint16_t> keys;  // 0 stands for a paste of "x\r\t "
        std::string focused;
    } cases[] = {
        {"shift tab goes back", {platform::KeyBacktab}, "A"},
        {"shift tab wraps around", {platform::KeyBacktab, platform::KeyBacktab}, "C"},
        {"right", {platform::KeyArrowRight}, "C"},
        {"right stops at the row's end", {platform::KeyArrowRight, platform::KeyArrowRight}, "C"},
        {"left stops at the row's start", {platform::KeyArrowLeft, platform::KeyArrowLeft}, "A"},
        {"a paste is no key", {0, 0}, "B"},
    };
    for (const auto& c : cases) {
        closes = 0;
        auto d = Open({"A", "B", "C"}, 2);
        for (std::uint16_t k : c.keys) {
            if (k == 0)
                screen.Send(paste("x\r\t "));
            else
                screen.Key(k);
        }
        ASSERT_NE(ActiveControl(d->View), nullptr) << c.name;
        EXPECT_EQ(ActiveControl(d->View)->Title(), c.focused) << c.name;
        EXPECT_EQ(d->Result(), 0) << c.name;
        EXPECT_EQ(closes, 0) << c.name;
        // Closes the box so that the next one does not open on top of it. This raises closes,
        // which is why the loop resets it at its start.
        screen.Key(platform::KeyEsc);
    }
}

// The question through 40x5 and 80x6 (too small for it: the notice, never a cut box) and back
// to 80x24: the same box, whole and centred, its buttons where a click reaches them.
TEST_F(ConsoleFixture, ABoxComesBackWholeAndCentredAfterASmallScreen) {
    auto d = Open("Question", "Run as Linux service to start ?", {"Yes", "No"});
    // The picture, place and size are kept from before the first resize and compared after the
    // last, so a drift picked up at any step shows.
    const Rows before = screen.Rows();
    const auto place = d->View->Pos();
    const auto size = d->View->Size();
    // At 60x30 the box itself would fit; the notice is due there because the main window is 80
    // columns wide.
    static const struct {
        int w, h;
        bool notice;
    } steps[] = {{40, 5, true}, {80, 6, true}, {60, 30, true}, {80, 24, false}};
    for (const auto& s : steps) {
        screen.Resize(s.w, s.h);
        EXPECT_EQ(ScreenTooSmall(nullptr, nullptr), s.notice) << s.w << "x" << s.h;
        EXPECT_EQ(d->View->Size(), size) << "never smaller than its content, " << s.w << "x" << s.h;
    }
    EXPECT_EQ(d->View->Pos(), place);
    EXPECT_EQ(screen.Rows(), before);
    // With the box at row 5 and 13 rows high this is row 14.
    const int row = place.second + size.second - 4;  // the buttons' row
    // The row is plain ASCII, so the byte index that find returns is also the screen column, here
    // 45. A failed search ends up negative in the int, and the assertion below stops the test
    // before it clicks there.
    const int no = static_cast<int>(screen.Row(row).find("No"));
    ASSERT_GT(no, 0);
    screen.Click(no, row);
    EXPECT_EQ(d->Result(), 2);
}

// The notice is there whenever any window cannot be shown whole, not only the top one.
TEST_F(ConsoleFixture, TheNoticeCountsEveryWindow) {
    auto d = Open("Note", "Done", {"OK"});
    screen.Resize(60, 24);  // the box fits, the main window below it does not
    EXPECT_TRUE(ScreenTooSmall(nullptr, nullptr));
    // The rows are joined so that the search does not depend on which row the notice uses. The
    // wording must still stand unbroken within one row.
    std::string all;
    for (const auto& row : screen.Rows()) all += row;
    EXPECT_NE(all.find("too small"), std::string::npos);
    screen.Resize(80, 24);
    EXPECT_FALSE(ScreenTooSmall(nullptr, nullptr));
}

// Nothing of a window is drawn outside it: not a child larger than the window, not a long
// multi-line text, not the title buttons of a very narrow window.
TEST(WindowClipTest, NothingIsDrawnOutsideTheWindow) {
    // There is no main window, so the cells around the two windows start out blank and a stray
    // character is easy to find.
    test::Screen screen(30, 12);
    auto narrow = AddWindow(20, 8, 4, 3, "");
    // Title buttons drawn as [_^] and [X] need seven cells, and this window is only four wide.
    narrow->SetTitleButtons(ViewButtonClose | ViewButtonBottom | ViewButtonMaximize);
    auto w = AddWindow(2, 2, 12, 5, "");
    auto inner = CreateFrame(w, 1, 1, BorderBlank, 0);
    auto text = CreateLabel(inner, 1, 1, std::string(200, 'x'), 0);
    text->SetMultiline(true);
    // The layout runs first and the oversized children are set after it, so that drawing meets
    // sizes the layout did not choose.
    w->SetSize(12, 5);
    w->ResizeChildren();
    w->PlaceChildren();
    // Children larger than the window, as a layout on a too small window leaves them.
    inner->SetSize(25, 9);
    text->SetSize(25, 9);
    screen.Refresh();
    // The far edges are exclusive: a window at column 2 with width 12 covers columns 2 to 13, and
    // column 14 already counts as outside.
    const auto inside = [](int x, int y, int wx, int wy, int ww, int wh) {
        return x >= wx && x < wx + ww && y >= wy && y < wy + wh;
    };
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 30; ++x) {
            if (inside(x, y, 2, 2, 12, 5) || inside(x, y, 20, 8, 4, 3)) continue;
            EXPECT_EQ(screen.At(x, y).ch, U' ') << x << "," << y;
        }
    }
}

// The edit field's cursor shows only while its window is the top one and the screen shows it.
TEST_F(ConsoleFixture, TheCursorOnlyInTheTopWindow) {
    // The field is laid out before it is activated and drawn, so the cursor has a real position to
    // be compared with later.
    auto ed = CreateEditField(main, 20, "/opt", 0);
    main->ResizeChildren();
    main->PlaceChildren();
    ActivateControl(main, ed);
    screen.Refresh();
    // Reads the terminal anew at each call. A hidden cursor is reported as -1,-1.
    const auto cursor = [&] {
        return std::make_pair(screen.term->CursorX(), screen.term->CursorY());
    };
    const auto shown = cursor();
    // Without this, a cursor that never appeared would give -1,-1 here and the later comparisons
    // with shown would pass for the wrong reason.
    ASSERT_GE(shown.first, 0);
    auto d = Open("Note", "Done", {"OK"});
    EXPECT_EQ(cursor(), std::make_pair(-1, -1)) << "a box over the field";
    // The cursor is read right after the key, with no Refresh in between, so handling the key must
    // also bring the terminal up to date.
    screen.Key(platform::KeyEnter);
    ASSERT_EQ(d->Result(), 1);
    EXPECT_EQ(cursor(), shown) << "the box closed";
    screen.Resize(60, 20);
    EXPECT_EQ(cursor(), std::make_pair(-1, -1)) << "under the size notice";
    screen.Resize(80, 24);
    EXPECT_EQ(cursor(), shown);
}

// Esc answers -1 even though No is focused, so a caller can tell a dismissal from a button and
// from a box still open.
TEST_F(DialogFixture, EscClosesTheBox) {
    auto d = Open({"Yes", "No"}, 2);
    screen.Key(platform::KeyEsc);
    EXPECT_EQ(d->Result(), -1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Open(d->View));
    EXPECT_TRUE(Open(main));
    screen.Key(platform::KeyEsc);  // reaches the main window only
    EXPECT_EQ(closes, 1);
}

// Ctrl+W followed by Ctrl+C closes the top window through the composer instead of the dialog's own
// key handling. The outcome must match Esc: -1, one callback, and the main window left open.
TEST_F(DialogFixture, ClosingThroughTheComposer) {
    auto d = Open({"Yes", "No"}, 1);
    screen.Key(KeyCtrlW);
    screen.Key(platform::KeyCtrlC);
    EXPECT_EQ(d->Result(), -1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Open(d->View));
    EXPECT_TRUE(Open(main));
}

// Destroying the window from code counts as a dismissal too, so whoever waits for the callback is
// still told, and told once.
TEST_F(DialogFixture, RemovedByTheProgram) {
    auto d = Open({"Yes", "No"}, 1);
    DestroyWindow(d->View);  // its close notice arrives with X = 0
    EXPECT_EQ(d->Result(), -1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Open(d->View));
}

// A close event can arrive after a button has already ended the dialog. It is reported as handled,
// but must neither replace the answer 2 with -1 nor run the callback again. The window can still
// be sent events because d keeps hold of it.
TEST_F(DialogFixture, LateCloseAfterAButton) {
    auto d = Open({"Yes", "No"}, 2);
    screen.Key(platform::KeyEnter);
    Event close;
    close.Type = EventClose;
    EXPECT_TRUE(d->View->ProcessEvent(close));
    // Sent again with the other value of X, since the close handling must ignore both kinds once
    // there is a result.
    close.X = 1;
    EXPECT_TRUE(d->View->ProcessEvent(close));
    EXPECT_EQ(d->Result(), 2);
    EXPECT_EQ(closes, 1);
}

TEST_F(DialogFixture, CallbackSetAfterTheEndRunsAtOnce) {
    // Created directly and not through Open, which would register a callback before the box ends.
    auto d = CreateConfirmationDialog("Q", "?", {"Yes", "No"}, 1, nullptr);
    screen.Key(platform::KeyEnter);
    EXPECT_EQ(d->Result(), 1);
    int late = 0;
    // The dialog is already over, so the callback runs inside this call and late is 1 by the next
    // line. That used up the one notice, and the second callback below is not run.
    d->OnClose([&] { ++late; });
    EXPECT_EQ(late, 1);
    d->OnClose([&] { ++late; });  // told once only
    EXPECT_EQ(late, 1);
}

TEST_F(DialogFixture, RedrawFlagRaisedWhenGiven) {
    // Lets pending work finish first. The assertion that the flag is down then makes sure that a
    // raised flag further on comes from the dialog.
    RunUntilIdle();
    ASSERT_FALSE(UiRedraw().IsRaised());
    auto quiet = CreateAlertDialog("Note", "Done", nullptr);
    EXPECT_FALSE(UiRedraw().IsRaised());
    EXPECT_EQ(ButtonTitles(quiet->View), std::vector<std::string>{"OK"});
    // The only difference from the quiet box is the flag passed in, so creating this one must be
    // what raises it.
    auto loud = CreateAlertDialog("Note", "Done", &UiRedraw());
    EXPECT_TRUE(UiRedraw().IsRaised());
}

}  // namespace
}  // namespace textui

namespace textui {
namespace {

// A word over the limit keeps its start and end around three dots and comes out exactly at the
// limit. With 10, seven characters remain, four in front and three behind: /a/v...th: with the
// colon counted. With 9 it is three and three. Words at the limit stay whole, a line break ends a
// word, and a word with markup is not cut.
TEST(ShortenLongWordsTest, TheMiddleOfALongWordGoes) {
    static const struct {
        const char* text;
        int max;
        const char* want;
    } cases[] = {
        {"short words stay", 5, "short words stay"},
        {"/a/very/long/path: Permission denied", 10, "/a/v...th: Permission denied"},
        {"x\n/a/very/long/path\nreason", 9, "x\n/a/...ath\nreason"},
        {"<b:red>markup-is-kept-whole", 5, "<b:red>markup-is-kept-whole"},
        {"", 10, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::ShortenLongWords(c.text, c.max), c.want) << c.text;
}

// An error about a path longer than the screen shows the path's start, its end and the reason.
TEST(DialogSmallScreenTest, TheReasonAfterALongPathShows) {
    test::Screen screen(80, 24);
    // Grows by 7 characters a step from 4 to exactly 3000, then gains the last folder. A screen of
    // 80x24 has 1920 cells, so the path could not be shown in full at any box size.
    std::string path = "/srv";
    while (path.size() < 3000) path += "/folder";
    path += "/last";
    auto d = CreateAlertDialog("Error", "Cannot create " + path + ": File name too long", nullptr);
    screen.Refresh();
    // Box borders lie between the joined rows, so each phrase below is found only if it stands
    // unbroken on one row.
    std::string all;
    for (const auto& row : screen.Rows()) all += row;
    EXPECT_NE(all.find("File name too long"), std::string::npos);
    EXPECT_NE(all.find("Cannot create"), std::string::npos);
    EXPECT_NE(all.find("/srv/folder"), std::string::npos);
    EXPECT_NE(all.find("..."), std::string::npos) << "the cut is marked";
}

}  // namespace
}  // namespace textui
