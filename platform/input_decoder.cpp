#include "platform/input_decoder.h"

#include <algorithm>
#include <array>

#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char Esc = '\x1b';
// Longer escape sequences are not keys: the bytes are dropped instead of waiting for more.
constexpr std::size_t MaxSequence = 64;
// Parameters are clamped so that a flood of digits cannot overflow.
constexpr int MaxParam = 100000;

// Skip: drop len bytes and the rest of the sequence up to its final byte. String: drop len bytes
// and the rest of a string report up to its end. Paste: drop len bytes, a bracketed paste starts.
enum class Step { Event, Drop, More, Skip, String, Paste };

struct Result {
    Step step;
    std::size_t len = 0;
    TermEvent ev{};
};

Result More() {
    return {Step::More};
}
Result Drop(std::size_t len) {
    return {Step::Drop, len};
}

Result KeyEvent(std::size_t len, std::uint16_t key, char32_t ch = 0, std::uint8_t mod = 0) {
    Result r{Step::Event, len};
    r.ev.type = TermEventKey;
    r.ev.key = key;
    r.ev.ch = static_cast<std::int32_t>(ch);
    r.ev.mod = mod;
    return r;
}

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// One key that does not start with Esc: a control byte, a printable character or UTF-8.
Result ParsePlain(std::string_view s, bool final) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x20 || b == 0x7F) return KeyEvent(1, b);
    if (b == 0x20) return KeyEvent(1, KeySpace);
    if (b < 0x80) return KeyEvent(1, 0, b);

    std::size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
    } else {
        return Drop(1);
    }
    if (s.size() < need) {
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (!IsContinuation(s[i])) return Drop(1);
        }
        return final ? Drop(1) : More();
    }
    std::size_t pos = 0;
    const char32_t cp = utf8::Decode(s, pos);
    if (pos != need) return Drop(1);  // malformed: the decoder stepped over the lead byte only
    if (cp >= 0x80 && cp <= 0x9F) return Drop(need);  // C1 controls are not keys
    return KeyEvent(need, 0, cp);
}

// Alt is reported for xterm's modifier parameter (1 + shift 1, alt 2, ctrl 4, meta 8).
std::uint8_t ModFromParam(int m) {
    if (m < 2) return ModifierNone;
    const int bits = m - 1;
    return (bits & (2 | 8)) ? ModifierAlt : ModifierNone;
}

// Keys named by a final letter: xterm CSI and SS3, rxvt's shifted and control arrows.
std::uint16_t LetterKey(char f) {
    switch (f) {
        case 'A':
        case 'a':
            return KeyArrowUp;
        case 'B':
        case 'b':
            return KeyArrowDown;
        case 'C':
        case 'c':
            return KeyArrowRight;
        case 'D':
        case 'd':
            return KeyArrowLeft;
        case 'H':
            return KeyHome;
        case 'F':
            return KeyEnd;
        case 'P':
            return KeyF1;
        case 'Q':
            return KeyF2;
        case 'R':
            return KeyF3;
        case 'S':
            return KeyF4;
        default:
            return 0;
    }
}

// Keys named by a number before '~' (VT220, Linux console, xterm) or '$', '^', '@' (rxvt with
// Shift, Ctrl, Ctrl+Shift).
std::uint16_t TildeKey(int n) {
    switch (n) {
        case 1:
        case 7:
            return KeyHome;
        case 2:
            return KeyInsert;
        case 3:
            return KeyDelete;
        case 4:
        case 8:
            return KeyEnd;
        case 5:
            return KeyPgup;
        case 6:
            return KeyPgdn;
        case 11:
            return KeyF1;
        case 12:
            return KeyF2;
        case 13:
            return KeyF3;
        case 14:
            return KeyF4;
        case 15:
            return KeyF5;
        case 17:
            return KeyF6;
        case 18:
            return KeyF7;
        case 19:
            return KeyF8;
        case 20:
            return KeyF9;
        case 21:
            return KeyF10;
        case 23:
            return KeyF11;
        case 24:
            return KeyF12;
        default:
            return 0;
    }
}

// A mouse report: button code as xterm encodes it, 0-based position, and whether it is an SGR
// release ('m').
Result MouseEvent(std::size_t len, int b, int x, int y, bool sgrRelease) {
    if (x < 0 || y < 0 || b < 0 || (b & 128)) return Drop(len);
    const bool motion = (b & 32) != 0;
    const int low = b & 3;
    std::uint16_t key;
    std::uint8_t mod = ModifierNone;
    if (b & 64) {
        if (motion || low > 1) return Drop(len);  // horizontal wheel is not used
        key = low == 0 ? MouseWheelUp : MouseWheelDown;
    } else if (sgrRelease) {
        key = MouseRelease;
    } else if (low == 3) {
        if (motion) return Drop(len);  // moving with no button held
        key = MouseRelease;
    } else {
        key = low == 0 ? MouseLeft : low == 1 ? MouseMiddle : MouseRight;
        if (motion) mod = ModifierMotion;
    }
    Result r{Step::Event, len};
    r.ev.type = TermEventMouse;
    r.ev.key = key;
    r.ev.mod = mod;
    r.ev.mouseX = x;
    r.ev.mouseY = y;
    return r;
}

// Reads up to four ';'-separated numbers (empty means 0). False on anything else.
bool ParseParams(std::string_view p, std::array<int, 4>& out, int& count) {
    out = {0, 0, 0, 0};
    count = 1;
    for (char c : p) {
        if (c == ';') {
            if (count == static_cast<int>(out.size())) return false;
            ++count;
        } else if (c >= '0' && c <= '9') {
            int& v = out[count - 1];
            v = v * 10 + (c - '0');
            if (v > MaxParam) v = MaxParam;
        } else {
            return false;
        }
    }
    return true;
}

Result InterpretCsi(std::string_view params, char f, std::size_t len) {
    std::array<int, 4> n;
    int count;
    if (!params.empty() && params[0] == '<') {
        if ((f != 'M' && f != 'm') || !ParseParams(params.substr(1), n, count) || count != 3) {
            return Drop(len);
        }
        return MouseEvent(len, n[0], n[1] - 1, n[2] - 1, f == 'm');
    }
    if (!ParseParams(params, n, count)) return Drop(len);
    const std::uint8_t mod = count >= 2 ? ModFromParam(n[1]) : std::uint8_t{ModifierNone};
    if (f == '~' && count == 1 && n[0] == 200) return {Step::Paste, len};
    if (f == 'Z' && params.empty()) return KeyEvent(len, KeyBacktab);
    if (f == '~' || f == '$' || f == '^' || f == '@') {
        const std::uint16_t key = TildeKey(n[0]);
        return key ? KeyEvent(len, key, 0, mod) : Drop(len);
    }
    const std::uint16_t key = LetterKey(f);
    return key ? KeyEvent(len, key, 0, mod) : Drop(len);
}

// s starts with "Esc [".
Result ParseCsi(std::string_view s, bool final) {
    if (s.size() < 3) return final ? KeyEvent(2, 0, '[', ModifierAlt) : More();
    if (s[2] == 'M') {  // legacy mouse report: three raw bytes follow
        if (s.size() < 6) return final ? Drop(s.size()) : More();
        const auto b = static_cast<unsigned char>(s[3]);
        const auto x = static_cast<unsigned char>(s[4]);
        const auto y = static_cast<unsigned char>(s[5]);
        if (b < 32) return Drop(6);
        return MouseEvent(6, b - 32, x - 33, y - 33, false);
    }
    if (s[2] == '[') {  // Linux console F1..F5
        if (s.size() < 4) return final ? Drop(s.size()) : More();
        if (s[3] >= 'A' && s[3] <= 'E') {
            static constexpr std::uint16_t keys[] = {KeyF1, KeyF2, KeyF3, KeyF4, KeyF5};
            return KeyEvent(4, keys[s[3] - 'A']);
        }
        return (s[3] >= 0x40 && s[3] <= 0x7E) ? Drop(4) : Drop(3);
    }
    std::size_t i = 2;
    for (; i < s.size(); ++i) {
        if (i >= MaxSequence) return {Step::Skip, i};
        const char c = s[i];
        if (c >= 0x30 && c <= 0x3F) continue;             // parameter bytes
        if ((c >= 0x40 && c <= 0x7E) || c == '$') break;  // final ('$' ends rxvt's Shift keys)
        if (c >= 0x20 && c <= 0x2F) continue;             // intermediate bytes
        return Drop(i);  // broken off: what follows is parsed on its own
    }
    if (i == s.size()) return final ? Drop(s.size()) : More();
    return InterpretCsi(s.substr(2, i - 2), s[i], i + 1);
}

// s starts with "Esc O".
Result ParseSs3(std::string_view s, bool final) {
    if (s.size() < 3) return final ? KeyEvent(2, 0, 'O', ModifierAlt) : More();
    std::size_t i = 2;
    int lastNumber = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
        if (i >= 8) return Drop(i);
        lastNumber = s[i] == ';' ? 0 : lastNumber * 10 + (s[i] - '0');
        ++i;
    }
    if (i == s.size()) return final ? Drop(s.size()) : More();
    const char f = s[i];
    if (f < 0x40 || f > 0x7E) return i == 2 ? KeyEvent(2, 0, 'O', ModifierAlt) : Drop(i);
    if (f == 'M') return KeyEvent(i + 1, KeyEnter);  // keypad Enter
    const std::uint16_t key = LetterKey(f);
    return key ? KeyEvent(i + 1, key, 0, ModFromParam(lastNumber)) : Drop(i + 1);
}

Result Parse(std::string_view s, bool final) {
    if (s[0] != Esc) return ParsePlain(s, final);
    if (s.size() < 2) return final ? KeyEvent(1, KeyEsc) : More();
    switch (s[1]) {
        case '[':
            return ParseCsi(s, final);
        case 'O':
            return ParseSs3(s, final);
        case Esc:
            return KeyEvent(1, KeyEsc);
        case ']':  // OSC
        case 'P':  // DCS
        case 'X':  // SOS
        case '^':  // PM
        case '_':  // APC
            // Alone it is Alt with that key; with anything after it, a string report.
            if (s.size() < 3) return final ? KeyEvent(2, 0, s[1], ModifierAlt) : More();
            return {Step::String, 2};
        default:
            break;
    }
    Result r = ParsePlain(s.substr(1), final);
    if (r.step == Step::More) return r;
    r.len += 1;
    if (r.step == Step::Event) r.ev.mod = ModifierAlt;
    return r;
}

}  // namespace

std::vector<TermEvent> InputDecoder::Feed(std::string_view bytes) {
    buf_.append(bytes);
    return decode(false);
}

std::vector<TermEvent> InputDecoder::Timeout() {
    return decode(true);
}

TermEvent InputDecoder::endPaste() {
    pasting_ = false;
    TermEvent ev;
    ev.key = KeyPaste;
    ev.text = std::move(paste_);
    paste_.clear();
    return ev;
}

std::vector<TermEvent> InputDecoder::decode(bool final) {
    static constexpr std::string_view PasteEnd = "\x1b[201~";
    std::vector<TermEvent> out;
    std::size_t pos = 0;
    const std::string_view all(buf_);
    while (pos < all.size()) {
        if (pasting_) {
            const std::string_view rest = all.substr(pos);
            std::size_t end = rest.find(PasteEnd);
            std::size_t take = end;
            if (end == std::string_view::npos) {
                // Keep back what could be the start of the end mark.
                take = rest.size();
                for (std::size_t k = 1; k < PasteEnd.size() && k <= rest.size(); ++k) {
                    if (rest.substr(rest.size() - k) == PasteEnd.substr(0, k))
                        take = rest.size() - k;
                }
            }
            const std::size_t room = MaxPaste - paste_.size();
            paste_.append(rest.substr(0, std::min(take, room)));
            pos += take;
            if (end == std::string_view::npos) break;
            pos += PasteEnd.size();
            out.push_back(endPaste());
            continue;
        }
        if (inString_) {
            const char c = all[pos];
            if (c == '\x07') {
                inString_ = false;
                ++pos;
            } else if (c == Esc) {
                if (pos + 1 == all.size() && !final) break;  // the terminator may be cut here
                // "Esc \\" ends the string; an Esc before anything else ends it and starts
                // a sequence of its own.
                inString_ = false;
                if (pos + 1 < all.size() && all[pos + 1] == '\\') {
                    pos += 2;
                } else if (pos + 1 == all.size()) {
                    ++pos;  // timed out right after it: nothing of the report is a key
                }
            } else {
                ++pos;
            }
            continue;
        }
        if (skipping_) {
            const char c = all[pos];
            if (c >= 0x20 && c <= 0x3F) {
                ++pos;
                continue;
            }
            skipping_ = false;
            if (c >= 0x40 && c <= 0x7E) ++pos;
            continue;
        }
        const Result r = Parse(all.substr(pos), final);
        if (r.step == Step::More) break;
        if (r.step == Step::Event) out.push_back(r.ev);
        if (r.step == Step::Skip) skipping_ = true;
        if (r.step == Step::String) inString_ = true;
        if (r.step == Step::Paste) pasting_ = true;
        pos += r.len;
    }
    buf_.erase(0, pos);
    if (final) {
        skipping_ = false;
        inString_ = false;
        buf_.clear();
        if (pasting_) {
            // The end mark never came: what arrived is the paste.
            out.push_back(endPaste());
        }
    }
    return out;
}

}  // namespace platform
