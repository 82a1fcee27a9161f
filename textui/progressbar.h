#pragma once
// A value between two limits shown as a filled and an empty part, left to right or bottom to
// top, with an optional title over a horizontal bar. SetValue may be called from any thread: the
// numbers are guarded by the control's lock, and SetValue raises a redraw flag instead of drawing.
#include <memory>

#include "textui/base_control.h"

namespace textui {

class RedrawFlag;

class ProgressBar : public BaseControl {
  public:
    // Clamped to the limits; raises redraw (when given) even when the value did not change.
    void SetValue(int v, RedrawFlag* redraw);
    // Moves the value into the new limits. With min >= max the bar draws nothing.
    void SetLimits(int min, int max);
    int Value() const;
    std::pair<int, int> Limits() const;
    void SetDirection(Direction d) { direction = d; }
    Direction GetDirection() const { return direction; }
    // The title's text colour; 0 = the theme's.
    void SetTitleColor(ColorAttr c) { titleFg = c; }

    void Draw() override;

  private:
    friend std::shared_ptr<ProgressBar> CreateProgressBar(const ControlPtr&, int, int, int);

    Direction direction = DirectionHorizontal;
    int min = 0;  // min, max and value under mtx
    int max = 10;
    int value = 0;
    ColorAttr emptyFg = 0, emptyBg = 0;
    ColorAttr titleFg = 0;
};

// Width -1 gives 10, height -1 gives 1; the creation size is also the minimum size.
std::shared_ptr<ProgressBar> CreateProgressBar(const ControlPtr& parent, int width, int height,
                                               int scale);

}  // namespace textui
