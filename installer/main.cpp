#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/startup.h"
#include "installer/version.h"
#include "installer/view.h"
#include "platform/end_signal.h"
#include "textui/mainloop.h"

using namespace installer;

int main(int argc, char** argv) {
    SetNames(BuildVersion());
    PrintBanner(stdout);

    if (!IsRootUser()) {
        // A script that runs the installer must not take the refusal for success.
        std::fputs("This program must be run as root! (sudo)\n", stderr);
        return 1;
    }
    // On a terminal without cursor addressing the window would come out as escape sequences.
    if (!IsFullScreenTerminal(std::getenv("TERM"))) {
        std::fputs(FULL_SCREEN_NEEDED, stderr);
        return 1;
    }

    if (!textui::InitLibrary()) {
        std::fputs(
            "Cannot take over the terminal: run the installer from an interactive terminal.\n",
            stderr);
        return 1;
    }

    static Installer installer;
    p_Installer = &installer;
    installer.str_SelfPath = SelfPath(argc > 0 ? argv[0] : "");
    std::optional<std::string> err;
    std::vector<std::string> sli_EndLines;
    {
        // The window's side of the install sequence owns the install task: a run still going
        // when the loop ends (a terminal error) is let finish and joined while the terminal is
        // still ours.
        WindowUi ui(installer);
        installer.CreateView();
        // The record's place can be moved (the tests of the program keep it out of /var/log).
        const char* str_Record = std::getenv("KESTRELMOUNT_SETUP_RECORD");
        installer.OpenRecord(str_Record ? str_Record : "");
        // SIGTERM and SIGHUP (a console that drops) still end the run in the record.
        platform::SetEndSignalHook([](int sig) { p_Installer->rec_Run.Interrupted(sig); });
        err = textui::MainLoop(&bl_UiPause);
        ui.LoopEnded();
        ui.Task().Join();
        sli_EndLines = ui.EndLines();
    }
    textui::DeinitLibrary();
    for (const std::string& str_Line : sli_EndLines) std::printf("%s\n", str_Line.c_str());
    // With the terminal given back: how the program ended and where its record is.
    std::printf("%s\n", installer.CloseRecord().c_str());
    std::fflush(stdout);
    if (err) {
        std::fprintf(stderr, "Terminal error: %s\n", err->c_str());
        return EXIT_CANNOT_START;
    }
    // Only an installation or upgrade is success for a script that runs the installer.
    return ExitStatus(installer.rec_Run.LastOutcome());
}
