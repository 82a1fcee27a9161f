#pragma once
// The controlling-terminal back end on descriptors given by the caller, for tests (pipes or a
// pseudo-terminal) and benchmarks. MakeRealTerminal opens /dev/tty instead.
#include <memory>

#include "platform/terminal.h"

namespace platform {

// `in` is read for input (and put into raw mode when it is a terminal), `out` receives the
// output. The caller keeps both open for the terminal's lifetime and closes them afterwards.
// Without `colour` no colour is sent: dark backgrounds become reverse video instead.
std::shared_ptr<Terminal> MakeTerminalOnFds(int in, int out, bool colour = true);

// Whether colour is sent, from the values of TERM and NO_COLOR (either may be null): not when
// NO_COLOR is set to anything, nor when TERM names a terminal known to have no colour.
bool TerminalHasColour(const char* term, const char* noColor);

// Display columns a terminal gives a character: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide and fullwidth forms, otherwise 1.
int CellColumns(char32_t ch);

}  // namespace platform
