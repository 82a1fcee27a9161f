// The install and upgrade sequence and its three clean-ups.
//
// The destination is used as typed for the log and for the product's programs, but the disk
// work (the existence test, the folder creation, the move and the removal) uses its cleaned form:
// with "/opt/new/.." the typed text names a folder the move would create ("/opt/new") and the
// clean-up would then remove "/opt/new/..", that is "/opt" itself.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/payload.h"
#include "installer/product_tools.h"
#include "platform/path.h"

namespace installer {

namespace {

constexpr const char* PRODUCT_DB = "sqlite/Kestrelmount.db";

// Stands in for the window when there is none: nothing shown, every question closed unanswered.
struct NoUi final : UiPort {
    void PutLog(const std::string&) override {}
    void SetProgress(int) override {}
    void SetPause(bool) override {}
};

UiPort& UiOf(UiPort* p_Ui) {
    static NoUi none;
    return p_Ui ? *p_Ui : none;
}

// OK, Cancel, the Destination Folder button and the edit field, in this order.
void SetInputsEnabled(UiPort& ui, bool bl_Enabled) {
    for (UiControl c :
         {UiControl::BtnOK, UiControl::BtnCancel, UiControl::BtnDest, UiControl::EditDest})
        ui.SetEnabled(c, bl_Enabled);
}

// Progress of the move after top-level entry i of n: 65 + i / n * 30 in single precision,
// truncated.
int MoveProgressValue(int i_Index, int i_Count) {
    if (i_Count <= 0 || i_Index < 0 || i_Index >= i_Count) return 65;
    return 65 + static_cast<int>(static_cast<float>(i_Index) / static_cast<float>(i_Count) * 30.0f);
}

// Whether anything stands at the path, a dangling symbolic link included.
bool Exists(const std::string& str_Path) {
    struct stat st;
    return ::lstat(str_Path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether both paths name the same folder (links followed), however each is written.
bool SameFolder(const std::string& str_A, const std::string& str_B) {
    struct stat a, b;
    return ::stat(str_A.c_str(), &a) == 0 && ::stat(str_B.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How to start the server after an upgrade, which leaves it stopped.
std::string StartHint(Installer& inst) {
    const std::string str_Script = inst.str_SysRoot + "/etc/init.d/Kestrelmountd";
    // The script starts the installation it names, which need not be this one.
    if (IsFileExist(str_Script) && SameFolder(inst.InstallPath(), inst.str_DstPath))
        return "Start it with: " + str_Script + " start";
    return "Start it with: ./WatchKestrelmount -start (in " + inst.str_DstPath + ")";
}

// Removes the working folder and the working archive.
void RemoveWorkFiles() {
    RemoveFolder(WORK_FOLDER);
    RemoveFile(WORK_ARCHIVE);
}

}  // namespace

void Installer::Run() {
    UiPort& ui = UiOf(p_Ui);
    // Nothing to work on: taken as it is, the move would put the tree at the root; cleaned, into
    // the current folder beside the working files. Refused before anything changes.
    if (str_DstPath.empty()) {
        ui.ErrorMsgBox("No destination folder given: enter the folder to install into.");
        return;
    }

    SetInputsEnabled(ui, false);
    StopKestrelmount(str_DstPath, str_SysRoot);

    const std::string str_Dst = platform::path::Clean(str_DstPath);
    str_MadeDstPath.clear();
    if (!IsDirectoryExist(platform::path::Join(str_Dst, PRODUCT_DB))) {
        ui.PutLog("Create folder: " + str_DstPath);
        const bool bl_Existed = Exists(str_Dst);
        if (Error err = fn_CreateFolder(str_Dst)) {
            // Nothing was made yet: the window goes back to the ready state, so that another
            // destination can be tried or the installer left with Cancel.
            ui.ErrorMsgBox(*err);
            SetInputsEnabled(ui, true);
            return;
        }
        if (!bl_Existed) str_MadeDstPath = str_Dst;
        bl_NewInstall = true;
    } else {
        bl_NewInstall = false;
    }

    ui.SetProgress(1);
    ui.PutLog("Extract: ZIP file");
    Error err = GetSourceFile();
    if (!err) err = Unzip();
    if (err) {
        ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        return;
    }

    const MoveProgress fn_Moved = [&ui, this](int i_Index, int i_Count,
                                              const std::string& str_Name) {
        ui.PutLog(str_Name + " Copy to " + str_DstPath);
        ui.SetProgress(MoveProgressValue(i_Index, i_Count));
    };

    if (!bl_NewInstall) {
        if (IsDowngrade()) {
            ui.WarningMsgBox("Cannot downgrade to previous versions.");
            RecoverUpgrade();
            return;
        }
        std::vector<std::string> sli_Except;
        for (const std::string& str_Keep : UPDRADE_EXCEPT_DIR)
            sli_Except.push_back(platform::path::Join(str_Dst, str_Keep));
        if (Error moveErr = MoveFolder(WORK_FOLDER, str_Dst, fn_Moved, sli_Except)) {
            ui.ErrorMsgBox(*moveErr);
            RecoverUpgrade();
            return;
        }
        ui.SetProgress(95);
        GrafanaDB();
        UpgradeDB();
        Recordkeep("-nv");
        ui.SetProgress(100);
        // The completion window says "installed", but the server stopped at the start of the
        // run stays stopped. Two lines, as the log list is 70 columns wide; said again once
        // the window is gone, as the completion window hides the log.
        for (const std::string& str_Line :
             {std::string("The server was stopped for the upgrade and is not running now."),
              StartHint(*this)}) {
            ui.PutLog(str_Line);
            ui.SayAtEnd(str_Line);
        }
        ui.ShowCompleteDialog(false);
        ui.Stop();
        return;
    }

    if (Error moveErr = MoveFolder(WORK_FOLDER, str_Dst, fn_Moved, {})) {
        ui.ErrorMsgBox(*moveErr);
        Recover();
        return;
    }
    ui.SetProgress(95);
    GrafanaDB();
    Recordkeep("-iv");
    if (ui.ConfirmationMsgBox2("Run as Linux service to start ?", 1) == 1) {
        if (Error setupErr = SetupInitd()) {
            ui.ErrorMsgBox(*setupErr);
            ui.PutLog(NAME + " is installed in " + str_DstPath + ",");
            ui.PutLog("but it is not registered as a service: it does not start at boot.");
            RecoverSetupService();
            return;
        }
    }
    ui.SetProgress(100);
    if (ui.ShowCompleteDialog(true)) RunKestrelmountSetup();
    ui.Stop();
}

void Installer::Recover() {
    SetInputsEnabled(UiOf(p_Ui), true);
    // Only a folder this run made goes; one that was there keeps what the move put into it.
    if (!str_MadeDstPath.empty()) RemoveFolder(str_MadeDstPath);
    str_MadeDstPath.clear();
    RemoveWorkFiles();
}

void Installer::RecoverSetupService() {
    // The product is in place: only quitting is left.
    UiOf(p_Ui).SetEnabled(UiControl::BtnOK, false);
    UiOf(p_Ui).SetEnabled(UiControl::BtnCancel, true);
    RemoveWorkFiles();
}

void Installer::RecoverUpgrade() {
    SetInputsEnabled(UiOf(p_Ui), true);
    RemoveWorkFiles();
}

}  // namespace installer
