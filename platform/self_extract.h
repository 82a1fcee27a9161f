#pragma once
// The self-extracting layout: the program image, a ZIP archive, then a trailer of 13 zero-padded
// decimal digits (the archive's offset in the file) and a line feed. The packer writes it with
// FormatTrailer; the installer and the packer's check read it with ReadTrailer, so both take
// and refuse the same files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::selfextract {

inline constexpr std::size_t TRAILER_LEN = 14;
inline constexpr std::size_t TRAILER_DIGITS = 13;
// Longest symbolic link target an archive may carry; the packer refuses longer ones, the
// installer too.
inline constexpr uint64_t MAX_LINK_TARGET = 4095;

// The trailer for an archive at offset: 13 digits and a line feed. Empty when the offset needs
// more than 13 digits.
std::string FormatTrailer(uint64_t offset);

enum class TrailerFault {
    None,
    // The file is shorter than a trailer, or its end cannot be read.
    TooShort,
    // The 13 bytes are not all decimal digits (no sign, no blanks).
    NotDigits,
    // The 14th byte is not a line feed.
    NoLineFeed,
    // The offset points past the start of the trailer.
    OutsideFile,
};

struct Trailer {
    TrailerFault fault = TrailerFault::None;
    // The archive's offset; meaningful when fault is None or OutsideFile.
    uint64_t offset = 0;
    // The 13 bytes as read, non-printing ones as "?", for error texts.
    std::string shown;
};

// Parses tail, the last bytes of a file of fileSize bytes (TRAILER_LEN of them when the file
// has that many).
Trailer ParseTrailer(std::string_view tail, uint64_t fileSize);

// Reads and parses the trailer at the end of the open file fd of fileSize bytes.
Trailer ReadTrailer(int fd, uint64_t fileSize);

// Why a trailer is refused, as a phrase ("the trailer is not 13 decimal digits and a line feed").
const char* FaultText(TrailerFault fault);

}  // namespace platform::selfextract
