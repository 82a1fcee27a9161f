#pragma once
// The signals that end the program (SIGTERM, SIGHUP, SIGINT, SIGQUIT): what it does before it
// ends by one, and the stretch of work a dropped console or a stop request must not cut.
//
// The terminal back end handles these signals (it gives the terminal back first); it asks here
// whether to keep the signal for later and whom to tell before the process ends.
namespace platform {

// Called in the signal handler, after the terminal is given back and before the process ends
// by the signal: only async-signal-safe calls. One hook at a time; nullptr removes it.
void SetEndSignalHook(void (*hook)(int sig));

// While a hold is alive, SIGTERM and SIGHUP are kept: the process goes on, and the last hold to
// go ends it by the signal that came. Holds may nest and may be made by any thread.
class EndSignalHold {
  public:
    EndSignalHold();
    ~EndSignalHold();
    EndSignalHold(const EndSignalHold&) = delete;
    EndSignalHold& operator=(const EndSignalHold&) = delete;
};

// For the signal handler: true when the signal is kept for later (the handler then returns at
// once); otherwise the handler ends the process and calls RunEndSignalHook first.
bool KeepEndSignal(int sig);
void RunEndSignalHook(int sig);

}  // namespace platform
