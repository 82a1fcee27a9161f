#pragma once
// Running host tools (zip, sh) from tests.
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace kmtest {

// Runs a shell command and answers its exit status (-1 when it did not exit normally). Host
// tools behave differently with a pipe, a terminal or nothing on their standard input (zip reads
// names from it, or refuses to stream) and word their messages by the locale, so every command
// gets /dev/null as its input and the C locale, whoever runs the tests.
inline int Shell(const std::string& cmd) {
    const std::string wrapped = "exec </dev/null; LC_ALL=C; export LC_ALL\n" + cmd;
    const int rc = std::system(wrapped.c_str());
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    return WEXITSTATUS(rc);
}

// The text as one single-quoted shell word.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace kmtest
