/*
 * Checks the init script from its generated text to its installed file and rc links, with a
 * temporary folder standing in for the system root. The text tests call KestrelmountdScript and
 * FindInstallDir directly and run bash on the result; the fixture tests go through
 * CreateKestrelmountd, InstallPath and SetupInitd and then look at the files, modes, links and log
 * lines left behind. Writing and reading are held together as a pair: a folder put into the script
 * must come out of it unchanged. Cases that need a resource limit or a mount run in a child
 * process, so that the rest of the tests do not inherit it.
 */
#include "installer/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "installer/installer.h"
#include "installer/service_template.h"
#include "platform/process.h"
#include "tests/installer/recording_ui.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using kmtest::ReadFile;
using kmtest::WriteFile;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// A system root with "/etc/init.d" and "/usr/local".
class Service : public ::testing::Test {
  protected:
    // Both folders matter to the code under test: CreateKestrelmountd fails if etc/init.d is
    // missing, and InstallPath falls back to usr/local only while that folder exists.
    void SetUp() override {
        fs::create_directories(root / "etc/init.d");
        fs::create_directories(root / "usr/local");
        inst.str_SysRoot = root.Path();
        inst.p_Ui = &ui;
    }
    std::string Script() const { return root / "etc/init.d/Kestrelmountd"; }

    kmtest::TempDir root;
    // Declared before inst, which holds a pointer to it: members are destroyed in reverse order,
    // so the pointer stays valid for as long as inst lives.
    kmtest::RecordingUi ui;
    Installer inst;
};

// Sets HOME for one test and puts it back.
class HomeEnv {
  public:
    // A null value means that HOME is unset for the test, which is not the same as setting it to
    // an empty string.
    explicit HomeEnv(const char* value) {
        const char* old = getenv("HOME");
        had_ = old != nullptr;
        // Copied at once, because the setenv or unsetenv below may invalidate the string that
        // getenv returned.
        if (had_) old_ = old;
        if (value) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeEnv() {
        if (had_) {
            setenv("HOME", old_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

  private:
    // Tells a HOME that was unset from one that was empty; old_ alone is empty in both cases.
    bool had_ = false;
    std::string old_;
};

TEST(ServiceTemplate, ShapeOfTheScript) {
    // 732 bytes with the placeholder; its three places take the folder instead.
    const std::string plain = KestrelmountdScript("/opt/K");
    // The placeholder "***DIR***" has 9 characters and "/opt/K" has 6, so the script must be 732 -
    // 27 + 18 = 723 bytes long. A place left unreplaced would change the sum.
    EXPECT_EQ(plain.size(), 732u - 3 * 9 + 3 * 6);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 35);
    EXPECT_EQ(plain.find('\t'), std::string::npos);
    // The folder ends in asterisks like the placeholder does, so the search below must tell
    // inserted text from a leftover placeholder. Its blank and asterisks also force the quotes.
    const std::string script = KestrelmountdScript("/opt/a b/***");
    EXPECT_EQ(script.find("***DIR***"), std::string::npos);
    EXPECT_THAT(script,
                HasSubstr("\n        cd '/opt/a b/***'\n        ./WatchKestrelmount -startd\n"));
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // script's beginning.
    EXPECT_EQ(script.rfind("#!/bin/bash\n# /etc/init.d/Kestrelmountd\n\n### BEGIN INIT INFO\n", 0),
              0u);
    EXPECT_THAT(script, HasSubstr("\n# Short-Description: Kestrelmount Daemon\n"));
}

TEST(ServiceTemplate, TheScriptDrivesTheWatchdog) {
    kmtest::TempDir dir;
    const std::string dest = dir / "Kestrelmount";
    WriteFile(dest + "/WatchKestrelmount", "#!/bin/sh\necho \"$*\" >> calls.log\n", 0755);
    WriteFile(dir / "Kestrelmountd", KestrelmountdScript(dest), 0755);
    static const struct {
        const char* arg;
        int status;
    } cases[] = {{"start", 0}, {"startd", 0}, {"stop", 0}, {"restart", 1}, {"", 1}};
    for (const auto& c : cases) {
        std::string out;
        platform::ProcessEnd end =
            platform::RunCapture("bash", {dir / "Kestrelmountd", c.arg}, &out);
        EXPECT_TRUE(end.Exited()) << c.arg;
        EXPECT_EQ(end.code, c.status) << c.arg;
        if (c.status == 1) {
            EXPECT_EQ(out, "Usage: /etc/init.d/Kestrelmountd start|stop\n");
        }
    }
    // Five runs leave three lines: "restart" and the empty argument end in the usage message
    // without starting the watchdog.
    EXPECT_EQ(ReadFile(dest + "/calls.log"), "-start\n-startd\n-stop\n");
}

// The folder goes into the script as one shell word: as it is when the shell would read it so,
// quoted otherwise; the script's shell and the reader of the next start both get it back.
TEST(ServiceTemplate, FoldersTheShellWouldSplitOrExpandAreQuoted) {
    // A single quote cannot stand inside single quotes, so the quoted word is closed, an escaped
    // quote is added and the word is opened again: /opt/it's becomes '/opt/it'\''s'. Bytes outside
    // ASCII need no quotes.
    static const struct {
        const char* dir;
        const char* word;  // as written after "cd "
    } cases[] = {
        {"/usr/local/Kestrelmount", "/usr/local/Kestrelmount"},
        {"/opt/km-1.6_2/a.b+c,d:e@f%g", "/opt/km-1.6_2/a.b+c,d:e@f%g"},
        {"/opt/\xc3\xa9t\xc3\xa9", "/opt/\xc3\xa9t\xc3\xa9"},
        {"/opt/my product", "'/opt/my product'"},
        {"/opt/it's", "'/opt/it'\\''s'"},
        {"/opt/$HOME", "'/opt/$HOME'"},
        {"/opt/`id`;x", "'/opt/`id`;x'"},
        {"/opt/a\\b\"c", "'/opt/a\\b\"c'"},
        {"/opt/*?[x]{y}~!#&|<>()", "'/opt/*?[x]{y}~!#&|<>()'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string script = KestrelmountdScript(c.dir);
        EXPECT_THAT(script, HasSubstr(std::string("\n        cd ") + c.word + "\n"));
        EXPECT_EQ(FindInstallDir(script), std::optional<std::string>(c.dir));

        // The shell changes into that very folder.
        kmtest::TempDir tmp;
        const std::string probe = tmp / "probe.sh";
        // cd is replaced by a function that prints its first argument, so the folder need not
        // exist. A missing quote would show: an unquoted /opt/my product would print only /opt/my.
        WriteFile(probe, std::string("cd() { printf '%s' \"$1\"; }\ncd ") + c.word + "\n");
        std::string out;
        platform::ProcessEnd end = platform::RunCapture("bash", {probe}, &out);
        EXPECT_TRUE(end.Exited());
        EXPECT_EQ(out, c.dir);
    }
}

// A match needs "cd", exactly one blank, tab or line feed, then one word that a line feed ends
// directly. A second blank, a carriage return or a missing final line feed rules it out. "cd" may
// end a longer word, as in "abcd /x". A line that does not fit is passed over and the first one
// that fits wins, so "cd /a b", "cd /c", "cd /d" gives /c. Inside double quotes a backslash
// vanishes before a dollar or another backslash but stays before other characters such as d.
TEST(FindInstallDirTest, Table) {
    static const struct {
        const char* text;
        const char* dir;  // nullptr: no match
    } cases[] = {
        {"        cd /usr/local/Kestrelmount\n", "/usr/local/Kestrelmount"},
        {"cd\t/opt/K\n", "/opt/K"},
        {"cd\n/opt/K\n", "/opt/K"},
        {"cd /opt/My Kestrel\n", nullptr},
        {"cd /opt/K", nullptr},
        {"cd /opt/K\r\n", nullptr},
        {"cd  /opt/K\n", nullptr},
        {"cd \n", nullptr},
        {"", nullptr},
        {"abcd /x\n", "/x"},
        {"cd /a b\ncd /c\ncd /d\n", "/c"},
        {"echo \"Starting\"\n        cd /first\n        cd /second\n", "/first"},
        {"cd /\xc3\xa9t\xc3\xa9\n", "/\xc3\xa9t\xc3\xa9"},
        // Quoted and escaped words, as the shell reads them.
        {"cd '/opt/My Kestrel'\n", "/opt/My Kestrel"},
        {"cd \"/opt/My Kestrel\"\n", "/opt/My Kestrel"},
        {"cd /opt/My\\ Kestrel\n", "/opt/My Kestrel"},
        {"cd '/opt/it'\\''s'\n", "/opt/it's"},
        {"cd \"/a\\$b\\\\c\\d\"\n", "/a$b\\c\\d"},
        {"cd '/opt/a' b\n", nullptr},
        {"cd ''\n", nullptr},
        // An open quote: taken as it stands, as before.
        {"cd /a'b\n", "/a'b"},
        {"cd '/a b\n", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> got = FindInstallDir(c.text);
        if (c.dir) {
            EXPECT_EQ(got, std::optional<std::string>(c.dir)) << c.text;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.text;
        }
    }
}

TEST_F(Service, InstallPathReadBack) {
    // The fallback carries the system root in front, while a folder read from the script comes
    // back as written. That is how the first case proves that the script was read, although both
    // paths end alike.
    const std::string fallback = root / "usr/local/Kestrelmount";
    static const struct {
        const char* name;
        const char* written;  // the folder the script was written for; nullptr: no script
        bool tab;             // "cd" and the folder separated by a tab instead
        const char* expect;   // nullptr: the fallback
    } cases[] = {
        {"written for the default", "/usr/local/Kestrelmount", false, "/usr/local/Kestrelmount"},
        {"written elsewhere", "/opt/Kestrelmount", false, "/opt/Kestrelmount"},
        {"a folder with a blank", "/opt/My Kestrel", false, "/opt/My Kestrel"},
        {"a folder with quotes and a dollar", "/opt/it's $HOME", false, "/opt/it's $HOME"},
        {"edited to use a tab", "/opt/Tabbed", true, "/opt/Tabbed"},
        {"missing script", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts without a script, so the last one cannot read what an earlier case
        // wrote. Removing a file that is not there is no error.
        fs::remove(Script());
        if (c.written) {
            ASSERT_EQ(inst.CreateKestrelmountd(c.written), std::nullopt);
            if (c.tab) {
                std::string text = ReadFile(Script());
                // p + 2 is the blank after "cd". Once it is a tab, "cd /" no longer matches at
                // that place, so the search moves on and the loop ends. This works only for a
                // folder written without quotes.
                for (std::size_t p; (p = text.find("cd /")) != std::string::npos;)
                    text[p + 2] = '\t';
                WriteFile(Script(), text);
            }
        }
        EXPECT_EQ(inst.InstallPath(), c.expect ? c.expect : fallback) << c.name;
    }
}

TEST_F(Service, InstallPathFallsBackToHome) {
    // A script that cannot be read counts as none.
    fs::create_directories(Script());
    // With usr/local gone the fallback moves on to HOME, which is used without the system root in
    // front. An unset HOME counts as empty and leaves "/Kestrelmount".
    fs::remove_all(root / "usr/local");
    {
        HomeEnv home("/home/admin");
        EXPECT_EQ(inst.InstallPath(), "/home/admin/Kestrelmount");
    }
    {
        HomeEnv home(nullptr);
        EXPECT_EQ(inst.InstallPath(), "/Kestrelmount");
    }
}

TEST_F(Service, ScriptIsNeverWorldWritable) {
    static const struct {
        const char* name;
        mode_t umaskValue;
        mode_t before;  // 0: no script before
    } cases[] = {
        {"new, no umask", 0, 0},
        {"new, usual umask", 022, 0},
        {"left world-writable by an older installer", 0, 0777},
    };
    for (const auto& c : cases) {
        fs::remove(Script());
        // 2000 bytes is more than the new script, which has 732 - 27 + 3 * 23 = 774, so writing
        // over the old file without cutting it would leave a tail of '#'.
        if (c.before) WriteFile(Script(), std::string(2000, '#'), c.before);
        // The umask belongs to the whole process. It is put back before the assertion below, which
        // may leave the test early.
        mode_t old = umask(c.umaskValue);
        Error err = inst.CreateKestrelmountd("/usr/local/Kestrelmount");
        umask(old);
        ASSERT_EQ(err, std::nullopt) << c.name;
        struct stat st;
        ASSERT_EQ(stat(Script().c_str(), &st), 0);
        // The mask includes the set-user-ID, set-group-ID and sticky bits, so none of those may be
        // set either.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
        // Replaced whole: nothing of a longer old script is left.
        EXPECT_EQ(ReadFile(Script()), KestrelmountdScript("/usr/local/Kestrelmount")) << c.name;
    }
}

TEST_F(Service, ScriptFailuresAreReported) {
    fs::remove_all(root / "etc/init.d");
    Error err = inst.CreateKestrelmountd("/usr/local/Kestrelmount");
    ASSERT_TRUE(err.has_value());
    EXPECT_THAT(*err, HasSubstr("open " + Script() + ": No such file or directory"));

    // A write that does not fit (a file-size limit stands in for a full disk).
    fs::create_directories(root / "etc/init.d");
    // Lowering the hard limit cannot be undone without privilege, so it is done in a child. The
    // outcome comes back as text and is judged in the parent.
    std::string result = kmtest::InChild([&]() -> std::string {
        // By default SIGXFSZ ends the process. Ignored, it lets the write past 100 bytes fail with
        // "File too large", which the installer can then report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return "setrlimit failed";
        Error e = inst.CreateKestrelmountd("/usr/local/Kestrelmount");
        return e ? *e : "no error";
    });
    EXPECT_EQ(result, "write " + Script() + ": File too large");
}

// A new script that does not fit leaves the earlier one byte for byte, and no working file.
TEST_F(Service, FailedReplacementKeepsTheEarlierScript) {
    static const struct {
        const char* name;
        // Answers an empty string when the limit is in place, otherwise the reason why this case
        // cannot run here.
        std::string (*prepare)(const std::string& folder);
    } cases[] = {
        {"full tmpfs", kmtest::MountSmallTmpfs},
        {"file-size limit", kmtest::LimitFileSize},
    };
    const std::string folder = root / "etc/init.d";
    // Longer than the limit: the new script is written in the same call.
    const std::string longDir = "/opt/" + std::string(200 * 1024, 'k');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = kmtest::InChild([&]() -> std::string {
            // Comes before the earlier script is written: a file system mounted on the folder
            // would hide a file already there.
            if (std::string e = c.prepare(folder); !e.empty()) return "SKIP " + e;
            const std::string earlier = KestrelmountdScript("/usr/local/Kestrelmount");
            WriteFile(Script(), earlier, 0755);
            // Fill the small file system so that only a little room is left.
            if (std::string(c.name) == "full tmpfs")
                WriteFile(folder + "/filler", std::string(120 * 1024, 'f'));
            Error err = inst.CreateKestrelmountd(longDir);
            // Each deviation is appended after "; ", so the parent needs a single search for that
            // separator to find out whether anything besides the write error went wrong.
            std::string out = err ? *err : "no error";
            if (ReadFile(Script()) != earlier) out += "; earlier script changed";
            struct stat st {};
            if (stat(Script().c_str(), &st) != 0 || (st.st_mode & 07777) != 0755)
                out += "; mode changed";
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename();
                if (name != "Kestrelmountd" && name != "filler") out += "; left behind: " + name;
            }
            return out;
        });
        // Only this case is passed over. GTEST_SKIP would end the test and with it the cases that
        // follow.
        if (result.rfind("SKIP ", 0) == 0) {
            std::printf("[ skipped  ] %s: %s\n", c.name, result.c_str());
            continue;
        }
        // The message names the script's final path, whatever file was being written when the room
        // ran out.
        EXPECT_THAT(result, HasSubstr("write " + Script() + ": "));
        EXPECT_THAT(result, Not(HasSubstr("no error")));
        EXPECT_THAT(result, Not(HasSubstr("; ")));
    }
}

// The order counts, as the log is compared line by line: start links for levels 2 to 5 first, then
// stop links for 0, 1 and 6. base ends in "rc", so level 2 gives "rc2.d/S20Kestrelmountd" below
// it.
std::vector<std::string> ExpectedLinks(const std::string& base) {
    std::vector<std::string> out;
    for (char level : std::string("2345")) out.push_back(base + level + ".d/S20Kestrelmountd");
    for (char level : std::string("016")) out.push_back(base + level + ".d/K20Kestrelmountd");
    return out;
}

TEST_F(Service, SetupInitdChoosesTheRcFoldersAndLinksTwice) {
    static const struct {
        const char* name;
        bool initdRc;  // "/etc/init.d/rc0.d" exists
    } cases[] = {{"rc folders below /etc/init.d", true}, {"rc folders below /etc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::TempDir sys;
        fs::create_directories(sys / "etc/init.d");
        const std::string base = c.initdRc ? sys / "etc/init.d/rc" : sys / "etc/rc";
        for (char level : std::string("0123456")) {
            fs::create_directories(base + level + ".d");
            // The other set exists too, except the "rc0.d" that decides.
            if (c.initdRc) fs::create_directories(sys / "etc/rc" + level + ".d");
        }
        Installer in;
        kmtest::RecordingUi rec;
        in.str_SysRoot = sys.Path();
        in.str_DstPath = "/usr/local/Kestrelmount";
        in.str_DstDir = "/usr/local/Kestrelmount";
        in.p_Ui = &rec;
        const std::string script = sys / "etc/init.d/Kestrelmountd";

        std::vector<std::string> logs = {"Create file: Kestrelmount.d"};
        for (const std::string& link : ExpectedLinks(base)) logs.push_back("Create link: " + link);
        // The second run finds the script and all links in place and must succeed with the same
        // log lines and the same result.
        for (int run = 0; run < 2; ++run) {
            rec.logs.clear();
            ASSERT_EQ(in.SetupInitd(), std::nullopt) << "run " << run;
            EXPECT_THAT(rec.logs, ElementsAreArray(logs));
            for (const std::string& link : ExpectedLinks(base)) {
                // The link holds the script's full path, including the system root.
                EXPECT_EQ(fs::read_symlink(link), script) << link;
            }
            EXPECT_EQ(ReadFile(script), KestrelmountdScript("/usr/local/Kestrelmount"));
        }
        // Both sets of folders exist in this case, so the empty /etc/rc2.d shows that the set
        // below /etc/init.d takes precedence.
        if (c.initdRc) {
            EXPECT_TRUE(fs::is_empty(sys / "etc/rc2.d"));
        }
    }
}

TEST_F(Service, SetupInitdKeepsWhatStandsThereAndStopsAtAMissingFolder) {
    inst.str_DstPath = "/usr/local/Kestrelmount";
    inst.str_DstDir = "/usr/local/Kestrelmount";
    // Links are made in the order 2, 3, 4, 5, 0, 1, 6. With rc4.d missing, the run makes the link
    // for 2, accepts the one for 3 and fails at 4, so it never gets to rc0.d although that folder
    // exists.
    for (char level : std::string("0123")) fs::create_directories(root / "etc/rc" + level + ".d");
    // An entry already at a link path is accepted and left alone, even a link elsewhere.
    symlink("/elsewhere", (root / "etc/rc3.d/S20Kestrelmountd").c_str());
    Error err = inst.SetupInitd();
    ASSERT_TRUE(err.has_value());
    EXPECT_THAT(*err, HasSubstr("symlink " + Script() + " " + root / "etc/rc4.d/S20Kestrelmountd"));
    EXPECT_THAT(*err, HasSubstr("No such file or directory"));
    // What it made is undone: the link it made, and the script, as none stood there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "etc/rc2.d/S20Kestrelmountd")));
    // symlink_status looks at the entry itself. A plain exists follows links and would miss one
    // left behind that points to the removed script.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Script())));
    EXPECT_EQ(fs::read_symlink(root / "etc/rc3.d/S20Kestrelmountd"), "/elsewhere");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "etc/rc0.d/K20Kestrelmountd")));
    // The line is logged before the link is attempted, so the last entry names the one that
    // failed.
    EXPECT_EQ(ui.logs.back(), "Create link: " + root / "etc/rc4.d/S20Kestrelmountd");

    // No script, no links.
    fs::remove_all(root / "etc/init.d");
    fs::remove(root / "etc/rc2.d/S20Kestrelmountd");
    ui.logs.clear();
    err = inst.SetupInitd();
    ASSERT_TRUE(err.has_value());
    EXPECT_THAT(*err, HasSubstr("open " + Script()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "etc/rc2.d/S20Kestrelmountd")));
    // The script's own line is logged before the file is opened, and no link is attempted after
    // that failure.
    EXPECT_EQ(ui.logs, std::vector<std::string>{"Create file: Kestrelmount.d"});
}

}  // namespace
}  // namespace installer
