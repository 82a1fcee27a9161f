#include "installer/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "installer/globals.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace installer;

TEST(Startup, NamesFromTheBuildVersion) {
    SetNames("1.6.2");
    EXPECT_EQ(VERSION, "1.6.2");
    EXPECT_EQ(NAME, "Kestrelmount 1.6.2");
    EXPECT_EQ(TITLE, " Kestrelmount 1.6.2 Setup ");
    EXPECT_EQ(TITLE.size(), 26u);

    SetNames("");
    EXPECT_EQ(VERSION, "<< dev >>");
    EXPECT_EQ(NAME, "Kestrelmount << dev >>");
    EXPECT_EQ(Title("Select", "<t:red>"), "<t:red> Select ");
}

TEST(Startup, SelfPathIsTheStartPathUnlessFoundThroughTheSearchPath) {
    EXPECT_EQ(SelfPath("./kestrelmount-setup"), "./kestrelmount-setup");
    EXPECT_EQ(SelfPath("/opt/x/kestrelmount-setup"), "/opt/x/kestrelmount-setup");
    EXPECT_EQ(SelfPath("kestrelmount-setup"), "/proc/self/exe");
    EXPECT_EQ(SelfPath(""), "/proc/self/exe");
}

// A folder holding a substitute "id" that becomes the whole search path.
class FakeId : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", dir.Path().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }
    void writeId(const std::string& body) {
        kmtest::WriteFile(dir / "id", "#!/bin/sh\n" + body + "\n", 0755);
    }

    kmtest::TempDir dir;
    std::string oldPath;
};

TEST_F(FakeId, RootOnlyWhenIdPrintsZeroAndALineFeed) {
    static const struct {
        const char* body;
        bool root;
    } cases[] = {
        {"printf '0\\n'", true},
        {"printf '0'", false},  // the last byte goes, leaving nothing
        {"printf '1000\\n'", false},
        {"printf '0x\\n'", false},
        {"printf ' 0\\n'", false},
        {"printf '\\n'", false},
        {"printf '0\\n'; exit 1", false},
        {"kill -9 $$", false},
    };
    for (const auto& c : cases) {
        writeId(c.body);
        EXPECT_EQ(IsRootUser(), c.root) << c.body;
    }
    fs::remove(dir / "id");
    EXPECT_FALSE(IsRootUser()) << "no id program";
}

// Runs the built program with the fake id first in the search path and the environment
// assignments given (a leading "-u NAME" unsets NAME), standard input from /dev/null. Answers the
// exit status; the standard streams go to *out and *err.
int RunProgram(const std::string& oldPath, const std::string& dir, const std::string& env,
               std::string* out, std::string* err) {
    using kmtest::Quote;
    const std::string emulator = KM_TEST_EMULATOR;
    const std::string outFile = dir + "/out", errFile = dir + "/err";
    // The emulator is a host program, found before the search path shrinks to the fake id.
    std::string cmd = "PATH=" + Quote(oldPath) + "; ";
    if (!emulator.empty()) cmd += "e=$(command -v " + emulator + ") || exit 99; ";
    cmd += "env " + env + " PATH=" + Quote(dir) + " " + (emulator.empty() ? "" : "\"$e\" ") +
           Quote(KM_TEST_BINARY_DIR "/installer/kestrelmount-setup") + " >" + Quote(outFile) +
           " 2>" + Quote(errFile) + " </dev/null";
    const int status = kmtest::Shell(cmd);
    *out = kmtest::ReadFile(outFile);
    *err = kmtest::ReadFile(errFile);
    return status;
}

TEST_F(FakeId, NonRootRunPrintsBannerAndRefusalAndLeavesTheTerminalAlone) {
    writeId("printf '1000\\n'");
    std::string out, err;
    // A refusal is a failure: a script that runs the installer must see it.
    EXPECT_EQ(RunProgram(oldPath, dir.Path(), "TERM=xterm", &out, &err), 1);
    EXPECT_NE(out.find("Kestrelmount 1.6.2 Setup"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "terminal was touched";
    EXPECT_EQ(err, "This program must be run as root! (sudo)\n");
}

TEST_F(FakeId, TerminalWithoutCursorAddressingIsLeftAlone) {
    writeId("printf '0\\n'");
    for (const char* env : {"-u TERM", "TERM=dumb", "TERM="}) {
        SCOPED_TRACE(env);
        std::string out, err;
        EXPECT_EQ(RunProgram(oldPath, dir.Path(), env, &out, &err), 1);
        EXPECT_NE(out.find("Kestrelmount 1.6.2 Setup"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << "terminal was touched";
        EXPECT_EQ(err,
                  "This program needs a full-screen terminal: TERM is not set or is "
                  "\"dumb\".\n");
    }
}

}  // namespace
