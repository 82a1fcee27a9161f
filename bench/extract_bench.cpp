// Extraction throughput: the sample product unpacked by Unzip, the archive read by the ZIP
// reader alone, and the copy out of a packed installer. Peak resident memory is reported as a
// counter; with the large input (one 64 MiB entry) it shows that memory does not grow with
// the archive or an entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "installer/installer.h"
#include "installer/payload.h"
#include "platform/zip_reader.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the installer window: every call returns at once, so the timings hold no drawing
// or log cost.
struct NullUi : installer::UiPort {
    void PutLog(const std::string&) override {}
    void SetProgress(int) override {}
    void SetPause(bool) override {}
};

// Runs cmd through the shell and throws on a nonzero status. For a pipeline the shell reports the
// last command's status only.
void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// The inputs, made once: the sample product and an archive with one large entry.
struct Inputs {
    fs::path dir;
    std::string archive[2];
    // Sum of the entry sizes of each archive, filled by the constructor; BM_Unzip and
    // BM_ZipReadAll turn it into their byte rate.
    uint64_t bytes[2] = {};
    Inputs() {
        std::string tmpl = (fs::temp_directory_path() / "km-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        archive[0] = (dir / "sample.zip").string();
        Run(std::string(KM_SOURCE_DIR) + "/scripts/make-sample-product " + archive[0] +
            " >/dev/null");
        archive[1] = (dir / "large.zip").string();
        // Each awk line is 49 bytes, so 1398101 lines make 68506949 bytes, a little over the
        // 67108864 that head lets through. The entry is thus exactly 64 MiB.
        Run("cd " + dir.string() +
            " && awk 'BEGIN { for (i = 0; i < 1398101; i++) printf \"%015d log line of a large "
            "product file\\n\", i }' | head -c 67108864 > big && zip -q large.zip big && rm big");
        for (int i = 0; i < 2; ++i) {
            platform::ZipReader zr;
            if (zr.Open(archive[i])) throw std::runtime_error("cannot open " + archive[i]);
            // The return type is spelled out because a bare std::nullopt would otherwise be
            // deduced as std::nullopt_t, not as ZipError.
            zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
                bytes[i] += e.size;
                return std::nullopt;
            });
        }
    }
    ~Inputs() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The inputs are built at the first call and removed at normal exit. Each benchmark calls this
// before its loop, so building them is not timed.
Inputs& In() {
    static Inputs in;
    return in;
}

void PeakMemory(benchmark::State& state) {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is the high-water mark of the whole process and never falls, so a benchmark run
    // after others reports at least their peak.
    state.counters["peak_rss_KiB"] = double(ru.ru_maxrss);
}

void BM_Unzip(benchmark::State& state) {
    Inputs& in = In();
    const int which = int(state.range(0));
    const fs::path work = in.dir / "work";
    fs::create_directories(work);
    const fs::path old = fs::current_path();
    // The installer's working names are relative, so the process has to stand in the work folder
    // before they are used.
    fs::current_path(work);
    NullUi ui;
    installer::Installer inst;
    inst.p_Ui = &ui;
    for (auto _ : state) {
        // Clearing the last run's output and putting a fresh archive in place stay outside the
        // measured time.
        state.PauseTiming();
        fs::remove_all(installer::WORK_FOLDER);
        fs::copy_file(in.archive[which], installer::WORK_ARCHIVE,
                      fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (auto err = inst.Unzip()) state.SkipWithError(err->c_str());
    }
    // Done before the current folder is restored, since the relative name would then point
    // elsewhere.
    fs::remove_all(installer::WORK_FOLDER);
    fs::current_path(old);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.bytes[which]));
    PeakMemory(state);
}
BENCHMARK(BM_Unzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the archive is part of each timed iteration. The extracted bytes go to a callback that
// drops them, so no output is written to disk.
void BM_ZipReadAll(benchmark::State& state) {
    Inputs& in = In();
    const int which = int(state.range(0));
    for (auto _ : state) {
        platform::ZipReader zr;
        auto err = zr.Open(in.archive[which]);
        if (!err) {
            err = zr.ForEach([&](const platform::ZipEntry& e, uint64_t) {
                return zr.Extract(e, [](const char* p, std::size_t n) -> platform::ZipError {
                    // Using the last byte of the block keeps the data observable to the optimizer;
                    // n must be at least 1.
                    benchmark::DoNotOptimize(p[n - 1]);
                    return std::nullopt;
                });
            });
        }
        if (err) state.SkipWithError(err->c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.bytes[which]));
    PeakMemory(state);
}
BENCHMARK(BM_ZipReadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetSourceFile(benchmark::State& state) {
    Inputs& in = In();
    const fs::path work = in.dir / "copy";
    fs::create_directories(work);
    // A packed installer: 3 MB of program, 64 MiB standing in for the archive (the copy does not
    // look inside), the trailer.
    const std::string packed = (in.dir / "packed").string();
    // The trailer is the program's length as 13 digits and a newline, "0000003166675\n", 14 bytes
    // in all. The whole file is 3166675 + 67108864 + 14 = 70275553 bytes.
    Run("head -c 3166675 /dev/zero > " + packed + " && head -c 67108864 /dev/urandom >> " + packed +
        " && printf '%013d\\n' 3166675 >> " + packed);
    const fs::path old = fs::current_path();
    fs::current_path(work);
    NullUi ui;
    installer::Installer inst;
    inst.p_Ui = &ui;
    inst.str_SelfPath = packed;
    for (auto _ : state) {
        if (auto err = inst.GetSourceFile()) state.SkipWithError(err->c_str());
    }
    fs::current_path(old);
    state.SetBytesProcessed(int64_t(state.iterations()) * (67108864 + 14));
    PeakMemory(state);
}
BENCHMARK(BM_GetSourceFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
