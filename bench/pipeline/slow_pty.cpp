// A slow serial line for scripts/bench: runs a program on a pty of its own (its controlling
// terminal, the size of the terminal this runs in) and passes what the program writes on to its
// own standard output at a given rate, as a line of that many bytes a second carries it; the
// keys typed go the other way at once. Like a serial port's driver, the line holds little: while
// bytes wait to go out, the pty's output is stopped (flow control, as a full buffer stops a
// serial port), so the program's terminal polls writable only once they have left. A rate of 0
// passes everything on as it comes and never stops the output.
//
// Usage: km_slow_pty RATE BYTES_FILE PROGRAM [ARG...]
//   BYTES_FILE holds the number of bytes the program has written so far and, after a blank, the
//   number the line has carried, rewritten as they come and each time the line falls idle.
// Exits with the program's status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void NoteBytes(int fd, long long n, long long carried) {
    const std::string text = std::to_string(n) + " " + std::to_string(carried) + "\n";
    if (ftruncate(fd, 0) == 0) (void)pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("Usage: km_slow_pty RATE BYTES_FILE PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const int bytesFd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (bytesFd < 0) {
        std::perror(argv[2]);
        return 2;
    }
    winsize ws{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) ws = {};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, ws.ws_col ? &ws : nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    // The program's end comes as a readable descriptor, so the loop below only ever waits.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int ended = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &chld, nullptr);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(master);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    // The keys pass as typed.
    termios saved{};
    const bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string backlog;  // read from the program, not yet carried by the line
    long long total = 0, carried = 0;
    double lineFreeAt = Now();  // when the line has carried what it was given
    bool stopped = false, childOut = false, inputOpen = true;
    const size_t chunk = rate > 0 ? std::max<size_t>(1, static_cast<size_t>(rate / 100)) : 0;
    for (;;) {
        if (childOut && backlog.empty()) break;
        int timeout = -1;
        if (!backlog.empty()) {
            timeout = std::max(0, static_cast<int>((lineFreeAt - Now()) * 1000));
        }
        pollfd fds[3] = {{master, static_cast<short>(backlog.empty() && !childOut ? POLLIN : 0), 0},
                         {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0},
                         {ended, POLLIN, 0}};
        const int r = poll(fds, 3, timeout);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0)
                WriteAll(master, buf, static_cast<size_t>(n));
            else
                inputOpen = false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = read(master, buf, sizeof buf);
            // The line is busy: the program's terminal stops until it is free, before anything
            // else, as a serial port's queue is seen busy at once. What the program writes until
            // then is queued behind it (a serial port's driver would tell it that it is busy).
            if (n > 0 && rate > 0 && !stopped) stopped = tcflow(slave, TCOOFF) == 0;
            if (n > 0) {
                total += n;
                if (rate > 0) {
                    backlog.append(buf, static_cast<size_t>(n));
                    lineFreeAt = std::max(lineFreeAt, Now());
                } else {
                    WriteAll(STDOUT_FILENO, buf, static_cast<size_t>(n));
                    carried = total;
                }
                NoteBytes(bytesFd, total, carried);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                childOut = true;
            }
        }
        // The line carries a chunk each time its time has come.
        while (!backlog.empty() && Now() >= lineFreeAt) {
            const size_t n = std::min(chunk, backlog.size());
            WriteAll(STDOUT_FILENO, backlog.data(), n);
            backlog.erase(0, n);
            carried += static_cast<long long>(n);
            lineFreeAt += static_cast<double>(n) / rate;
            if (backlog.empty()) NoteBytes(bytesFd, total, carried);
        }
        if (backlog.empty() && stopped) {
            tcflow(slave, TCOON);
            stopped = false;
        }
        // The program ended and its last bytes are read.
        if (!childOut) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                // Whatever it wrote last is still readable.
                for (;;) {
                    char buf[65536];
                    const ssize_t n = read(master, buf, sizeof buf);
                    if (n <= 0) break;
                    total += n;
                    backlog.append(buf, static_cast<size_t>(n));
                }
                if (rate <= 0) {
                    carried = total;
                    WriteAll(STDOUT_FILENO, backlog.data(), backlog.size());
                    backlog.clear();
                }
                NoteBytes(bytesFd, total, carried);
                childOut = true;
                if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
                while (!backlog.empty()) {
                    const double wait = lineFreeAt - Now();
                    if (wait > 0) {
                        timespec ts{static_cast<time_t>(wait),
                                    static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
                        nanosleep(&ts, nullptr);
                    }
                    const size_t k = std::min(chunk, backlog.size());
                    WriteAll(STDOUT_FILENO, backlog.data(), k);
                    backlog.erase(0, k);
                    lineFreeAt += static_cast<double>(k) / rate;
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    }
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
