#pragma once
// ZIP archive reader on zlib's raw inflate. It reads an archive that lies in a byte range of an
// open file (so the installer can read the archive appended to its own file), finds the end
// record by searching backwards (bytes may follow a comment-less end record), understands ZIP64,
// data descriptors, stored and deflated entries, and checks every entry's sizes and CRC-32 while
// streaming it. Memory stays bounded: fixed buffers, nothing that grows with the archive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// None for success, else the message text.
using ZipError = std::optional<std::string>;

struct ZipEntry {
    // The name exactly as stored: raw bytes, never re-decoded.
    std::string name;
    // "Version made by": the creator system is its high byte (3 = Unix).
    uint16_t madeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    // Offsets count from the archive's first byte.
    uint64_t localOffset = 0;
    uint64_t dataOffset = 0;
    uint32_t externalAttributes = 0;

    // The Unix st_mode (file type and permission bits incl. set-user-ID, set-group-ID, sticky)
    // when the creator was Unix and recorded one; 0 otherwise.
    uint32_t Mode() const;
    bool IsDirectory() const;
    bool IsSymlink() const;
    bool IsEncrypted() const;
};

class ZipReader {
  public:
    // Bytes of compressed and of uncompressed data held at a time while streaming an entry.
    static constexpr std::size_t kChunk = 64 * 1024;
    // Entries up to this size, compressed and uncompressed, are inflated in one piece (by
    // libdeflate, several times faster than zlib); larger ones stream through zlib in kChunk
    // pieces. The bound keeps memory fixed whatever the archive holds.
    static constexpr std::size_t kWhole = 1024 * 1024;

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the file read-only. With noFollow a symbolic link at path is refused.
    ZipError Open(const std::string& path, bool noFollow = false);
    // Reads the archive in [offset, offset + length) of fd; fd is duplicated, not taken.
    ZipError OpenRange(int fd, uint64_t offset, uint64_t length);
    void Close();

    // Opening checks the whole central directory (every record, every local header, no two
    // entries sharing data), so these are known to be sound once Open succeeded.
    uint64_t EntryCount() const { return entries_; }
    uint16_t CommentLength() const { return commentLength_; }
    // Where the end record (with its comment) ends; bytes from here to the range's end trail it.
    uint64_t ArchiveEnd() const { return archiveEnd_; }

    // Calls fn for every entry in central-directory order, index counted from 0. An error from
    // fn or from the directory stops the walk and is returned.
    using EntryFn = std::function<ZipError(const ZipEntry& entry, uint64_t index)>;
    ZipError ForEach(const EntryFn& fn);

    // Streams the entry's uncompressed data to sink in pieces of at most kWhole bytes (an entry
    // of at most kWhole bytes comes in one piece, checked whole before it is passed on). Never
    // passes on more than the declared size; a short, long or damaged entry is an error naming
    // it, reported after its last piece at the latest.
    using Sink = std::function<ZipError(const char* data, std::size_t size)>;
    ZipError Extract(const ZipEntry& entry, const Sink& sink);

  private:
    struct Inflater;

    ZipError readAt(uint64_t pos, void* buf, std::size_t n) const;
    // Reads up to n bytes from pos (fewer at the range's end) into the look-ahead buffer.
    ZipError readAhead(uint64_t pos, std::size_t n);
    // The bytes [pos, pos + n) when the look-ahead buffer holds them, else null.
    const unsigned char* ahead(uint64_t pos, uint64_t n) const;
    ZipError stream(const ZipEntry& entry, const Sink& sink);
    ZipError findEnd();
    ZipError walk(const EntryFn& fn);
    // The part of the central directory the buffer holds.
    struct CdWindow {
        uint64_t start = 0;
        std::size_t len = 0;
    };
    // Makes [pos, pos + n) of the central directory available in the buffer; where names the
    // record in errors.
    ZipError loadCd(uint64_t pos, std::size_t n, CdWindow& window, const std::string& where);
    // Checks e's local header against e (its data within the entries' area, after prevEnd) and
    // sets e.dataOffset. extracting reads a small entry's data along with the header.
    ZipError checkLocal(ZipEntry& e, uint64_t prevEnd, bool extracting);

    int fd_ = -1;
    uint64_t base_ = 0;
    uint64_t length_ = 0;
    uint64_t entries_ = 0;
    uint64_t cdOffset_ = 0;
    uint64_t cdSize_ = 0;
    uint64_t archiveEnd_ = 0;
    uint16_t commentLength_ = 0;
    std::unique_ptr<unsigned char[]> cdBuf_;
    std::unique_ptr<unsigned char[]> inBuf_;
    std::unique_ptr<unsigned char[]> outBuf_;
    // The local header, name, extra field and (for a small entry) the data of the entry being
    // walked, read in one call.
    std::unique_ptr<unsigned char[]> aheadBuf_;
    uint64_t aheadPos_ = 0;
    std::size_t aheadLen_ = 0;
    std::unique_ptr<unsigned char[]> wholeOut_;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace platform
