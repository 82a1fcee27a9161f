/*
 * Converts between UTF-8 bytes and code points. Decode alone judges what is well-formed; counting,
 * offsets, substrings and cuts step through the text with it, so they agree on positions even in
 * damaged text. Append is the encoding side, and the whole-text conversions run one of the two
 * over their input. The functions share no state.
 */
#include "platform/utf8.h"

namespace platform::utf8 {

// Reads s[pos] unchecked, so pos must be below s.size(); the callers here make sure of that before
// each call.
char32_t Decode(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so none of
    // them counts as a lead byte. For E2 82 AC, cp goes 2, 0x82, 0x20AC.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return Replacement;
    }
    if (pos + len > s.size()) {
        ++pos;
        return Replacement;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return Replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte does not rule out every bad value: E0 80 80 gives 0, below its min of 0x800,
    // and ED A0 80 gives the surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return Replacement;
    }
    pos += len;
    return cp;
}

void Append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = Replacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Encode(char32_t cp) {
    std::string out;
    Append(out, cp);
    return out;
}

std::size_t Count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) Decode(s, pos);
    return n;
}

std::size_t ByteOffset(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    for (; n > 0 && pos < s.size(); --n) Decode(s, pos);
    return pos;
}

std::string Substr(std::string_view s, std::size_t first, std::size_t count) {
    const std::size_t begin = ByteOffset(s, first);
    // ByteOffset stops at s.size(), so substr cannot throw when first lies beyond the end.
    const std::string_view rest = s.substr(begin);
    return std::string(
        rest.substr(0, count == std::string::npos ? rest.size() : ByteOffset(rest, count)));
}

std::u32string ToU32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out += Decode(s, pos);
    return out;
}

std::string FromU32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) Append(out, cp);
    return out;
}

std::u32string ToU32KeepBytes(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        const char32_t cp = Decode(s, pos);
        // A real U+FFFD in the text takes three bytes, so an advance of one tells a rejected byte
        // apart from it.
        if (cp == Replacement && pos == at + 1 && static_cast<unsigned char>(s[at]) >= 0x80)
            out += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[at]));
        else
            out += cp;
    }
    return out;
}

std::string FromU32KeepBytes(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t cp : s) {
        if (IsKeptByte(cp))
            out += static_cast<char>(cp - 0xDC00);
        else
            Append(out, cp);
    }
    return out;
}

std::size_t CutPoint(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    // A sequence is at most four bytes: its lead byte is at most three bytes before max.
    for (std::size_t back = 1; back <= 3 && back <= max; ++back) {
        // With max 2 in the bytes 61 E2 82 AC, the lead is at 1 and its sequence ends at 4, so the
        // cut moves back to 1.
        std::size_t pos = max - back;
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) continue;  // a continuation
        const std::size_t start = pos;
        const char32_t cp = Decode(s, pos);
        const bool wellFormed = !(cp == Replacement && pos == start + 1);
        return wellFormed && pos > max ? start : max;
    }
    // Reached for max 0 or when only continuation bytes were met; a four-byte sequence starting
    // further back ends at or before max.
    return max;
}

}  // namespace platform::utf8
