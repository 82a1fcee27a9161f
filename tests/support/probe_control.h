#pragma once
// A control for tests: it records every event it is given, answers a chosen value, and draws its
// rectangle filled with one character (so that layout shows on a screen).
#include <cstdint>
#include <memory>
#include <vector>

#include "textui/base_control.h"
#include "textui/canvas.h"
#include "textui/event.h"

namespace test {

class Probe : public textui::BaseControl {
  public:
    void Draw() override {
        ++draws;
        if (!Visible()) return;
        if (fill) textui::canvas.FillRect(x, y, width, height, fill);
    }
    // The target is kept by identity only: an event about the probe itself would otherwise keep
    // the probe alive for ever.
    bool ProcessEvent(const textui::Event& ev) override {
        targets.push_back(ev.Target.get());
        events.push_back(ev);
        events.back().Target.reset();
        return handles;
    }
    // Events of one kind, in the order received.
    std::vector<textui::Event> Of(textui::EventType type) const {
        std::vector<textui::Event> out;
        for (const auto& ev : events)
            if (ev.Type == type) out.push_back(ev);
        return out;
    }

    std::vector<textui::Event> events;  // without their targets
    std::vector<const textui::Control*> targets;
    int draws = 0;
    bool handles = false;
    char32_t fill = 0;
};

// A probe of the given minimum size (and scale) added to parent, as the creation functions do.
inline std::shared_ptr<Probe> MakeProbe(const textui::ControlPtr& parent, int minW, int minH,
                                        int scale = 0, char32_t fill = 0) {
    auto p = std::make_shared<Probe>();
    p->SetConstraints(minW, minH);
    p->SetScale(scale);
    p->fill = fill;
    p->SetParent(parent);
    if (parent) parent->AddChild(p);
    return p;
}

}  // namespace test
