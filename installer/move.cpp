#include "installer/move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "installer/fileops_internal.h"
#include "installer/move_journal.h"
#include "platform/fd.h"
#include "platform/mount.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

using namespace fsops;

namespace {

// Removes a set-aside folder: "tree" first and the journal last, whatever the order the file
// system lists them in. A cut in between then leaves a journal that still says what it said, or
// none, and a set-aside folder without a journal never puts anything back.
Error RemoveAside(const std::string& str_Aside) {
    platform::UniqueFd fd(
        ::open(str_Aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) return std::nullopt;
        return PathError("open", str_Aside, errno);
    }
    Error first = RemoveAllAt(fd.Get(), "tree", str_Aside + "/tree");
    std::vector<Entry> entries;
    if (Error err = ListFolder(fd.Get(), str_Aside, &entries); err && !first) first = err;
    for (const Entry& e : entries) {
        if (e.name == journal::FILE_NAME) continue;
        Error err = RemoveAllAt(fd.Get(), e.name, str_Aside + "/" + e.name);
        if (err && !first) first = err;
    }
    // While anything else is left, the journal stays to say what it is.
    if (first) return first;
    const std::string str_Journal = str_Aside + "/" + journal::FILE_NAME;
    if (Error err = RemoveAllAt(fd.Get(), journal::FILE_NAME, str_Journal)) return err;
    fd.Close();
    FaultPoint("rmdir", str_Aside);
    if (::rmdir(str_Aside.c_str()) != 0 && errno != ENOENT)
        return PathError("rmdir", str_Aside, errno);
    return std::nullopt;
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
    Error Open(const std::string& str_Dst, const std::vector<std::string>& sli_Except) {
        dst_ = str_Dst;
        aside_ = SetAsideFolder(str_Dst);
        if (::mkdir(aside_.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                return "the folder " + aside_ +
                       " of an earlier installation run is in the way; refusing to install";
            return PathError("mkdir", aside_, errno);
        }
        opened_ = true;
        const std::string str_Journal = aside_ + "/" + journal::FILE_NAME;
        journal_.Reset(::open(str_Journal.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                              0600));
        if (!journal_.Valid()) return PathError("open", str_Journal, errno);
        if (Error err = Write(journal::Format(journal::LineKind::Header))) return err;
        // A copy across file systems is written under a working name beside its place and then
        // renamed: cut off in between, the next run removes it by this prefix.
        if (Error err = Write(journal::Format(journal::LineKind::Temp, TempPrefix()))) return err;
        // The preserved folders: the next run never puts anything into them or takes anything
        // out, whatever else the set-aside folder holds.
        const std::string str_Base = platform::path::Clean(str_Dst) + "/";
        for (const std::string& str_Keep : sli_Except) {
            if (str_Keep.compare(0, str_Base.size(), str_Base) != 0) continue;
            const std::string rel = str_Keep.substr(str_Base.size());
            if (!journal::IsPlainPath(rel)) continue;
            if (Error err = Write(journal::Format(journal::LineKind::Keep, rel))) return err;
        }
        if (::fsync(journal_.Get()) != 0) return PathError("fsync", str_Journal, errno);
        // The journal's own name too: a set-aside folder without a journal never puts anything
        // back.
        SyncFolder(aside_);
        SyncFolder(platform::path::Parent(aside_));
        return std::nullopt;
    }

    // Before the folder str_Rel is made where nothing stood: the line is on the disk before
    // the folder is.
    Error MakingFolder(const std::string& str_Rel) {
        if (Error err = Write(journal::Format(journal::LineKind::Dir, str_Rel))) return err;
        undo_.push_back({'d', str_Rel});
        return Flush();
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
        if (Error err = Write(journal::Format(journal::LineKind::NotDir, str_Rel))) return err;
        if (!undo_.empty() && undo_.back() == std::pair<char, std::string>('d', str_Rel))
            undo_.pop_back();
        return std::nullopt;
    }

    // Noted with a batch's other lines: the old folder str_Rel is to be set aside whole and the
    // new one put in its place (the first change of the batch syncs the line).
    Error NotingFolderAside(const std::string& str_Rel) {
        return Write(journal::Format(journal::LineKind::Aside, str_Rel));
    }

    // The old folder noted by NotingFolderAside goes into "tree" in one rename, then the fault
    // hook has its say. *p_Done says whether it went; where the rename fails (a mount in the
    // destination) the line is taken back, and the walk replaces the folder's entries one by one
    // or names the fault as it always has.
    Error SettingFolderAside(const std::string& str_Rel, bool* p_Done) {
        *p_Done = false;
        if (Error err = Flush()) return err;
        const std::string target = dst_ + "/" + str_Rel;
        const std::string kept = aside_ + "/tree/" + str_Rel;
        if (Error err = MakeFolderAbove(kept)) return err;
        FaultPoint("rename", target);
        if (::rename(target.c_str(), kept.c_str()) != 0) return NotSetAside(str_Rel);
        undo_.push_back({'r', str_Rel});
        *p_Done = true;
        if (fn_Step_) return fn_Step_(str_Rel);
        return std::nullopt;
    }

    // The new folder took the place of the one set aside: an undo removes it before the old one
    // returns.
    void PutFolderInPlace(const std::string& str_Rel) { undo_.push_back({'d', str_Rel}); }

    // The new folder could not take the place of the one set aside: the old one returns, and
    // its line is taken back before the walk sets anything aside below it.
    Error NotPutInPlace(const std::string& str_Rel) {
        const std::string target = dst_ + "/" + str_Rel;
        const std::string kept = aside_ + "/tree/" + str_Rel;
        FaultPoint("rename", kept);
        if (::rename(kept.c_str(), target.c_str()) != 0)
            return LinkError("rename", kept, target, errno);
        if (!undo_.empty() && undo_.back() == std::pair<char, std::string>('r', str_Rel))
            undo_.pop_back();
        return NotSetAside(str_Rel);
    }

    // Makes the folder of "tree" that takes str_Kept. Entries come folder by folder: the last
    // folder made here usually serves again.
    Error MakeFolderAbove(const std::string& str_Kept) {
        std::string keptFolder = platform::path::Parent(str_Kept);
        if (keptFolder == keptFolder_) return std::nullopt;
        if (Error err = MkdirAll(keptFolder, 0700)) return err;
        keptFolder_ = std::move(keptFolder);
        return std::nullopt;
    }

    // The Aside line of str_Rel is taken back: the folder stands where it stood.
    Error NotSetAside(const std::string& str_Rel) {
        keptFolder_.clear();
        return Write(journal::Format(journal::LineKind::NotDir, str_Rel));
    }

    // The first of three steps before a non-folder is put at str_Rel: where nothing stands
    // (links not followed), the new entry is noted; *p_Replace says whether an entry stands
    // there to be set aside. The walk notes a batch of entries this way, so that one sync puts
    // all their lines on the disk before any of them changes anything.
    Error Noting(const std::string& str_Rel, bool* p_Replace) {
        *p_Replace = false;
        const std::string target = dst_ + "/" + str_Rel;
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return PathError("lstat", target, errno);
            if (Error err = Write(journal::Format(journal::LineKind::New, str_Rel))) return err;
            undo_.push_back({'n', str_Rel});
        } else {
            // A folder standing where a non-folder goes stays: the move fails on it as before.
            *p_Replace = !S_ISDIR(st.st_mode);
        }
        return std::nullopt;
    }

    // The second step: the entry standing at str_Rel is set aside.
    Error SettingAside(const std::string& str_Rel) {
        if (Error err = Flush()) return err;
        const std::string target = dst_ + "/" + str_Rel;
        const std::string kept = aside_ + "/tree/" + str_Rel;
        if (Error err = MakeFolderAbove(kept)) return err;
        FaultPoint("rename", target);
        if (::rename(target.c_str(), kept.c_str()) != 0) {
            const int err = errno;
            if (err == EXDEV)
                return "cannot set " + target + " aside in " + aside_ +
                       ": the file system refuses to move it (" + platform::ErrnoText(err) +
                       "); nothing of the installation is replaced";
            return LinkError("rename", target, kept, err);
        }
        undo_.push_back({'r', str_Rel});
        return std::nullopt;
    }

    // The last step, right before the entry is put in place: the fault hook has its say.
    Error Putting(const std::string& str_Rel) {
        if (Error err = Flush()) return err;
        if (fn_Step_) return fn_Step_(str_Rel);
        return std::nullopt;
    }

    // Every line written so far on the disk, before the change they describe.
    Error Flush() { return bl_Unsynced_ ? Sync() : std::nullopt; }

    // The move is complete: its entries reach the disk before the journal says so (nothing
    // reports an installation that a power cut could still take back), then the set-aside
    // entries go, here or, with p_AsideLeft, by the caller (named there). A sync that fails (a
    // dying card) fails the move, which is then undone. A failure to remove the set-aside folder
    // is left to the next run.
    Error Commit(std::string* p_AsideLeft) {
        if (!opened_) return std::nullopt;
        platform::UniqueFd dst(::open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dst.Valid()) return PathError("open", dst_, errno);
        int err = FaultPoint("syncfs", dst_);
        if (err == 0 && ::syncfs(dst.Get()) != 0) err = errno;
        if (err != 0) return PathError("syncfs", dst_, err);
        if (Error e = Write(journal::Format(journal::LineKind::Complete))) return e;
        if (Error e = Sync()) return e;
        journal_.Reset();
        if (p_AsideLeft)
            *p_AsideLeft = aside_;
        else
            (void)RemoveAside(aside_);
        opened_ = false;
        return std::nullopt;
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
                FaultPoint("rename", kept);
                if (::rename(kept.c_str(), target.c_str()) != 0)
                    err = LinkError("rename", kept, target, errno);
            } else if (it->first == 'n') {
                FaultPoint("unlink", target);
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
        (void)RemoveAside(aside_);
        opened_ = false;
        return std::nullopt;
    }

    const std::string& Aside() const { return aside_; }

  private:
    Error Write(const std::string& str_Line) {
        FaultPoint("journal", str_Line);
        if (!platform::WriteAll(journal_.Get(), str_Line.data(), str_Line.size()))
            return PathError("write", aside_ + "/" + journal::FILE_NAME, errno);
        bl_Unsynced_ = true;
        return std::nullopt;
    }

    // The journal's lines on the disk.
    Error Sync() {
        const std::string str_Journal = aside_ + "/" + journal::FILE_NAME;
        int err = FaultPoint("sync", str_Journal);
        if (err == 0 && ::fdatasync(journal_.Get()) != 0) err = errno;
        if (err != 0) return PathError("fsync", str_Journal, err);
        bl_Unsynced_ = false;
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
    // Whether journal lines were written since the last sync.
    bool bl_Unsynced_ = false;
    // The folder of "tree" that the last entry set aside went into.
    std::string keptFolder_;
    platform::UniqueFd journal_;
    std::vector<std::pair<char, std::string>> undo_;
};

// What stays the same through one walk: the preserved paths and, for a move, its record (none
// for a plain CopyFolder).
struct Walk {
    const std::vector<std::string>& sli_Except;
    MoveRecord* p_Record;
    // For each destination folder compared so far (by its path below the destination), whether
    // the new folder of that name covers it (see Covers).
    std::map<std::string, bool>* p_Covers = nullptr;
};

// CopyFolder for the open folder i_Src (shown as str_Src). With a record, every destination
// entry is set aside before it is replaced (str_Rel: the folder's path below the destination,
// "" at the top, where the record is opened).
Error CopyFolderFd(const Walk& w, int i_Src, const std::string& str_Src, const std::string& str_Dst,
                   const MoveProgress& fn_Progress, const std::string& str_Rel);

// How many entries of a folder the move notes in the journal under one sync.
constexpr int MOVE_BATCH = 256;

// Whether the destination path str_Dst (cleaned first) is a preserved one.
bool IsExcept(const Walk& w, const std::string& str_Dst) {
    const std::string cleaned = platform::path::Clean(str_Dst);
    return std::find(w.sli_Except.begin(), w.sli_Except.end(), cleaned) != w.sli_Except.end();
}

std::string RelOf(const std::string& str_Rel, const std::string& str_Name) {
    return str_Rel.empty() ? str_Name : str_Rel + "/" + str_Name;
}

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
Error MoveFolderWhole(const Walk& w, int i_Src, const std::string& str_Name,
                      const std::string& str_Dst, const std::string& str_Cleaned,
                      const std::string& str_Rel, bool* p_Moved) {
    *p_Moved = false;
    if (ExceptBelow(str_Cleaned, w.sli_Except)) return std::nullopt;
    struct stat st;
    if (::lstat(str_Dst.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    // Still a folder, not a link put in its place since the listing (a rename would carry the
    // link into the installation): the walk refuses that.
    if (::fstatat(i_Src, str_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    if (w.p_Record) {
        if (Error err = w.p_Record->PuttingFolder(str_Rel)) return err;
    }
    // Never onto something that appeared meanwhile. Where the rename fails (that, another file
    // system, a folder that cannot be moved) the walk does the work, or names the fault as it
    // always has.
    FaultPoint("rename", str_Dst);
    *p_Moved =
        ::renameat2(i_Src, str_Name.c_str(), AT_FDCWD, str_Dst.c_str(), RENAME_NOREPLACE) == 0;
    if (!*p_Moved && w.p_Record) return w.p_Record->NotPutFolder(str_Rel);
    return std::nullopt;
}

// Whether the new folder i_New covers the old folder i_Old (str_Rel below the destination, shown
// as str_Old): every entry below the old one has one of the same name and kind (a folder or not)
// in the new one, and every old folder has the owner and mode of its new one. Replacing a covered
// folder whole then loses no file of the installation that the archive does not have, changes no
// folder's permissions (the walk keeps those of the folders it finds) and meets nothing the walk
// would refuse. The answer for each old folder below is noted in *p_Covers too, so that the walk
// below asks no folder twice.
bool Covers(int i_Old, int i_New, const std::string& str_Old, const std::string& str_Rel,
            std::map<std::string, bool>* p_Covers) {
    struct stat st_Old, st_New;
    std::vector<Entry> sli_Old, sli_New;
    bool bl_Covers = ::fstat(i_Old, &st_Old) == 0 && ::fstat(i_New, &st_New) == 0 &&
                     (st_Old.st_mode & 07777) == (st_New.st_mode & 07777) &&
                     st_Old.st_uid == st_New.st_uid && st_Old.st_gid == st_New.st_gid &&
                     !ListFolder(i_Old, str_Old, &sli_Old) && !ListFolder(i_New, str_Old, &sli_New);
    std::map<std::string, bool> newKinds;
    for (const Entry& e : sli_New) newKinds[e.name] = e.bl_Folder;
    for (const Entry& e : sli_Old) {
        if (!bl_Covers) break;
        const auto it = newKinds.find(e.name);
        if (it == newKinds.end() || it->second != e.bl_Folder) {
            bl_Covers = false;
        } else if (e.bl_Folder) {
            platform::UniqueFd old(
                ::openat(i_Old, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            platform::UniqueFd neu(
                ::openat(i_New, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            bl_Covers = old.Valid() && neu.Valid() &&
                        Covers(old.Get(), neu.Get(), str_Old + "/" + e.name, RelOf(str_Rel, e.name),
                               p_Covers);
        }
    }
    (*p_Covers)[str_Rel] = bl_Covers;
    return bl_Covers;
}

// Whether the destination folder str_Dst (cleaned: str_Cleaned; str_Rel below the destination)
// can be set aside whole for the folder str_Name of i_Src: it is a folder (not a link to one),
// neither preserved nor above a preserved path, and the new folder covers it.
bool CanSetAsideWhole(const Walk& w, int i_Src, const std::string& str_Name,
                      const std::string& str_Dst, const std::string& str_Cleaned,
                      const std::string& str_Rel) {
    if (!w.p_Covers || IsExcept(w, str_Dst) || ExceptBelow(str_Cleaned, w.sli_Except)) return false;
    const auto known = w.p_Covers->find(str_Rel);
    if (known != w.p_Covers->end()) return known->second;
    platform::UniqueFd old(
        ::open(str_Dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    platform::UniqueFd neu(
        ::openat(i_Src, str_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return old.Valid() && neu.Valid() && Covers(old.Get(), neu.Get(), str_Dst, str_Rel, w.p_Covers);
}

// The folder str_Name of i_Src takes the place of the destination folder str_Dst, noted by
// NotingFolderAside: the old one is set aside whole and the new one renamed into its place, two
// renames where the walk would take four system calls per entry. *p_Moved says whether it did;
// where it cannot, the old folder stands as it stood and the caller walks the new one into it.
Error ReplaceFolderWhole(const Walk& w, int i_Src, const std::string& str_Name,
                         const std::string& str_Dst, const std::string& str_Rel, bool* p_Moved) {
    *p_Moved = false;
    // Still a folder, not a link put in its place since the listing: the walk refuses that.
    struct stat st;
    if (::fstatat(i_Src, str_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return w.p_Record->NotSetAside(str_Rel);
    bool bl_Aside = false;
    if (Error err = w.p_Record->SettingFolderAside(str_Rel, &bl_Aside)) return err;
    if (!bl_Aside) return std::nullopt;
    FaultPoint("rename", str_Dst);
    if (::renameat2(i_Src, str_Name.c_str(), AT_FDCWD, str_Dst.c_str(), RENAME_NOREPLACE) != 0)
        return w.p_Record->NotPutInPlace(str_Rel);
    w.p_Record->PutFolderInPlace(str_Rel);
    *p_Moved = true;
    return std::nullopt;
}

// CopyFolderFd for the folder str_Name of i_Parent (shown as str_Src). Each source folder is
// opened below the one before it without following a link, and its entries are reached through
// that descriptor: a link put in place of a folder, or of the source itself, is never followed.
Error CopyFolderAt(const Walk& w, int i_Parent, const std::string& str_Name,
                   const std::string& str_Src, const std::string& str_Dst,
                   const MoveProgress& fn_Progress, const std::string& str_Rel) {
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
    return CopyFolderFd(w, src.Get(), str_Src, str_Dst, fn_Progress, str_Rel);
}

Error CopyFolderFd(const Walk& w, int i_Src, const std::string& str_Src, const std::string& str_Dst,
                   const MoveProgress& fn_Progress, const std::string& str_Rel) {
    struct stat st;
    if (::fstat(i_Src, &st) != 0) return PathError("stat", str_Src, errno);
    if (w.p_Record && !str_Rel.empty()) {
        struct stat dst;
        if (::lstat(str_Dst.c_str(), &dst) != 0 && errno == ENOENT) {
            if (Error err = w.p_Record->MakingFolder(str_Rel)) return err;
        }
    }
    if (Error err = MkdirAll(str_Dst, st.st_mode & 0777)) return err;
    // Across file systems every file is copied: the folders below are reported entry by entry.
    struct stat st_Dst;
    const bool bl_Across = ::stat(str_Dst.c_str(), &st_Dst) == 0 && st_Dst.st_dev != st.st_dev;
    if (w.p_Record && str_Rel.empty()) {
        if (Error err = w.p_Record->Open(str_Dst, w.sli_Except)) return err;
    }

    // An unreadable folder is an error, not an empty one: the caller would otherwise remove
    // what was never moved.
    std::vector<Entry> entries;
    if (Error err = ListFolder(i_Src, str_Src, &entries)) return err;

    const int n = static_cast<int>(entries.size());
    // Per entry: 0, or REPLACE_ENTRY (a non-folder standing there is set aside), or
    // REPLACE_FOLDER (the folder standing there is set aside whole).
    constexpr char REPLACE_ENTRY = 1, REPLACE_FOLDER = 2;
    std::vector<char> sli_Replace(entries.size(), 0);
    for (int i_Batch = 0; i_Batch < n; i_Batch += MOVE_BATCH) {
        const int i_End = std::min(n, i_Batch + MOVE_BATCH);
        // The batch's non-folders are noted, then set aside (the first change syncs the notes),
        // then put in place with the folders, in listing order.
        if (w.p_Record) {
            for (int i = i_Batch; i < i_End; ++i) {
                const Entry& e = entries[static_cast<std::size_t>(i)];
                const std::string dst = str_Dst + "/" + e.name;
                if (e.bl_Folder) {
                    // Across file systems the new folder is copied: the old one stays for the
                    // walk.
                    if (bl_Across ||
                        !CanSetAsideWhole(w, i_Src, e.name, dst, platform::path::Clean(dst),
                                          RelOf(str_Rel, e.name)))
                        continue;
                    if (Error err = w.p_Record->NotingFolderAside(RelOf(str_Rel, e.name)))
                        return err;
                    sli_Replace[static_cast<std::size_t>(i)] = REPLACE_FOLDER;
                    continue;
                }
                if (IsExcept(w, dst)) continue;
                bool bl_Replace = false;
                if (Error err = w.p_Record->Noting(RelOf(str_Rel, e.name), &bl_Replace)) return err;
                sli_Replace[static_cast<std::size_t>(i)] = bl_Replace ? REPLACE_ENTRY : 0;
            }
            for (int i = i_Batch; i < i_End; ++i) {
                const Entry& e = entries[static_cast<std::size_t>(i)];
                if (sli_Replace[static_cast<std::size_t>(i)] != REPLACE_ENTRY) continue;
                if (Error err = w.p_Record->SettingAside(RelOf(str_Rel, e.name))) return err;
            }
        }
        for (int i = i_Batch; i < i_End; ++i) {
            const Entry& e = entries[static_cast<std::size_t>(i)];
            const std::string srcPath = str_Src + "/" + e.name;
            const std::string dst = str_Dst + "/" + e.name;
            const std::string cleaned = platform::path::Clean(dst);
            if (IsExcept(w, dst)) continue;
            const std::string rel = RelOf(str_Rel, e.name);
            // Said before the entry: a folder copied to another file system takes long, and the
            // window shows what is being done, not what was.
            if (fn_Progress) fn_Progress(i, n, e.name);
            if (e.bl_Folder) {
                bool bl_Moved = false;
                if (sli_Replace[static_cast<std::size_t>(i)] == REPLACE_FOLDER) {
                    if (Error err = ReplaceFolderWhole(w, i_Src, e.name, dst, rel, &bl_Moved))
                        return err;
                } else if (Error err =
                               MoveFolderWhole(w, i_Src, e.name, dst, cleaned, rel, &bl_Moved)) {
                    return err;
                }
                if (bl_Moved) continue;
                // Copied entry by entry: across file systems each is reported within this
                // entry's share of the bar (entry j of m as i * m + j of n * m), as far as the
                // numbers stay small.
                MoveProgress fn_Inner;
                if (fn_Progress && bl_Across)
                    fn_Inner = [&fn_Progress, i, n, &e](int j, int m, const std::string& str_Name) {
                        const std::string str_Shown = e.name + "/" + str_Name;
                        if (m > 0 && n <= (1 << 24) / m)
                            fn_Progress(i * m + j, n * m, str_Shown);
                        else
                            fn_Progress(i, n, str_Shown);
                    };
                if (Error err = CopyFolderAt(w, i_Src, e.name, srcPath, dst, fn_Inner, rel))
                    return err;
            } else {
                if (w.p_Record) {
                    if (Error err = w.p_Record->Putting(rel)) return err;
                }
                FaultPoint("rename", dst);
                if (::renameat(i_Src, e.name.c_str(), AT_FDCWD, dst.c_str()) != 0) {
                    const int err = errno;
                    if (err != EXDEV) return LinkError("rename", srcPath, dst, err);
                    if (Error moved = MoveAcross(i_Src, e.name, srcPath, dst, err)) return moved;
                }
            }
        }
    }
    return std::nullopt;
}

// The end of a recorded move: committed when it succeeded, undone when it failed. An undo that
// could not be finished is added to the error, and the set-aside folder stays for the next run.
Error Settle(MoveRecord& record, Error err, std::string* p_AsideLeft = nullptr) {
    if (p_AsideLeft) p_AsideLeft->clear();
    if (!err) err = record.Commit(p_AsideLeft);
    if (!err) return std::nullopt;
    if (Error undo = record.Undo())
        return *err + "; the installation could not be put back whole (" + *undo +
               "), its replaced files are kept in " + record.Aside() +
               " and are put back by the next run";
    return err;
}

}  // namespace

Error CopyFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except) {
    return CopyFolderAt({sli_Except, nullptr}, AT_FDCWD, str_Src, str_Src, str_Dst, fn_Progress,
                        "");
}

Error MoveFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                 const MoveStep& fn_Step) {
    MoveRecord record(fn_Step);
    std::map<std::string, bool> covers;
    Error err = CopyFolderAt({sli_Except, &record, &covers}, AT_FDCWD, str_Src, str_Src, str_Dst,
                             fn_Progress, "");
    if (!err) err = RemoveAll(str_Src);
    return Settle(record, err);
}

Error MoveFolderFrom(int i_SrcFd, const std::string& str_Src, const std::string& str_Dst,
                     const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                     const MoveStep& fn_Step, std::string* p_AsideLeft) {
    if (p_AsideLeft) p_AsideLeft->clear();
    if (!LeadsTo(str_Src, i_SrcFd))
        return "the folder " + str_Src +
               " was replaced after it was filled; refusing to install from it";
    MoveRecord record(fn_Step);
    std::map<std::string, bool> covers;
    Error err =
        CopyFolderFd({sli_Except, &record, &covers}, i_SrcFd, str_Src, str_Dst, fn_Progress, "");
    if (!err) err = EmptyFolder(i_SrcFd, str_Src);
    if (!err && !LeadsTo(str_Src, i_SrcFd))
        err = "the folder " + str_Src + " was replaced during the move";
    if (!err && ::unlinkat(AT_FDCWD, str_Src.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        err = PathError("rmdir", str_Src, errno);
    return Settle(record, err, p_AsideLeft);
}

// The lock is held while joining (the worker never takes it): whoever returns from Join or
// starts a removal knows that the one before has ended.
void AsideRemoval::Start(const std::string& str_Aside, Done fn_Done) {
    std::lock_guard lock(mtx_);
    if (thread_.joinable()) thread_.join();
    if (str_Aside.empty()) return;
    thread_ = std::thread([str_Aside, fn_Done = std::move(fn_Done)] {
        const Error err = RemoveAside(str_Aside);
        if (fn_Done) fn_Done(str_Aside, err);
    });
}

void AsideRemoval::Join() {
    std::lock_guard lock(mtx_);
    if (thread_.joinable()) thread_.join();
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
    // A destination that is a mount of its own (another file system, or a bind mount of the same
    // one, which shares the device number): renames into its parent would cross mounts. "/."
    // looks at the folders themselves, through a link at the end.
    const auto a = platform::MountOf(AT_FDCWD, dst + "/.");
    const auto b = platform::MountOf(AT_FDCWD, parent + "/.");
    if (a && b && !(*a == *b)) return inside;
    return AsideBeside(dst);
}

namespace {

// Whether str_Rel is one of the preserved folders of sli_Keep or lies below one.
bool IsKept(const std::string& str_Rel, const std::vector<std::string>& sli_Keep) {
    for (const std::string& str_Keep : sli_Keep) {
        if (str_Rel == str_Keep ||
            (str_Rel.size() > str_Keep.size() && str_Rel[str_Keep.size()] == '/' &&
             str_Rel.compare(0, str_Keep.size(), str_Keep) == 0))
            return true;
    }
    return false;
}

// Opens the folder str_Rel below the open destination i_Dst ("" is the destination itself),
// one element at a time without following a link, as the extraction does: nothing outside the
// destination is reached through a link inside it. -1 with errno when it cannot.
int OpenBelow(int i_Dst, const std::string& str_Rel) {
    int fd = ::fcntl(i_Dst, F_DUPFD_CLOEXEC, 0);
    for (std::size_t pos = 0; fd >= 0 && pos < str_Rel.size();) {
        std::size_t end = str_Rel.find('/', pos);
        if (end == std::string::npos) end = str_Rel.size();
        const std::string elem = str_Rel.substr(pos, end - pos);
        const int next =
            ::openat(fd, elem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
        pos = end + 1;
    }
    return fd;
}

// What an interrupted move left in its set-aside folder, as read from the disk.
struct Leftover {
    platform::UniqueFd fd_Aside;
    // False also for a journal cut before its first line reached the disk: nothing had changed.
    bool bl_Journal = false;
    std::vector<journal::Line> sli_Lines;
    std::vector<std::string> sli_Keep;
};

// What the refusal of a set-aside folder says: every later run stops on it until it is gone.
std::string Refusal(const std::string& str_Aside, const std::string& str_Why) {
    return "refusing " + str_Aside + ": " + str_Why +
           "; nothing is put back from it. If no installation run is under way, move it out of "
           "the way: mv " +
           str_Aside + " " + str_Aside + ".refused";
}

// Reads the set-aside folder str_Aside and its journal; *p_There says whether there is one (none
// also when the destination is no folder at all).
Error ReadLeftover(const std::string& str_Aside, Leftover* out, bool* p_There) {
    *p_There = false;
    struct stat st;
    if (::lstat(str_Aside.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return PathError("lstat", str_Aside, errno);
    }
    *p_There = true;
    // Only a folder a run of this user made is trusted to say what belongs in the destination.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return Refusal(str_Aside,
                       "it is in the place of an installation run's set-aside folder, but not one");
    out->fd_Aside.Reset(::open(str_Aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out->fd_Aside.Valid()) return PathError("open", str_Aside, errno);
    std::string text;
    if (Error err = journal::Read(out->fd_Aside.Get(), str_Aside, &text, &out->bl_Journal))
        return err;
    if (Error err = journal::Parse(text, &out->sli_Lines))
        return Refusal(str_Aside,
                       "its journal is not one an installation run wrote (" + *err + ")");
    if (out->sli_Lines.empty()) out->bl_Journal = false;
    return std::nullopt;
}

// Whether str_Rel is there below the open destination i_Dst (reached without following a link).
bool IsThereBelow(int i_Dst, const std::string& str_Rel) {
    const std::string folder = platform::path::Parent(str_Rel);
    platform::UniqueFd parent(OpenBelow(i_Dst, folder == "." ? "" : folder));
    struct stat st;
    return parent.Valid() && ::fstatat(parent.Get(), platform::path::Base(str_Rel).c_str(), &st,
                                       AT_SYMLINK_NOFOLLOW) == 0;
}

// The journal's own consistency: no line of the move names a preserved folder or a path below
// one, whether the journal's "keep" lines or sli_Preserved name it, and no folder the move says
// it made holds a preserved folder that is there (undoing the move removes such a folder whole).
Error CheckLeftover(Leftover* left, const std::string& str_Aside, const std::string& str_Dst,
                    const std::vector<std::string>& sli_Preserved) {
    left->sli_Keep = sli_Preserved;
    for (const journal::Line& l : left->sli_Lines) {
        if (l.kind == journal::LineKind::Keep) left->sli_Keep.push_back(l.str_Arg);
    }
    platform::UniqueFd dst;
    for (const journal::Line& l : left->sli_Lines) {
        if (l.kind != journal::LineKind::Keep && l.kind != journal::LineKind::Temp &&
            !l.str_Arg.empty() && IsKept(l.str_Arg, left->sli_Keep))
            return Refusal(str_Aside, "its journal names " + l.str_Arg + ", a preserved folder");
        if (l.kind == journal::LineKind::Dir) {
            if (!dst.Valid())
                dst.Reset(::open(str_Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (const std::string& str_Keep : left->sli_Keep) {
                if (IsKept(str_Keep, {l.str_Arg}) && dst.Valid() &&
                    IsThereBelow(dst.Get(), str_Keep))
                    return Refusal(str_Aside, "its journal says it made " + l.str_Arg +
                                                  ", which holds the preserved folder " + str_Keep);
            }
        }
        // Putting back a folder set aside whole removes what stands in its place.
        if (l.kind == journal::LineKind::Aside) {
            for (const std::string& str_Keep : left->sli_Keep) {
                if (IsKept(str_Keep, {l.str_Arg}))
                    return Refusal(str_Aside, "its journal sets " + l.str_Arg +
                                                  " aside whole, above the preserved folder " +
                                                  str_Keep);
            }
        }
    }
    return std::nullopt;
}

bool IsComplete(const Leftover& left) {
    return std::any_of(left.sli_Lines.begin(), left.sli_Lines.end(), [](const journal::Line& l) {
        return l.kind == journal::LineKind::Complete;
    });
}

// Renames every non-folder below the open folder i_Tree (a set-aside tree, shown as str_Tree)
// back to its place str_Rel below the open destination i_Dst; folders are walked, never
// followed, on both sides. Each destination folder that gets an entry back is added to
// sli_Touched. Nothing goes back into a preserved folder.
Error RestoreTree(int i_Tree, const std::string& str_Tree, int i_Dst, const std::string& str_Rel,
                  const std::vector<std::string>& sli_Keep, std::vector<std::string>* sli_Touched) {
    sli_Touched->push_back(str_Rel);
    platform::UniqueFd to(OpenBelow(i_Dst, str_Rel));
    if (!to.Valid()) return PathError("open", str_Tree, errno);
    std::vector<Entry> entries;
    Error first = ListFolder(i_Tree, str_Tree, &entries);
    for (const Entry& e : entries) {
        const std::string from = str_Tree + "/" + e.name;
        const std::string rel = str_Rel.empty() ? e.name : str_Rel + "/" + e.name;
        Error err;
        if (IsKept(rel, sli_Keep)) {
            err = "refusing to put " + from + " back into a preserved folder";
        } else if (e.bl_Folder) {
            platform::UniqueFd sub(
                ::openat(i_Tree, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.Valid()) {
                err = PathError("open", from, errno);
            } else {
                FaultPoint("mkdir", rel);
                if (::mkdirat(to.Get(), e.name.c_str(), 0755) != 0 && errno != EEXIST)
                    err = PathError("mkdir", rel, errno);
                else
                    err = RestoreTree(sub.Get(), from, i_Dst, rel, sli_Keep, sli_Touched);
            }
        } else {
            FaultPoint("rename", from);
            if (::renameat(i_Tree, e.name.c_str(), to.Get(), e.name.c_str()) != 0)
                err = LinkError("rename", from, rel, errno);
        }
        if (err && !first) first = err;
    }
    return first;
}

// The folders the interrupted move set aside whole (their "aside" lines not taken back by a later
// "notdir"), latest first: where one is in "tree" (its rename happened), whatever stands in its
// place is the new folder and goes, and the old one is renamed back whole. This comes before the
// rest of "tree" goes back entry by entry, which would mix the old entries into the new folder.
Error PutBackWhole(const Leftover& left, int i_Tree, const std::string& str_Aside, int i_Dst,
                   const std::string& str_Dst) {
    std::vector<std::string> sli_TakenBack;
    for (auto it = left.sli_Lines.rbegin(); it != left.sli_Lines.rend(); ++it) {
        const std::string& rel = it->str_Arg;
        if (it->kind == journal::LineKind::NotDir) {
            sli_TakenBack.push_back(rel);
            continue;
        }
        if (it->kind != journal::LineKind::Aside && it->kind != journal::LineKind::Dir) continue;
        auto taken = std::find(sli_TakenBack.begin(), sli_TakenBack.end(), rel);
        if (taken != sli_TakenBack.end()) {
            sli_TakenBack.erase(taken);
            continue;
        }
        if (it->kind != journal::LineKind::Aside) continue;
        const std::string folder = platform::path::Parent(rel);
        const std::string str_Folder = folder == "." ? "" : folder;
        const std::string name = platform::path::Base(rel);
        const std::string from = str_Aside + "/tree/" + rel;
        platform::UniqueFd kept(OpenBelow(i_Tree, str_Folder));
        struct stat st;
        if (!kept.Valid() || ::fstatat(kept.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Never set aside: the old folder still stands in its place.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return PathError("open", from, errno);
        }
        // Only folders are set aside whole; anything else there goes back with the rest.
        if (!S_ISDIR(st.st_mode)) continue;
        platform::UniqueFd to(OpenBelow(i_Dst, str_Folder));
        const std::string target = str_Dst + "/" + rel;
        // A folder on the way that is a link: nothing goes back through it.
        if (!to.Valid()) return LinkError("rename", from, target, errno);
        if (Error err = RemoveAllAt(to.Get(), name, target)) return err;
        FaultPoint("rename", from);
        if (::renameat(kept.Get(), name.c_str(), to.Get(), name.c_str()) != 0)
            return LinkError("rename", from, target, errno);
    }
    return std::nullopt;
}

// Undoes the interrupted move in the destination str_Dst: the set-aside entries go back, the new
// entries and folders the journal names go, and so do working files a cut-off copy left. Every
// path is walked from the destination's descriptor.
Error PutBack(const Leftover& left, const std::string& str_Aside, const std::string& str_Dst) {
    platform::UniqueFd dst(::open(str_Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst.Valid()) return PathError("open", str_Dst, errno);
    Error first;
    // Folders (below the destination) where a copy may have been cut off under a working name:
    // those the set-aside entries go back to and those of the new entries.
    std::vector<std::string> sli_Touched;
    platform::UniqueFd tree(
        ::openat(left.fd_Aside.Get(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (tree.Valid()) {
        if (Error err = PutBackWhole(left, tree.Get(), str_Aside, dst.Get(), str_Dst)) return err;
        first = RestoreTree(tree.Get(), str_Aside + "/tree", dst.Get(), "", left.sli_Keep,
                            &sli_Touched);
    } else if (errno != ENOENT) {
        first = PathError("open", str_Aside + "/tree", errno);
    }
    std::string str_TempPrefix;
    // Folders whose "dir" line a later "notdir" took back: something else appeared there.
    std::vector<std::string> sli_NotMade;
    for (auto it = left.sli_Lines.rbegin(); it != left.sli_Lines.rend(); ++it) {
        const std::string& rel = it->str_Arg;
        if (it->kind == journal::LineKind::NotDir) {
            sli_NotMade.push_back(rel);
            continue;
        }
        if (it->kind == journal::LineKind::Temp) {
            str_TempPrefix = rel;
            continue;
        }
        const bool made = it->kind == journal::LineKind::Dir;
        if (it->kind == journal::LineKind::Aside) {
            // Put back above; its "notdir" is its own.
            auto taken = std::find(sli_NotMade.begin(), sli_NotMade.end(), rel);
            if (taken != sli_NotMade.end()) sli_NotMade.erase(taken);
            continue;
        }
        if (!made && it->kind != journal::LineKind::New) continue;
        if (made) {
            auto taken = std::find(sli_NotMade.begin(), sli_NotMade.end(), rel);
            if (taken != sli_NotMade.end()) {
                sli_NotMade.erase(taken);
                continue;
            }
        }
        const std::string folder = platform::path::Parent(rel);
        const std::string str_Folder = folder == "." ? "" : folder;
        const std::string name = platform::path::Base(rel);
        if (!made) sli_Touched.push_back(str_Folder);
        // A folder on the way that is gone, or is a link, holds nothing of the move's.
        platform::UniqueFd parent(OpenBelow(dst.Get(), str_Folder));
        if (!parent.Valid()) continue;
        const std::string target = str_Dst + "/" + rel;
        Error err;
        if (made) {
            err = RemoveAllAt(parent.Get(), name, target);
        } else {
            FaultPoint("unlink", target);
            if (::unlinkat(parent.Get(), name.c_str(), 0) != 0 && errno != ENOENT &&
                errno != EISDIR && errno != EPERM)
                err = PathError("unlink", target, errno);
        }
        if (err && !first) first = err;
    }
    if (!str_TempPrefix.empty()) {
        std::sort(sli_Touched.begin(), sli_Touched.end());
        sli_Touched.erase(std::unique(sli_Touched.begin(), sli_Touched.end()), sli_Touched.end());
        for (const std::string& str_Folder : sli_Touched) {
            // A folder the undo removed has none; one a link stands in for is not entered.
            platform::UniqueFd dir(OpenBelow(dst.Get(), str_Folder));
            if (!dir.Valid()) continue;
            std::vector<Entry> entries;
            (void)ListFolder(dir.Get(), str_Folder, &entries);
            for (const Entry& e : entries) {
                if (!e.bl_Folder && IsTempName(e.name, str_TempPrefix) &&
                    ::unlinkat(dir.Get(), e.name.c_str(), 0) != 0 && errno != ENOENT && !first)
                    first = PathError("unlink", str_Dst + "/" + str_Folder + "/" + e.name, errno);
            }
        }
    }
    return first;
}

// Puts back what an interrupted move in str_Dst left set aside in str_Aside, or removes it when
// the move had completed.
Error FinishOne(const std::string& str_Aside, const std::string& str_Dst,
                const std::vector<std::string>& sli_Preserved, MoveLeftover* p_Found) {
    Leftover left;
    bool bl_There = false;
    if (Error err = ReadLeftover(str_Aside, &left, &bl_There)) return err;
    if (!bl_There) return std::nullopt;
    if (Error err = CheckLeftover(&left, str_Aside, str_Dst, sli_Preserved)) return err;
    // The journal is made before anything changes and removed last: without one nothing is
    // put back.
    const bool bl_Complete = !left.bl_Journal || IsComplete(left);
    if (!bl_Complete) {
        if (Error err = PutBack(left, str_Aside, str_Dst)) return err;
    }
    left.fd_Aside.Reset();
    if (Error err = RemoveAside(str_Aside)) return err;
    if (p_Found) *p_Found = bl_Complete ? MoveLeftover::Removed : MoveLeftover::Restored;
    return std::nullopt;
}

}  // namespace

Error FinishInterruptedMove(const std::string& str_Dst, MoveLeftover* p_Found,
                            const std::vector<std::string>& sli_Preserved) {
    if (p_Found) *p_Found = MoveLeftover::None;
    const std::string dst = platform::path::Clean(str_Dst);
    // A fresh installation's move keeps nothing: taking it back removes all it brought, the
    // product's own sqlite and conf folders included.
    const std::vector<std::string> sli_Keep =
        IsMarkedFresh(dst) ? std::vector<std::string>{} : sli_Preserved;
    // Both places a move may have used, whichever it chose then.
    if (dst != "/") {
        if (Error err = FinishOne(AsideBeside(dst), dst, sli_Keep, p_Found)) return err;
    }
    return FinishOne(platform::path::Join(dst, SET_ASIDE_INSIDE), dst, sli_Keep, p_Found);
}

void RemoveHeldFolder(int i_Fd, const std::string& str_Path) {
    (void)EmptyFolder(i_Fd, str_Path);
    if (LeadsTo(str_Path, i_Fd)) ::unlinkat(AT_FDCWD, str_Path.c_str(), AT_REMOVEDIR);
}

std::string FreshMark(const std::string& str_Dst) {
    return SetAsideFolder(str_Dst) + ".fresh";
}

Error MarkFresh(const std::string& str_Dst) {
    const std::string str_Mark = FreshMark(str_Dst);
    platform::UniqueFd fd(
        ::open(str_Mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return PathError("open", str_Mark, errno);
    if (::fsync(fd.Get()) != 0) return PathError("fsync", str_Mark, errno);
    platform::UniqueFd parent(
        ::open(platform::path::Parent(str_Mark).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Valid() && ::fsync(parent.Get()) != 0)
        return PathError("fsync", platform::path::Parent(str_Mark), errno);
    return std::nullopt;
}

void UnmarkFresh(const std::string& str_Dst) {
    ::unlink(FreshMark(str_Dst).c_str());
}

bool IsMarkedFresh(const std::string& str_Dst) {
    struct stat st;
    return ::lstat(FreshMark(str_Dst).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

}  // namespace installer
