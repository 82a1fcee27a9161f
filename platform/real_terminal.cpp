#include "platform/memory_terminal.h"
#include "platform/terminal.h"

namespace platform {

// Placeholder until the controlling-terminal back end lands.
std::shared_ptr<Terminal> MakeRealTerminal() { return std::make_shared<MemoryTerminal>(); }

}  // namespace platform
