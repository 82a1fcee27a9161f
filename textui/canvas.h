#pragma once
// The canvas: the toolkit's only path to the screen. One global drawing state over the terminal
// layer's back buffer: current colours, a clip rectangle, and stacks that let a control save and
// restore both around its own drawing. It has no lock of its own: windows draw while holding the
// composer's lock.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal.h"
#include "textui/theme.h"

namespace textui {

// Line characters of DrawFrame. Any value other than single and double draws blanks.
enum BorderStyle : std::int32_t {
    BorderDefault = -1,  // not set: the control chooses
    BorderBlank = 0,
    BorderSingle = 1,
    BorderDouble = 2,
};

// The terminal the canvas draws into. Install one before the toolkit starts (tests install a
// MemoryTerminal); without one the controlling terminal is created on first use. The canvas picks
// up the installed back end in initCanvas and Reset.
void SetTerminalBackend(std::shared_ptr<platform::Terminal> term);
std::shared_ptr<platform::Terminal> TerminalBackend();

class Canvas {
  public:
    struct attr {
        ColorAttr text = 0;
        ColorAttr back = 0;
    };
    struct rect {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator==(const rect&) const = default;
    };

    // Takes the installed back end and its size; whole-screen clip, white on black, empty stacks.
    void Reset();

    std::pair<int, int> ScreenSize() const { return {width, height}; }
    // Also resizes the terminal's back buffer; drops the saved clip rectangles.
    void SetScreenSize(int w, int h);

    void PushClip();
    void PopClip();
    // Negative x or y moves to 0 (w and h are kept); then w and h are cut at the screen's edge.
    void SetClipRect(int x, int y, int w, int h);
    rect ClipRect() const { return {clipX, clipY, clipW, clipH}; }
    bool InClipRect(int x, int y) const;
    // The part of the rectangle inside the clip rectangle; (0, 0, 0, 0) when wholly outside. A
    // rectangle that only touches the clip rectangle's edge gives a width or height of 0.
    rect clip(int x, int y, int w, int h) const;

    void PushAttributes();
    void PopAttributes();
    void SetTextColor(ColorAttr c) { textColor = c; }
    void SetBackColor(ColorAttr c) { backColor = c; }
    ColorAttr TextColor() const { return textColor; }
    ColorAttr BackColor() const { return backColor; }

    // True when (x, y) is inside the clip rectangle (even if it is off the screen).
    bool PutChar(int x, int y, char32_t ch);
    // No clip test; cells off the screen are still skipped.
    void putCharUnsafe(int x, int y, char32_t ch);

    void DrawHorizontalLine(int x, int y, int w, char32_t ch);
    void DrawVerticalLine(int x, int y, int h, char32_t ch);
    void FillRect(int x, int y, int w, int h, char32_t ch);
    // Text with colour markup on one row; a Han character takes two columns. Line breaks are
    // ignored. A text that starts inside the clip rectangle stops where it leaves it.
    void DrawText(int x, int y, std::string_view text);
    // The same, one row down per character.
    void DrawTextVertical(int x, int y, std::string_view text);
    // Plain text, one column per character.
    void DrawRawText(int x, int y, std::string_view text);
    void DrawFrame(int x, int y, int w, int h, BorderStyle style);
    // A scroll bar, vertical when h >= w; pos is the thumb's place on the track, -1 for none.
    void DrawScrollBar(int x, int y, int w, int h, int pos);

    // Thumb place on a bar of the given length (arrows included) for an item, and back.
    static int ThumbPosition(int item, int count, int length);
    static int ItemByThumbPosition(int position, int count, int length);

    void SetCursorPos(int x, int y);

    int width = 0;
    int height = 0;
    ColorAttr textColor = 0;
    ColorAttr backColor = 0;
    int clipX = 0, clipY = 0;
    int clipW = 0, clipH = 0;
    std::vector<attr> attrStack;
    std::vector<rect> clipStack;

  private:
    void drawMarkup(int x, int y, std::string_view text, bool vertical);

    std::shared_ptr<platform::Terminal> term_;
};

// The one canvas of the toolkit.
extern Canvas& canvas;

// Initialises the installed terminal back end (escape keys, mouse reporting) and resets the
// canvas; false when the terminal cannot be initialised.
bool initCanvas();

}  // namespace textui
