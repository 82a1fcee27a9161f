#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test process: a lowered
// file-size limit, dropped capabilities, a private mount namespace.
#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kmtest {

// Runs fn in a child and answers its result text; a child that did not end normally gives a
// text saying so.
inline std::string InChild(const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string out = fn();
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out += "[child ended with status " + std::to_string(status) + "]";
    }
    return out;
}

// For a child run by root: lowers the effective capabilities that let root read and write any
// folder, so that folder permissions count. Answers "" when done.
inline std::string DropFolderOverride() {
    if (geteuid() != 0) return {};
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &hdr, data) != 0) return "capget failed";
    const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~drop;
    if (syscall(SYS_capset, &hdr, data) != 0) return "capset failed";
    return {};
}

// Ways to meet a full disk at path, for a child only: a small tmpfs mounted there in a private
// mount namespace (where this machine lets us), or a file-size limit. Each answers "" when ready,
// or why it could not be set up.
inline std::string MountTmpfs(const std::string& path, const char* options) {
    if (unshare(CLONE_NEWNS) != 0) return "unshare: " + std::to_string(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "make-private";
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) return "mount tmpfs";
    return {};
}

inline std::string MountSmallTmpfs(const std::string& path) {
    return MountTmpfs(path, "size=128k");
}

inline std::string LimitFileSize(const std::string&) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{128 * 1024, 128 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return "setrlimit";
    return {};
}

}  // namespace kmtest
