#include "textui/composer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/probe_control.h"
#include "tests/support/screen.h"
#include "textui/button.h"
#include "textui/ctrlutil.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"

namespace {

using namespace textui;
using platform::KeyArrowDown;
using platform::KeyArrowLeft;
using platform::KeyArrowRight;
using platform::KeyArrowUp;
using test::MakeProbe;
using test::Probe;
using Pair = std::pair<int, int>;

constexpr std::uint16_t CtrlC = 3, CtrlH = 8, CtrlP = 16, CtrlQ = 17, CtrlS = 19, CtrlW = 23;

// True when a quit has been posted: the loop's passes then end it.
bool LoopEnds() {
    return !RunUntilIdle();
}

std::vector<std::string> Titles() {
    std::vector<std::string> out;
    for (const auto& w : comp().getWindowList()) out.push_back(w->Title());
    return out;
}

// A window whose whole inside is one focused probe, and which records the close notices.
struct Recorded {
    Recorded(int x, int y, int w, int h, const std::string& title) {
        win = AddWindow(x, y, w, h, title);
        probe = MakeProbe(win, 1, 1, 1);
        win->OnClose([this](const Event& ev) {
            closes.push_back(ev.X);
            return allowClose;
        });
    }
    std::vector<std::uint16_t> Keys() const {
        std::vector<std::uint16_t> out;
        for (const auto& ev : probe->Of(EventKey)) out.push_back(ev.Key);
        return out;
    }
    WindowPtr win;
    std::shared_ptr<Probe> probe;
    std::vector<int> closes;
    bool allowClose = true;
};

TEST(ComposerKeyTest, CtrlPMovesWithEachArrowAndTheKeyThatEndsTheModeReachesTheWindowOnce) {
    test::Screen s(40, 12);
    Recorded r(2, 2, 10, 5, "Move");
    s.Key(CtrlP);
    for (int i = 0; i < 3; ++i) s.Key(KeyArrowRight);
    EXPECT_EQ(r.win->Pos(), Pair(5, 2));
    EXPECT_EQ(r.probe->Pos(), Pair(6, 3));  // the window was told and placed its children
    EXPECT_TRUE(r.Keys().empty());          // the arrows only moved the window
    s.Send(test::Screen::KeyEvent(0, 'a'));
    s.Key(KeyArrowRight);  // the mode has ended
    EXPECT_EQ(r.win->Pos(), Pair(5, 2));
    // The letter once, whole (its character too), and no replay of the prefix that moved.
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{0, KeyArrowRight}));
    EXPECT_EQ(r.probe->Of(EventKey)[0].Ch, 'a');
    EXPECT_EQ(s.Rows(5, 2, 10, 1)[0], "+[_^]==[X]");
}

// Keys typed as a person does: a window command, then ordinary keys. Each key does one thing.
TEST(ComposerKeyTest, AWindowCommandDoesOnlyItselfAndTheKeysAfterItAreOrdinary) {
    constexpr std::uint16_t Enter = platform::KeyEnter, Tab = platform::KeyTab;
    struct Case {
        const char* what;
        std::vector<std::uint16_t> keys;
        std::vector<std::uint16_t> delivered;  // what the focused control got, in order
        bool maximized;
        Pair pos, size;
        int quitsAsked;
    };
    static const Case cases[] = {
        {"maximize, then Enter", {CtrlW, Enter, Enter}, {Enter}, true, {0, 0}, {40, 12}, 0},
        {"send to bottom alone, then Tab", {CtrlW, CtrlH, Tab}, {Tab}, false, {2, 2}, {10, 5}, 0},
        {"refused close, then the copy key",
         {CtrlW, CtrlC, CtrlC},
         {CtrlC},
         false,
         {2, 2},
         {10, 5},
         1},
        {"refused quit, then Enter",
         {CtrlQ, CtrlQ, Enter, Enter},
         {Enter, Enter},
         false,
         {2, 2},
         {10, 5},
         1},
        {"lone prefix, then Tab", {CtrlW, Tab}, {CtrlW, Tab}, false, {2, 2}, {10, 5}, 0},
        {"lone prefix, then an arrow",
         {CtrlQ, KeyArrowRight},
         {CtrlQ, KeyArrowRight},
         false,
         {2, 2},
         {10, 5},
         0},
        {"move, then Tab ends the mode",
         {CtrlP, KeyArrowDown, Tab, KeyArrowDown},
         {Tab, KeyArrowDown},
         false,
         {2, 3},
         {10, 5},
         0},
        {"resize, then Enter",
         {CtrlS, KeyArrowRight, KeyArrowRight, Enter},
         {Enter},
         false,
         {2, 2},
         {12, 5},
         0},
        {"Esc ends a mode unseen",
         {CtrlS, KeyArrowDown, platform::KeyEsc, KeyArrowDown},
         {KeyArrowDown},
         false,
         {2, 2},
         {10, 6},
         0},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        Recorded r(2, 2, 10, 5, "Keys");
        int asked = 0;
        comp().onQuit = [&] {
            ++asked;
            return false;  // as during a run
        };
        for (std::uint16_t k : c.keys) s.Key(k);
        EXPECT_EQ(r.Keys(), c.delivered) << c.what;
        EXPECT_EQ(r.win->Maximized(), c.maximized) << c.what;
        EXPECT_EQ(r.win->Pos(), c.pos) << c.what;
        EXPECT_EQ(r.win->Size(), c.size) << c.what;
        EXPECT_EQ(asked, c.quitsAsked) << c.what;
        EXPECT_EQ(comp().lastKey, platform::KeyEsc) << c.what << ": a prefix is still pending";
        EXPECT_FALSE(LoopEnds()) << c.what;
    }
}

TEST(ComposerKeyTest, AfterALonePrefixTabMovesTheFocusOnePlace) {
    test::Screen s(40, 12);
    auto w = AddWindow(0, 0, 30, 6, "Tabs");
    auto a = MakeProbe(w, 3, 1), b = MakeProbe(w, 3, 1), c = MakeProbe(w, 3, 1);
    ActivateControl(w, a);
    s.Key(CtrlW);
    s.Key(platform::KeyTab);
    EXPECT_EQ(ActiveControl(w), b);
}

TEST(ComposerKeyTest, MovesStopAtTheScreenEdgeButMayReachTheLastRowAndColumn) {
    static const struct {
        int x, y;
        std::uint16_t key;
        Pair want;
    } cases[] = {
        {0, 3, KeyArrowLeft, {0, 3}},    {3, 0, KeyArrowUp, {3, 0}},
        {29, 3, KeyArrowRight, {30, 3}}, {30, 3, KeyArrowRight, {30, 3}},
        {3, 6, KeyArrowDown, {3, 7}},    {3, 7, KeyArrowDown, {3, 7}},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        auto w = AddWindow(c.x, c.y, 10, 5, "Edge");
        s.Key(CtrlP);
        s.Key(c.key);
        EXPECT_EQ(w->Pos(), c.want) << c.x << "," << c.y << " key " << c.key;
    }
    test::Screen s(40, 12);
    auto w = AddWindow(3, 3, 10, 5, "Fixed");
    w->SetMovable(false);
    s.Key(CtrlP);
    s.Key(KeyArrowRight);
    EXPECT_EQ(w->Pos(), Pair(3, 3));
}

TEST(ComposerKeyTest, CtrlSResizesButNeverBelowTheCreationSize) {
    test::Screen s(40, 12);
    Recorded r(2, 2, 10, 5, "Size");
    s.Key(CtrlS);
    s.Key(KeyArrowLeft);  // already at the minimum
    s.Key(KeyArrowUp);
    EXPECT_EQ(r.win->Size(), Pair(10, 5));
    s.Key(KeyArrowRight);
    s.Key(KeyArrowRight);
    s.Key(KeyArrowDown);
    EXPECT_EQ(r.win->Size(), Pair(12, 6));
    EXPECT_EQ(r.probe->Size(), Pair(10, 4));  // laid out again
    s.Key(KeyArrowLeft);
    EXPECT_EQ(r.win->Size(), Pair(11, 6));
    s.Key(platform::KeyEsc);
    s.Key(KeyArrowRight);
    EXPECT_EQ(r.win->Size(), Pair(11, 6));
    r.win->SetSizable(false);
    s.Key(CtrlS);
    s.Key(KeyArrowRight);
    EXPECT_EQ(r.win->Size(), Pair(11, 6));
}

TEST(ComposerKeyTest, CtrlSGrowsAWindowOnlyToTheScreenEdge) {
    static const struct {
        int x, y;
        std::uint16_t key;
        Pair want;
    } cases[] = {
        {29, 3, KeyArrowRight, {11, 5}},
        {30, 3, KeyArrowRight, {10, 5}},
        {3, 6, KeyArrowDown, {10, 6}},
        {3, 7, KeyArrowDown, {10, 5}},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        auto w = AddWindow(c.x, c.y, 10, 5, "Edge");
        s.Key(CtrlS);
        for (int i = 0; i < 3; ++i) s.Key(c.key);
        EXPECT_EQ(w->Size(), c.want) << c.x << "," << c.y << " key " << c.key;
        EXPECT_FALSE(ScreenTooSmall(nullptr, nullptr));
    }
}

TEST(ComposerKeyTest, EscEndsAPendingPrefixAndIsNotDelivered) {
    test::Screen s(40, 12);
    Recorded r(2, 2, 10, 5, "Esc");
    s.Key(CtrlP);
    s.Key(platform::KeyEsc);
    s.Key(KeyArrowRight);
    EXPECT_EQ(r.win->Pos(), Pair(2, 2));
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{KeyArrowRight}));
    s.Key(platform::KeyEsc);  // with nothing pending, Esc is an ordinary key
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{KeyArrowRight, platform::KeyEsc}));
}

// A prefix after a prefix ends the pending one (replayed as a key when it did nothing yet) and
// starts its own: Ctrl+Q twice quits in two presses whatever mode was running.
TEST(ComposerKeyTest, AnotherPrefixEndsThePendingOneAndStartsItsOwn) {
    test::Screen s(40, 12);
    Recorded r(2, 2, 10, 5, "Keys");
    int asked = 0;
    comp().onQuit = [&] {
        ++asked;
        return false;
    };
    s.Key(CtrlP);
    s.Key(CtrlS);
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{CtrlP}));
    s.Key(KeyArrowRight);  // Ctrl+S is pending
    EXPECT_EQ(r.win->Pos(), Pair(2, 2));
    EXPECT_EQ(r.win->Size(), Pair(11, 5));
    s.Key(CtrlQ);
    s.Key(CtrlQ);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{CtrlP}));  // nothing else reached it
}

// Nothing unseen is pressed while the size notice stands; Esc ends a pending mode, the move and
// resize keys that undo the cause work, and Ctrl+Q twice quits in two presses.
TEST(ComposerKeyTest, UnderTheSizeNoticeOnlyEscTheQuitAndTheMoveAndResizeKeysWork) {
    constexpr std::uint16_t Enter = platform::KeyEnter, Esc = platform::KeyEsc;
    static const struct {
        const char* what;
        std::vector<std::uint16_t> keys;
        bool noticeAfter;
        int quitsAsked;
    } cases[] = {
        {"Esc ends the mode, Ctrl+Q twice", {Esc, Enter, CtrlQ, CtrlQ}, true, 1},
        {"Ctrl+Q twice ends the mode and quits", {CtrlQ, CtrlQ}, true, 1},
        {"other keys reach nothing", {Enter, platform::KeyTab, CtrlW, CtrlC}, true, 0},
        {"a resize that undoes it", {Esc, CtrlS, KeyArrowLeft}, false, 0},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        Recorded r(2, 2, 30, 8, "Big");
        int asked = 0;
        comp().onQuit = [&] {
            ++asked;
            return false;
        };
        s.Key(CtrlS);
        s.Key(KeyArrowDown);  // a resize mode is running
        r.win->SetSize(41, 9);
        r.win->SetPos(0, 2);
        s.Refresh();
        ASSERT_TRUE(ScreenTooSmall(nullptr, nullptr));
        for (std::uint16_t k : c.keys) s.Key(k);
        EXPECT_EQ(ScreenTooSmall(nullptr, nullptr), c.noticeAfter) << c.what;
        EXPECT_EQ(asked, c.quitsAsked) << c.what;
        EXPECT_TRUE(r.Keys().empty()) << c.what;
        EXPECT_EQ(comp().getWindowList().size(), 1u) << c.what;
    }
}

// The notice names a size at which the window would show: never the size the terminal has.
TEST(ComposerKeyTest, TheSizeNoticeNamesASizeThatHelps) {
    test::Screen s(60, 12);
    Recorded r(0, 0, 30, 8, "Big");
    r.win->SetSize(61, 8);
    EXPECT_TRUE(s.Shows("at least 61 x 8."));
}

TEST(ComposerKeyTest, CtrlWCtrlCClosesOneWindowAndTheNextCtrlCIsAnOrdinaryKey) {
    test::Screen s(40, 12);
    Recorded a(0, 0, 10, 5, "A"), b(5, 2, 10, 5, "B"), c(10, 4, 10, 5, "C");
    s.Key(CtrlW);
    s.Key(CtrlC);
    s.Key(CtrlC);  // the edit field's copy key, say
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(c.closes, (std::vector<int>{1, 0}));  // the request, then the final notice
    EXPECT_EQ(b.Keys(), (std::vector<std::uint16_t>{CtrlC}));
    s.Key(CtrlW);
    s.Key(CtrlC);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(b.closes, (std::vector<int>{1, 0}));
    EXPECT_TRUE(a.win->Active());
    EXPECT_TRUE(a.Keys().empty());
    EXPECT_EQ(s.Rows(0, 0, 10, 1)[0], "+[_^]==[X]");  // active again
}

TEST(ComposerKeyTest, CtrlQTwiceStopsTheApplication) {
    test::Screen s(40, 12);
    Recorded r(2, 2, 10, 5, "Quit");
    s.Key(CtrlQ);
    s.Send(test::Screen::KeyEvent(0, 'q'));
    EXPECT_FALSE(LoopEnds());  // one Ctrl+Q and a letter: the prefix as a key, then the letter
    EXPECT_EQ(r.Keys(), (std::vector<std::uint16_t>{CtrlQ, 0}));
    s.Key(CtrlQ);
    s.Key(CtrlQ);
    EXPECT_EQ(r.Keys().size(), 2u);  // neither reached the window
    EXPECT_TRUE(LoopEnds());
}

TEST(ComposerCloseTest, ClosingTheOnlyWindowStopsWithoutAskingIt) {
    enum How { Button, Keys, CloseTop };
    for (How how : {Button, Keys, CloseTop}) {
        test::Screen s(40, 12);
        Recorded r(2, 2, 10, 5, "Only");
        if (how == Button) s.Press(10, 2);
        if (how == Keys) {
            s.Key(CtrlW);
            s.Key(CtrlC);
        }
        if (how == CloseTop) {
            Event ev;
            ev.Type = EventCloseTop;
            s.Send(ev);
        }
        EXPECT_TRUE(r.closes.empty()) << how;
        EXPECT_TRUE(LoopEnds()) << how;
        EXPECT_EQ(Titles(), (std::vector<std::string>{"Only"})) << how;
    }
}

TEST(ComposerCloseTest, EveryWayOfQuittingAsksTheQuitHandlerWhichMayRefuse) {
    enum How { CtrlQTwice, Button, Keys, CloseTop, Destroy };
    for (How how : {CtrlQTwice, Button, Keys, CloseTop, Destroy}) {
        for (bool allow : {false, true}) {
            test::Screen s(40, 12);
            Recorded r(2, 2, 10, 5, "Only");
            int asked = 0;
            comp().onQuit = [&] {
                ++asked;
                return allow;
            };
            if (how == CtrlQTwice) {
                s.Key(CtrlQ);
                s.Key(CtrlQ);
            }
            if (how == Button) s.Press(10, 2);
            if (how == Keys) {
                s.Key(CtrlW);
                s.Key(CtrlC);
            }
            if (how == CloseTop) {
                Event ev;
                ev.Type = EventCloseTop;
                s.Send(ev);
            }
            if (how == Destroy) DestroyWindow(r.win);
            EXPECT_EQ(asked, 1) << how;
            EXPECT_EQ(LoopEnds(), allow) << how;
            EXPECT_EQ(Titles(), (std::vector<std::string>{"Only"})) << how;
        }
    }
}

TEST(ComposerCloseTest, AWindowThatRefusesStaysOpenAndTheScreenIsRepainted) {
    test::Screen s(40, 12);
    Recorded a(0, 0, 10, 5, "A"), b(5, 2, 10, 5, "B");
    b.allowClose = false;
    const int flushes = s.term->FlushCount();
    comp().closeTopWindow();
    EXPECT_EQ(b.closes, (std::vector<int>{1}));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_GT(s.term->FlushCount(), flushes);
}

TEST(ComposerCloseTest, TheFinalNoticeGoesToTheWindowRemovedNotToTheTopOne) {
    test::Screen s(40, 12);
    Recorded lower(0, 0, 10, 5, "Lower"), top(5, 2, 10, 5, "Top");
    DestroyWindow(lower.win);
    EXPECT_EQ(lower.closes, (std::vector<int>{0}));
    EXPECT_TRUE(top.closes.empty());  // untouched
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Top"}));
    EXPECT_TRUE(top.win->Active());
}

TEST(ComposerCloseTest, DestroyingTheLastWindowStopsAndLeavesItInTheList) {
    test::Screen s(40, 12);
    Recorded r(0, 0, 10, 5, "Last");
    DestroyWindow(r.win);
    EXPECT_EQ(r.closes, (std::vector<int>{0}));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Last"}));
    EXPECT_TRUE(LoopEnds());
}

TEST(ComposerStackTest, SendToBottomRotatesPastHiddenWindowsAndRefusesWhenItCannot) {
    struct Case {
        const char* what;
        std::vector<bool> visible;  // bottom to top
        bool modalTop;
        bool want;
        std::vector<std::string> order;
    };
    static const Case cases[] = {
        {"two visible", {true, true}, false, true, {"1", "0"}},
        {"past a hidden window", {true, false, true}, false, true, {"1", "2", "0"}},
        {"one window", {true}, false, false, {"0"}},
        {"modal top", {true, true}, true, false, {"0", "1"}},
        {"all hidden", {false, false}, false, false, {"0", "1"}},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        std::vector<WindowPtr> ws;
        for (std::size_t i = 0; i < c.visible.size(); ++i) {
            ws.push_back(AddWindow(static_cast<int>(i), 0, 10, 5, std::to_string(i)));
            ws.back()->SetVisible(c.visible[i]);
        }
        ws.back()->SetModal(c.modalTop);
        EXPECT_EQ(comp().moveActiveWindowToBottom(), c.want) << c.what;
        EXPECT_EQ(Titles(), c.order) << c.what;
        if (c.want) {
            EXPECT_TRUE(comp().topWindow()->Active()) << c.what;
        }
    }
}

TEST(ComposerStackTest, TheBottomButtonAndCtrlWCtrlHSendTheTopWindowDown) {
    test::Screen s(40, 12);
    AddWindow(0, 0, 10, 5, "A");
    AddWindow(20, 0, 10, 5, "B");
    s.Press(22, 0);  // B's bottom button
    EXPECT_EQ(Titles(), (std::vector<std::string>{"B", "A"}));
    s.Key(CtrlW);
    s.Key(CtrlH);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s.Rows(20, 0, 10, 1)[0], "+[_^]==[X]");
    EXPECT_EQ(s.Rows(0, 0, 10, 1)[0], "+[_^]--[X]");
}

TEST(ComposerMouseTest, APressOnAnotherWindowActivatesItUnlessTheTopOneIsModal) {
    test::Screen s(40, 12);
    Recorded a(0, 0, 10, 5, "A"), m(20, 0, 10, 5, "M");
    s.Press(3, 2);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"M", "A"}));
    EXPECT_TRUE(a.probe->Of(EventMouse).empty());  // the activating press is not delivered

    comp().activateWindow(m.win);
    m.win->SetModal(true);
    ActivateControl(m.win, m.probe);
    const std::size_t told = m.probe->Of(EventActivate).size();
    s.Press(3, 2);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "M"}));  // nothing comes to the top
    EXPECT_FALSE(a.win->Active());
    // The press reached the modal window, over none of its cells: its focus stays, and Enter
    // still answers it.
    EXPECT_TRUE(m.probe->Active());
    EXPECT_EQ(m.probe->Of(EventActivate).size(), told);
    s.Key(platform::KeyEnter);
    EXPECT_EQ(m.Keys(), (std::vector<std::uint16_t>{platform::KeyEnter}));
}

TEST(ComposerMouseTest, APressOverNoWindowLeavesEveryWindowInactive) {
    test::Screen s(40, 12);
    auto a = AddWindow(0, 0, 10, 5, "A");
    auto b = AddWindow(20, 0, 10, 5, "B");
    s.Press(35, 10);
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(s.Rows(20, 0, 10, 1)[0], "+[_^]--[X]");
}

// Two windows side by side; the top one holds two controls in one row.
struct ClickRig {
    ClickRig() {
        for (const WindowPtr& w : {lower, top}) {
            Event layout;
            layout.Type = EventLayout;
            layout.Target = w;
            s.Send(layout);
        }
    }
    static Pair At(const std::shared_ptr<Probe>& p) { return p->Pos(); }
    std::size_t Clicks(const std::shared_ptr<Probe>& p) const { return p->Of(EventClick).size(); }

    test::Screen s{50, 12};
    WindowPtr lower = AddWindow(0, 0, 20, 8, "Lower");
    std::shared_ptr<Probe> l = MakeProbe(lower, 3, 1, 1);
    WindowPtr top = AddWindow(22, 0, 20, 8, "Top");
    std::shared_ptr<Probe> a = MakeProbe(top, 3, 1, 1), b = MakeProbe(top, 3, 1, 1);
};

// A click is a press and a release on the same window and control, both delivered.
TEST(ComposerMouseTest, AReleaseMakesAClickOnlyOnTheControlAndWindowItsPressWasDeliveredTo) {
    static const struct {
        const char* what;
        void (*act)(ClickRig&);
        std::size_t clicksA, clicksB, clicksL;
    } cases[] = {
        {"press and release on one control",
         [](ClickRig& r) {
             r.s.Press(r.At(r.a).first, r.At(r.a).second);
             r.s.Release(r.At(r.a).first + 1, r.At(r.a).second);
         },
         1, 0, 0},
        {"released on the next control in the row",
         [](ClickRig& r) {
             r.s.Press(r.At(r.a).first, r.At(r.a).second);
             r.s.Release(r.At(r.b).first, r.At(r.b).second);
         },
         0, 0, 0},
        {"a release with no press",
         [](ClickRig& r) { r.s.Release(r.At(r.a).first, r.At(r.a).second); }, 0, 0, 0},
        {"a press that only raised the window",
         [](ClickRig& r) {
             r.s.Click(r.At(r.a).first, r.At(r.a).second);
             r.s.Press(r.At(r.l).first, r.At(r.a).second);
             r.s.Release(r.At(r.l).first, r.At(r.a).second);
         },
         1, 0, 0},
        {"a press the guard dropped",
         [](ClickRig& r) {
             r.s.Freeze();
             r.s.Click(r.At(r.a).first, r.At(r.a).second);
             r.top->GuardInput();
             r.s.Refresh();
             r.s.Press(r.At(r.a).first, r.At(r.a).second);
             r.s.Wait(Window::InputGuardTime + std::chrono::milliseconds(1));
             r.s.Release(r.At(r.a).first, r.At(r.a).second);
         },
         1, 0, 0},
    };
    for (const auto& c : cases) {
        ClickRig r;
        c.act(r);
        EXPECT_EQ(r.Clicks(r.a), c.clicksA) << c.what;
        EXPECT_EQ(r.Clicks(r.b), c.clicksB) << c.what;
        EXPECT_EQ(r.Clicks(r.l), c.clicksL) << c.what;
        EXPECT_EQ(comp().dragType, DragNone) << c.what;
    }
    // A press on the border starts a drag, which its release ends: no click.
    ClickRig r;
    r.s.Press(22, 3);
    r.s.Release(22, 3);
    EXPECT_EQ(r.Clicks(r.a) + r.Clicks(r.b), 0u);
    EXPECT_EQ(comp().dragType, DragNone);
    EXPECT_EQ(r.top->Pos(), Pair(22, 0));
}

TEST(ComposerDragTest, EachDragMovesOrResizesTheTopWindow) {
    struct Case {
        const char* what;
        int fromX, fromY, toX, toY;
        Pair pos, size;
    };
    // The window: (5, 3), 12 x 5, which is also its minimum.
    static const Case cases[] = {
        {"title", 10, 3, 12, 4, {7, 4}, {12, 5}},
        {"left", 5, 5, 3, 5, {3, 3}, {14, 5}},
        {"right", 16, 5, 18, 5, {5, 3}, {14, 5}},
        {"bottom", 10, 7, 10, 9, {5, 3}, {12, 7}},
        {"bottom left", 5, 7, 3, 8, {3, 3}, {14, 6}},
        {"bottom right", 16, 7, 18, 8, {5, 3}, {14, 6}},
        {"top left", 5, 3, 3, 2, {3, 2}, {14, 6}},
        {"top right", 16, 3, 18, 2, {5, 2}, {14, 6}},
        {"left past the minimum moves the window", 5, 5, 7, 5, {7, 3}, {12, 5}},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        Recorded r(5, 3, 12, 5, "Drag");
        s.Press(c.fromX, c.fromY);
        s.Drag(c.toX, c.toY);
        s.Release(c.toX, c.toY);
        EXPECT_EQ(r.win->Pos(), c.pos) << c.what;
        EXPECT_EQ(r.win->Size(), c.size) << c.what;
        // The window was told: its child fills the new inside.
        EXPECT_EQ(r.probe->Pos(), Pair(c.pos.first + 1, c.pos.second + 1)) << c.what;
        EXPECT_EQ(r.probe->Size(), Pair(c.size.first - 2, c.size.second - 2)) << c.what;
        EXPECT_TRUE(r.probe->Of(EventMouse).empty()) << c.what;  // nothing reached the controls
    }
}

TEST(ComposerDragTest, ADragStopsAtTheScreenEdgeAndResumesFromTheLastAcceptedPoint) {
    test::Screen s(40, 12);
    auto w = AddWindow(5, 3, 12, 5, "Drag");
    s.Press(10, 3);
    s.Drag(32, 3);
    EXPECT_EQ(w->Pos(), Pair(27, 3));  // 27 + 12 = 39: one column left free
    s.Drag(33, 3);
    s.Drag(36, 3);
    EXPECT_EQ(w->Pos(), Pair(27, 3));  // refused: it would touch the last column
    s.Drag(31, 3);
    EXPECT_EQ(w->Pos(), Pair(26, 3));  // measured from 32, the last accepted point
    s.Drag(31, 20);
    EXPECT_EQ(w->Pos(), Pair(26, 3));
    s.Drag(30, 2);
    EXPECT_EQ(w->Pos(), Pair(25, 2));
    s.Release(30, 2);
    EXPECT_EQ(s.Rows(25, 2, 12, 1)[0], "+[_^]====[X]");
}

// Dragging an edge past the minimum size moves the window: a step is judged with the size the
// window will really have, so no drag takes it off the screen.
TEST(ComposerDragTest, ADraggedEdgeNeverPushesTheWindowOffTheScreen) {
    struct Case {
        const char* what;
        int fromX, fromY;
        std::vector<Pair> steps;
        Pair pos;
    };
    // The window: (5, 3), 12 x 5, which is also its minimum; the screen 40 x 12.
    static const Case cases[] = {
        {"left edge far right", 5, 5, {{39, 5}}, {5, 3}},
        {"left edge right, then back to the edge", 5, 5, {{39, 5}, {27, 5}}, {27, 3}},
        {"left edge in steps", 5, 5, {{20, 5}, {30, 5}, {38, 5}}, {20, 3}},
        {"top left corner down", 5, 3, {{9, 10}}, {5, 3}},
        {"top right corner down", 16, 3, {{16, 9}}, {5, 3}},
        {"top right corner down in steps", 16, 3, {{16, 5}, {16, 6}, {16, 7}}, {5, 6}},
        {"bottom left corner right", 5, 7, {{36, 7}}, {5, 3}},
    };
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        Recorded r(5, 3, 12, 5, "Drag");
        s.Press(c.fromX, c.fromY);
        for (auto [x, y] : c.steps) {
            s.Drag(x, y);
            auto [wx, wy] = r.win->Pos();
            auto [ww, wh] = r.win->Size();
            EXPECT_TRUE(wx >= 0 && wy >= 0 && wx + ww < 40 && wy + wh < 12)
                << c.what << ": at (" << wx << "," << wy << ") " << ww << "x" << wh;
        }
        s.Release(c.steps.back().first, c.steps.back().second);
        EXPECT_EQ(r.win->Pos(), c.pos) << c.what;
        EXPECT_EQ(r.win->Size(), Pair(12, 5)) << c.what;
    }
}

// The release of a drag was lost (outside the terminal, say): the next press acts on the window
// it hits, never on the window that was being dragged.
TEST(ComposerDragTest, APressAfterALostReleaseActsOnTheWindowItHits) {
    test::Screen s(40, 12);
    Recorded a(0, 0, 10, 5, "A"), b(20, 3, 12, 5, "B");
    s.Press(25, 3);  // B's title
    s.Drag(26, 3);
    EXPECT_EQ(b.win->Pos(), Pair(21, 3));
    s.Press(8, 0);  // A's close button, while the drag is still open
    EXPECT_TRUE(a.closes.empty());
    EXPECT_TRUE(b.closes.empty());
    EXPECT_EQ(Titles(), (std::vector<std::string>{"B", "A"}));  // A came to the top
    EXPECT_EQ(comp().dragType, DragNone);
    s.Drag(30, 6);  // the old drag is over: nothing moves
    EXPECT_EQ(b.win->Pos(), Pair(21, 3));
    EXPECT_EQ(a.win->Pos(), Pair(0, 0));
}

TEST(ComposerDragTest, ADragEndsWhenAnotherWindowComesOnTop) {
    test::Screen s(40, 12);
    auto a = AddWindow(0, 0, 12, 5, "A");
    s.Press(6, 0);                          // A's title
    auto c = AddWindow(10, 5, 10, 5, "C");  // opened by the program meanwhile
    s.Drag(7, 1);
    EXPECT_EQ(c->Pos(), Pair(10, 5));
    EXPECT_EQ(a->Pos(), Pair(0, 0));
    EXPECT_EQ(comp().dragType, DragNone);
}

// The wheel scrolls the list under the pointer, three lines a turn, and leaves the focus alone.
TEST(ComposerMouseTest, TheWheelScrollsTheListUnderThePointer) {
    test::Screen s(40, 12);
    auto w = AddWindow(0, 0, 30, 10, "Log");
    w->SetPack(PackVertical);
    auto list = CreateListBox(w, 20, 5, 0);
    auto other = MakeProbe(w, 3, 1);
    for (int i = 0; i < 20; ++i) list->AddItem("line " + std::to_string(i));
    list->SelectItem(0);
    ActivateControl(w, other);
    auto [lx, ly] = list->Pos();
    for (int i = 0; i < 3; ++i) s.Press(lx + 2, ly + 1, platform::MouseWheelDown);
    EXPECT_EQ(list->SelectedItem(), 9);
    EXPECT_EQ(list->TopLine(), 5);
    s.Press(lx + 2, ly + 1, platform::MouseWheelUp);
    EXPECT_EQ(list->SelectedItem(), 6);
    EXPECT_TRUE(other->Active());
    EXPECT_FALSE(list->Active());
    EXPECT_TRUE(other->Of(EventMouse).empty());
    EXPECT_EQ(s.Rows(lx, ly, 8, 1)[0], "line 5  ");
}

// A button pressed with the mouse holds the grab until its release; a key, or a window that
// comes on top (a modal box), ends the grab without a click, and the keyboard works at once.
TEST(ComposerGrabTest, AGrabEndsWithItsReleaseAKeyOrAWindowOnTop) {
    enum Then { Release, Key, BoxOnTop };
    static const struct {
        Then then;
        int clicks;
    } cases[] = {{Release, 1}, {Key, 0}, {BoxOnTop, 0}};
    for (const auto& c : cases) {
        test::Screen s(40, 12);
        auto w = AddWindow(0, 0, 30, 8, "Grab");
        auto next = MakeProbe(w, 3, 1);
        auto button = CreateButton(w, 10, 4, "OK", 0);
        Event layout;
        layout.Type = EventLayout;
        layout.Target = w;
        s.Send(layout);
        int clicks = 0;
        button->OnClick([&](const Event&) { ++clicks; });
        const auto [bx, by] = button->Pos();
        s.Press(bx + 1, by + 1);
        ASSERT_EQ(comp().consumer, button);
        s.Drag(35, 10);  // the grab takes every mouse event, also off the button
        if (c.then == Key) {
            s.Key(platform::KeyTab);
            EXPECT_EQ(comp().consumer, nullptr);
            EXPECT_TRUE(next->Active()) << "the key did what it does";
        }
        if (c.then == BoxOnTop) {
            auto box = AddWindow(0, 0, 30, 8, "Box");
            box->SetModal(true);
        }
        s.Release(bx + 1, by + 1);
        EXPECT_EQ(clicks, c.clicks) << c.then;
        EXPECT_EQ(comp().consumer, nullptr) << c.then;
        EXPECT_FALSE(button->isPressed()) << c.then;
    }
}

}  // namespace

namespace {

// A window is built after AddWindow (its size, its controls): the terminal gets it once, when
// the loop repaints, never first at the size it was opened with (bytes a 9600-baud line pays).
TEST(FirstPaintTest, AWindowIsSentOnceBuilt) {
    test::Screen screen(80, 24);
    const int flushes = screen.term->FlushCount();
    auto w = textui::AddWindow(0, 0, 75, 10, "Setup");
    EXPECT_EQ(screen.term->FlushCount(), flushes);
    EXPECT_EQ(screen.term->ScreenCell(74, 0).ch, U' ') << "nothing of it sent yet";
    w->SetSize(80, 24);
    screen.Refresh();
    EXPECT_EQ(screen.term->FlushCount(), flushes + 1);
    EXPECT_EQ(screen.term->ScreenCell(79, 23).ch, U'+');
    EXPECT_EQ(screen.term->ScreenCell(74, 9).ch, U' ') << "no corner of the window as opened";
}

}  // namespace
