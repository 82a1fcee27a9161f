// scripts/sandbox: what the command writes below /etc, /usr/local and /var/log is gone afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;

TEST(Sandbox, WritesToEtcAndUsrLocalVanish) {
    if (::geteuid() != 0 || kmtest::Shell("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    const std::string id = std::to_string(::getpid());
    const std::string etcProbe = "/etc/init.d/km-sandbox-probe-" + id;
    const std::string localProbe = "/usr/local/km-sandbox-probe-" + id;
    ASSERT_FALSE(fs::exists(etcProbe));
    ASSERT_FALSE(fs::exists(localProbe));
    const std::string script = "mkdir -p " + localProbe + "/sqlite && touch " + etcProbe +
                               " && test -d " + localProbe + " && test -f " + etcProbe +
                               " && exit 7";
    const int status = kmtest::Shell(kmtest::Quote(KM_TEST_SOURCE_DIR "/scripts/sandbox") +
                                     " sh -c " + kmtest::Quote(script));
    const bool leaked = fs::exists(etcProbe) || fs::exists(localProbe);
    // Never leave a probe on the machine, even when the sandbox failed.
    std::error_code ec;
    fs::remove(etcProbe, ec);
    fs::remove_all(localProbe, ec);
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(leaked);
}

// The installer's record goes to /var/log: in the sandbox that is an empty folder of its own.
TEST(Sandbox, VarLogIsEmptyAndVanishes) {
    if (::geteuid() != 0 || kmtest::Shell("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    const std::string probe = "/var/log/km-sandbox-probe-" + std::to_string(::getpid());
    ASSERT_FALSE(fs::exists(probe));
    const std::string script =
        "test -z \"$(ls -A /var/log)\" && touch " + probe + " && test -f " + probe + " && exit 7";
    const int status = kmtest::Shell(kmtest::Quote(KM_TEST_SOURCE_DIR "/scripts/sandbox") +
                                     " sh -c " + kmtest::Quote(script));
    const bool leaked = fs::exists(probe);
    std::error_code ec;
    fs::remove(probe, ec);
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(leaked);
}

}  // namespace
