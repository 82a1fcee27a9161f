// The install and upgrade sequence and its three clean-ups.
//
// The destination is shown as typed in the log, but everything else (the existence test, the
// folder creation, the move, the removal, the product's programs and the init script) uses its
// absolute, cleaned form: with "/opt/new/.." the typed text names a folder the move would create
// ("/opt/new") and the clean-up would then remove "/opt/new/..", that is "/opt" itself; a
// relative one would be read from another folder at boot.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "installer/destination.h"
#include "installer/fileops.h"
#include "installer/move.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/payload.h"
#include "installer/product_tools.h"
#include "platform/end_signal.h"
#include "platform/path.h"

namespace installer {

namespace {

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
    if (IsFileExist(str_Script) && SameFolder(inst.InstallPath(), inst.str_DstDir))
        return "Start it with: " + str_Script + " start";
    return "Start it with: ./WatchKestrelmount -start (in " + inst.str_DstDir + ")";
}

// Removes the working folder (through its descriptor when Unzip left it open, so a folder put in
// its place is left alone) and the working archive.
void RemoveWorkFiles(platform::UniqueFd& fd_WorkFolder) {
    if (fd_WorkFolder.Valid()) {
        RemoveHeldFolder(fd_WorkFolder.Get(), WORK_FOLDER);
        fd_WorkFolder.Reset();
    } else {
        RemoveFolder(WORK_FOLDER);
    }
    RemoveFile(WORK_ARCHIVE);
}

}  // namespace

void Installer::Run() {
    UiPort& ui = UiOf(p_Ui);
    // The run's start goes to the record now, its outcome on every way out (failed, unless
    // said otherwise below).
    RunRecordScope record(rec_Run, ui, VERSION, str_DstPath);
    // An empty destination, one with a control character, or one overlapping the working files
    // is refused before anything changes.
    if (Error err = ResolveDestination(str_DstPath, &str_DstDir)) {
        ui.ErrorMsgBox(*err);
        record.Ended(RunOutcome::Refused, *err);
        return;
    }

    SetInputsEnabled(ui, false);
    StopKestrelmount(str_DstDir, str_SysRoot, p_Ui);
    if (!FinishEarlierMove()) return;

    const std::string& str_Dst = str_DstDir;
    sli_MadeFolders.clear();
    fd_WorkFolder.Reset();
    // A database that is a link to a disk not mounted is still an installation.
    if (!HoldsProductDB(str_Dst)) {
        ui.PutLog("Create folder: " + str_DstPath);
        const bool bl_Existed = Exists(str_Dst);
        if (Error err = fn_CreateFolder(str_Dst)) {
            // Nothing was made yet: the window goes back to the ready state, so that another
            // destination can be tried or the installer left with Cancel.
            ui.ErrorMsgBox(*err);
            SetInputsEnabled(ui, true);
            return;
        }
        bl_NewInstall = true;
        // The folders above it too, noting each one made, so that a failed run removes them all
        // and nothing that was there before.
        if (!bl_Existed && Exists(str_Dst)) {
            struct stat st;
            if (::lstat(str_Dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                sli_MadeFolders.push_back({str_Dst, static_cast<unsigned long long>(st.st_dev),
                                           static_cast<unsigned long long>(st.st_ino)});
        }
        std::vector<MadeFolder> sli_Above;
        Error err = CreateFolders(str_Dst, &sli_Above);
        sli_MadeFolders.insert(sli_MadeFolders.begin(), sli_Above.begin(), sli_Above.end());
        if (err) {
            ui.ErrorMsgBox(*err);
            Recover();
            return;
        }
    } else {
        bl_NewInstall = false;
    }
    // What would make the move fail anyway is told before minutes of copying and unpacking.
    if (Error err = CheckWritableFolder(str_Dst)) {
        ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        return;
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
    // A dropped console (SIGHUP) or a stop request (SIGTERM) waits until the move has completed
    // or been undone: a cut move is left to the next run's recovery.
    const auto fn_Move = [&](const std::vector<std::string>& sli_Except) {
        platform::EndSignalHold hold;
        return MoveFolderFrom(fd_WorkFolder.Get(), WORK_FOLDER, str_Dst, fn_Moved, sli_Except,
                              fn_MoveStep);
    };

    if (!bl_NewInstall) {
        if (IsDowngrade()) {
            const std::string str_Refused = "Cannot downgrade to previous versions.";
            ui.WarningMsgBox(str_Refused);
            RecoverUpgrade();
            record.Ended(RunOutcome::Refused, str_Refused);
            return;
        }
        std::vector<std::string> sli_Except;
        for (const std::string& str_Keep : UPDRADE_EXCEPT_DIR)
            sli_Except.push_back(platform::path::Join(str_Dst, str_Keep));
        if (Error moveErr = fn_Move(sli_Except)) {
            ui.ErrorMsgBox(*moveErr);
            RecoverUpgrade();
            return;
        }
        fd_WorkFolder.Reset();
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
        record.Ended(RunOutcome::Upgraded);
        ui.ShowCompleteDialog(false);
        ui.Stop();
        return;
    }

    if (Error moveErr = fn_Move({})) {
        ui.ErrorMsgBox(*moveErr);
        Recover();
        return;
    }
    fd_WorkFolder.Reset();
    ui.SetProgress(95);
    GrafanaDB();
    Recordkeep("-iv");
    if (ui.ConfirmationMsgBox2("Run as Linux service to start ?", 1) == 1) {
        if (Error setupErr = SetupInitd()) {
            ui.ErrorMsgBox(*setupErr);
            ui.PutLog(NAME + " is installed in " + str_DstDir + ",");
            ui.PutLog("but it is not registered as a service: it does not start at boot.");
            RecoverSetupService();
            record.Ended(RunOutcome::ServiceFailed, *setupErr);
            return;
        }
    }
    ui.SetProgress(100);
    record.Ended(RunOutcome::Installed);
    if (ui.ShowCompleteDialog(true)) RunKestrelmountSetup();
    ui.Stop();
}

// A move into the destination that never ended (a power cut, a kill) left its set-aside folder:
// the installation is put back as it was before that move, or, when the move had completed, the
// folder is removed. This comes before the upgrade test, which the put-back database decides.
// False when it could not be finished: the run stops with the window ready, nothing else done.
bool Installer::FinishEarlierMove() {
    UiPort& ui = UiOf(p_Ui);
    MoveLeftover found = MoveLeftover::None;
    Error err;
    {
        platform::EndSignalHold hold;  // a recovery is not cut either
        err = FinishInterruptedMove(str_DstDir, &found);
    }
    if (found == MoveLeftover::Restored)
        ui.PutLog("Restore: " + str_DstPath + " as it was before an interrupted run");
    if (!err) return true;
    ui.ErrorMsgBox(*err);
    SetInputsEnabled(ui, true);
    return false;
}

// The clean-ups give the controls back only once they are done: until then the run is active,
// and an OK or a quit meanwhile would be refused while the window looked ready.

void Installer::Recover() {
    // A move whose own undo stopped short gets one more try.
    {
        platform::EndSignalHold hold;
        (void)FinishInterruptedMove(str_DstDir, nullptr);
    }
    // Only the folders this run made go; one that was there is as the move found it.
    RemoveMadeFolders(sli_MadeFolders);
    sli_MadeFolders.clear();
    RemoveWorkFiles(fd_WorkFolder);
    UiOf(p_Ui).SetProgress(0);
    SetInputsEnabled(UiOf(p_Ui), true);
}

void Installer::RecoverSetupService() {
    RemoveWorkFiles(fd_WorkFolder);
    // The product is in place: only quitting is left.
    UiOf(p_Ui).SetEnabled(UiControl::BtnOK, false);
    UiOf(p_Ui).SetEnabled(UiControl::BtnCancel, true);
}

void Installer::RecoverUpgrade() {
    // The move put the installation back as it was; when its own undo stopped short, once more.
    {
        platform::EndSignalHold hold;
        (void)FinishInterruptedMove(str_DstDir, nullptr);
    }
    RemoveWorkFiles(fd_WorkFolder);
    UiOf(p_Ui).SetProgress(0);
    SetInputsEnabled(UiOf(p_Ui), true);
}

}  // namespace installer
