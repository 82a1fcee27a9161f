/*
 * Holds the registry of themes and turns names into colours and drawing characters. Controls ask
 * RealColor and SysObject while drawing; both end in a lookup in the current theme under a shared
 * lock, and the functions that change the registry take the same lock exclusively. ThemeReset must
 * have run before controls draw, since RealColor ends the program when an entry is missing.
 * StringToColor and ColorToString convert between attribute numbers and words and need only the
 * constant name table, no lock.
 */
#include "textui/theme.h"

#include <array>
#include <mutex>
#include <utility>

#include "platform/fatal.h"
#include "textui/toolkit.h"

namespace textui {

// References into the toolkit object, which toolkit() creates on its first call, so they have a
// target however early they are bound.
std::shared_mutex& thememtx = toolkit().themeMtx;
ThemeManager& themeManager = toolkit().theme;

namespace {

// A word and the attribute bits it stands for. Several words may share a value, as "bold" and
// "bright" do.
struct ColorName {
    std::string_view name;
    ColorAttr value;
};

// Lookups lower-case their input first; the colour names come first so that ColorToString can
// find a colour number's name by index.
constexpr std::array<ColorName, 14> colorMap{{
    {"default", 0},
    {"black", 1},
    {"red", 2},
    {"green", 3},
    {"yellow", 4},
    {"blue", 5},
    {"magenta", 6},
    {"cyan", 7},
    {"white", 8},
    {"bold", 0x0200},
    {"bright", 0x0200},
    {"underline", 0x0400},
    {"underlined", 0x0400},
    {"reverse", 0x0800},
}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into the argument, so the text behind it must outlive the result.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Ignores case (ASCII letters only) and surrounding blanks.
ColorAttr LookupName(std::string_view part) {
    part = Trim(part);
    std::string lower(part);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& entry : colorMap)
        if (entry.name == lower) return entry.value;
    // Zero adds no bits when names are or-ed together, so an unknown word has no effect. It is
    // also the value of "default"; callers cannot tell the two apart.
    return 0;
}

// Must hold an entry for each id that controls pass to RealColor, and none of those may be 0,
// because RealColor takes 0 for missing.
Theme BuiltinTheme() {
    Theme t;
    t.title = "Default Theme";
    t.version = "1.0";
    t.author = "Kestrelmount Setup";
    // The order of characters matters, since drawing code picks them by position: in "ProgressBar"
    // the first fills the bar and the second its empty part.
    t.objects = {
        {"SingleBorder", "-|++++"},
        {"DoubleBorder", "=|++++"},
        {"Edit", "<>v*"},
        {"ScrollBar", "|O^v<>"},
        {"ViewButtons", "^_X[]"},
        {"CheckBox", "[] X?"},
        {"Radio", "() *"},
        {"ProgressBar", "| "},
        {"BarChart", "\u2588\u2500\u2502\u250C\u2510\u2514\u2518\u252C\u2534\u251C\u2524\u253C"},
        {"SparkChart", "\u2588"},
        {"TableView", "\u2500\u2502\u253Cv^"},
        {"Button", "\u2580\u2588"},
    };
    t.colors = {
        {"GrayText", 0x0008},
        {"GrayBack", 0x0005},
        {"Text", 0x0001},
        {"Back", 0x0008},
        {"ViewBack", 0x0008},
        {"ViewText", 0x0201},
        {"ControlText", 0x0001},
        {"ControlBack", 0x0007},
        {"ControlActiveText", 0x0208},
        {"ControlActiveBack", 0x0007},
        {"ControlShadowBack", 0x0001},
        {"ControlDisabledText", 0x0007},
        {"ControlDisabledBack", 0x0001},
        {"ButtonText", 0x0001},
        {"ButtonBack", 0x0003},
        {"ButtonActiveText", 0x0208},
        {"ButtonActiveBack", 0x0003},
        {"ButtonShadowBack", 0x0001},
        {"ButtonDisabledText", 0x0007},
        {"ButtonDisabledBack", 0x0001},
        {"EditText", 0x0001},
        {"EditBack", 0x0007},
        {"EditActiveText", 0x0208},
        {"EditActiveBack", 0x0007},
        {"SelectionText", 0x0008},
        {"SelectionBack", 0x0005},
        {"ScrollBack", 0x0001},
        {"ScrollText", 0x0008},
        {"ThumbBack", 0x0001},
        {"ThumbText", 0x0008},
        {"ProgressText", 0x0004},
        {"ProgressBack", 0x0005},
        {"ProgressActiveText", 0x0204},
        {"ProgressActiveBack", 0x0005},
        {"ProgressTitle", 0x0008},
        {"BarChartBack", 0x0001},
        {"BarChartText", 0x0008},
        {"SparkChartBack", 0x0001},
        {"SparkChartText", 0x0008},
        {"SparkChartBarBack", 0x0001},
        {"SparkChartBarText", 0x0007},
        {"SparkChartMaxBack", 0x0001},
        {"SparkChartMaxText", 0x0207},
        {"TableText", 0x0008},
        {"TableBack", 0x0001},
        {"TableSelectedText", 0x0008},
        {"TableSelectedBack", 0x0001},
        {"TableActiveCellText", 0x0208},
        {"TableActiveCellBack", 0x0001},
        {"TableLineText", 0x0008},
        {"TableHeaderText", 0x0008},
        {"TableHeaderBack", 0x0001},
    };
    return t;
}

}  // namespace

void initThemeManager() {
    std::unique_lock lock(thememtx);
    // Leaves no current theme: SysColor then gives 0 and SysObject an empty text until ThemeReset
    // runs.
    themeManager = ThemeManager{};
}

void ThemeReset() {
    // Held across all three steps, so no reader meets the registry between the clearing and the
    // new entry.
    std::unique_lock lock(thememtx);
    themeManager.current = "default";
    themeManager.themes.clear();
    themeManager.themes.emplace("default", BuiltinTheme());
}

ColorAttr SysColor(std::string_view id) {
    // Released on return and not recursive: a caller must not already hold this lock.
    std::shared_lock lock(thememtx);
    auto theme = themeManager.themes.find(themeManager.current);
    if (theme == themeManager.themes.end()) return 0;
    auto it = theme->second.colors.find(id);
    return it == theme->second.colors.end() ? 0 : it->second;
}

std::string SysObject(std::string_view id) {
    std::shared_lock lock(thememtx);
    auto theme = themeManager.themes.find(themeManager.current);
    if (theme == themeManager.themes.end()) return {};
    auto it = theme->second.objects.find(id);
    // Returned as a copy, so it stays valid after the lock is released and the theme is replaced.
    return it == theme->second.objects.end() ? std::string() : it->second;
}

ColorAttr RealColor(ColorAttr color, std::string_view style, std::string_view id) {
    // A control's own colour skips the lookup, and with it the lock and the check for a missing
    // entry.
    if (color != 0) return color;
    std::string full;
    // Style "big" with id "ProgressText" looks up "big.ProgressText". There is no fallback to the
    // bare id, so a style needs its own entry for each colour used with it.
    if (!style.empty()) {
        full.append(style);
        full += '.';
    }
    full.append(id);
    const ColorAttr value = SysColor(full);
    if (value == 0) platform::Fatal("Failed to load color value for " + full);
    return value;
}

ColorAttr StringToColor(std::string_view text) {
    // One separator is chosen for the whole text, '+' before '|' before a blank. Mixing them loses
    // words: in "red|bold+underline" the part "red|bold" is unknown, and only underline remains.
    char sep = 0;
    if (text.find('+') != std::string_view::npos)
        sep = '+';
    else if (text.find('|') != std::string_view::npos)
        sep = '|';
    else if (text.find(' ') != std::string_view::npos)
        sep = ' ';
    if (sep == 0) return LookupName(text);
    ColorAttr result = 0;
    for (;;) {
        const auto at = text.find(sep);
        // "red+bold" gives 0x0002 | 0x0200 = 0x0202. In the last round at is npos and substr takes
        // the rest. Empty parts, as from two blanks in a row, add nothing.
        result |= LookupName(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return result;
}

std::string ColorToString(ColorAttr value) {
    std::string out;
    const unsigned number = value & 0x000F;
    if (number <= 8) {
        // Works because the first nine entries of colorMap stand at the index equal to their
        // value. Reordering them would give wrong names.
        out.append(colorMap[number].name);
        out += ' ';
    }
    if (value & AttrBold) out += "bold ";
    if (value & AttrUnderline) out += "underline ";
    if (value & AttrReverse) out += "reverse ";
    // Each word brings a blank behind it; trimming removes the last one, so 0x0204 becomes "yellow
    // bold".
    return std::string(Trim(out));
}

}  // namespace textui
