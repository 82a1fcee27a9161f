#pragma once
// The installer's one state record and its operations. The disk work reports to the window only
// through UiPort (log line, progress, pause), so it runs and is tested without the toolkit.
#include <memory>
#include <string>
#include <vector>

#include "installer/error.h"
#include "installer/fileops.h"
#include "installer/move.h"
#include "installer/payload.h"
#include "installer/product_tools.h"
#include "installer/run_record.h"
#include "installer/ui_port.h"
#include "platform/fd.h"

namespace textui {
class Button;
class EditField;
class Label;
class ListBox;
class ProgressBar;
class Window;
}  // namespace textui

namespace installer {

class InstallTask;
struct DestinationPlan;

struct Installer {
    // The installer window and the controls the installer works with; the window tree owns them.
    std::shared_ptr<textui::Window> p_View;
    std::shared_ptr<textui::ListBox> p_LogBox;
    std::shared_ptr<textui::ProgressBar> p_ProgressBar;
    // The destination (installation) folder. Changed on the loop thread while no run is active;
    // a run reads it from its start to its end, and changes it only when the user accepts the
    // folder it offers in place of one that holds other things.
    std::string str_DstPath;
    // Set by the install sequence when the destination holds no product database.
    bool bl_NewInstall = false;
    std::shared_ptr<textui::EditField> p_EditDest;
    std::shared_ptr<textui::Button> p_BtnDest;
    std::shared_ptr<textui::Button> p_BtnOK;
    std::shared_ptr<textui::Button> p_BtnCancel;
    // The two rows below the destination field that say what OK will do there.
    std::shared_ptr<textui::Label> p_Summary[2];
    // The destination as this run uses it on the disk, for the product's programs and in the
    // init script: absolute (a relative one taken from the current folder) and cleaned. The log
    // shows str_DstPath as typed.
    std::string str_DstDir;
    // The folders this run made on the way to the destination (the destination among them),
    // outermost first. The only folders the fresh-install clean-up may remove.
    std::vector<MadeFolder> sli_MadeFolders;
    // The working folder as Unzip filled it, held open until the move has emptied it or a
    // clean-up has removed it: the move reads it through this descriptor, never by name again.
    platform::UniqueFd fd_WorkFolder;

    // Where the window's log, progress and pause flag are reached.
    UiPort* p_Ui = nullptr;
    // The task the OK button starts the sequence on.
    InstallTask* p_Task = nullptr;
    // The path by which the program was started: its own file, which carries the archive.
    std::string str_SelfPath;
    // Prefix for the fixed system paths ("/etc/init.d", the rc folders, "/usr/local"). Empty in
    // the program; tests point it at a temporary root.
    std::string str_SysRoot;
    // How the install sequence creates a missing destination. A failure here is hard to bring
    // about on a real file system (the database test before it fails first), so tests put a
    // failing one in.
    Error (*fn_CreateFolder)(const std::string&) = &CreateFolder;
    // The record of the program's runs on disk; every log line goes there too (off until
    // OpenRecord).
    RunRecord rec_Run;
    // Handed to the move (installer/fileops.h): tests make it fail at a chosen entry.
    MoveStep fn_MoveStep;
    // The bytes free on the file system of the path (an existing folder) for the installing
    // user; tests give small figures.
    Error (*fn_FreeBytes)(const std::string& str_Path, unsigned long long* p_Free) = &FreeBytes;
    // What this run stopped of the product, so that a run that does not complete starts it again.
    ProductStop stop_Product;
    // The removal of an upgrade's replaced tree after its move, on a worker: joined when the
    // next run starts and with the install task (InstallTask::Join).
    AsideRemoval rm_Aside;

    // The installer window (installer/view.cpp): builds it, and appends a log line, an error
    // line ("[ERROR]" and the text) or a warning line ("[WARNING]" and the text). The log
    // operations may be called from any thread.
    void CreateView();
    void PutLog(const std::string& str_Msg);
    void PutErrorLog(const std::string& str_Msg);
    void PutWarningLog(const std::string& str_Msg);
    // The record on disk: opened at str_Path, or when that is empty at its fixed place below
    // str_SysRoot, once the window is there (installer/view.cpp; a failure is a warning line),
    // and closed at the end (installer/run_record.cpp), which answers the one line for the
    // terminal.
    void OpenRecord(const std::string& str_Path = {});
    std::string CloseRecord();
    // The window's button handlers: the folder dialog, the start of a run, the quit question.
    void onDestination();
    void onOK();
    void onCancel();

    // The install and upgrade sequence and its clean-ups (installer/sequence.cpp). Run is the
    // body of the install task (installer/install_task.h).
    void Run();
    void Recover();
    void RecoverSetupService();
    void RecoverUpgrade();
    bool FinishEarlierMove();
    Error CheckBeforeStop(bool* bl_Downgrade);
    void StartProductAgain();

    // Payload: the working archive and its extraction (installer/payload.cpp). ReadArchive reads
    // the carried archive's central directory only, writing nothing.
    Error ReadArchive(ArchiveFacts* p_Facts);
    Error GetSourceFile();
    Error Unzip();

    // The product's own programs (installer/product_tools.cpp).
    bool IsDowngrade();
    void UpgradeDB();
    void Recordkeep(const std::string& str_Option);
    void GrafanaDB();
    bool RunKestrelmountSetup();

    // Service registration (installer/service.cpp).
    std::string InstallPath();
    Error CreateKestrelmountd(const std::string& str_Dir);
    Error SetupInitd();

  private:
    // The steps of Run, in their order. Those that answer a bool answer false when the run ends
    // there, its clean-up done.
    bool PlanAndConfirmDestination(UiPort& ui, DestinationPlan* p_Plan);
    Error CheckSetAsideName();
    bool PrepareDestination(UiPort& ui);
    bool CreateDestination(UiPort& ui);
    bool CheckRunCanComplete(UiPort& ui, RunRecordScope& record);
    bool Extract(UiPort& ui);
    bool MoveIntoDestination(UiPort& ui);
    void FinishUpgrade(UiPort& ui, RunRecordScope& record);
    void FinishInstall(UiPort& ui, RunRecordScope& record);
};

}  // namespace installer
