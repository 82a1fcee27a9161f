// The terminal is given back on every way out: the probe program takes over a pseudo-terminal
// and is then stopped by a key, a signal, a fatal error or an uncaught exception; afterwards the
// terminal's modes (stty -g) must be what they were before it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const Probe = KM_TEST_BINARY_DIR "/tests/term_probe";
const char* const Emulator = KM_TEST_EMULATOR;
constexpr char Ready[] = "KM-PROBE-READY";
constexpr char Leave[] = "\x1b[?1049l";

std::string SttyG(const std::string& tty) {
    std::string cmd = "stty -g < " + tty;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    return rc == 0 ? out : "stty failed: " + out;
}

class ProbeRun {
  public:
    ProbeRun() {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 24;
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ttyName_ = ttyname(slave_);
    }
    ~ProbeRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    const std::string& Tty() const { return ttyName_; }
    const std::string& Output() const { return out_; }

    // Starts the probe with the pty as its controlling terminal and waits until it has taken
    // the terminal over.
    bool Start() {
        if (master_ < 0) return false;
        std::vector<const char*> argv;
        if (Emulator[0] != '\0') argv.push_back(Emulator);
        argv.push_back(Probe);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        return ReadUntil([this] { return out_.find(Ready) != std::string::npos; });
    }

    void Key(char c) { ASSERT_EQ(write(master_, &c, 1), 1); }
    void Signal(int sig) { kill(pid_, sig); }

    // Waits for the probe to end, reading what it writes meanwhile; answers its wait status.
    int Wait() {
        int status = -1;
        bool ended = false;
        ReadUntil([&] {
            ended = ended || waitpid(pid_, &status, WNOHANG) == pid_;
            return ended;
        });
        if (!ended) return -1;
        pid_ = -1;
        ReadUntil([] { return true; });  // what is still in the pty
        return status;
    }

  private:
    // Reads the master side until done() holds; generous limit for a loaded machine and qemu.
    template <class F>
    bool ReadUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buf[1024];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0) break;
                out_.append(buf, static_cast<std::size_t>(n));
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            poll(&p, 1, 20);
        }
    }

    int master_ = -1, slave_ = -1;
    std::string ttyName_;
    pid_t pid_ = -1;
    std::string out_;
};

TEST(TerminalRestore, ModesComeBackOnEveryWayOut) {
    static const struct {
        const char* name;
        char key;       // sent to the probe, or
        int signal;     // sent to the probe
        int endSignal;  // the probe ends by this signal (0: exit status 0, -1: any abnormal end)
        const char* message;  // printed after the terminal was given back
    } cases[] = {
        {"close on q", 'q', 0, 0, nullptr},
        {"SIGTERM", 0, SIGTERM, SIGTERM, nullptr},
        {"SIGHUP", 0, SIGHUP, SIGHUP, nullptr},
        {"SIGINT", 0, SIGINT, SIGINT, nullptr},
        {"SIGQUIT", 0, SIGQUIT, SIGQUIT, nullptr},
        {"fatal error", 'f', 0, SIGABRT, "term_probe: fatal error"},
        {"uncaught exception", 'x', 0, SIGABRT, "term_probe: uncaught exception"},
        // A sanitizer may report the crash and exit instead of dying by the signal.
        {"SIGSEGV", 0, SIGSEGV, -1, nullptr},
        {"segmentation fault", 's', 0, -1, nullptr},
        {"stack overflow", 'o', 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun run;
        ASSERT_FALSE(run.Tty().empty());
        const std::string before = SttyG(run.Tty());
        ASSERT_TRUE(run.Start()) << run.Output();
        EXPECT_NE(SttyG(run.Tty()), before) << "the probe did not take the terminal over";
        if (c.key) run.Key(c.key);
        if (c.signal) run.Signal(c.signal);
        const int status = run.Wait();
        ASSERT_NE(status, -1) << "the probe did not end";
        if (c.endSignal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else if (c.endSignal > 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endSignal) << status;
        } else {
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(SttyG(run.Tty()), before);
        const std::size_t leave = run.Output().find(Leave);
        EXPECT_NE(leave, std::string::npos) << "the screen was not given back";
        EXPECT_EQ(run.Output().find(Leave, leave + 1), std::string::npos) << "restored twice";
        if (c.message) {
            EXPECT_NE(run.Output().find(c.message, leave), std::string::npos)
                << "message missing or before the restore: " << run.Output();
        }
    }
}

// Without a controlling terminal (as under cron) Init fails and nothing is written anywhere.
TEST(TerminalRestore, InitFailsWithoutATerminal) {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<const char*> argv;
    if (Emulator[0] != '\0') argv.push_back(Emulator);
    argv.push_back(Probe);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // a new session has no controlling terminal
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(err[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << " " << out;
    EXPECT_EQ(out, "term_probe: no terminal\n");
}

}  // namespace
