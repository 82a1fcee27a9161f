/*
 * Works out a bar's percentage, fills in its title template and cuts the title where the filled
 * cells end. ProgressBar::Draw chains the three: the percentage goes into ProgressTitle, and the
 * finished text with the filled cell count goes into SplitProgressTitle. They work on their
 * arguments alone and keep no state.
 */
#include "textui/progress_math.h"

#include <cstdint>

#include "platform/utf8.h"

namespace textui {

int ProgressPercent(int value, int min, int max) {
    // With equal limits one of these two tests always returns, so the division below never sees a
    // zero divisor.
    if (value >= max) return 100;
    if (value <= min) return 0;
    // In 64 bits: the product overflows 32 bits for wide limits.
    return static_cast<int>((static_cast<std::int64_t>(value) - min) * 100 /
                            (static_cast<std::int64_t>(max) - min));
}

namespace {

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

}  // namespace

std::string ProgressTitle(std::string_view tmpl, int percent, int value, int min, int max) {
    std::string text(tmpl);
    ReplaceAll(text, "{{percent}}", std::to_string(percent));
    ReplaceAll(text, "{{value}}", std::to_string(value));
    ReplaceAll(text, "{{min}}", std::to_string(min));
    ReplaceAll(text, "{{max}}", std::to_string(max));
    return text;
}

ProgressTitleSplit SplitProgressTitle(std::string_view title, int width, Align align,
                                      int filled) {
    const AlignedText at = AlignText(title, width, align);
    const int length = static_cast<int>(platform::utf8::Count(at.text));
    ProgressTitleSplit s;
    s.shift = at.shift;
    if (filled == 0 || at.shift >= filled) {
        s.overEmpty = at.text;
    } else if (filled == width || at.shift + length < filled) {
        s.overFilled = at.text;
    } else {
        // "50%" centred in 10 cells has shift 3; with 5 cells filled, cut is 2: "50" and "%".
        const auto cut = static_cast<std::size_t>(filled - at.shift);
        s.overFilled = platform::utf8::Substr(at.text, 0, cut);
        s.overEmpty = platform::utf8::Substr(at.text, cut);
    }
    return s;
}

}  // namespace textui
