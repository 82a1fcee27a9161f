#include "textui/mainloop.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/input_decoder.h"
#include "platform/memory_terminal.h"
#include "platform/real_terminal.h"
#include "tests/support/probe_control.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/theme.h"

namespace {

using namespace std::chrono_literals;
using namespace textui;
using std::chrono::milliseconds;

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

platform::TermEvent Key(std::uint16_t k, char32_t ch = 0) {
    platform::TermEvent ev;
    ev.key = k;
    ev.ch = static_cast<std::int32_t>(ch);
    return ev;
}

Event Kind(EventType type) {
    Event ev;
    ev.Type = type;
    return ev;
}

// A loop on an in-memory terminal and a clock that moves only when told; what it dispatches,
// runs and repaints goes into one log ("key:<code>", "ev:<type>", closure names, "paint").
class LoopTest : public ::testing::Test {
  public:
    LoopTest() {
        EventLoop::Hooks hooks;
        hooks.dispatch = [this](const Event& ev) {
            log.push_back(ev.Type == EventKey ? "key:" + std::to_string(ev.Key)
                                              : "ev:" + std::to_string(ev.Type));
        };
        hooks.repaint = [this] { log.push_back("paint"); };
        loop.Reset(term, hooks, [this] { return clockNow; });
    }

    std::function<void()> Note(std::string what) {
        return [this, what] { log.push_back(what); };
    }
    // The log since the last call.
    std::vector<std::string> Taken() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // The loop on the terminal t, each repaint logged as "paint:" and *state at that time; runs
    // it to its first repaint.
    void RestartPainting(std::shared_ptr<platform::Terminal> t, const int* state) {
        EventLoop::Hooks hooks;
        hooks.repaint = [this, state] { log.push_back("paint:" + std::to_string(*state)); };
        loop.Reset(std::move(t), hooks, [this] { return clockNow; });
        ASSERT_TRUE(loop.RunUntilIdle());
        EXPECT_EQ(Taken(), std::vector<std::string>{"paint:" + std::to_string(*state)});
    }

    std::shared_ptr<platform::MemoryTerminal> term =
        std::make_shared<platform::MemoryTerminal>(20, 5);
    std::chrono::steady_clock::time_point clockNow{};
    EventLoop loop;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(LoopTest, WorkPostedBeforeTheLoopRunsArrivesInOrderAndTheQuitIsNotDispatched) {
    const int threads = ThreadCount();
    loop.PutEvent(Kind(EventRedraw));
    loop.Post(Note("a"));
    for (int i = 0; i < 500; ++i) loop.PutEvent(Kind(EventCloseTop));
    loop.Stop();
    loop.Post(Note("after quit"));
    EXPECT_EQ(ThreadCount(), threads) << "posting started threads";

    EXPECT_EQ(loop.Run(nullptr), std::nullopt);
    EXPECT_EQ(ThreadCount(), threads) << "the loop left threads behind";
    Log expected{"ev:107", "a"};
    expected.insert(expected.end(), 500, "ev:115");
    EXPECT_EQ(Taken(), expected) << "the quit returns at once, unpainted and undispatched";

    // What was posted after the quit waits for the next run.
    EXPECT_TRUE(loop.RunOnce());
    EXPECT_EQ(Taken(), (Log{"after quit", "paint"}));
}

TEST_F(LoopTest, TerminalEventsComeBeforeTheErrorThatEndsTheLoop) {
    platform::TermEvent err;
    err.type = platform::TermEventError;
    err.err = "read: input/output error";
    term->Inject(Key(platform::KeyEnter));
    term->Inject(err);
    term->Inject(Key(platform::KeyTab));
    EXPECT_EQ(loop.Run(nullptr), "read: input/output error");
    EXPECT_EQ(Taken(), (Log{"key:13"}));
}

TEST_F(LoopTest, NothingIsReadRunOrPaintedWhilePausedThenAllInOrderAndAFullRepaint) {
    std::atomic<bool> pause{false};
    ASSERT_TRUE(loop.RunOnce(&pause));
    EXPECT_EQ(Taken(), (Log{"paint"}));

    pause = true;
    term->Inject(Key(platform::KeyTab));
    loop.PutEvent(Kind(EventRedraw));
    loop.Post(Note("posted"));
    loop.AddTimer(0ms, Note("timer"));
    loop.Redraw().Raise();
    clockNow += 1s;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(loop.RunOnce(&pause));
    EXPECT_EQ(Taken(), Log{});
    EXPECT_EQ(term->QueuedInput(), 1) << "read the terminal while paused";
    EXPECT_EQ(loop.NextTimeout(&pause), std::nullopt) << "a paused loop waits for the flag only";
    EXPECT_EQ(term->InvalidateCount(), 0);

    pause = false;
    EXPECT_TRUE(loop.RunUntilIdle(&pause));
    EXPECT_EQ(Taken(), (Log{"key:9", "timer", "ev:107", "posted", "paint"}));
    EXPECT_EQ(term->InvalidateCount(), 1) << "the repaint after a pause starts from scratch";
    EXPECT_FALSE(loop.Redraw().IsRaised());
}

TEST_F(LoopTest, AQuitPostedDuringThePauseIsTakenAfterItAndNotDispatched) {
    std::atomic<bool> pause{true};
    loop.Post(Note("before"));
    loop.Stop();
    loop.Post(Note("after"));
    EXPECT_TRUE(loop.RunUntilIdle(&pause));
    EXPECT_EQ(Taken(), Log{});
    pause = false;
    EXPECT_FALSE(loop.RunOnce(&pause));
    EXPECT_EQ(loop.ExitError(), std::nullopt);
    EXPECT_EQ(Taken(), (Log{"before"}));
}

TEST_F(LoopTest, SetPauseReturnsOnceTheRunningLoopHasLetGo) {
    std::atomic<bool> pause{false};
    std::promise<void> started, release;
    std::atomic<bool> handlerDone{false};
    loop.Post([&] {
        started.set_value();
        release.get_future().wait();
        handlerDone = true;
    });
    std::thread runner([&] { loop.Run(&pause); });
    started.get_future().wait();

    auto pausing = std::async(std::launch::async, [&] {
        loop.SetPause(pause, true);
        return handlerDone.load();
    });
    release.set_value();
    EXPECT_TRUE(pausing.get()) << "SetPause returned while the loop was still busy";

    term->Inject(Key(platform::KeyTab));
    loop.Post(Note("posted"));
    loop.SetPause(pause, false);
    // Two round trips: the pass that ran the first one has repainted when the second runs.
    for (int i = 0; i < 2; ++i) {
        std::promise<void> ran;
        loop.Post([&] { ran.set_value(); });
        ran.get_future().wait();
    }
    loop.Stop();
    runner.join();
    // Each run repaints at its start, after the long handler, and fully after the pause.
    EXPECT_EQ(term->InvalidateCount(), 1);
    Log got = Taken();
    std::erase(got, "paint");
    EXPECT_EQ(got, (Log{"key:9", "posted"}));
}

TEST_F(LoopTest, EightThreadsPostTenThousandClosuresAndEachThreadsArriveInOrder) {
    constexpr int kThreads = 8, kEach = 1250;
    std::vector<std::vector<int>> seen(kThreads);  // the loop thread's only
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) loop.Post([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    std::thread stopper([&] {
        for (auto& p : posters) p.join();
        loop.Stop();
    });
    EXPECT_EQ(loop.Run(nullptr), std::nullopt);
    stopper.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(LoopTest, AnIdleLoopSleepsWithoutTimeoutAndOnlyWhatIsDueSetsOne) {
    struct Case {
        const char* what;
        std::function<void(LoopTest&)> setup;
        std::optional<milliseconds> timeout;
    };
    const Case cases[] = {
        {"idle", [](LoopTest&) {}, std::nullopt},
        {"timer", [](LoopTest& t) { t.loop.AddTimer(30ms, [] {}); }, 30ms},
        {"cancelled timer", [](LoopTest& t) { t.loop.CancelTimer(t.loop.AddTimer(30ms, [] {})); },
         std::nullopt},
        {"redraw right after a repaint", [](LoopTest& t) { t.loop.Redraw().Raise(); }, 200ms},
        {"redraw later",
         [](LoopTest& t) {
             t.clockNow += 150ms;
             t.loop.Redraw().Raise();
         },
         50ms},
        {"posted work", [](LoopTest& t) { t.loop.Post([] {}); }, 0ms},
    };
    for (const auto& c : cases) {
        loop.Reset(term, {}, [this] { return clockNow; });
        ASSERT_TRUE(loop.RunUntilIdle());
        c.setup(*this);
        EXPECT_EQ(loop.NextTimeout(), c.timeout) << c.what;
    }
}

TEST_F(LoopTest, AnIdleRunningLoopIsNeverWoken) {
    loop.Reset(term, {}, {});  // the real clock
    std::promise<void> ran;
    std::thread runner([&] { loop.Run(nullptr); });
    loop.Post([&] { ran.set_value(); });
    ran.get_future().wait();
    const std::uint64_t before = loop.WakeUps();
    std::this_thread::sleep_for(300ms);  // watching for wake-ups that should not come
    EXPECT_EQ(loop.WakeUps(), before);
    loop.Stop();
    runner.join();
}

TEST_F(LoopTest, TimersFireInDueOrderOnTheLoopClock) {
    ASSERT_TRUE(loop.RunOnce());
    Taken();
    loop.AddTimer(30ms, Note("a30"));
    loop.AddTimer(10ms, Note("b10"));
    const TimerId cancelled = loop.AddTimer(20ms, Note("c20"));
    loop.AddTimer(10ms, [this] {
        log.push_back("d10");
        loop.AddTimer(0ms, Note("from d"));
    });
    loop.CancelTimer(cancelled);
    static const struct {
        milliseconds at;
        Log fired;
    } steps[] = {
        // clang-format off
        {9ms, {}},
        {10ms, {"b10", "d10", "paint"}},
        {10ms, {"from d", "paint"}},
        {29ms, {}},
        {40ms, {"a30", "paint"}},
        // clang-format on
    };
    for (const auto& s : steps) {
        clockNow = std::chrono::steady_clock::time_point{} + s.at;
        EXPECT_TRUE(loop.RunOnce());
        EXPECT_EQ(Taken(), s.fired) << "at " << s.at.count() << " ms";
    }
}

TEST_F(LoopTest, TheRedrawFlagBecomesAtMostOneRepaintPer200Ms) {
    static const struct {
        milliseconds at;
        int raises;
        bool painted;
    } steps[] = {
        // clang-format off
        {0ms, 0, true},       // the first pass paints
        {10ms, 1, false},     // too soon after it
        {100ms, 100, false},  // however often
        {200ms, 0, true},
        {250ms, 0, false},    // lowered by the repaint
        {500ms, 1, true},     // long since the last one
        {520ms, 1, false},
        {699ms, 0, false},
        {700ms, 0, true},
        // clang-format on
    };
    for (const auto& s : steps) {
        clockNow = std::chrono::steady_clock::time_point{} + s.at;
        for (int i = 0; i < s.raises; ++i) loop.Redraw().Raise();
        EXPECT_TRUE(loop.RunOnce());
        EXPECT_EQ(Taken(), s.painted ? Log{"paint"} : Log{}) << "at " << s.at.count() << " ms";
    }
    // Raises during the interval after a repaint for the flag need no wake-up of their own: the
    // loop looks once at the interval's end, and sleeps without a timeout when it finds nothing.
    EXPECT_EQ(loop.NextTimeout(), milliseconds(200));
    clockNow += 200ms;
    EXPECT_TRUE(loop.RunOnce());
    EXPECT_EQ(Taken(), Log{});
    EXPECT_EQ(loop.NextTimeout(), std::nullopt);
}

// The real terminal's decoder on a pipe: a lone Esc waits for the timeout on the loop's clock.
TEST_F(LoopTest, EscapeBytesAreDecidedByTheLoopClock) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    auto real = platform::MakeTerminalOnFds(in[0], out[1]);
    ASSERT_TRUE(real->Init());
    loop.Reset(real,
               {[this](const Event& ev) { log.push_back("key:" + std::to_string(ev.Key)); }, {}},
               [this] { return clockNow; });
    static const struct {
        const char* bytes;
        milliseconds wait;
        Log keys;
    } steps[] = {
        {"\x1b", 0ms, {}},
        {"", 49ms, {}},
        {"", 1ms, {"key:27"}},
        {"\x1b", 0ms, {}},
        {"[A", 0ms, {"key:" + std::to_string(platform::KeyArrowUp)}},
        {"", 100ms, {}},
        // Split across three reads, each within the delay of the one before.
        {"\x1b", 0ms, {}},
        {"[", 40ms, {}},
        {"", 10ms, {}},
        {"D", 30ms, {"key:" + std::to_string(platform::KeyArrowLeft)}},
    };
    for (const auto& s : steps) {
        const std::string bytes = s.bytes;
        if (!bytes.empty()) {
            ASSERT_EQ(write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        clockNow += s.wait;
        EXPECT_TRUE(loop.RunOnce());
        EXPECT_EQ(Taken(), s.keys) << "after \"" << s.bytes << "\" and " << s.wait.count() << " ms";
        if (!s.keys.empty() || bytes.empty()) continue;
        EXPECT_EQ(loop.NextTimeout(), milliseconds(platform::InputDecoder::EscTimeoutMs));
    }
    real->Close();
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// A terminal resize reaches the loop through the real terminal's signal pipe.
TEST_F(LoopTest, ATerminalResizeWakesTheLoopAndIsDispatched) {
    winsize ws{};
    ws.ws_col = 90;
    ws.ws_row = 30;
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    auto real = platform::MakeTerminalOnFds(slave, slave);
    ASSERT_TRUE(real->Init());
    std::vector<Event> got;
    loop.Reset(real, {[&](const Event& ev) { got.push_back(ev); }, {}}, {});
    ASSERT_TRUE(loop.RunUntilIdle());
    ws.ws_col = 120;
    ws.ws_row = 40;
    ioctl(master, TIOCSWINSZ, &ws);
    raise(SIGWINCH);  // the test is not in the pty's session
    loop.Stop();      // taken after the resize, which is already waiting
    EXPECT_EQ(loop.Run(nullptr), std::nullopt);
    real->Close();
    close(master);
    close(slave);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Type, EventResize);
    EXPECT_EQ(std::make_pair(got[0].Width, got[0].Height), std::make_pair(120, 40));
}

// An in-memory terminal behind a line that takes the frames only when the test lets it: while
// busy, the frames sent so far are still queued, and the loop is told to wait as given.
class BusyLineTerminal : public platform::MemoryTerminal {
  public:
    using MemoryTerminal::MemoryTerminal;
    std::optional<OutputWait> PendingOutput() override {
        if (busy) return wait;
        return std::nullopt;
    }
    bool busy = false;
    OutputWait wait;
};

// While the line is busy a burst of changes paints nothing, and the loop sleeps until the line is
// writable or the time the terminal names; once the line has drained, one frame shows the latest
// state, never one of those in between.
TEST_F(LoopTest, ABurstWhileTheLineIsBusyBecomesOneFrameOfTheLatestState) {
    static const struct {
        const char* name;
        platform::Terminal::OutputWait wait;
        std::optional<milliseconds> timeout;
    } cases[] = {
        {"the line's buffer full: until it is writable", {7, -1}, std::nullopt},
        {"a few bytes queued: until they have left", {-1, 30}, 30ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<BusyLineTerminal>(20, 5);
        line->wait = c.wait;
        int state = 0;
        RestartPainting(line, &state);

        line->busy = true;
        for (int i = 1; i <= 5; ++i) {
            loop.Post([&state, i] { state = i; });
            loop.Redraw().Raise();
            ASSERT_TRUE(loop.RunOnce());
            clockNow += 250ms;
        }
        ASSERT_TRUE(loop.RunUntilIdle());
        EXPECT_EQ(Taken(), Log{});
        EXPECT_EQ(loop.NextTimeout(), c.timeout);

        line->busy = false;
        ASSERT_TRUE(loop.RunUntilIdle());
        EXPECT_EQ(Taken(), Log{"paint:5"});
    }
}

// Once a slow line has taken a held frame, the next frame the redraw flag alone asks for (the
// log scrolling) waits the pacing interval from that moment, leaving the line idle meanwhile;
// a box that opens then (posted work) is drawn at once, and so is one that waited for the line.
TEST_F(LoopTest, AfterTheLineDrainsOnlyTheFlagsFramesWaitTheInterval) {
    auto line = std::make_shared<BusyLineTerminal>(20, 5);
    line->wait = {7, -1};
    int state = 0;
    RestartPainting(line, &state);

    // The flag while the line is busy; the line drains a second later.
    clockNow += 1s;
    line->busy = true;
    state = 1;
    loop.Redraw().Raise();
    ASSERT_TRUE(loop.RunUntilIdle());
    clockNow += 1s;
    line->busy = false;
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{});
    EXPECT_EQ(loop.NextTimeout(), milliseconds(EventLoop::RedrawInterval));
    clockNow += 100ms;
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{});
    // A box opening within the interval: drawn at once, the flag's change with it.
    loop.Post([&state] { state = 2; });
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{"paint:2"});

    // Posted work held back by the line is drawn as soon as the line has taken what it had.
    clockNow += 1s;
    line->busy = true;
    loop.Post([&state] { state = 3; });
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{});
    line->busy = false;
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{"paint:3"});

    // The flag alone after the interval from the drain: drawn then.
    loop.Redraw().Raise();
    state = 4;
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{});
    clockNow += EventLoop::RedrawInterval;
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{"paint:4"});
}

// A slow line takes a frame in slices: once it has taken one, the loop draws the next at once,
// though nothing new was asked for, with the state of that moment, until the frame is whole.
// The slices go on where the last one stopped, except after work that asked for a repaint (a
// box that opens), which goes first.
TEST_F(LoopTest, ASlicedFrameGoesOnAsSoonAsTheLineHasTakenEachSlice) {
    class SlicingLine : public platform::MemoryTerminal {
      public:
        using MemoryTerminal::MemoryTerminal;
        // Asked once after each repaint: a slice was sent and the line is busy with it.
        bool Unsent() const override {
            if (slicesLeft == 0) return false;
            --slicesLeft;
            busy = true;
            return true;
        }
        std::optional<OutputWait> PendingOutput() override {
            if (busy) return OutputWait{7, -1};
            return std::nullopt;
        }
        void SliceFromTop() override { ++fromTop; }
        int fromTop = 0;
        mutable int slicesLeft = 0;
        mutable bool busy = false;
    };
    auto line = std::make_shared<SlicingLine>(20, 5);
    int state = 0;
    RestartPainting(line, &state);

    line->fromTop = 0;

    clockNow += 1s;
    state = 1;
    line->slicesLeft = 3;  // four slices
    loop.Redraw().Raise();
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{"paint:1"});
    for (int slice = 2; slice <= 4; ++slice) {
        state = slice;
        // Work that opens a box while the third slice is on its way.
        if (slice == 4) loop.Post([] {});
        ASSERT_TRUE(loop.RunUntilIdle());
        EXPECT_EQ(Taken(), Log{}) << "while the line is busy";
        line->busy = false;
        ASSERT_TRUE(loop.RunUntilIdle());
        EXPECT_EQ(Taken(), Log{"paint:" + std::to_string(slice)});
        EXPECT_EQ(line->fromTop, slice == 4 ? 1 : 0) << "slice " << slice;
    }
    ASSERT_TRUE(loop.RunUntilIdle());
    EXPECT_EQ(Taken(), Log{}) << "the frame is whole";
}

// The same on a running loop whose line is a pipe that the test fills and then empties: the
// pipe turning writable wakes the sleeping loop, which paints the latest state.
TEST_F(LoopTest, ALineThatDrainsWakesTheLoopForTheLatestState) {
    class PipeLineTerminal : public platform::MemoryTerminal {
      public:
        PipeLineTerminal(int w, int h, int fd) : MemoryTerminal(w, h), fd_(fd) {}
        std::optional<OutputWait> PendingOutput() override {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, 0) == 0) return OutputWait{fd_, -1};
            return std::nullopt;
        }

      private:
        int fd_;
    };
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    auto line = std::make_shared<PipeLineTerminal>(20, 5, fds[1]);
    std::atomic<int> state{0};
    std::mutex mtx;
    std::vector<int> painted;
    std::promise<void> firstPaint, latestPaint;
    EventLoop::Hooks hooks;
    hooks.repaint = [&] {
        std::lock_guard lock(mtx);
        painted.push_back(state.load());
        if (painted.size() == 1) firstPaint.set_value();
        if (state.load() == 5) latestPaint.set_value();
    };
    loop.Reset(line, hooks, {});
    std::thread runner([&] { loop.Run(nullptr); });
    firstPaint.get_future().wait();

    // The line is full: nothing it is sent leaves.
    const std::string chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    // Each change in a pass of its own, as changes come one by one.
    for (int i = 1; i <= 5; ++i) {
        std::promise<void> taken;
        loop.Post([&state, &taken, i] {
            state = i;
            taken.set_value();
        });
        loop.Redraw().Raise();
        taken.get_future().wait();
    }

    char buf[4096];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
    latestPaint.get_future().wait();
    loop.Stop();
    runner.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(painted, (std::vector<int>{0, 5}));
}

// The controlling terminal's own answer, on a pty whose output is stopped as a serial line's
// full buffer stops it (the line's flow control): wait until it is writable; once it runs again,
// nothing to wait for. A pty queues its frames where no ioctl tells, so it never waits otherwise.
TEST(RealTerminalOutput, AStoppedLineIsWaitedForUntilItRunsAgain) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto real = platform::MakeTerminalOnFds(slave, slave);
    ASSERT_TRUE(real->Init());
    EXPECT_EQ(real->PendingOutput(), std::nullopt);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    const auto held = real->PendingOutput();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->fd, slave);
    EXPECT_EQ(held->ms, -1);
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    EXPECT_EQ(real->PendingOutput(), std::nullopt);
    real->Close();
    close(master);
    close(slave);
}

// The toolkit's own loop, as the installer starts it.
class ToolkitLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitLibrary(term, [this] { return clockNow; }));
    }
    void TearDown() override { DeinitLibrary(); }

    std::shared_ptr<platform::MemoryTerminal> term =
        std::make_shared<platform::MemoryTerminal>(40, 10);
    std::chrono::steady_clock::time_point clockNow{};
};

TEST_F(ToolkitLoopTest, StartLoadsTheBuiltInTheme) {
    initThemeManager();  // forget it again, then start anew
    ASSERT_TRUE(InitLibrary(term));
    EXPECT_EQ(SysColor("ViewBack"), 0x0008);
}

TEST_F(ToolkitLoopTest, CtrlQTwiceEndsTheLoop) {
    term->Inject(Key(platform::KeyCtrlQ));
    term->Inject(Key(platform::KeyCtrlQ));
    EXPECT_EQ(MainLoop(nullptr), std::nullopt);
}

TEST_F(ToolkitLoopTest, ResizeReachesTheScreenAndUnknownLayoutTargetChangesNothing) {
    using Pair = std::pair<int, int>;
    auto normal = AddWindow(1, 1, 12, 4, "Normal");
    auto inNormal = test::MakeProbe(normal, 2, 1, 1);
    auto maxed = AddWindow(2, 2, 10, 4, "Max");
    auto inMaxed = test::MakeProbe(maxed, 2, 1, 1);
    maxed->SetMaximized(true);
    platform::TermEvent resize;
    resize.type = platform::TermEventResize;
    resize.width = 30;
    resize.height = 5;
    term->Inject(resize);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(term->Width(), 30);
    EXPECT_EQ(term->Height(), 5);
    EXPECT_EQ(canvas.ScreenSize(), Pair(30, 5));
    EXPECT_EQ(maxed->Size(), Pair(30, 5));
    EXPECT_EQ(inMaxed->Size(), Pair(28, 3));  // laid out again at the new size
    EXPECT_EQ(normal->Size(), Pair(12, 4));
    EXPECT_EQ(term->Row(0).substr(0, 10), "+[_^]=Max=");

    // Both windows' children out of place, as after a change not yet laid out.
    for (const auto& p : {inNormal, inMaxed}) {
        p->SetPos(25, 3);
        p->SetSize(3, 1);
    }
    auto stray = CreateWindow(0, 0, 10, 4, "Not stacked");
    const int flushes = term->FlushCount();
    for (const ControlPtr& target : {ControlPtr(stray), ControlPtr(inNormal), ControlPtr()}) {
        Event layout = Kind(EventLayout);
        layout.Target = target;
        PutEvent(layout);
    }
    PutEvent(Kind(EventInterrupt));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(term->FlushCount(), flushes + 1) << "one repaint for the pass";
    for (const auto& p : {inNormal, inMaxed}) {
        EXPECT_EQ(p->Pos(), Pair(25, 3));
        EXPECT_EQ(p->Size(), Pair(3, 1));
    }

    // A window of the stack is laid out again, and only that one.
    Event layout = Kind(EventLayout);
    layout.Target = normal;
    PutEvent(layout);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(inNormal->Pos(), Pair(2, 2));
    EXPECT_EQ(inNormal->Size(), Pair(10, 2));
    EXPECT_EQ(inMaxed->Pos(), Pair(25, 3));
}

TEST_F(ToolkitLoopTest, AnotherThreadWaitsForAnAnswerFromTheLoopThread) {
    std::promise<std::thread::id> loopThread;
    Post([&] { loopThread.set_value(std::this_thread::get_id()); });
    auto asker = std::async(std::launch::async, [] {
        auto answer = PostForResult([] { return std::this_thread::get_id(); });
        auto failure = PostForResult([]() -> int { throw std::runtime_error("refused"); });
        Stop();
        return std::make_pair(answer.get(), std::move(failure));
    });
    EXPECT_EQ(MainLoop(nullptr), std::nullopt);
    auto [answeredOn, failure] = asker.get();
    EXPECT_EQ(answeredOn, loopThread.get_future().get());
    EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST_F(ToolkitLoopTest, PostsTimersAndTheRedrawFlagReachTheToolkitsLoop) {
    std::vector<std::string> ran;
    Post([&] { ran.push_back("post"); });
    AddTimer(100ms, [&] { ran.push_back("timer"); });
    CancelTimer(AddTimer(50ms, [&] { ran.push_back("cancelled"); }));
    ASSERT_TRUE(RunUntilIdle());
    const int flushes = term->FlushCount();
    UiRedraw().Raise();
    clockNow += 100ms;
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(ran, (std::vector<std::string>{"post", "timer"}));
    EXPECT_EQ(term->FlushCount(), flushes + 1);
    EXPECT_FALSE(UiRedraw().IsRaised());
}

}  // namespace
