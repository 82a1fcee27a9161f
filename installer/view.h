#pragma once
// The installer window as the install sequence sees it (UiPort), the message boxes, the
// completion window, and the hand-over of questions between the install task and the loop thread.
//
// Threads: every window the install task opens is built on the loop thread, as one posted piece
// of work that also registers its close callback, so no window is drawn or gets a key half built
// and no answer can come before someone listens for it. The task waits on a future. Log lines
// and progress values go straight into their controls, which guard them with their own locks.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installer/install_task.h"
#include "installer/installer.h"
#include "installer/summary.h"
#include "installer/ui_port.h"
#include "textui/mainloop.h"

namespace textui {
class CheckBox;
class ConfirmationDialog;
class Window;
}  // namespace textui

namespace installer {

// Raised by whoever changed what the screen shows: the toolkit's redraw flag, which the main
// loop turns into at most one repaint per 200 ms.
extern textui::RedrawFlag& bl_UiRedraw;
// Raised while a product program owns the terminal: the main loop neither reads nor repaints.
// Raise and lower it with textui::SetPause, which waits until the loop has let go.
extern std::atomic<bool> bl_UiPause;

// A value handed over once from one thread to another; later offers are ignored.
template <class T>
class OneShot {
  public:
    std::future<T> Future() { return promise_.get_future(); }
    void Give(T value) {
        if (!given_.exchange(true)) promise_.set_value(std::move(value));
    }

  private:
    std::atomic<bool> given_{false};
    std::promise<T> promise_;
};

// The answers the install task waits for from the loop thread. Once the loop has ended nothing
// posted runs any more: every open wait then gets its fallback, and later ones get it at once, so
// that the task can always finish and be joined.
class LoopAnswers {
  public:
    // Posts build to the loop thread; abandon gives the fallback answer instead, here at once
    // when the loop has ended already, or from LoopEnded. Release the ticket once answered.
    std::uint64_t Ask(std::function<void()> build, std::function<void()> abandon);
    void Release(std::uint64_t ticket);
    // The loop has returned: no posted work will run.
    void LoopEnded();

  private:
    std::mutex mtx_;
    bool ended_ = false;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> abandon_;
};

// The window that ends a successful run. Made with std::make_shared: the window's handlers reach
// the record through a weak reference.
struct CompleteDialog : std::enable_shared_from_this<CompleteDialog> {
    std::shared_ptr<textui::Window> p_View;
    // Set by the creator before CreateView: show the check box "Run Kestrelmount Management".
    bool bl_RunManagement = false;
    // Raised when the window was closed: by its Finish button, or by the window system's close
    // commands, which count as OK with the check box as it stands.
    std::atomic<bool> bl_OKClick{false};
    std::shared_ptr<textui::CheckBox> p_RunManCheckBox;

    // Builds the window; on the loop thread.
    void CreateView();
    // Waits until the window is closed (or the loop has ended: false). True when the check box
    // is there and set. On the install task, never on the loop thread.
    bool GetRunMan();
    // The answer, once: the check box's state at the close, or false when the loop ended.
    void Closed(bool bl_RunMan) { answer_.Give(bl_RunMan); }

  private:
    OneShot<bool> answer_;
    std::future<bool> result_ = answer_.Future();
};

// The installer window's side of the install sequence, and the install task the OK button
// starts. Made before Installer::CreateView; sets the record's p_Ui and p_Task.
class WindowUi final : public UiPort {
  public:
    explicit WindowUi(Installer& installer);
    WindowUi(const WindowUi&) = delete;
    WindowUi& operator=(const WindowUi&) = delete;
    // Lets waits end and joins a run still going.
    ~WindowUi() override;

    InstallTask& Task() { return task_; }
    // The run has done its work and shows the completion window (or what follows it): leaving
    // now leaves nothing half done.
    bool RunFinished() const { return bl_RunFinished_.load(); }
    // Call once the main loop has returned: open and later questions end unanswered.
    void LoopEnded() { answers_.LoopEnded(); }
    // Where the lines said while paused go: the terminal the installer was started from.
    std::FILE* p_PlainOut = stdout;

    void PutLog(const std::string& str_Msg) override;
    void SetProgress(int i_Value) override;
    void SetPause(bool bl_Pause) override;
    void PrintWhilePaused(const std::string& str_Line) override;
    void SayAtEnd(const std::string& str_Line) override;
    // The lines said for the end, in order; main prints them once the terminal is given back.
    std::vector<std::string> EndLines();
    void SetEnabled(UiControl c, bool bl_Enabled) override;
    void SetDestination(const std::string& str_Dst) override;
    // The summary line follows the destination field from now on (after Installer::CreateView):
    // each change of the field is evaluated on the summary's worker thread, and the answer is
    // shown only while the field still holds the text it was made for.
    void WatchDestination();
    // Evaluates the field's text anew (a run may have changed what stands there).
    void RefreshSummary();
    int ConfirmationMsgBox2(const std::string& str_Question, int i_Default) override;
    bool ShowCompleteDialog(bool bl_RunManagement) override;
    void Stop() override;
    // A quit refused while the run works: its log line scrolls away within a moment, so it is
    // said in a box too, which stays until closed (OK or Esc). One at a time. Loop thread.
    void ShowQuitRefused();

  protected:
    void ShowErrorBox(const std::string& str_Msg) override;
    void ShowWarningBox(const std::string& str_Msg) override;
    void ShowErrorBoxAndWait(const std::string& str_Msg) override;

  private:
    Installer& installer_;
    LoopAnswers answers_;
    // The open service question; the loop thread's.
    std::shared_ptr<textui::ConfirmationDialog> question_;
    // The open notice of a refused quit; the loop thread's.
    std::weak_ptr<textui::Window> quitNotice_;
    std::atomic<bool> bl_RunFinished_{false};
    std::mutex endMtx_;  // guards endLines_
    std::vector<std::string> endLines_;
    InstallTask task_;
    // The summary line's worker; stopped once the task is joined.
    std::shared_ptr<SummaryWorker> summary_;
};

// Boxes the program opens by itself. Every window the installer shows that is not opened in
// answer to the user's own key or click (a message, a question, the completion window) is
// opened through one of these two, on the loop thread, so that none can be forgotten: such a
// window is guarded (textui::Window::GuardInput), so a key still held, a paste or the second
// press of a double press never answers it, and a window command typed before it appeared ends.
//
// OpenProgramBox: the toolkit's question box with the title, the text and its buttons ({"OK"}
// for a message; i_Default the number of the button with the focus). Add the answer's callback with
// OnClose. Example, a question whose "No" has the focus:
//     auto dlg = OpenProgramBox(TITLE, "Merge ?", {"Yes", "No"}, 2);
//     dlg->OnClose([dlg] { ... dlg->Result() ... });
std::shared_ptr<textui::ConfirmationDialog> OpenProgramBox(const std::string& str_Title,
                                                           const std::string& str_Text,
                                                           std::vector<std::string> sli_Buttons,
                                                           int i_Default);
// GuardProgramWindow: for a window of its own making (built with textui::AddWindow), right after
// it is built; returns it.
std::shared_ptr<textui::Window> GuardProgramWindow(std::shared_ptr<textui::Window> p_View);

// A Yes/No question with "No" active, opened by the user (Cancel); on the loop thread. Returns
// at once.
std::shared_ptr<textui::ConfirmationDialog> ConfirmationMsgBox(const std::string& str_Question);

}  // namespace installer
