/*
 * Measures, cuts, aligns and wraps text that may carry colour tags. Plain text is handled by
 * counting code points. Marked-up text is read through a ColorParser, which yields characters,
 * colour changes and line breaks one at a time, and the cutting functions write tags back so that
 * a piece keeps its colours. WrapColorized instead returns characters with their colours attached
 * and measures in screen cells, not code points.
 */
#include "textui/textutil.h"

#include <algorithm>

#include "platform/unicode.h"
#include "platform/utf8.h"
#include "textui/colorparse.h"

namespace textui {

namespace utf8 = platform::utf8;

namespace {

// Length of the tag "<x:...>" at text[i], or 0 when none starts there.
std::size_t TagLength(std::string_view text, std::size_t i) {
    // The shortest tag is "<t:>", 4 bytes long.
    if (i + 2 >= text.size() || text[i] != '<' || text[i + 2] != ':') return 0;
    const char letter = text[i + 1];
    if (letter != 'f' && letter != 'c' && letter != 't' && letter != 'b') return 0;
    const auto close = text.find('>', i + 3);
    return close == std::string_view::npos ? 0 : close - i + 1;
}

std::string TextTag(ColorAttr color) {
    return "<t:" + ColorToString(color) + ">";
}
std::string BackTag(ColorAttr color) {
    return "<b:" + ColorToString(color) + ">";
}

}  // namespace

std::string UnColorizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const auto n = TagLength(text, i)) {
            i += n;
        } else {
            // An unclosed tag has length 0 and is copied byte by byte like other text.
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::string CutText(std::string_view text, int max) {
    // A negative limit would turn into a huge number in the unsigned comparison below.
    if (max < 0) max = 0;
    if (utf8::Count(text) > static_cast<std::size_t>(max)) return utf8::Substr(text, 0, max);
    return std::string(text);
}

AlignedText AlignText(std::string_view text, int width, Align align) {
    const auto n = static_cast<long long>(utf8::Count(text));
    if (n < width) {
        int shift = 0;
        if (align == AlignRight)
            shift = static_cast<int>(width - n);
        else if (align == AlignCenter)
            shift = static_cast<int>((width - n) / 2);
        // A 3-character text centred in 10 columns gets shift 3, the odd spare column staying on
        // the right.
        return {shift, std::string(text)};
    }
    return {0, CutText(text, width)};
}

AlignedText AlignColorizedText(std::string_view text, int width, Align align) {
    const std::string plain = UnColorizeText(text);
    const auto n = static_cast<long long>(utf8::Count(plain));
    // The plain form decides the fit and the shift, but the caller gets the text with its tags.
    if (n <= width) return {AlignText(plain, width, align).shift, std::string(text)};

    // keep is the number of characters that stay, skip the number dropped in front: 10 characters
    // centred in 5 give skip 2, so characters 2 to 6 remain.
    const long long keep = width < 0 ? 0 : width;
    long long skip = 0;
    if (align == AlignRight)
        skip = n - keep;
    else if (align == AlignCenter)
        skip = (n - keep) / 2;

    // The two base colours only give the parser a start. They are not written out, because a tag
    // is emitted only after the text itself has set that colour.
    ColorParser parser = NewColorParser(text, ColorBlack, ColorBlack);
    std::string out;
    bool sawText = false, sawBack = false, started = false;
    long long count = 0;
    while (count < skip + keep) {
        const MarkupElement el = parser.NextElement();
        if (el.kind == MarkupEnd) break;
        switch (el.kind) {
            case MarkupChar:
                if (count >= skip) {
                    // Tags in the skipped part are not copied; their net effect is written once,
                    // just before the first kept character.
                    if (!started) {
                        if (sawText) out += TextTag(el.text);
                        if (sawBack) out += BackTag(el.back);
                        started = true;
                    }
                    utf8::Append(out, el.symbol);
                }
                ++count;
                break;
            case MarkupTextColor:
                // Before the first kept character a change is only remembered, so no superseded
                // tag reaches the result.
                if (started) out += TextTag(el.text);
                sawText = true;
                break;
            case MarkupBackColor:
                if (started) out += BackTag(el.back);
                sawBack = true;
                break;
            default:
                break;
        }
    }
    return {0, out};
}

std::string SliceColorized(std::string_view text, int start, int end) {
    if (text.empty()) return std::string(text);
    if (start < 0) start = 0;
    ColorParser parser = NewColorParser(text, ColorBlack, ColorBlack);
    std::string out;
    bool sawText = false, sawBack = false;
    int count = 0;
    for (;;) {
        // Checked before the next element is read, so tags after the last wanted character are
        // left out. An end of 0 gives an empty text.
        if (end != -1 && count >= end) break;
        const MarkupElement el = parser.NextElement();
        if (el.kind == MarkupEnd) break;
        switch (el.kind) {
            case MarkupChar:
                if (count == start) {
                    if (sawText) out += TextTag(el.text);
                    if (sawBack) out += BackTag(el.back);
                }
                if (count >= start) utf8::Append(out, el.symbol);
                ++count;
                break;
            case MarkupTextColor:
                // Output is empty until character start has been written, so this tells whether
                // the slice has begun. Slicing "<t:red>abcdef" from 2 to 4 gives "<t:red>cd".
                if (!out.empty()) out += TextTag(el.text);
                sawText = true;
                break;
            case MarkupBackColor:
                if (!out.empty()) out += BackTag(el.back);
                sawBack = true;
                break;
            default:
                break;
        }
    }
    return out;
}

int CellWidth(char32_t ch) {
    return platform::IsHan(ch) ? 2 : 1;
}

std::vector<std::vector<StyledChar>> WrapColorized(std::string_view s, int width, ColorAttr text,
                                                   ColorAttr back) {
    // At least one cell, so each line can take a character.
    width = std::max(width, 1);
    std::vector<std::vector<StyledChar>> lines;
    std::vector<StyledChar> line, word, gap;
    int lineW = 0, gapW = 0, wordW = 0;
    bool paragraphStart = true;  // blanks that open a paragraph are kept (indentation)
    auto newLine = [&] {
        lines.push_back(std::move(line));
        line.clear();
        lineW = 0;
        paragraphStart = false;
    };
    // Moves the collected word, and the blanks before it, to the current line or a new one. At
    // width 5, "aa bb cc" puts "bb" on the first line (2+1+2 = 5), while "cc" would need 8 and
    // starts the second.
    auto placeWord = [&] {
        if (word.empty()) return;
        if (!line.empty() && lineW + gapW + wordW > width) {
            newLine();
            gap.clear();
            gapW = 0;
        }
        if (!line.empty() || paragraphStart) {
            for (const StyledChar& c : gap) {
                if (lineW + 1 > width) break;
                line.push_back(c);
                ++lineW;
            }
        }
        gap.clear();
        gapW = 0;
        for (const StyledChar& c : word) {
            const int cw = CellWidth(c.ch);
            // The test for an empty line lets a two-cell character stand alone at width 1 instead
            // of producing an empty line before it.
            if (lineW + cw > width && !line.empty()) newLine();
            line.push_back(c);
            lineW += cw;
        }
        word.clear();
        wordW = 0;
    };
    ColorParser parser = NewColorParser(s, text, back);
    for (MarkupElement el = parser.NextElement(); el.kind != MarkupEnd; el = parser.NextElement()) {
        // Blanks before a line feed are dropped. newLine runs even for an empty line, so two line
        // feeds in a row leave a blank line.
        if (el.kind == MarkupLineBreak) {
            placeWord();
            gap.clear();
            gapW = 0;
            newLine();
            // Must follow newLine, which clears the flag.
            paragraphStart = true;
        } else if (el.kind == MarkupChar) {
            const StyledChar c{el.symbol, el.text, el.back};
            if (el.symbol == U' ') {
                // A blank ends the word. With further blanks the word is already empty and the
                // call does nothing, so the gap just grows.
                placeWord();
                gap.push_back(c);
                ++gapW;
            } else {
                word.push_back(c);
                wordW += CellWidth(el.symbol);
            }
        }
    }
    // The last word has no blank or line feed after it to place it.
    placeWord();
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace textui
