#include "platform/real_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/end_signal.h"
#include "platform/errno_text.h"
#include "platform/fatal.h"
#include "platform/fd.h"
#include "platform/input_decoder.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// Entering: alternate screen, hidden cursor, plain colours, cleared screen, mouse reports of
// presses, releases and button-held motion in the SGR form, bracketed paste.
constexpr char EnterSequence[] =
    "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J\x1b[?1002h\x1b[?1006h\x1b[?2004h";
// Leaving, written as one constant so that a signal handler can send it. CAN first aborts any
// escape sequence a flush was in the middle of.
constexpr char LeaveSequence[] =
    "\x18\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l";

// ---- Restore on every way out -------------------------------------------------------------
// Shared with the signal handlers, so only plain data and lock-free atomics; written before
// g_armed is raised and not changed while it is.
struct Saved {
    int outFd = -1;
    int ttyFd = -1;  // -1: input is not a terminal, no modes to give back
    termios modes{};
};
Saved g_saved;
std::atomic<bool> g_armed{false};    // the terminal is taken over and not yet given back
std::atomic<int> g_wakeFd{-1};       // self-pipe of the terminal that owns SIGWINCH
std::atomic<bool> g_claimed{false};  // one terminal at a time owns the process-wide state
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_oldActions[NSIG];
bool g_installed[NSIG];
std::terminate_handler g_oldTerminate = nullptr;

void WriteRaw(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: a constant string through write() and the saved modes through tcsetattr.
// Whichever way out comes first does it; the others find g_armed lowered.
void RestoreOnce() noexcept {
    if (!g_armed.exchange(false)) return;
    const int saved = errno;
    WriteRaw(g_saved.outFd, LeaveSequence, sizeof(LeaveSequence) - 1);
    if (g_saved.ttyFd >= 0) ::tcsetattr(g_saved.ttyFd, TCSAFLUSH, &g_saved.modes);
    errno = saved;
}

bool IsCrashSignal(int sig) {
    for (int s : CrashSignals) {
        if (s == sig) return true;
    }
    return false;
}

void OnEndSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (KeepEndSignal(sig)) {
        errno = savedErrno;
        return;
    }
    RestoreOnce();
    if (!IsCrashSignal(sig)) RunEndSignalHook(sig);
    // End by the same signal. A crash goes on to whatever handled it before us (a sanitizer's
    // report, say); otherwise the default action.
    struct sigaction next {};
    sigemptyset(&next.sa_mask);
    next.sa_handler = SIG_DFL;
    if (IsCrashSignal(sig) && g_installed[sig] && g_oldActions[sig].sa_handler != SIG_IGN) {
        next = g_oldActions[sig];
    }
    ::sigaction(sig, &next, nullptr);
    // A fault raised by the kernel happens again when the instruction is retried, with its own
    // address for the report; a signal sent by someone is raised again. Blocked while this
    // handler runs, it is delivered as soon as the handler returns.
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void OnWinch(int) {
    const int saved = errno;
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
    errno = saved;
}

void OnTerminate() {
    RestoreOnce();
    if (g_oldTerminate) g_oldTerminate();
    std::abort();
}

// A crash by stack overflow leaves no stack for a handler: the crash handlers run on a stack of
// their own. One already set up (a sanitizer's) is kept. Made once and never freed, as a handler
// may run on it at any time.
void EnsureAltStack() {
    stack_t old{};
    if (::sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;
    static std::unique_ptr<char[]> mem;
    constexpr std::size_t Size = 64 * 1024;
    if (!mem) mem = std::make_unique<char[]>(Size);
    stack_t st{};
    st.ss_sp = mem.get();
    st.ss_size = Size;
    ::sigaltstack(&st, nullptr);
}

void InstallHandlers() {
    EnsureAltStack();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    auto install = [&](int sig, bool keepIgnored) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // A signal the process was started to ignore (nohup) stays ignored.
        if (keepIgnored && old.sa_handler == SIG_IGN) return;
        g_oldActions[sig] = old;
        g_installed[sig] = true;
        ::sigaction(sig, &sa, nullptr);
    };
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sa.sa_sigaction = OnEndSignal;
    for (int s : EndSignals) install(s, true);
    sa.sa_flags = SA_RESTART | SA_SIGINFO | SA_ONSTACK;
    for (int s : CrashSignals) install(s, false);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnWinch;
    install(SIGWINCH, false);
    g_oldTerminate = std::set_terminate(OnTerminate);
    SetFatalRestore(RestoreOnce);
}

void UninstallHandlers() {
    SetFatalRestore(nullptr);
    std::set_terminate(g_oldTerminate);
    g_oldTerminate = nullptr;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_installed[sig]) continue;
        ::sigaction(sig, &g_oldActions[sig], nullptr);
        g_installed[sig] = false;
    }
}

// ---- Output -------------------------------------------------------------------------------

// What a cell's colours mean on the wire: colour numbers 9..15 are not colours (default);
// bold and underline belong to the text colour, reverse may come from either.
struct Style {
    int fg = 0, bg = 0;
    bool bold = false, underline = false, reverse = false;
    bool operator==(const Style&) const = default;
};

// Without colour a dark background becomes reverse video, so that what colour sets apart (the
// selection, a disabled button, a scroll bar) stays apart; bold still marks the focus.
Style StyleOf(ColorAttr fg, ColorAttr bg, bool colour) {
    Style s;
    s.fg = (fg & 0x0F) <= 8 ? (fg & 0x0F) : 0;
    s.bg = (bg & 0x0F) <= 8 ? (bg & 0x0F) : 0;
    s.bold = (fg & AttrBold) != 0;
    s.underline = (fg & AttrUnderline) != 0;
    s.reverse = ((fg | bg) & AttrReverse) != 0;
    if (!colour) {
        const bool dark =
            s.bg == ColorBlack || s.bg == ColorRed || s.bg == ColorBlue || s.bg == ColorMagenta;
        s.reverse = s.reverse != dark;
        s.fg = s.bg = 0;
    }
    return s;
}

void AppendNumber(std::string& o, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) o += buf[--len];
}

// The SGR sequence that changes the terminal from `cur` to `next`; a full reset only when an
// attribute must be switched off.
void AppendStyle(std::string& o, const Style& cur, bool curKnown, const Style& next) {
    std::string p;
    auto add = [&p](int n) {
        if (!p.empty()) p += ';';
        AppendNumber(p, n);
    };
    const bool reset = !curKnown || (cur.bold && !next.bold) ||
                       (cur.underline && !next.underline) || (cur.reverse && !next.reverse);
    const Style base = reset ? Style{} : cur;
    if (reset) p = "0";
    if (next.bold && !base.bold) add(1);
    if (next.underline && !base.underline) add(4);
    if (next.reverse && !base.reverse) add(7);
    if (next.fg != base.fg) add(next.fg ? 29 + next.fg : 39);
    if (next.bg != base.bg) add(next.bg ? 39 + next.bg : 49);
    if (p.empty()) return;
    o += "\x1b[";
    o += p;
    o += 'm';
}

// How a cell's character reaches the terminal. What one cell shows must never move or hide its
// neighbours, so a character is sent only when the terminal draws it in exactly the columns the
// toolkit gives it: one, or two for a Han character with room for its second cell (the canvas's
// width rule). Anything else shows the placeholder: control characters (a file name from an
// archive could carry an escape sequence), zero-width marks, wide characters given one cell.
enum class Shown { Blank, Placeholder, Narrow, Wide };

Shown ShownAs(char32_t ch, bool roomForTwo) {
    if (ch == 0) return Shown::Blank;  // an empty cell
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) return Shown::Placeholder;
    if (ch < 0x300) return Shown::Narrow;  // most cells: no table to search
    const int given = roomForTwo && IsHan(ch) ? 2 : 1;
    if (CellColumns(ch) != given) return Shown::Placeholder;
    return given == 2 ? Shown::Wide : Shown::Narrow;
}

void AppendShown(std::string& o, char32_t ch, Shown shown) {
    switch (shown) {
        case Shown::Blank:
            o += ' ';
            break;
        case Shown::Placeholder:
            o += '?';
            break;
        default:
            utf8::Append(o, ch);
            break;
    }
}

// Never drawn by anyone: marks a front cell hidden under a wide character.
constexpr Cell CoveredCell{0x110000, 0xFFFF, 0xFFFF};

// The bits a second of a termios speed, 0 when unknown.
long BitsPerSecond(speed_t speed) {
    static const struct {
        speed_t code;
        long bps;
    } SPEEDS[] = {
        {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& s : SPEEDS) {
        if (s.code == speed) return s.bps;
    }
    return 0;
}

class RealTerminal final : public Terminal {
  public:
    RealTerminal(int in, int out, bool openTty, bool colour)
        : in_(in), out_(out), openTty_(openTty), colour_(colour) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead_.Reset(fds[0]);
            wakeWrite_.Reset(fds[1]);
        }
        resizeBuffers(80, 24);
    }

    ~RealTerminal() override { Close(); }

    bool Init() override {
        std::lock_guard lock(mtx_);
        if (open_) return true;
        if (wakeRead_.Get() < 0) return false;
        if (openTty_ && tty_.Get() < 0) {
            const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return false;
            tty_.Reset(fd);
            in_ = out_ = fd;
        }
        if (in_ < 0 || out_ < 0) return false;
        if (g_claimed.exchange(true)) return false;  // another terminal has taken over

        Saved saved;
        saved.outFd = out_;
        if (::isatty(in_)) {
            if (::tcgetattr(in_, &saved.modes) != 0) {
                g_claimed = false;
                return false;
            }
            saved.ttyFd = in_;
        }
        g_saved = saved;
        g_wakeFd = wakeWrite_.Get();
        g_armed = true;
        InstallHandlers();

        bool ok = true;
        if (saved.ttyFd >= 0) {
            termios raw = saved.modes;
            raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
            raw.c_oflag &= ~OPOST;
            raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            raw.c_cflag &= ~(CSIZE | PARENB);
            raw.c_cflag |= CS8;
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ok = ::tcsetattr(in_, TCSAFLUSH, &raw) == 0;
        }
        ok = ok && writeAll(EnterSequence, sizeof(EnterSequence) - 1);
        if (!ok) {
            RestoreOnce();
            UninstallHandlers();
            g_wakeFd = -1;
            g_claimed = false;
            return false;
        }
        int w, h;
        querySize(w, h);
        resizeBuffers(w, h);
        cur_ = Style{};
        curKnown_ = true;
        cursorShown_ = false;
        termX_ = termY_ = -1;
        open_ = true;
        return true;
    }

    void Close() override {
        std::lock_guard lock(mtx_);
        if (!open_) return;
        open_ = false;
        RestoreOnce();
        UninstallHandlers();
        g_wakeFd = -1;
        g_claimed = false;
        // The descriptors stay open: a reader may still be blocked on them.
    }

    int Width() const override {
        std::lock_guard lock(mtx_);
        return width_;
    }

    int Height() const override {
        std::lock_guard lock(mtx_);
        return height_;
    }

    void Resize(int width, int height) override {
        std::lock_guard lock(mtx_);
        resizeBuffers(width < 0 ? 0 : width, height < 0 ? 0 : height);
        // After a real resize the terminal's content is anyone's guess: start from a clear screen.
        clearPending_ = true;
    }

    void Clear(ColorAttr fg, ColorAttr bg) override {
        std::lock_guard lock(mtx_);
        for (auto& c : back_) c = Cell{U' ', fg, bg};
    }

    void SetCell(int x, int y, char32_t ch, ColorAttr fg, ColorAttr bg) override {
        std::lock_guard lock(mtx_);
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        back_[index(x, y)] = Cell{ch, fg, bg};
    }

    Cell GetCell(int x, int y) const override {
        std::lock_guard lock(mtx_);
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return Cell{};
        return back_[index(x, y)];
    }

    void SetCursor(int x, int y) override {
        std::lock_guard lock(mtx_);
        cursorX_ = x;
        cursorY_ = y;
    }

    // A serial line's driver polls writable only once its queue is below a small mark (256
    // bytes on Linux) and tells the bytes still queued (TIOCOUTQ); the rest of the queue then
    // leaves at the line's speed. A terminal that queues nothing (a pty, a file) never waits.
    std::optional<OutputWait> PendingOutput() override {
        {
            std::lock_guard lock(mtx_);
            if (!open_) return std::nullopt;
        }
        const std::optional<OutputWait> wait = lineWait();
        if (wait) {
            std::lock_guard lock(mtx_);
            slowLine_ = true;
        }
        return wait;
    }

    bool Unsent() const override {
        std::lock_guard lock(mtx_);
        return unsent_;
    }

    void SliceFromTop() override {
        std::lock_guard lock(mtx_);
        resumeRow_ = 0;
    }

    bool Flush() override {
        std::lock_guard lock(mtx_);
        if (!open_) return false;
        std::string& o = out_buf_;
        o.clear();
        if (clearPending_) {
            // The cursor's state is stated again below, whatever the terminal was left with.
            o += "\x1b[0m\x1b[2J\x1b[?25l";
            cursorShown_ = false;
            cur_ = Style{};
            curKnown_ = true;
            termX_ = termY_ = -1;
            clearPending_ = false;
        }
        // A slow line takes the frame a slice at a time, each cut after a whole cell; the rows
        // below keep their old cells in front_, so the next flush sends them as they are then.
        // The next slice goes on from the row where the last one stopped, so that rows that
        // change all the time (a scrolling log) never keep the ones below from their turn.
        const std::size_t limit = slowLine_ ? FrameSlice : std::string::npos;
        const int first = unsent_ && resumeRow_ < height_ ? resumeRow_ : 0;
        unsent_ = false;
        for (int k = 0; k < height_ && !unsent_; ++k) {
            const int y = (first + k) % height_;
            unsent_ = !flushRow(o, y, limit);
            if (unsent_) resumeRow_ = y;
        }
        if (unsent_) {
            // Hidden until the frame is whole, not left blinking where the slice ended.
            if (cursorShown_) o += "\x1b[?25l";
            cursorShown_ = false;
            return writeAll(o.data(), o.size());
        }
        const bool want = cursorX_ >= 0 && cursorY_ >= 0 && cursorX_ < width_ && cursorY_ < height_;
        if (want) {
            if (termX_ != cursorX_ || termY_ != cursorY_) moveTo(o, cursorX_, cursorY_);
            if (!cursorShown_) o += "\x1b[?25h";
            cursorShown_ = true;
        } else if (cursorShown_) {
            o += "\x1b[?25l";
            cursorShown_ = false;
        }
        if (o.empty()) return true;
        return writeAll(o.data(), o.size());
    }

    std::vector<int> InputFds() const override { return {in_, wakeRead_.Get()}; }

    std::vector<TermEvent> ReadAvailable() override {
        pollfd fds[2] = {{in_, POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
        const int r = ::poll(fds, 2, 0);
        if (r > 0) {
            readInput(fds[0].revents, fds[1].revents);
        } else if (r < 0 && errno != EINTR) {
            events_.push_back(errorEvent(std::string("poll terminal: ") + ErrnoText(errno)));
        }
        std::vector<TermEvent> out(events_.begin(), events_.end());
        events_.clear();
        return out;
    }

    int PendingInputTimeoutMs() const override { return decoder_.TimeoutMs(); }

    std::vector<TermEvent> InputTimeout() override { return decoder_.Timeout(); }

    std::uint64_t InputBytesRead() const override { return bytesRead_; }

    void Invalidate() override {
        std::lock_guard lock(mtx_);
        front_.assign(back_.size(), Cell{});
        clearPending_ = true;
    }

  private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * width_ + x; }

    void resizeBuffers(int w, int h) {
        width_ = w;
        height_ = h;
        back_.assign(static_cast<std::size_t>(w) * h, Cell{});
        front_.assign(back_.size(), Cell{});
    }

    void querySize(int& w, int& h) const {
        winsize ws{};
        if (::ioctl(out_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_, TIOCGWINSZ, &ws) != 0) ws = {};
        // Serial consoles report 0 by 0.
        w = ws.ws_col ? ws.ws_col : 80;
        h = ws.ws_row ? ws.ws_row : 24;
    }

    bool writeAll(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(out_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd pfd{out_, POLLOUT, 0};
                    ::poll(&pfd, 1, -1);
                    continue;
                }
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // Shortest way to put the terminal's cursor at (x, y).
    void moveTo(std::string& o, int x, int y) {
        std::string best = "\x1b[";
        AppendNumber(best, y + 1);
        if (x > 0) {
            best += ';';
            AppendNumber(best, x + 1);
        }
        best += 'H';
        if (x == 0 && y == 0) best = "\x1b[H";
        auto consider = [&best](const std::string& s) {
            if (s.size() < best.size()) best = s;
        };
        // prefix, then n columns forward (none for n == 0)
        auto forward = [](const char* prefix, int n) {
            std::string s = prefix;
            if (n > 0) {
                s.append("\x1b[");
                if (n > 1) AppendNumber(s, n);
                s.push_back('C');
            }
            return s;
        };
        if (termY_ == y && termX_ >= 0 && termX_ < x) consider(forward("", x - termX_));
        if (termY_ == y) consider(forward("\r", x));
        if (termY_ >= 0 && termY_ + 1 == y) consider(forward("\r\n", x));
        o += best;
        termX_ = x;
        termY_ = y;
    }

    void emit(std::string& o, const Cell& c, Shown shown) {
        const Style s = StyleOf(c.fg, c.bg, colour_);
        if (!curKnown_ || !(s == cur_)) AppendStyle(o, cur_, curKnown_, s);
        cur_ = s;
        curKnown_ = true;
        AppendShown(o, c.ch, shown);
        termX_ += shown == Shown::Wide ? 2 : 1;
        // Past the last column the terminal waits to wrap: only absolute moves are safe.
        if (termX_ >= width_) termX_ = -1;
    }

    Shown shownAt(int x, int y) const { return ShownAs(back_[index(x, y)].ch, x + 1 < width_); }

    // Moving forward over unchanged cells may cost more than writing them again.
    bool cheaperToRewrite(int from, int to, int y, const std::string& move) const {
        std::size_t bytes = 0;
        for (int x = from; x < to; ++x) {
            const Cell& c = back_[index(x, y)];
            const Shown shown = shownAt(x, y);
            if (!(StyleOf(c.fg, c.bg, colour_) == cur_) || shown == Shown::Wide) return false;
            bytes += shown == Shown::Narrow ? utf8::Encode(c.ch).size() : 1;
            if (bytes >= move.size()) return false;
        }
        return true;
    }

    // The line's answer for PendingOutput.
    std::optional<OutputWait> lineWait() const {
        pollfd pfd{out_, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) == 0) return OutputWait{out_, -1};
        int queued = 0;
        if (::ioctl(out_, TIOCOUTQ, &queued) != 0 || queued <= 0) return std::nullopt;
        termios tio{};
        const long bitsPerSecond =
            ::tcgetattr(out_, &tio) == 0 ? BitsPerSecond(cfgetospeed(&tio)) : 0;
        // Ten bits a byte on the line (start, eight data bits, stop).
        if (bitsPerSecond <= 0) return OutputWait{-1, 10};
        return OutputWait{-1, static_cast<int>(queued * 10L * 1000 / bitsPerSecond) + 1};
    }

    // Sends the row's changed cells; false when it stopped because `o` reached `limit`, with
    // cells of the row or below possibly not yet sent.
    bool flushRow(std::string& o, int y, std::size_t limit) {
        bool covered = false;  // the cell is the right half of a wide character
        for (int x = 0; x < width_; ++x) {
            const std::size_t i = index(x, y);
            const Cell& b = back_[i];
            if (covered) {
                // Whatever the terminal shows here belongs to the wide character; marked so that
                // the cell is written again once it is uncovered.
                front_[i] = CoveredCell;
                covered = false;
                continue;
            }
            const Shown shown = shownAt(x, y);
            covered = shown == Shown::Wide;
            if (b == front_[i]) continue;
            if (termY_ != y || termX_ != x) {
                std::string move;
                const int fromX = termX_;
                const int fromY = termY_;
                moveTo(move, x, y);
                if (fromY == y && fromX >= 0 && fromX < x && curKnown_ &&
                    cheaperToRewrite(fromX, x, y, move)) {
                    for (int gx = fromX; gx < x; ++gx)
                        AppendShown(o, back_[index(gx, y)].ch, shownAt(gx, y));
                } else {
                    o += move;
                }
            }
            emit(o, b, shown);
            front_[i] = b;
            if (o.size() >= limit) return false;
        }
        return true;
    }

    // Takes what the descriptors have ready into events_; one read of the terminal at most.
    void readInput(short inEvents, short wakeEvents) {
        if (wakeEvents & POLLIN) drainWake();
        if (inEvents & POLLNVAL) {
            events_.push_back(errorEvent("terminal is not open"));
            return;
        }
        if (!(inEvents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[256];
        const ssize_t n = ::read(in_, buf, sizeof buf);
        if (n > 0) {
            bytesRead_ += static_cast<std::uint64_t>(n);
            for (const auto& ev : decoder_.Feed(std::string_view(buf, n))) events_.push_back(ev);
        } else if (n == 0) {
            events_.push_back(errorEvent("read terminal: end of input"));
        } else if (errno != EINTR && errno != EAGAIN) {
            events_.push_back(errorEvent(std::string("read terminal: ") + ErrnoText(errno)));
        }
    }

    void drainWake() {
        char buf[64];
        bool winch = false;
        for (;;) {
            const ssize_t n = ::read(wakeRead_.Get(), buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] == 'w') winch = true;
            }
        }
        if (winch) {
            TermEvent ev;
            ev.type = TermEventResize;
            querySize(ev.width, ev.height);
            events_.push_back(ev);
        }
    }

    static TermEvent errorEvent(std::string msg) {
        TermEvent ev;
        ev.type = TermEventError;
        ev.err = std::move(msg);
        return ev;
    }

    // Output side: the drawing thread; guarded because size queries come from any thread.
    mutable std::mutex mtx_;
    int in_;
    int out_;
    const bool openTty_;
    const bool colour_;
    UniqueFd tty_;
    UniqueFd wakeRead_, wakeWrite_;
    bool open_ = false;
    int width_ = 0, height_ = 0;
    std::vector<Cell> back_, front_;
    int cursorX_ = -1, cursorY_ = -1;  // where the toolkit wants the cursor
    int termX_ = -1, termY_ = -1;      // where the terminal's cursor is; -1 unknown
    bool cursorShown_ = false;
    Style cur_;
    bool curKnown_ = false;
    bool clearPending_ = false;
    bool slowLine_ = false;  // PendingOutput has had frames to wait for
    bool unsent_ = false;    // the last Flush stopped at the slice's end
    int resumeRow_ = 0;      // in this row
    std::string out_buf_;

    // Input side: only the one reading thread.
    InputDecoder decoder_;
    std::deque<TermEvent> events_;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace

bool TerminalHasColour(const char* term, const char* noColor) {
    if (noColor && *noColor) return false;
    if (!term || !*term) return true;
    // Terminals known to show no colour: the name, or its part before the first '-' (vt100-am,
    // vt220-8bit), is in the table, or the name ends in "-m" or "-mono" (linux-m, xterm-mono).
    static constexpr std::string_view mono[] = {
        "dumb",  "vt52",  "vt100", "vt101", "vt102", "vt131", "vt132", "vt200", "vt220",
        "vt240", "vt300", "vt320", "vt400", "vt420", "vt510", "vt520", "vt50",  "vt61",
    };
    const std::string_view name(term);
    const std::string_view base = name.substr(0, name.find('-'));
    for (std::string_view m : mono) {
        if (base == m) return false;
    }
    auto endsWith = [&name](std::string_view tail) {
        return name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail;
    };
    return !endsWith("-m") && !endsWith("-mono");
}

std::shared_ptr<Terminal> MakeRealTerminal() {
    return std::make_shared<RealTerminal>(
        -1, -1, true, TerminalHasColour(std::getenv("TERM"), std::getenv("NO_COLOR")));
}

std::shared_ptr<Terminal> MakeTerminalOnFds(int in, int out, bool colour) {
    return std::make_shared<RealTerminal>(in, out, false, colour);
}

}  // namespace platform
