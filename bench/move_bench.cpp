// The folder move of an unpacked product tree: by rename within one file system, and by copy
// when the working folder lies on another one (a tmpfs /dev/shm against the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/fileops.h"
#include "installer/move.h"

namespace {

// Creates a uniquely named folder below base and returns its path, or an empty string when mkdtemp
// fails.
std::string MakeTemp(const std::string& base) {
    std::string tmpl = base + "/km-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// folders x files, each file of size bytes.
void MakeTree(const std::string& root, int folders, int files, std::size_t size) {
    const std::string data(size, 'k');
    for (int d = 0; d < folders; ++d) {
        const std::string dir = root + "/f" + std::to_string(d);
        // Creates missing parents too, so root itself need not exist; Move relies on this when it
        // rebuilds the tree.
        std::filesystem::create_directories(dir);
        for (int f = 0; f < files; ++f) {
            int fd = open((dir + "/file" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) continue;
            if (write(fd, data.data(), data.size()) < 0) {
            }
            close(fd);
        }
    }
}

void Move(benchmark::State& state, const char* srcBase) {
    // The argument is the total number of files, split over 20 folders: 2000 gives 100 files in
    // each, or 8192000 bytes at 4096 a file.
    const int folders = 20, files = static_cast<int>(state.range(0)) / 20;
    const char* env = getenv("TMPDIR");
    // An unset and an empty TMPDIR are treated alike, both falling back to /tmp.
    const std::string dstBase = MakeTemp(env && *env ? env : "/tmp");
    const std::string srcRoot = MakeTemp(srcBase);
    for (auto _ : state) {
        state.PauseTiming();
        // A move uses up its source, so each iteration starts with no destination and a newly
        // built tree, both prepared off the clock.
        std::filesystem::remove_all(dstBase + "/dest");
        MakeTree(srcRoot + "/KestrelmountTemp", folders, files, 4096);
        state.ResumeTiming();
        installer::Error err =
            installer::MoveFolder(srcRoot + "/KestrelmountTemp", dstBase + "/dest", nullptr, {});
        if (err) state.SkipWithError(err->c_str());
    }
    // One item is one file, so the rate reads as files moved per second.
    state.SetItemsProcessed(state.iterations() * folders * files);
    std::filesystem::remove_all(dstBase);
    std::filesystem::remove_all(srcRoot);
}

// Picks the source base by the same rule Move uses for the destination, which puts both on one
// file system.
void BM_MoveSameFileSystem(benchmark::State& state) {
    const char* env = getenv("TMPDIR");
    Move(state, env && *env ? env : "/tmp");
}
// This measures copying only while the temporary folder is not itself on the /dev/shm file system.
void BM_MoveAcrossFileSystems(benchmark::State& state) {
    Move(state, "/dev/shm");
}

// Without UseRealTime the item rate is based on CPU time, so time spent waiting for the disk does
// not count.
BENCHMARK(BM_MoveSameFileSystem)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveAcrossFileSystems)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
