#pragma once
// What a folder holds, for comparing a tree before and after: every entry below it, links not
// followed, as path -> kind, permission bits, and for files the size and a digest of the content.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace kmtest {

inline std::map<std::string, std::string> Manifest(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string what = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
        char mode[16];
        std::snprintf(mode, sizeof mode, " %04o", unsigned(st.st_mode & 07777));
        what += mode;
        if (S_ISREG(st.st_mode)) {
            const std::string data = ReadFile(it->path());
            what += " " + std::to_string(data.size()) + " " +
                    std::to_string(std::hash<std::string>()(data));
        } else if (S_ISLNK(st.st_mode)) {
            what += " -> " + fs::read_symlink(it->path()).string();
        }
        out[fs::relative(it->path(), dir).string()] = what;
    }
    return out;
}

}  // namespace kmtest
