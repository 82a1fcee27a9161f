#pragma once
// The toolkit's start and stop, and the main loop that repaints and dispatches events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "textui/event.h"

namespace textui {

// Creates the theme, the composer and the event loop, and takes over the terminal. False when
// the terminal cannot be taken over; the rest stays created.
bool InitLibrary();
// Gives the terminal back.
void DeinitLibrary();

// Runs until Stop is called (returns no error) or the terminal fails (returns its error).
// While *pause is raised nothing is read from the terminal, taken from the queue or repainted.
std::optional<std::string> MainLoop(const std::atomic<bool>* pause);

// Posts an event to the main loop from a task of its own; never blocks the caller. Events
// posted one after another may arrive in either order.
void PutEvent(const Event& ev);
// Asks the main loop to return; never blocks the caller.
void Stop();

// Runs fn on the loop thread, after the event being handled, in the order posted (FIFO per
// poster). Callable from any thread; never blocks, never starts a thread.
void Post(std::function<void()> fn);
// Runs fn once on the loop thread after `delay` (loop clock). Callable from any thread.
using TimerId = std::uint64_t;
TimerId AddTimer(std::chrono::milliseconds delay, std::function<void()> fn);
void CancelTimer(TimerId id);  // no effect if already run or cancelled
// The redraw flag shared with other threads: Raise() from any thread; the loop turns a raised
// flag into at most one repaint per 200 ms, and sleeps while nothing is raised.
class RedrawFlag {
  public:
    void Raise() { raised_.store(true); }
    bool IsRaised() const { return raised_.load(); }

  private:
    std::atomic<bool> raised_{false};
};
RedrawFlag& UiRedraw();

// The top-level dispatcher, run by the main loop for every event it takes.
void ProcessEvent(const Event& ev);

}  // namespace textui
