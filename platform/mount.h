#pragma once
// Which mount a path lies on. Two folders of one file system can still be two mounts (a bind
// mount shows a folder a second time), and a rename between two mounts fails as one between two
// file systems does: the device number alone does not tell.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The mount of the object at str_Path below the open folder i_DirFd (AT_FDCWD for the current
// folder; an empty str_Path for i_DirFd itself), a symbolic link at the end not followed: the
// kernel's mount id where it gives one (statx STATX_MNT_ID, or the file-handle call on older
// kernels), else the device number, which tells file systems apart. Nothing when the object cannot
// be looked at.
struct MountIdentity {
    bool bl_MountId = false;  // id is a mount id, not a device number
    uint64_t id = 0;
    bool operator==(const MountIdentity&) const = default;
};
std::optional<MountIdentity> MountOf(int i_DirFd, const std::string& str_Path);

}  // namespace platform
