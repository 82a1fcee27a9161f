// The payload: copying the archive out of the installer's own file and unpacking it.
//
// The working files live in the current folder, which may be writable by others, and the archive
// is outside input. So nothing here follows a symbolic link: the working files are opened with
// O_NOFOLLOW, and the entries are written by the safe writes (safe_write.h); the inflating runs
// on a second thread (inflating.h).
#include "installer/payload.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/destination.h"
#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/inflating.h"
#include "installer/installer.h"
#include "installer/safe_write.h"
#include "platform/fd.h"
#include "platform/self_extract.h"
#include "platform/zip_reader.h"

namespace installer {

int CopyProgress(int64_t i_Chunk, int64_t i_Chunks) {
    if (i_Chunks <= 0) return 0;
    const float t = static_cast<float>(i_Chunk) / static_cast<float>(i_Chunks) * 9.0f;
    if (!(t >= 0.0f && t < 1.0e9f)) return 0;
    return 1 + static_cast<int>(t);
}

int ExtractProgress(uint64_t i_Entry, uint64_t i_Entries) {
    if (i_Entries == 0) return 10;
    const float t = static_cast<float>(i_Entry) / static_cast<float>(i_Entries) * 55.0f;
    if (!(t >= 0.0f && t < 1.0e9f)) return 10;
    return 10 + static_cast<int>(t);
}

namespace {

// The installer file as error texts name it. Started by a bare name, the program reads itself
// through "/proc/self/exe"; the user knows it by the file that link leads to.
std::string ShownSelfPath(const std::string& str_Path) {
    if (str_Path != "/proc/self/exe") return str_Path;
    char buf[4096];
    const ssize_t n = ::readlink(str_Path.c_str(), buf, sizeof buf);
    if (n <= 0 || std::size_t(n) >= sizeof buf) return str_Path;
    return std::string(buf, std::size_t(n));
}

}  // namespace

namespace {

// The archive's place in the installer file: from the offset the trailer gives to the end of the
// file (i_Size).
Error ArchivePlace(int i_Fd, const std::string& str_Shown, int64_t* p_Offset, int64_t* p_Size) {
    struct stat st {};
    if (::fstat(i_Fd, &st) != 0) return SysError("stat", str_Shown);
    const int64_t i_Size = st.st_size;

    namespace se = platform::selfextract;
    const se::Trailer trailer = se::ReadTrailer(i_Fd, uint64_t(i_Size));
    if (trailer.fault == se::TrailerFault::OutsideFile)
        return "the archive offset " + std::to_string(trailer.offset) + " lies outside " +
               str_Shown + " (" + std::to_string(i_Size) + " bytes)";
    if (trailer.fault != se::TrailerFault::None)
        return "cannot parse the archive offset \"" + trailer.shown + "\" at the end of " +
               str_Shown + ": " + se::FaultText(trailer.fault);
    const int64_t i_Offset = int64_t(trailer.offset);

    *p_Offset = i_Offset;
    *p_Size = i_Size;
    return std::nullopt;
}

// Room for one entry: whole blocks, a folder one block.
constexpr uint64_t BLOCK = 4096;
uint64_t EntryRoom(const platform::ZipEntry& entry) {
    return (entry.size + BLOCK - 1) / BLOCK * BLOCK + (entry.size == 0 ? BLOCK : 0);
}

}  // namespace

Error Installer::ReadArchive(ArchiveFacts* p_Facts) {
    const std::string str_Shown = ShownSelfPath(str_SelfPath);
    platform::UniqueFd self(::open(str_SelfPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!self.Valid()) return SysError("open", str_Shown);
    int64_t i_Offset = 0, i_Size = 0;
    if (Error err = ArchivePlace(self.Get(), str_Shown, &i_Offset, &i_Size)) return err;
    platform::ZipReader zr;
    if (auto err = zr.OpenRange(self.Get(), uint64_t(i_Offset), uint64_t(i_Size - i_Offset)))
        return "the archive in " + str_Shown + " cannot be read: " + *err;
    ArchiveFacts facts;
    facts.i_ArchiveBytes = uint64_t(i_Size - i_Offset);
    std::optional<platform::ZipEntry> version;
    if (auto err = zr.ForEach([&](const platform::ZipEntry& entry, uint64_t) -> platform::ZipError {
            facts.i_TreeBytes += EntryRoom(entry);
            if (entry.name == "VERSION" && entry.size <= 256) version = entry;
            return std::nullopt;
        }))
        return "the archive in " + str_Shown + " cannot be read: " + *err;
    if (version) {
        std::string str_Text;
        if (auto err =
                zr.Extract(*version, [&](const char* data, std::size_t n) -> platform::ZipError {
                    str_Text.append(data, n);
                    return std::nullopt;
                }))
            return "the archive in " + str_Shown + " cannot be read: " + *err;
        while (!str_Text.empty() &&
               (str_Text.back() == '\n' || str_Text.back() == '\r' || str_Text.back() == ' '))
            str_Text.pop_back();
        facts.str_Version = str_Text;
    }
    *p_Facts = std::move(facts);
    return std::nullopt;
}

namespace {

// Copies the installer file to the working archive chunk by chunk. The kernel copies file to
// file without the data passing through the program; where it cannot (an old kernel, file
// systems that refuse), one buffer does.
class ChunkCopy {
  public:
    ChunkCopy(int i_Self, int i_Work, const std::string& str_Shown)
        : i_Self_(i_Self), i_Work_(i_Work), str_Shown_(str_Shown) {}

    // Appends up to CHUNK_SIZE bytes from offset i_From of the installer file to the working
    // archive; *p_Got is what was copied, less only at the file's end.
    Error Chunk(int64_t i_From, int64_t* p_Got) {
        int64_t i_Got = 0;
        while (i_Got < CHUNK_SIZE) {
            const std::size_t i_Want = std::size_t(CHUNK_SIZE - i_Got);
            if (bl_Kernel_) {
                loff_t i_At = i_From + i_Got;
                const ssize_t n = ::copy_file_range(i_Self_, &i_At, i_Work_, nullptr, i_Want, 0);
                if (n == 0) break;
                if (n > 0) {
                    i_Got += n;
                    continue;
                }
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                    errno != EBADF)
                    // A full disk must stop here, not leave a damaged archive behind.
                    return SysError("copy " + str_Shown_ + " to", WORK_ARCHIVE);
                bl_Kernel_ = false;
            }
            if (!buf_) buf_ = std::make_unique<char[]>(std::size_t(CHUNK_SIZE));
            const ssize_t n = ::pread(i_Self_, buf_.get(), i_Want, i_From + i_Got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return SysError("read", str_Shown_);
            }
            if (!platform::WriteAll(i_Work_, buf_.get(), std::size_t(n)))
                return SysError("write", WORK_ARCHIVE);
            i_Got += n;
        }
        *p_Got = i_Got;
        return std::nullopt;
    }

  private:
    int i_Self_;
    int i_Work_;
    const std::string& str_Shown_;
    bool bl_Kernel_ = true;
    std::unique_ptr<char[]> buf_;
};

}  // namespace

Error Installer::GetSourceFile() {
    const std::string str_Shown = ShownSelfPath(str_SelfPath);
    platform::UniqueFd self(::open(str_SelfPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!self.Valid()) return SysError("open", str_Shown);
    int64_t i_Offset = 0, i_Size = 0;
    if (Error err = ArchivePlace(self.Get(), str_Shown, &i_Offset, &i_Size)) return err;

    std::string str_Why;
    // Private to this user: it is read back by Unzip, and nobody else may change it meanwhile.
    platform::UniqueFd work(CreateExclusive(AT_FDCWD, WORK_ARCHIVE, O_RDWR, 0600, false, str_Why));
    if (!work.Valid()) return std::string("create ") + WORK_ARCHIVE + ": " + str_Why;

    const int64_t i_Chunks = i_Size / CHUNK_SIZE;
    ChunkCopy copy(self.Get(), work.Get(), str_Shown);
    int64_t i_Pos = i_Offset;
    int64_t i_Chunk = 0;
    for (;;) {
        int64_t i_Got = 0;
        if (Error err = copy.Chunk(i_Pos, &i_Got)) return err;
        if (i_Got == 0) break;
        i_Pos += i_Got;
        ++i_Chunk;
        if (p_Ui) p_Ui->SetProgress(CopyProgress(i_Chunk, i_Chunks));
        if (i_Got < CHUNK_SIZE) break;
    }
    if (p_Ui) p_Ui->SetProgress(10);
    if (work.Close() != 0) return SysError("close", WORK_ARCHIVE);
    return std::nullopt;
}

namespace {

// A working file is trusted only when it is the installing user's own and nobody else may write
// to it: the current folder may be shared, and whatever is in the working folder when the move
// runs ends up in the installation.
bool IsPrivate(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The process's file-creation mask, read without changing it (umask() would, for a moment, for
// every thread). 022 when the kernel does not say.
mode_t CurrentUmask() {
    platform::UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buf[4096];
    const ssize_t n = fd.Valid() ? ::read(fd.Get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) return 022;
    buf[n] = '\0';
    const char* p = std::strstr(buf, "\nUmask:");
    if (!p) return 022;
    p += 7;
    while (*p == ' ' || *p == '\t') ++p;
    unsigned mask = 0;
    const auto [end, ec] = std::from_chars(p, buf + n, mask, 8);
    if (ec != std::errc() || end == p) return 022;
    return mode_t(mask & 0777);
}

// Opens the working folder, made afresh and private to this user unless it is already this
// user's own and closed to others. Anything else standing at its name (a folder of another
// user or one others may write to, with whatever was planted in it; a link; a file) is removed
// without following links.
platform::UniqueFd OpenWorkFolder(std::string& str_Why) {
    struct stat st {};
    if (::lstat(WORK_FOLDER, &st) == 0) {
        if (!S_ISDIR(st.st_mode) || !IsPrivate(st)) RemoveFolder(WORK_FOLDER);
    } else if (errno != ENOENT) {
        str_Why = SysError("lstat", WORK_FOLDER);
        return {};
    }
    if (::mkdir(WORK_FOLDER, 0700) != 0 && errno != EEXIST) {
        str_Why = SysError("mkdir", WORK_FOLDER);
        return {};
    }
    platform::UniqueFd root(::open(WORK_FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.Valid() || ::fstat(root.Get(), &st) != 0 || !IsPrivate(st)) {
        str_Why = std::string("the working folder ") + WORK_FOLDER + " in the current folder " +
                  "belongs to another user or is open to others, and it cannot be removed";
        return {};
    }
    // Private while it is filled; an own folder left from an earlier run included.
    if (::fchmod(root.Get(), 0700) != 0) {
        str_Why = SysError("chmod", WORK_FOLDER);
        return {};
    }
    return root;
}

// The folders of the new tree, each parent before its children: the folder entries and the
// folders above every entry. Names the extraction refuses anyway are left out.
std::vector<std::string> ArchiveFolders(platform::ZipReader& zr) {
    std::set<std::string> folders;
    (void)zr.ForEach([&](const platform::ZipEntry& entry, uint64_t) -> platform::ZipError {
        std::string str_Name = entry.name;
        if (entry.IsDirectory() && !str_Name.empty() && str_Name.back() == '/') str_Name.pop_back();
        std::size_t at = 0;
        for (;;) {
            const std::size_t slash = str_Name.find('/', at);
            const std::string str_Part = str_Name.substr(at, slash - at);
            if (str_Part.empty() || str_Part == "." || str_Part == "..") break;
            if (slash == std::string::npos) {
                if (entry.IsDirectory()) folders.insert(str_Name);
                break;
            }
            folders.insert(str_Name.substr(0, slash));
            at = slash + 1;
        }
        return std::nullopt;
    });
    // Sorted by name, a folder comes before everything below it.
    return {folders.begin(), folders.end()};
}

}  // namespace

Error Installer::Unzip() {
    // The archive was made afresh and private by GetSourceFile; one that has changed hands since
    // is refused.
    platform::UniqueFd archive(::open(WORK_ARCHIVE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!archive.Valid()) {
        if (errno == ELOOP)
            return std::string("refusing to follow the symbolic link \"") + WORK_ARCHIVE + "\"";
        return SysError("open", WORK_ARCHIVE);
    }
    struct stat st {};
    if (::fstat(archive.Get(), &st) != 0) return SysError("stat", WORK_ARCHIVE);
    if (!S_ISREG(st.st_mode) || !IsPrivate(st))
        return std::string("the working archive ") + WORK_ARCHIVE +
               " is not a file of the installing user's own that only it may write; refusing it";
    platform::ZipReader zr;
    if (auto err = zr.OpenRange(archive.Get(), 0, uint64_t(st.st_size))) return err;
    archive.Close();
    // A destination the move could never replace is refused now, not after the unpacking.
    {
        std::vector<std::string> sli_Kept;
        if (!bl_NewInstall) sli_Kept.assign(UPDRADE_EXCEPT_DIR.begin(), UPDRADE_EXCEPT_DIR.end());
        if (Error err = CheckLayout(str_DstDir, ArchiveFolders(zr), sli_Kept)) return err;
    }

    std::string str_Why;
    platform::UniqueFd root = OpenWorkFolder(str_Why);
    if (!root.Valid()) return str_Why;

    const uint64_t i_Entries = zr.EntryCount();
    FolderChain chain(root.Get());
    std::vector<std::string> sli_Parts;
    // Everything the window sees (log lines, progress values, the error) happens here, in
    // archive order; the inflating thread only reads the archive.
    auto fn_Entry = [&](const platform::ZipEntry& entry, uint64_t i,
                        const EntryData& fn_Data) -> Error {
        if (p_Ui) p_Ui->PutLog("Extract: " + entry.name);
        if (auto err = ExtractEntry(fn_Data, entry, chain, sli_Parts)) return err;
        if (p_Ui) p_Ui->SetProgress(ExtractProgress(i, i_Entries));
        return std::nullopt;
    };
    if (auto err = ExtractAll(zr, fn_Entry)) return err;
    // Filled: back to the mode a folder made with 0777 would have had, never open to others'
    // writes, so a destination the move creates from it gets the usual mode.
    if (::fchmod(root.Get(), (0777 & ~CurrentUmask()) & ~mode_t(S_IWGRP | S_IWOTH)) != 0)
        return SysError("chmod", WORK_FOLDER);
    if (p_Ui) p_Ui->SetProgress(65);
    ::unlink(WORK_ARCHIVE);
    // Kept for the move: the name may be given to another folder meanwhile (the current folder
    // may be shared, and the old installation's version comparer runs before the move).
    fd_WorkFolder = std::move(root);
    return std::nullopt;
}

}  // namespace installer
