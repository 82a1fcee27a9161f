#pragma once
// The text and back colours of a control in one of its looks (normal, active, disabled, ...):
// its own colours where set, else the theme's entries prefix + "Text" and prefix + "Back".
#include <string>
#include <string_view>

#include "textui/theme.h"

namespace textui {

struct Look {
    ColorAttr text = 0;
    ColorAttr back = 0;
};

inline Look ThemeLook(ColorAttr ownText, ColorAttr ownBack, std::string_view style,
                      std::string_view prefix) {
    const std::string p(prefix);
    return {RealColor(ownText, style, p + "Text"), RealColor(ownBack, style, p + "Back")};
}

}  // namespace textui
