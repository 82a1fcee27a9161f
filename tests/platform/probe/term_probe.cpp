// Test helper: takes over its controlling terminal, says so, and then leaves in the way the key
// it reads asks for, so that a test can check that the terminal is given back every time.
//   q: orderly Close, exit status 0
//   f: a fatal programming error (restore, then the message)
//   x: an uncaught exception
//   s: a segmentation fault (a write to a page that allows no access)
//   o: a stack overflow (endless recursion)
// Signals are sent by the test.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/fatal.h"
#include "platform/terminal.h"

// Each call keeps a frame of its own: nothing to turn into a loop. Ends only when the stack does
// (the depth is never reached).
__attribute__((noinline)) int Recurse(volatile char* above, long depth) {
    volatile char frame[4096];
    frame[0] = above ? above[0] : 1;
    if (depth == 0) return frame[0];
    return Recurse(frame, depth - 1) + frame[1];
}

// Leaves in the way the key asks; other events and keys change nothing.
void Handle(platform::Terminal& term, const platform::TermEvent& ev) {
    if (ev.type == platform::TermEventError) {
        term.Close();
        std::fprintf(stderr, "term_probe: %s\n", ev.err.c_str());
        std::exit(4);
    }
    if (ev.type != platform::TermEventKey) return;
    if (ev.ch == 'q') {
        term.Close();
        std::exit(0);
    }
    if (ev.ch == 'f') platform::Fatal("term_probe: fatal error");
    if (ev.ch == 'x') throw std::runtime_error("term_probe: uncaught exception");
    if (ev.ch == 'o') std::printf("%d", Recurse(nullptr, 1L << 30));
    if (ev.ch == 's') {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
    }
}

int main() {
    auto term = platform::MakeRealTerminal();
    if (!term->Init()) {
        std::fprintf(stderr, "term_probe: no terminal\n");
        return 2;
    }
    static const char ready[] = "KM-PROBE-READY\r\n";
    if (write(STDOUT_FILENO, ready, sizeof(ready) - 1) < 0) return 3;
    // Input as the main loop takes it: wait on the terminal's descriptors, then read.
    std::vector<pollfd> fds;
    for (int fd : term->InputFds()) fds.push_back({fd, POLLIN, 0});
    for (;;) {
        const int r = ::poll(fds.data(), fds.size(), term->PendingInputTimeoutMs());
        if (r < 0) continue;
        for (const platform::TermEvent& ev : r == 0 ? term->InputTimeout() : term->ReadAvailable())
            Handle(*term, ev);
    }
}
