#pragma once
// Measuring, cutting, aligning and slicing texts with or without colour markup. Every count is in
// characters (code points).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textui/theme.h"

namespace textui {

// How a text sits in a wider field: no shift, shift by the whole spare width, shift by half of
// it. Any other value behaves as AlignLeft.
enum Align : std::int32_t {
    AlignLeft = 0,
    AlignRight = 1,
    AlignCenter = 2,
};

// A text fitted into a width, and how many columns it moves right from the field's left edge.
struct AlignedText {
    int shift = 0;
    std::string text;

    bool operator==(const AlignedText&) const = default;
};

// The text without its colour tags; malformed tags and line feeds stay.
std::string UnColorizeText(std::string_view text);
// At most max characters from the start.
std::string CutText(std::string_view text, int max);
// Plain text: a text that fits is shifted; a too-long one keeps its beginning.
AlignedText AlignText(std::string_view text, int width, Align align);
// Marked-up text: a text that fits comes back unchanged with the shift of its plain form; of a
// too-long one align keeps the beginning, the end or the middle, with the colours in force.
AlignedText AlignColorizedText(std::string_view text, int width, Align align);
// Characters start .. end-1 (end -1: to the end) with their colours; line feeds are dropped.
std::string SliceColorized(std::string_view text, int start, int end);

// Screen cells a character takes: two for a Han character (the canvas's rule), else one.
int CellWidth(char32_t ch);

// One character of a marked-up text with the colours in force there.
struct StyledChar {
    char32_t ch = 0;
    ColorAttr text = 0;
    ColorAttr back = 0;
};

// The marked-up text broken into lines of at most width cells: at its line feeds, and at blanks
// where a line would grow too long (the blanks there are dropped). Only a word longer than a
// whole line is broken inside, where the line is full. text and back are the base colours.
std::vector<std::vector<StyledChar>> WrapColorized(std::string_view s, int width, ColorAttr text,
                                                   ColorAttr back);

}  // namespace textui
