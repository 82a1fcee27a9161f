#pragma once
// Colours and special characters of every control come from the theme. The toolkit runs with the
// built-in theme "default"; nothing selects or registers another one.
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace textui {

// The terminal layer's cell attribute, passed to it unchanged: colour number in bits 0..3
// (0 default, 1..8 black..white), 0x0200 bold, 0x0400 underline, 0x0800 reverse. In a control's
// colour field 0 means "take it from the theme".
using ColorAttr = platform::ColorAttr;
using platform::AttrBold;
using platform::AttrReverse;
using platform::AttrUnderline;
using platform::ColorBlack;
using platform::ColorBlue;
using platform::ColorCyan;
using platform::ColorDefault;
using platform::ColorGreen;
using platform::ColorMagenta;
using platform::ColorRed;
using platform::ColorWhite;
using platform::ColorYellow;

struct Theme {
    std::string parent;
    std::string title;
    std::string author;
    std::string version;
    std::map<std::string, ColorAttr, std::less<>> colors;
    // Each character (code point) of an object's text is one part.
    std::map<std::string, std::string, std::less<>> objects;
};

struct ThemeManager {
    std::map<std::string, Theme, std::less<>> themes;
    std::string current;
    std::string themePath;
    std::string version;
};

// Guards themeManager and the themes in it. Taken after the composer's and a control's locks.
extern std::shared_mutex& thememtx;
extern ThemeManager& themeManager;

// Empties the registry.
void initThemeManager();
// Makes the built-in theme the only one and the current one.
void ThemeReset();

// Entry of the current theme; 0 / empty text when it has none.
ColorAttr SysColor(std::string_view id);
std::string SysObject(std::string_view id);
// A control's own colour when it has one, else the theme's entry for style.id (or id); a missing
// entry is a programming error and ends the program.
ColorAttr RealColor(ColorAttr color, std::string_view style, std::string_view id);

// "red+bold", "yellow | underline", "white bold": names or-ed together, unknown words ignored.
ColorAttr StringToColor(std::string_view text);
// "white bold", "default", "red underline reverse"; colour numbers 9..15 give no word.
std::string ColorToString(ColorAttr value);

}  // namespace textui
