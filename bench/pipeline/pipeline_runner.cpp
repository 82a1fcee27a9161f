// The installer's pipeline as scripts/bench measures it: the real GetSourceFile, Unzip and
// MoveFolderFrom from a packed installer file into a destination, either with the installer
// window attached (its log list and progress bar drawn by the main loop into a terminal back end
// that writes into memory and counts the bytes of every frame), or with no window at all.
// A second mode measures the window's own costs: bytes of a full, an unchanged and a scrolling
// frame, and the time of one repaint with a short and a very long log.
//
// Usage:
//   km_pipeline_runner run [--window] [--upgrade] [--frames FILE] [--phases FILE] INSTALLER
//                          WORKDIR DEST
//       Runs the pipeline in WORKDIR (the working archive and folder go there) into DEST (made
//       when missing). With --upgrade, the move keeps the folders an upgrade keeps, as over an
//       installation, and the replaced tree is removed on a worker after the move, as the
//       installer does (the move's phase ends when the move returns). With --frames, writes
//       one line per frame: the bytes it sent. With --phases, appends a line: the seconds of
//       the copy-out, the extraction and the move.
//   km_pipeline_runner window-costs
//       Prints "name value" lines.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/move.h"
#include "installer/payload.h"
#include "installer/startup.h"
#include "installer/version.h"
#include "installer/view.h"
#include "platform/path.h"
#include "platform/real_terminal.h"
#include "textui/composer.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"
#include "textui/progressbar.h"

namespace {

using namespace installer;

// The controlling-terminal back end writing into an in-memory file; counts what each flush sends.
class CountingTerminal final : public platform::Terminal {
  public:
    CountingTerminal(int w, int h) {
        out_ = ::memfd_create("km-pipeline-screen", MFD_CLOEXEC);
        if (::pipe2(in_, O_CLOEXEC) != 0) in_[0] = in_[1] = -1;
        inner_ = platform::MakeTerminalOnFds(in_[0], out_);
        w_ = w;
        h_ = h;
    }
    ~CountingTerminal() override {
        inner_->Close();
        inner_.reset();
        for (int fd : {out_, in_[0], in_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool Init() override {
        if (out_ < 0 || !inner_->Init()) return false;
        inner_->Resize(w_, h_);
        return true;
    }
    void Close() override { inner_->Close(); }
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    void Resize(int w, int h) override { inner_->Resize(w, h); }
    void Clear(platform::ColorAttr fg, platform::ColorAttr bg) override { inner_->Clear(fg, bg); }
    void SetCell(int x, int y, char32_t ch, platform::ColorAttr fg,
                 platform::ColorAttr bg) override {
        inner_->SetCell(x, y, ch, fg, bg);
    }
    platform::Cell GetCell(int x, int y) const override { return inner_->GetCell(x, y); }
    void SetCursor(int x, int y) override { inner_->SetCursor(x, y); }
    bool Flush() override {
        const bool ok = inner_->Flush();
        frames_.push_back(Take());
        return ok;
    }
    std::vector<int> InputFds() const override { return inner_->InputFds(); }
    std::vector<platform::TermEvent> ReadAvailable() override { return inner_->ReadAvailable(); }
    int PendingInputTimeoutMs() const override { return inner_->PendingInputTimeoutMs(); }
    std::vector<platform::TermEvent> InputTimeout() override { return inner_->InputTimeout(); }
    void Invalidate() override { inner_->Invalidate(); }

    // Bytes sent by each flush so far (the loop thread's).
    const std::vector<long>& Frames() const { return frames_; }
    long LastFrame() const { return frames_.empty() ? 0 : frames_.back(); }

  private:
    long Take() {
        const off_t n = ::lseek(out_, 0, SEEK_CUR);
        if (getenv("KM_DUMP") && frames_.size() == 6) {
            std::string b(n, 0);
            if (pread(out_, b.data(), n, 0) == n) {
                FILE* f = fopen(getenv("KM_DUMP"), "w");
                fwrite(b.data(), 1, n, f);
                fclose(f);
            }
        }
        if (::ftruncate(out_, 0) != 0) return -1;
        ::lseek(out_, 0, SEEK_SET);
        return static_cast<long>(n);
    }
    int in_[2] = {-1, -1};
    int out_ = -1;
    int w_ = 80, h_ = 24;
    std::shared_ptr<platform::Terminal> inner_;
    std::vector<long> frames_;
};

struct NullUi final : UiPort {
    void PutLog(const std::string&) override {}
    void SetProgress(int) override {}
    void SetPause(bool) override {}
};

int MoveProgressValue(int i_Index, int i_Count) {
    if (i_Count <= 0 || i_Index < 0 || i_Index >= i_Count) return 65;
    return 65 + static_cast<int>(static_cast<float>(i_Index) / static_cast<float>(i_Count) * 30.0f);
}

// Seconds each step took: the copy out of the installer, the extraction, the move.
double g_Phase[3] = {};
// Whether the move keeps the folders an upgrade keeps.
bool g_Upgrade = false;

double Since(std::chrono::steady_clock::time_point& t) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> d = now - t;
    t = now;
    return d.count();
}

// The disk work of a fresh installation, as the install sequence runs it.
Error Pipeline(Installer& installer, UiPort& ui, const std::string& str_Dst) {
    auto t = std::chrono::steady_clock::now();
    ui.SetProgress(1);
    ui.PutLog("Extract: ZIP file");
    Error err = installer.GetSourceFile();
    g_Phase[0] = Since(t);
    if (!err) err = installer.Unzip();
    g_Phase[1] = Since(t);
    if (err) return err;
    const MoveProgress fn_Moved = [&ui, &str_Dst](int i_Index, int i_Count,
                                                  const std::string& str_Name) {
        ui.PutLog(str_Name + " Copy to " + str_Dst);
        ui.SetProgress(MoveProgressValue(i_Index, i_Count));
    };
    std::vector<std::string> sli_Kept;
    if (g_Upgrade) {
        for (const std::string& str_Keep : UPDRADE_EXCEPT_DIR)
            sli_Kept.push_back(platform::path::Join(str_Dst, str_Keep));
    }
    // As the install sequence does: an upgrade's replaced tree is removed on a worker after the
    // move (the process's own time includes it; the move's phase does not).
    std::string str_Aside;
    err = MoveFolderFrom(installer.fd_WorkFolder.Get(), WORK_FOLDER, str_Dst, fn_Moved, sli_Kept,
                         nullptr, g_Upgrade ? &str_Aside : nullptr);
    installer.fd_WorkFolder.Reset();
    g_Phase[2] = Since(t);
    installer.rm_Aside.Start(str_Aside, nullptr);
    if (!err) ui.SetProgress(95);
    return err;
}

int Run(bool bl_Window, const std::string& str_Frames, const std::string& str_Phases,
        const std::string& str_Self, const std::string& str_Work, std::string str_Dst) {
    std::error_code ec;
    const std::string str_SelfAbs = std::filesystem::absolute(str_Self, ec).string();
    str_Dst = std::filesystem::absolute(str_Dst, ec).lexically_normal().string();
    if (!str_Dst.empty() && str_Dst.back() == '/') str_Dst.pop_back();
    std::filesystem::create_directories(str_Dst, ec);
    if (::chdir(str_Work.c_str()) != 0) {
        std::fprintf(stderr, "km_pipeline_runner: cannot enter %s\n", str_Work.c_str());
        return 2;
    }
    SetNames(BuildVersion());
    static Installer installer;
    installer.str_SelfPath = str_SelfAbs;
    installer.str_DstPath = str_Dst;

    Error err;
    if (!bl_Window) {
        NullUi ui;
        installer.p_Ui = &ui;
        err = Pipeline(installer, ui, str_Dst);
        installer.p_Ui = nullptr;
    } else {
        auto term = std::make_shared<CountingTerminal>(80, 24);
        if (!textui::InitLibrary(term)) {
            std::fputs("km_pipeline_runner: the counting terminal did not start\n", stderr);
            return 2;
        }
        {
            WindowUi ui(installer);
            installer.CreateView();
            // The sequence's own thread, as the OK button starts it; the loop draws meanwhile.
            std::thread task([&] {
                err = Pipeline(installer, ui, str_Dst);
                ui.Stop();
            });
            const auto loopErr = textui::MainLoop(&bl_UiPause);
            ui.LoopEnded();
            task.join();
            if (loopErr) err = "terminal: " + *loopErr;
        }
        textui::DeinitLibrary();
        if (!str_Frames.empty()) {
            std::FILE* f = std::fopen(str_Frames.c_str(), "w");
            if (f) {
                for (long n : term->Frames()) std::fprintf(f, "%ld\n", n);
                std::fclose(f);
            }
        }
    }
    installer.rm_Aside.Join();
    if (!str_Phases.empty()) {
        std::FILE* f = std::fopen(str_Phases.c_str(), "a");
        if (f) {
            std::fprintf(f, "%.4f %.4f %.4f\n", g_Phase[0], g_Phase[1], g_Phase[2]);
            std::fclose(f);
        }
    }
    if (err) {
        std::fprintf(stderr, "km_pipeline_runner: %s\n", err->c_str());
        return 1;
    }
    return 0;
}

// The loop thread's CPU time: what a repaint costs, without the time a shared machine gives to
// others meanwhile.
double ThreadMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// One batch of repaints, in CPU microseconds per repaint; each repaint follows one appended log
// line, as while the log scrolls.
double RepaintMicros(Installer& installer) {
    constexpr int BATCH = 200;
    const double t0 = ThreadMicros();
    for (int i = 0; i < BATCH; ++i) {
        installer.p_LogBox->AddItem("Extract: app/modules/m" + std::to_string(i) + "/data.txt");
        textui::RefreshScreen();
    }
    return (ThreadMicros() - t0) / BATCH;
}

// The log refilled with n lines.
void FillLog(Installer& installer, int n) {
    installer.p_LogBox->Clear();
    for (int i = 0; i < n; ++i)
        installer.p_LogBox->AddItem("Extract: app/lib/part-" + std::to_string(i) + ".dat");
}

int WindowCosts() {
    auto term = std::make_shared<CountingTerminal>(80, 24);
    if (!textui::InitLibrary(term)) return 2;
    SetNames(BuildVersion());
    static Installer installer;
    installer.str_DstPath = "/usr/local/Kestrelmount";
    {
        WindowUi ui(installer);
        installer.CreateView();
        textui::RefreshScreen();
        term->Invalidate();
        textui::RefreshScreen();
        const long full = term->LastFrame();
        textui::RefreshScreen();
        const long unchanged = term->LastFrame();
        // The log filled as the extraction fills it, then the window repainted from scratch
        // (what a frame during the run is compared with).
        for (int i = 0; i < 20; ++i) ui.PutLog("Extract: app/lib/module-" + std::to_string(i));
        textui::RefreshScreen();
        // The same window repainted from scratch, its log full.
        term->Invalidate();
        textui::RefreshScreen();
        const long fullLog = term->LastFrame();
        std::printf("full_repaint_bytes %ld\n", full);
        std::printf("full_repaint_full_log_bytes %ld\n", fullLog);
        std::printf("unchanged_frame_bytes %ld\n", unchanged);

        // Short and long log in turns, so that a busy moment of a shared machine hits both;
        // the quickest batch of each counts.
        double t10 = 1e300, t100k = 1e300;
        for (int round = 0; round < 9; ++round) {
            FillLog(installer, 10);
            t10 = std::min(t10, RepaintMicros(installer));
            FillLog(installer, 100000);
            t100k = std::min(t100k, RepaintMicros(installer));
        }
        std::printf("repaint_us_10_lines %.1f\n", t10);
        std::printf("repaint_us_100000_lines %.1f\n", t100k);
        ui.LoopEnded();
    }
    textui::DeinitLibrary();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "window-costs") return WindowCosts();
    if (!args.empty() && args[0] == "run") {
        bool bl_Window = false;
        std::string str_Frames, str_Phases;
        std::size_t i = 1;
        for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
            if (args[i] == "--window") {
                bl_Window = true;
            } else if (args[i] == "--upgrade") {
                g_Upgrade = true;
            } else if (args[i] == "--frames" && i + 1 < args.size()) {
                str_Frames = args[++i];
            } else if (args[i] == "--phases" && i + 1 < args.size()) {
                str_Phases = args[++i];
            } else {
                break;
            }
        }
        if (args.size() - i == 3)
            return Run(bl_Window, str_Frames, str_Phases, args[i], args[i + 1], args[i + 2]);
    }
    std::fputs(
        "Usage: km_pipeline_runner run [--window] [--upgrade] [--frames FILE] [--phases FILE] "
        "INSTALLER "
        "WORKDIR "
        "DEST\n"
        "       km_pipeline_runner window-costs\n",
        stderr);
    return 2;
}
