/*
 * Keeps the current colours and clip rectangle and writes character cells through them to the
 * terminal back end. Shapes are first cut by `clip` and then written cell by cell, while marked-up
 * text tests each cell through PutChar; both end in putCharUnsafe, which applies the current
 * colours. Reset must have taken a back end before anything shows. Pushes and pops have to be
 * paired by the caller, and the scroll bar functions convert between list items and cells on the
 * bar.
 */
#include "textui/canvas.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "platform/unicode.h"
#include "platform/utf8.h"
#include "textui/colorparse.h"
#include "textui/textutil.h"
#include "textui/toolkit.h"

namespace textui {

// The global name is bound to the toolkit's own member, so both ways of reaching the canvas give
// the same object.
Canvas& canvas = toolkit().canvas;

namespace {

// Sums in 64 bits so that extents near the int limits compare without overflow.
long long Add(int a, int b) {
    return static_cast<long long>(a) + b;
}

// Float to int, truncating toward zero; values beyond the int range saturate and NaN gives 0,
// where a plain conversion would be undefined.
int TruncToInt(float v) {
    if (std::isnan(v)) return 0;
    // The int maximum has no exact float and rounds up to this value, so the test must be >= for
    // the conversion below to stay in range.
    if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Part number i of a theme object (each code point is one part); a blank when the object is
// shorter than expected.
char32_t Part(const std::u32string& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : U' ';
}

}  // namespace

void SetTerminalBackend(std::shared_ptr<platform::Terminal> term) {
    std::lock_guard lock(toolkit().terminalMtx);
    toolkit().terminal = std::move(term);
}

// The lock covers both the test and the creation, so callers arriving together get one terminal.
// The returned pointer keeps it alive even if another back end is installed meanwhile.
std::shared_ptr<platform::Terminal> TerminalBackend() {
    std::lock_guard lock(toolkit().terminalMtx);
    if (!toolkit().terminal) toolkit().terminal = platform::MakeRealTerminal();
    return toolkit().terminal;
}

bool initCanvas() {
    auto term = TerminalBackend();
    // Init comes first, so a failure leaves the canvas with its previous terminal, size and
    // stacks.
    if (!term->Init()) return false;
    canvas.Reset();
    return true;
}

void Canvas::Reset() {
    term_ = TerminalBackend();
    width = term_->Width();
    height = term_->Height();
    clipX = 0;
    clipY = 0;
    clipW = width;
    clipH = height;
    textColor = ColorWhite;
    backColor = ColorBlack;
    attrStack.clear();
    clipStack.clear();
}

void Canvas::SetScreenSize(int w, int h) {
    if (w == width && h == height) return;
    // The new size must be stored before SetClipRect runs, because that cuts the rectangle at
    // `width` and `height`. An unchanged size returns earlier and so keeps the current clip.
    width = w;
    height = h;
    if (term_) term_->Resize(w, h);
    clipStack.clear();
    SetClipRect(0, 0, w, h);
}

void Canvas::PushClip() {
    clipStack.push_back(ClipRect());
}

void Canvas::PopClip() {
    if (clipStack.empty()) return;
    const rect r = clipStack.back();
    clipStack.pop_back();
    SetClipRect(r.x, r.y, r.w, r.h);
}

void Canvas::SetClipRect(int x, int y, int w, int h) {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // On a screen 80 wide, x = 75 with w = 10 becomes w = 5, while x = -3 with w = 10 has already
    // become x = 0 with w still 10.
    if (Add(x, w) > width) w = width - x;
    if (Add(y, h) > height) h = height - y;
    clipX = x;
    clipY = y;
    clipW = w;
    clipH = h;
}

bool Canvas::InClipRect(int x, int y) const {
    return clipX <= x && x < Add(clipX, clipW) && clipY <= y && y < Add(clipY, clipH);
}

Canvas::rect Canvas::clip(int x, int y, int w, int h) const {
    // The comparisons are strict, so a rectangle that merely touches the clip edge goes on and
    // ends with an extent of 0.
    if (clipX > Add(x, w) || x > Add(clipX, clipW) || clipY > Add(y, h) || y > Add(clipY, clipH))
        return {};
    long long cx = x, cy = y, cw = w, ch = h;
    // Moving the near edge inward must shorten the extent by the same amount, or the far edge
    // would move too. With clip columns 10 to 19, x = 5 and w = 10 become 10 and 5; x = 15 and w =
    // 10 keep x and are cut to 5 by the far-edge test.
    if (cx < clipX) {
        cw -= clipX - cx;
        cx = clipX;
    }
    if (cy < clipY) {
        ch -= clipY - cy;
        cy = clipY;
    }
    if (cx + cw > Add(clipX, clipW)) cw = Add(clipX, clipW) - cx;
    if (cy + ch > Add(clipY, clipH)) ch = Add(clipY, clipH) - cy;
    return {static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(cw), static_cast<int>(ch)};
}

void Canvas::PushAttributes() {
    attrStack.push_back({textColor, backColor});
}

void Canvas::PopAttributes() {
    if (attrStack.empty()) return;
    textColor = attrStack.back().text;
    backColor = attrStack.back().back;
    attrStack.pop_back();
}

bool Canvas::PutChar(int x, int y, char32_t ch) {
    if (!InClipRect(x, y)) return false;
    putCharUnsafe(x, y, ch);
    return true;
}

void Canvas::putCharUnsafe(int x, int y, char32_t ch) {
    // Before the first Reset there is no terminal, and drawing does nothing.
    if (!term_ || x < 0 || y < 0 || x >= width || y >= height) return;
    term_->SetCell(x, y, ch, textColor, backColor);
}

// The clipped extent is walked in both directions, so a segment whose clipped height (or width)
// is 0 writes nothing rather than a row (or column) just outside the clip rectangle.
void Canvas::DrawHorizontalLine(int x, int y, int w, char32_t ch) {
    const rect r = clip(x, y, w, 1);
    if (r.w == 0) return;
    for (int row = r.y; row < Add(r.y, r.h); ++row)
        for (int col = r.x; col < Add(r.x, r.w); ++col) putCharUnsafe(col, row, ch);
}

void Canvas::DrawVerticalLine(int x, int y, int h, char32_t ch) {
    const rect r = clip(x, y, 1, h);
    if (r.h == 0) return;
    for (int row = r.y; row < Add(r.y, r.h); ++row)
        for (int col = r.x; col < Add(r.x, r.w); ++col) putCharUnsafe(col, row, ch);
}

void Canvas::FillRect(int x, int y, int w, int h, char32_t ch) {
    const rect r = clip(x, y, w, h);
    if (r.w < 1) return;
    for (int row = r.y; row < Add(r.y, r.h); ++row)
        for (int col = r.x; col < Add(r.x, r.w); ++col) putCharUnsafe(col, row, ch);
}

void Canvas::drawMarkup(int x, int y, std::string_view text, bool vertical) {
    PushAttributes();
    // A text that starts outside may still run into the clip rectangle, so it is followed to its
    // end: with the clip at column 10 and x = 8, two characters are skipped and the third shows.
    // One that starts inside can stop at the first miss.
    const bool startInside = InClipRect(x, y);
    // The parser starts from the current colours. The loop overwrites them for each character, and
    // the final pop gives the caller its own colours back.
    ColorParser parser = NewColorParser(text, textColor, backColor);
    long long cx = x, cy = y;
    for (;;) {
        const MarkupElement el = parser.NextElement();
        if (el.kind == MarkupEnd) break;
        if (el.kind != MarkupChar) continue;
        // Past the int range nothing can be drawn any more.
        if (cx > std::numeric_limits<int>::max() || cy > std::numeric_limits<int>::max()) break;
        textColor = el.text;
        backColor = el.back;
        const bool drawn = PutChar(static_cast<int>(cx), static_cast<int>(cy), el.symbol);
        if (vertical)
            ++cy;
        else
            cx += platform::IsHan(el.symbol) ? 2 : 1;
        if (startInside && !drawn) break;
    }
    PopAttributes();
}

void Canvas::DrawText(int x, int y, std::string_view text) {
    drawMarkup(x, y, text, false);
}

void Canvas::DrawTextVertical(int x, int y, std::string_view text) {
    drawMarkup(x, y, text, true);
}

void Canvas::DrawRawText(int x, int y, std::string_view text) {
    const auto n = static_cast<long long>(platform::utf8::Count(text));
    // The row is tested once here, and a text ending left of the clip is dropped. That also keeps
    // the erase below within the string: with clipX = 5 and x = 2, "abcdef" loses three characters
    // and "def" starts at column 5.
    if (x >= Add(clipX, clipW) || y < clipY || y >= Add(clipY, clipH) || clipX > x + n) return;
    std::u32string chars = platform::utf8::ToU32(text);
    if (x < clipX) {
        chars.erase(0, static_cast<std::size_t>(static_cast<long long>(clipX) - x));
        x = clipX;
    }
    // Only the room left in the clip rectangle: from clipX that is the whole clip width, from
    // further right less, so the text never runs past the clip rectangle's right edge.
    const long long room = Add(clipX, clipW) - x;
    if (static_cast<long long>(chars.size()) > room) chars.resize(static_cast<std::size_t>(room));
    for (std::size_t i = 0; i < chars.size(); ++i)
        putCharUnsafe(x + static_cast<int>(i), y, chars[i]);
}

void Canvas::DrawFrame(int x, int y, int w, int h, BorderStyle style) {
    std::u32string parts = U"      ";
    if (style == BorderDouble)
        parts = platform::utf8::ToU32(SysObject("DoubleBorder"));
    else if (style == BorderSingle)
        parts = platform::utf8::ToU32(SysObject("SingleBorder"));
    const char32_t hLine = Part(parts, 0), vLine = Part(parts, 1), topLeft = Part(parts, 2),
                   topRight = Part(parts, 3), bottomLeft = Part(parts, 4),
                   bottomRight = Part(parts, 5);

    // The last column and row belong to the frame: x = 2 and w = 10 give right = 11, with 8 line
    // cells in columns 3 to 10 between the corners.
    const int right = static_cast<int>(Add(x, w) - 1), bottom = static_cast<int>(Add(y, h) - 1);
    // This order decides which corner shows when the frame is one cell wide or tall.
    PutChar(x, y, topLeft);
    PutChar(right, bottom, bottomRight);
    PutChar(x, bottom, bottomLeft);
    PutChar(right, y, topRight);

    // Frames narrower or lower than two cells get a length of 0, which the line functions draw as
    // nothing.
    const int inner = static_cast<int>(std::max(0LL, static_cast<long long>(w) - 2));
    const int innerH = static_cast<int>(std::max(0LL, static_cast<long long>(h) - 2));
    DrawHorizontalLine(x + 1, y, inner, hLine);
    DrawHorizontalLine(x + 1, bottom, inner, hLine);
    DrawVerticalLine(x, y + 1, innerH, vLine);
    DrawVerticalLine(right, y + 1, innerH, vLine);
}

void Canvas::DrawScrollBar(int x, int y, int w, int h, int pos) {
    const rect c = clip(x, y, w, h);
    if (c.w < 1 || c.h < 1) return;

    PushAttributes();
    textColor = RealColor(0, "", "ScrollText");
    backColor = RealColor(0, "", "ScrollBack");
    const std::u32string parts = platform::utf8::ToU32(SysObject("ScrollBar"));
    const char32_t line = Part(parts, 0), thumb = Part(parts, 1), up = Part(parts, 2),
                   down = Part(parts, 3), left = Part(parts, 4), rightArrow = Part(parts, 5);

    const bool horizontal = h < w;
    PutChar(x, y, horizontal ? left : up);
    if (horizontal)
        PutChar(static_cast<int>(Add(x, w) - 1), y, rightArrow);
    else
        PutChar(x, static_cast<int>(Add(y, h) - 1), down);

    // The line starts from the clipped extent and gives up a cell only at an end the clip left
    // whole, since an arrow stands there. For a row with x = 0 and w = 10 it covers columns 1 to
    // 8; with the clip ending after column 5 it covers 1 to 5.
    long long sx = c.x, lx = c.w, sy = c.y, ly = c.h;
    if (h < w && x == c.x) {
        sx = Add(x, 1);
        lx = c.w - 1LL;
    }
    if (h > w && y == c.y) {
        sy = Add(y, 1);
        ly = c.h - 1LL;
    }
    if (h < w && Add(x, w) == sx + lx) --lx;
    if (h > w && Add(y, h) == sy + ly) --ly;
    if (horizontal)
        DrawHorizontalLine(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(lx), line);
    else
        DrawVerticalLine(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(ly), line);

    // The thumb is drawn last so that it shows over the line. Place 0 is the cell after the first
    // arrow: a row of 10 accepts 0 to 7, and other values draw no thumb.
    if (pos >= 0) {
        if (horizontal && pos < Add(w, -2))
            PutChar(static_cast<int>(Add(x, pos) + 1), y, thumb);
        else if (!horizontal && pos < Add(h, -2))
            PutChar(x, static_cast<int>(Add(y, pos) + 1), thumb);
    }
    PopAttributes();
}

int Canvas::ThumbPosition(int item, int count, int length) {
    if (item < 0) return -1;
    // 32-bit wrap-around of length - 3, made explicit (defined for int conversions since C++20).
    if (item >= static_cast<long long>(count) - 1)
        return static_cast<int>(static_cast<long long>(length) - 3);
    // On such a short bar the thumb stays at the first place until the last item is reached.
    if (length < 6) return 0;
    // Item 5 of 11 on a bar of length 10 gives 0.5 * 7 = 3.5, so place 3.
    const float ratio =
        static_cast<float>(item) / static_cast<float>(static_cast<long long>(count) - 1);
    return TruncToInt(ratio * static_cast<float>(static_cast<long long>(length) - 3));
}

int Canvas::ItemByThumbPosition(int position, int count, int length) {
    // Here `position` counts cells from the first arrow as 0, so it is one more than the place
    // ThumbPosition returns; the arrow itself gives -1.
    if (position < 1 || count < 1) return -1;
    if (count == 1) return 0;
    const float num = static_cast<float>(static_cast<long long>(count) - 1) *
                      static_cast<float>(static_cast<long long>(position) - 1);
    const float den = static_cast<float>(static_cast<long long>(length) - 3);
    int v;
    if (den == 0.0f)
        v = num > 0.0f ? count - 1 : 0;  // a bar of three cells has no track: x / 0 is +inf or NaN
    else
        v = TruncToInt(num / den + 0.9f);
    // Adding 0.9 makes up for the truncation in ThumbPosition: with 11 items and length 10, cell 4
    // gives 10 * 3 / 7 + 0.9 = 5.19, so item 5 again. The limits then hold cells beyond the track
    // to the first or last item.
    if (v < 0) v = 0;
    if (v > count - 1) v = count - 1;
    return v;
}

// The position goes to the terminal as given, without regard to the clip rectangle or the screen
// size.
void Canvas::SetCursorPos(int x, int y) {
    if (term_) term_->SetCursor(x, y);
}

}  // namespace textui
