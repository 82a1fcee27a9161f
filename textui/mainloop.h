#pragma once
// The toolkit's start and stop, and the main loop that repaints and dispatches events.
//
// One loop thread waits in poll() on the terminal and on one wake descriptor, with a timeout only
// when something is due (a timer, the Esc-key decision, a held-back repaint). Other threads hand
// it work through one FIFO (PutEvent, Stop, Post) or raise the redraw flag; none of that blocks
// or starts a thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/fd.h"
#include "platform/terminal.h"
#include "textui/event.h"

namespace textui {

using LoopClock = std::function<std::chrono::steady_clock::time_point()>;
using TimerId = std::uint64_t;

class EventLoop;

// The redraw flag shared with other threads: whoever changed what the screen shows raises it;
// the loop turns a raised flag into at most one repaint per 200 ms, and sleeps while nothing is
// raised.
class RedrawFlag {
  public:
    void Raise();
    bool IsRaised() const { return raised_.load(); }

  private:
    friend class EventLoop;
    explicit RedrawFlag(EventLoop& loop) : loop_(loop) {}
    bool TakeIfRaised() { return raised_.exchange(false); }

    EventLoop& loop_;
    std::atomic<bool> raised_{false};
    // Lowered by the loop for the interval after a repaint it did for the flag: it wakes at
    // the interval's end anyway, so raises meanwhile need not wake it.
    std::atomic<bool> wakes_{true};
};

class EventLoop {
  public:
    // What the loop does with what it takes: dispatch an event, repaint the screen.
    struct Hooks {
        std::function<void(const Event&)> dispatch;
        std::function<void()> repaint;
    };
    static constexpr std::chrono::milliseconds RedrawInterval{200};

    EventLoop();
    EventLoop(std::shared_ptr<platform::Terminal> term, Hooks hooks, LoopClock clock = {});
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Binds the loop to a terminal, its hooks and a clock (steady_clock when empty), and forgets
    // queued work, timers and the redraw flag. Not while the loop runs.
    void Reset(std::shared_ptr<platform::Terminal> term, Hooks hooks, LoopClock clock = {});

    // Callable from any thread; never block, never start a thread; taken in the order posted.
    void PutEvent(const Event& ev);
    void Stop();
    void Post(std::function<void()> fn);
    TimerId AddTimer(std::chrono::milliseconds delay, std::function<void()> fn);
    void CancelTimer(TimerId id);
    RedrawFlag& Redraw() { return redraw_; }

    // Sets a pause flag and wakes the loop. Raising the flag the running loop watches returns
    // once the loop has acknowledged it: from then on the loop reads nothing from the terminal,
    // dispatches nothing and repaints nothing until the flag is lowered (through here); then it
    // repaints the whole screen. On the loop thread, or with no loop running, it only sets the
    // flag.
    void SetPause(std::atomic<bool>& flag, bool pause);

    // Runs passes and waits until a quit is taken (no error) or the terminal fails (its error).
    std::optional<std::string> Run(const std::atomic<bool>* pause);
    // One pass without waiting: what the terminal has ready, due timers, posted work and a due
    // repaint. False when the pass ended the loop (a quit or a terminal error: see ExitError).
    bool RunOnce(const std::atomic<bool>* pause = nullptr);
    // Passes until nothing is ready at the clock's present time; false as RunOnce.
    bool RunUntilIdle(const std::atomic<bool>* pause = nullptr);
    std::optional<std::string> ExitError() const { return exitError_; }

    // How long the loop would wait now before its next pass: nullopt means until something
    // arrives (no timeout at all). While paused it waits for the flag only.
    std::optional<std::chrono::milliseconds> NextTimeout(const std::atomic<bool>* pause = nullptr);
    // Returns from poll() so far: each is one wake-up of the loop thread.
    std::uint64_t WakeUps() const { return wakeUps_.load(); }

    void Wake();

    // The loop's clock (the injected one in tests).
    std::chrono::steady_clock::time_point Now() const { return clock_(); }
    // When the terminal input being dispatched was read; nothing while other work runs. Loop
    // thread only.
    std::optional<std::chrono::steady_clock::time_point> InputReadAt() const {
        return dispatchingReadAt_;
    }

  private:
    using Item = std::variant<Event, std::function<void()>>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // How a step of a pass ended: the pass goes on, it stops for the pause, or the loop ends (a
    // quit or a terminal error).
    enum class Step { Next, Paused, Ended };

    void push(Item item);
    // One pass: its steps in order; the pause flag is looked at before each piece of work.
    bool pass(const std::atomic<bool>* pause);
    void readInput(TimePoint t);
    Step dispatchInput(const std::atomic<bool>* pause);
    Step runDueTimers(const std::atomic<bool>* pause, TimePoint t);
    Step runPosted(const std::atomic<bool>* pause);
    void repaintIfWanted();
    // Where the redraw flag's interval runs from (none before the first repaint).
    std::optional<TimePoint> pacedFrom() const;
    bool paused(const std::atomic<bool>* pause);
    void wait(const std::atomic<bool>* pause);
    TimePoint now() const { return clock_(); }

    std::shared_ptr<platform::Terminal> term_;
    Hooks hooks_;
    LoopClock clock_;
    platform::UniqueFd wake_;  // eventfd
    RedrawFlag redraw_{*this};
    std::atomic<std::uint64_t> wakeUps_{0};

    // Shared with other threads, under mtx_.
    mutable std::mutex mtx_;
    std::condition_variable pauseAck_;
    std::deque<Item> queue_;
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
    TimerId nextTimer_ = 1;
    bool running_ = false;
    bool pauseSeen_ = false;  // the loop has acknowledged the pause
    const std::atomic<bool>* pauseFlag_ = nullptr;
    std::thread::id loopThread_;

    // The loop thread's own.
    std::deque<std::pair<TimePoint, platform::TermEvent>> input_;  // read (when), not dispatched
    std::optional<TimePoint> dispatchingReadAt_;
    std::optional<TimePoint> escDeadline_;
    std::uint64_t inputBytes_ = 0;  // the terminal's count of bytes read, at the last pass
    std::optional<TimePoint> lastRepaint_;
    bool repaintWanted_ = true;
    bool restWanted_ = false;  // the line took a slice of the last frame, the rest is to follow
    // A wanted repaint held back until the frames before it have left for the line: what the
    // terminal said to wait on, from when.
    std::optional<platform::Terminal::OutputWait> held_;
    TimePoint heldAt_{};
    // When the line last took the frames a repaint was held back for.
    std::optional<TimePoint> drainedAt_;
    bool fullRepaint_ = false;
    std::optional<std::string> exitError_;
};

// Creates the theme, the composer and the event loop, and takes over the terminal. False when
// the terminal cannot be taken over; the rest stays created.
bool InitLibrary();
// The same on a given terminal and clock (tests: an in-memory terminal and a clock they move).
bool InitLibrary(std::shared_ptr<platform::Terminal> term, LoopClock clock = {});
// Gives the terminal back.
void DeinitLibrary();

// Runs until Stop is called (returns no error) or the terminal fails (returns its error).
// While *pause is raised nothing is read from the terminal, taken from the queue or repainted.
std::optional<std::string> MainLoop(const std::atomic<bool>* pause);
// Step entries of the toolkit's loop, for tests: see EventLoop::RunOnce and RunUntilIdle.
bool RunOnce(const std::atomic<bool>* pause = nullptr);
bool RunUntilIdle(const std::atomic<bool>* pause = nullptr);

// Posts an event to the main loop; never blocks the caller. Events, closures and the quit
// arrive in the order each thread posted them.
void PutEvent(const Event& ev);
// Asks the main loop to return; never blocks the caller. Work posted before it still runs.
void Stop();

// Runs fn on the loop thread, after the event being handled, in the order posted (FIFO per
// poster). Callable from any thread; never blocks, never starts a thread.
void Post(std::function<void()> fn);
// Runs fn on the loop thread as Post does; the future gives its result (or exception). Wait on
// it from another thread holding none of the locks the loop takes: never on the loop thread.
template <class F>
std::future<std::invoke_result_t<F>> PostForResult(F fn) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(fn));
    auto result = task->get_future();
    Post([task] { (*task)(); });
    return result;
}
// Runs fn once on the loop thread after `delay` (loop clock). Callable from any thread.
TimerId AddTimer(std::chrono::milliseconds delay, std::function<void()> fn);
void CancelTimer(TimerId id);  // no effect if already run or cancelled
// The toolkit's one redraw flag.
RedrawFlag& UiRedraw();
// When the event being handled arrived: the time the loop read it from the terminal, or the
// loop clock's present time for any other event. Loop thread only.
std::chrono::steady_clock::time_point EventTime();
// The loop clock's present time.
std::chrono::steady_clock::time_point LoopNow();
// Raises or lowers the pause flag given to MainLoop; raising returns once the loop has stopped
// touching the terminal (see EventLoop::SetPause).
void SetPause(std::atomic<bool>& flag, bool pause);

// The top-level dispatcher, run by the main loop for every event it takes.
void ProcessEvent(const Event& ev);

}  // namespace textui
