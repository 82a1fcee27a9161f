// kestrelmount-pack: makes the self-extracting installer (program, ZIP archive, 13-digit archive
// offset, line feed) and checks one.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fd.h"
#include "platform/zip_reader.h"

namespace {

constexpr int TRAILER_LEN = 14;
constexpr int TRAILER_DIGITS = 13;
constexpr int EXIT_REFUSED = 2;

const char* const USAGE =
    "Usage:\n"
    "  kestrelmount-pack PROGRAM ARCHIVE OUTPUT\n"
    "      Writes OUTPUT: the installer PROGRAM, then the ZIP ARCHIVE, then the program's size as\n"
    "      13 zero-padded decimal digits and a line feed (the archive's offset), and makes it\n"
    "      executable. The archive is checked first, every entry's CRC-32 included; an archive\n"
    "      that is not a readable ZIP, or whose end record carries a comment (the installer\n"
    "      finds the archive only when no comment sits before the trailer) or that has bytes\n"
    "      after its end record, is refused with exit status 2.\n"
    "  kestrelmount-pack --check INSTALLER\n"
    "      Verifies a packed installer: the trailer, the archive it points to, every entry's\n"
    "      CRC-32 and sizes; prints the entry count and sizes. Exit status 0 when sound, 1 when\n"
    "      not.\n"
    "  kestrelmount-pack --help\n"
    "      Shows this text.\n";

int Fail(int status, const std::string& msg) {
    std::fprintf(stderr, "kestrelmount-pack: %s\n", msg.c_str());
    return status;
}

std::string Sys(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

struct Totals {
    uint64_t entries = 0, folders = 0, files = 0, links = 0;
    uint64_t compressed = 0, size = 0;
};

// Reads every entry to its end, so its sizes and CRC-32 are checked.
platform::ZipError VerifyAll(platform::ZipReader& zr, Totals& t) {
    return zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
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

// Copies all of in (from its start) to out; "" or the error.
std::string CopyAll(int in, const std::string& inPath, int out, const std::string& outPath,
                    uint64_t& copied) {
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

int Pack(const std::string& program, const std::string& archive, const std::string& output) {
    platform::UniqueFd prog(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!prog.Valid()) return Fail(1, Sys("open", program));
    platform::UniqueFd arch(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!arch.Valid()) return Fail(1, Sys("open", archive));
    struct stat ps {
    }, as{}, os{};
    if (::fstat(prog.Get(), &ps) != 0) return Fail(1, Sys("stat", program));
    if (::fstat(arch.Get(), &as) != 0) return Fail(1, Sys("stat", archive));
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

    const uint64_t offset = uint64_t(ps.st_size);
    char trailer[32];
    std::snprintf(trailer, sizeof trailer, "%0*" PRIu64 "\n", TRAILER_DIGITS, offset);
    if (std::strlen(trailer) != TRAILER_LEN) return Fail(1, program + " is too large");

    platform::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out.Valid()) return Fail(1, Sys("create", output));
    uint64_t copied = 0;
    std::string err = CopyAll(prog.Get(), program, out.Get(), output, copied);
    if (err.empty() && copied != offset) err = program + " changed while it was copied";
    if (err.empty()) err = CopyAll(arch.Get(), archive, out.Get(), output, copied);
    if (err.empty() && copied != uint64_t(as.st_size))
        err = archive + " changed while it was copied";
    if (err.empty() && ::write(out.Get(), trailer, TRAILER_LEN) != TRAILER_LEN)
        err = Sys("write", output);
    if (err.empty() && ::fchmod(out.Get(), 0755) != 0) err = Sys("chmod", output);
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

int Check(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return Fail(1, Sys("open", path));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Fail(1, Sys("stat", path));
    const uint64_t size = uint64_t(st.st_size);
    char trailer[TRAILER_LEN];
    if (size < uint64_t(TRAILER_LEN) ||
        ::pread(fd.Get(), trailer, TRAILER_LEN, off_t(size - TRAILER_LEN)) != TRAILER_LEN)
        return Fail(1, path + ": too short for a trailer");
    uint64_t offset = 0;
    for (int i = 0; i < TRAILER_DIGITS; ++i) {
        if (trailer[i] < '0' || trailer[i] > '9')
            return Fail(1, path + ": the trailer is not 13 decimal digits and a line feed");
        offset = offset * 10 + uint64_t(trailer[i] - '0');
    }
    if (trailer[TRAILER_DIGITS] != '\n')
        return Fail(1, path + ": the trailer does not end in a line feed");
    if (offset > size - TRAILER_LEN)
        return Fail(
            1, path + ": the archive offset " + std::to_string(offset) + " lies outside the file");
    const uint64_t archiveSize = size - TRAILER_LEN - offset;

    platform::ZipReader zr;
    // As the installer reads it: from the offset to the end, trailer included.
    if (auto err = zr.OpenRange(fd.Get(), offset, size - offset))
        return Fail(
            1, path + ": no readable archive at offset " + std::to_string(offset) + ": " + *err);
    if (zr.CommentLength() != 0 || zr.ArchiveEnd() != archiveSize)
        return Fail(1, path + ": the archive does not end right before the trailer");
    Totals t;
    if (auto err = VerifyAll(zr, t)) return Fail(1, path + ": " + *err);
    std::printf("%s: program %" PRIu64 " bytes, archive %" PRIu64 " bytes at offset %" PRIu64
                ", trailer sound\n",
                path.c_str(), offset, archiveSize, offset);
    PrintTotals(t);
    std::printf("all entries read back with matching sizes and CRC-32\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
    if (argc == 4 && argv[1][0] != '-') return Pack(argv[1], argv[2], argv[3]);
    std::fputs(USAGE, stderr);
    return EXIT_REFUSED;
}
