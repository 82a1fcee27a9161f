#pragma once
// A temporary search path holding substitute programs (shell scripts), in force for one scope.
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace kmtest {

class SubstitutePath {
  public:
    SubstitutePath() {
        const char* old = getenv("PATH");
        if (old) old_ = old;
        setenv("PATH", dir_.Path().c_str(), 1);
    }
    SubstitutePath(const SubstitutePath&) = delete;
    SubstitutePath& operator=(const SubstitutePath&) = delete;
    ~SubstitutePath() {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    // Adds an executable script named name with the given body (after "#!/bin/sh").
    void AddProgram(const std::string& name, const std::string& body) const {
        WriteFile(dir_ / name, "#!/bin/sh\n" + body + "\n", 0755);
    }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    std::optional<std::string> old_;
};

}  // namespace kmtest
