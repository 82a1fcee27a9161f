#pragma once
// The move's journal: the lines a move writes into its set-aside folder before each change, and
// their reader. Both work from one table of line kinds, so what is written is what is read.
#include <string>
#include <vector>

#include "installer/error.h"

namespace installer::journal {

// The journal's name in the set-aside folder.
inline constexpr const char* FILE_NAME = "journal";

enum class LineKind {
    Header,    // the first line, naming the format and its version
    Temp,      // the prefix of this run's working names (copies across file systems)
    Dir,       // a folder about to be made (or put in place whole) where nothing stood
    NotDir,    // the Dir line of that path is taken back: something else appeared there
    New,       // a non-folder about to be put where nothing stood
    Complete,  // every entry is in place and on the disk; the set-aside entries may go
};

struct Line {
    LineKind kind;
    // The path below the destination (Dir, NotDir, New) or the working-name prefix (Temp).
    std::string str_Arg;
};

// One line as written, ending in a line feed. A path's backslashes and line feeds are escaped.
std::string Format(LineKind kind, const std::string& str_Arg = {});

// The whole lines of str_Text; a last line cut short by a power cut counts for nothing, and so
// does a line of no known kind.
std::vector<Line> Parse(const std::string& str_Text);

// Reads the journal of the open set-aside folder i_Aside (shown as str_Aside) into *out;
// *p_Found says whether there is one.
Error Read(int i_Aside, const std::string& str_Aside, std::string* out, bool* p_Found);

}  // namespace installer::journal
