#pragma once
// What a folder holds, for comparing a tree before and after: every entry below it, links not
// followed, as path -> kind, permission bits, and for files the size and a digest of the content.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

// The kind and permission bits of the object at path, a link not followed; 0 when it is not there.
inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

inline bool IsLink(const std::string& path) {
    return S_ISLNK(ModeOf(path));
}

// Every path below root (relative, sorted), links not followed, folders marked with "/".
inline std::set<std::string> TreeOf(const std::string& root) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    return out;
}

// Names of files below a folder that the copies or a move's set-aside folder left behind.
inline std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& p : TreeOf(root)) {
        if (p.find(".kmtmp") != std::string::npos || p.find(".kmaside") != std::string::npos)
            out.push_back(p);
    }
    return out;
}

}  // namespace kmtest
