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
    NotDir,    // the Dir or Aside line of that path is taken back: the folder was not put in
               // place whole after all
    New,       // a non-folder about to be put where nothing stood
    Complete,  // every entry is in place and on the disk; the set-aside entries may go
    Keep,      // a preserved folder: nothing is ever put back into it or removed from it
    Aside,     // a folder about to be set aside whole into "tree" and replaced by the new one
};

struct Line {
    LineKind kind;
    // The path below the destination (Dir, NotDir, New, Keep, Aside) or the working-name prefix
    // (Temp).
    std::string str_Arg;
};

// One line as written, ending in a line feed. A path's backslashes and line feeds are escaped.
std::string Format(LineKind kind, const std::string& str_Arg = {});

// The whole lines of str_Text into *out; a last line cut short by a power cut counts for
// nothing. Anything the move does not write is an error saying what: a first line that is not
// the header, a line of no known kind, a path that is empty, absolute or has a "." or ".."
// element, a working-name prefix of another form. No whole line at all (a journal cut before
// its header reached the disk) gives no lines.
Error Parse(const std::string& str_Text, std::vector<Line>* out);

// Whether str_Rel is a path the move writes: relative, not empty, no "." or ".." element.
bool IsPlainPath(const std::string& str_Rel);

// Reads the journal of the open set-aside folder i_Aside (shown as str_Aside) into *out;
// *p_Found says whether there is one.
Error Read(int i_Aside, const std::string& str_Aside, std::string* out, bool* p_Found);

}  // namespace installer::journal
