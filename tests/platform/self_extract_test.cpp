/*
 * Checks the offset trailer from both sides: a number is turned into text, a text plus a file size
 * is turned back into a number or a fault, and a last test joins the two. The calls take strings
 * and sizes, so no file is needed. Tables hold the edge cases, and a failure is labelled by the
 * offset or by the row's description.
 */
#include "platform/self_extract.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace se = platform::selfextract;
using F = se::TrailerFault;

TEST(SelfExtract, FormatsThirteenDigitsAndALineFeed) {
    static const struct {
        uint64_t offset;
        std::string trailer;
    } cases[] = {
        {0, "0000000000000\n"},
        {3166675, "0000003166675\n"},
        {9999999999999, "9999999999999\n"},
        {10000000000000, ""},  // fourteen digits: no trailer
    };
    for (const auto& c : cases) EXPECT_EQ(se::FormatTrailer(c.offset), c.trailer) << c.offset;
}

// One rule for the installer and the packer's check: 13 digits, nothing else, then a line
// feed, and an offset no later than the trailer's start.
TEST(SelfExtract, ParsesOnlyWhatThePackerWrites) {
    // A trailer is 14 bytes long, so in a file of 21 bytes it starts at 21 - 14 = 7: offset 7 is
    // accepted, 8 is OutsideFile.
    static const struct {
        const char* what;
        std::string tail;
        uint64_t size;
        F fault;
        uint64_t offset;
    } cases[] = {
        {"packed", "0000003166675\n", 4000000, F::None, 3166675},
        {"empty archive right before the trailer", "0000000000007\n", 21, F::None, 7},
        {"offset into the trailer", "0000000000008\n", 21, F::OutsideFile, 8},
        {"plus sign", "+000000000007\n", 100, F::NotDigits, 0},
        {"minus sign", "-000000000000\n", 100, F::NotDigits, 0},
        {"blank padding", "            7\n", 100, F::NotDigits, 0},
        {"letter", "00000000050x3\n", 100, F::NotDigits, 0},
        {"zero bytes", std::string(14, '\0'), 100, F::NotDigits, 0},
        {"blank for the line feed", "0000000000007 ", 100, F::NoLineFeed, 7},
        {"carriage return", "0000000000007\r", 100, F::NoLineFeed, 7},
        {"file shorter than a trailer", "000000000007\n", 13, F::TooShort, 0},
        {"end not read", "", 100, F::TooShort, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const se::Trailer t = se::ParseTrailer(c.tail, c.size);
        EXPECT_EQ(t.fault, c.fault);
        // The offset is compared for these two results alone; the 7 in the NoLineFeed rows is not
        // checked.
        if (c.fault == F::None || c.fault == F::OutsideFile) {
            EXPECT_EQ(t.offset, c.offset);
        }
    }
}

TEST(SelfExtract, EveryFormattedTrailerParsesBack) {
    for (const uint64_t offset :
         {uint64_t(0), uint64_t(1), uint64_t(3166675), uint64_t(9999999999999)}) {
        // offset + 14 is the smallest file size that admits this offset: for 0, a file holding
        // just the trailer.
        const se::Trailer t = se::ParseTrailer(se::FormatTrailer(offset), offset + 14);
        EXPECT_EQ(t.fault, F::None) << offset;
        EXPECT_EQ(t.offset, offset);
    }
}

}  // namespace
