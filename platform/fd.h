#pragma once
// File descriptors closed on every way out, and complete writes.
#include <cstddef>

namespace platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes the held descriptor (a failure is not reported) and takes fd instead.
    void Reset(int fd = -1);
    // Closes now and answers the errno of a failed close, 0 on success. An interrupted close
    // counts as done: Linux has released the descriptor either way.
    int Close();

  private:
    int fd_ = -1;
};

// Writes all n bytes, going on after short writes and interruptions. False with errno set when
// a write fails (a full disk among others).
bool WriteAll(int fd, const void* data, std::size_t n);

}  // namespace platform
