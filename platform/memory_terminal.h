#pragma once
// An in-memory terminal for tests: the flushed screen can be read cell by cell or as text,
// and events are injected instead of read. Injected events make InputFds() readable, so a loop
// that polls wakes up for them as it would for a real terminal.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/terminal.h"

namespace platform {

class MemoryTerminal : public Terminal {
  public:
    explicit MemoryTerminal(int width = 80, int height = 24);

    bool Init() override;
    void Close() override;
    int Width() const override;
    int Height() const override;
    void Resize(int width, int height) override;
    void Clear(ColorAttr fg, ColorAttr bg) override;
    void SetCell(int x, int y, char32_t ch, ColorAttr fg, ColorAttr bg) override;
    Cell GetCell(int x, int y) const override;
    void SetCursor(int x, int y) override;
    bool Flush() override;
    std::vector<int> InputFds() const override;
    std::vector<TermEvent> ReadAvailable() override;
    void Invalidate() override;

    // Test controls.
    void FailInit(bool fail) { failInit_ = fail; }
    void Inject(const TermEvent& ev);
    // Injected events not read yet.
    int QueuedInput() const;
    bool IsOpen() const;
    int FlushCount() const;
    int InvalidateCount() const;
    // The screen as of the last flush.
    Cell ScreenCell(int x, int y) const;
    // One line per row, characters only, trailing blanks kept.
    std::string Dump() const;
    std::string Row(int y) const;
    int CursorX() const;
    int CursorY() const;

  private:
    mutable std::mutex mtx_;
    int width_;
    int height_;
    std::vector<Cell> back_;
    std::vector<Cell> front_;
    int cursorX_ = -1, cursorY_ = -1;
    int shownCursorX_ = -1, shownCursorY_ = -1;
    bool open_ = false;
    bool failInit_ = false;
    int flushes_ = 0;
    int invalidations_ = 0;
    std::deque<TermEvent> events_;
    UniqueFd ready_;  // eventfd: readable while events_ holds something
};

}  // namespace platform
