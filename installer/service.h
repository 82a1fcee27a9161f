#pragma once
// Helpers of the service registration (the Installer operations are in installer/installer.h).
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The text as one shell word: unchanged when it holds only letters, digits, bytes of 128 and more
// and "/._-+,:@%", else in single quotes (a quote inside written as '\'').
std::string ShellWord(const std::string& str_Text);

// The init script as written for the install folder str_Dir (every "***DIR***" replaced by the
// folder as one shell word, so a plain absolute path stands there as it is).
std::string KestrelmountdScript(const std::string& str_Dir);

// The install folder named by an init script: at the first place where the letters "cd", one
// whitespace character, a shell word and a line feed stand, the word as the shell reads it
// (quotes and escapes undone). A word with an open quote is taken as it stands, up to the next
// whitespace, which must be a line feed ("cd\s(\S+)\n"). None when nothing matches.
std::optional<std::string> FindInstallDir(std::string_view str_Script);

}  // namespace installer
