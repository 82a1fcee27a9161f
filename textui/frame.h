#pragma once
// A frame: a container that groups controls, optionally inside a border line with a title. It
// takes no focus and handles no event itself.
#include <cstdint>
#include <memory>

#include "textui/base_control.h"
#include "textui/canvas.h"

namespace textui {

class Frame : public BaseControl {
  public:
    void Draw() override;
    bool ProcessEvent(const Event& ev) override;

    BorderStyle Border() const { return border; }

  private:
    friend std::shared_ptr<Frame> CreateFrame(const ControlPtr&, std::int32_t, std::int32_t,
                                              BorderStyle, std::int32_t);
    BorderStyle border = BorderBlank;
    // Kept for the frame's record; no frame of this system scrolls, so nothing reads them.
    [[maybe_unused]] bool scrollable = false;
    [[maybe_unused]] int lastScrollProp = 0;
};

// -1 sizes give 5 x 3 and BorderDefault gives BorderBlank; the size made is also the minimum.
// A bordered frame has paddings of 1. Added to parent when one is given.
std::shared_ptr<Frame> CreateFrame(const ControlPtr& parent, std::int32_t width,
                                   std::int32_t height, BorderStyle border, std::int32_t scale);

}  // namespace textui
