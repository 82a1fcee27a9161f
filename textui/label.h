#pragma once
// A label: a text on one line (horizontal or vertical, aligned, cut to fit) or over several lines
// with wrapping. The text is the control's title and may carry colour markup.
#include <cstdint>
#include <memory>
#include <string>

#include "textui/base_control.h"

namespace textui {

class Label : public BaseControl {
  public:
    void Draw() override;

    void SetMultiline(bool on) { multiline = on; }
    bool Multiline() const { return multiline; }
    // Which part of a too-long single-line text stays visible: its beginning, end or middle.
    void SetTextDisplay(textui::Align a) { textDisplay = a; }
    textui::Align TextDisplay() const { return textDisplay; }
    // A literal label shows its one-line horizontal text as it is (a path), not as colour
    // markup; bytes that are not UTF-8 show "?".
    void SetLiteral(bool on) { literal = on; }
    void SetDirection(Direction d) { direction = d; }
    Direction GetDirection() const { return direction; }

  private:
    // The ways of drawing a non-empty title.
    void drawWrapped(const std::string& caption, ColorAttr text, ColorAttr back);
    void drawColumns(const std::string& caption, ColorAttr text, ColorAttr back);
    void drawLiteral(const std::string& caption);
    void drawFitted(const std::string& caption, bool vertical);

    Direction direction = DirectionHorizontal;
    bool multiline = false;
    bool literal = false;
    textui::Align textDisplay = AlignLeft;
};

// A -1 width takes the title's length in characters (tags included), a -1 height 1; the size
// made is also the minimum. A negative scale leaves 0. Added to parent when one is given.
std::shared_ptr<Label> CreateLabel(const ControlPtr& parent, std::int32_t width,
                                   std::int32_t height, const std::string& title,
                                   std::int32_t scale);

}  // namespace textui
