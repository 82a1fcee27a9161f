#include "platform/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/utf8.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Tool {
    const char* program;
    std::vector<std::string> args;
};

// In order of preference; the first one found on the search path is used.
const std::vector<Tool>& CopyTools() {
    static const std::vector<Tool> tools = {
        {"wl-copy", {}},
        {"xclip", {"-selection", "clipboard", "-in"}},
        {"xsel", {"--clipboard", "--input"}},
    };
    return tools;
}

const std::vector<Tool>& PasteTools() {
    static const std::vector<Tool> tools = {
        {"wl-paste", {"--no-newline"}},
        {"xclip", {"-selection", "clipboard", "-out"}},
        {"xsel", {"--clipboard", "--output"}},
    };
    return tools;
}

// The full path of program on the search path, or nothing.
std::optional<std::string> FindOnPath(const std::string& program) {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + program;
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(full.c_str(), X_OK) == 0)
            return full;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

std::optional<std::pair<std::string, const Tool*>> FindTool(const std::vector<Tool>& tools) {
    for (const Tool& t : tools) {
        if (auto full = FindOnPath(t.program)) return std::make_pair(*full, &t);
    }
    return std::nullopt;
}

int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool ExitedWell(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops the child and collects it.
void KillAndReap(pid_t pid) {
    int status = 0;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child until the deadline; past it the child is killed. True when it exited
// with status 0 in time.
bool Reap(pid_t pid, Clock::time_point deadline, bool usePidFd) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ExitedWell(status);
    if (r < 0) return false;

    // A process descriptor turns the wait into one bounded poll.
    UniqueFd pidFd(usePidFd ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
    if (pidFd.Valid()) {
        for (;;) {
            pollfd p{pidFd.Get(), POLLIN, 0};
            const int pr = ::poll(&p, 1, MillisLeft(deadline));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) break;  // out of time (or the poll failed)
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) return ExitedWell(status);
            if (w < 0) return false;
        }
        KillAndReap(pid);
        return false;
    }

    // Without one (a kernel before 5.3, or a filter that refuses the call) a thread of ours
    // waits for the child and tells us through an eventfd, which we poll until the deadline.
    // (A pipe the child inherits would not do: clipboard programs leave a child behind that
    // keeps the clipboard, and it would hold the pipe open.)
    UniqueFd done(::eventfd(0, EFD_CLOEXEC));
    if (!done.Valid()) {
        KillAndReap(pid);
        return false;
    }
    int waited = 0;
    std::thread waiter;
    try {
        waiter = std::thread([pid, &waited, fd = done.Get()] {
            while (::waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        });
    } catch (const std::system_error&) {
        KillAndReap(pid);
        return false;
    }
    bool exited = false;
    for (;;) {
        pollfd p{done.Get(), POLLIN, 0};
        const int pr = ::poll(&p, 1, MillisLeft(deadline));
        if (pr < 0 && errno == EINTR) continue;
        exited = pr > 0;
        break;
    }
    // Out of time: the kill ends the waiter's wait.
    if (!exited) ::kill(pid, SIGKILL);
    waiter.join();
    return exited && ExitedWell(waited);
}

// Runs the tool with input on its standard input (when given) and its standard output captured
// into *out (when given); everything else goes to the null device. True when it succeeded in
// time.
bool RunBounded(const std::string& path, const Tool& tool, const std::string_view* input,
                std::string* out, std::chrono::milliseconds limit, bool usePidFd) {
    const Clock::time_point deadline = Clock::now() + limit;
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.Valid()) return false;
    // The input goes through a socket so that a program that quits early cannot raise SIGPIPE.
    UniqueFd inOurs, inTheirs, outOurs, outTheirs;
    if (input) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        inOurs.Reset(sv[0]);
        inTheirs.Reset(sv[1]);
        ::shutdown(inTheirs.Get(), SHUT_WR);
    }
    if (out) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        outOurs.Reset(fds[0]);
        outTheirs.Reset(fds[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input ? inTheirs.Get() : devNull.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out ? outTheirs.Get() : devNull.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, devNull.Get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.program));
    for (const std::string& a : tool.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    inTheirs.Reset();
    outTheirs.Reset();

    bool ok = true;
    if (input) {
        std::size_t done = 0;
        while (ok && done < input->size()) {
            pollfd p{inOurs.Get(), POLLOUT, 0};
            const int pr = ::poll(&p, 1, MillisLeft(deadline));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) {
                ok = false;  // out of time, or the poll failed
                break;
            }
            const ssize_t n = ::send(inOurs.Get(), input->data() + done, input->size() - done,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                ok = false;
        }
        inOurs.Reset();  // end of input
    }
    if (out && ok) {
        constexpr std::size_t maxOut = 4 * 1024 * 1024;
        char buf[4096];
        for (;;) {
            pollfd p{outOurs.Get(), POLLIN, 0};
            const int pr = ::poll(&p, 1, MillisLeft(deadline));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) {
                ok = false;
                break;
            }
            const ssize_t n = ::read(outOurs.Get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (out->size() < maxOut) out->append(buf, static_cast<std::size_t>(n));
        }
    }
    outOurs.Reset();
    const bool exitedWell = Reap(pid, ok ? deadline : Clock::now(), usePidFd);
    return ok && exitedWell;
}

}  // namespace

bool Clipboard::Write(std::string_view text) const {
    const auto tool = FindTool(CopyTools());
    if (!tool) return false;
    return RunBounded(tool->first, *tool->second, &text, nullptr, limit_, usePidFd_);
}

std::string Clipboard::Read() const {
    std::string out;
    Read(&out);
    return out;
}

bool Clipboard::Read(std::string* text) const {
    text->clear();
    const auto tool = FindTool(PasteTools());
    if (!tool) return false;
    std::string out;
    if (!RunBounded(tool->first, *tool->second, nullptr, &out, limit_, usePidFd_)) return false;
    out.resize(utf8::CutPoint(out, 4 * 1024 * 1024));
    *text = std::move(out);
    return true;
}

const Clipboard& SystemClipboard() {
    static const Clipboard clipboard;
    return clipboard;
}

}  // namespace platform
