#pragma once
// Unicode character properties the toolkit needs beyond UTF-8 decoding.
#include <string>
#include <string_view>

namespace platform {

// True for a code point of the Han script (CJK ideographs, radicals, ideographic marks), per the
// Unicode Scripts data (Unicode 15.1).
bool IsHan(char32_t cp);

// The lower-case form of a code point (simple mapping; others come back unchanged).
char32_t ToLower(char32_t cp);
// Every code point of a UTF-8 text lowered; bytes that are not well-formed UTF-8 are kept.
std::string ToLower(std::string_view text);

}  // namespace platform
