#include "platform/end_signal.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<void (*)(int)> g_hook{nullptr};
std::atomic<int> g_holds{0};
std::atomic<int> g_kept{0};  // the signal that came during a hold, 0 for none
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void SetEndSignalHook(void (*hook)(int sig)) {
    g_hook.store(hook);
}

void RunEndSignalHook(int sig) {
    if (auto hook = g_hook.load()) hook(sig);
}

EndSignalHold::EndSignalHold() {
    g_holds.fetch_add(1);
}

EndSignalHold::~EndSignalHold() {
    if (g_holds.fetch_sub(1) != 1) return;
    // Whoever takes the kept signal acts on it: here, or a handler that saw no hold.
    if (const int sig = g_kept.exchange(0)) ::raise(sig);
}

bool KeepEndSignal(int sig) {
    if (sig != SIGTERM && sig != SIGHUP) return false;
    g_kept.store(sig);
    if (g_holds.load() > 0) return true;
    // The hold ended meanwhile: if its end took the signal, it raises it again.
    return g_kept.exchange(0) == 0;
}

}  // namespace platform
