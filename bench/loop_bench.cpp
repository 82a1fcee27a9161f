// The event loop: how much posted work it takes a second, and how often it wakes while there is
// nothing to do (an idle installer should sleep) or while the install task keeps raising the
// redraw flag (at most five repaints a second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/memory_terminal.h"
#include "textui/mainloop.h"

namespace {

using namespace std::chrono_literals;
using textui::EventLoop;

// A loop running on its own thread over an in-memory terminal, with the real clock.
class RunningLoop {
  public:
    RunningLoop() {
        EventLoop::Hooks hooks;
        hooks.repaint = [this] { repaints.fetch_add(1, std::memory_order_relaxed); };
        loop.Reset(std::make_shared<platform::MemoryTerminal>(80, 24), hooks);
        runner = std::thread([this] { loop.Run(nullptr); });
        RoundTrip();
    }
    ~RunningLoop() {
        loop.Stop();
        runner.join();
    }
    // Returns once everything posted before has run.
    void RoundTrip() {
        std::promise<void> done;
        loop.Post([&done] { done.set_value(); });
        done.get_future().wait();
    }

    EventLoop loop;
    std::atomic<long> repaints{0};
    std::thread runner;
};

// Posts from `threads` threads into a running loop; items = closures run.
void BM_PostsPerSecond(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int kBatch = 10000;
    RunningLoop rig;
    long ran = 0;
    for (auto _ : state) {
        std::atomic<long> count{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < kBatch / threads; ++i) {
                    rig.loop.Post([&count] { count.fetch_add(1, std::memory_order_relaxed); });
                }
            });
        }
        for (auto& p : posters) p.join();
        rig.RoundTrip();
        ran += count.load();
    }
    state.SetItemsProcessed(ran);
    state.counters["posts_per_s"] =
        benchmark::Counter(static_cast<double>(ran), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostsPerSecond)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Wake-ups of the loop thread per second, over `seconds` of idleness or of a redraw flag raised
// every millisecond.
void BM_WakeUps(benchmark::State& state) {
    const bool storm = state.range(0) == 1;
    const auto spell = std::chrono::milliseconds(state.range(1));
    double wakeUps = 0, repaints = 0, seconds = 0;
    for (auto _ : state) {
        RunningLoop rig;
        const auto w0 = rig.loop.WakeUps();
        const long r0 = rig.repaints.load();
        const auto start = std::chrono::steady_clock::now();
        if (storm) {
            while (std::chrono::steady_clock::now() - start < spell) {
                rig.loop.Redraw().Raise();
                std::this_thread::sleep_for(1ms);
            }
        } else {
            std::this_thread::sleep_for(spell);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wakeUps += static_cast<double>(rig.loop.WakeUps() - w0);
        repaints += static_cast<double>(rig.repaints.load() - r0);
    }
    state.counters["wakeups_per_s"] = wakeUps / seconds;
    state.counters["repaints_per_s"] = repaints / seconds;
}
BENCHMARK(BM_WakeUps)
    ->ArgNames({"redraw_storm", "ms"})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
