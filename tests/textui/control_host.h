#pragma once
// Controls on the in-memory screen: a host container that fills the screen, draws its children
// on every repaint, and gets real key and mouse events as a window passes them on (to the
// control holding the mouse grab, else to the control under a click or the focused one).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/screen.h"
#include "textui/base_control.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/mainloop.h"

namespace test {

class Host {
  public:
    Host(int width, int height) : screen(width, height), root(textui::NewBaseControl()) {
        // Again, with a clock the test moves.
        textui::InitLibrary(screen.term, [this] { return now; });
        root->SetSize(width, height);
        textui::comp().backdrop = [r = root] { r->DrawChildren(); };
    }
    ~Host() {
        textui::comp().backdrop = nullptr;
        textui::ReleaseEvents();
    }

    // The answer of the control the event reached.
    bool Send(textui::Event ev) {
        bool used;
        if (auto c = textui::comp().consumer) {
            ev.Target = c;
            used = c->ProcessEvent(ev);
        } else {
            used = textui::SendEventToChild(root, ev);
        }
        // Posted work runs after the event, as in a pass of the loop.
        textui::RunUntilIdle();
        screen.Refresh();
        return used;
    }
    // Moves the loop's clock on and runs what became due.
    void Advance(std::chrono::milliseconds d) {
        now += d;
        textui::RunUntilIdle();
        screen.Refresh();
    }
    bool Key(std::uint16_t key, std::int32_t ch = 0) { return Send(Screen::KeyEvent(key, ch)); }
    bool Char(char32_t ch) { return Key(0, static_cast<std::int32_t>(ch)); }
    void Type(const std::string& text) {
        for (char32_t ch : platform::utf8::ToU32(text)) Char(ch);
    }
    bool Press(int x, int y) { return Send(Screen::MouseEvent(x, y, platform::MouseLeft)); }
    bool Release(int x, int y) { return Send(Screen::MouseEvent(x, y, platform::MouseRelease)); }
    // Puts c where a window's layout would have put it.
    void Place(const textui::ControlPtr& c, int x, int y, int w, int h) {
        c->SetSize(w, h);
        c->SetPos(x, y);
        screen.Refresh();
    }
    void Focus(const textui::ControlPtr& c) {
        textui::ActivateControl(root, c);
        screen.Refresh();
    }
    void Refresh() { screen.Refresh(); }
    std::vector<std::string> Rows(int x, int y, int w, int h) const {
        return screen.Rows(x, y, w, h);
    }

    std::chrono::steady_clock::time_point now{};
    Screen screen;
    std::shared_ptr<textui::BaseControl> root;
};

}  // namespace test
