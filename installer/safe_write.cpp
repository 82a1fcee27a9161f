// Writing an archive's entries below the working folder. The working files live in the current
// folder, which may be writable by others, and the archive is outside input. So nothing here
// follows a symbolic link: every folder of an entry's path is opened relative to its parent with
// O_NOFOLLOW, and files and links are created with O_EXCL after removing whatever non-folder
// stood there.
#include "installer/safe_write.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/payload.h"
#include "platform/path.h"
#include "platform/self_extract.h"

namespace installer {

// Puts one archive entry at a time on disk as a folder, link or file. ExtractEntry has SplitName
// turn the entry's name into plain parts, has the FolderChain open or make the folders above it
// through OpenFolder, then creates the last part relative to the descriptor of its parent. Between
// entries the chain keeps its descriptors, so neighbours in one folder share them. Helpers give a
// bare reason in str_Why, to which the callers add path and entry name. SysError reads errno, so
// it must directly follow the failed call.
std::string SysError(const std::string& str_What, const std::string& str_Path) {
    return str_What + " " + str_Path + ": " + std::strerror(errno);
}

namespace {

std::string EntryError(const std::string& str_Name, const std::string& str_What) {
    return "ZIP entry \"" + str_Name + "\": " + str_What;
}

}  // namespace

// Answers a descriptor the caller must close, or -1 with str_Why set. O_EXCL lets only a newly
// made file through, so what stands at the name is removed and the creation tried once more. With
// bl_ReplaceLink false a symbolic link there is an error instead of being removed.
int CreateExclusive(int dirfd, const char* name, int flags, mode_t mode, bool bl_ReplaceLink,
                    std::string& str_Why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(dirfd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) str_Why = std::strerror(errno);
            return fd;
        }
        struct stat st {};
        // It vanished since the failed creation, so the name may be free now.
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            str_Why = "a folder of that name exists";
            errno = EISDIR;
            return -1;
        }
        if (S_ISLNK(st.st_mode) && !bl_ReplaceLink) {
            str_Why = "refusing to follow the symbolic link there";
            errno = ELOOP;
            return -1;
        }
        // ENOENT is no failure here: someone else removed it first, and the name is free all the
        // same.
        if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
            str_Why = std::strerror(errno);
            return -1;
        }
    }
    str_Why = "it keeps being re-created";
    errno = EEXIST;
    return -1;
}

// Opens the folder name below dirfd, making it when missing; the caller owns the descriptor. The
// second round is there to open what the first one made.
int OpenFolder(int dirfd, const std::string& name, std::string& str_Why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == ENOENT) {
            // EEXIST means another process made something there in between. The next round opens
            // it under the same flags, so a link put there is still refused.
            if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) {
                str_Why = std::strerror(errno);
                return -1;
            }
            continue;
        }
        // Kept because the fstatat below, which only finds a clearer reason, can overwrite errno.
        const int err = errno;
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                str_Why = "will not write through the symbolic link";
                return -1;
            }
            if (!S_ISDIR(st.st_mode)) {
                str_Why = "a file of that name exists, not a folder";
                return -1;
            }
        }
        str_Why = std::strerror(err);
        return -1;
    }
    str_Why = "it keeps disappearing";
    return -1;
}

// Works on the text alone, before any folder is touched: "a/./b//../c" gives "a", "c", and b is
// never opened or made. An empty name, "." or "a/.." succeeds with no parts, which the caller must
// handle.
bool SplitName(const std::string& str_Name, std::vector<std::string>& sli_Parts,
               std::string& str_Why) {
    sli_Parts.clear();
    // The system calls take C strings and would stop at the zero byte, using another name than the
    // one checked.
    if (str_Name.find('\0') != std::string::npos) {
        str_Why = "name holds a zero byte";
        return false;
    }
    if (!str_Name.empty() && str_Name[0] == '/') {
        str_Why = "absolute name; it would be written outside the working folder";
        return false;
    }
    std::size_t pos = 0;
    while (pos <= str_Name.size()) {
        std::size_t end = str_Name.find('/', pos);
        if (end == std::string::npos) end = str_Name.size();
        const std::string_view part(str_Name.data() + pos, end - pos);
        if (part == "..") {
            // Checked at each step, not on the final result: "../a" and "a/../../b" are both
            // refused.
            if (sli_Parts.empty()) {
                str_Why = "name leads outside the working folder";
                return false;
            }
            sli_Parts.pop_back();
        } else if (!part.empty() && part != ".") {
            sli_Parts.emplace_back(part);
        }
        pos = end + 1;
    }
    return true;
}

// Opens the first i_Count parts as nested folders and answers the innermost descriptor, which
// stays the chain's: the caller must not close it. After "a/b/c", a call for "a/d" keeps a, closes
// c and b, and opens only d.
int FolderChain::Open(const std::vector<std::string>& sli_Parts, std::size_t i_Count,
                      std::string& str_Why) {
    std::size_t k = 0;
    while (k < i_Count && k < sli_Names_.size() && sli_Names_[k] == sli_Parts[k]) ++k;
    // Names and descriptors stay the same length, also after a failure below, so the next call can
    // reuse the folders that did open.
    sli_Names_.resize(k);
    sli_Fds_.resize(k);
    for (; k < i_Count; ++k) {
        platform::UniqueFd next(OpenFolder(Top(), sli_Parts[k], str_Why));
        if (!next.Valid()) {
            std::string str_Path = WORK_FOLDER;
            for (std::size_t j = 0; j <= k; ++j) str_Path += "/" + sli_Parts[j];
            str_Why = str_Path + ": " + str_Why;
            return -1;
        }
        sli_Names_.push_back(sli_Parts[k]);
        sli_Fds_.push_back(std::move(next));
    }
    return Top();
}

// sli_Parts is refilled for each entry, so its earlier content does not matter. An error from
// fn_Data is passed on as it is.
Error ExtractEntry(const EntryData& fn_Data, const platform::ZipEntry& entry, FolderChain& chain,
                   std::vector<std::string>& sli_Parts) {
    const std::string& str_Name = entry.name;
    std::string str_Why;
    if (!SplitName(str_Name, sli_Parts, str_Why)) return EntryError(str_Name, str_Why);

    const bool bl_Folder = entry.IsDirectory();
    if (sli_Parts.empty()) {
        if (bl_Folder) return std::nullopt;  // the working folder itself
        return EntryError(str_Name, "names the working folder itself");
    }

    // The folders of the path, each opened below the one before without following links.
    const std::size_t i_Folders = bl_Folder ? sli_Parts.size() : sli_Parts.size() - 1;
    const int parentfd = chain.Open(sli_Parts, i_Folders, str_Why);
    if (parentfd < 0) return EntryError(str_Name, str_Why);
    if (bl_Folder) return std::nullopt;

    std::string str_Path = WORK_FOLDER;
    for (std::size_t k = 0; k < i_Folders; ++k) str_Path += "/" + sli_Parts[k];
    const std::string& str_Base = sli_Parts.back();
    str_Path += "/" + str_Base;

    if (entry.IsSymlink()) {
        // Checked before the target is gathered in memory.
        if (entry.size > platform::selfextract::MAX_LINK_TARGET)
            return EntryError(str_Name, "symbolic link target too long");
        std::string str_Target;
        if (auto err = fn_Data([&](const char* p, std::size_t n) -> platform::ZipError {
                str_Target.append(p, n);
                return std::nullopt;
            }))
            return err;
        // The second argument is the number of folders above the link: 2 for "a/b/link".
        if (!platform::path::LinkStaysInside(str_Target, sli_Parts.size() - 1))
            return EntryError(str_Name, "symbolic link to \"" + str_Target +
                                            "\" points outside the working folder");
        // The same two tries as in CreateExclusive, since a link has no descriptor to open. Each
        // break leaves errno from the call that failed, for the SysError after the loop.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::symlinkat(str_Target.c_str(), parentfd, str_Base.c_str()) == 0)
                return std::nullopt;
            if (errno != EEXIST) break;
            struct stat st {};
            if (::fstatat(parentfd, str_Base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                return EntryError(str_Name, str_Path + ": a folder of that name exists");
            if (::unlinkat(parentfd, str_Base.c_str(), 0) != 0 && errno != ENOENT) break;
        }
        return EntryError(str_Name, SysError("symlink", str_Path));
    }

    // Permission bits as recorded; an entry made elsewhere gets read-write, as Info-ZIP does.
    mode_t mode = entry.Mode() & 07777;
    // Bit 0x01 is the DOS read-only attribute. Even a 0444 file can be filled, since the mode does
    // not limit the descriptor that created it.
    if (entry.Mode() == 0) mode = (entry.externalAttributes & 0x01) ? 0444 : 0666;
    // Created with the plain permission bits; set-ID and sticky bits come once the data is in.
    platform::UniqueFd file(
        CreateExclusive(parentfd, str_Base.c_str(), O_WRONLY, mode & 0777, true, str_Why));
    if (!file.Valid()) return EntryError(str_Name, str_Path + ": " + str_Why);
    if (auto err = fn_Data([&](const char* p, std::size_t n) -> platform::ZipError {
            if (!platform::WriteAll(file.Get(), p, n))
                return EntryError(str_Name, SysError("write", str_Path));
            return std::nullopt;
        }))
        return err;
    if (mode & 07000) {
        // The permission bits are read back because the umask may have cut them: 04755 under umask
        // 027 was created as 0750 and becomes 04750, not 04755.
        struct stat st {};
        if (::fstat(file.Get(), &st) != 0 ||
            ::fchmod(file.Get(), (st.st_mode & 0777) | (mode & 07000)) != 0)
            return EntryError(str_Name, SysError("chmod", str_Path));
    }
    // Closed by hand because some file systems report a failed write only here, and a destructor
    // could not pass that on.
    if (file.Close() != 0) return EntryError(str_Name, SysError("close", str_Path));
    return std::nullopt;
}

}  // namespace installer
