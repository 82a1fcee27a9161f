/*
 * Drives check boxes on a small in-memory screen and checks their state, the reports sent to the
 * change handler, and the drawn cells. Input takes two routes: keys sent through the host go to
 * the focused control, while events passed straight to a box test that box's own refusal. A state
 * set by code is reported only once the loop runs, so those checks drain the loop before reading
 * the collected reports.
 */
#include "textui/checkbox.h"

#include <gtest/gtest.h>

#include "tests/textui/control_host.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

struct CheckBoxFixture : ::testing::Test {
    // Declared before the box because members are built in this order and the box's initializer
    // uses the host's root.
    test::Host host{30, 3};
    std::shared_ptr<CheckBox> cb = CreateCheckBox(host.root, -1, "Run it", 0);
    std::vector<int> reports;
    void SetUp() override {
        host.Place(cb, 0, 0, 10, 1);
        cb->OnChange([this](int v) { reports.push_back(v); });
        host.Focus(cb);
    }
};

TEST_F(CheckBoxFixture, SpaceCyclesTheStates) {
    static const struct {
        bool threeStates;
        std::vector<int> want;
        std::string marks;  // the mark after each press
    } cases[] = {
        {false, {1, 0, 1, 0}, "X X "},
        {true, {1, 2, 0, 1}, "X? X"},
    };
    for (const auto& c : cases) {
        cb->SetState(0);
        cb->SetAllow3State(c.threeStates);
        reports.clear();
        std::string marks;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(host.Key(platform::KeySpace));
            // Column 1 is the cell between the brackets of "[X]".
            marks += host.Rows(1, 0, 1, 1)[0];
        }
        EXPECT_EQ(reports, c.want);
        EXPECT_EQ(marks, c.marks);
    }
}

TEST_F(CheckBoxFixture, SetStateClampsAndReports) {
    static const struct {
        bool threeStates;
        int from, set;
        int want;
        std::vector<int> reports;
    } cases[] = {
        {false, 0, 5, 1, {1}}, {false, 1, -3, 0, {0}}, {true, 0, 5, 2, {2}},
        {false, 1, 1, 1, {}},  {false, 1, 2, 1, {1}},  // compared before clamping: stored again and
                                                       // reported
    };
    for (const auto& c : cases) {
        cb->SetAllow3State(true);
        cb->SetState(c.from);
        cb->SetAllow3State(c.threeStates);
        // Delivers the report caused by setting the start state, so that the clear below drops it.
        // In the fourth case the box goes from 2 to 1, and that report would otherwise be counted
        // where none is expected.
        RunUntilIdle();
        reports.clear();
        cb->SetState(c.set);
        // Reported on the loop thread after the current work, not from within SetState.
        EXPECT_TRUE(reports.empty());
        RunUntilIdle();
        EXPECT_EQ(cb->State(), c.want) << c.from << " -> " << c.set;
        EXPECT_EQ(reports, c.reports) << c.from << " -> " << c.set;
    }
}

TEST_F(CheckBoxFixture, KeysNeedTheFocusClicksDoNot) {
    auto other = CreateCheckBox(host.root, -1, "Other", 0);
    host.Place(other, 0, 1, 10, 1);
    host.Focus(other);
    // Handed directly to the unfocused box, since the host would route the key to the other one.
    Event space = test::Screen::KeyEvent(platform::KeySpace);
    EXPECT_FALSE(cb->ProcessEvent(space));
    Event click;
    click.Type = EventClick;
    EXPECT_TRUE(cb->ProcessEvent(click));
    EXPECT_EQ(cb->State(), 1);
    cb->SetEnabled(false);
    EXPECT_FALSE(cb->ProcessEvent(click));
    EXPECT_FALSE(host.Key(platform::KeyEnter));
}

// The mark takes three columns, then comes one blank, and the title is cut to what remains: width
// 7 leaves 7 - 4 = 3 letters, "Run". At width 2 there is no mark, only background.
TEST(CheckBoxTest, NarrowWidths) {
    static const struct {
        int width;
        std::string row;
    } cases[] = {
        {2, "  ....."}, {3, "[X]...."}, {4, "[X] ..."}, {5, "[X] R.."}, {7, "[X] Run"},
    };
    for (const auto& c : cases) {
        test::Host host(10, 1);
        // Dots under the box: whatever the box draws past its width covers them.
        auto under = CreateLabel(host.root, 7, 1, ".......", 0);
        host.Place(under, 0, 0, 7, 1);
        auto cb = CreateCheckBox(host.root, c.width, "Run it", 0);
        host.Place(cb, 0, 0, c.width, 1);
        cb->SetState(1);
        host.Refresh();
        EXPECT_EQ(host.Rows(0, 0, 7, 1)[0], c.row) << c.width;
        EXPECT_EQ(host.screen.Bg(0, 0), RealColor(0, "", "ControlActiveBack")) << c.width;
    }
}

// The calls build on each other: the last one expects the width 12 set by the call before it. A
// width of 1001 is ignored rather than cut down, and a height of 5 still gives one row.
TEST_F(CheckBoxFixture, SizeRules) {
    cb->SetSize(1001, 1);
    EXPECT_EQ(cb->Size().first, 10);
    cb->SetSize(9, 1);  // below its minimum (10)
    EXPECT_EQ(cb->Size().first, 10);
    cb->SetSize(12, 5);
    EXPECT_EQ(cb->Size(), std::make_pair(12, 1));
    cb->SetSize(-1, 201);
    EXPECT_EQ(cb->Size(), std::make_pair(12, 1));
}

}  // namespace
}  // namespace textui
