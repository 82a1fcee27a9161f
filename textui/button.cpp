/*
 * Creates push buttons, draws them and turns key and mouse events into clicks. A left press sets
 * `pressed` and grabs the events, so the release comes back to the same button wherever it
 * happens; Enter clicks at once and leaves a timer to end the pressed look. Drawing reads
 * `pressed` to choose where the body goes. The click handler is copied out under `mtx` and called
 * with the lock free.
 */
#include "textui/button.h"

#include <mutex>
#include <shared_mutex>

#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/look.h"
#include "textui/mainloop.h"

namespace textui {

std::shared_ptr<Button> CreateButton(const ControlPtr& parent, int width, int height,
                                     const std::string& title, int scale) {
    auto b = std::make_shared<Button>();
    b->SetAlign(AlignCenter);
    if (height == -1) height = 4;
    // The default counts the title's characters with any colour markup included, and the minimum
    // is applied after it: "OK" gives 2 + 3 = 5, which is then raised to 6.
    if (width == -1) width = static_cast<int>(platform::utf8::Count(title)) + 3;
    if (height < 4) height = 4;
    if (width < 6) width = 6;
    b->SetTitle(title);
    b->SetSize(width, height);
    b->SetConstraints(width, height);
    if (scale >= 0) b->SetScale(scale);
    b->SetParent(parent);
    if (parent) parent->AddChild(b);
    return b;
}

void Button::OnClick(std::function<void(const Event&)> fn) {
    std::unique_lock lock(mtx);
    onClick = std::move(fn);
}

// Returns a copy so that the caller runs the handler without the lock; a handler that calls
// SetTitle or SetEnabled on this button would otherwise wait for a lock its own thread holds.
std::function<void(const Event&)> Button::clickHandler() const {
    std::shared_lock lock(mtx);
    return onClick;
}

void Button::Draw() {
    // The fields are read directly: the lock is held for the whole drawing and is not
    // re-entrant, so the locking accessors (Enabled, Visible, Title) may not be used here.
    std::shared_lock lock(mtx);
    if (hidden) return;
    canvas.PushAttributes();
    const ColorAttr shadow = RealColor(shadowColor, style, "ButtonShadowBack");
    const bool active = !disabled && Active();
    const auto [text, back] = active ? ThemeLook(fgActive, bgActive, style, "ButtonActive")
                                     : ThemeLook(fg, bg, style, disabled ? "ButtonDisabled" : "Button");
    canvas.SetTextColor(text);
    const AlignedText fitted = AlignColorizedText(title, width - 1, align);
    // Centres the title in the body, which is one row shorter than the control: height 4 leaves
    // body rows 0 to 2 and gives dy = 1.
    const int dy = (height - 1) / 2;

    if (isPressed()) {
        canvas.SetBackColor(back);
        canvas.FillRect(x + 1, y + 1, width - 1, height - 1, U' ');
        canvas.DrawText(x + 1 + fitted.shift, y + 1 + dy, title);
    } else {
        if (shadowType == ShadowChars) {
            const std::u32string chars = platform::utf8::ToU32(SysObject("Button"));
            const char32_t bottom = chars.size() >= 2 ? chars[0] : U'\u2580';
            const char32_t right = chars.size() >= 2 ? chars[1] : U'\u2588';
            // Only the text colour changes, so these characters stand on the background the canvas
            // already had. The bottom strip includes the corner cell, hence the right strip's
            // height - 2.
            canvas.SetTextColor(shadow);
            canvas.FillRect(x + 1, y + height - 1, width - 1, 1, bottom);
            canvas.FillRect(x + width - 1, y + 1, 1, height - 2, right);
        } else if (shadowType == ShadowBlock) {
            canvas.SetBackColor(shadow);
            canvas.FillRect(x + 1, y + height - 1, width - 1, 1, U' ');
            canvas.FillRect(x + width - 1, y + 1, 1, height - 1, U' ');
        }
        canvas.SetTextColor(text);
        canvas.SetBackColor(back);
        canvas.FillRect(x, y, width - 1, height - 1, U' ');
        canvas.DrawText(x + fitted.shift, y + dy, fitted.text);
    }
    canvas.PopAttributes();
}

bool Button::ProcessEvent(const Event& ev) {
    const bool isRelease = ev.Type == EventMouse && ev.Key == platform::MouseRelease;
    const bool isEsc = ev.Type == EventKey && ev.Key == platform::KeyEsc;
    // A release or Esc that reaches the button holding the mouse grab always ends the grab,
    // whatever happened meanwhile (the button was disabled, or its Enter timer reset the look);
    // otherwise every later key would keep coming here.
    if ((isRelease || isEsc) && comp().consumer.get() == this) {
        // The grab ends before the handler runs, so a grab made by the handler itself is not
        // undone here.
        ReleaseEvents();
        const bool wasPressed = pressed.exchange(0) != 0;
        // Esc and a release elsewhere end the press without a click. The shadow cells count as
        // part of the button: at x = 10 and width 6, columns 10 to 15 click.
        if (isRelease && wasPressed && Enabled() && ev.X >= x && ev.X < x + width && ev.Y >= y &&
            ev.Y < y + height) {
            if (auto fn = clickHandler()) fn(ev);
        }
        return true;
    }
    if (!Enabled()) return false;

    if (ev.Type == EventKey) {
        if (ev.Key == platform::KeyEnter && !isPressed()) {
            setPressed(true);
            const std::uint64_t press = ++pressCount;
            std::weak_ptr<Control> weak = weak_from_this();
            // The timer holds a weak pointer, so it does not keep a removed button alive. If Enter
            // was press 1 and a mouse press made the count 2, the timer finds 2 != 1 and leaves
            // the look to the grab.
            AddTimer(PressedTime, [weak, press] {
                auto self = std::static_pointer_cast<Button>(weak.lock());
                if (!self || self->pressCount != press) return;
                self->setPressed(false);
                Event redraw;
                redraw.Type = EventRedraw;
                PutEvent(redraw);
            });
            if (auto fn = clickHandler()) fn(ev);
            return true;
        }
        if (isEsc && isPressed()) {
            setPressed(false);
            ReleaseEvents();
            return true;
        }
        return false;
    }
    if (ev.Type == EventMouse) {
        if (ev.Key == platform::MouseLeft) {
            setPressed(true);
            // Makes the timer of an earlier Enter click stale, so it cannot clear this press
            // before the button is released.
            ++pressCount;
            GrabEvents(shared_from_this());
            return true;
        }
        // A release reaches a button only through its grab, handled above.
    }
    return false;
}

}  // namespace textui
