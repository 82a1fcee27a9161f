#pragma once
// The machine's clipboard, reached through its clipboard programs: wl-copy/wl-paste (Wayland),
// xclip or xsel (X11), whichever is found first on the search path. Every call is bounded in
// time: a program that hangs is stopped, so the caller (the event thread) never waits longer
// than the limit.
#include <chrono>
#include <string>
#include <string_view>

namespace platform {

class Clipboard {
  public:
    // usePidFd false: wait for the program as on a kernel without process descriptors.
    explicit Clipboard(std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                       bool usePidFd = true)
        : limit_(limit), usePidFd_(usePidFd) {}

    // Puts text on the clipboard. False when no clipboard program is found, it fails or it
    // takes too long; the clipboard is then left as it was, as far as this program can tell.
    bool Write(std::string_view text) const;
    // The clipboard's text; "" when no program is found, it fails or it takes too long.
    std::string Read() const;
    // The same, telling a failure (false, *text emptied) from an empty clipboard. A text over
    // 4 MiB is cut there, never inside a UTF-8 sequence.
    bool Read(std::string* text) const;

  private:
    std::chrono::milliseconds limit_;
    bool usePidFd_;
};

// The clipboard the toolkit's controls use.
const Clipboard& SystemClipboard();

}  // namespace platform
