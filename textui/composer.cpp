#include "textui/composer.h"

#include <memory>
#include <mutex>

#include "textui/canvas.h"
#include "textui/mainloop.h"
#include "textui/toolkit.h"

namespace textui {

namespace {

bool IsDeadKey(std::uint16_t key) { return key == 16 || key == 17 || key == 19 || key == 23; }
}  // namespace

Composer& comp() { return *toolkit().composer; }

void resetComposer() { toolkit().composer = std::make_unique<Composer>(); }

void RefreshScreen() {
    Composer& c = comp();
    auto term = TerminalBackend();
    {
        std::unique_lock lock(c.mtx);
        term->Clear(platform::ColorWhite, platform::ColorBlack);
        if (c.backdrop) c.backdrop();
    }
    std::unique_lock lock(c.mtx);
    term->Flush();
}

void BeginUpdate() { comp().mtx.lock(); }
void EndUpdate() { comp().mtx.unlock(); }

void Composer::processKey(const Event& ev) {
    if (ev.Key == platform::KeyEsc && lastKey != 27) {
        lastKey = 27;
        return;
    }
    if (IsDeadKey(ev.Key) && lastKey == 27) {
        lastKey = ev.Key;
        return;
    }
    if (lastKey == 17 && ev.Key == 17) {
        Stop();
        return;
    }
    lastKey = 27;
}

void Composer::processMouse(const Event&) {}

void Composer::closeTopWindow() { Stop(); }

}  // namespace textui
