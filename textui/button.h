#pragma once
// The push button.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "textui/base_control.h"

namespace textui {

enum ButtonShadow : std::int32_t {
    ShadowNone = 0,   // nothing in the shadow area
    ShadowChars = 1,  // two characters of the theme object "Button" in the shadow colour
    ShadowBlock = 2,  // blank cells on the shadow colour
};

// A titled block that clicks on Enter, or on a left-button release over it after a press on it.
// Its last column and row belong to the shadow; the pressed look moves the body onto them.
class Button : public BaseControl {
  public:
    // How long the pressed look of an Enter click lasts.
    static constexpr std::chrono::milliseconds PressedTime{100};

    void OnClick(std::function<void(const Event&)> fn);
    void SetShadowType(ButtonShadow t) { shadowType = t; }
    // 0 = the theme's "ButtonShadowBack".
    void SetShadowColor(ColorAttr c) { shadowColor = c; }
    bool isPressed() const { return pressed.load() != 0; }

    void Draw() override;
    bool ProcessEvent(const Event& ev) override;

  private:
    void setPressed(bool p) { pressed.store(p ? 1 : 0); }
    std::function<void(const Event&)> clickHandler() const;

    ColorAttr shadowColor = 0;
    std::atomic<std::int32_t> pressed{0};
    ButtonShadow shadowType = ShadowNone;
    std::function<void(const Event&)> onClick;  // under mtx
    // Counts presses, so that the release timer of an Enter click leaves a later press alone.
    std::uint64_t pressCount = 0;
};

// Width -1 gives the title's length + 3, height -1 gives 4; at least 6 by 4 in any case, and the
// creation size is also the minimum size.
std::shared_ptr<Button> CreateButton(const ControlPtr& parent, int width, int height,
                                     const std::string& title, int scale);

}  // namespace textui
