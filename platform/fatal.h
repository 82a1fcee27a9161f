#pragma once
// The toolkit's programming errors end here: the terminal is given back first, then the message
// goes to standard error and the program aborts.
#include <string>

namespace platform {

[[noreturn]] void Fatal(const std::string& msg);

// The terminal back end registers how to give the terminal back; Fatal calls it once.
void SetFatalRestore(void (*restore)());

}  // namespace platform
