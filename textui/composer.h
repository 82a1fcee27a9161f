#pragma once
// The window composer: the window stack, repaints and the routing of keys and mouse events.
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "textui/base_control.h"
#include "textui/event.h"

namespace textui {

struct Composer {
    // A control that has grabbed every key and mouse event (GrabEvents), or none.
    ControlPtr consumer;
    // The pending key-command prefix; Esc (27) means none.
    std::uint16_t lastKey = 27;
    // Guards the window list and serialises drawing and terminal flushes.
    std::shared_mutex mtx;
    // Draws what lies under the windows (until the window stack lands).
    std::function<void()> backdrop;

    void processKey(const Event& ev);
    void processMouse(const Event& ev);
    void closeTopWindow();
};

// The one composer, created by InitLibrary.
Composer& comp();
void resetComposer();

void RefreshScreen();
void BeginUpdate();
void EndUpdate();

}  // namespace textui
