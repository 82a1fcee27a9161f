#pragma once
// A file system of its own for a test's folders: a small ext4 image on a loop device where the
// machine allows it (root, /dev/loop-control, mkfs.ext4, a mount namespace), else a tmpfs, else
// the temporary folder. The mount is made in a private mount namespace that the test process
// enters for the object's lifetime, so no mount outlives the process, not even a killed one
// (and the loop device, set up to clear itself, goes with it), and tests run side by side never
// share one. KM_TEST_SCRATCH_FS=tmpfs or =temp starts further down, to try the fallbacks.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kmtest {

class ScratchFileSystem {
  public:
    ScratchFileSystem() {
        const char* env = getenv("KM_TEST_SCRATCH_FS");
        const std::string from = env && *env ? env : "ext4";
        std::string why;
        if (from == "temp") {
            why = "KM_TEST_SCRATCH_FS=temp";
        } else if (EnterPrivateNamespace(&why)) {
            const std::string mp = base_ / "fs";
            ::mkdir(mp.c_str(), 0755);
            if (from == "ext4") {
                if (MountExt4(mp, &why)) {
                    path_ = mp;
                    kind_ = "an ext4 image on a loop device";
                    return;
                }
            } else {
                why = "KM_TEST_SCRATCH_FS=" + from;
            }
            if (::mount("tmpfs", mp.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0) {
                mounted_ = mp;
                path_ = mp;
                kind_ = "a tmpfs (" + why + ")";
                return;
            }
            why += "; no tmpfs mount: " + std::string(std::strerror(errno));
            LeaveNamespace();
        }
        path_ = base_.Path();
        kind_ = "the temporary folder (" + why + ")";
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;
    ~ScratchFileSystem() {
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        if (!image_store_.empty()) ::umount2(image_store_.c_str(), MNT_DETACH);
        LeaveNamespace();
    }

    // Where the test makes its folders.
    const std::string& Path() const { return path_; }
    // What that is, and why a fallback was taken.
    const std::string& Kind() const { return kind_; }

  private:
    bool EnterPrivateNamespace(std::string* p_Why) {
        ns_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        cwd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (ns_ < 0 || ::unshare(CLONE_NEWNS) != 0) {
            *p_Why = "no mount namespace: " + std::string(std::strerror(errno));
            LeaveNamespace();
            return false;
        }
        entered_ = true;
        // Nothing mounted here reaches the machine's namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *p_Why = "mounts cannot be made private: " + std::string(std::strerror(errno));
            LeaveNamespace();
            return false;
        }
        return true;
    }

    void LeaveNamespace() {
        // Joining a namespace moves to its root folder: the test's own folder is taken back.
        if (entered_ && ::setns(ns_, CLONE_NEWNS) == 0 && cwd_ >= 0) (void)::fchdir(cwd_);
        entered_ = false;
        if (ns_ >= 0) ::close(ns_);
        if (cwd_ >= 0) ::close(cwd_);
        ns_ = cwd_ = -1;
    }

    bool MountExt4(const std::string& mp, std::string* p_Why) {
        if (::geteuid() != 0) {
            *p_Why = "no loop mount: not root";
            return false;
        }
        if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
            *p_Why = "no loop mount: no /dev/loop-control";
            return false;
        }
        if (Shell("PATH=$PATH:/usr/sbin:/sbin; command -v mkfs.ext4 >/dev/null") != 0) {
            *p_Why = "no loop mount: no mkfs.ext4";
            return false;
        }
        // The image itself on a tmpfs: the file system under test is a real ext4, while its
        // syncs, which the move makes many of, cost no writes to the machine's disk.
        const std::string store = base_ / "image";
        ::mkdir(store.c_str(), 0700);
        if (::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=80m,mode=0700") == 0)
            image_store_ = store;
        const std::string image = store + "/ext4.img";
        const std::string sh = "PATH=$PATH:/usr/sbin:/sbin; truncate -s 64M " + Quote(image) +
                               " && mkfs.ext4 -q -F " + Quote(image) +
                               " >/dev/null 2>&1 && mount -o loop " + Quote(image) + " " +
                               Quote(mp) + " 2>/dev/null";
        const int rc = Shell(sh);
        // The loop device holds the image open; its name is not needed any more.
        ::unlink(image.c_str());
        if (rc != 0) {
            *p_Why = "no loop mount: mkfs.ext4 or mount -o loop failed";
            return false;
        }
        mounted_ = mp;
        return true;
    }

    TempDir base_;
    std::string path_;
    std::string kind_;
    std::string mounted_;
    std::string image_store_;
    int ns_ = -1;
    int cwd_ = -1;
    bool entered_ = false;
};

}  // namespace kmtest
