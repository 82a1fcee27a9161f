#pragma once
// Error texts of errno values.
#include <string>

namespace platform {

// The text of an errno value (thread-safe, unlike strerror).
std::string ErrnoText(int err);

}  // namespace platform
