// The payload: copying the archive out of the installer's own file and unpacking it.
//
// The working files live in the current folder, which may be writable by others, and the archive
// is outside input. So nothing here follows a symbolic link: the working files are opened with
// O_NOFOLLOW, every folder of an entry's path is opened relative to its parent with O_NOFOLLOW,
// and files and links are created with O_EXCL after removing whatever non-folder stood there.
#include "installer/payload.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "installer/destination.h"
#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "platform/zip_reader.h"

namespace installer {

namespace {

// Longest symbolic link target taken from an archive.
constexpr uint64_t MAX_LINK_TARGET = 4095;

std::string SysError(const std::string& str_What, const std::string& str_Path) {
    return str_What + " " + str_Path + ": " + std::strerror(errno);
}

std::string EntryError(const std::string& str_Name, const std::string& str_What) {
    return "ZIP entry \"" + str_Name + "\": " + str_What;
}

// Creates name in folder dirfd as a new file with O_EXCL; a non-folder standing there is removed
// first (never opened: it may be a link, or a hard link to a file elsewhere). A symbolic link is
// only replaced when bl_ReplaceLink is set.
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
        if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
            str_Why = std::strerror(errno);
            return -1;
        }
    }
    str_Why = "it keeps being re-created";
    errno = EEXIST;
    return -1;
}

// Opens (creating when missing) the folder name inside dirfd without following a link.
// str_Why says what went wrong.
int OpenFolder(int dirfd, const std::string& name, std::string& str_Why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == ENOENT) {
            if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) {
                str_Why = std::strerror(errno);
                return -1;
            }
            continue;
        }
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

// The entry's name as path elements inside the working folder: "" and "." go, ".." takes back
// the element before it. A name that is absolute or climbs out of the working folder is refused.
bool SplitName(const std::string& str_Name, std::vector<std::string>& sli_Parts,
               std::string& str_Why) {
    sli_Parts.clear();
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
    int Open(const std::vector<std::string>& sli_Parts, std::size_t i_Count, std::string& str_Why) {
        std::size_t k = 0;
        while (k < i_Count && k < sli_Names_.size() && sli_Names_[k] == sli_Parts[k]) ++k;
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

  private:
    int Top() const { return sli_Fds_.empty() ? i_Root_ : sli_Fds_.back().Get(); }

    int i_Root_;
    std::vector<std::string> sli_Names_;
    std::vector<platform::UniqueFd> sli_Fds_;
};

// Passes an entry's data to a sink, as ZipReader::Extract does.
using EntryData = std::function<Error(const platform::ZipReader::Sink& sink)>;

// Unpacks one entry below the working folder (the chain's root).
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
        if (entry.size > MAX_LINK_TARGET)
            return EntryError(str_Name, "symbolic link target too long");
        std::string str_Target;
        if (auto err = fn_Data([&](const char* p, std::size_t n) -> platform::ZipError {
                str_Target.append(p, n);
                return std::nullopt;
            }))
            return err;
        if (!platform::path::LinkStaysInside(str_Target, sli_Parts.size() - 1))
            return EntryError(str_Name, "symbolic link to \"" + str_Target +
                                            "\" points outside the working folder");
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
        struct stat st {};
        if (::fstat(file.Get(), &st) != 0 ||
            ::fchmod(file.Get(), (st.st_mode & 0777) | (mode & 07000)) != 0)
            return EntryError(str_Name, SysError("chmod", str_Path));
    }
    if (file.Close() != 0) return EntryError(str_Name, SysError("close", str_Path));
    return std::nullopt;
}

}  // namespace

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

    // A short or failed read leaves zero bytes, which the parse rejects.
    char digits[TRAILER_DIGITS] = {};
    if (i_Size >= TRAILER_LEN) {
        [[maybe_unused]] ssize_t got = ::pread(i_Fd, digits, sizeof digits, i_Size - TRAILER_LEN);
    }
    // A signed decimal number: from_chars takes a "-" but not a "+".
    const char* first = digits;
    if (digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') ++first;
    int64_t i_Offset = 0;
    const auto [ptr, ec] = std::from_chars(first, digits + TRAILER_DIGITS, i_Offset);
    if (ec != std::errc() || ptr != digits + TRAILER_DIGITS)
        return "cannot parse the archive offset \"" +
               std::string(digits, strnlen(digits, sizeof digits)) + "\" at the end of " +
               str_Shown;
    if (i_Offset < 0 || i_Offset > i_Size - TRAILER_LEN)
        return "the archive offset " + std::to_string(i_Offset) + " lies outside " + str_Shown +
               " (" + std::to_string(i_Size) + " bytes)";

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
    std::unique_ptr<char[]> buf;
    int64_t i_Pos = i_Offset;
    int64_t i_Chunk = 0;
    // The kernel copies file to file without the data passing through the program; where it
    // cannot (an old kernel, file systems that refuse), one buffer does.
    bool bl_Kernel = true;
    for (;;) {
        int64_t i_Got = 0;
        while (i_Got < CHUNK_SIZE) {
            const std::size_t i_Want = std::size_t(CHUNK_SIZE - i_Got);
            if (bl_Kernel) {
                loff_t i_From = i_Pos + i_Got;
                const ssize_t n =
                    ::copy_file_range(self.Get(), &i_From, work.Get(), nullptr, i_Want, 0);
                if (n == 0) break;
                if (n > 0) {
                    i_Got += n;
                    continue;
                }
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                    errno != EBADF)
                    // A full disk must stop here, not leave a damaged archive behind.
                    return SysError("copy " + str_Shown + " to", WORK_ARCHIVE);
                bl_Kernel = false;
            }
            if (!buf) buf = std::make_unique<char[]>(std::size_t(CHUNK_SIZE));
            const ssize_t n = ::pread(self.Get(), buf.get(), i_Want, i_Pos + i_Got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return SysError("read", str_Shown);
            }
            if (!platform::WriteAll(work.Get(), buf.get(), std::size_t(n)))
                return SysError("write", WORK_ARCHIVE);
            i_Got += n;
        }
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

// The archive is inflated on a second thread while this one creates and writes the files: on
// two cores the inflating and the writing (mostly system calls) overlap. The inflating thread
// walks the archive and hands each entry and its data, in archive order, through a bounded
// queue: at most kPieces pieces of at most kPieceSize bytes and kItems items in flight, whatever
// the archive holds.
class Inflating {
  public:
    using EntryFn =
        std::function<Error(const platform::ZipEntry& entry, uint64_t i, const EntryData& fn_Data)>;

    static constexpr std::size_t kPieces = 16;
    static constexpr std::size_t kPieceSize = 256 * 1024;
    static constexpr std::size_t kItems = 256;
    // Items handed over at a time.
    static constexpr std::size_t kBatch = 32;

    explicit Inflating(platform::ZipReader& zr) : zr_(zr) {
        for (std::size_t k = 0; k < kPieces; ++k)
            sli_Free_.push_back(std::make_unique<char[]>(kPieceSize));
    }
    Inflating(const Inflating&) = delete;
    Inflating& operator=(const Inflating&) = delete;
    ~Inflating() { Stop(); }

    // Starts the inflating thread; false when the system gives no thread.
    bool Start() {
        try {
            thread_ = std::thread([this] { Produce(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Takes each entry off the queue, in archive order, and hands it to fn_Entry with its data.
    // The first error (fn_Entry's, the archive's) ends the walk and is returned.
    Error Run(const EntryFn& fn_Entry) {
        Error err;
        for (;;) {
            Item item = Pop();
            if (item.kind == Item::End) {
                err = std::move(item.err);
                break;
            }
            // An entry: its data items (none for a folder) follow it.
            bool bl_Drained = item.entry.IsDirectory();
            const EntryData fn_Data = [&](const platform::ZipReader::Sink& sink) -> Error {
                Error first;
                while (!bl_Drained) {
                    Item piece = Pop();
                    if (piece.kind == Item::DataEnd) {
                        bl_Drained = true;
                        if (!first) first = std::move(piece.err);
                    } else {
                        if (!first) first = sink(piece.data.get(), piece.size);
                        Recycle(std::move(piece.data));
                    }
                }
                return first;
            };
            err = fn_Entry(item.entry, item.i_Index, fn_Data);
            if (err) break;
            // Data the entry did not need (none is passed on when all is well).
            if (!bl_Drained) {
                if (Error data = fn_Data([](const char*, std::size_t) -> Error { return {}; })) {
                    err = data;
                    break;
                }
            }
        }
        Stop();
        return err;
    }

  private:
    struct Item {
        enum Kind { Entry, Data, DataEnd, End } kind = End;
        platform::ZipEntry entry;
        uint64_t i_Index = 0;
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        Error err;
    };

    void Produce() {
        Error err = zr_.ForEach([this](const platform::ZipEntry& entry, uint64_t i) -> Error {
            Item item;
            item.kind = Item::Entry;
            item.entry = entry;
            item.i_Index = i;
            if (!Push(std::move(item))) return std::string("stopped");
            if (entry.IsDirectory()) return std::nullopt;
            Error data = zr_.Extract(entry, [this](const char* p, std::size_t n) -> Error {
                while (n > 0) {
                    Item piece;
                    piece.kind = Item::Data;
                    piece.data = TakeFree();
                    if (!piece.data) return std::string("stopped");
                    piece.size = std::min(n, kPieceSize);
                    std::memcpy(piece.data.get(), p, piece.size);
                    p += piece.size;
                    n -= piece.size;
                    if (!Push(std::move(piece))) return std::string("stopped");
                }
                return std::nullopt;
            });
            Item end;
            end.kind = Item::DataEnd;
            end.err = data;
            if (!Push(std::move(end))) return std::string("stopped");
            // The walk ends at a damaged entry, as it does unpacking on one thread.
            return data;
        });
        Item end;
        end.kind = Item::End;
        // An entry's own error reaches the writer with its data; what ends the walk itself
        // (the central directory) comes last.
        end.err = err;
        Push(std::move(end));
    }

    // The queue is handed over in batches: each side takes the lock once per batch, and sleeps
    // and is woken only when it has to. An item at a time would cost more in locking and
    // wake-ups than the second core gives.

    // Inflating side: items gather in sli_Out_ and go over kBatch at a time.
    bool Push(Item item) {
        const bool bl_Last = item.kind == Item::End;
        sli_Out_.push_back(std::move(item));
        if (bl_Last || sli_Out_.size() >= kBatch) return Flush();
        return true;
    }

    bool Flush() {
        std::unique_lock lock(mtx_);
        ++i_InflaterWaits_;
        cvInflater_.wait(lock, [this] { return bl_Stop_ || sli_Items_.size() < kItems; });
        --i_InflaterWaits_;
        if (bl_Stop_) return false;
        for (Item& item : sli_Out_) sli_Items_.push_back(std::move(item));
        sli_Out_.clear();
        if (i_WriterWaits_ > 0) cvWriter_.notify_one();
        return true;
    }

    // A free buffer for a piece; null once stopped.
    std::unique_ptr<char[]> TakeFree() {
        if (sli_OwnFree_.empty()) {
            // What is gathered goes first: the writer gives buffers back as it uses them up.
            if (!sli_Out_.empty() && !Flush()) return nullptr;
            std::unique_lock lock(mtx_);
            ++i_InflaterWaits_;
            cvInflater_.wait(lock, [this] { return bl_Stop_ || !sli_Free_.empty(); });
            --i_InflaterWaits_;
            if (bl_Stop_) return nullptr;
            sli_OwnFree_.swap(sli_Free_);
        }
        std::unique_ptr<char[]> buf = std::move(sli_OwnFree_.back());
        sli_OwnFree_.pop_back();
        return buf;
    }

    // Writing side: takes all that is queued at once, and gives back the buffers it used.
    Item Pop() {
        if (sli_In_.empty()) {
            std::unique_lock lock(mtx_);
            for (auto& buf : sli_Used_) sli_Free_.push_back(std::move(buf));
            sli_Used_.clear();
            if (i_InflaterWaits_ > 0) cvInflater_.notify_one();
            ++i_WriterWaits_;
            cvWriter_.wait(lock, [this] { return !sli_Items_.empty(); });
            --i_WriterWaits_;
            sli_In_.swap(sli_Items_);
            if (i_InflaterWaits_ > 0) cvInflater_.notify_one();
        }
        Item item = std::move(sli_In_.front());
        sli_In_.pop_front();
        return item;
    }

    void Recycle(std::unique_ptr<char[]> buf) { sli_Used_.push_back(std::move(buf)); }

    void Stop() {
        {
            std::lock_guard lock(mtx_);
            bl_Stop_ = true;
            cvInflater_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    platform::ZipReader& zr_;
    std::thread thread_;
    std::mutex mtx_;
    std::condition_variable cvInflater_;
    std::condition_variable cvWriter_;
    int i_InflaterWaits_ = 0;
    int i_WriterWaits_ = 0;
    bool bl_Stop_ = false;
    // Shared, under mtx_: the items handed over and the buffers given back.
    std::deque<Item> sli_Items_;
    std::vector<std::unique_ptr<char[]>> sli_Free_;
    // The inflating thread's own.
    std::vector<Item> sli_Out_;
    std::vector<std::unique_ptr<char[]>> sli_OwnFree_;
    // The writing thread's own.
    std::deque<Item> sli_In_;
    std::vector<std::unique_ptr<char[]>> sli_Used_;
};

// Unpacks every entry, inflating on a second thread; on one where no thread can be started.
Error ExtractAll(platform::ZipReader& zr, const Inflating::EntryFn& fn_Entry) {
    {
        Inflating inflating(zr);
        if (inflating.Start()) return inflating.Run(fn_Entry);
    }
    return zr.ForEach([&](const platform::ZipEntry& entry, uint64_t i) -> Error {
        return fn_Entry(entry, i, [&](const platform::ZipReader::Sink& sink) -> Error {
            return zr.Extract(entry, sink);
        });
    });
}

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
