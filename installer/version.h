#pragma once
#include <string>

namespace installer {

// The product version fixed at build time (may be empty).
std::string BuildVersion();

}  // namespace installer
