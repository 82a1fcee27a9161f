/*
 * Turns journal records into text lines and back, and reads the raw journal from an open folder.
 * Format and ParseLine share one table, and Escape and Unescape mirror each other, so a path
 * survives the round trip even with line feeds in it. Reading takes two steps: Read fetches the
 * bytes without judging them, then Parse splits them at line feeds and checks each line. Nothing
 * here keeps state between calls.
 */
#include "installer/move_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "installer/fileops_internal.h"
#include "platform/fd.h"

namespace installer::journal {

namespace {

struct LineFormat {
    LineKind kind;
    const char* str_Word;
    // Whether a space and an argument follow the word.
    bool bl_Arg;
};

constexpr LineFormat LINE_FORMATS[] = {
    {LineKind::Header, "kestrelmount-move 1", false},
    {LineKind::Temp, "temp", true},
    {LineKind::Dir, "dir", true},
    {LineKind::NotDir, "notdir", true},
    {LineKind::New, "new", true},
    {LineKind::Complete, "complete", false},
    {LineKind::Keep, "keep", true},
    {LineKind::Aside, "aside", true},
};

// Each kind needs its own row in the table. A kind without one would be written as the header
// line, which Parse refuses anywhere but first.
const LineFormat& FormatOf(LineKind kind) {
    for (const LineFormat& f : LINE_FORMATS) {
        if (f.kind == kind) return f;
    }
    return LINE_FORMATS[0];
}

// Raw line feeds would split a record in two, since Parse cuts at each one. The backslash is
// doubled so that a name holding a real backslash followed by "n" is written as two backslashes
// and "n", and does not come back as a line feed.
std::string Escape(const std::string& str_Text) {
    std::string out;
    for (char c : str_Text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& str_Text) {
    std::string out;
    for (std::size_t i = 0; i < str_Text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (str_Text[i] == '\\' && i + 1 < str_Text.size()) {
            ++i;
            out += str_Text[i] == 'n' ? '\n' : str_Text[i];
        } else {
            out += str_Text[i];
        }
    }
    return out;
}

// The line's kind and argument, or false for a line of no known kind.
bool ParseLine(const std::string& str_Line, Line* out) {
    for (const LineFormat& f : LINE_FORMATS) {
        const std::string word = f.str_Word;
        if (!f.bl_Arg) {
            if (str_Line != word) continue;
            *out = {f.kind, {}};
            return true;
        }
        // The space must follow the word directly, so "dirs x" is no Dir line. Only that first
        // space separates: "dir a b" gives the argument "a b".
        if (str_Line.size() <= word.size() || str_Line.compare(0, word.size(), word) != 0 ||
            str_Line[word.size()] != ' ')
            continue;
        *out = {f.kind, Unescape(str_Line.substr(word.size() + 1))};
        return true;
    }
    return false;
}

}  // namespace

std::string Format(LineKind kind, const std::string& str_Arg) {
    const LineFormat& f = FormatOf(kind);
    std::string out = f.str_Word;
    if (f.bl_Arg) {
        out += ' ';
        out += Escape(str_Arg);
    }
    out += '\n';
    return out;
}

bool IsPlainPath(const std::string& str_Rel) {
    if (str_Rel.empty() || str_Rel[0] == '/') return false;
    for (std::size_t pos = 0;;) {
        const std::size_t end = str_Rel.find('/', pos);
        const std::string elem = str_Rel.substr(pos, end == std::string::npos ? end : end - pos);
        // An empty element covers doubled and trailing slashes: "a//b" and "a/" are both refused.
        if (elem.empty() || elem == "." || elem == "..") return false;
        if (end == std::string::npos) return true;
        pos = end + 1;
    }
}

// Lines are appended as they pass, so after an error *out still holds those before the bad one.
Error Parse(const std::string& str_Text, std::vector<Line>* out) {
    const std::string header = Format(LineKind::Header);
    for (std::size_t pos = 0; pos < str_Text.size();) {
        const std::size_t end = str_Text.find('\n', pos);
        if (end == std::string::npos) {
            // Cut short by a power cut: the first line can only be the header's beginning.
            if (pos == 0 && header.compare(0, str_Text.size(), str_Text) != 0)
                return "its first line is not \"" + header.substr(0, header.size() - 1) + "\"";
            break;
        }
        const std::string text = str_Text.substr(pos, end - pos);
        Line line;
        if (!ParseLine(text, &line)) return "it has a line the installer does not write";
        // Refuses both a first line that is not the header and a header further down.
        if ((pos == 0) != (line.kind == LineKind::Header))
            return "its first line is not \"" + header.substr(0, header.size() - 1) + "\"";
        switch (line.kind) {
            case LineKind::Dir:
            case LineKind::NotDir:
            case LineKind::New:
            case LineKind::Keep:
            case LineKind::Aside:
                if (!IsPlainPath(line.str_Arg))
                    return "it names a path outside the installation folder";
                break;
            case LineKind::Temp:
                if (!fsops::IsTempName(line.str_Arg.substr(0, line.str_Arg.size() - 1), ".kmtmp") ||
                    line.str_Arg.back() != '-')
                    return "it has a line the installer does not write";
                break;
            case LineKind::Header:
            case LineKind::Complete:
                break;
        }
        out->push_back(std::move(line));
        pos = end + 1;
    }
    return std::nullopt;
}

Error Read(int i_Aside, const std::string& str_Aside, std::string* out, bool* p_Found) {
    *p_Found = false;
    const std::string shown = str_Aside + "/" + FILE_NAME;
    platform::UniqueFd in(::openat(i_Aside, FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.Valid()) {
        // No journal is a success with *p_Found false; an empty journal also leaves *out
        // unchanged, so only the flag tells them apart.
        if (errno == ENOENT) return std::nullopt;
        return fsops::PathError("open", shown, errno);
    }
    *p_Found = true;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(in.Get(), buf, sizeof buf)) > 0)
        out->append(buf, static_cast<std::size_t>(n));
    if (n < 0) return fsops::PathError("read", shown, errno);
    return std::nullopt;
}

}  // namespace installer::journal
