#include "platform/real_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.h"
#include "platform/utf8.h"

namespace {

using namespace platform;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct Pipe {
    Fd r, w;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            r.fd = fds[0];
            w.fd = fds[1];
        }
    }
};

// Everything available on a descriptor right now.
std::string Drain(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, n);
    }
    fcntl(fd, F_SETFL, flags);
    return out;
}

// A small terminal that understands exactly what a flush may send (cursor moves, SGR, screen
// clear, cursor visibility, CR, LF, text) and records anything else as an error, so that a test
// sees both the resulting screen and any byte that should never have been sent.
class Vt {
  public:
    struct VtCell {
        char32_t ch = U' ';
        int fg = 0, bg = 0;
        bool bold = false, underline = false, reverse = false;
        std::u32string marks = {};  // zero-width characters drawn onto this cell
    };

    // Columns a common terminal gives a character, for the characters the tests use.
    static int Columns(char32_t ch) {
        static const struct {
            char32_t first, last;
            int cols;
        } ranges[] = {
            {0x0300, 0x036F, 0},   {0x200B, 0x200F, 0},   {0x2060, 0x2064, 0},
            {0xFE00, 0xFE0F, 0},   {0xFEFF, 0xFEFF, 0},   {0xE0100, 0xE01EF, 0},
            {0x1100, 0x115F, 2},   {0x2E80, 0x303E, 2},   {0x3041, 0x33FF, 2},
            {0x3400, 0x4DBF, 2},   {0x4E00, 0x9FFF, 2},   {0xAC00, 0xD7A3, 2},
            {0xF900, 0xFAFF, 2},   {0xFF00, 0xFF60, 2},   {0xFFE0, 0xFFE6, 2},
            {0x1F300, 0x1F64F, 2}, {0x1F900, 0x1F9FF, 2}, {0x20000, 0x3FFFD, 2},
        };
        for (const auto& r : ranges) {
            if (ch >= r.first && ch <= r.last) return r.cols;
        }
        return 1;
    }

    Vt(int w, int h) { Resize(w, h); }

    // A resized terminal shows garbage until it is repainted.
    void Resize(int w, int h) {
        w_ = w;
        h_ = h;
        cells_.assign(static_cast<size_t>(w) * h, VtCell{U'#', 3, 4, true, true, true});
    }

    void Feed(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1b) {
                i = escape(bytes, i);
            } else if (b == '\r') {
                x_ = 0, ++i;
            } else if (b == '\n') {
                if (y_ + 1 >= h_) errors_ += "scrolled;";
                ++y_, ++i;
            } else if (b == 0x18) {
                ++i;
            } else if (b < 0x20 || b == 0x7f) {
                errors_ += "raw control " + std::to_string(b) + ";";
                ++i;
            } else {
                const char32_t cp = utf8::Decode(bytes, i);
                if (cp >= 0x80 && cp <= 0x9f) errors_ += "raw C1;";
                put(cp);
            }
        }
    }

    const VtCell& At(int x, int y) const { return cells_[static_cast<size_t>(y) * w_ + x]; }
    const std::string& Errors() const { return errors_; }
    bool CursorVisible() const { return cursorVisible_; }
    int X() const { return x_; }
    int Y() const { return y_; }

  private:
    VtCell& cell(int x, int y) { return cells_[static_cast<size_t>(y) * w_ + x]; }

    void put(char32_t ch) {
        const int cols = Columns(ch);
        if (cols == 0) {
            // A zero-width mark joins the character before it; the cursor stays.
            if (x_ > 0 && y_ < h_) cell(x_ - 1, y_).marks += ch;
            return;
        }
        if (x_ + cols > w_ || y_ >= h_) {
            errors_ += "wrote past the right edge;";
            return;
        }
        // Writing over either half of a wide character wipes the other half.
        if (x_ > 0 && cell(x_, y_).ch == 0) cell(x_ - 1, y_).ch = U' ';
        if (x_ + cols < w_ && cell(x_ + cols, y_).ch == 0) cell(x_ + cols, y_).ch = U' ';
        VtCell c = pen_;
        c.ch = ch;
        cell(x_, y_) = c;
        if (cols == 2) {
            c.ch = 0;  // right half
            cell(x_ + 1, y_) = c;
        }
        x_ += cols;
    }

    std::size_t escape(const std::string& s, std::size_t i) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            errors_ += "bare escape;";
            return i + 1;
        }
        std::size_t j = i + 2;
        bool priv = false;
        if (j < s.size() && s[j] == '?') priv = true, ++j;
        std::vector<int> p;
        int cur = -1;
        for (; j < s.size(); ++j) {
            const char c = s[j];
            if (c >= '0' && c <= '9') {
                cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
            } else if (c == ';') {
                p.push_back(cur), cur = -1;
            } else {
                break;
            }
        }
        p.push_back(cur);
        if (j >= s.size()) {
            errors_ += "cut sequence;";
            return j;
        }
        const char f = s[j];
        auto arg = [&p](std::size_t k, int def) { return k < p.size() && p[k] >= 0 ? p[k] : def; };
        if (priv) {
            if (arg(0, 0) == 25) cursorVisible_ = f == 'h';
        } else if (f == 'H') {
            y_ = arg(0, 1) - 1, x_ = arg(1, 1) - 1;
        } else if (f == 'C') {
            x_ += arg(0, 1);
            if (x_ >= w_) errors_ += "moved past the right edge;";
        } else if (f == 'J' && arg(0, 0) == 2) {
            for (auto& c : cells_) c = VtCell{U' ', pen_.fg, pen_.bg};
        } else if (f == 'm') {
            for (std::size_t k = 0; k < p.size(); ++k) sgr(p[k] < 0 ? 0 : p[k]);
        } else {
            errors_ += std::string("unexpected sequence ") + f + ";";
        }
        return j + 1;
    }

    void sgr(int n) {
        if (n == 0)
            pen_ = VtCell{};
        else if (n == 1)
            pen_.bold = true;
        else if (n == 4)
            pen_.underline = true;
        else if (n == 7)
            pen_.reverse = true;
        else if (n >= 30 && n <= 37)
            pen_.fg = n - 29;
        else if (n == 39)
            pen_.fg = 0;
        else if (n >= 40 && n <= 47)
            pen_.bg = n - 39;
        else if (n == 49)
            pen_.bg = 0;
        else
            errors_ += "unexpected SGR " + std::to_string(n) + ";";
    }

    int w_ = 0, h_ = 0;
    int x_ = 0, y_ = 0;
    bool cursorVisible_ = true;
    VtCell pen_;
    std::vector<VtCell> cells_;
    std::string errors_;
};

class RealTerminalOnPipes : public ::testing::Test {
  protected:
    void SetUp() override {
        term = MakeTerminalOnFds(in.r.fd, out.w.fd);
        ASSERT_TRUE(term->Init());
        vt.Feed(Drain(out.r.fd));
    }
    void TearDown() override {
        if (term) term->Close();
    }

    // Flushes, hands the output to the terminal model and returns it.
    std::string FlushOut() {
        EXPECT_TRUE(term->Flush());
        std::string bytes = Drain(out.r.fd);
        vt.Feed(bytes);
        return bytes;
    }

    // The model terminal shows exactly the back buffer.
    void ExpectScreenMatches(const std::string& where) {
        ASSERT_EQ(vt.Errors(), "") << where;
        const int w = term->Width(), h = term->Height();
        for (int y = 0; y < h; ++y) {
            bool covered = false;  // right half of a wide character
            for (int x = 0; x < w; ++x) {
                const Cell c = term->GetCell(x, y);
                const Vt::VtCell& v = vt.At(x, y);
                ASSERT_EQ(v.marks, U"") << where << " at " << x << "," << y;
                if (covered) {
                    covered = false;
                    continue;
                }
                // A Han character has the next cell too (the canvas's rule); any other character
                // one. What the terminal would not draw in exactly that shows the placeholder.
                const int given = IsHan(c.ch) && x + 1 < w ? 2 : 1;
                covered = given == 2;
                char32_t want = c.ch;
                if (want == 0) want = U' ';
                if (want < 0x20 || want == 0x7f || (want >= 0x80 && want <= 0x9f)) want = U'?';
                if (Vt::Columns(want) != given) want = U'?';
                ASSERT_EQ(v.ch, want) << where << " at " << x << "," << y;
                ASSERT_EQ(v.fg, c.fg & 0x0F) << where << " at " << x << "," << y;
                ASSERT_EQ(v.bg, c.bg & 0x0F) << where << " at " << x << "," << y;
                ASSERT_EQ(v.bold, (c.fg & AttrBold) != 0) << where;
                ASSERT_EQ(v.underline, (c.fg & AttrUnderline) != 0) << where;
                ASSERT_EQ(v.reverse, ((c.fg | c.bg) & AttrReverse) != 0) << where;
            }
        }
    }

    Pipe in, out;
    std::shared_ptr<Terminal> term;
    Vt vt{80, 24};
};

TEST_F(RealTerminalOnPipes, FlushSendsOnlyWhatChanged) {
    EXPECT_EQ(term->Width(), 80);  // a pipe has no size
    EXPECT_EQ(term->Height(), 24);
    EXPECT_EQ(FlushOut(), "");  // a fresh screen is blank
    term->Clear(ColorDefault, ColorDefault);
    EXPECT_EQ(FlushOut(), "");

    term->SetCell(40, 12, U'x', ColorRed | AttrBold, ColorBlue);
    const std::string one = FlushOut();
    EXPECT_GT(one.size(), 0u);
    EXPECT_LT(one.size(), 32u) << one;
    EXPECT_EQ(FlushOut(), "");

    // The next cell to the right, same colours: no cursor move, no colour change.
    term->SetCell(41, 12, U'y', ColorRed | AttrBold, ColorBlue);
    EXPECT_EQ(FlushOut(), "y");
    ExpectScreenMatches("after two cells");

    // The cursor is shown and placed once, then costs nothing.
    term->SetCursor(3, 4);
    EXPECT_NE(FlushOut(), "");
    EXPECT_EQ(FlushOut(), "");
    EXPECT_TRUE(vt.CursorVisible());
    EXPECT_EQ(vt.X(), 3);
    EXPECT_EQ(vt.Y(), 4);
    term->HideCursor();
    FlushOut();
    EXPECT_FALSE(vt.CursorVisible());
}

TEST_F(RealTerminalOnPipes, ControlCharactersAreNeverSentRaw) {
    static const char32_t controls[] = {0x1b, 0x07, 0x08, 0x0a, 0x0d, 0x7f, 0x85, 0x9b, 0x18};
    int x = 0;
    for (char32_t ch : controls) term->SetCell(x++, 0, ch, ColorDefault, ColorDefault);
    const std::string bytes = FlushOut();
    ExpectScreenMatches("controls");
    for (int i = 0; i < x; ++i) EXPECT_EQ(vt.At(i, 0).ch, U'?') << i;
    EXPECT_EQ(bytes.find('\x07'), std::string::npos);
    EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos);
}

TEST(CellColumnsTest, ZeroOneOrTwo) {
    static const struct {
        char32_t ch;
        int cols;
    } cases[] = {
        {U'A', 1},    {0x00AD, 1},  {0x00E9, 1}, {0x2500, 1},  {0x0301, 0},
        {0x0489, 0},  {0x200B, 0},  {0x200D, 0}, {0xFEFF, 0},  {0xFE0F, 0},
        {0xE0101, 0}, {0x1160, 0},  {0x1100, 2}, {0x3042, 2},  {0xAC00, 2},
        {0xFF21, 2},  {0x1F600, 2}, {0x4E2D, 2}, {0x20000, 2}, {0xFF61, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CellColumns(c.ch), c.cols) << std::hex << unsigned(c.ch);
}

// Zero-width and wide characters never move or hide the cells after them: the border at the
// end of the row stays in its column.
TEST_F(RealTerminalOnPipes, OddWidthCharactersKeepTheRowAligned) {
    static const struct {
        const char* what;
        std::u32string cells;  // from column 0; a '|' follows
        std::u32string shown;  // the row as the terminal shows it, a wide character's right
                               // half as 0
    } cases[] = {
        {"combining accent and zero-width space", U"e\u0301X\u200bY", U"e?X?Y"},
        {"joiner, byte order mark, variation selector", U"a\u200d\ufeffb\ufe0f", U"a??b?"},
        {"kana and Hangul in one cell each", U"\u3042\u3044\uac00", U"???"},
        {"fullwidth form and emoji", U"\uff21\U0001f600z", U"??z"},
        {"Han with its second cell", U"\u4e2d \u6587 x",
         U"\u4e2d"
         U"\0"
         U"\u6587"
         U"\0x"},
    };
    int y = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int x = 0;
        for (char32_t ch : c.cells) term->SetCell(x++, y, ch, ColorDefault, ColorDefault);
        term->SetCell(x, y, U'|', ColorDefault, ColorDefault);
        FlushOut();
        ExpectScreenMatches(c.what);
        std::u32string row;
        for (int k = 0; k < static_cast<int>(c.shown.size()); ++k) row += vt.At(k, y).ch;
        EXPECT_TRUE(row == c.shown);
        EXPECT_EQ(vt.At(x, y).ch, U'|');
        ++y;
    }
    // A Han character in the last column has no second cell.
    const int last = term->Width() - 1;
    term->SetCell(last, y, U'\u4e2d', ColorDefault, ColorDefault);
    FlushOut();
    ExpectScreenMatches("Han in the last column");
    EXPECT_EQ(vt.At(last, y).ch, U'?');
}

// Random edits, flushed after each round: the screen the bytes produce must always equal the
// back buffer, whatever mix of moves, colour changes, wide characters and resizes it took.
TEST_F(RealTerminalOnPipes, ScreenFollowsTheBackBuffer) {
    std::mt19937 rng(12345);
    static const char32_t chars[] = {U'a',      U'b',      U' ',      U'\u00e4',    U'\u4e2d',
                                     U'\u6587', 0x1b,      0,         U'\u2500',    U'Z',
                                     U'\u0301', U'\u200b', U'\u3042', U'\U0001f600'};
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 60; ++round) {
        if (round == 20) {
            term->Resize(50, 10);
            vt.Resize(50, 10);
        }
        if (round == 40) {
            term->Resize(90, 30);
            vt.Resize(90, 30);
        }
        const int w = term->Width(), h = term->Height();
        const int edits = round % 7 == 0 ? w * h : 1 + pick(round % 2 ? 40 : 4);
        for (int k = 0; k < edits; ++k) {
            ColorAttr fg = static_cast<ColorAttr>(pick(9));
            ColorAttr bg = static_cast<ColorAttr>(pick(9));
            if (pick(4) == 0) fg |= AttrBold;
            if (pick(6) == 0) fg |= AttrUnderline;
            if (pick(6) == 0) bg |= AttrReverse;
            term->SetCell(pick(w), pick(h), chars[pick(std::size(chars))], fg, bg);
        }
        if (pick(3) == 0) term->SetCursor(pick(w), pick(h));
        if (pick(5) == 0) term->HideCursor();
        FlushOut();
        ExpectScreenMatches("round " + std::to_string(round));
        ASSERT_EQ(FlushOut(), "") << "round " << round;
    }
}

// The line is seen slow once: the pipe it writes to is full when the loop asks (a serial port's
// buffer full), and empty again afterwards.
void SeeTheLineSlow(Terminal& term, int w, int r) {
    const int flags = fcntl(w, F_GETFL);
    fcntl(w, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (write(w, chunk.data(), chunk.size()) > 0) {
    }
    fcntl(w, F_SETFL, flags);
    ASSERT_TRUE(term.PendingOutput());
    Drain(r);
}

void FillRow(Terminal& term, int y, char32_t ch) {
    for (int x = 0; x < term.Width(); ++x) term.SetCell(x, y, ch, ColorWhite, ColorBlue);
}

// A fast line takes each frame whole. Once the line has been seen slow, a flush sends a slice of
// about FrameSlice bytes; the cells it has not reached go out later with what they hold then,
// never with what they held when the frame began, and the cursor shows once the frame is whole.
TEST_F(RealTerminalOnPipes, ASlowLineTakesTheFrameInSlicesOfTheLatestCells) {
    term->SetCursor(3, 4);
    for (int y = 0; y < 24; ++y) FillRow(*term, y, U'a');
    EXPECT_GT(FlushOut().size(), 24u * 80);
    EXPECT_FALSE(term->Unsent());
    ExpectScreenMatches("fast");

    SeeTheLineSlow(*term, out.w.fd, out.r.fd);
    for (int y = 0; y < 24; ++y) FillRow(*term, y, U'b');
    std::string all;
    int slices = 0;
    do {
        const std::string bytes = FlushOut();
        EXPECT_LE(bytes.size(), Terminal::FrameSlice + 16) << "slice " << slices;
        if (term->Unsent()) {
            EXPECT_FALSE(vt.CursorVisible()) << "slice " << slices;
        }
        all += bytes;
        // After the first slice the lower half changes again.
        if (++slices == 1) {
            for (int y = 12; y < 24; ++y) FillRow(*term, y, U'c');
        }
    } while (term->Unsent() && slices < 100);
    EXPECT_GT(slices, 10);
    ExpectScreenMatches("slow");
    EXPECT_TRUE(vt.CursorVisible());
    EXPECT_EQ(std::make_pair(vt.X(), vt.Y()), std::make_pair(3, 4));
    EXPECT_EQ(std::count(all.begin(), all.end(), 'b'), 12 * 80) << "superseded cells were sent";
}

// Rows that change before every slice (a log scrolling faster than the line) do not keep the
// rows below them from their turn: each slice goes on where the last one stopped.
TEST_F(RealTerminalOnPipes, RowsThatChangeAllTheTimeDoNotStarveTheRest) {
    SeeTheLineSlow(*term, out.w.fd, out.r.fd);
    for (int y = 0; y < 24; ++y) FillRow(*term, y, U'b');
    // Two rows are more than a slice.
    for (int slice = 0; slice < 100; ++slice) {
        FillRow(*term, 0, slice % 2 ? U'x' : U'y');
        FillRow(*term, 1, slice % 2 ? U'x' : U'y');
        FlushOut();
    }
    ASSERT_EQ(vt.Errors(), "");
    for (int y = 2; y < 24; ++y) EXPECT_EQ(vt.At(79, y).ch, U'b') << "row " << y;
}

// What was just asked for goes before the rest of an older frame: told so, the next slice
// starts at the top row instead of where the last one stopped.
TEST_F(RealTerminalOnPipes, ASliceFromTheTopGoesBeforeTheRest) {
    SeeTheLineSlow(*term, out.w.fd, out.r.fd);
    for (int y = 0; y < 24; ++y) FillRow(*term, y, U'b');
    FlushOut();
    FlushOut();
    ASSERT_TRUE(term->Unsent());
    ASSERT_EQ(vt.At(0, 6).ch, U' ') << "two slices reach no further than row 5";
    term->SetCell(0, 0, U'z', ColorWhite, ColorBlue);
    term->SliceFromTop();
    FlushOut();
    EXPECT_EQ(vt.At(0, 0).ch, U'z');
}

// Another program drew on the terminal meanwhile (garbage everywhere, cursor shown): after
// Invalidate the next flush alone brings back the whole screen and the cursor's state.
TEST_F(RealTerminalOnPipes, InvalidateRepaintsEverythingOverAForeignScreen) {
    for (int x = 0; x < 10; ++x) term->SetCell(x, 2, U'a' + x, ColorYellow, ColorBlue);
    FlushOut();
    static const struct { int cursorX, cursorY; } cursors[] = {{-1, -1}, {5, 2}};
    for (const auto& c : cursors) {
        term->SetCursor(c.cursorX, c.cursorY);
        FlushOut();
        vt.Resize(80, 24);
        vt.Feed(c.cursorX < 0 ? "\x1b[?25h" : "\x1b[?25l\x1b[20;9H");
        term->Invalidate();
        FlushOut();
        ExpectScreenMatches("cursor at " + std::to_string(c.cursorX));
        EXPECT_EQ(vt.CursorVisible(), c.cursorX >= 0);
        if (c.cursorX >= 0) {
            EXPECT_EQ(std::make_pair(vt.X(), vt.Y()), std::make_pair(5, 2));
        }
    }
}

TEST_F(RealTerminalOnPipes, InitAndCloseSwitchScreenAndMouse) {
    Pipe in2, out2;
    auto t = MakeTerminalOnFds(in2.r.fd, out2.w.fd);
    EXPECT_FALSE(t->Init()) << "only one terminal may take over at a time";
    term->Close();
    const std::string leave = Drain(out.r.fd);
    EXPECT_NE(leave.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(leave.find("\x1b[?1002l"), std::string::npos);
    EXPECT_NE(leave.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(leave.find("\x1b[?2004l"), std::string::npos);
    term->Close();
    EXPECT_EQ(Drain(out.r.fd), "");

    ASSERT_TRUE(t->Init());
    const std::string enter = Drain(out2.r.fd);
    EXPECT_NE(enter.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(enter.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);
    EXPECT_NE(enter.find("\x1b[?2004h"), std::string::npos) << "pasted text is marked";
    t->Close();
}

// The next input event as the main loop gets it: poll the terminal's descriptors (with the
// decoder's timeout while bytes are held back), then take what has arrived.
TermEvent NextEvent(Terminal& t, std::deque<TermEvent>& pending) {
    while (pending.empty()) {
        std::vector<pollfd> fds;
        for (int fd : t.InputFds()) fds.push_back({fd, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), t.PendingInputTimeoutMs());
        if (r < 0 && errno == EINTR) continue;
        for (const TermEvent& ev : r == 0 ? t.InputTimeout() : t.ReadAvailable())
            pending.push_back(ev);
    }
    TermEvent ev = pending.front();
    pending.pop_front();
    return ev;
}

TermEvent NextEvent(Terminal& t) {
    std::deque<TermEvent> pending;
    return NextEvent(t, pending);
}

TEST_F(RealTerminalOnPipes, InputBecomesEvents) {
    const std::string bytes = "a\x1b[A\x1b[<0;3;4M";
    ASSERT_EQ(write(in.w.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::deque<TermEvent> pending;
    TermEvent ev = NextEvent(*term, pending);
    EXPECT_EQ(ev.ch, 'a');
    ev = NextEvent(*term, pending);
    EXPECT_EQ(ev.key, KeyArrowUp);
    ev = NextEvent(*term, pending);
    EXPECT_EQ(ev.type, TermEventMouse);
    EXPECT_EQ(ev.key, MouseLeft);
    EXPECT_EQ(ev.mouseX, 2);
    EXPECT_EQ(ev.mouseY, 3);

    // A lone Esc arrives once the timeout has passed.
    ASSERT_EQ(write(in.w.fd, "\x1b", 1), 1);
    ev = NextEvent(*term, pending);
    EXPECT_EQ(ev.type, TermEventKey);
    EXPECT_EQ(ev.key, KeyEsc);
    EXPECT_EQ(ev.mod, ModifierNone);
}

// The reading thread and the drawing thread work on the terminal at the same time, as the main
// loop and its reader do.
TEST_F(RealTerminalOnPipes, ReaderAndDrawerTogether) {
    constexpr int keys = 50;
    std::atomic<int> seen{0};
    std::string typed;
    std::thread reader([&] {
        std::deque<TermEvent> pending;
        while (typed.size() < std::size_t(keys)) {
            const TermEvent ev = NextEvent(*term, pending);
            if (ev.type == TermEventError) return;
            if (ev.type == TermEventKey) {
                typed += static_cast<char>(ev.ch);
                seen.fetch_add(1);
                seen.notify_one();
            }
        }
    });
    std::string sent;
    for (int i = 0; i < keys; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        sent += c;
        ASSERT_EQ(write(in.w.fd, &c, 1), 1);
        term->SetCell(i % term->Width(), i % term->Height(), static_cast<char32_t>(c), ColorRed,
                      ColorDefault);
        EXPECT_TRUE(term->Flush());
        Drain(out.r.fd);
    }
    // Every key typed reaches the reader (a lost one hangs here until the test's time limit).
    for (int n = seen.load(); n < keys; n = seen.load()) seen.wait(n);
    reader.join();
    EXPECT_EQ(typed, sent);
}

TEST_F(RealTerminalOnPipes, EndOfInputIsAnError) {
    close(in.w.fd);
    in.w.fd = -1;
    const TermEvent ev = NextEvent(*term);
    EXPECT_EQ(ev.type, TermEventError);
    EXPECT_FALSE(ev.err.empty());
}

struct Pty {
    Fd master, slave;
    explicit Pty(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        int m, s;
        if (openpty(&m, &s, nullptr, nullptr, &ws) == 0) {
            master.fd = m;
            slave.fd = s;
        }
    }
};

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST(RealTerminalOnPty, SizeAndResize) {
    static const struct {
        unsigned short cols, rows;
        int w, h;
    } cases[] = {{100, 30, 100, 30}, {0, 0, 80, 24}};
    for (const auto& c : cases) {
        Pty pty(c.cols, c.rows);
        ASSERT_GE(pty.slave.fd, 0);
        auto t = MakeTerminalOnFds(pty.slave.fd, pty.slave.fd);
        ASSERT_TRUE(t->Init());
        EXPECT_EQ(t->Width(), c.w);
        EXPECT_EQ(t->Height(), c.h);

        winsize ws{};
        ws.ws_col = 120;
        ws.ws_row = 40;
        ioctl(pty.master.fd, TIOCSWINSZ, &ws);
        raise(SIGWINCH);  // the test is not in the pty's session, so send it by hand
        const TermEvent ev = NextEvent(*t);
        EXPECT_EQ(ev.type, TermEventResize);
        EXPECT_EQ(ev.width, 120);
        EXPECT_EQ(ev.height, 40);
        t->Close();
    }
}

TEST(RealTerminalOnPty, RawWhileOpenAndModesBackAfterClose) {
    Pty pty(80, 24);
    ASSERT_GE(pty.slave.fd, 0);
    termios before{}, during{}, after{};
    tcgetattr(pty.slave.fd, &before);
    auto t = MakeTerminalOnFds(pty.slave.fd, pty.slave.fd);
    ASSERT_TRUE(t->Init());
    tcgetattr(pty.slave.fd, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    t->Close();
    tcgetattr(pty.slave.fd, &after);
    EXPECT_TRUE(SameModes(before, after));
}

}  // namespace

TEST(TerminalHasColourTest, MonochromeNamesAndNoColor) {
    static const struct {
        const char* term;
        const char* noColor;
        bool colour;
    } cases[] = {
        {"xterm-256color", nullptr, true}, {"screen", nullptr, true},
        {"tmux-256color", nullptr, true},  {"linux", nullptr, true},
        {nullptr, nullptr, true},          {"", nullptr, true},
        {"xterm-256color", "1", false},    {"linux", "", true},
        {"vt100", nullptr, false},         {"vt102", nullptr, false},
        {"vt220", nullptr, false},         {"vt220-8bit", nullptr, false},
        {"vt100-am", nullptr, false},      {"dumb", nullptr, false},
        {"linux-m", nullptr, false},       {"xterm-mono", nullptr, false},
        {"vt525", nullptr, true},          {"vt1000", nullptr, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalHasColour(c.term, c.noColor), c.colour)
            << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
    }
}

// What colour sets apart stays apart without it: a dark background (selection, disabled button,
// scroll bar) is reverse video, the focus keeps its bold, and no colour number is sent.
TEST_F(RealTerminalOnPipes, WithoutColourDarkBackgroundsAreReverse) {
    term->Close();
    Drain(out.r.fd);
    Pipe in2, out2;
    auto mono = MakeTerminalOnFds(in2.r.fd, out2.w.fd, false);
    ASSERT_TRUE(mono->Init());
    Vt screen(80, 24);
    screen.Feed(Drain(out2.r.fd));
    static const struct {
        ColorAttr fg, bg;
        bool bold, reverse;
    } cases[] = {
        {ColorBlack, ColorWhite, false, false},            // window text
        {ColorWhite | AttrBold, ColorGreen, true, false},  // focused button
        {ColorBlack, ColorGreen, false, false},            // button
        {ColorCyan, ColorBlack, false, true},              // disabled button
        {ColorWhite, ColorBlue, false, true},              // selected line
        {ColorBlack | AttrBold, ColorWhite, true, false},  // list line
        {ColorWhite, ColorMagenta, false, true},
        {ColorWhite | AttrReverse, ColorBlue, false, false},
    };
    int x = 0;
    for (const auto& c : cases) mono->SetCell(x++, 0, U'a', c.fg, c.bg);
    ASSERT_TRUE(mono->Flush());
    const std::string bytes = Drain(out2.r.fd);
    screen.Feed(bytes);
    ASSERT_EQ(screen.Errors(), "");
    x = 0;
    for (const auto& c : cases) {
        const Vt::VtCell& v = screen.At(x++, 0);
        EXPECT_EQ(v.fg, 0) << x;
        EXPECT_EQ(v.bg, 0) << x;
        EXPECT_EQ(v.bold, c.bold) << x;
        EXPECT_EQ(v.reverse, c.reverse) << x;
    }
    mono->Close();
}
