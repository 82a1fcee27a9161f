#pragma once
// A UiPort that records what the disk work reported, in order.
#include <string>
#include <vector>

#include "installer/ui_port.h"

namespace kmtest {

class RecordingUi : public installer::UiPort {
  public:
    void PutLog(const std::string& msg) override {
        events.push_back(msg);
        logs.push_back(msg);
    }
    void SetProgress(int value) override { progress.push_back(value); }
    void SetPause(bool pause) override { events.push_back(pause ? "<pause>" : "<resume>"); }
    void ErrorMsgBox(const std::string& msg) override {
        events.push_back("<error box>");
        errors.push_back(msg);
    }

    std::vector<std::string> events;  // log lines and pause changes, in order
    std::vector<std::string> logs;
    std::vector<int> progress;
    std::vector<std::string> errors;
};

}  // namespace kmtest
