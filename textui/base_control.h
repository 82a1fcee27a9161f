#pragma once
// The control model: the Control interface every element of the toolkit answers (windows
// included), BaseControl with the state and default behaviour they share, and the layout engine
// that sizes and places a container's children in a row or a column.
//
// Controls are shared objects (std::shared_ptr); a child's link to its parent is weak, so no
// cycle keeps a tree alive. Two controls are the same control when they are the same object.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "textui/event.h"
#include "textui/textutil.h"
#include "textui/theme.h"

namespace textui {

enum PackType : std::int32_t {
    PackHorizontal = 0,  // a row, left to right, gapX between the children
    PackVertical = 1,    // a column, top to bottom, gapY between the children
};

// Any non-zero value counts as vertical.
enum Direction : std::int32_t {
    DirectionHorizontal = 0,
    DirectionVertical = 1,
};

// Where a cell lies on a control. Plain controls answer the first three; windows the others.
enum HitResult : std::int32_t {
    HitOutside = 0,
    HitInside = 1,
    HitBorder = 2,
    HitHeader = 3,
    HitBottom = 4,
    HitRight = 5,
    HitLeft = 6,
    HitTopLeft = 7,
    HitTopRight = 8,
    HitBottomRight = 9,
    HitBottomLeft = 10,
    HitButtonClose = 11,
    HitButtonBottom = 12,
    HitButtonMaximize = 13,
};

struct rect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const rect&) const = default;
};

class Control;
using ControlPtr = std::shared_ptr<Control>;

// What every control answers, in this fixed order.
class Control : public std::enable_shared_from_this<Control> {
  public:
    virtual ~Control() = default;

    virtual bool Active() const = 0;
    virtual std::pair<ColorAttr, ColorAttr> ActiveColors() const = 0;
    virtual void AddChild(const ControlPtr& child) = 0;
    virtual textui::Align Align() const = 0;
    virtual ColorAttr BackColor() const = 0;
    virtual bool ChildExists(const ControlPtr& child) const = 0;
    virtual std::vector<ControlPtr> Children() const = 0;
    virtual std::int32_t ChildrenScale() const = 0;
    virtual bool Clipped() const = 0;
    virtual rect Clipper() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> Constraints() const = 0;
    virtual void Destroy() = 0;
    virtual void Draw() = 0;
    virtual void DrawChildren() = 0;
    virtual bool Enabled() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> Gaps() const = 0;
    virtual HitResult HitTest(std::int32_t x, std::int32_t y) const = 0;
    virtual std::pair<std::int32_t, std::int32_t> MinimalSize() const = 0;
    virtual bool Modal() const = 0;
    virtual PackType Pack() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> Paddings() const = 0;
    virtual ControlPtr Parent() const = 0;
    virtual void PlaceChildren() = 0;
    virtual std::pair<std::int32_t, std::int32_t> Pos() const = 0;
    virtual bool ProcessEvent(const Event& ev) = 0;
    virtual std::int64_t RefID() const = 0;
    virtual void ResizeChildren() = 0;
    virtual std::int32_t Scale() const = 0;
    virtual void SetActive(bool active) = 0;
    virtual void SetActiveBackColor(ColorAttr color) = 0;
    virtual void SetActiveTextColor(ColorAttr color) = 0;
    virtual void SetAlign(textui::Align align) = 0;
    virtual void SetBackColor(ColorAttr color) = 0;
    virtual void SetClipped(bool clipped) = 0;
    virtual void SetConstraints(std::int32_t minW, std::int32_t minH) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetGaps(std::int32_t x, std::int32_t y) = 0;
    virtual void SetModal(bool modal) = 0;
    virtual void SetPack(PackType pack) = 0;
    virtual void SetPaddings(std::int32_t x, std::int32_t y) = 0;
    virtual void SetParent(const ControlPtr& parent) = 0;
    virtual void SetPos(std::int32_t x, std::int32_t y) = 0;
    virtual void SetScale(std::int32_t scale) = 0;
    virtual void SetSize(std::int32_t w, std::int32_t h) = 0;
    virtual void SetStyle(const std::string& style) = 0;
    virtual void SetTabStop(bool tabStop) = 0;
    virtual void SetTextColor(ColorAttr color) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual std::pair<std::int32_t, std::int32_t> Size() const = 0;
    virtual std::string Style() const = 0;
    virtual bool TabStop() const = 0;
    virtual ColorAttr TextColor() const = 0;
    virtual std::string Title() const = 0;
    virtual bool Visible() const = 0;
    virtual void removeChild(const ControlPtr& child) = 0;
};

// The next control identity from the toolkit-wide counter; the first is 1.
std::int64_t nextRefId();

// The common control record. Concrete controls derive from it and override what they supply
// themselves (at least Draw).
//
// Locking: `mtx` guards `title`, `disabled` and `hidden` (and the concrete controls' changing
// state), so that another thread may change them while the loop draws. It is not re-entrant:
// code holding it must not call Title, Enabled, Visible or their setters on the same control.
// Layout, positions and the child list are changed by the loop thread, or by the thread that
// builds a window before anyone else sees it (or under the composer's lock).
class BaseControl : public Control {
  public:
    BaseControl();

    bool Active() const override;
    std::pair<ColorAttr, ColorAttr> ActiveColors() const override;
    void AddChild(const ControlPtr& child) override;
    textui::Align Align() const override;
    ColorAttr BackColor() const override;
    bool ChildExists(const ControlPtr& child) const override;
    std::vector<ControlPtr> Children() const override;
    std::int32_t ChildrenScale() const override;
    bool Clipped() const override;
    rect Clipper() const override;
    std::pair<std::int32_t, std::int32_t> Constraints() const override;
    void Destroy() override;
    void Draw() override;
    void DrawChildren() override;
    bool Enabled() const override;
    std::pair<std::int32_t, std::int32_t> Gaps() const override;
    HitResult HitTest(std::int32_t x, std::int32_t y) const override;
    std::pair<std::int32_t, std::int32_t> MinimalSize() const override;
    bool Modal() const override;
    PackType Pack() const override;
    std::pair<std::int32_t, std::int32_t> Paddings() const override;
    ControlPtr Parent() const override;
    void PlaceChildren() override;
    std::pair<std::int32_t, std::int32_t> Pos() const override;
    bool ProcessEvent(const Event& ev) override;
    std::int64_t RefID() const override;
    void ResizeChildren() override;
    std::int32_t Scale() const override;
    void SetActive(bool active) override;
    void SetActiveBackColor(ColorAttr color) override;
    void SetActiveTextColor(ColorAttr color) override;
    void SetAlign(textui::Align align) override;
    void SetBackColor(ColorAttr color) override;
    void SetClipped(bool clipped) override;
    void SetConstraints(std::int32_t minW, std::int32_t minH) override;
    void SetEnabled(bool enabled) override;
    void SetGaps(std::int32_t x, std::int32_t y) override;
    void SetModal(bool modal) override;
    void SetPack(PackType pack) override;
    void SetPaddings(std::int32_t x, std::int32_t y) override;
    void SetParent(const ControlPtr& parent) override;
    void SetPos(std::int32_t x, std::int32_t y) override;
    void SetScale(std::int32_t scale) override;
    void SetSize(std::int32_t w, std::int32_t h) override;
    void SetStyle(const std::string& style) override;
    void SetTabStop(bool tabStop) override;
    void SetTextColor(ColorAttr color) override;
    void SetTitle(const std::string& title) override;
    void SetVisible(bool visible) override;
    std::pair<std::int32_t, std::int32_t> Size() const override;
    std::string Style() const override;
    bool TabStop() const override;
    ColorAttr TextColor() const override;
    std::string Title() const override;
    bool Visible() const override;
    void removeChild(const ControlPtr& child) override;

    // Called by SetActive with the new state.
    void OnActive(std::function<void(bool)> fn) { onActive = std::move(fn); }

  protected:
    // Stores the inner rectangle, as it is now, as the viewport of a clipping control.
    void setClipper();

    std::int64_t refID;
    std::string title;  // under mtx
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t minW = 0, minH = 0;
    std::int32_t scale = 0;
    ColorAttr fg = 0, bg = 0;
    ColorAttr fgActive = 0, bgActive = 0;
    bool tabSkip = false;
    bool disabled = false;  // under mtx
    bool hidden = false;    // under mtx
    textui::Align align = AlignLeft;
    std::weak_ptr<Control> parent;
    // Atomic: dialogs are built, and their focus set, on another thread while the loop draws.
    std::atomic<bool> inactive{false};
    bool modal = false;
    std::int32_t padX = 0, padY = 0;
    std::int32_t gapX = 0, gapY = 0;
    PackType pack = PackHorizontal;
    std::vector<ControlPtr> children;
    mutable std::shared_mutex mtx;
    std::function<void(bool)> onActive;
    std::string style;
    bool clipped = false;
    std::optional<rect> clipper;
};

// A plain control with every field at its default and a fresh identity.
std::shared_ptr<BaseControl> NewBaseControl();

// The size rule of the one-row controls (check box, edit field): a width above 1000 or below
// minW, or a height above 200 or below minH, leaves the size alone (-1 keeps either); otherwise
// the width is taken and the height is 1.
void SetOneRowSize(std::int32_t w, std::int32_t h, std::int32_t minW, std::int32_t minH,
                   std::int32_t& width, std::int32_t& height);

}  // namespace textui
