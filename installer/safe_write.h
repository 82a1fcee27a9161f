#pragma once
// Writing an archive's entries below the working folder without ever following a symbolic link:
// the one place where names from the archive, outside input, reach the disk. Not for callers
// outside the payload's units.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/error.h"
#include "platform/fd.h"
#include "platform/zip_reader.h"

namespace installer {

// The system's error as the operation, the path and the system's text (from errno).
std::string SysError(const std::string& str_What, const std::string& str_Path);

// Creates name in folder dirfd as a new file with O_EXCL; a non-folder standing there is removed
// first (never opened: it may be a link, or a hard link to a file elsewhere). A symbolic link is
// only replaced when bl_ReplaceLink is set. -1 with str_Why on failure.
int CreateExclusive(int dirfd, const char* name, int flags, mode_t mode, bool bl_ReplaceLink,
                    std::string& str_Why);

// Opens (creating when missing) the folder name inside dirfd without following a link.
// str_Why says what went wrong.
int OpenFolder(int dirfd, const std::string& name, std::string& str_Why);

// The entry's name as path elements inside the working folder: "" and "." go, ".." takes back
// the element before it. A name that is absolute or climbs out of the working folder is refused.
bool SplitName(const std::string& str_Name, std::vector<std::string>& sli_Parts,
               std::string& str_Why);

// The folders of the last entry's path, held open: archive entries come mostly sorted, so the
// next entry usually lies in the same folder or next to it, and opens only what differs. Each
// was opened below the one before it without following a link, and extraction never removes or
// renames a folder, so a held descriptor is still the folder its name led to.
class FolderChain {
  public:
    explicit FolderChain(int i_Root) : i_Root_(i_Root) {}

    // The descriptor of the folder sli_Parts[0..i_Count) below the working folder, opening
    // (and making) what the held chain lacks; -1 with str_Why (the path's text and the reason)
    // when a part cannot be opened.
    int Open(const std::vector<std::string>& sli_Parts, std::size_t i_Count, std::string& str_Why);

  private:
    int Top() const { return sli_Fds_.empty() ? i_Root_ : sli_Fds_.back().Get(); }

    int i_Root_;
    std::vector<std::string> sli_Names_;
    std::vector<platform::UniqueFd> sli_Fds_;
};

// Passes an entry's data to a sink, as ZipReader::Extract does.
using EntryData = std::function<Error(const platform::ZipReader::Sink& sink)>;

// Unpacks one entry below the working folder (the chain's root). sli_Parts is scratch space
// kept between calls.
Error ExtractEntry(const EntryData& fn_Data, const platform::ZipEntry& entry, FolderChain& chain,
                   std::vector<std::string>& sli_Parts);

}  // namespace installer
