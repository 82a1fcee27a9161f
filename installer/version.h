#pragma once
#include <string>

namespace installer {

// What stands before the version in the program file, ended by a zero byte (the packer reads it).
inline constexpr const char* VERSION_MARK_PREFIX = "KESTRELMOUNT_SETUP_VERSION=";

// The product version fixed at build time (may be empty).
std::string BuildVersion();

}  // namespace installer
