// What OK would do with a destination (the window's summary line), and the worker that evaluates
// it off the loop thread.
#include "installer/summary.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/installer/install_rig.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Set before each case and handed out by FakeFree, so the expected lines do not depend on the disk
// of the machine running the test.
unsigned long long g_Free = 0;
Error FakeFree(const std::string&, unsigned long long* p_Free) {
    *p_Free = g_Free;
    return std::nullopt;
}

TEST(Summary, WhatOKWouldDo) {
    kmtest::TempDir tmp;
    const std::string t = tmp.Path();
    // A database below sqlite together with a VERSION file makes a folder count as an
    // installation; the version in it decides between upgrade and refusal.
    kmtest::WriteFile(t + "/older/sqlite/Kestrelmount.db", "db");
    kmtest::WriteFile(t + "/older/VERSION", "1.5.0\n");
    kmtest::WriteFile(t + "/newer/sqlite/Kestrelmount.db", "db");
    kmtest::WriteFile(t + "/newer/VERSION", "1.8.0\n");
    // Compared as text, "1.10.0" would sort before "1.9.0" and pass for an upgrade. Compared as
    // numbers, 10 is more than 9 and the installer refuses.
    kmtest::WriteFile(t + "/ten/sqlite/Kestrelmount.db", "db");
    kmtest::WriteFile(t + "/ten/VERSION", "1.10.0\n");
    // Six entries, created out of order: the summary sorts them, names the first three (bin, etc,
    // games) and counts the others as "3 more".
    for (const char* name : {"share", "bin", "lib", "sbin", "etc", "games"})
        fs::create_directories(t + "/local/" + name);
    fs::create_directories(t + "/empty");
    // A folder holding nothing but lost+found is still treated as empty.
    fs::create_directories(t + "/mounted/lost+found");
    kmtest::WriteFile(t + "/two/b", "");
    kmtest::WriteFile(t + "/two/a", "");
    kmtest::WriteFile(t + "/file", "");
    // The line about too little space names the current folder and not the destination, so the
    // expected text has to contain it.
    const std::string cwd = fs::current_path();
    ArchiveFacts facts;
    facts.i_ArchiveBytes = 150'000'000;
    facts.i_TreeBytes = 377'000'000;
    const struct {
        const char* name;
        std::string typed;
        std::string carried;
        // In bytes, shown in decimal units and cut off, not rounded: 12'480'000'000 gives 12.4 GB,
        // not 12.5. The upgrade and downgrade cases pass 0 and still get their usual line.
        unsigned long long free;
        std::string line;
    } cases[] = {
        {"fresh, missing folder", t + "/new/Kestrelmount", "1.6.2", 12'480'000'000ULL,
         "New installation of Kestrelmount 1.6.2 (377 MB; 12.4 GB free)"},
        {"fresh, empty folder", t + "/empty", "1.6.2", 900'000'000ULL,
         "New installation of Kestrelmount 1.6.2 (377 MB; 900 MB free)"},
        {"fresh, a file system's own root", t + "/mounted", "1.6.2", 900'000'000ULL,
         "New installation of Kestrelmount 1.6.2 (377 MB; 900 MB free)"},
        {"upgrade", t + "/older", "1.6.2", 0,
         "Upgrade of Kestrelmount 1.5.0 to 1.6.2; sqlite, Log, conf and InfluxDB/data are kept; "
         "the server is stopped during the upgrade"},
        {"downgrade", t + "/newer", "1.6.2", 0,
         "Kestrelmount 1.8.0 is installed here: this installer (1.6.2) will not downgrade it"},
        {"versions compared as numbers", t + "/ten", "1.9.0", 0,
         "Kestrelmount 1.10.0 is installed here: this installer (1.9.0) will not downgrade it"},
        {"not empty", t + "/local", "1.6.2", 12'480'000'000ULL,
         "Not empty (bin, etc, games and 3 more) and no Kestrelmount installation: OK asks "
         "before installing"},
        {"not empty, two entries", t + "/two/", "1.6.2", 12'480'000'000ULL,
         "Not empty (a and b) and no Kestrelmount installation: OK asks before installing"},
        {"cannot be created", t + "/file/Kestrelmount", "1.6.2", 12'480'000'000ULL,
         "Cannot be created: " + t + "/file is not a folder"},
        {"a file in the way", t + "/file", "1.6.2", 12'480'000'000ULL,
         "Cannot be created: a file, not a folder, stands there"},
        {"not enough space", t + "/new", "1.6.2", 500'000'000ULL,
         "Not enough space: the current folder " + cwd +
             " has 500 MB free; Setup needs 529 MB there"},
        {"refused as typed", "   ", "1.6.2", 0,
         "Not usable: The destination folder is only blanks: enter the folder to install into."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Free = c.free;
        EXPECT_EQ(SummaryText(PlanDestination(c.typed, c.carried, &facts, &FakeFree), c.carried),
                  c.line);
    }
}

// The worker evaluates only the newest text: texts handed over while an evaluation hangs are
// coalesced, the hung evaluation's answer is dropped, and handing over never waits for it.
TEST(Summary, TheWorkerCoalescesAndNeverWaitsForAnEvaluation) {
    // Shared by the test and both callbacks. mtx guards the flag and the two lists: evaluated gets
    // each text as its evaluation starts, shown gets only the answers that were delivered.
    struct Gate {
        std::mutex mtx;
        std::condition_variable cv;
        bool open = false;
        std::vector<std::string> evaluated, shown;
    };
    auto gate = std::make_shared<Gate>();
    std::promise<void> entered;
    std::promise<void> done;
    {
        SummaryWorker worker(
            [gate, &entered](const std::string& text) {
                std::unique_lock lock(gate->mtx);
                gate->evaluated.push_back(text);
                if (text == "hung") {
                    entered.set_value();
                    // Waiting gives up the mutex, which the test needs to set open. The condition
                    // is checked under the lock, so a notification sent before the wait begins is
                    // not lost.
                    gate->cv.wait(lock, [&] { return gate->open; });
                }
                return "line for " + text;
            },
            [gate, &done](const std::string& text, const std::string& line) {
                std::lock_guard lock(gate->mtx);
                gate->shown.push_back(text + ": " + line);
                // Set for the last text only, since a promise can be fulfilled just once. An
                // answer for "hung" delivered earlier would already be in shown by then.
                if (text == "c") done.set_value();
            });
        worker.Request("hung");
        // Without this wait "a" could replace "hung" before its evaluation had begun, and nothing
        // would hang.
        entered.get_future().wait();
        // The evaluation hangs; these return at once all the same.
        worker.Request("a");
        worker.Request("b");
        worker.Request("c");
        {
            std::lock_guard lock(gate->mtx);
            gate->open = true;
        }
        gate->cv.notify_all();
        done.get_future().wait();
    }
    // Read without the lock: the entries for "c" were added before done was set, and no request
    // follows it.
    EXPECT_EQ(gate->evaluated, (std::vector<std::string>{"hung", "c"}));
    EXPECT_EQ(gate->shown, (std::vector<std::string>{"c: line for c"}));
}

// An evaluation stuck in a hung mount does not keep the window's side from ending.
TEST(Summary, AHungEvaluationDoesNotHoldUpTheEnd) {
    // These are held through shared pointers because the evaluation goes on after the worker's
    // block has ended; the callbacks' copies keep them alive for as long as they are needed.
    auto gate = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::shared_future<void>>(gate->get_future().share());
    auto finished = std::make_shared<std::promise<void>>();
    std::promise<void> entered;
    auto calledBack = std::make_shared<std::atomic<bool>>(false);
    {
        SummaryWorker worker(
            [released, finished, &entered](const std::string&) {
                entered.set_value();
                // Stands for the hung mount: the evaluation stays here until the test fulfils
                // gate. The path requested below is never looked at.
                released->wait();
                finished->set_value();
                return std::string("late");
            },
            [calledBack](const std::string&, const std::string&) { calledBack->store(true); });
        worker.Request("/mnt/hung");
        entered.get_future().wait();
    }  // returns although the evaluation still hangs
    // Reached only if the worker's destructor does not wait for the evaluation. If it did, gate
    // would never be fulfilled and the test would hang.
    gate->set_value();
    finished->get_future().wait();
    EXPECT_FALSE(calledBack->load()) << "an ended worker calls nothing back";
}

}  // namespace
}  // namespace installer
