/*
 * Runs the packer binary through a shell and checks its exit status, its messages and the bytes it
 * writes. The fixtures lay out a stand-alone program image, archives and product folders in a
 * temporary directory. Pack() runs the tool on them, and the tests then read the result back
 * directly, through the installer's ZipReader, through Info-ZIP or through the packer's own
 * --check. The tests share one layout: program, archive, then a 14-byte trailer giving the offset
 * where the archive starts. They also share the exit codes: 0 for success, 2 for a refused packing
 * and 1 for a fault found by --check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/zip_reader.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace {

namespace fs = std::filesystem;
using kmtest::Quote;
using kmtest::ReadFile;
using kmtest::WriteFile;

struct PackRun {
    // Stays -1 when the command could not be started or did not exit normally, so it cannot be
    // mistaken for one of the packer's exit codes.
    int status = -1;
    std::string output;  // standard output and error
};

// Runs the packer (through the emulator in a cross build) with shell-quoted arguments.
PackRun Pack(const std::string& args) {
    std::string cmd;
    // The emulator prefix goes in unquoted, so the shell splits it into a command and its options.
    if (std::string(KM_TEST_EMULATOR).size() > 0) cmd = std::string(KM_TEST_EMULATOR) + " ";
    // Standard error is merged into the pipe because the tests search messages and reports in one
    // string. Input from /dev/null gives a packer that reads standard input end of file at once,
    // instead of a wait on the terminal.
    cmd += Quote(KM_TEST_BINARY_DIR "/tools/kestrelmount-pack") + " " + args + " 2>&1 </dev/null";
    PackRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // pclose returns a wait status, not the exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS before it compares equal to 2.
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// Fixture for the tests that pack ready-made archives. Some of these are made with Info-ZIP's zip,
// so without that tool the tests are skipped rather than failed.
class Packer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kmtest::Shell("command -v zip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP zip missing";
        // 5000 bytes plus the 13 of "program image" make 5013, the archive offset that the tests
        // below expect in the trailer.
        WriteFile(program, std::string(5000, 'P') + "program image");
    }
    // Must stay declared before the two paths, whose initializers use it: members are initialized
    // in the order of declaration.
    kmtest::TempDir tmp;
    std::string program = tmp / "program";
    std::string output = tmp / "installer";
};

TEST_F(Packer, PacksAndChecksTheSampleProduct) {
    const std::string sample = tmp / "sample.zip";
    ASSERT_EQ(kmtest::Shell(Quote(KM_TEST_SOURCE_DIR "/scripts/make-sample-product") + " " +
                            Quote(sample) + " >/dev/null"),
              0);
    PackRun r = Pack(Quote(program) + " " + Quote(sample) + " " + Quote(output));
    ASSERT_EQ(r.status, 0) << r.output;

    // Layout: program, archive, 13 digits of the program's size, line feed; executable.
    const std::string packed = ReadFile(output);
    const std::string prog = ReadFile(program), archive = ReadFile(sample);
    // The 14 extra bytes are the trailer, 13 digits and a line feed. Both inputs must appear
    // unchanged, so nothing else may add to the size.
    ASSERT_EQ(packed.size(), prog.size() + archive.size() + 14);
    EXPECT_EQ(packed.substr(0, prog.size()), prog);
    EXPECT_EQ(packed.substr(prog.size(), archive.size()), archive);
    EXPECT_EQ(packed.substr(packed.size() - 14), "0000000005013\n");
    EXPECT_NE(fs::status(output).permissions() & fs::perms::owner_exec, fs::perms::none);

    r = Pack("--check " + Quote(output));
    EXPECT_EQ(r.status, 0) << r.output;
    // The sample's entries, as Info-ZIP's own lister counts them.
    FILE* p = ::popen(("unzip -Z1 " + Quote(sample) + " | wc -l").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[64] = {};
    ASSERT_TRUE(std::fgets(buf, sizeof buf, p));
    ::pclose(p);
    // The space after the number ends the match, so an expected count of 12 is not satisfied by a
    // reported 120. stoi ignores the line feed that wc prints, and any padding before the number.
    EXPECT_NE(r.output.find("entries: " + std::to_string(std::stoi(buf)) + " "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("1 symbolic links"), std::string::npos) << r.output;
}

TEST_F(Packer, RefusesWhatTheInstallerCouldNotRead) {
    const std::string zip = tmp / "a.zip";
    WriteFile(tmp / "src/f", "content");
    ASSERT_EQ(kmtest::Shell("cd " + Quote(tmp / "src") + " && zip -q -r ../a.zip ."), 0);
    const std::string commented = tmp / "commented.zip";
    fs::copy_file(zip, commented);
    ASSERT_EQ(kmtest::Shell("echo a comment | zip -q -z " + Quote(commented)), 0);
    // An archive followed by other bytes (a trailer of its own, a second copy's remains).
    WriteFile(tmp / "trailing.zip", ReadFile(zip) + "0000000000000\n");
    const std::string damaged = tmp / "damaged.zip";
    // The entry records 1 as its CRC-32, which is not the checksum of its four bytes. The
    // archive's structure is readable, so the fault shows only when the entry's data is checked.
    WriteFile(damaged, testzip::Make({{.name = "bad", .data = "data", .crc = 1}}));

    // Each archive is a name inside the temporary directory; "program" is the program image
    // itself, passed where an archive belongs. The trailing bytes are 13 digits and a line feed,
    // hence the 14 in the expected message.
    static const struct {
        const char* what;
        const char* archive;
        const char* says;
    } cases[] = {
        {"commented archive", "commented.zip", "comment"},
        {"bytes after the end record", "trailing.zip", "14 bytes after the archive's end record"},
        {"not a ZIP", "program", "not a readable ZIP"},
        {"damaged entry", "damaged.zip", "\"bad\""},
        {"missing archive", "missing.zip", "missing.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackRun r = Pack(Quote(program) + " " + Quote(tmp / c.archive) + " " + Quote(output));
        EXPECT_NE(r.status, 0);
        // For a missing archive any nonzero status will do; the other refusals must give exactly
        // 2.
        if (std::string(c.what) != "missing archive") {
            EXPECT_EQ(r.status, 2);
        }
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // All cases use the same output path, so a file left behind by one would also fail the
        // cases after it.
        EXPECT_FALSE(fs::exists(output));
    }
    // The output must not overwrite an input.
    PackRun r = Pack(Quote(program) + " " + Quote(zip) + " " + Quote(zip));
    // Here the archive is also named as the output. The next call leaves the output argument out,
    // which is refused with the same status.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(Pack(Quote(program) + " " + Quote(zip)).status, 2);
}

TEST_F(Packer, CheckFindsDamage) {
    const std::string zip = tmp / "a.zip";
    WriteFile(zip,
              testzip::Make({{.name = "first", .data = std::string(1000, 'a')},
                             {.name = "second", .data = std::string(1000, 'b'), .method = 0}}));
    ASSERT_EQ(Pack(Quote(program) + " " + Quote(zip) + " " + Quote(output)).status, 0);
    const std::string good = ReadFile(output);
    // The second entry is stored (method 0), so its letters stand in the archive as they are and
    // can be searched for. Adding the program's 5013 bytes turns the position in the archive into
    // one in the packed file.
    const std::size_t secondData = 5013 + ReadFile(zip).find("bbbb");
    static const struct {
        const char* what;
        int edit;
        const char* says;
    } cases[] = {
        {"data of an entry", 0, "\"second\""},
        {"trailer letters", 1, "13 decimal digits"},
        {"trailer without line feed", 2, "line feed"},
        {"offset outside the file", 3, "outside"},
        {"offset to the wrong place", 4, "no readable archive"},
        {"cut short", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts again from the intact file, so a report can only come from its own
        // edit.
        std::string bad = good;
        switch (c.edit) {
            case 0:
                // One changed byte in the middle of the stored data leaves sizes and headers
                // intact; only the CRC-32 gives it away.
                bad[secondData + 10] = 'X';
                break;
            case 1:
                // Replaces the 13 digits and keeps the line feed, so the letter is the only thing
                // wrong with the trailer.
                bad.replace(bad.size() - 14, 13, "00000000050x3");
                break;
            case 2:
                bad.back() = ' ';
                break;
            case 3:
                // 9999999 lies far beyond the end of this file of a few kilobytes.
                bad.replace(bad.size() - 14, 13, "0000009999999");
                break;
            case 4:
                // 5012 is one byte before the archive: inside the file, but pointing at the last
                // byte of the program.
                bad.replace(bad.size() - 14, 13, "0000000005012");
                break;
            case 5:
                // Takes 100 bytes out ahead of the last 100, so the trailer is still whole and
                // correct while the archive before it is too short.
                bad.erase(bad.size() - 200, 100);
                break;
        }
        WriteFile(output, bad);
        PackRun r = Pack("--check " + Quote(output));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// --- From the product folder ------------------------------------------------------------------

// A small product tree: nested folders, an empty file, an executable, a set-user-ID program, a
// file that does not compress, a file larger than the packer's read buffer, and links inside
// the tree (to a file, to a folder, up one level). `reverse` turns the order of creation round, so
// the two copies list their folders differently on most file systems.
void MakeProduct(const std::string& root, bool reverse, int mtime) {
    // The fixed seed gives the same bytes on each call. Both copies of the tree need identical
    // noise, or their archives could not match.
    std::mt19937 rng(7);
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string big;
    for (int i = 0; big.size() < 600000; ++i) big += "line " + std::to_string(i) + " of a log\n";
    struct File {
        const char* name;
        std::string data;
        mode_t mode;
    };
    // The names test the sorting: "-" (0x2D) comes before "/" (0x2F) in byte order, so doc-old and
    // doc change places depending on whether whole paths or names within a folder are compared.
    std::vector<File> files = {
        {"bin/kestrelmountd", "#!/bin/sh\necho server\n", 0755},
        {"bin/setup-helper", "helper", 04755},
        {"conf/empty.conf", "", 0600},
        {"lib/libnoise.so", noise, 0644},
        {"share/doc/big.txt", big, 0444},
        {"share/doc/a-b.txt", "dash sorts before the folder's slash", 0644},
        {"share/doc-old/z.txt", "z", 0644},
        {"Log/.keep", "", 0644},
    };
    if (reverse) std::reverse(files.begin(), files.end());
    for (const File& f : files) WriteFile(root + "/" + f.name, f.data, f.mode);
    fs::create_directories(root + "/empty/inner");
    ::chmod((root + "/empty").c_str(), 0750);
    // A failed ASSERT returns from this helper only, and the calling test goes on. It also
    // requires the function to return void.
    ASSERT_EQ(::symlink("kestrelmountd", (root + "/bin/server").c_str()), 0);
    ASSERT_EQ(::symlink("share/doc", (root + "/docs").c_str()), 0);
    ASSERT_EQ(::symlink("../conf/empty.conf", (root + "/bin/conf.link").c_str()), 0);
    // Times differ between the copies: they must not reach the archive.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Sets access and modification time. With AT_SYMLINK_NOFOLLOW a link gets the time itself
        // instead of passing it on to its target.
        const timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
}

// Fixture for packing straight from a folder. The packer builds the archive here, so no zip tool
// is needed and nothing is skipped.
class PackFolder : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile(program, std::string(5000, 'P') + "program image"); }
    kmtest::TempDir tmp;
    std::string program = tmp / "program";
    std::string output = tmp / "installer";
};

TEST_F(PackFolder, SameTreeGivesTheSameBytes) {
    MakeProduct(tmp / "one", false, 1000000);
    MakeProduct(tmp / "two", true, 2000000);
    PackRun r = Pack(Quote(program) + " " + Quote(tmp / "one") + " " + Quote(tmp / "a"));
    ASSERT_EQ(r.status, 0) << r.output;
    // The check ran on the result.
    EXPECT_NE(r.output.find("all entries read back with matching sizes and CRC-32"),
              std::string::npos)
        << r.output;
    // The slash at the end of the folder's name must make no difference to the entry names or to
    // any other byte.
    r = Pack(Quote(program) + " " + Quote(tmp / "two/") + " " + Quote(tmp / "b"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string a = ReadFile(tmp / "a");
    EXPECT_EQ(a.substr(0, 5013), ReadFile(program));
    EXPECT_EQ(a.substr(a.size() - 14), "0000000005013\n");
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print both binary files in full.
    EXPECT_TRUE(a == ReadFile(tmp / "b")) << "the two archives differ";
    EXPECT_NE(fs::status(tmp / "a").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// The installer's ZIP reader gets the tree back: entries in order (each folder before its
// contents, names in byte order), data, modes and link targets as they were.
TEST_F(PackFolder, TheInstallersReaderGetsTheTreeBack) {
    const std::string src = tmp / "product";
    MakeProduct(src, false, 1000000);
    PackRun r = Pack(Quote(program) + " " + Quote(src) + " " + Quote(output));
    ASSERT_EQ(r.status, 0) << r.output;

    platform::UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    platform::ZipReader zr;
    // The range starts right after the program and runs to the end of the file, so it still
    // includes the 14-byte trailer; the reader has to find the end record in front of it. An empty
    // result means success.
    ASSERT_FALSE(zr.OpenRange(fd.Get(), 5013, uint64_t(st.st_size) - 5013));
    std::vector<std::string> names;
    bool compressed = false, stored = false;
    auto err = zr.ForEach([&](const platform::ZipEntry& e, uint64_t) -> platform::ZipError {
        names.push_back(e.name);
        std::string data;
        if (auto err = zr.Extract(e, [&](const char* p, std::size_t n) -> platform::ZipError {
                data.append(p, n);
                return std::nullopt;
            }))
            return err;
        const std::string path = src + "/" + e.name;
        struct stat want {};
        // lstat describes a link itself; stat would follow it and compare the entry with the mode
        // of its target.
        EXPECT_EQ(::lstat(path.c_str(), &want), 0) << e.name;
        // The whole mode is compared, file type and set-user-ID bit included: bin/setup-helper
        // must come back as 0104755, not just 0755.
        EXPECT_EQ(e.Mode(), uint32_t(want.st_mode)) << e.name;
        if (e.IsDirectory()) {
            EXPECT_TRUE(S_ISDIR(want.st_mode)) << e.name;
        } else if (e.IsSymlink()) {
            // A link's target is kept as the data of its entry.
            EXPECT_EQ(data, fs::read_symlink(path).string()) << e.name;
        } else {
            EXPECT_TRUE(data == ReadFile(path)) << e.name;
            (e.method == 8 ? compressed : stored) = true;
        }
        return std::nullopt;
    });
    ASSERT_FALSE(err) << *err;
    // Names are sorted within each folder, and a folder's contents follow it at once. So
    // share/doc/ and its files come before share/doc-old/, though a plain sort of full paths would
    // put doc-old first. Capitals sort before small letters, which puts Log/ at the top.
    const std::vector<std::string> order = {
        "Log/",
        "Log/.keep",
        "bin/",
        "bin/conf.link",
        "bin/kestrelmountd",
        "bin/server",
        "bin/setup-helper",
        "conf/",
        "conf/empty.conf",
        "docs",
        "empty/",
        "empty/inner/",
        "lib/",
        "lib/libnoise.so",
        "share/",
        "share/doc/",
        "share/doc/a-b.txt",
        "share/doc/big.txt",
        "share/doc-old/",
        "share/doc-old/z.txt",
    };
    EXPECT_EQ(names, order);
    // Text is deflated; noise and empty files are stored as they are.
    EXPECT_TRUE(compressed);
    EXPECT_TRUE(stored);
    // And Info-ZIP reads it too (it warns about the program before the archive).
    if (kmtest::Shell("command -v unzip >/dev/null") == 0) {
        FILE* p = ::popen(("unzip -t " + Quote(output) + " 2>&1").c_str(), "r");
        ASSERT_TRUE(p);
        std::string said;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
        ::pclose(p);
        // The message is checked instead of the exit status, because unzip also exits nonzero for
        // a mere warning.
        EXPECT_NE(said.find("No errors detected in compressed data"), std::string::npos) << said;
    }
}

// Links are judged by where they lead from their own folder. From bin, "../../outside" reaches the
// top with the first step and leaves it with the second; "bin/../../x" at the top goes down one
// level and then up two. A link such as bin/conf.link to "../conf/empty.conf" stays inside and is
// packed.
TEST_F(PackFolder, RefusesWhatTheInstallerWouldRefuse) {
    static const struct {
        const char* what;
        const char* entry;   // made below the product folder
        const char* target;  // a link's target; nullptr: a named pipe
        const char* says;
    } cases[] = {
        {"absolute link", "bin/passwd", "/etc/passwd",
         "bin/passwd: symbolic link to \"/etc/passwd\""},
        {"link above the top", "bin/up", "../../outside",
         "bin/up: symbolic link to \"../../outside\""},
        {"link climbing after a name", "top", "bin/../../x",
         "top: symbolic link to \"bin/../../x\""},
        {"named pipe", "run/fifo", nullptr, "run/fifo: is not a file, folder or symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = tmp / "product";
        // The tree is rebuilt for each case, so it holds just one entry to refuse and the message
        // must name that one.
        fs::remove_all(src);
        WriteFile(src + "/bin/kestrelmountd", "server", 0755);
        fs::create_directories(src + "/run");
        const std::string at = src + "/" + c.entry;
        if (c.target) {
            ASSERT_EQ(::symlink(c.target, at.c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        }
        PackRun r = Pack(Quote(program) + " " + Quote(src) + " " + Quote(output));
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(src + "/" + c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(output));
    }
    // The output written into the folder being packed would pack itself.
    const std::string src = tmp / "product";
    fs::remove_all(src);
    WriteFile(src + "/bin/kestrelmountd", "server", 0755);
    PackRun r = Pack(Quote(program) + " " + Quote(src) + " " + Quote(src + "/setup"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("setup: is the output being written"), std::string::npos) << r.output;
    // The refusal has to come before the output is created, or a stray file would stay in the
    // product folder.
    EXPECT_FALSE(fs::exists(src + "/setup"));
}

// A product whose VERSION file is not the installer program's version is refused in every
// form, naming both, and --check reports it; a program without the mark is not checked.
TEST_F(PackFolder, RefusesAProductOfAnotherVersion) {
    // The mark is the text, the version and a zero byte that ends it. The zero is appended as a
    // char because one inside a string literal would end the string there.
    const std::string marked = std::string(5000, 'P') +
                               "KESTRELMOUNT_SETUP_VERSION=" + std::string("1.6.2") + '\0' +
                               "program image";
    // The version file appears both with and without a line feed at its end; "1.6.2" and "1.6.2\n"
    // must both count as the program's version.
    static const struct {
        const char* name;
        bool marked;       // the program carries its version
        bool folder;       // packed from a folder (else from an archive)
        const char* tree;  // the VERSION file (none when null)
        int status;
    } cases[] = {
        {"folder of another version", true, true, "1.7.0\n", 2},
        {"archive of another version", true, false, "1.7.0\n", 2},
        {"folder of the same version", true, true, "1.6.2\n", 0},
        {"archive of the same version", true, false, "1.6.2", 0},
        {"tree without a VERSION file", true, true, nullptr, 0},
        {"program without a version mark", false, true, "1.7.0\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "tree");
        // A case that succeeds leaves its installer behind, which would make a later refusal look
        // as if it had written one.
        fs::remove(output);
        WriteFile(program, c.marked ? marked : std::string(5000, 'P') + "program image");
        // README is always present, so the tree and the archive still have content when there is
        // no VERSION file.
        std::vector<testzip::Entry> entries = {{.name = "README", .data = "readme"}};
        if (c.tree) entries.push_back({.name = "VERSION", .data = c.tree});
        for (const auto& e : entries) WriteFile(tmp / ("tree/" + e.name), e.data);
        const std::string zip = tmp / "product.zip";
        // Folder and archive are both made from the same entries; the case only chooses which one
        // the packer gets.
        WriteFile(zip, testzip::Make(entries));
        PackRun r =
            Pack(Quote(program) + " " + Quote(c.folder ? tmp / "tree" : zip) + " " + Quote(output));
        EXPECT_EQ(r.status, c.status) << r.output;
        if (c.status != 0) {
            EXPECT_NE(r.output.find("the program is Kestrelmount 1.6.2 but "), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find(" says 1.7.0"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(output));
        }
    }

    // An installer put together by other means: --check finds the two versions.
    const std::string zip = testzip::Make({{.name = "VERSION", .data = "1.7.0\n"}});
    // Joined by hand, since the packer refuses this pair. The offset is 5000 + 27 for the mark's
    // text + 5 for the version + 1 for the zero + 13 = 5046, and the assertion below fails if the
    // mark changes without the trailer.
    WriteFile(output, marked + zip + "0000000005046\n");
    ASSERT_EQ(marked.size(), 5046u);
    PackRun r = Pack("--check " + Quote(output));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the program is Kestrelmount 1.6.2 but the VERSION file in its "
                            "archive says 1.7.0"),
              std::string::npos)
        << r.output;
}

// Needs no input files, so it uses no fixture. The three usage lines cover packing an archive,
// packing a folder and checking an installer.
TEST(PackerHelp, ExplainsBothUses) {
    PackRun r = Pack("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("kestrelmount-pack PROGRAM ARCHIVE OUTPUT"), std::string::npos);
    EXPECT_NE(r.output.find("kestrelmount-pack PROGRAM FOLDER OUTPUT"), std::string::npos);
    EXPECT_NE(r.output.find("--check INSTALLER"), std::string::npos);
}

}  // namespace
