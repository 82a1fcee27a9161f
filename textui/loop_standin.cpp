// Stand-in for the loop's posted work and timers until the event loop rework arrives: posted
// work runs at once, timers never fire.
#include "textui/mainloop.h"

namespace textui {

void Post(std::function<void()> fn) { fn(); }
TimerId AddTimer(std::chrono::milliseconds, std::function<void()>) { return 0; }
void CancelTimer(TimerId) {}
RedrawFlag& UiRedraw() {
    static RedrawFlag flag;
    return flag;
}

}  // namespace textui
