#pragma once
// A UiPort that records what the installer reported, in order, and answers the questions and the
// completion window from a script. Safe to read from another thread while a run goes on, as the
// window's loop thread would.
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/ui_port.h"

namespace kmtest {

class RecordingUi : public installer::UiPort {
  public:
    void PutLog(const std::string& msg) override {
        std::lock_guard<std::mutex> lock(mtx);
        events.push_back(msg);
        logs.push_back(msg);
    }
    void SetProgress(int value) override {
        std::lock_guard<std::mutex> lock(mtx);
        progress.push_back(value);
    }
    void SetPause(bool pause) override { Event(pause ? "<pause>" : "<resume>"); }
    void PrintWhilePaused(const std::string& line) override { Event("<print " + line + ">"); }
    void SayAtEnd(const std::string& line) override { Event("<at the end " + line + ">"); }
    void SetEnabled(installer::UiControl c, bool on) override {
        static const char* const names[] = {"OK", "Cancel", "Destination", "Edit"};
        std::lock_guard<std::mutex> lock(mtx);
        enabled[static_cast<std::size_t>(c)] = on;
        events.push_back(std::string("<") + names[static_cast<int>(c)] + (on ? " on>" : " off>"));
    }
    int ConfirmationMsgBox2(const std::string& question, int defaultButton) override {
        return Prompt("<question " + question + " " + std::to_string(defaultButton) + ">", answers,
                      -1);
    }
    bool ShowCompleteDialog(bool runManagement) override {
        return Prompt(runManagement ? "<complete with check box>" : "<complete>", runMan, 0) == 1;
    }
    void Stop() override { Event("<stop>"); }

    // The four input controls' enabled states (OK, Cancel, Destination Folder, edit field).
    std::array<bool, 4> Enabled() {
        std::lock_guard<std::mutex> lock(mtx);
        return enabled;
    }
    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> lock(mtx);
        return logs;
    }

    // Interactive mode: the questions and the completion window wait for Reply() from another
    // thread instead of taking their scripted answers.
    void SetInteractive(bool on) {
        std::lock_guard<std::mutex> lock(mtx);
        interactive = on;
    }
    // What is waiting for an answer, if anything.
    std::optional<std::string> Pending() {
        std::lock_guard<std::mutex> lock(mtx);
        return pending;
    }
    // Waits until something asks, and tells what.
    std::string WaitForPrompt() {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return pending.has_value(); });
        return *pending;
    }
    // Answers what is waiting: 1, 2 or -1 for a question; 1 (check box set) or 0 for the
    // completion window.
    void Reply(int answer) {
        std::lock_guard<std::mutex> lock(mtx);
        reply = answer;
        pending.reset();
        cv.notify_all();
    }

    // Scripted answers, taken in order; when none is left a question counts as closed (-1) and
    // the completion window as left without the check box (0).
    std::deque<int> answers;
    std::deque<int> runMan;

    // Read these once the run is over (or through the locked accessors above meanwhile).
    std::vector<std::string> events;  // log lines and every other call but the progress, in order
    std::vector<std::string> logs;
    std::vector<int> progress;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

  protected:
    void ShowErrorBox(const std::string& msg) override {
        std::lock_guard<std::mutex> lock(mtx);
        events.push_back("<error box>");
        errors.push_back(msg);
    }
    void ShowWarningBox(const std::string& msg) override {
        std::lock_guard<std::mutex> lock(mtx);
        events.push_back("<warning box>");
        warnings.push_back(msg);
    }
    void ShowErrorBoxAndWait(const std::string& msg) override {
        std::lock_guard<std::mutex> lock(mtx);
        events.push_back("<error box, waited for>");
        errors.push_back(msg);
    }

  private:
    void Event(const std::string& e) {
        std::lock_guard<std::mutex> lock(mtx);
        events.push_back(e);
    }
    int Prompt(const std::string& what, std::deque<int>& script, int none) {
        std::unique_lock<std::mutex> lock(mtx);
        events.push_back(what);
        if (!interactive) {
            if (script.empty()) return none;
            const int a = script.front();
            script.pop_front();
            return a;
        }
        pending = what;
        reply.reset();
        cv.notify_all();
        cv.wait(lock, [&] { return reply.has_value(); });
        return *reply;
    }

    std::mutex mtx;
    std::condition_variable cv;
    std::array<bool, 4> enabled = {true, true, true, true};
    bool interactive = false;
    std::optional<std::string> pending;
    std::optional<int> reply;
};

}  // namespace kmtest
