// The install sequence against the disk as it may be found: destinations that overlap the
// working files, hold control characters, are relative, hold blanks, cannot be written, or hold
// an installation whose database is a link to a disk that is not there; a working folder swapped
// between the extraction and the move; and clean-ups that remove what the run made, and only
// that, before they give the window back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/process.h"
#include "tests/installer/install_rig.h"
#include "tests/installer/recording_ui.h"
#include "tests/support/child.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::ReadFile;
using kmtest::Rig;
using kmtest::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::array<bool, 4> READY = {true, true, true, true};

// Every entry below a folder with its kind, mode and content (a link with its target).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) what += " " + ReadFile(it->path());
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
        out[it->path().string()] = what;
    }
    return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A recording window that runs a check at the moment a control is given back.
class WatchingUi : public kmtest::RecordingUi {
  public:
    std::function<void(UiControl)> onEnable;
    void SetEnabled(UiControl c, bool on) override {
        if (on && onEnable) onEnable(c);
        RecordingUi::SetEnabled(c, on);
    }
};

TEST(RunDestination, RefusedBeforeAnythingChanges) {
    static const struct {
        const char* name;
        std::string (*dest)(Rig&);  // sets the world up, answers the destination as typed
        const char* errorPart;
    } cases[] = {
        {"empty", [](Rig&) { return std::string(); }, "No destination folder"},
        {"line feed", [](Rig& r) { return r.tmp / "opt/a\nb"; }, "control character"},
        {"carriage return", [](Rig& r) { return r.tmp / "opt/a\r"; }, "control character"},
        {"tab", [](Rig& r) { return r.tmp / "opt/a\tb"; }, "control character"},
        {"escape", [](Rig& r) { return r.tmp / "opt/\x1b[2J"; }, "control character"},
        {"delete", [](Rig& r) { return r.tmp / "opt/a\x7f"; }, "control character"},
        {"next line (U+0085)", [](Rig& r) { return r.tmp / "opt/a\xc2\x85"; }, "control character"},
        {"the working folder", [](Rig& r) { return r.work + "/KestrelmountTemp"; },
         "KestrelmountTemp"},
        {"the working folder, typed relative",
         [](Rig&) { return std::string("KestrelmountTemp/"); }, "KestrelmountTemp"},
        {"inside the working folder", [](Rig& r) { return r.work + "/KestrelmountTemp/sub"; },
         "KestrelmountTemp"},
        {"the working archive", [](Rig& r) { return r.work + "/KestrelmountTemp.zip"; },
         "KestrelmountTemp.zip"},
        {"the current folder, which holds them", [](Rig& r) { return r.work + "/."; },
         "KestrelmountTemp"},
        {"a folder above it", [](Rig& r) { return r.tmp.Path(); }, "KestrelmountTemp"},
        {"a link to the working folder",
         [](Rig& r) {
             fs::create_directories(r.work + "/KestrelmountTemp");
             ::chmod((r.work + "/KestrelmountTemp").c_str(), 0700);
             fs::create_symlink(r.work + "/KestrelmountTemp", r.tmp / "opt/link");
             return r.tmp / "opt/link/";
         },
         "KestrelmountTemp"},
        {"an installation at the working folder",
         [](Rig& r) {
             r.dest = r.work + "/KestrelmountTemp";
             r.OldInstallation();
             return r.dest;
         },
         "KestrelmountTemp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.inst.str_DstPath = c.dest(rig);
        const auto before = Snapshot(rig.tmp.Path());
        rig.inst.Run();

        ASSERT_EQ(rig.ui.errors.size(), 1u);
        EXPECT_THAT(rig.ui.errors[0], HasSubstr(c.errorPart));
        EXPECT_THAT(rig.ui.events, ElementsAre("[ERROR]" + rig.ui.errors[0], "<error box>"));
        EXPECT_EQ(rig.ui.Enabled(), READY);
        EXPECT_THAT(rig.ui.progress, IsEmpty());
        EXPECT_EQ(Snapshot(rig.tmp.Path()), before);
    }
}

// A relative destination is the folder below the current one, at boot too; a folder with a
// blank reaches the init script's shell whole, and the next start offers it again.
TEST(RunDestination, ServiceFindsTheFolderItWasInstalledTo) {
    static const struct {
        const char* name;
        bool relative;
        const char* folder;  // below the current folder (relative) or the temporary one
        const char* scriptWord;
    } cases[] = {
        {"relative", true, "kestreltest", nullptr},
        {"with a blank", false, "opt/my product", "'"},
        {"with a quote and a dollar", false, "opt/it's $HOME", "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string typed = c.relative ? c.folder : rig.tmp / c.folder;
        const std::string dir = c.relative ? rig.work + "/" + c.folder : typed;
        rig.inst.str_DstPath = typed;
        rig.ui.answers = {1};
        rig.inst.Run();

        ASSERT_THAT(rig.ui.errors, IsEmpty());
        EXPECT_EQ(rig.ui.events.back(), "<stop>");
        EXPECT_EQ(ReadFile(dir + "/bin/server"), "new server");
        // The log names the folder the run used, not the text as typed.
        EXPECT_THAT(rig.ui.logs, Contains("Create folder: " + dir));
        EXPECT_THAT(rig.ui.logs, Contains("bin Copy to " + dir));

        const std::string script = rig.root + "/etc/init.d/Kestrelmountd";
        if (!c.scriptWord) {
            EXPECT_THAT(ReadFile(script), HasSubstr("\n        cd " + dir + "\n"));
        }
        // The script's "stop", run from elsewhere, drives the watchdog in that folder.
        fs::remove(rig.Calls());
        std::string out;
        platform::ProcessEnd end =
            platform::RunCapture("bash", {"-c", "cd / && bash \"$0\" stop", script}, &out);
        EXPECT_TRUE(end.Exited() && end.code == 0) << out;
        EXPECT_THAT(rig.CallLines(), ElementsAre("new WatchKestrelmount -stop"));

        // The next start offers that folder.
        Installer next;
        next.str_SysRoot = rig.root;
        EXPECT_EQ(next.InstallPath(), dir);
    }
}

// A data disk that is not mounted leaves the database (or its folder) as a dangling link: the
// installation is still there, and an upgrade keeps what it keeps.
TEST(RunUpgrade, DatabaseBehindADanglingLinkIsAnUpgrade) {
    for (const bool folderLink : {false, true}) {
        SCOPED_TRACE(folderLink ? "sqlite is the link" : "the database is the link");
        Rig rig;
        rig.OldInstallation();
        const std::string link = rig.dest + (folderLink ? "/sqlite" : "/sqlite/Kestrelmount.db");
        const std::string target = rig.tmp / "unmounted/data";
        fs::remove_all(link);
        fs::create_symlink(target, link);
        rig.inst.Run();

        EXPECT_FALSE(rig.inst.bl_NewInstall);
        EXPECT_THAT(rig.ui.errors, IsEmpty());
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_FALSE(fs::exists(rig.tmp / "unmounted"));
        EXPECT_EQ(ReadFile(rig.dest + "/conf/app.conf"), "customer conf");
        EXPECT_EQ(ReadFile(rig.dest + "/Log/server.log"), "old log lines");
        EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");
        EXPECT_THAT(rig.CallLines(), Contains("old Buildranker 1.6.2"));
        EXPECT_THAT(rig.CallLines(), Contains("new Recordkeep -nv 1.6.2"));
        EXPECT_FALSE(HasLine(rig.ui.events, "<question"));
    }
}

// Mounts a read-only tmpfs at path, in the child's own mount namespace.
std::string MountReadOnly(const std::string& path) {
    if (unshare(CLONE_NEWNS) != 0) return "unshare: " + std::to_string(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "make-private";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=755") != 0)
        return "mount tmpfs";
    return {};
}

TEST(RunDestination, UnusableDestinationIsReportedBeforeTheArchiveIsCopiedOut) {
    enum Kind { PlainFile, UnderProc, ProcFolder, ReadOnly, NotWritable };
    static const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"a plain file", PlainFile},
        {"a new folder under /proc", UnderProc},
        {"a folder of /proc", ProcFolder},
        {"a read-only file system", ReadOnly},
        {"a folder the user may not write", NotWritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == NotWritable && ::geteuid() == 0) continue;  // root writes anyway
        Rig rig;
        std::string typed = rig.dest;
        if (c.kind == PlainFile) WriteFile(rig.dest, "a file");
        if (c.kind == UnderProc) typed = "/proc/kestrelmount-test/Kestrelmount";
        if (c.kind == ProcFolder) {
            // It holds other things: the question comes first, and "Yes" takes the product's
            // own folder below it, which cannot be made.
            typed = "/proc/sys";
            rig.ui.answers = {1};
        }
        if (c.kind == ReadOnly || c.kind == NotWritable) {
            fs::create_directories(rig.tmp / "ro");
            typed = rig.tmp / "ro/new/Kestrelmount";
        }
        if (c.kind == NotWritable) ::chmod((rig.tmp / "ro").c_str(), 0555);
        rig.inst.str_DstPath = typed;
        const auto before = Snapshot(rig.tmp.Path());

        const std::string result = kmtest::InChild([&]() -> std::string {
            if (c.kind == ReadOnly) {
                if (std::string e = MountReadOnly(rig.tmp / "ro"); !e.empty()) return "SKIP " + e;
            }
            rig.inst.Run();
            // Appended piece by piece: "literal" + std::to_string(...) sets off a false
            // -Wrestrict in g++ 12 at -O3.
            std::string out;
            if (rig.ui.errors.size() != 1)
                out.append("errors: ").append(std::to_string(rig.ui.errors.size()));
            for (const std::string& e : rig.ui.events) out += e + "\n";
            out += "progress:";
            for (int p : rig.ui.progress) out.append(" ").append(std::to_string(p));
            out.append("\nready: ").append(std::to_string(rig.ui.Enabled() == READY)).append("\n");
            if (Snapshot(rig.tmp.Path()) != before) out += "the disk changed\n";
            return out;
        });
        if (result.rfind("SKIP ", 0) == 0) {
            std::printf("[ skipped  ] %s: %s\n", c.name, result.c_str());
            continue;
        }
        EXPECT_THAT(result, HasSubstr("[ERROR]"));
        EXPECT_THAT(result, Not(HasSubstr("errors:")));
        EXPECT_THAT(result, Not(HasSubstr("Extract: ZIP file")));
        EXPECT_THAT(result, HasSubstr("progress: 0\n"));
        EXPECT_THAT(result, HasSubstr("ready: 1\n"));
        EXPECT_THAT(result, Not(HasSubstr("the disk changed")));
    }
}

// The working folder given to another folder between the extraction and the move (here when
// the extraction's last progress value arrives): nothing of that folder is installed, the run
// fails naming the working folder, and the server it stopped is started again.
TEST(RunWorkingFolder, SwappedBeforeTheMoveIsNeverInstalled) {
    struct SwappingUi : kmtest::RecordingUi {
        std::string swap;
        void SetProgress(int value) override {
            RecordingUi::SetProgress(value);
            if (value == 65) {
                EXPECT_EQ(std::system(swap.c_str()), 0);
            }
        }
    } ui;
    ui.swap =
        "mv KestrelmountTemp swapped-away && mkdir -p KestrelmountTemp/bin && "
        "echo planted > KestrelmountTemp/WatchKestrelmount && "
        "echo planted > KestrelmountTemp/bin/planted && chmod -R 777 KestrelmountTemp";
    if (::geteuid() == 0) ui.swap += " && chown -R 65534 KestrelmountTemp";
    Rig rig;
    rig.inst.p_Ui = &ui;
    rig.OldInstallation();
    const auto before = Snapshot(rig.dest);
    rig.inst.Run();

    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_THAT(ui.errors[0], HasSubstr("KestrelmountTemp"));
    EXPECT_EQ(Snapshot(rig.dest), before);
    EXPECT_EQ(ui.Enabled(), READY);
    EXPECT_THAT(ui.events, Not(Contains("<stop>")));
    EXPECT_THAT(rig.CallLines(), ElementsAre("old Buildranker 1.6.2", "old WatchKestrelmount -stop",
                                             "old WatchKestrelmount -start"));
}

// Each clean-up removes what it removes before it gives any control back, and the ones that give
// the window back set the bar to 0. A failed fresh run removes every folder it made on the way
// to the destination, and none that was there.
TEST(RunCleanUp, DoneBeforeTheControlsComeBack) {
    enum Kind { FreshMoveFails, FreshMoveFailsBelowAnOwnFolder, Downgrade, ServiceFails };
    static const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"fresh run into a deep new path, the move fails", FreshMoveFails},
        {"the same below a folder that was there", FreshMoveFailsBelowAnOwnFolder},
        {"downgrade refused", Downgrade},
        {"service registration fails", ServiceFails},
    };
    const std::string name250 = std::string(250, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WatchingUi ui;
        rig.inst.p_Ui = &ui;
        // The first folder the run makes, and a folder that was there before.
        std::string made = rig.tmp / "opt/new";
        std::string kept = rig.tmp / "opt";
        if (c.kind == FreshMoveFails || c.kind == FreshMoveFailsBelowAnOwnFolder) {
            // Deep enough that one top-level folder's full path is longer than the system allows,
            // while the destination is not.
            if (c.kind == FreshMoveFailsBelowAnOwnFolder) {
                kept = made;
                WriteFile(kept + "/mine.txt", "the user's own");
                made = kept + "/deeper";
            }
            std::string dest = made;
            while (dest.size() + 251 <= 3860) dest += "/" + std::string(250, 'd');
            if (dest.size() < 3859) dest += "/" + std::string(3859 - dest.size(), 'd');
            rig.inst.str_DstPath = dest + "/Kestrelmount";
            auto entries = rig.ProductEntries();
            entries.push_back({.name = name250 + "/long", .data = "x"});
            rig.WriteInstaller(entries);
        } else if (c.kind == Downgrade) {
            rig.OldInstallation("exit 1");
            made.clear();
        } else {
            for (char level = '0'; level <= '6'; ++level)
                fs::remove(rig.root + "/etc/rc" + level + ".d");
            ui.answers = {1};
            made.clear();
        }
        std::vector<std::string> seen;
        ui.onEnable = [&](UiControl) {
            if (!rig.WorkLeft().empty()) seen.push_back("working files still there");
            if (!made.empty() && fs::exists(made)) seen.push_back("made folder still there");
        };
        const auto keptBefore = Snapshot(kept);
        rig.inst.Run();

        EXPECT_THAT(seen, IsEmpty());
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        if (!made.empty()) {
            EXPECT_FALSE(fs::exists(made));
            EXPECT_TRUE(fs::is_directory(kept));
            EXPECT_EQ(Snapshot(kept), keptBefore);
        }
        if (c.kind == ServiceFails) {
            EXPECT_EQ(ui.Enabled(), (std::array<bool, 4>{false, true, false, false}));
        } else {
            EXPECT_EQ(ui.Enabled(), READY);
            ASSERT_FALSE(ui.progress.empty());
            EXPECT_EQ(ui.progress.back(), 0);
        }
    }
}

}  // namespace
}  // namespace installer
