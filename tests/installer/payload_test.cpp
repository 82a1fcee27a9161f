#include "installer/payload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "installer/fileops.h"
#include "installer/installer.h"
#include "installer/move.h"
#include "platform/self_extract.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace {

namespace fs = std::filesystem;
using installer::Error;
using installer::Installer;
using kmtest::ReadFile;
using kmtest::WriteFile;
using E = testzip::Entry;

struct RecordingUi : installer::UiPort {
    std::vector<std::string> logs;
    std::vector<int> progress;
    void PutLog(const std::string& s) override { logs.push_back(s); }
    void SetProgress(int v) override { progress.push_back(v); }
    void SetPause(bool) override {}
};

std::string Trailer(uint64_t offset) {
    return platform::selfextract::FormatTrailer(offset);
}

// Runs in a folder "work" of its own temporary folder, as the installer runs in its current
// folder; whatever lands beside "work" was written outside the working folder.
class Payload : public ::testing::Test {
  protected:
    void SetUp() override {
        oldCwd = fs::current_path();
        work = tmp / "work";
        fs::create_directories(work);
        fs::current_path(work);
        oldMask = ::umask(022);
        inst.p_Ui = &ui;
        inst.str_SelfPath = tmp / "installer";
    }
    void TearDown() override {
        ::umask(oldMask);
        fs::current_path(oldCwd);
    }
    // The installer file: a program, the archive and the trailer.
    void WriteInstaller(const std::string& archive, const std::string& program = "PROGRAM") {
        WriteFile(inst.str_SelfPath, program + archive + Trailer(program.size()));
    }
    // A path in the current folder, for the helpers that want a folder part.
    std::string Here(const std::string& name) { return work + "/" + name; }
    // Everything in the temporary folder apart from the installer file and "work" itself.
    std::vector<std::string> Outside() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp.Path())) {
            const std::string name = e.path().filename();
            if (name != "work" && name != "installer" && name != "outside") out.push_back(name);
        }
        if (fs::exists(tmp / "outside")) {
            for (const auto& e : fs::recursive_directory_iterator(tmp / "outside"))
                out.push_back(e.path().string());
        }
        return out;
    }
    kmtest::TempDir tmp;
    std::string work;
    fs::path oldCwd;
    mode_t oldMask = 0;
    RecordingUi ui;
    Installer inst;
};

// Runs fn in a child process whose files may grow to limit bytes at most (a full disk), and
// answers the error it returned ("" for success).
std::string WithFileSizeLimit(rlim_t limit, const std::function<Error()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &rl);
        Error err = fn();
        const std::string msg = err ? *err : "";
        [[maybe_unused]] ssize_t n = ::write(fds[1], msg.data(), msg.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child crashed";
    return msg;
}

TEST(PayloadProgress, CopyAndExtractValues) {
    static const struct {
        int64_t k, chunks;
        int expect;
    } copy[] = {
        {1, 10, 1},
        {2, 10, 2},
        {5, 10, 5},
        {9, 10, 9},
        {10, 10, 10},
        {11, 10, 10},
        {1, 1, 10},
        {1, 47, 1},
        {46, 47, 9},
        {47, 47, 10},
        {1, 0, 0},  // no whole chunk in the
                    // file: the bar's minimum
        {5, 0, 0},
    };
    for (const auto& c : copy)
        EXPECT_EQ(installer::CopyProgress(c.k, c.chunks), c.expect) << c.k << "/" << c.chunks;
    static const struct {
        uint64_t i, n;
        int expect;
    } extract[] = {
        {0, 4, 10},
        {1, 4, 23},
        {2, 4, 37},
        {3, 4, 51},
        {0, 1, 10},
        {12807, 12808, 64},
        {1348, 12808, 15},
        // Single precision decides: in double 3/11*55 is just below 15 and 1/55*55 is 1.
        {3, 11, 25},
        {1, 55, 10},
        {7, 55, 17},
    };
    for (const auto& c : extract)
        EXPECT_EQ(installer::ExtractProgress(c.i, c.n), c.expect) << c.i << "/" << c.n;
}

TEST_F(Payload, CopiesTheArchiveWithItsTrailer) {
    const std::string archive = testzip::Make({{.name = "f", .data = "data"}});
    WriteInstaller(archive, std::string(3000, 'P'));
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    EXPECT_EQ(ReadFile(installer::WORK_ARCHIVE), archive + Trailer(3000));
    // Smaller than one chunk: chunk count 0, so the per-chunk value is the minimum.
    EXPECT_EQ(ui.progress, (std::vector<int>{0, 10}));
    // A leftover working archive is replaced.
    WriteFile(Here(installer::WORK_ARCHIVE), std::string(100000, 'x'));
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    EXPECT_EQ(ReadFile(installer::WORK_ARCHIVE), archive + Trailer(3000));
}

TEST_F(Payload, ProgressOverTenChunks) {
    // 42,000,000 bytes, mostly a hole: chunk count 10, eleven chunks copied from offset 100.
    const int64_t size = 42000000;
    {
        const int fd = ::open(inst.str_SelfPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const std::string t = Trailer(100);
        ASSERT_EQ(::pwrite(fd, t.data(), t.size(), size - 14), 14);
        ::close(fd);
    }
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    EXPECT_EQ(fs::file_size(installer::WORK_ARCHIVE), uint64_t(size - 100));
    EXPECT_EQ(ui.progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}));
}

TEST_F(Payload, TrailerErrors) {
    static const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"shorter than a trailer", "0000003\n"},
        {"letters", "PROGRAM" + std::string("00000000abcde\n")},
        {"blank padding", "PROGRAM" + std::string("            7\n")},
        {"sign after a plus", "PROGRAM" + std::string("+-00000000007\n")},
        {"plus sign alone", "PROGRAM" + std::string("+            \n")},
        {"negative offset", "PROGRAM" + std::string("-000000000007\n")},
        {"plus sign", "PROGRAM" + std::string("+000000000007\n")},
        {"signed zero", "-000000000000\n"},
        {"no line feed", "PROGRAM" + std::string("0000000000007 ")},
        {"offset past the trailer", "PROGRAM" + std::string("0000000000008\n")},
        {"offset far outside the file", "PROGRAM" + std::string("9999999999999\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(inst.str_SelfPath, c.bytes);
        Error err = inst.GetSourceFile();
        EXPECT_TRUE(err);
        EXPECT_FALSE(fs::exists(installer::WORK_ARCHIVE));
    }
    inst.str_SelfPath = "";
    EXPECT_TRUE(inst.GetSourceFile());
    inst.str_SelfPath = tmp / "missing";
    EXPECT_TRUE(inst.GetSourceFile());
}

// Started by a bare name, the program reads its own executable; errors name that file.
TEST_F(Payload, ErrorsNameTheFileTheUserRan) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    inst.str_SelfPath = "/proc/self/exe";  // this test program: no trailer at its end
    const Error err = inst.GetSourceFile();
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("at the end of " + self), std::string::npos) << *err;
    EXPECT_EQ(err->find("/proc/self"), std::string::npos) << *err;
}

TEST_F(Payload, TrailerIsThirteenDigits) {
    // Leading zeros pad the offset; the copy starts at A.
    static const struct {
        const char* digits;
        std::size_t program;
    } cases[] = {
        {"0000000000007", 7},
        {"0000000000000", 0},
    };
    const std::string archive = testzip::Make({{.name = "f", .data = "data"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        WriteFile(inst.str_SelfPath, std::string(c.program, 'P') + archive + c.digits + "\n");
        ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
        EXPECT_EQ(ReadFile(installer::WORK_ARCHIVE), archive + c.digits + "\n");
        fs::remove(installer::WORK_ARCHIVE);
    }
}

TEST_F(Payload, FullDiskDuringTheCopyIsAnError) {
    WriteInstaller(std::string(200000, 'A'));
    const std::string err = WithFileSizeLimit(50000, [&] { return inst.GetSourceFile(); });
    EXPECT_NE(err.find("KestrelmountTemp.zip"), std::string::npos) << err;
}

// The archive is inflated on a second thread; the log lines, the progress values and the error
// stay those of entry after entry in archive order, however far the inflating runs ahead: a
// damaged entry (or a full disk) deep in an archive of many entries, some of them in several
// pieces, stops the run at that entry and nothing after it is written.
TEST_F(Payload, ManyEntriesKeepArchiveOrderUpToTheFault) {
    // 700 files in folders of 50; every 97th from the 50th a large one, each larger than the
    // one before (several pieces of the hand-over); some empty, stored and deflated.
    std::vector<E> entries;
    std::size_t i_Large = 0;  // the fourth large one, and the one before it
    std::size_t i_Before = 0;
    for (int i = 0; i < 700; ++i) {
        std::string folder = "d";
        folder.append(std::to_string(i / 50)).append("/");
        if (i % 50 == 0) entries.push_back({.name = folder});
        const std::string name = folder + "f" + std::to_string(i);
        if (i % 97 == 50) {
            std::string big;
            while (big.size() < std::size_t(300000 + i * 1000))
                big += std::to_string(big.size()) + " " + name + "\n";
            if (i == 50 + 97 * 2) i_Before = entries.size();
            if (i == 50 + 97 * 3) i_Large = entries.size();
            entries.push_back({.name = name, .data = big});
        } else if (i % 13 == 0) {
            entries.push_back({.name = name, .data = ""});
        } else {
            entries.push_back(
                {.name = name, .data = "data of " + name, .method = uint16_t(i % 2 ? 8 : 0)});
        }
    }
    const std::size_t i_Bad = 600;
    ASSERT_NE(entries[i_Bad].name.back(), '/');
    // What is wrong with the run that stopped at entry i_Stop; "" when nothing.
    auto verdict = [&](const Error& err, std::size_t i_Stop) -> std::string {
        if (!err) return "no error";
        if (err->find("\"" + entries[i_Stop].name + "\"") == std::string::npos)
            return "error names another entry: " + *err;
        std::vector<std::string> logs;
        std::vector<int> progress;
        for (std::size_t i = 0; i <= i_Stop; ++i) {
            logs.push_back("Extract: " + entries[i].name);
            if (i < i_Stop) progress.push_back(installer::ExtractProgress(i, entries.size()));
        }
        if (ui.logs != logs) return "log lines differ";
        if (ui.progress != progress) return "progress values differ";
        const std::string w = installer::WORK_FOLDER;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const E& e = entries[i];
            if (e.name.back() == '/') continue;
            if (i < i_Stop && ReadFile(w + "/" + e.name) != e.data) return e.name + " differs";
            if (i > i_Stop && fs::exists(w + "/" + e.name)) return e.name + " was written";
        }
        return "";
    };

    std::vector<E> damaged = entries;
    damaged[i_Bad].crc = 1;
    WriteFile(Here(installer::WORK_ARCHIVE), testzip::Make(damaged));
    EXPECT_EQ(verdict(inst.Unzip(), i_Bad), "");

    // A full disk inside the data of the fourth large entry.
    ui.logs.clear();
    ui.progress.clear();
    fs::remove_all(installer::WORK_FOLDER);
    WriteFile(Here(installer::WORK_ARCHIVE), testzip::Make(entries));
    const rlim_t limit = entries[i_Large].data.size() - 20000;
    ASSERT_GT(limit, entries[i_Before].data.size());
    EXPECT_EQ(WithFileSizeLimit(limit, [&]() -> Error { return verdict(inst.Unzip(), i_Large); }),
              "");
}

TEST_F(Payload, FullDiskDuringExtractionIsAnError) {
    std::string big;
    while (big.size() < 300000) big += std::to_string(big.size()) + " bytes\n";
    WriteFile(Here(installer::WORK_ARCHIVE), testzip::Make({{.name = "dir/big", .data = big}}));
    const std::string err = WithFileSizeLimit(100000, [&] { return inst.Unzip(); });
    EXPECT_NE(err.find("\"dir/big\""), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(installer::WORK_ARCHIVE));
}

TEST_F(Payload, UnpacksTheTree) {
    // Folder entries after their files or missing, permissions, an empty file, a link.
    WriteInstaller(testzip::Make({
        {.name = "bin/tool", .data = "#!/bin/sh\n", .method = 0, .mode = 0100711},
        {.name = "bin/", .mode = 040700},
        {.name = "deep/er/still/file", .data = std::string(100000, 'z')},
        {.name = "suid", .data = "s", .mode = 0104755},
        {.name = "empty", .data = "", .method = 0},
        {.name = "private/", .mode = 040700},
        {.name = "lib/libx.so.1", .data = "lib"},
        {.name = "lib/libx.so", .data = "libx.so.1", .method = 0, .mode = 0120777},
        {.name = "bin/up", .data = "../lib/libx.so.1", .method = 0, .mode = 0120777},
        {.name = "dos", .data = "made elsewhere", .mode = 0},
    }));
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    ui.progress.clear();
    ASSERT_EQ(inst.Unzip(), std::nullopt);
    EXPECT_FALSE(fs::exists(installer::WORK_ARCHIVE));

    auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode;
    };
    const std::string w = installer::WORK_FOLDER;
    EXPECT_EQ(mode(w + "/bin/tool") & 07777, 0711u);
    EXPECT_EQ(mode(w + "/bin") & 07777, 0755u);
    EXPECT_EQ(mode(w + "/private") & 07777, 0755u);
    EXPECT_EQ(mode(w + "/suid") & 07777, 04755u);
    EXPECT_EQ(mode(w + "/dos") & 07777, 0644u);
    EXPECT_EQ(ReadFile(w + "/deep/er/still/file"), std::string(100000, 'z'));
    EXPECT_EQ(fs::file_size(w + "/empty"), 0u);
    EXPECT_TRUE(fs::is_symlink(w + "/lib/libx.so"));
    EXPECT_EQ(fs::read_symlink(w + "/lib/libx.so"), "libx.so.1");
    EXPECT_EQ(ReadFile(w + "/bin/up"), "lib");
    ASSERT_EQ(ui.logs.size(), 10u);
    EXPECT_EQ(ui.logs[0], "Extract: bin/tool");
    EXPECT_EQ(ui.logs[9], "Extract: dos");
    EXPECT_EQ(ui.progress, (std::vector<int>{10, 15, 21, 26, 32, 37, 43, 48, 54, 59, 65}));
    EXPECT_TRUE(Outside().empty());
}

TEST_F(Payload, FourEntriesProgress) {
    WriteFile(Here(installer::WORK_ARCHIVE),
              testzip::Make({{.name = "a/"}, {.name = "a/1"}, {.name = "a/2"}, {.name = "b"}}));
    ASSERT_EQ(inst.Unzip(), std::nullopt);
    EXPECT_EQ(ui.progress, (std::vector<int>{10, 23, 37, 51, 65}));
}

TEST_F(Payload, UnpacksAnInfoZipArchive) {
    if (kmtest::Shell("command -v zip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP zip missing";
    const std::string src = tmp / "src";
    WriteFile(src + "/conf/app.conf", "a=1\n");
    WriteFile(src + "/bin/run", "#!/bin/sh\n", 0755);
    ::chmod((src + "/bin/run").c_str(), 04755);
    WriteFile(src + "/share/doc/README", "read me\n");
    ::symlink("../share/doc/README", (src + "/bin/README").c_str());
    ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(src) + " && zip -q -r -y ../a.zip ."), 0);
    WriteInstaller(ReadFile(tmp / "a.zip"));
    fs::remove_all(src);
    fs::remove(tmp / "a.zip");
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    ASSERT_EQ(inst.Unzip(), std::nullopt);
    const std::string w = installer::WORK_FOLDER;
    EXPECT_EQ(ReadFile(w + "/conf/app.conf"), "a=1\n");
    EXPECT_EQ(fs::status(w + "/bin/run").permissions() & fs::perms::set_uid, fs::perms::set_uid);
    EXPECT_EQ(fs::read_symlink(w + "/bin/README"), "../share/doc/README");
    EXPECT_EQ(ReadFile(w + "/bin/README"), "read me\n");
}

// Files whose size is at or near a multiple of the reader's buffer, packed by both writers,
// unpack to the same bytes.
TEST_F(Payload, UnpacksEntriesAroundBufferMultiples) {
    const auto files = testzip::AroundBufferSizes();
    std::vector<E> entries;
    for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
    std::vector<std::pair<std::string, std::string>> archives = {
        {"test writer", testzip::Make(entries)}};
    if (kmtest::Shell("command -v zip >/dev/null") == 0) {
        const std::string src = tmp / "src";
        for (const auto& [name, data] : files) WriteFile(src + "/" + name, data);
        ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(src) + " && zip -q -r ../a.zip ."), 0);
        archives.emplace_back("Info-ZIP", ReadFile(tmp / "a.zip"));
        fs::remove_all(src);
        fs::remove(tmp / "a.zip");
    }
    for (const auto& [writer, archive] : archives) {
        SCOPED_TRACE(writer);
        fs::remove_all(installer::WORK_FOLDER);
        WriteFile(Here(installer::WORK_ARCHIVE), archive);
        ASSERT_EQ(inst.Unzip(), std::nullopt);
        for (const auto& [name, data] : files)
            EXPECT_TRUE(ReadFile(std::string(installer::WORK_FOLDER) + "/" + name) == data) << name;
    }
}

TEST_F(Payload, UnpacksTheSampleProduct) {
    if (kmtest::Shell("command -v zip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP zip missing";
    const std::string sample = tmp / "sample.zip";
    ASSERT_EQ(kmtest::Shell(kmtest::Quote(KM_TEST_SOURCE_DIR "/scripts/make-sample-product") + " " +
                            kmtest::Quote(sample) + " >/dev/null"),
              0);
    WriteInstaller(ReadFile(sample), std::string(3166675, '\0'));
    fs::remove(sample);
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    ASSERT_EQ(inst.Unzip(), std::nullopt);
    const std::string w = installer::WORK_FOLDER;
    for (const char* p :
         {"sqlite/Kestrelmount.db", "Log", "conf/kestrelmount.conf", "InfluxDB/data",
          "Service/grafana/grafana.db", "Service/grafana/plugins-bundled/gel-0.6.0",
          "web/app/section6/part5/assets/data.json"})
        EXPECT_TRUE(fs::exists(w + "/" + p)) << p;
    for (const char* p :
         {"WatchKestrelmount", "Buildranker", "Schemasmith", "Recordkeep", "KestrelmountMan"})
        EXPECT_EQ(::access((w + "/" + p).c_str(), X_OK), 0) << p;
    EXPECT_EQ(fs::read_symlink(w + "/lib/libkestrel.so"), "libkestrel.so.1.6");
    EXPECT_GT(ui.logs.size(), 300u);
    EXPECT_EQ(ui.progress.back(), 65);
    EXPECT_FALSE(fs::exists(installer::WORK_ARCHIVE));
}

TEST_F(Payload, HostileAndBrokenArchives) {
    const std::string abs = tmp / "outside-abs";
    const std::string text(50000, 't');
    const E ok{.name = "ok", .data = "fine"};
    const E link{.method = 0, .mode = 0120777};
    const struct {
        const char* what;
        std::vector<E> entries;
        const char* named;  // the entry the error names
    } cases[] = {
        {"parent", {ok, {.name = "../evil", .data = "x"}}, "../evil"},
        {"parent after a folder", {ok, {.name = "a/../../evil", .data = "x"}}, "a/../../evil"},
        {"bare parent", {ok, {.name = "..", .data = "x"}}, ".."},
        {"parent folder entry", {ok, {.name = "../evil/"}}, "../evil/"},
        {"absolute", {ok, {.name = abs, .data = "x"}}, abs.c_str()},
        {"link out", {ok, {.name = "l", .data = "../../outside"}}, "l"},
        {"link one level up", {ok, {.name = "l", .data = "../x"}}, "l"},
        {"absolute link", {ok, {.name = "l", .data = "/etc"}}, "l"},
        {"write through a link",
         {ok, {.name = "l", .data = "."}, {.name = "l/evil", .data = "x"}},
         "l/evil"},
        {"link climbing through a link",
         {ok, {.name = "d/up", .data = ".."}, {.name = "e", .data = "d/up/.."}},
         "e"},
        {"file then folder", {ok, {.name = "a", .data = "x"}, {.name = "a/b", .data = "y"}}, "a/b"},
        {"folder then file", {ok, {.name = "a/"}, {.name = "a", .data = "y"}}, "a"},
        {"file then folder entry", {ok, {.name = "a", .data = "x"}, {.name = "a/"}}, "a/"},
        {"CRC mismatch", {ok, {.name = "bad", .data = text, .crc = 5}}, "bad"},
        {"declared size lies", {ok, {.name = "bad", .data = text, .size = 10}}, "bad"},
        {"shared data", {ok, {.name = "a", .data = text}, {.name = "bad", .shareWith = 1}}, "bad"},
        {"method 14", {ok, {.name = "bad", .data = "x", .method = 14}}, "bad"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        // Link entries are written with the link's fields.
        for (auto& e : c.entries) {
            if (e.name == "l" || e.name == "d/up" || e.name == "e") {
                e.method = link.method;
                e.mode = link.mode;
            }
        }
        fs::create_directories(tmp / "outside");
        fs::remove_all(installer::WORK_FOLDER);
        WriteFile(Here(installer::WORK_ARCHIVE), testzip::Make(c.entries));
        Error err = inst.Unzip();
        ASSERT_TRUE(err);
        EXPECT_NE(err->find("\"" + std::string(c.named) + "\""), std::string::npos) << *err;
        EXPECT_EQ(Outside(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(abs));
    }
}

TEST_F(Payload, TruncatedArchive) {
    const std::string zip = testzip::Make({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}});
    for (std::size_t cut : {zip.size() - 1, zip.size() - 30, std::size_t(40), std::size_t(0)}) {
        WriteFile(Here(installer::WORK_ARCHIVE), zip.substr(0, cut));
        EXPECT_TRUE(inst.Unzip()) << cut;
    }
}

// Extraction keeps the folders of one entry's path open for the next. A link planted between two
// entries, in place of a folder held open or of one the next entry opens, is never followed: the
// held folder is the one made, wherever its name now leads, and a folder opened anew is opened
// without following links.
TEST_F(Payload, LinksPlantedBetweenEntriesAreNeverFollowed) {
    struct PlantingUi : RecordingUi {
        std::function<void(const std::string&)> fn_Plant;
        void PutLog(const std::string& s) override {
            RecordingUi::PutLog(s);
            fn_Plant(s);
        }
    } planting;
    inst.p_Ui = &planting;
    fs::create_directories(tmp / "outside");
    const std::string w = installer::WORK_FOLDER;
    planting.fn_Plant = [&](const std::string& line) {
        if (line == "Extract: a/b/second") {
            fs::rename(w + "/a/b", w + "/a/held");
            fs::create_directory_symlink(tmp / "outside", w + "/a/b");
        } else if (line == "Extract: a/c/third") {
            fs::create_directory_symlink(tmp / "outside", w + "/a/c");
        }
    };
    WriteFile(Here(installer::WORK_ARCHIVE), testzip::Make({{.name = "a/b/first", .data = "1"},
                                                            {.name = "a/b/second", .data = "2"},
                                                            {.name = "a/c/third", .data = "3"}}));
    Error err = inst.Unzip();
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("\"a/c/third\""), std::string::npos) << *err;
    EXPECT_EQ(ReadFile(w + "/a/held/first"), "1");
    EXPECT_EQ(ReadFile(w + "/a/held/second"), "2");
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    EXPECT_EQ(Outside(), std::vector<std::string>{});
}

TEST_F(Payload, NeverFollowsLinksAlreadyThere) {
    fs::create_directories(tmp / "outside");
    const std::string archive =
        testzip::Make({{.name = "sub/f", .data = "new"}, {.name = "g", .data = "new"}});

    // A link standing at the working folder's name goes; a folder is made in its place.
    fs::create_directory_symlink(tmp / "outside", installer::WORK_FOLDER);
    WriteFile(Here(installer::WORK_ARCHIVE), archive, 0600);
    Error err = inst.Unzip();
    EXPECT_EQ(err, std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    EXPECT_FALSE(fs::is_symlink(installer::WORK_FOLDER));
    fs::remove_all(installer::WORK_FOLDER);

    // A link inside the working folder where the archive has a folder.
    fs::create_directories(installer::WORK_FOLDER);
    fs::create_directory_symlink(tmp / "outside", std::string(installer::WORK_FOLDER) + "/sub");
    WriteFile(Here(installer::WORK_ARCHIVE), archive, 0600);
    err = inst.Unzip();
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("\"sub/f\""), std::string::npos) << *err;
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    fs::remove_all(installer::WORK_FOLDER);

    // A leftover hard link to a file elsewhere is replaced, not written into.
    fs::create_directories(installer::WORK_FOLDER);
    WriteFile(tmp / "outside/victim", "keep");
    fs::create_hard_link(tmp / "outside/victim", std::string(installer::WORK_FOLDER) + "/g");
    WriteFile(Here(installer::WORK_ARCHIVE), archive, 0600);
    ASSERT_EQ(inst.Unzip(), std::nullopt);
    EXPECT_EQ(ReadFile(tmp / "outside/victim"), "keep");
    EXPECT_EQ(ReadFile(std::string(installer::WORK_FOLDER) + "/g"), "new");

    // A link standing at the working archive's name.
    WriteFile(tmp / "outside/target", "keep");
    fs::create_symlink(tmp / "outside/target", installer::WORK_ARCHIVE);
    WriteInstaller(archive);
    err = inst.GetSourceFile();
    ASSERT_TRUE(err);
    EXPECT_EQ(ReadFile(tmp / "outside/target"), "keep");
    err = inst.Unzip();
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("symbolic link"), std::string::npos) << *err;
}

// The working folder is filled where no other local user can reach: one standing there that
// another user owns or others may write to goes with whatever was planted in it, and nothing
// planted reaches the destination.
TEST_F(Payload, WorkingFolderOpenToOthersIsMadeAfresh) {
    const uid_t me = ::geteuid();
    if (me != 0) GTEST_SKIP() << "needs root to make another user's folder";
    static const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool keptPlanted;  // only this user's own private folder is used as it is
    } cases[] = {
        {"another user's, open to all", 65534, 0777, false},
        {"another user's, closed", 65534, 0755, false},
        {"own, open to all", 0, 0777, false},
        {"own, group-writable", 0, 0775, false},
        {"own and private: a leftover of an earlier run", 0, 0755, true},
    };
    // Records the working folder's mode and owner while entries are unpacked.
    struct WatchingUi : RecordingUi {
        std::vector<std::string> seen;
        void PutLog(const std::string& s) override {
            struct stat st {};
            ::lstat(installer::WORK_FOLDER, &st);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%o %u", unsigned(st.st_mode & 07777),
                          unsigned(st.st_uid));
            seen.push_back(buf);
            RecordingUi::PutLog(s);
        }
    } watching;
    inst.p_Ui = &watching;
    const std::string archive = testzip::Make({{.name = "bin/tool", .data = "t", .mode = 0100751},
                                               {.name = "conf/a", .data = "a", .mode = 0100640}});
    const std::string w = installer::WORK_FOLDER;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(w);
        fs::remove_all(tmp / "dest");
        // Made and filled beforehand, as another local user would.
        WriteFile(w + "/planted", "planted");
        WriteFile(w + "/bin/evil", "evil");
        for (const std::string& p : {w + "/planted", w + "/bin/evil", w + "/bin", w}) {
            ASSERT_EQ(::lchown(p.c_str(), c.owner, c.owner), 0) << p;
        }
        ASSERT_EQ(::chmod((w + "/bin").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(w.c_str(), c.mode), 0);
        WriteFile(Here(installer::WORK_ARCHIVE), archive, 0600);
        watching.seen.clear();

        ASSERT_EQ(inst.Unzip(), std::nullopt);
        ASSERT_EQ(watching.seen.size(), 2u);
        for (const auto& seen : watching.seen) EXPECT_EQ(seen, "700 " + std::to_string(me));
        struct stat st {};
        ASSERT_EQ(::lstat(w.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, me);
        EXPECT_EQ(st.st_mode & 07777, 0755u);  // the usual mode again once filled
        ASSERT_EQ(installer::MoveFolder(w, tmp / "dest", nullptr, {}), std::nullopt);
        EXPECT_EQ(fs::exists(tmp / "dest/planted"), c.keptPlanted);
        EXPECT_EQ(fs::exists(tmp / "dest/bin/evil"), c.keptPlanted);
        EXPECT_EQ(ReadFile(tmp / "dest/bin/tool"), "t");
        // The archive's modes reach the destination.
        EXPECT_EQ(fs::status(tmp / "dest/bin/tool").permissions(), fs::perms(0751));
        EXPECT_EQ(fs::status(tmp / "dest/conf/a").permissions(), fs::perms(0640));
        EXPECT_EQ(fs::status(tmp / "dest").permissions(), fs::perms(0755));
    }
}

// The working archive is made private to this user and refused once it is not.
TEST_F(Payload, WorkingArchiveOpenToOthersIsRefused) {
    ::umask(0);
    WriteInstaller(testzip::Make({{.name = "f", .data = "data"}}));
    ASSERT_EQ(inst.GetSourceFile(), std::nullopt);
    EXPECT_EQ(fs::status(installer::WORK_ARCHIVE).permissions(), fs::perms(0600));
    static const struct {
        const char* what;
        uid_t owner;  // -1: this user
        mode_t mode;
    } cases[] = {
        {"writable by others", uid_t(-1), 0666},
        {"writable by the group", uid_t(-1), 0620},
        {"another user's", 65534, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != uid_t(-1) && ::geteuid() != 0) continue;
        ASSERT_EQ(::chown(installer::WORK_ARCHIVE, c.owner == uid_t(-1) ? ::geteuid() : c.owner,
                          uid_t(-1)),
                  0);
        ASSERT_EQ(::chmod(installer::WORK_ARCHIVE, c.mode), 0);
        const Error err = inst.Unzip();
        ASSERT_TRUE(err);
        EXPECT_NE(err->find(installer::WORK_ARCHIVE), std::string::npos) << *err;
        EXPECT_FALSE(fs::exists(installer::WORK_FOLDER));
    }
}

}  // namespace
