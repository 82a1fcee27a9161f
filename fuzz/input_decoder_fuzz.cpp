// Arbitrary bytes through the terminal input decoder: it must never crash or hold bytes for
// ever, every event must be well formed, and where a read ends must not change the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/input_decoder.h"

namespace {

using namespace platform;

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckEvent(const TermEvent& ev) {
    if (ev.type == TermEventMouse) {
        Check(ev.key >= MouseWheelDown && ev.key <= MouseLeft);
        Check(ev.mouseX >= 0 && ev.mouseY >= 0);
        Check(ev.mod == ModifierNone || ev.mod == ModifierMotion);
        return;
    }
    Check(ev.type == TermEventKey);
    Check(ev.mod == ModifierNone || ev.mod == ModifierAlt);
    if (ev.key == 0) {
        // A character, never a control one (NUL is Ctrl+Space and carries none).
        const auto ch = static_cast<char32_t>(ev.ch);
        Check(ch == 0 || (ch > 0x20 && ch != 0x7F && !(ch >= 0x80 && ch <= 0x9F) &&
                          ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF)));
    } else {
        Check(ev.ch == 0);
        Check(ev.key <= 0x20 || ev.key == 0x7F || ev.key >= KeyArrowRight);
    }
}

void Append(std::vector<TermEvent>& to, const std::vector<TermEvent>& evs) {
    to.insert(to.end(), evs.begin(), evs.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = data[0] % 8 + 1;  // the first byte chooses the read size
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    InputDecoder whole;
    std::vector<TermEvent> a = whole.Feed(in);
    Append(a, whole.Timeout());
    Check(!whole.Pending());

    InputDecoder split;
    std::vector<TermEvent> b;
    for (std::size_t pos = 0; pos < in.size(); pos += step)
        Append(b, split.Feed(in.substr(pos, step)));
    Append(b, split.Timeout());
    Check(!split.Pending());
    Check(a == b);
    for (const auto& ev : a) CheckEvent(ev);

    // Timeouts in between may change the events but never break them.
    InputDecoder timed;
    for (std::size_t pos = 0; pos < in.size(); pos += step) {
        for (const auto& ev : timed.Feed(in.substr(pos, step))) CheckEvent(ev);
        if ((pos / step) % 3 == 2) {
            for (const auto& ev : timed.Timeout()) CheckEvent(ev);
        }
    }
    for (const auto& ev : timed.Timeout()) CheckEvent(ev);
    Check(!timed.Pending());
    return 0;
}
