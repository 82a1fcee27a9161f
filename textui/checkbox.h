#pragma once
// The check box.
#include <functional>
#include <memory>

#include "textui/base_control.h"

namespace textui {

// The size rule of the one-row controls (check box, edit field): a width above 1000 or below
// minW, or a height above 200 or below minH, leaves the size alone (-1 keeps either); otherwise
// the width is taken and the height is 1.
inline void SetOneRowSize(std::int32_t w, std::int32_t h, std::int32_t minW, std::int32_t minH,
                          std::int32_t& width, std::int32_t& height) {
    if (w != -1 && (w > 1000 || w < minW)) return;
    if (h != -1 && (h > 200 || h < minH)) return;
    if (w != -1) width = w;
    height = 1;
}

// A one-row control: a state mark in brackets, then the title. Space or a click steps the state
// 0, 1 (, 2), 0; each change is reported to the change callback after the event is handled.
class CheckBox : public BaseControl {
  public:
    // Out-of-range values are clamped to the states allowed.
    void SetState(int val);
    int State() const;
    void SetAllow3State(bool enable);
    bool Allow3State() const;
    void OnChange(std::function<void(int)> fn);

    // Ignored as a whole for a width above 1000 or below the minimum, or a height above 200 or
    // below the minimum (-1 keeps either); the height is always 1.
    void SetSize(std::int32_t w, std::int32_t h) override;
    void Draw() override;
    bool ProcessEvent(const Event& ev) override;

  private:
    int state = 0;  // state, allow3state and onChange under mtx
    bool allow3state = false;
    std::function<void(int)> onChange;
};

// Width -1 gives the title's length + 4.
std::shared_ptr<CheckBox> CreateCheckBox(const ControlPtr& parent, int width,
                                         const std::string& title, int scale);

}  // namespace textui
