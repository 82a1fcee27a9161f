#pragma once
// Helpers of the service registration (the Installer operations are in installer/installer.h).
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The init script as written for the install folder str_Dir (every "***DIR***" replaced).
std::string KestrelmountdScript(const std::string& str_Dir);

// The install folder named by an init script: the capture of the first match of
// "cd\s(\S+)\n" (the letters "cd", one whitespace character, a run of non-whitespace, a line
// feed) in its bytes; none when nothing matches.
std::optional<std::string> FindInstallDir(std::string_view str_Script);

}  // namespace installer
