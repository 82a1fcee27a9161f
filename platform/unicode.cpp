#include "platform/unicode.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Script=Han from the Unicode Scripts data, sorted and with adjacent ranges joined.
constexpr Range hanRanges[] = {
    {0x2E80, 0x2E99},    // CJK Radicals Supplement
    {0x2E9B, 0x2EF3},    //
    {0x2F00, 0x2FD5},    // Kangxi Radicals
    {0x3005, 0x3005},    // ideographic iteration mark
    {0x3007, 0x3007},    // ideographic number zero
    {0x3021, 0x3029},    // Hangzhou numerals
    {0x3038, 0x303B},    // Hangzhou numerals, vertical iteration mark
    {0x3400, 0x4DBF},    // CJK Unified Ideographs Extension A
    {0x4E00, 0x9FFF},    // CJK Unified Ideographs
    {0xF900, 0xFA6D},    // CJK Compatibility Ideographs
    {0xFA70, 0xFAD9},    //
    {0x16FE2, 0x16FE3},  // Old Chinese hook and iteration marks
    {0x16FF0, 0x16FF1},  // Vietnamese alternate reading marks
    {0x20000, 0x2A6DF},  // Extension B
    {0x2A700, 0x2B739},  // Extension C
    {0x2B740, 0x2B81D},  // Extension D
    {0x2B820, 0x2CEA1},  // Extension E
    {0x2CEB0, 0x2EBE0},  // Extension F
    {0x2EBF0, 0x2EE5D},  // Extension I
    {0x2F800, 0x2FA1D},  // CJK Compatibility Ideographs Supplement
    {0x30000, 0x3134A},  // Extension G
    {0x31350, 0x323AF},  // Extension H
};

}  // namespace

bool IsHan(char32_t cp) {
    // The first range whose last code point is not below cp is the only candidate.
    const auto it = std::lower_bound(std::begin(hanRanges), std::end(hanRanges), cp,
                                     [](const Range& r, char32_t c) { return r.last < c; });
    return it != std::end(hanRanges) && it->first <= cp;
}

}  // namespace platform
