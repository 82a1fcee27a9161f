// A disk-work source that includes a toolkit header. The disk work builds without the toolkit,
// so this file must not compile with the disk work's settings (test build.toolkit_fence).
#include "installer/globals.h"
#include "textui/mainloop.h"

namespace installer {

void RaiseRedraw() {
    textui::UiRedraw().Raise();
}

}  // namespace installer
