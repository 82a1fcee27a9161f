#pragma once
// The product's own programs as the installer drives them (the Installer operations are declared
// in installer/installer.h), and the free helpers they use.
#include <string>

#include "platform/process.h"

namespace installer {

// Runs the init script's "stop" and then dest/"WatchKestrelmount" "-stop", waiting for each and
// ignoring how they end. str_SysRoot prefixes "/etc/init.d" (empty in the program).
void StopKestrelmount(const std::string& str_Dst, const std::string& str_SysRoot = "");

// True when every byte of the text is an ASCII letter (also for an empty text).
bool IsLetter(const std::string& str_Text);

// A product program's end as the installer reads it: its exit status (0..255), -1 when a signal
// ended it, 0 when it could not be started or waited for.
int ToolExitCode(const platform::ProcessEnd& end);

// The path of the product program str_Name in the destination. Always holds a "/", so that a
// destination of "." or "" can never turn it into a bare name looked up in PATH.
std::string ProductProgram(const std::string& str_Dst, const std::string& str_Name);

}  // namespace installer
