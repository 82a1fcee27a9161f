/*
 * Starts real programs, mostly short /bin/sh scripts, and checks how their end is reported in a
 * ProcessEnd: its kind, its code and, when nothing ran, its error text. A Process is started first
 * and waited for later, while Run, RunCapture and BoundedRun do both in one call and may collect
 * output. The scripts turn what a child sees, such as its arguments or descriptors, into output or
 * an exit status that the test can compare. PATH, signal handlers and the process group belong to
 * the whole process, so the tests that change them need care with threads and with restoring the
 * old state.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using Kind = ProcessEnd::Kind;

TEST(Process, EndsAreTold) {
    // The meaning of code depends on kind: an exit status for Exited, a signal number for
    // Signaled. 255 is the largest status that an exit can pass on.
    static const struct {
        const char* script;
        Kind kind;
        int code;
    } cases[] = {
        {"exit 0", Kind::Exited, 0},
        {"exit 1", Kind::Exited, 1},
        {"exit 2", Kind::Exited, 2},
        {"exit 255", Kind::Exited, 255},
        {"kill -TERM $$", Kind::Signaled, SIGTERM},
        {"kill -KILL $$", Kind::Signaled, SIGKILL},
    };
    for (const auto& c : cases) {
        ProcessEnd end = platform::Run("/bin/sh", {"-c", c.script});
        EXPECT_EQ(end.kind, c.kind) << c.script << ": " << end.error;
        EXPECT_EQ(end.code, c.code) << c.script;
        // Success needs both a normal exit and status 0, so a child killed by a signal never
        // counts, whatever its number.
        EXPECT_EQ(end.Success(), c.kind == Kind::Exited && c.code == 0) << c.script;
    }
}

TEST(Process, AFailedStartIsNotAnExitStatus) {
    kmtest::TempDir dir;
    // Mode 0644 has no execute bit, so running the file is refused even to root.
    kmtest::WriteFile(dir / "not-runnable", "#!/bin/sh\nexit 0\n", 0644);
    static const struct {
        const char* name;
        const char* errorPart;
    } cases[] = {
        {"/nonexistent/km-program", "No such file or directory"},
        {"km-no-such-program-on-the-path", "No such file or directory"},
        {"", "No such file or directory"},
        {"not-runnable", "Permission denied"},
    };
    for (const auto& c : cases) {
        std::string program = c.name;
        // A bare name would be looked up in PATH and give the "No such file" error; the full path
        // reaches the file itself.
        if (program == "not-runnable") program = dir / program;
        Process p = Process::Start(program, {"x"});
        EXPECT_FALSE(p.Started()) << program;
        EXPECT_NE(p.StartError().find(c.errorPart), std::string::npos) << p.StartError();
        // Waiting on a handle that never started is allowed: it returns the start error again, as
        // kind NotStarted.
        ProcessEnd end = p.Wait();
        EXPECT_EQ(end.kind, Kind::NotStarted) << program;
        EXPECT_EQ(end.error, p.StartError());

        ProcessEnd run = platform::Run(program, {});
        EXPECT_EQ(run.kind, Kind::NotStarted) << program;
        EXPECT_FALSE(run.Success());
    }
}

TEST(Process, ArgumentsArePassedUnchanged) {
    std::string out;
    // After -c and the script, sh takes "zero" as $0 and the rest as "$@", and printf repeats its
    // format for each argument. The empty string must survive as [], and * and $HOME would come
    // out expanded if another shell had read them on the way.
    ProcessEnd end = platform::RunCapture(
        "/bin/sh", {"-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "*", "$HOME"}, &out);
    ASSERT_TRUE(end.Success()) << end.error;
    EXPECT_EQ(out, "[zero][a b][][*][$HOME]");
}

TEST(Process, CapturesStandardOutputOnly) {
    // The old content shows that a capture replaces the string and does not append to it.
    std::string out = "old";
    ProcessEnd end =
        platform::RunCapture("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, &out);
    EXPECT_EQ(end.kind, Kind::Exited);
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(out, "out\n");
}

TEST(Process, CaptureKeepsAtMostTheLimitAndStillWaits) {
    std::string out;
    // Much more than a pipe holds: the child must not block on a full pipe.
    ProcessEnd end = platform::RunCapture(
        "/bin/sh", {"-c", "i=0; while [ $i -lt 2000 ]; do echo 0123456789abcdef; i=$((i+1)); done"},
        &out, 100);
    // Reaching the limit is not a failure: the rest of the output is dropped and the child still
    // ends by itself with status 0.
    EXPECT_TRUE(end.Success()) << end.error;
    EXPECT_EQ(out.size(), 100u);
}

TEST(Process, IdThroughTheSearchPath) {
    std::string out;
    // The name has no slash, so it is found through PATH. id -u prints the effective user id,
    // hence geteuid below.
    ProcessEnd end = platform::RunCapture("id", {"-u"}, &out);
    ASSERT_TRUE(end.Success()) << end.error;
    EXPECT_EQ(out, std::to_string(geteuid()) + "\n");
}

TEST(Process, StandardStreamsAreTheNullDevice) {
    // $$ stays the main shell's pid even inside $( ), so readlink sees that shell's descriptors
    // and not those of the substitution, whose standard output is a pipe.
    ProcessEnd end =
        platform::Run("/bin/sh", {"-c",
                                  "for fd in 0 1 2; do "
                                  "[ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 9; "
                                  "done"});
    EXPECT_TRUE(end.Success()) << "kind " << static_cast<int>(end.kind) << " code " << end.code;

    std::string out;
    // Capturing replaces standard output but leaves standard input on the null device: read meets
    // the end at once, sets x to nothing and returns 1.
    end = platform::RunCapture("/bin/sh", {"-c", "read x; echo \"[$x] $?\""}, &out);
    EXPECT_TRUE(end.Success());
    EXPECT_EQ(out, "[] 1\n");
}

// Sets PATH for one test and puts it back.
class PathEnv {
  public:
    explicit PathEnv(const std::string& value) {
        const char* old = getenv("PATH");
        had_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had_) old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~PathEnv() {
        if (had_) {
            setenv("PATH", old_.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

  private:
    // Tells an unset PATH from an empty one, so that the destructor removes the variable where
    // there was none.
    bool had_ = false;
    std::string old_;
};

TEST(Process, SearchPathSkipsWhatCannotRun) {
    kmtest::TempDir dir;
    kmtest::WriteFile(dir / "a/kmprobe", "#!/bin/sh\nexit 5\n", 0644);  // not runnable
    kmtest::WriteFile(dir / "b/kmprobe", "#!/bin/sh\nexit 7\n", 0755);
    kmtest::WriteFile(dir / "c/kmprobe", "#!/bin/sh\nexit 8\n", 0755);
    {
        // The search must pass a missing directory and a file without execute permission, then
        // stop at the first that runs: status 7 from b, not 8 from c.
        PathEnv env(dir / "missing" + ":" + dir / "a" + ":" + dir / "b" + ":" + dir / "c");
        ProcessEnd end = platform::Run("kmprobe", {});
        EXPECT_EQ(end.kind, Kind::Exited) << end.error;
        EXPECT_EQ(end.code, 7);
    }
    {
        // Found, but not runnable anywhere: the permission error, not "not found".
        PathEnv env(dir / "a");
        ProcessEnd end = platform::Run("kmprobe", {});
        EXPECT_EQ(end.kind, Kind::NotStarted);
        EXPECT_NE(end.error.find("Permission denied"), std::string::npos) << end.error;
    }
}

TEST(Process, StartNowWaitLater) {
    kmtest::TempDir dir;
    const std::string flag = dir / "go";
    // The child waits for a file that the test makes only after Start has returned.
    Process p = Process::Start(
        "/bin/sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done; exit 4", "sh", flag});
    ASSERT_TRUE(p.Started()) << p.StartError();
    EXPECT_GT(p.Pid(), 0);
    // Releases the child. If Start waited for the child to end, this line would never be reached.
    kmtest::WriteFile(flag, "");
    ProcessEnd end = p.Wait();
    EXPECT_EQ(end.kind, Kind::Exited);
    EXPECT_EQ(end.code, 4);
    // The first Wait has used up the child's status, so a second one reports a failure and does
    // not repeat the old result.
    EXPECT_EQ(p.Wait().kind, Kind::WaitFailed);
}

TEST(Process, DroppedHandleReapsItsChild) {
    // Declared outside the block because it is needed after both handles are gone.
    pid_t pid;
    {
        Process p = Process::Start("/bin/sh", {"-c", "exit 0"});
        ASSERT_TRUE(p.Started());
        pid = p.Pid();
        // Moving hands the child over: the source no longer counts as started, so one handle alone
        // is left to reap it.
        Process moved = std::move(p);
        EXPECT_FALSE(p.Started());
        EXPECT_EQ(moved.Pid(), pid);
    }
    // Reaped: the pid is no longer a child of ours.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    // An unreaped child would have made waitpid return its pid, and a running one 0.
    EXPECT_EQ(errno, ECHILD);
}

// The threads all exist before the first start and until the last capture ends. Under
// qemu-user a vfork is a fork, and a thread that starts or ends meanwhile can leave the
// emulator's allocator locked in the child, which then hangs before its exec.
TEST(Process, ConcurrentCapturesGetTheirOwnOutput) {
    constexpr int Count = 6;
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // nothing is reallocated under them.
    std::vector<std::string> outs(Count);
    std::vector<ProcessEnd> ends(Count);
    std::latch started(Count), finished(Count);
    std::vector<std::thread> threads;
    for (int t = 0; t < Count; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t, &outs, &ends, &started, &finished] {
            started.arrive_and_wait();
            // The sleep makes the children overlap, so output that went to the wrong pipe would
            // show up.
            ends[t] = platform::RunCapture(
                "/bin/sh", {"-c", "sleep 0.05; echo $1", "sh", std::to_string(t)}, &outs[t]);
            finished.arrive_and_wait();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < Count; ++t) {
        EXPECT_TRUE(ends[t].Success()) << ends[t].error;
        EXPECT_EQ(outs[t], std::to_string(t) + "\n");
    }
}

// A bounded run: bytes on standard input, output kept up to a bound, and a program that hangs
// or will not take its input stopped, with or without process descriptors.
TEST(Process, BoundedRunFeedsCapturesAndStops) {
    using namespace std::chrono_literals;
    // 1 << 20 is 1048576 bytes, the count that wc -c must print. That is more than a pipe holds by
    // default, so the input cannot be written in one go before the child reads.
    const std::string big(1 << 20, 'x');
    static const struct {
        const char* what;
        // With exec, sleep takes the shell's place, so there is a single process to stop.
        const char* script;
        std::optional<std::string_view> input;
        std::size_t maxOutput;
        // 20s is far more than those scripts need, so the limit does not decide their result;
        // 200ms is far less than sleep 30.
        std::chrono::milliseconds limit;
        // A program that exits without taking its input is expected as Stopped, even though its
        // own status was 0.
        Kind kind;
        int code;
        std::string output;
    } cases[] = {
        {"input to output", "cat; exit 3", "one\ntwo", 1024, 20s, Kind::Exited, 3, "one\ntwo"},
        {"output cut at the bound", "printf 0123456789abcdef", std::nullopt, 10, 20s, Kind::Exited,
         0, "0123456789"},
        {"no input: the null device", "read x; echo \"[$x] $?\"", std::nullopt, 1024, 20s,
         Kind::Exited, 0, "[] 1\n"},
        {"all of a large input", "wc -c", big, 1024, 20s, Kind::Exited, 0, "1048576\n"},
        {"input not taken", "exit 0", big, 1024, 20s, Kind::Stopped, 0, ""},
        {"hangs", "exec sleep 30", std::nullopt, 1024, 200ms, Kind::Stopped, 0, ""},
        {"hangs after output", "echo text; exec sleep 30", std::nullopt, 1024, 200ms, Kind::Stopped,
         0, "text\n"},
        {"hangs before taking input", "exec sleep 30", big, 1024, 200ms, Kind::Stopped, 0, ""},
    };
    for (const bool usePidFd : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (usePidFd ? "" : ", no process descriptors"));
            std::string out = "old";
            BoundedRun run;
            run.input = c.input;
            run.output = &out;
            run.maxOutput = c.maxOutput;
            run.limit = c.limit;
            run.usePidFd = usePidFd;
            const ProcessEnd end = run.Run("/bin/sh", {"-c", c.script});
            EXPECT_EQ(end.kind, c.kind) << end.error;
            // A stopped program has no exit status of its own to compare.
            if (c.kind == Kind::Exited) {
                EXPECT_EQ(end.code, c.code);
                EXPECT_EQ(out, c.output);
            }
        }
    }
}

// The file a start would run, found before starting it.
TEST(Process, FindProgramFollowsTheSearchPath) {
    kmtest::TempDir dir;
    kmtest::WriteFile(dir / "a/kmprobe", "#!/bin/sh\nexit 5\n", 0644);  // not runnable
    kmtest::WriteFile(dir / "b/kmprobe", "#!/bin/sh\nexit 7\n", 0755);
    kmtest::WriteFile(dir / "c/kmprobe", "#!/bin/sh\nexit 8\n", 0755);
    PathEnv env(dir / "missing" + ":" + dir / "a" + ":" + dir / "b" + ":" + dir / "c");
    EXPECT_EQ(FindProgram("kmprobe"), std::optional<std::string>(dir / "b/kmprobe"));
    // A name with a slash bypasses PATH: c is returned although b comes first in the search. It
    // must still be runnable, as the next line shows for a.
    EXPECT_EQ(FindProgram(dir / "c/kmprobe"), std::optional<std::string>(dir / "c/kmprobe"));
    EXPECT_EQ(FindProgram(dir / "a/kmprobe"), std::nullopt);
    EXPECT_EQ(FindProgram("km-no-such-program"), std::nullopt);
    EXPECT_EQ(FindProgram(""), std::nullopt);
}

// A signal that reaches a child before its program runs meets the default action, never this
// process's handler: ours would, say, give the shared terminal back from inside the child.
std::atomic<pid_t> g_parentPid{0};
// Write end of the pipe on which a child leaves its mark. It must be set before the handler is
// installed.
int g_markFd = -1;

void MarkIfInChild(int) {
    // getpid gives the child's own pid even when the handler was inherited, so a difference means
    // that this is a child.
    if (::getpid() != g_parentPid.load()) {
        const char c = 'c';
        [[maybe_unused]] ssize_t n = ::write(g_markFd, &c, 1);
    }
}

TEST(Process, ChildNeverRunsOurSignalHandlers) {
    // An empty string means success; any other text says what went wrong.
    const std::string result = kmtest::InChild([]() -> std::string {
        // A process group of our own, so the signals reach only us and our children.
        if (::setpgid(0, 0) != 0) return "setpgid failed";
        int fds[2];
        // Without O_NONBLOCK the final read would wait forever in the good case, when nothing was
        // written. O_CLOEXEC keeps the pipe out of the programs that are run.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return "pipe failed";
        g_markFd = fds[1];
        g_parentPid = ::getpid();
        struct sigaction sa {};
        sa.sa_handler = MarkIfInChild;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGUSR1, &sa, nullptr);
        // A long search path keeps each child between fork and exec for a while.
        std::string path;
        for (int i = 0; i < 2000; ++i) path += "/nonexistent/" + std::to_string(i) + ":";
        ::setenv("PATH", (path + "/bin:/usr/bin").c_str(), 1);
        std::atomic<bool> stop{false};
        // kill with pid 0 signals the whole process group, this process included; there the
        // handler finds its own pid and writes nothing.
        std::thread hammer([&] {
            while (!stop) {
                ::kill(0, SIGUSR1);
                sched_yield();
            }
        });
        // The results are not checked, since SIGUSR1 with its default action may end a child
        // before or after its exec.
        for (int i = 0; i < 20; ++i) platform::Run("true", {});
        stop = true;
        // The hammer must end before the lambda returns, because it uses stop by reference.
        hammer.join();
        char buf[64];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        return n > 0 ? "a child ran the handler" : "";
    });
    EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace platform
