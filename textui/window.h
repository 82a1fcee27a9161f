#pragma once
// The window: the top-level control. A framed rectangle with its title and up to three title-bar
// buttons in the top row and a tree of controls inside. Windows are made by AddWindow; the
// composer stacks, draws and routes events to them.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "textui/base_control.h"
#include "textui/canvas.h"

namespace textui {

enum ViewButton : std::int32_t {
    ViewButtonClose = 1,     // right end of the title row
    ViewButtonBottom = 2,    // send to the bottom of the stack; left end
    ViewButtonMaximize = 4,  // maximize / restore; left end, after the bottom button
};

// The fallback for keys that no control of the window handled.
struct keyDownCb {
    std::any data;  // handed back to fn untouched
    std::function<bool(const Event&, const std::any&)> fn;
};

class Window : public BaseControl {
  public:
    void Draw() override;
    HitResult HitTest(std::int32_t x, std::int32_t y) const override;
    bool ProcessEvent(const Event& ev) override;
    // The window's own visibility flag, which the composer honours.
    bool Visible() const override;
    void SetVisible(bool visible) override;

    void SetMaximized(bool maximize);
    bool Maximized() const { return maximized; }
    bool Sizable() const { return !fixedSize; }
    void SetSizable(bool sizable) { fixedSize = !sizable; }
    bool Movable() const { return !immovable; }
    void SetMovable(bool movable) { immovable = !movable; }
    std::int32_t TitleButtons() const { return buttons; }
    void SetTitleButtons(std::int32_t b) { buttons = b; }
    BorderStyle Border() const { return border; }
    void SetBorder(BorderStyle b) { border = b; }

    // Asked before the window closes; answering false keeps it open.
    void OnClose(std::function<bool(const Event&)> fn) { onClose = std::move(fn); }
    // Called on every terminal resize.
    void OnScreenResize(std::function<void(const Event&)> fn) { onScreenResize = std::move(fn); }
    void OnKeyDown(std::function<bool(const Event&, const std::any&)> fn, std::any data = {});

    // For windows the program opens by itself (a question, a message): long enough that a key
    // meant for something else (the second press of a double press, keys typed ahead, a key
    // still repeating) cannot answer, short enough that nobody notices.
    static constexpr std::chrono::milliseconds InputGuardTime{300};
    // The window takes no key or click until a quiet `time` has passed after it is next drawn,
    // nor any that was read before that drawing (the composer drops them, and each one it drops
    // starts the quiet time again: see RestartGuard). Callable from any thread.
    void GuardInput(std::chrono::milliseconds time = InputGuardTime);
    // True when the event being handled (EventTime) is to be dropped. Loop thread.
    bool InputGuarded() const;
    // A dropped key or click read at `at`: the window waits for a quiet time after it, so a held
    // key or a paste never answers it. Loop thread.
    void RestartGuard(std::chrono::steady_clock::time_point at);
    // The guard time the window was opened with, or none (-1) for a window opened by the user.
    std::chrono::milliseconds GuardTime() const {
        return std::chrono::milliseconds(guardTime.load());
    }

    // A centred window (a box) that a small screen moved or shrank comes back to the middle of
    // the screen; any other comes back to its own place. Moving it by hand ends the centring.
    void SetCentred(bool centred) { centredHome = centred; }
    bool Centred() const { return centredHome; }

    // The composer calls this for each terminal resize.
    void screenResized(const Event& ev) {
        if (onScreenResize) onScreenResize(ev);
    }

    // Kept by FitToScreen: the window's own place and size, and what it last made of them.
    struct Placement {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        bool operator==(const Placement&) const = default;
    };
    Placement home;
    std::optional<Placement> fitted;

  private:
    friend std::shared_ptr<Window> CreateWindow(std::int32_t, std::int32_t, std::int32_t,
                                                std::int32_t, const std::string&);
    // Number of buttons in the left group (0 to 2).
    int leftButtons() const;

    std::int32_t buttons = 0;
    bool maximized = false;
    std::int32_t origWidth = 0, origHeight = 0;
    std::int32_t origX = 0, origY = 0;
    std::atomic<bool> hidden{false};  // not BaseControl's flag of the same name
    bool immovable = false;
    bool fixedSize = false;
    bool centredHome = false;
    BorderStyle border = BorderDefault;
    std::function<bool(const Event&)> onClose;
    std::function<void(const Event&)> onScreenResize;
    std::shared_ptr<keyDownCb> onKeyDown;
    // The input guard: its time while it waits for the drawing (-1: none waits), and its end
    // on the loop clock once drawn (steady_clock ticks; the lowest value: no guard).
    std::atomic<std::int64_t> guardWait{-1};
    std::atomic<std::int64_t> guardEnd{INT64_MIN};
    std::atomic<std::int64_t> guardTime{-1};
};

using WindowPtr = std::shared_ptr<Window>;

// A width outside 1..1000 becomes 10, a height outside 1..1000 becomes 5; the size made is also
// the window's minimum size.
WindowPtr CreateWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       const std::string& title);

}  // namespace textui
