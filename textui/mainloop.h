#pragma once
// The toolkit's start and stop, and the main loop that repaints and dispatches events.
#include <atomic>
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

// The top-level dispatcher, run by the main loop for every event it takes.
void ProcessEvent(const Event& ev);

}  // namespace textui
