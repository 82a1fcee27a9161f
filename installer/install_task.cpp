#include "installer/install_task.h"

#include "installer/installer.h"

namespace installer {

bool InstallTask::Start() {
    std::lock_guard<std::mutex> lock(mtx_);
    if (running_.exchange(true)) return false;
    // The thread of an earlier run has returned already; collect it before starting anew.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread([this] {
            installer_.Run();
            running_.store(false);
        });
    } catch (...) {
        running_.store(false);
        throw;
    }
    return true;
}

void InstallTask::Join() {
    std::thread done;
    {
        std::lock_guard<std::mutex> lock(mtx_);
        done = std::move(thread_);
    }
    if (done.joinable()) done.join();
    // The run's removal of the replaced tree too: the program ends, or a test looks at the disk.
    installer_.rm_Aside.Join();
}

}  // namespace installer
