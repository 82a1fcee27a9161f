#include "textui/canvas.h"

namespace textui {

namespace {
std::shared_ptr<platform::Terminal> g_term;
}

Canvas canvas;

void SetTerminalBackend(std::shared_ptr<platform::Terminal> term) { g_term = std::move(term); }

std::shared_ptr<platform::Terminal> TerminalBackend() {
    if (!g_term) g_term = platform::MakeRealTerminal();
    return g_term;
}

bool initCanvas() { return TerminalBackend()->Init(); }

}  // namespace textui
