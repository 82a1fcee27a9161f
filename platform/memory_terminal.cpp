/*
 * Acts as a terminal held in memory. Drawing changes a back grid, and Flush copies it and the
 * cursor to the front state, which ScreenCell, Row, Dump and the cursor getters read. Injected
 * events wait in a queue beside an eventfd, which turns readable so that a caller polling InputFds
 * knows to call ReadAvailable. One mutex guards the grids, sizes, queue and counters.
 */
#include "platform/memory_terminal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/utf8.h"

namespace platform {

// The eventfd is nonblocking, so ReadAvailable returns at once when nothing was injected.
MemoryTerminal::MemoryTerminal(int width, int height)
    : width_(width),
      height_(height),
      back_(width * height),
      front_(width * height),
      ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool MemoryTerminal::Init() {
    std::lock_guard lock(mtx_);
    if (failInit_) return false;
    open_ = true;
    return true;
}

void MemoryTerminal::Close() {
    std::lock_guard lock(mtx_);
    open_ = false;
}

bool MemoryTerminal::IsOpen() const {
    std::lock_guard lock(mtx_);
    return open_;
}

int MemoryTerminal::Width() const {
    std::lock_guard lock(mtx_);
    return width_;
}

int MemoryTerminal::Height() const {
    std::lock_guard lock(mtx_);
    return height_;
}

void MemoryTerminal::Resize(int width, int height) {
    std::lock_guard lock(mtx_);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    width_ = width;
    height_ = height;
    // Both grids are blanked, so earlier content is gone, while the cursor stays where it was. The
    // cast makes the multiplication run in size_t, where a large grid does not overflow int.
    back_.assign(static_cast<size_t>(width) * height, Cell{});
    front_.assign(static_cast<size_t>(width) * height, Cell{});
}

void MemoryTerminal::Clear(ColorAttr fg, ColorAttr bg) {
    std::lock_guard lock(mtx_);
    for (auto& c : back_) c = Cell{U' ', fg, bg};
}

void MemoryTerminal::SetCell(int x, int y, char32_t ch, ColorAttr fg, ColorAttr bg) {
    std::lock_guard lock(mtx_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Rows lie one after another: at width 80, x 5 and y 2 give index 165.
    back_[static_cast<size_t>(y) * width_ + x] = Cell{ch, fg, bg};
}

Cell MemoryTerminal::GetCell(int x, int y) const {
    std::lock_guard lock(mtx_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Cell{};
    return back_[static_cast<size_t>(y) * width_ + x];
}

void MemoryTerminal::SetCursor(int x, int y) {
    std::lock_guard lock(mtx_);
    cursorX_ = x;
    cursorY_ = y;
}

bool MemoryTerminal::Flush() {
    std::lock_guard lock(mtx_);
    // Copied rather than swapped, so the next drawing builds on what is shown now, not on the
    // frame before it.
    front_ = back_;
    shownCursorX_ = cursorX_;
    shownCursorY_ = cursorY_;
    ++flushes_;
    return true;
}

int MemoryTerminal::FlushCount() const {
    std::lock_guard lock(mtx_);
    return flushes_;
}

Cell MemoryTerminal::ScreenCell(int x, int y) const {
    std::lock_guard lock(mtx_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Cell{};
    return front_[static_cast<size_t>(y) * width_ + x];
}

std::string MemoryTerminal::Row(int y) const {
    std::lock_guard lock(mtx_);
    std::string out;
    if (y < 0 || y >= height_) return out;
    for (int x = 0; x < width_; ++x)
        utf8::Append(out, front_[static_cast<size_t>(y) * width_ + x].ch);
    return out;
}

std::string MemoryTerminal::Dump() const {
    std::string out;
    // No lock spans the loop, since Height and Row each take it themselves; a change from another
    // thread can fall between two rows.
    for (int y = 0; y < Height(); ++y) {
        out += Row(y);
        out += '\n';
    }
    return out;
}

int MemoryTerminal::CursorX() const {
    std::lock_guard lock(mtx_);
    return shownCursorX_;
}

int MemoryTerminal::CursorY() const {
    std::lock_guard lock(mtx_);
    return shownCursorY_;
}

void MemoryTerminal::Inject(const TermEvent& ev) {
    {
        std::lock_guard lock(mtx_);
        // Queued and signalled under one lock, so ReadAvailable finds both or neither.
        events_.push_back(ev);
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(ready_.Get(), &one, sizeof one);
    }
}

int MemoryTerminal::QueuedInput() const {
    std::lock_guard lock(mtx_);
    return static_cast<int>(events_.size());
}

std::vector<int> MemoryTerminal::InputFds() const {
    return {ready_.Get()};
}

std::vector<TermEvent> MemoryTerminal::ReadAvailable() {
    std::lock_guard lock(mtx_);
    std::uint64_t count;
    // One read resets the counter whatever its value: after three injections it takes 3, and the
    // descriptor is quiet again, matching the queue emptied below.
    [[maybe_unused]] ssize_t n = ::read(ready_.Get(), &count, sizeof count);
    std::vector<TermEvent> out(events_.begin(), events_.end());
    events_.clear();
    return out;
}

void MemoryTerminal::Invalidate() {
    std::lock_guard lock(mtx_);
    ++invalidations_;
}

int MemoryTerminal::InvalidateCount() const {
    std::lock_guard lock(mtx_);
    return invalidations_;
}

}  // namespace platform
