/*
 * Checks the free functions that find controls in a tree, move the focus between them and route
 * events to them. Each test builds its own small tree, changes flags such as visible, enabled or
 * tab stop, calls one of the functions and compares the result by short control names. Probe
 * controls record the events they receive, so a test can see both who answered and who was told. A
 * fresh tree has all its controls active at once, so tests that need a single focused control call
 * ActivateControl first.
 */
#include "textui/ctrlutil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/probe_control.h"

namespace {

using namespace textui;
using test::MakeProbe;
using test::Probe;

// A window-like tree, laid out in a row at (0, 0):
//   root 30 x 5
//     a (tab stop)   box (container)            d (tab stop)
//                      b (tab stop)  c (tab stop)
struct Tree {
    // Children are added in the order in which they are laid out and visited. The padding of 1
    // starts the row at column 1, and each width of 4 moves the next control on: a at 1, b at 5, c
    // at 9, d at 13.
    Tree() {
        root = NewBaseControl();
        root->SetSize(30, 5);
        root->SetPaddings(1, 1);
        a = MakeProbe(root, 4, 3, 0);
        box = std::make_shared<Probe>();
        // The box is linked by hand in both directions, and before b and c are made with it as
        // their parent.
        box->SetParent(root);
        root->AddChild(box);
        b = MakeProbe(box, 4, 3);
        c = MakeProbe(box, 4, 3);
        d = MakeProbe(root, 4, 3);
    }
    std::string Name(const ControlPtr& p) const {
        if (!p) return "none";
        if (p == root) return "root";
        if (p == a) return "a";
        if (p == box) return "box";
        if (p == b) return "b";
        if (p == c) return "c";
        if (p == d) return "d";
        return "?";
    }
    // Joins the names of the active controls in tree order, a container before what it holds, so
    // "aboxbcd" reads a, box, b, c, d.
    std::string Actives() const {
        std::string out;
        for (const auto& p :
             getLinearControlList(root, [](const ControlPtr& x) { return x->Active(); }))
            out += Name(p);
        return out;
    }
    std::shared_ptr<BaseControl> root;
    std::shared_ptr<Probe> a, box, b, c, d;
};

// A control's right edge is exclusive: a starts at column 1 with width 4, so column 4 is still a
// and column 5 is already b.
TEST(ChildAtTest, TheDeepestVisibleControlUnderTheCellWins) {
    Tree t;
    // a at columns 1..4, box at 5..12 holding b (5..8) and c (9..12), d at 13..16; rows 1..3.
    static const struct {
        int x, y;
        const char* want;
    } cases[] = {
        {1, 1, "a"},     {4, 3, "a"},  {5, 2, "b"},
        {9, 2, "c"},     {13, 1, "d"}, {0, 0, "root"},  // padding: no child there
        {20, 2, "root"},                                // past the last child
        {30, 2, "none"},                                // outside the root
        {-1, 0, "none"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(t.Name(ChildAt(t.root, k.x, k.y)), k.want) << k.x << "," << k.y;

    t.box->SetVisible(false);  // a hidden container hides what it holds
    EXPECT_EQ(t.Name(ChildAt(t.root, 5, 2)), "root");
}

TEST(FocusTest, AFreshTreeHasEveryControlActiveAndTheFirstOneFocused) {
    Tree t;
    EXPECT_EQ(t.Actives(), "aboxbcd");
    EXPECT_EQ(t.Name(ActiveControl(t.root)), "a");
}

// Everyone is deactivated first (X is 0), then the target is activated (X is 1). That is why a
// gets one event and c two.
TEST(FocusTest, ActivateControlLeavesOnlyThatControlActiveAndTellsEachOne) {
    Tree t;
    ASSERT_TRUE(ActivateControl(t.root, t.c));
    EXPECT_EQ(t.Actives(), "c");
    EXPECT_EQ(t.a->Of(EventActivate).size(), 1u);
    EXPECT_EQ(t.a->Of(EventActivate)[0].X, 0);
    ASSERT_EQ(t.c->Of(EventActivate).size(), 2u);  // lost it with everyone, then got it back
    EXPECT_EQ(t.c->Of(EventActivate)[1].X, 1);

    auto stranger = NewBaseControl();
    EXPECT_FALSE(ActivateControl(t.root, stranger));
    EXPECT_EQ(t.Actives(), "");  // the others stay deactivated
}

// Hiding and disabling a container differ: from a, a hidden box drops b and c too and leads to d,
// while a disabled box is skipped alone and leads to b.
TEST(FocusTest, NextControlWrapsBothWaysAndSkipsWhatCannotTakeTheFocus) {
    struct Case {
        const char* what;
        void (*setup)(Tree&);
        const char* current;
        bool forward;
        const char* want;
    };
    static const Case cases[] = {
        {"forward", [](Tree&) {}, "b", true, "c"},
        {"the container is a stop too", [](Tree&) {}, "a", true, "box"},
        {"forward from the last wraps", [](Tree&) {}, "d", true, "a"},
        {"backward from the first wraps", [](Tree&) {}, "a", false, "d"},
        {"no current: the first either way", [](Tree&) {}, "none", false, "a"},
        {"a control that is not a stop: the first", [](Tree& t) { t.a->SetTabStop(false); }, "a",
         true, "box"},
        {"tab skip", [](Tree& t) { t.c->SetTabStop(false); }, "b", true, "d"},
        {"disabled", [](Tree& t) { t.c->SetEnabled(false); }, "b", true, "d"},
        {"inside a hidden container", [](Tree& t) { t.box->SetVisible(false); }, "a", true, "d"},
        {"inside a disabled container is still a stop", [](Tree& t) { t.box->SetEnabled(false); },
         "a", true, "b"},
        {"single candidate both ways",
         [](Tree& t) {
             // The list copies the shared pointers, not the controls, so the flags change in the
             // tree itself.
             for (auto& p : {t.a, t.box, t.b, t.c}) p->SetTabStop(false);
         },
         "d", false, "d"},
    };
    for (const auto& k : cases) {
        Tree t;
        k.setup(t);
        // Stays null for "none", which matches no control's name.
        ControlPtr cur;
        for (const auto& p : std::vector<ControlPtr>{t.a, t.box, t.b, t.c, t.d})
            if (t.Name(p) == k.current) cur = p;
        EXPECT_EQ(t.Name(NextControl(t.root, cur, k.forward)), k.want) << k.what;
    }
    // With no candidate left the answer is null, not the current control.
    Tree none;
    for (auto& p : {none.a, none.box, none.b, none.c, none.d}) p->SetTabStop(false);
    EXPECT_EQ(NextControl(none.root, none.a, true), nullptr);
}

Event Press(int x, int y) {
    Event ev;
    ev.Type = EventMouse;
    ev.Key = platform::MouseLeft;
    ev.X = x;
    ev.Y = y;
    return ev;
}

// The click reaches the control under it in every case; the focus follows only where the
// control can take it, else it stays where it was.
TEST(SendEventToChildTest, AClickReachesTheControlUnderItAndFocusesItOnlyWhenItCanTakeTheFocus) {
    static const struct {
        bool enabled, tabStop;
        const char* focused;
    } cases[] = {
        {true, true, "c"},
        {false, true, "a"},
        {true, false, "a"},
        {false, false, "a"},
    };
    // Cell (10, 2) lies in c, which spans columns 9 to 12. The focus starts on a, so "a" in the
    // table means it did not move.
    for (const auto& k : cases) {
        Tree t;
        ActivateControl(t.root, t.a);
        t.c->SetEnabled(k.enabled);
        t.c->SetTabStop(k.tabStop);
        t.c->handles = true;
        EXPECT_TRUE(SendEventToChild(t.root, Press(10, 2)));
        EXPECT_EQ(t.Actives(), k.focused) << k.enabled << k.tabStop;
        ASSERT_EQ(t.c->Of(EventMouse).size(), 1u);
        EXPECT_EQ(t.c->targets.back(), t.c.get());
    }
}

// Column 25 is inside the root but past d, which ends at 16. Though a is active and would handle
// the event, a click does not fall back to the focused control.
TEST(SendEventToChildTest, AClickOnAnEmptyCellReachesNoControl) {
    Tree t;
    t.a->handles = true;
    EXPECT_FALSE(SendEventToChild(t.root, Press(25, 2)));
    for (auto& p : {t.a, t.box, t.b, t.c, t.d}) EXPECT_TRUE(p->Of(EventMouse).empty());
}

TEST(SendEventToChildTest, OtherEventsGoToTheFocusedControl) {
    Tree t;
    ActivateControl(t.root, t.d);
    t.d->handles = true;
    // Type is left at its default, which the check below counts as EventKey.
    Event key;
    key.Key = 'x';
    EXPECT_TRUE(SendEventToChild(t.root, key));
    ASSERT_EQ(t.d->Of(EventKey).size(), 1u);
    DeactivateControls(t.root);
    EXPECT_FALSE(SendEventToChild(t.root, key));  // nobody has the focus
}

// The root at (3, 4), sized 30 x 5 with padding 1 on each side, gives x 3+1, y 4+1, width 30-2 and
// height 5-2. ClippedParent climbs from b past the unclipped box to the root.
TEST(ClipperTest, TheInnerRectangleAndTheClippingAncestor) {
    Tree t;
    t.root->SetPos(3, 4);
    EXPECT_EQ(CalcClipper(t.root), (rect{4, 5, 28, 3}));
    EXPECT_EQ(ClippedParent(t.b), t.b);  // nothing clips: the control itself
    t.root->SetClipped(true);
    EXPECT_EQ(ClippedParent(t.b), t.root);
}

}  // namespace
