/*
 * Draws a framed window with title buttons, tells which part of it a point hits, and passes events
 * to its children. Draw and HitTest each work out the places of the buttons from leftButtons and
 * the button flags, so a change to the layout has to be made in both. Keys go to the child
 * controls first; what they leave unhandled moves the focus or reaches the key callback. A guard,
 * set by GuardInput and started by the first drawing after it, lets callers recognise input that
 * came before the user could have seen the window.
 */
#include "textui/window.h"

#include <algorithm>
#include <mutex>

#include "platform/utf8.h"
#include "textui/button.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/mainloop.h"
#include "textui/textutil.h"
#include "textui/theme.h"

namespace textui {

namespace {

// Sizes outside this range fall back to the defaults.
bool Plausible(std::int32_t v) {
    return v >= 1 && v <= 1000;
}

// A missing part of a theme object draws as a blank.
char32_t Part(const std::u32string& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : U' ';
}

// X carries the message: 1 or 0 for gaining or losing the focus, -1 or 1 for the direction of a
// scroll.
Event Notice(EventType type, std::int32_t x, const ControlPtr& target = nullptr) {
    Event ev;
    ev.Type = type;
    ev.X = x;
    ev.Target = target;
    return ev;
}

}  // namespace

WindowPtr CreateWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       const std::string& title) {
    // Has to be owned by a shared_ptr, because ProcessEvent and SetMaximized call
    // shared_from_this.
    auto w = std::make_shared<Window>();
    // Width and height are checked separately: 0 by 20 becomes 10 by 20.
    if (!Plausible(width)) width = 10;
    if (!Plausible(height)) height = 5;
    // The creation size is also the minimum: the user can never make the window smaller.
    w->SetConstraints(width, height);
    w->SetSize(width, height);
    w->SetPos(x, y);
    w->SetTitle(title);
    w->buttons = ViewButtonClose | ViewButtonBottom | ViewButtonMaximize;
    w->padX = 1;
    w->padY = 1;
    w->gapX = 1;
    w->gapY = 0;
    w->scale = 1;
    w->border = BorderDefault;
    return w;
}

// Number of buttons in the left group, 0 to 2, without its brackets. At 0 the brackets are not
// drawn either.
int Window::leftButtons() const {
    return ((buttons & ViewButtonBottom) ? 1 : 0) + ((buttons & ViewButtonMaximize) ? 1 : 0);
}

void Window::Draw() {
    // Held until the end, as the canvas is shared and the children draw on it within this call.
    std::unique_lock lock(comp().mtx);
    canvas.PushAttributes();
    // Nothing of the window, its title buttons included, is drawn outside it.
    canvas.PushClip();
    {
        const auto own = canvas.clip(x, y, width, height);
        canvas.SetClipRect(own.x, own.y, own.w, own.h);
    }
    const ColorAttr text = RealColor(fg, style, "ViewText");
    const ColorAttr back = RealColor(bg, style, "ViewBack");

    canvas.SetBackColor(back);
    canvas.FillRect(x, y, width, height, U' ');
    // The fill comes before the children and the frame after them, so a child that reaches the
    // edge cannot cover the frame.
    DrawChildren();

    // Set again because the children have drawn on the same canvas since.
    canvas.SetBackColor(back);
    canvas.SetTextColor(text);
    BorderStyle frame = border;
    if (frame == BorderDefault) frame = Active() ? BorderDouble : BorderSingle;
    canvas.DrawFrame(x, y, width, height, frame);

    const int left = leftButtons();
    const bool closeShown = (buttons & ViewButtonClose) != 0;
    // Cells left for the title, in 64 bits like the other positions here. With width 20, both left
    // buttons and the close button, room is 20 - 2 - 5 - 3 = 10 and the title starts at x + 6. It
    // ends at x + 15, and the close group begins at x + 17.
    long long room =
        left > 0 ? static_cast<long long>(width) - left - 5 : static_cast<long long>(width) - 2;
    const long long titleX =
        left > 0 ? static_cast<long long>(x) + left + 4 : static_cast<long long>(x) + 1;
    if (closeShown) room -= 3;
    const std::string caption = Title();
    // Below 3 cells not even the dots would fit, so no title is drawn.
    if (room >= 3 && !caption.empty()) {
        std::string shown = caption;
        // The length is measured without tags, since they take up no cells.
        if (static_cast<long long>(platform::utf8::ToU32(UnColorizeText(caption)).size()) > room)
            shown = SliceColorized(caption, 0, static_cast<int>(room - 3)) + "...";
        canvas.DrawText(static_cast<int>(titleX), y, shown);
    }

    // The buttons stay within the window's clip like everything else.
    const std::u32string parts = platform::utf8::ToU32(SysObject("ViewButtons"));
    const char32_t maximizeCh = Part(parts, 0), bottomCh = Part(parts, 1), closeCh = Part(parts, 2),
                   open = Part(parts, 3), close = Part(parts, 4);
    const long long right = static_cast<long long>(x) + width;
    // Positions are computed in 64 bits because x + width can exceed 32 bits. Those that do not
    // fit a non-negative int are skipped before the cast.
    auto put = [](long long cx, int cy, char32_t ch) {
        if (cx >= 0 && cx <= INT32_MAX) canvas.PutChar(static_cast<int>(cx), cy, ch);
    };
    if (closeShown) {
        // Drawn after the frame: the closing bracket replaces its top right corner.
        put(right - 3, y, open);
        put(right - 2, y, closeCh);
        put(right - 1, y, close);
    }
    if (left > 0) {
        long long cx = static_cast<long long>(x) + 1;
        put(cx++, y, open);
        // cx moves on only for a button that is shown, so a single button stands right behind the
        // bracket at x + 2.
        if (buttons & ViewButtonBottom) put(cx++, y, bottomCh);
        if (buttons & ViewButtonMaximize) put(cx++, y, maximizeCh);
        put(cx, y, close);
    }
    canvas.PopClip();
    canvas.PopAttributes();

    // Drawn: the guard's time starts now.
    const std::int64_t wait = guardWait.exchange(-1);
    if (wait >= 0) {
        const auto end = LoopNow() + std::chrono::milliseconds(wait);
        guardEnd.store(end.time_since_epoch().count());
    }
}

// Keeps the length twice: guardWait is used up by the next drawing, guardTime stays for
// RestartGuard. A negative time counts as 0, because negative values mean that no guard is set.
void Window::GuardInput(std::chrono::milliseconds time) {
    const std::int64_t ms = std::max<std::int64_t>(time.count(), 0);
    guardTime.store(ms);
    guardWait.store(ms);
}

void Window::RestartGuard(std::chrono::steady_clock::time_point at) {
    const std::int64_t ms = guardTime.load();
    // A window that was never given a guard does not get one here.
    if (ms < 0) return;
    const std::int64_t end = (at + std::chrono::milliseconds(ms)).time_since_epoch().count();
    std::int64_t seen = guardEnd.load();
    // Only ever moves the end later. A failed exchange reloads seen, so the loop stops once
    // another thread has stored an end at least as late.
    while (seen < end && !guardEnd.compare_exchange_weak(seen, end)) {
    }
}

bool Window::InputGuarded() const {
    if (guardWait.load() >= 0) return true;  // not drawn yet: nobody has seen it
    // Read before the drawing, or within the time after it.
    return EventTime().time_since_epoch().count() < guardEnd.load();
}

HitResult Window::HitTest(std::int32_t px, std::int32_t py) const {
    // In 64 bits, so that X + W cannot overflow for a window far to the right.
    const long long X = x, Y = y, W = width, H = height;
    const long long L = leftButtons();
    const long long R = (buttons & ViewButtonClose) ? 3 : 0;
    // Strict on both sides: the frame's own rows and columns do not count as between.
    const bool betweenRows = Y < py && py < Y + H - 1;
    const bool betweenColumns = X < px && px < X + W - 1;

    HitResult hit = HitOutside;
    if (betweenColumns && betweenRows) return HitInside;
    if (px == X && py == Y)
        hit = HitTopLeft;
    else if (px == X + W - 1 && py == Y)
        hit = HitTopRight;
    else if (px == X && py == Y + H - 1)
        hit = HitBottomLeft;
    else if (px == X + W - 1 && py == Y + H - 1)
        hit = HitBottomRight;
    else if (px == X && betweenRows)
        hit = HitLeft;
    else if (px == X + W - 1 && betweenRows)
        hit = HitRight;
    else if (py == Y && betweenColumns) {
        // With width 20 and all buttons, columns 5 to 16 from the left edge are header, 18 is the
        // close button, 2 and 3 are the left group; 1, 4 and 17 are brackets.
        if (X + (L > 0 ? L + 2 : 0) < px && px < X + W - R)
            hit = HitHeader;
        else if (R > 0 && px == X + W - 2)
            hit = HitButtonClose;
        else if (L > 0 && X + 1 < px && px < X + L + 2) {
            // The left group draws the bottom button first when it is shown.
            const bool bottomShown = (buttons & ViewButtonBottom) != 0;
            // Column 2 belongs to the maximize button when the bottom button is not shown.
            hit = (px == X + 2 && bottomShown) ? HitButtonBottom : HitButtonMaximize;
        } else
            hit = HitHeader;  // a bracket
    } else if (py == Y + H - 1 && betweenColumns)
        hit = HitBottom;

    if (hit == HitOutside) return hit;
    // Reported as inside, so a press there is not taken for the start of a move. The buttons keep
    // their own results.
    if (immovable && hit == HitHeader) hit = HitInside;
    if (fixedSize) {
        switch (hit) {
            case HitBottom:
            case HitLeft:
            case HitRight:
            case HitTopLeft:
            case HitTopRight:
            case HitBottomLeft:
            case HitBottomRight:
            // Maximizing changes the size too, so it goes with the edges and corners. The header,
            // the close button and the bottom button still work.
            case HitButtonMaximize:
                hit = HitInside;
                break;
            default:
                break;
        }
    }
    return hit;
}

namespace {

// Whether next is the button beside current in the same row of buttons, on the side given.
bool InButtonRow(const ControlPtr& current, const ControlPtr& next, bool forward) {
    if (!current || !next || current == next) return false;
    if (!dynamic_cast<Button*>(current.get()) || !dynamic_cast<Button*>(next.get())) return false;
    if (current->Parent() != next->Parent()) return false;
    const auto [cx, cy] = current->Pos();
    const auto [nx, ny] = next->Pos();
    // The comparison of columns refuses a next control on the wrong side, as happens when the
    // search starts over at the first button of the row.
    return cy == ny && (forward ? nx > cx : nx < cx);
}

}  // namespace

bool Window::ProcessEvent(const Event& ev) {
    const ControlPtr self = shared_from_this();
    switch (ev.Type) {
        case EventKey:
            // Pasted text is for the focused control alone (an edit field takes it); it is
            // never a key of the window.
            if (ev.Key == platform::KeyPaste) return SendEventToChild(self, ev);
            if (ev.Key == platform::KeyTab || ev.Key == platform::KeyArrowDown ||
                ev.Key == platform::KeyArrowUp || ev.Key == platform::KeyBacktab ||
                ev.Key == platform::KeyArrowLeft || ev.Key == platform::KeyArrowRight) {
                // The focused control comes first, so an edit field can use the arrows itself.
                // Only a key it leaves unhandled moves the focus.
                if (SendEventToChild(self, ev)) return true;
                const bool forward = ev.Key != platform::KeyArrowUp &&
                                     ev.Key != platform::KeyBacktab &&
                                     ev.Key != platform::KeyArrowLeft;
                const ControlPtr current = ActiveControl(self);
                const ControlPtr next = NextControl(self, current, forward);
                if (ev.Key == platform::KeyArrowLeft || ev.Key == platform::KeyArrowRight) {
                    // Left and Right walk a row of buttons, without wrapping around.
                    if (!InButtonRow(current, next, forward)) {
                        // No neighbour on that side: the key goes to the callback. Tab, Up and
                        // Down never get there, as they always end in a focus step.
                        return onKeyDown && onKeyDown->fn && onKeyDown->fn(ev, onKeyDown->data);
                    }
                }
                ControlPtr shows;
                // A clipped current control does the scrolling itself; otherwise the clipped
                // parent of the next control is asked.
                if (current && current->Clipped())
                    shows = current;
                else if (next)
                    shows = ClippedParent(next);
                // Sent before the focus changes, with the next control as target.
                if (shows) shows->ProcessEvent(Notice(EventScrollIntoView, forward ? -1 : 1, next));
                // Also true when both are null, in a window with nothing to focus. The key still
                // counts as handled.
                if (next == current) return true;
                if (current) {
                    // The old control loses the focus and is told so before the new one gains it,
                    // so the two are not active together.
                    current->SetActive(false);
                    current->ProcessEvent(Notice(EventActivate, 0));
                }
                if (next) {
                    next->SetActive(true);
                    next->ProcessEvent(Notice(EventActivate, 1));
                }
                return true;
            }
            // The callback sees only the keys that the children did not handle.
            if (SendEventToChild(self, ev)) return true;
            if (onKeyDown && onKeyDown->fn) return onKeyDown->fn(ev, onKeyDown->data);
            return false;
        case EventResize:
            // Sizes first, since the positions of the children follow from them. A move changes no
            // sizes and needs only the second step.
            ResizeChildren();
            PlaceChildren();
            return false;
        case EventMove:
            PlaceChildren();
            return false;
        case EventClose:
            // True means the window may close. Only a callback that returns false prevents it;
            // without a callback closing is allowed.
            return !(onClose && !onClose(ev));
        case EventMouse:
            // A press beside the window (a modal window gets those), or on no control that can
            // take the focus, leaves the focus alone: a stray click must not leave a question
            // that Enter no longer answers.
            return SendEventToChild(self, ev);
        default:
            return SendEventToChild(self, ev);
    }
}

bool Window::Visible() const {
    return !hidden.load();
}

void Window::SetVisible(bool visible) {
    hidden.store(!visible);
}

void Window::OnKeyDown(std::function<bool(const Event&, const std::any&)> fn, std::any data) {
    // Replaces function and data together, so a new function never runs with the old data. An
    // empty function leaves keys unhandled.
    onKeyDown = std::make_shared<keyDownCb>(keyDownCb{std::move(data), std::move(fn)});
}

void Window::SetMaximized(bool maximize) {
    // Without this, maximizing twice would save the maximized geometry as the one to restore.
    if (maximize == maximized) return;
    const auto [screenW, screenH] = canvas.ScreenSize();
    if (maximize) {
        origX = x;
        origY = y;
        origWidth = width;
        origHeight = height;
        maximized = true;
        SetPos(0, 0);
        // The minimum size wins over the screen: a window with minimum width 80 on a screen of 60
        // columns stays 80 wide.
        SetSize(std::max(screenW, minW), std::max(screenH, minH));
    } else {
        maximized = false;
        SetPos(origX, origY);
        // The minimum may have been raised since the size was saved, so it is applied again.
        SetSize(std::max(origWidth, minW), std::max(origHeight, minH));
    }
    // Done here for both directions, after the window has its new size and position.
    ResizeChildren();
    PlaceChildren();
    // The screen may have shrunk while it was maximized: restored, it is fitted like any other.
    if (!maximized) FitToScreen(std::static_pointer_cast<Window>(shared_from_this()));
}

}  // namespace textui
