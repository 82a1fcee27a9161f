#include "platform/mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {
// Older C library headers lack it; the kernel has given it since Linux 5.8.
#ifndef STATX_MNT_ID
constexpr unsigned int STATX_MNT_ID = 0x00001000U;
#endif
}  // namespace

std::optional<MountIdentity> MountOf(int i_DirFd, const std::string& str_Path) {
    struct statx stx {};
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (str_Path.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(i_DirFd, str_Path.c_str(), flags, STATX_MNT_ID, &stx) != 0) return std::nullopt;
    if (stx.stx_mask & STATX_MNT_ID) return MountIdentity{true, stx.stx_mnt_id};
    return MountIdentity{false, makedev(stx.stx_dev_major, stx.stx_dev_minor)};
}

}  // namespace platform
