#pragma once
// Whole runs through the installer window, headless: the toolkit on an in-memory 80x24 terminal,
// the window over an installer record the test owns, and the real install sequence on its own
// thread. The test thread is the loop thread: it steps the loop while the install task works, and
// answers the windows the task opens with keys and the mouse, as a person does.
//
//   class MyRun : public kmtest::WindowRig, public kmtest::InstallerWindow {
//     public:
//       MyRun() : InstallerWindow(rig.inst) {}
//   };
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/summary.h"
#include "installer/view.h"
#include "platform/terminal.h"
#include "tests/installer/install_rig.h"
#include "tests/support/screen.h"
#include "textui/listbox.h"
#include "textui/window.h"

namespace kmtest {

// A rig whose destination is the default folder below its root, the one the window offers.
// fn_Free stands in for the free space the summary line and the run see; with bl_LogFolder the
// folder of the record on disk is there too.
struct WindowRig {
    explicit WindowRig(installer::FreeBytesFn fn_Free = nullptr, bool bl_LogFolder = false) {
        if (bl_LogFolder) fs::create_directories(rig.root + "/var/log");
        fs::create_directories(rig.root + "/usr/local");
        rig.dest = rig.root + "/usr/local/Kestrelmount";
        if (fn_Free) rig.inst.fn_FreeBytes = fn_Free;
    }
    ProgramNames names;
    Rig rig;
};

// The window over inst, made as main makes it; with bl_OpenRecord the record on disk is opened
// as the program opens it (closing it is the test's).
class InstallerWindow {
  public:
    explicit InstallerWindow(installer::Installer& inst, bool bl_OpenRecord = false) : inst_(inst) {
        installer::p_Installer = &inst_;
        ui = std::make_unique<installer::WindowUi>(inst_);
        plain = std::tmpfile();
        ui->p_PlainOut = plain;
        inst_.CreateView();
        if (bl_OpenRecord) inst_.OpenRecord();
        s.Refresh();
    }
    ~InstallerWindow() {
        ui.reset();
        installer::p_Installer = nullptr;
        std::fclose(plain);
    }
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    // What was said on the plain terminal while a product program had it.
    std::string Plain() {
        std::fflush(plain);
        std::rewind(plain);
        std::string out;
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, plain)) > 0;) out.append(buf, n);
        return out;
    }

    // Steps the loop on this thread until done() holds, while the install task works. A bound
    // on the time turns a hang into a failure; nothing here measures time.
    bool PumpUntil(const std::function<bool()>& done) {
        return s.PumpUntil(done, &installer::bl_UiPause, &quitTaken);
    }
    // Whether the text shows, after a repaint.
    bool ScreenHas(const std::string& text) { return s.Shows(text); }
    // Whether the loop has drawn the text: it repaints after what it ran, so waiting for this
    // costs no repaint of its own on every step.
    bool Drawn(const std::string& text) const {
        for (const std::string& row : s.Rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    // Waits until the text shows, then reads it a moment, as a person does before answering:
    // a box the run opens takes no key before that.
    bool WaitForScreen(const std::string& text) {
        return ReadWhen([&] { return ScreenHas(text); });
    }
    // The same with what the loop drew.
    bool WaitForDrawn(const std::string& text) {
        return ReadWhen([&] { return Drawn(text); });
    }

    // A left click on the first cell of the first place the text shows, not in the middle of a
    // word: the temporary folder's random name in the destination field may hold "OK" too.
    void ClickOn(const std::string& text) {
        const auto rows = s.Rows();
        const auto word = [](unsigned char c) { return std::isalnum(c) != 0; };
        for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
            const std::string& row = rows[y];
            for (auto x = row.find(text); x != std::string::npos; x = row.find(text, x + 1)) {
                if (x > 0 && word(text.front()) && word(row[x - 1])) continue;
                s.Click(static_cast<int>(x), y);
                return;
            }
        }
        ADD_FAILURE() << "not on the screen: " << text;
    }
    void Keys(std::initializer_list<std::uint16_t> keys) {
        for (auto k : keys) s.Key(k);
    }
    // From the Destination Folder button, which has the focus at the start, to OK, and press it.
    void PressOK() {
        Keys({platform::KeyTab, platform::KeyTab, platform::KeyTab, platform::KeyEnter});
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> out;
        for (int i = 0; i < inst_.p_LogBox->ItemCount(); ++i)
            out.push_back(inst_.p_LogBox->Item(i).first);
        return out;
    }
    bool Logged(const std::string& line) const {
        const auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::Screen s{80, 24};
    std::unique_ptr<installer::WindowUi> ui;
    std::FILE* plain = nullptr;
    bool quitTaken = false;  // the loop took a quit while pumped

  private:
    bool ReadWhen(const std::function<bool()>& shown) {
        const bool ok = PumpUntil(shown);
        s.Wait(textui::Window::InputGuardTime);
        return ok;
    }

    installer::Installer& inst_;
};

}  // namespace kmtest
