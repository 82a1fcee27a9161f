#include "textui/dialog.h"

#include <algorithm>
#include <string_view>

#include "platform/utf8.h"
#include "textui/button.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"
#include "textui/textutil.h"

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

namespace {

// Rows of the box besides the text: the border, a blank row above and below the text, and the
// buttons' row (4). Columns besides the text: the border and a blank column at each side.
constexpr int kQuestionChrome = 8;
constexpr int kQuestionSides = 4;

}  // namespace

std::string ShortenLongWords(const std::string& text, int maxChars) {
    // A word is cut in its middle, so that both its start and its end (a file's name) show, and
    // what follows it (the reason of an error) is never pushed below the box.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", pos), text.size());
        const std::string_view word(text.data() + pos, end - pos);
        const std::u32string chars = platform::utf8::ToU32KeepBytes(word);
        if (maxChars >= 5 && static_cast<int>(chars.size()) > maxChars &&
            word.find('<') == std::string_view::npos) {
            const std::size_t keep = static_cast<std::size_t>(maxChars - 3);
            const std::size_t head = (keep + 1) / 2, tail = keep - head;
            out += platform::utf8::FromU32KeepBytes(chars.substr(0, head));
            out += "...";
            out += platform::utf8::FromU32KeepBytes(chars.substr(chars.size() - tail));
        } else {
            out.append(word);
        }
        if (end < text.size()) out += text[end];
        pos = end + 1;
    }
    return out;
}

Size FitQuestionBox(const std::string& question, int buttons, int screenW, int screenH) {
    // Each button is 9 wide, with a flexible gap before, between and after them.
    const int buttonRow = buttons * 9 + buttons + 1 + 2;
    const int widest = std::max(screenW, buttonRow);
    int width = std::min(std::max(40, buttonRow), widest);
    auto lines = [&](int w) {
        return static_cast<int>(WrapColorized(question, w - kQuestionSides, 0, 0).size());
    };
    int rows = lines(width);
    // Wider until the whole text fits the screen's height, or the screen's width is reached.
    while (rows + kQuestionChrome > screenH && width < widest) rows = lines(++width);
    // At least 5 rows of text as far as the screen allows; never taller than the screen.
    const int textRows = std::max(1, std::min(std::max(rows, 5), screenH - kQuestionChrome));
    return {width, textRows + kQuestionChrome};
}

}  // namespace detail

std::shared_ptr<ConfirmationDialog> CreateConfirmationDialog(const std::string& title,
                                                             const std::string& asked,
                                                             std::vector<std::string> buttons,
                                                             int defaultButton,
                                                             RedrawFlag* redraw) {
    auto dlg = std::make_shared<ConfirmationDialog>();
    if (buttons.empty()) buttons = {"OK"};
    if (buttons.size() > 3) buttons.resize(3);
    const auto [tw, th] = canvas.ScreenSize();
    std::string question = asked;
    // The box is centred (CentredPlace) and sized to the screen: 40 columns, wider when the
    // wrapped text would not fit the screen's height otherwise, and as tall as the text needs.
    detail::Size box = detail::FitQuestionBox(question, static_cast<int>(buttons.size()), tw, th);
    const auto wrapped = [&] {
        return static_cast<int>(
            WrapColorized(question, box.width - detail::kQuestionSides, 0, 0).size());
    };
    if (wrapped() > box.height - detail::kQuestionChrome) {
        // Too long for the screen: long words (paths) lose their middles before anything else
        // is cut, so the reason after a path still shows.
        question = detail::ShortenLongWords(asked, box.width - detail::kQuestionSides);
        box = detail::FitQuestionBox(question, static_cast<int>(buttons.size()), tw, th);
    }
    const auto [x, y] = CentredPlace(box.width, box.height);
    dlg->View = AddWindow(x, y, box.width, box.height, title);
    const WindowPtr view = dlg->View;

    BeginUpdate();
    // Never smaller than its content: on a smaller screen the size notice shows instead, and
    // the box comes back whole and centred once the screen has room.
    view->SetConstraints(box.width, box.height);
    view->SetCentred(true);
    view->SetModal(true);
    view->SetPack(PackVertical);
    CreateFrame(view, 1, 1, BorderBlank, 0);
    auto middle = CreateFrame(view, 1, 1, BorderBlank, 1);
    CreateFrame(middle, 1, 1, BorderBlank, 0);
    auto text = CreateLabel(middle, 20, box.height - detail::kQuestionChrome, question, 1);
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
    // Esc closes the box like its window's close button: the answer is -1.
    view->OnKeyDown([weakView](const Event& ev, const std::any&) {
        if (ev.Key != platform::KeyEsc) return false;
        if (auto v = weakView.lock()) DestroyWindow(v);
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
