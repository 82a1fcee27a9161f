#pragma once
// The installer's shared state, alive for the whole run.
#include <array>
#include <string>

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

// The one installer record, set at start: the end-signal hook writes the record through it.
extern Installer* p_Installer;

}  // namespace installer
