#pragma once
// The window composer: the window stack (bottom to top; the top window is the active one), the
// repaint, the routing of keys and mouse events to the top window or to a control that grabbed
// them, and the window commands by key (Ctrl+P move, Ctrl+S resize, Ctrl+W close / bottom /
// maximize, Ctrl+Q quit) and by mouse (title bar, borders, corners and title-bar buttons).
//
// Locking: `mtx` guards the window list and serialises drawing and terminal flushes. It is not
// re-entrant: code that holds it must not draw a window (Window::Draw takes it) or change the
// list. Every walk over the windows works on a copy, so a handler may add or remove windows
// meanwhile. consumer, lastKey, the drag state and the mouse positions belong to the loop thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "textui/base_control.h"
#include "textui/canvas.h"
#include "textui/event.h"
#include "textui/window.h"

namespace textui {

enum DragType : std::int32_t {
    DragNone = 0,
    DragMove = 1,
    DragResizeLeft = 2,
    DragResizeRight = 3,
    DragResizeBottom = 4,
    DragResizeBottomLeft = 5,
    DragResizeBottomRight = 6,
    DragResizeTopLeft = 7,
    DragResizeTopRight = 8,
};

// The key-command prefixes: Ctrl+P, Ctrl+Q, Ctrl+S, Ctrl+W.
bool IsDeadKey(std::uint16_t key);

struct Composer {
    std::vector<WindowPtr> windows;  // under mtx
    BorderStyle windowBorder = BorderDefault;
    // A control that has grabbed every key and mouse event (GrabEvents), or none.
    ControlPtr consumer;
    // The pending key-command prefix; Esc (27) means none.
    std::uint16_t lastKey = 27;
    // The pending Ctrl+P or Ctrl+S has moved or resized: the key that ends it is not a replay.
    bool prefixRan = false;
    // The window a pending prefix was typed for: the prefix ends when another comes on top.
    std::weak_ptr<Window> prefixWindow;
    std::int32_t mdownX = 0, mdownY = 0;
    std::int32_t lastX = 0, lastY = 0;
    // The window and control the last delivered press went to: only a release on the same two
    // makes a click.
    std::weak_ptr<Window> pressWindow;
    std::weak_ptr<Control> pressControl;
    // After a guarded window closed, keys and clicks read before this time (loop clock ticks)
    // are dropped too: the second press of a double press meant for the box never reaches the
    // window below it. Set from any thread that closes a window.
    std::atomic<std::int64_t> heldUntil{INT64_MIN};
    std::atomic<std::int64_t> heldFor{0};  // that window's guard time, in milliseconds
    DragType dragType = DragNone;
    // The window being dragged: the drag ends when another window comes on top.
    std::weak_ptr<Window> dragWindow;
    std::shared_mutex mtx;
    // The screen size the application is built for (0: none). The size notice names at least
    // this size, so the user resizes once to what the application needs rather than to what
    // its top window needs today.
    std::pair<std::int32_t, std::int32_t> screenNeeded{0, 0};
    // Draws what lies under the windows.
    std::function<void()> backdrop;
    // The window that boxes (centred windows) are centred over: the application's main window.
    // None, or hidden: the screen. Loop thread.
    std::weak_ptr<Window> centreOver;
    // Asked before the window system's own quit (Ctrl+Q twice, closing the last window) stops
    // the application; answering false refuses it. Runs on the loop thread.
    std::function<bool()> onQuit;

    std::vector<WindowPtr> getWindowList();
    WindowPtr topWindow();
    bool activateWindow(const ControlPtr& window);
    bool moveActiveWindowToBottom();
    bool sendEventToActiveWindow(const Event& ev);
    bool moveTopWindow(const Event& ev);
    bool resizeTopWindow(const Event& ev);
    void closeTopWindow();
    // The window system's quit: stops the application unless onQuit refuses.
    void quit();
    // A guarded window has closed: input is held for its guard time.
    void holdInputAfter(const WindowPtr& closed);
    std::pair<WindowPtr, HitResult> checkWindowUnderMouse(std::int32_t x, std::int32_t y);
    // A key: the window command it completes (and nothing else), or delivered once.
    void processKey(const Event& ev);
    void processMouse(const Event& ev);
    // A left press on the top window's frame: a frame button's command, or the start of a drag.
    void pressOnFrame(const Event& ev, HitResult hit, const WindowPtr& top);
    // A mouse event for the top window's controls; a press and a release on the same control
    // also make a click.
    void deliverToTop(const Event& ev, const WindowPtr& top);
    void processWindowDrag(const Event& ev);
    // A terminal resize: the new screen size, maximized windows kept at it, the windows told.
    void onScreenResize(const Event& ev);
    // Lays the window out again, when it is one of the stack.
    void layoutWindow(const ControlPtr& target);
    // Sends the back buffer to the terminal, under the lock.
    void flush();

  private:
    // The grabbing control gets the event and is redrawn at once.
    void deliverToConsumer(const Event& ev);
    // A key for the grabbing control or else the top window, which is redrawn at once.
    void deliverKey(const Event& ev);
    // The top window is guarding its input (Window::GuardInput), or a guarded window closed
    // a moment ago; a key or click dropped for that starts the quiet time again.
    bool inputHeld(const Event& ev);
    // Ends a mouse grab: the grabbing control gets Esc, which ends its press without a click.
    void endGrab();
    // The prefix (or the running Ctrl+P / Ctrl+S mode) is forgotten.
    void endPrefix();
    void toggleMaximized(const WindowPtr& w);
};

// The one composer, created by InitLibrary.
Composer& comp();
void resetComposer();

// Creates a window at the position and size given, moved into the screen where it would lie
// partly off it (never at a negative position), puts it on top and activates it.
WindowPtr AddWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::string& title);
// The place of a box (a centred window) of width x height: centred over comp().centreOver when
// set, else on the screen, and moved into the screen as far as it fits.
std::pair<std::int32_t, std::int32_t> CentredPlace(std::int32_t width, std::int32_t height);
// Moves a window into the screen, and shrinks it to the screen as far as its minimum size
// allows; a maximized window is left alone. AddWindow and every terminal resize do this.
void FitToScreen(const WindowPtr& w);
// True when any shown window cannot be shown whole (larger than the screen even at its minimum
// size, or partly off it); *needW and *needH (when given) get a size at which they would all
// show. The whole screen then shows a notice saying so instead, and only Esc, the quit command
// and the move and resize commands reach the composer, until the terminal is made large enough.
bool ScreenTooSmall(int* needW, int* needH);
void DrawSizeNotice(int needW, int needH);
// Removes the window; when it was the last one the application quits instead (and the window
// stays in the list until the loop ends).
void DestroyWindow(const ControlPtr& window);
// Repaints the whole screen; without `send` into the back buffer only, for the next flush.
void RefreshScreen(bool send = true);
// Take and release the composer's lock for writing.
void BeginUpdate();
void EndUpdate();

}  // namespace textui
