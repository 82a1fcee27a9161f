#pragma once
// The installer's operations answer an error value: none for success, else the message text.
#include <optional>
#include <string>

namespace installer {

using Error = std::optional<std::string>;

}  // namespace installer
