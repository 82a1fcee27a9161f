#pragma once
// The install task: the one thread on which the install sequence runs, so that the window's loop
// thread never waits for the disk or for the product's programs.
#include <atomic>
#include <mutex>
#include <thread>

namespace installer {

struct Installer;

class InstallTask {
  public:
    explicit InstallTask(Installer& installer) : installer_(installer) {}
    InstallTask(const InstallTask&) = delete;
    InstallTask& operator=(const InstallTask&) = delete;
    // Waits for a run still going.
    ~InstallTask() { Join(); }

    // Starts Run on the task's thread. A start while a run is active does nothing and answers
    // false (the OK button pressed again, or while the clean-up still runs).
    bool Start();
    // True from Start until Run has returned; the window refuses to quit meanwhile.
    bool IsRunning() const { return running_.load(); }
    // Waits until the current run, if any, has returned, and its removal of the replaced tree
    // (Installer::rm_Aside) has ended.
    void Join();

  private:
    Installer& installer_;
    std::atomic<bool> running_{false};
    std::mutex mtx_;  // guards thread_
    std::thread thread_;
};

}  // namespace installer
