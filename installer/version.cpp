#include "installer/version.h"

namespace installer {

std::string BuildVersion() {
    return KM_VERSION;
}

}  // namespace installer
