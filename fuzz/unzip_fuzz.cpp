// Arbitrary bytes as the working archive, unpacked by the installer's own extraction in a scratch
// folder: it must end in success or an error, write nothing outside the working folder, leave no
// link there that leads out of it, and hold no descriptor afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "installer/fileops.h"
#include "installer/installer.h"
#include "installer/payload.h"

namespace {

void Check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    std::fprintf(stderr, "unzip_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// The scratch layout: <base>/run is the current folder; <base> must hold nothing else.
std::string g_Base;
std::string g_Run;
int FirstFreeFd() {
    const int fd = ::dup(0);
    if (fd >= 0) ::close(fd);
    return fd;
}

std::set<std::string> List(const std::string& path) {
    std::set<std::string> names;
    DIR* d = ::opendir(path.c_str());
    Check(d != nullptr, "cannot list", path);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
    return names;
}

// The path made of parts (relative to the working folder), with "." and ".." applied; false
// when it climbs above the working folder.
bool Normalise(const std::string& text, std::vector<std::string>& parts) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(pos, end - pos);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    return true;
}

// Every link below dir (relative path rel) must lead inside the working folder, by its text and,
// where its target exists, by what the kernel resolves.
void CheckTree(const std::string& root, const std::string& rel) {
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    for (const auto& name : List(dir)) {
        const std::string path = dir + "/" + name;
        const std::string relPath = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        Check(::lstat(path.c_str(), &st) == 0, "lstat", path);
        if (S_ISDIR(st.st_mode)) {
            // Extraction may leave a folder without search permission; the walk needs it.
            ::chmod(path.c_str(), 0700);
            CheckTree(root, relPath);
        } else if (S_ISLNK(st.st_mode)) {
            char buf[8192];
            const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
            Check(n > 0, "readlink", path);
            const std::string target(buf, std::size_t(n));
            Check(target[0] != '/', "absolute link", path + " -> " + target);
            std::vector<std::string> parts;
            Normalise(rel, parts);
            Check(Normalise(target, parts), "link leads out", path + " -> " + target);
            char real[PATH_MAX];
            if (::realpath(path.c_str(), real) != nullptr) {
                const std::string r = real;
                Check(r == root || r.rfind(root + "/", 0) == 0, "link resolves outside",
                      path + " -> " + r);
            }
        } else {
            Check(S_ISREG(st.st_mode), "neither file, folder nor link", path);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/unzip-fuzz.XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp", tmpl);
    char real[PATH_MAX];
    Check(::realpath(tmpl.c_str(), real) != nullptr, "realpath", tmpl);
    g_Base = real;
    g_Run = g_Base + "/run";
    Check(::mkdir(g_Run.c_str(), 0700) == 0, "mkdir", g_Run);
    Check(::chdir(g_Run.c_str()) == 0, "chdir", g_Run);
    // The scratch folder goes when the fuzzer ends normally.
    std::atexit([] {
        if (::chdir("/") == 0) installer::RemoveFolder(g_Base);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using installer::WORK_ARCHIVE;
    using installer::WORK_FOLDER;
    const int firstFreeFd = FirstFreeFd();
    {
        const int fd = ::open(WORK_ARCHIVE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        Check(fd >= 0, "create", WORK_ARCHIVE);
        Check(::write(fd, data, size) == ssize_t(size), "write", WORK_ARCHIVE);
        ::close(fd);
    }

    installer::Installer inst;
    const installer::Error err = inst.Unzip();

    Check(List(g_Base) == std::set<std::string>{"run"}, "wrote beside the current folder");
    for (const auto& name : List(g_Run))
        Check(name == WORK_ARCHIVE || name == WORK_FOLDER, "wrote outside the working folder",
              name);
    const std::string root = g_Run + "/" + WORK_FOLDER;
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0) {
        Check(S_ISDIR(st.st_mode), "working folder is not a folder");
        Check((st.st_mode & (S_IWGRP | S_IWOTH)) == 0, "working folder open to others");
        CheckTree(root, "");
    } else {
        // Only an archive the reader refused leaves no working folder.
        Check(err.has_value(), "success without a working folder");
    }
    // A good run holds the working folder open for the move, and only that; a failed one holds
    // nothing.
    if (!err) {
        struct stat held {};
        Check(inst.fd_WorkFolder.Valid() && ::fstat(inst.fd_WorkFolder.Get(), &held) == 0 &&
                  held.st_dev == st.st_dev && held.st_ino == st.st_ino,
              "the held descriptor is not the working folder");
    } else {
        Check(!inst.fd_WorkFolder.Valid(), "a failed run still holds the working folder");
    }
    inst.fd_WorkFolder.Reset();
    Check(FirstFreeFd() == firstFreeFd, "a descriptor was left open");

    installer::RemoveFolder(WORK_FOLDER);
    ::unlink(WORK_ARCHIVE);
    return 0;
}
