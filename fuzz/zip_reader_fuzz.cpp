// The ZIP reader on arbitrary bytes: opening, walking and extracting every entry must end in
// success or an error, never a crash, a hang or more bytes than an entry declares.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("zip", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    // One reader for every input, opened afresh each time, as the installer could: a new one
    // would spend most of the run clearing its buffers, and nothing may carry over between
    // archives anyway.
    static platform::ZipReader zr;
    zr.Close();
    if (zr.OpenRange(fd, 0, size)) return 0;
    zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
        uint64_t got = 0;
        zr.Extract(e, [&](const char*, std::size_t n) -> platform::ZipError {
            got += n;
            if (got > e.size) std::abort();
            return std::nullopt;
        });
        return std::nullopt;
    });
    return 0;
}
