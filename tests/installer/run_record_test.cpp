// The record of every run on disk: the file itself (its mode, appending, what it refuses to
// write through, a failing write), the outcome of each way a run ends, and whole runs through the
// real window, whose every log line reaches the record.
#include "installer/run_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "installer/globals.h"
#include "installer/install_task.h"
#include "installer/installer.h"
#include "installer/move.h"
#include "installer/startup.h"
#include "installer/view.h"
#include "platform/end_signal.h"
#include "platform/real_terminal.h"
#include "tests/installer/install_rig.h"
#include "tests/installer/window_run.h"
#include "tests/support/screen.h"
#include "tests/support/temp_dir.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"
#include "textui/window.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::ReadFile;
using kmtest::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string NAME_162 = "Kestrelmount 1.6.2";

// The texts of the record's lines, each checked for its time and process prefix.
std::vector<std::string> RecordTexts(const std::string& path, pid_t pid = ::getpid()) {
    static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} \[(\d+)\] )");
    std::vector<std::string> out;
    const std::string text = ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is whole";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        std::smatch m;
        if (!std::regex_search(line, m, prefix)) {
            ADD_FAILURE() << "no time and process: " << line;
            out.push_back(line);
        } else {
            EXPECT_EQ(m[1].str(), std::to_string(pid));
            out.push_back(m.suffix());
        }
        pos = end + 1;
    }
    return out;
}

TEST(RunRecord, CreatedForItsOwnerAloneAndAppendedAcrossRuns) {
    kmtest::TempDir tmp;
    const std::string path = RunRecordPath(tmp.Path());
    EXPECT_EQ(path, tmp.Path() + "/var/log/Kestrelmount-setup.log");
    fs::create_directories(tmp / "var/log");
    const mode_t oldMask = ::umask(0);
    {
        RunRecord rec;
        EXPECT_EQ(rec.Open(path, NAME_162), std::nullopt);
        EXPECT_EQ(rec.Line("Destination Folder-> /opt/K"), std::nullopt);
        EXPECT_EQ(rec.RunStarted("1.6.2", "/opt/K"), std::nullopt);
        EXPECT_EQ(rec.Line("a line\nwith a line feed\x1b[2J"), std::nullopt);
        EXPECT_EQ(rec.RunEnded(RunOutcome::Installed, ""), std::nullopt);
        EXPECT_EQ(rec.Close(NAME_162),
                  "Kestrelmount 1.6.2 Setup: installed in \"/opt/K\". The run is recorded in " +
                      path + ".");
    }
    ::umask(oldMask);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    {
        RunRecord rec;
        EXPECT_EQ(rec.Open(path, "Kestrelmount 1.7.0"), std::nullopt);
        EXPECT_THAT(rec.Close("Kestrelmount 1.7.0"),
                    StartsWith("Kestrelmount 1.7.0 Setup: left before any installation was "
                               "started. The run is recorded in "));
    }
    EXPECT_THAT(RecordTexts(path),
                ElementsAre("Kestrelmount 1.6.2 Setup started",  //
                            "Destination Folder-> /opt/K",
                            "Run started: version 1.6.2, destination \"/opt/K\"",
                            "a line\\x0awith a line feed\\x1b[2J",  //
                            "Run ended: installed",
                            "Kestrelmount 1.6.2 Setup ended: installed in \"/opt/K\"",
                            "Kestrelmount 1.7.0 Setup started",
                            "Kestrelmount 1.7.0 Setup ended: left before any installation was "
                            "started"));
}

// Nothing is written through a link or into anything but a plain file of its own, and the
// refusal is one warning, not one per line.
TEST(RunRecord, RefusesWhatIsNotAPlainFileOfItsOwn) {
    static const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& other)> make;
        const char* reason;
    } cases[] = {
        {"a link to a file",
         [](const std::string& path, const std::string& other) {
             WriteFile(other, "someone's file\n");
             fs::create_symlink(other, path);
         },
         "it is a symbolic link"},
        {"a dangling link",
         [](const std::string& path, const std::string& other) { fs::create_symlink(other, path); },
         "it is a symbolic link"},
        {"a second name of another file",
         [](const std::string& path, const std::string& other) {
             WriteFile(other, "someone's file\n");
             fs::create_hard_link(other, path);
         },
         "it has other links"},
        {"a FIFO",
         [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); },
         "No such device or address"},
        {"a folder",
         [](const std::string& path, const std::string&) { fs::create_directories(path); },
         "Is a directory"},
        {"no log folder", [](const std::string&, const std::string&) {},
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::TempDir tmp;
        const std::string path = RunRecordPath(tmp.Path());
        const std::string other = tmp / "other";
        if (std::string(c.name) != "no log folder") fs::create_directories(tmp / "var/log");
        c.make(path, other);
        const bool otherThere = fs::exists(fs::symlink_status(other));
        const std::string before = otherThere ? ReadFile(other) : "";

        RunRecord rec;
        EXPECT_EQ(rec.Open(path, NAME_162),
                  "Cannot write the record of this run to " + path + ": " + c.reason + ".");
        EXPECT_EQ(rec.Line("[ERROR]a line"), std::nullopt);
        EXPECT_EQ(rec.RunStarted("1.6.2", "/opt/K"), std::nullopt);
        EXPECT_EQ(rec.RunEnded(RunOutcome::Failed, ""), std::nullopt);
        EXPECT_EQ(rec.Close(NAME_162),
                  "Kestrelmount 1.6.2 Setup: the installation in \"/opt/K\" "
                  "failed. No record could be written to " +
                      path + ": " + c.reason + ".");
        EXPECT_EQ(fs::exists(fs::symlink_status(other)), otherThere);
        if (otherThere) {
            EXPECT_EQ(ReadFile(other), before);
        }
    }
}

// A write that fails half way (here: the file may grow no further) stops the record with one
// warning; what was written stays, and the end says the record is incomplete.
TEST(RunRecord, AFailedWriteWarnsOnceAndKeepsWhatCameBefore) {
    kmtest::TempDir tmp;
    const std::string path = RunRecordPath(tmp.Path());
    fs::create_directories(tmp / "var/log");
    RunRecord rec;
    ASSERT_EQ(rec.Open(path, NAME_162), std::nullopt);
    ASSERT_EQ(rec.Line("before the limit"), std::nullopt);

    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = fs::file_size(path) + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<std::optional<std::string>> warnings;
    for (int i = 0; i < 3; ++i) warnings.push_back(rec.Line("a line longer than ten bytes"));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(warnings[0].has_value());
    EXPECT_THAT(*warnings[0], StartsWith("Cannot write the record of this run to " + path + ": "));
    EXPECT_EQ(warnings[1], std::nullopt);
    EXPECT_EQ(warnings[2], std::nullopt);
    EXPECT_EQ(rec.Line("after the limit"), std::nullopt);
    EXPECT_THAT(rec.Close(NAME_162), HasSubstr(". The record in " + path + " is incomplete: "));
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("] before the limit\n"), std::string::npos);
    EXPECT_EQ(text.find("after the limit"), std::string::npos);
}

TEST(RunRecord, LinesFromTwoThreadsStayWhole) {
    kmtest::TempDir tmp;
    const std::string path = tmp / "record.log";
    RunRecord rec;
    ASSERT_EQ(rec.Open(path, NAME_162), std::nullopt);
    constexpr int N = 500;
    auto writer = [&rec](const std::string& tag) {
        for (int i = 0; i < N; ++i) rec.Line(tag + std::to_string(i));
    };
    std::thread a(writer, "task "), b(writer, "loop ");
    a.join();
    b.join();
    const auto texts = RecordTexts(path);
    ASSERT_EQ(texts.size(), 1u + 2 * N);
    int task = 0, loop = 0;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        if (texts[i] == "task " + std::to_string(task))
            ++task;
        else if (texts[i] == "loop " + std::to_string(loop))
            ++loop;
        else
            ADD_FAILURE() << texts[i];
    }
    EXPECT_EQ(task, N);
    EXPECT_EQ(loop, N);
}

// A line cut short (a full disk, or a run killed in the middle of a write) never runs into the
// next line: a failed write is taken back, and a file that ends in a cut line gets a new line
// before the next one.
TEST(RunRecord, ACutLineIsNeverGluedToTheNext) {
    static const struct {
        const char* name;
        bool limit;          // the line is cut by a file-size limit
        const char* before;  // else: what an earlier, killed run left in the file
    } cases[] = {
        {"a write cut by a full disk", true, ""},
        {"a file ending in a cut line", false, "2026-12-15 18:5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::TempDir tmp;
        const std::string path = tmp / "record.log";
        WriteFile(path, c.before);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        {
            RunRecord rec;
            ASSERT_EQ(rec.Open(path, NAME_162), std::nullopt);
            if (c.limit) {
                struct rlimit old;
                ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
                const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = old;
                limit.rlim_cur = fs::file_size(path) + 40;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
                const auto warning =
                    rec.Line("a line longer than the ten bytes left after the stamp");
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
                std::signal(SIGXFSZ, oldHandler);
                EXPECT_TRUE(warning.has_value());
            }
        }
        {
            RunRecord rec;
            ASSERT_EQ(rec.Open(path, "Kestrelmount 1.7.0"), std::nullopt);
            rec.Close("Kestrelmount 1.7.0");
        }
        std::string text = ReadFile(path);
        const std::string before = std::string(c.before) + (*c.before ? "\n" : "");
        ASSERT_THAT(text, StartsWith(before));
        WriteFile(path, text.substr(before.size()));
        const std::vector<std::string> whole = {
            NAME_162 + " Setup started", "Kestrelmount 1.7.0 Setup started",
            "Kestrelmount 1.7.0 Setup ended: left before any installation was started"};
        EXPECT_THAT(RecordTexts(path), ElementsAreArray(whole));
    }
}

// Past its size the record becomes the one older copy, private whatever its mode had come to,
// and a new file is begun: the two hold the latest lines, in order, with nothing lost between.
TEST(RunRecord, RotatesToOneOlderCopyPastItsSize) {
    kmtest::TempDir tmp;
    const std::string path = tmp / "record.log";
    const std::string older = path + ".1";
    WriteFile(older, "the copy before\n");
    constexpr std::size_t Limit = 600;
    RunRecord rec;
    ASSERT_EQ(rec.Open(path, NAME_162, Limit), std::nullopt);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // widened by hand since
    std::vector<std::string> written = {NAME_162 + " Setup started"};
    for (int i = 0; i < 40; ++i) {
        written.push_back("line " + std::to_string(i));
        ASSERT_EQ(rec.Line(written.back()), std::nullopt);
        ASSERT_LE(fs::file_size(path), Limit);
    }
    rec.Close(NAME_162);
    written.push_back(NAME_162 + " Setup ended: left before any installation was started");
    for (const std::string& p : {path, older}) {
        struct stat st;
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
        EXPECT_LE(st.st_size, static_cast<off_t>(Limit)) << p;
    }
    auto both = RecordTexts(older);
    const auto newer = RecordTexts(path);
    ASSERT_THAT(both, ::testing::Not(IsEmpty()));
    ASSERT_THAT(newer, ::testing::Not(IsEmpty()));
    both.insert(both.end(), newer.begin(), newer.end());
    ASSERT_LT(both.size(), written.size()) << "an older copy was replaced";
    EXPECT_THAT(both,
                ElementsAreArray(written.end() - static_cast<long>(both.size()), written.end()));
}

// SIGTERM and SIGHUP (the console that drops) end the run in the record, synced, and on standard
// output, and the process still ends by the signal. During a hold (the move) the signal waits:
// the work goes on, and the end comes when the hold goes.
TEST(RunRecord, AnEndingSignalEndsTheRecord) {
    static const struct {
        int sig;
        bool held;
        bool run;  // a run of the install sequence was going
    } cases[] = {
        {SIGTERM, false, true},
        {SIGHUP, false, true},
        {SIGHUP, true, true},
        {SIGTERM, false, false},
    };
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.sig);
        SCOPED_TRACE("signal " + n + (c.held ? ", held" : "") + (c.run ? ", in a run" : ""));
        kmtest::TempDir tmp;
        const std::string path = tmp / "record.log";
        int in[2], out[2], std[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(std), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(std[1], STDOUT_FILENO);
            static RunRecord rec;
            auto term = platform::MakeTerminalOnFds(in[0], out[1]);
            if (!term->Init()) ::_exit(3);
            rec.Open(path, NAME_162);
            if (c.run) rec.RunStarted("1.6.2", "/opt/K");
            platform::SetEndSignalHook([](int sig) { rec.Interrupted(sig); });
            {
                std::optional<platform::EndSignalHold> hold;
                if (c.held) hold.emplace();
                ::raise(c.sig);
                rec.Line("the move goes on");
            }
            ::_exit(4);
        }
        ::close(std[1]);
        std::string said;
        char buf[512];
        for (ssize_t r; (r = ::read(std[0], buf, sizeof buf)) > 0;) said.append(buf, r);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        for (int fd : {in[0], in[1], out[0], out[1], std[0]}) ::close(fd);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        std::vector<std::string> expected = {NAME_162 + " Setup started"};
        if (c.run) expected.push_back("Run started: version 1.6.2, destination \"/opt/K\"");
        if (c.held) expected.push_back("the move goes on");
        if (c.run) expected.push_back("Run ended: interrupted by signal " + n);
        expected.push_back(NAME_162 + " Setup ended: interrupted by signal " + n);
        EXPECT_THAT(RecordTexts(path, pid), ElementsAreArray(expected));
        EXPECT_EQ(said, NAME_162 + " Setup: interrupted by signal " + n +
                            ". The run is recorded in " + path + ".\n");
    }
}

// ---- The outcome of each way a run ends -------------------------------------------------------

// The sequence's window, with every line also through the installer's own log operation, as the
// real window sends it.
class RecordedUi : public kmtest::RecordingUi {
  public:
    explicit RecordedUi(Installer& inst) : inst_(inst) {}
    void PutLog(const std::string& msg) override {
        RecordingUi::PutLog(msg);
        inst_.PutLog(msg);
    }

  private:
    Installer& inst_;
};

TEST(RunRecord, EachWayARunEndsIsRecorded) {
    static const struct {
        const char* name;
        std::function<void(kmtest::Rig&)> setUp;
        const char* ended;  // the end-of-run line, "@" standing for the destination
        const char* summary;
    } cases[] = {
        {"installed", [](kmtest::Rig&) {}, "Run ended: installed",
         "installed in \"@\"; service registered: #"},
        {"upgraded", [](kmtest::Rig& r) { r.OldInstallation(); }, "Run ended: upgraded",
         "upgraded the installation in \"@\"; the server was stopped and is not running now"},
        {"downgrade refused",
         [](kmtest::Rig& r) {
             r.OldInstallation("exit 1");
             WriteFile(r.dest + "/VERSION", "1.8.0\n");
         },
         "Run ended: refused: Kestrelmount 1.8.0 is installed in @; this installer carries 1.6.2 "
         "and does not downgrade",
         "the installation in \"@\" was refused: Kestrelmount 1.8.0 is installed in @; this "
         "installer carries 1.6.2 and does not downgrade"},
        {"destination refused", [](kmtest::Rig& r) { r.inst.str_DstPath = ""; },
         "Run ended: refused: *", "the installation in \"\" was refused: *"},
        {"damaged payload",
         [](kmtest::Rig& r) {
             WriteFile(r.inst.str_SelfPath, "PROGRAM" + std::string(200, 'x') + kmtest::Trailer(7));
         },
         "Run ended: refused: *", "the installation in \"@\" was refused: *"},
        {"no run-level folders",
         [](kmtest::Rig& r) {
             for (char level = '0'; level <= '6'; ++level)
                 fs::remove(r.root + "/etc/rc" + level + ".d");
         },
         "Run ended: installed, service registration failed: *",
         "installed in \"@\", but the service registration failed: *"},
    };
    auto subst = [](std::string text, const std::string& dest, const std::string& error,
                    const std::string& script) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dest);
        if (const auto at = text.find('#'); at != std::string::npos) text.replace(at, 1, script);
        if (const auto at = text.find('*'); at != std::string::npos) {
            std::string reason = error;
            while (!reason.empty() && reason.back() == '.') reason.pop_back();
            text.replace(at, 1, reason);
        }
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::ProgramNames names;
        kmtest::Rig rig;
        RecordedUi ui(rig.inst);
        rig.inst.p_Ui = &ui;
        ui.answers = {1};
        c.setUp(rig);
        const std::string path = RunRecordPath(rig.root);
        fs::create_directories(rig.root + "/var/log");
        ASSERT_EQ(rig.inst.rec_Run.Open(path, NAME_162), std::nullopt);
        const std::string dest = rig.inst.str_DstPath;
        rig.inst.Run();
        // An upgrade's replaced tree goes on a worker, whose line comes when it is gone, before
        // or after the run's end.
        rig.inst.rm_Aside.Join();
        const std::string script = rig.root + "/etc/init.d/Kestrelmountd";

        const std::string error = ui.errors.empty() ? "" : ui.errors.back();
        if (std::string(c.ended).find('*') != std::string::npos) {
            ASSERT_FALSE(error.empty());
        }
        auto texts = RecordTexts(path);
        const std::string removed = "Removed the replaced files: " + SetAsideFolder(dest);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), removed),
                  std::string(c.name) == "upgraded" ? 1 : 0);
        texts.erase(std::remove(texts.begin(), texts.end(), removed), texts.end());
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[1], "Run started: version 1.6.2, destination \"" + dest + "\"");
        // Every line the run logged, between the start and the end.
        const auto logs = ui.Logs();
        EXPECT_THAT(std::vector<std::string>(texts.begin() + 2, texts.end() - 1),
                    ElementsAreArray(logs));
        EXPECT_EQ(texts.back(), subst(c.ended, dest, error, script));
        EXPECT_EQ(rig.inst.CloseRecord(),
                  "Kestrelmount 1.6.2 Setup: " + subst(c.summary, dest, error, script) +
                      ". The run is recorded in " + path + ".");
    }
}

// An upgrade's replaced tree goes on a worker while the steps after the move run; the install
// task's Join waits for it too, and the record says when it was gone. A removal cut short (the
// program ended meanwhile) is recorded as nothing more than the upgrade.
TEST(RunRecord, TheRemovalOfTheReplacedTreeIsRecordedOnceItEnds) {
    kmtest::ProgramNames names;
    kmtest::Rig rig;
    rig.OldInstallation();
    const std::string path = RunRecordPath(rig.root);
    fs::create_directories(rig.root + "/var/log");
    ASSERT_EQ(rig.inst.rec_Run.Open(path, NAME_162), std::nullopt);
    const std::string aside = SetAsideFolder(rig.dest);
    InstallTask task(rig.inst);
    ASSERT_TRUE(task.Start());
    task.Join();

    EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
    EXPECT_EQ(ReadFile(rig.dest + "/bin/server"), "new server");
    const auto texts = RecordTexts(path);
    const auto ended = std::find(texts.begin(), texts.end(), "Run ended: upgraded");
    ASSERT_NE(ended, texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Removed the replaced files: " + aside), 1);
    EXPECT_THAT(rig.inst.CloseRecord(), HasSubstr("upgraded the installation"));
}

// ---- Whole runs through the window ------------------------------------------------------------

// The window over a rig, with the record opened as the program opens it, below the rig's root.
class RecordedWindowRun : public kmtest::WindowRig, public kmtest::InstallerWindow {
  public:
    explicit RecordedWindowRun(bool logFolder)
        : WindowRig(nullptr, logFolder), InstallerWindow(rig.inst, true) {}
    // The whole fresh installation: OK, "Yes" to the service, OK in the completion window.
    void Install() {
        PressOK();
        ASSERT_TRUE(WaitForScreen("Run as Linux service to start ?"));
        Keys({platform::KeyEnter});
        ASSERT_TRUE(WaitForScreen("has been installed on your computer."));
        Keys({platform::KeyEnter});
        ASSERT_TRUE(PumpUntil([&] { return !ui->Task().IsRunning(); }));
        ui->Task().Join();
    }
};

TEST(RunRecord, AWindowRunRecordsEveryLineOfTheList) {
    RecordedWindowRun w(true);
    w.rig.dest = w.rig.inst.str_DstPath;  // the default folder below the rig's root
    w.Install();
    EXPECT_TRUE(fs::exists(w.rig.dest + "/bin/server"));
    const std::string path = RunRecordPath(w.rig.root);
    const auto lines = w.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[WARNING]", 0) == 0; }),
              0);
    ASSERT_THAT(lines, ::testing::Not(IsEmpty()));

    const std::string line = w.rig.inst.CloseRecord();
    const std::string service = "; service registered: " + w.rig.root + "/etc/init.d/Kestrelmountd";
    EXPECT_EQ(line, "Kestrelmount 1.6.2 Setup: installed in \"" + w.rig.dest + "\"" + service +
                        ". The run is recorded in " + path + ".");
    std::vector<std::string> expected = {
        "Kestrelmount 1.6.2 Setup started", lines[0],
        "Run started: version 1.6.2, destination \"" + w.rig.dest + "\""};
    // The list's lines up to the completion window, the outcome, then those after it.
    const auto texts = RecordTexts(path);
    const auto ended = std::find(texts.begin(), texts.end(), "Run ended: installed");
    ASSERT_NE(ended, texts.end());
    std::vector<std::string> fromList(texts.begin() + 3, ended);
    fromList.insert(fromList.end(), ended + 1, texts.end() - 1);
    EXPECT_EQ(texts.front(), expected[0]);
    EXPECT_EQ(texts[1], expected[1]);
    EXPECT_EQ(texts[2], expected[2]);
    EXPECT_THAT(fromList, ElementsAreArray(lines.begin() + 1, lines.end()));
    EXPECT_EQ(texts.back(),
              "Kestrelmount 1.6.2 Setup ended: installed in \"" + w.rig.dest + "\"" + service);
}

// A record that cannot be written is one warning in the list, shown at once, and the
// installation goes on to its end.
TEST(RunRecord, AnUnwritableRecordIsOneWarningAndTheInstallationSucceeds) {
    RecordedWindowRun w(false);  // no log folder below the root
    const std::string path = RunRecordPath(w.rig.root);
    const std::string warning =
        "[WARNING]Cannot write the record of this run to " + path + ": No such file or directory.";
    EXPECT_THAT(w.LogLines(), ElementsAre(warning));
    EXPECT_TRUE(w.ScreenHas("[WARNING]Cannot write the record"));

    w.rig.dest = w.rig.inst.str_DstPath;
    w.Install();
    EXPECT_TRUE(fs::exists(w.rig.dest + "/bin/server"));
    EXPECT_TRUE(fs::exists(w.rig.root + "/etc/init.d/Kestrelmountd"));
    const auto lines = w.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[", 0) == 0; }),
              1)
        << "no other warning or error";
    EXPECT_EQ(w.rig.inst.CloseRecord(),
              "Kestrelmount 1.6.2 Setup: installed in \"" + w.rig.dest +
                  "\"; service registered: " + w.rig.root +
                  "/etc/init.d/Kestrelmountd. No record could be written to " + path +
                  ": No such file or directory.");
    EXPECT_FALSE(fs::exists(w.rig.root + "/var"));
}

}  // namespace
}  // namespace installer
