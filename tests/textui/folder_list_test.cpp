/*
 * Checks the functions that turn a folder into the lines of a file chooser: splitting a mask
 * string, testing an entry against the masks, finding the nearest existing path and building the
 * listing. The listing test passes split masks straight on to the lister; the path and listing
 * tests work on real folders made in a temporary directory.
 */
#include "textui/folder_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace textui {
namespace {

using Lines = std::vector<std::string>;

// Comma and colon both separate, and empty pieces are dropped, so a string of separators gives the
// same empty list as no string.
TEST(FolderListTest, SplitMasks) {
    EXPECT_EQ(SplitMasks("*.txt,*.log:*.cfg"), (Lines{"*.txt", "*.log", "*.cfg"}));
    EXPECT_EQ(SplitMasks(",,,"), Lines{});
    EXPECT_EQ(SplitMasks(""), Lines{});
    EXPECT_EQ(SplitMasks(":a::b,"), (Lines{"a", "b"}));
}

// Folders fit whatever the masks say. A file fails when only folders are wanted; otherwise one
// matching mask is enough, and an empty list lets it in.
TEST(FolderListTest, FitsMasks) {
    // The entry as its parts: gcc 12 at -O2 takes a string member of a nested record in a
    // static table for maybe uninitialized.
    static const struct {
        const char* name;
        bool folder;
        Lines masks;
        bool foldersOnly;
        bool want;
    } cases[] = {
        {"bin", true, {"*.txt"}, false, true},
        {"bin", true, {}, true, true},
        {"a.txt", false, {"*"}, true, false},
        {"a.txt", false, {}, false, true},
        {"a.txt", false, {"*.log", "*.txt"}, false, true},
        {"a.log", false, {"*.txt"}, false, false},
        {"noext", false, {"*.*"}, false, true},
        {"a.c", false, {"?.[ch]"}, false, true},
        {"ab.c", false, {"?.[ch]"}, false, false},
        {"[", false, {"["}, false, true},
        {"a", false, {"[a"}, false, false},  // malformed class: no match
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsMasks(FolderEntry{c.name, c.folder}, c.masks, c.foldersOnly), c.want)
            << c.name;
}

// Climbs from the given path until something exists: a/missing/deeper ends at a. Repeated slashes,
// dots and a trailing slash are cleaned away.
TEST(FolderListTest, DetectPath) {
    kmtest::TempDir tmp;
    std::filesystem::create_directories(tmp / "a/b");
    kmtest::WriteFile(tmp / "a/file", "x");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    static const struct {
        std::string in;
        std::string want;  // relative to the temporary folder; "=" the working folder
    } cases[] = {
        {"a/b", "a/b"},
        {"a/missing/deeper", "a"},
        {"a//b/./../b/", "a/b"},
        {"a/file", "a/file"},  // only existence counts
        {"a/file/below", "a/file"},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectPath(tmp / c.in), tmp / c.want) << c.in;
    EXPECT_EQ(DetectPath(""), cwd);
    EXPECT_EQ(DetectPath("/km-missing-top/x/y"), "/");
}

// The parent entry leads, then folders with a slash, then files; masks drop files but not folders.
// The link to a folder counts as a file: no slash, and absent when only folders are wanted.
TEST(FolderListTest, ListingOrderKindsAndMasks) {
    kmtest::TempDir tmp;
    const std::string d = tmp / "d";
    for (const char* f : {"b", "A", ".hidden"}) std::filesystem::create_directories(d + "/" + f);
    for (const char* f : {"c.txt", "B.txt", "z.log", ".rc"}) kmtest::WriteFile(d + "/" + f, "");
    std::filesystem::create_directory_symlink(d + "/b", d + "/link");
    static const struct {
        const char* name;
        std::string masks;
        bool foldersOnly;
        Lines want;
    } cases[] = {
        {"all",
         "",
         false,
         {"..", ".hidden/", "A/", "b/", ".rc", "B.txt", "c.txt", "link", "z.log"}},
        {"masked", "*.txt", false, {"..", ".hidden/", "A/", "b/", "B.txt", "c.txt"}},
        {"folders only", "*", true, {"..", ".hidden/", "A/", "b/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderLines(d, SplitMasks(c.masks), c.foldersOnly), c.want) << c.name;
}

TEST(FolderListTest, TopOfTheTreeAndUnreadableFolder) {
    const Lines top = FolderLines("/", {}, true);
    ASSERT_FALSE(top.empty());
    EXPECT_NE(top.front(), "..");
    kmtest::TempDir tmp;
    // A missing folder, or a file in its place, gives just the parent entry, so there is still a
    // way up.
    EXPECT_EQ(FolderLines(tmp / "missing", {}, false), Lines{".."});
    kmtest::WriteFile(tmp / "file", "");
    EXPECT_EQ(FolderLines(tmp / "file", {}, false), Lines{".."});
}

}  // namespace
}  // namespace textui
