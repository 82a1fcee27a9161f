/*
 * Path texts are reduced by scanning their elements from left to right, with no state kept between
 * calls. Clean builds the normal form in one output string, and Join and Parent pass their results
 * through it, while Base only cuts its input. LinkStaysInside cleans nothing: it judges the raw
 * target, since folding a name with a later ".." would hide the order it checks.
 */
#include "platform/path.h"

namespace platform::path {

std::string Clean(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p[0] == '/';
    std::string out;
    out.reserve(p.size());
    if (rooted) out.push_back('/');
    // Where ".." may no longer take an element back: after the root, or after leading "..".
    std::size_t floor = out.size();
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view elem = p.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            if (out.size() > floor) {
                // Take back the last element and the slash before it.
                std::size_t cut = out.rfind('/');
                // The floor keeps the root slash: for "/a/.." the slash is at 0, below floor 1, so
                // "/" remains. In "a/.." no slash is found and out becomes empty, which ends as
                // ".".
                if (cut == std::string::npos || cut < floor) cut = floor;
                out.resize(cut);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                floor = out.size();
            }
            continue;
        }
        if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
        out += elem;
    }
    if (out.empty()) return ".";
    return out;
}

std::string Join(std::string_view a, std::string_view b) {
    return Join(a, b, {});
}

std::string Join(std::string_view a, std::string_view b, std::string_view c) {
    std::string joined;
    for (std::string_view e : {a, b, c}) {
        if (e.empty()) continue;
        // A later element's leading slash does not restart the path: "a" and "/b" give "a//b",
        // cleaned to "a/b".
        if (!joined.empty()) joined.push_back('/');
        joined += e;
    }
    if (joined.empty()) return {};
    return Clean(joined);
}

std::string Parent(std::string_view p) {
    std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // The slash stays in the cut so that "/a" leaves "/", not an empty text that Clean would turn
    // into ".".
    return Clean(p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    std::size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

bool LinkStaysInside(std::string_view target, std::size_t depth) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string_view::npos)
        return false;
    std::size_t up = 0;
    bool seenName = false;
    std::size_t pos = 0;
    while (pos <= target.size()) {
        std::size_t end = target.find('/', pos);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(pos, end - pos);
        if (part == "..") {
            if (seenName) return false;
            ++up;
        } else if (!part.empty() && part != ".") {
            seenName = true;
        }
        pos = end + 1;
    }
    // "../../x" climbs 2, so it passes at depth 2 and fails at depth 1.
    return up <= depth;
}

}  // namespace platform::path
