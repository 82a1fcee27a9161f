#include "installer/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/fd.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

namespace {

// The file-system error as the operation, the path and the system's text.
std::string PathError(const char* str_Op, const std::string& str_Path, int i_Err) {
    return std::string(str_Op) + " " + str_Path + ": " + platform::ErrnoText(i_Err);
}

std::string LinkError(const char* str_Op, const std::string& str_From, const std::string& str_To,
                      int i_Err) {
    return std::string(str_Op) + " " + str_From + " " + str_To + ": " + platform::ErrnoText(i_Err);
}

class Dir {
  public:
    explicit Dir(DIR* d) : d_(d) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    DIR* Get() const { return d_; }

  private:
    DIR* d_;
};

struct Entry {
    std::string name;
    bool bl_Folder;
};

// Reads a whole listing in the file system's order. A symbolic link counts as a non-folder.
Error ReadListing(DIR* d, const std::string& str_Path, std::vector<Entry>* out) {
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) return PathError("readdir", str_Path, errno);
            return std::nullopt;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return PathError("lstat", str_Path + "/" + name, errno);
            }
            folder = S_ISDIR(st.st_mode);
        }
        out->push_back({std::move(name), folder});
    }
}

// Reads the whole listing of the open folder i_Fd (the descriptor stays open).
Error ListFolder(int i_Fd, const std::string& str_Path, std::vector<Entry>* out) {
    const int dupFd = ::fcntl(i_Fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return PathError("open", str_Path, errno);
    Dir d(::fdopendir(dupFd));
    if (!d.Get()) {
        const int err = errno;
        ::close(dupFd);
        return PathError("open", str_Path, err);
    }
    // The copy shares its position with i_Fd, which an earlier listing may have left at the end.
    ::rewinddir(d.Get());
    return ReadListing(d.Get(), str_Path, out);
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

// A working name in str_Dst's folder (so that a rename onto str_Dst stays on one file system),
// short whatever the length of str_Dst's own name.
std::string BesideName(const std::string& str_Dst, int i_Try) {
    const std::size_t slash = str_Dst.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : str_Dst.substr(0, slash + 1);
    return folder + TempPrefix() + std::to_string(i_Try);
}

// Whether name is prefix followed by digits only.
bool IsTempName(const std::string& str_Name, const std::string& str_Prefix) {
    if (str_Name.size() <= str_Prefix.size() || str_Name.compare(0, str_Prefix.size(), str_Prefix))
        return false;
    return std::all_of(str_Name.begin() + static_cast<std::ptrdiff_t>(str_Prefix.size()),
                       str_Name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Creates a fresh file beside str_Dst, never following a symbolic link; *out names it.
int CreateBeside(const std::string& str_Dst, mode_t mode, std::string* out) {
    for (int i = 0;; ++i) {
        *out = BesideName(str_Dst, i);
        int fd = ::open(out->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || i >= 100) return fd;
    }
}

// Copies every byte; a short or failed write (a full disk) is an error.
Error CopyBytes(int i_In, const std::string& str_In, int i_Out, const std::string& str_Out) {
    std::vector<char> buf(64 * 1024);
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

Error RemoveAll(const std::string& str_Path);

// A journal line's path: a backslash and a newline in a name are escaped.
std::string JournalEscape(const std::string& str_Rel) {
    std::string out;
    for (char c : str_Rel) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string JournalUnescape(const std::string& str_Text) {
    std::string out;
    for (std::size_t i = 0; i < str_Text.size(); ++i) {
        if (str_Text[i] == '\\' && i + 1 < str_Text.size()) {
            ++i;
            out += str_Text[i] == 'n' ? '\n' : str_Text[i];
        } else {
            out += str_Text[i];
        }
    }
    return out;
}

// What one move changed in the destination, so that a failure can put it all back. Every
// destination entry the move replaces is first renamed into the set-aside folder's "tree"
// (under its path below the destination); the folders it makes and the entries it puts where
// nothing stood are noted in the journal before they are made. A run that ends before its
// undo or its commit (a power cut) leaves all of it for FinishInterruptedMove.
class MoveRecord {
  public:
    explicit MoveRecord(MoveStep fn_Step) : fn_Step_(std::move(fn_Step)) {}
    MoveRecord(const MoveRecord&) = delete;
    MoveRecord& operator=(const MoveRecord&) = delete;

    // Creates the set-aside folder and its journal, both on the disk before anything changes.
    Error Open(const std::string& str_Dst) {
        dst_ = str_Dst;
        aside_ = SetAsideFolder(str_Dst);
        if (::mkdir(aside_.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                return "the folder " + aside_ +
                       " of an earlier installation run is in the way; refusing to install";
            return PathError("mkdir", aside_, errno);
        }
        opened_ = true;
        const std::string journal = aside_ + "/" + SET_ASIDE_JOURNAL;
        journal_.Reset(::open(journal.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                              0600));
        if (!journal_.Valid()) return PathError("open", journal, errno);
        if (Error err = Write("kestrelmount-move 1\n")) return err;
        // A copy across file systems is written under a working name beside its place and then
        // renamed: cut off in between, the next run removes it by this prefix.
        if (Error err = Write("temp " + TempPrefix() + "\n")) return err;
        if (::fsync(journal_.Get()) != 0) return PathError("fsync", journal, errno);
        SyncFolder(platform::path::Parent(aside_));
        return std::nullopt;
    }

    // Before the folder str_Rel is made where nothing stood.
    Error MakingFolder(const std::string& str_Rel) {
        if (Error err = Write("dir " + JournalEscape(str_Rel) + "\n")) return err;
        undo_.push_back({'d', str_Rel});
        return std::nullopt;
    }

    // Before the folder str_Rel, where nothing stood, is put in place whole: noted as a folder
    // made (its undo removes it with everything in it), then the fault hook has its say.
    Error PuttingFolder(const std::string& str_Rel) {
        if (Error err = MakingFolder(str_Rel)) return err;
        if (fn_Step_) return fn_Step_(str_Rel);
        return std::nullopt;
    }

    // The folder noted by PuttingFolder was not put in place after all: what stands there now
    // appeared meanwhile and is not the move's to remove. The walk notes what it makes there.
    Error NotPutFolder(const std::string& str_Rel) {
        if (Error err = Write("notdir " + JournalEscape(str_Rel) + "\n")) return err;
        if (!undo_.empty() && undo_.back() == std::pair<char, std::string>('d', str_Rel))
            undo_.pop_back();
        return std::nullopt;
    }

    // Before a non-folder is put at str_Rel: the entry standing there (links not followed) is set
    // aside; where nothing stands, the new entry is noted. Then the fault hook has its say.
    Error Putting(const std::string& str_Rel) {
        const std::string target = dst_ + "/" + str_Rel;
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return PathError("lstat", target, errno);
            if (Error err = Write("new " + JournalEscape(str_Rel) + "\n")) return err;
            undo_.push_back({'n', str_Rel});
        } else if (!S_ISDIR(st.st_mode)) {
            const std::string kept = aside_ + "/tree/" + str_Rel;
            // Entries come folder by folder: the last folder made here usually serves again.
            std::string keptFolder = platform::path::Parent(kept);
            if (keptFolder != keptFolder_) {
                if (Error err = MkdirAll(keptFolder, 0700)) return err;
                keptFolder_ = std::move(keptFolder);
            }
            if (::rename(target.c_str(), kept.c_str()) != 0) {
                const int err = errno;
                if (err == EXDEV)
                    return "cannot set " + target + " aside in " + aside_ +
                           ": the file system refuses to move it (" + platform::ErrnoText(err) +
                           "); nothing of the installation is replaced";
                return LinkError("rename", target, kept, err);
            }
            undo_.push_back({'r', str_Rel});
            setAside_ = true;
        }
        // A folder standing where a non-folder goes stays: the move fails on it as before.
        if (fn_Step_) return fn_Step_(str_Rel);
        return std::nullopt;
    }

    // The move is complete: when it set old entries aside, its entries reach the disk before
    // the journal says so, then the set-aside entries go. A failure to remove them is left to
    // the next run. With nothing set aside no old data hangs on the order of the writes (a
    // power cut then leaves what it would have left without the record), so the sync, which
    // would wait for every byte just unpacked, is left to the system.
    void Commit() {
        if (setAside_) {
            platform::UniqueFd dst(::open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dst.Valid()) ::syncfs(dst.Get());
        }
        if (!Write("complete\n") && setAside_) (void)::fsync(journal_.Get());
        journal_.Reset();
        (void)RemoveAll(aside_);
        opened_ = false;
    }

    // Puts the destination back as it was: the new entries and folders go, the set-aside ones
    // return, latest first. Answers what could not be undone; the set-aside folder then stays
    // for the next run.
    Error Undo() {
        if (!opened_) return std::nullopt;
        Error first;
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            const std::string target = dst_ + "/" + it->second;
            Error err;
            if (it->first == 'r') {
                const std::string kept = aside_ + "/tree/" + it->second;
                if (::rename(kept.c_str(), target.c_str()) != 0)
                    err = LinkError("rename", kept, target, errno);
            } else if (it->first == 'n') {
                if (::unlink(target.c_str()) != 0 && errno != ENOENT)
                    err = PathError("unlink", target, errno);
            } else {
                err = RemoveAll(target);
            }
            if (err && !first) first = err;
        }
        undo_.clear();
        keptFolder_.clear();
        journal_.Reset();
        if (first) return first;
        (void)RemoveAll(aside_);
        opened_ = false;
        return std::nullopt;
    }

    const std::string& Aside() const { return aside_; }

  private:
    Error Write(const std::string& str_Line) {
        if (!platform::WriteAll(journal_.Get(), str_Line.data(), str_Line.size()))
            return PathError("write", aside_ + "/" + SET_ASIDE_JOURNAL, errno);
        return std::nullopt;
    }

    static void SyncFolder(const std::string& str_Path) {
        platform::UniqueFd fd(::open(str_Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Valid()) ::fsync(fd.Get());
    }

    MoveStep fn_Step_;
    std::string dst_;
    std::string aside_;
    bool opened_ = false;
    // Whether an entry of the destination was set aside (the commit then syncs first).
    bool setAside_ = false;
    // The folder of "tree" that the last entry set aside went into.
    std::string keptFolder_;
    platform::UniqueFd journal_;
    std::vector<std::pair<char, std::string>> undo_;
};

// CopyFolder for the folder str_Name of i_Parent (shown as str_Src). Each source folder is
// opened below the one before it without following a link, and its entries are reached through
// that descriptor: a link put in place of a folder, or of the source itself, is never followed.
// With a record, every destination entry is set aside before it is replaced (str_Rel: the
// folder's path below the destination, "" at the top, where the record is opened).
Error CopyFolderFd(int i_Src, const std::string& str_Src, const std::string& str_Dst,
                   const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                   MoveRecord* p_Record, const std::string& str_Rel);

// Whether a preserved path lies below the cleaned destination path str_Cleaned.
bool ExceptBelow(const std::string& str_Cleaned, const std::vector<std::string>& sli_Except) {
    for (const std::string& str_Keep : sli_Except) {
        if (str_Keep.size() > str_Cleaned.size() && str_Keep[str_Cleaned.size()] == '/' &&
            str_Keep.compare(0, str_Cleaned.size(), str_Cleaned) == 0)
            return true;
    }
    return false;
}

// The folder str_Name of i_Src moves in one rename when the destination has nothing of that
// name and no preserved path lies below it: the walk would make the folder and move everything
// into it, to the same result, one rename per file. *p_Moved says whether it did; where it
// cannot (something appeared there meanwhile, another file system) the caller walks it.
Error MoveFolderWhole(int i_Src, const std::string& str_Name, const std::string& str_Dst,
                      const std::string& str_Cleaned, const std::vector<std::string>& sli_Except,
                      MoveRecord* p_Record, const std::string& str_Rel, bool* p_Moved) {
    *p_Moved = false;
    if (ExceptBelow(str_Cleaned, sli_Except)) return std::nullopt;
    struct stat st;
    if (::lstat(str_Dst.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    // Still a folder, not a link put in its place since the listing (a rename would carry the
    // link into the installation): the walk refuses that.
    if (::fstatat(i_Src, str_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    if (p_Record) {
        if (Error err = p_Record->PuttingFolder(str_Rel)) return err;
    }
    // Never onto something that appeared meanwhile. Where the rename fails (that, another file
    // system, a folder that cannot be moved) the walk does the work, or names the fault as it
    // always has.
    *p_Moved =
        ::renameat2(i_Src, str_Name.c_str(), AT_FDCWD, str_Dst.c_str(), RENAME_NOREPLACE) == 0;
    if (!*p_Moved && p_Record) return p_Record->NotPutFolder(str_Rel);
    return std::nullopt;
}

Error CopyFolderAt(int i_Parent, const std::string& str_Name, const std::string& str_Src,
                   const std::string& str_Dst, const MoveProgress& fn_Progress,
                   const std::vector<std::string>& sli_Except, MoveRecord* p_Record,
                   const std::string& str_Rel) {
    platform::UniqueFd src(
        ::openat(i_Parent, str_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (src.Get() < 0) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        struct stat lst;
        if (::fstatat(i_Parent, str_Name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(lst.st_mode))
            return "refusing to follow the symbolic link " + str_Src;
        return PathError("open", str_Src, err);
    }
    return CopyFolderFd(src.Get(), str_Src, str_Dst, fn_Progress, sli_Except, p_Record, str_Rel);
}

// CopyFolder for the open folder i_Src (shown as str_Src).
Error CopyFolderFd(int i_Src, const std::string& str_Src, const std::string& str_Dst,
                   const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                   MoveRecord* p_Record, const std::string& str_Rel) {
    struct stat st;
    if (::fstat(i_Src, &st) != 0) return PathError("stat", str_Src, errno);
    if (p_Record && !str_Rel.empty()) {
        struct stat dst;
        if (::lstat(str_Dst.c_str(), &dst) != 0 && errno == ENOENT) {
            if (Error err = p_Record->MakingFolder(str_Rel)) return err;
        }
    }
    if (Error err = MkdirAll(str_Dst, st.st_mode & 0777)) return err;
    if (p_Record && str_Rel.empty()) {
        if (Error err = p_Record->Open(str_Dst)) return err;
    }

    // An unreadable folder is an error, not an empty one: the caller would otherwise remove
    // what was never moved.
    std::vector<Entry> entries;
    if (Error err = ListFolder(i_Src, str_Src, &entries)) return err;

    const int n = static_cast<int>(entries.size());
    for (int i = 0; i < n; ++i) {
        const Entry& e = entries[static_cast<std::size_t>(i)];
        const std::string srcPath = str_Src + "/" + e.name;
        const std::string dst = str_Dst + "/" + e.name;
        const std::string cleaned = platform::path::Clean(dst);
        if (std::find(sli_Except.begin(), sli_Except.end(), cleaned) != sli_Except.end()) continue;
        const std::string rel = str_Rel.empty() ? e.name : str_Rel + "/" + e.name;
        if (e.bl_Folder) {
            bool bl_Moved = false;
            if (Error err = MoveFolderWhole(i_Src, e.name, dst, cleaned, sli_Except, p_Record, rel,
                                            &bl_Moved))
                return err;
            if (bl_Moved) {
                if (fn_Progress) fn_Progress(i, n, e.name);
                continue;
            }
            if (Error err =
                    CopyFolderAt(i_Src, e.name, srcPath, dst, nullptr, sli_Except, p_Record, rel))
                return err;
        } else {
            if (p_Record) {
                if (Error err = p_Record->Putting(rel)) return err;
            }
            if (::renameat(i_Src, e.name.c_str(), AT_FDCWD, dst.c_str()) != 0) {
                const int err = errno;
                if (err != EXDEV) return LinkError("rename", srcPath, dst, err);
                if (Error moved = MoveAcross(i_Src, e.name, srcPath, dst, err)) return moved;
            }
        }
        if (fn_Progress) fn_Progress(i, n, e.name);
    }
    return std::nullopt;
}

Error RemoveAllAt(int i_Dir, const std::string& str_Name, const std::string& str_Shown);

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
    if (::unlinkat(i_Dir, str_Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        if (!first) first = PathError("unlinkat", str_Shown, errno);
    }
    return first;
}

Error RemoveAll(const std::string& str_Path) {
    if (str_Path.empty()) return std::nullopt;
    return RemoveAllAt(AT_FDCWD, str_Path, str_Path);
}

// The end of a recorded move: committed when it succeeded, undone when it failed. An undo that
// could not be finished is added to the error, and the set-aside folder stays for the next run.
Error Settle(MoveRecord& record, Error err) {
    if (!err) {
        record.Commit();
        return std::nullopt;
    }
    if (Error undo = record.Undo())
        return *err + "; the installation could not be put back whole (" + *undo +
               "), its replaced files are kept in " + record.Aside() +
               " and are put back by the next run";
    return err;
}

}  // namespace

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

Error CopyFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except) {
    return CopyFolderAt(AT_FDCWD, str_Src, str_Src, str_Dst, fn_Progress, sli_Except, nullptr, "");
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

Error MoveFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                 const MoveStep& fn_Step) {
    MoveRecord record(fn_Step);
    Error err =
        CopyFolderAt(AT_FDCWD, str_Src, str_Src, str_Dst, fn_Progress, sli_Except, &record, "");
    if (!err) err = RemoveAll(str_Src);
    return Settle(record, err);
}

Error MoveFolderFrom(int i_SrcFd, const std::string& str_Src, const std::string& str_Dst,
                     const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                     const MoveStep& fn_Step) {
    if (!LeadsTo(str_Src, i_SrcFd))
        return "the folder " + str_Src +
               " was replaced after it was filled; refusing to install from it";
    MoveRecord record(fn_Step);
    Error err = CopyFolderFd(i_SrcFd, str_Src, str_Dst, fn_Progress, sli_Except, &record, "");
    if (!err) err = EmptyFolder(i_SrcFd, str_Src);
    if (!err && !LeadsTo(str_Src, i_SrcFd))
        err = "the folder " + str_Src + " was replaced during the move";
    if (!err && ::unlinkat(AT_FDCWD, str_Src.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        err = PathError("rmdir", str_Src, errno);
    return Settle(record, err);
}

namespace {

// ".<name>.kmaside" beside the cleaned destination str_Dst (built by appending: g++ 12 warns
// falsely about "." + a temporary).
std::string AsideBeside(const std::string& str_Dst) {
    std::string name = ".";
    name += platform::path::Base(str_Dst);
    name += SET_ASIDE_SUFFIX;
    return platform::path::Join(platform::path::Parent(str_Dst), name);
}

}  // namespace

std::string SetAsideFolder(const std::string& str_Dst) {
    const std::string dst = platform::path::Clean(str_Dst);
    const std::string parent = platform::path::Parent(dst);
    const std::string inside = platform::path::Join(dst, SET_ASIDE_INSIDE);
    if (dst == "/") return inside;
    // A destination that is a mount point of its own: renames into its parent would cross file
    // systems.
    struct stat a, b;
    if (::stat(dst.c_str(), &a) == 0 && ::stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev)
        return inside;
    return AsideBeside(dst);
}

namespace {

// Renames every non-folder below the open folder i_Tree (a set-aside tree, shown as str_Tree)
// back to its place below str_Dst; folders are walked, never followed. Each folder of the
// destination that gets an entry back is added to sli_Touched.
Error RestoreTree(int i_Tree, const std::string& str_Tree, const std::string& str_Dst,
                  std::vector<std::string>* sli_Touched) {
    sli_Touched->push_back(str_Dst);
    std::vector<Entry> entries;
    Error first = ListFolder(i_Tree, str_Tree, &entries);
    for (const Entry& e : entries) {
        const std::string from = str_Tree + "/" + e.name;
        const std::string to = str_Dst + "/" + e.name;
        Error err;
        if (e.bl_Folder) {
            platform::UniqueFd sub(
                ::openat(i_Tree, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.Valid()) {
                err = PathError("open", from, errno);
            } else if (!(err = MkdirAll(to, 0755))) {
                err = RestoreTree(sub.Get(), from, to, sli_Touched);
            }
        } else if (::renameat(i_Tree, e.name.c_str(), AT_FDCWD, to.c_str()) != 0) {
            err = LinkError("rename", from, to, errno);
        }
        if (err && !first) first = err;
    }
    return first;
}

// Puts back what an interrupted move in str_Dst left set aside in str_Aside, or removes it when
// the move had completed.
Error FinishOne(const std::string& str_Aside, const std::string& str_Dst, MoveLeftover* p_Found) {
    struct stat st;
    if (::lstat(str_Aside.c_str(), &st) != 0) {
        // Nothing there, also when the destination is no folder at all.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return PathError("lstat", str_Aside, errno);
    }
    // Only a folder a run of this user made is trusted to say what belongs in the destination.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return "refusing " + str_Aside +
               ": it is in the place of an installation run's set-aside folder, but not one";
    platform::UniqueFd aside(
        ::open(str_Aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!aside.Valid()) return PathError("open", str_Aside, errno);

    std::string journal;
    platform::UniqueFd in(
        ::openat(aside.Get(), SET_ASIDE_JOURNAL, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.Valid()) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(in.Get(), buf, sizeof buf)) > 0)
            journal.append(buf, static_cast<std::size_t>(n));
        if (n < 0) return PathError("read", str_Aside + "/" + SET_ASIDE_JOURNAL, errno);
    } else if (errno != ENOENT) {
        return PathError("open", str_Aside + "/" + SET_ASIDE_JOURNAL, errno);
    }
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < journal.size();) {
        std::size_t end = journal.find('\n', pos);
        // A last line cut short by the power cut counts for nothing.
        if (end == std::string::npos) break;
        lines.push_back(journal.substr(pos, end - pos));
        pos = end + 1;
    }

    if (std::find(lines.begin(), lines.end(), "complete") != lines.end()) {
        if (Error err = RemoveAll(str_Aside)) return err;
        if (p_Found) *p_Found = MoveLeftover::Removed;
        return std::nullopt;
    }

    Error first;
    // Folders where a copy may have been cut off under a working name: those the set-aside
    // entries go back to and those of the new entries.
    std::vector<std::string> sli_Touched;
    platform::UniqueFd tree(
        ::openat(aside.Get(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (tree.Valid()) {
        first = RestoreTree(tree.Get(), str_Aside + "/tree", str_Dst, &sli_Touched);
    } else if (errno != ENOENT) {
        first = PathError("open", str_Aside + "/tree", errno);
    }
    std::string str_TempPrefix;
    // Folders whose "dir" line a later "notdir" took back: something else appeared there.
    std::vector<std::string> sli_NotMade;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->rfind("notdir ", 0) == 0) {
            sli_NotMade.push_back(JournalUnescape(it->substr(7)));
            continue;
        }
        if (it->rfind("temp ", 0) == 0) {
            const std::string prefix = it->substr(5);
            // Only a prefix of the form the move writes: ".kmtmp", digits, "-".
            if (IsTempName(prefix.substr(0, prefix.size() - 1), ".kmtmp") && prefix.back() == '-')
                str_TempPrefix = prefix;
            continue;
        }
        const bool made = it->rfind("dir ", 0) == 0;
        if (!made && it->rfind("new ", 0) != 0) continue;
        const std::string rel = JournalUnescape(it->substr(4));
        if (made) {
            auto taken = std::find(sli_NotMade.begin(), sli_NotMade.end(), rel);
            if (taken != sli_NotMade.end()) {
                sli_NotMade.erase(taken);
                continue;
            }
        }
        // Only paths below the destination.
        if (rel.empty() || rel[0] == '/' || platform::path::Clean(rel) != rel || rel == ".." ||
            rel.rfind("../", 0) == 0)
            continue;
        const std::string target = str_Dst + "/" + rel;
        if (!made) sli_Touched.push_back(platform::path::Parent(target));
        Error err;
        if (made) {
            err = RemoveAll(target);
        } else if (::unlink(target.c_str()) != 0 && errno != ENOENT && errno != EISDIR &&
                   errno != EPERM) {
            err = PathError("unlink", target, errno);
        }
        if (err && !first) first = err;
    }
    if (!str_TempPrefix.empty()) {
        std::sort(sli_Touched.begin(), sli_Touched.end());
        sli_Touched.erase(std::unique(sli_Touched.begin(), sli_Touched.end()), sli_Touched.end());
        for (const std::string& str_Folder : sli_Touched) {
            // A folder the undo removed has none; one a link stands in for is not entered.
            platform::UniqueFd dir(
                ::open(str_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir.Valid()) continue;
            std::vector<Entry> entries;
            (void)ListFolder(dir.Get(), str_Folder, &entries);
            for (const Entry& e : entries) {
                if (!e.bl_Folder && IsTempName(e.name, str_TempPrefix) &&
                    ::unlinkat(dir.Get(), e.name.c_str(), 0) != 0 && errno != ENOENT && !first)
                    first = PathError("unlink", str_Folder + "/" + e.name, errno);
            }
        }
    }
    if (first) return first;
    if (Error err = RemoveAll(str_Aside)) return err;
    if (p_Found) *p_Found = MoveLeftover::Restored;
    return std::nullopt;
}

}  // namespace

Error FinishInterruptedMove(const std::string& str_Dst, MoveLeftover* p_Found) {
    if (p_Found) *p_Found = MoveLeftover::None;
    const std::string dst = platform::path::Clean(str_Dst);
    // Both places a move may have used, whichever it chose then.
    if (dst != "/") {
        if (Error err = FinishOne(AsideBeside(dst), dst, p_Found)) return err;
    }
    return FinishOne(platform::path::Join(dst, SET_ASIDE_INSIDE), dst, p_Found);
}

void RemoveHeldFolder(int i_Fd, const std::string& str_Path) {
    (void)EmptyFolder(i_Fd, str_Path);
    if (LeadsTo(str_Path, i_Fd)) ::unlinkat(AT_FDCWD, str_Path.c_str(), AT_REMOVEDIR);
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

}  // namespace installer
