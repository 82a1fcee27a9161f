#include "installer/destination.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "installer/payload.h"
#include "platform/fd.h"
#include "platform/mount.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

namespace {

// C0 controls, DEL, and the C1 controls as UTF-8 (U+0080..U+009F, the next line among them).
bool HoldsControl(const std::string& str_Text) {
    for (std::size_t i = 0; i < str_Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(str_Text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < str_Text.size()) {
            const auto n = static_cast<unsigned char>(str_Text[i + 1]);
            if (n >= 0x80 && n <= 0x9f) return true;
        }
    }
    return false;
}

// a is b or lies below it (both cleaned and absolute).
bool IsAtOrBelow(const std::string& a, const std::string& b) {
    if (a == b || b == "/") return true;
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// The path with the links of its existing part resolved: the real path of the longest part that
// exists, followed by the rest as written.
std::string Resolved(const std::string& str_Path) {
    std::string str_Head = str_Path;
    std::string str_Tail;
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(str_Head.c_str(), buf))
            return str_Tail.empty() ? std::string(buf) : platform::path::Join(buf, str_Tail);
        if (str_Head == "/") return str_Path;
        str_Tail = platform::path::Join(platform::path::Base(str_Head), str_Tail);
        str_Head = platform::path::Parent(str_Head);
    }
}

struct Id {
    dev_t dev;
    ino_t ino;
    bool operator==(const Id& o) const { return dev == o.dev && ino == o.ino; }
};

bool IdOf(const std::string& str_Path, Id* out) {
    struct stat st;
    if (::stat(str_Path.c_str(), &st) != 0) return false;
    *out = {st.st_dev, st.st_ino};
    return true;
}

// The objects of the path and of every existing folder above it.
std::vector<Id> IdsUpward(std::string str_Path) {
    std::vector<Id> out;
    for (;;) {
        Id id;
        if (IdOf(str_Path, &id)) out.push_back(id);
        if (str_Path == "/") return out;
        str_Path = platform::path::Parent(str_Path);
    }
}

bool Contains(const std::vector<Id>& ids, const Id& id) {
    for (const Id& i : ids)
        if (i == id) return true;
    return false;
}

// Whether the destination and a working file are one, or one lies inside the other: by their
// paths with links resolved, and by the objects themselves (a bind mount shows one folder at two
// paths).
bool Overlaps(const std::string& str_Dir, const std::string& str_Work) {
    const std::string a = Resolved(str_Dir);
    const std::string b = Resolved(str_Work);
    if (IsAtOrBelow(a, b) || IsAtOrBelow(b, a)) return true;
    Id dir, work;
    if (IdOf(str_Dir, &dir) && Contains(IdsUpward(str_Work), dir)) return true;
    if (IdOf(str_Work, &work) && Contains(IdsUpward(str_Dir), work)) return true;
    return false;
}

}  // namespace

Error ResolveDestination(const std::string& str_Given, std::string* str_Dir) {
    // Taken as it is, the move would put the tree at the root; cleaned, into the current folder
    // beside the working files.
    if (str_Given.empty()) return "No destination folder given: enter the folder to install into.";
    // Blanks around the name are never meant: a folder named "  " or "Kestrel mount " is not
    // what anybody wants to register as a service.
    const std::size_t i_First = str_Given.find_first_not_of(' ');
    if (i_First == std::string::npos)
        return "The destination folder is only blanks: enter the folder to install into.";
    const std::string str_Typed =
        str_Given.substr(i_First, str_Given.find_last_not_of(' ') - i_First + 1);
    if (HoldsControl(str_Typed))
        return "The destination folder holds a line break or another control character: enter "
               "a folder name without them.";
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return "cannot read the current folder: " + platform::ErrnoText(errno);
    *str_Dir =
        platform::path::Clean(str_Typed[0] == '/' ? str_Typed : std::string(cwd) + "/" + str_Typed);
    for (const char* str_Work : {WORK_FOLDER, WORK_ARCHIVE}) {
        if (Overlaps(*str_Dir, platform::path::Join(cwd, str_Work)))
            return "The destination folder " + str_Typed + " is, holds or lies inside the " +
                   "working files " + WORK_FOLDER + " and " + WORK_ARCHIVE + " in the current " +
                   "folder " + cwd + ": choose another folder, or start Setup from another one.";
    }
    return std::nullopt;
}

bool HoldsProductDB(const std::string& str_Dir) {
    struct stat st;
    if (::lstat(platform::path::Join(str_Dir, "sqlite/Kestrelmount.db").c_str(), &st) == 0 ||
        errno != ENOENT)
        return true;
    // The data folder itself may be the link to a disk that is not there.
    const std::string str_Data = platform::path::Join(str_Dir, "sqlite");
    return ::lstat(str_Data.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
           ::stat(str_Data.c_str(), &st) != 0 && errno == ENOENT;
}

Error CheckLayout(const std::string& str_Dst, const std::vector<std::string>& sli_Folders,
                  const std::vector<std::string>& sli_Kept) {
    platform::UniqueFd fd(::open(str_Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;  // nothing there yet; the move makes it
    const auto dst_Mount = platform::MountOf(fd.Get(), "");
    auto fn_Below = [](const std::string& str_Rel, const std::string& str_Folder) {
        return str_Rel == str_Folder || (str_Rel.size() > str_Folder.size() &&
                                         str_Rel.compare(0, str_Folder.size(), str_Folder) == 0 &&
                                         str_Rel[str_Folder.size()] == '/');
    };
    for (const std::string& str_Rel : sli_Folders) {
        bool bl_Kept = false;
        for (const std::string& str_Keep : sli_Kept)
            bl_Kept = bl_Kept || fn_Below(str_Rel, str_Keep);
        if (bl_Kept) continue;
        struct stat st;
        // Missing, or a file where the new tree has a folder: the move deals with it. A link
        // further up was refused before its children came.
        if (::fstatat(fd.Get(), str_Rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string str_Shown = platform::path::Join(str_Dst, str_Rel);
        if (S_ISLNK(st.st_mode)) {
            char buf[PATH_MAX];
            const ssize_t n = ::readlinkat(fd.Get(), str_Rel.c_str(), buf, sizeof buf);
            const std::string str_Target =
                n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
            return "The folder " + str_Shown + " of the installation is a symbolic link (to " +
                   str_Target + "); Setup writes nothing through a link. Replace the link with " +
                   "a folder of its own and start Setup again.";
        }
        if (!S_ISDIR(st.st_mode)) continue;
        const auto mount = platform::MountOf(fd.Get(), str_Rel);
        if (dst_Mount && mount && !(*mount == *dst_Mount))
            return "The folder " + str_Shown + " of the installation is a mount of its own (a " +
                   "bind mount or another file system); Setup cannot set its old files aside " +
                   "across it. Unmount it, or put its contents into a plain folder, and start " +
                   "Setup again.";
    }
    return std::nullopt;
}

}  // namespace installer
