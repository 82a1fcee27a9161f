#pragma once
// The small file-system operations the install sequence and the product tools share, and the
// folder move that carries the unpacked tree into the destination. They work on path texts,
// answer an error (the file-system error, with the operation and the path) or success, and never
// touch the window.
#include <functional>
#include <string>
#include <vector>

#include "installer/error.h"

namespace installer {

// Called by the move after each top-level entry it moved or merged, not after one it skipped
// (index from 0 over the listed entries, skipped ones counted; number of listed entries; the
// entry's own name).
using MoveProgress = std::function<void(int i_Index, int i_Count, const std::string& str_Name)>;

// False only when the path's status query says it does not exist (any other failure, e.g. a
// permission error, counts as existing).
bool IsFileExist(const std::string& str_Path);
// The same test: the kind of object plays no part.
bool IsDirectoryExist(const std::string& str_Path);

// Creates the one folder (mode 0755 before the umask) when nothing is there. A failed mkdir is
// not reported: the move creates the destination with its parents later. Something already there
// is success, whatever it is; only an unexpected status failure is an error.
Error CreateFolder(const std::string& str_Path);

// Removals whose failures are ignored. RemoveFolder removes everything below the path and never
// follows a symbolic link.
void RemoveFile(const std::string& str_Path);
void RemoveFolder(const std::string& str_Path);

// Moves the entries of str_Src into str_Dst (created with its parents), merging into folders
// that exist. An entry whose cleaned destination path is in sli_Except is left in the source.
// Entries are renamed; across file systems they are copied (data, permission bits, symbolic
// links as links) and the source removed. A folder that cannot be listed is an error.
Error CopyFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except);

// Copies a file's bytes and permission bits. The copy is written beside str_Dst and renamed over
// it, so str_Dst is either untouched or fully replaced, and a symbolic link standing at str_Dst is
// replaced, never written through. A failed read, write (a full disk) or close is an error.
Error CopyFile(const std::string& str_Src, const std::string& str_Dst);

// Writes str_Text into a fresh file beside str_Dst with the permission bits mode (not subject to
// the umask) and renames it over str_Dst, so str_Dst is either untouched or fully replaced, and a
// link standing there is replaced, never written through. Errors name str_Dst.
Error ReplaceFile(const std::string& str_Dst, const std::string& str_Text, unsigned mode);

// Called by the move before it puts an entry in place (a non-folder, or a folder it moves whole
// because nothing of that name stood there), with the entry's path below the destination, once
// what stood there is set aside; an error stops the move there. Tests inject faults through it.
using MoveStep = std::function<Error(const std::string& str_Rel)>;

// CopyFolder, then removes str_Src with everything still below it (the skipped entries).
//
// The move is all or nothing for the destination. It first makes a set-aside folder (see
// SetAsideFolder) holding a journal. Every destination entry it replaces is renamed into the
// set-aside folder's "tree" (same path below it) before the new one is put in place; every folder
// it makes and every entry it puts where nothing stood is written to the journal first. A source
// folder whose name the destination does not have, with no preserved path below it, is renamed
// into place whole (noted as a folder made, and taken back in the journal when something
// appeared there before the rename, so that no undo removes what is not the move's). On success
// the journal gets the line "complete" (after the destination's file system is synced, when
// anything was set aside) and the set-aside folder goes. On any failure the new entries and
// folders go, the set-aside entries are renamed back, and the folder goes: the destination is
// as it was (folder timestamps aside). The destination folder itself and those above it, when
// the move made them, are the caller's to remove. Skipped (preserved) entries are never touched.
Error MoveFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                 const MoveStep& fn_Step = nullptr);

// MoveFolder from a folder held open: its entries are read through i_SrcFd only, so a folder put
// in its place under the name str_Src (in the current folder) is never read. The move is refused
// when str_Src no longer leads to the held folder; at the end the held folder is emptied and its
// name removed only while it still leads there.
Error MoveFolderFrom(int i_SrcFd, const std::string& str_Src, const std::string& str_Dst,
                     const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                     const MoveStep& fn_Step = nullptr);

// The set-aside folder of a move into str_Dst: ".<name>.kmaside" beside it, on its file system;
// "<str_Dst>/.kmaside" when the destination is a mount point of its own (or "/").
inline constexpr const char* SET_ASIDE_SUFFIX = ".kmaside";
inline constexpr const char* SET_ASIDE_INSIDE = ".kmaside";
inline constexpr const char* SET_ASIDE_JOURNAL = "journal";
std::string SetAsideFolder(const std::string& str_Dst);

enum class MoveLeftover { None, Restored, Removed };

// Finishes what a move into str_Dst that never ended (a power cut, a kill) left: without the
// journal's "complete" the set-aside entries are renamed back and the journal's new entries and
// folders removed (the destination as before that move); with it the set-aside folder is only
// removed. *p_Found (may be null) says which. A set-aside folder that is not a folder of this
// user's own, not writable by others, is refused, and so is one that cannot be finished whole
// (it then stays).
Error FinishInterruptedMove(const std::string& str_Dst, MoveLeftover* p_Found);

// Empties the held folder i_Fd and removes the name str_Path when it still leads to that folder;
// failures are ignored.
void RemoveHeldFolder(int i_Fd, const std::string& str_Path);

// A folder a run created, and what it was when made: it is removed only while it is still that.
struct MadeFolder {
    std::string str_Path;
    unsigned long long i_Dev = 0;
    unsigned long long i_Ino = 0;
};

// Creates str_Path (absolute, cleaned) and every missing folder above it, mode 0755 before the
// umask, and appends to *sli_Made, outermost first, each folder it made. What already stands
// there is left; a path element that is there but not a folder is an error.
Error CreateFolders(const std::string& str_Path, std::vector<MadeFolder>* sli_Made);

// Removes the outermost folder of sli_Made (outermost first) that is still the one made, with
// everything below it; failures are ignored. Nothing that existed before is touched.
void RemoveMadeFolders(const std::vector<MadeFolder>& sli_Made);

// The bytes free on the file system of str_Path (an existing object) for the calling user.
Error FreeBytes(const std::string& str_Path, unsigned long long* p_Free);

// Whether the move could put anything into str_Path: a folder (links followed) in which a
// folder can be made and removed. The error says why not (not a folder, read-only file system,
// permission ...).
Error CheckWritableFolder(const std::string& str_Path);

}  // namespace installer
