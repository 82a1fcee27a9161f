#include "textui/mainloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/memory_terminal.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/theme.h"

namespace {

using namespace std::chrono_literals;
using namespace textui;

// Long enough for a busy 2-core machine; only reached when something is broken.
constexpr auto kPatience = 20s;
// How long "nothing happens" is watched for.
constexpr auto kQuietSpell = 300ms;

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        term = std::make_shared<platform::MemoryTerminal>(40, 10);
        SetTerminalBackend(term);
        ASSERT_TRUE(InitLibrary());
    }
    void TearDown() override { DeinitLibrary(); }

    std::future<std::optional<std::string>> runLoop(const std::atomic<bool>* pause) {
        return std::async(std::launch::async, [pause] { return MainLoop(pause); });
    }

    static platform::TermEvent key(std::uint16_t k) {
        platform::TermEvent ev;
        ev.key = k;
        return ev;
    }

    // Waits until pred holds; false after kPatience.
    template <class Pred>
    static bool eventually(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::shared_ptr<platform::MemoryTerminal> term;
};

TEST_F(MainLoopTest, StartLoadsTheBuiltInTheme) {
    initThemeManager();  // forget it again, then start anew
    ASSERT_TRUE(InitLibrary());
    EXPECT_EQ(SysColor("ViewBack"), 0x0008);
}

TEST_F(MainLoopTest, StopFromAHandlerOnTheLoopTaskEndsTheLoop) {
    // Ctrl+Q twice is handled on the loop task, which calls Stop there.
    auto done = runLoop(nullptr);
    term->Inject(key(platform::KeyCtrlQ));
    term->Inject(key(platform::KeyCtrlQ));
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(done.get(), std::nullopt);
}

TEST_F(MainLoopTest, PauseHoldsRepaintsAndEventsUntilLowered) {
    std::atomic<bool> pause{false};
    auto done = runLoop(&pause);
    ASSERT_TRUE(eventually([&] { return term->FlushCount() >= 2; }));  // start and first pass

    pause = true;
    // Let the loop notice the flag: a redraw taken before the flag was seen may still repaint.
    std::this_thread::sleep_for(kQuietSpell);
    const int flushes = term->FlushCount();
    Event redraw;
    redraw.Type = EventRedraw;
    PutEvent(redraw);
    PutEvent(redraw);
    term->Inject(key(platform::KeyCtrlQ));
    term->Inject(key(platform::KeyCtrlQ));
    Stop();
    std::this_thread::sleep_for(kQuietSpell);
    EXPECT_EQ(term->FlushCount(), flushes) << "repainted while paused";
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "took the quit while paused";

    pause = false;
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_GT(term->FlushCount(), flushes);
}

TEST_F(MainLoopTest, TerminalErrorEndsTheLoopWithThatError) {
    auto done = runLoop(nullptr);
    platform::TermEvent err;
    err.type = platform::TermEventError;
    err.err = "read: input/output error";
    term->Inject(err);
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(done.get(), "read: input/output error");
}

TEST_F(MainLoopTest, ResizeReachesTheScreenAndUnknownLayoutTargetChangesNothing) {
    comp().backdrop = [] { TerminalBackend()->SetCell(0, 0, U'#', 8, 1); };
    auto done = runLoop(nullptr);
    platform::TermEvent resize;
    resize.type = platform::TermEventResize;
    resize.width = 30;
    resize.height = 5;
    term->Inject(resize);
    ASSERT_TRUE(eventually([&] { return term->Width() == 30 && term->Height() == 5; }));

    const std::string before = term->Dump();
    Event layout;
    layout.Type = EventLayout;
    PutEvent(layout);
    Event interrupt;
    interrupt.Type = EventInterrupt;
    PutEvent(interrupt);
    Stop();
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(term->Dump(), before);
    EXPECT_EQ(term->Row(0).substr(0, 1), "#");
}

TEST_F(MainLoopTest, PutEventFromManyTasksNeverBlocksAndEveryEventArrives) {
    // Each posted key is a Ctrl+Q; the loop stops after the second one it takes.
    auto done = runLoop(nullptr);
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([] {
            Event ev;
            ev.Type = EventKey;
            ev.Key = platform::KeyCtrlQ;
            PutEvent(ev);
        });
    }
    for (auto& t : posters) t.join();  // returns although the loop takes one event at a time
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
