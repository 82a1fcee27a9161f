#pragma once
// The installer's shared state, alive for the whole run.
#include <array>
#include <atomic>
#include <string>

#include "textui/mainloop.h"

namespace installer {

struct Installer;

// The product version the installer carries; "<< dev >>" when built without one. The downgrade
// check may shorten it by one trailing letter; later uses see the shortened text.
extern std::string VERSION;
// "Kestrelmount <version>" and the window title, both set once at start.
extern std::string NAME;
extern std::string TITLE;
// Install-relative folders that an upgrade leaves in place.
extern const std::array<std::string, 4> UPDRADE_EXCEPT_DIR;

// Raised by whoever changed what the screen shows: the toolkit's redraw flag, which the main
// loop turns into at most one repaint per 200 ms.
extern textui::RedrawFlag& bl_UiRedraw;
// Raised while a product program owns the terminal: the main loop neither reads nor repaints.
// Raise and lower it with textui::SetPause, which waits until the loop has let go.
extern std::atomic<bool> bl_UiPause;

extern Installer* p_Installer;

}  // namespace installer
