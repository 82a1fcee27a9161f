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

std::u32string ToU32(std::string_view s);
std::string FromU32(std::u32string_view s);

}  // namespace platform::utf8
