// kestrelmount-pack: makes the self-extracting installer (program, ZIP archive, 13-digit archive
// offset, line feed) from a ZIP archive or from the product's folder, and checks one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/version.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "platform/self_extract.h"
#include "platform/zip_reader.h"

namespace {

namespace se = platform::selfextract;
using se::MAX_LINK_TARGET;
using se::TRAILER_LEN;
// Status 2 covers input the packer will not accept and a wrong command line; failed system calls
// and a --check that finds a fault give 1.
constexpr int EXIT_REFUSED = 2;

const char* const USAGE =
    "Usage:\n"
    "  kestrelmount-pack PROGRAM FOLDER OUTPUT\n"
    "      Writes OUTPUT: the installer PROGRAM, then a ZIP archive of the product FOLDER's\n"
    "      contents made here, then the trailer, and checks the result as --check does. The\n"
    "      same tree always gives the same bytes: each folder comes before its contents, names\n"
    "      in byte order, fixed times, no owners; modes are kept, symbolic links stored as\n"
    "      links. What the installer would refuse is refused with exit status 2, naming the\n"
    "      entry: a link pointing out of the tree, a special file (device, pipe, socket).\n"
    "      A product whose VERSION file names another version than the one the installer\n"
    "      PROGRAM carries is refused with exit status 2, naming both (in every form).\n"
    "  kestrelmount-pack PROGRAM ARCHIVE OUTPUT\n"
    "      Writes OUTPUT: the installer PROGRAM, then the ZIP ARCHIVE, then the program's size as\n"
    "      13 zero-padded decimal digits and a line feed (the archive's offset), and makes it\n"
    "      executable. The archive is checked first, every entry's CRC-32 included; an archive\n"
    "      that is not a readable ZIP, or whose end record carries a comment (the installer\n"
    "      finds the archive only when no comment sits before the trailer) or that has bytes\n"
    "      after its end record, is refused with exit status 2.\n"
    "  kestrelmount-pack --check INSTALLER\n"
    "      Verifies a packed installer: the trailer, the archive it points to, every entry's\n"
    "      CRC-32 and sizes, and that the product's VERSION file names the program's version;\n"
    "      prints the entry count, sizes and the version. Exit status 0 when sound, 1 when\n"
    "      not.\n"
    "  kestrelmount-pack --help\n"
    "      Shows this text.\n";

// Returns the status it was given, so a caller can report and leave in one statement: return
// Fail(1, ...).
int Fail(int status, const std::string& msg) {
    std::fprintf(stderr, "kestrelmount-pack: %s\n", msg.c_str());
    return status;
}

// Reads errno, so call it straight after the failing call, before another call can change the
// value.
std::string Sys(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Folders, files and links add up to entries. VerifyAll fills one while reading an archive;
// FolderPacker fills its own while writing.
struct Totals {
    uint64_t entries = 0, folders = 0, files = 0, links = 0;
    uint64_t compressed = 0, size = 0;
};

// Reads every entry to its end, so its sizes and CRC-32 are checked.
platform::ZipError VerifyAll(platform::ZipReader& zr, Totals& t) {
    return zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
        // An entry is counted before its data is read, so after a failure the totals include the
        // entry that failed. The callers print them only when the whole pass succeeded.
        ++t.entries;
        if (e.IsDirectory())
            ++t.folders;
        else if (e.IsSymlink())
            ++t.links;
        else
            ++t.files;
        t.compressed += e.compressedSize;
        t.size += e.size;
        return zr.Extract(
            e, [](const char*, std::size_t) -> platform::ZipError { return std::nullopt; });
    });
}

void PrintTotals(const Totals& t) {
    std::printf("entries: %" PRIu64 " (%" PRIu64 " folders, %" PRIu64 " files, %" PRIu64
                " symbolic links)\n",
                t.entries, t.folders, t.files, t.links);
    std::printf("compressed: %" PRIu64 " bytes, uncompressed: %" PRIu64 " bytes\n", t.compressed,
                t.size);
}

// A version text without its line end and blanks around it.
std::string TrimVersion(std::string text) {
    // Line ends are cut at the back only, spaces at both ends: " 1.2\r\n" becomes "1.2". A text of
    // nothing but blanks becomes empty, which VersionMismatch takes as unknown.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// The version the installer program carries, from its mark in the first length bytes of fd;
// empty when it has none (a program built without a version, or not the installer).
std::string ProgramVersion(int fd, uint64_t length) {
    const std::string_view prefix = installer::VERSION_MARK_PREFIX;
    constexpr std::size_t N = 1 << 20;
    std::string buf;
    // Read in overlapping pieces, so that a mark across a piece's end is found too.
    for (uint64_t pos = 0; pos < length; pos += N) {
        // Each step moves on by 1 MiB but reads 128 bytes more. A mark that begins on the last
        // byte of a step therefore still has 129 bytes in the buffer for prefix, version and
        // closing NUL. A longer prefix or version limit may need a wider overlap.
        const std::size_t want = std::size_t(std::min<uint64_t>(N + 128, length - pos));
        buf.resize(want);
        const ssize_t got = ::pread(fd, buf.data(), want, off_t(pos));
        if (got <= 0) return {};
        buf.resize(std::size_t(got));
        // The prefix may stand alone too (the program's own copy of it): the mark is the one
        // with a version after it.
        for (std::size_t at = buf.find(prefix); at != std::string::npos;
             at = buf.find(prefix, at + 1)) {
            const std::size_t from = at + prefix.size();
            const std::size_t end = buf.find('\0', from);
            // Accepts 1 to 64 bytes closed by a NUL. A NUL right after the prefix gives end ==
            // from, which is the prefix standing alone, and the search goes on. No NUL at all can
            // mean that the piece ended inside the mark; the overlap lets the next piece see it
            // whole.
            if (end != std::string::npos && end > from && end - from <= 64)
                return buf.substr(from, end - from);
        }
    }
    return {};
}

// The product's "VERSION" file as the archive holds it; empty when it has none.
std::string ArchiveVersion(platform::ZipReader& zr) {
    // The result of this pass is dropped: both callers run VerifyAll first, so an archive with an
    // unreadable entry has already been turned down.
    std::string text;
    (void)zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
        // The full entry name is compared, so a VERSION inside a subfolder does not count. One
        // above 256 bytes is skipped and the version stays empty; PackFolder applies the same
        // limit to the file on disk.
        if (e.name != "VERSION" || e.size > 256) return std::nullopt;
        return zr.Extract(e, [&](const char* data, std::size_t n) -> platform::ZipError {
            text.append(data, n);
            return std::nullopt;
        });
    });
    return TrimVersion(text);
}

// Refuses a product whose version is not the program's; both must be known.
std::string VersionMismatch(const std::string& program, const std::string& product,
                            const std::string& what) {
    // An empty version on either side means unknown and passes, so a program built without a
    // version can still be packed.
    if (program.empty() || product.empty() || program == product) return {};
    return "the program is Kestrelmount " + program + " but " + what + " says " + product +
           ": pack the program with the product of its own version";
}

// Copies all of in (from its start) to out; "" or the error.
std::string CopyAll(int in, const std::string& inPath, int out, const std::string& outPath,
                    uint64_t& copied) {
    // Reads with pread at the count copied so far, so the position of in neither matters nor
    // moves, and a descriptor that other code has read from can be passed. Output goes to the
    // current position of out, which lets Pack append one input after the other. The count starts
    // again at 0 in each call, and callers compare it with the size they took from fstat.
    constexpr std::size_t N = 1 << 20;
    auto buf = std::make_unique<char[]>(N);
    copied = 0;
    for (;;) {
        const ssize_t got = ::pread(in, buf.get(), N, off_t(copied));
        if (got == 0) return "";
        if (got < 0) {
            if (errno == EINTR) continue;
            return Sys("read", inPath);
        }
        if (!platform::WriteAll(out, buf.get(), std::size_t(got))) return Sys("write", outPath);
        copied += uint64_t(got);
    }
}

// Packs a ready-made archive. All checks on the inputs come before the output is opened, because
// opening truncates it: a refusal leaves an existing output file as it was. Once it is open, a
// failure removes it. With a program of 5000 bytes the archive starts at offset 5000 and the
// trailer is 0000000005000 and a line feed.
int Pack(const std::string& program, const std::string& archive, const std::string& output) {
    platform::UniqueFd prog(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!prog.Valid()) return Fail(1, Sys("open", program));
    platform::UniqueFd arch(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!arch.Valid()) return Fail(1, Sys("open", archive));
    struct stat ps {
    }, as{}, os{};
    if (::fstat(prog.Get(), &ps) != 0) return Fail(1, Sys("stat", program));
    if (::fstat(arch.Get(), &as) != 0) return Fail(1, Sys("stat", archive));
    // Compares device and inode rather than paths, so another spelling, a hard link or a symbolic
    // link to an input is caught too. Without this, O_TRUNC below would empty the input before it
    // was copied. An output that does not exist yet fails stat and passes.
    if (::stat(output.c_str(), &os) == 0 && ((os.st_dev == ps.st_dev && os.st_ino == ps.st_ino) ||
                                             (os.st_dev == as.st_dev && os.st_ino == as.st_ino)))
        return Fail(EXIT_REFUSED, "the output " + output + " is one of the inputs");

    platform::ZipReader zr;
    if (auto err = zr.OpenRange(arch.Get(), 0, uint64_t(as.st_size)))
        return Fail(EXIT_REFUSED, archive + " is not a readable ZIP archive: " + *err);
    if (zr.CommentLength() != 0)
        return Fail(EXIT_REFUSED,
                    archive +
                        " has an archive comment; the installer only finds an archive "
                        "whose end record has none (remove it with: zip -z " +
                        archive + " </dev/null)");
    // The packed installer must end with the archive's end record and the trailer, or --check
    // (and the installer's own search for the end record) would not find it there.
    if (zr.ArchiveEnd() != uint64_t(as.st_size))
        return Fail(EXIT_REFUSED,
                    archive + " has " + std::to_string(uint64_t(as.st_size) - zr.ArchiveEnd()) +
                        " bytes after the archive's end record; the installer needs the archive "
                        "to end there");
    Totals t;
    if (auto err = VerifyAll(zr, t))
        return Fail(EXIT_REFUSED, archive + " is not a readable ZIP archive: " + *err);
    if (const std::string err =
            VersionMismatch(ProgramVersion(prog.Get(), uint64_t(ps.st_size)), ArchiveVersion(zr),
                            "the VERSION file in " + archive);
        !err.empty())
        return Fail(EXIT_REFUSED, err);

    const uint64_t offset = uint64_t(ps.st_size);
    // The offset is the program's size, since the archive follows it directly. An empty trailer
    // means that the offset cannot be written in the trailer's digits.
    const std::string trailer = se::FormatTrailer(offset);
    if (trailer.empty()) return Fail(1, program + " is too large");

    platform::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out.Valid()) return Fail(1, Sys("create", output));
    uint64_t copied = 0;
    // From here the first error is kept in err and each later step runs only while err is empty,
    // so one place below removes the half-written output.
    std::string err = CopyAll(prog.Get(), program, out.Get(), output, copied);
    // The trailer was made from the size fstat gave. If the program grew or shrank since, the
    // archive would not start at the offset written there.
    if (err.empty() && copied != offset) err = program + " changed while it was copied";
    if (err.empty()) err = CopyAll(arch.Get(), archive, out.Get(), output, copied);
    if (err.empty() && copied != uint64_t(as.st_size))
        err = archive + " changed while it was copied";
    if (err.empty() && ::write(out.Get(), trailer.data(), TRAILER_LEN) != ssize_t(TRAILER_LEN))
        err = Sys("write", output);
    // The mode given to open is reduced by the umask and has no effect on a file that already
    // existed, so the execute bits are set here explicitly.
    if (err.empty() && ::fchmod(out.Get(), 0755) != 0) err = Sys("chmod", output);
    // Closing can report a write error the system had held back, so its result counts before
    // success is printed.
    if (err.empty() && out.Close() != 0) err = Sys("close", output);
    if (!err.empty()) {
        ::unlink(output.c_str());
        return Fail(1, err);
    }
    std::printf("%s: program %" PRIu64 " bytes, archive %" PRIu64 " bytes at offset %" PRIu64 "\n",
                output.c_str(), offset, uint64_t(as.st_size), offset);
    PrintTotals(t);
    return 0;
}

// Reads an installer from its end backwards: the trailer gives the offset, the offset gives the
// archive, and the part before it is the program. PackFolder also runs this on its own result, so
// a message printed here serves both uses.
int Check(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return Fail(1, Sys("open", path));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Fail(1, Sys("stat", path));
    const uint64_t size = uint64_t(st.st_size);
    // The installer's own rule: what passes here, the installer reads.
    const se::Trailer trailer = se::ReadTrailer(fd.Get(), size);
    if (trailer.fault == se::TrailerFault::OutsideFile)
        return Fail(1, path + ": the archive offset " + std::to_string(trailer.offset) +
                           " lies outside the file");
    if (trailer.fault != se::TrailerFault::None)
        return Fail(1, path + ": " + se::FaultText(trailer.fault));
    const uint64_t offset = trailer.offset;
    // The subtraction needs an offset that lies inside the file, so the trailer's faults are ruled
    // out first. With the 14-byte trailer, a file of 10014 bytes and offset 4000 leave an archive
    // of 6000 bytes.
    const uint64_t archiveSize = size - TRAILER_LEN - offset;

    platform::ZipReader zr;
    // As the installer reads it: from the offset to the end, trailer included.
    if (auto err = zr.OpenRange(fd.Get(), offset, size - offset))
        return Fail(
            1, path + ": no readable archive at offset " + std::to_string(offset) + ": " + *err);
    // The range opened above includes the trailer, so the archive's end is a finding and not a
    // given. It must match the length worked out from the offset, which shows that nothing sits
    // between the end record and the trailer.
    if (zr.CommentLength() != 0 || zr.ArchiveEnd() != archiveSize)
        return Fail(1, path + ": the archive does not end right before the trailer");
    Totals t;
    if (auto err = VerifyAll(zr, t)) return Fail(1, path + ": " + *err);
    // The search stops at the offset, so a mark inside the archive, such as in a stored copy of a
    // program, is not taken for this program's own.
    const std::string programVersion = ProgramVersion(fd.Get(), offset);
    const std::string productVersion = ArchiveVersion(zr);
    if (const std::string err =
            VersionMismatch(programVersion, productVersion, "the VERSION file in its archive");
        !err.empty())
        return Fail(1, path + ": " + err);
    std::printf("%s: program %" PRIu64 " bytes, archive %" PRIu64 " bytes at offset %" PRIu64
                ", trailer sound\n",
                path.c_str(), offset, archiveSize, offset);
    PrintTotals(t);
    std::printf("all entries read back with matching sizes and CRC-32\n");
    // Two versions that differ have already led to a return, so a program version that is not
    // empty here equals the product's.
    if (!productVersion.empty())
        std::printf("product version %s%s\n", productVersion.c_str(),
                    programVersion.empty() ? "" : ", the program's own");
    return 0;
}

// --- Packing the product folder --------------------------------------------------------------

// 1980-01-01 00:00:00, the first time MS-DOS fields hold: the same tree gives the same bytes.
constexpr uint16_t DOS_TIME = 0;
// Years since 1980 from bit 9, the month from bit 5, the day in the low bits: 0 + 32 + 1 = 33.
constexpr uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;
// Made by Unix (3), format 3.0: the external attributes carry st_mode.
constexpr uint16_t MADE_BY = (3 << 8) | 30;
// Without ZIP64 records (which this packer does not write) offsets, sizes and the entry count
// have these limits.
constexpr uint64_t MAX_32 = 0xFFFFFFFFull;
constexpr std::size_t MAX_ENTRIES = 0xFFFF;

// Goes on after a short write until all n bytes are out. The position is passed in each time, so
// the descriptor's own position stays where it was and an earlier part of the file can be
// rewritten.
bool PWriteAll(int fd, const char* p, std::size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, off_t(at));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure; otherwise the loop could go round for ever without
        // progress.
        if (put <= 0) return false;
        p += put;
        n -= std::size_t(put);
        at += uint64_t(put);
    }
    return true;
}

// Low byte first, as ZIP fields are. Bits above the 16th are dropped silently, so callers must
// check the range beforehand, as Begin does for name lengths and the entry count.
void Put16(std::string& o, uint32_t v) {
    o.push_back(char(v & 0xFF));
    o.push_back(char((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" signature.
void Put32(std::string& o, uint32_t v) {
    Put16(o, v & 0xFFFF);
    Put16(o, v >> 16);
}

// The output file, written in order through a buffer; a header already written can be patched
// and the tail cut off again (a deflated entry that came out larger is stored instead).
class Output {
  public:
    // Continues the file at `at`.
    Output(int fd, uint64_t at) : fd_(fd), start_(at) {}
    // The file position the next byte will get. What lies below start_ is already in the file and
    // buf_ continues from there; the other methods keep this true.
    uint64_t Pos() const { return start_ + buf_.size(); }
    // The bytes go into the buffer first and are written out once it holds 1 MiB. A write error
    // can therefore show up at a later call than the one that brought the bytes.
    bool Append(const char* p, std::size_t n) {
        buf_.append(p, n);
        return buf_.size() < kFlushAt || Flush();
    }
    bool Append(const std::string& s) { return Append(s.data(), s.size()); }
    // Overwrites bytes in place, so the new text must be as long as the old. With start_ at 1000
    // and 500 bytes buffered, 40 bytes at 1200 are replaced at index 200 of the buffer, while a
    // patch at 900 flushes and then writes to the file.
    bool Patch(uint64_t at, const std::string& bytes) {
        if (at >= start_ && at + bytes.size() <= Pos()) {
            buf_.replace(std::size_t(at - start_), bytes.size(), bytes);
            return true;
        }
        return Flush() && PWriteAll(fd_, bytes.data(), bytes.size(), at);
    }
    // Position at must not lie beyond Pos(). If it is still in the buffer, shortening the buffer
    // is enough. Otherwise the buffer holds only bytes after the cut and is dropped, and the file
    // is truncated too: the stored data that follows can be shorter, and old bytes could remain
    // behind the new end.
    bool CutTo(uint64_t at) {
        if (at >= start_) {
            buf_.resize(std::size_t(at - start_));
            return true;
        }
        buf_.clear();
        start_ = at;
        return ::ftruncate(fd_, off_t(at)) == 0;
    }
    // Must be called after the last Append, since no destructor does it. After a failure start_
    // and the buffer stay as they were.
    bool Flush() {
        if (buf_.empty()) return true;
        if (!PWriteAll(fd_, buf_.data(), buf_.size(), start_)) return false;
        start_ += buf_.size();
        buf_.clear();
        return true;
    }

  private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    // Borrowed: the caller opens the descriptor and closes it after the last Flush.
    int fd_;
    uint64_t start_;
    std::string buf_;
};

// What the central directory needs to know about one entry. Begin makes it, the Add methods
// complete it, and Finish keeps a copy until WriteCentral, because the directory comes after all
// the data.
struct CentralEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0, size = 0;
    uint64_t offset = 0;  // from the archive's first byte
    // File type and permission bits as in st_mode. They go into the upper half of the external
    // attributes: a folder with mode 040755 (0x41ED) gives 0x41ED0010.
    uint32_t mode = 0;
};

// Thrown for an entry the installer would refuse (exit status 2) or a failing read or write
// (exit status 1); the text names the entry.
struct PackError {
    int status;
    std::string msg;
};

// Writes a folder tree as a ZIP archive in one pass: Run walks the tree, appending a local header
// and data per entry, then adds the central directory from the list collected on the way. Errors
// leave as PackError and the output is then incomplete, so the caller must delete it. An object
// serves one Run, because the list and the totals are not reset.
class FolderPacker {
  public:
    FolderPacker(Output& out, uint64_t archiveStart, const std::string& top, dev_t outDev,
                 ino_t outIno)
        : out_(out), base_(archiveStart), top_(top), outDev_(outDev), outIno_(outIno) {
        zs_.zalloc = Z_NULL;
        zs_.zfree = Z_NULL;
        zs_.opaque = Z_NULL;
        // Raw deflate, zlib's default level and memory: what Info-ZIP's zip uses by default.
        zok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK;
        inBuf_ = std::make_unique<char[]>(kBuf);
        outBuf_ = std::make_unique<char[]>(kBuf);
    }
    ~FolderPacker() {
        // deflateEnd may only follow a successful start. The destructor also runs when Run throws,
        // so zlib's memory is released then too.
        if (zok_) deflateEnd(&zs_);
    }

    // The tree below top; throws PackError.
    void Run() {
        if (!zok_) throw PackError{1, "zlib could not start"};
        Walk("", 0);
        WriteCentral();
    }
    const Totals& Counts() const { return totals_; }

  private:
    static constexpr std::size_t kBuf = 256 * 1024;

    [[noreturn]] void Refuse(const std::string& rel, const std::string& why) {
        throw PackError{EXIT_REFUSED, top_ + "/" + rel + ": " + why};
    }
    // Builds its text from errno, so the value must still be that of the failed call.
    [[noreturn]] void SysFail(const std::string& what, const std::string& rel) {
        throw PackError{1, what + " " + top_ + "/" + rel + ": " + std::strerror(errno)};
    }
    void Write(const std::string& bytes) {
        if (!out_.Append(bytes)) throw PackError{1, std::string("write: ") + std::strerror(errno)};
    }

    // The folder rel ("" for the top, else ending in "/"), depth folders below the top.
    void Walk(const std::string& rel, std::size_t depth) {
        // With top "prod" and rel "bin/", the folder opened is "prod/bin/" and a name in it
        // becomes the entry "bin/tool", without the top folder.
        const std::string path = rel.empty() ? top_ : top_ + "/" + rel;
        DIR* d = ::opendir(path.c_str());
        if (!d) SysFail("open folder", rel);
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be 0 beforehand.
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        // Saved before closedir, which may change errno, and put back below for SysFail.
        const int readErr = errno;
        ::closedir(d);
        if (readErr != 0) {
            errno = readErr;
            SysFail("read folder", rel);
        }
        // Byte order, whatever the file system lists: the same tree gives the same archive.
        std::sort(names.begin(), names.end());
        // The folder is already closed, so open descriptors do not pile up with depth. Sorting is
        // per folder, not by full path: the folder "a" with its contents comes before "a.txt",
        // though "a.txt" sorts before "a/x" as a whole.
        for (const std::string& name : names) {
            const std::string entry = rel + name;
            struct stat st {};
            // lstat and not stat, so a link is seen as a link and not as what it points to.
            if (::lstat((top_ + "/" + entry).c_str(), &st) != 0) SysFail("stat", entry);
            // The output exists before the walk starts, so one placed inside the folder turns up
            // here. Packing it would mean reading a file that grows as it is read.
            if (st.st_dev == outDev_ && st.st_ino == outIno_)
                Refuse(entry, "is the output being written; write it outside the folder");
            if (S_ISDIR(st.st_mode)) {
                AddFolder(entry + "/", st.st_mode);
                // The folder's own entry was written just before, so an unpacker meets it ahead of
                // its contents. The deeper level is what AddLink needs to judge links.
                Walk(entry + "/", depth + 1);
            } else if (S_ISLNK(st.st_mode)) {
                AddLink(entry, depth);
            } else if (S_ISREG(st.st_mode)) {
                AddFile(entry, st);
            } else {
                Refuse(entry,
                       "is not a file, folder or symbolic link; the installer cannot "
                       "make it");
            }
        }
    }

    // The fields the local header and the central record share, from "version needed" to the
    // extra field's length.
    static void PutCommon(std::string& h, const CentralEntry& c) {
        // The ZIP version needed to unpack: 2.0 for deflate (method 8), 1.0 for stored data, links
        // and folders.
        Put16(h, c.method == 8 ? 20 : 10);
        Put16(h, 0);  // flags: sizes in the header, names as raw bytes
        Put16(h, c.method);
        Put16(h, DOS_TIME);
        Put16(h, DOS_DATE);
        Put32(h, c.crc);
        Put32(h, uint32_t(c.compressed));
        Put32(h, uint32_t(c.size));
        Put16(h, uint32_t(c.name.size()));
        Put16(h, 0);  // extra
    }

    // The length depends on the name alone, 30 bytes plus the name, so "bin/tool" takes 38. That
    // is why AddFile can write the header early and patch it later without moving the data.
    std::string LocalHeader(const CentralEntry& c) const {
        std::string h;
        Put32(h, 0x04034b50);
        PutCommon(h, c);
        h += c.name;
        return h;
    }

    // Call it right before the local header is appended, because the entry's offset is taken from
    // the current output position. The limits are tested before anything of the entry is written.
    CentralEntry Begin(const std::string& name, uint32_t mode) {
        if (name.size() > 0xFFFF) Refuse(name, "name too long for a ZIP entry");
        if (central_.size() >= MAX_ENTRIES)
            Refuse(name, "more than 65,535 entries need ZIP64 records, which are not written");
        CentralEntry c;
        c.name = name;
        c.mode = mode;
        // Counted from the archive's start and not the file's: at position 5300 behind a program
        // of 5000 bytes the offset is 300.
        c.offset = out_.Pos() - base_;
        if (c.offset > MAX_32) Refuse(name, "the archive passes 4 GiB, which needs ZIP64 records");
        return c;
    }

    // Called once the entry's data is out and its CRC-32 and sizes are final, since the copy kept
    // here is what the central directory will say.
    void Finish(const CentralEntry& c) {
        ++totals_.entries;
        totals_.compressed += c.compressed;
        totals_.size += c.size;
        central_.push_back(c);
    }

    // The name must end in "/", which marks a folder in a ZIP. Method, CRC-32 and sizes stay 0
    // because no data follows.
    void AddFolder(const std::string& name, mode_t mode) {
        CentralEntry c = Begin(name, uint32_t(mode & (S_IFMT | 07777)));
        Write(LocalHeader(c));
        ++totals_.folders;
        Finish(c);
    }

    void AddLink(const std::string& name, std::size_t depth) {
        // readlink cuts a long target without an error. The extra room makes one above the limit
        // return a count above it, so it is refused instead of being stored short. No NUL is added
        // by readlink; the resize below sets the real length.
        std::string target(MAX_LINK_TARGET + 2, '\0');
        const ssize_t n = ::readlink((top_ + "/" + name).c_str(), target.data(), target.size());
        if (n < 0) SysFail("read link", name);
        if (std::size_t(n) > MAX_LINK_TARGET) Refuse(name, "symbolic link target too long");
        target.resize(std::size_t(n));
        if (!platform::path::LinkStaysInside(target, depth))
            Refuse(name, "symbolic link to \"" + target +
                             "\" points outside the product folder; the installer refuses it");
        CentralEntry c = Begin(name, S_IFLNK | 0777);
        // A link's data is its target text, so the CRC-32 and sizes are known at once and the
        // header needs no patch, unlike a file's.
        c.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(target.data()), uInt(n)));
        c.compressed = c.size = uint64_t(n);
        Write(LocalHeader(c));
        Write(target);
        ++totals_.links;
        Finish(c);
    }

    void AddFile(const std::string& name, const struct stat& st) {
        // O_NOFOLLOW makes the open fail if the name has become a symbolic link since lstat, so
        // nothing outside the tree is read through it.
        platform::UniqueFd in(
            ::open((top_ + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.Valid()) SysFail("open", name);
        if (uint64_t(st.st_size) > MAX_32)
            Refuse(name, "larger than 4 GiB, which needs ZIP64 records");
        CentralEntry c = Begin(name, uint32_t(st.st_mode & (S_IFMT | 07777)));
        const uint64_t header = out_.Pos();
        // Written again once the data's CRC-32 and sizes are known.
        c.method = 8;
        // Holds the place with zero CRC-32 and sizes; the patch at the end overwrites it.
        Write(LocalHeader(c));
        const uint64_t dataStart = out_.Pos();
        if (st.st_size > 0) {
            Deflate(in.Get(), name, c);
            // Equal size is stored too, as deflating gains nothing. A file holding just "abc"
            // deflates to 5 bytes, so its 3 bytes are stored.
            if (c.compressed >= c.size) {
                // Incompressible: stored as it is, as Info-ZIP does.
                if (!out_.CutTo(dataStart)) SysFail("truncate", name);
                // Reads the file a second time from its start, so the deflated form never has to
                // be held in memory.
                Store(in.Get(), name, c);
            }
        } else {
            c.method = 0;
        }
        if (c.offset + (dataStart - header) + c.compressed > MAX_32)
            Refuse(name, "the archive passes 4 GiB, which needs ZIP64 records");
        if (!out_.Patch(header, LocalHeader(c)))
            throw PackError{1, std::string("write: ") + std::strerror(errno)};
        ++totals_.files;
        Finish(c);
    }

    // Reads the whole file from its start; the CRC-32 and size of what was read.
    template <class Sink>
    void ReadAll(int fd, const std::string& name, CentralEntry& c, Sink sink) {
        // The size doubles as the read position, so resetting it makes each pass start at the
        // file's first byte whatever was read before.
        c.crc = 0;
        c.size = 0;
        for (;;) {
            const ssize_t got = ::pread(fd, inBuf_.get(), kBuf, off_t(c.size));
            if (got < 0) {
                if (errno == EINTR) continue;
                SysFail("read", name);
            }
            if (got == 0) break;
            c.crc = uint32_t(crc32(c.crc, reinterpret_cast<const Bytef*>(inBuf_.get()), uInt(got)));
            c.size += uint64_t(got);
            // Tested on the bytes really read, as the file may have grown since lstat, and before
            // the sink gets them.
            if (c.size > MAX_32) Refuse(name, "larger than 4 GiB, which needs ZIP64 records");
            sink(inBuf_.get(), std::size_t(got), false);
        }
        // The closing call has no data, just the last flag, which tells Deflate to finish its
        // stream.
        sink(nullptr, 0, true);
    }

    void Deflate(int fd, const std::string& name, CentralEntry& c) {
        c.method = 8;
        c.compressed = 0;
        // One zlib stream serves all files. The reset keeps its settings and forgets the previous
        // file, so an entry's bytes do not depend on what was packed before it.
        deflateReset(&zs_);
        ReadAll(fd, name, c, [&](const char* p, std::size_t n, bool last) {
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
            zs_.avail_in = uInt(n);
            int rc = Z_OK;
            // A full output buffer may mean that more is pending, so it goes round again; room
            // left over means the input is used up and inBuf_ can be refilled. On the last call it
            // runs until zlib reports the stream's end.
            do {
                zs_.next_out = reinterpret_cast<Bytef*>(outBuf_.get());
                zs_.avail_out = uInt(kBuf);
                rc = deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
                // Z_BUF_ERROR is no failure here: it comes when the previous round exactly filled
                // the buffer and nothing was left. That round makes 0 bytes and ends the loop.
                if (rc == Z_STREAM_ERROR) throw PackError{1, "deflate failed on " + name};
                const std::size_t made = kBuf - zs_.avail_out;
                c.compressed += made;
                if (made > 0 && !out_.Append(outBuf_.get(), made))
                    throw PackError{1, std::string("write: ") + std::strerror(errno)};
            } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
        });
    }

    void Store(int fd, const std::string& name, CentralEntry& c) {
        // Kept from the deflating pass because ReadAll overwrites both; comparing them afterwards
        // shows whether the file changed between the two reads.
        const uint32_t crc = c.crc;
        const uint64_t size = c.size;
        c.method = 0;
        ReadAll(fd, name, c, [&](const char* p, std::size_t n, bool) {
            if (n > 0 && !out_.Append(p, n))
                throw PackError{1, std::string("write: ") + std::strerror(errno)};
        });
        if (c.crc != crc || c.size != size)
            throw PackError{1, top_ + "/" + name + " changed while it was packed"};
        c.compressed = c.size;
    }

    void WriteCentral() {
        const uint64_t start = out_.Pos() - base_;
        std::string h;
        for (const CentralEntry& c : central_) {
            h.clear();
            Put32(h, 0x02014b50);
            Put16(h, MADE_BY);
            PutCommon(h, c);
            Put16(h, 0);  // comment
            Put16(h, 0);  // disk
            Put16(h, 0);  // internal attributes
            // st_mode above, the MS-DOS folder bit below, as Info-ZIP writes them.
            Put32(h, (c.mode << 16) | (S_ISDIR(c.mode) ? 0x10 : 0));
            Put32(h, uint32_t(c.offset));
            h += c.name;
            Write(h);
        }
        // Taken before the end record is added, so it covers the central records alone.
        const uint64_t size = out_.Pos() - base_ - start;
        if (start > MAX_32 || size > MAX_32)
            throw PackError{EXIT_REFUSED, "the archive passes 4 GiB, which needs ZIP64 records"};
        h.clear();
        Put32(h, 0x06054b50);
        Put16(h, 0);
        Put16(h, 0);
        // Entries on this disk, then entries in all: the same for an archive in one piece. Begin's
        // limit keeps the count within 16 bits.
        Put16(h, uint32_t(central_.size()));
        Put16(h, uint32_t(central_.size()));
        Put32(h, uint32_t(size));
        // Relative to the archive's first byte, so a reader of the packed installer has to add the
        // trailer's offset.
        Put32(h, uint32_t(start));
        Put16(h, 0);  // no comment: the trailer follows the end record directly
        Write(h);
    }

    Output& out_;
    // File position of the archive's first byte, which is the program's size.
    const uint64_t base_;
    const std::string top_;
    const dev_t outDev_;
    const ino_t outIno_;
    z_stream zs_{};
    bool zok_ = false;
    std::unique_ptr<char[]> inBuf_, outBuf_;
    std::vector<CentralEntry> central_;
    Totals totals_;
};

int PackFolder(const std::string& program, std::string folder, const std::string& output) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    platform::UniqueFd prog(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!prog.Valid()) return Fail(1, Sys("open", program));
    struct stat ps {
    }, os{};
    if (::fstat(prog.Get(), &ps) != 0) return Fail(1, Sys("stat", program));
    if (::stat(output.c_str(), &os) == 0 && os.st_dev == ps.st_dev && os.st_ino == ps.st_ino)
        return Fail(EXIT_REFUSED, "the output " + output + " is one of the inputs");
    {
        std::string text;
        platform::UniqueFd vf(::open((folder + "/VERSION").c_str(), O_RDONLY | O_CLOEXEC));
        // One byte more than the 256 allowed, so a completely filled buffer shows that the file is
        // too long. The version then counts as unknown, as it does when the file is missing.
        char buf[257];
        const ssize_t got = vf.Valid() ? ::read(vf.Get(), buf, sizeof buf) : 0;
        if (got > 0 && got < ssize_t(sizeof buf)) text.assign(buf, std::size_t(got));
        if (const std::string err =
                VersionMismatch(ProgramVersion(prog.Get(), uint64_t(ps.st_size)), TrimVersion(text),
                                folder + "/VERSION");
            !err.empty())
            return Fail(EXIT_REFUSED, err);
    }

    platform::UniqueFd out(::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out.Valid()) return Fail(1, Sys("create", output));
    // Taken again now that the file surely exists: the walk recognises the output by this device
    // and inode.
    if (::fstat(out.Get(), &os) != 0) return Fail(1, Sys("stat", output));
    // For failures after the output was created: removes the incomplete file, then reports.
    const auto fail = [&](int status, const std::string& msg) {
        ::unlink(output.c_str());
        return Fail(status, msg);
    };
    uint64_t offset = 0;
    std::string err = CopyAll(prog.Get(), program, out.Get(), output, offset);
    if (!err.empty()) return fail(1, err);
    if (offset != uint64_t(ps.st_size)) return fail(1, program + " changed while it was copied");
    const std::string trailer = se::FormatTrailer(offset);
    if (trailer.empty()) return fail(1, program + " is too large");

    // CopyAll has written the program, and the archive continues right behind it at this offset.
    Output o(out.Get(), offset);
    FolderPacker packer(o, offset, folder, os.st_dev, os.st_ino);
    try {
        packer.Run();
    } catch (const PackError& e) {
        return fail(e.status, e.msg);
    }
    // The end of the archive may still be in the buffer, so the flush must come before the close
    // and before Check reads the file.
    if (!o.Append(trailer.data(), TRAILER_LEN) || !o.Flush()) return fail(1, Sys("write", output));
    if (::fchmod(out.Get(), 0755) != 0) return fail(1, Sys("chmod", output));
    if (out.Close() != 0) return fail(1, Sys("close", output));
    // Read back as the installer will read it.
    if (Check(output) != 0) {
        ::unlink(output.c_str());
        // Check has already printed the reason. On success it has printed the totals as well, so
        // nothing is added here.
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
    // A first argument starting with "-" is taken for an unknown option and leads to the usage
    // text. A program with such a name can be given as "./-name".
    if (argc == 4 && argv[1][0] != '-') {
        struct stat st {};
        // stat follows links, so a link to a folder is packed as a folder. Anything else, a
        // missing path included, goes to Pack, which reports what is wrong.
        if (::stat(argv[2], &st) == 0 && S_ISDIR(st.st_mode))
            return PackFolder(argv[1], argv[2], argv[3]);
        return Pack(argv[1], argv[2], argv[3]);
    }
    std::fputs(USAGE, stderr);
    return EXIT_REFUSED;
}
