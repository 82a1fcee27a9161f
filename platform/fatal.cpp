/*
 * Keeps the restore hook in an atomic, so one thread may register it while another fails; with
 * none set, Fatal just prints and aborts.
 */
#include "platform/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
std::atomic<void (*)()> g_restore{nullptr};
}

void SetFatalRestore(void (*restore)()) { g_restore.store(restore); }

void Fatal(const std::string& msg) {
    if (auto restore = g_restore.load()) restore();
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
