// Arbitrary bytes through the terminal input decoder: it must never crash or hold bytes for
// ever, every event must be well formed, and where the reads end must not change the result.
#include <algorithm>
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
    Check(ev.key == KeyPaste ? ev.text.size() <= InputDecoder::MaxPaste : ev.text.empty());
    if (ev.key == 0) {
        // A character, never a control one (NUL is Ctrl+Space and carries none).
        const auto ch = static_cast<char32_t>(ev.ch);
        Check(ch == 0 || (ch > 0x20 && ch != 0x7F && !(ch >= 0x80 && ch <= 0x9F) &&
                          ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF)));
    } else {
        Check(ev.ch == 0);
        Check(ev.key <= 0x20 || ev.key == 0x7F || ev.key >= KeyArrowRight || ev.key == KeyBacktab ||
              ev.key == KeyPaste);
    }
}

void Append(std::vector<TermEvent>& to, const std::vector<TermEvent>& evs) {
    to.insert(to.end(), evs.begin(), evs.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says how many of the next bytes are read sizes (1 to 16 each, used in
    // turn), so a read may end anywhere; the rest is the stream.
    if (size < 1) return 0;
    const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> steps;
    for (std::size_t i = 0; i < cuts; ++i) steps.push_back(data[1 + i] % 16 + 1);
    if (steps.empty()) steps.push_back(1);
    const std::string_view in(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);

    InputDecoder whole;
    std::vector<TermEvent> a = whole.Feed(in);
    Append(a, whole.Timeout());
    Check(!whole.Pending());
    for (const auto& ev : a) CheckEvent(ev);

    // The same bytes in reads of the chosen sizes, then one byte at a time.
    InputDecoder split;
    std::vector<TermEvent> b;
    for (std::size_t pos = 0, k = 0; pos < in.size(); pos += steps[k++ % steps.size()])
        Append(b, split.Feed(in.substr(pos, steps[k % steps.size()])));
    Append(b, split.Timeout());
    Check(!split.Pending());
    Check(a == b);

    InputDecoder bytewise;
    std::vector<TermEvent> c;
    for (std::size_t pos = 0; pos < in.size(); ++pos) Append(c, bytewise.Feed(in.substr(pos, 1)));
    Append(c, bytewise.Timeout());
    Check(a == c);

    // Timeouts in between may change the events but never break them.
    InputDecoder timed;
    for (std::size_t pos = 0, k = 0; pos < in.size(); pos += steps[k++ % steps.size()]) {
        for (const auto& ev : timed.Feed(in.substr(pos, steps[k % steps.size()]))) CheckEvent(ev);
        if (k % 3 == 2) {
            for (const auto& ev : timed.Timeout()) CheckEvent(ev);
        }
    }
    for (const auto& ev : timed.Timeout()) CheckEvent(ev);
    Check(!timed.Pending());
    return 0;
}
