#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"

extern char** environ;

namespace platform {

namespace {

// The places execvp would try for program, in order.
std::vector<std::string> Candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> out;
    if (program.empty()) return out;
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        // An empty element means the current folder.
        out.push_back(dir.empty() ? program : dir + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// In the child: puts fd at target and makes sure it survives exec. Async-signal-safe only.
bool Place(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      waited_(std::exchange(other.waited_, false)),
      program_(std::move(other.program_)),
      startError_(std::move(other.startError_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (Started() && !waited_) Wait();
        pid_ = std::exchange(other.pid_, -1);
        waited_ = std::exchange(other.waited_, false);
        program_ = std::move(other.program_);
        startError_ = std::move(other.startError_);
    }
    return *this;
}

Process::~Process() {
    if (Started() && !waited_) Wait();
}

Process Process::Start(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, -1, -1);
}

namespace {

// The argument vector for exec: program, then args. Points into the strings given.
std::vector<char*> ArgVector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In the child after vfork: async-signal-safe calls only, nothing allocated. Handled signals go
// back to their defaults, as the exec would do; then the program starts with no blocked signals
// and with SIGPIPE at its default, whatever this process does with them. A failed exec is
// reported through errFd.
[[noreturn]] void ExecChild(const std::vector<std::string>& paths, char* const* argv,
                            const int (&stdio)[3], int errFd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
            ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    int err = 0;
    if (!Place(stdio[0], 0) || !Place(stdio[1], 1) || !Place(stdio[2], 2)) {
        err = errno;
    } else {
        bool denied = false;
        for (const std::string& path : paths) {
            ::execve(path.c_str(), argv, environ);
            err = errno;
            if (err == EACCES) {
                denied = true;
            } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                       err != ETIMEDOUT) {
                break;
            }
        }
        // As execvp: a candidate that exists but may not be run is the better answer.
        if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
    }
    [[maybe_unused]] ssize_t n = ::write(errFd, &err, sizeof err);
    ::_exit(127);
}

// Starts the child; its pid, or -1 with errno set.
//
// Signals stay blocked from before the vfork until the child has dropped our handlers: one
// arriving in between would otherwise run them in the child (giving the shared terminal back
// from there, say).
//
// vfork, not fork: the child borrows this process's memory until its exec instead of copying its
// page tables (a fork and exec cost 4.7 ms against 1.8 ms here for a process of the installer's
// size, and a copy commits the memory twice on a small machine). This thread waits meanwhile;
// the child only makes system calls on its own stack frames below this one, writes nothing of
// ours but errno and ends in exec or _exit. Where vfork is a fork (under an emulator, say)
// everything here holds all the same.
pid_t VforkExec(const std::vector<std::string>& paths, char* const* argv, const int (&stdio)[3],
                int errFd) {
    sigset_t allSignals, oldMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &oldMask);
    const pid_t pid = ::vfork();
    if (pid == 0) ExecChild(paths, argv, stdio, errFd);
    const int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = forkErr;
    return pid;
}

// The exec's errno the child reported through errRead, 0 when the exec succeeded (it closed the
// pipe). A child whose exec failed is reaped here.
int AwaitExec(int errRead, pid_t pid) {
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errRead, &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof childErr)) return 0;
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childErr;
}

}  // namespace

Process Process::Spawn(const std::string& program, const std::vector<std::string>& args, int inFd,
                       int outFd) {
    Process p;
    p.program_ = program;
    auto fail = [&](const char* what, int err) {
        p.startError_ = std::string(what) + " " + program + ": " + ErrnoText(err);
        return std::move(p);
    };

    // Everything the child needs is prepared here: after vfork it may not allocate.
    const std::vector<std::string> paths = Candidates(program);
    if (paths.empty()) return fail("start", ENOENT);
    const std::vector<char*> argv = ArgVector(program, args);
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0) return fail("open /dev/null for", errno);
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("start", errno);
    UniqueFd errRead(fds[0]), errWrite(fds[1]);
    const int stdio[3] = {inFd >= 0 ? inFd : devNull.Get(), outFd >= 0 ? outFd : devNull.Get(),
                          devNull.Get()};

    const pid_t pid = VforkExec(paths, argv.data(), stdio, errWrite.Get());
    if (pid < 0) return fail("start", errno);

    errWrite.Close();
    if (const int childErr = AwaitExec(errRead.Get(), pid)) return fail("start", childErr);
    p.pid_ = pid;
    return p;
}

ProcessEnd Process::Wait() {
    ProcessEnd end;
    if (!Started()) {
        end.error = startError_.empty() ? "start: no program" : startError_;
        return end;
    }
    if (waited_) {
        end.kind = ProcessEnd::Kind::WaitFailed;
        end.error = "wait " + program_ + ": " + ErrnoText(ECHILD);
        return end;
    }
    waited_ = true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        end.kind = ProcessEnd::Kind::WaitFailed;
        end.error = "wait " + program_ + ": " + ErrnoText(errno);
    } else if (WIFEXITED(status)) {
        end.kind = ProcessEnd::Kind::Exited;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.kind = ProcessEnd::Kind::Signaled;
        end.code = WTERMSIG(status);
    } else {
        end.kind = ProcessEnd::Kind::WaitFailed;
        end.error = "wait " + program_ + ": unexpected status";
    }
    return end;
}

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Polls fd for events until the deadline; true when they came in time.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int pr = ::poll(&p, 1, MillisLeft(deadline));
        if (pr < 0 && errno == EINTR) continue;
        return pr > 0;
    }
}

}  // namespace

ProcessEnd Process::WaitUntil(Clock::time_point deadline, bool usePidFd) {
    if (!Started() || waited_) return Wait();
    bool ended = false;
    UniqueFd pidFd(usePidFd ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1);
    if (pidFd.Valid()) {
        // Readable once the child has ended.
        ended = PollUntil(pidFd.Get(), POLLIN, deadline);
        if (!ended) ::kill(pid_, SIGKILL);
    } else {
        // A thread of ours waits for the child's end without reaping it (WNOWAIT), so the pid
        // stays the child's until the Wait below, even when the kill comes late; the eventfd
        // tells this thread. (A pipe the child inherits would not do: clipboard programs leave
        // a child behind that keeps the clipboard, and it would hold the pipe open.)
        UniqueFd done(::eventfd(0, EFD_CLOEXEC));
        std::thread waiter;
        if (done.Valid()) {
            try {
                waiter = std::thread([pid = pid_, fd = done.Get()] {
                    siginfo_t info{};
                    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 &&
                           errno == EINTR) {
                    }
                    const std::uint64_t one = 1;
                    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
                });
            } catch (const std::system_error&) {
            }
        }
        // No thread: nothing can wait in time, so the child is stopped now.
        if (waiter.joinable()) ended = PollUntil(done.Get(), POLLIN, deadline);
        // Out of time: the kill ends the waiter's wait.
        if (!ended) ::kill(pid_, SIGKILL);
        if (waiter.joinable()) waiter.join();
    }
    ProcessEnd end = Wait();
    if (!ended) {
        end.kind = ProcessEnd::Kind::Stopped;
        end.error = "stop " + program_ + ": still running at its time limit";
    }
    return end;
}

ProcessEnd Run(const std::string& program, const std::vector<std::string>& args) {
    Process p = Process::Start(program, args);
    return p.Wait();
}

ProcessEnd RunCapture(const std::string& program, const std::vector<std::string>& args,
                      std::string* out, std::size_t maxOutput) {
    out->clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ProcessEnd end;
        end.error = "start " + program + ": " + ErrnoText(errno);
        return end;
    }
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    Process p = Process::Spawn(program, args, -1, writeEnd.Get());
    // Only the child may hold the write end now, so the reads below end when it does.
    writeEnd.Close();
    if (!p.Started()) return p.Wait();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t keep = std::min(static_cast<std::size_t>(n), maxOutput - out->size());
        out->append(buf, keep);
    }
    return p.Wait();
}

}  // namespace platform

namespace platform {

namespace {

// Hands all of data to the socket fd by the deadline. "" or why not.
std::string SendAll(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (!PollUntil(fd, POLLOUT, deadline)) return "its input was not taken in time";
        const ssize_t n =
            ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return "its input was not taken: " + ErrnoText(errno);
        }
    }
    return "";
}

// Reads fd to its end by the deadline into *out, keeping at most maxOutput bytes. "" or why not.
std::string ReadAll(int fd, std::string* out, std::size_t maxOutput, Clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        if (!PollUntil(fd, POLLIN, deadline)) return "its output did not end in time";
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "read its output: " + ErrnoText(errno);
        if (n == 0) return "";
        const std::size_t keep =
            std::min(static_cast<std::size_t>(n), maxOutput - std::min(maxOutput, out->size()));
        out->append(buf, keep);
    }
}

}  // namespace

ProcessEnd BoundedRun::Run(const std::string& program, const std::vector<std::string>& args) const {
    const Clock::time_point deadline = Clock::now() + limit;
    if (output) output->clear();
    auto notStarted = [&](int err) {
        ProcessEnd end;
        end.error = "start " + program + ": " + ErrnoText(err);
        return end;
    };
    UniqueFd inOurs, inTheirs, outOurs, outTheirs;
    if (input) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return notStarted(errno);
        inOurs.Reset(sv[0]);
        inTheirs.Reset(sv[1]);
        ::shutdown(inTheirs.Get(), SHUT_WR);
    }
    if (output) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return notStarted(errno);
        outOurs.Reset(fds[0]);
        outTheirs.Reset(fds[1]);
    }
    Process p = Process::Spawn(program, args, inTheirs.Get(), outTheirs.Get());
    // Only the child may hold its ends now, so the reads below end when it does.
    inTheirs.Reset();
    outTheirs.Reset();
    if (!p.Started()) return p.Wait();

    std::string fault;
    if (input) fault = SendAll(inOurs.Get(), *input, deadline);
    inOurs.Reset();  // end of input
    if (output && fault.empty()) fault = ReadAll(outOurs.Get(), output, maxOutput, deadline);
    outOurs.Reset();
    ProcessEnd end = p.WaitUntil(fault.empty() ? deadline : Clock::now(), usePidFd);
    if (!fault.empty()) {
        end.kind = ProcessEnd::Kind::Stopped;
        end.error = program + ": " + fault;
    }
    return end;
}

std::optional<std::string> FindProgram(const std::string& program) {
    for (const std::string& path : Candidates(program)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

}  // namespace platform
