#pragma once
// The check box.
#include <functional>
#include <memory>

#include "textui/base_control.h"

namespace textui {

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
