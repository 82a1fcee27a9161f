/*
 * Reads a ZIP archive that fills a byte range of a file, checking its structure before any entry
 * is handed out. Opening duplicates the descriptor, finds the end record and walks the whole
 * central directory once without a callback; ForEach repeats that walk and passes each entry on.
 * Extract then unpacks an entry through the data offset that the walk worked out, in one piece
 * when it is small and otherwise in chunks. Positions count from the start of the range, and only
 * the two read functions add base_. The buffers and decompressors belong to the reader and are
 * reused, so one reader does one job at a time. An empty ZipError means success.
 */
#include "platform/zip_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace platform {

namespace {

// Values as Get32 reads them: the first one is the bytes 50 4B 03 04, "PK" and two numbers, in the
// file.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
// Lengths of the fixed parts only; names, extra fields and comments follow them and are added
// where they are needed.
constexpr std::size_t kLocalLen = 30;
constexpr std::size_t kCentralLen = 46;
constexpr std::size_t kEndLen = 22;
constexpr std::size_t kEnd64Len = 56;
constexpr std::size_t kLocatorLen = 20;
// Holds the largest central record (46 bytes and three 16-bit lengths) and the end search.
constexpr std::size_t kCdBuf = 256 * 1024;
// An end record with the longest comment takes 22 + 65535 = 65557 bytes and fits. With an empty
// comment, up to 131050 foreign bytes may follow the record before it drops out of the window.
constexpr std::size_t kEndSearch = 128 * 1024;
// Room for a local header with the longest name and extra field, and a whole small entry.
constexpr std::size_t kAhead = kLocalLen + 2 * 0xFFFF + ZipReader::kWhole;
// What the walk reads beyond a local header's name on the guess that the extra field is no
// longer (Info-ZIP writes 28 bytes); a longer one costs a second read of the data.
constexpr std::size_t kExtraGuess = 256;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kCreatorUnix = 3;

// Put together byte by byte, so neither alignment nor the byte order of the host matters. The
// caller must have checked that the bytes are there.
uint16_t Get16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const unsigned char* p) {
    return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32);
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string EntryError(const std::string& name, const std::string& what) {
    return "ZIP entry " + Quoted(name) + ": " + what;
}

// a + b <= limit without overflow.
bool FitsIn(uint64_t a, uint64_t b, uint64_t limit) {
    return a <= limit && b <= limit - a;
}

}  // namespace

// Zero means that no Unix mode is known. For a Unix creator the upper half of the attributes is
// the st_mode: 0x81A40000 gives 0x81A4, a regular file with permissions 0644.
uint32_t ZipEntry::Mode() const {
    if ((madeBy >> 8) != kCreatorUnix) return 0;
    return externalAttributes >> 16;
}

bool ZipEntry::IsDirectory() const {
    // A trailing slash decides before the mode does, so such an entry is a directory even if its
    // mode says otherwise, and IsSymlink gives way to it as well.
    if (!name.empty() && name.back() == '/') return true;
    const uint32_t mode = Mode();
    if (mode != 0) return S_ISDIR(mode);
    // MS-DOS folder attribute, for archives made elsewhere.
    return (madeBy >> 8) != kCreatorUnix && (externalAttributes & 0x10) != 0;
}

bool ZipEntry::IsSymlink() const {
    const uint32_t mode = Mode();
    return mode != 0 && S_ISLNK(mode) && !IsDirectory();
}

bool ZipEntry::IsEncrypted() const {
    return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0;
}

// Holds both decompressors: zlib's works in pieces and keeps its state between calls, libdeflate's
// needs the whole input and output in memory at once. If only one of them could be set up, ready
// stays false and the destructor still frees that one.
struct ZipReader::Inflater {
    z_stream zs{};
    bool zlibReady = false;
    libdeflate_decompressor* whole = nullptr;
    bool ready = false;
    Inflater() {
        // Negative window bits select raw deflate: ZIP entries carry no zlib header or checksum.
        zlibReady = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
        whole = libdeflate_alloc_decompressor();
        ready = zlibReady && whole;
    }
    ~Inflater() {
        if (zlibReady) inflateEnd(&zs);
        if (whole) libdeflate_free_decompressor(whole);
    }
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
    Close();
}

// May be called repeatedly, as fd_ is -1 after the first time. Buffers and decompressors stay for
// the next archive; what the look-ahead buffer holds is dropped in OpenRange.
void ZipReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    base_ = length_ = entries_ = cdOffset_ = cdSize_ = archiveEnd_ = 0;
    commentLength_ = 0;
}

// Opens the file only for the time of the call, as OpenRange keeps a duplicate of its own. If
// opening, fstat or the file type check fails, OpenRange is not reached and an archive opened
// earlier stays open.
ZipError ZipReader::Open(const std::string& path, bool noFollow) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (noFollow) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (noFollow && errno == ELOOP)
            return "refusing to follow the symbolic link " + Quoted(path);
        return "open " + Quoted(path) + ": " + std::strerror(errno);
    }
    struct stat st {};
    ZipError err;
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read afterwards.
    if (::fstat(fd, &st) != 0) {
        err = "stat " + Quoted(path) + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        err = Quoted(path) + " is not a regular file";
    } else {
        err = OpenRange(fd, 0, uint64_t(st.st_size));
    }
    ::close(fd);
    return err;
}

// The caller keeps ownership of fd and may close it after the call. Reads go through pread, so the
// file offset that both descriptors share is neither used nor moved.
ZipError ZipReader::OpenRange(int fd, uint64_t offset, uint64_t length) {
    Close();
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return std::string("dup: ") + std::strerror(errno);
    base_ = offset;
    length_ = length;
    // Allocated at the first opening and kept; the five buffers come and go together, so testing
    // one is enough.
    if (!cdBuf_) {
        cdBuf_ = std::make_unique<unsigned char[]>(kCdBuf);
        inBuf_ = std::make_unique<unsigned char[]>(kChunk);
        outBuf_ = std::make_unique<unsigned char[]>(kChunk);
        aheadBuf_ = std::make_unique<unsigned char[]>(kAhead);
        wholeOut_ = std::make_unique<unsigned char[]>(kWhole);
    }
    // These bytes are from the previous archive; left in place, ahead() would serve them for equal
    // positions in the new one.
    aheadLen_ = 0;
    if (!inflater_) {
        inflater_ = std::make_unique<Inflater>();
        if (!inflater_->ready) {
            inflater_.reset();
            Close();
            return std::string("zlib: cannot start inflate");
        }
    }
    // The walk without a callback makes a damaged last record fail the opening rather than a later
    // ForEach halfway through. It does not unpack data, so a wrong CRC-32 shows only in Extract.
    // After any error here the reader is closed.
    ZipError err = findEnd();
    if (!err) err = walk(nullptr);
    if (err) Close();
    return err;
}

// Delivers all n bytes or an error. The range check comes first, so a read cannot stray into bytes
// of the file outside the archive's range.
ZipError ZipReader::readAt(uint64_t pos, void* buf, std::size_t n) const {
    if (!FitsIn(pos, n, length_)) return std::string("ZIP archive is truncated");
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        // pread may return fewer bytes than asked for, hence the loop; an interrupted call is
        // simply repeated.
        const ssize_t got = ::pread(fd_, p, n, off_t(base_ + pos));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::string("read ZIP archive: ") + std::strerror(errno);
        }
        // The range promised more bytes than the file has, for instance because it shrank after
        // the opening.
        if (got == 0) return std::string("ZIP archive is truncated");
        p += got;
        pos += uint64_t(got);
        n -= std::size_t(got);
    }
    return std::nullopt;
}

// Replaces the look-ahead contents with up to n bytes from pos. Unlike readAt, it does not treat a
// short result as an error: the request is cut to the buffer and the range, and callers learn from
// ahead() whether enough arrived.
ZipError ZipReader::readAhead(uint64_t pos, std::size_t n) {
    aheadPos_ = pos;
    aheadLen_ = 0;
    if (pos > length_) return std::nullopt;
    if (n > kAhead) n = kAhead;
    if (n > length_ - pos) n = std::size_t(length_ - pos);
    while (aheadLen_ < n) {
        const ssize_t got = ::pread(fd_, aheadBuf_.get() + aheadLen_, n - aheadLen_,
                                    off_t(base_ + pos + aheadLen_));
        if (got < 0) {
            if (errno == EINTR) continue;
            // A partly filled buffer must not be used after a failed read.
            aheadLen_ = 0;
            return std::string("read ZIP archive: ") + std::strerror(errno);
        }
        if (got == 0) break;
        aheadLen_ += std::size_t(got);
    }
    return std::nullopt;
}

// Gives a pointer only if all n bytes are buffered, else null. The pointer holds until the next
// readAhead, which overwrites the buffer.
const unsigned char* ZipReader::ahead(uint64_t pos, uint64_t n) const {
    if (pos < aheadPos_ || !FitsIn(pos - aheadPos_, n, aheadLen_)) return nullptr;
    return aheadBuf_.get() + (pos - aheadPos_);
}

// Searches backwards for the end record. It must end the range exactly, or, when its comment is
// empty, may be followed by other bytes (the installer's trailer).
ZipError ZipReader::findEnd() {
    // The record is looked for only in the tail of the range, which is read in one go into the
    // central directory buffer; walk later refills that buffer.
    const uint64_t window = length_ < kEndSearch ? length_ : kEndSearch;
    if (window < kEndLen) return std::string("not a ZIP archive (too short)");
    const uint64_t start = length_ - window;
    if (auto err = readAt(start, cdBuf_.get(), std::size_t(window))) return err;
    const unsigned char* buf = cdBuf_.get();
    // Starts at the last place where 22 bytes fit: a window of 22 makes i begin at 1 and the body
    // see 0. Going backwards, the last acceptable record wins. A failed check moves on instead of
    // giving up, since the signature may turn up by chance in other bytes.
    for (uint64_t i = window - kEndLen + 1; i-- > 0;) {
        const unsigned char* rec = buf + i;
        if (Get32(rec) != kEndSig) continue;
        const uint64_t pos = start + i;
        const uint16_t comment = Get16(rec + 20);
        const uint64_t end = pos + kEndLen + comment;
        if (end > length_ || (comment != 0 && end != length_)) continue;
        if (Get16(rec + 4) != 0 || Get16(rec + 6) != 0) continue;  // multi-disk archives
        uint64_t count = Get16(rec + 10);
        // The entries on this disk must be all the entries there are.
        if (Get16(rec + 8) != count) continue;
        uint64_t cdSize = Get32(rec + 12);
        uint64_t cdOffset = Get32(rec + 16);
        // The directory must end at or before the record that follows it: the end record, or the
        // ZIP64 one when there is a locator.
        uint64_t cdLimit = pos;
        // A ZIP64 locator right before the record takes precedence over the 16/32-bit fields.
        if (pos >= kLocatorLen && i >= kLocatorLen && Get32(rec - kLocatorLen) == kLocator64Sig) {
            const unsigned char* loc = rec - kLocatorLen;
            const uint64_t end64 = Get64(loc + 8);
            if (Get32(loc + 4) != 0 || Get32(loc + 16) > 1) continue;
            // The ZIP64 record has to lie wholly before its locator, which also keeps the
            // following read inside the range.
            if (!FitsIn(end64, kEnd64Len, pos - kLocatorLen)) continue;
            unsigned char e64[kEnd64Len];
            if (auto err = readAt(end64, e64, sizeof e64)) return err;
            if (Get32(e64) != kEnd64Sig || Get32(e64 + 16) != 0 || Get32(e64 + 20) != 0) continue;
            count = Get64(e64 + 32);
            if (Get64(e64 + 24) != count) continue;
            cdSize = Get64(e64 + 40);
            cdOffset = Get64(e64 + 48);
            cdLimit = end64;
        }
        if (!FitsIn(cdOffset, cdSize, cdLimit)) continue;
        // A record takes at least 46 bytes, so a directory of 100 bytes can hold two entries and a
        // count of 3 is refused. This bounds the walk before it starts.
        if (count > cdSize / kCentralLen) continue;
        entries_ = count;
        cdOffset_ = cdOffset;
        cdSize_ = cdSize;
        commentLength_ = comment;
        archiveEnd_ = end;
        return std::nullopt;
    }
    return std::string("not a ZIP archive (no end of central directory record found)");
}

// Entries come in directory order, and the first error, from the walk or from fn, ends the loop.
// The callback may call Extract, which does not touch the central directory buffer.
ZipError ZipReader::ForEach(const EntryFn& fn) {
    if (fd_ < 0) return std::string("ZIP archive is not open");
    return walk(fn);
}

namespace {

// The fields of a central directory record rec (whose name is nameLen bytes) that fit in 32
// bits; diskStart is the record's starting disk.
void DecodeCentral(const unsigned char* rec, std::size_t nameLen, ZipEntry& e,
                   uint32_t& diskStart) {
    // Sizes and offset may still be the all-ones markers that ApplyZip64 replaces, so nothing may
    // rely on them before that. dataOffset is not set here; checkLocal works it out.
    e.madeBy = Get16(rec + 4);
    e.flags = Get16(rec + 8);
    e.method = Get16(rec + 10);
    e.crc = Get32(rec + 16);
    e.compressedSize = Get32(rec + 20);
    e.size = Get32(rec + 24);
    diskStart = Get16(rec + 34);
    e.externalAttributes = Get32(rec + 38);
    e.localOffset = Get32(rec + 42);
    e.name.assign(reinterpret_cast<const char*>(rec + kCentralLen), nameLen);
}

// The ZIP64 extra field in [x, x + extraLen): the 64-bit values of the fields that hold all
// ones, in this order.
ZipError ApplyZip64(const unsigned char* x, std::size_t extraLen, uint32_t diskStart, ZipEntry& e) {
    // Noted before anything is replaced, because take() overwrites the very fields being tested.
    // The extra field holds only the marked values, without gaps: if size and offset are marked
    // but the compressed size is not, size is at byte 0 and offset at byte 8.
    const bool needSize = e.size == 0xFFFFFFFFu;
    const bool needComp = e.compressedSize == 0xFFFFFFFFu;
    const bool needOffset = e.localOffset == 0xFFFFFFFFu;
    const bool needDisk = diskStart == 0xFFFFu;
    bool haveZip64 = false;
    const unsigned char* xEnd = x + extraLen;
    // Each block has a two-byte id and a two-byte length before its data. A tail too short for
    // that, or a block that claims more than is left, ends the search; a value still needed is
    // then reported below.
    while (xEnd - x >= 4) {
        const uint16_t id = Get16(x);
        const std::size_t len = Get16(x + 2);
        const unsigned char* d = x + 4;
        if (std::size_t(xEnd - d) < len) break;
        if (id == 0x0001 && !haveZip64) {
            haveZip64 = true;
            std::size_t off = 0;
            auto take = [&](uint64_t& v) {
                // A block too short for the next value fails here, so the read stays within the
                // block.
                if (off + 8 > len) return false;
                v = Get64(d + off);
                off += 8;
                return true;
            };
            if ((needSize && !take(e.size)) || (needComp && !take(e.compressedSize)) ||
                (needOffset && !take(e.localOffset)))
                return EntryError(e.name, "damaged ZIP64 extra field");
        }
        x = d + len;
    }
    if ((needSize || needComp || needOffset) && !haveZip64)
        return EntryError(e.name, "ZIP64 sizes are missing");
    // An all-ones disk number defers to the ZIP64 field, which this reader does not follow.
    if (needDisk) return EntryError(e.name, "multi-disk archives are not supported");
    return std::nullopt;
}

// What this reader can unpack: not encrypted, stored or deflated, a stored entry's sizes equal.
ZipError CheckMethod(const ZipEntry& e) {
    if (e.IsEncrypted()) return EntryError(e.name, "encrypted entries are not supported");
    if (e.method != 0 && e.method != 8)
        return EntryError(e.name, "unsupported compression method " + std::to_string(e.method));
    // Extract relies on this: it passes on size bytes straight from a buffer filled with
    // compressedSize bytes.
    if (e.method == 0 && e.compressedSize != e.size)
        return EntryError(e.name, "stored entry with differing sizes");
    return std::nullopt;
}

}  // namespace

// Makes n bytes at pos, counted from the start of the central directory, available in cdBuf_. A
// miss refills the buffer from pos on, so pointers into it must be worked out again after each
// call. The longest record, 46 + 3 * 65535 = 196651 bytes, fits in the 262144.
ZipError ZipReader::loadCd(uint64_t pos, std::size_t n, CdWindow& window,
                           const std::string& where) {
    // Must come before the window test: it guarantees that pos + n does not overflow.
    if (!FitsIn(pos, n, cdSize_)) return where + " runs past the central directory";
    if (pos >= window.start && pos + n <= window.start + window.len) return std::nullopt;
    const uint64_t left = cdSize_ - pos;
    window.start = pos;
    window.len = std::size_t(left < kCdBuf ? left : kCdBuf);
    return readAt(cdOffset_ + pos, cdBuf_.get(), window.len);
}

// Compares the entry with its local header and sets dataOffset. It needs the sizes and offset that
// ApplyZip64 has settled.
ZipError ZipReader::checkLocal(ZipEntry& e, uint64_t prevEnd, bool extracting) {
    const std::size_t nameLen = e.name.size();
    // With prevEnd at 100, an entry at 100 is accepted and one at 99 is refused. Since the limit
    // only grows, entries listed out of file order are refused too.
    if (e.localOffset < prevEnd)
        return EntryError(e.name, "overlaps the entry before it (damaged or hostile archive)");
    if (!FitsIn(e.localOffset, kLocalLen + nameLen, cdOffset_))
        return EntryError(e.name, "local header lies outside the archive");
    // The local header and name in one read; while extracting, a small entry's data too.
    std::size_t want = kLocalLen + nameLen;
    // The walk at opening needs headers only; with a callback, the data is likely to be wanted
    // next, and reading it now spares Extract a read.
    if (extracting) {
        want += kExtraGuess;
        if (e.compressedSize <= kWhole) want += std::size_t(e.compressedSize);
    }
    if (auto err = readAhead(e.localOffset, want)) return EntryError(e.name, *err);
    // readAhead may have come up short, so the header is used only if it is there in full.
    const unsigned char* local = ahead(e.localOffset, kLocalLen + nameLen);
    if (!local) return EntryError(e.name, "ZIP archive is truncated");
    if (Get32(local) != kLocalSig) return EntryError(e.name, "damaged local header");
    if (Get16(local + 8) != e.method)
        return EntryError(e.name, "local header disagrees with the central directory");
    const std::size_t localNameLen = Get16(local + 26);
    const std::size_t localExtraLen = Get16(local + 28);
    // Comparing the lengths first means memcmp stays within the bytes that ahead() vouched for.
    if (localNameLen != nameLen)
        return EntryError(e.name, "local header disagrees with the central directory");
    if (std::memcmp(local + kLocalLen, e.name.data(), nameLen) != 0)
        return EntryError(e.name, "local header disagrees with the central directory");
    // The local extra field may differ in length from the central one, so the local length counts.
    // With the header at 0, a name of 5 bytes and 28 extra bytes, the data starts at 30 + 5 + 28 =
    // 63.
    e.dataOffset = e.localOffset + kLocalLen + localNameLen + localExtraLen;
    if (!FitsIn(e.dataOffset, e.compressedSize, cdOffset_))
        return EntryError(e.name, "data runs past the end of the archive's entries");
    return std::nullopt;
}

// Reads the central directory record by record through one buffer and checks each entry against
// its local header. Entries must follow one another in the file without sharing bytes: this
// rejects the overlapping-entry pattern of ZIP bombs without keeping a table of all entries.
ZipError ZipReader::walk(const EntryFn& fn) {
    CdWindow window;
    uint64_t pos = 0;  // within the central directory
    uint64_t prevEnd = 0;
    ZipEntry e;
    for (uint64_t index = 0; index < entries_; ++index) {
        const std::string where = "ZIP central directory record " + std::to_string(index);
        // Loaded in two steps: the fixed 46 bytes tell how long the record is, then the whole
        // record is asked for.
        if (auto err = loadCd(pos, kCentralLen, window, where)) return err;
        const unsigned char* rec = cdBuf_.get() + (pos - window.start);
        if (Get32(rec) != kCentralSig) return where + " is damaged (bad signature)";
        const std::size_t nameLen = Get16(rec + 28);
        const std::size_t extraLen = Get16(rec + 30);
        const std::size_t commentLen = Get16(rec + 32);
        const std::size_t recLen = kCentralLen + nameLen + extraLen + commentLen;
        if (auto err = loadCd(pos, recLen, window, where)) return err;
        // The second load may have refilled the buffer with this record at its start, so the old
        // pointer could now point at other bytes.
        rec = cdBuf_.get() + (pos - window.start);

        uint32_t diskStart = 0;
        DecodeCentral(rec, nameLen, e, diskStart);
        if (e.name.empty()) return where + " has an empty name";
        if (auto err = ApplyZip64(rec + kCentralLen + nameLen, extraLen, diskStart, e)) return err;
        if (auto err = CheckMethod(e)) return err;
        // The local header: same name and method, and its data within the entries' area.
        if (auto err = checkLocal(e, prevEnd, bool(fn))) return err;
        // The sum cannot overflow, as checkLocal has kept it within cdOffset_. Bytes between
        // entries, such as a data descriptor, are allowed.
        prevEnd = e.dataOffset + e.compressedSize;

        pos += recLen;
        if (fn) {
            // The same ZipEntry is refilled for the next record, so a callback that wants to keep
            // it needs a copy.
            if (auto err = fn(e, index)) return err;
        }
    }
    return std::nullopt;
}

// The entry must come from a walk of this archive, since dataOffset is set there. An empty entry
// never reaches the sink; a large one may reach it in several pieces, some of them before an error
// is found.
ZipError ZipReader::Extract(const ZipEntry& entry, const Sink& sink) {
    if (fd_ < 0) return std::string("ZIP archive is not open");
    if (entry.IsEncrypted()) return EntryError(entry.name, "encrypted entries are not supported");
    if (entry.method != 0 && entry.method != 8)
        return EntryError(entry.name,
                          "unsupported compression method " + std::to_string(entry.method));
    if (!FitsIn(entry.dataOffset, entry.compressedSize, cdOffset_))
        return EntryError(entry.name, "data runs past the end of the archive's entries");

    // A small entry in one piece: its data is usually in the look-ahead buffer already (read
    // with its local header). Anything but a sound entry of the declared size and CRC-32 goes
    // the streaming way, which finds and names the fault exactly as for a large entry.
    if (entry.compressedSize <= kWhole && entry.size <= kWhole) {
        const unsigned char* in = ahead(entry.dataOffset, entry.compressedSize);
        // Happens when entries are extracted later or out of order, and the buffer has moved on.
        if (!in) {
            if (auto err = readAhead(entry.dataOffset, std::size_t(entry.compressedSize)))
                return EntryError(entry.name, *err);
            in = ahead(entry.dataOffset, entry.compressedSize);
        }
        const unsigned char* out = nullptr;
        if (in && entry.method == 0) {
            out = in;
        } else if (in) {
            std::size_t used = 0;
            std::size_t made = 0;
            // Success alone is not enough: input left over or an output shorter than declared also
            // leaves out null and leads to stream().
            if (libdeflate_deflate_decompress_ex(
                    inflater_->whole, in, std::size_t(entry.compressedSize), wholeOut_.get(),
                    std::size_t(entry.size), &used, &made) == LIBDEFLATE_SUCCESS &&
                used == entry.compressedSize && made == entry.size)
                out = wholeOut_.get();
        }
        // On this path the CRC-32 is checked before the sink sees a byte.
        if (out && libdeflate_crc32(0, out, std::size_t(entry.size)) == entry.crc) {
            if (entry.size == 0) return std::nullopt;
            return sink(reinterpret_cast<const char*>(out), std::size_t(entry.size));
        }
    }
    return stream(entry, sink);
}

// Inflates the entry through zlib in kChunk pieces, checking as it goes.
ZipError ZipReader::stream(const ZipEntry& entry, const Sink& sink) {
    // The three running values: checksum and count of the bytes given out, and how much of the
    // compressed data has been read.
    uint32_t crc = 0;
    uint64_t produced = 0;
    uint64_t inPos = 0;
    auto readIn = [&](std::size_t& got) -> ZipError {
        const uint64_t left = entry.compressedSize - inPos;
        got = std::size_t(left < kChunk ? left : kChunk);
        if (auto err = readAt(entry.dataOffset + inPos, inBuf_.get(), got))
            return EntryError(entry.name, *err);
        inPos += got;
        return std::nullopt;
    };
    auto emit = [&](const unsigned char* data, std::size_t n) -> ZipError {
        // produced never exceeds entry.size, so the subtraction cannot wrap. With 10 bytes
        // declared and 8 given out, a piece of 3 is refused before it reaches the sink, which
        // bounds the output of an entry that unpacks to far more.
        if (n > entry.size - produced)
            return EntryError(entry.name,
                              "data is larger than its declared size (damaged archive)");
        produced += n;
        crc = libdeflate_crc32(crc, data, n);
        return sink(reinterpret_cast<const char*>(data), n);
    };

    if (entry.method == 0) {
        while (inPos < entry.compressedSize) {
            std::size_t got = 0;
            if (auto err = readIn(got)) return err;
            if (auto err = emit(inBuf_.get(), got)) return err;
        }
    } else {
        z_stream& zs = inflater_->zs;
        // The stream state is shared by all entries and may have been left in the middle of one
        // that failed.
        if (inflateReset(&zs) != Z_OK) return EntryError(entry.name, "zlib: cannot reset inflate");
        zs.avail_in = 0;
        bool ended = false;
        while (!ended) {
            // Refilled only once zlib has taken everything, because next_in points into inBuf_ and
            // a refill would overwrite unread input.
            if (zs.avail_in == 0 && inPos < entry.compressedSize) {
                std::size_t got = 0;
                if (auto err = readIn(got)) return err;
                zs.next_in = inBuf_.get();
                zs.avail_in = uInt(got);
            }
            zs.next_out = outBuf_.get();
            zs.avail_out = uInt(kChunk);
            const uInt inBefore = zs.avail_in;
            // Z_BUF_ERROR only says that no progress was possible in this call; whether that is
            // fatal is decided by the progress test below.
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return EntryError(entry.name, "damaged compressed data");
            }
            const std::size_t n = kChunk - zs.avail_out;
            if (n > 0) {
                if (auto err = emit(outBuf_.get(), n)) return err;
            }
            // A full output buffer may leave zlib holding output after the last input byte was
            // taken: keep calling while it makes progress. Input is loaded whenever some is
            // left, so a call that neither takes input nor gives output means it ran out.
            if (!ended && n == 0 && zs.avail_in == inBefore)
                return EntryError(entry.name, "compressed data is cut short (damaged archive)");
        }
        // The deflate stream has ended, yet input remains, either handed to zlib or not even read.
        if (zs.avail_in != 0 || inPos != entry.compressedSize)
            return EntryError(entry.name,
                              "compressed size does not match its data (damaged archive)");
    }
    // emit has already refused too much data, so a difference here can only mean too little.
    if (produced != entry.size)
        return EntryError(entry.name, "data is smaller than its declared size (damaged archive)");
    // The sink has had all the data by now, so its receiver must discard the result on this error.
    if (crc != entry.crc) return EntryError(entry.name, "CRC-32 mismatch (damaged archive)");
    return std::nullopt;
}

}  // namespace platform
