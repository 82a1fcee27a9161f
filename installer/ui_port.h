#pragma once
// What the installer's disk work needs of its window: a log line, the progress value, the
// pause flag and an error box. The window implements it; tests use a recording double.
#include <string>

namespace installer {

class UiPort {
  public:
    virtual ~UiPort() = default;
    // One line in the log list (raises the redraw flag).
    virtual void PutLog(const std::string& str_Msg) = 0;
    // The progress bar's value, 0..100 (raises the redraw flag).
    virtual void SetProgress(int i_Value) = 0;
    // Raises or lowers the pause flag, while a product program owns the terminal.
    virtual void SetPause(bool bl_Pause) = 0;
    // Shows an error box (it does not wait) and logs "[ERROR]" followed by the text. Used where
    // an operation itself must show a failure (the management program that cannot be started).
    virtual void ErrorMsgBox(const std::string& str_Msg) { PutLog("[ERROR]" + str_Msg); }
};

}  // namespace installer
