#pragma once
// Measuring, cutting, aligning and slicing texts with or without colour markup. Every count is in
// characters (code points).
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace textui
