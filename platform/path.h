#pragma once
// Slash-separated path texts, handled lexically (the disk is never asked).
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::path {

// The shortest equivalent form: duplicate slashes, "." elements and trailing slashes go, ".."
// takes back the element before it (at the root it is dropped). An empty path is ".".
std::string Clean(std::string_view p);

// The non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);

// Everything but the last element, cleaned: Parent("a/b") is "a", Parent("a") and Parent("")
// are ".", Parent("/a") is "/".
std::string Parent(std::string_view p);

// The last element after trailing slashes are dropped: Base("a/b/") is "b", Base("") is ".",
// Base("/") is "/".
std::string Base(std::string_view p);

// Whether a link target, read from the link's own folder `depth` levels below a top folder, can
// only end inside that top folder: relative, its ".." elements all first and climbing no higher
// than `depth`. A ".." after a name is refused, because that name may itself be a link, so its
// ".." would not be where the text says. The installer extracts only such links, and the packer
// writes only such links.
bool LinkStaysInside(std::string_view target, std::size_t depth);

}  // namespace platform::path
