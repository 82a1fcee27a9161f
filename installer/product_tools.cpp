#include "installer/product_tools.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "platform/path.h"

namespace installer {

namespace {

void Log(UiPort* p_Ui, const std::string& str_Msg) {
    if (p_Ui) p_Ui->PutLog(str_Msg);
}

// Root, the effective and the real user, and the user sudo was called by.
bool IsTrustedOwner(uid_t uid) {
    if (uid == 0 || uid == ::geteuid() || uid == ::getuid()) return true;
    const char* str_Sudo = std::getenv("SUDO_UID");
    if (!str_Sudo || !*str_Sudo) return false;
    unsigned long i_Sudo = 0;
    const char* end = str_Sudo + std::strlen(str_Sudo);
    const auto [ptr, ec] = std::from_chars(str_Sudo, end, i_Sudo);
    return ec == std::errc() && ptr == end && i_Sudo == uid;
}

enum class Owners { Trusted, Missing, Untrusted };

// Checks "/", every folder of the absolute path and its last element, links not followed.
Owners CheckOwners(const std::string& str_Path, std::string* str_Why) {
    for (std::size_t end = 0;; end = str_Path.find('/', end + 1)) {
        const std::string str_Part = end == 0 ? "/" : str_Path.substr(0, end);
        struct stat st;
        if (::lstat(str_Part.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return Owners::Missing;
            *str_Why = "lstat " + str_Part + ": " + platform::ErrnoText(errno);
            return Owners::Untrusted;
        }
        if (!IsTrustedOwner(st.st_uid)) {
            *str_Why = str_Part + " belongs to user " + std::to_string(st.st_uid);
            return Owners::Untrusted;
        }
        if (end == std::string::npos) return Owners::Trusted;
    }
}

}  // namespace

bool MayRunAsRoot(const std::string& str_Path, std::string* str_Why) {
    const std::string str_Clean = platform::path::Clean(str_Path);
    if (str_Clean.empty() || str_Clean[0] != '/') {
        *str_Why = "not an absolute path";
        return false;
    }
    switch (CheckOwners(str_Clean, str_Why)) {
        case Owners::Missing:
            return true;
        case Owners::Untrusted:
            return false;
        case Owners::Trusted:
            break;
    }
    // A link on the way, though it is trusted itself, may lead elsewhere.
    char buf[PATH_MAX];
    if (!::realpath(str_Clean.c_str(), buf)) return true;
    return buf == str_Clean || CheckOwners(buf, str_Why) != Owners::Untrusted;
}

namespace {

// MayRunAsRoot, with the warning line when it refuses.
bool MayRun(UiPort* p_Ui, const std::string& str_Program) {
    std::string str_Why;
    if (MayRunAsRoot(str_Program, &str_Why)) return true;
    Log(p_Ui, "[WARNING]Not running " + str_Program + ": " + str_Why +
                  "; only programs of root or of the installing user are run");
    return false;
}

}  // namespace

platform::ProcessEnd RunProductProgram(UiPort* p_Ui, const std::string& str_Program,
                                       const std::vector<std::string>& sli_Args) {
    if (!MayRun(p_Ui, str_Program)) return {};
    return platform::Run(str_Program, sli_Args);
}

std::string ProductProgram(const std::string& str_Dst, const std::string& str_Name) {
    std::string path = platform::path::Join(str_Dst, str_Name);
    if (path.find('/') == std::string::npos) path = "./" + path;
    return path;
}

namespace {

// Runs the program with its one argument after a log line, when it is there. True when it was
// started.
bool RunIfThere(UiPort* p_Ui, const std::string& str_What, const std::string& str_Program,
                const std::string& str_Arg) {
    if (!IsFileExist(str_Program)) return false;
    Log(p_Ui, str_What + str_Program + " " + str_Arg);
    return RunProductProgram(p_Ui, str_Program, {str_Arg}).kind !=
           platform::ProcessEnd::Kind::NotStarted;
}

}  // namespace

ProductStop StopKestrelmount(const std::string& str_Dst, const std::string& str_SysRoot,
                             UiPort* p_Ui) {
    // Neither may be there (a fresh installation); the outcome does not matter.
    ProductStop stop;
    stop.bl_InitScript =
        RunIfThere(p_Ui, "Stop the server: ", str_SysRoot + "/etc/init.d/Kestrelmountd", "stop");
    stop.bl_Watchdog = RunIfThere(
        p_Ui, "Stop the server: ", ProductProgram(str_Dst, "WatchKestrelmount"), "-stop");
    return stop;
}

void StartKestrelmountAgain(const ProductStop& stop, bool bl_ScriptNamesDst,
                            const std::string& str_Dst, const std::string& str_SysRoot,
                            UiPort* p_Ui) {
    if (stop.bl_InitScript)
        RunIfThere(p_Ui, "Start the server again: ", str_SysRoot + "/etc/init.d/Kestrelmountd",
                   "start");
    // The script starts the installation it names; this one's watchdog starts this one.
    if (stop.bl_Watchdog && !(stop.bl_InitScript && bl_ScriptNamesDst))
        RunIfThere(p_Ui, "Start the server again: ", ProductProgram(str_Dst, "WatchKestrelmount"),
                   "-start");
}

bool IsLetter(const std::string& str_Text) {
    for (unsigned char c : str_Text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

int ToolExitCode(const platform::ProcessEnd& end) {
    switch (end.kind) {
        case platform::ProcessEnd::Kind::Exited:
            return end.code;
        case platform::ProcessEnd::Kind::Signaled:
        case platform::ProcessEnd::Kind::Stopped:  // our kill: a signal all the same
            return -1;
        case platform::ProcessEnd::Kind::NotStarted:
        case platform::ProcessEnd::Kind::WaitFailed:
            break;
    }
    return 0;
}

bool Installer::IsDowngrade() {
    // A build suffix letter ("1.6.2b") is not part of what the product's tools compare. The
    // shortening stays for every later tool and run.
    if (!VERSION.empty() && IsLetter(VERSION.substr(VERSION.size() - 1))) VERSION.pop_back();
    platform::ProcessEnd end =
        RunProductProgram(p_Ui, ProductProgram(str_DstDir, "Buildranker"), {VERSION});
    return ToolExitCode(end) == 1;
}

void Installer::UpgradeDB() {
    Log(p_Ui, "Upgrade DB");
    RunProductProgram(
        p_Ui, ProductProgram(str_DstDir, "Schemasmith"),
        {"-path", platform::path::Join(str_DstDir, "sqlite/Kestrelmount.db"), "-target", VERSION});
}

void Installer::Recordkeep(const std::string& str_Option) {
    RunProductProgram(p_Ui, ProductProgram(str_DstDir, "Recordkeep"), {str_Option, VERSION});
}

void Installer::GrafanaDB() {
    Log(p_Ui, "CopyGrafana DB");
    const std::string shipped = platform::path::Join(str_DstDir, "Service/grafana/grafana.db");
    const std::string dataDir = platform::path::Join(str_DstDir, "Service/grafana/data");
    // A first installation has no data folder yet; without it the copy would fail and the
    // shipped database be removed all the same.
    CreateFolder(dataDir);
    // The shipped database goes only once it has been copied in full.
    if (!CopyFile(shipped, platform::path::Join(dataDir, "grafana.db"))) RemoveFile(shipped);
    RemoveFolder(platform::path::Join(str_DstDir, "Service/grafana/plugins-bundled/gel-0.6.0"));
    RemoveFolder(platform::path::Join(
        str_DstDir, "Service/grafana/data/plugins/grafana-piechart-panel-b707cd5"));
}

namespace {

// SIGINT and SIGQUIT ignored for its lifetime, then as they were. While the management program
// runs the terminal is its own: a Ctrl+C or Ctrl+\ there is meant for it, and must not end the
// installer before its record says how it ended (as system() does).
class IgnoredWhileWaiting {
  public:
    IgnoredWhileWaiting() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigemptyset(&ign.sa_mask);
        ::sigaction(SIGINT, &ign, &int_);
        ::sigaction(SIGQUIT, &ign, &quit_);
    }
    ~IgnoredWhileWaiting() {
        ::sigaction(SIGINT, &int_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
    }
    IgnoredWhileWaiting(const IgnoredWhileWaiting&) = delete;
    IgnoredWhileWaiting& operator=(const IgnoredWhileWaiting&) = delete;

  private:
    struct sigaction int_ {};
    struct sigaction quit_ {};
};

}  // namespace

bool Installer::RunKestrelmountSetup() {
    Log(p_Ui, "Run Kestrelmount Management");
    const std::string program = ProductProgram(str_DstDir, "KestrelmountMan");
    if (!MayRun(p_Ui, program)) return false;
    // The management program owns the terminal until it ends: the main loop must neither read
    // nor repaint meanwhile.
    if (p_Ui) {
        p_Ui->SetPause(true);
        // Until the program draws, the plain screen would show nothing but a cursor.
        p_Ui->PrintWhilePaused(
            "Kestrelmount Management is running; the installer comes back when it ends.");
    }
    // Held back until they are ignored (below): the program must not inherit the ignoring, and a
    // signal sent as soon as it starts must not end the installer either.
    sigset_t sigs, oldMask;
    ::sigemptyset(&sigs);
    ::sigaddset(&sigs, SIGINT);
    ::sigaddset(&sigs, SIGQUIT);
    ::pthread_sigmask(SIG_BLOCK, &sigs, &oldMask);
    platform::Process p = platform::Process::Start(program, {"-setup"});
    std::optional<IgnoredWhileWaiting> ignored;
    if (p.Started()) ignored.emplace();
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (!p.Started()) {
        if (p_Ui) {
            p_Ui->SetPause(false);
            // The program ends after this: the box stays until it has been read.
            p_Ui->ErrorMsgBoxAndWait(p.StartError());
        }
        return false;
    }
    p.Wait();
    ignored.reset();
    if (p_Ui) p_Ui->SetPause(false);
    return true;
}

}  // namespace installer
