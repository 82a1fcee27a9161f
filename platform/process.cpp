#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

namespace {}  // namespace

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

    if (program.empty()) return fail("start", ENOENT);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0) return fail("open /dev/null for", errno);
    const int out = outFd >= 0 ? outFd : devNull.Get();

    // posix_spawn starts the child without copying this process (a vfork-like clone, so no
    // memory is committed twice on a small machine) and answers the exec's error itself. It
    // keeps every signal blocked until the child has put each handled signal back to its
    // default, so none of our handlers runs in the child; SIGPIPE goes to its default too, and
    // the program starts with no signal blocked.
    posix_spawn_file_actions_t actions;
    if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) return fail("start", err);
    posix_spawnattr_t attr;
    if (int err = ::posix_spawnattr_init(&attr); err != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return fail("start", err);
    }
    sigset_t noSignals, pipeOnly;
    sigemptyset(&noSignals);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    int setupErr = ::posix_spawn_file_actions_adddup2(&actions, devNull.Get(), 0);
    if (setupErr == 0) setupErr = ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (setupErr == 0) setupErr = ::posix_spawn_file_actions_adddup2(&actions, devNull.Get(), 2);
    if (setupErr == 0)
        setupErr =
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (setupErr == 0) setupErr = ::posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    if (setupErr == 0) setupErr = ::posix_spawnattr_setsigmask(&attr, &noSignals);

    // posix_spawnp searches PATH as execvp does (skipping what cannot run, and naming a
    // candidate that exists but may not be run over one that is missing), without ever handing
    // a file that is no program to the shell.
    pid_t pid = -1;
    int err = setupErr;
    if (setupErr == 0)
        err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return fail("start", err);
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
