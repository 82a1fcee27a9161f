/*
 * Pins down which code points IsHan accepts by probing both sides of the places where its answer
 * changes. One table of code points and expected answers feeds one loop, so a new edge needs just
 * a new row.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IsHanTest, RangeEdges) {
    // A range shows up as accepted values with a refused one on either side: 0x2A6DF is accepted,
    // 0x2A6E0 is not. Some gaps are narrow and must not be merged away: 0x2E9A is refused between
    // 0x2E99 and 0x2E9B, and 0xFA6E and 0xFA6F between 0xFA6D and 0xFA70.
    static const struct {
        char32_t cp;
        bool want;
    } cases[] =
        {
            {U'a', false},    {0x3000, false},  {0x3005, true},
            {0x3006, false},  // ideographic space, iteration mark, closing mark
            {0x3007, true},   {0x3008, false},  {0x2E7F, false},
            {0x2E80, true},   {0x2E99, true},   {0x2E9A, false},
            {0x2E9B, true},   {0x2EF3, true},   {0x2EF4, false},
            {0x2F00, true},   {0x2FD5, true},   {0x2FD6, false},
            {0x3020, false},  {0x3021, true},   {0x3029, true},
            {0x302A, false},  {0x3037, false},  {0x3038, true},
            {0x303B, true},   {0x303C, false},  {0x3041, false},
            {0x30A2, false},  // hiragana and katakana are other scripts
            {0x33FF, false},  {0x3400, true},   {0x4DBF, true},
            {0x4DC0, false},  // hexagram symbols
            {0x4DFF, false},  {0x4E00, true},   {0x4E2D, true},
            {0x9FFF, true},   {0xA000, false},  {0xAC00, false},  // Yi, Hangul
            {0xF8FF, false},  {0xF900, true},   {0xFA6D, true},
            {0xFA6E, false},  {0xFA6F, false},  {0xFA70, true},
            {0xFAD9, true},   {0xFADA, false},  {0xFF21, false},
            {0x16FE1, false}, {0x16FE2, true},  {0x16FE3, true},
            {0x16FE4, false}, {0x16FF0, true},  {0x16FF1, true},
            {0x16FF2, false}, {0x1FFFF, false}, {0x20000, true},
            {0x2A6DF, true},  {0x2A6E0, false}, {0x2A6FF, false},
            {0x2A700, true},  {0x2B739, true},  {0x2B73A, false},
            {0x2B740, true},  {0x2B81D, true},  {0x2B81E, false},
            {0x2B820, true},  {0x2CEA1, true},  {0x2CEA2, false},
            {0x2CEB0, true},  {0x2EBE0, true},  {0x2EBE1, false},
            {0x2EBF0, true},  {0x2EE5D, true},  {0x2EE5E, false},
            {0x2F7FF, false}, {0x2F800, true},  {0x2FA1D, true},
            {0x2FA1E, false}, {0x2FFFF, false}, {0x30000, true},
            {0x3134A, true},  {0x3134B, false}, {0x31350, true},
            {0x323AF, true},  {0x323B0, false}, {0x10FFFF, false},
            {0, false},       {0xFFFD, false},
        };
    // The cast makes a failure print the code point as a number, and std::hex gives it the table's
    // notation, such as 2e9a.
    for (const auto& c : cases)
        EXPECT_EQ(IsHan(c.cp), c.want) << std::hex << static_cast<unsigned>(c.cp);
}

}  // namespace
}  // namespace platform
