#include "installer/version.h"

#include <cstring>

namespace installer {

// The version as a mark in the program file, where the packer finds it to check that the product
// it packs is of the same version. Its address is taken through a volatile pointer so that no
// optimisation drops the mark or keeps only the version's bytes.
extern const char KM_VERSION_MARK[];
const char KM_VERSION_MARK[] __attribute__((used)) = "KESTRELMOUNT_SETUP_VERSION=" KM_VERSION;

std::string BuildVersion() {
    const char* volatile mark = KM_VERSION_MARK;
    return std::string(mark + std::strlen(VERSION_MARK_PREFIX));
}

}  // namespace installer
