#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::string ErrnoText(int err) {
    char buf[128];
    // The GNU form: answers a pointer to the text, which may or may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? text : "error " + std::to_string(err);
}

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
    return Spawn(program, args, -1);
}

Process Process::Spawn(const std::string& program, const std::vector<std::string>& args,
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
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0) return fail("open /dev/null for", errno);
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("start", errno);
    UniqueFd errRead(fds[0]), errWrite(fds[1]);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);

    // Signals stay blocked from before the vfork until the child has dropped our handlers: one
    // arriving in between would otherwise run them in the child (giving the shared terminal back
    // from there, say).
    //
    // vfork, not fork: the child borrows this process's memory until its exec instead of
    // copying its page tables (a fork and exec cost 4.7 ms against 1.8 ms here for a process of
    // the installer's size, and a copy commits the memory twice on a small machine). This
    // thread waits meanwhile; the child only makes system calls on its own stack frames below
    // this one, writes nothing of ours but errno and ends in exec or _exit. Where vfork is a
    // fork (under an emulator, say) everything here holds all the same.
    sigset_t allSignals, oldMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &oldMask);
    pid_t pid = ::vfork();
    if (pid != 0) {
        const int forkErr = errno;
        ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        errno = forkErr;
    }
    if (pid < 0) return fail("start", errno);
    if (pid == 0) {
        // Child: async-signal-safe calls only. Handled signals go back to their defaults, as the
        // exec would do; then the program starts with no blocked signals and with SIGPIPE at its
        // default, whatever this process does with them.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
                ::sigaction(sig, &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        int err = 0;
        const int out = outFd >= 0 ? outFd : devNull.Get();
        if (!Place(devNull.Get(), 0) || !Place(out, 1) || !Place(devNull.Get(), 2)) {
            err = errno;
        } else {
            bool denied = false;
            for (const std::string& path : paths) {
                ::execve(path.c_str(), argv.data(), environ);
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
        ssize_t n = ::write(errWrite.Get(), &err, sizeof err);
        (void)n;
        ::_exit(127);
    }

    errWrite.Close();
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errRead.Get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        // The exec failed: reap the child, which exits at once.
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail("start", childErr);
    }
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
    Process p = Process::Spawn(program, args, writeEnd.Get());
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
