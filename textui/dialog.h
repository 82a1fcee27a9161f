#pragma once
// The modal question box: a window with a title, a wrapped question and one to three buttons.
// A button ends it with its number (1 to 3), closing the window by other means with -1. The
// owner learns of the end through its close callback, exactly once, on the loop thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "textui/window.h"

namespace textui {

class RedrawFlag;

namespace detail {

// How a dialog ends, shared by its handlers. It refers to no control, so no handler keeps a
// window alive. The first end wins; the owner's callback runs exactly once.
struct DialogEnd {
    // Records the end with result r unless the dialog has ended already; answers whether it
    // did. The callback to run, if any, comes back in *notify (run it outside any lock).
    bool End(int r, std::function<void()>* notify);
    // Stores the callback; when the dialog has ended already it is called at once, on the
    // calling thread.
    void OnClose(std::function<void()> fn);
    int Result() const;

  private:
    mutable std::mutex mtx;
    bool ended = false;
    int result = 0;
    bool notified = false;
    std::function<void()> onClose;
};

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
// The question box's size on a screen of screenW x screenH: 40 columns (or what the buttons
// need), widened until the wrapped question fits the screen's height or the box is as wide as
// the screen; the question's rows (at least 5 where the screen allows) and the box's own rows.
Size FitQuestionBox(const std::string& question, int buttons, int screenW, int screenH);
// Each word (no blanks) of more than maxChars characters cut to maxChars in its middle
// with "...": a long path keeps its start and its end and leaves room for what follows it.
std::string ShortenLongWords(const std::string& text, int maxChars);

}  // namespace detail

class ConfirmationDialog {
  public:
    WindowPtr View;

    // 0 while open; 1, 2 or 3 for the button pressed; -1 when the window was closed otherwise.
    int Result() const { return end->Result(); }
    // Stores the close callback, which then runs on the loop thread when the dialog ends. When
    // the dialog has ended already it is called at once, on the calling thread (so a thread that
    // waits for the answer is told even if the user was quicker); once in either case.
    void OnClose(std::function<void()> fn) { end->OnClose(std::move(fn)); }

  private:
    friend std::shared_ptr<ConfirmationDialog> CreateConfirmationDialog(const std::string&,
                                                                        const std::string&,
                                                                        std::vector<std::string>,
                                                                        int, RedrawFlag*);
    std::shared_ptr<detail::DialogEnd> end = std::make_shared<detail::DialogEnd>();
};

// buttons: the texts, at most three used; none gives one "OK". defaultButton (1 to 3) gets the
// focus when that button exists, else the first one. redraw (when given) is raised once built.
std::shared_ptr<ConfirmationDialog> CreateConfirmationDialog(const std::string& title,
                                                             const std::string& question,
                                                             std::vector<std::string> buttons,
                                                             int defaultButton, RedrawFlag* redraw);
// One "OK" button.
std::shared_ptr<ConfirmationDialog> CreateAlertDialog(const std::string& title,
                                                      const std::string& message,
                                                      RedrawFlag* redraw);

}  // namespace textui
