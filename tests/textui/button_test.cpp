#include "textui/button.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/textui/control_host.h"
#include "textui/checkbox.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

TEST(ButtonTest, SizesAndMinimums) {
    static const struct {
        int w, h;
        std::string title;
        int wantW, wantH;
    } cases[] = {
        {10, 1, "OK", 10, 4},
        {-1, -1, "Cancel", 9, 4},
        {3, 2, "x", 6, 4},
        {-1, 5, "\xC3\xA9t\xC3\xA9", 6, 5},  // characters, not bytes
    };
    for (const auto& c : cases) {
        auto b = CreateButton(nullptr, c.w, c.h, c.title, 0);
        EXPECT_EQ(b->Size(), std::make_pair(c.wantW, c.wantH)) << c.title;
        EXPECT_EQ(b->Constraints(), std::make_pair(c.wantW, c.wantH)) << c.title;
    }
}

struct ButtonFixture : ::testing::Test {
    test::Host host{20, 6};
    std::shared_ptr<Button> b = CreateButton(host.root, 8, 4, "OK", 0);
    int clicks = 0;
    void SetUp() override {
        host.Place(b, 0, 0, 8, 4);
        b->OnClick([this](const Event&) { ++clicks; });
        host.Focus(b);
    }
};

TEST_F(ButtonFixture, UpAndPressedLooks) {
    b->SetShadowType(ShadowChars);
    host.Refresh();
    EXPECT_EQ(host.Rows(0, 0, 8, 4), (Rows{"        ", "  OK   \u2588", "       \u2588",
                                           " \u2580\u2580\u2580\u2580\u2580\u2580\u2580"}));
    EXPECT_EQ(host.screen.Bg(0, 0), RealColor(0, "", "ButtonActiveBack"));
    EXPECT_EQ(host.screen.Fg(7, 1), RealColor(0, "", "ButtonShadowBack"));

    EXPECT_TRUE(host.Key(platform::KeyEnter));
    EXPECT_TRUE(b->isPressed());
    // The body moves onto the shadow's cells and no shadow is drawn.
    EXPECT_EQ(host.Rows(0, 0, 8, 4), (Rows{"        ", "        ", "   OK   ", "        "}));
}

TEST_F(ButtonFixture, LongTitleIsCutUpAndWholePressed) {
    b->SetTitle("Destination");
    host.Refresh();
    // A centred title too long for the body keeps its middle.
    EXPECT_EQ(host.Rows(0, 1, 10, 1), (Rows{"stinati   "}));
    host.Key(platform::KeyEnter);
    EXPECT_EQ(host.Rows(0, 2, 14, 1), (Rows{" Destination  "}));
}

TEST_F(ButtonFixture, EnterClicksOnceWhilePressed) {
    EXPECT_TRUE(host.Key(platform::KeyEnter));
    EXPECT_EQ(clicks, 1);
    // Still pressed (within the pressed time): the second Enter is not used and does not click.
    EXPECT_FALSE(host.Key(platform::KeyEnter));
    EXPECT_EQ(clicks, 1);
    // Esc while pressed: used, the look goes up, no further click.
    EXPECT_TRUE(host.Key(platform::KeyEsc));
    EXPECT_FALSE(b->isPressed());
    EXPECT_EQ(clicks, 1);
    // Other keys, Space among them, do not press a button; Esc while up is not used.
    for (std::uint16_t k : {std::uint16_t(platform::KeySpace), std::uint16_t(platform::KeyEsc),
                            std::uint16_t(platform::KeyTab)})
        EXPECT_FALSE(host.Key(k)) << k;
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, PressedLookOfEnterLastsItsTime) {
    using std::chrono::milliseconds;
    EXPECT_TRUE(host.Key(platform::KeyEnter));
    host.Advance(milliseconds(99));
    EXPECT_TRUE(b->isPressed());
    EXPECT_FALSE(host.Key(platform::KeyEnter));
    host.Advance(milliseconds(1));
    EXPECT_FALSE(b->isPressed());
    EXPECT_EQ(host.Rows(0, 1, 8, 1)[0], "  OK    ");
    EXPECT_TRUE(host.Key(platform::KeyEnter));
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonFixture, MousePressRightAfterAnEnterClick) {
    host.Key(platform::KeyEnter);
    host.Press(1, 1);
    // The Enter's release time passes while the mouse holds the button.
    host.Advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(b->isPressed());
    EXPECT_TRUE(host.Release(1, 1));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(comp().consumer, nullptr);
    EXPECT_FALSE(b->isPressed());
}

TEST_F(ButtonFixture, MousePressGrabsUntilTheRelease) {
    static const struct {
        const char* name;
        int releaseX, releaseY;
        int wantClicks;
    } cases[] = {
        {"inside", 7, 3, 1},  // the shadow cells are part of the button
        {"outside right", 8, 1, 0},
        {"outside below", 2, 4, 0},
    };
    for (const auto& c : cases) {
        clicks = 0;
        EXPECT_TRUE(host.Press(1, 1)) << c.name;
        EXPECT_TRUE(b->isPressed()) << c.name;
        EXPECT_EQ(comp().consumer, b) << c.name;
        // With the grab, keys reach the button wherever the focus is.
        EXPECT_FALSE(host.Key(platform::KeyTab)) << c.name;
        EXPECT_TRUE(host.Release(c.releaseX, c.releaseY)) << c.name;
        EXPECT_EQ(clicks, c.wantClicks) << c.name;
        EXPECT_FALSE(b->isPressed()) << c.name;
        EXPECT_EQ(comp().consumer, nullptr) << c.name;
    }
}

TEST_F(ButtonFixture, EscEndsAMousePressWithoutClick) {
    host.Press(1, 1);
    EXPECT_TRUE(host.Key(platform::KeyEsc));
    EXPECT_EQ(comp().consumer, nullptr);
    EXPECT_FALSE(b->isPressed());
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonFixture, DisabledLookAndRefusal) {
    b->SetEnabled(false);
    host.Refresh();
    EXPECT_EQ(host.screen.Bg(1, 1), RealColor(0, "", "ButtonDisabledBack"));
    EXPECT_EQ(host.screen.Fg(2, 1), RealColor(0, "", "ButtonDisabledText"));
    EXPECT_FALSE(host.Key(platform::KeyEnter));
    EXPECT_FALSE(host.Press(1, 1));
    EXPECT_EQ(comp().consumer, nullptr);
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonFixture, DisabledWhileHoldingTheGrabStillLetsGo) {
    static const struct {
        const char* name;
        bool release;  // else Esc
    } cases[] = {{"release", true}, {"esc", false}};
    for (const auto& c : cases) {
        b->SetEnabled(true);
        host.Press(1, 1);
        b->SetEnabled(false);
        EXPECT_TRUE(c.release ? host.Release(1, 1) : host.Key(platform::KeyEsc)) << c.name;
        EXPECT_EQ(comp().consumer, nullptr) << c.name;
        EXPECT_FALSE(b->isPressed()) << c.name;
        EXPECT_EQ(clicks, 0) << c.name;
    }
}

// Each repaint draws a control in one state: the enabled look or the disabled one, never a mix
// of the two, while another thread toggles the state (each setter waits for the drawing that
// holds the control's lock).
TEST_F(ButtonFixture, RepaintWhileAnotherThreadTogglesEnabled) {
    auto cb = CreateCheckBox(host.root, 10, "Check", 0);
    host.Place(b, 0, 0, 8, 4);
    host.Place(cb, 0, 5, 10, 1);
    using Look = std::vector<platform::Cell>;
    auto look = [&](int x, int y, int w, int h) {
        Look cells;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) cells.push_back(host.screen.At(col, row));
        return cells;
    };
    auto buttonLook = [&] { return look(0, 0, 8, 4); };
    auto boxLook = [&] { return look(0, 5, 10, 1); };
    const Look buttonOn = buttonLook(), boxOn = boxLook();
    b->SetEnabled(false);
    cb->SetEnabled(false);
    host.Refresh();
    const Look buttonOff = buttonLook(), boxOff = boxLook();
    ASSERT_NE(buttonOn, buttonOff);
    ASSERT_NE(boxOn, boxOff);

    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; !done.load(); ++i) {
            b->SetEnabled(i % 2 == 0);
            cb->SetEnabled(i % 2 == 0);
        }
    });
    int mixed = 0;
    for (int i = 0; i < 200; ++i) {
        host.Refresh();
        const Look bl = buttonLook(), xl = boxLook();
        if (bl != buttonOn && bl != buttonOff) ++mixed;
        if (xl != boxOn && xl != boxOff) ++mixed;
    }
    done = true;
    toggler.join();
    EXPECT_EQ(mixed, 0) << "repaints that drew a control half in one state and half in the other";
    for (bool enabled : {true, false}) {
        b->SetEnabled(enabled);
        cb->SetEnabled(enabled);
        host.Refresh();
        EXPECT_EQ(buttonLook(), enabled ? buttonOn : buttonOff);
        EXPECT_EQ(boxLook(), enabled ? boxOn : boxOff);
    }
}

}  // namespace
}  // namespace textui
