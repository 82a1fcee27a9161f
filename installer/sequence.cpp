// The install and upgrade sequence and its three clean-ups.
//
// Everything (the log lines, the record, the existence test, the folder creation, the move, the
// removal, the product's programs and the init script) uses the destination's absolute, cleaned
// form: with "/opt/new/.." the typed text names a folder the move would create ("/opt/new") and
// the clean-up would then remove "/opt/new/..", that is "/opt" itself; a relative one would be
// read from another folder at boot.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "installer/destination.h"
#include "installer/fileops.h"
#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/move.h"
#include "installer/payload.h"
#include "installer/product_tools.h"
#include "installer/summary.h"
#include "platform/end_signal.h"
#include "platform/fd.h"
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

// Whether the version a tree names is the one this installer carries (a build letter the
// downgrade check took off the carried one aside).
bool SameVersion(const std::string& str_Tree, const std::string& str_Carried) {
    if (str_Tree == str_Carried) return true;
    return str_Tree.size() == str_Carried.size() + 1 &&
           str_Tree.compare(0, str_Carried.size(), str_Carried) == 0 &&
           IsLetter(str_Tree.substr(str_Carried.size()));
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

// The paths below the destination that an upgrade keeps as they are, and that the recovery of
// an interrupted upgrade never touches.
std::vector<std::string> PreservedPaths() {
    return {UPDRADE_EXCEPT_DIR.begin(), UPDRADE_EXCEPT_DIR.end()};
}

}  // namespace

void Installer::Run() {
    UiPort& ui = UiOf(p_Ui);
    // The removal an earlier run left going ends before anything looks at the set-aside folder.
    rm_Aside.Join();
    // The run's start goes to the record now, its outcome on every way out (failed, unless
    // said otherwise below).
    // An empty destination, one of blanks only, one with a control character, or one
    // overlapping the working files is refused before anything changes. The record names the
    // folder the run uses.
    DestinationPlan plan;
    if (!PlanAndConfirmDestination(ui, &plan)) return;
    Error errRefused = plan.kind == PlanKind::Refused ? Error(plan.str_Reason) : std::nullopt;
    if (!errRefused) str_DstDir = plan.str_Dir;
    RunRecordScope record(rec_Run, ui, VERSION, errRefused ? str_DstPath : str_DstDir);
    if (!errRefused) errRefused = CheckSetAsideName();
    if (errRefused) {
        ui.ErrorMsgBox(*errRefused);
        record.Ended(RunOutcome::Refused, *errRefused);
        return;
    }

    SetInputsEnabled(ui, false);
    stop_Product = {};
    // An interrupted move is put back first: the programs that stop the product are then those
    // of the tree as restored.
    if (!FinishEarlierMove()) return;
    if (!PrepareDestination(ui)) return;
    // What would make the run fail or be refused is told before the product is stopped and
    // before minutes of copying and unpacking.
    if (!CheckRunCanComplete(ui, record)) return;
    stop_Product = StopKestrelmount(str_DstDir, str_SysRoot, p_Ui);
    if (stop_Product.Any()) rec_Run.ServerNote("the server was stopped");

    if (!Extract(ui) || !MoveIntoDestination(ui)) return;
    GrafanaDB();
    if (!bl_NewInstall) {
        UpgradeDB();
        Recordkeep("-nv");
        FinishUpgrade(ui, record);
        return;
    }
    Recordkeep("-iv");
    FinishInstall(ui, record);
}

// The window's summary line made the same plan. A fresh installation goes into a folder that
// holds other things only when asked for: its lib/ and share/ would merge into the system's,
// and the next run would take the folder for an installation. Asked before anything changes;
// the product's own folder below is offered. Nothing is written before the answer, not even a
// probe of whether the folder is writable. False when the offer was declined.
bool Installer::PlanAndConfirmDestination(UiPort& ui, DestinationPlan* p_Plan) {
    DestinationPlan& plan = *p_Plan;
    plan = PlanDestination(str_DstPath, VERSION, nullptr, fn_FreeBytes);
    while (plan.kind == PlanKind::NotEmpty) {
        if (ui.ConfirmationMsgBox2(NotEmptyQuestion(plan), 2) != 1) {
            ui.PutLog("Nothing done: " + plan.str_Dir +
                      " holds other things and no installation. Choose another folder.");
            return false;
        }
        str_DstPath = ProductFolderBelow(plan.str_Dir);
        ui.SetDestination(str_DstPath);
        ui.PutLog("Destination Folder-> " + str_DstPath);
        plan = PlanDestination(str_DstPath, VERSION, nullptr, fn_FreeBytes);
    }
    return true;
}

// The move's set-aside folder has a longer name than the destination: a name the file system
// takes only just would fail there, under a name the user never chose.
Error Installer::CheckSetAsideName() {
    struct stat st_Aside;
    if (::lstat(SetAsideFolder(str_DstDir).c_str(), &st_Aside) != 0 && errno == ENAMETOOLONG)
        return "The name of the destination folder " + str_DstDir +
               " is too long for its file system: choose a shorter one.";
    return std::nullopt;
}

// Decides between a fresh installation and an upgrade, and makes the destination for a fresh
// one. False when the run ends here (the window is ready again).
bool Installer::PrepareDestination(UiPort& ui) {
    const std::string& str_Dst = str_DstDir;
    sli_MadeFolders.clear();
    fd_WorkFolder.Reset();
    // A fresh installation cut after its move (a power cut, a console that drops at the
    // service question) left its database: it is finished as the fresh installation it was.
    const bool bl_FinishFresh = IsMarkedFresh(str_Dst);
    if (bl_FinishFresh)
        ui.PutLog("Finish: the fresh installation into " + str_DstDir +
                  " that an interrupted run began");
    // A database that is a link to a disk not mounted is still an installation.
    if (bl_FinishFresh || !HoldsProductDB(str_Dst)) return CreateDestination(ui);
    bl_NewInstall = false;
    // Both versions, for the record: what was there and what replaces it.
    const std::string str_Installed = TreeVersion(str_Dst);
    ui.PutLog("Installed here: Kestrelmount " +
              (str_Installed.empty() ? "of a version not named" : str_Installed) +
              "; this installer carries " + VERSION);
    return true;
}

// The destination of a fresh installation and the folders above it, each one made noted.
bool Installer::CreateDestination(UiPort& ui) {
    const std::string& str_Dst = str_DstDir;
    ui.PutLog("Create folder: " + str_DstDir);
    const bool bl_Existed = Exists(str_Dst);
    if (Error err = fn_CreateFolder(str_Dst)) {
        // Nothing was made yet: the window goes back to the ready state, so that another
        // destination can be tried or the installer left with Cancel.
        ui.ErrorMsgBox(*err);
        SetInputsEnabled(ui, true);
        return false;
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
        return false;
    }
    return true;
}

// The destination writable, then everything CheckBeforeStop knows. False when the run ends
// here, cleaned up.
bool Installer::CheckRunCanComplete(UiPort& ui, RunRecordScope& record) {
    if (Error err = CheckWritableFolder(str_DstDir)) {
        ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        return false;
    }
    bool bl_Downgrade = false;
    if (Error err = CheckBeforeStop(&bl_Downgrade)) {
        bl_Downgrade ? ui.WarningMsgBox(*err) : ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        record.Ended(RunOutcome::Refused, *err);
        return false;
    }
    return true;
}

// The carried archive copied out and unpacked into the working folder. False when the run ends
// here, cleaned up.
bool Installer::Extract(UiPort& ui) {
    ui.SetProgress(1);
    ui.PutLog("Extract: ZIP file");
    Error err = GetSourceFile();
    if (!err) err = Unzip();
    if (err) {
        ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        return false;
    }
    return true;
}

// The unpacked tree moved into the destination: over an upgrade all but the folders it keeps, a
// fresh installation marked as such first. False when the run ends here, cleaned up.
bool Installer::MoveIntoDestination(UiPort& ui) {
    const std::string& str_Dst = str_DstDir;
    const MoveProgress fn_Moved = [&ui, this](int i_Index, int i_Count,
                                              const std::string& str_Name) {
        ui.PutLog(str_Name + " Copy to " + str_DstDir);
        ui.SetProgress(MoveProgressValue(i_Index, i_Count));
    };
    std::vector<std::string> sli_Except;
    Error err;
    if (bl_NewInstall) {
        err = MarkFresh(str_Dst);
    } else {
        for (const std::string& str_Keep : UPDRADE_EXCEPT_DIR)
            sli_Except.push_back(platform::path::Join(str_Dst, str_Keep));
    }
    std::string str_Aside;
    if (!err) {
        // A dropped console (SIGHUP) or a stop request (SIGTERM) waits until the move has
        // completed or been undone: a cut move is left to the next run's recovery.
        platform::EndSignalHold hold;
        err = MoveFolderFrom(fd_WorkFolder.Get(), WORK_FOLDER, str_Dst, fn_Moved, sli_Except,
                             fn_MoveStep, bl_NewInstall ? nullptr : &str_Aside);
    }
    if (err) {
        ui.ErrorMsgBox(*err);
        bl_NewInstall ? Recover() : RecoverUpgrade();
        return false;
    }
    if (!bl_NewInstall) {
        // The new tree is on the disk and the journal says so: the replaced one goes while the
        // steps after the move run and the completion window shows. The record says when it is
        // gone, or that the next run removes what is left.
        rm_Aside.Start(str_Aside, [this](const std::string& str_Folder, const Error& rmErr) {
            (void)rec_Run.Line(rmErr ? "[WARNING]The replaced files stay in " + str_Folder + " (" +
                                           *rmErr + "); the next run removes them."
                                     : "Removed the replaced files: " + str_Folder);
        });
    }
    fd_WorkFolder.Reset();
    ui.SetProgress(95);
    return true;
}

// The completion window says "installed", but the server stopped at the start of the run stays
// stopped. Two lines, as the log list is 70 columns wide; said again once the window is gone, as
// the completion window hides the log.
void Installer::FinishUpgrade(UiPort& ui, RunRecordScope& record) {
    ui.SetProgress(100);
    for (const std::string& str_Line :
         {std::string("The server was stopped for the upgrade and is not running now."),
          StartHint(*this)}) {
        ui.PutLog(str_Line);
        ui.SayAtEnd(str_Line);
    }
    if (stop_Product.Any()) rec_Run.ServerNote("the server was stopped and is not running now");
    record.Ended(RunOutcome::Upgraded);
    ui.ShowCompleteDialog(false);
    ui.Stop();
}

// The service question, then the end of a fresh installation.
void Installer::FinishInstall(UiPort& ui, RunRecordScope& record) {
    const std::string& str_Dst = str_DstDir;
    const int i_Answer = ui.ConfirmationMsgBox2("Run as Linux service to start ?", 1);
    std::string str_Service;
    if (i_Answer == 1) {
        if (Error setupErr = SetupInitd()) {
            ui.ErrorMsgBox(*setupErr);
            ui.PutLog(NAME + " is installed in " + str_DstDir + ",");
            ui.PutLog("but it is not registered as a service: it does not start at boot.");
            UnmarkFresh(str_Dst);
            RecoverSetupService();
            record.Ended(RunOutcome::ServiceFailed, *setupErr);
            return;
        }
        str_Service = "registered: " + str_SysRoot + "/etc/init.d/Kestrelmountd";
    } else {
        str_Service = i_Answer == 2 ? "not registered: answered No"
                                    : "not registered: the question was closed";
    }
    // Whatever the answer, it is said, and so is how to start the server, which is not running
    // yet; again once the window is gone, as the completion window hides the log.
    rec_Run.ServerNote("service " + str_Service);
    for (const std::string& str_Line :
         {"Service " + str_Service, std::string("The server is not running yet."),
          StartHint(*this)}) {
        ui.PutLog(str_Line);
        ui.SayAtEnd(str_Line);
    }
    UnmarkFresh(str_Dst);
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
        err = FinishInterruptedMove(str_DstDir, &found, PreservedPaths());
    }
    if (found == MoveLeftover::Restored)
        ui.PutLog("Restore: " + str_DstDir + " as it was before an interrupted run");
    if (!err) return true;
    ui.ErrorMsgBox(*err);
    SetInputsEnabled(ui, true);
    return false;
}

// Everything that can be known before the product is stopped: the working folder, the archive
// and its version, the room, the set-aside folder and the downgrade check. *bl_Downgrade is
// raised when the refusal is the downgrade.
Error Installer::CheckBeforeStop(bool* bl_Downgrade) {
    char cwd[PATH_MAX];
    const std::string str_Cwd = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    // Root passes the permission bits on a read-only file system: a folder is made and removed.
    const std::string str_Probe = ".kmprobe" + std::to_string(::getpid());
    if (::mkdir(str_Probe.c_str(), 0700) != 0 && errno != EEXIST)
        return "Setup cannot write its working files into the current folder " + str_Cwd + ": " +
               platform::ErrnoText(errno) + ". Start Setup from a folder where it can write.";
    ::rmdir(str_Probe.c_str());

    ArchiveFacts facts;
    if (Error err = ReadArchive(&facts)) return err;
    if (facts.str_Version && VERSION != "<< dev >>" && !SameVersion(*facts.str_Version, VERSION))
        return "This installer is " + VERSION + " but carries Kestrelmount " + *facts.str_Version +
               ": it was packed wrongly. Use an installer packed with its own version.";

    if (const auto room = CheckRoom(str_DstDir, facts, fn_FreeBytes)) {
        if (room->bl_WorkFolder)
            return "The current folder " + room->str_Where + " has " + MegabytesDown(room->i_Free) +
                   " free; Setup needs " + MegabytesUp(room->i_Needed) +
                   " there for its working files. Start Setup from a folder with more room.";
        return "The destination folder " + room->str_Where + " has " + MegabytesDown(room->i_Free) +
               " free; Setup needs " + MegabytesUp(room->i_Needed) +
               " there. Make room there or choose another folder.";
    }

    // The move keeps what it replaces in a folder beside the destination.
    const std::string str_Aside = SetAsideFolder(str_DstDir);
    if (::mkdir(str_Aside.c_str(), 0700) != 0) {
        const int e = errno;
        if (e == ENAMETOOLONG)
            return "The name of the destination folder " + str_DstDir +
                   " is too long for its file system: choose a shorter one.";
        return "Setup cannot make the folder " + str_Aside +
               " beside the destination, where an upgrade keeps what it replaces (" +
               platform::ErrnoText(e) + "): choose another folder.";
    }
    ::rmdir(str_Aside.c_str());

    // The installed tree's own comparer needs nothing unpacked.
    if (!bl_NewInstall && IsDowngrade()) {
        *bl_Downgrade = true;
        const std::string str_Installed = TreeVersion(str_DstDir);
        return "Kestrelmount " + (str_Installed.empty() ? "of a later version" : str_Installed) +
               " is installed in " + str_DstDir + "; this installer carries " + VERSION +
               " and does not downgrade.";
    }
    return std::nullopt;
}

// A run that ends without completing starts the product it stopped again, and says so.
void Installer::StartProductAgain() {
    if (!stop_Product.Any()) return;
    const ProductStop stop = stop_Product;
    stop_Product = {};
    StartKestrelmountAgain(stop, SameFolder(InstallPath(), str_DstDir), str_DstDir, str_SysRoot,
                           p_Ui);
    UiOf(p_Ui).PutLog("The server stopped for this run was started again.");
    rec_Run.ServerNote("the server was stopped and started again");
}

// The clean-ups give the controls back only once they are done: until then the run is active,
// and an OK or a quit meanwhile would be refused while the window looked ready.

void Installer::Recover() {
    // A move whose own undo stopped short gets one more try.
    {
        platform::EndSignalHold hold;
        (void)FinishInterruptedMove(str_DstDir, nullptr, PreservedPaths());
    }
    // Only the folders this run made go; one that was there is as the move found it.
    RemoveMadeFolders(sli_MadeFolders);
    sli_MadeFolders.clear();
    // The mark goes with the fresh installation it was for; one whose move an earlier run
    // finished stays until a run finishes its steps after the move.
    if (!HoldsProductDB(str_DstDir)) UnmarkFresh(str_DstDir);
    RemoveWorkFiles(fd_WorkFolder);
    StartProductAgain();
    UiOf(p_Ui).SetProgress(0);
    SetInputsEnabled(UiOf(p_Ui), true);
}

void Installer::RecoverSetupService() {
    RemoveWorkFiles(fd_WorkFolder);
    // The stop may have reached the server of an installation registered before, through the
    // init script, which the failed registration has put back.
    StartProductAgain();
    // The product is in place: only quitting is left.
    UiOf(p_Ui).SetEnabled(UiControl::BtnOK, false);
    UiOf(p_Ui).SetEnabled(UiControl::BtnCancel, true);
}

void Installer::RecoverUpgrade() {
    // The move put the installation back as it was; when its own undo stopped short, once more.
    {
        platform::EndSignalHold hold;
        (void)FinishInterruptedMove(str_DstDir, nullptr, PreservedPaths());
    }
    RemoveWorkFiles(fd_WorkFolder);
    StartProductAgain();
    UiOf(p_Ui).SetProgress(0);
    SetInputsEnabled(UiOf(p_Ui), true);
}

}  // namespace installer
