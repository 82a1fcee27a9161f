// Flush of the controlling-terminal back end: time, and bytes sent per flush (what counts on a
// 115200-baud serial console, about 11.5 kB a second).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/real_terminal.h"

namespace {

using namespace platform;

// A terminal writing into memory; counts what each flush sends.
class FlushRig {
  public:
    FlushRig(int w, int h) {
        out_ = memfd_create("km-flush-bench", MFD_CLOEXEC);
        if (pipe(in_) != 0) in_[0] = in_[1] = -1;
        term_ = MakeTerminalOnFds(in_[0], out_);
        ok_ = out_ >= 0 && term_->Init();
        term_->Resize(w, h);
        term_->Flush();
        Take();
    }
    ~FlushRig() {
        term_->Close();
        term_.reset();
        for (int fd : {out_, in_[0], in_[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    bool Ok() const { return ok_; }
    Terminal& Term() { return *term_; }
    // Bytes written since the last call.
    long Take() {
        const off_t n = lseek(out_, 0, SEEK_CUR);
        if (ftruncate(out_, 0) != 0) return -1;
        lseek(out_, 0, SEEK_SET);
        return static_cast<long>(n);
    }

  private:
    int in_[2] = {-1, -1};
    int out_ = -1;
    bool ok_ = false;
    std::shared_ptr<Terminal> term_;
};

// kind 0: every character changes, one colour per row (a window repaint);
// kind 1: every cell changes character and colour (the worst case).
void BM_FlushFullScreen(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool worst = state.range(2) == 1;
    FlushRig rig(w, h);
    if (!rig.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    long bytes = 0;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto ch = static_cast<char32_t>(U'a' + (x + y + frame) % 26);
                const int c = worst ? x + y + frame : y + frame;
                rig.Term().SetCell(x, y, ch, static_cast<ColorAttr>(1 + c % 8),
                                   static_cast<ColorAttr>(1 + (c + 3) % 8));
            }
        }
        rig.Term().Flush();
        bytes += rig.Take();
    }
    state.counters["bytes_per_flush"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlushFullScreen)->Args({80, 24, 0})->Args({80, 24, 1})->Args({200, 60, 0});

// One cell changes, somewhere else each time: what a progress step or a typed key costs.
void BM_FlushOneCell(benchmark::State& state) {
    FlushRig rig(80, 24);
    if (!rig.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    long bytes = 0;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        rig.Term().SetCell((frame * 7) % 80, (frame * 5) % 24,
                           static_cast<char32_t>(U'a' + frame % 26),
                           static_cast<ColorAttr>(ColorWhite | AttrBold), ColorBlue);
        rig.Term().Flush();
        bytes += rig.Take();
    }
    state.counters["bytes_per_flush"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlushOneCell);

// Nothing changed: must send nothing.
void BM_FlushNoChange(benchmark::State& state) {
    FlushRig rig(80, 24);
    if (!rig.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    long bytes = 0;
    for (auto _ : state) {
        rig.Term().Flush();
        bytes += rig.Take();
    }
    state.counters["bytes_per_flush"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlushNoChange);

}  // namespace
