#pragma once
// Colour markup: "<b:colour>" sets the back colour, "<t:colour>" (also "f", "c") the text colour;
// a colour text that reads as 0 restores the colour the text began with. A "<" that does not
// start a complete tag is an ordinary character; a line feed is a line break.
#include <cstdint>
#include <string>
#include <string_view>

#include "textui/theme.h"

namespace textui {

enum MarkupKind : std::int32_t {
    MarkupChar = 0,
    MarkupBackColor = 1,
    MarkupTextColor = 2,
    MarkupLineBreak = 3,
    MarkupEnd = 4,
};

struct MarkupElement {
    MarkupKind kind = MarkupEnd;
    char32_t symbol = 0;  // the character of a MarkupChar, else 0
    // Colours in force after this element; 0 for MarkupLineBreak and MarkupEnd.
    ColorAttr text = 0;
    ColorAttr back = 0;

    bool operator==(const MarkupElement&) const = default;
};

// What parseColor found: the colour and the tag kind (1 back, 2 text), valid when ok.
struct ParsedColor {
    ColorAttr color = 0;
    int kind = 0;
    bool ok = false;
};

struct ColorParser {
    std::u32string chars;
    std::size_t pos = 0;
    ColorAttr baseBack = 0;
    ColorAttr baseText = 0;
    ColorAttr currentBack = 0;
    ColorAttr currentText = 0;

    MarkupElement NextElement();
    // Reads a tag from the character after the "<" at pos; moves pos past the ">" only on success.
    ParsedColor parseColor();
};

ColorParser NewColorParser(std::string_view text, ColorAttr textColor, ColorAttr backColor);

}  // namespace textui
