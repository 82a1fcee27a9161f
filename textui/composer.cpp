#include "textui/composer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "textui/canvas.h"
#include "textui/ctrlutil.h"
#include "textui/mainloop.h"
#include "textui/textutil.h"
#include "textui/toolkit.h"

namespace textui {

namespace {

constexpr std::uint16_t kNoPrefix = platform::KeyEsc;

bool IsArrow(std::uint16_t key) {
    return key == platform::KeyArrowUp || key == platform::KeyArrowDown ||
           key == platform::KeyArrowLeft || key == platform::KeyArrowRight;
}

Event Notice(EventType type, std::int32_t x = 0, std::int32_t y = 0) {
    Event ev;
    ev.Type = type;
    ev.X = x;
    ev.Y = y;
    return ev;
}

}  // namespace

bool IsDeadKey(std::uint16_t key) {
    return key == platform::KeyCtrlP || key == platform::KeyCtrlQ || key == platform::KeyCtrlS ||
           key == platform::KeyCtrlW;
}

Composer& comp() {
    return *toolkit().composer;
}

void resetComposer() {
    toolkit().composer = std::make_unique<Composer>();
}

void Composer::flush() {
    std::unique_lock lock(mtx);
    TerminalBackend()->Flush();
}

std::vector<WindowPtr> Composer::getWindowList() {
    std::shared_lock lock(mtx);
    return windows;
}

WindowPtr Composer::topWindow() {
    auto list = getWindowList();
    return list.empty() ? nullptr : list.back();
}

void RefreshScreen(bool send) {
    Composer& c = comp();
    {
        std::unique_lock lock(c.mtx);
        TerminalBackend()->Clear(platform::ColorWhite, platform::ColorBlack);
        if (c.backdrop) c.backdrop();
    }
    // Only the top window's field may show the cursor, and none while the notice stands.
    const auto list = c.getWindowList();
    const auto top =
        std::find_if(list.rbegin(), list.rend(), [](const WindowPtr& w) { return w->Visible(); });
    for (const auto& w : list) {
        if (!w->Visible()) continue;
        if (top != list.rend() && w == *top) {
            std::unique_lock lock(c.mtx);
            canvas.SetCursorPos(-1, -1);
        }
        w->Draw();
    }
    int needW = 0, needH = 0;
    if (ScreenTooSmall(&needW, &needH)) {
        std::unique_lock lock(c.mtx);
        DrawSizeNotice(needW, needH);
        canvas.SetCursorPos(-1, -1);
    }
    // One flush for the whole frame, so the terminal never shows a half-drawn stack.
    if (send) c.flush();
}

bool ScreenTooSmall(int* needW, int* needH) {
    // Every shown window counts, not only the top one: a box below another one may be what
    // does not fit.
    const auto [sw, sh] = canvas.ScreenSize();
    // A size that helps: what the window needs at least, and in a direction where that would
    // not do (it is larger than its minimum), the size it has.
    auto helps = [](int size, int minimum, int screen) {
        const int need = std::max(minimum, std::min(size, screen));
        return size > screen && need <= screen ? size : need;
    };
    bool small = false;
    int wantW = 0, wantH = 0;
    for (const auto& win : comp().getWindowList()) {
        if (!win->Visible()) continue;
        const auto [x, y] = win->Pos();
        const auto [w, h] = win->Size();
        if (x >= 0 && y >= 0 && 0LL + x + w <= sw && 0LL + y + h <= sh) continue;
        small = true;
        const auto [minW, minH] = win->Constraints();
        wantW = std::max(wantW, helps(w, minW, sw));
        wantH = std::max(wantH, helps(h, minH, sh));
    }
    if (!small) return false;
    const auto [appW, appH] = comp().screenNeeded;
    if (needW) *needW = std::max(wantW, appW);
    if (needH) *needH = std::max(wantH, appH);
    return true;
}

void DrawSizeNotice(int needW, int needH) {
    const auto [sw, sh] = canvas.ScreenSize();
    canvas.PushAttributes();
    canvas.PushClip();
    canvas.SetClipRect(0, 0, sw, sh);
    canvas.SetTextColor(platform::ColorWhite);
    canvas.SetBackColor(platform::ColorBlack);
    canvas.FillRect(0, 0, sw, sh, U' ');
    const std::string text = "The terminal is too small for this window. Please make it at least " +
                             std::to_string(needW) + " x " + std::to_string(needH) + ".";
    const auto lines =
        WrapColorized(text, std::max(1, sw - 2), platform::ColorWhite, platform::ColorBlack);
    const int top = std::max(0, (sh - static_cast<int>(lines.size())) / 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int width = 0;
        for (const StyledChar& ch : lines[i]) width += CellWidth(ch.ch);
        int cx = std::max(0, (sw - width) / 2);
        for (const StyledChar& ch : lines[i]) {
            canvas.PutChar(cx, top + static_cast<int>(i), ch.ch);
            cx += CellWidth(ch.ch);
        }
    }
    canvas.PopClip();
    canvas.PopAttributes();
}

namespace {

// Centred over the window named in centreOver (never over itself) when it is shown, else on the
// screen; then moved into the screen.
std::pair<long long, long long> centredOn(const Window* self, long long width, long long height) {
    const auto [sw, sh] = canvas.ScreenSize();
    long long ax = 0, ay = 0, aw = sw, ah = sh;
    if (const WindowPtr over = comp().centreOver.lock();
        over && over.get() != self && over->Visible()) {
        const auto [ox, oy] = over->Pos();
        const auto [ow, oh] = over->Size();
        ax = ox, ay = oy, aw = ow, ah = oh;
    }
    const long long x = ax + (aw - width) / 2, y = ay + (ah - height) / 2;
    return {std::max(0LL, std::min(x, sw - width)), std::max(0LL, std::min(y, sh - height))};
}

}  // namespace

std::pair<std::int32_t, std::int32_t> CentredPlace(std::int32_t width, std::int32_t height) {
    const auto [x, y] = centredOn(nullptr, width, height);
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

void FitToScreen(const WindowPtr& w) {
    if (!w || w->Maximized()) return;
    const auto [sw, sh] = canvas.ScreenSize();
    const auto [minW, minH] = w->Constraints();
    const auto [x, y] = w->Pos();
    const auto [width, height] = w->Size();
    const Window::Placement now{x, y, width, height};
    // Changed since the last fit (by hand or by the program): that is its own place now.
    if (!w->fitted || *w->fitted != now) {
        if (w->fitted && (now.x != w->fitted->x || now.y != w->fitted->y)) w->SetCentred(false);
        w->home = now;
    }
    const Window::Placement& home = w->home;
    // Its own size as far as the screen allows, never below what its content needs (when that
    // does not fit, the size notice shows).
    const int nw = std::max(minW, std::min(home.w, sw));
    const int nh = std::max(minH, std::min(home.h, sh));
    long long nx = home.x, ny = home.y;
    if (w->Centred() &&
        !(home == now && nw == width && nh == height && 0LL + x + nw <= sw && 0LL + y + nh <= sh)) {
        std::tie(nx, ny) = centredOn(w.get(), nw, nh);
    }
    nx = std::max(0LL, std::min<long long>(nx, 0LL + sw - nw));
    ny = std::max(0LL, std::min<long long>(ny, 0LL + sh - nh));
    const bool resized = nw != width || nh != height;
    const bool moved = nx != x || ny != y;
    if (resized) w->SetSize(nw, nh);
    if (moved) w->SetPos(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny));
    if (resized) w->ResizeChildren();
    if (resized || moved) w->PlaceChildren();
    const auto [fx, fy] = w->Pos();
    const auto [fw, fh] = w->Size();
    w->fitted = Window::Placement{fx, fy, fw, fh};
}

void BeginUpdate() {
    comp().mtx.lock();
}
void EndUpdate() {
    comp().mtx.unlock();
}

WindowPtr AddWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::string& title) {
    Composer& c = comp();
    WindowPtr w = CreateWindow(x, y, width, height, title);
    w->SetBorder(c.windowBorder);
    FitToScreen(w);
    {
        std::unique_lock lock(c.mtx);
        c.windows.push_back(w);
    }
    // Drawn into the back buffer only: the loop's next repaint sends the frame, once the
    // window has been built, so the terminal never gets a half-made window first.
    c.activateWindow(w);
    RefreshScreen(false);
    return w;
}

void DestroyWindow(const ControlPtr& window) {
    Composer& c = comp();
    auto list = c.getWindowList();
    if (std::find(list.begin(), list.end(), window) == list.end()) return;
    // The final notice goes to the window being removed, which need not be the top one.
    window->ProcessEvent(Notice(EventClose, 0));
    if (list.size() < 2) {
        c.quit();  // the last window stays in the list until the loop ends
        return;
    }
    WindowPtr top;
    {
        std::unique_lock lock(c.mtx);
        std::erase(c.windows, window);
        if (!c.windows.empty()) top = c.windows.back();
    }
    if (auto w = std::dynamic_pointer_cast<Window>(window)) c.holdInputAfter(w);
    if (top) c.activateWindow(top);
}

void Composer::holdInputAfter(const WindowPtr& closed) {
    const std::int64_t ms = closed->GuardTime().count();
    if (ms < 0) return;
    heldFor.store(ms);
    const std::int64_t end = (LoopNow() + std::chrono::milliseconds(ms)).time_since_epoch().count();
    std::int64_t seen = heldUntil.load();
    while (seen < end && !heldUntil.compare_exchange_weak(seen, end)) {
    }
}

bool Composer::activateWindow(const ControlPtr& window) {
    auto list = getWindowList();
    if (!list.empty() && list.back() == window) {
        for (const auto& w : list) w->SetActive(false);
        window->SetActive(true);
        return true;
    }
    bool found = false;
    for (const auto& w : list) {
        if (w == window)
            found = true;
        else
            w->SetActive(false);
    }
    if (!found) return false;
    window->SetActive(true);
    std::unique_lock lock(mtx);
    // Moved to the top of the list as it is now, so a window added meanwhile is not lost.
    auto it = std::find(windows.begin(), windows.end(), window);
    if (it == windows.end()) return true;
    WindowPtr w = *it;
    windows.erase(it);
    windows.push_back(w);
    return true;
}

bool Composer::sendEventToActiveWindow(const Event& ev) {
    WindowPtr top = topWindow();
    return top ? top->ProcessEvent(ev) : false;
}

bool Composer::moveActiveWindowToBottom() {
    auto list = getWindowList();
    if (list.size() < 2) return false;
    if (list.back()->Modal()) return false;
    if (std::none_of(list.begin(), list.end(), [](const WindowPtr& w) { return w->Visible(); }))
        return false;

    list.back()->ProcessEvent(Notice(EventActivate, 0));
    WindowPtr top;
    for (std::size_t turns = 0; turns < list.size(); ++turns) {
        std::unique_lock lock(mtx);
        if (windows.empty()) break;
        std::rotate(windows.rbegin(), windows.rbegin() + 1, windows.rend());
        top = windows.back();
        if (top->Visible()) break;
    }
    if (!top || !activateWindow(top)) return false;
    top->ProcessEvent(Notice(EventActivate, 1));
    RefreshScreen();
    return true;
}

bool Composer::moveTopWindow(const Event& ev) {
    WindowPtr top = topWindow();
    if (!top || !top->Movable()) return false;
    auto [x, y] = top->Pos();
    auto [w, h] = top->Size();
    auto [screenW, screenH] = canvas.ScreenSize();
    long long nx = x, ny = y;
    switch (ev.Key) {
        case platform::KeyArrowUp:
            if (y > 0) --ny;
            break;
        case platform::KeyArrowDown:
            if (0LL + y + h < screenH) ++ny;
            break;
        case platform::KeyArrowLeft:
            if (x > 0) --nx;
            break;
        case platform::KeyArrowRight:
            if (0LL + x + w < screenW) ++nx;
            break;
        default:
            break;
    }
    if (nx == x && ny == y) return true;
    top->SetPos(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny));
    top->ProcessEvent(
        Notice(EventMove, static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)));
    RefreshScreen();
    return true;
}

bool Composer::resizeTopWindow(const Event& ev) {
    WindowPtr top = topWindow();
    if (!top || !top->Sizable()) return false;
    auto [x, y] = top->Pos();
    auto [w, h] = top->Size();
    auto [minW, minH] = top->Constraints();
    auto [screenW, screenH] = canvas.ScreenSize();
    long long nw = w, nh = h;
    switch (ev.Key) {
        case platform::KeyArrowUp:
            if (minH < h) --nh;
            break;
        case platform::KeyArrowLeft:
            if (minW < w) --nw;
            break;
        // Growing stops at the screen's edges, as dragging does.
        case platform::KeyArrowDown:
            if (0LL + y + h < screenH) ++nh;
            break;
        case platform::KeyArrowRight:
            if (0LL + x + w < screenW) ++nw;
            break;
        default:
            break;
    }
    if (nw == w && nh == h) return true;
    top->SetSize(static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh));
    top->ProcessEvent(
        Notice(EventResize, static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh)));
    RefreshScreen();
    return true;
}

void Composer::closeTopWindow() {
    if (getWindowList().size() < 2) {
        quit();  // the only window is not asked
        return;
    }
    WindowPtr top = topWindow();
    if (top->ProcessEvent(Notice(EventClose, 1))) {
        DestroyWindow(top);
        if (WindowPtr next = topWindow()) {
            activateWindow(next);
            next->ProcessEvent(Notice(EventActivate, 1));
        }
    }
    RefreshScreen();
}

void Composer::quit() {
    if (onQuit && !onQuit()) return;
    Stop();
}

void Composer::deliverToConsumer(const Event& ev) {
    const ControlPtr grab = consumer;  // the handler may release the grab
    grab->ProcessEvent(ev);
    if (std::dynamic_pointer_cast<Window>(grab)) {
        grab->Draw();  // a window takes the composer's lock itself
    } else {
        // Under the lock, like every other drawing: a dialog may be drawn on another thread.
        std::unique_lock lock(mtx);
        grab->Draw();
    }
    flush();
}

void Composer::toggleMaximized(const WindowPtr& w) {
    w->SetMaximized(!w->Maximized());
}

void Composer::deliverKey(const Event& ev) {
    if (consumer) {
        deliverToConsumer(ev);
        return;
    }
    sendEventToActiveWindow(ev);
    if (WindowPtr top = topWindow()) top->Draw();
    flush();
}

bool Composer::inputHeld(const Event& ev) {
    const WindowPtr top = topWindow();
    const auto at = EventTime();
    const bool guarded = top && top->InputGuarded();
    const bool held = at.time_since_epoch().count() < heldUntil.load();
    if (!guarded && !held) return false;
    // A key or a button (not a motion or the wheel) that is dropped starts the quiet time again:
    // a key still repeating, or a paste, never answers.
    const bool deliberate =
        ev.Type == EventKey ||
        (ev.Type == EventMouse && ev.Mod != ModifierMotion && ev.Key != platform::MouseWheelUp &&
         ev.Key != platform::MouseWheelDown);
    if (deliberate) {
        if (guarded) top->RestartGuard(at);
        if (held) {
            const std::int64_t end =
                (at + std::chrono::milliseconds(heldFor.load())).time_since_epoch().count();
            if (end > heldUntil.load()) heldUntil.store(end);
        }
    }
    return true;
}

void Composer::endGrab() {
    const ControlPtr grab = consumer;
    if (!grab) return;
    Event esc;
    esc.Type = EventKey;
    esc.Key = platform::KeyEsc;
    grab->ProcessEvent(esc);
    consumer = nullptr;
}

void Composer::endPrefix() {
    lastKey = kNoPrefix;
    prefixRan = false;
    prefixWindow.reset();
}

namespace {

// The window a control belongs to: the root of its tree.
ControlPtr RootOf(ControlPtr c) {
    while (c) {
        ControlPtr up = c->Parent();
        if (!up) break;
        c = std::move(up);
    }
    return c;
}

}  // namespace

void Composer::processKey(const Event& ev) {
    // A key ends a mouse grab (its release may have been lost): the keyboard is never dead.
    // Esc only ends it.
    if (consumer) {
        endGrab();
        if (ev.Key == platform::KeyEsc) return;
    }
    // A prefix or mode belongs to the window it was typed for: a window that came on top since
    // (a box the program opened) ends it.
    if (lastKey != kNoPrefix && prefixWindow.lock() != topWindow()) endPrefix();
    // A window that just opened by itself takes no key yet, nor a command.
    if (inputHeld(ev)) {
        endPrefix();
        return;
    }
    // While the size notice stands in for the windows, nothing unseen can be pressed: only Esc,
    // the quit command, and moving and resizing the top window (which may undo the cause).
    const bool notice = ScreenTooSmall(nullptr, nullptr);
    if (notice) {
        const bool moving =
            (lastKey == platform::KeyCtrlP || lastKey == platform::KeyCtrlS) && IsArrow(ev.Key);
        if (ev.Key != platform::KeyEsc && ev.Key != platform::KeyCtrlQ &&
            ev.Key != platform::KeyCtrlP && ev.Key != platform::KeyCtrlS && !moving)
            return;
    }
    if (lastKey == kNoPrefix) {
        if (IsDeadKey(ev.Key)) {
            lastKey = ev.Key;
            prefixRan = false;
            prefixWindow = topWindow();
            return;
        }
        if (!notice) deliverKey(ev);
        return;
    }

    // A key after a prefix does one thing: the command it forms, or, when it forms none, what
    // it does on its own (after the prefix as a plain key). A command key never reaches a window.
    const std::uint16_t prefix = lastKey;
    if (ev.Key == platform::KeyEsc) {
        endPrefix();
        return;
    }
    // Another prefix ends this one (a prefix that did nothing yet reaches the window as a plain
    // key) and starts its own: Ctrl+Q twice quits in two presses after any mode.
    if (IsDeadKey(ev.Key) && !(prefix == platform::KeyCtrlQ && ev.Key == platform::KeyCtrlQ)) {
        if (!prefixRan && !notice) {
            Event plain;
            plain.Type = EventKey;
            plain.Key = prefix;
            deliverKey(plain);
        }
        lastKey = ev.Key;
        prefixRan = false;
        prefixWindow = topWindow();
        return;
    }
    // Moving and resizing go on while arrows follow.
    if (prefix == platform::KeyCtrlP && IsArrow(ev.Key)) {
        prefixRan = true;
        moveTopWindow(ev);
        return;
    }
    if (prefix == platform::KeyCtrlS && IsArrow(ev.Key)) {
        prefixRan = true;
        resizeTopWindow(ev);
        return;
    }
    // Every other command is one-shot, whether it could be carried out or not (a refused quit,
    // a window that cannot be maximized): the next key is an ordinary key again.
    const bool ran = prefixRan;
    endPrefix();
    const WindowPtr top = topWindow();
    if (prefix == platform::KeyCtrlW && ev.Key == platform::KeyCtrlC) {
        closeTopWindow();
    } else if (prefix == platform::KeyCtrlW && ev.Key == platform::KeyCtrlH) {
        moveActiveWindowToBottom();
    } else if (prefix == platform::KeyCtrlW && ev.Key == platform::KeyCtrlM) {
        if (top && top->Sizable() && (top->TitleButtons() & ViewButtonMaximize)) {
            toggleMaximized(top);
            RefreshScreen();
        }
    } else if (prefix == platform::KeyCtrlQ && ev.Key == platform::KeyCtrlQ) {
        quit();
    } else {
        // Not a command: a prefix that did nothing yet reaches the window as a plain key, then
        // the key itself, once. After moves or resizes the mode just ends.
        if (!ran) {
            Event plain;
            plain.Type = EventKey;
            plain.Key = prefix;
            deliverKey(plain);
        }
        deliverKey(ev);
    }
}

std::pair<WindowPtr, HitResult> Composer::checkWindowUnderMouse(std::int32_t x, std::int32_t y) {
    auto list = getWindowList();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const HitResult hit = (*it)->HitTest(x, y);
        if (hit != HitOutside) return {*it, hit};
    }
    return {nullptr, HitOutside};
}

void Composer::processMouse(const Event& ev) {
    const WindowPtr top = topWindow();
    // A grab belongs to the top window: one that came on top since (a modal box) ends it, so a
    // press made before it opened clicks nothing under it.
    if (consumer && RootOf(consumer) != top) endGrab();
    if (consumer) {
        deliverToConsumer(ev);
        return;
    }

    // A drag belongs to the window it started on. It ends first when another window has come on
    // top meanwhile, or when a press comes while it is open (its release was lost), so that the
    // press acts on the window it hits.
    if (dragType != DragNone && (top != dragWindow.lock() || isLeftPress(ev))) {
        dragType = DragNone;
        dragWindow.reset();
    }
    // A window that just opened by itself takes no click yet; a dropped press starts no click.
    if (inputHeld(ev)) {
        pressWindow.reset();
        pressControl.reset();
        return;
    }

    auto [view, hit] = checkWindowUnderMouse(ev.X, ev.Y);
    if (dragType != DragNone) view = top;

    if (view == top) {
        if (ev.Key == platform::MouseRelease && dragType != DragNone) {
            dragType = DragNone;
            dragWindow.reset();
            return;
        }
        if (ev.Mod == ModifierMotion && dragType != DragNone) {
            processWindowDrag(ev);
            return;
        }
        if (isLeftPress(ev) && hit != HitInside) {
            pressOnFrame(ev, hit, top);
            return;
        }
    } else if (!top || !top->Modal()) {
        // Only a press picks a window: the release that ends a click on the maximize button
        // may land beside the restored window, which keeps its active look.
        // A press that only raises a window starts no click.
        if (isLeftPress(ev)) {
            pressWindow.reset();
            pressControl.reset();
            activateWindow(view);  // over no window every window is inactive
        }
        return;
    }

    // Delivery to the top window (also a press elsewhere while a modal window is on top).
    deliverToTop(ev, top);
}

namespace {

// The drag a press on a part of a window's frame starts; DragNone for the buttons and inside.
DragType DragFor(HitResult hit) {
    switch (hit) {
        case HitHeader:
            return DragMove;
        case HitBottom:
            return DragResizeBottom;
        case HitRight:
            return DragResizeRight;
        case HitLeft:
            return DragResizeLeft;
        case HitTopLeft:
            return DragResizeTopLeft;
        case HitTopRight:
            return DragResizeTopRight;
        case HitBottomRight:
            return DragResizeBottomRight;
        case HitBottomLeft:
            return DragResizeBottomLeft;
        default:
            return DragNone;
    }
}

}  // namespace

void Composer::pressOnFrame(const Event& ev, HitResult hit, const WindowPtr& top) {
    pressWindow.reset();
    pressControl.reset();
    if (hit != HitButtonClose && hit != HitButtonBottom && hit != HitButtonMaximize) {
        lastX = mdownX = ev.X;
        lastY = mdownY = ev.Y;
    }
    switch (hit) {
        case HitButtonClose:
            closeTopWindow();
            break;
        case HitButtonBottom:
            moveActiveWindowToBottom();
            break;
        case HitButtonMaximize:
            if (top) toggleMaximized(top);
            break;
        default:
            dragType = DragFor(hit);
            break;
    }
    if (dragType != DragNone) dragWindow = top;
}

void Composer::deliverToTop(const Event& ev, const WindowPtr& top) {
    if (isLeftPress(ev)) {
        lastX = mdownX = ev.X;
        lastY = mdownY = ev.Y;
        pressWindow = top;
        pressControl = top ? ChildAt(top, ev.X, ev.Y) : nullptr;
        sendEventToActiveWindow(ev);
    } else if (ev.Key == platform::MouseRelease) {
        // A click is a press and a release on the same window and control, both delivered.
        const ControlPtr pressed = pressControl.lock();
        const bool click =
            top && pressed && pressWindow.lock() == top && ChildAt(top, ev.X, ev.Y) == pressed;
        pressWindow.reset();
        pressControl.reset();
        sendEventToActiveWindow(ev);
        if (click) {
            Event clickEv = ev;
            clickEv.Type = EventClick;
            sendEventToActiveWindow(clickEv);
        }
    } else {
        sendEventToActiveWindow(ev);
    }
}

void Composer::processWindowDrag(const Event& ev) {
    if (ev.Mod != ModifierMotion || dragType == DragNone) return;
    const long long dx = 0LL + ev.X - lastX, dy = 0LL + ev.Y - lastY;
    if (dx == 0 && dy == 0) return;
    WindowPtr top = topWindow();
    if (!top) return;
    const auto [px, py] = top->Pos();
    const auto [pw, ph] = top->Size();
    const auto [sw, sh] = canvas.ScreenSize();
    const long long x = px, y = py, w = pw, h = ph, W = sw, H = sh;

    long long nx = x, ny = y, nw = w, nh = h;
    switch (dragType) {
        case DragMove:
            nx = x + dx;
            ny = y + dy;
            break;
        case DragResizeLeft:
            nx = x + dx;
            nw = w - dx;
            break;
        case DragResizeRight:
            nw = w + dx;
            break;
        case DragResizeBottom:
            nh = h + dy;
            break;
        case DragResizeBottomLeft:
            nx = x + dx;
            nw = w - dx;
            nh = h + dy;
            break;
        case DragResizeBottomRight:
            nw = w + dx;
            nh = h + dy;
            break;
        case DragResizeTopLeft:
            nx = x + dx;
            ny = y + dy;
            nw = w - dx;
            nh = h - dy;
            break;
        case DragResizeTopRight:
            ny = y + dy;
            nw = w + dx;
            nh = h - dy;
            break;
        default:
            return;
    }
    if (nw > INT32_MAX || nh > INT32_MAX) return;
    // Judged with the size the window will really have: SetSize keeps its minimum, so an edge
    // dragged past it moves the window instead. Strictly inside: a dragged window never
    // touches the last column or row of the screen.
    const auto [minW, minH] = top->Constraints();
    const long long rw = std::max<long long>(nw, minW), rh = std::max<long long>(nh, minH);
    if (!(nx >= 0 && ny >= 0 && nx + rw < W && ny + rh < H)) return;

    lastX = ev.X;
    lastY = ev.Y;
    const bool moves = nx != x || ny != y;
    const bool resizes = dragType != DragMove;
    if (moves) top->SetPos(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny));
    if (resizes) top->SetSize(static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh));
    if (dragType == DragMove || dragType == DragResizeLeft || dragType == DragResizeBottomLeft ||
        dragType == DragResizeTopLeft || dragType == DragResizeTopRight) {
        Event move =
            Notice(EventMove, static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny));
        top->ProcessEvent(move);
        if (resizes) {
            move.Type = EventResize;
            top->ProcessEvent(move);
        }
    } else {
        top->ProcessEvent(Notice(EventResize));
    }
    RefreshScreen();
}

void Composer::onScreenResize(const Event& ev) {
    {
        std::unique_lock lock(mtx);
        canvas.SetScreenSize(ev.Width, ev.Height);
    }
    for (const auto& w : getWindowList()) {
        FitToScreen(w);
        if (w->Maximized()) {
            auto [minW, minH] = w->Constraints();
            w->SetSize(std::max(ev.Width, minW), std::max(ev.Height, minH));
            w->ResizeChildren();
            w->PlaceChildren();
            RefreshScreen();
        }
        w->screenResized(ev);
    }
}

void Composer::layoutWindow(const ControlPtr& target) {
    for (const auto& w : getWindowList()) {
        if (w == target) {
            w->ResizeChildren();
            w->PlaceChildren();
            return;
        }
    }
}

void ProcessEvent(const Event& ev) {
    Composer& c = comp();
    switch (ev.Type) {
        case EventKey:
            c.processKey(ev);  // which keys pass the size notice is its own to decide
            break;
        case EventResize:
            c.onScreenResize(ev);
            break;
        case EventMouse:
            if (ScreenTooSmall(nullptr, nullptr)) break;
            c.processMouse(ev);
            break;
        case EventRedraw:
            RefreshScreen();
            break;
        case EventCloseTop:
            c.closeTopWindow();
            break;
        case EventLayout:
            c.layoutWindow(ev.Target);
            break;
        default:
            break;  // kinds that only windows and controls handle
    }
}

}  // namespace textui
