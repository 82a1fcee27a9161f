/*
 * Turns a path and a mask text into the lines that a file chooser shows. DetectPath settles on a
 * path that exists, SplitMasks cuts the mask text into patterns, and FolderLines has ReadFolder
 * fetch the sorted entries and keeps those that FitsMasks accepts. No state is kept between calls.
 */
#include "textui/folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/path.h"
#include "platform/unicode.h"

namespace textui {

// A separator at the end, or two in a row, yields an empty piece, which is dropped: "*.c,,*.h:"
// gives "*.c" and "*.h".
std::vector<std::string> SplitMasks(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(",:", start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool FitsMasks(const FolderEntry& e, const std::vector<std::string>& masks, bool foldersOnly) {
    if (e.folder) return true;
    if (foldersOnly) return false;
    if (masks.empty()) return true;
    for (const std::string& m : masks) {
        // The shortcut matters for "*.*": as a shell pattern it needs a dot, so "Makefile" would
        // not fit without it.
        if (m == "*" || m == "*.*") return true;
        // A malformed pattern matches nothing.
        if (::fnmatch(m.c_str(), e.name.c_str(), 0) == 0) return true;
    }
    return false;
}

namespace {

std::string WorkingFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        // Only a buffer that is too small is worth another try: the size doubles from 4096 up to 2
        // MiB. Other errors give "".
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string DetectPath(std::string_view path) {
    if (path.empty()) return WorkingFolder();
    // A relative start is taken from the working folder, so that going up always reaches the
    // parent (the parent of ".." is not a lexical step).
    std::string p = platform::path::Clean(path);
    if (!p.starts_with('/')) {
        const std::string cwd = WorkingFolder();
        if (!cwd.empty()) p = platform::path::Join(cwd, p);
    }
    struct stat st {};
    // For "/a/b/c" where only "/a" exists, two steps up end at "/a". A parent equal to the path
    // itself means that the top was reached.
    while (::stat(p.c_str(), &st) != 0) {
        std::string up = platform::path::Parent(p);
        if (up == p) return WorkingFolder();
        p = std::move(up);
    }
    return p;
}

bool ReadFolder(const std::string& path, std::vector<FolderEntry>* out) {
    out->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Once fdopendir succeeds the stream owns fd and closedir closes it; after a failure fd is
    // still ours to close.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return false;
    }
    struct Keyed {
        FolderEntry e;
        std::string key;
    };
    std::vector<Keyed> entries;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0) return false;
            break;
        }
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        bool folder = d->d_type == DT_DIR;
        // Some file systems give no type, so the entry is looked up. Not following links keeps a
        // link to a folder out of the folder group here too.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        entries.push_back({{std::string(name), folder}, platform::ToLower(name)});
    }
    // The raw name breaks ties, so the order never depends on the order of reading.
    std::sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) {
        if (a.e.folder != b.e.folder) return a.e.folder;
        if (a.key != b.key) return a.key < b.key;
        return a.e.name < b.e.name;
    });
    out->reserve(entries.size());
    for (Keyed& k : entries) out->push_back(std::move(k.e));
    return true;
}

std::vector<std::string> FolderLines(const std::string& path, const std::vector<std::string>& masks,
                                     bool foldersOnly, int* readError) {
    std::vector<std::string> lines;
    if (readError) *readError = 0;
    if (platform::path::Parent(path) != path) lines.emplace_back("..");
    std::vector<FolderEntry> entries;
    // Cleared so that a failure which sets no errno is reported as EIO and not as some earlier
    // error.
    errno = 0;
    if (!ReadFolder(path, &entries)) {
        if (readError) *readError = errno ? errno : EIO;
        return lines;
    }
    for (const FolderEntry& e : entries) {
        if (FitsMasks(e, masks, foldersOnly)) lines.push_back(e.folder ? e.name + "/" : e.name);
    }
    return lines;
}

}  // namespace textui
