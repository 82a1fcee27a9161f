/*
 * Owns a descriptor through moves, with -1 as the empty state, and writes whole buffers.
 */
#include "platform/fd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, moving an object onto itself would close its descriptor.
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close() {
    const int fd = fd_;
    // Emptied before the close, so the destructor cannot close the same number again after it was
    // reused.
    fd_ = -1;
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {  // no progress: the disk is full
            errno = ENOSPC;
            return false;
        }
        // With n 10 and a write of 4, 6 bytes remain.
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace platform
