#include "textui/dialog.h"

#include "textui/button.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace textui {

namespace detail {

bool DialogEnd::End(int r, std::function<void()>* notify) {
    std::lock_guard lock(mtx);
    if (ended) return false;
    ended = true;
    result = r;
    if (onClose) {
        notified = true;
        // Moved out: a callback that holds its own dialog no longer keeps it alive.
        *notify = std::move(onClose);
    }
    return true;
}

void DialogEnd::OnClose(std::function<void()> fn) {
    std::function<void()> now;
    {
        std::lock_guard lock(mtx);
        if (!ended) {
            onClose = std::move(fn);
        } else if (!notified && fn) {
            // Ended before anyone listened (a quick key press): tell the late listener at once,
            // so that a waiter does not wait for ever.
            notified = true;
            now = std::move(fn);
        }
    }
    if (now) now();
}

int DialogEnd::Result() const {
    std::lock_guard lock(mtx);
    return result;
}

}  // namespace detail

std::shared_ptr<ConfirmationDialog> CreateConfirmationDialog(const std::string& title,
                                                             const std::string& question,
                                                             std::vector<std::string> buttons,
                                                             int defaultButton,
                                                             RedrawFlag* redraw) {
    auto dlg = std::make_shared<ConfirmationDialog>();
    if (buttons.empty()) buttons = {"OK"};
    if (buttons.size() > 3) buttons.resize(3);
    const auto [tw, th] = canvas.ScreenSize();
    dlg->View = AddWindow(tw / 2 - 12, th / 2 - 8, 40, 5, title);
    const WindowPtr view = dlg->View;

    BeginUpdate();
    view->SetConstraints(40, 5);
    view->SetModal(true);
    view->SetPack(PackVertical);
    CreateFrame(view, 1, 1, BorderBlank, 0);
    auto middle = CreateFrame(view, 1, 1, BorderBlank, 1);
    CreateFrame(middle, 1, 1, BorderBlank, 0);
    auto text = CreateLabel(middle, 20, 5, question, 1);
    text->SetMultiline(true);
    CreateFrame(middle, 1, 1, BorderBlank, 0);
    CreateFrame(view, 1, 1, BorderBlank, 0);
    auto row = CreateFrame(view, 16, 4, BorderBlank, 0);
    CreateFrame(row, 1, 1, BorderBlank, 1);

    // The handlers hold the window weakly: the composer keeps it alive while it is open.
    const std::weak_ptr<Window> weakView = view;
    const std::shared_ptr<detail::DialogEnd> end = dlg->end;
    std::vector<std::shared_ptr<Button>> made;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) CreateFrame(row, 1, 1, BorderBlank, 1);
        auto b = CreateButton(row, 9, -1, buttons[i], 0);
        const int k = static_cast<int>(i) + 1;
        b->OnClick([end, weakView, k](const Event&) {
            std::function<void()> notify;
            if (!end->End(k, &notify)) return;
            // The window's close notice finds the result set and only agrees.
            if (auto v = weakView.lock()) DestroyWindow(v);
            if (notify) notify();
        });
        made.push_back(std::move(b));
    }
    CreateFrame(row, 1, 1, BorderBlank, 1);

    std::size_t focus = 0;
    if (defaultButton == 2 && made.size() >= 2) focus = 1;
    if (defaultButton == 3 && made.size() >= 3) focus = 2;
    ActivateControl(view, made[focus]);

    view->OnClose([end, weakView](const Event& ev) {
        std::function<void()> notify;
        if (!end->End(-1, &notify)) return true;  // a button decided already
        // X = 1: the composer's own closing, which removes the window after this answer.
        if (ev.X != 1) {
            if (auto v = weakView.lock()) DestroyWindow(v);
        }
        if (notify) notify();
        return true;
    });
    if (redraw) redraw->Raise();
    EndUpdate();
    return dlg;
}

std::shared_ptr<ConfirmationDialog> CreateAlertDialog(const std::string& title,
                                                      const std::string& message,
                                                      RedrawFlag* redraw) {
    return CreateConfirmationDialog(title, message, {"OK"}, 0, redraw);
}

}  // namespace textui
