#pragma once
// The terminal cell-buffer layer. The toolkit draws into a back buffer of cells and flushes it;
// input arrives as events. Two back ends: the controlling terminal (MakeRealTerminal) and an
// in-memory screen for tests (MemoryTerminal, platform/memory_terminal.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A cell's colour and attributes: 0 default, 1..8 black, red, green, yellow, blue, magenta,
// cyan, white; attribute bits may be or-ed in.
using ColorAttr = std::uint16_t;
inline constexpr ColorAttr ColorDefault = 0;
inline constexpr ColorAttr ColorBlack = 1;
inline constexpr ColorAttr ColorRed = 2;
inline constexpr ColorAttr ColorGreen = 3;
inline constexpr ColorAttr ColorYellow = 4;
inline constexpr ColorAttr ColorBlue = 5;
inline constexpr ColorAttr ColorMagenta = 6;
inline constexpr ColorAttr ColorCyan = 7;
inline constexpr ColorAttr ColorWhite = 8;
inline constexpr ColorAttr AttrBold = 0x0200;
inline constexpr ColorAttr AttrUnderline = 0x0400;
inline constexpr ColorAttr AttrReverse = 0x0800;

// Key codes. Control keys carry their ASCII value (Tab 9, Enter 13, Esc 27, Backspace 8 or 127,
// Ctrl+letter 1..26, Space 32 with no character); printable keys come as key 0 with the code
// point in `ch`. The special keys and mouse buttons have the codes below.
enum Key : std::uint16_t {
    KeyCtrlA = 1,
    KeyCtrlC = 3,
    KeyBackspace = 8,
    KeyCtrlH = 8,  // Backspace on many terminals
    KeyTab = 9,
    KeyEnter = 13,
    KeyCtrlM = 13,  // Enter
    KeyCtrlP = 16,
    KeyCtrlQ = 17,
    KeyCtrlR = 18,
    KeyCtrlS = 19,
    KeyCtrlV = 22,
    KeyCtrlW = 23,
    KeyEsc = 27,
    KeySpace = 32,
    KeyBackspace2 = 127,

    KeyF1 = 0xFFFF,
    KeyF2 = 0xFFFE,
    KeyF3 = 0xFFFD,
    KeyF4 = 0xFFFC,
    KeyF5 = 0xFFFB,
    KeyF6 = 0xFFFA,
    KeyF7 = 0xFFF9,
    KeyF8 = 0xFFF8,
    KeyF9 = 0xFFF7,
    KeyF10 = 0xFFF6,
    KeyF11 = 0xFFF5,
    KeyF12 = 0xFFF4,
    KeyInsert = 0xFFF3,
    KeyDelete = 0xFFF2,
    KeyHome = 0xFFF1,
    KeyEnd = 0xFFF0,
    KeyPgup = 0xFFEF,
    KeyPgdn = 0xFFEE,
    KeyArrowUp = 0xFFED,
    KeyArrowDown = 0xFFEC,
    KeyArrowLeft = 0xFFEB,
    KeyArrowRight = 0xFFEA,
    MouseLeft = 0xFFE9,
    MouseMiddle = 0xFFE8,
    MouseRight = 0xFFE7,
    MouseRelease = 0xFFE6,
    MouseWheelUp = 0xFFE5,
    MouseWheelDown = 0xFFE4,
    KeyBacktab = 0xFFE3,  // Shift+Tab
    KeyPaste = 0xFFE2,    // a bracketed paste; the pasted bytes are the event's text
};

// Event kinds, shared with the toolkit's event record (the values 0..4 are copied unchanged).
enum TermEventType : std::int32_t {
    TermEventKey = 0,
    TermEventResize = 1,
    TermEventMouse = 2,
    TermEventError = 3,
    TermEventInterrupt = 4,
};

enum : std::uint8_t {
    ModifierNone = 0,
    ModifierAlt = 1,
    ModifierMotion = 2,
};

struct TermEvent {
    std::int32_t type = TermEventKey;
    std::uint8_t mod = ModifierNone;
    std::uint16_t key = 0;
    std::int32_t ch = 0;
    std::int32_t width = 0;  // resize
    std::int32_t height = 0;
    std::int32_t mouseX = 0;  // mouse: column and row from 0
    std::int32_t mouseY = 0;
    std::string err;   // error: what failed (never empty for TermEventError)
    std::string text;  // KeyPaste: what was pasted (at most InputDecoder::MaxPaste bytes)

    bool operator==(const TermEvent&) const = default;
};

struct Cell {
    char32_t ch = U' ';
    ColorAttr fg = ColorDefault;
    ColorAttr bg = ColorDefault;

    bool operator==(const Cell&) const = default;
};

class Terminal {
  public:
    virtual ~Terminal() = default;

    // Takes over the terminal: raw input with escape keys and mouse reporting, alternate screen,
    // hidden cursor. False when it cannot (no terminal); then nothing has changed.
    virtual bool Init() = 0;
    // Gives the terminal back as it was. Safe to call more than once and without Init.
    virtual void Close() = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The toolkit's idea of the size after a resize event; resizes the back buffer.
    virtual void Resize(int width, int height) = 0;

    // Back buffer. Cells outside the screen are ignored.
    virtual void Clear(ColorAttr fg, ColorAttr bg) = 0;
    virtual void SetCell(int x, int y, char32_t ch, ColorAttr fg, ColorAttr bg) = 0;
    virtual Cell GetCell(int x, int y) const = 0;
    // Shows the cursor at (x, y); a position off the screen (such as -1, -1) hides it.
    virtual void SetCursor(int x, int y) = 0;
    void HideCursor() { SetCursor(-1, -1); }
    // Sends what changed since the last flush. False when the write failed.
    virtual bool Flush() = 0;

    // What the next frame waits on while the frames sent before it have not yet left for the
    // line (a slow serial console): a descriptor that polls writable (POLLOUT) once the line has
    // taken them (fd, -1 for none) and a time to look again (ms, -1 for none). std::nullopt
    // when they have left, or when it cannot be told. A loop draws only then, so a slow line
    // shows fewer frames, each the latest state, never old ones queued behind each other.
    struct OutputWait {
        int fd = -1;
        int ms = -1;
        bool operator==(const OutputWait&) const = default;
    };
    virtual std::optional<OutputWait> PendingOutput() { return std::nullopt; }
    // Once the line has been seen slow (PendingOutput had frames to wait for), a Flush sends a
    // slice of what changed, at most about FrameSlice bytes, and the rest waits for the next
    // one: a frame already on its way holds back whatever comes after it (a box that opens) for
    // one slice at most, and the cells not yet sent go out with their state of that moment.
    // True while such a rest is left; a loop then flushes again once the line has drained.
    virtual bool Unsent() const { return false; }
    // The next slice starts at the top row rather than where the last one stopped: what was just
    // asked for (a box that opens, a key's echo) goes out before the rest of an older frame.
    virtual void SliceFromTop() {}
    static constexpr std::size_t FrameSlice = 128;

    // Input for a loop that does its own waiting: it polls InputFds() for POLLIN together with
    // its other descriptors, then takes what has arrived with ReadAvailable(), which never
    // blocks. An error (TermEventError) ends the input; events before it are delivered first.
    virtual std::vector<int> InputFds() const = 0;
    virtual std::vector<TermEvent> ReadAvailable() = 0;
    // Milliseconds to wait after the last read before calling InputTimeout(), while the bytes
    // of an unfinished sequence (a lone Esc) are held back; -1 when nothing is held back.
    virtual int PendingInputTimeoutMs() const { return -1; }
    // No more input came in time: the held-back bytes are decided now.
    virtual std::vector<TermEvent> InputTimeout() { return {}; }
    // How many bytes of input were read so far: a read that completed nothing (the "[" after an
    // Esc) still restarts the wait for the rest.
    virtual std::uint64_t InputBytesRead() const { return 0; }
    // Someone else has drawn on the terminal (a program that ran while the toolkit was paused):
    // the next Flush starts from a cleared screen and sends every cell and the cursor state.
    virtual void Invalidate() = 0;
};

// The controlling terminal of the process.
std::shared_ptr<Terminal> MakeRealTerminal();

}  // namespace platform
