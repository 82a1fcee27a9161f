#include "installer/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "installer/fileops.h"
#include "installer/installer.h"
#include "installer/service_template.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

namespace {

constexpr const char* SCRIPT = "/etc/init.d/Kestrelmountd";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWhole(const std::string& str_Path, std::string* out) {
    int fd = ::open(str_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string ShellWord(const std::string& str_Text) {
    bool bl_Plain = !str_Text.empty();
    for (unsigned char c : str_Text) {
        const bool bl_Alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(bl_Alnum || c >= 0x80 || (c != 0 && std::strchr("/._-+,:@%", c)))) bl_Plain = false;
    }
    if (bl_Plain) return str_Text;
    std::string out = "'";
    for (char c : str_Text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string KestrelmountdScript(const std::string& str_Dir) {
    const std::string str_Word = ShellWord(str_Dir);
    std::string out;
    for (std::string_view line : KESTRELMOUNTD_TEMPLATE) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t at = line.find(KESTRELMOUNTD_DIR, pos);
            out.append(line.substr(pos, at == std::string_view::npos ? at : at - pos));
            if (at == std::string_view::npos) break;
            out += str_Word;
            pos = at + KESTRELMOUNTD_DIR.size();
        }
        out.push_back('\n');
    }
    return out;
}

namespace {

// The shell word that starts at s[i] (plain characters, '...', "..." and backslash escapes, none
// of them across a line), as the shell reads it; *end is where it ends. None when there is no
// word there or a quote is left open.
std::optional<std::string> ReadShellWord(std::string_view s, std::size_t i, std::size_t* end) {
    std::string out;
    const std::size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) {
        const char c = s[i++];
        if (c == '\'') {
            const std::size_t close = s.find_first_of("'\n", i);
            if (close == std::string_view::npos || s[close] != '\'') return std::nullopt;
            out.append(s.substr(i, close - i));
            i = close + 1;
        } else if (c == '"') {
            for (;;) {
                if (i >= s.size() || s[i] == '\n') return std::nullopt;
                const char d = s[i++];
                if (d == '"') break;
                if (d == '\\' && i < s.size() && std::strchr("$`\"\\", s[i])) {
                    out += s[i++];
                } else {
                    out += d;
                }
            }
        } else if (c == '\\') {
            if (i >= s.size() || s[i] == '\n') return std::nullopt;
            out += s[i++];
        } else {
            out += c;
        }
    }
    if (i == start) return std::nullopt;
    *end = i;
    return out;
}

}  // namespace

std::optional<std::string> FindInstallDir(std::string_view s) {
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 'c' || s[i + 1] != 'd' || !IsSpace(s[i + 2])) continue;
        // The folder as the script's shell reads it: quoted when it holds a blank or another
        // character the shell would take for its own.
        std::size_t end = 0;
        if (std::optional<std::string> word = ReadShellWord(s, i + 3, &end)) {
            if (end < s.size() && s[end] == '\n' && !word->empty()) return word;
            continue;
        }
        // Not a word the shell would read whole: the text as it stands up to the next
        // whitespace, which only a line feed may end.
        end = i + 3;
        while (end < s.size() && !IsSpace(s[end])) ++end;
        if (end > i + 3 && end < s.size() && s[end] == '\n') {
            return std::string(s.substr(i + 3, end - i - 3));
        }
    }
    return std::nullopt;
}

std::string Installer::InstallPath() {
    const std::string script = str_SysRoot + SCRIPT;
    std::string text;
    if (IsFileExist(script) && ReadWhole(script, &text)) {
        if (std::optional<std::string> dir = FindInstallDir(text)) return *dir;
    }
    if (IsDirectoryExist(str_SysRoot + "/usr/local"))
        return str_SysRoot + "/usr/local/Kestrelmount";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Kestrelmount";
}

Error Installer::CreateKestrelmountd(const std::string& str_Dir) {
    // Root runs this script at boot, from run-level links that may exist already: it is written
    // beside the old one and renamed over it, so a failed write (a full disk) leaves the old
    // script as it was, never a truncated one. Mode 0755 from the start, never world-writable.
    return ReplaceFile(str_SysRoot + SCRIPT, KestrelmountdScript(str_Dir), 0755);
}

Error Installer::SetupInitd() {
    if (p_Ui) p_Ui->PutLog("Create file: Kestrelmount.d");
    const std::string target = str_SysRoot + SCRIPT;
    // A registration that fails part way is undone: the script it replaced names the
    // installation registered before, whose server the run stopped through it and starts again
    // through it.
    std::string str_Old;
    struct stat st_Old;
    const bool bl_Nothing = ::lstat(target.c_str(), &st_Old) != 0 && errno == ENOENT;
    const bool bl_Keep = !bl_Nothing && S_ISREG(st_Old.st_mode) && ReadWhole(target, &str_Old);
    if (Error err = CreateKestrelmountd(str_DstDir)) return err;
    std::vector<std::string> sli_Made;
    const auto undo = [&] {
        for (const std::string& str_Link : sli_Made) ::unlink(str_Link.c_str());
        if (bl_Keep)
            (void)ReplaceFile(target, str_Old, st_Old.st_mode & 0755);
        else if (bl_Nothing)
            RemoveFile(target);
    };

    const std::string base =
        IsDirectoryExist(str_SysRoot + "/etc/init.d/rc0.d") ? "/etc/init.d/rc" : "/etc/rc";
    static const struct {
        char level;
        const char* name;
    } links[] = {
        {'2', "S20Kestrelmountd"}, {'3', "S20Kestrelmountd"}, {'4', "S20Kestrelmountd"},
        {'5', "S20Kestrelmountd"}, {'0', "K20Kestrelmountd"}, {'1', "K20Kestrelmountd"},
        {'6', "K20Kestrelmountd"},
    };
    for (const auto& l : links) {
        const std::string link = platform::path::Join(str_SysRoot + base + l.level + ".d", l.name);
        if (p_Ui) p_Ui->PutLog("Create link: " + link);
        // Whatever stands there already is accepted, so a second registration succeeds.
        if (::symlink(target.c_str(), link.c_str()) == 0) {
            sli_Made.push_back(link);
        } else if (const int err = errno; err != EEXIST) {
            undo();
            return "symlink " + target + " " + link + ": " + platform::ErrnoText(err);
        }
    }
    return std::nullopt;
}

}  // namespace installer
