/*
 * Drives the list model without any control or screen: lines are appended, the selection is moved,
 * and the selected index, the top line and the returned flags are compared. The model is given the
 * view height with each move, so the tests pass 7 wherever scrolling matters. The top line follows
 * the selection just far enough to keep it in view.
 */
#include "textui/list_model.h"

#include <gtest/gtest.h>

namespace textui {
namespace {

ListModel Lines(int n) {
    ListModel m;
    for (int i = 0; i < n; ++i) m.Append("line " + std::to_string(i));
    return m;
}

// Steps on a 7-row view: H home, E end, U up, D down, P page down, Q page up, A append and move
// down (the log's following of its end).
TEST(ListModelTest, NavigationOnSevenRows) {
    static const struct {
        const char* name;
        int lines;
        std::string steps;
        int selection, top;
        std::string reports;  // 'r' for each step that reports, '.' otherwise
    } cases[] = {
        {"up on a new list selects silently", 10, "U", 0, 0, "."},
        {"down on a new list reports", 10, "D", 0, 0, "r"},
        {"up on an empty list", 0, "U", -1, 0, "."},
        {"down on an empty list", 0, "D", -1, 0, "."},
        {"end of ten", 10, "E", 9, 3, "r"},
        {"end then home", 10, "EH", 0, 0, "rr"},
        {"home when already first", 10, "DH", 0, 0, "r."},
        {"page down from the first line", 10, "DP", 7, 1, "rr"},
        {"page down to the end stops at the last", 10, "DPP", 9, 3, "rrr"},
        {"page up back", 10, "EQ", 2, 2, "rr"},
        {"end when all fit keeps the top", 5, "E", 4, 0, "r"},
        {"following appends from empty", 0, "A", 0, 0, "r"},
        {"following appends past the height", 7, "EA", 7, 1, "rr"},
        {"following appends far", 7, "EAAAA", 10, 4, "rrrrr"},
        {"appends move an earlier selection by one", 7, "DAA", 2, 0, "rrr"},
        {"up at the top line", 10, "DU", 0, 0, "r."},
    };
    for (const auto& c : cases) {
        ListModel m = Lines(c.lines);
        std::string reports;
        for (char s : c.steps) {
            bool r = false;
            switch (s) {
                case 'H': r = m.Home(); break;
                case 'E': r = m.End(7); break;
                case 'U': r = m.MoveUp(1, 7); break;
                case 'D': r = m.MoveDown(1, 7); break;
                case 'P': r = m.MoveDown(7, 7); break;
                case 'Q': r = m.MoveUp(7, 7); break;
                case 'A':
                    // The line is added before the move, so that the selection has somewhere to
                    // go: with 7 lines and the last one selected, it goes from 6 to 7 and the top
                    // line to 1.
                    m.Append("new");
                    r = m.MoveDown(1, 7);
                    break;
            }
            reports += r ? 'r' : '.';
        }
        EXPECT_EQ(m.Selection(), c.selection) << c.name;
        EXPECT_EQ(m.TopLine(), c.top) << c.name;
        EXPECT_EQ(reports, c.reports) << c.name;
    }
}

TEST(ListModelTest, SelectScrollsIntoViewAndRefusesOutOfRange) {
    ListModel m = Lines(100);
    EXPECT_TRUE(m.Select(50, 7));
    EXPECT_EQ(m.TopLine(), 44);
    EXPECT_TRUE(m.Select(40, 7));
    EXPECT_EQ(m.TopLine(), 40);
    // Valid indexes are 0 to 99. A refused index leaves the selection where it was.
    EXPECT_FALSE(m.Select(100, 7));
    EXPECT_FALSE(m.Select(-1, 7));
    EXPECT_EQ(m.Selection(), 40);
    // Starts as true so that the false seen below must come from the call; the empty text alone
    // could also be an empty line.
    bool ok = true;
    EXPECT_EQ(m.Item(100, &ok), "");
    EXPECT_FALSE(ok);
    m.Clear();
    EXPECT_EQ(m.Selection(), -1);
    EXPECT_EQ(m.TopLine(), 0);
    EXPECT_EQ(m.SelectedText(), "");
}

TEST(ListModelTest, PartialFind) {
    ListModel m;
    for (const char* s : {"..", "bin/", "Usr/", "usr/", "\xC3\x84pfel/", "\xC3\xA4rger"}) m.Append(s);
    static const struct {
        const char* text;
        bool caseSensitive;
        int want;
    } cases[] = {
        {"us", false, 2},  {"us", true, 3},   {"US", false, 2},   {"USR/", true, -1},
        {"", false, 0},    {"x", false, -1},  {"bin/x", false, -1},
        {"\xC3\xA4p", false, 4},  // äp finds Äpfel/
        {"\xC3\x84R", false, 5},  // ÄR finds ärger
        {"\xC3\xA4p", true, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.PartialFind(c.text, c.caseSensitive), c.want) << c.text << " " << c.caseSensitive;
}

}  // namespace
}  // namespace textui
