#include "textui/edit_line.h"

#include <algorithm>

#include "textui/textutil.h"

namespace textui {

int EditLine::cells(int i) const {
    return narrow ? 1 : CellWidth(text[static_cast<std::size_t>(i)]);
}

long long EditLine::cellsBetween(int from, int to, long long limit) const {
    long long sum = 0;
    for (int i = std::max(from, 0); i < to && sum <= limit; ++i) sum += cells(i);
    return sum;
}

void EditLine::Home() {
    cursorPos = 0;
    offset = 0;
}

void EditLine::End(int width) {
    const int n = Length();
    cursorPos = n;
    if (n >= width) offset = n - width + 2;
    KeepCursorInView(width);
}

void EditLine::CharRight(int width) {
    const int n = Length();
    if (cursorPos >= n || n == 0) return;
    ++cursorPos;
    if (cursorPos != n && cursorPos >= offset + width - 2) ++offset;
    KeepCursorInView(width);
}

void EditLine::CharLeft(int width) {
    if (cursorPos == 0 || text.empty()) return;
    if (offset == cursorPos) --offset;
    --cursorPos;
    KeepCursorInView(width);
}

bool EditLine::InsertRune(char32_t ch, int width, int maxLength) {
    const int n = Length();
    if (maxLength > 0 && n >= maxLength) return false;
    text.insert(static_cast<std::size_t>(std::clamp(cursorPos, 0, n)), 1, ch);
    ++cursorPos;
    if (cursorPos >= width) offset = offset == 0 ? 2 : offset + 1;
    KeepCursorInView(width);
    return true;
}

bool EditLine::Backspace(int width) {
    const int n = Length();
    if (n == 0 || cursorPos == 0) return false;
    if (cursorPos >= n) {
        cursorPos = n - 1;
        text.pop_back();
    } else if (cursorPos == 1) {
        cursorPos = 0;
        text.erase(0, 1);
        offset = 0;
    } else {
        --cursorPos;
        text.erase(static_cast<std::size_t>(cursorPos), 1);
    }
    if (n - 1 < width) offset = 0;
    KeepCursorInView(width);
    return true;
}

bool EditLine::Delete(int width) {
    const int n = Length();
    if (n == 0 || cursorPos >= n) return false;
    text.erase(static_cast<std::size_t>(cursorPos), 1);
    if (n - 1 < width) offset = 0;
    KeepCursorInView(width);
    return true;
}

bool EditLine::showsCursor(int off, int width) const {
    const int n = Length();
    const int c = cursorPos;
    if (off == 0) {
        if (cellsBetween(0, n, width) < width) return true;  // the whole text fits
        return c < n && cellsBetween(0, c + 1, width) <= width - 1;
    }
    if (c < off) return false;
    if (cellsBetween(off, n, width) < width - 1) return true;  // the rest fits
    return c < n && cellsBetween(off, c + 1, width) <= width - 2;
}

// The steps above scroll as the field always did; this then makes sure that the view shows the
// insertion point with the characters on both sides of it (the one before it is never hidden
// behind the left marker, the one under it never behind the right one), and that a scrolled
// view leaves no room unused at its end.
void EditLine::KeepCursorInView(int width) {
    const int n = Length();
    cursorPos = std::clamp(cursorPos, 0, n);
    offset = std::clamp(offset, 0, n);
    const int c = cursorPos;
    if (width < 3) {
        offset = std::min(offset, c);
        return;
    }
    // The character before the insertion point shows.
    if (offset > 0 && offset > c - 1) offset = c - 1 >= 1 ? c - 1 : 0;
    // The insertion point and the character under it show: scroll just far enough.
    if (!showsCursor(offset, width)) {
        const int last = c < n ? c : n - 1;  // the last character that must show
        long long used = 0;
        int off = last + 1;
        while (off - 1 >= 1 && used + cells(off - 1) <= width - 2) used += cells(--off);
        offset = std::max(std::min(off, c), 1);
    }
    // No unused room at the end of a scrolled view: show more of the text before it.
    while (offset > 0) {
        const int earlier = offset - 1;
        const bool fits = earlier == 0 ? cellsBetween(0, n, width) < width
                                       : cellsBetween(earlier, n, width) <= width - 2;
        if (!fits) break;
        offset = earlier;
    }
}

EditView EditLine::View(int width, char32_t left, char32_t right, char32_t star) const {
    const int n = Length();
    // Drawing never reads past the text, whatever the offset was left at.
    const int off = std::clamp(offset, 0, n);
    const int c = std::clamp(cursorPos, 0, n);
    EditView v;
    if (width < 1) return v;
    auto shown = [&](int i) { return star ? star : text[static_cast<std::size_t>(i)]; };
    auto width_of = [&](int i) { return star ? 1 : cells(i); };
    // Characters from `from` in `room` cells; the cursor column is noted on the way.
    long long column = off == 0 ? 0 : 1;
    auto fill = [&](int from, long long room) {
        long long used = 0;
        for (int i = from; i < n; ++i) {
            if (i == c) v.cursorColumn = static_cast<int>(column + used);
            if (used + width_of(i) > room) break;
            v.text += shown(i);
            used += width_of(i);
        }
        if (c == n) v.cursorColumn = static_cast<int>(column + used);
        return used;
    };
    if (off == 0) {
        if (cellsBetween(0, n, width) < width) {
            fill(0, width);
            return v;
        }
        const long long used = fill(0, width - 1);
        v.text.append(static_cast<std::size_t>(width - 1 - used), U' ');
        v.text += right;
        return v;
    }
    v.text = left;
    if (cellsBetween(off, n, width) < width - 1) {
        fill(off, width - 1);
        return v;
    }
    const long long used = fill(off, std::max(width - 2, 0));
    v.text.append(static_cast<std::size_t>(std::max(0LL, width - 2 - used)), U' ');
    v.text += right;
    return v;
}

}  // namespace textui
