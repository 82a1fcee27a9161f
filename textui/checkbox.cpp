/*
 * Implements a one-row toggle with two or three states. A Space key or a click reaches
 * ProcessEvent, which works out the next state and hands it to SetState; that stores it and posts
 * the callback to the loop. The state, the three-state flag and the callback share one mutex,
 * taken exclusively by the setters and shared by the readers, and released before SetState or Post
 * is called.
 */
#include "textui/checkbox.h"

#include <mutex>
#include <shared_mutex>

#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/look.h"
#include "textui/mainloop.h"

namespace textui {

std::shared_ptr<CheckBox> CreateCheckBox(const ControlPtr& parent, int width,
                                         const std::string& title, int scale) {
    auto cb = std::make_shared<CheckBox>();
    // The 4 covers both brackets, the mark and a blank before the title, as Draw lays them out: a
    // count of 6 gives width 10.
    if (width == -1) width = static_cast<int>(platform::utf8::Count(title)) + 4;
    cb->SetSize(width, 1);
    cb->SetConstraints(width, 1);
    cb->SetTitle(title);
    cb->SetTabStop(true);
    if (scale >= 0) cb->SetScale(scale);
    cb->SetParent(parent);
    if (parent) parent->AddChild(cb);
    return cb;
}

void CheckBox::SetSize(std::int32_t w, std::int32_t h) {
    SetOneRowSize(w, h, minW, minH, width, height);
}

void CheckBox::SetState(int val) {
    std::function<void(int)> report;
    int stored = 0;
    {
        std::unique_lock lock(mtx);
        // Compared before clamping: a value that clamps to the current state is still reported.
        if (val == state) return;
        if (val < 0) val = 0;
        if (val > 1 && !allow3state) val = 1;
        if (val > 2) val = 2;
        state = stored = val;
        // Copied out together with the stored value, so that Post runs unlocked and a later
        // SetState or OnChange cannot alter this report.
        report = onChange;
    }
    // The owner hears of the change after the event being handled, on the loop thread.
    if (report) Post([report, stored] { report(stored); });
}

int CheckBox::State() const {
    std::shared_lock lock(mtx);
    return state;
}

void CheckBox::SetAllow3State(bool enable) {
    std::unique_lock lock(mtx);
    // A current state of 2 is kept when this turns false; the next toggle takes it to 0.
    allow3state = enable;
}

bool CheckBox::Allow3State() const {
    std::shared_lock lock(mtx);
    return allow3state;
}

void CheckBox::OnChange(std::function<void(int)> fn) {
    std::unique_lock lock(mtx);
    onChange = std::move(fn);
}

void CheckBox::Draw() {
    // Fields read directly under the one read lock (it is not re-entrant).
    std::shared_lock lock(mtx);
    if (hidden) return;
    canvas.PushAttributes();
    const auto [text, back] = ThemeLook(
        fg, bg, style, disabled ? "ControlDisabled" : Active() ? "ControlActive" : "Control");
    // Open and close bracket, then the marks of the states 0, 1 and 2; missing ones are blanks.
    std::u32string chars = platform::utf8::ToU32(SysObject("CheckBox"));
    chars.resize(5, U' ');
    canvas.SetTextColor(text);
    canvas.SetBackColor(back);
    canvas.FillRect(x, y, width, height, U' ');
    if (width >= 3) {
        canvas.PutChar(x, y, chars[0]);
        canvas.PutChar(x + 2, y, chars[1]);
        canvas.PutChar(x + 1, y, chars[2 + (state >= 0 && state <= 2 ? state : 0)]);
    }
    if (width >= 5) {
        // Width 10 leaves 6 cells for the title; the cell at x + 3 stays blank from the fill.
        const AlignedText fitted = AlignColorizedText(title, width - 4, align);
        canvas.DrawText(x + 4 + fitted.shift, y, fitted.text);
    }
    canvas.PopAttributes();
}

bool CheckBox::ProcessEvent(const Event& ev) {
    if (ev.Type == EventKey && !Active()) return false;
    if (!Enabled()) return false;
    const bool toggle =
        (ev.Type == EventKey && ev.Key == platform::KeySpace) || ev.Type == EventClick;
    if (!toggle) return false;
    int next;
    {
        std::shared_lock lock(mtx);
        next = state == 0 ? 1 : state == 1 ? (allow3state ? 2 : 0) : 0;
    }
    SetState(next);
    return true;
}

}  // namespace textui
