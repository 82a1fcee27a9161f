#include "installer/product_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/globals.h"
#include "installer/installer.h"
#include "tests/installer/recording_ui.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::ReadFile;
using kmtest::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A destination with substitute product programs; each appends its name and arguments to
// "calls.log" in the destination.
class ProductTools : public ::testing::Test {
  protected:
    void SetUp() override {
        savedVersion = VERSION;
        VERSION = "1.6.2";
        inst.str_DstPath = dest;
        inst.str_DstDir = dest;
        inst.str_SysRoot = root.Path();
        inst.p_Ui = &ui;
    }
    void TearDown() override { VERSION = savedVersion; }

    // A program at dest/name (or anywhere, when name holds the whole path) that logs its call,
    // then runs body.
    void Program(const std::string& name, const std::string& body = "exit 0") {
        const std::string path = name[0] == '/' ? name : dest + "/" + name;
        WriteFile(path,
                  "#!/bin/sh\necho \"" + fs::path(name).filename().string() + " $*\" >> \"" +
                      Calls() + "\"\n" + body + "\n",
                  0755);
    }
    std::string Calls() const { return dest + "/calls.log"; }

    kmtest::TempDir root;
    kmtest::TempDir destDir;
    std::string dest = destDir / "Kestrelmount";
    kmtest::RecordingUi ui;
    Installer inst;
    std::string savedVersion;
};

TEST(IsLetterTest, Table) {
    static const struct {
        const char* text;
        bool letter;
    } cases[] = {
        {"", true},    {"a", true},  {"Z", true},         {"abcXYZ", true}, {"1", false},
        {"a1", false}, {"-", false}, {"@", false},        {"[", false},     {"`", false},
        {"{", false},  {" ", false}, {"\xc3\xa9", false},  // "é": bytes of 128 or more
    };
    for (const auto& c : cases) EXPECT_EQ(IsLetter(c.text), c.letter) << "\"" << c.text << "\"";
}

TEST_F(ProductTools, VersionTrimTakesOneTrailingLetterPerCall) {
    Program("Buildranker");
    static const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1.6.2", "1.6.2"},
        {"1.6.2b", "1.6.2"},
        {"1.6.2rc", "1.6.2r"},
        {"", ""},
        {"b", ""},
        {"1.6.2\xc3\xa9", "1.6.2\xc3\xa9"},  // the last byte is not a letter
        {"<< dev >>", "<< dev >>"},
    };
    for (const auto& c : cases) {
        fs::remove(Calls());
        VERSION = c.before;
        inst.IsDowngrade();
        EXPECT_EQ(VERSION, c.after) << c.before;
        EXPECT_EQ(ReadFile(Calls()), std::string("Buildranker ") + c.after + "\n") << c.before;
    }
    // The shortening stays for the later tools.
    VERSION = "1.6.2b";
    fs::remove(Calls());
    Program("Schemasmith");
    Program("Recordkeep");
    inst.IsDowngrade();
    inst.UpgradeDB();
    inst.Recordkeep("-nv");
    EXPECT_EQ(ReadFile(Calls()),
              "Buildranker 1.6.2\nSchemasmith -path " + dest +
                  "/sqlite/Kestrelmount.db -target 1.6.2\nRecordkeep -nv 1.6.2\n");
}

TEST_F(ProductTools, ExitCodeMappingDecidesTheDowngrade) {
    static const struct {
        const char* body;  // nullptr: no version comparer at all
        int code;
        bool downgrade;
    } cases[] = {
        {"exit 0", 0, false},     {"exit 1", 1, true},          {"exit 2", 2, false},
        {"exit 255", 255, false}, {"kill -TERM $$", -1, false}, {"kill -KILL $$", -1, false},
        {nullptr, 0, false},
    };
    for (const auto& c : cases) {
        fs::remove(dest + "/Buildranker");
        if (c.body) Program("Buildranker", c.body);
        const std::string what = c.body ? c.body : "missing program";
        EXPECT_EQ(ToolExitCode(platform::Run(dest + "/Buildranker", {VERSION})), c.code) << what;
        EXPECT_EQ(inst.IsDowngrade(), c.downgrade) << what;
    }
}

TEST_F(ProductTools, StopRunsTheScriptThenTheWatchdogAndIgnoresFailures) {
    // A fresh installation: neither exists, nothing happens.
    StopKestrelmount(dest, root.Path());
    EXPECT_FALSE(fs::exists(Calls()));

    Program(root / "etc/init.d/Kestrelmountd", "exit 3");
    Program("WatchKestrelmount", "kill -TERM $$");
    StopKestrelmount(dest, root.Path());
    EXPECT_EQ(ReadFile(Calls()), "Kestrelmountd stop\nWatchKestrelmount -stop\n");
    EXPECT_TRUE(ui.logs.empty());
}

TEST_F(ProductTools, ToolsGetTheirArgumentsAndLogLines) {
    Program("Schemasmith", "exit 1");
    Program("Recordkeep", "exit 2");
    inst.UpgradeDB();
    inst.Recordkeep("-iv");
    EXPECT_EQ(ReadFile(Calls()),
              "Schemasmith -path " + dest +
                  "/sqlite/Kestrelmount.db -target 1.6.2\nRecordkeep -iv 1.6.2\n");
    EXPECT_THAT(ui.logs, ElementsAre("Upgrade DB"));
}

TEST(ProductProgramTest, AlwaysAPathNeverASearch) {
    static const struct {
        const char* dest;
        const char* path;
    } cases[] = {
        {"/usr/local/Kestrelmount", "/usr/local/Kestrelmount/Buildranker"},
        {"/usr/local/Kestrelmount/", "/usr/local/Kestrelmount/Buildranker"},
        {"rel", "rel/Buildranker"},
        {".", "./Buildranker"},
        {"", "./Buildranker"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductProgram(c.dest, "Buildranker"), c.path) << c.dest;
}

TEST_F(ProductTools, GrafanaDBCopiesThenRemovesTheShippedDatabase) {
    static const struct {
        const char* name;
        bool dataFolder;  // "Service/grafana/data" exists before
        bool copyFails;   // the service database's place is taken by a folder
    } cases[] = {
        {"first installation: no data folder yet", false, false},
        {"data folder with an older database", true, false},
        {"copy fails", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        const std::string grafana = dest + "/Service/grafana";
        WriteFile(grafana + "/grafana.db", "shipped dashboards");
        WriteFile(grafana + "/plugins-bundled/gel-0.6.0/plugin.json", "{}");
        WriteFile(grafana + "/plugins-bundled/other/plugin.json", "{}");
        if (c.dataFolder) {
            WriteFile(grafana + "/data/plugins/grafana-piechart-panel-b707cd5/plugin.json", "{}");
            if (c.copyFails) {
                fs::create_directories(grafana + "/data/grafana.db/inside");
            } else {
                WriteFile(grafana + "/data/grafana.db", "older dashboards");
            }
        }
        ui.logs.clear();
        inst.GrafanaDB();
        EXPECT_THAT(ui.logs, ElementsAre("CopyGrafana DB"));
        if (c.copyFails) {
            EXPECT_EQ(ReadFile(grafana + "/grafana.db"), "shipped dashboards");
        } else {
            EXPECT_FALSE(fs::exists(grafana + "/grafana.db"));
            EXPECT_EQ(ReadFile(grafana + "/data/grafana.db"), "shipped dashboards");
        }
        EXPECT_FALSE(fs::exists(grafana + "/plugins-bundled/gel-0.6.0"));
        EXPECT_TRUE(fs::exists(grafana + "/plugins-bundled/other/plugin.json"));
        EXPECT_FALSE(fs::exists(grafana + "/data/plugins/grafana-piechart-panel-b707cd5"));
    }
    // The kept database is not lost: once the way is clear, the next run copies it.
    fs::remove_all(dest + "/Service/grafana/data/grafana.db");
    inst.GrafanaDB();
    EXPECT_FALSE(fs::exists(dest + "/Service/grafana/grafana.db"));
    EXPECT_EQ(ReadFile(dest + "/Service/grafana/data/grafana.db"), "shipped dashboards");
    // And once more, with nothing left to copy: the service database stays.
    inst.GrafanaDB();
    EXPECT_EQ(ReadFile(dest + "/Service/grafana/data/grafana.db"), "shipped dashboards");
}

// Records, at each change of the pause, whether a child of this process exists: the program
// must start after the pause and have ended before the resume.
class PauseWatchingUi : public kmtest::RecordingUi {
  public:
    void SetPause(bool pause) override {
        siginfo_t info{};
        const bool child = ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0;
        RecordingUi::SetPause(pause);
        PutLog(child ? "(a child exists)" : "(no child)");
    }
};

TEST_F(ProductTools, ManagementProgramRunsWithinThePause) {
    PauseWatchingUi watching;
    inst.p_Ui = &watching;
    Program("KestrelmountMan", "exit 4");
    EXPECT_TRUE(inst.RunKestrelmountSetup());
    EXPECT_EQ(ReadFile(Calls()), "KestrelmountMan -setup\n");
    // The plain screen says what goes on while the program has the terminal.
    EXPECT_THAT(watching.events,
                ElementsAre("Run Kestrelmount Management", "<pause>", "(no child)",
                            "<print Kestrelmount Management is running; the installer comes "
                            "back when it ends.>",
                            "<resume>", "(no child)"));
    EXPECT_TRUE(watching.errors.empty());
}

// A Ctrl+C or Ctrl+\ typed to the management program reaches the installer too (one process
// group): it is ignored while the program runs, and the signals are handled as before after.
TEST_F(ProductTools, InterruptsMeantForTheManagementProgramDoNotEndTheInstaller) {
    Program("KestrelmountMan", "kill -INT $PPID; kill -QUIT $PPID; exit 0");
    const std::string result = kmtest::InChild([&]() -> std::string {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        if (!inst.RunKestrelmountSetup()) return "not run";
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return "SIGINT left ignored";
        ::sigaction(SIGQUIT, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return "SIGQUIT left ignored";
        return "survived";
    });
    EXPECT_EQ(result, "survived");
    EXPECT_EQ(ReadFile(Calls()), "KestrelmountMan -setup\n");
}

// The program ends right after: the error box is waited for, so that it can be read.
TEST_F(ProductTools, ManagementProgramThatCannotStartIsShownAndResumes) {
    EXPECT_FALSE(inst.RunKestrelmountSetup());
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_THAT(ui.events,
                ElementsAre("Run Kestrelmount Management", "<pause>",
                            "<print Kestrelmount Management is running; the installer comes "
                            "back when it ends.>",
                            "<resume>", "[ERROR]" + ui.errors[0], "<error box, waited for>"));
    EXPECT_THAT(ui.errors[0], HasSubstr(dest + "/KestrelmountMan"));
    EXPECT_THAT(ui.errors[0], HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace installer

namespace installer {
namespace {

// A product program is run as root only when it and every folder above it belong to root or the
// installing user; else it is skipped with a warning line naming it. The checks need a file of
// another user, which only root can make.
TEST_F(ProductTools, ProgramsAnotherUserCouldHavePutThereAreNotRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const uid_t other = 65534;
    static const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"the program belongs to another user", 0},
        {"the destination belongs to another user", 1},
        {"a link on the way belongs to another user", 2},
        {"a link of root's leads into another user's folder", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::TempDir tmp;
        const std::string real = tmp / "real";
        std::string dir = real;  // the destination as the run uses it
        const std::string calls = tmp / "calls.log";
        WriteFile(real + "/Recordkeep", "#!/bin/sh\necho ran >> '" + calls + "'\n", 0755);
        if (c.kind == 0) {
            ASSERT_EQ(::chown((real + "/Recordkeep").c_str(), other, other), 0);
        }
        if (c.kind == 1 || c.kind == 3) {
            ASSERT_EQ(::chown(real.c_str(), other, other), 0);
        }
        if (c.kind == 2 || c.kind == 3) {
            dir = tmp / "link";
            fs::create_symlink(real, dir);
            if (c.kind == 2) {
                ASSERT_EQ(::lchown(dir.c_str(), other, other), 0);
            }
        }
        inst.str_DstDir = dir;
        ui.logs.clear();
        inst.Recordkeep("-iv");
        EXPECT_FALSE(fs::exists(calls));
        ASSERT_EQ(ui.logs.size(), 1u);
        EXPECT_THAT(ui.logs[0],
                    ::testing::StartsWith("[WARNING]Not running " + dir + "/Recordkeep"));

        // The user sudo was called by is the installing user.
        ::setenv("SUDO_UID", std::to_string(other).c_str(), 1);
        inst.Recordkeep("-iv");
        ::unsetenv("SUDO_UID");
        EXPECT_EQ(ReadFile(calls), "ran\n");
    }
    // The management program too, before the window is paused.
    kmtest::TempDir tmp;
    inst.str_DstDir = tmp.Path();
    WriteFile(tmp / "KestrelmountMan", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chown((tmp / "KestrelmountMan").c_str(), other, other), 0);
    ui.events.clear();
    EXPECT_FALSE(inst.RunKestrelmountSetup());
    EXPECT_THAT(ui.events, ElementsAre("Run Kestrelmount Management",
                                       ::testing::StartsWith("[WARNING]Not running " +
                                                             tmp / "KestrelmountMan")));
}

TEST(MayRunAsRootTest, MissingProgramsMayRunAndFailToStart) {
    std::string why;
    EXPECT_TRUE(MayRunAsRoot("/nonexistent/WatchKestrelmount", &why));
    EXPECT_FALSE(MayRunAsRoot("relative/WatchKestrelmount", &why));
    kmtest::TempDir tmp;
    WriteFile(tmp / "prog", "#!/bin/sh\n", 0755);
    EXPECT_TRUE(MayRunAsRoot(tmp / "prog", &why)) << why;
}

}  // namespace
}  // namespace installer
