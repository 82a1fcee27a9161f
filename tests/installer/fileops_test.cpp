/*
 * Runs the installer's file helpers on real files in a fresh temporary folder per test: existence
 * queries, folder making and removal, file copies, and the check that a destination can take the
 * move. Results come back as an optional error text, so nullopt stands for success and failures
 * are matched by the parts of the text that matter. Cases that mount, limit file sizes or give up
 * privileges run in a child process, which reports one string for the parent to judge, so those
 * changes never reach the other tests.
 */
#include "installer/fileops.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "installer/move.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "tests/support/child.h"
#include "tests/support/manifest.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::IsLink;
using kmtest::Leftovers;
using kmtest::ModeOf;
using kmtest::ReadFile;
using kmtest::TempDir;
using kmtest::TreeOf;
using kmtest::WriteFile;
using ::testing::HasSubstr;

TEST(FileExist, OnlyDoesNotExistIsFalse) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    symlink("missing-target", (dir / "dangling").c_str());
    symlink("folder", (dir / "link").c_str());
    static const struct {
        const char* rel;
        bool exists;
    } cases[] = {
        {"file", true},
        {"folder", true},
        {"link", true},
        {"missing", false},
        {"missing/below", false},
        // The status query follows the link to nothing.
        {"dangling", false},
        // Not-a-folder is not does-not-exist: a path below a plain file "exists".
        {"file/below", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFileExist(dir / c.rel), c.exists) << c.rel;
        // The same expected value serves both queries: IsDirectoryExist asks only whether
        // something is there, so it answers true for the plain file too.
        EXPECT_EQ(IsDirectoryExist(dir / c.rel), c.exists) << c.rel;
    }
}

// A nullopt from CreateFolder means "no error to report", not "a folder is there now": a file of
// that name and a missing parent both give it.
TEST(CreateFolderTest, Oddities) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // Missing: made with mode 0755 (before the umask).
    mode_t old = umask(022);
    EXPECT_EQ(CreateFolder(dir / "new"), std::nullopt);
    // The mask belongs to the whole process, so it goes back at once, before a check can end the
    // test.
    umask(old);
    EXPECT_TRUE(S_ISDIR(ModeOf(dir / "new")));
    // Mask 022 clears only the write bits of group and others, which 0755 does not have, so the
    // mode arrives whole.
    EXPECT_EQ(ModeOf(dir / "new") & 0777, 0755u);
    // Something there, whatever it is: success, left alone.
    EXPECT_EQ(CreateFolder(dir / "file"), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "file"), "x");
    // Parent missing: success, nothing made.
    EXPECT_EQ(CreateFolder(dir / "no/parent"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "no"));
    // Below a plain file the status query fails otherwise: that error is reported.
    Error err = CreateFolder(dir / "file/below");
    ASSERT_TRUE(err.has_value());
    EXPECT_THAT(*err, HasSubstr("Not a directory"));
    EXPECT_THAT(*err, HasSubstr(dir / "file/below"));
}

TEST(RemoveTest, FolderGoesLinkTargetsStay) {
    TempDir dir;
    WriteFile(dir / "outside/keep", "keep");
    WriteFile(dir / "tree/a/b/c", "c");
    fs::create_directories(dir / "tree/empty");
    // A removal that followed this link while going down the tree would delete "outside/keep".
    symlink((dir / "outside").c_str(), (dir / "tree/a/to-outside").c_str());
    // Without root's override a folder of mode 0 can be neither listed nor emptied, so the removal
    // has to get past the mode to reach "c".
    chmod((dir / "tree/a/b").c_str(), 0);
    RemoveFolder(dir / "tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "outside/keep"), "keep");
    // Missing paths and failures are ignored.
    RemoveFolder(dir / "tree");
    RemoveFile(dir / "missing");
    RemoveFile(dir / "outside/keep");
    EXPECT_FALSE(fs::exists(dir / "outside/keep"));
}

TEST(CopyFileTest, CopiesDataAndPermissionBits) {
    TempDir dir;
    static const struct {
        mode_t mode;
        bool dstThere;
    } cases[] = {{0644, false}, {0750, true}, {0600, true}, {04755, false}};
    for (const auto& c : cases) {
        // The fill letter comes from the mode's last digit: 0644 gives 'e', 04755 gives 'f', while
        // 0750 and 0600 both give 'a'.
        const std::string data(200000, static_cast<char>('a' + (c.mode & 7)));
        WriteFile(dir / "src", data, c.mode);
        fs::remove(dir / "dst");
        // The existing destination starts with other permission bits, so the check below fails if
        // the copy keeps them instead of taking the source's.
        if (c.dstThere) WriteFile(dir / "dst", "old content that is longer", 0666);
        ASSERT_EQ(CopyFile(dir / "src", dir / "dst"), std::nullopt) << std::oct << c.mode;
        EXPECT_EQ(ReadFile(dir / "dst"), data);
        // The mask is 07777 rather than 0777 so that the set-user-ID bit of 04755 is compared as
        // well.
        EXPECT_EQ(ModeOf(dir / "dst") & 07777, c.mode) << std::oct << c.mode;
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(CopyFileTest, FailuresAreReportedAndLeaveTheDestination) {
    TempDir dir;
    WriteFile(dir / "src", "data");
    WriteFile(dir / "dst", "old");
    static const struct {
        const char* src;
        const char* dst;
        const char* errorPart;
    } cases[] = {
        {"missing", "dst", "open "},
        {"src", "no-folder/dst", "No such file or directory"},
        {".", "dst", "Is a directory"},
    };
    // The rows fail for different reasons: the source cannot be opened, the destination's folder
    // is missing, and the source is itself a folder. The old destination must outlive each of
    // them.
    for (const auto& c : cases) {
        Error err = CopyFile(dir / c.src, dir / c.dst);
        ASSERT_TRUE(err.has_value()) << c.src << " -> " << c.dst;
        EXPECT_THAT(*err, HasSubstr(c.errorPart));
        EXPECT_EQ(ReadFile(dir / "dst"), "old");
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(CopyFileTest, LinkAtTheDestinationIsReplacedNotWrittenThrough) {
    TempDir dir;
    WriteFile(dir / "src", "shipped");
    WriteFile(dir / "victim", "must stay");
    // Opening "dst" for writing would follow this link and overwrite "victim"; the copy must take
    // over the name instead.
    symlink((dir / "victim").c_str(), (dir / "dst").c_str());
    ASSERT_EQ(CopyFile(dir / "src", dir / "dst"), std::nullopt);
    EXPECT_FALSE(IsLink(dir / "dst"));
    EXPECT_EQ(ReadFile(dir / "dst"), "shipped");
    EXPECT_EQ(ReadFile(dir / "victim"), "must stay");
}

// A full disk met while copying: through a small tmpfs where this machine lets us mount one,
// and through a file-size limit everywhere.
TEST(FullDisk, CopyFileAndCrossDeviceMoveReportIt) {
    static const struct {
        const char* name;
        // Sets up the shortage inside the child; "" means it is in force, other text says why this
        // machine cannot do it.
        std::string (*prepare)(const std::string& target);
        const char* errorPart;
    } cases[] = {
        {"small tmpfs", kmtest::MountSmallTmpfs, "No space left on device"},
        {"file-size limit", kmtest::LimitFileSize, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / "target";
        fs::create_directories(target);
        const std::string big(1024 * 1024, 'd');
        WriteFile(dir / "big.db", big);
        WriteFile(dir / "tree/big", big);
        std::string result = kmtest::InChild([&]() -> std::string {
            if (std::string e = c.prepare(target); !e.empty()) return "SKIP " + e;
            std::string out;
            // Written after prepare, because a mount on the target hides whatever was put there
            // before.
            WriteFile(target + "/grafana.db", "old db");
            Error err = CopyFile(dir / "big.db", target + "/grafana.db");
            out += (err ? *err : "copy: no error") + "\n";
            if (ReadFile(target + "/grafana.db") != "old db") out += "destination damaged\n";
            // Under the file-size limit the target stays on the source's file system, where a move
            // is a rename that writes no file data and would not meet the limit.
            if (std::string(c.name) == "small tmpfs") {
                // A move onto another file system must copy, and meets the full disk.
                err = MoveFolder(dir / "tree", target + "/tree", nullptr, {});
                out += (err ? *err : "move: no error") + "\n";
            }
            for (const std::string& p : Leftovers(target)) out += "left behind: " + p + "\n";
            return out;
        });
        // Moves on to the next case instead of skipping the test, so the file-size limit is still
        // tried where mounting is refused.
        if (result.rfind("SKIP ", 0) == 0) {
            std::printf("[ skipped  ] %s: %s\n", c.name, result.c_str());
            continue;
        }
        EXPECT_THAT(result, HasSubstr("write " + target + "/grafana.db: " + c.errorPart));
        // Covers the copy and the move alike, since both report a missing failure with these
        // words.
        EXPECT_THAT(result, Not(HasSubstr("no error")));
        EXPECT_THAT(result, Not(HasSubstr("damaged")));
        EXPECT_THAT(result, Not(HasSubstr("left behind")));
        // The move failed before it removed anything.
        EXPECT_EQ(ReadFile(dir / "tree/big"), big);
    }
}

TEST(MadeFolders, EveryFolderMadeGoesAndNothingThatWasThere) {
    TempDir dir;
    WriteFile(dir / "was/mine.txt", "mine");
    std::vector<MadeFolder> made;
    ASSERT_EQ(CreateFolders(dir / "was/a/b/c", &made), std::nullopt);
    // "was" existed already, so only a, b and c are recorded, the outermost first.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].str_Path, dir / "was/a");
    EXPECT_EQ(made[2].str_Path, dir / "was/a/b/c");
    // A made folder goes with its contents, even those put in later.
    WriteFile(dir / "was/a/b/c/inside", "x");
    RemoveMadeFolders(made);
    EXPECT_FALSE(fs::exists(dir / "was/a"));
    EXPECT_EQ(ReadFile(dir / "was/mine.txt"), "mine");

    // A folder put in place of one that was made is not the run's: it stays.
    made.clear();
    ASSERT_EQ(CreateFolders(dir / "was/a/b", &made), std::nullopt);
    fs::rename(dir / "was/a", dir / "was/away");
    // The recorded path now leads to a different folder, so a removal that went by the path alone
    // would delete this file.
    WriteFile(dir / "was/a/theirs", "theirs");
    RemoveMadeFolders(made);
    EXPECT_EQ(ReadFile(dir / "was/a/theirs"), "theirs");

    // A file on the way is an error.
    made.clear();
    Error err = CreateFolders(dir / "was/mine.txt/sub", &made);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("Not a directory"));
    EXPECT_TRUE(made.empty());
}

TEST(WritableFolder, OnlyAFolderTheMoveCouldWriteInto) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    fs::create_directories(dir / "folder");
    EXPECT_EQ(CheckWritableFolder(dir / "folder"), std::nullopt);
    // The check tries the folder by making a probe folder in it, which must be gone afterwards.
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    Error err = CheckWritableFolder(dir / "file");
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("Not a directory"));
    EXPECT_TRUE(CheckWritableFolder(dir / "missing"));
    // Not even root can make a folder here, so this holds whichever user runs the tests.
    EXPECT_TRUE(CheckWritableFolder("/proc/sys"));
}

// An earlier run killed between the probe's mkdir and rmdir left its empty probe folder: the
// next check removes it, and nothing else that looks like one.
TEST(WritableFolder, RemovesTheProbeFoldersOfAKilledRun) {
    TempDir dir;
    const std::string dst = dir / "dst";
    // Only this one fits on all counts: number, dash, number in the name, a real folder, and
    // empty.
    fs::create_directories(dst + "/.kmprobe4242-0");
    fs::create_directories(dst + "/.kmprobe4242-1");
    WriteFile(dst + "/.kmprobe4242-1/file", "not empty");
    fs::create_directories(dst + "/.kmprobex-0");
    fs::create_directories(dst + "/.kmprobe77-");
    fs::create_directories(dir / "elsewhere");
    // The name fits and the target is empty, but it is a link: both link and target must stay.
    fs::create_directory_symlink(dir / "elsewhere", dst + "/.kmprobe7-0");
    EXPECT_EQ(CheckWritableFolder(dst), std::nullopt);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dst)) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{".kmprobe4242-1", ".kmprobex-0", ".kmprobe77-",
                                           ".kmprobe7-0"}));
    EXPECT_TRUE(fs::exists(dir / "elsewhere"));
}

// The move sets the old files aside beside the destination: a parent folder that refuses a new
// folder fails the check, with what to change, though the destination itself is writable.
TEST(WritableFolder, TheParentThatTakesTheSetAsideFolderIsProbedToo) {
    TempDir dir;
    const std::string parent = dir / "parent";
    const std::string dst = parent + "/K";
    fs::create_directories(dst);
    const std::string result = kmtest::InChild([&]() -> std::string {
        // Root may write into a folder whatever its mode, so 0555 would refuse nothing without
        // this. If it cannot be done, the reason becomes the result and the comparison below shows
        // it.
        if (std::string e = kmtest::DropFolderOverride(); !e.empty()) return e;
        chmod(parent.c_str(), 0555);
        Error err = CheckWritableFolder(dst);
        // Made writable again before the child ends, so that the temporary folder can be cleared
        // away.
        chmod(parent.c_str(), 0755);
        return err ? *err : "no error";
    });
    // Compared in full, because the text must name both folders and tell the user what to change.
    EXPECT_EQ(result, "cannot install into " + dst + ": the move sets the old files aside in " +
                          parent + ", which refuses a new folder (Permission denied). Make " +
                          parent +
                          " writable, or choose a folder whose parent folder is writable.");
    EXPECT_TRUE(fs::is_empty(dst));
}

}  // namespace
}  // namespace installer
