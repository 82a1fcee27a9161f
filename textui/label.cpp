/*
 * Paints a title in one of four ways after clearing the label's rectangle. Draw chooses by
 * multiline, direction and literal: wrapped rows, columns running down, plain characters without
 * markup, or one aligned row or column. The colours found at the start are passed on to the
 * multiline ways, where markup may change them for single characters.
 */
#include "textui/label.h"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/colorparse.h"
#include "textui/textutil.h"
#include "textui/theme.h"

namespace textui {

std::shared_ptr<Label> CreateLabel(const ControlPtr& parent, std::int32_t width,
                                   std::int32_t height, const std::string& title,
                                   std::int32_t scale) {
    auto l = std::make_shared<Label>();
    if (width == -1) width = static_cast<std::int32_t>(platform::utf8::ToU32(title).size());
    if (height == -1) height = 1;
    l->SetParent(parent);
    l->SetTitle(title);
    l->SetSize(width, height);
    l->SetConstraints(width, height);
    if (scale >= 0) l->SetScale(scale);
    l->SetTabStop(false);
    if (parent) parent->AddChild(l);
    return l;
}

void Label::Draw() {
    if (!Visible()) return;
    canvas.PushAttributes();
    ColorAttr text = RealColor(fg, style, "Text");
    const ColorAttr back = RealColor(bg, style, "Back");
    if (!Enabled()) text = RealColor(fg, style, "GrayText");
    canvas.SetTextColor(text);
    canvas.SetBackColor(back);
    canvas.FillRect(x, y, width, height, U' ');

    const std::string caption = Title();
    const bool vertical = direction != DirectionHorizontal;
    if (caption.empty()) {
        // nothing more to draw
    } else if (multiline && !vertical) {
        drawWrapped(caption, text, back);
    } else if (multiline) {
        drawColumns(caption, text, back);
    } else if (literal && !vertical) {
        // Literal has an effect only here: a multiline or vertical label still reads its title as
        // markup.
        drawLiteral(caption);
    } else {
        drawFitted(caption, vertical);
    }
    canvas.PopAttributes();
}

// Broken at blanks, so words stay whole; a Han character takes two cells. A text longer than
// the label ends its last row with "...": a cut is always marked.
void Label::drawWrapped(const std::string& caption, ColorAttr text, ColorAttr back) {
    const auto lines = WrapColorized(caption, width, text, back);
    for (std::size_t row = 0; row < lines.size() && static_cast<long long>(row) < height; ++row) {
        // Only the last row that fits is marked, and only when lines are left over: with height 2
        // and 3 lines that is row 1.
        const bool cut = static_cast<long long>(row) + 1 == height && row + 1 < lines.size();
        const long long room = cut ? 0LL + x + width - 3 : 0LL + x + width;
        const int cy = y + static_cast<int>(row);
        long long cx = x;
        for (const StyledChar& c : lines[row]) {
            // A wide character that would cross the limit is left out, and the cell before the
            // limit keeps the blank from the fill in Draw.
            if (cx + CellWidth(c.ch) > room) break;
            canvas.SetTextColor(c.text);
            canvas.SetBackColor(c.back);
            canvas.PutChar(static_cast<int>(cx), cy, c.ch);
            cx += CellWidth(c.ch);
        }
        if (!cut) continue;
        canvas.SetTextColor(text);
        canvas.SetBackColor(back);
        // With width 10 the dots take cells 7 to 9. With width 2 the limit lies left of the label,
        // so starting at x gives two dots and none outside.
        for (long long mx = std::max<long long>(x, room); mx < 0LL + x + width; ++mx)
            canvas.PutChar(static_cast<int>(std::min<long long>(mx, INT32_MAX)), cy, U'.');
    }
}

// Vertical and multiline: characters run downwards and go on in the next column at the bottom.
void Label::drawColumns(const std::string& caption, ColorAttr text, ColorAttr back) {
    ColorParser parser = NewColorParser(caption, text, back);
    const long long right = 0LL + x + width, bottom = 0LL + y + height;
    long long cx = x, cy = y;
    for (MarkupElement el = parser.NextElement(); el.kind != MarkupEnd; el = parser.NextElement()) {
        if (cx >= right || cy >= bottom) break;
        if (el.kind == MarkupLineBreak) {
            cx = x;
            ++cy;
        } else if (el.kind == MarkupChar) {
            canvas.SetTextColor(el.text);
            canvas.SetBackColor(el.back);
            canvas.PutChar(static_cast<int>(cx), static_cast<int>(cy), el.symbol);
            // With height 3, seven characters fill columns of 3, 3 and 1. The test at the top of
            // the loop ends the drawing when the columns run out.
            if (++cy >= bottom) {
                cy = y;
                ++cx;
            }
        }
    }
}

// The title as it is, without markup, in one row; bytes that are not UTF-8 show "?".
void Label::drawLiteral(const std::string& caption) {
    std::u32string chars = platform::utf8::ToU32KeepBytes(caption);
    for (char32_t& ch : chars)
        if (platform::utf8::IsKeptByte(ch)) ch = U'?';
    // The width is counted in cells, not characters, since a wide character takes two.
    long long cells = 0;
    for (char32_t ch : chars) cells += CellWidth(ch);
    long long shift = 0;
    if (cells <= width) {
        // With width 10 and 7 cells, right alignment shifts by 3 and centring by 1, as the half
        // cell is dropped.
        if (align == AlignRight) shift = width - cells;
        if (align == AlignCenter) shift = (width - cells) / 2;
    } else if (textDisplay == AlignRight) {
        // The end stays: characters leave from the start until the rest fits.
        std::size_t first = 0;
        while (first < chars.size() && cells > width) cells -= CellWidth(chars[first++]);
        // A path of 14 one-cell characters in width 10 loses its first 4. Dropping a wide
        // character can free one cell too many, which stays blank at the right end. Other
        // textDisplay values keep the beginning.
        chars.erase(0, first);
    }
    canvas.PushClip();
    const Canvas::rect inside = canvas.clip(x, y, width, 1);
    canvas.SetClipRect(inside.x, inside.y, inside.w, inside.h);
    long long cx = x + shift;
    for (char32_t ch : chars) {
        if (cx + CellWidth(ch) > 0LL + x + width) break;
        canvas.PutChar(static_cast<int>(cx), y, ch);
        cx += CellWidth(ch);
    }
    canvas.PopClip();
}

// One row (or column): align places a text that fits; textDisplay picks the part of one that
// does not.
void Label::drawFitted(const std::string& caption, bool vertical) {
    const int room = vertical ? height : width;
    AlignedText fitted = AlignColorizedText(caption, room, align);
    // A text that comes back changed is taken as too long for the room. It is then fitted again
    // from the full caption by textDisplay, unless that equals align and would give the same
    // result.
    if (fitted.text != caption && textDisplay != align)
        fitted = AlignColorizedText(caption, room, textDisplay);
    // The shift moves the text down in a column and to the right in a row.
    if (vertical)
        canvas.DrawTextVertical(x, y + fitted.shift, fitted.text);
    else
        canvas.DrawText(x + fitted.shift, y, fitted.text);
}

}  // namespace textui
