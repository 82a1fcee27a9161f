#pragma once
// Unicode character properties the toolkit needs beyond UTF-8 decoding.

namespace platform {

// True for a code point of the Han script (CJK ideographs, radicals, ideographic marks), per the
// Unicode Scripts data (Unicode 15.1).
bool IsHan(char32_t cp);

}  // namespace platform
