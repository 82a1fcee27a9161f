/*
 * Drives a progress bar inside a small test screen and checks both its state and the cells it
 * paints. A case creates the bar under the host's root, places it, sets limits, title or value,
 * and reads back characters and colours. Where a value is set without a redraw flag and the screen
 * matters, the case calls Refresh itself before reading.
 */
#include "textui/progressbar.h"

#include <gtest/gtest.h>

#include "tests/textui/control_host.h"
#include "textui/mainloop.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

// A size of -1 leaves the choice to the bar, which settles on 10 by 1. There is no Refresh here:
// the cells are expected to be painted once Place returns.
TEST(ProgressBarTest, Defaults) {
    test::Host host(20, 3);
    auto bar = CreateProgressBar(host.root, -1, -1, 0);
    host.Place(bar, 0, 0, 10, 1);
    EXPECT_EQ(bar->Constraints(), std::make_pair(10, 1));
    EXPECT_EQ(bar->Limits(), std::make_pair(0, 10));
    EXPECT_EQ(bar->Value(), 0);
    EXPECT_EQ(bar->Align(), AlignCenter);
    EXPECT_FALSE(bar->TabStop());
    EXPECT_EQ(host.Rows(0, 0, 10, 1)[0], std::string(10, ' '));
    for (int x = 0; x < 10; ++x) EXPECT_EQ(host.screen.Bg(x, 0), platform::ColorBlue);
}

// Setting 42 a second time changes nothing and must still raise the flag. Clamping also runs when
// the limits move: 7 becomes 10 once the range is 10..20.
TEST(ProgressBarTest, SetValueClampsAndRaisesTheFlag) {
    test::Host host(12, 2);
    auto bar = CreateProgressBar(host.root, -1, -1, 0);
    bar->SetLimits(0, 100);
    static const struct {
        int set, want;
    } cases[] = {{150, 100}, {-5, 0}, {42, 42}, {42, 42}};
    for (const auto& c : cases) {
        host.Advance(std::chrono::seconds(1));  // the loop takes the flag with its repaint
        // A flag left up by the previous row would let the check after SetValue pass for the wrong
        // reason.
        ASSERT_FALSE(UiRedraw().IsRaised());
        bar->SetValue(c.set, &UiRedraw());
        EXPECT_EQ(bar->Value(), c.want);
        EXPECT_TRUE(UiRedraw().IsRaised()) << c.set;
    }
    bar->SetValue(7, nullptr);
    EXPECT_EQ(bar->Value(), 7);
    bar->SetLimits(10, 20);
    EXPECT_EQ(bar->Value(), 10);
}

TEST(ProgressBarTest, TitleSplitAtTheFilledEdge) {
    static const struct {
        int value;
        int filled;
        std::string title;
        int titleX;
        int overFilled;  // title characters on the filled back colour
    } cases[] = {
        {42, 29, "42%", 33, 0},
        {50, 35, "50%", 33, 2},
        {100, 70, "100%", 33, 4},
    };
    for (const auto& c : cases) {
        test::Host host(72, 2);
        auto bar = CreateProgressBar(host.root, 70, 1, 0);
        host.Place(bar, 0, 0, 70, 1);
        bar->SetLimits(0, 100);
        bar->SetTitle("{{value}}%");
        // Filled cells stand out by their back colour.
        bar->SetActiveBackColor(platform::ColorGreen);
        bar->SetValue(c.value, nullptr);
        host.Refresh();
        const std::string row = host.Rows(0, 0, 70, 1)[0];
        // The fill is laid down first and the title put over it without changing the row's length.
        // At 50 the fill takes columns 0..34 and the title 33..35, so "50" lies on filled cells
        // and "%" on an empty one.
        std::string want = std::string(static_cast<std::size_t>(c.filled), '|') +
                           std::string(static_cast<std::size_t>(70 - c.filled), ' ');
        want.replace(static_cast<std::size_t>(c.titleX), c.title.size(), c.title);
        EXPECT_EQ(row, want) << c.value;
        for (int i = 0; i < static_cast<int>(c.title.size()); ++i) {
            const bool filled = i < c.overFilled;
            EXPECT_EQ(host.screen.Bg(c.titleX + i, 0),
                      filled ? platform::ColorGreen : platform::ColorBlue)
                << c.value << " at " << i;
            EXPECT_EQ(host.screen.Fg(c.titleX + i, 0), RealColor(0, "", "ProgressTitle"));
        }
        EXPECT_EQ(host.screen.Bg(0, 0), c.filled ? platform::ColorGreen : platform::ColorBlue);
    }
}

// ProgressPercent gives 100 for 5 in 5..5, yet the bar must not paint a full row: black instead of
// blue shows that not even the empty background was drawn.
TEST(ProgressBarTest, EqualLimitsDrawNothing) {
    test::Host host(12, 2);
    auto bar = CreateProgressBar(host.root, 10, 1, 0);
    host.Place(bar, 0, 0, 10, 1);
    bar->SetLimits(5, 5);
    bar->SetValue(5, nullptr);
    host.Refresh();
    for (int x = 0; x < 10; ++x) EXPECT_EQ(host.screen.Bg(x, 0), platform::ColorBlack) << x;
}

TEST(ProgressBarTest, VerticalFillsFromTheBottom) {
    test::Host host(3, 12);
    auto bar = CreateProgressBar(host.root, 1, 10, 0);
    host.Place(bar, 0, 0, 1, 10);
    bar->SetDirection(DirectionVertical);
    bar->SetTitle("{{percent}}");
    bar->SetValue(3, nullptr);  // 30 per cent of 0..10
    host.Refresh();
    // The fill is counted from the last row upwards. The title would read "30", but a vertical bar
    // is expected to show none of it.
    EXPECT_EQ(host.Rows(0, 0, 1, 10), (Rows{" ", " ", " ", " ", " ", " ", " ", "|", "|", "|"}));
}

}  // namespace
}  // namespace textui
