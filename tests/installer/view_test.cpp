// The installer window on an in-memory terminal: its screen, and whole runs of the real install
// sequence with the window as its UiPort. The test thread is the loop thread: it steps the loop
// while the install task works, and answers the windows the task opens with keys and the mouse.
#include "installer/view.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installer/globals.h"
#include "installer/install_task.h"
#include "installer/installer.h"
#include "installer/startup.h"
#include "platform/real_terminal.h"
#include "tests/installer/install_rig.h"
#include "tests/installer/window_run.h"
#include "tests/support/screen.h"
#include "tests/support/temp_dir.h"
#include "textui/composer.h"
#include "textui/edit.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"
#include "textui/window.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::KeyEnter;
using platform::KeyTab;
constexpr std::uint16_t KeyCtrlC = 3, KeyCtrlQ = 17, KeyCtrlR = 18, KeyCtrlW = 23;

// The window over a rig, installing into the default folder below the rig's root.
class WindowRun : public kmtest::WindowRig, public kmtest::InstallerWindow {
  public:
    // fn_Free stands in for the free space the summary line and the run see.
    explicit WindowRun(FreeBytesFn fn_Free = nullptr)
        : WindowRig(fn_Free), InstallerWindow(rig.inst) {}
    bool WaitForRunEnd() {
        return PumpUntil([&] { return !ui->Task().IsRunning(); });
    }
};

const char* const QUIT_REFUSED =
    "[WARNING]The installation is running: the installer cannot be left before it has ended.";
const char* const QUIT_NOTICE = "The installation is running;";
const char* const MANAGEMENT_RUNNING =
    "Kestrelmount Management is running; the installer comes back when it ends.\n";

TEST(InstallerWindow, ScreenAtStart) {
    kmtest::ProgramNames names;
    kmtest::TempDir root;
    kmtest::WriteFile(root / "etc/init.d/Kestrelmountd", "cd /opt/Kestrelmount\n");
    test::Screen s(80, 24);
    Installer inst;
    inst.str_SysRoot = root.Path();
    WindowUi ui(inst);
    inst.CreateView();
    s.Refresh();

    // The summary line comes from the worker; what it says of /opt/Kestrelmount depends on the
    // machine (the line's texts are checked below the rig's root).
    ASSERT_TRUE(s.PumpUntil(
        [&] {
            s.Refresh();
            return s.Rows()[5][4] != ' ';
        },
        &bl_UiPause, nullptr));
    auto rows = s.Rows();
    EXPECT_EQ(rows[5].substr(0, 4), "|   ");
    rows[5] = rows[6] = "(summary)";

    const std::vector<std::string> expected = {
        "+[_^]= Kestrelmount 1.6.2 Setup ===========================================[X]  ",
        "|                                                                            |  ",
        "|   Destination Folder    /opt/Kestrelmount                                  |  ",
        "|                                                                            |  ",
        "|                                                                            |  ",
        "(summary)",
        "(summary)",
        "|                                                                            |  ",
        "|                                     0%                                     |  ",
        "|                                                                            |  ",
        "|                                                                           ^|  ",
        "|                                                                           ||  ",
        "|                                                                           ||  ",
        "|                                                                           ||  ",
        "|                                                                           ||  ",
        "|                                                                           ||  ",
        "|                                                                           v|  ",
        "|                                                                            |  ",
        "|                                                                            |  ",
        "|                  OK                        Cancel                          |  ",
        "|                                                                            |  ",
        "|                                                                            |  ",
        "|                                                                            |  ",
        "+============================================================================+  ",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(inst.str_DstPath, "/opt/Kestrelmount");
    // The Destination Folder button has the focus: it is drawn unlike the OK button.
    EXPECT_NE(s.Fg(4, 2), s.Fg(19, 19));
    EXPECT_EQ(s.Fg(19, 19), s.Fg(44, 19));
}

Error TwelveGigabytesFree(const std::string&, unsigned long long* p_Free) {
    *p_Free = 12'400'000'000ULL;
    return std::nullopt;
}

// The two rows below the field say what OK would do with the folder typed, and follow the field
// as it changes; a long folder name is cut, never pushed over the window's edge.
TEST(InstallerWindow, TheSummaryLineFollowsTheField) {
    WindowRun w(&TwelveGigabytesFree);
    const std::string root = w.rig.root;
    w.rig.OldInstallation();
    kmtest::WriteFile(w.rig.dest + "/VERSION", "1.5.0\n");
    kmtest::WriteFile(root + "/newer/sqlite/Kestrelmount.db", "db");
    kmtest::WriteFile(root + "/newer/VERSION", "1.8.0\n");
    for (const char* name : {"bin", "lib", "share", "etc", "games", "sbin"})
        fs::create_directories(root + "/busy/" + name);
    // A file with a long name where a folder would have to be made.
    const std::string longFile = root + "/" + std::string(120, 'k');
    kmtest::WriteFile(longFile, "");
    const std::string longName = longFile + "/Kestrelmount";
    // A row of the window with the text where the summary stands.
    const auto row = [](const std::string& text) {
        return "|   " + text + std::string(70 - text.size(), ' ') + "   |  ";
    };
    const struct {
        std::string typed;
        std::string row1, row2;
    } cases[] = {
        {root + "/fresh-here", row("New installation of Kestrelmount 1.6.2 (1 MB; 12.4 GB free)"),
         row("")},
        {w.rig.dest, row("Upgrade of Kestrelmount 1.5.0 to 1.6.2; sqlite, Log, conf and"),
         row("InfluxDB/data are kept; the server is stopped during the upgrade")},
        {root + "/newer",
         row("Kestrelmount 1.8.0 is installed here: this installer (1.6.2) will not"),
         row("downgrade it")},
        {root + "/busy", row("Not empty (bin, etc, games and 3 more) and no Kestrelmount"),
         row("installation: OK asks before installing")},
        {longName, "|   Cannot be created: " + root, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        w.ClickOn(w.rig.inst.p_EditDest->Title().substr(0, 20));
        w.Keys({KeyCtrlR});
        w.s.Text(c.typed);
        ASSERT_TRUE(w.PumpUntil([&] {
            w.s.Refresh();
            return w.s.Rows()[5].compare(0, c.row1.size(), c.row1) == 0;
        })) << w.s.Rows()[5];
        const auto rows = w.s.Rows();
        if (!c.row2.empty()) {
            EXPECT_EQ(rows[6], c.row2);
        }
        // The window's right edge stays where it is, whatever the text.
        EXPECT_EQ(rows[5].substr(77), "|  ");
        EXPECT_EQ(rows[6].substr(77), "|  ");
    }
    // The long name's refusal is cut at the window's width, and says so.
    EXPECT_EQ(w.s.Rows()[6].substr(71, 3), "...");
}

// A terminal smaller than the console the window is built for says so, with the size needed,
// until it is large enough again; then the window is back whole.
TEST(InstallerWindow, ASmallTerminalNamesTheConsoleSizeNeeded) {
    WindowRun w;
    w.s.Resize(60, 20);
    EXPECT_TRUE(w.ScreenHas("80 x 24"));
    EXPECT_FALSE(w.ScreenHas("Destination Folder"));
    w.s.Resize(80, 24);
    EXPECT_TRUE(w.ScreenHas("Destination Folder"));
    EXPECT_TRUE(w.ScreenHas("Cancel"));
}

TEST(InstallerWindow, FreshInstallAnsweredWithKeys) {
    static const struct {
        const char* name;
        std::vector<std::uint16_t> question;  // keys for "Run as Linux service to start ?"
        std::vector<std::uint16_t> complete;  // keys for the completion window
        bool service;
        bool management;
    } cases[] = {
        {"Yes, then OK with the check box set", {KeyEnter}, {KeyEnter}, true, true},
        // Tab moves from the check box's neighbour, the OK button, round to the check box.
        {"No, check box cleared, window closed by the window system",
         {KeyTab, KeyEnter},
         {KeyTab, platform::KeySpace, KeyCtrlW, KeyCtrlC},
         false,
         false},
        {"No, window closed by the window system with the check box set",
         {KeyTab, KeyEnter},
         {KeyCtrlW, KeyCtrlC},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun w;
        w.ClickOn("OK");
        ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
        EXPECT_TRUE(w.ui->Task().IsRunning());

        // The window system's quit is refused while the run waits for the answer; the refusal
        // ends the command and says so in a box of its own; once that is closed, the keys
        // after it reach the question as typed.
        w.Keys({KeyCtrlQ, KeyCtrlQ});
        textui::RunUntilIdle();
        EXPECT_FALSE(w.quitTaken);
        EXPECT_TRUE(w.Logged(QUIT_REFUSED));
        ASSERT_TRUE(w.WaitForScreen(QUIT_NOTICE));
        w.Keys({KeyEnter});
        ASSERT_TRUE(w.PumpUntil([&] { return !w.ScreenHas(QUIT_NOTICE); }));
        w.s.Wait(textui::Window::InputGuardTime);

        for (auto k : c.question) w.s.Key(k);
        ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
        EXPECT_TRUE(w.ScreenHas("Kestrelmount 1.6.2 has been installed on your computer."));
        EXPECT_TRUE(w.ScreenHas("[X] Run Kestrelmount Management"));
        for (auto k : c.complete) w.s.Key(k);
        ASSERT_TRUE(w.WaitForRunEnd());
        w.ui->Task().Join();
        w.PumpUntil([] { return true; });

        EXPECT_TRUE(w.quitTaken) << "the run ends the program";
        EXPECT_TRUE(fs::exists(w.rig.dest + "/bin/server"));
        EXPECT_EQ(fs::exists(w.rig.root + "/etc/init.d/Kestrelmountd"), c.service);
        const auto calls = w.rig.CallLines();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "new KestrelmountMan -setup"),
                  c.management ? 1 : 0);
        EXPECT_EQ(w.Plain(), c.management ? MANAGEMENT_RUNNING : "");
        EXPECT_TRUE(w.Logged("Destination Folder-> " + w.rig.dest));
        // The newest line is the selected one, and in view.
        auto& box = *w.rig.inst.p_LogBox;
        EXPECT_EQ(box.SelectedItem(), box.ItemCount() - 1);
        EXPECT_GT(box.TopLine() + 7, box.SelectedItem());
    }
}

// OK pressed twice in quick succession: the question the run asks meanwhile is not answered by
// the second press; once it has been shown a moment, Enter answers it.
TEST(InstallerWindow, ASecondPressOfOKDoesNotAnswerTheServiceQuestion) {
    WindowRun w;
    w.s.Freeze();                                // the loop's time moves only as the test says
    w.Keys({KeyTab, KeyTab, KeyTab, KeyEnter});  // to OK, and press it
    ASSERT_TRUE(w.PumpUntil([&] { return w.ScreenHas("Run as Linux service to start ?"); }));
    w.s.Wait(std::chrono::milliseconds(150));
    w.s.Key(KeyEnter);
    textui::RunUntilIdle();
    EXPECT_TRUE(w.ScreenHas("Run as Linux service to start ?"));
    EXPECT_TRUE(w.ui->Task().IsRunning());

    w.s.Wait(textui::Window::InputGuardTime);
    w.s.Key(KeyEnter);  // "Yes", the question's default
    ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
    w.s.Key(KeyEnter);
    ASSERT_TRUE(w.WaitForRunEnd());
    w.ui->Task().Join();
    EXPECT_TRUE(fs::exists(w.rig.root + "/etc/init.d/Kestrelmountd"));
}

TEST(InstallerWindow, DamagedPayloadShowsTheErrorBoxAndGivesTheWindowBack) {
    WindowRun w;
    kmtest::WriteFile(w.rig.inst.str_SelfPath,
                      "PROGRAM" + std::string(200, 'x') + kmtest::Trailer(7));
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForRunEnd());
    ASSERT_TRUE(w.WaitForScreen(" Error "));
    const auto lines = w.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[ERROR]", 0), 0u) << lines.back();
    EXPECT_FALSE(fs::exists(w.rig.dest)) << "the folder this run made is removed";
    EXPECT_FALSE(w.quitTaken);

    // The box's OK closes it; the second press of a double press does not reach the OK button
    // below, which has the focus again: no second run. The window is ready again, and quitting
    // works again.
    w.s.Key(KeyEnter);
    EXPECT_FALSE(w.ScreenHas(" Error "));
    w.s.Wait(std::chrono::milliseconds(100));
    w.s.Key(KeyEnter);
    EXPECT_FALSE(w.ui->Task().IsRunning());
    const auto lines2 = w.LogLines();
    EXPECT_EQ(
        std::count_if(lines2.begin(), lines2.end(),
                      [](const std::string& l) { return l.starts_with("Destination Folder-> "); }),
        1);
    w.s.Wait(textui::Window::InputGuardTime);  // keys right after the box closed reach nothing
    w.Keys({KeyCtrlQ, KeyCtrlQ});
    EXPECT_FALSE(textui::RunUntilIdle()) << "the quit is taken";
}

TEST(InstallerWindow, LoopEndingEndsTheWaitsOfTheTask) {
    WindowRun w;
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
    // The terminal failed, say: the loop is gone while the task waits for its answer.
    w.ui->LoopEnded();
    w.ui->Task().Join();
    EXPECT_TRUE(fs::exists(w.rig.dest + "/bin/server"));
    EXPECT_FALSE(fs::exists(w.rig.root + "/etc/init.d/Kestrelmountd")) << "no answer is no";
    const auto calls = w.rig.CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new KestrelmountMan -setup"), 0);
}

TEST(InstallerWindow, CancelAsksBeforeQuitting) {
    WindowRun w;
    static const struct {
        std::vector<std::uint16_t> keys;
        bool quits;
    } cases[] = {
        {{KeyEnter}, false},                              // "No" is active first
        {{KeyCtrlW, KeyCtrlC, platform::KeyEsc}, false},  // closed without an answer
        {{KeyTab, KeyEnter}, true},                       // "Yes"
    };
    for (const auto& c : cases) {
        w.ClickOn("Cancel");
        ASSERT_TRUE(w.ScreenHas("Are you sure you want to quit"));
        for (auto k : c.keys) w.s.Key(k);
        EXPECT_EQ(!textui::RunUntilIdle(), c.quits);
        EXPECT_FALSE(w.ScreenHas("Are you sure you want to quit"));
    }
}

TEST(InstallerWindow, DestinationFolderFromTheDialog) {
    WindowRun w;
    fs::create_directories(w.rig.root + "/usr/local/Other");
    const std::string path = w.rig.root + "/usr/local/Other";
    auto& inst = w.rig.inst;

    // Cancel leaves everything as it was.
    w.ClickOn("Destination Folder");
    ASSERT_TRUE(w.ScreenHas("Selected folder:"));
    w.ClickOn("Cancel");
    EXPECT_FALSE(w.ScreenHas("Selected folder:"));
    EXPECT_EQ(inst.p_EditDest->Title(), w.rig.dest);
    EXPECT_EQ(inst.str_DstPath, w.rig.dest);

    // The destination does not exist yet: the dialog opens in the nearest folder above it.
    w.ClickOn("Destination Folder");
    ASSERT_TRUE(w.ScreenHas("Other/"));
    w.ClickOn("Other/");
    w.ClickOn("Select");
    EXPECT_FALSE(w.ScreenHas("Selected folder:"));
    EXPECT_EQ(inst.p_EditDest->Title(), path);
    EXPECT_EQ(inst.str_DstPath, path);
    EXPECT_TRUE(w.Logged("Selected Folder-> " + path));
}

// The dialog opens where the field points, not where the last confirmed destination lies.
TEST(InstallerWindow, DestinationDialogOpensAtTheFolderTyped) {
    WindowRun w;
    const std::string srv = w.rig.root + "/srv";
    fs::create_directories(srv + "/alpha-one/inner-two");
    kmtest::WriteFile(srv + "/plain-file", "");
    static const struct {
        const char* typed;  // below the rig's root
        const char* shown;  // a folder the list shows
    } cases[] = {
        {"/srv", "alpha-one/"},
        {"/srv/alpha-one/", "inner-two/"},
        {"/srv/alpha-one/not/there", "inner-two/"},  // the nearest folder that exists
        {"/srv/plain-file", "alpha-one/"},           // a file: the folder holding it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = w.rig.root + c.typed;
        w.ClickOn(w.rig.inst.p_EditDest->Title());
        w.Keys({KeyCtrlR});
        w.s.Text(typed);
        ASSERT_EQ(w.rig.inst.p_EditDest->Title(), typed);
        w.ClickOn("Destination Folder");
        ASSERT_TRUE(w.ScreenHas("Selected folder:"));
        EXPECT_TRUE(w.ScreenHas(c.shown));
        w.ClickOn("Cancel");
        ASSERT_FALSE(w.ScreenHas("Selected folder:"));
        EXPECT_EQ(w.rig.inst.str_DstPath, w.rig.dest) << "typing alone changes nothing";
    }
}

// The root folder chosen in the dialog: the field and the log show "/", while the destination
// loses its trailing "/" (empty until OK takes the field's text).
TEST(InstallerWindow, RootFolderFromTheDialog) {
    WindowRun w;
    // A folder right below the root, whatever the machine: the first one of the rig's path.
    const std::string top = "/" + fs::path(w.rig.root).relative_path().begin()->string();
    w.ClickOn(w.rig.inst.p_EditDest->Title());
    w.Keys({KeyCtrlR});
    w.s.Text(top);
    w.ClickOn("Destination Folder");
    ASSERT_TRUE(w.ScreenHas("Selected folder:"));
    // The name field is the line under its label; ".." there names the folder above, the root.
    const auto rows = w.s.Rows();
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        const auto x = rows[y].find("Selected folder:");
        if (x != std::string::npos) w.s.Click(static_cast<int>(x), y + 1);
    }
    w.s.Text("..");
    w.ClickOn("Select");
    ASSERT_FALSE(w.ScreenHas("Selected folder:"));
    EXPECT_EQ(w.rig.inst.p_EditDest->Title(), "/");
    EXPECT_TRUE(w.Logged("Selected Folder-> /"));
    EXPECT_EQ(w.rig.inst.str_DstPath, "");
}

// A click can reach a button after OK in the same pass of the loop, before the run has disabled
// the controls: such a click calls the button's handler during the run. Neither the folder
// dialog nor the quit question opens then, and the run keeps the destination it started with.
TEST(InstallerWindow, OtherButtonsDuringARunChangeNothing) {
    WindowRun w;
    const std::string other = w.rig.root + "/usr/local/Other";
    fs::create_directories(other);
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
    ASSERT_TRUE(w.ui->Task().IsRunning());

    w.rig.inst.onDestination();
    w.s.Refresh();
    EXPECT_FALSE(w.ScreenHas("Selected folder:"));
    w.rig.inst.onCancel();
    w.s.Refresh();
    EXPECT_FALSE(w.ScreenHas("Are you sure you want to quit"));
    EXPECT_TRUE(w.Logged(QUIT_REFUSED)) << "the same refusal as the quit";
    EXPECT_EQ(w.rig.inst.str_DstPath, w.rig.dest);
    ASSERT_TRUE(w.WaitForScreen(QUIT_NOTICE));
    w.Keys({KeyEnter});  // the notice's OK
    ASSERT_TRUE(w.PumpUntil([&] { return !w.ScreenHas(QUIT_NOTICE); }));
    w.s.Wait(textui::Window::InputGuardTime);

    w.Keys({KeyEnter});  // "Yes": the service
    ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
    EXPECT_FALSE(w.quitTaken);
    w.Keys({KeyEnter});
    ASSERT_TRUE(w.WaitForRunEnd());
    w.ui->Task().Join();
    w.PumpUntil([] { return true; });
    EXPECT_TRUE(w.quitTaken);
    EXPECT_TRUE(fs::exists(w.rig.dest + "/bin/server"));
    EXPECT_THAT(kmtest::ReadFile(w.rig.root + "/etc/init.d/Kestrelmountd"),
                ::testing::HasSubstr("cd " + w.rig.dest + "\n"));
    EXPECT_TRUE(fs::is_empty(other));
}

// Every box the installer opens by itself, each through the way the install sequence asks for
// it: none takes a key at once, each takes the first one after its guard time.
TEST(InstallerWindow, EveryBoxTheInstallerOpensByItselfIsGuarded) {
    static const struct {
        const char* what;
        void (*open)(WindowUi&);
        bool waits;  // the call returns once the box is closed
        const char* shows;
    } boxes[] = {
        {"error box", [](WindowUi& ui) { ui.ErrorMsgBox("The disk is full"); }, false,
         "The disk is full"},
        {"error box waited for", [](WindowUi& ui) { ui.ErrorMsgBoxAndWait("Cannot start"); }, true,
         "Cannot start"},
        {"warning box", [](WindowUi& ui) { ui.WarningMsgBox("Look here"); }, false, "Look here"},
        {"service question",
         [](WindowUi& ui) { ui.ConfirmationMsgBox2("Run as Linux service to start ?", 1); }, true,
         "Run as Linux service to start ?"},
        {"completion window", [](WindowUi& ui) { ui.ShowCompleteDialog(true); }, true,
         "has been installed on your computer."},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.what);
        WindowRun w;
        w.s.Freeze();
        std::atomic<bool> returned{false};
        std::thread task;
        if (b.waits)
            task = std::thread([&] {
                b.open(*w.ui);
                returned = true;
            });
        else
            b.open(*w.ui);
        ASSERT_TRUE(w.PumpUntil([&] { return w.ScreenHas(b.shows); }));
        const auto box = textui::comp().topWindow();
        EXPECT_EQ(box->GuardTime(), textui::Window::InputGuardTime);
        w.s.Key(KeyEnter);  // at once: a key meant for something else
        textui::RunUntilIdle();
        EXPECT_EQ(textui::comp().topWindow(), box);
        w.s.Wait(textui::Window::InputGuardTime);
        w.s.Key(KeyEnter);
        if (b.waits) {
            ASSERT_TRUE(w.PumpUntil([&] { return returned.load(); }));
        }
        textui::RunUntilIdle();
        EXPECT_NE(textui::comp().topWindow(), box);  // the key after the guard time closed it
        if (task.joinable()) task.join();
    }
}

// Once the run shows the completion window its work is done: the window system's quit is no
// longer refused.
TEST(InstallerWindow, TheQuitIsNotRefusedOnceTheRunShowsTheCompletionWindow) {
    WindowRun w;
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
    w.Keys({KeyTab, KeyEnter});  // "No"
    ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
    w.Keys({KeyCtrlQ, KeyCtrlQ});
    w.PumpUntil([] { return true; });
    EXPECT_TRUE(w.quitTaken);
    EXPECT_FALSE(w.Logged(QUIT_REFUSED));
    w.ui->LoopEnded();
    ASSERT_TRUE(w.WaitForRunEnd());
    const auto calls = w.rig.CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new KestrelmountMan -setup"), 0);
}

// A quit refused during the extraction stays in view while the log scrolls on, in a box that
// the quit command's own keys never close; typed again, it adds no second box. Only the key
// meant for it closes it, and the question below stays unanswered.
TEST(InstallerWindow, ARefusedQuitStaysInViewUntilClosed) {
    WindowRun w;
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
    const auto question = textui::comp().topWindow();
    w.s.Freeze();
    w.Keys({KeyCtrlQ, KeyCtrlQ, KeyCtrlQ, KeyCtrlQ});
    for (int i = 0; i < 200; ++i) w.rig.inst.PutLog("Extract: app/lib/part-" + std::to_string(i));
    textui::RunUntilIdle();
    EXPECT_FALSE(w.quitTaken);
    EXPECT_TRUE(w.ScreenHas(QUIT_NOTICE));
    const auto notice = textui::comp().topWindow();
    EXPECT_NE(notice, question);
    EXPECT_EQ(textui::comp().getWindowList().size(), 3u) << "one notice for both refusals";

    w.s.Key(KeyEnter);  // at once: not meant for it
    textui::RunUntilIdle();
    EXPECT_EQ(textui::comp().topWindow(), notice);
    w.s.Wait(textui::Window::InputGuardTime);
    w.s.Key(platform::KeyEsc);
    textui::RunUntilIdle();
    EXPECT_EQ(textui::comp().topWindow(), question);
    EXPECT_FALSE(w.ScreenHas(QUIT_NOTICE));
    EXPECT_TRUE(w.ScreenHas("Run as Linux service to start ?"));
    EXPECT_TRUE(w.ui->Task().IsRunning());

    w.s.Wait(textui::Window::InputGuardTime);
    w.Keys({KeyTab, KeyEnter});  // "No"
    ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
    w.Keys({KeyTab, platform::KeySpace, KeyTab, KeyEnter});  // Finish, the check box cleared
    ASSERT_TRUE(w.WaitForRunEnd());
    w.ui->Task().Join();
    EXPECT_FALSE(fs::exists(w.rig.root + "/etc/init.d/Kestrelmountd"));
}

// The notice of a refused quit at 80x24: its own rows over the middle of the main window.
TEST(InstallerWindow, QuitNoticeScreen) {
    WindowRun w;
    w.ui->ShowQuitRefused();
    w.s.Refresh();
    const auto box = textui::comp().topWindow();
    EXPECT_EQ(box->Pos(), std::make_pair(19, 5));
    // clang-format off
    const std::vector<std::string> expected = {
        "+[_^]= Kestrelmount 1.6.2 Setup =====[X]",
        "|                                      |",
        "| The installation is running; Setup   |",
        "| can be left when it has ended.       |",
        "|                                      |",
        "|                                      |",
        "|                                      |",
        "|                                      |",
        "|                                      |",
        "|                 OK                   |",
        "|                                      |",
        "|                                      |",
        "+======================================+",
    };
    // clang-format on
    EXPECT_EQ(w.s.Rows(19, 5, 40, 13), expected);
    EXPECT_EQ(box->GuardTime(), textui::Window::InputGuardTime);
}

// Every box stands centred over the main window, whatever the screen's size, also after the
// screen changed size while it was open, and never off the screen.
TEST(InstallerWindow, BoxesStandOverTheWindow) {
    struct Size {
        int w, h;
    };
    static const struct {
        const char* name;
        std::vector<Size> sizes;  // the box opens at the first, the screen then takes the others
    } screens[] = {
        {"80x24", {{80, 24}}},
        {"100x30", {{100, 30}}},
        {"132x43", {{132, 43}}},
        {"100x30, then 80x24", {{100, 30}, {80, 24}}},
        {"132x43, then too small, then 132x43", {{132, 43}, {60, 20}, {132, 43}}},
    };
    static const struct {
        const char* what;
        // Opens the box; on the task's thread when it waits for the answer.
        void (*open)(WindowRun&);
        bool waits;
        const char* shows;
    } boxes[] = {
        {"service question",
         [](WindowRun& w) { w.ui->ConfirmationMsgBox2("Run as Linux service to start ?", 1); },
         true, "Run as Linux service to start ?"},
        {"error box", [](WindowRun& w) { w.ui->ErrorMsgBox("The disk is full"); }, false,
         "The disk is full"},
        {"warning box", [](WindowRun& w) { w.ui->WarningMsgBox("Look here"); }, false, "Look here"},
        {"completion window", [](WindowRun& w) { w.ui->ShowCompleteDialog(true); }, true,
         "has been installed on your computer."},
        {"folder chooser", [](WindowRun& w) { w.ClickOn("Destination Folder"); }, false,
         "Selected folder:"},
        {"quit question", [](WindowRun& w) { w.ClickOn("Cancel"); }, false,
         "Are you sure you want to quit"},
    };
    for (const auto& sc : screens) {
        for (const auto& b : boxes) {
            SCOPED_TRACE(std::string(sc.name) + ", " + b.what);
            WindowRun w;
            w.s.Resize(sc.sizes[0].w, sc.sizes[0].h);
            std::thread task;
            if (b.waits)
                task = std::thread([&] { b.open(w); });
            else
                b.open(w);
            ASSERT_TRUE(w.PumpUntil([&] { return w.ScreenHas(b.shows); }));
            const auto box = textui::comp().topWindow();
            for (std::size_t i = 1; i < sc.sizes.size(); ++i)
                w.s.Resize(sc.sizes[i].w, sc.sizes[i].h);
            w.s.Refresh();
            // Closed at the end with Esc where it has that key (the completion window ends with
            // the loop), on the screen it opened on: a box left open keeps what waits for it.
            const auto close = [&] {
                w.s.Resize(sc.sizes[0].w, sc.sizes[0].h);
                w.s.Wait(textui::Window::InputGuardTime);
                w.s.Key(platform::KeyEsc);
                w.ui->LoopEnded();
                if (task.joinable()) task.join();
            };
            // The folder chooser is as tall as the screen it opened on: on a smaller one the
            // size notice stands instead (the toolkit's tests), and there is no place to check.
            if (textui::ScreenTooSmall(nullptr, nullptr)) {
                close();
                continue;
            }
            EXPECT_TRUE(w.ScreenHas(b.shows));

            const auto [mx, my] = w.rig.inst.p_View->Pos();
            const auto [mw, mh] = w.rig.inst.p_View->Size();
            const auto [bx, by] = box->Pos();
            const auto [bw, bh] = box->Size();
            const auto [sw, sh] = std::pair(sc.sizes.back().w, sc.sizes.back().h);
            EXPECT_TRUE(bx >= 0 && by >= 0 && bx + bw <= sw && by + bh <= sh) << "on the screen";
            // Centred over the window along each side it is not longer than; along a longer
            // one (the folder chooser on a tall screen) it still covers the window's middle.
            if (bw <= mw)
                EXPECT_LE(std::abs((2 * bx + bw) - (2 * mx + mw)), 1) << "across the window";
            else
                EXPECT_TRUE(bx <= mx + mw / 2 && mx + mw / 2 < bx + bw) << "across the window";
            if (bh <= mh)
                EXPECT_LE(std::abs((2 * by + bh) - (2 * my + mh)), 1) << "down the window";
            else
                EXPECT_TRUE(by <= my + mh / 2 && my + mh / 2 < by + bh) << "down the window";
            close();
        }
    }
}

// The management program cannot be started: the program ends right after, so the error box
// stays, and the run with it, until the administrator has closed it.
TEST(InstallerWindow, ManagementProgramThatCannotStartIsShownUntilClosed) {
    WindowRun w;
    std::vector<kmtest::E> entries = w.rig.ProductEntries();
    std::erase_if(entries, [](const kmtest::E& e) { return e.name == "KestrelmountMan"; });
    w.rig.WriteInstaller(entries);
    w.ClickOn("OK");
    ASSERT_TRUE(w.WaitForScreen("Run as Linux service to start ?"));
    w.Keys({KeyTab, KeyEnter});  // "No"
    ASSERT_TRUE(w.WaitForScreen("has been installed on your computer."));
    w.Keys({KeyEnter});  // with the check box set
    ASSERT_TRUE(w.WaitForScreen(" Error "));
    EXPECT_TRUE(w.ScreenHas("KestrelmountMan"));
    for (int i = 0; i < 3; ++i) textui::RunUntilIdle(&bl_UiPause);
    EXPECT_TRUE(w.ui->Task().IsRunning()) << "the run waits for the box";
    EXPECT_FALSE(w.quitTaken);
    EXPECT_TRUE(w.ScreenHas(" Error "));
    EXPECT_EQ(w.Plain(), MANAGEMENT_RUNNING);

    w.Keys({KeyEnter});  // the box's OK
    ASSERT_TRUE(w.WaitForRunEnd());
    w.ui->Task().Join();
    w.PumpUntil([] { return true; });
    EXPECT_TRUE(w.quitTaken);
}

// The completion window tells to click the button it shows; centred, as every box is.
TEST(InstallerWindow, CompletionWindowScreen) {
    kmtest::ProgramNames names;
    test::Screen s(80, 24);
    auto dlg = std::make_shared<CompleteDialog>();
    dlg->bl_RunManagement = true;
    dlg->CreateView();
    s.Refresh();
    const std::vector<std::string> expected = {
        "                                                                                ",
        "                                                                                ",
        "                                                                                ",
        "                                                                                ",
        "     +[_^]= Kestrelmount 1.6.2 Setup ==================================[X]      ",
        "     |                                                                   |      ",
        "     | Kestrelmount 1.6.2 has been installed on your computer.           |      ",
        "     |                                                                   |      ",
        "     | Click Finish to close Setup.                                      |      ",
        "     |                                                                   |      ",
        "     | [X] Run Kestrelmount Management                                   |      ",
        "     |                                                                   |      ",
        "     |                                                                   |      ",
        "     |                           Finish                                  |      ",
        "     |                                                                   |      ",
        "     |                                                                   |      ",
        "     |                                                                   |      ",
        "     |                                                                   |      ",
        "     +===================================================================+      ",
        "                                                                                ",
        "                                                                                ",
        "                                                                                ",
        "                                                                                ",
        "                                                                                ",
    };
    EXPECT_EQ(s.Rows(), expected);
    // The button has the focus.
    EXPECT_NE(s.Fg(33, 13), s.Fg(7, 8));
}

// A product program that takes the terminal gets it as it was before the installer took it; the
// loop touches nothing meanwhile and draws the whole screen afterwards.
TEST(InstallerWindow, PauseGivesTheTerminalAwayAndTheScreenComesBackWhole) {
    WindowRun w;
    // The summary line comes from its worker; the screen before is the one with it.
    ASSERT_TRUE(w.PumpUntil([&] { return w.Drawn("New installation of"); }));
    auto before = w.s.Rows();
    w.ui->SetPause(true);
    EXPECT_TRUE(bl_UiPause.load());
    EXPECT_FALSE(w.s.term->IsOpen());
    const int flushes = w.s.term->FlushCount();
    w.rig.inst.PutLog("while paused");
    EXPECT_TRUE(textui::RunUntilIdle(&bl_UiPause));
    EXPECT_EQ(w.s.term->FlushCount(), flushes) << "nothing drawn while paused";

    const int invalidated = w.s.term->InvalidateCount();
    w.ui->SetPause(false);
    EXPECT_FALSE(bl_UiPause.load());
    EXPECT_TRUE(w.s.term->IsOpen());
    EXPECT_TRUE(textui::RunUntilIdle(&bl_UiPause));
    EXPECT_GT(w.s.term->InvalidateCount(), invalidated);
    EXPECT_TRUE(w.ScreenHas("while paused"));
    auto after = w.s.Rows();
    for (auto* rows : {&before, &after})  // all but the log list, which got a line
        rows->erase(rows->begin() + 10, rows->begin() + 17);
    EXPECT_EQ(after, before);
}

// What goes to a real terminal for a log line that carries control characters: placeholders,
// never the characters themselves.
TEST(InstallerWindow, ControlCharactersInALogLineNeverReachTheTerminal) {
    kmtest::ProgramNames names;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    auto term = platform::MakeTerminalOnFds(in[0], out[1]);
    ASSERT_TRUE(textui::InitLibrary(term));
    kmtest::TempDir root;
    Installer inst;
    inst.str_SysRoot = root.Path();
    std::string shown;
    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) shown.append(buf, n);
    };
    {
        WindowUi ui(inst);
        inst.CreateView();
        textui::RefreshScreen();
        drain();
        shown.clear();
        inst.PutLog(
            "bin/\x1b]0;owned\x07name\x1b[2J\xc2\x9b"
            "1m");
        textui::RefreshScreen();
        drain();
    }
    textui::DeinitLibrary();
    textui::SetTerminalBackend(nullptr);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);

    EXPECT_NE(shown.find("bin/?]0;owned?name?[2J?1m"), std::string::npos);
    EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(shown.find("\x07"), std::string::npos);
    EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
}

// What a slow console line is sent: nothing for a repaint that changes nothing, also with a long
// log, and for a scrolling log no more than its rows and the bar.
TEST(InstallerWindow, ARepaintSendsOnlyWhatChanged) {
    kmtest::ProgramNames names;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
    auto term = platform::MakeTerminalOnFds(in[0], out[1]);
    ASSERT_TRUE(textui::InitLibrary(term));
    kmtest::TempDir root;
    Installer inst;
    inst.str_SysRoot = root.Path();
    auto sent = [&] {
        std::size_t n = 0;
        char buf[4096];
        for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) n += std::size_t(got);
        return n;
    };
    std::size_t full = 0, unchanged = 0, unchangedLong = 0, scrolled = 0;
    {
        WindowUi ui(inst);
        inst.CreateView();
        textui::RefreshScreen();
        sent();
        term->Invalidate();
        textui::RefreshScreen();
        full = sent();
        textui::RefreshScreen();
        unchanged = sent();
        for (int i = 0; i < 100000; ++i)
            inst.p_LogBox->AddItem("Extract: app/lib/part-" + std::to_string(i) + ".dat");
        ui.SetProgress(40);
        textui::RefreshScreen();
        scrolled = sent();
        textui::RefreshScreen();
        unchangedLong = sent();
        ui.LoopEnded();
    }
    textui::DeinitLibrary();
    textui::SetTerminalBackend(nullptr);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);

    EXPECT_GT(full, 1920u);
    EXPECT_EQ(unchanged, 0u);
    EXPECT_EQ(unchangedLong, 0u);
    // Seven log rows of 69 cells and the bar's 70, with room for the moves and colours.
    EXPECT_GT(scrolled, 0u);
    EXPECT_LT(scrolled, 7u * 69 + 70 + 200);
}

}  // namespace
}  // namespace installer
