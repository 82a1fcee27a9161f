// Whole runs of the program, headless: the installer window on an in-memory terminal, the real
// install sequence on its own thread, keys typed as a person types them. A fresh installation
// and then an upgrade of it; installations under a storm of input bytes and terminal resizes;
// and fifty installations and upgrades in a row in one process, which must leave no descriptor,
// thread or memory behind. Every preset runs them, so ThreadSanitizer watches the loop thread
// and the install task, and the sanitizers of the debug build the storm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "installer/globals.h"
#include "installer/install_task.h"
#include "installer/installer.h"
#include "installer/startup.h"
#include "installer/view.h"
#include "platform/input_decoder.h"
#include "tests/installer/install_rig.h"
#include "tests/installer/window_run.h"
#include "tests/support/screen.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"
#include "textui/window.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps its own count (g++ ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::KeyEnter;
using platform::KeyTab;

const char* const SERVICE_QUESTION = "Run as Linux service to start ?";
const char* const INSTALLED = "has been installed on your computer.";
const char* const PRESERVED[] = {"sqlite/Kestrelmount.db", "Log/server.log", "conf/app.conf",
                                 "InfluxDB/data/shard"};

// The world the program runs in, kept over several starts: the installer file, the working
// folder, and a system root whose default folder is the destination.
struct World : kmtest::WindowRig {};

// The installer record of one start, over the world's root and installer file.
struct StartInstaller {
    explicit StartInstaller(const World& world) {
        inst.str_SysRoot = world.rig.root;
        inst.str_SelfPath = world.rig.inst.str_SelfPath;
    }
    Installer inst;
};

// One start of the program, as main makes it: the toolkit on a terminal of its own, the window,
// its record on disk and its install task; ended as main ends it.
class Session : public StartInstaller, public kmtest::InstallerWindow {
  public:
    explicit Session(const World& world) : StartInstaller(world), InstallerWindow(inst, true) {}
    ~Session() {
        ui.reset();  // the loop's end answered, the install task joined
        inst.CloseRecord();
    }

    // Until the run has returned and the loop has taken what it posted (its quit).
    bool WaitForRunEnd() {
        // A quit taken at the completion window ends the loop while the run waits for its
        // answer: as main does then, what the run waits for is answered "closed".
        if (quitTaken) ui->LoopEnded();
        if (!PumpUntil([&] { return !ui->Task().IsRunning(); })) return false;
        ui->Task().Join();
        return PumpUntil([] { return true; });
    }
};

// A fresh installation answered with keys: OK, "Yes" for the service (the question's default),
// Finish with the check box set, so the management program runs with the window paused.
void FreshInstall(Session& run) {
    run.PressOK();
    ASSERT_TRUE(run.WaitForDrawn(SERVICE_QUESTION));
    run.Keys({KeyEnter});
    ASSERT_TRUE(run.WaitForDrawn(INSTALLED));
    run.Keys({KeyEnter});
    ASSERT_TRUE(run.WaitForRunEnd());
    EXPECT_TRUE(run.quitTaken) << "the run ends the program";
}

// An upgrade answered with keys: OK, then Finish.
void Upgrade(Session& run) {
    run.PressOK();
    ASSERT_TRUE(run.WaitForDrawn(INSTALLED));
    EXPECT_FALSE(run.s.Shows(SERVICE_QUESTION));
    run.Keys({KeyEnter});
    ASSERT_TRUE(run.WaitForRunEnd());
    EXPECT_TRUE(run.quitTaken) << "the run ends the program";
}

// What the customer did with the installation after it was made: data in the folders an upgrade
// keeps, and a changed file that the upgrade replaces.
void UseInstallation(const std::string& dest) {
    for (const char* name : PRESERVED)
        kmtest::WriteFile(dest + "/" + name, std::string("customer's ") + name);
    kmtest::WriteFile(dest + "/Log/later.log", "written by the server");
    kmtest::WriteFile(dest + "/README", "edited");
}

void ExpectUpgraded(const std::string& dest) {
    for (const char* name : PRESERVED)
        EXPECT_EQ(kmtest::ReadFile(dest + "/" + name), std::string("customer's ") + name);
    EXPECT_EQ(kmtest::ReadFile(dest + "/Log/later.log"), "written by the server");
    EXPECT_EQ(kmtest::ReadFile(dest + "/README"), "new readme");
    EXPECT_EQ(kmtest::ReadFile(dest + "/InfluxDB/meta/meta.db"), "new meta");
}

TEST(InstallerEndurance, InstallThenUpgradeThroughTheWindow) {
    World world;
    const std::string dest = world.rig.dest;
    {
        Session run(world);
        EXPECT_EQ(run.inst.str_DstPath, dest);
        FreshInstall(run);
        EXPECT_TRUE(run.Logged("Destination Folder-> " + dest));
    }
    EXPECT_TRUE(fs::exists(dest + "/bin/server"));
    EXPECT_TRUE(fs::exists(world.rig.root + "/etc/init.d/Kestrelmountd"));
    EXPECT_EQ(world.rig.WorkLeft(), std::vector<std::string>{});
    UseInstallation(dest);

    {
        // The next start finds the installation through the init script.
        Session run(world);
        EXPECT_EQ(run.inst.str_DstPath, dest);
        Upgrade(run);
    }
    ExpectUpgraded(dest);
    EXPECT_EQ(world.rig.WorkLeft(), std::vector<std::string>{});
    const auto calls = world.rig.CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new Recordkeep -iv 1.6.2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new Recordkeep -nv 1.6.2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new KestrelmountMan -setup"), 1);
}

// What a terminal can send, and what a line noise or a cat of a binary file sends: plain bytes of
// every value, keys, escape sequences whole and cut short, mouse reports of both encodings with
// any button and position, UTF-8 whole and broken. Deterministic: the same seed, the same bytes.
std::string InputNoise(std::mt19937& rng, std::size_t size) {
    static const char* const sequences[] = {
        "\x1b[A",
        "\x1b[B",
        "\x1b[C",
        "\x1b[D",
        "\x1bOA",
        "\x1bOD",
        "\x1b[H",
        "\x1b[F",
        "\x1b[1~",
        "\x1b[2~",
        "\x1b[3~",
        "\x1b[4~",
        "\x1b[5~",
        "\x1b[6~",
        "\x1bOP",
        "\x1bOQ",
        "\x1bOR",
        "\x1bOS",
        "\x1b[15~",
        "\x1b[24~",
        "\x1b[1;5C",
        "\x1b[1;3D",
        "\x1b",
        "\x1b[",
        "\x1bO",
        "\x1b[<",
        "\x1b[M",
        "\x1b\x1b",
        "\x1b[200~",
        "\x1b[201~",
        "\x1b]0;title\x07",
        "\x1b[?1;2c",
        "\x1b[99999999999999~",
    };
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::string out;
    while (out.size() < size) {
        const std::uint32_t kind = pick(100);
        if (kind < 30) {
            out += static_cast<char>(pick(256));
        } else if (kind < 45) {
            out += static_cast<char>(' ' + pick(95));
        } else if (kind < 55) {
            // The keys of the window system and the controls: Ctrl+letters, Tab, Enter, Esc.
            static const char controls[] = {1,  3,  8,  9,  13, 16, 17, 18,
                                            19, 22, 23, 24, 26, 27, 32, 127};
            out += controls[pick(sizeof controls)];
        } else if (kind < 70) {
            const std::string seq = sequences[pick(std::size(sequences))];
            // Now and then cut short, as a read split by the kernel or a lost byte leaves it.
            out += pick(5) == 0 ? seq.substr(0, pick(static_cast<std::uint32_t>(seq.size()))) : seq;
        } else if (kind < 88) {
            // SGR mouse reports: presses, releases, drags, the wheel; positions on and off the
            // screen; the window's frame and title are in the first rows and columns.
            static const int buttons[] = {0, 1, 2, 3, 32, 34, 35, 64, 65, 8, 16, 4};
            const int b = pick(6) == 0 ? static_cast<int>(pick(256)) : buttons[pick(12)];
            const int x = pick(4) == 0 ? static_cast<int>(pick(300)) : static_cast<int>(pick(82));
            const int y = pick(4) == 0 ? static_cast<int>(pick(300)) : static_cast<int>(pick(26));
            out += "\x1b[<" + std::to_string(b) + ";" + std::to_string(x) + ";" +
                   std::to_string(y) + (pick(2) ? "M" : "m");
        } else if (kind < 93) {
            // The legacy encoding: three bytes of button, column and row, each plus 32.
            out += "\x1b[M";
            for (int i = 0; i < 3; ++i) out += static_cast<char>(32 + pick(224));
        } else {
            static const char* const utf8[] = {"\xc3\xa9",     "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                               "\xe2\x80\x8b", "\xc3",         "\xe4\xb8",
                                               "\xf0\x9f",     "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                               "\xc0\xaf",     "\xc2\x9b"};
            out += utf8[pick(std::size(utf8))];
        }
    }
    out.resize(size);
    return out;
}

// What a storm of input made of its bytes.
struct Storm {
    int keys = 0, mouse = 0, resizes = 0;
};

// Feeds the bytes to the loop as the terminal's reads would bring them, 1 to 48 bytes a read,
// through the input decoder, with the resizes spread over them; the loop steps now and then, as
// reads come in batches, and its clock moves on by step with each read. Stops early once the
// loop has taken a quit. Then the terminal is back at the console size and the loop has taken
// everything.
Storm FeedNoise(Session& run, std::mt19937& rng, const std::string& noise, int resizes,
                std::chrono::milliseconds step = {}) {
    Storm storm;
    platform::InputDecoder decoder;
    auto inject = [&](const std::vector<platform::TermEvent>& events) {
        for (const auto& ev : events) {
            run.s.term->Inject(ev);
            (ev.type == platform::TermEventMouse ? storm.mouse : storm.keys) += 1;
        }
    };
    std::vector<std::size_t> reads;
    for (std::size_t pos = 0; pos < noise.size(); pos += reads.back())
        reads.push_back(std::min<std::size_t>(1 + rng() % 48, noise.size() - pos));
    std::size_t pos = 0;
    for (std::size_t i = 0; i < reads.size() && !run.quitTaken; ++i) {
        inject(decoder.Feed(std::string_view(noise).substr(pos, reads[i])));
        pos += reads[i];
        // A pause in the bytes longer than the Esc wait now and then.
        if (decoder.Pending() && rng() % 4 == 0) inject(decoder.Timeout());
        if (rng() % (reads.size() - i) < std::size_t(resizes - storm.resizes)) {
            platform::TermEvent ev;
            ev.type = platform::TermEventResize;
            // Mostly around the console size, some tiny (down to nothing), some large.
            switch (rng() % 4) {
                case 0:
                    ev.width = static_cast<int>(rng() % 12);
                    ev.height = static_cast<int>(rng() % 6);
                    break;
                case 1:
                    ev.width = static_cast<int>(rng() % 400);
                    ev.height = static_cast<int>(rng() % 150);
                    break;
                default:
                    ev.width = 60 + static_cast<int>(rng() % 40);
                    ev.height = 16 + static_cast<int>(rng() % 16);
                    break;
            }
            run.s.term->Inject(ev);
            ++storm.resizes;
        }
        run.s.Wait(step);
        if (rng() % 3 == 0 && !textui::RunUntilIdle(&bl_UiPause)) run.quitTaken = true;
    }
    inject(decoder.Timeout());
    platform::TermEvent console;
    console.type = platform::TermEventResize;
    console.width = 80;
    console.height = 24;
    run.s.term->Inject(console);
    EXPECT_TRUE(run.PumpUntil([&] { return run.quitTaken || run.s.term->QueuedInput() == 0; }));
    return storm;
}

// 10,000 bytes of input and 200 terminal resizes while an installation runs: nothing breaks, and
// the run is then taken to its end with keys. The noise comes only while the run is active: the
// window's own buttons do nothing then, and the window system's quit and close are refused, so
// whatever the bytes press, the run goes on. It holds, in the log tool, until the noise is over:
// the service question cannot come up and be answered by it.
TEST(InstallerEndurance, InputNoiseAndResizesDuringAnInstall) {
    World world;
    const std::string gate = world.rig.tmp / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::vector<kmtest::E> entries = world.rig.ProductEntries();
    for (auto& e : entries)
        if (e.name == "Recordkeep")  // opening the pipe waits for the test to open it too
            e.data = world.rig.Program("new", "Recordkeep", "read gate < '" + gate + "'");
    world.rig.WriteInstaller(entries);

    Session run(world);
    run.PressOK();
    ASSERT_TRUE(run.ui->Task().IsRunning());

    std::mt19937 rng(20261215);
    const Storm storm = FeedNoise(run, rng, InputNoise(rng, 10000), 200);
    EXPECT_EQ(storm.resizes, 200);
    std::printf("the noise made %d keys and %d mouse events\n", storm.keys, storm.mouse);
    // Back at the console size, the window lies on the screen whole, whatever the noise did
    // to it meanwhile.
    const auto [x, y] = run.inst.p_View->Pos();
    const auto [w, h] = run.inst.p_View->Size();
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 80 && y + h <= 24)
        << x << "," << y << " " << w << "x" << h;
    EXPECT_TRUE(run.s.Shows("Destination Folder"));
    EXPECT_TRUE(run.s.Shows("Cancel"));
    EXPECT_FALSE(run.quitTaken);
    EXPECT_TRUE(run.ui->Task().IsRunning()) << "the run waits in the log tool";
    EXPECT_FALSE(run.s.Shows(SERVICE_QUESTION));

    // The log tool goes on once it waits at the pipe: the writer's end opened and closed.
    ASSERT_TRUE(run.PumpUntil([&] {
        const auto calls = world.rig.CallLines();
        return std::count(calls.begin(), calls.end(), "new Recordkeep -iv 1.6.2") == 1;
    }));
    {
        const int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(run.WaitForDrawn(SERVICE_QUESTION));
    run.Keys({KeyEnter});
    ASSERT_TRUE(run.WaitForDrawn(INSTALLED));
    run.Keys({KeyEnter});
    ASSERT_TRUE(run.WaitForRunEnd());
    EXPECT_TRUE(run.quitTaken);
    EXPECT_TRUE(fs::exists(world.rig.dest + "/bin/server"));
    EXPECT_EQ(kmtest::ReadFile(world.rig.dest + "/README"), "new readme");
    EXPECT_TRUE(fs::exists(world.rig.root + "/etc/init.d/Kestrelmountd"));
    EXPECT_EQ(world.rig.WorkLeft(), std::vector<std::string>{});
}

// Noise from OK to the end: the bytes answer the service question and the completion window as
// they happen to, move and resize the windows, and may start the management program; the run
// still ends as a run ends, with the product installed and the program leaving. Rounds of 2,000
// bytes and 10 resizes, the loop's clock moving 20 ms a read so that the windows the run opens
// take input after their guard time; should the noise leave a question open, Enter and Tab
// answer it.
TEST(InstallerEndurance, InputNoiseAnswersTheRunsOwnWindows) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        World world;
        Session run(world);
        run.PressOK();
        std::mt19937 rng(seed);
        for (int round = 0; round < 25 && !run.quitTaken; ++round)
            FeedNoise(run, rng, InputNoise(rng, 2000), 10, std::chrono::milliseconds(20));
        for (int i = 0; i < 40 && !run.quitTaken; ++i) {
            run.s.Wait(textui::Window::InputGuardTime);
            run.Keys({i % 2 ? KeyTab : KeyEnter});
            run.PumpUntil([] { return true; });
        }
        ASSERT_TRUE(run.WaitForRunEnd());
        EXPECT_TRUE(run.quitTaken) << "the run ends the program";
        EXPECT_TRUE(fs::exists(world.rig.dest + "/bin/server"));
        EXPECT_EQ(kmtest::ReadFile(world.rig.dest + "/README"), "new readme");
        EXPECT_EQ(world.rig.WorkLeft(), std::vector<std::string>{});
    }
}

// What the process holds: open descriptors, threads, the heap in use, resident memory.
struct Holdings {
    int descriptors = 0;
    int threads = 0;
    std::size_t heap = 0;  // bytes allocated and not freed
    long rssKiB = 0, hwmKiB = 0;
};

int CountEntries(const char* folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

long StatusKiB(const std::string& status, const char* field) {
    const auto at = status.find(field);
    return at == std::string::npos
               ? -1
               : std::strtol(status.c_str() + at + std::strlen(field), nullptr, 10);
}

// The threads listed once those already joined are gone, read until at most threadFloor are
// left or two seconds have passed. A joined thread can stay listed for a moment: under
// qemu-user the host thread ends after the guest's join has returned, and nothing tells when.
Holdings Measure(int threadFloor) {
    using namespace std::chrono_literals;
    Holdings h;
    h.descriptors = CountEntries("/proc/self/fd") - 1;  // less the listing's own
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    h.threads = CountEntries("/proc/self/task");
    while (h.threads > threadFloor && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        h.threads = CountEntries("/proc/self/task");
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    h.heap = __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 mi = ::mallinfo2();
    h.heap = mi.uordblks + mi.hblkhd;
#endif
    const std::string status = kmtest::ReadFile("/proc/self/status");
    h.rssKiB = StatusKiB(status, "VmRSS:");
    h.hwmKiB = StatusKiB(status, "VmHWM:");
    return h;
}

// Fifty times: a fresh installation (the folder removed before; the init script left, as an
// administrator who deleted the folder leaves it), then an upgrade of it, each a start of the
// program of its own, all in this one process. What the first cycle leaves held, the last one
// leaves too, and no more: a descriptor, a thread or memory kept by a run would show here
// many times over.
TEST(InstallerEndurance, InstallAndUpgradeCyclesLeaveNothingBehind) {
    // One heap for every thread, so that the count of glibc's allocator covers the install
    // task's allocations too (it tells of the main heap only).
    ::mallopt(M_ARENA_MAX, 1);
    World world;
    const std::string dest = world.rig.dest;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer makes a cycle several times slower; its part is the races, which ten
    // cycles show as well as fifty. The debug and armhf builds run the fifty.
    constexpr int CYCLES = 10;
#else
    constexpr int CYCLES = 50;
#endif
    // The threads before any run: this one, and the emulator's own under qemu.
    const int threadsBefore = CountEntries("/proc/self/task");
    Holdings first, last;
    for (int cycle = 1; cycle <= CYCLES; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        fs::remove_all(dest);
        {
            Session run(world);
            ASSERT_NO_FATAL_FAILURE(FreshInstall(run));
        }
        UseInstallation(dest);
        {
            Session run(world);
            ASSERT_NO_FATAL_FAILURE(Upgrade(run));
        }
        ExpectUpgraded(dest);
        if (cycle == 1) first = Measure(threadsBefore);
        if (cycle == CYCLES) last = Measure(threadsBefore);
    }
    std::printf(
        "after the first and the last of %d cycles: descriptors %d, %d; threads %d, %d; "
        "heap in use %zu, %zu bytes; VmRSS %ld, %ld KiB; VmHWM %ld, %ld KiB\n",
        CYCLES, first.descriptors, last.descriptors, first.threads, last.threads, first.heap,
        last.heap, first.rssKiB, last.rssKiB, first.hwmKiB, last.hwmKiB);
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
    // What one run keeps until the next start replaces it (the toolkit's windows, the theme)
    // is in both figures; a leak of a few hundred bytes a run would pass this bound, one of a
    // log's lines or a window would not.
    EXPECT_LT(last.heap, first.heap + 256 * 1024);
    const auto calls = world.rig.CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "new Recordkeep -nv 1.6.2"), CYCLES);
}

}  // namespace
}  // namespace installer
