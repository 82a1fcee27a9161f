/*
 * Compares path functions with tables of inputs and expected results. A loop hands each row to the
 * function and prints the row's input on a mismatch, so a failure names its row. The expected
 * results follow from the text alone, so no row needs a file to exist.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace platform::path {
namespace {

TEST(PathClean, Table) {
    // A ".." removes the name before it. With no name left it stays in a relative path and
    // vanishes at the root: "a/../.." becomes "..", but "/a/b/../../.." becomes "/".
    static const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a", "a"},
        {"a/", "a"},
        {"a//b", "a/b"},
        {"a/./b/.", "a/b"},
        {"./a", "a"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"../a/../..", "../.."},
        {"a/b/../../c", "c"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"/usr/local/Kestrelmount/", "/usr/local/Kestrelmount"},
        {"/usr/local//Kestrelmount/./sqlite", "/usr/local/Kestrelmount/sqlite"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {"..a/b", "..a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.out) << "Clean(\"" << c.in << "\")";
}

TEST(PathJoin, Table) {
    // Empty parts are skipped and a later part's leading slash does not restart the path. The
    // result is cleaned: "a" and "../b" make "a/../b", then "b".
    static const struct {
        const char* a;
        const char* b;
        const char* out;
    } cases[] = {
        {"", "", ""},
        {"a", "", "a"},
        {"", "b", "b"},
        {"/", "b", "/b"},
        {"a", "b", "a/b"},
        {"a/", "/b", "a/b"},
        {"/usr/local/Kestrelmount/", "sqlite/Kestrelmount.db",
         "/usr/local/Kestrelmount/sqlite/Kestrelmount.db"},
        {"dest", "InfluxDB/data", "dest/InfluxDB/data"},
        {"a", "../b", "b"},
        {"a", "..", "."},
        {"", "/etc/init.d", "/etc/init.d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Join(c.a, c.b), c.out) << "Join(\"" << c.a << "\", \"" << c.b << "\")";
    }
    EXPECT_EQ(Join("/tmp/root", "", "/etc/init.d"), "/tmp/root/etc/init.d");
}

TEST(PathParentAndBase, Table) {
    // A trailing slash counts for Parent but not for Base: "a/b/" gives "a/b" and "b".
    static const struct {
        const char* in;
        const char* parent;
        const char* base;
    } cases[] = {
        {"", ".", "."},     {"a", ".", "a"},
        {"/", "/", "/"},    {"/a", "/", "a"},
        {"a/b", "a", "b"},  {"a/b/", "a/b", "b"},
        {"a//b", "a", "b"}, {"/usr/local/Kestrelmount", "/usr/local", "Kestrelmount"},
        {"./a", ".", "a"},  {"../a", "..", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parent(c.in), c.parent) << "Parent(\"" << c.in << "\")";
        EXPECT_EQ(Base(c.in), c.base) << "Base(\"" << c.in << "\")";
    }
}

// The rule both the extraction and the packer apply to link targets.
TEST(PathLinkStaysInside, Table) {
    static const struct {
        const char* target;
        // Levels that leading ".." parts may use up: "..//../x" needs two. A ".." after a name is
        // refused even with levels to spare.
        std::size_t depth;
        bool inside;
    } cases[] = {
        {"lib.so.1", 0, true}, {"./a/b", 0, true},   {"../x", 1, true},
        {"../../x", 1, false}, {"../x", 0, false},   {"/etc/passwd", 5, false},
        {"", 3, false},        {"a/../b", 3, false}, {"../a/..", 2, false},
        {"..//../x", 2, true}, {"a/b/c/", 0, true},  {"..", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkStaysInside(c.target, c.depth), c.inside)
            << "\"" << c.target << "\" at depth " << c.depth;
    // The explicit length keeps the zero byte in the view; a plain literal would end at "a".
    EXPECT_FALSE(LinkStaysInside(std::string_view("a\0b", 3), 1));
}

}  // namespace
}  // namespace platform::path
