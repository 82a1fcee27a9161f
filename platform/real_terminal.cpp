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

struct CodeRange {
    char32_t first, last;
};

template <std::size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t ch) {
    const auto it = std::lower_bound(std::begin(ranges), std::end(ranges), ch,
                                     [](const CodeRange& r, char32_t c) { return r.last < c; });
    return it != std::end(ranges) && it->first <= ch;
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

std::string ErrnoText(const char* what, int err) {
    std::string s = what;
    s += ": ";
    s += std::strerror(err);
    return s;
}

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
        for (int y = 0; y < height_; ++y) flushRow(o, y);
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

    TermEvent PollEvent() override {
        for (;;) {
            if (!events_.empty()) {
                TermEvent ev = events_.front();
                events_.pop_front();
                return ev;
            }
            pollfd fds[2] = {{in_, POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
            const int r = ::poll(fds, 2, PendingInputTimeoutMs());
            if (r < 0) {
                if (errno == EINTR) continue;
                return errorEvent(ErrnoText("poll terminal", errno));
            }
            if (r == 0) {
                for (const auto& ev : decoder_.Timeout()) events_.push_back(ev);
                continue;
            }
            readInput(fds[0].revents, fds[1].revents);
        }
    }

    std::vector<int> InputFds() const override { return {in_, wakeRead_.Get()}; }

    std::vector<TermEvent> ReadAvailable() override {
        pollfd fds[2] = {{in_, POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
        const int r = ::poll(fds, 2, 0);
        if (r > 0) {
            readInput(fds[0].revents, fds[1].revents);
        } else if (r < 0 && errno != EINTR) {
            events_.push_back(errorEvent(ErrnoText("poll terminal", errno)));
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

    void Interrupt() override {
        const char c = 'i';
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_.Get(), &c, 1);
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

    void flushRow(std::string& o, int y) {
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
        }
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
            events_.push_back(errorEvent(ErrnoText("read terminal", errno)));
        }
    }

    void drainWake() {
        char buf[64];
        bool winch = false, interrupt = false;
        for (;;) {
            const ssize_t n = ::read(wakeRead_.Get(), buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] == 'w') winch = true;
                if (buf[k] == 'i') interrupt = true;
            }
        }
        if (winch) {
            TermEvent ev;
            ev.type = TermEventResize;
            querySize(ev.width, ev.height);
            events_.push_back(ev);
        }
        if (interrupt) {
            TermEvent ev;
            ev.type = TermEventInterrupt;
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
    std::string out_buf_;

    // Input side: only the one reading thread.
    InputDecoder decoder_;
    std::deque<TermEvent> events_;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace

int CellColumns(char32_t ch) {
    // From the Unicode 14.0 data, with unassigned code points joined to their neighbours.
    // Zero columns: combining marks (Mn, Me), format characters (Cf) but the soft hyphen, the line
    // and paragraph separators, and the Hangul vowels and finals that join a leading consonant.
    static constexpr CodeRange zero[] = {
        {0x300, 0x36F},     {0x483, 0x489},     {0x591, 0x5BD},     {0x5BF, 0x5BF},
        {0x5C1, 0x5C2},     {0x5C4, 0x5C5},     {0x5C7, 0x5C7},     {0x600, 0x605},
        {0x610, 0x61A},     {0x61C, 0x61C},     {0x64B, 0x65F},     {0x670, 0x670},
        {0x6D6, 0x6DD},     {0x6DF, 0x6E4},     {0x6E7, 0x6E8},     {0x6EA, 0x6ED},
        {0x70F, 0x70F},     {0x711, 0x711},     {0x730, 0x74A},     {0x7A6, 0x7B0},
        {0x7EB, 0x7F3},     {0x7FD, 0x7FD},     {0x816, 0x819},     {0x81B, 0x823},
        {0x825, 0x827},     {0x829, 0x82D},     {0x859, 0x85B},     {0x890, 0x89F},
        {0x8CA, 0x902},     {0x93A, 0x93A},     {0x93C, 0x93C},     {0x941, 0x948},
        {0x94D, 0x94D},     {0x951, 0x957},     {0x962, 0x963},     {0x981, 0x981},
        {0x9BC, 0x9BC},     {0x9C1, 0x9C4},     {0x9CD, 0x9CD},     {0x9E2, 0x9E3},
        {0x9FE, 0xA02},     {0xA3C, 0xA3C},     {0xA41, 0xA51},     {0xA70, 0xA71},
        {0xA75, 0xA75},     {0xA81, 0xA82},     {0xABC, 0xABC},     {0xAC1, 0xAC8},
        {0xACD, 0xACD},     {0xAE2, 0xAE3},     {0xAFA, 0xB01},     {0xB3C, 0xB3C},
        {0xB3F, 0xB3F},     {0xB41, 0xB44},     {0xB4D, 0xB56},     {0xB62, 0xB63},
        {0xB82, 0xB82},     {0xBC0, 0xBC0},     {0xBCD, 0xBCD},     {0xC00, 0xC00},
        {0xC04, 0xC04},     {0xC3C, 0xC3C},     {0xC3E, 0xC40},     {0xC46, 0xC56},
        {0xC62, 0xC63},     {0xC81, 0xC81},     {0xCBC, 0xCBC},     {0xCBF, 0xCBF},
        {0xCC6, 0xCC6},     {0xCCC, 0xCCD},     {0xCE2, 0xCE3},     {0xD00, 0xD01},
        {0xD3B, 0xD3C},     {0xD41, 0xD44},     {0xD4D, 0xD4D},     {0xD62, 0xD63},
        {0xD81, 0xD81},     {0xDCA, 0xDCA},     {0xDD2, 0xDD6},     {0xE31, 0xE31},
        {0xE34, 0xE3A},     {0xE47, 0xE4E},     {0xEB1, 0xEB1},     {0xEB4, 0xEBC},
        {0xEC8, 0xECD},     {0xF18, 0xF19},     {0xF35, 0xF35},     {0xF37, 0xF37},
        {0xF39, 0xF39},     {0xF71, 0xF7E},     {0xF80, 0xF84},     {0xF86, 0xF87},
        {0xF8D, 0xFBC},     {0xFC6, 0xFC6},     {0x102D, 0x1030},   {0x1032, 0x1037},
        {0x1039, 0x103A},   {0x103D, 0x103E},   {0x1058, 0x1059},   {0x105E, 0x1060},
        {0x1071, 0x1074},   {0x1082, 0x1082},   {0x1085, 0x1086},   {0x108D, 0x108D},
        {0x109D, 0x109D},   {0x1160, 0x11FF},   {0x135D, 0x135F},   {0x1712, 0x1714},
        {0x1732, 0x1733},   {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17B5},
        {0x17B7, 0x17BD},   {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x17DD, 0x17DD},
        {0x180B, 0x180F},   {0x1885, 0x1886},   {0x18A9, 0x18A9},   {0x1920, 0x1922},
        {0x1927, 0x1928},   {0x1932, 0x1932},   {0x1939, 0x193B},   {0x1A17, 0x1A18},
        {0x1A1B, 0x1A1B},   {0x1A56, 0x1A56},   {0x1A58, 0x1A60},   {0x1A62, 0x1A62},
        {0x1A65, 0x1A6C},   {0x1A73, 0x1A7F},   {0x1AB0, 0x1B03},   {0x1B34, 0x1B34},
        {0x1B36, 0x1B3A},   {0x1B3C, 0x1B3C},   {0x1B42, 0x1B42},   {0x1B6B, 0x1B73},
        {0x1B80, 0x1B81},   {0x1BA2, 0x1BA5},   {0x1BA8, 0x1BA9},   {0x1BAB, 0x1BAD},
        {0x1BE6, 0x1BE6},   {0x1BE8, 0x1BE9},   {0x1BED, 0x1BED},   {0x1BEF, 0x1BF1},
        {0x1C2C, 0x1C33},   {0x1C36, 0x1C37},   {0x1CD0, 0x1CD2},   {0x1CD4, 0x1CE0},
        {0x1CE2, 0x1CE8},   {0x1CED, 0x1CED},   {0x1CF4, 0x1CF4},   {0x1CF8, 0x1CF9},
        {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
        {0x20D0, 0x20F0},   {0x2CEF, 0x2CF1},   {0x2D7F, 0x2D7F},   {0x2DE0, 0x2DFF},
        {0x302A, 0x302D},   {0x3099, 0x309A},   {0xA66F, 0xA672},   {0xA674, 0xA67D},
        {0xA69E, 0xA69F},   {0xA6F0, 0xA6F1},   {0xA802, 0xA802},   {0xA806, 0xA806},
        {0xA80B, 0xA80B},   {0xA825, 0xA826},   {0xA82C, 0xA82C},   {0xA8C4, 0xA8C5},
        {0xA8E0, 0xA8F1},   {0xA8FF, 0xA8FF},   {0xA926, 0xA92D},   {0xA947, 0xA951},
        {0xA980, 0xA982},   {0xA9B3, 0xA9B3},   {0xA9B6, 0xA9B9},   {0xA9BC, 0xA9BD},
        {0xA9E5, 0xA9E5},   {0xAA29, 0xAA2E},   {0xAA31, 0xAA32},   {0xAA35, 0xAA36},
        {0xAA43, 0xAA43},   {0xAA4C, 0xAA4C},   {0xAA7C, 0xAA7C},   {0xAAB0, 0xAAB0},
        {0xAAB2, 0xAAB4},   {0xAAB7, 0xAAB8},   {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},
        {0xAAEC, 0xAAED},   {0xAAF6, 0xAAF6},   {0xABE5, 0xABE5},   {0xABE8, 0xABE8},
        {0xABED, 0xABED},   {0xD7B0, 0xD7FB},   {0xFB1E, 0xFB1E},   {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x101FD, 0x101FD},
        {0x102E0, 0x102E0}, {0x10376, 0x1037A}, {0x10A01, 0x10A0F}, {0x10A38, 0x10A3F},
        {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50},
        {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046}, {0x11070, 0x11070},
        {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6}, {0x110B9, 0x110BA},
        {0x110BD, 0x110BD}, {0x110C2, 0x110CD}, {0x11100, 0x11102}, {0x11127, 0x1112B},
        {0x1112D, 0x11134}, {0x11173, 0x11173}, {0x11180, 0x11181}, {0x111B6, 0x111BE},
        {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x1122F, 0x11231}, {0x11234, 0x11234},
        {0x11236, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA},
        {0x11300, 0x11301}, {0x1133B, 0x1133C}, {0x11340, 0x11340}, {0x11366, 0x11374},
        {0x11438, 0x1143F}, {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145E, 0x1145E},
        {0x114B3, 0x114B8}, {0x114BA, 0x114BA}, {0x114BF, 0x114C0}, {0x114C2, 0x114C3},
        {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0}, {0x115DC, 0x115DD},
        {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640}, {0x116AB, 0x116AB},
        {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7}, {0x1171D, 0x1171F},
        {0x11722, 0x11725}, {0x11727, 0x1172B}, {0x1182F, 0x11837}, {0x11839, 0x1183A},
        {0x1193B, 0x1193C}, {0x1193E, 0x1193E}, {0x11943, 0x11943}, {0x119D4, 0x119DB},
        {0x119E0, 0x119E0}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E},
        {0x11A47, 0x11A47}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96},
        {0x11A98, 0x11A99}, {0x11C30, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C92, 0x11CA7},
        {0x11CAA, 0x11CB0}, {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D45},
        {0x11D47, 0x11D47}, {0x11D90, 0x11D91}, {0x11D95, 0x11D95}, {0x11D97, 0x11D97},
        {0x11EF3, 0x11EF4}, {0x13430, 0x13438}, {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36},
        {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92}, {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E},
        {0x1BCA0, 0x1CF46}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B},
        {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
        {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DAAF}, {0x1E000, 0x1E02A},
        {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6},
        {0x1E944, 0x1E94A}, {0xE0001, 0xE01EF},
    };
    // Two columns: East Asian Wide and Fullwidth.
    static constexpr CodeRange wide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
        {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x3029},
        {0x302E, 0x303E},   {0x3041, 0x3096},   {0x309B, 0x3247},   {0x3250, 0x4DBF},
        {0x4E00, 0xA4C6},   {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAD9},
        {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x16FE0, 0x16FE3}, {0x16FF0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335},
        {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
        {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
        {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
        {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
        {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF},
        {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A},
        {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6}, {0x20000, 0x3FFFD},
    };
    if (ch < 0x300) return 1;
    if (InRanges(zero, ch)) return 0;
    return InRanges(wide, ch) ? 2 : 1;
}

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
