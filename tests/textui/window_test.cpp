#include "textui/window.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/probe_control.h"
#include "tests/support/screen.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/mainloop.h"

namespace {

using namespace textui;
using platform::KeyArrowDown;
using platform::KeyArrowUp;
using platform::KeyTab;
using Rows = std::vector<std::string>;
using test::MakeProbe;
using test::Probe;

TEST(CreateWindowTest, ImplausibleSizesFallBackAndTheSizeMadeIsTheMinimum) {
    static const struct {
        int w, h, wantW, wantH;
    } cases[] = {
        {0, -1, 10, 5}, {1001, 0, 10, 5},         {-1, 1001, 10, 5},
        {1, 1, 1, 1},   {1000, 1000, 1000, 1000}, {75, 10, 75, 10},
    };
    for (const auto& c : cases) {
        auto w = CreateWindow(3, 4, c.w, c.h, "t");
        EXPECT_EQ(w->Size(), std::make_pair(c.wantW, c.wantH)) << c.w << "x" << c.h;
        EXPECT_EQ(w->Constraints(), std::make_pair(c.wantW, c.wantH));
        EXPECT_EQ(w->Pos(), std::make_pair(3, 4));
        EXPECT_EQ(w->TitleButtons(), 7);
        EXPECT_EQ(w->Paddings(), std::make_pair(1, 1));
        EXPECT_EQ(w->Gaps(), std::make_pair(1, 0));
        EXPECT_EQ(w->Pack(), PackHorizontal);
    }
}

TEST(CreateWindowTest, AWindowGrowsWhenAChildNeedsMoreRoomAndKeepsThatAsItsMinimum) {
    test::Screen s(40, 12);
    auto w = AddWindow(1, 1, 10, 5, "Grow");
    auto p = MakeProbe(w, 20, 6, 0, U'x');
    EXPECT_EQ(w->Size(), std::make_pair(22, 8));
    EXPECT_EQ(w->Constraints(), std::make_pair(22, 8));
    EXPECT_EQ(p->Pos(), std::make_pair(2, 2));
    s.Key(19);  // Ctrl+S: it cannot be made smaller than that
    s.Key(platform::KeyArrowLeft);
    EXPECT_EQ(w->Size(), std::make_pair(22, 8));
    EXPECT_EQ(s.Rows(1, 1, 22, 2), (Rows{"+[_^]=Grow=========[X]", "|xxxxxxxxxxxxxxxxxxxx|"}));
}

TEST(WindowDrawTest, FrameTitleAndButtonsOfAnActiveAndAnInactiveWindow) {
    test::Screen s(30, 12);
    AddWindow(1, 6, 20, 5, "Below");
    AddWindow(1, 1, 20, 5, "Hello");  // on top: active, double frame
    s.Refresh();
    EXPECT_EQ(s.Rows(1, 1, 20, 10), (Rows{
                                        "+[_^]=Hello======[X]",
                                        "|                  |",
                                        "|                  |",
                                        "|                  |",
                                        "+==================+",
                                        "+[_^]-Below------[X]",
                                        "|                  |",
                                        "|                  |",
                                        "|                  |",
                                        "+------------------+",
                                    }));
    // The window in its theme colours; the screen around it white on black.
    EXPECT_EQ(s.Fg(1, 1), 0x0201);
    EXPECT_EQ(s.Bg(1, 1), ColorWhite);
    EXPECT_EQ(s.Bg(5, 3), ColorWhite);
    EXPECT_EQ(s.Fg(19, 1), 0x0201);  // the close button in the window's colours
    EXPECT_EQ(s.Fg(0, 0), ColorWhite);
    EXPECT_EQ(s.Bg(0, 0), ColorBlack);
}

TEST(WindowDrawTest, TitleRoomDependsOnTheButtonsShown) {
    static const struct {
        int width, buttons;
        const char* title;
        const char* want;
    } cases[] = {
        {20, 7, "Hello World", "+[_^]=Hello W...=[X]"},  // room 10: 7 characters and "..."
        {20, 7, "Ten chars!", "+[_^]=Ten chars!=[X]"},
        {12, 7, "Hi", "+[_^]====[X]"},      // room 2: no title
        {13, 7, "Hello", "+[_^]=...=[X]"},  // room 3: nothing of the text is left
        {20, 0, "<t:red>Hello", "+Hello=============+"},
        {20, 1, "Hello", "+Hello===========[X]"},
        {20, 4, "Hello", "+[^]=Hello=========+"},
        {20, 6, "Hello", "+[_^]=Hello========+"},
    };
    for (const auto& c : cases) {
        test::Screen s(30, 6);
        auto w = AddWindow(0, 0, c.width, 4, c.title);
        w->SetTitleButtons(c.buttons);
        s.Refresh();
        EXPECT_EQ(s.Rows(0, 0, c.width, 1)[0], std::string(c.want).substr(0, c.width))
            << c.width << " " << c.buttons << " " << c.title;
    }
}

TEST(WindowHitTest, EveryPartOfTheWindowAndTheRewritesOfFixedAndImmovableWindows) {
    auto w = CreateWindow(0, 0, 20, 5, "t");
    enum Flags { None = 0, Immovable = 1, Fixed = 2 };
    static const struct {
        int x, y, flags, buttons;
        HitResult want;
    } cases[] = {
        {5, 2, None, 7, HitInside},
        {0, 0, None, 7, HitTopLeft},
        {19, 0, None, 7, HitTopRight},
        {0, 4, None, 7, HitBottomLeft},
        {19, 4, None, 7, HitBottomRight},
        {0, 2, None, 7, HitLeft},
        {19, 2, None, 7, HitRight},
        {10, 4, None, 7, HitBottom},
        {10, 0, None, 7, HitHeader},
        {18, 0, None, 7, HitButtonClose},
        {17, 0, None, 7, HitHeader},
        {2, 0, None, 7, HitButtonBottom},
        {3, 0, None, 7, HitButtonMaximize},
        {1, 0, None, 7, HitHeader},
        {4, 0, None, 7, HitHeader},
        {2, 0, None, 4, HitButtonMaximize},
        {3, 0, None, 4, HitHeader},
        {18, 0, None, 0, HitHeader},
        {20, 2, None, 7, HitOutside},
        {5, 5, None, 7, HitOutside},
        {10, 0, Immovable, 7, HitInside},
        {10, 4, Immovable, 7, HitBottom},
        {0, 0, Fixed, 7, HitInside},
        {19, 4, Fixed, 7, HitInside},
        {3, 0, Fixed, 7, HitInside},
        {10, 4, Fixed, 7, HitInside},
        {0, 2, Fixed, 7, HitInside},
        {10, 0, Fixed, 7, HitHeader},
        {18, 0, Fixed, 7, HitButtonClose},
        {2, 0, Fixed, 7, HitButtonBottom},
        {25, 0, Fixed | Immovable, 7, HitOutside},
    };
    for (const auto& c : cases) {
        w->SetMovable(!(c.flags & Immovable));
        w->SetSizable(!(c.flags & Fixed));
        w->SetTitleButtons(c.buttons);
        EXPECT_EQ(w->HitTest(c.x, c.y), c.want)
            << c.x << "," << c.y << " flags " << c.flags << " buttons " << c.buttons;
    }
}

// A window with a row of tab stops a, b and c and a hidden frame holding h.
struct FocusWindow {
    explicit FocusWindow(test::Screen& s) {
        w = AddWindow(0, 0, 30, 6, "Focus");
        a = MakeProbe(w, 3, 1, 0, U'a');
        b = MakeProbe(w, 3, 1, 0, U'b');
        box = MakeProbe(w, 3, 1);
        box->SetTabStop(false);
        h = MakeProbe(box, 3, 1);
        c = MakeProbe(w, 3, 1, 0, U'c');
        box->SetVisible(false);
        Event layout;
        layout.Type = EventLayout;
        layout.Target = w;
        s.Send(layout);
    }
    std::string Focused() const {
        auto f = ActiveControl(w);
        return f == a ? "a" : f == b ? "b" : f == c ? "c" : f == h ? "h" : f ? "?" : "none";
    }
    WindowPtr w;
    std::shared_ptr<Probe> a, b, box, h, c;
};

TEST(WindowFocusTest, TabAndArrowsMoveTheFocusWithWrapAround) {
    test::Screen s(40, 10);
    FocusWindow f(s);
    ASSERT_TRUE(ActivateControl(f.w, f.a));
    static const struct {
        std::uint16_t key;
        const char* want;
    } steps[] = {
        {KeyTab, "b"},     {KeyTab, "c"},       {KeyTab, "a"},  // past the last: the first
        {KeyArrowUp, "c"},                                      // before the first: the last
        {KeyArrowUp, "b"}, {KeyArrowDown, "c"},
    };
    for (const auto& st : steps) {
        s.Key(st.key);
        EXPECT_EQ(f.Focused(), st.want) << "after key " << st.key;
    }
    // The control that lost the focus and the one that got it are told, in that order.
    auto aEvents = f.a->Of(EventActivate);
    ASSERT_FALSE(aEvents.empty());
    EXPECT_EQ(f.b->Of(EventActivate).back().X, 0);
    EXPECT_EQ(f.c->Of(EventActivate).back().X, 1);
    EXPECT_EQ(f.c->Of(EventScrollIntoView).back().X,
              -1);  // told to show itself after a forward move
}

TEST(WindowFocusTest, DisabledAndSkippedControlsAreNotTabStops) {
    test::Screen s(40, 10);
    FocusWindow f(s);
    ActivateControl(f.w, f.a);
    f.b->SetEnabled(false);
    s.Key(KeyTab);
    EXPECT_EQ(f.Focused(), "c");
    f.b->SetEnabled(true);
    f.b->SetTabStop(false);
    s.Key(KeyArrowUp);
    EXPECT_EQ(f.Focused(), "a");
    f.box->SetVisible(true);  // the visible frame makes h reachable again
    s.Key(KeyTab);
    EXPECT_EQ(f.Focused(), "h");
}

TEST(WindowFocusTest, AControlThatUsesTheTabKeepsTheFocus) {
    test::Screen s(40, 10);
    FocusWindow f(s);
    ActivateControl(f.w, f.a);
    f.a->handles = true;
    s.Key(KeyTab);
    EXPECT_EQ(f.Focused(), "a");
    EXPECT_EQ(f.a->Of(EventKey).size(), 1u);
}

TEST(WindowFocusTest, WithoutTabStopsTabOnlyTakesTheFocusAway) {
    test::Screen s(40, 10);
    auto w = AddWindow(0, 0, 30, 6, "No stops");
    auto p = MakeProbe(w, 3, 1);
    p->SetTabStop(false);
    EXPECT_TRUE(p->Active());
    EXPECT_TRUE(w->ProcessEvent(test::Screen::KeyEvent(KeyTab)));
    EXPECT_FALSE(p->Active());
    EXPECT_EQ(ActiveControl(w), nullptr);
}

// A click on a control that cannot take the focus (nor on any control) still reaches what is
// under it, and the focus stays where it was: Enter still does what it did.
TEST(WindowFocusTest, AClickMovesTheFocusOnlyToAControlThatCanTakeIt) {
    test::Screen s(40, 10);
    FocusWindow f(s);
    ActivateControl(f.w, f.a);
    // a, b at columns 1..3 and 5..7 of row 1, c (after the hidden box) at 9..11.
    f.c->SetTabStop(false);
    f.c->SetEnabled(false);
    s.Click(10, 1);
    EXPECT_EQ(f.Focused(), "a");
    EXPECT_EQ(f.c->Of(EventMouse).size(), 1u);  // the press (the release goes to the focus)
    EXPECT_EQ(f.c->Of(EventClick).size(), 1u);

    s.Press(20, 3);  // an empty cell
    EXPECT_EQ(f.Focused(), "a");
    EXPECT_EQ(f.c->Of(EventMouse).size(), 1u);  // nothing more delivered
    s.Key(platform::KeyEnter);
    EXPECT_EQ(f.a->Of(EventKey).size(), 1u);

    s.Click(6, 1);
    EXPECT_EQ(f.Focused(), "b");
}

// The screen shrank while the window was maximized: restored, it lies on the screen.
TEST(WindowMaximizeTest, ARestoredWindowIsFittedToTheScreenItReturnsTo) {
    test::Screen s(40, 12);
    auto w = AddWindow(20, 5, 12, 5, "Max");
    w->SetMaximized(true);
    s.Resize(25, 8);
    w->SetMaximized(false);
    s.Refresh();
    EXPECT_EQ(w->Pos(), std::make_pair(13, 3));
    EXPECT_EQ(w->Size(), std::make_pair(12, 5));
    EXPECT_EQ(s.Rows(13, 3, 12, 1)[0], "+[_^]====[X]");
}

TEST(WindowEventTest, UnhandledKeysGoToTheKeyDownFallbackWithItsData) {
    test::Screen s(40, 10);
    auto w = AddWindow(0, 0, 30, 6, "Keys");
    std::vector<int> seen;
    w->OnKeyDown(
        [&](const Event& ev, const std::any& data) {
            seen.push_back(ev.Ch * std::any_cast<int>(data));
            return ev.Ch == 'y';
        },
        10);
    EXPECT_FALSE(w->ProcessEvent(test::Screen::KeyEvent(0, 'x')));
    EXPECT_TRUE(w->ProcessEvent(test::Screen::KeyEvent(0, 'y')));
    EXPECT_EQ(seen, (std::vector<int>{'x' * 10, 'y' * 10}));
}

TEST(WindowMaximizeTest, MaximizeAndRestoreBringTheWindowBack) {
    test::Screen s(40, 12);
    auto w = AddWindow(3, 2, 12, 5, "Max");
    auto p = MakeProbe(w, 2, 1, 1);
    w->SetMaximized(true);
    EXPECT_TRUE(w->Maximized());
    EXPECT_EQ(w->Pos(), std::make_pair(0, 0));
    EXPECT_EQ(w->Size(), std::make_pair(40, 12));
    EXPECT_EQ(p->Size(), std::make_pair(38, 10));  // laid out again
    w->SetMaximized(false);
    EXPECT_EQ(w->Pos(), std::make_pair(3, 2));
    EXPECT_EQ(w->Size(), std::make_pair(12, 5));
    EXPECT_EQ(p->Pos(), std::make_pair(4, 3));
    EXPECT_EQ(p->Size(), std::make_pair(10, 3));
}

TEST(WindowMaximizeTest, TheTitleBarButtonAndCtrlWEnterToggleIt) {
    test::Screen s(40, 12);
    auto w = AddWindow(3, 2, 12, 5, "Max");
    auto p = MakeProbe(w, 2, 1, 1);
    s.Press(6, 2);  // the maximize button: column x + 3
    EXPECT_TRUE(w->Maximized());
    EXPECT_EQ(s.Rows(0, 0, 12, 1)[0], "+[_^]=Max===");
    s.Key(23);  // Ctrl+W
    s.Key(platform::KeyEnter);
    EXPECT_FALSE(w->Maximized());
    EXPECT_EQ(w->Pos(), std::make_pair(3, 2));
    EXPECT_TRUE(p->Of(EventKey).empty());  // the command's Enter reached no control

    s.Key(platform::KeyEnter);  // the command has ended: a plain Enter
    EXPECT_FALSE(w->Maximized());
    EXPECT_EQ(p->Of(EventKey).size(), 1u);

    // A fixed-size window, or one without the maximize button, cannot be maximized; the
    // command's Enter still reaches nothing.
    w->SetSizable(false);
    s.Key(23);
    s.Key(platform::KeyEnter);
    EXPECT_FALSE(w->Maximized());
    w->SetSizable(true);
    w->SetTitleButtons(ViewButtonClose);
    s.Key(23);
    s.Key(platform::KeyEnter);
    EXPECT_FALSE(w->Maximized());
    EXPECT_EQ(p->Of(EventKey).size(), 1u);
}

// A click on the maximize button of a maximized window restores it; the click's release then
// lies beside the restored window, and the window keeps its active look.
TEST(WindowMaximizeTest, RestoredByTheTitleBarButtonItStaysActive) {
    test::Screen s(40, 12);
    auto w = AddWindow(3, 2, 12, 5, "Max");
    s.Click(6, 2);
    ASSERT_TRUE(w->Maximized());
    s.Click(3, 0);  // the same button, now at column 3 of the top row
    EXPECT_FALSE(w->Maximized());
    EXPECT_TRUE(w->Active());
    EXPECT_EQ(s.Rows(3, 2, 12, 1)[0], "+[_^]====[X]");  // double lines: active
}

TEST(WindowMaximizeTest, ATerminalResizeKeepsAMaximizedWindowAtTheScreenSizeButNotBelowItsMinimum) {
    test::Screen s(40, 12);
    auto small = AddWindow(1, 1, 10, 4, "Small");
    auto big = AddWindow(2, 2, 30, 8, "Big");
    std::vector<std::pair<int, int>> told;
    small->OnScreenResize([&](const Event& ev) { told.emplace_back(ev.Width, ev.Height); });
    small->SetMaximized(true);
    big->SetMaximized(true);
    s.Resize(25, 6);
    EXPECT_EQ(canvas.ScreenSize(), std::make_pair(25, 6));
    EXPECT_EQ(small->Size(), std::make_pair(25, 6));
    EXPECT_EQ(big->Size(), std::make_pair(30, 8));  // its minimum exceeds the new screen
    EXPECT_EQ(big->Pos(), std::make_pair(0, 0));
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{25, 6}}));
    // The top window does not fit even at its minimum: a notice of the size it needs stands in
    // its place until the terminal is large enough again.
    EXPECT_EQ(s.Rows(), (std::vector<std::string>{
                            "                         ",
                            "   The terminal is too   ",
                            " small for this window.  ",
                            " Please make it at least ",
                            "         30 x 8.         ",
                            "                         ",
                        }));
    s.Resize(40, 12);
    EXPECT_EQ(s.Rows(0, 0, 40, 1)[0], "+[_^]=Big============================[X]");
    // An application built for a console size names that size instead.
    comp().screenNeeded = {80, 24};
    s.Resize(25, 6);
    EXPECT_EQ(s.Row(4), "        80 x 24.         ");
}

using std::chrono::milliseconds;

platform::TermEvent TermKey(std::uint16_t key) {
    platform::TermEvent ev;
    ev.type = platform::TermEventKey;
    ev.key = key;
    return ev;
}

// A window the program opens by itself, guarded, over a window whose control has the focus;
// keys and clicks as a person makes them, at the times the test sets.
TEST(WindowGuardTest, AWindowTheProgramOpensTakesInputOnlyAfterAQuietGuardTime) {
    test::Screen s(40, 12);
    s.Freeze();
    auto main = AddWindow(0, 0, 40, 12, "Main");
    auto below = MakeProbe(main, 3, 1, 1);
    below->handles = true;
    WindowPtr q;
    std::shared_ptr<Probe> inQ;
    Post([&] {
        q = AddWindow(5, 2, 20, 6, "Question");
        q->SetModal(true);
        inQ = MakeProbe(q, 3, 1, 1);
        inQ->handles = true;
        q->GuardInput();
    });
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(s.Rows(5, 2, 20, 1)[0], "+[_^]=Question===[X]");
    EXPECT_EQ(Window::InputGuardTime, milliseconds(300));

    s.Wait(milliseconds(150));
    s.Key(platform::KeyEnter);  // the second press of a double press
    s.Wait(milliseconds(100));
    s.Click(10, 4);  // on its control
    s.Key(23);       // Ctrl+W, Enter: maximize
    s.Key(platform::KeyEnter);
    s.Wait(milliseconds(49));
    s.Key(platform::KeyTab);
    EXPECT_TRUE(inQ->Of(EventKey).empty());
    EXPECT_TRUE(inQ->Of(EventMouse).empty());
    EXPECT_TRUE(inQ->Of(EventClick).empty());
    EXPECT_FALSE(q->Maximized());
    EXPECT_TRUE(below->Of(EventKey).empty());  // nor did they go anywhere else
    EXPECT_EQ(comp().topWindow(), q);

    // Each key it dropped started its time again: it takes input after a quiet moment.
    s.Wait(milliseconds(1));
    s.Key(platform::KeyEnter);
    EXPECT_TRUE(inQ->Of(EventKey).empty());
    s.Wait(Window::InputGuardTime);
    s.Key(platform::KeyEnter);
    s.Click(10, 4);
    EXPECT_EQ(inQ->Of(EventKey).size(), 1u);
    EXPECT_EQ(inQ->Of(EventClick).size(), 1u);
    s.Key(23);
    s.Key(platform::KeyEnter);
    EXPECT_TRUE(q->Maximized());
}

// Keys read from the terminal before the window was drawn are dropped, however late they are
// handled.
TEST(WindowGuardTest, InputReadBeforeTheWindowWasDrawnIsDropped) {
    test::Screen s(40, 12);
    s.Freeze();
    auto main = AddWindow(0, 0, 40, 12, "Main");
    WindowPtr q;
    std::shared_ptr<Probe> inQ;
    main->OnKeyDown([&](const Event&, const std::any&) {
        q = AddWindow(5, 2, 20, 6, "Question");
        inQ = MakeProbe(q, 3, 1, 1);
        inQ->handles = true;
        q->GuardInput();
        RefreshScreen();             // drawn now
        s.Wait(milliseconds(1000));  // and the loop is held up a while
        return true;
    });
    s.term->Inject(TermKey(platform::KeyEnter));  // opens the window
    s.term->Inject(TermKey(platform::KeyEnter));  // typed ahead: read in the same pass
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(q);
    EXPECT_TRUE(inQ->Of(EventKey).empty());

    s.term->Inject(TermKey(platform::KeyEnter));  // read after the guard time
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(inQ->Of(EventKey).size(), 1u);
}

// A guarded window over a window whose control has the focus, as the program opens one.
struct GuardedBox {
    explicit GuardedBox(test::Screen& s) {
        s.Freeze();
        main = AddWindow(0, 0, 40, 12, "Main");
        below = MakeProbe(main, 3, 1, 1);
        below->handles = true;
        Post([this] {
            box = AddWindow(5, 2, 20, 6, "Question");
            box->SetModal(true);
            inBox = MakeProbe(box, 3, 1, 1);
            inBox->handles = true;
            box->GuardInput();
        });
        EXPECT_TRUE(RunUntilIdle());
    }
    WindowPtr main, box;
    std::shared_ptr<Probe> below, inBox;
};

// A key held down (auto-repeat, here slower than a real one) or a paste keeps a guarded window
// from taking any of it; the first press after a quiet moment is taken.
TEST(WindowGuardTest, AHeldKeyOrAPasteNeverAnswersAGuardedWindow) {
    static const struct {
        const char* what;
        int count;
        milliseconds every;
        bool click;
    } cases[] = {
        {"Enter held for 3 s", 42, milliseconds(72), false},
        {"a pasted text", 200, milliseconds(0), false},
        {"the button held on it", 30, milliseconds(100), true},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        GuardedBox g(s);
        for (int i = 0; i < c.count; ++i) {
            if (c.click)
                s.Click(10, 4);
            else
                s.Key(platform::KeyEnter);
            s.Wait(c.every);
        }
        EXPECT_TRUE(g.inBox->events.empty()) << c.what;
        EXPECT_TRUE(g.below->Of(EventKey).empty()) << c.what;
        s.Wait(Window::InputGuardTime);  // let go, and a quiet moment
        s.Key(platform::KeyEnter);
        EXPECT_EQ(g.inBox->Of(EventKey).size(), 1u) << c.what;
    }
}

// A prefix or a running move or resize typed before the window appeared ends with its coming:
// the first key after the guard time is the window's own.
TEST(WindowGuardTest, APrefixTypedBeforeAGuardedWindowAppearedEndsWithIt) {
    static const struct {
        const char* what;
        std::vector<std::uint16_t> before;
        std::uint16_t after;
    } cases[] = {
        {"Ctrl+W, then Enter", {23}, platform::KeyEnter},
        {"a move running, then an arrow", {16, platform::KeyArrowRight}, platform::KeyArrowLeft},
        {"Ctrl+S, then an arrow", {19}, platform::KeyArrowRight},
    };
    for (const auto& c : cases) {
        test::Screen s(60, 16);
        s.Freeze();
        auto main = AddWindow(0, 0, 60, 16, "Main");
        for (std::uint16_t k : c.before) s.Key(k);
        auto box = AddWindow(5, 2, 20, 6, "Question");
        auto inBox = MakeProbe(box, 3, 1, 1);
        inBox->handles = true;
        box->GuardInput();
        s.Refresh();
        s.Wait(Window::InputGuardTime);
        s.Key(c.after);
        EXPECT_EQ(inBox->Of(EventKey).size(), 1u) << c.what;
        EXPECT_FALSE(box->Maximized()) << c.what;
        EXPECT_EQ(box->Pos(), std::make_pair(5, 2)) << c.what;
        EXPECT_EQ(box->Size(), std::make_pair(20, 6)) << c.what;
    }
}

// A double press on a guarded window does one thing: what follows its closing within the guard
// time reaches nothing below it; after a quiet moment the window below takes input again.
TEST(WindowGuardTest, InputRightAfterAGuardedWindowClosedReachesNothing) {
    static const struct {
        const char* what;
        bool click;
    } cases[] = {{"Enter", false}, {"a click", true}};
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        GuardedBox g(s);
        g.inBox->handles = false;
        g.box->OnKeyDown([box = std::weak_ptr<Window>(g.box)](const Event&, const std::any&) {
            if (auto b = box.lock()) DestroyWindow(b);
            return true;
        });
        s.Wait(Window::InputGuardTime);
        s.Key(platform::KeyEnter);  // answers it
        ASSERT_EQ(comp().topWindow(), g.main);
        s.Wait(milliseconds(100));
        if (c.click)
            s.Click(30, 10);
        else
            s.Key(platform::KeyEnter);
        s.Wait(milliseconds(250));
        s.Key(platform::KeyEnter);  // still within the quiet time after the last one
        EXPECT_TRUE(g.below->Of(EventMouse).empty()) << c.what;
        EXPECT_TRUE(g.below->Of(EventKey).empty()) << c.what;
        s.Wait(Window::InputGuardTime);
        s.Key(platform::KeyEnter);
        EXPECT_EQ(g.below->Of(EventKey).size(), 1u) << c.what;
    }
}

}  // namespace
