#pragma once
// Temporary: the terminal back end hook until the canvas lands.
#include <memory>

#include "platform/terminal.h"

namespace textui {

void SetTerminalBackend(std::shared_ptr<platform::Terminal> term);
std::shared_ptr<platform::Terminal> TerminalBackend();
bool initCanvas();

struct Canvas {
    void SetScreenSize(int width, int height) { TerminalBackend()->Resize(width, height); }
    void SetCursorPos(int x, int y) { TerminalBackend()->SetCursor(x, y); }
};
extern Canvas canvas;

}  // namespace textui
