#pragma once
// The helpers the file operations and the move share: error texts, folder listings, working
// names, copies across file systems and removals that never follow a link. Not for callers
// outside the installer's file units.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "installer/error.h"

namespace installer::fsops {

// The file-system error as the operation, the path and the system's text.
std::string PathError(const char* str_Op, const std::string& str_Path, int i_Err);
std::string LinkError(const char* str_Op, const std::string& str_From, const std::string& str_To,
                      int i_Err);

struct Entry {
    std::string name;
    bool bl_Folder;
};

// Reads the whole listing of the open folder i_Fd (the descriptor stays open), in the file
// system's order. A symbolic link counts as a non-folder.
Error ListFolder(int i_Fd, const std::string& str_Path, std::vector<Entry>* out);

// Creates a folder and its missing parents with mode (before the umask); a folder already there
// keeps its mode, anything else there is an error.
Error MkdirAll(const std::string& str_Path, mode_t mode);

// What this process's working names begin with; a number follows.
std::string TempPrefix();
// Whether name is prefix followed by digits only.
bool IsTempName(const std::string& str_Name, const std::string& str_Prefix);

// The rename of the non-folder entry str_Name of folder i_Dir (shown as str_Src) failed because
// source and destination lie on different file systems: copy it (a symbolic link as a link) and
// remove the source.
Error MoveAcross(int i_Dir, const std::string& str_Name, const std::string& str_Src,
                 const std::string& str_Dst, int i_RenameErr);

// Removes everything in the open folder i_Fd (shown as str_Shown), following no link.
Error EmptyFolder(int i_Fd, const std::string& str_Shown);
// Removes the entry str_Name of the folder i_Dir with everything below it, following no link.
Error RemoveAllAt(int i_Dir, const std::string& str_Name, const std::string& str_Shown);
Error RemoveAll(const std::string& str_Path);

// Whether the name str_Path (links not followed) leads to the open object i_Fd.
bool LeadsTo(const std::string& str_Path, int i_Fd);

}  // namespace installer::fsops
