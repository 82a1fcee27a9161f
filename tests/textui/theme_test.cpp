/*
 * Covers the colour notation and the theme tables that controls take their colours and drawing
 * characters from. A colour value holds a number from 0 to 8 in its low bits, with bold, underline
 * and reverse as separate bits above it. Lookups go through the global themeManager, which tests
 * change under thememtx. SysColor and SysObject answer a missing id with 0 or an empty string,
 * whereas RealColor ends the process.
 */
#include "textui/theme.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace textui {
namespace {

// The theme manager is global and outlives each test, so SetUp puts the built-in theme back;
// otherwise a theme added or selected by one test would leak into the next.
class ThemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initThemeManager();
        ThemeReset();
    }
};

// One separator is chosen for the whole text: "+" if present, else "|", else the blank. Each part
// is then looked up without regard to case and or-ed in, and an unknown part adds 0. So
// "red+green" is 2 | 3 = 3, and "purple" cannot be told from "default".
TEST(StringToColorTest, ParsesNamesAndAttributes) {
    static const struct {
        const char* text;
        ColorAttr want;
    } cases[] = {
        {"Red+Bold", 0x0202},
        {"yellow | underline", 0x0404},  // split at the bar, blanks trimmed
        {"white bold", 0x0208},          // split at the blank
        {"bright", 0x0200},
        {"purple", 0},
        {"", 0},
        {"red+green", 0x0003},  // colour numbers are or-ed, not replaced
        {"  CYAN  ", 0x0007},
        {"default", 0},
        {"reverse+underlined", 0x0C00},
        {"red+", 0x0002},           // an empty part is ignored
        {"red+bold|blue", 0x0002},  // "+" wins over "|": "bold|blue" is one unknown part
        {"blue  bold", 0x0205},     // empty parts between blanks are ignored
        {"magenta|purple", 0x0006},
    };
    for (const auto& c : cases) EXPECT_EQ(StringToColor(c.text), c.want) << '"' << c.text << '"';
}

// Attributes follow in a fixed order: bold, underline, reverse. Number 0 is written as "default",
// but a number without a name is left out: 0x0E0F gives its three attributes alone, with no
// leading blank.
TEST(ColorToStringTest, NamesColourThenAttributes) {
    static const struct {
        ColorAttr value;
        const char* want;
    } cases[] = {
        {0x0000, "default"},
        {0x0208, "white bold"},
        {0x0800, "default reverse"},
        {0x000C, ""},  // colour numbers 9..15 have no name
        {0x0C02, "red underline reverse"},
        {0x0E0F, "bold underline reverse"},
        {0x0001, "black"},
        {0x0204, "yellow bold"},
    };
    for (const auto& c : cases) EXPECT_EQ(ColorToString(c.value), c.want) << c.value;
}

// Holds because the names are joined by blanks, which the parser accepts as a separator. Numbers
// above 8 are excluded, since their missing name could not be read back.
TEST(ColorToStringTest, RoundTripsEveryNamedValue) {
    for (ColorAttr number = 0; number <= 8; ++number)
        for (ColorAttr attrs : {0x0000, 0x0200, 0x0400, 0x0800, 0x0E00}) {
            const ColorAttr v = number | attrs;
            EXPECT_EQ(StringToColor(ColorToString(v)), v) << v;
        }
}

TEST_F(ThemeTest, BuiltinThemeLookups) {
    EXPECT_EQ(SysColor("ProgressActiveText"), 0x0204);
    EXPECT_EQ(SysColor("NoSuchColour"), 0);
    EXPECT_EQ(SysObject("ScrollBar"), "|O^v<>");
    EXPECT_EQ(SysObject("NoSuchObject"), "");
    EXPECT_EQ(SysObject("Button"), "\u2580\u2588");
    EXPECT_EQ(SysObject("TableView"), "\u2500\u2502\u253Cv^");
    std::shared_lock lock(thememtx);
    ASSERT_EQ(themeManager.current, "default");
    ASSERT_EQ(themeManager.themes.size(), 1u);
    const Theme& t = themeManager.themes.at("default");
    EXPECT_EQ(t.title, "Default Theme");
    EXPECT_EQ(t.version, "1.0");
    EXPECT_TRUE(t.parent.empty());
    // These totals pin the size of the built-in theme: adding or removing a colour or an object
    // means changing them here as well.
    EXPECT_EQ(t.colors.size(), 52u);
    EXPECT_EQ(t.objects.size(), 12u);
}

// Values read as number plus attributes: 0x0208 is white (8) with bold (0x0200). ProgressBack and
// ProgressActiveBack are both 0x0005, so a bar needs an active back colour of its own before its
// filled cells differ in colour.
TEST_F(ThemeTest, EveryColourTheControlsUseIsThere) {
    static const struct {
        const char* id;
        ColorAttr want;
    } cases[] = {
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
        {"ProgressText", 0x0004},
        {"ProgressBack", 0x0005},
        {"ProgressActiveBack", 0x0005},
        {"ProgressTitle", 0x0008},
        {"SparkChartMaxText", 0x0207},
        {"TableHeaderBack", 0x0001},
    };
    for (const auto& c : cases) EXPECT_EQ(SysColor(c.id), c.want) << c.id;
}

// How an id is looked up: in the current theme only (a parent theme is not consulted), by exact
// name, with a style as a "style." prefix; the built-in theme's look is on the golden screens.
TEST_F(ThemeTest, LookupRules) {
    {
        // The lock ends with this block, so the lookups below run without the test holding
        // thememtx.
        std::unique_lock lock(thememtx);
        Theme other;
        other.parent = "default";
        // A styled colour is an ordinary entry whose key contains the prefix. EditBack itself is
        // left out, which lets the table show that the parent theme does not supply it.
        other.colors = {{"dark.EditBack", 0x0002}, {"EditText", 0x0003}};
        other.objects = {{"CheckBox", "<> o?"}};
        themeManager.themes["other"] = other;
    }
    // Each id is asked for both as a colour and as an object, so a colour id expects an empty
    // object string and an object id expects 0.
    static const struct {
        const char* current;
        const char* id;
        ColorAttr color;
        const char* object;
    } cases[] = {
        {"default", "EditBack", 0x0007, ""}, {"default", "editback", 0, ""},  // names are exact
        {"default", "CheckBox", 0, "[] X?"}, {"other", "EditText", 0x0003, ""},
        {"other", "EditBack", 0, ""},  // not taken from the parent
        {"other", "CheckBox", 0, "<> o?"},   {"other", "ScrollBar", 0, ""},
        {"missing", "EditBack", 0, ""},  // no such theme: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.id);
        {
            std::unique_lock lock(thememtx);
            themeManager.current = c.current;
        }
        EXPECT_EQ(SysColor(c.id), c.color);
        EXPECT_EQ(SysObject(c.id), c.object);
    }
    std::unique_lock lock(thememtx);
    themeManager.current = "other";
    // Released by hand before the lookups, as the lock would otherwise last to the end of the
    // test.
    lock.unlock();
    EXPECT_EQ(RealColor(0, "dark", "EditBack"), 0x0002);
    EXPECT_EQ(RealColor(0, "", "EditText"), 0x0003);
}

TEST_F(ThemeTest, ResetDropsOtherThemes) {
    {
        std::unique_lock lock(thememtx);
        themeManager.themes["other"] = Theme{};
        themeManager.current = "other";
    }
    EXPECT_EQ(SysColor("EditBack"), 0);  // the current theme lacks it
    ThemeReset();
    std::shared_lock lock(thememtx);
    EXPECT_EQ(themeManager.current, "default");
    EXPECT_EQ(themeManager.themes.count("other"), 0u);
}

// A control colour of 0 means "not set" and sends the lookup to the theme; another value wins at
// once. The styled row proves that no lookup happens, because the built-in theme has no
// "dark.EditBack" and looking it up would end the process.
TEST_F(ThemeTest, RealColorPrefersTheControlsColour) {
    EXPECT_EQ(RealColor(0x0003, "", "EditBack"), 0x0003);
    EXPECT_EQ(RealColor(0x0003, "dark", "EditBack"), 0x0003);  // no lookup at all
    EXPECT_EQ(RealColor(0, "", "EditBack"), 0x0007);
}

TEST_F(ThemeTest, RealColorStopsOnAMissingId) {
    // There is no fallback from a styled id to the plain one: EditBack exists, yet "dark.EditBack"
    // is fatal. EXPECT_DEATH runs the call in a child process and matches its error output against
    // a pattern, hence the escaped dot.
    EXPECT_DEATH(RealColor(0, "dark", "EditBack"),
                 "Failed to load color value for dark\\.EditBack");
    EXPECT_DEATH(RealColor(0, "", "Nothing"), "Failed to load color value for Nothing");
}

}  // namespace
}  // namespace textui
