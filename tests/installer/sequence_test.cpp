// The install and upgrade sequence, headless: a temporary installer file with a small product
// archive, the working files in a temporary current folder, the system root and the destination
// in temporary folders, and substitute product programs that log their calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "installer/globals.h"
#include "installer/install_task.h"
#include "installer/installer.h"
#include "installer/move.h"
#include "tests/installer/install_rig.h"
#include "tests/installer/recording_ui.h"
#include "tests/support/child.h"
#include "tests/support/manifest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::PROGRAMS;
using kmtest::ReadFile;
using kmtest::Rig;
using kmtest::Trailer;
using kmtest::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using E = testzip::Entry;

const char* const PRESERVED[] = {"sqlite", "Log", "conf", "InfluxDB/data"};
const std::array<bool, 4> READY = {true, true, true, true};

using kmtest::Manifest;

// The entries of a manifest below the folders an upgrade keeps.
std::map<std::string, std::string> Preserved(const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> out;
    for (const auto& [path, what] : all) {
        for (const std::string top : PRESERVED) {
            if (path == top || path.rfind(top + "/", 0) == 0) out[path] = what;
        }
    }
    return out;
}

// The move handles the top-level entries in the order the file system lists them: sort each run
// of its log lines so that expectations do not depend on it.
std::vector<std::string> MoveLinesSorted(std::vector<std::string> lines) {
    auto isMove = [](const std::string& s) { return s.find(" Copy to ") != std::string::npos; };
    for (auto it = lines.begin(); it != lines.end();) {
        auto end = std::find_if_not(it, lines.end(), isMove);
        std::sort(it, end);
        it = end == it ? it + 1 : end;
    }
    return lines;
}

const std::vector<std::string> DISABLE = {"<OK off>", "<Cancel off>", "<Destination off>",
                                          "<Edit off>"};
const std::vector<std::string> ENABLE = {"<OK on>", "<Cancel on>", "<Destination on>", "<Edit on>"};

// Lines said in the log and again once the window is gone.
std::vector<std::string> AtEnd(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        out.push_back(l);
        out.push_back("<at the end " + l + ">");
    }
    return out;
}

// The lines of a run that stopped the installation's server and did not complete.
std::vector<std::string> StartedAgain(const std::string& dest) {
    return {"Start the server again: " + dest + "/WatchKestrelmount -start",
            "The server stopped for this run was started again."};
}

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Sequence, FreshInstallation) {
    static const struct {
        const char* name;
        int answer;  // to "Run as Linux service to start ?"
        int runMan;  // the completion window's check box
        bool service;
        bool existing;     // the destination is an empty folder there before
        const char* said;  // about the service, after "Service "
    } cases[] = {
        {"Yes, then the management program", 1, 1, true, false, "registered: @"},
        {"No, check box cleared, into a folder there before", 2, 0, false, true,
         "not registered: answered No"},
        {"question closed, then the management program", -1, 1, false, false,
         "not registered: the question was closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.existing) fs::create_directories(rig.dest);
        rig.ui.answers = {c.answer};
        rig.ui.runMan = {c.runMan};
        rig.inst.Run();
        std::string said = c.said;
        if (said.back() == '@')
            said = said.substr(0, said.size() - 1) + rig.root + "/etc/init.d/Kestrelmountd";
        EXPECT_THAT(rig.inst.CloseRecord(), HasSubstr("; service " + said + "."));

        std::vector<std::string> moves;
        for (const char* top :
             {"Buildranker", "InfluxDB", "KestrelmountMan", "Log", "README", "Recordkeep",
              "Schemasmith", "Service", "WatchKestrelmount", "bin", "conf", "sqlite"})
            moves.push_back(std::string(top) + " Copy to " + rig.dest);
        std::vector<std::string> management;
        if (c.runMan)
            management = {"Run Kestrelmount Management", "<pause>",
                          "<print Kestrelmount Management is running; the installer comes back "
                          "when it ends.>",
                          "<resume>"};
        EXPECT_THAT(
            MoveLinesSorted(rig.ui.events),
            ElementsAreArray(Cat(
                {DISABLE,
                 {"Create folder: " + rig.dest},
                 rig.ExtractLines(),
                 moves,
                 {"CopyGrafana DB", "<question Run as Linux service to start ? 1>"},
                 c.service ? std::vector<std::string>{"Create file: Kestrelmount.d"}
                           : std::vector<std::string>{},
                 c.service ? rig.LinkLines() : std::vector<std::string>{},
                 AtEnd({"Service " + said, "The server is not running yet.",
                        c.service
                            ? "Start it with: " + rig.root + "/etc/init.d/Kestrelmountd start"
                            : "Start it with: ./WatchKestrelmount -start (in " + rig.dest + ")"}),
                 {"<complete with check box>"},
                 management,
                 {"<stop>"}})));

        std::vector<int> progress = rig.PayloadProgress();
        for (int i = 0; i < Rig::TOP_LEVEL; ++i)
            progress.push_back(65 + int(float(i) / float(Rig::TOP_LEVEL) * 30.0f));
        progress.push_back(95);
        progress.push_back(100);
        EXPECT_EQ(rig.ui.progress, progress);

        // The tools, in order, with their arguments; nothing was running before.
        std::vector<std::string> calls = {"new Recordkeep -iv 1.6.2"};
        if (c.runMan) calls.push_back("new KestrelmountMan -setup");
        EXPECT_EQ(rig.CallLines(), calls);

        // The tree in place, the dashboard database moved to the service's folder.
        for (const E& e : rig.archive) {
            if (e.name.back() == '/' || e.name == "Service/grafana/grafana.db") continue;
            EXPECT_EQ(ReadFile(rig.dest + "/" + e.name), e.data) << e.name;
        }
        EXPECT_FALSE(fs::exists(rig.dest + "/Service/grafana/grafana.db"));
        EXPECT_EQ(ReadFile(rig.dest + "/Service/grafana/data/grafana.db"), "shipped dashboards");
        EXPECT_EQ(fs::status(rig.dest + "/conf/app.conf").permissions(), fs::perms(0600));
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());

        const std::string script = rig.root + "/etc/init.d/Kestrelmountd";
        EXPECT_EQ(fs::exists(script), c.service);
        if (c.service) {
            EXPECT_THAT(ReadFile(script), HasSubstr("cd " + rig.dest + "\n"));
        }
        for (const std::string& line : rig.LinkLines()) {
            const std::string link = line.substr(std::string("Create link: ").size());
            EXPECT_EQ(fs::is_symlink(link), c.service) << link;
            if (c.service) {
                EXPECT_EQ(fs::read_symlink(link), script);
            }
        }
        EXPECT_TRUE(rig.ui.errors.empty());
    }
}

TEST(Sequence, UpgradeKeepsTheDataAndReplacesTheRest) {
    Rig rig;
    rig.OldInstallation();
    const auto before = Preserved(Manifest(rig.dest));
    ASSERT_EQ(before.size(), 11u);
    rig.inst.Run();

    EXPECT_EQ(Preserved(Manifest(rig.dest)), before);
    EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");
    EXPECT_EQ(ReadFile(rig.dest + "/bin/old-only"), "not in the archive");
    EXPECT_EQ(ReadFile(rig.dest + "/InfluxDB/meta/meta.db"), "new meta");
    EXPECT_EQ(ReadFile(rig.dest + "/README"), "new readme");
    EXPECT_EQ(ReadFile(rig.dest + "/Service/grafana/data/grafana.db"), "shipped dashboards");
    EXPECT_THAT(rig.WorkLeft(), IsEmpty());

    // The old comparer decides; then the running product is stopped by the old watchdog; the new
    // schema and log tools run after the move.
    EXPECT_THAT(rig.CallLines(), ElementsAre("old Buildranker 1.6.2", "old WatchKestrelmount -stop",
                                             "new Schemasmith -path " + rig.dest +
                                                 "/sqlite/Kestrelmount.db -target 1.6.2",
                                             "new Recordkeep -nv 1.6.2"));

    // No folder creation, no service question; one move line per moved top-level entry, none
    // for the kept ones.
    std::vector<std::string> moves;
    for (const char* top : {"Buildranker", "InfluxDB", "KestrelmountMan", "README", "Recordkeep",
                            "Schemasmith", "Service", "WatchKestrelmount", "bin"})
        moves.push_back(std::string(top) + " Copy to " + rig.dest);
    EXPECT_THAT(
        MoveLinesSorted(rig.ui.events),
        ElementsAreArray(
            Cat({DISABLE,
                 {"Installed here: Kestrelmount of a version not named; this installer carries "
                  "1.6.2",
                  "Stop the server: " + rig.dest + "/WatchKestrelmount -stop"},
                 rig.ExtractLines(),
                 moves,
                 {"CopyGrafana DB", "Upgrade DB",
                  "The server was stopped for the upgrade and is not "
                  "running now.",
                  "<at the end The server was stopped for the upgrade and is not "
                  "running now.>",
                  "Start it with: ./WatchKestrelmount -start (in " + rig.dest + ")",
                  "<at the end Start it with: ./WatchKestrelmount -start (in " + rig.dest + ")>",
                  "<complete>", "<stop>"}})));

    // The move's values depend on where the kept entries were listed; each is 65 + i / 12 * 30
    // for a distinct index, in rising order.
    const std::vector<int> payload = rig.PayloadProgress();
    const std::vector<int>& got = rig.ui.progress;
    ASSERT_EQ(got.size(), payload.size() + moves.size() + 2);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + long(payload.size())), payload);
    std::vector<int> possible;
    for (int i = 0; i < Rig::TOP_LEVEL; ++i)
        possible.push_back(65 + int(float(i) / float(Rig::TOP_LEVEL) * 30.0f));
    const std::vector<int> moved(got.begin() + long(payload.size()), got.end() - 2);
    EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    EXPECT_TRUE(std::includes(possible.begin(), possible.end(), moved.begin(), moved.end()));
    EXPECT_THAT(std::vector<int>(got.end() - 2, got.end()), ElementsAre(95, 100));
}

// The upgrade leaves the server stopped; the log tells how to start it: through the init script
// when it is registered for this installation, else with the watchdog in the installation.
TEST(Sequence, UpgradeTellsHowToStartTheServer) {
    enum Script { None, ThisOne, Another };
    static const struct {
        const char* name;
        Script script;
    } cases[] = {
        {"no init script", None},
        {"the script names this installation", ThisOne},
        {"the script names another installation", Another},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.OldInstallation();
        const std::string script = rig.root + "/etc/init.d/Kestrelmountd";
        fs::create_directories(rig.tmp / "elsewhere");
        // Written another way than the destination: the same folder all the same.
        if (c.script == ThisOne) WriteFile(script, "cd " + rig.dest + "/./\n");
        if (c.script == Another) WriteFile(script, "cd " + (rig.tmp / "elsewhere") + "\n");
        rig.inst.Run();
        const std::string hint =
            c.script == ThisOne ? "Start it with: " + script + " start"
                                : "Start it with: ./WatchKestrelmount -start (in " + rig.dest + ")";
        // In the log, and again for the plain terminal once the window is gone.
        const std::string stopped =
            "The server was stopped for the upgrade and is not running now.";
        EXPECT_THAT(std::vector<std::string>(rig.ui.events.end() - 6, rig.ui.events.end()),
                    ElementsAre(stopped, "<at the end " + stopped + ">", hint,
                                "<at the end " + hint + ">", "<complete>", "<stop>"));
    }
}

TEST(Sequence, DowngradeIsRefusedAndNothingMoves) {
    Rig rig;
    rig.OldInstallation("exit 1");
    WriteFile(rig.dest + "/VERSION", "1.8.0\n");
    const auto before = Manifest(rig.dest);
    rig.inst.Run();

    EXPECT_EQ(Manifest(rig.dest), before);
    EXPECT_THAT(rig.WorkLeft(), IsEmpty());
    EXPECT_EQ(rig.ui.Enabled(), READY);
    const std::string refused = "Kestrelmount 1.8.0 is installed in " + rig.dest +
                                "; this installer carries 1.6.2 and does not downgrade.";
    EXPECT_THAT(rig.ui.warnings, ElementsAre(refused));
    EXPECT_THAT(rig.ui.events,
                ElementsAreArray(Cat({DISABLE,
                                      {"Installed here: Kestrelmount 1.8.0; this installer "
                                       "carries 1.6.2",
                                       "[WARNING]" + refused, "<warning box>"},
                                      ENABLE})));

    // The running server is left alone: the comparer of the installed tree decides first.
    EXPECT_THAT(rig.CallLines(), ElementsAre("old Buildranker 1.6.2"));
}

// A fresh installation never goes into a folder with things of its own unasked: the question
// names the folder and what it holds and offers the product's own folder below it, "No" first.
// Only a "Yes" installs, and then into that folder; anything else leaves all as it was.
TEST(Sequence, AFolderWithThingsOfItsOwnIsAskedAbout) {
    static const struct {
        const char* name;
        int answer;
        bool installed;
    } cases[] = {
        {"No", 2, false},
        {"closed", -1, false},
        {"Yes", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string local = rig.tmp / "local";
        for (const char* name : {"share/", "bin/", "lib/", "sbin/", "etc/"})
            WriteFile(local + "/" + name + "mine", "the system's own");
        rig.inst.str_DstPath = local + "/";
        rig.ui.answers = {c.answer, 2};
        const auto before = Manifest(local);
        rig.inst.Run();

        const std::string question = "<question " + local +
                                     " holds bin, etc, lib and 2 more, and no Kestrelmount "
                                     "installation. Install into " +
                                     local + "/Kestrelmount instead ? 2>";
        ASSERT_FALSE(rig.ui.events.empty());
        EXPECT_EQ(rig.ui.events[0], question) << "asked before anything else";
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        EXPECT_TRUE(rig.ui.errors.empty());
        if (!c.installed) {
            EXPECT_EQ(rig.ui.Enabled(), READY);
            EXPECT_EQ(Manifest(local), before);
            EXPECT_THAT(rig.ui.events,
                        ElementsAre(question, "Nothing done: " + local +
                                                  " holds other things and no installation. "
                                                  "Choose another folder."));
            EXPECT_THAT(rig.CallLines(), IsEmpty());
            continue;
        }
        EXPECT_THAT(rig.ui.events,
                    ::testing::Contains("Destination Folder-> " + local + "/Kestrelmount"));
        EXPECT_EQ(rig.inst.str_DstDir, local + "/Kestrelmount");
        EXPECT_EQ(ReadFile(local + "/Kestrelmount/bin/server"), "new server");
        auto after = Manifest(local);
        std::erase_if(after, [](const auto& e) { return e.first.rfind("Kestrelmount", 0) == 0; });
        EXPECT_EQ(after, before);
    }
}

// Whatever refuses a run is found while the installed server still runs: it is never stopped.
TEST(Sequence, RefusalsComeBeforeTheServerIsStopped) {
    static const struct {
        const char* name;
        void (*setUp)(Rig&);
        const char* said;  // in the box
    } cases[] = {
        {"a downgrade", [](Rig& r) { r.OldInstallation("exit 1"); }, "does not downgrade"},
        {"no room for the working files",
         [](Rig& r) {
             r.OldInstallation();
             r.inst.fn_FreeBytes = [](const std::string&, unsigned long long* free) -> Error {
                 *free = 600000;
                 return std::nullopt;
             };
         },
         "has 0 MB free; Setup needs 2 MB there for its working files. Start Setup from a "
         "folder with more room."},
        {"a damaged archive",
         [](Rig& r) {
             r.OldInstallation();
             WriteFile(r.inst.str_SelfPath, "PROGRAM" + std::string(200, 'x') + Trailer(7));
         },
         "cannot be read"},
        {"an archive of another version",
         [](Rig& r) {
             r.OldInstallation();
             auto entries = r.ProductEntries();
             entries.push_back({.name = "VERSION", .data = "1.7.0\n"});
             r.WriteInstaller(entries);
         },
         "This installer is 1.6.2 but carries Kestrelmount 1.7.0"},
        {"a destination name too long for the set-aside folder",
         [](Rig& r) {
             r.dest = r.tmp / ("opt/" + std::string(250, 'k'));
             r.inst.str_DstPath = r.dest;
             r.OldInstallation();
         },
         "is too long for its file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setUp(rig);
        // A registered service too: its script would stop the server as well.
        WriteFile(rig.root + "/etc/init.d/Kestrelmountd",
                  rig.Program("script", "Kestrelmountd") + "cd " + rig.dest + "\n", 0755);
        const auto before = Manifest(rig.dest);
        rig.inst.Run();

        const std::vector<std::string> said = Cat({rig.ui.errors, rig.ui.warnings});
        EXPECT_THAT(said, ElementsAre(HasSubstr(c.said)));
        for (const std::string& call : rig.CallLines()) EXPECT_THAT(call, Not(HasSubstr("stop")));
        EXPECT_EQ(Manifest(rig.dest), before);
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        EXPECT_EQ(rig.ui.Enabled(), READY);
        EXPECT_EQ(rig.inst.rec_Run.LastOutcome(), RunOutcome::Refused);
    }
}

// A run that fails once it stopped the server starts it again the way it was stopped: the init
// script starts the installation it names, the watchdog this one.
TEST(Sequence, AFailedRunStartsTheServerAgainAsItWasStopped) {
    enum Script { None, ThisOne, Another };
    static const struct {
        const char* name;
        Script script;
        std::vector<std::string> started;
    } cases[] = {
        {"no init script", None, {"old WatchKestrelmount -start"}},
        {"the script names this installation", ThisOne, {"script Kestrelmountd start"}},
        {"the script names another installation",
         Another,
         {"script Kestrelmountd start", "old WatchKestrelmount -start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.OldInstallation();
        fs::create_directories(rig.tmp / "elsewhere");
        const std::string script = rig.root + "/etc/init.d/Kestrelmountd";
        if (c.script != None)
            WriteFile(script,
                      rig.Program("script", "Kestrelmountd") + "cd " +
                          (c.script == ThisOne ? rig.dest : rig.tmp / "elsewhere") + "\n",
                      0755);
        rig.inst.fn_MoveStep = [&](const std::string& rel) -> Error {
            return "write " + rig.dest + "/" + rel + ": No space left on device";
        };
        rig.inst.Run();

        std::vector<std::string> calls = {"old Buildranker 1.6.2"};
        if (c.script != None) calls.push_back("script Kestrelmountd stop");
        calls.push_back("old WatchKestrelmount -stop");
        calls.insert(calls.end(), c.started.begin(), c.started.end());
        EXPECT_EQ(rig.CallLines(), calls);
        EXPECT_THAT(rig.ui.logs,
                    ::testing::Contains("The server stopped for this run was started again."));
        EXPECT_THAT(rig.inst.CloseRecord(),
                    HasSubstr("failed; the server was stopped and started again."));
    }
}

// A layout the move could never replace is refused before anything is unpacked, with what to
// change: a folder of the new tree that is a link (the move would write outside the
// destination) or a mount of its own. Kept folders may be either.
TEST(Sequence, ALayoutTheMoveCannotReplaceIsRefusedBeforeTheExtraction) {
    static const struct {
        const char* name;
        bool upgrade;
        const char* folder;  // made a link to a folder outside, or a mount
        bool mount;
        const char* refusal;  // "" when the run succeeds; "@" stands for dest/folder
    } cases[] = {
        {"upgrade, a folder that is a link", true, "bin", false,
         "The folder @ of the installation is a symbolic link (to *); Setup writes nothing "
         "through a link. Replace the link with a folder of its own and start Setup again."},
        // A folder with things of its own is not installed into unasked: the question comes
        // before anything is looked at or written.
        {"fresh, a folder that is a link", false, "Service", false, "[asked]"},
        {"upgrade, a kept folder that is a link", true, "InfluxDB/data", false, ""},
        {"upgrade, a folder that is a mount", true, "InfluxDB", true,
         "The folder @ of the installation is a mount of its own (a bind mount or another file "
         "system); Setup cannot set its old files aside across it. Unmount it, or put its "
         "contents into a plain folder, and start Setup again."},
        {"upgrade, a kept folder that is a mount", true, "Log", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string outside = rig.tmp / "outside";
        const std::string folder = rig.dest + "/" + c.folder;
        if (c.upgrade) rig.OldInstallation();
        WriteFile(outside + "/theirs", "not the installation's");
        if (!c.upgrade) WriteFile(rig.dest + "/mine.txt", "the user's own");
        if (!c.mount) {
            fs::remove_all(folder);
            fs::create_directories(fs::path(folder).parent_path());
            fs::create_directory_symlink(outside, folder);
        }
        const auto before = Manifest(rig.dest);
        const std::string result = kmtest::InChild([&]() -> std::string {
            if (c.mount) {
                if (std::string e = kmtest::MountTmpfs(folder, "size=1m"); !e.empty())
                    return "SKIP " + e;
            }
            rig.inst.Run();
            rig.inst.rm_Aside.Join();  // the child ends without the installer's destructor
            std::string out = rig.ui.errors.empty() ? "" : rig.ui.errors.back();
            for (const std::string& e : rig.ui.events)
                if (e.rfind("<question ", 0) == 0) out += "[asked]";
            for (const std::string& line : rig.ui.Logs())
                if (line.rfind("Extract: ", 0) == 0 && line != "Extract: ZIP file")
                    return out + " [unpacked]";
            return out;
        });
        if (result.rfind("SKIP ", 0) == 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << result << "\n";
            continue;
        }
        if (!*c.refusal) {
            EXPECT_EQ(result, " [unpacked]");
            continue;
        }
        std::string expected = c.refusal;
        if (const auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, folder);
        if (const auto at = expected.find('*'); at != std::string::npos)
            expected.replace(at, 1, outside);
        EXPECT_EQ(result, expected);
        EXPECT_EQ(Manifest(rig.dest), before);
        EXPECT_EQ(ReadFile(outside + "/theirs"), "not the installation's");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
    }
}

TEST(Sequence, DamagedPayloadRollsBack) {
    enum Dest { Missing, Existing, Upgrade };
    static const struct {
        const char* name;
        Dest dest;
    } cases[] = {
        {"fresh, folder made by the run", Missing},
        {"fresh, empty folder there before", Existing},
        {"upgrade", Upgrade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WriteFile(rig.inst.str_SelfPath, "PROGRAM" + std::string(200, 'x') + Trailer(7));
        if (c.dest == Existing) fs::create_directories(rig.dest);
        if (c.dest == Upgrade) rig.OldInstallation();
        const auto before = Manifest(rig.dest);
        rig.inst.Run();

        ASSERT_EQ(rig.ui.errors.size(), 1u);
        EXPECT_THAT(std::vector<std::string>(rig.ui.events.end() - 6, rig.ui.events.end()),
                    ElementsAreArray(Cat({{"[ERROR]" + rig.ui.errors[0], "<error box>"}, ENABLE})));
        EXPECT_EQ(rig.ui.Enabled(), READY);
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        EXPECT_EQ(fs::exists(rig.dest), c.dest != Missing);
        EXPECT_EQ(Manifest(rig.dest), before);
        EXPECT_TRUE(fs::is_directory(rig.tmp / "opt"));
    }
}

TEST(Sequence, MoveFailingPartWayRollsBackWhatTheRunMade) {
    // A destination so deep that one top-level folder's full path (a name of 250) is longer
    // than the system allows, while the destination is not: 3,860 characters, whatever the
    // temporary folder's own length.
    auto deepFolder = [](std::string path) {
        while (path.size() + 251 <= 3860) path += "/" + std::string(250, 'd');
        if (path.size() < 3859) path += "/" + std::string(3859 - path.size(), 'd');
        return path;
    };
    const std::string name250 = std::string(250, 'n');

    enum Kind { MadeByRun, DotDot, DanglingLink, Upgrade };
    static const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"fresh into a folder the run made", MadeByRun},
        {"fresh into x/new/.., x there before", DotDot},
        {"fresh onto a symbolic link to nowhere", DanglingLink},
        {"upgrade", Upgrade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::string kept;  // a folder that must survive, with its manifest
        if (c.kind == MadeByRun) {
            kept = deepFolder(rig.tmp / "deep");
            fs::create_directories(kept);
            rig.inst.str_DstPath = kept + "/Kestrelmount";
            auto entries = rig.ProductEntries();
            entries.push_back({.name = name250 + "/long", .data = "x"});
            rig.WriteInstaller(entries);
        } else if (c.kind == DotDot) {
            // An empty folder there before (one with things of its own is asked about first);
            // the move fails at its first entry.
            kept = rig.tmp / "x";
            fs::create_directories(kept);
            rig.inst.fn_MoveStep = [](const std::string&) -> Error { return "the disk is gone"; };
            rig.inst.str_DstPath = kept + "/new/..";
        } else if (c.kind == DanglingLink) {
            fs::create_symlink(rig.tmp / "nowhere", rig.dest);
        } else {
            rig.OldInstallation();
            fs::remove(rig.dest + "/bin/server");
            WriteFile(rig.dest + "/bin/server/inside", "in the way");
        }
        const auto before = Preserved(Manifest(rig.dest));
        const auto beforeAll = Manifest(rig.dest);
        rig.inst.Run();

        ASSERT_EQ(rig.ui.errors.size(), 1u);
        // Only the upgrade had a server to stop, and it is started again.
        const auto tail =
            Cat({{"[ERROR]" + rig.ui.errors[0], "<error box>"},
                 c.kind == Upgrade ? StartedAgain(rig.dest) : std::vector<std::string>{},
                 ENABLE});
        EXPECT_THAT(
            std::vector<std::string>(rig.ui.events.end() - long(tail.size()), rig.ui.events.end()),
            ElementsAreArray(tail));
        EXPECT_EQ(rig.ui.Enabled(), READY);
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        EXPECT_TRUE(std::find(rig.ui.events.begin(), rig.ui.events.end(), "<stop>") ==
                    rig.ui.events.end());
        switch (c.kind) {
            case MadeByRun:
                EXPECT_FALSE(fs::exists(rig.inst.str_DstPath));
                EXPECT_TRUE(fs::is_directory(kept));
                break;
            case DotDot:
                EXPECT_THAT(rig.ui.logs, ::testing::Contains("Create folder: " + kept));
                EXPECT_TRUE(fs::is_directory(kept));
                EXPECT_TRUE(fs::is_empty(kept));
                break;
            case DanglingLink:
                EXPECT_TRUE(fs::is_symlink(rig.dest));
                EXPECT_FALSE(fs::exists(rig.tmp / "nowhere"));
                break;
            case Upgrade:
                EXPECT_EQ(Preserved(Manifest(rig.dest)), before);
                EXPECT_EQ(ReadFile(rig.dest + "/bin/server/inside"), "in the way");
                // Not half old, half new: whatever the move replaced before it met the folder
                // is back.
                EXPECT_EQ(Manifest(rig.dest), beforeAll);
                break;
        }
    }
}

// The number of entries the upgrade's move puts in place.
int UpgradeSteps() {
    Rig rig;
    rig.OldInstallation();
    int n = 0;
    rig.inst.fn_MoveStep = [&](const std::string&) -> Error {
        ++n;
        return std::nullopt;
    };
    rig.inst.Run();
    EXPECT_TRUE(rig.ui.errors.empty());
    return n;
}

TEST(Sequence, FailedUpgradeMoveLeavesTheInstallationWhole) {
    const int steps = UpgradeSteps();
    ASSERT_GT(steps, 4);
    for (int failAt : {1, 2, steps / 2, steps}) {
        SCOPED_TRACE("failing at entry " + std::to_string(failAt) + " of " + std::to_string(steps));
        Rig rig;
        rig.OldInstallation();
        const auto before = Manifest(rig.dest);
        int n = 0;
        rig.inst.fn_MoveStep = [&](const std::string& rel) -> Error {
            if (++n == failAt) return "write " + rig.dest + "/" + rel + ": No space left on device";
            return std::nullopt;
        };
        rig.inst.Run();

        ASSERT_EQ(rig.ui.errors.size(), 1u);
        EXPECT_THAT(rig.ui.errors[0], HasSubstr("No space left on device"));
        EXPECT_EQ(Manifest(rig.dest), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(rig.dest))));
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
        EXPECT_EQ(rig.ui.Enabled(), READY);
        EXPECT_THAT(
            std::vector<std::string>(rig.ui.events.end() - 8, rig.ui.events.end()),
            ElementsAreArray(Cat(
                {{"[ERROR]" + rig.ui.errors[0], "<error box>"}, StartedAgain(rig.dest), ENABLE})));
        EXPECT_EQ(rig.CallLines().back(), "old WatchKestrelmount -start");
        // The move's log lines and values as ever: one per top-level entry moved before the
        // failure, nothing of the undo.
        for (const std::string& line : rig.ui.logs)
            EXPECT_TRUE(line.find(" Copy to ") == std::string::npos ||
                        line.substr(line.find(" Copy to ")) == " Copy to " + rig.dest)
                << line;
        for (int v : rig.ui.progress) EXPECT_LE(v, 95);
    }
}

// A run killed part-way through the move (a power cut) leaves its set-aside folder; the next run
// puts the installation back before it decides anything, here before its payload turns out
// damaged. A leftover of a move that had completed is only removed.
TEST(Sequence, InterruptedUpgradeIsFinishedByTheNextRun) {
    const int steps = UpgradeSteps();
    for (const bool completed : {false, true}) {
        SCOPED_TRACE(completed ? "move completed" : "move interrupted");
        Rig rig;
        rig.OldInstallation();
        const auto before = Manifest(rig.dest);
        std::map<std::string, std::string> expected = before;
        if (!completed) {
            std::string result = kmtest::InChild([&]() -> std::string {
                int n = 0;
                rig.inst.fn_MoveStep = [&](const std::string&) -> Error {
                    if (++n == steps) _exit(0);
                    return std::nullopt;
                };
                rig.inst.Run();
                return "not interrupted";
            });
            ASSERT_EQ(result, "");
            ASSERT_NE(Manifest(rig.dest), before);
        } else {
            rig.inst.Run();
            rig.inst.rm_Aside.Join();
            ASSERT_TRUE(rig.ui.errors.empty());
            expected = Manifest(rig.dest);
            const std::string aside = SetAsideFolder(rig.dest);
            ASSERT_EQ(::mkdir(aside.c_str(), 0700), 0);
            WriteFile(aside + "/tree/README", "old readme");
            WriteFile(aside + "/journal", "kestrelmount-move 1\nnew bin/new-only\ncomplete\n");
        }
        ASSERT_TRUE(fs::is_directory(SetAsideFolder(rig.dest)));

        kmtest::RecordingUi ui;
        rig.inst.p_Ui = &ui;
        rig.inst.fn_MoveStep = nullptr;
        WriteFile(rig.inst.str_SelfPath, "PROGRAM" + std::string(200, 'x') + Trailer(7));
        fs::remove(rig.Calls());
        rig.inst.Run();

        // Only the programs of the tree as put back run, never those of the half-moved one.
        if (!completed) {
            for (const std::string& call : rig.CallLines())
                EXPECT_EQ(call.rfind("old ", 0), 0u) << call;
        }

        EXPECT_EQ(Manifest(rig.dest), expected);
        EXPECT_FALSE(fs::exists(fs::symlink_status(SetAsideFolder(rig.dest))));
        EXPECT_EQ(std::count(ui.logs.begin(), ui.logs.end(),
                             "Restore: " + rig.dest + " as it was before an interrupted run"),
                  completed ? 0 : 1);
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.Enabled(), READY);
        EXPECT_THAT(rig.WorkLeft(), IsEmpty());
    }
}

// The run names the preserved folders to the recovery: a set-aside folder whose journal says its
// move made "sqlite" or "InfluxDB" (with no "keep" line of its own) is refused, and the database
// and the series stay.
TEST(Sequence, TheRecoveryNeverRemovesAPreservedFolder) {
    for (const char* journal :
         {"kestrelmount-move 1\ndir sqlite\n", "kestrelmount-move 1\ndir InfluxDB\n"}) {
        SCOPED_TRACE(journal);
        Rig rig;
        rig.OldInstallation();
        const auto before = Manifest(rig.dest);
        const std::string aside = SetAsideFolder(rig.dest);
        ASSERT_EQ(::mkdir(aside.c_str(), 0700), 0);
        WriteFile(aside + "/journal", journal);
        rig.inst.Run();
        ASSERT_EQ(rig.ui.errors.size(), 1u);
        EXPECT_THAT(rig.ui.errors[0], HasSubstr("mv " + aside));
        EXPECT_EQ(Manifest(rig.dest), before);
        EXPECT_EQ(rig.ui.Enabled(), READY);
    }
}

// A window whose console drops at the service question: the run ends there.
struct DroppedAtTheQuestion : kmtest::RecordingUi {
    int ConfirmationMsgBox2(const std::string&, int) override { _exit(0); }
};

// A fresh installation cut after its move (here at the service question) is finished by the next
// run as the fresh installation it was: the service question, the log tool's fresh-install call,
// the init script, and no mark left.
TEST(Sequence, FreshInstallationCutAfterItsMoveIsFinishedAsOne) {
    Rig rig;
    const std::string result = kmtest::InChild([&]() -> std::string {
        DroppedAtTheQuestion dropped;
        rig.inst.p_Ui = &dropped;
        rig.inst.Run();
        return "not interrupted";
    });
    ASSERT_EQ(result, "");
    ASSERT_TRUE(fs::exists(rig.dest + "/sqlite/Kestrelmount.db"));
    fs::remove(rig.Calls());

    kmtest::RecordingUi ui;
    ui.answers = {1};
    rig.inst.p_Ui = &ui;
    WriteFile(rig.inst.str_SelfPath, "PROGRAM" + testzip::Make(rig.archive) + Trailer(7));
    rig.inst.Run();

    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.events, Contains("<question Run as Linux service to start ? 1>"));
    EXPECT_THAT(ui.logs, Contains("Finish: the fresh installation into " + rig.dest +
                                  " that an interrupted run began"));
    EXPECT_THAT(rig.CallLines(), Contains(HasSubstr("Recordkeep -iv")));
    EXPECT_THAT(rig.CallLines(), Not(Contains(HasSubstr("Recordkeep -nv"))));
    EXPECT_TRUE(fs::exists(rig.root + "/etc/init.d/Kestrelmountd"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(FreshMark(rig.dest))));
}

TEST(Sequence, FailedServiceRegistrationLeavesOnlyCancel) {
    Rig rig;
    const std::string savedName = NAME;
    NAME = "Kestrelmount 1.6.2";
    for (char level = '0'; level <= '6'; ++level) fs::remove(rig.root + "/etc/rc" + level + ".d");
    rig.ui.answers = {1};
    rig.inst.Run();

    ASSERT_EQ(rig.ui.errors.size(), 1u);
    EXPECT_THAT(rig.ui.errors[0], HasSubstr("S20Kestrelmountd"));
    // What is left is said: installed, but not started at boot.
    EXPECT_THAT(std::vector<std::string>(rig.ui.events.end() - 6, rig.ui.events.end()),
                ElementsAre("[ERROR]" + rig.ui.errors[0], "<error box>",
                            "Kestrelmount 1.6.2 is installed in " + rig.dest + ",",
                            "but it is not registered as a service: it does not start at boot.",
                            "<OK off>", "<Cancel on>"));
    NAME = savedName;
    EXPECT_EQ(rig.ui.Enabled(), (std::array<bool, 4>{false, true, false, false}));
    EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");
    EXPECT_THAT(rig.WorkLeft(), IsEmpty());
    EXPECT_EQ(rig.ui.progress.back(), 95);
}

// A fresh installation stops the server the init script names, another installation's. When
// its own registration then fails part way, that script is back as it was, the links the run
// made are gone, and the server is started again through it.
TEST(Sequence, AFailedRegistrationStartsTheServerItStoppedAgain) {
    Rig rig;
    const std::string script = rig.root + "/etc/init.d/Kestrelmountd";
    const std::string before =
        rig.Program("script", "Kestrelmountd") + "cd " + rig.tmp / "elsewhere" + "\n";
    WriteFile(script, before, 0755);
    fs::remove(rig.root + "/etc/rc0.d");  // the links of levels 2 to 5 are made first
    rig.ui.answers = {1};
    rig.inst.Run();

    ASSERT_EQ(rig.ui.errors.size(), 1u);
    EXPECT_THAT(rig.ui.errors[0], HasSubstr("K20Kestrelmountd"));
    EXPECT_EQ(ReadFile(script), before);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    for (char level : {'2', '3', '4', '5'})
        EXPECT_FALSE(
            fs::exists(fs::symlink_status(rig.root + "/etc/rc" + level + ".d/S20Kestrelmountd")))
            << level;
    EXPECT_THAT(rig.CallLines(),
                ElementsAre("script Kestrelmountd stop", HasSubstr("Recordkeep -iv"),
                            "script Kestrelmountd start"));
    EXPECT_THAT(rig.ui.logs, Contains("The server stopped for this run was started again."));
    EXPECT_THAT(rig.inst.CloseRecord(), HasSubstr("the server was stopped and started again"));
    EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");
}

TEST(Sequence, FailedFolderCreationGivesTheWindowBack) {
    Rig rig;
    rig.inst.fn_CreateFolder = [](const std::string& path) -> Error {
        return "stat " + path + ": Input/output error";
    };
    rig.inst.Run();
    EXPECT_THAT(
        rig.ui.events,
        ElementsAreArray(Cat({DISABLE,
                              {"Create folder: " + rig.dest,
                               "[ERROR]stat " + rig.dest + ": Input/output error", "<error box>"},
                              ENABLE})));
    EXPECT_FALSE(fs::exists(rig.dest));
    EXPECT_THAT(rig.WorkLeft(), IsEmpty());
    EXPECT_TRUE(rig.ui.progress.empty());

    // Another destination, one that holds a product database: an upgrade.
    rig.ui.events.clear();
    rig.OldInstallation();
    rig.dest = rig.tmp / "other";
    fs::rename(rig.tmp / "opt/Kestrelmount", rig.dest);
    rig.inst.str_DstPath = rig.dest;
    rig.inst.Run();
    EXPECT_FALSE(rig.inst.bl_NewInstall);
    EXPECT_EQ(ReadFile(rig.dest + "/sqlite/Kestrelmount.db"), "the customer's database");
    EXPECT_EQ(rig.CallLines().back(), "new Recordkeep -nv 1.6.2");
    EXPECT_EQ(rig.ui.events.back(), "<stop>");
}

TEST(Sequence, EmptyDestinationIsRefusedAndNothingIsTouched) {
    Rig rig;
    rig.inst.str_DstPath = "";
    const auto before = Manifest(rig.tmp.Path());
    rig.inst.Run();
    ASSERT_EQ(rig.ui.errors.size(), 1u);
    EXPECT_THAT(rig.ui.events, ElementsAre("[ERROR]" + rig.ui.errors[0], "<error box>"));
    EXPECT_EQ(rig.ui.Enabled(), READY);
    EXPECT_EQ(Manifest(rig.tmp.Path()), before);
}

// Blanks around the typed folder are dropped, blanks only are refused, and the log, the record
// and the closing line name the absolute folder the run used.
TEST(Sequence, DestinationsAsMeant) {
    static const struct {
        const char* name;
        const char* typed;      // "@" stands for the temporary folder
        const char* installed;  // below the temporary folder; null when refused
    } cases[] = {
        {"blanks around", "  @/opt/Kestrel mount ", "opt/Kestrel mount"},
        {"relative", "relkm", "work/relkm"},
        {"blanks only", "   ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::string typed = c.typed;
        if (const auto at = typed.find('@'); at != std::string::npos)
            typed.replace(at, 1, rig.tmp.Path());
        rig.inst.str_DstPath = typed;
        rig.ui.answers = {2};
        rig.inst.Run();

        if (!c.installed) {
            EXPECT_THAT(rig.ui.errors, ElementsAre(HasSubstr("only blanks")));
            EXPECT_EQ(rig.inst.rec_Run.LastOutcome(), RunOutcome::Refused);
            EXPECT_FALSE(fs::exists(rig.work + "/" + typed));
            continue;
        }
        const std::string dir = rig.tmp / c.installed;
        EXPECT_TRUE(rig.ui.errors.empty());
        EXPECT_EQ(ReadFile(dir + "/README"), "new readme");
        EXPECT_THAT(rig.ui.logs, ::testing::Contains("Create folder: " + dir));
        EXPECT_THAT(rig.ui.logs, ::testing::Contains("README Copy to " + dir));
        EXPECT_THAT(rig.inst.CloseRecord(), HasSubstr("installed in \"" + dir + "\""));
    }
}

// The window's side: another thread reads the controls and the log while a whole fresh
// installation runs on the install task, and answers its questions.
TEST(InstallTaskTest, OneRunAtATimeWhileTheWindowReads) {
    Rig rig;
    rig.ui.SetInteractive(true);
    InstallTask task(rig.inst);
    EXPECT_FALSE(task.IsRunning());

    std::atomic<bool> done{false};
    std::atomic<bool> reenabled{false};
    std::thread window([&] {
        bool sawDisabled = false;
        std::size_t lines = 0;
        while (!done.load()) {
            const auto states = rig.ui.Enabled();
            if (!states[0]) sawDisabled = true;
            if (sawDisabled && states[0]) reenabled = true;
            const std::size_t now = rig.ui.Logs().size();
            EXPECT_GE(now, lines);
            lines = now;
            (void)task.IsRunning();
            std::this_thread::yield();
        }
    });

    ASSERT_TRUE(task.Start());
    EXPECT_EQ(rig.ui.WaitForPrompt(), "<question Run as Linux service to start ? 1>");
    EXPECT_TRUE(task.IsRunning());
    EXPECT_FALSE(task.Start());  // OK pressed again meanwhile
    rig.ui.Reply(2);
    EXPECT_EQ(rig.ui.WaitForPrompt(), "<complete with check box>");
    rig.ui.Reply(0);
    task.Join();
    done = true;
    window.join();

    EXPECT_FALSE(task.IsRunning());
    EXPECT_FALSE(reenabled.load());
    EXPECT_EQ(rig.ui.events.back(), "<stop>");
    EXPECT_EQ(rig.CallLines(), std::vector<std::string>{"new Recordkeep -iv 1.6.2"});
    EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");

    // Once a run has returned, the task starts the next one.
    rig.ui.SetInteractive(false);
    ASSERT_TRUE(task.Start());
    task.Join();
    EXPECT_EQ(rig.CallLines().back(), "new Recordkeep -nv 1.6.2");
}

}  // namespace
}  // namespace installer
