// Runs a command and reports what it cost: wall time, user and system CPU time and peak resident
// memory of the command and everything it waited for, as one line appended to a file:
//   <wall s> <user s> <sys s> <peak RSS KiB> <exit status>
// Usage: km_runstat RESULT_FILE COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: km_runstat RESULT_FILE COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("km_runstat: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "km_runstat: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("km_runstat: wait4");
            return 2;
        }
    }
    const double wall = Now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "a");
    if (!out) {
        std::perror("km_runstat: result file");
        return 2;
    }
    std::fprintf(out, "%.4f %.4f %.4f %ld %d\n", wall, Seconds(ru.ru_utime), Seconds(ru.ru_stime),
                 ru.ru_maxrss, code);
    std::fclose(out);
    return code;
}
