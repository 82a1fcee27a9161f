#include "installer/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "installer/fileops_internal.h"
#include "installer/move.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

namespace fsops {

namespace {

FaultHook& Hook() {
    static FaultHook fn_Hook;
    return fn_Hook;
}

bool bl_ListingReversed = false;

}  // namespace

int FaultPoint(const char* str_Op, const std::string& str_Path) {
    return Hook() ? Hook()(std::string(str_Op) + " " + str_Path) : 0;
}

// The file-system error as the operation, the path and the system's text.
std::string PathError(const char* str_Op, const std::string& str_Path, int i_Err) {
    return std::string(str_Op) + " " + str_Path + ": " + platform::ErrnoText(i_Err);
}

std::string LinkError(const char* str_Op, const std::string& str_From, const std::string& str_To,
                      int i_Err) {
    return std::string(str_Op) + " " + str_From + " " + str_To + ": " + platform::ErrnoText(i_Err);
}

// Reads the whole listing of the open folder i_Fd (the descriptor stays open), straight from
// the descriptor: no copy of it and no DIR stream, as the move lists every folder of two trees
// to compare them and every folder of the replaced one to remove it. The descriptor's position
// goes back to the start first (an earlier listing may have left it at the end).
Error ListFolder(int i_Fd, const std::string& str_Path, std::vector<Entry>* out) {
    if (::lseek(i_Fd, 0, SEEK_SET) < 0) return PathError("open", str_Path, errno);
    const std::size_t i_First = out->size();
    alignas(dirent64) char buf[32 * 1024];
    Error err;
    // An error on the first read is one of the folder (not one: ENOTDIR), as opening it says.
    for (const char* str_Op = "open"; !err; str_Op = "readdir") {
        const ssize_t n = ::getdents64(i_Fd, buf, sizeof buf);
        if (n < 0) err = PathError(str_Op, str_Path, errno);
        if (n <= 0) break;
        for (ssize_t pos = 0; pos < n && !err;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + pos);
            pos += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(i_Fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    err = PathError("lstat", str_Path + "/" + std::string(name), errno);
                folder = !err && S_ISDIR(st.st_mode);
            }
            if (!err) out->push_back({std::string(name), folder});
        }
    }
    if (bl_ListingReversed)
        std::reverse(out->begin() + static_cast<std::ptrdiff_t>(i_First), out->end());
    return err;
}

// Creates a folder and its missing parents with mode (before the umask); a folder already there
// keeps its mode, anything else there is an error.
Error MkdirAll(const std::string& str_Path, mode_t mode) {
    struct stat st;
    if (::stat(str_Path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return PathError("mkdir", str_Path, ENOTDIR);
    }
    std::string parent = platform::path::Parent(str_Path);
    if (parent != str_Path && parent != "." && parent != "/") {
        if (Error err = MkdirAll(parent, mode)) return err;
    }
    FaultPoint("mkdir", str_Path);
    if (::mkdir(str_Path.c_str(), mode) != 0) {
        int err = errno;
        // Made meanwhile by someone else: fine when it is a folder.
        if (::lstat(str_Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
        return PathError("mkdir", str_Path, err);
    }
    return std::nullopt;
}

// What this process's working names begin with; a number follows.
std::string TempPrefix() {
    return ".kmtmp" + std::to_string(::getpid()) + "-";
}

namespace {

// A working name in str_Dst's folder (so that a rename onto str_Dst stays on one file system),
// short whatever the length of str_Dst's own name.
std::string BesideName(const std::string& str_Dst, int i_Try) {
    const std::size_t slash = str_Dst.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : str_Dst.substr(0, slash + 1);
    return folder + TempPrefix() + std::to_string(i_Try);
}
}  // namespace

// Whether name is prefix followed by digits only.
bool IsTempName(const std::string& str_Name, const std::string& str_Prefix) {
    if (str_Name.size() <= str_Prefix.size() || str_Name.compare(0, str_Prefix.size(), str_Prefix))
        return false;
    return std::all_of(str_Name.begin() + static_cast<std::ptrdiff_t>(str_Prefix.size()),
                       str_Name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Creates a fresh file beside str_Dst, never following a symbolic link; *out names it.
int CreateBeside(const std::string& str_Dst, mode_t mode, std::string* out) {
    for (int i = 0;; ++i) {
        *out = BesideName(str_Dst, i);
        int fd = ::open(out->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || i >= 100) return fd;
    }
}

// Copies every byte; a short or failed write (a full disk) is an error. The kernel copies
// (sendfile: no buffer of ours, one call for a small file); where it cannot, read and write.
Error CopyBytes(int i_In, const std::string& str_In, int i_Out, const std::string& str_Out) {
    for (;;) {
        const ssize_t n = ::sendfile(i_Out, i_In, nullptr, 1 << 30);
        if (n > 0) continue;
        if (n == 0) return std::nullopt;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EINVAL || e == ENOSYS) break;  // not for these files: copied below
        const bool bl_Write =
            e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS || e == EPERM || e == EIO;
        return bl_Write ? PathError("write", str_Out, e) : PathError("read", str_In, e);
    }
    static thread_local std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(i_In, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return PathError("read", str_In, errno);
        }
        if (n == 0) return std::nullopt;
        if (!platform::WriteAll(i_Out, buf.data(), static_cast<std::size_t>(n)))
            return PathError("write", str_Out, errno);
    }
}

// Copies the file at str_Src (already open as i_Src) into a fresh file beside str_Dst with the
// given mode and owner (when the owner cannot be set, it is left), and renames it over str_Dst.
// On failure str_Dst is untouched and nothing is left behind.
Error ReplaceWithCopy(int i_Src, const std::string& str_Src, mode_t mode, const struct stat* owner,
                      const std::string& str_Dst) {
    std::string tmp;
    platform::UniqueFd out(CreateBeside(str_Dst, 0666, &tmp));
    if (out.Get() < 0) return PathError("open", str_Dst, errno);
    Error err = CopyBytes(i_Src, str_Src, out.Get(), str_Dst);
    if (!err) {
        // Failures of the owner and mode changes are ignored: the copy itself is complete.
        // The owner goes first, as changing it clears the set-user-ID bit.
        if (owner && ::fchown(out.Get(), owner->st_uid, owner->st_gid) != 0) {
        }
        if (::fchmod(out.Get(), mode) != 0) {
        }
        if (int e = out.Close()) err = PathError("close", str_Dst, e);
    }
    if (!err && ::rename(tmp.c_str(), str_Dst.c_str()) != 0) {
        err = LinkError("rename", tmp, str_Dst, errno);
    }
    if (err) ::unlink(tmp.c_str());
    return err;
}
}  // namespace

// The rename of the non-folder entry str_Name of folder i_Dir (shown as str_Src) failed because
// source and destination lie on different file systems: copy it (a symbolic link as a link) and
// remove the source.
Error MoveAcross(int i_Dir, const std::string& str_Name, const std::string& str_Src,
                 const std::string& str_Dst, int i_RenameErr) {
    struct stat st;
    if (::fstatat(i_Dir, str_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return PathError("lstat", str_Src, errno);
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(i_Dir, str_Name.c_str(), target.data(), target.size());
        if (n < 0) return PathError("readlink", str_Src, errno);
        if (static_cast<std::size_t>(n) >= target.size()) {
            return PathError("readlink", str_Src, ENAMETOOLONG);
        }
        target.resize(static_cast<std::size_t>(n));
        std::string tmp;
        int err = EEXIST;
        for (int i = 0; i <= 100 && err == EEXIST; ++i) {
            tmp = BesideName(str_Dst, i);
            err = ::symlink(target.c_str(), tmp.c_str()) == 0 ? 0 : errno;
        }
        if (err) return LinkError("symlink", target, str_Dst, err);
        if (::rename(tmp.c_str(), str_Dst.c_str()) != 0) {
            int e = errno;
            ::unlink(tmp.c_str());
            return LinkError("rename", tmp, str_Dst, e);
        }
    } else if (S_ISREG(st.st_mode)) {
        platform::UniqueFd in(::openat(i_Dir, str_Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.Get() < 0) return PathError("open", str_Src, errno);
        // As a rename would: the source's owner and mode.
        if (Error err = ReplaceWithCopy(in.Get(), str_Src, st.st_mode & 07777, &st, str_Dst)) {
            return err;
        }
    } else {
        // Devices, pipes and sockets are not part of a product tree.
        return LinkError("rename", str_Src, str_Dst, i_RenameErr);
    }
    // Only now is the entry in place. A source that stays is removed with the whole source
    // folder at the end of the move.
    ::unlinkat(i_Dir, str_Name.c_str(), 0);
    return std::nullopt;
}

// Removes everything in the open folder i_Fd (shown as str_Shown), following no link.
Error EmptyFolder(int i_Fd, const std::string& str_Shown) {
    std::vector<Entry> entries;
    Error first = ListFolder(i_Fd, str_Shown, &entries);
    for (const Entry& e : entries) {
        Error err = RemoveAllAt(i_Fd, e.name, str_Shown + "/" + e.name);
        if (err && !first) first = err;
    }
    return first;
}

// Whether the name str_Path (links not followed) leads to the open object i_Fd.
bool LeadsTo(const std::string& str_Path, int i_Fd) {
    struct stat a, b;
    return ::fstat(i_Fd, &a) == 0 && ::lstat(str_Path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Removes the entry str_Name of the folder i_Dir with everything below it, following no link.
Error RemoveAllAt(int i_Dir, const std::string& str_Name, const std::string& str_Shown) {
    FaultPoint("unlink", str_Shown);
    if (::unlinkat(i_Dir, str_Name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    if (errno != EISDIR && errno != EPERM) return PathError("unlink", str_Shown, errno);
    platform::UniqueFd fd(
        ::openat(i_Dir, str_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        return PathError("open", str_Shown, errno);
    }
    Error first = EmptyFolder(fd.Get(), str_Shown);
    fd.Close();
    FaultPoint("rmdir", str_Shown);
    if (::unlinkat(i_Dir, str_Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        if (!first) first = PathError("unlinkat", str_Shown, errno);
    }
    return first;
}

Error RemoveAll(const std::string& str_Path) {
    if (str_Path.empty()) return std::nullopt;
    return RemoveAllAt(AT_FDCWD, str_Path, str_Path);
}

}  // namespace fsops

void SetFaultHook(FaultHook fn_Hook) {
    fsops::Hook() = std::move(fn_Hook);
}

void SetListingReversed(bool bl_Reversed) {
    fsops::bl_ListingReversed = bl_Reversed;
}

using namespace fsops;

bool IsFileExist(const std::string& str_Path) {
    struct stat st;
    return ::stat(str_Path.c_str(), &st) == 0 || errno != ENOENT;
}

bool IsDirectoryExist(const std::string& str_Path) {
    return IsFileExist(str_Path);
}

Error CreateFolder(const std::string& str_Path) {
    struct stat st;
    if (::stat(str_Path.c_str(), &st) == 0) return std::nullopt;
    if (errno != ENOENT) return PathError("stat", str_Path, errno);
    if (::mkdir(str_Path.c_str(), 0755) != 0) {
        // Not reported: the move creates the destination with its parents.
    }
    return std::nullopt;
}

void RemoveFile(const std::string& str_Path) {
    std::remove(str_Path.c_str());
}

void RemoveFolder(const std::string& str_Path) {
    (void)RemoveAll(str_Path);
}

Error CopyFile(const std::string& str_Src, const std::string& str_Dst) {
    platform::UniqueFd in(::open(str_Src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return PathError("open", str_Src, errno);
    struct stat st;
    if (::fstat(in.Get(), &st) != 0) return PathError("stat", str_Src, errno);
    if (S_ISDIR(st.st_mode)) return PathError("read", str_Src, EISDIR);
    // The replaced file keeps its owner: a service may own its database.
    struct stat old;
    const bool replacing = ::lstat(str_Dst.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    return ReplaceWithCopy(in.Get(), str_Src, st.st_mode & 07777, replacing ? &old : nullptr,
                           str_Dst);
}

Error ReplaceFile(const std::string& str_Dst, const std::string& str_Text, unsigned mode) {
    std::string tmp;
    platform::UniqueFd out(CreateBeside(str_Dst, mode & 07777, &tmp));
    if (out.Get() < 0) return PathError("open", str_Dst, errno);
    Error err;
    if (!platform::WriteAll(out.Get(), str_Text.data(), str_Text.size())) {
        err = PathError("write", str_Dst, errno);
    } else if (::fchmod(out.Get(), mode & 07777) != 0) {
        err = PathError("chmod", str_Dst, errno);
    } else if (::fsync(out.Get()) != 0) {
        // On disk before the rename, so a crash leaves the old file or the whole new one.
        err = PathError("fsync", str_Dst, errno);
    } else if (int e = out.Close()) {
        err = PathError("close", str_Dst, e);
    } else if (::rename(tmp.c_str(), str_Dst.c_str()) != 0) {
        err = LinkError("rename", tmp, str_Dst, errno);
    }
    if (err) ::unlink(tmp.c_str());
    return err;
}

Error CreateFolders(const std::string& str_Path, std::vector<MadeFolder>* sli_Made) {
    // Each element from the top down; "/" itself is always there.
    for (std::size_t end = str_Path.find('/', 1);; end = str_Path.find('/', end + 1)) {
        const std::string str_Folder = str_Path.substr(0, end);
        struct stat st;
        if (::stat(str_Folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return PathError("mkdir", str_Folder, ENOTDIR);
        } else if (errno != ENOENT) {
            return PathError("stat", str_Folder, errno);
        } else if (::mkdir(str_Folder.c_str(), 0755) == 0) {
            if (::lstat(str_Folder.c_str(), &st) == 0)
                sli_Made->push_back({str_Folder, static_cast<unsigned long long>(st.st_dev),
                                     static_cast<unsigned long long>(st.st_ino)});
        } else {
            const int err = errno;
            // Made meanwhile by someone else: theirs, not this run's.
            if (err != EEXIST || ::stat(str_Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return PathError("mkdir", str_Folder, err);
        }
        if (end == std::string::npos) return std::nullopt;
    }
}

void RemoveMadeFolders(const std::vector<MadeFolder>& sli_Made) {
    for (const MadeFolder& m : sli_Made) {
        struct stat st;
        if (::lstat(m.str_Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            static_cast<unsigned long long>(st.st_dev) == m.i_Dev &&
            static_cast<unsigned long long>(st.st_ino) == m.i_Ino) {
            // Everything made below it goes with it.
            RemoveFolder(m.str_Path);
            return;
        }
    }
}

namespace {

// ".kmprobe<pid>-<n>", the name the write check makes and removes at once.
bool IsProbeName(const std::string& str_Name) {
    constexpr std::string_view Prefix = ".kmprobe";
    if (str_Name.compare(0, Prefix.size(), Prefix) != 0) return false;
    std::size_t i = Prefix.size();
    auto digits = [&] {
        const std::size_t from = i;
        while (i < str_Name.size() && str_Name[i] >= '0' && str_Name[i] <= '9') ++i;
        return i > from;
    };
    if (!digits() || i >= str_Name.size() || str_Name[i++] != '-' || !digits()) return false;
    return i == str_Name.size();
}

// Makes and removes a folder in the open folder: root passes the permission bits on a read-only
// file system or in /proc, so making a folder is the only true answer.
// Answers 0, or the errno of the refusal.
int ProbeFolder(int i_Fd) {
    for (int i = 0;; ++i) {
        const std::string name = ".kmprobe" + std::to_string(::getpid()) + "-" + std::to_string(i);
        if (::mkdirat(i_Fd, name.c_str(), 0700) == 0) {
            ::unlinkat(i_Fd, name.c_str(), AT_REMOVEDIR);
            return 0;
        }
        if (errno != EEXIST || i >= 100) return errno;
    }
}

}  // namespace

Error CheckWritableFolder(const std::string& str_Path) {
    platform::UniqueFd fd(::open(str_Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return PathError("cannot install into", str_Path, errno);
    // An earlier run killed between the probe's mkdir and rmdir left its probe folder: removed
    // here. Only an empty folder goes (rmdir removes nothing else and follows no link).
    std::vector<Entry> entries;
    if (!ListFolder(fd.Get(), str_Path, &entries)) {
        for (const Entry& e : entries)
            if (e.bl_Folder && IsProbeName(e.name))
                ::unlinkat(fd.Get(), e.name.c_str(), AT_REMOVEDIR);
    }
    if (const int e = ProbeFolder(fd.Get())) return PathError("cannot install into", str_Path, e);
    // The set-aside folder of an upgrade may go beside the destination, in its parent: a parent
    // that refuses it (an immutable /usr/local) is found now, not after the extraction.
    const std::string str_Aside = platform::path::Parent(SetAsideFolder(str_Path));
    if (platform::path::Clean(str_Aside) == platform::path::Clean(str_Path)) return std::nullopt;
    platform::UniqueFd fd_Aside(::open(str_Aside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int e = fd_Aside.Valid() ? ProbeFolder(fd_Aside.Get()) : errno;
    if (e == 0) return std::nullopt;
    return "cannot install into " + str_Path + ": the move sets the old files aside in " +
           str_Aside + ", which refuses a new folder (" + platform::ErrnoText(e) + "). Make " +
           str_Aside + " writable, or choose a folder whose parent folder is writable.";
}

Error FreeBytes(const std::string& str_Path, unsigned long long* p_Free) {
    struct statvfs vfs;
    if (::statvfs(str_Path.c_str(), &vfs) != 0) return PathError("statvfs", str_Path, errno);
    // Root may use the reserved blocks too.
    const unsigned long long i_Blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    *p_Free = i_Blocks * static_cast<unsigned long long>(vfs.f_frsize);
    return std::nullopt;
}

}  // namespace installer
