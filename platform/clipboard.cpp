/*
 * Moves text to and from the clipboard by running an external program with a string joined to its
 * input or output. Write and Read each search their own tool table anew, then hand the path found
 * and the tool's arguments to a BoundedRun that carries this object's time limit and wait mode.
 */
#include "platform/clipboard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// The most of the clipboard's text that is taken.
constexpr std::size_t MAX_TEXT = 4 * 1024 * 1024;

struct Tool {
    const char* program;
    std::vector<std::string> args;
};

// In order of preference; the first one found on the search path is used.
const std::vector<Tool>& CopyTools() {
    static const std::vector<Tool> tools = {
        {"wl-copy", {}},
        {"xclip", {"-selection", "clipboard", "-in"}},
        {"xsel", {"--clipboard", "--input"}},
    };
    return tools;
}

const std::vector<Tool>& PasteTools() {
    static const std::vector<Tool> tools = {
        {"wl-paste", {"--no-newline"}},
        {"xclip", {"-selection", "clipboard", "-out"}},
        {"xsel", {"--clipboard", "--output"}},
    };
    return tools;
}

// The first tool found, with the file it was found at.
std::optional<std::pair<std::string, const Tool*>> FindTool(const std::vector<Tool>& tools) {
    // The pointer in the result points into the vector passed in, so that vector must outlive it;
    // both tables are function statics and do.
    for (const Tool& t : tools) {
        if (auto full = FindProgram(t.program)) return std::make_pair(*full, &t);
    }
    return std::nullopt;
}

}  // namespace

bool Clipboard::Write(std::string_view text) const {
    const auto tool = FindTool(CopyTools());
    if (!tool) return false;
    BoundedRun run;
    run.input = text;
    run.limit = limit_;
    run.usePidFd = usePidFd_;
    // A tool that is found but fails ends the call: the next one in the table is not tried.
    return run.Run(tool->first, tool->second->args).Success();
}

std::string Clipboard::Read() const {
    std::string out;
    Read(&out);
    return out;
}

bool Clipboard::Read(std::string* text) const {
    text->clear();
    const auto tool = FindTool(PasteTools());
    if (!tool) return false;
    // Output is collected here and moved to the caller only on success, so partial text from a
    // failed program is never handed out.
    std::string out;
    BoundedRun run;
    run.output = &out;
    run.maxOutput = MAX_TEXT;
    run.limit = limit_;
    run.usePidFd = usePidFd_;
    if (!run.Run(tool->first, tool->second->args).Success()) return false;
    out.resize(utf8::CutPoint(out, MAX_TEXT));
    *text = std::move(out);
    return true;
}

const Clipboard& SystemClipboard() {
    static const Clipboard clipboard;
    return clipboard;
}

}  // namespace platform
