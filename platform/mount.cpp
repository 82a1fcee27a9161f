#include "platform/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <new>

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
    // No mount has the id 0: an emulator that passes the mask on without the field gives it.
    if ((stx.stx_mask & STATX_MNT_ID) && stx.stx_mnt_id != 0)
        return MountIdentity{true, stx.stx_mnt_id};
    // Kernels before 5.8 (and emulators) leave the mount id out of statx; the file-handle call
    // has given the same id since 2.6.39, on file systems that make file handles. A handle too
    // large for the buffer still comes with its mount id.
    alignas(struct file_handle) unsigned char handle[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* fh = new (handle) file_handle;
    fh->handle_bytes = MAX_HANDLE_SZ;
    int i_MountId = 0;
    if (::name_to_handle_at(i_DirFd, str_Path.c_str(), fh, &i_MountId,
                            str_Path.empty() ? AT_EMPTY_PATH : 0) == 0 ||
        errno == EOVERFLOW)
        return MountIdentity{true, static_cast<uint64_t>(i_MountId)};
    return MountIdentity{false, makedev(stx.stx_dev_major, stx.stx_dev_minor)};
}

}  // namespace platform
