#pragma once
// The toolkit's one object: the terminal, the theme, the composer, the canvas and the event loop.
// Made on first use and deliberately never freed, so that nothing is torn down at static
// destruction while another thread may still reach it. The familiar names (TerminalBackend(),
// themeManager, thememtx, comp(), canvas, the loop's free functions) are its accessors.
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/terminal.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/mainloop.h"
#include "textui/theme.h"

namespace textui {

struct Toolkit {
    std::mutex terminalMtx;
    std::shared_ptr<platform::Terminal> terminal;  // under terminalMtx
    std::shared_mutex themeMtx;
    ThemeManager theme;  // under themeMtx
    std::unique_ptr<Composer> composer = std::make_unique<Composer>();
    Canvas canvas;  // the loop thread's, or under the composer's lock
    EventLoop loop;
};

Toolkit& toolkit();

}  // namespace textui
