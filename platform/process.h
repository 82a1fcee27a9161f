#pragma once
// Runs other programs. Children get the null device as standard input, output and error (only a
// captured run connects standard output to a pipe, only a bounded run with input standard input
// to a socket); they inherit the environment and the current folder. A program name without "/"
// is looked up in PATH, as execvp does; a name with "/" is used unchanged. Safe to call from any
// thread: between vfork and exec the child makes only async-signal-safe calls.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errno_text.h"  // the error texts of a start or a wait

namespace platform {

// How a run of a program ended.
struct ProcessEnd {
    enum class Kind {
        NotStarted,  // the program could not be started (error says why)
        Exited,      // it exited; code is its exit status
        Signaled,    // a signal ended it; code is the signal number
        WaitFailed,  // it started, but waiting for it failed (error says why)
        Stopped,     // we killed it: past its deadline, or it did not take its input (error says)
    };
    Kind kind = Kind::NotStarted;
    int code = 0;
    std::string error;

    bool Exited() const { return kind == Kind::Exited; }
    bool Signaled() const { return kind == Kind::Signaled; }
    // Exited with status 0.
    bool Success() const { return kind == Kind::Exited && code == 0; }
};

// A started child. Wait once for its end; a handle that is dropped without waiting waits in its
// destructor, so no child is left behind unreaped.
class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    // Starts program with args (not counting the program itself; it becomes argv[0]). Check
    // Started(); when it is false, StartError() says why.
    static Process Start(const std::string& program, const std::vector<std::string>& args);

    bool Started() const { return pid_ > 0; }
    const std::string& StartError() const { return startError_; }
    pid_t Pid() const { return pid_; }

    // Waits until the child ends. A handle that never started answers NotStarted with the start
    // error; a second call answers WaitFailed.
    ProcessEnd Wait();

    // Waits until the child ends or the deadline passes; past it the child is killed, reaped,
    // and the end is Stopped. The wait polls a process descriptor; without one (usePidFd false,
    // a kernel before 5.3, a filter refusing pidfd_open) a thread of ours waits for the child
    // and signals an eventfd that is polled instead.
    ProcessEnd WaitUntil(std::chrono::steady_clock::time_point deadline, bool usePidFd = true);

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string program_;
    std::string startError_;

    // Starts program with standard input on inFd and standard output on outFd (the null device
    // for either when it is < 0).
    static Process Spawn(const std::string& program, const std::vector<std::string>& args, int inFd,
                         int outFd);
    friend ProcessEnd RunCapture(const std::string&, const std::vector<std::string>&, std::string*,
                                 std::size_t);
    friend struct BoundedRun;
};

// Starts program and waits for its end.
ProcessEnd Run(const std::string& program, const std::vector<std::string>& args);

// Starts program with its standard output captured into *out (at most maxOutput bytes are
// kept; the rest is read and dropped so the child never blocks), and waits for its end.
ProcessEnd RunCapture(const std::string& program, const std::vector<std::string>& args,
                      std::string* out, std::size_t maxOutput = 64 * 1024);

// A run that may not take longer than limit, for programs that may hang (the clipboard's).
struct BoundedRun {
    // Bytes for the program's standard input (the null device when none). They go through a
    // socket, so a program that quits before taking them is a failed run, not a SIGPIPE here.
    std::optional<std::string_view> input;
    // The program's standard output is captured here when set (at most maxOutput bytes kept, the
    // rest read and dropped); the null device otherwise.
    std::string* output = nullptr;
    std::size_t maxOutput = 64 * 1024;
    // From the start to the end of the wait, input and output included.
    std::chrono::milliseconds limit{2000};
    // false: wait as on a kernel without process descriptors.
    bool usePidFd = true;

    // Starts program and waits for its end within the limit. A program that does not take all
    // of its input or is still running at the limit is killed: Stopped.
    ProcessEnd Run(const std::string& program, const std::vector<std::string>& args) const;
};

// The file program names (the first runnable regular file along PATH for a bare name, as a
// start would find it; the name itself when it holds a "/" and is runnable), or nothing.
std::optional<std::string> FindProgram(const std::string& program);

}  // namespace platform
