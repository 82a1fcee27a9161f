#include "textui/mainloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/fatal.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/theme.h"
#include "textui/toolkit.h"

namespace textui {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

LoopClock OrSteady(LoopClock clock) {
    if (!clock) clock = [] { return steady_clock::now(); };
    return clock;
}

platform::UniqueFd MakeWakeFd() {
    platform::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.Valid()) platform::Fatal("Cannot create the event loop's wake descriptor");
    return fd;
}

void DrainWakeFd(int fd) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

Event FromTerminalEvent(const platform::TermEvent& tev) {
    Event ev;
    ev.Type = tev.type;
    ev.Mod = tev.mod;
    ev.Key = tev.key;
    ev.Ch = tev.ch;
    if (tev.type == platform::TermEventError) ev.Err = tev.err;
    if (tev.key == platform::KeyPaste) ev.Msg = tev.text;
    ev.X = tev.mouseX;
    ev.Y = tev.mouseY;
    ev.Width = tev.width;
    ev.Height = tev.height;
    return ev;
}

// ---- Redraw flag ------------------------------------------------------------------------------

void RedrawFlag::Raise() {
    // Only the first raise wakes the loop; later ones until the repaint cost nothing. (Sequentially
    // consistent with the loop's store to wakes_ before it looks at raised_: one of the two sees
    // the other.)
    if (!raised_.exchange(true) && wakes_.load()) loop_.Wake();
}

// ---- Event loop -------------------------------------------------------------------------------

EventLoop::EventLoop() : clock_(OrSteady({})), wake_(MakeWakeFd()) {}

EventLoop::EventLoop(std::shared_ptr<platform::Terminal> term, Hooks hooks, LoopClock clock)
    : EventLoop() {
    Reset(std::move(term), std::move(hooks), std::move(clock));
}

void EventLoop::Reset(std::shared_ptr<platform::Terminal> term, Hooks hooks, LoopClock clock) {
    term_ = std::move(term);
    hooks_ = std::move(hooks);
    clock_ = OrSteady(std::move(clock));
    {
        std::lock_guard lock(mtx_);
        queue_.clear();
        timers_.clear();
    }
    redraw_.TakeIfRaised();
    redraw_.wakes_ = true;
    input_.clear();
    dispatchingReadAt_.reset();
    escDeadline_.reset();
    inputBytes_ = 0;
    lastRepaint_.reset();
    repaintWanted_ = true;
    restWanted_ = false;
    held_.reset();
    drainedAt_.reset();
    fullRepaint_ = false;
    exitError_.reset();
    DrainWakeFd(wake_.Get());
}

void EventLoop::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void EventLoop::push(Item item) {
    std::lock_guard lock(mtx_);
    // A queue that already held work has woken the loop (or is held back by a pause). Woken
    // under the lock, so that the pass that takes the queue also takes its wake-up.
    if (queue_.empty()) Wake();
    queue_.push_back(std::move(item));
}

void EventLoop::PutEvent(const Event& ev) {
    push(ev);
}

void EventLoop::Stop() {
    Event ev;
    ev.Type = EventQuit;
    push(std::move(ev));
}

void EventLoop::Post(std::function<void()> fn) {
    push(std::move(fn));
}

TimerId EventLoop::AddTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    bool earliest;
    TimerId id;
    {
        std::lock_guard lock(mtx_);
        id = nextTimer_++;
        const auto key = std::make_pair(now() + delay, id);
        timers_.emplace(key, std::move(fn));
        earliest = timers_.begin()->first == key;
    }
    // The loop may be sleeping with a later (or no) timeout.
    if (earliest) Wake();
    return id;
}

void EventLoop::CancelTimer(TimerId id) {
    std::lock_guard lock(mtx_);
    std::erase_if(timers_, [id](const auto& t) { return t.first.second == id; });
}

void EventLoop::SetPause(std::atomic<bool>& flag, bool pause) {
    flag.store(pause);
    Wake();
    if (!pause) return;
    std::unique_lock lock(mtx_);
    if (!running_ || pauseFlag_ != &flag || loopThread_ == std::this_thread::get_id()) return;
    pauseAck_.wait(lock, [&] { return pauseSeen_ || !running_ || !flag.load(); });
}

// True while the pause flag is raised; the first time, acknowledges it to SetPause. Only the
// loop thread writes pauseSeen_, so it may read it without the lock.
bool EventLoop::paused(const std::atomic<bool>* pause) {
    const bool raised = pause && pause->load();
    if (!raised && !pauseSeen_) return false;
    std::lock_guard lock(mtx_);
    if (raised) {
        if (!pauseSeen_) {
            pauseSeen_ = true;
            redraw_.wakes_ = true;  // no look at the interval's end while paused
            pauseAck_.notify_all();
        }
        return true;
    }
    // Lowered: someone else had the terminal, so everything is drawn again.
    pauseSeen_ = false;
    fullRepaint_ = true;
    repaintWanted_ = true;
    return false;
}

bool EventLoop::pass(const std::atomic<bool>* pause) {
    if (paused(pause)) return true;
    const TimePoint t = now();
    readInput(t);
    Step step = dispatchInput(pause);
    if (step == Step::Next) step = runDueTimers(pause, t);
    if (step == Step::Next) step = runPosted(pause);
    if (step == Step::Next && !paused(pause)) repaintIfWanted();
    return step != Step::Ended;
}

// Terminal input; a lone Esc is decided once no more bytes came within the timeout.
void EventLoop::readInput(TimePoint t) {
    std::vector<platform::TermEvent> read = term_->ReadAvailable();
    const std::uint64_t bytes = term_->InputBytesRead();
    const bool arrived = bytes != inputBytes_;
    inputBytes_ = bytes;
    if (read.empty() && !arrived && escDeadline_ && t >= *escDeadline_)
        read = term_->InputTimeout();
    // The wait is measured from the last byte read, so that a sequence split across reads
    // within the delay is joined even when a part of it completed nothing.
    const int hold = term_->PendingInputTimeoutMs();
    if (hold < 0)
        escDeadline_.reset();
    else if (!read.empty() || arrived || !escDeadline_)
        escDeadline_ = t + milliseconds(hold);
    for (auto& tev : read) input_.emplace_back(t, std::move(tev));
}

EventLoop::Step EventLoop::dispatchInput(const std::atomic<bool>* pause) {
    while (!input_.empty()) {
        if (paused(pause)) return Step::Paused;
        const auto [readAt, tev] = std::move(input_.front());
        input_.pop_front();
        if (tev.type == platform::TermEventError) {
            exitError_ = tev.err.empty() ? "terminal read error" : tev.err;
            return Step::Ended;
        }
        dispatchingReadAt_ = readAt;
        if (hooks_.dispatch) hooks_.dispatch(FromTerminalEvent(tev));
        dispatchingReadAt_.reset();
        repaintWanted_ = true;
    }
    return Step::Next;
}

// Timers due at t, earliest first; those added meanwhile wait for the next pass.
EventLoop::Step EventLoop::runDueTimers(const std::atomic<bool>* pause, TimePoint t) {
    TimerId limit;
    {
        std::lock_guard lock(mtx_);
        limit = nextTimer_;
    }
    for (;;) {
        if (paused(pause)) return Step::Paused;
        std::function<void()> fn;
        {
            std::lock_guard lock(mtx_);
            if (timers_.empty()) break;
            const auto it = timers_.begin();
            if (it->first.first > t || it->first.second >= limit) break;
            fn = std::move(it->second);
            timers_.erase(it);
        }
        fn();
        repaintWanted_ = true;
    }
    return Step::Next;
}

// Posted work, in order. What a pause or a quit leaves stays queued in front.
EventLoop::Step EventLoop::runPosted(const std::atomic<bool>* pause) {
    std::deque<Item> work;
    {
        std::lock_guard lock(mtx_);
        DrainWakeFd(wake_.Get());  // everything that woke us is looked at from here on
        work.swap(queue_);
    }
    auto putBack = [&] {
        if (work.empty()) return;
        std::lock_guard lock(mtx_);
        queue_.insert(queue_.begin(), std::make_move_iterator(work.begin()),
                      std::make_move_iterator(work.end()));
    };
    while (!work.empty()) {
        if (paused(pause)) {
            putBack();
            return Step::Paused;
        }
        Item item = std::move(work.front());
        work.pop_front();
        if (auto* ev = std::get_if<Event>(&item)) {
            if (ev->Type == EventQuit) {
                putBack();
                return Step::Ended;
            }
            if (hooks_.dispatch) hooks_.dispatch(*ev);
        } else {
            std::get<std::function<void()>>(item)();
        }
        repaintWanted_ = true;
    }
    return Step::Next;
}

// One repaint for the pass; the redraw flag asks for one at most every RedrawInterval.
void EventLoop::repaintIfWanted() {
    const TimePoint t = now();
    // The frames before are still on their way to a slow line: the next one waits until they
    // have left and then shows the state of that moment, so the line carries fewer frames and
    // never falls behind with old ones.
    const bool bl_JustDrained = held_.has_value();
    if (held_) {
        held_ = term_->PendingOutput();
        if (held_) {
            heldAt_ = t;
            return;
        }
        drainedAt_ = t;
    }
    const std::optional<TimePoint> paced = pacedFrom();
    const bool soon = paced && t - *paced < RedrawInterval;
    if (!soon) redraw_.wakes_ = true;  // before looking at the flag, see Raise
    if (!repaintWanted_ && !restWanted_ && !(redraw_.IsRaised() && !soon)) return;
    // The line was seen free a moment ago when it has just drained.
    if (!bl_JustDrained) held_ = term_->PendingOutput();
    if (held_) {
        heldAt_ = t;
        return;
    }
    // Before drawing: a raise during the repaint is kept.
    if (redraw_.TakeIfRaised()) redraw_.wakes_ = false;
    if (fullRepaint_) term_->Invalidate();
    fullRepaint_ = false;
    // What was asked for (work done, a key, a timer) goes to a slow line before the rest of an
    // older frame; the flag's frames go on where the last slice stopped.
    if (repaintWanted_) term_->SliceFromTop();
    repaintWanted_ = false;
    lastRepaint_ = t;
    if (hooks_.repaint) hooks_.repaint();
    // A slow line took a slice of the frame: the rest follows as soon as the slice has left.
    restWanted_ = term_->Unsent();
}

// The interval runs from the last repaint and, on a slow line, from its drain when that came
// later: a frame the flag alone asks for (the log scrolling) then leaves the line idle for a
// while, so a box that opens (posted work, input, a timer: asked for at once) finds it free.
std::optional<EventLoop::TimePoint> EventLoop::pacedFrom() const {
    if (drainedAt_ && (!lastRepaint_ || *drainedAt_ > *lastRepaint_)) return drainedAt_;
    return lastRepaint_;
}

std::optional<milliseconds> EventLoop::NextTimeout(const std::atomic<bool>* pause) {
    if (pause && pause->load()) {
        if (pauseSeen_) return std::nullopt;  // until the flag is lowered
        return milliseconds(0);               // a pass acknowledges it
    }
    if (!input_.empty() || ((repaintWanted_ || restWanted_) && !held_) || pauseSeen_)
        return milliseconds(0);
    const TimePoint t = now();
    std::optional<TimePoint> due;
    auto consider = [&due](TimePoint p) {
        if (!due || p < *due) due = p;
    };
    {
        std::lock_guard lock(mtx_);
        if (!queue_.empty()) return milliseconds(0);
        if (!timers_.empty()) consider(timers_.begin()->first.first);
    }
    if (escDeadline_) consider(*escDeadline_);
    // A held repaint is wanted already: the redraw flag adds nothing to it.
    if (held_) {
        if (held_->ms >= 0) consider(heldAt_ + milliseconds(held_->ms));
    } else if (redraw_.IsRaised() || !redraw_.wakes_) {
        const std::optional<TimePoint> paced = pacedFrom();
        consider(paced ? *paced + RedrawInterval : t);
    }
    if (!due) return std::nullopt;
    if (*due <= t) return milliseconds(0);
    return std::chrono::ceil<milliseconds>(*due - t);
}

void EventLoop::wait(const std::atomic<bool>* pause) {
    const auto timeout = NextTimeout(pause);
    if (timeout && timeout->count() == 0) {
        DrainWakeFd(wake_.Get());  // work is ready: the pass after this takes whatever woke us
        return;
    }
    std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}};
    if (!(pause && pause->load())) {
        for (int fd : term_->InputFds()) fds.push_back({fd, POLLIN, 0});
        // A held repaint: until the line has taken the frames before it.
        if (held_ && held_->fd >= 0) fds.push_back({held_->fd, POLLOUT, 0});
    }
    const int ms = timeout ? static_cast<int>(std::min<long long>(timeout->count(), INT_MAX)) : -1;
    const int r = ::poll(fds.data(), fds.size(), ms);
    wakeUps_.fetch_add(1, std::memory_order_relaxed);
    if (r > 0 && (fds[0].revents & POLLIN)) DrainWakeFd(wake_.Get());
}

std::optional<std::string> EventLoop::Run(const std::atomic<bool>* pause) {
    {
        std::lock_guard lock(mtx_);
        running_ = true;
        pauseFlag_ = pause;
        loopThread_ = std::this_thread::get_id();
    }
    exitError_.reset();
    repaintWanted_ = true;
    while (pass(pause)) wait(pause);
    {
        std::lock_guard lock(mtx_);
        running_ = false;
        pauseFlag_ = nullptr;
        loopThread_ = {};
    }
    pauseAck_.notify_all();
    return exitError_;
}

bool EventLoop::RunOnce(const std::atomic<bool>* pause) {
    exitError_.reset();
    return pass(pause);
}

bool EventLoop::RunUntilIdle(const std::atomic<bool>* pause) {
    for (;;) {
        if (!RunOnce(pause)) return false;
        const auto timeout = NextTimeout(pause);
        if (!timeout || timeout->count() > 0) return true;
    }
}

// ---- The toolkit's loop -----------------------------------------------------------------------

bool InitLibrary() {
    return InitLibrary(TerminalBackend());
}

bool InitLibrary(std::shared_ptr<platform::Terminal> term, LoopClock clock) {
    SetTerminalBackend(term);
    initThemeManager();
    ThemeReset();
    resetComposer();
    EventLoop::Hooks hooks;
    hooks.dispatch = [](const Event& ev) { ProcessEvent(ev); };
    hooks.repaint = [] { RefreshScreen(); };
    toolkit().loop.Reset(std::move(term), std::move(hooks), std::move(clock));
    return initCanvas();
}

void DeinitLibrary() {
    auto term = TerminalBackend();
    term->SetCursor(3, 3);
    term->Close();
}

std::optional<std::string> MainLoop(const std::atomic<bool>* pause) {
    return toolkit().loop.Run(pause);
}

bool RunOnce(const std::atomic<bool>* pause) {
    return toolkit().loop.RunOnce(pause);
}
bool RunUntilIdle(const std::atomic<bool>* pause) {
    return toolkit().loop.RunUntilIdle(pause);
}

void PutEvent(const Event& ev) {
    toolkit().loop.PutEvent(ev);
}
void Stop() {
    toolkit().loop.Stop();
}
void Post(std::function<void()> fn) {
    toolkit().loop.Post(std::move(fn));
}
TimerId AddTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    return toolkit().loop.AddTimer(delay, std::move(fn));
}
void CancelTimer(TimerId id) {
    toolkit().loop.CancelTimer(id);
}
RedrawFlag& UiRedraw() {
    return toolkit().loop.Redraw();
}
std::chrono::steady_clock::time_point EventTime() {
    const EventLoop& loop = toolkit().loop;
    return loop.InputReadAt().value_or(loop.Now());
}
std::chrono::steady_clock::time_point LoopNow() {
    return toolkit().loop.Now();
}
void SetPause(std::atomic<bool>& flag, bool pause) {
    toolkit().loop.SetPause(flag, pause);
}

}  // namespace textui
