#pragma once
// What the installer's disk work and the install sequence need of the window: log lines, the
// progress value, the pause flag, the enabled states of the input controls, message boxes, the
// service question, the completion window and the stop. The window implements it; tests use a
// recording double.
//
// The install sequence calls these from its own thread. Each call is plain and, where it returns
// an answer, blocks that thread until the answer is there (the window hands the work to the loop
// thread and waits on a future, holding no lock the loop needs). Once the loop has ended, the
// waiting calls must return at once (the question -1, the completion window false), so that the
// install task can always be joined.
#include <string>

namespace installer {

// The input controls of the installer window whose enabled state the sequence changes.
enum class UiControl { BtnOK, BtnCancel, BtnDest, EditDest };

class UiPort {
  public:
    virtual ~UiPort() = default;
    // One line in the log list (raises the redraw flag).
    virtual void PutLog(const std::string& str_Msg) = 0;
    // The progress bar's value, 0..100 (raises the redraw flag).
    virtual void SetProgress(int i_Value) = 0;
    // Raises or lowers the pause flag, while a product program owns the terminal.
    virtual void SetPause(bool bl_Pause) = 0;

    // One line on the plain terminal, while the pause has given it to a product program.
    virtual void PrintWhilePaused(const std::string&) {}
    // One line for the plain terminal once the window is gone: what the administrator must
    // still read when the program has ended (the completion window hides the log).
    virtual void SayAtEnd(const std::string&) {}

    // Enables or disables one input control (raises the redraw flag).
    virtual void SetEnabled(UiControl, bool) {}
    // Puts a destination the run chose with the user (the folder offered and accepted) into the
    // destination field, so that the window shows the folder the run uses.
    virtual void SetDestination(const std::string&) {}

    // Logs "[ERROR]" followed by the text and shows an error box; does not wait for the user.
    void ErrorMsgBox(const std::string& str_Msg) {
        PutLog("[ERROR]" + str_Msg);
        ShowErrorBox(str_Msg);
    }
    // As ErrorMsgBox, but waits until the box is closed (or the loop has ended): for a failure
    // the program ends right after, which would take the box away unread.
    void ErrorMsgBoxAndWait(const std::string& str_Msg) {
        PutLog("[ERROR]" + str_Msg);
        ShowErrorBoxAndWait(str_Msg);
    }
    // Logs "[WARNING]" followed by the text and shows a warning box; does not wait.
    void WarningMsgBox(const std::string& str_Msg) {
        PutLog("[WARNING]" + str_Msg);
        ShowWarningBox(str_Msg);
    }

    // A Yes/No question; i_Default 2 makes "No" the active button, anything else "Yes". Waits for
    // the answer: 1 "Yes", 2 "No", -1 when the dialog was closed without a button.
    virtual int ConfirmationMsgBox2(const std::string&, int /*i_Default*/) { return -1; }

    // Shows the completion window, with the check box "Run Kestrelmount Management" (set) when
    // bl_RunManagement, and waits until it is closed (its Finish button or the window system's
    // close keys). True when the check box was there and set.
    virtual bool ShowCompleteDialog(bool /*bl_RunManagement*/) { return false; }

    // Ends the main loop, and with it the program.
    virtual void Stop() {}

  protected:
    // The boxes themselves; the log line is already written.
    virtual void ShowErrorBox(const std::string&) {}
    virtual void ShowWarningBox(const std::string&) {}
    virtual void ShowErrorBoxAndWait(const std::string& str_Msg) { ShowErrorBox(str_Msg); }
};

}  // namespace installer
