#include "installer/product_tools.h"

#include <sys/stat.h>

#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "platform/path.h"

namespace installer {

namespace {

void Log(UiPort* p_Ui, const std::string& str_Msg) {
    if (p_Ui) p_Ui->PutLog(str_Msg);
}

}  // namespace

std::string ProductProgram(const std::string& str_Dst, const std::string& str_Name) {
    std::string path = platform::path::Join(str_Dst, str_Name);
    if (path.find('/') == std::string::npos) path = "./" + path;
    return path;
}

void StopKestrelmount(const std::string& str_Dst, const std::string& str_SysRoot) {
    // Neither may be there (a fresh installation); the outcome does not matter.
    platform::Run(str_SysRoot + "/etc/init.d/Kestrelmountd", {"stop"});
    platform::Run(ProductProgram(str_Dst, "WatchKestrelmount"), {"-stop"});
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
    platform::ProcessEnd end = platform::Run(ProductProgram(str_DstPath, "Buildranker"), {VERSION});
    return ToolExitCode(end) == 1;
}

void Installer::UpgradeDB() {
    Log(p_Ui, "Upgrade DB");
    platform::Run(
        ProductProgram(str_DstPath, "Schemasmith"),
        {"-path", platform::path::Join(str_DstPath, "sqlite/Kestrelmount.db"), "-target", VERSION});
}

void Installer::Recordkeep(const std::string& str_Option) {
    platform::Run(ProductProgram(str_DstPath, "Recordkeep"), {str_Option, VERSION});
}

void Installer::GrafanaDB() {
    Log(p_Ui, "CopyGrafana DB");
    const std::string shipped = platform::path::Join(str_DstPath, "Service/grafana/grafana.db");
    const std::string dataDir = platform::path::Join(str_DstPath, "Service/grafana/data");
    // A first installation has no data folder yet; without it the copy would fail and the
    // shipped database be removed all the same.
    CreateFolder(dataDir);
    // The shipped database goes only once it has been copied in full.
    if (!CopyFile(shipped, platform::path::Join(dataDir, "grafana.db"))) RemoveFile(shipped);
    RemoveFolder(platform::path::Join(str_DstPath, "Service/grafana/plugins-bundled/gel-0.6.0"));
    RemoveFolder(platform::path::Join(
        str_DstPath, "Service/grafana/data/plugins/grafana-piechart-panel-b707cd5"));
}

bool Installer::RunKestrelmountSetup() {
    Log(p_Ui, "Run Kestrelmount Management");
    const std::string program = ProductProgram(str_DstPath, "KestrelmountMan");
    // The management program owns the terminal until it ends: the main loop must neither read
    // nor repaint meanwhile.
    if (p_Ui) {
        p_Ui->SetPause(true);
        // Until the program draws, the plain screen would show nothing but a cursor.
        p_Ui->PrintWhilePaused(
            "Kestrelmount Management is running; the installer comes back when it ends.");
    }
    platform::Process p = platform::Process::Start(program, {"-setup"});
    if (!p.Started()) {
        if (p_Ui) {
            p_Ui->SetPause(false);
            // The program ends after this: the box stays until it has been read.
            p_Ui->ErrorMsgBoxAndWait(p.StartError());
        }
        return false;
    }
    p.Wait();
    if (p_Ui) p_Ui->SetPause(false);
    return true;
}

}  // namespace installer
