#pragma once
// Screen tests: the toolkit on an in-memory terminal, driven through the top-level dispatcher
// with real key and mouse events, read back cell by cell from what was flushed.
//
//   test::Screen s(40, 12);
//   auto w = textui::AddWindow(0, 0, 20, 6, "Hello");
//   s.Key(platform::KeyTab);
//   EXPECT_EQ(s.Rows(0, 0, 20, 2), (std::vector<std::string>{...}));
//
// Every Send (and so every Key, Text, Press, ...) is followed by a full repaint, as a pass of the
// main loop ends; the rows read are those of the last flush.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/memory_terminal.h"
#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/event.h"
#include "textui/mainloop.h"

namespace test {

class Screen {
  public:
    Screen(int width, int height)
        : term(std::make_shared<platform::MemoryTerminal>(width, height)) {
        textui::SetTerminalBackend(term);
        // The steady clock, which Wait can move on and Freeze can stop.
        ok = textui::InitLibrary(term, [c = clock] { return c->Now(); });
        EXPECT_TRUE(ok) << "the toolkit did not start on the memory terminal";
    }
    ~Screen() {
        textui::DeinitLibrary();
        textui::SetTerminalBackend(nullptr);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Dispatches ev as the main loop does, then repaints.
    void Send(const textui::Event& ev) {
        textui::ProcessEvent(ev);
        textui::RefreshScreen();
    }

    static textui::Event KeyEvent(std::uint16_t key, std::int32_t ch = 0, std::uint8_t mod = 0) {
        textui::Event ev;
        ev.Type = textui::EventKey;
        ev.Key = key;
        ev.Ch = ch;
        ev.Mod = mod;
        return ev;
    }
    static textui::Event MouseEvent(int x, int y, std::uint16_t button, std::uint8_t mod = 0) {
        textui::Event ev;
        ev.Type = textui::EventMouse;
        ev.X = x;
        ev.Y = y;
        ev.Key = button;
        ev.Mod = mod;
        return ev;
    }

    void Key(std::uint16_t key, std::uint8_t mod = 0) { Send(KeyEvent(key, 0, mod)); }
    // One printable key per character (code point); a line feed is sent as Enter.
    void Text(std::string_view text) {
        for (char32_t ch : platform::utf8::ToU32(text)) {
            if (ch == U'\n')
                Key(platform::KeyEnter);
            else
                Send(KeyEvent(0, static_cast<std::int32_t>(ch)));
        }
    }
    void Press(int x, int y, std::uint16_t button = platform::MouseLeft) {
        Send(MouseEvent(x, y, button));
    }
    void Release(int x, int y) { Send(MouseEvent(x, y, platform::MouseRelease)); }
    // Motion with the left button held: one drag step.
    void Drag(int x, int y) {
        Send(MouseEvent(x, y, platform::MouseLeft, platform::ModifierMotion));
    }
    void Click(int x, int y) {
        Press(x, y);
        Release(x, y);
    }
    void Resize(int width, int height) {
        textui::Event ev;
        ev.Type = textui::EventResize;
        ev.Width = width;
        ev.Height = height;
        Send(ev);
    }
    void Refresh() { textui::RefreshScreen(); }
    // Lets time pass on the loop's clock at once (a person reading what the screen shows).
    void Wait(std::chrono::milliseconds d) { clock->skewMs += d.count(); }
    // From now on the loop's clock moves only by Wait.
    void Freeze() { clock->frozenAt = std::chrono::steady_clock::now().time_since_epoch().count(); }

    // Steps the loop on this thread until done() holds, while another thread works; then
    // repaints. *ended is set when the loop took a quit on the way. False only past a bound
    // that turns a hang into a failure; nothing here measures time.
    bool PumpUntil(const std::function<bool()>& done, const std::atomic<bool>* pause,
                   bool* ended = nullptr) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (!textui::RunUntilIdle(pause) && ended) *ended = true;
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
        }
        if (!textui::RunUntilIdle(pause) && ended) *ended = true;
        Refresh();
        return true;
    }
    // Whether the text shows anywhere on the screen, after a repaint.
    bool Shows(std::string_view text) {
        Refresh();
        for (const std::string& row : Rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }

    // The flushed screen.
    std::string Row(int y) const { return term->Row(y); }
    std::vector<std::string> Rows() const { return Rows(0, 0, term->Width(), term->Height()); }
    std::vector<std::string> Rows(int x, int y, int w, int h) const {
        std::vector<std::string> rows;
        for (int row = y; row < y + h; ++row) {
            std::string s;
            for (int col = x; col < x + w; ++col)
                platform::utf8::Append(s, term->ScreenCell(col, row).ch);
            rows.push_back(s);
        }
        return rows;
    }
    platform::Cell At(int x, int y) const { return term->ScreenCell(x, y); }
    platform::ColorAttr Fg(int x, int y) const { return At(x, y).fg; }
    platform::ColorAttr Bg(int x, int y) const { return At(x, y).bg; }

    struct Clock {
        std::chrono::steady_clock::time_point Now() const {
            const std::int64_t frozen = frozenAt.load();
            const auto base = frozen == INT64_MIN
                                  ? std::chrono::steady_clock::now()
                                  : std::chrono::steady_clock::time_point(
                                        std::chrono::steady_clock::duration(frozen));
            return base + std::chrono::milliseconds(skewMs.load());
        }
        std::atomic<std::int64_t> skewMs{0};
        std::atomic<std::int64_t> frozenAt{INT64_MIN};
    };
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<platform::MemoryTerminal> term;
    bool ok = false;
};

}  // namespace test
