/*
 * Keeps a value between two limits and paints it as runs of a full and an empty character. Callers
 * change the numbers under the exclusive lock, while Draw holds the shared lock from its first
 * read to its last canvas call, so one drawing never mixes old and new numbers. Draw turns the
 * value into a percentage, the percentage into cells or rows, and on a horizontal bar lays the
 * title over the first row.
 */
#include "textui/progressbar.h"

#include <mutex>
#include <shared_mutex>

#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/mainloop.h"
#include "textui/progress_math.h"

namespace textui {

std::shared_ptr<ProgressBar> CreateProgressBar(const ControlPtr& parent, int width, int height,
                                               int scale) {
    auto bar = std::make_shared<ProgressBar>();
    // Only -1 selects a default; other sizes go through as given.
    if (width == -1) width = 10;
    if (height == -1) height = 1;
    bar->SetSize(width, height);
    bar->SetConstraints(width, height);
    bar->SetTabStop(false);
    if (scale >= 0) bar->SetScale(scale);
    bar->SetAlign(AlignCenter);
    bar->SetParent(parent);
    // The bar is fully set up before the parent gets it. Without a parent it is returned
    // unattached.
    if (parent) parent->AddChild(bar);
    return bar;
}

void ProgressBar::SetValue(int v, RedrawFlag* redraw) {
    std::unique_lock lock(mtx);
    // Compares against the limits in force now, so limits must be set before a value that lies
    // outside the old ones: with 0 and 10, setting 50 stores 10.
    value = v < min ? min : v > max ? max : v;
    // Raised even when the value did not change. Raising takes no lock.
    if (redraw) redraw->Raise();
}

void ProgressBar::SetLimits(int newMin, int newMax) {
    std::unique_lock lock(mtx);
    min = newMin;
    max = newMax;
    // Later widening does not bring a clamped value back: 8 under a new maximum of 5 becomes 5 and
    // stays 5.
    if (value < min) value = min;
    if (value > max) value = max;
}

int ProgressBar::Value() const {
    std::shared_lock lock(mtx);
    return value;
}

std::pair<int, int> ProgressBar::Limits() const {
    std::shared_lock lock(mtx);
    return {min, max};
}

void ProgressBar::Draw() {
    // The fields themselves, not the locking accessors: the lock is held for the whole drawing.
    std::shared_lock lock(mtx);
    // Leaving before PushAttributes keeps the push and pop balanced.
    if (hidden || min >= max) return;
    canvas.PushAttributes();
    const ColorAttr emptyText = RealColor(fg, style, "ProgressText");
    const ColorAttr fullText = RealColor(fgActive, style, "ProgressActiveText");
    const ColorAttr emptyBack = RealColor(bg, style, "ProgressBack");
    const ColorAttr fullBack = RealColor(bgActive, style, "ProgressActiveBack");
    const std::u32string chars = platform::utf8::ToU32(SysObject("ProgressBar"));
    const char32_t fullCh = chars.size() > 0 ? chars[0] : U'|';
    const char32_t emptyCh = chars.size() > 1 ? chars[1] : U' ';
    const int p = ProgressPercent(value, min, max);
    auto run = [](char32_t ch, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) platform::utf8::Append(s, ch);
        return s;
    };

    if (direction == DirectionHorizontal) {
        // Truncated, so the last cell fills only at 100 percent: a width of 10 at 99 percent gives
        // 9 cells.
        const int filled = static_cast<int>(static_cast<long long>(p) * width / 100);
        const std::string full = run(fullCh, filled), empty = run(emptyCh, width - filled);
        for (int row = 0; row < height; ++row) {
            canvas.SetTextColor(fullText);
            canvas.SetBackColor(fullBack);
            canvas.DrawRawText(x, y + row, full);
            canvas.SetTextColor(emptyText);
            canvas.SetBackColor(emptyBack);
            // The empty run is width - filled long, so the two runs together cover the row
            // exactly.
            canvas.DrawRawText(x + filled, y + row, empty);
        }
        if (!title.empty()) {
            const ProgressTitleSplit split = SplitProgressTitle(
                ProgressTitle(title, p, value, min, max), width, align, filled);
            // Only the text colour is common to both title parts; each takes the background of the
            // cells beneath it, so the bar stays visible behind the title.
            canvas.SetTextColor(RealColor(titleFg, style, "ProgressTitle"));
            if (!split.overFilled.empty()) {
                canvas.SetBackColor(fullBack);
                canvas.DrawRawText(x + split.shift, y, split.overFilled);
            }
            if (!split.overEmpty.empty()) {
                canvas.SetBackColor(emptyBack);
                canvas.DrawRawText(
                    x + split.shift + static_cast<int>(platform::utf8::Count(split.overFilled)), y,
                    split.overEmpty);
            }
        }
    } else {
        const int filledRows = static_cast<int>(static_cast<long long>(p) * height / 100);
        const std::string full = run(fullCh, width), empty = run(emptyCh, width);
        for (int row = 0; row < height; ++row) {
            // Rows count downwards but the bar grows upwards: height 4 at 50 percent gives 2
            // filled rows, rows 2 and 3.
            const bool isFull = row >= height - filledRows;
            canvas.SetTextColor(isFull ? fullText : emptyText);
            canvas.SetBackColor(isFull ? fullBack : emptyBack);
            canvas.DrawRawText(x, y + row, isFull ? full : empty);
        }
    }
    canvas.PopAttributes();
}

}  // namespace textui
