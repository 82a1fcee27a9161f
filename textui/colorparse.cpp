/*
 * Turns marked-up text into a stream of characters, line breaks and colour changes, one per
 * NextElement call until MarkupEnd. The parser carries its position and the current colours
 * between calls, and keeps the starting colours to fall back on. At a "<" NextElement lets
 * parseColor look ahead, and a failed tag leaves the position alone.
 */
#include "textui/colorparse.h"

#include "platform/utf8.h"

namespace textui {

ColorParser NewColorParser(std::string_view text, ColorAttr textColor, ColorAttr backColor) {
    ColorParser p;
    p.chars = platform::utf8::ToU32(text);
    p.baseText = p.currentText = textColor;
    p.baseBack = p.currentBack = backColor;
    return p;
}

MarkupElement ColorParser::NextElement() {
    if (pos >= chars.size()) return MarkupElement{MarkupEnd, 0, 0, 0};
    const char32_t ch = chars[pos];
    if (ch == U'\n') {
        ++pos;
        return MarkupElement{MarkupLineBreak, 0, 0, 0};
    }
    if (ch == U'<') {
        const ParsedColor tag = parseColor();
        if (tag.ok) {
            if (tag.kind == 1) {
                currentBack = tag.color != 0 ? tag.color : baseBack;
                return MarkupElement{MarkupBackColor, 0, currentText, currentBack};
            }
            currentText = tag.color != 0 ? tag.color : baseText;
            return MarkupElement{MarkupTextColor, 0, currentText, currentBack};
        }
    }
    // A "<" whose tag failed also lands here and is consumed alone: "<x" yields "<", then "x".
    ++pos;
    return MarkupElement{MarkupChar, ch, currentText, currentBack};
}

ParsedColor ColorParser::parseColor() {
    std::size_t i = pos + 1;
    if (i >= chars.size()) return {};
    int kind;
    switch (chars[i]) {
        case U'b':
            kind = 1;
            break;
        case U't':
        case U'f':
        case U'c':
            kind = 2;
            break;
        default:
            return {};
    }
    ++i;
    if (i >= chars.size() || chars[i] != U':') return {};
    ++i;
    std::u32string collected;
    // The search for ">" runs to the end of the text, across line feeds too.
    for (; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'>') {
            pos = i + 1;
            const ColorAttr color =
                collected.empty() ? 0 : StringToColor(platform::utf8::FromU32(collected));
            return ParsedColor{color, kind, true};
        }
        // Only leading spaces are dropped: "<b: red >" passes on "red " with its trailing space.
        if (c == U' ' && collected.empty()) continue;
        collected += c;
    }
    return {};
}

}  // namespace textui
