// The sample product's substitute programs honour the installer's contract with the product.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kmtest::Quote;

// Each test works on its own copies of the five programs in a fresh temporary directory, so files
// that a program writes beside itself cannot carry over into another test.
class SampleProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p :
             {"WatchKestrelmount", "Buildranker", "Schemasmith", "Recordkeep", "KestrelmountMan"})
            fs::copy_file(std::string(KM_TEST_SOURCE_DIR "/sample/bin/") + p, dest / p);
    }
    // The program path is quoted here, but args goes to the shell as it stands, so callers must
    // quote any path inside it. Output is discarded, leaving only the status to check.
    int Run(const std::string& program, const std::string& args) {
        return kmtest::Shell(Quote(dest / program) + " " + args + " >/dev/null 2>&1");
    }
    kmtest::TempDir dest;
};

TEST_F(SampleProgram, VersionComparerRefusesOnlyOlderVersions) {
    // Parts compare as numbers, not text: installed 1.6.10 against offered 1.6.2 expects 1 because
    // 10 is greater than 2.
    static const struct {
        const char* installed;  // nullptr: no VERSION file
        const char* offered;
        int status;
    } cases[] = {
        {"1.6.2", "1.6.2", 0},   {"1.6.2", "1.6.3", 0},   {"1.6.2", "1.7", 0},
        {"1.6.2", "2.0.0", 0},   {"1.6.10", "1.6.2", 1},  {"2.0", "1.9.9", 1},
        {"1.6.2.1", "1.6.2", 1}, {"1.6.2", "1.6.2.1", 0}, {nullptr, "1.6.2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed ? c.installed : "-") + " vs " + c.offered);
        // Clears the file left by the previous case; without this the nullptr case would read an
        // old version.
        fs::remove(dest / "VERSION");
        if (c.installed) kmtest::WriteFile(dest / "VERSION", std::string(c.installed) + "\n");
        EXPECT_EQ(Run("Buildranker", c.offered), c.status);
    }
}

TEST_F(SampleProgram, EveryProgramLogsItsArguments) {
    EXPECT_EQ(Run("WatchKestrelmount", "-stop"), 0);
    EXPECT_EQ(Run("Recordkeep", "-iv 1.6.2"), 0);
    kmtest::WriteFile(dest / "sqlite/Kestrelmount.db", "db\n");
    EXPECT_EQ(
        Run("Schemasmith", "-path " + Quote(dest / "sqlite/Kestrelmount.db") + " -target 1.6.2"),
        0);
    EXPECT_EQ(Run("KestrelmountMan", "-setup"), 0);
    // The whole log is compared, so the order of the runs above matters.
    EXPECT_EQ(kmtest::ReadFile(dest / "Log/tools.log"),
              "WatchKestrelmount -stop\n"
              "Recordkeep -iv 1.6.2\n"
              "Schemasmith -path " +
                  (dest / "sqlite/Kestrelmount.db") +
                  " -target 1.6.2\n"
                  "KestrelmountMan -setup\n");
}

}  // namespace
