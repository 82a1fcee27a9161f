#include "installer/move.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "installer/move_journal.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "tests/support/child.h"
#include "tests/support/manifest.h"
#include "tests/support/scratch_fs.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// What an upgrade keeps, as the installer names it to the recovery.
const std::vector<std::string> kPreserved = {"sqlite", "Log", "conf", "InfluxDB/data"};
using kmtest::DropFolderOverride;
using kmtest::IsLink;
using kmtest::Leftovers;
using kmtest::ModeOf;
using kmtest::ReadFile;
using kmtest::TempDir;
using kmtest::TreeOf;
using kmtest::WriteFile;
using ::testing::HasSubstr;

ino_t InodeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

// A source tree and an installed destination tree, as an upgrade meets them.
struct Trees {
    Trees() {
        WriteFile(src + "/bin/WatchKestrelmount", "new watch", 0755);
        WriteFile(src + "/bin/only-new", "only new");
        WriteFile(src + "/sqlite/Kestrelmount.db", "shipped empty db");
        WriteFile(src + "/InfluxDB/data/series", "shipped series");
        WriteFile(src + "/InfluxDB/bin/influxd", "new influxd", 0755);
        WriteFile(src + "/top-file", "new top");
        symlink("bin/WatchKestrelmount", (src + "/watch-link").c_str());
        fs::create_directories(src + "/empty");

        WriteFile(dst + "/bin/WatchKestrelmount", "old watch", 0755);
        WriteFile(dst + "/bin/only-old", "only old");
        WriteFile(dst + "/sqlite/Kestrelmount.db", "user db");
        WriteFile(dst + "/InfluxDB/data/series", "user series");
        WriteFile(dst + "/InfluxDB/bin/influxd", "old influxd", 0755);
    }

    std::vector<std::string> Except(const std::string& dest) {
        return {platform::path::Join(dest, "sqlite"), platform::path::Join(dest, "Log"),
                platform::path::Join(dest, "conf"), platform::path::Join(dest, "InfluxDB/data")};
    }

    TempDir dir;
    std::string src = dir / "KestrelmountTemp";
    std::string dst = dir / "usr/local/Kestrelmount";
};

class MoveTest : public ::testing::Test, protected Trees {};

TEST_F(MoveTest, MissingSourceIsSuccessAndMakesNothing) {
    EXPECT_EQ(CopyFolder(dir / "missing", dir / "made", nullptr, {}), std::nullopt);
    EXPECT_EQ(MoveFolder(dir / "missing", dir / "made", nullptr, {}), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(UpgradeMove, KeepsPreservedPathsAndMergesTheRest) {
    // A destination given with a trailing "/" still meets the (cleaned) exception list.
    for (const char* suffix : {"", "/", "//"}) {
        SCOPED_TRACE(std::string("destination given with suffix \"") + suffix + "\"");
        Trees t;
        const std::string& src = t.src;
        const std::string& dst = t.dst;
        std::vector<std::tuple<int, int, std::string>> calls;
        ASSERT_EQ(
            MoveFolder(
                src, dst + suffix,
                [&](int i, int n, const std::string& name) { calls.emplace_back(i, n, name); },
                t.Except(dst)),
            std::nullopt);

        EXPECT_FALSE(fs::exists(src));
        EXPECT_EQ(ReadFile(dst + "/sqlite/Kestrelmount.db"), "user db");
        EXPECT_EQ(ReadFile(dst + "/InfluxDB/data/series"), "user series");
        EXPECT_EQ(ReadFile(dst + "/InfluxDB/bin/influxd"), "new influxd");
        EXPECT_EQ(ReadFile(dst + "/bin/WatchKestrelmount"), "new watch");
        EXPECT_EQ(ReadFile(dst + "/bin/only-new"), "only new");
        EXPECT_EQ(ReadFile(dst + "/bin/only-old"), "only old");
        EXPECT_EQ(ReadFile(dst + "/top-file"), "new top");
        EXPECT_TRUE(fs::is_directory(dst + "/empty"));
        ASSERT_TRUE(IsLink(dst + "/watch-link"));
        EXPECT_EQ(fs::read_symlink(dst + "/watch-link"), "bin/WatchKestrelmount");

        // One call per top-level entry but the skipped "sqlite"; the count and the indexes
        // still include it.
        const int listed = 6;
        std::set<std::string> names;
        std::set<int> indexes;
        for (const auto& [i, count, name] : calls) {
            EXPECT_EQ(count, listed);
            indexes.insert(i);
            names.insert(name);
        }
        EXPECT_EQ(names,
                  (std::set<std::string>{"bin", "InfluxDB", "top-file", "watch-link", "empty"}));
        EXPECT_EQ(calls.size(), 5u);
        EXPECT_EQ(indexes.size(), 5u);
        EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
        EXPECT_LT(*indexes.rbegin(), listed);
    }
}

TEST_F(MoveTest, FreshMoveCreatesDestinationWithParentsAndSourceModes) {
    fs::remove_all(dst);
    chmod((src + "/InfluxDB").c_str(), 0750);
    mode_t old = umask(022);
    Error err = MoveFolder(src, dst, nullptr, {});
    umask(old);
    ASSERT_EQ(err, std::nullopt);
    EXPECT_EQ(ReadFile(dst + "/sqlite/Kestrelmount.db"), "shipped empty db");
    EXPECT_EQ(ModeOf(dst + "/InfluxDB") & 0777, 0750u);
    EXPECT_EQ(ModeOf(dst + "/bin/WatchKestrelmount") & 0777, 0755u);
    EXPECT_FALSE(fs::exists(src));
}

TEST_F(MoveTest, SameFileSystemMovesAreRenames) {
    const ino_t before = InodeOf(src + "/bin/only-new");
    ASSERT_EQ(MoveFolder(src, dst, nullptr, {}), std::nullopt);
    EXPECT_EQ(InodeOf(dst + "/bin/only-new"), before);
}

TEST_F(MoveTest, FileOntoFolderStopsTheMoveAndKeepsTheSource) {
    fs::create_directories(dst + "/top-file");
    Error err = MoveFolder(src, dst, nullptr, {});
    ASSERT_TRUE(err.has_value());
    EXPECT_THAT(*err, HasSubstr("rename"));
    EXPECT_THAT(*err, HasSubstr("top-file"));
    EXPECT_EQ(ReadFile(src + "/top-file"), "new top");
}

TEST_F(MoveTest, FolderThatCannotBeListedIsReportedAndNothingDeleted) {
    WriteFile(src + "/locked/inner/file", "locked data");
    const std::set<std::string> before = TreeOf(src);
    std::string result = kmtest::InChild([&]() -> std::string {
        if (std::string e = DropFolderOverride(); !e.empty()) return e;
        chmod((src + "/locked").c_str(), 0);
        Error err = MoveFolder(src, dst, nullptr, {});
        chmod((src + "/locked").c_str(), 0755);
        return err ? *err : "no error";
    });
    EXPECT_THAT(result, HasSubstr("open " + src + "/locked: Permission denied"));
    // What moved is in the destination, the rest (the locked folder above all) still in the
    // source: nothing is lost.
    EXPECT_EQ(ReadFile(src + "/locked/inner/file"), "locked data");
    for (const std::string& rel : before) {
        if (rel.back() == '/') continue;
        EXPECT_TRUE(fs::exists(fs::symlink_status(src + "/" + rel)) ||
                    fs::exists(fs::symlink_status(dst + "/" + rel)))
            << rel << " was lost";
    }
}

TEST(CrossDevice, MoveToAnotherFileSystemCopiesAndRemovesTheSource) {
    TempDir dst("");
    TempDir src("/dev/shm");
    struct stat a, b;
    ASSERT_EQ(stat(src.Path().c_str(), &a), 0);
    ASSERT_EQ(stat(dst.Path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and the temporary folder share a device";

    const std::string from = src / "KestrelmountTemp";
    const std::string to = dst / "Kestrelmount";
    WriteFile(from + "/WatchKestrelmount", "#!/bin/sh\n", 0751);
    // Set-user-ID and set-group-ID bits survive the copy (an owner change after the mode would
    // clear them).
    WriteFile(from + "/bin/setuid", "#!/bin/sh\n", 04755);
    WriteFile(from + "/bin/setgid", "#!/bin/sh\n", 02755);
    WriteFile(from + "/Service/grafana/grafana.db", std::string(300000, 'g'), 0640);
    WriteFile(from + "/sqlite/Kestrelmount.db", "shipped");
    fs::create_directories(from + "/Log");
    // The longest name a folder can hold: the working copy beside it must still have a name.
    const std::string longName(255, 'n');
    WriteFile(from + "/" + longName, "long");
    symlink("Service/grafana/grafana.db", (from + "/db-link").c_str());
    symlink("/nonexistent/target", (from + "/dangling").c_str());
    WriteFile(to + "/sqlite/Kestrelmount.db", "user db");
    WriteFile(to + "/Service/grafana/grafana.db", "older");
    WriteFile(dst / "victim", "must stay");
    // An old link in the destination is replaced, not written through.
    symlink((dst / "victim").c_str(), (to + "/WatchKestrelmount").c_str());

    std::vector<std::string> names;
    ASSERT_EQ(
        MoveFolder(from, to, [&](int, int, const std::string& name) { names.push_back(name); },
                   {platform::path::Join(to, "sqlite")}),
        std::nullopt);
    EXPECT_FALSE(fs::exists(from));
    // The top-level entries moved, and the entries inside the folders copied file by file.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"Log",
                                  "Service",
                                  "Service/grafana",
                                  "Service/grafana/grafana.db",
                                  "WatchKestrelmount",
                                  "bin",
                                  "bin/setgid",
                                  "bin/setuid",
                                  "dangling",
                                  "db-link",
                                  longName};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(ModeOf(to + "/bin/setuid") & 07777, 04755u);
    EXPECT_EQ(ModeOf(to + "/bin/setgid") & 07777, 02755u);
    EXPECT_EQ(ReadFile(to + "/" + longName), "long");
    EXPECT_EQ(ReadFile(to + "/WatchKestrelmount"), "#!/bin/sh\n");
    EXPECT_EQ(ModeOf(to + "/WatchKestrelmount") & 07777, 0751u);
    EXPECT_EQ(ReadFile(to + "/Service/grafana/grafana.db"), std::string(300000, 'g'));
    EXPECT_EQ(ModeOf(to + "/Service/grafana/grafana.db") & 07777, 0640u);
    EXPECT_EQ(ReadFile(to + "/sqlite/Kestrelmount.db"), "user db");
    EXPECT_TRUE(fs::is_directory(to + "/Log"));
    ASSERT_TRUE(IsLink(to + "/db-link"));
    EXPECT_EQ(fs::read_symlink(to + "/db-link"), "Service/grafana/grafana.db");
    ASSERT_TRUE(IsLink(to + "/dangling"));
    EXPECT_EQ(fs::read_symlink(to + "/dangling"), "/nonexistent/target");
    EXPECT_EQ(ReadFile(dst / "victim"), "must stay");
    EXPECT_TRUE(Leftovers(dst.Path()).empty());
}

// A link put at the move's source, or in place of one of its folders while the move runs, is
// never followed: what it points to stays where it is and does not reach the destination.
// Across file systems a folder is copied file by file, which takes long: every entry is
// reported before it is moved, the folders' own entries included, and the share of the bar
// (index of count) only grows.
TEST(MoveAcrossFileSystems, EveryEntryIsReportedBeforeItIsMoved) {
    TempDir dst("");
    TempDir src("/dev/shm");
    struct stat a, b;
    ASSERT_EQ(::stat(dst.Path().c_str(), &a), 0);
    ASSERT_EQ(::stat(src.Path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
    const std::string from = src / "KestrelmountTemp";
    const std::string to = dst / "Kestrelmount";
    for (const char* f : {"bin/a", "bin/b", "lib/x/y", "lib/x/z", "lib/w", "top"})
        WriteFile(from + "/" + f, f);
    std::vector<std::string> names;
    std::vector<std::string> already;
    double last = -1;
    const auto progress = [&](int i, int n, const std::string& name) {
        names.push_back(name);
        if (fs::exists(fs::symlink_status(to + "/" + name)) && !fs::is_directory(to + "/" + name))
            already.push_back(name);
        ASSERT_LT(i, n);
        const double share = double(i) / double(n);
        EXPECT_GE(share, last) << name;
        last = share;
    };
    ASSERT_EQ(MoveFolder(from, to, progress, {}), std::nullopt);
    EXPECT_THAT(already, ::testing::IsEmpty());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bin", "bin/a", "bin/b", "lib", "lib/w", "lib/x",
                                               "lib/x/y", "lib/x/z", "top"}));
    EXPECT_EQ(ReadFile(to + "/lib/x/z"), "lib/x/z");
}

TEST(MoveLinks, LinkAtTheSourceIsNotFollowed) {
    static const struct {
        const char* what;
        const char* srcBase;  // "" for the temporary folder, or another file system
        bool sourceIsLink;    // else a folder is swapped for a link after the first entry
    } cases[] = {
        {"source is a link", "", true},
        {"folder becomes a link during the move", "", false},
        {"source is a link, across file systems", "/dev/shm", true},
        {"folder becomes a link, across file systems", "/dev/shm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dst("");
        TempDir src(c.srcBase);
        WriteFile(dst / "outside/planted", "planted");
        const std::string from = src / "KestrelmountTemp";
        const std::string to = dst / "Kestrelmount";
        std::function<void(int, int, const std::string&)> progress;
        if (c.sourceIsLink) {
            ASSERT_EQ(symlink((dst / "outside").c_str(), from.c_str()), 0);
        } else {
            WriteFile(from + "/a/file", "a");
            WriteFile(from + "/b/file", "b");
            progress = [&, swapped = false](int, int, const std::string& name) mutable {
                if (swapped) return;
                swapped = true;
                const std::string other = from + (name == "a" ? "/b" : "/a");
                if (!fs::is_directory(other) || fs::is_symlink(other)) return;
                fs::rename(other, src / "moved-away");
                ASSERT_EQ(symlink((dst / "outside").c_str(), other.c_str()), 0);
            };
        }
        Error err = MoveFolder(from, to, progress, {});
        ASSERT_TRUE(err);
        EXPECT_THAT(*err, HasSubstr("symbolic link"));
        EXPECT_EQ(ReadFile(dst / "outside/planted"), "planted");
        EXPECT_FALSE(fs::exists(to + "/planted"));
        EXPECT_FALSE(fs::exists(to + "/a/planted"));
        EXPECT_FALSE(fs::exists(to + "/b/planted"));
    }
}

}  // namespace
}  // namespace installer

namespace installer {
namespace {

// The move from a held folder reads it through its descriptor only: a folder given its name
// before the move is refused, one given it during the move is never read, and the held folder's
// name is removed only while it leads there.
TEST(MoveHeld, FolderSwappedUnderTheNameIsNeverRead) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "swapped during the move" : "swapped before the move");
        TempDir dir;
        const std::string from = dir / "KestrelmountTemp";
        const std::string to = dir / "Kestrelmount";
        WriteFile(from + "/a/file", "a");
        WriteFile(from + "/b/file", "b");
        platform::UniqueFd held(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.Valid());
        auto swap = [&] {
            fs::rename(from, dir / "away");
            WriteFile(from + "/a/planted", "planted");
            WriteFile(from + "/b/planted", "planted");
            WriteFile(from + "/planted", "planted");
        };
        if (!during) swap();
        bool swapped = !during;
        Error err = MoveFolderFrom(held.Get(), from, to,
                                   [&](int, int, const std::string&) {
                                       if (!swapped) swap();
                                       swapped = true;
                                   },
                                   {});
        ASSERT_TRUE(err);
        EXPECT_THAT(*err, HasSubstr(from));
        EXPECT_THAT(*err, HasSubstr("replaced"));
        for (const std::string& p : TreeOf(to))
            EXPECT_EQ(p.find("planted"), std::string::npos) << p;
        // What was planted stays where it was put.
        EXPECT_EQ(ReadFile(from + "/planted"), "planted");
        if (during) {
            // The held folder is left empty; the failed move took back what it had installed.
            EXPECT_TRUE(fs::is_empty(dir / "away"));
            EXPECT_TRUE(fs::is_empty(to));
        } else {
            EXPECT_FALSE(fs::exists(to));
        }
    }
}

TEST(MoveHeld, HeldFolderIsMovedAndRemoved) {
    TempDir dir;
    const std::string from = dir / "KestrelmountTemp";
    WriteFile(from + "/sqlite/kept.db", "kept");
    WriteFile(from + "/bin/server", "server");
    platform::UniqueFd held(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    // The listing a clean-up makes after the move's own still sees every entry.
    ASSERT_EQ(MoveFolderFrom(held.Get(), from, dir / "dest",
                             [&](int, int, const std::string& n) { names.push_back(n); },
                             {dir / "dest/sqlite"}),
              std::nullopt);
    EXPECT_EQ(names, std::vector<std::string>{"bin"});
    EXPECT_EQ(ReadFile(dir / "dest/bin/server"), "server");
    EXPECT_FALSE(fs::exists(dir / "dest/sqlite"));
    EXPECT_FALSE(fs::exists(from));
}

// A richer destination for the all-or-nothing move: modes, links, files the archive does not
// have, and a preserved folder.
struct UpgradeTrees : Trees {
    UpgradeTrees() {
        WriteFile(src + "/bin/tool", "new tool", 0750);
        WriteFile(src + "/lib/deep/inner/lib.so", "new lib", 0644);
        WriteFile(src + "/conf/app.conf", "shipped conf");
        symlink("bin/tool", (src + "/tool-link").c_str());
        WriteFile(dst + "/bin/tool", "old tool", 0700);
        WriteFile(dst + "/lib/deep/old.so", "old lib", 0600);
        WriteFile(dst + "/top-file", "old top", 0640);
        WriteFile(dst + "/conf/app.conf", "customer conf", 0600);
        symlink("old-target", (dst + "/tool-link").c_str());
        symlink("bin/only-old", (dst + "/watch-link").c_str());
        chmod((dst + "/lib").c_str(), 0750);
    }
    Error Move(const MoveStep& step) { return MoveFolder(src, dst, nullptr, Except(dst), step); }
};

// The number of entries the move of t (trees with a Move(step)) puts in place.
template <class Trees>
int StepsOf(Trees& t) {
    int n = 0;
    EXPECT_EQ(t.Move([&](const std::string&) -> Error {
        ++n;
        return std::nullopt;
    }),
              std::nullopt);
    return n;
}

// Runs the move of t in a child that ends at its i_KillAt-th entry, as a power cut would: ""
// when it did, else how the move ended.
template <class Trees>
std::string CutAtEntry(Trees& t, int i_KillAt) {
    return kmtest::InChild([&]() -> std::string {
        int n = 0;
        Error err = t.Move([&](const std::string&) -> Error {
            if (++n == i_KillAt) _exit(0);
            return std::nullopt;
        });
        return err ? *err : "completed";
    });
}

TEST(MoveRollback, FailureAnywhereLeavesTheDestinationAsItWas) {
    int steps = 0;
    {
        UpgradeTrees t;
        steps = StepsOf(t);
    }
    ASSERT_GT(steps, 4);
    static const struct {
        const char* name;
        int failAt;  // the entry (from 1) whose step fails; 0: a folder stands in the way
    } cases[] = {
        {"at the first entry", 1}, {"after the first replaced entry", 2}, {"in the middle", -2},
        {"on the last entry", -1}, {"a folder where a file goes", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeTrees t;
        if (c.failAt == 0) {
            fs::remove(t.dst + "/top-file");
            WriteFile(t.dst + "/top-file/inside", "in the way");
        }
        const int failAt = c.failAt == -1 ? steps : c.failAt == -2 ? steps / 2 : c.failAt;
        const auto before = kmtest::Manifest(t.dst);
        const ino_t dbInode = InodeOf(t.dst + "/sqlite/Kestrelmount.db");
        int n = 0;
        Error err = t.Move([&](const std::string& rel) -> Error {
            if (++n == failAt) return "injected failure at " + rel;
            return std::nullopt;
        });
        ASSERT_TRUE(err);
        if (c.failAt != 0) {
            EXPECT_THAT(*err, HasSubstr("injected failure at"));
        } else {
            EXPECT_THAT(*err, HasSubstr("rename"));
        }
        EXPECT_EQ(kmtest::Manifest(t.dst), before);
        EXPECT_EQ(InodeOf(t.dst + "/sqlite/Kestrelmount.db"), dbInode);
        EXPECT_THAT(Leftovers(t.dir.Path()), ::testing::IsEmpty());
    }
}

TEST(MoveRollback, SuccessReplacesAndLeavesNoSetAsideFolder) {
    UpgradeTrees t;
    const auto before = kmtest::Manifest(t.dst);
    ASSERT_EQ(t.Move(nullptr), std::nullopt);
    EXPECT_EQ(ReadFile(t.dst + "/bin/tool"), "new tool");
    EXPECT_EQ(ModeOf(t.dst + "/bin/tool") & 07777, 0750u);
    EXPECT_EQ(fs::read_symlink(t.dst + "/tool-link"), "bin/tool");
    EXPECT_EQ(ReadFile(t.dst + "/lib/deep/old.so"), "old lib");
    EXPECT_EQ(ReadFile(t.dst + "/conf/app.conf"), "customer conf");
    EXPECT_EQ(kmtest::Manifest(t.dst).at("sqlite/Kestrelmount.db"),
              before.at("sqlite/Kestrelmount.db"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    EXPECT_THAT(Leftovers(t.dir.Path()), ::testing::IsEmpty());
}

// A nested mount in the destination: entries below it cannot be renamed into the set-aside
// folder (EXDEV). The move stops with an error saying so and the destination is as it was.
TEST(MoveRollback, SetAsideRefusedByTheFileSystemStopsTheMoveWhole) {
    UpgradeTrees t;
    std::map<std::string, std::string> before, after;
    std::string result = kmtest::InChild([&]() -> std::string {
        if (std::string e = kmtest::MountSmallTmpfs(t.dst + "/bin"); !e.empty()) return "SKIP " + e;
        WriteFile(t.dst + "/bin/WatchKestrelmount", "old watch", 0755);
        WriteFile(t.dst + "/bin/tool", "old tool", 0700);
        before = kmtest::Manifest(t.dst);
        Error err = t.Move(nullptr);
        std::string out = err ? *err : "no error";
        if (kmtest::Manifest(t.dst) != before) out += "\ndestination changed";
        if (!Leftovers(t.dir.Path()).empty()) out += "\nleft behind";
        return out;
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_THAT(result, HasSubstr("cannot set " + t.dst + "/bin/"));
    EXPECT_THAT(result, HasSubstr("nothing of the installation is replaced"));
    EXPECT_THAT(result, Not(HasSubstr("destination changed")));
    EXPECT_THAT(result, Not(HasSubstr("left behind")));
}

// A destination that is a mount of its own on the same file system (a bind mount shares the
// device number with its parent): the old files are set aside inside it, and the upgrade goes
// through instead of failing on a rename across mounts.
TEST(MoveRollback, ADestinationBindMountedFromItsOwnFileSystemIsUpgraded) {
    UpgradeTrees t;
    std::string result = kmtest::InChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(t.dst.c_str(), t.dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "SKIP no bind mount here";
        if (SetAsideFolder(t.dst) != t.dst + "/" + SET_ASIDE_INSIDE) return "set aside beside";
        Error err = t.Move(nullptr);
        std::string out = err ? *err : "";
        if (ReadFile(t.dst + "/bin/tool") != "new tool") out += "\nnot replaced";
        if (ReadFile(t.dst + "/conf/app.conf") != "customer conf") out += "\nconf changed";
        if (fs::exists(fs::symlink_status(SetAsideFolder(t.dst)))) out += "\nset-aside left";
        return out;
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// A real fault: the destination's file system fills while the move copies the new files onto it
// from the working folder's. The old files set aside need no room; they all come back.
TEST(MoveRollback, FullDiskDuringTheMoveLeavesTheDestinationAsItWas) {
    UpgradeTrees t;
    WriteFile(t.src + "/lib/big.so", std::string(512 * 1024, 'b'));
    const std::string top = t.dir / "usr/local";
    std::string result = kmtest::InChild([&]() -> std::string {
        if (std::string e = kmtest::MountSmallTmpfs(top); !e.empty()) return "SKIP " + e;
        WriteFile(t.dst + "/bin/WatchKestrelmount", "old watch", 0755);
        WriteFile(t.dst + "/bin/only-old", "only old");
        WriteFile(t.dst + "/bin/tool", "old tool", 0700);
        WriteFile(t.dst + "/top-file", "old top", 0640);
        WriteFile(t.dst + "/sqlite/Kestrelmount.db", "user db");
        symlink("old-target", (t.dst + "/tool-link").c_str());
        const auto before = kmtest::Manifest(t.dst);
        Error err = t.Move(nullptr);
        std::string out = err ? *err : "no error";
        if (kmtest::Manifest(t.dst) != before) out += "\ndestination changed";
        for (const std::string& p : Leftovers(top)) out += "\nleft behind: " + p;
        return out;
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_THAT(result, HasSubstr("No space left on device"));
    EXPECT_THAT(result, Not(HasSubstr("destination changed")));
    EXPECT_THAT(result, Not(HasSubstr("left behind")));
}

// What a move killed part-way (a power cut) leaves is finished by the next run: without the
// journal's "complete" the destination is put back, with it only the set-aside folder goes.
TEST(MoveRollback, InterruptedMoveIsFinishedByTheNextRun) {
    int steps = 0;
    {
        UpgradeTrees t;
        steps = StepsOf(t);
    }
    for (int killAt : {2, steps / 2, steps}) {
        SCOPED_TRACE("killed at entry " + std::to_string(killAt));
        UpgradeTrees t;
        const auto before = kmtest::Manifest(t.dst);
        ASSERT_EQ(CutAtEntry(t, killAt), "");
        ASSERT_TRUE(fs::is_directory(SetAsideFolder(t.dst)));
        ASSERT_NE(kmtest::Manifest(t.dst), before);

        MoveLeftover found = MoveLeftover::None;
        EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, MoveLeftover::Restored);
        EXPECT_EQ(kmtest::Manifest(t.dst), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
        // Nothing left: a second look finds nothing.
        EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, MoveLeftover::None);
    }
}

// A file copied across file systems is written under a working name beside its place and then
// renamed. A move cut off in between (here by the file-size limit's signal, in the middle of a
// large file) leaves that file too: the next run removes it with the rest of the move.
TEST(MoveRollback, CopyCutOffMidwayLeavesNoWorkingFileAfterTheNextRun) {
    UpgradeTrees t;
    WriteFile(t.src + "/lib/big.so", std::string(512 * 1024, 'b'));
    const std::string top = t.dir / "usr/local";
    std::string result = kmtest::InChild([&]() -> std::string {
        // The destination on a file system of its own, so that the move copies.
        if (std::string e = kmtest::MountTmpfs(top, "size=4m"); !e.empty()) return "SKIP " + e;
        WriteFile(t.dst + "/bin/tool", "old tool", 0700);
        WriteFile(t.dst + "/lib/deep/old.so", "old lib", 0600);
        WriteFile(t.dst + "/top-file", "old top", 0640);
        symlink("old-target", (t.dst + "/tool-link").c_str());
        const auto before = kmtest::Manifest(t.dst);
        const std::string cut = kmtest::InChild([&]() -> std::string {
            signal(SIGXFSZ, SIG_DFL);
            rlimit lim{256 * 1024, 256 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return "setrlimit";
            Error err = t.Move(nullptr);
            return err ? *err : "completed";
        });
        std::string out;
        if (cut.find("[child ended") == std::string::npos) out += "not cut off: " + cut + "\n";
        MoveLeftover found = MoveLeftover::None;
        if (Error err = FinishInterruptedMove(t.dst, &found, kPreserved)) out += *err + "\n";
        if (found != MoveLeftover::Restored) out += "not restored\n";
        const auto after = kmtest::Manifest(t.dst);
        for (const auto& [path, what] : after) {
            auto it = before.find(path);
            if (it == before.end())
                out += "added: " + path + "\n";
            else if (it->second != what)
                out += "changed: " + path + "\n";
        }
        for (const auto& [path, what] : before) {
            if (!after.count(path)) out += "missing: " + path + "\n";
        }
        for (const std::string& p : Leftovers(top)) out += "left behind: " + p + "\n";
        return out;
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST(MoveRollback, CompletedMoveLeftoverIsOnlyRemoved) {
    static const struct {
        const char* name;
        const char* journal;
        MoveLeftover found;
    } cases[] = {
        {"complete", "kestrelmount-move 1\nnew bin/only-new\ncomplete\n", MoveLeftover::Removed},
        {"last line cut short", "kestrelmount-move 1\nnew bin/only-new\ncompl",
         MoveLeftover::Restored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeTrees t;
        ASSERT_EQ(t.Move(nullptr), std::nullopt);
        const auto after = kmtest::Manifest(t.dst);
        const std::string aside = SetAsideFolder(t.dst);
        ASSERT_EQ(mkdir(aside.c_str(), 0700), 0);
        WriteFile(aside + "/tree/bin/WatchKestrelmount", "old watch", 0755);
        WriteFile(aside + "/journal", c.journal, 0600);
        chmod((aside + "/tree").c_str(), 0700);
        chmod((aside + "/tree/bin").c_str(), 0700);

        MoveLeftover found = MoveLeftover::None;
        EXPECT_EQ(FinishInterruptedMove(t.dst + "/", &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, c.found);
        EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        auto expected = after;
        if (c.found == MoveLeftover::Restored) {
            expected.erase("bin/only-new");
            expected["bin/WatchKestrelmount"] =
                "file 0755 9 " + std::to_string(std::hash<std::string>()("old watch"));
        }
        EXPECT_EQ(kmtest::Manifest(t.dst), expected);
    }
}

TEST(MoveRollback, SetAsideFolderNotOfThisUserIsRefused) {
    UpgradeTrees t;
    const std::string aside = SetAsideFolder(t.dst);
    ASSERT_EQ(mkdir(aside.c_str(), 0777), 0);
    chmod(aside.c_str(), 0777);
    WriteFile(aside + "/tree/bin/WatchKestrelmount", "planted");
    const auto before = kmtest::Manifest(t.dst);
    Error err = FinishInterruptedMove(t.dst, nullptr, kPreserved);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("refusing " + aside));
    EXPECT_EQ(kmtest::Manifest(t.dst), before);
    // A move does not start over it either.
    err = t.Move(nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("in the way"));
    EXPECT_EQ(kmtest::Manifest(t.dst), before);
}

// A source folder the destination has nothing of that name for moves in one rename (the same
// folder arrives, with all in it), unless a preserved path lies below it; the fault hook and the
// progress calls see what the walk would show them at the top level.
TEST(MoveWhole, NewFolderIsRenamedWholeUnlessAPreservedPathLiesBelow) {
    Trees t;
    WriteFile(t.src + "/web/app/index.html", "index", 0640);
    symlink("app/index.html", (t.src + "/web/start").c_str());
    WriteFile(t.src + "/bin/plugins/p.so", "plugin");
    WriteFile(t.src + "/share/keep/shipped.log", "shipped");
    WriteFile(t.src + "/share/readme", "readme");
    const ino_t web = InodeOf(t.src + "/web");
    const ino_t plugins = InodeOf(t.src + "/bin/plugins");
    const ino_t share = InodeOf(t.src + "/share");
    std::vector<std::string> except = t.Except(t.dst);
    except.push_back(t.dst + "/share/keep");
    std::vector<std::string> steps;
    std::set<std::string> names;
    ASSERT_EQ(
        MoveFolder(
            t.src, t.dst, [&](int, int, const std::string& name) { names.insert(name); }, except,
            [&](const std::string& rel) -> Error {
                steps.push_back(rel);
                return std::nullopt;
            }),
        std::nullopt);
    EXPECT_EQ(InodeOf(t.dst + "/web"), web);
    EXPECT_EQ(InodeOf(t.dst + "/bin/plugins"), plugins);
    EXPECT_EQ(ReadFile(t.dst + "/web/app/index.html"), "index");
    EXPECT_EQ(ModeOf(t.dst + "/web/app/index.html") & 0777, 0640u);
    EXPECT_EQ(fs::read_symlink(t.dst + "/web/start"), "app/index.html");
    EXPECT_EQ(ReadFile(t.dst + "/bin/plugins/p.so"), "plugin");
    // "share" holds a preserved path: walked, its preserved folder left out.
    EXPECT_NE(InodeOf(t.dst + "/share"), share);
    EXPECT_EQ(ReadFile(t.dst + "/share/readme"), "readme");
    EXPECT_FALSE(fs::exists(t.dst + "/share/keep"));
    EXPECT_FALSE(fs::exists(t.src));
    // One step for a folder moved whole, none for what is in it.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "web"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "bin/plugins"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "share/readme"), 1);
    for (const std::string& rel : steps) {
        EXPECT_NE(rel.rfind("web/", 0), 0u) << rel;
        EXPECT_NE(rel.rfind("bin/plugins/", 0), 0u) << rel;
    }
    EXPECT_EQ(names, (std::set<std::string>{"bin", "InfluxDB", "top-file", "watch-link", "empty",
                                            "web", "share"}));
}

// A move that leaves its set-aside folder to the caller returns with the new version in place
// and a journal that says "complete"; the replaced tree then goes on the worker, or, when the
// program ends before the worker has run (a power cut), with the next run, which puts nothing
// back.
TEST(MoveAsideLater, TheReplacedTreeGoesOnTheWorkerOrWithTheNextRun) {
    for (const bool bl_Worker : {true, false}) {
        SCOPED_TRACE(bl_Worker ? "removed by the worker" : "removed by the next run");
        UpgradeTrees t;
        platform::UniqueFd held(::open(t.src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string aside = "none named";
        ASSERT_EQ(
            MoveFolderFrom(held.Get(), t.src, t.dst, nullptr, t.Except(t.dst), nullptr, &aside),
            std::nullopt);
        ASSERT_EQ(aside, SetAsideFolder(t.dst));
        const auto installed = kmtest::Manifest(t.dst);
        EXPECT_EQ(ReadFile(t.dst + "/bin/tool"), "new tool");
        EXPECT_EQ(ReadFile(t.dst + "/conf/app.conf"), "customer conf");
        const std::string journal = ReadFile(aside + "/journal");
        EXPECT_EQ(journal.substr(journal.size() - 9), "complete\n");
        EXPECT_EQ(ReadFile(aside + "/tree/bin/tool"), "old tool");

        if (bl_Worker) {
            AsideRemoval removal;
            int i_Calls = 0;
            Error got = "not called";
            std::thread::id worker;
            removal.Start(aside, [&](const std::string& str_Folder, const Error& err) {
                ++i_Calls;
                got = err;
                worker = std::this_thread::get_id();
                EXPECT_EQ(str_Folder, aside);
            });
            removal.Join();
            EXPECT_EQ(i_Calls, 1);
            EXPECT_EQ(got, std::nullopt);
            EXPECT_NE(worker, std::this_thread::get_id());
        } else {
            MoveLeftover found = MoveLeftover::None;
            EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
            EXPECT_EQ(found, MoveLeftover::Removed);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        EXPECT_EQ(kmtest::Manifest(t.dst), installed);
        EXPECT_THAT(Leftovers(t.dir.Path()), ::testing::IsEmpty());
    }
}

// The program cut while the worker removes the replaced tree (the completion window shows): the
// destination holds the new version, and the next run removes the rest and puts nothing back,
// whether the cut comes at the first, a middle or the last step of that removal (MoveCrash cuts
// at every step of the same removal), with folders listed in either order.
TEST(MoveAsideLater, CutWhileTheWorkerRemovesLeavesTheNewVersion) {
    auto moved = [](UpgradeTrees& t) {
        platform::UniqueFd held(::open(t.src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string aside;
        const Error err =
            MoveFolderFrom(held.Get(), t.src, t.dst, nullptr, t.Except(t.dst), nullptr, &aside);
        return err ? "failed: " + *err : aside;
    };
    int i_Steps = 0;
    std::map<std::string, std::string> newVersion;
    {
        UpgradeTrees t;
        const std::string aside = moved(t);
        newVersion = kmtest::Manifest(t.dst);
        SetFaultHook([&](const std::string&) {
            ++i_Steps;
            return 0;
        });
        AsideRemoval removal;
        removal.Start(aside, nullptr);
        removal.Join();
        SetFaultHook(nullptr);
        ASSERT_FALSE(fs::exists(fs::symlink_status(aside)));
    }
    ASSERT_GT(i_Steps, 4);
    for (const bool bl_Reversed : {false, true}) {
        for (const int i_Cut : {1, (i_Steps + 1) / 2, i_Steps}) {
            SCOPED_TRACE((bl_Reversed ? "reversed listings, cut at step " : "cut at step ") +
                         std::to_string(i_Cut) + " of " + std::to_string(i_Steps));
            UpgradeTrees t;
            const std::string result = kmtest::InChild([&]() -> std::string {
                SetListingReversed(bl_Reversed);
                const std::string aside = moved(t);
                int i_Step = 0;
                SetFaultHook([&](const std::string&) {
                    if (++i_Step == i_Cut) _exit(0);
                    return 0;
                });
                AsideRemoval removal;
                removal.Start(aside, nullptr);
                removal.Join();
                return "not cut";
            });
            ASSERT_EQ(result, "");
            const std::string aside = SetAsideFolder(t.dst);
            ASSERT_TRUE(fs::exists(fs::symlink_status(aside)));
            EXPECT_EQ(kmtest::Manifest(t.dst), newVersion);
            SetListingReversed(bl_Reversed);
            MoveLeftover found = MoveLeftover::None;
            EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
            SetListingReversed(false);
            EXPECT_EQ(found, MoveLeftover::Removed);
            EXPECT_EQ(kmtest::Manifest(t.dst), newVersion);
            EXPECT_THAT(Leftovers(t.dir.Path()), ::testing::IsEmpty());
        }
    }
}

// A folder moved whole is taken back by a failed move, and by the next run after a power cut
// right after its rename.
// A move from the held source whose name leads elsewhere once every entry is in: it fails at its
// end. fn_Each (may be null) sees each entry's step first.
Error MoveFailingAtItsEnd(UpgradeTrees& t,
                          const std::function<void(const std::string&)>& fn_Each = nullptr) {
    platform::UniqueFd held(::open(t.src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool swapped = false;
    return MoveFolderFrom(held.Get(), t.src, t.dst, nullptr, t.Except(t.dst),
                          [&](const std::string& rel) -> Error {
                              if (fn_Each) fn_Each(rel);
                              if (!swapped) {
                                  fs::rename(t.src, t.dir / "away");
                                  fs::create_directories(t.src);
                              }
                              swapped = true;
                              return std::nullopt;
                          });
}

TEST(MoveWhole, FolderMovedWholeIsUndone) {
    {
        SCOPED_TRACE("the move fails after it");
        UpgradeTrees t;
        WriteFile(t.src + "/web/app/index.html", "index");
        const auto before = kmtest::Manifest(t.dst);
        Error err = MoveFailingAtItsEnd(t);
        ASSERT_TRUE(err);
        EXPECT_THAT(*err, HasSubstr("replaced during the move"));
        EXPECT_EQ(kmtest::Manifest(t.dst), before);
        EXPECT_FALSE(fs::exists(t.dst + "/web"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
    {
        SCOPED_TRACE("killed right after its rename");
        UpgradeTrees t;
        WriteFile(t.src + "/web/app/index.html", "index");
        const auto before = kmtest::Manifest(t.dst);
        std::string result = kmtest::InChild([&]() -> std::string {
            Error err = t.Move([&](const std::string& rel) -> Error {
                if (rel == "web") _exit(0);
                return std::nullopt;
            });
            return err ? *err : "completed";
        });
        ASSERT_EQ(result, "");
        // The power cut came after the rename reached the disk.
        fs::rename(t.src + "/web", t.dst + "/web");
        MoveLeftover found = MoveLeftover::None;
        EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, MoveLeftover::Restored);
        EXPECT_EQ(kmtest::Manifest(t.dst), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
}

// A folder that appears in the destination between the check and the rename of a folder moved
// whole (another program making it) is not the move's: neither the undo of a failed move nor the
// next run's recovery after a kill removes it or what it holds.
TEST(MoveWhole, FolderAppearingBeforeItsRenameStaysThroughTheUndo) {
    const auto appear = [](UpgradeTrees& t, const std::string& rel) {
        if (rel == "web") WriteFile(t.dst + "/web/theirs.txt", "theirs");
    };
    {
        SCOPED_TRACE("the move fails at its end");
        UpgradeTrees t;
        WriteFile(t.src + "/web/app/index.html", "index");
        Error err = MoveFailingAtItsEnd(t, [&](const std::string& rel) { appear(t, rel); });
        ASSERT_TRUE(err);
        EXPECT_THAT(*err, HasSubstr("replaced during the move"));
        EXPECT_EQ(ReadFile(t.dst + "/web/theirs.txt"), "theirs");
        EXPECT_FALSE(fs::exists(t.dst + "/web/app"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
    {
        // An empty one too: a rename that may replace an empty folder would take it.
        SCOPED_TRACE("an empty folder appears, the move fails at its end");
        UpgradeTrees t;
        WriteFile(t.src + "/web/app/index.html", "index");
        Error err = MoveFailingAtItsEnd(t, [&](const std::string& rel) {
            if (rel == "web") fs::create_directories(t.dst + "/web");
        });
        ASSERT_TRUE(err);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.dst + "/web")));
        EXPECT_FALSE(fs::exists(t.dst + "/web/app"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
    {
        SCOPED_TRACE("killed after the walk went into it");
        UpgradeTrees t;
        WriteFile(t.src + "/web/app/index.html", "index");
        WriteFile(t.src + "/web/top.html", "top");
        std::string result = kmtest::InChild([&]() -> std::string {
            Error err = t.Move([&](const std::string& rel) -> Error {
                appear(t, rel);
                if (rel == "web/top.html") _exit(0);
                return std::nullopt;
            });
            return err ? *err : "completed";
        });
        ASSERT_EQ(result, "");
        MoveLeftover found = MoveLeftover::None;
        EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, MoveLeftover::Restored);
        EXPECT_EQ(ReadFile(t.dst + "/web/theirs.txt"), "theirs");
        EXPECT_FALSE(fs::exists(t.dst + "/web/app"));
        EXPECT_FALSE(fs::exists(t.dst + "/web/top.html"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
}

// The next run after a cut: a recovery that is itself cut at its i_Cut-th change, then one that
// runs to the end. Answers the second's error text, or "".
std::string RecoverAfterACut(const std::string& str_Dst, bool bl_Reversed, int i_Cut) {
    (void)kmtest::InChild([&]() -> std::string {
        SetListingReversed(bl_Reversed);
        int i_Step = 0;
        SetFaultHook([&](const std::string&) {
            if (++i_Step == i_Cut) _exit(0);
            return 0;
        });
        (void)FinishInterruptedMove(str_Dst, nullptr, kPreserved);
        return "";
    });
    SetListingReversed(bl_Reversed);
    Error err = FinishInterruptedMove(str_Dst, nullptr, kPreserved);
    SetListingReversed(false);
    return err ? *err : "";
}

// A cut while the set-aside folder of a completed move is removed, after any of its entries and
// with the journal listed before or after "tree" (and the next run's own removal cut as well):
// the old files set aside never come back, the next run leaves exactly the new version.
TEST(MoveCut, RemovalAfterCompleteNeverPutsTheOldVersionBack) {
    UpgradeTrees done;
    ASSERT_EQ(done.Move(nullptr), std::nullopt);
    const auto newVersion = kmtest::Manifest(done.dst);
    for (const bool bl_Reversed : {false, true}) {
        for (int i_Cut = 1;; ++i_Cut) {
            SCOPED_TRACE((bl_Reversed ? "reversed listings, cut " : "cut ") +
                         std::to_string(i_Cut));
            UpgradeTrees t;
            const std::string result = kmtest::InChild([&]() -> std::string {
                SetListingReversed(bl_Reversed);
                int i_After = -1;
                SetFaultHook([&](const std::string& str_Step) {
                    if (str_Step == "journal complete\n")
                        i_After = 0;
                    else if (i_After >= 0 && ++i_After == i_Cut)
                        _exit(0);
                    return 0;
                });
                Error err = t.Move(nullptr);
                return err ? *err : "finished";
            });
            EXPECT_EQ(RecoverAfterACut(t.dst, bl_Reversed, i_Cut), "");
            EXPECT_EQ(kmtest::Manifest(t.dst), newVersion);
            EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
            if (result == "finished" || i_Cut > 200) break;
            ASSERT_EQ(result, "");
        }
    }
}

// An upgrade whose "web" the new version covers (the same names and kinds below it, the same
// folder modes), beside folders it does not cover.
struct CoveredTrees : UpgradeTrees {
    CoveredTrees() {
        for (const std::string& root : {dst, src}) {
            const std::string v = root == src ? "new " : "old ";
            WriteFile(root + "/web/app/index.html", v + "index");
            WriteFile(root + "/web/app/deep/style.css", v + "style");
            WriteFile(root + "/web/top.html", v + "top");
            symlink("app/index.html", (root + "/web/start").c_str());
        }
        WriteFile(src + "/web/app/only-new.js", "new only");
    }
};

// An old folder that the new one covers is set aside whole and the new one renamed into its
// place (one step, none for what is in it); one with a file or folder the archive does not have,
// another mode or a preserved path below is walked, so the walk's rules hold there: the old
// entries stay, the folder keeps its mode, the preserved folder is untouched.
TEST(MoveWhole, OldFolderIsSetAsideWholeOnlyWhereTheNewOneCoversIt) {
    static const struct {
        const char* name;
        std::function<void(CoveredTrees&)> change;  // what makes "web" not covered, or nothing
        bool bl_Whole;
        bool bl_Refused = false;  // the walk refuses it, as it always has
    } cases[] = {
        {"covered", nullptr, true},
        {"an old file the archive lacks",
         [](CoveredTrees& t) { WriteFile(t.dst + "/web/app/deep/old.css", "old only"); }, false},
        {"an old folder the archive lacks",
         [](CoveredTrees& t) { fs::create_directories(t.dst + "/web/app/cache"); }, false},
        {"a folder where the archive has a file",
         [](CoveredTrees& t) {
             fs::remove(t.src + "/web/top.html");
             WriteFile(t.src + "/web/top.html/inside", "folder now");
             fs::remove(t.dst + "/web/top.html");
             fs::create_directories(t.dst + "/web/top.html");
             WriteFile(t.src + "/web/x", "x");
             WriteFile(t.dst + "/web/x/y", "y");
         },
         false, true},
        {"another mode", [](CoveredTrees& t) { chmod((t.dst + "/web/app").c_str(), 0700); }, false},
        {"a preserved path below",
         [](CoveredTrees& t) {
             WriteFile(t.src + "/web/app/Log/shipped", "new log");
             WriteFile(t.dst + "/web/app/Log/shipped", "old log");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoveredTrees t;
        if (c.change) c.change(t);
        const ino_t oldWeb = InodeOf(t.dst + "/web");
        const ino_t newWeb = InodeOf(t.src + "/web");
        const auto oldWebTree = kmtest::Manifest(t.dst + "/web");
        const mode_t appMode = ModeOf(t.dst + "/web/app");
        std::vector<std::string> except = t.Except(t.dst);
        if (fs::exists(t.src + "/web/app/Log")) except.push_back(t.dst + "/web/app/Log");
        std::vector<std::string> steps;
        Error err = MoveFolder(t.src, t.dst, nullptr, except, [&](const std::string& rel) -> Error {
            steps.push_back(rel);
            return std::nullopt;
        });
        if (c.bl_Refused) {
            ASSERT_TRUE(err);
            EXPECT_EQ(InodeOf(t.dst + "/web"), oldWeb);
            EXPECT_EQ(kmtest::Manifest(t.dst + "/web"), oldWebTree);
            continue;
        }
        ASSERT_EQ(err, std::nullopt);
        EXPECT_EQ(ReadFile(t.dst + "/web/app/index.html"), "new index");
        EXPECT_EQ(ReadFile(t.dst + "/web/app/only-new.js"), "new only");
        EXPECT_EQ(ReadFile(t.dst + "/bin/only-old"), "only old");
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "web"), c.bl_Whole ? 1 : 0);
        EXPECT_EQ(InodeOf(t.dst + "/web"), c.bl_Whole ? newWeb : oldWeb);
        if (c.bl_Whole) {
            for (const std::string& rel : steps) EXPECT_NE(rel.rfind("web/", 0), 0u) << rel;
        } else {
            for (const auto& [rel, what] : oldWebTree)
                EXPECT_TRUE(fs::exists(fs::symlink_status(t.dst + "/web/" + rel))) << rel;
        }
        EXPECT_EQ(ModeOf(t.dst + "/web/app"), appMode);
        if (oldWebTree.count("app/Log/shipped")) {
            EXPECT_EQ(ReadFile(t.dst + "/web/app/Log/shipped"), "old log");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
}

// A move cut at each step of a whole-folder set-aside (its line on the disk, the old folder in
// "tree", the new one in its place, the journal complete), and the next run's recovery cut as
// well: without "complete" the old folder comes back whole, the very folder, and nothing of the
// new one stays; with it the new version stays. A failure right after the old folder went aside
// puts it back the same way.
TEST(MoveWhole, FolderSetAsideWholeComesBackWholeAfterACutAtEachStep) {
    CoveredTrees done;
    ASSERT_EQ(done.Move(nullptr), std::nullopt);
    const auto newVersion = kmtest::Manifest(done.dst);
    static const struct {
        const char* name;
        const char* step;  // the hook's step the cut comes at ("" for the move's own failure)
        int i_Nth;         // its occurrence
        int i_After;       // the cut comes this many steps after it
        bool bl_New;       // whether the new version is the one left
    } cases[] = {
        {"its line written", "journal aside web\n", 1, 1, false},
        {"before the old folder goes aside", "rename @/web", 1, 0, false},
        {"the old folder aside, the new one not yet in place", "rename @/web", 2, 0, false},
        {"the new one in place", "journal complete\n", 1, 0, false},
        {"complete", "journal complete\n", 1, 2, true},
        {"the move fails with the old folder aside", "", 0, 0, false},
        {"the move fails at its end", "", 1, 0, false},
    };
    for (const auto& c : cases) {
        for (int i_RecoveryCut = 0; i_RecoveryCut < 4; ++i_RecoveryCut) {
            SCOPED_TRACE(std::string(c.name) + ", the recovery cut at " +
                         std::to_string(i_RecoveryCut));
            CoveredTrees t;
            const auto before = kmtest::Manifest(t.dst);
            const ino_t oldWeb = InodeOf(t.dst + "/web");
            std::string step = c.step;
            if (auto at = step.find('@'); at != std::string::npos) step.replace(at, 1, t.dst);
            if (!*c.step && c.i_Nth == 1) {
                Error err = MoveFailingAtItsEnd(t);
                ASSERT_TRUE(err);
                EXPECT_THAT(*err, HasSubstr("replaced during the move"));
            } else if (!*c.step) {
                Error err = t.Move([&](const std::string& rel) -> Error {
                    if (rel != "web") return std::nullopt;
                    EXPECT_EQ(InodeOf(SetAsideFolder(t.dst) + "/tree/web"), oldWeb);
                    return "injected failure at " + rel;
                });
                ASSERT_TRUE(err);
            } else {
                const std::string result = kmtest::InChild([&]() -> std::string {
                    int n = 0, i_After = -1;
                    SetFaultHook([&](const std::string& str_Step) {
                        if (i_After >= 0 && ++i_After == c.i_After) _exit(0);
                        if (i_After < 0 && str_Step == step && ++n == c.i_Nth) {
                            if (c.i_After == 0) _exit(0);
                            i_After = 0;
                        }
                        return 0;
                    });
                    Error err = t.Move(nullptr);
                    return err ? *err : "finished";
                });
                ASSERT_EQ(result, "");
            }
            EXPECT_EQ(RecoverAfterACut(t.dst, false, i_RecoveryCut), "");
            EXPECT_EQ(kmtest::Manifest(t.dst), c.bl_New ? newVersion : before);
            if (!c.bl_New) {
                EXPECT_EQ(InodeOf(t.dst + "/web"), oldWeb);
            }
            EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
        }
    }
}

// The journal's lines as the move writes them read back as written, odd names too; a line that
// is cut short counts for nothing; anything else is refused.
TEST(MoveJournal, LinesReadBackAsWrittenAndMalformedOnesAreRefused) {
    const std::string header = journal::Format(journal::LineKind::Header);
    static const struct {
        const char* name;
        journal::LineKind kind;
        const char* arg;
    } written[] = {
        {"dir", journal::LineKind::Dir, "lib/deep"},
        {"notdir", journal::LineKind::NotDir, "web"},
        {"new", journal::LineKind::New, "bin/a b"},
        {"keep", journal::LineKind::Keep, "InfluxDB/data"},
        {"aside", journal::LineKind::Aside, "web/app"},
        {"aside, odd name", journal::LineKind::Aside, "odd\nline\\back\tslash"},
        {"complete", journal::LineKind::Complete, ""},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.name);
        std::vector<journal::Line> lines;
        const std::string line = journal::Format(c.kind, c.arg);
        ASSERT_EQ(journal::Parse(header + line, &lines), std::nullopt);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].kind, c.kind);
        EXPECT_EQ(lines[1].str_Arg, c.arg);
        // Cut short by a power cut: only the header counts.
        lines.clear();
        ASSERT_EQ(journal::Parse(header + line.substr(0, line.size() - 1), &lines), std::nullopt);
        EXPECT_EQ(lines.size(), 1u);
    }
    static const struct {
        const char* name;
        const char* line;
    } refused[] = {
        {"aside without a path", "aside\n"},
        {"aside with an empty path", "aside \n"},
        {"aside of an absolute path", "aside /usr/local\n"},
        {"aside up and out", "aside ../victim\n"},
        {"aside of a dot element", "aside web/./app\n"},
        {"aside of the destination itself", "aside .\n"},
        {"aside run into its path", "asideweb\n"},
        {"unknown kind", "remove web\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<journal::Line> lines;
        EXPECT_TRUE(journal::Parse(header + c.line, &lines));
    }
}

// A set-aside folder of this user that no run of the installer left (a faulty script, a restored
// backup) is trusted only as far as its journal is one the move writes: anything else is refused
// with the remedy, and no path leaves the destination, goes through a link in it or touches a
// preserved folder.
TEST(MoveRecovery, PlantedSetAsideFolderNeverReachesOutsideOrIntoKeptFolders) {
    static const struct {
        const char* name;
        const char* journal;  // nullptr: no journal at all
        const char* planted;  // a file planted below "tree", or nullptr
        const char* error;    // part of the error, "" for none
    } cases[] = {
        {"dir dot", "kestrelmount-move 1\ndir .\n", nullptr, "mv "},
        {"dot element", "kestrelmount-move 1\nnew bin/./x\n", nullptr, "mv "},
        {"up and out", "kestrelmount-move 1\nnew ../../../victim/file1\n", nullptr, "mv "},
        {"absolute", "kestrelmount-move 1\nnew @/victim/file1\n", nullptr, "mv "},
        {"empty path", "kestrelmount-move 1\nnew \n", nullptr, "mv "},
        {"other version", "kestrelmount-move 2\nnew bin/x\n", nullptr, "mv "},
        {"no header", "new bin/x\n", nullptr, "mv "},
        {"unknown line", "kestrelmount-move 1\nremove bin/x\n", nullptr, "mv "},
        {"kept folder named", "kestrelmount-move 1\nkeep conf\nnew conf/kestrelmount.conf\n",
         nullptr, "mv "},
        {"new through a link", "kestrelmount-move 1\nnew lnk/file1\n", nullptr, ""},
        {"dir through a link", "kestrelmount-move 1\ndir lnk/sub\n", nullptr, ""},
        {"tree through a link", "kestrelmount-move 1\n", "lnk/file1", "lnk"},
        {"tree into a kept folder", "kestrelmount-move 1\nkeep conf\n", "conf/kestrelmount.conf",
         "preserved"},
        {"tree without a journal", nullptr, "conf/kestrelmount.conf", ""},
        {"journal cut in its header", "kestrelmount-mo", "conf/kestrelmount.conf", ""},
        {"aside up and out", "kestrelmount-move 1\naside ../../../victim\n", nullptr, "mv "},
        {"aside of a kept folder", "kestrelmount-move 1\nkeep conf\naside conf\n",
         "conf/kestrelmount.conf", "mv "},
        {"aside above a kept folder", "kestrelmount-move 1\nkeep bin/x\naside bin\n", "bin/y",
         "mv "},
        {"aside through a link", "kestrelmount-move 1\naside lnk/sub\n", "lnk/sub/f", "lnk"},
        // The preserved folders are kept also when the journal does not name them.
        {"dir of a kept folder, no keep line", "kestrelmount-move 1\ndir sqlite\n", nullptr, "mv "},
        {"dir above a kept folder, no keep line", "kestrelmount-move 1\ndir InfluxDB\n", nullptr,
         "mv "},
        {"new in a kept folder, no keep line", "kestrelmount-move 1\nnew conf/kestrelmount.conf\n",
         nullptr, "mv "},
        {"tree into a kept folder, no keep line", "kestrelmount-move 1\n", "conf/kestrelmount.conf",
         "preserved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string dst = dir / "usr/local/Kestrelmount";
        const std::string victim = dir / "victim";
        WriteFile(dst + "/conf/kestrelmount.conf", "installed conf");
        WriteFile(dst + "/bin/x", "x");
        WriteFile(dst + "/sqlite/Kestrelmount.db", "db");
        WriteFile(dst + "/InfluxDB/data/shard", "series");
        WriteFile(victim + "/file1", "outside");
        WriteFile(victim + "/sub/f", "outside too");
        ASSERT_EQ(symlink(victim.c_str(), (dst + "/lnk").c_str()), 0);
        const auto inside = kmtest::Manifest(dst);
        const auto outside = kmtest::Manifest(victim);
        const std::string aside = SetAsideFolder(dst);
        ASSERT_EQ(mkdir(aside.c_str(), 0700), 0);
        std::string journal = c.journal ? c.journal : "";
        // "@": the test's own folder, for an absolute path.
        if (auto at = journal.find('@'); at != std::string::npos)
            journal.replace(at, 1, dir.Path());
        if (c.journal) WriteFile(aside + "/journal", journal, 0600);
        if (c.planted) WriteFile(aside + "/tree/" + c.planted, "planted");

        Error err = FinishInterruptedMove(dst, nullptr, kPreserved);
        if (*c.error) {
            ASSERT_TRUE(err);
            EXPECT_THAT(*err, HasSubstr(c.error));
            EXPECT_THAT(*err, HasSubstr(aside));
        } else {
            EXPECT_EQ(err, std::nullopt);
            EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        }
        EXPECT_EQ(kmtest::Manifest(dst), inside);
        EXPECT_EQ(kmtest::Manifest(victim), outside);
    }
}

// A fresh installation keeps nothing: its move, cut part-way, is taken back whole, the
// product's own database and configuration folders included, while the mark says so.
TEST(MoveRecovery, AFreshInstallationsMoveIsTakenBackWhole) {
    struct Fresh {
        Fresh() {
            WriteFile(src + "/bin/WatchKestrelmount", "new watch", 0755);
            WriteFile(src + "/sqlite/Kestrelmount.db", "shipped db");
            WriteFile(src + "/conf/kestrelmount.conf", "shipped conf");
            WriteFile(src + "/InfluxDB/data/series", "shipped series");
            WriteFile(src + "/top-file", "new top");
            // An empty folder of its own (a mount point made for the product, say).
            fs::create_directories(dst);
        }
        Error Move(const MoveStep& step) { return MoveFolder(src, dst, nullptr, {}, step); }
        TempDir dir;
        std::string src = dir / "KestrelmountTemp";
        std::string dst = dir / "usr/local/Kestrelmount";
    };
    int steps = 0;
    {
        Fresh t;
        steps = StepsOf(t);
    }
    ASSERT_GT(steps, 2);
    int i_KeptFoldersBrought = 0;
    for (int killAt = 2; killAt <= steps; ++killAt) {
        SCOPED_TRACE("killed at entry " + std::to_string(killAt));
        Fresh t;
        ASSERT_EQ(MarkFresh(t.dst), std::nullopt);
        const auto before = kmtest::Manifest(t.dst);
        ASSERT_EQ(CutAtEntry(t, killAt), "");
        if (fs::exists(t.dst + "/sqlite") || fs::exists(t.dst + "/conf")) ++i_KeptFoldersBrought;

        MoveLeftover found = MoveLeftover::None;
        EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
        EXPECT_EQ(found, MoveLeftover::Restored);
        EXPECT_EQ(kmtest::Manifest(t.dst), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
    }
    EXPECT_GT(i_KeptFoldersBrought, 0);
}

// Whether a step of the fault hook changes the destination or the set-aside folder.
bool IsChange(const std::string& str_Step) {
    for (const char* op : {"rename ", "mkdir ", "unlink ", "rmdir "}) {
        if (str_Step.rfind(op, 0) == 0) return true;
    }
    return false;
}

// Every journal line is on the disk before the change it describes, a fresh move as well as an
// upgrade syncs its tree before it says "complete", and a sync that fails fails the move, which
// leaves the destination as it was.
TEST(MoveDurability, LinesAndTreeReachTheDiskFirstAndAFailedSyncUndoesTheMove) {
    static const struct {
        const char* name;
        bool bl_Fresh;
        const char* failing;  // the step whose sync fails, or nullptr
    } cases[] = {
        {"upgrade", false, nullptr},
        {"fresh", true, nullptr},
        {"upgrade, tree sync fails", false, "syncfs "},
        {"fresh, tree sync fails", true, "syncfs "},
        {"upgrade, journal sync fails", false, "sync "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeTrees t;
        if (c.bl_Fresh) fs::remove_all(t.dst);
        const auto before = kmtest::Manifest(t.dst);
        std::vector<std::string> steps;
        SetFaultHook([&](const std::string& str_Step) {
            steps.push_back(str_Step);
            return c.failing && str_Step.rfind(c.failing, 0) == 0 ? EIO : 0;
        });
        Error err = t.Move(nullptr);
        SetFaultHook(nullptr);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst))));
        if (c.failing) {
            ASSERT_TRUE(err);
            EXPECT_THAT(*err, HasSubstr("Input/output error"));
            EXPECT_EQ(kmtest::Manifest(t.dst), before);
            continue;
        }
        EXPECT_EQ(err, std::nullopt);
        bool bl_Unsynced = false;
        bool bl_TreeSynced = false;
        for (const std::string& step : steps) {
            if (step.rfind("journal complete", 0) == 0) {
                EXPECT_TRUE(bl_TreeSynced) << "complete before the tree is on the disk";
                break;
            }
            if (step.rfind("journal ", 0) == 0) bl_Unsynced = true;
            if (step.rfind("sync ", 0) == 0) bl_Unsynced = false;
            if (step.rfind("syncfs ", 0) == 0) bl_TreeSynced = true;
            EXPECT_FALSE(IsChange(step) && bl_Unsynced)
                << step << " before its line is on the disk";
        }
    }
}

// An undo that cannot put an old entry back (something now blocks its way) keeps the set-aside
// folder, as its message says, and the next run puts the entry back once the way is free.
TEST(MoveRollback, UndoThatCannotPutBackKeepsTheOldEntryForTheNextRun) {
    UpgradeTrees t;
    const auto before = kmtest::Manifest(t.dst);
    std::set<std::string> replaced;
    for (const auto& [rel, what] : before) {
        if (what.rfind("dir", 0) != 0 && fs::exists(fs::symlink_status(t.src + "/" + rel)))
            replaced.insert(rel);
    }
    std::string chosen;
    Error err = t.Move([&](const std::string& rel) -> Error {
        if (!chosen.empty()) {
            // The new entry is in place: a folder with something in it takes its place.
            fs::remove(t.dst + "/" + chosen);
            WriteFile(t.dst + "/" + chosen + "/blocker", "blocks");
            return "cut";
        }
        if (replaced.count(rel)) chosen = rel;
        return std::nullopt;
    });
    ASSERT_FALSE(chosen.empty());
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("put back by the next run"));
    ASSERT_TRUE(fs::exists(fs::symlink_status(SetAsideFolder(t.dst) + "/tree/" + chosen)));

    fs::remove_all(t.dst + "/" + chosen);
    MoveLeftover found = MoveLeftover::None;
    EXPECT_EQ(FinishInterruptedMove(t.dst, &found, kPreserved), std::nullopt);
    EXPECT_EQ(found, MoveLeftover::Restored);
    EXPECT_EQ(kmtest::Manifest(t.dst), before);
}

// An upgrade whose names hold a line feed, a tab, a backslash and bytes that are not UTF-8, that
// changes files, modes and links, adds files and folders and keeps the preserved folders.
struct CrashTrees {
    explicit CrashTrees(const std::string& str_Base) : dir(str_Base) {
        for (const std::string& root : {dst, src}) {
            const bool bl_New = root == src;
            const std::string v = bl_New ? "new " : "old ";
            WriteFile(root + "/bin/a", v + "a", bl_New ? 0755 : 0700);
            WriteFile(root + "/dir/sub/f", v + "f");
            WriteFile(root + "/odd\nline", v + "line feed");
            WriteFile(root + "/odd\ttab/in", v + "tab");
            WriteFile(root + "/back\\slash", v + "backslash");
            WriteFile(root + "/bad\xff\xfe", v + "not UTF-8");
            symlink(bl_New ? "bin/b" : "bin/a", (root + "/link").c_str());
            WriteFile(root + "/sqlite/Kestrelmount.db", v + "database");
            WriteFile(root + "/conf/kestrelmount.conf", v + "conf");
            WriteFile(root + "/InfluxDB/data/shard", v + "shard");
        }
        // Replaced whole: a folder with files and folders below, all of which the new version
        // has; "InfluxDB" holds a preserved path and is walked.
        for (const std::string& root : {dst, src}) {
            const std::string v = root == src ? "new " : "old ";
            WriteFile(root + "/lib/a/b/c.so", v + "c");
            WriteFile(root + "/lib/a/d.so", v + "d");
            WriteFile(root + "/lib/e/f", v + "f");
            WriteFile(root + "/lib/top.so", v + "top");
            fs::create_directories(root + "/lib/empty");
            WriteFile(root + "/InfluxDB/bin/influxd", v + "influxd");
            WriteFile(root + "/InfluxDB/README", v + "readme");
        }
        WriteFile(dst + "/bin/only-old", "only old");
        WriteFile(src + "/bin/b", "new b");
        WriteFile(src + "/dir/sub2/g", "new g");
        WriteFile(src + "/newdir/x/y\nz", "new y");
        WriteFile(src + "/new\x80\\name", "new odd");
    }
    std::vector<std::string> Except() const {
        std::vector<std::string> out;
        for (const char* keep : {"sqlite", "Log", "conf", "InfluxDB/data"})
            out.push_back(platform::path::Join(dst, keep));
        return out;
    }
    Error Move() { return MoveFolder(src, dst, nullptr, Except()); }
    std::map<std::string, std::string> Kept() const {
        std::map<std::string, std::string> out;
        for (const char* keep : {"sqlite", "conf", "InfluxDB/data"}) {
            for (const auto& [rel, what] : kmtest::Manifest(dst + "/" + keep))
                out[std::string(keep) + "/" + rel] = what;
        }
        return out;
    }

    TempDir dir;
    std::string src = dir / "KestrelmountTemp";
    std::string dst = dir / "usr/local/Kestrelmount";
};

// The kind of file system the test's folders are on, for the output.
std::string FileSystemOf(const std::string& path) {
    struct statfs st;
    if (::statfs(path.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53:
            return "ext4";
        case 0x01021994:
            return "tmpfs";
        case 0x794C7630:
            return "overlayfs";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        default:
            return "file system type " + std::to_string(st.f_type);
    }
}

// The steps a crash test cuts at, of i_Steps in all: i_Sample spread over the whole run, and
// every step from i_First on (1-based).
std::set<int> CutSteps(int i_Steps, int i_Sample, int i_First) {
    std::set<int> out;
    for (int k = 0; k < i_Sample; ++k) out.insert(1 + k * i_Steps / i_Sample);
    for (int i = i_First; i <= i_Steps; ++i) out.insert(i);
    return out;
}

// A cut at a step spread over the whole move (each journal line, sync, rename, folder made,
// removal of the source) and at every step of the set-aside folder's removal, with folders
// listed in either order: the next run's recovery leaves exactly the old or exactly the new
// version (the new one once the journal said "complete"), the move run again then the new one,
// and the preserved folders stay byte for byte throughout, also right after the cut. The trees
// are on a file system of their own where the machine allows it (ext4 on a loop device, else a
// tmpfs), which the output names.
TEST(MoveCrash, CutAtAnyStepLeavesTheOldOrTheNewVersionNeverAMix) {
    const kmtest::ScratchFileSystem scratch;
    CrashTrees done(scratch.Path());
    const auto oldVersion = kmtest::Manifest(done.dst);
    const auto kept = done.Kept();
    std::vector<std::string> steps;
    SetFaultHook([&](const std::string& str_Step) {
        steps.push_back(str_Step);
        return 0;
    });
    ASSERT_EQ(done.Move(), std::nullopt);
    SetFaultHook(nullptr);
    const auto newVersion = kmtest::Manifest(done.dst);
    ASSERT_NE(oldVersion, newVersion);
    ASSERT_EQ(done.Kept(), kept);
    const int i_Steps = static_cast<int>(steps.size());
    const int i_Complete =
        static_cast<int>(std::find(steps.begin(), steps.end(), "journal complete\n") -
                         steps.begin()) +
        1;
    ASSERT_LT(i_Complete, i_Steps) << "no step after the journal's \"complete\"";
    // Everything after "complete" is the set-aside folder's removal (and the source's).
    const std::set<int> cuts = CutSteps(i_Steps, 60, i_Complete + 1);

    int i_Cuts = 0, i_Old = 0, i_New = 0, i_Mixed = 0, i_KeptChanged = 0;
    for (const bool bl_Reversed : {false, true}) {
        for (const int i_Cut : cuts) {
            SCOPED_TRACE((bl_Reversed ? "reversed listings, cut at step " : "cut at step ") +
                         std::to_string(i_Cut) + " of " + std::to_string(i_Steps) + ": " +
                         steps[static_cast<std::size_t>(i_Cut - 1)]);
            CrashTrees t(scratch.Path());
            const std::string result = kmtest::InChild([&]() -> std::string {
                SetListingReversed(bl_Reversed);
                int i_Step = 0;
                SetFaultHook([&](const std::string&) {
                    if (++i_Step == i_Cut) _exit(0);
                    return 0;
                });
                Error err = t.Move();
                return err ? *err : "finished";
            });
            ASSERT_EQ(result, "");
            ++i_Cuts;
            if (t.Kept() != kept) ++i_KeptChanged;
            // The next run: its recovery, then the move again from a fresh unpacking.
            EXPECT_EQ(RecoverAfterACut(t.dst, bl_Reversed, 0), "");
            const auto recovered = kmtest::Manifest(t.dst);
            if (recovered == oldVersion)
                ++i_Old;
            else if (recovered == newVersion)
                ++i_New;
            else
                ++i_Mixed;
            if (t.Kept() != kept) ++i_KeptChanged;
            fs::remove_all(t.src);
            CrashTrees fresh(scratch.Path());
            fs::rename(fresh.src, t.src);
            EXPECT_EQ(t.Move(), std::nullopt);
            EXPECT_EQ(kmtest::Manifest(t.dst), newVersion);
            EXPECT_EQ(t.Kept(), kept);
        }
    }
    EXPECT_EQ(i_Mixed, 0);
    EXPECT_EQ(i_KeptChanged, 0);
    std::printf(
        "[ crash    ] on %s, %s: %d cuts over %d steps (%d of them removing the set-aside "
        "folder), both listing orders; after the recovery %d old, %d new, %d mixed; kept "
        "folders changed %d times\n",
        FileSystemOf(done.dir.Path()).c_str(), scratch.Kind().c_str(), i_Cuts, i_Steps,
        2 * (i_Steps - i_Complete), i_Old, i_New, i_Mixed, i_KeptChanged);
}

}  // namespace
}  // namespace installer
