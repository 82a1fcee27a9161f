/*
 * Pins the arithmetic and text rules behind a progress bar: turning a value into a percentage,
 * filling the title template and cutting the centred title where the filled part ends. Each table
 * row is one call with its expected result. No control or screen takes part, and the title
 * functions are handed the percentage and the filled width as plain numbers.
 */
#include "textui/progress_math.h"

#include <gtest/gtest.h>

#include <climits>

namespace textui {
namespace {

// The quotient is cut, not rounded: 1 in 0..3 gives 33, and INT_MAX - 1 stays at 99. In the last
// two rows, the product with 100 or the difference from min would overflow a 32-bit int.
TEST(ProgressMathTest, Percent) {
    static const struct {
        int value, min, max, want;
    } cases[] = {
        {1, 0, 3, 33},
        {15, 10, 20, 50},
        {10, 0, 10, 100},
        {11, 0, 10, 100},
        {0, 0, 10, 0},
        {-1, 0, 10, 0},
        {5, 5, 5, 100},  // value >= max wins
        {INT_MAX - 1, 0, INT_MAX, 99},
        {0, INT_MIN, INT_MAX, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.value, c.min, c.max), c.want)
            << c.value << " in " << c.min << ".." << c.max;
}

TEST(ProgressMathTest, TitleTemplate) {
    EXPECT_EQ(ProgressTitle("{{value}}%", 42, 42, 0, 100), "42%");
    EXPECT_EQ(
        ProgressTitle("{{percent}}% {{value}}/{{max}} from {{min}} {{value}}", 50, 15, 10, 20),
        "50% 15/20 from 10 15");
    EXPECT_EQ(ProgressTitle("{{value}", 1, 2, 3, 4), "{{value}");
    // Each placeholder is replaced once, by its own number, and the text around it stays:
    // braces next to a placeholder are kept, and what a replacement leaves is not read again.
    static const struct {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"{{min}}", "-3"},
        {"{{percent}}{{value}}{{min}}{{max}}", "12-34"},
        {"{{{{value}}}}", "{{2}}"},
        {"{{max}}}}{{min", "4}}{{min"},
        {"{{{{max}}max}}", "{{4max}}"},
        {"{{percent}}{{percent}}", "11"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressTitle(c.tmpl, 1, 2, -3, 4), c.want) << c.tmpl;
}

// The shift is half the free width, cut down: (70 - 3) / 2 = 33, and a four-character title gets
// 33 too. With 35 cells filled, 35 - 33 = 2 characters fall on the filled side. An edge outside
// the title leaves one side empty.
TEST(ProgressMathTest, TitleSplitAtTheFilledEdge) {
    static const struct {
        const char* name;
        std::string title;
        int width;
        int filled;
        ProgressTitleSplit want;
    } cases[] = {
        // 70 cells, "{{value}}%" at 42, 50 and 100 per cent.
        {"42: over the empty part", "42%", 70, 29, {33, "", "42%"}},
        {"50: split after two", "50%", 70, 35, {33, "50", "%"}},
        {"100: over the filled part", "100%", 70, 70, {33, "100%", ""}},
        {"nothing filled", "abc", 10, 0, {3, "", "abc"}},
        {"edge right after the title", "abc", 10, 7, {3, "abc", ""}},
        {"edge at the title's end", "abc", 10, 6, {3, "abc", ""}},
        {"edge at the title's start", "abc", 10, 3, {3, "", "abc"}},
        {"non-ASCII split by characters", "\xC3\xA9t\xC3\xA9", 5, 2, {1, "\xC3\xA9", "t\xC3\xA9"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitProgressTitle(c.title, c.width, AlignCenter, c.filled), c.want) << c.name;
}

}  // namespace
}  // namespace textui
