#include "platform/errno_text.h"

#include <string.h>

namespace platform {

std::string ErrnoText(int err) {
    char buf[128];
    // The GNU form: answers a pointer to the text, which may or may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? text : "error " + std::to_string(err);
}

}  // namespace platform
