/*
 * Answers questions about a tree of controls by walking it in child order, and routes events by
 * the answers. Focus is a flag on each control, so finding it takes a search and moving it means
 * clearing the tree first. SendEventToChild picks the receiver by position for clicks, left
 * presses and the wheel, and by focus for other events. The grab functions share one piece of
 * state with the composer, its consumer.
 */
#include "textui/ctrlutil.h"

#include <algorithm>
#include <cstdint>

#include "textui/composer.h"

namespace textui {

namespace {

void collect(const ControlPtr& parent, const std::function<bool(const ControlPtr&)>& test,
             std::vector<ControlPtr>& out) {
    for (const auto& c : parent->Children()) {
        if (test(c)) out.push_back(c);
        collect(c, test, out);  // descendants of a control that fails the test still count
    }
}

// Visible together with every control up its parent chain.
bool VisibleToTheTop(const ControlPtr& c) {
    // The walk goes past the root of any search up to the control without a parent, so a hidden
    // ancestor above that root counts too.
    for (ControlPtr p = c; p; p = p->Parent())
        if (!p->Visible()) return false;
    return true;
}

Event ActivateEvent(int x) {
    Event ev;
    ev.Type = EventActivate;
    ev.X = x;
    return ev;
}

}  // namespace

ControlPtr ChildAt(const ControlPtr& parent, std::int32_t x, std::int32_t y) {
    auto [px, py] = parent->Pos();
    auto [pw, ph] = parent->Size();
    // The far edges are exclusive: x 10 with width 5 covers cells 10 to 14. The sums are 64-bit,
    // so a position near the 32-bit limit cannot overflow.
    if (x < px || y < py || x >= static_cast<long long>(px) + pw ||
        y >= static_cast<long long>(py) + ph)
        return nullptr;
    for (const auto& c : parent->Children()) {
        // Skipping a hidden child skips its subtree too; the cell then falls to a later sibling or
        // to the parent.
        if (!c->Visible()) continue;
        if (auto hit = ChildAt(c, x, y)) return hit;
    }
    return parent;
}

void DeactivateControls(const ControlPtr& parent) {
    for (const auto& c : parent->Children()) {
        if (c->Active()) {
            // The flag is cleared before the event goes out, so the handler already finds the
            // control inactive.
            c->SetActive(false);
            c->ProcessEvent(ActivateEvent(0));
        }
        DeactivateControls(c);
    }
}

bool ActivateControl(const ControlPtr& parent, const ControlPtr& control) {
    // The old focus goes before the lookup, so it is lost even when the result is false.
    DeactivateControls(parent);
    ControlPtr found = FindChild(parent, control);
    if (!found) return false;
    // DeactivateControls leaves parent's own flag alone, so parent can still be active here when
    // it is itself the target.
    if (found->Active()) return true;
    found->ProcessEvent(ActivateEvent(1));
    found->SetActive(true);
    return true;
}

ControlPtr FindChild(const ControlPtr& parent, const ControlPtr& control) {
    if (parent == control) return parent;
    for (const auto& c : parent->Children())
        if (auto found = FindChild(c, control)) return found;
    return nullptr;
}

std::vector<ControlPtr> getLinearControlList(const ControlPtr& parent,
                                             const std::function<bool(const ControlPtr&)>& test) {
    std::vector<ControlPtr> out;
    collect(parent, test, out);
    return out;
}

ControlPtr FindFirstControl(const ControlPtr& parent,
                            const std::function<bool(const ControlPtr&)>& test) {
    auto list = getLinearControlList(parent, test);
    return list.empty() ? nullptr : list.front();
}

ControlPtr ActiveControl(const ControlPtr& parent) {
    return FindFirstControl(parent, [](const ControlPtr& c) { return c->Active(); });
}

ControlPtr NextControl(const ControlPtr& parent, const ControlPtr& current, bool forward) {
    auto candidates = getLinearControlList(parent, [](const ControlPtr& c) {
        return c->TabStop() && VisibleToTheTop(c) && c->Enabled();
    });
    if (candidates.empty()) return nullptr;
    const long long last = static_cast<long long>(candidates.size()) - 1;
    // Both stay 0 when current is not a candidate, which gives the first one in either direction.
    // With three candidates, current at index 2 makes next 3, wrapped to 0; current at index 0
    // makes previous -1, wrapped to 2.
    long long next = 0, previous = 0;
    for (long long k = 0; k <= last; ++k) {
        if (candidates[k] == current) {
            next = k + 1;
            previous = k - 1;
            break;
        }
    }
    if (next > last) next = 0;
    if (previous < 0) previous = last;
    return candidates[forward ? next : previous];
}

bool isLeftPress(const Event& ev) {
    return ev.Type == EventMouse && ev.Key == platform::MouseLeft && ev.Mod != ModifierMotion;
}

bool IsMouseClickEvent(const Event& ev) {
    return ev.Type == EventClick || isLeftPress(ev);
}

bool SendEventToChild(const ControlPtr& parent, Event ev) {
    ControlPtr child;
    if (IsMouseClickEvent(ev)) {
        child = ChildAt(parent, ev.X, ev.Y);
        // The focus moves only to a control that can take it: a click on blank space, a text
        // or a disabled control leaves it where it was, so Enter still does what it did.
        if (child && child != parent && child->TabStop() && child->Enabled() &&
            VisibleToTheTop(child) && (!child->Active() || ActiveControl(parent) != child))
            ActivateControl(parent, child);
    } else if (ev.Type == EventMouse &&
               (ev.Key == platform::MouseWheelUp || ev.Key == platform::MouseWheelDown)) {
        // The wheel scrolls what is under the pointer; the focus stays where it is.
        child = ChildAt(parent, ev.X, ev.Y);
    } else {
        child = ActiveControl(parent);
    }
    if (!child || child == parent) return false;

    ev.Target = child;
    const bool handled = child->ProcessEvent(ev);
    // A clipping ancestor sees the event as well, but its answer is ignored. ClippedParent returns
    // child itself when there is none, and the comparison then prevents a second delivery.
    if (ControlPtr clip = ClippedParent(child); clip != child) clip->ProcessEvent(ev);
    return handled;
}

rect CalcClipper(const Control& c) {
    auto [x, y] = c.Pos();
    auto [w, h] = c.Size();
    auto [px, py] = c.Paddings();
    auto fit = [](long long v) {
        return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    };
    // With x 10, width 20 and padding 2, the inner rectangle starts at 12 and is 16 wide, as the
    // padding comes off both sides.
    return {fit(0LL + x + px), fit(0LL + y + py), fit(0LL + w - 2LL * px), fit(0LL + h - 2LL * py)};
}

rect CalcClipper(const ControlPtr& c) {
    return CalcClipper(*c);
}

ControlPtr ClippedParent(const ControlPtr& c) {
    for (ControlPtr p = c->Parent(); p; p = p->Parent())
        if (p->Clipped()) return p;
    return c;
}

void GrabEvents(const ControlPtr& c) {
    // There is one slot: a new grab replaces the earlier one, and ReleaseEvents empties it whoever
    // holds it.
    comp().consumer = c;
}

void ReleaseEvents() {
    comp().consumer = nullptr;
}

}  // namespace textui
