// Another thread changes controls (under their locks, or through closures posted to the loop)
// and asks for repaints while the main loop handles keys and mouse events and repaints: run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_terminal.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace {

using namespace std::chrono_literals;
using namespace textui;

platform::TermEvent Key(std::uint16_t key) {
    platform::TermEvent ev;
    ev.key = key;
    return ev;
}

platform::TermEvent Mouse(int x, int y, std::uint16_t button, std::uint8_t mod = 0) {
    platform::TermEvent ev;
    ev.type = platform::TermEventMouse;
    ev.mouseX = x;
    ev.mouseY = y;
    ev.key = button;
    ev.mod = mod;
    return ev;
}

TEST(WindowThreadsTest, LabelsChangedFromAnotherThreadWhileTheLoopHandlesInput) {
    auto term = std::make_shared<platform::MemoryTerminal>(60, 20);
    SetTerminalBackend(term);
    ASSERT_TRUE(InitLibrary());

    auto w = AddWindow(2, 2, 30, 10, "Busy");
    w->SetPack(PackVertical);
    auto frame = CreateFrame(w, 20, 5, BorderSingle, 1);
    frame->SetPack(PackVertical);
    std::vector<std::shared_ptr<Label>> labels;
    for (int i = 0; i < 3; ++i) {
        labels.push_back(CreateLabel(frame, 18, 1, "label", 0));
        labels.back()->SetTabStop(true);
    }
    auto other = AddWindow(35, 2, 20, 8, "Other");

    auto loop = std::async(std::launch::async, [] { return MainLoop(nullptr); });

    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            auto& l = labels[i % labels.size()];
            l->SetTitle("<t:red>step " + std::to_string(i));
            l->SetEnabled(i % 2 == 0);
            UiRedraw().Raise();
            if (i % 10 == 0) {
                // Fields without a lock of their own change on the loop thread.
                Post([&, i] {
                    l->SetTextColor(i % 20 == 0 ? ColorBlue : 0);
                    l->SetAlign(i % 20 == 0 ? AlignRight : AlignLeft);
                    frame->ResizeChildren();
                    frame->PlaceChildren();
                });
            }
            if (i % 50 == 0) {
                Event redraw;
                redraw.Type = EventRedraw;
                PutEvent(redraw);
            }
        }
    });

    for (int round = 0; round < 20; ++round) {
        term->Inject(Key(platform::KeyTab));
        term->Inject(Key(platform::KeyArrowUp));
        term->Inject(Mouse(5, 5, platform::MouseLeft));  // bring the busy window up, then focus
        term->Inject(Mouse(5, 5, platform::MouseRelease));
        term->Inject(Mouse(5, 5, platform::MouseLeft));
        term->Inject(Mouse(5, 5, platform::MouseRelease));
        term->Inject(Mouse(40, 2, platform::MouseLeft));  // bring the other window up
        term->Inject(Mouse(40, 2, platform::MouseLeft));  // and drag it there and back
        term->Inject(Mouse(41, 3, platform::MouseLeft, platform::ModifierMotion));
        term->Inject(Mouse(40, 2, platform::MouseLeft, platform::ModifierMotion));
        term->Inject(Mouse(40, 2, platform::MouseRelease));
        term->Inject(Key(16));  // Ctrl+P: move it left and right again
        term->Inject(Key(platform::KeyArrowLeft));
        term->Inject(Key(platform::KeyArrowRight));
        term->Inject(Key(platform::KeyEsc));
    }
    changer.join();
    // Terminal input is taken in order, so the quit comes after everything above.
    term->Inject(Key(platform::KeyCtrlQ));
    term->Inject(Key(platform::KeyCtrlQ));
    ASSERT_EQ(loop.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(loop.get(), std::nullopt);

    RefreshScreen();
    EXPECT_NE(term->Dump().find("step 299"), std::string::npos) << term->Dump();
    EXPECT_EQ(comp().topWindow(), other);
    EXPECT_EQ(other->Pos(), std::make_pair(35, 2));
    DeinitLibrary();
    SetTerminalBackend(nullptr);
}

}  // namespace
