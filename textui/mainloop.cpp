#include "textui/mainloop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/theme.h"

namespace textui {

namespace {

constexpr auto kPausePoll = std::chrono::milliseconds(10);

// Two unbuffered queues that the main loop waits on together: a send returns only when the
// loop has taken the event (or the send was cancelled because no loop will ever take it).
class Exchange {
public:
    enum Lane { Toolkit = 0, Terminal = 1 };

    bool Send(Lane lane, const Event& ev, const std::atomic<bool>* cancel = nullptr) {
        Offer offer{ev};
        std::unique_lock lock(mtx_);
        lanes_[lane].push_back(&offer);
        cv_.notify_all();
        cv_.wait(lock, [&] { return offer.taken || (cancel && cancel->load()); });
        if (!offer.taken) std::erase(lanes_[lane], &offer);
        return offer.taken;
    }

    // Waits for an event on either lane. Gives up (nullopt) as soon as *pause is raised, so
    // that nothing is taken while the application owns the terminal.
    std::optional<std::pair<Lane, Event>> Receive(const std::atomic<bool>* pause) {
        std::unique_lock lock(mtx_);
        for (;;) {
            if (pause && pause->load()) return std::nullopt;
            // No priority between the lanes: alternate when both are ready.
            for (int i = 0; i < 2; ++i) {
                const int lane = (next_ + i) % 2;
                if (!lanes_[lane].empty()) {
                    Offer* offer = lanes_[lane].front();
                    lanes_[lane].pop_front();
                    offer->taken = true;
                    next_ = (lane + 1) % 2;
                    Event ev = std::move(offer->ev);
                    cv_.notify_all();
                    return std::make_pair(static_cast<Lane>(lane), std::move(ev));
                }
            }
            if (pause)
                cv_.wait_for(lock, kPausePoll);
            else
                cv_.wait(lock);
        }
    }

    // Wakes blocked senders so that they can see their cancel flag.
    void WakeSenders() {
        std::lock_guard lock(mtx_);
        cv_.notify_all();
    }

private:
    struct Offer {
        Event ev;
        bool taken = false;
    };
    std::mutex mtx_;
    std::condition_variable cv_;
    std::deque<Offer*> lanes_[2];
    int next_ = 0;
};

// The event loop record: its queue outlives a posting task even if the toolkit is started anew.
struct mainLoop {
    Exchange channel;
};

std::shared_ptr<mainLoop> g_loop = std::make_shared<mainLoop>();
std::mutex g_loopMtx;

std::shared_ptr<mainLoop> currentLoop() {
    std::lock_guard lock(g_loopMtx);
    return g_loop;
}

void waitWhileRaised(const std::atomic<bool>* flag, const std::atomic<bool>* stop = nullptr) {
    while (flag && flag->load() && !(stop && stop->load())) std::this_thread::sleep_for(kPausePoll);
}

}  // namespace

Event FromTerminalEvent(const platform::TermEvent& tev) {
    Event ev;
    ev.Type = tev.type;
    ev.Mod = tev.mod;
    ev.Key = tev.key;
    ev.Ch = tev.ch;
    if (tev.type == platform::TermEventError) ev.Err = tev.err;
    ev.X = tev.mouseX;
    ev.Y = tev.mouseY;
    ev.Width = tev.width;
    ev.Height = tev.height;
    return ev;
}

bool InitLibrary() {
    initThemeManager();
    ThemeReset();
    resetComposer();
    {
        std::lock_guard lock(g_loopMtx);
        g_loop = std::make_shared<mainLoop>();
    }
    return initCanvas();
}

void DeinitLibrary() {
    auto term = TerminalBackend();
    term->SetCursor(3, 3);
    term->Close();
}

std::optional<std::string> MainLoop(const std::atomic<bool>* pause) {
    auto loop = currentLoop();
    auto term = TerminalBackend();
    RefreshScreen();

    // The reading task: it never reads while the pause flag is raised, and it is stopped and
    // joined when the loop ends (the terminal's Interrupt wakes a blocked read).
    std::atomic<bool> stopReader{false};
    std::thread reader([&] {
        while (!stopReader.load()) {
            waitWhileRaised(pause, &stopReader);
            if (stopReader.load()) break;
            platform::TermEvent tev = term->PollEvent();
            if (stopReader.load()) break;
            if (!loop->channel.Send(Exchange::Terminal, FromTerminalEvent(tev), &stopReader)) break;
        }
    });

    std::optional<std::string> result;
    for (;;) {
        waitWhileRaised(pause);
        RefreshScreen();
        auto taken = loop->channel.Receive(pause);
        if (!taken) continue;
        auto& [lane, ev] = *taken;
        if (lane == Exchange::Toolkit) {
            if (ev.Type == EventQuit) break;
        } else if (ev.Type == EventError) {
            result = ev.Err.value_or("terminal read error");
            break;
        }
        ProcessEvent(ev);
    }

    stopReader.store(true);
    term->Interrupt();
    loop->channel.WakeSenders();
    reader.join();
    return result;
}

void PutEvent(const Event& ev) {
    std::thread([loop = currentLoop(), ev] { loop->channel.Send(Exchange::Toolkit, ev); }).detach();
}

void Stop() {
    // Bound to the loop that runs now, so a late quit never reaches a toolkit started anew.
    Event ev;
    ev.Type = EventQuit;
    PutEvent(ev);
}

}  // namespace textui
