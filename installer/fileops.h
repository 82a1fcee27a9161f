#pragma once
// The small file-system operations the install sequence and the product tools share (the folder
// move that carries the unpacked tree into the destination is in move.h). They work on path
// texts, answer an error (the file-system error, with the operation and the path) or success, and
// never touch the window.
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

// Whether the move could put anything into str_Path: a folder (links followed) in which a
// folder can be made and removed. The error says why not (not a folder, read-only file system,
// permission ...).
Error CheckWritableFolder(const std::string& str_Path);

}  // namespace installer
