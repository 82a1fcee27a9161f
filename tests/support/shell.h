#pragma once
// Running host tools (zip, sh) from tests.
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace kmtest {

// Runs a shell command and answers its exit status (-1 when it did not exit normally).
inline int Shell(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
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
