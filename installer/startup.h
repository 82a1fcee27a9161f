#pragma once
// Start-up pieces of the installer program: names, banner and the root check.
#include <cstdio>
#include <string>

#include "installer/run_record.h"

namespace installer {

// The program's exit statuses, so that a script that runs the installer can tell a refusal or a
// failure from success. 1 is also a terminal that cannot be used (not root, no full-screen
// terminal, a terminal error); a fatal signal ends it with 128 and the signal's number.
inline constexpr int EXIT_DONE = 0;  // the last run installed or upgraded
inline constexpr int EXIT_CANNOT_START = 1;
inline constexpr int EXIT_FAILED = 2;   // the last run failed (the service registration too)
inline constexpr int EXIT_REFUSED = 3;  // the last run was refused before anything changed
inline constexpr int EXIT_NO_RUN = 4;   // quit before any run ended

// The exit status for the outcome of the last run (None when no run ended).
int ExitStatus(RunOutcome last);

// The colour prefix, one blank, the title, one blank.
std::string Title(const std::string& str_Title, const std::string& str_Color);

// Sets VERSION ("<< dev >>" when the build carries none), NAME and TITLE.
void SetNames(const std::string& str_BuildVersion);

// The file the program runs from, which carries the archive: the path it was started by, or,
// when that is a bare name found through the search path, the running executable itself.
std::string SelfPath(const std::string& str_Arg0);

// The banner printed before the terminal is taken over.
void PrintBanner(std::FILE* out);

// True when "id -u", found through the search path, prints 0 and a line feed.
bool IsRootUser();
// The root check's reading of the output of "id -u".
bool IsRootIdOutput(const std::string& str_Out);

// False when the terminal type (the value of TERM, null when unset) cannot show a full-screen
// window: unset, empty or "dumb".
bool IsFullScreenTerminal(const char* str_Term);
// Said on standard error instead of taking over such a terminal.
inline constexpr const char* FULL_SCREEN_NEEDED =
    "This program needs a full-screen terminal: TERM is not set or is \"dumb\".\n";

}  // namespace installer
