#include "installer/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "installer/globals.h"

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
        dir = fs::temp_directory_path() / ("km-id-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", dir.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(dir);
    }
    void writeId(const std::string& body) {
        const fs::path id = dir / "id";
        std::ofstream(id) << "#!/bin/sh\n" << body << "\n";
        ::chmod(id.c_str(), 0755);
    }
    fs::path dir;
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

// Finds a host program in the given search path.
std::string lookUp(const std::string& name, const std::string& path) {
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t to = std::min(path.find(':', from), path.size());
        const fs::path cand = fs::path(path.substr(from, to - from)) / name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        from = to + 1;
    }
    return name;
}

TEST_F(FakeId, NonRootRunPrintsBannerAndRefusalAndLeavesTheTerminalAlone) {
    writeId("printf '1000\\n'");
    const std::string emulator = KM_TEST_EMULATOR;
    std::vector<std::string> argv;
    if (!emulator.empty()) argv.push_back(lookUp(emulator, oldPath));
    argv.push_back(KM_TEST_BINARY_DIR "/installer/kestrelmount-setup");
    const fs::path out = dir / "out", err = dir / "err";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen("/dev/null", "r", stdin);
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream o(out), e(err);
    const std::string stdoutText((std::istreambuf_iterator<char>(o)), {});
    const std::string stderrText((std::istreambuf_iterator<char>(e)), {});
    EXPECT_NE(stdoutText.find("Kestrelmount 1.6.2 Setup"), std::string::npos) << stdoutText;
    EXPECT_EQ(stdoutText.find('\x1b'), std::string::npos) << "terminal was touched";
    EXPECT_EQ(stderrText, "This program must be run as root! (sudo)\n");
}

TEST(Startup, TickerPostsOneRepaintOnlyWhenTheFlagWasRaised) {
    int posts = 0;
    auto post = [&](const textui::Event& ev) {
        EXPECT_EQ(ev.Type, textui::EventRedraw);
        ++posts;
    };
    bl_UiRedraw = false;
    UiRedrawTick(post);
    EXPECT_EQ(posts, 0);
    bl_UiRedraw = true;
    UiRedrawTick(post);
    UiRedrawTick(post);
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(bl_UiRedraw);
}

}  // namespace
