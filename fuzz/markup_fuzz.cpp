// Arbitrary bytes, invalid UTF-8 included, through the markup scanner and the text utilities:
// none may crash, hang or read out of bounds, and each must keep its own promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_terminal.h"
#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/colorparse.h"
#include "textui/textutil.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace textui;
    namespace utf8 = platform::utf8;
    // The first bytes choose the numbers, the rest is the text.
    if (size < 3) return 0;
    const int width = static_cast<int8_t>(data[0]);
    const int start = static_cast<int8_t>(data[1]);
    const auto align = static_cast<Align>(data[2] % 4);
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

    // The scanner ends after at most one element per character.
    ColorParser p = NewColorParser(text, ColorWhite, ColorBlack);
    const std::size_t chars = p.chars.size();
    std::size_t steps = 0;
    while (p.NextElement().kind != MarkupEnd) Check(++steps <= chars);

    const std::string plain = UnColorizeText(text);
    Check(plain.size() <= text.size());
    const std::size_t plainChars = utf8::Count(plain);

    const std::string cut = CutText(text, width);
    Check(utf8::Count(cut) <= static_cast<std::size_t>(width < 0 ? 0 : width));

    const AlignedText a = AlignText(text, width, align);
    Check(a.shift >= 0 && (width < 0 || a.shift <= width));

    const AlignedText c = AlignColorizedText(text, width, align);
    Check(c.shift >= 0);
    if (plainChars > static_cast<std::size_t>(width < 0 ? 0 : width))
        Check(utf8::Count(UnColorizeText(c.text)) <=
              static_cast<std::size_t>(width < 0 ? 0 : width));

    const std::string slice = SliceColorized(text, start, start + width);
    const std::string rest = SliceColorized(text, start, -1);
    (void)rest;
    if (start >= 0 && width >= 0)
        Check(utf8::Count(UnColorizeText(slice)) <= static_cast<std::size_t>(width));

    // The UTF-8 helper steps through every byte, counts as it steps, and what it encodes is
    // well formed: decoding and encoding it again changes nothing.
    std::size_t pos = 0;
    std::size_t n = 0;
    while (pos < text.size()) {
        const std::size_t before = pos;
        utf8::Decode(text, pos);
        Check(pos > before && pos <= text.size());
        ++n;
    }
    Check(n == utf8::Count(text));
    const std::u32string u = utf8::ToU32(text);
    Check(u.size() == n);
    const std::string encoded = utf8::FromU32(u);
    Check(utf8::FromU32(utf8::ToU32(encoded)) == encoded);
    const std::size_t first = static_cast<std::uint8_t>(start);
    const std::size_t count = static_cast<std::uint8_t>(width);
    Check(utf8::ByteOffset(text, first) <= text.size());
    Check(utf8::Count(utf8::Substr(text, first, count)) ==
          (first >= n ? 0 : std::min(count, n - first)));

    // Drawing the text anywhere near a small screen stays in the buffer and leaves the canvas
    // as it was.
    static const bool ready = [] {
        SetTerminalBackend(std::make_shared<platform::MemoryTerminal>(20, 6));
        return initCanvas();
    }();
    Check(ready);
    canvas.SetClipRect(start / 8, width / 16, 12, 4);
    const auto before = canvas.ClipRect();
    canvas.DrawText(start / 4, width / 32, text);
    canvas.DrawTextVertical(width / 4, start / 32, text);
    canvas.DrawRawText(start / 4, width / 32, text);
    Check(canvas.attrStack.empty() && canvas.ClipRect() == before);
    Check(canvas.TextColor() == ColorWhite && canvas.BackColor() == ColorBlack);
    return 0;
}
