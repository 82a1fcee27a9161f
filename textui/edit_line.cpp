#include "textui/edit_line.h"

#include <algorithm>

namespace textui {

void EditLine::Home() {
    cursorPos = 0;
    offset = 0;
}

void EditLine::End(int width) {
    const int n = Length();
    cursorPos = n;
    if (n >= width) offset = n - width + 2;
}

void EditLine::CharRight(int width) {
    const int n = Length();
    if (cursorPos >= n || n == 0) return;
    ++cursorPos;
    if (cursorPos == n) return;
    if (cursorPos >= offset + width - 2) ++offset;
}

void EditLine::CharLeft() {
    if (cursorPos == 0 || text.empty()) return;
    if (offset == cursorPos) --offset;
    --cursorPos;
}

bool EditLine::InsertRune(char32_t ch, int width, int maxLength) {
    const int n = Length();
    if (maxLength > 0 && n >= maxLength) return false;
    text.insert(static_cast<std::size_t>(std::clamp(cursorPos, 0, n)), 1, ch);
    ++cursorPos;
    if (cursorPos >= width) offset = offset == 0 ? 2 : offset + 1;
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
    clampOffset();
    return true;
}

bool EditLine::Delete(int width) {
    const int n = Length();
    if (n == 0 || cursorPos >= n) return false;
    text.erase(static_cast<std::size_t>(cursorPos), 1);
    if (n - 1 < width) offset = 0;
    clampOffset();
    return true;
}

void EditLine::clampOffset() {
    offset = std::max(0, std::min({offset, cursorPos, Length()}));
}

EditView EditLine::View(int width, char32_t left, char32_t right, char32_t star) const {
    const int n = Length();
    // Drawing never reads past the text, whatever the offset was left at.
    const int off = std::clamp(offset, 0, n);
    auto part = [&](int from, int count) {
        count = std::clamp(count, 0, n - from);
        return star ? std::u32string(static_cast<std::size_t>(count), star)
                    : text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
    };
    EditView v;
    if (off == 0) {
        if (n < width) {
            v.text = part(0, n);
        } else {
            v.text = part(0, width - 1);
            v.text += right;
        }
        return v;
    }
    v.cursorShift = 1 - off;
    v.text = left;
    if (n - off < width - 1) {
        v.text += part(off, n - off);
    } else {
        v.text += part(off, width - 2);
        v.text += right;
    }
    return v;
}

}  // namespace textui
