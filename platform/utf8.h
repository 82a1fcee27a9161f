#pragma once
// The one UTF-8 helper of the project: every count, cut and position of a text is in code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t Replacement = U'\uFFFD';

// Decodes the code point that starts at s[pos] and advances pos past it. A byte that does not
// start a well-formed sequence (stray continuation, overlong form, surrogate, above U+10FFFF,
// cut short) gives U+FFFD and advances by one byte, so decoding always makes progress.
char32_t Decode(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of cp; an invalid code point is appended as U+FFFD.
void Append(std::string& out, char32_t cp);
std::string Encode(char32_t cp);

// Number of code points in s, counted the way Decode steps through it.
std::size_t Count(std::string_view s);

// Byte offset of code point number n (or s.size() when s has fewer code points).
std::size_t ByteOffset(std::string_view s, std::size_t n);

// The code points [first, first + count) of s, clamped to the text.
std::string Substr(std::string_view s, std::size_t first, std::size_t count = std::string::npos);

// Where to cut s so that it keeps at most max bytes without splitting a well-formed sequence:
// s.size() when it is short enough, else max or the start of the sequence that max falls in.
std::size_t CutPoint(std::string_view s, std::size_t max);

std::u32string ToU32(std::string_view s);
std::string FromU32(std::u32string_view s);

// A text that need not be UTF-8 (a file name) kept byte for byte: each byte that is not part of
// a well-formed sequence becomes the code point U+DC00 + byte (a lone surrogate, which no
// well-formed text holds), and FromU32KeepBytes gives that byte back.
std::u32string ToU32KeepBytes(std::string_view s);
std::string FromU32KeepBytes(std::u32string_view s);
// True for the code points that stand for such a byte.
inline bool IsKeptByte(char32_t cp) {
    return cp >= 0xDC80 && cp <= 0xDCFF;
}

}  // namespace platform::utf8
