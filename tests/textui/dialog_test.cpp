#include "textui/dialog.h"

#include <gtest/gtest.h>

#include "tests/support/screen.h"
#include "textui/button.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/mainloop.h"

namespace textui {
namespace {

constexpr std::uint16_t KeyCtrlW = 23;

struct DialogFixture : ::testing::Test {
    test::Screen screen{80, 25};
    // The dialog opens over a main window, as the installer's do.
    WindowPtr main = AddWindow(0, 0, 80, 25, "Main");
    int closes = 0;

    std::shared_ptr<ConfirmationDialog> Open(std::vector<std::string> buttons, int def) {
        auto d = CreateConfirmationDialog("Question", "Go on?", std::move(buttons), def, nullptr);
        d->OnClose([this] { ++closes; });
        screen.Refresh();
        return d;
    }
    static std::vector<std::string> ButtonTitles(const WindowPtr& w) {
        std::vector<std::string> out;
        for (const auto& c : getLinearControlList(w, [](const ControlPtr& c) {
                 return dynamic_cast<Button*>(c.get()) != nullptr;
             }))
            out.push_back(c->Title());
        return out;
    }
    bool Open(const WindowPtr& w) const {
        const auto list = comp().getWindowList();
        return std::find(list.begin(), list.end(), w) != list.end();
    }
};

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
        closes = 0;
        auto d = Open(c.buttons, c.def);
        EXPECT_EQ(ButtonTitles(d->View), c.made) << c.name;
        ASSERT_NE(ActiveControl(d->View), nullptr) << c.name;
        EXPECT_EQ(ActiveControl(d->View)->Title(), c.focused) << c.name;
        EXPECT_EQ(d->Result(), 0) << c.name;
        screen.Key(platform::KeyEnter);
        EXPECT_EQ(d->Result(), c.result) << c.name;
        EXPECT_EQ(closes, 1) << c.name;
        EXPECT_FALSE(Open(d->View)) << c.name;
    }
}

TEST_F(DialogFixture, ShowsTheQuestionAndButtons) {
    auto d = Open({"Yes", "No"}, 1);
    const auto [x, y] = d->View->Pos();
    EXPECT_EQ(x, 80 / 2 - 12);
    EXPECT_EQ(y, 25 / 2 - 8);
    std::string all;
    for (const auto& r : screen.Rows()) all += r + "\n";
    EXPECT_NE(all.find("Question"), std::string::npos);
    EXPECT_NE(all.find("Go on?"), std::string::npos);
    EXPECT_NE(all.find("Yes"), std::string::npos);
    EXPECT_NE(all.find("No"), std::string::npos);
    // Esc does not end it.
    screen.Key(platform::KeyEsc);
    EXPECT_EQ(d->Result(), 0);
}

TEST_F(DialogFixture, ClosingThroughTheComposer) {
    auto d = Open({"Yes", "No"}, 1);
    screen.Key(KeyCtrlW);
    screen.Key(platform::KeyCtrlC);
    EXPECT_EQ(d->Result(), -1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Open(d->View));
    EXPECT_TRUE(Open(main));
}

TEST_F(DialogFixture, RemovedByTheProgram) {
    auto d = Open({"Yes", "No"}, 1);
    DestroyWindow(d->View);  // its close notice arrives with X = 0
    EXPECT_EQ(d->Result(), -1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Open(d->View));
}

TEST_F(DialogFixture, LateCloseAfterAButton) {
    auto d = Open({"Yes", "No"}, 2);
    screen.Key(platform::KeyEnter);
    Event close;
    close.Type = EventClose;
    EXPECT_TRUE(d->View->ProcessEvent(close));
    close.X = 1;
    EXPECT_TRUE(d->View->ProcessEvent(close));
    EXPECT_EQ(d->Result(), 2);
    EXPECT_EQ(closes, 1);
}

TEST_F(DialogFixture, CallbackSetAfterTheEndRunsAtOnce) {
    auto d = CreateConfirmationDialog("Q", "?", {"Yes", "No"}, 1, nullptr);
    screen.Key(platform::KeyEnter);
    EXPECT_EQ(d->Result(), 1);
    int late = 0;
    d->OnClose([&] { ++late; });
    EXPECT_EQ(late, 1);
    d->OnClose([&] { ++late; });  // told once only
    EXPECT_EQ(late, 1);
}

TEST_F(DialogFixture, RedrawFlagRaisedWhenGiven) {
    RunUntilIdle();
    ASSERT_FALSE(UiRedraw().IsRaised());
    auto quiet = CreateAlertDialog("Note", "Done", nullptr);
    EXPECT_FALSE(UiRedraw().IsRaised());
    EXPECT_EQ(ButtonTitles(quiet->View), std::vector<std::string>{"OK"});
    auto loud = CreateAlertDialog("Note", "Done", &UiRedraw());
    EXPECT_TRUE(UiRedraw().IsRaised());
}

}  // namespace
}  // namespace textui
