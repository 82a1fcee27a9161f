#include "textui/listbox.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/textui/control_host.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

struct ListBoxFixture : ::testing::Test {
    test::Host host{20, 10};
    std::shared_ptr<ListBox> lb = CreateListBox(host.root, 6, 7, 0);
    std::vector<std::pair<int, std::string>> reports;
    void SetUp() override {
        host.Place(lb, 0, 0, 6, 7);
        lb->OnSelectItem([this](const Event& ev) { reports.emplace_back(ev.Y, ev.Msg); });
        host.Focus(lb);
    }
    // The text of line i. Formatted, not "l" + std::to_string(i): gcc 12 at -O3 warns of an
    // overlapping copy inside that operator (-Wrestrict), which stops the release build.
    static std::string Line(int i) {
        char text[16];
        std::snprintf(text, sizeof text, "l%d", i);
        return text;
    }
    void Fill(int n) {
        for (int i = 0; i < n; ++i) lb->AddItem(Line(i));
        host.Refresh();
    }
    // The text column of the list, one line per row, without the scroll bar.
    Rows Shown() const {
        Rows r = host.Rows(0, 0, 5, 7);
        for (auto& s : r) s.erase(s.find_last_not_of(' ') + 1);
        return r;
    }
    std::string Bar() const {
        std::string s;
        for (const auto& r : host.Rows(5, 0, 1, 7)) s += r;
        return s;
    }
};

TEST_F(ListBoxFixture, KeysOnTenLinesInSevenRows) {
    Fill(10);
    static const struct {
        std::uint16_t key;
        int selection;
        Rows shown;
        std::string bar;
    } steps[] = {
        {platform::KeyEnd, 9, {"l3", "l4", "l5", "l6", "l7", "l8", "l9"}, "^||||Ov"},
        {platform::KeyHome, 0, {"l0", "l1", "l2", "l3", "l4", "l5", "l6"}, "^O||||v"},
        {platform::KeyPgdn, 7, {"l1", "l2", "l3", "l4", "l5", "l6", "l7"}, "^|||O|v"},
        {platform::KeyArrowUp, 6, {"l1", "l2", "l3", "l4", "l5", "l6", "l7"}, "^||O||v"},
        {platform::KeyPgup, 0, {"l0", "l1", "l2", "l3", "l4", "l5", "l6"}, "^O||||v"},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(host.Key(s.key)) << s.key;
        EXPECT_EQ(lb->SelectedItem(), s.selection) << s.key;
        EXPECT_EQ(Shown(), s.shown) << s.key;
        EXPECT_EQ(Bar(), s.bar) << s.key;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(s.selection, Line(s.selection)));
    }
    // The selected row in the selection colours, the others in the list's own.
    EXPECT_EQ(host.screen.Bg(0, 0), RealColor(0, "", "SelectionBack"));
    EXPECT_EQ(host.screen.Bg(0, 1), RealColor(0, "", "EditActiveBack"));
    EXPECT_FALSE(host.Key(platform::KeyTab));
}

TEST_F(ListBoxFixture, FirstKeysOnANewList) {
    Fill(3);
    EXPECT_TRUE(host.Key(platform::KeyArrowUp));
    EXPECT_EQ(lb->SelectedItem(), 0);
    EXPECT_TRUE(reports.empty());
    lb->Clear();
    Fill(3);
    EXPECT_TRUE(host.Key(platform::KeyArrowDown));
    EXPECT_EQ(lb->SelectedItem(), 0);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ListBoxFixture, EnterReportsButIsNotUsed) {
    Fill(3);
    EXPECT_FALSE(host.Key(platform::KeyEnter));
    EXPECT_TRUE(reports.empty());
    lb->SelectItem(2);
    EXPECT_FALSE(host.Key(platform::KeyEnter));
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{{2, "l2"}}));
}

TEST_F(ListBoxFixture, AppendsFollowTheEnd) {
    lb->AddItemMoveDown = true;
    Fill(7);
    EXPECT_EQ(lb->SelectedItem(), 6);
    EXPECT_EQ(Shown().front(), "l0");
    lb->AddItem("l7");
    host.Refresh();
    EXPECT_EQ(lb->SelectedItem(), 7);
    EXPECT_EQ(Shown(), (Rows{"l1", "l2", "l3", "l4", "l5", "l6", "l7"}));
    EXPECT_EQ(reports.size(), 8u);
}

// A wheel turn up leaves the list where the user reads; back at the end, it follows again.
TEST_F(ListBoxFixture, AppendsFollowTheEndOnlyWhileTheEndIsSelected) {
    lb->AddItemMoveDown = true;
    Fill(10);
    const auto wheel = [&](std::uint16_t key) {
        return host.Send(test::Screen::MouseEvent(2, 2, key));
    };
    EXPECT_TRUE(wheel(platform::MouseWheelUp));
    ASSERT_EQ(lb->SelectedItem(), 6);
    const int top = lb->TopLine();
    for (const char* line : {"l10", "l11", "l12"}) lb->AddItem(line);
    EXPECT_EQ(lb->SelectedItem(), 6) << "scrolled away: no following";
    EXPECT_EQ(lb->TopLine(), top);
    EXPECT_TRUE(wheel(platform::MouseWheelDown));
    EXPECT_TRUE(wheel(platform::MouseWheelDown));
    ASSERT_EQ(lb->SelectedItem(), 12);
    lb->AddItem("l13");
    host.Refresh();
    EXPECT_EQ(lb->SelectedItem(), 13) << "back at the end: following again";
    EXPECT_EQ(Shown().back(), "l13");
}

TEST_F(ListBoxFixture, TrackClickOnAHundredLines) {
    Fill(100);
    EXPECT_TRUE(host.Press(5, 3));
    EXPECT_EQ(lb->SelectedItem(), 50);
    EXPECT_EQ(lb->TopLine(), 44);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Bar(), "^||O||v");
    EXPECT_TRUE(host.Press(5, 6));  // down arrow
    EXPECT_EQ(lb->SelectedItem(), 51);
    EXPECT_TRUE(host.Press(5, 0));  // up arrow
    EXPECT_EQ(lb->SelectedItem(), 50);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(ListBoxFixture, ClicksOnLinesAndBelowThem) {
    Fill(3);
    EXPECT_TRUE(host.Press(2, 1));
    EXPECT_EQ(lb->SelectedItem(), 1);
    EXPECT_TRUE(host.Press(2, 1));  // the selected line again is reported again
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{{1, "l1"}, {1, "l1"}}));
    EXPECT_TRUE(host.Press(2, 5));  // below the last line
    EXPECT_EQ(lb->SelectedItem(), 1);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(host.Send(test::Screen::MouseEvent(2, 2, platform::MouseRight)));
}

TEST(ListBoxTest, ScrollBarClicksNeedTwoLinesAndATrack) {
    static const struct {
        const char* name;
        int rows, lines;
        int clickRow;
        int want;  // selection after the click on the bar
    } cases[] = {
        {"one line, up arrow", 7, 1, 0, -1},
        {"one line, track", 7, 1, 3, -1},
        {"three rows, middle", 3, 5, 1, -1},  // no track between the arrows
        {"two rows, down arrow", 2, 5, 1, 0},
        {"four rows, track", 4, 5, 1, -1},  // the first track row gives line 0: no change
        {"four rows, second track row", 4, 5, 2, 4},
    };
    for (const auto& c : cases) {
        test::Host host(10, 8);
        auto lb = CreateListBox(host.root, 6, c.rows, 0);
        host.Place(lb, 0, 0, 6, c.rows);
        host.Focus(lb);
        for (int i = 0; i < c.lines; ++i) lb->AddItem("x");
        EXPECT_TRUE(host.Press(5, c.clickRow)) << c.name;
        EXPECT_EQ(lb->SelectedItem(), c.want) << c.name;
    }
}

TEST(ListBoxTest, PartialFindItem) {
    auto lb = CreateListBox(nullptr, -1, -1, 0);
    for (const char* s : {"..", "Bin/", "bin/", "USR/"}) lb->AddItem(s);
    EXPECT_EQ(lb->PartialFindItem("bi", false), 1);
    EXPECT_EQ(lb->PartialFindItem("bi", true), 2);
    EXPECT_EQ(lb->PartialFindItem("us", false), 3);
    EXPECT_EQ(lb->PartialFindItem("us", true), -1);
    EXPECT_EQ(lb->Item(3), std::make_pair(std::string("USR/"), true));
    EXPECT_EQ(lb->Item(4), std::make_pair(std::string(), false));
}

// The list grows taller (its dialog maximized) and shrinks again: the selected line stays in
// view, and no rows stay unused while lines are scrolled off above.
TEST_F(ListBoxFixture, TheSelectionStaysInViewWhenTheListIsResized) {
    Fill(20);
    host.Key(platform::KeyEnd);  // line 19, lines 13 to 19 shown
    ASSERT_EQ(lb->TopLine(), 13);
    host.Place(lb, 0, 0, 6, 10);
    EXPECT_EQ(lb->TopLine(), 10);  // lines 10 to 19: the last row is used
    host.Place(lb, 0, 0, 6, 25);
    EXPECT_EQ(lb->TopLine(), 0);  // every line fits
    host.Key(platform::KeyHome);
    host.Key(platform::KeyArrowDown);
    host.Key(platform::KeyArrowDown);
    host.Key(platform::KeyEnd);
    host.Key(platform::KeyArrowUp);  // line 18
    host.Place(lb, 0, 0, 6, 7);      // back to its own size
    const int top = lb->TopLine();
    EXPECT_LE(top, 18);
    EXPECT_GT(top + 7, 18);
    EXPECT_EQ(host.Rows(0, 18 - top, 5, 1)[0], "l18  ");
}

// Lines are cut by cells: a Han character takes two, and one that would run past the text
// column is left out.
TEST(ListBoxTest, LinesAreCutByCells) {
    test::Host host(20, 4);
    auto lb = CreateListBox(host.root, 6, 3, 0);
    host.Place(lb, 0, 0, 6, 3);
    lb->AddItem("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");  // three Han characters: six cells
    lb->AddItem(
        "a\xE6\x97\xA5\xE6\x9C\xAC"
        "bc");
    auto other = CreateListBox(host.root, 6, 3, 0);
    host.Place(other, 6, 0, 6, 3);  // right beside it
    host.Refresh();
    EXPECT_EQ(host.screen.At(0, 0).ch, U'\u65E5');
    EXPECT_EQ(host.screen.At(2, 0).ch, U'\u672C');
    EXPECT_EQ(host.screen.At(4, 0).ch, U' ');  // 語 would need cells 4 and 5
    EXPECT_EQ(host.screen.At(1, 1).ch, U'\u65E5');
    EXPECT_EQ(host.screen.At(3, 1).ch, U'\u672C');
    EXPECT_EQ(host.screen.At(4, 1).ch, U' ');  // b would land behind the wide character
    EXPECT_NE(host.screen.At(5, 0).ch, U' ');  // the scroll bar, untouched
}

}  // namespace
}  // namespace textui
