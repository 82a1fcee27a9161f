// The list box as the installer's log uses it (70 by 7, following its end): a repaint and an
// appended line must cost the same at 10 and at 100,000 lines.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/memory_terminal.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"

namespace {

std::shared_ptr<textui::ListBox> MakeLog(int lines) {
    static const bool ready =
        textui::InitLibrary(std::make_shared<platform::MemoryTerminal>(80, 25));
    (void)ready;
    auto lb = textui::CreateListBox(nullptr, 70, 7, 0);
    lb->AddItemMoveDown = true;
    for (int i = 0; i < lines; ++i)
        lb->AddItem("KestrelmountTemp/lib/module-" + std::to_string(i) + ".so");
    return lb;
}

void BM_ListBoxDraw(benchmark::State& state) {
    auto lb = MakeLog(static_cast<int>(state.range(0)));
    for (auto _ : state) lb->Draw();
}
BENCHMARK(BM_ListBoxDraw)->Arg(10)->Arg(10000)->Arg(100000);

// A fixed number of appends, so the list stays near its starting length.
void BM_ListBoxAddItem(benchmark::State& state) {
    auto lb = MakeLog(static_cast<int>(state.range(0)));
    const std::string line = "KestrelmountTemp/share/doc/README.txt";
    for (auto _ : state) lb->AddItem(line);
}
BENCHMARK(BM_ListBoxAddItem)->Arg(10)->Arg(10000)->Arg(100000)->Iterations(1000);

}  // namespace
