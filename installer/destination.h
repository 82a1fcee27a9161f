#pragma once
// The destination as a run uses it on the disk, and what makes a run an upgrade.
#include <string>
#include <vector>

#include "installer/error.h"

namespace installer {

// The typed destination as the disk work, the product's programs and the init script use it:
// without blanks before and after, absolute (a relative one is taken from the current folder)
// and cleaned. Refused, before anything changes: an empty text, one of blanks only, a line break or
// another control character (the init script names the folder on one line), and a folder that is,
// holds or lies inside the working folder or the working archive in the current folder (the
// extraction would overwrite it, the move delete it).
Error ResolveDestination(const std::string& str_Typed, std::string* str_Dir);

// Whether the folder holds an installation: anything stands at "sqlite/Kestrelmount.db", a link
// whose target is missing included (a data disk not mounted), or "sqlite" is such a link.
bool HoldsProductDB(const std::string& str_Dir);

// Refuses, before anything is unpacked, a layout the move could never replace: a folder of the
// new tree (sli_Folders, relative, parents before children) that stands in the destination as
// a symbolic link (the move would write through it, outside the destination) or as a mount of
// its own (a bind mount, another file system, a read-only mount: the old files cannot be set
// aside across it). The kept folders (sli_Kept, relative) are not the move's: they may be
// either.
Error CheckLayout(const std::string& str_Dst, const std::vector<std::string>& sli_Folders,
                  const std::vector<std::string>& sli_Kept);

}  // namespace installer
