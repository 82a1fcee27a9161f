#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace {

namespace fs = std::filesystem;
using kmtest::Quote;
using kmtest::ReadFile;
using kmtest::WriteFile;

struct PackRun {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs the packer (through the emulator in a cross build) with shell-quoted arguments.
PackRun Pack(const std::string& args) {
    std::string cmd;
    if (std::string(KM_TEST_EMULATOR).size() > 0) cmd = std::string(KM_TEST_EMULATOR) + " ";
    cmd += Quote(KM_TEST_BINARY_DIR "/tools/kestrelmount-pack") + " " + args + " 2>&1 </dev/null";
    PackRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

class Packer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kmtest::Shell("command -v zip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP zip missing";
        WriteFile(program, std::string(5000, 'P') + "program image");
    }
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
    const std::string damaged = tmp / "damaged.zip";
    WriteFile(damaged, testzip::Make({{.name = "bad", .data = "data", .crc = 1}}));

    static const struct {
        const char* what;
        const char* archive;
        const char* says;
    } cases[] = {
        {"commented archive", "commented.zip", "comment"},
        {"not a ZIP", "program", "not a readable ZIP"},
        {"damaged entry", "damaged.zip", "\"bad\""},
        {"missing archive", "missing.zip", "missing.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackRun r = Pack(Quote(program) + " " + Quote(tmp / c.archive) + " " + Quote(output));
        EXPECT_NE(r.status, 0);
        if (std::string(c.what) != "missing archive") {
            EXPECT_EQ(r.status, 2);
        }
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(output));
    }
    // The output must not overwrite an input.
    PackRun r = Pack(Quote(program) + " " + Quote(zip) + " " + Quote(zip));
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
        std::string bad = good;
        switch (c.edit) {
            case 0:
                bad[secondData + 10] = 'X';
                break;
            case 1:
                bad.replace(bad.size() - 14, 13, "00000000050x3");
                break;
            case 2:
                bad.back() = ' ';
                break;
            case 3:
                bad.replace(bad.size() - 14, 13, "0000009999999");
                break;
            case 4:
                bad.replace(bad.size() - 14, 13, "0000000005012");
                break;
            case 5:
                bad.erase(bad.size() - 200, 100);
                break;
        }
        WriteFile(output, bad);
        PackRun r = Pack("--check " + Quote(output));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

TEST(PackerHelp, ExplainsBothUses) {
    PackRun r = Pack("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("kestrelmount-pack PROGRAM ARCHIVE OUTPUT"), std::string::npos);
    EXPECT_NE(r.output.find("--check INSTALLER"), std::string::npos);
}

}  // namespace
