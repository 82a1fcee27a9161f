#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "tests/support/search_path.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A clipboard program that keeps the clipboard in a file beside it and logs its arguments.
std::string FileClipboard(const kmtest::SubstitutePath& path, const std::string& name,
                          const std::string& inArg) {
    const std::string store = path.Dir() / "store";
    const std::string log = path.Dir() / "log";
    return "echo " + name + " \"$@\" >>" + log + "\nfor a in \"$@\"; do [ \"$a\" = " + inArg +
           " ] && exec /bin/cat >" + store + "; done\nexec /bin/cat " + store;
}

TEST(ClipboardTest, FirstProgramFoundCarriesTheTextBothWays) {
    static const struct {
        std::vector<std::string> present;  // each copy program with its paste partner
        std::string used;                  // the log line of the copy
    } cases[] = {
        {{"xsel"}, "xsel --clipboard --input"},
        {{"xclip", "xsel"}, "xclip -selection clipboard -in"},
        {{"wl", "xclip", "xsel"}, "wl-copy"},
    };
    for (const auto& c : cases) {
        kmtest::SubstitutePath path;
        for (const std::string& p : c.present) {
            if (p == "wl") {
                // wl-copy takes the text on standard input with no argument.
                path.AddProgram("wl-copy", "echo wl-copy >>" + path.Dir() / "log" +
                                               "\nexec /bin/cat >" + path.Dir() / "store");
                path.AddProgram("wl-paste", FileClipboard(path, "wl-paste", "-unused-"));
            } else {
                path.AddProgram(p, FileClipboard(path, p, p == "xsel" ? "--input" : "-in"));
            }
        }
        const std::string text = "/opt/k\xC3\xA9strel\nline two";
        EXPECT_TRUE(Clipboard(5s).Write(text)) << c.used;
        EXPECT_EQ(Clipboard(5s).Read(), text) << c.used;
        const std::string log = kmtest::ReadFile(path.Dir() / "log");
        EXPECT_EQ(log.substr(0, log.find('\n')), c.used);
    }
}

// Without process descriptors (a kernel before 5.3, or a filter that refuses the call) the wait
// for the program must still end when the program does.
TEST(ClipboardTest, AProgramThatEndsInTimeSucceedsWithOrWithoutProcessDescriptors) {
    static const struct {
        const char* name;
        std::string before;  // what the copy program does before it takes the text
    } cases[] = {
        {"at once", ""},
        {"after a moment", "/bin/sleep 0.2\n"},
        // As xclip and wl-copy do: a child stays behind, holding what the program was given.
        {"leaving a child behind", "/bin/sleep 3 >/dev/null &\n"},
    };
    for (bool usePidFd : {true, false}) {
        for (const auto& c : cases) {
            kmtest::SubstitutePath path;
            path.AddProgram("xclip", c.before + FileClipboard(path, "xclip", "-in"));
            const Clipboard clip(1500ms, usePidFd);
            for (int i = 0; i < 3; ++i) {
                const std::string text = "copy " + std::to_string(i);
                EXPECT_TRUE(clip.Write(text)) << c.name << (usePidFd ? "" : ", no descriptors");
                EXPECT_EQ(clip.Read(), text) << c.name << (usePidFd ? "" : ", no descriptors");
            }
        }
    }
}

TEST(ClipboardTest, NoProgramFailingOrHangingProgram) {
    static const struct {
        const char* name;
        std::string body;  // "" = no clipboard program at all
    } cases[] = {
        {"none", ""},
        {"fails", "echo partial; exit 1"},
        {"hangs", "exec /bin/sleep 30"},
        {"hangs after output", "echo text; exec /bin/sleep 30"},
    };
    for (bool usePidFd : {true, false}) {
        for (const auto& c : cases) {
            kmtest::SubstitutePath path;
            if (!c.body.empty()) path.AddProgram("xclip", c.body);
            // The hanging program is stopped at the limit, so the test finishes.
            const Clipboard clip(200ms, usePidFd);
            EXPECT_FALSE(clip.Write("text")) << c.name << " " << usePidFd;
            EXPECT_EQ(clip.Read(), "") << c.name << " " << usePidFd;
        }
    }
}

TEST(ClipboardTest, ProgramThatQuitsBeforeReadingIsAFailureNotASignal) {
    kmtest::SubstitutePath path;
    path.AddProgram("xclip", "exit 0");
    // A broken pipe would end this test program; the copy only fails.
    EXPECT_FALSE(Clipboard(5s).Write(std::string(1 << 20, 'x')));
}

}  // namespace
}  // namespace platform
