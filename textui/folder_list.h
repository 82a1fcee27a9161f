#pragma once
// The folder side of the file select dialog: name masks, the start folder and the listing.
#include <string>
#include <string_view>
#include <vector>

namespace textui {

struct FolderEntry {
    std::string name;
    bool folder = false;  // a symbolic link is not followed and counts as a file
};

// The non-empty pieces of a mask text split at every "," and ":".
std::vector<std::string> SplitMasks(std::string_view text);

// A folder always fits; in folder mode nothing else does; otherwise a file fits when there are
// no masks, a mask is "*" or "*.*", or its name matches a mask as a shell pattern.
bool FitsMasks(const FolderEntry& e, const std::vector<std::string>& masks, bool foldersOnly);

// The path made absolute (from the working folder), cleaned and walked up to its nearest
// existing ancestor; the working folder when the path is empty or nothing on the way exists
// ("" when even that cannot be found out).
std::string DetectPath(std::string_view path);

// The entries of a folder ("." and ".." left out): folders first, each group by name compared
// after lower-casing, byte by byte. False when the folder cannot be opened or read.
bool ReadFolder(const std::string& path, std::vector<FolderEntry>* out);

// The lines of the dialog's list for a folder: ".." unless it is the top of the tree, then the
// fitting entries, folders with a trailing "/". A folder that cannot be read gives only "..",
// and *readError (when given) the error number; else it is set to 0.
std::vector<std::string> FolderLines(const std::string& path, const std::vector<std::string>& masks,
                                     bool foldersOnly, int* readError = nullptr);

}  // namespace textui
