#pragma once
// The product's own programs as the installer drives them (the Installer operations are declared
// in installer/installer.h), and the free helpers they use.
#include <string>
#include <vector>

#include "platform/process.h"

namespace installer {

class UiPort;

// Which of the two ways of stopping the product ran, so that a run that does not complete can
// start it again the same way.
struct ProductStop {
    bool bl_InitScript = false;  // the init script's "stop"
    bool bl_Watchdog = false;    // dest/"WatchKestrelmount" "-stop"
    bool Any() const { return bl_InitScript || bl_Watchdog; }
};

// Runs the init script's "stop" and then dest/"WatchKestrelmount" "-stop", waiting for each and
// ignoring how they end; each one that is there gets a log line in p_Ui's log first.
// str_SysRoot prefixes "/etc/init.d" (empty in the program). A program that may not run
// (MayRunAsRoot) is skipped with a warning line. Answers which of them were started.
ProductStop StopKestrelmount(const std::string& str_Dst, const std::string& str_SysRoot = "",
                             UiPort* p_Ui = nullptr);

// Starts the product again the way stop stopped it: the init script's "start" when its "stop"
// ran, and dest/"WatchKestrelmount" "-start" when its "-stop" ran and the init script does not
// start this installation (bl_ScriptNamesDst). A log line before each.
void StartKestrelmountAgain(const ProductStop& stop, bool bl_ScriptNamesDst,
                            const std::string& str_Dst, const std::string& str_SysRoot = "",
                            UiPort* p_Ui = nullptr);

// Whether the program at str_Path (absolute) may be run as root: the file and every folder above
// it belong to root or to the installing user (the effective and real user, and the user sudo was
// called by), links not followed, and the same holds for the path with its links resolved.
// Otherwise another user could have put a program of their own there. A path that does not lead
// to anything may run: starting it fails. *str_Why says what failed.
bool MayRunAsRoot(const std::string& str_Path, std::string* str_Why);

// Runs a product program and waits for it, unless MayRunAsRoot refuses it: then a "[WARNING]"
// line naming it goes to p_Ui's log and the answer is "not started".
platform::ProcessEnd RunProductProgram(UiPort* p_Ui, const std::string& str_Program,
                                       const std::vector<std::string>& sli_Args);

// True when every byte of the text is an ASCII letter (also for an empty text).
bool IsLetter(const std::string& str_Text);

// A product program's end as the installer reads it: its exit status (0..255), -1 when a signal
// ended it, 0 when it could not be started or waited for.
int ToolExitCode(const platform::ProcessEnd& end);

// The path of the product program str_Name in the destination. Always holds a "/", so that a
// destination of "." or "" can never turn it into a bare name looked up in PATH.
std::string ProductProgram(const std::string& str_Dst, const std::string& str_Name);

}  // namespace installer
