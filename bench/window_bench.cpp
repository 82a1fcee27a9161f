// The window system on an in-memory terminal: a full repaint of a stacked screen, building a
// window (every added child lays the whole window out again), and moving the focus.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/memory_terminal.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace {

using namespace textui;

void StartToolkit(int w, int h) {
    SetTerminalBackend(std::make_shared<platform::MemoryTerminal>(w, h));
    InitLibrary();
}

// A window with a framed column of labels.
WindowPtr LabelWindow(int x, int y, int labels) {
    auto w = AddWindow(x, y, 40, 6, "Window <t:red>" + std::to_string(x));
    w->SetPack(PackVertical);
    auto f = CreateFrame(w, 36, 3, BorderSingle, 1);
    f->SetPack(PackVertical);
    for (int i = 0; i < labels; ++i) {
        auto l = CreateLabel(f, 30, 1, "label <t:blue>" + std::to_string(i), 0);
        l->SetTabStop(true);
    }
    return w;
}

void BM_RefreshScreen(benchmark::State& state) {
    StartToolkit(80, 40);
    for (int i = 0; i < 3; ++i) LabelWindow(i * 10, i * 5, 10);
    for (auto _ : state) RefreshScreen();
    state.SetLabel("80x40, 3 windows of 10 labels");
}
BENCHMARK(BM_RefreshScreen);

void BM_BuildWindow(benchmark::State& state) {
    StartToolkit(80, 24);
    const int labels = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto w = CreateWindow(0, 0, 40, 6, "Build");
        w->SetPack(PackVertical);
        for (int i = 0; i < labels; ++i) CreateLabel(w, 30, 1, "label", 0);
        benchmark::DoNotOptimize(w);
    }
    state.SetComplexityN(labels);
}
BENCHMARK(BM_BuildWindow)->Arg(10)->Arg(100)->Arg(400)->Complexity();

void BM_TabThroughLabels(benchmark::State& state) {
    StartToolkit(80, 40);
    LabelWindow(0, 0, 50);
    Event tab;
    tab.Key = platform::KeyTab;
    for (auto _ : state) ProcessEvent(tab);
    state.SetLabel("50 tab stops, key handling and the top window's redraw");
}
BENCHMARK(BM_TabThroughLabels);

}  // namespace
