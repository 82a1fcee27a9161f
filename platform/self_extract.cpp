/*
 * Writes and checks the fixed-width trailer that locates the archive. ReadTrailer fetches the end
 * of the file and passes whatever it got to ParseTrailer, which tests length, digits, line feed
 * and range in that order and stops at the first fault. No state is kept between calls.
 */
#include "platform/self_extract.h"

#include <errno.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace platform::selfextract {

std::string FormatTrailer(uint64_t offset) {
    char buf[32];
    // The width is only a minimum: 10000000000000 prints 14 digits, so n is 15 and the length test
    // rejects it.
    const int n = std::snprintf(buf, sizeof buf, "%0*" PRIu64 "\n", int(TRAILER_DIGITS), offset);
    if (n != int(TRAILER_LEN)) return {};
    return std::string(buf, TRAILER_LEN);
}

Trailer ParseTrailer(std::string_view tail, uint64_t fileSize) {
    Trailer t;
    if (fileSize < TRAILER_LEN || tail.size() != TRAILER_LEN) {
        t.fault = TrailerFault::TooShort;
        return t;
    }
    // Filled before any check on the digits, so a refused trailer can still be quoted whole.
    for (std::size_t i = 0; i < TRAILER_DIGITS; ++i) {
        const char c = tail[i];
        t.shown += (c >= ' ' && c <= '~') ? c : '?';
    }
    for (std::size_t i = 0; i < TRAILER_DIGITS; ++i) {
        if (tail[i] < '0' || tail[i] > '9') {
            t.fault = TrailerFault::NotDigits;
            return t;
        }
        // Thirteen digits stay below 10^13, so this cannot overflow.
        t.offset = t.offset * 10 + uint64_t(tail[i] - '0');
    }
    if (tail[TRAILER_DIGITS] != '\n') {
        t.fault = TrailerFault::NoLineFeed;
        return t;
    }
    // The length test above keeps the subtraction from wrapping. With fileSize 100, offset 86
    // passes and 87 is a fault.
    if (t.offset > fileSize - TRAILER_LEN) t.fault = TrailerFault::OutsideFile;
    return t;
}

Trailer ReadTrailer(int fd, uint64_t fileSize) {
    char buf[TRAILER_LEN];
    std::size_t got = 0;
    if (fileSize >= TRAILER_LEN) {
        const off_t at = off_t(fileSize - TRAILER_LEN);
        while (got < TRAILER_LEN) {
            // pread may return fewer bytes than asked, so each pass resumes after those already
            // read.
            const ssize_t n = ::pread(fd, buf + got, TRAILER_LEN - got, at + off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
    }
    // After an error or early end of file, got is below TRAILER_LEN, which yields TooShort.
    return ParseTrailer(std::string_view(buf, got), fileSize);
}

const char* FaultText(TrailerFault fault) {
    switch (fault) {
        case TrailerFault::None:
            return "the trailer is sound";
        case TrailerFault::TooShort:
            return "too short for a trailer";
        case TrailerFault::NotDigits:
            return "the trailer is not 13 decimal digits and a line feed";
        case TrailerFault::NoLineFeed:
            return "the trailer does not end in a line feed";
        case TrailerFault::OutsideFile:
            return "the archive offset lies outside the file";
    }
    return "";
}

}  // namespace platform::selfextract
