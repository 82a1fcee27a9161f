#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace platform {
namespace {

TEST(ToLowerTest, CodePoints) {
    static const struct {
        char32_t in, want;
    } cases[] = {
        {U'A', U'a'},        {U'Z', U'z'},        {U'[', U'['},        {U'a', U'a'},
        {0xC0, 0xE0},        {0xD7, 0xD7},        // multiplication sign between two runs
        {0x100, 0x101},      {0x101, 0x101},      // alternating block: only the upper ones move
        {0x12E, 0x12F},      {0x130, U'i'},       {0x1C5, 0x1C6},      // title-case digraph
        {0x3A3, 0x3C3},      {0x2126, 0x3C9},     // Ohm sign
        {0x400, 0x450},      {0x416, 0x436},      {0x10A0, 0x2D00},    {0x1E9E, 0xDF},
        {0x1F88, 0x1F80},    {0x24B6, 0x24D0},    {0xFF21, 0xFF41},    {0x10400, 0x10428},
        {0x1E900, 0x1E922},  {0x1E921, 0x1E943},  {0x1E922, 0x1E922},  {0x10FFFF, 0x10FFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<unsigned>(ToLower(c.in)), static_cast<unsigned>(c.want)) << std::hex << static_cast<unsigned>(c.in);
}

TEST(ToLowerTest, Texts) {
    static const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"Hello World/", "hello world/"},
        {"\xC3\x84" "BC Stra\xC3\x9F" "e", "\xC3\xA4" "bc stra\xC3\x9F" "e"},  // ÄBC Straße
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                             // ΣΑ
        {"\xE2\x84\xA6", "\xCF\x89"},                                         // Ω: 3 bytes to 2
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // bytes that are no UTF-8 stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(ToLower(std::string_view(c.in)), c.want) << c.in;
}

}  // namespace
}  // namespace platform
