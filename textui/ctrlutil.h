#pragma once
// Walking a tree of controls: the control under a cell, the focused control, the tab order,
// moving the focus, routing an event to the right child, and the clipping questions of drawing.
// All of these run on the loop thread, except ActivateControl, which also runs while a window is
// being built. None takes a lock of its own (Enabled and Visible take each control's).
#include <cstdint>
#include <functional>
#include <vector>

#include "textui/base_control.h"

namespace textui {

// The deepest visible control under the cell (the earlier sibling wins); the parent itself when
// no child is there; none when the cell is outside the parent.
ControlPtr ChildAt(const ControlPtr& parent, std::int32_t x, std::int32_t y);
// Every descendant loses the focus; each one that had it gets EventActivate with X = 0.
void DeactivateControls(const ControlPtr& parent);
// Moves the focus to control (a tab stop or not); false when it is not in parent's tree.
bool ActivateControl(const ControlPtr& parent, const ControlPtr& control);
// The parent itself or a descendant, depth first; none when absent.
ControlPtr FindChild(const ControlPtr& parent, const ControlPtr& control);
// The descendants (not parent) in pre-order for which test holds.
std::vector<ControlPtr> getLinearControlList(const ControlPtr& parent,
                                             const std::function<bool(const ControlPtr&)>& test);
ControlPtr FindFirstControl(const ControlPtr& parent,
                            const std::function<bool(const ControlPtr&)>& test);
// The first active descendant in pre-order.
ControlPtr ActiveControl(const ControlPtr& parent);
// The next (or previous) tab stop after current, wrapping around; the first one when current is
// none or not a tab stop. Tab stops are enabled and visible along their whole parent chain.
ControlPtr NextControl(const ControlPtr& parent, const ControlPtr& current, bool forward);
bool IsMouseClickEvent(const Event& ev);
// A press of the left button; a drag step (motion with the button held) is not one.
bool isLeftPress(const Event& ev);
// Gives ev to the child it is for: the control under a click (which takes the focus when it is
// an enabled, visible tab stop) or the focused one. False when there is none.
bool SendEventToChild(const ControlPtr& parent, Event ev);
// The inner rectangle: the control less its paddings.
rect CalcClipper(const ControlPtr& c);
rect CalcClipper(const Control& c);
// The nearest clipping ancestor, or c itself.
ControlPtr ClippedParent(const ControlPtr& c);
// Every later mouse event goes to c alone until ReleaseEvents. The composer ends a grab early
// (a key, or another window on top) by sending c Esc, which must end its press without a click.
void GrabEvents(const ControlPtr& c);
void ReleaseEvents();

}  // namespace textui
