#pragma once
// The installer's one state record and its operations. The disk work reports to the window only
// through UiPort (log line, progress, pause), so it runs and is tested without the toolkit.
#include <string>

#include "installer/error.h"
#include "installer/fileops.h"
#include "installer/ui_port.h"

namespace installer {

struct Installer {
    // The destination (installation) folder.
    std::string str_DstPath;
    // Set by the install sequence when the destination holds no product database.
    bool bl_NewInstall = false;
    // The destination folder (cleaned) when this run found nothing there and made it; empty
    // otherwise. The only folder the fresh-install clean-up may remove.
    std::string str_MadeDstPath;

    // Where the window's log, progress and pause flag are reached.
    UiPort* p_Ui = nullptr;
    // The path by which the program was started: its own file, which carries the archive.
    std::string str_SelfPath;
    // Prefix for the fixed system paths ("/etc/init.d", the rc folders, "/usr/local"). Empty in
    // the program; tests point it at a temporary root.
    std::string str_SysRoot;
    // How the install sequence creates a missing destination. A failure here is hard to bring
    // about on a real file system (the database test before it fails first), so tests put a
    // failing one in.
    Error (*fn_CreateFolder)(const std::string&) = &CreateFolder;

    // Builds the installer window (installer/view.cpp).
    void CreateView();

    // The install and upgrade sequence and its clean-ups (installer/sequence.cpp). Run is the
    // body of the install task (installer/install_task.h).
    void Run();
    void Recover();
    void RecoverSetupService();
    void RecoverUpgrade();

    // Payload: the working archive and its extraction (installer/payload.cpp).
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
};

}  // namespace installer
