/*
 * Implements the common behaviour of a tree of text-mode controls: geometry, child layout,
 * clipping, drawing order and hit testing. Minimal sizes are gathered from the children upwards,
 * then ResizeChildren shares out the space and PlaceChildren turns the sizes into positions, both
 * recursing downwards in that order. Setters for gaps, paddings, scale and pack only store values,
 * so a new layout pass is needed before they show. The mutex guards the title and the hidden and
 * disabled flags, while geometry and the child list are read and written without it.
 */
#include "textui/base_control.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/fatal.h"
#include "textui/canvas.h"
#include "textui/ctrlutil.h"

namespace textui {

namespace {

// Holds the last id given out, so the first control gets 1 and 0 is never the id of a new control
// until the counter wraps.
std::atomic<std::int64_t> globalRefId{0};

// Layout sums are taken in 64 bits so that huge sizes or scales cannot overflow; the result is
// saturated back into a cell count.
std::int32_t Clamp32(long long v) {
    // For example, 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a negative number.
    return static_cast<std::int32_t>(std::clamp<long long>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int64_t nextRefId() {
    return globalRefId.fetch_add(1) + 1;
}

BaseControl::BaseControl() : refID(nextRefId()) {}

std::shared_ptr<BaseControl> NewBaseControl() {
    return std::make_shared<BaseControl>();
}

bool BaseControl::Active() const {
    return !inactive.load();
}

std::pair<ColorAttr, ColorAttr> BaseControl::ActiveColors() const {
    return {fgActive, bgActive};
}

// The control must already be owned by a shared_ptr, since shared_from_this is used, so this
// cannot be called from a constructor. The child's parent link is not set here; that takes
// SetParent.
void BaseControl::AddChild(const ControlPtr& child) {
    if (ChildExists(child)) platform::Fatal("Double adding a child");
    children.push_back(child);

    // Every container on the way up grows to what its children now need, and keeps that size
    // as its new minimum; then the whole tree is laid out again from the top.
    ControlPtr top = shared_from_this();
    // Goes from this control to the root, so each parent measures children whose constraints have
    // already been raised. When the loop ends, top is the root.
    for (ControlPtr c = top; c; c = c->Parent()) {
        auto [w, h] = c->Size();
        auto [mw, mh] = c->MinimalSize();
        if (w < mw || h < mh) c->SetConstraints(std::max(w, mw), std::max(h, mh));
        top = c;
    }
    top->ResizeChildren();
    top->PlaceChildren();

    // Taken only once, after layout, so that it starts from the final position; later additions
    // keep the existing viewport and its scroll offset.
    if (clipped && !clipper) setClipper();
}

textui::Align BaseControl::Align() const {
    return align;
}

ColorAttr BaseControl::BackColor() const {
    return bg;
}

bool BaseControl::ChildExists(const ControlPtr& child) const {
    return std::find(children.begin(), children.end(), child) != children.end();
}

// Returns a copy of the list, so a caller can add or remove children while looping over it.
std::vector<ControlPtr> BaseControl::Children() const {
    return children;
}

// Sums the shares of the visible children; the control's own scale is returned only when none is
// visible.
std::int32_t BaseControl::ChildrenScale() const {
    long long sum = 0;
    bool any = false;
    for (const auto& c : children) {
        if (!c->Visible()) continue;
        any = true;
        sum += c->Scale();
    }
    return any ? Clamp32(sum) : scale;
}

bool BaseControl::Clipped() const {
    return clipped;
}

rect BaseControl::Clipper() const {
    if (clipped && clipper) return *clipper;
    return CalcClipper(*this);
}

std::pair<std::int32_t, std::int32_t> BaseControl::Constraints() const {
    return {minW, minH};
}

void BaseControl::Destroy() {}

void BaseControl::Draw() {
    platform::Fatal("BaseControl Draw Called");
}

void BaseControl::DrawChildren() {
    {
        // The lock covers only the flag check and is released before any child's Draw runs.
        // Returning here, ahead of PushClip, also keeps the clip stack balanced.
        std::shared_lock lock(mtx);
        if (hidden) return;
    }
    canvas.PushClip();
    // Within the clip the parent drew in: a child never draws outside its window.
    const rect r = ClippedParent(shared_from_this())->Clipper();
    const auto c = canvas.clip(r.x, r.y, r.w, r.h);
    canvas.SetClipRect(c.x, c.y, c.w, c.h);
    // Draw is called on hidden children too, so each control has to check its own visibility.
    for (const auto& c : children) c->Draw();
    canvas.PopClip();
}

bool BaseControl::Enabled() const {
    std::shared_lock lock(mtx);
    return !disabled;
}

std::pair<std::int32_t, std::int32_t> BaseControl::Gaps() const {
    return {gapX, gapY};
}

HitResult BaseControl::HitTest(std::int32_t px, std::int32_t py) const {
    // The right and bottom edges are inclusive: with x 2 and width 5, right is 6, so columns 3 to
    // 5 can be inside while 2 and 6 are border.
    const long long right = static_cast<long long>(x) + width - 1;
    const long long bottom = static_cast<long long>(y) + height - 1;
    if (x < px && px < right && y < py && py < bottom) return HitInside;
    const bool inRows = y <= py && py <= bottom;
    const bool inColumns = x <= px && px <= right;
    if (((px == x || px == right) && inRows) || ((py == y || py == bottom) && inColumns))
        return HitBorder;
    return HitOutside;
}

// Adds up the children along the packing direction and takes the largest across it. With vertical
// packing, padY 1, gapY 1 and children 3 and 4 high, the height is 2 + 1 + 3 + 4 = 10, or minH if
// that is greater. A visible clipped child adds no size but still counts towards the gaps.
std::pair<std::int32_t, std::int32_t> BaseControl::MinimalSize() const {
    long long n = 0;
    for (const auto& c : children)
        if (c->Visible()) ++n;
    if (n == 0) return {minW, minH};

    long long w = 2LL * padX, h = 2LL * padY;
    if (pack == PackVertical)
        h += (n - 1) * gapY;
    else
        w += (n - 1) * gapX;
    for (const auto& c : children) {
        if (!c->Visible() || c->Clipped()) continue;  // a clipping area never forces growth
        auto [cw, ch] = c->MinimalSize();
        if (pack == PackVertical) {
            h += ch;
            w = std::max(w, cw + 2LL * padX);
        } else {
            w += cw;
            h = std::max(h, ch + 2LL * padY);
        }
    }
    return {Clamp32(std::max<long long>(w, minW)), Clamp32(std::max<long long>(h, minH))};
}

bool BaseControl::Modal() const {
    return modal;
}

PackType BaseControl::Pack() const {
    return pack;
}

std::pair<std::int32_t, std::int32_t> BaseControl::Paddings() const {
    return {padX, padY};
}

// Yields null when there is no parent or it has been destroyed, which is what ends the upward walk
// in AddChild.
ControlPtr BaseControl::Parent() const {
    return parent.lock();
}

// Needs the sizes set by ResizeChildren, because each child's offset depends on the size of those
// before it.
void BaseControl::PlaceChildren() {
    long long cx = static_cast<long long>(x) + padX;
    long long cy = static_cast<long long>(y) + padY;
    for (const auto& c : children) {
        if (!c->Visible()) continue;
        c->SetPos(Clamp32(cx), Clamp32(cy));
        auto [w, h] = c->Size();
        if (pack == PackVertical)
            cy += static_cast<long long>(h) + gapY;
        else
            cx += static_cast<long long>(w) + gapX;
        // Must follow SetPos, since the child places its own children relative to its new
        // position.
        c->PlaceChildren();
    }
}

std::pair<std::int32_t, std::int32_t> BaseControl::Pos() const {
    return {x, y};
}

bool BaseControl::ProcessEvent(const Event& ev) {
    return SendEventToChild(shared_from_this(), ev);
}

std::int64_t BaseControl::RefID() const {
    return refID;
}

// Gives each visible child its minimal length plus a share of the free space in proportion to its
// scale, and the full inner size across. Unlike MinimalSize, clipped children count here with
// their full minimum.
void BaseControl::ResizeChildren() {
    long long n = 0;
    for (const auto& c : children)
        if (c->Visible()) ++n;
    if (n == 0) return;

    const bool vertical = pack == PackVertical;
    long long innerW = static_cast<long long>(width) - 2LL * padX;
    long long innerH = static_cast<long long>(height) - 2LL * padY;
    if (vertical)
        innerH -= (n - 1) * gapY;
    else
        innerW -= (n - 1) * gapX;

    const long long totalScale = ChildrenScale();
    long long minimal = 0;
    for (const auto& c : children) {
        if (!c->Visible()) continue;
        auto [mw, mh] = c->MinimalSize();
        minimal += vertical ? mh : mw;
    }
    // Negative when the children need more than there is; scaled children then shrink, but SetSize
    // stops them at their constraints.
    const long long freeSpace = (vertical ? innerH : innerW) - minimal;
    // Integer division truncates toward zero; the last scaled child takes the remainder.
    const long long step = totalScale > 0 ? freeSpace / totalScale : 0;

    long long remFree = freeSpace;
    long long remScale = totalScale;
    for (const auto& c : children) {
        if (!c->Visible()) continue;
        auto [mw, mh] = c->MinimalSize();
        const long long s = c->Scale();
        const long long minLen = vertical ? mh : mw;
        long long extra = 0;
        // Zero is tested first because remScale is also 0 once the last scaled child is done. With
        // 10 free cells and scales 1 and 2, step is 3: the first child gets 3 and the second
        // matches remScale and takes the remaining 7.
        if (s == 0)
            extra = 0;
        else if (s == remScale)
            extra = remFree;
        else
            extra = s * step;
        const long long along = minLen + extra;
        if (vertical)
            c->SetSize(Clamp32(innerW), Clamp32(along));
        else
            c->SetSize(Clamp32(along), Clamp32(innerH));
        // The child's size must be set first, as its own children divide that size.
        c->ResizeChildren();
        remFree -= extra;
        remScale -= s;
    }
}

std::int32_t BaseControl::Scale() const {
    return scale;
}

void BaseControl::SetActive(bool active) {
    // Stored before the callback, so a handler that calls Active() sees the new state.
    inactive.store(!active);
    if (onActive) onActive(active);
}

void BaseControl::SetActiveBackColor(ColorAttr color) {
    bgActive = color;
}

void BaseControl::SetActiveTextColor(ColorAttr color) {
    fgActive = color;
}

void BaseControl::SetAlign(textui::Align a) {
    align = a;
}

void BaseControl::SetBackColor(ColorAttr color) {
    bg = color;
}

void BaseControl::SetClipped(bool c) {
    clipped = c;
}

void BaseControl::SetConstraints(std::int32_t w, std::int32_t h) {
    minW = w;
    minH = h;
    // Raising the minimum enlarges the control at once, but lowering it never shrinks the current
    // size.
    width = std::max(width, minW);
    height = std::max(height, minH);
}

void BaseControl::SetEnabled(bool enabled) {
    std::unique_lock lock(mtx);
    disabled = !enabled;
}

void BaseControl::SetGaps(std::int32_t gx, std::int32_t gy) {
    gapX = gx;
    gapY = gy;
}

void BaseControl::SetModal(bool m) {
    modal = m;
}

void BaseControl::SetPack(PackType p) {
    pack = p;
}

void BaseControl::SetPaddings(std::int32_t px, std::int32_t py) {
    padX = px;
    padY = py;
}

void BaseControl::SetParent(const ControlPtr& p) {
    parent = p;
}

void BaseControl::SetPos(std::int32_t nx, std::int32_t ny) {
    // With the clipper at 10, x at 7 and padX 1, a move to 20 puts the clipper at 21 and x at 18,
    // keeping the offset of -3.
    if (clipped && clipper) {
        // The content keeps its scroll offset inside the viewport that moves with the control.
        const long long offX = static_cast<long long>(x) - clipper->x;
        const long long offY = static_cast<long long>(y) - clipper->y;
        clipper->x = Clamp32(static_cast<long long>(nx) + padX);
        clipper->y = Clamp32(static_cast<long long>(ny) + padY);
        x = Clamp32(clipper->x + offX);
        y = Clamp32(clipper->y + offY);
        return;
    }
    x = nx;
    y = ny;
}

void BaseControl::SetScale(std::int32_t s) {
    scale = s;
}

void BaseControl::SetSize(std::int32_t w, std::int32_t h) {
    width = std::max(w, minW);
    height = std::max(h, minH);
}

void BaseControl::SetStyle(const std::string& s) {
    style = s;
}

void BaseControl::SetTabStop(bool tabStop) {
    tabSkip = !tabStop;
}

void BaseControl::SetTextColor(ColorAttr color) {
    fg = color;
}

void BaseControl::SetTitle(const std::string& t) {
    std::unique_lock lock(mtx);
    title = t;
}

void BaseControl::SetVisible(bool visible) {
    std::unique_lock lock(mtx);
    hidden = !visible;
}

std::pair<std::int32_t, std::int32_t> BaseControl::Size() const {
    return {width, height};
}

std::string BaseControl::Style() const {
    return style;
}

bool BaseControl::TabStop() const {
    return !tabSkip;
}

ColorAttr BaseControl::TextColor() const {
    return fg;
}

std::string BaseControl::Title() const {
    std::shared_lock lock(mtx);
    return title;
}

bool BaseControl::Visible() const {
    std::shared_lock lock(mtx);
    return !hidden;
}

// Does nothing if the child is absent, and does not lay out the remaining children again.
void BaseControl::removeChild(const ControlPtr& child) {
    std::erase(children, child);
}

void BaseControl::setClipper() {
    clipper = CalcClipper(*this);
}

// A value of -1 means not given. One out-of-range value rejects the whole request: w 1001 leaves
// both width and height untouched. Otherwise height becomes 1, whatever valid h was passed.
void SetOneRowSize(std::int32_t w, std::int32_t h, std::int32_t minW, std::int32_t minH,
                   std::int32_t& width, std::int32_t& height) {
    if (w != -1 && (w > 1000 || w < minW)) return;
    if (h != -1 && (h > 200 || h < minH)) return;
    if (w != -1) width = w;
    height = 1;
}

}  // namespace textui
