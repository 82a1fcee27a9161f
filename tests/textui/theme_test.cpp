#include "textui/theme.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace textui {
namespace {

class ThemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initThemeManager();
        ThemeReset();
    }
};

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
    EXPECT_EQ(t.colors.size(), 52u);
    EXPECT_EQ(t.objects.size(), 12u);
}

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

TEST_F(ThemeTest, BuiltinThemeHoldsExactlyItsEntries) {
    // Every entry, including those no control of ours reads: a wrong, missing or extra entry in
    // the built-in theme shows here rather than as a wrong colour somewhere on the screen.
    const std::map<std::string, ColorAttr, std::less<>> colors = {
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
    const std::map<std::string, std::string, std::less<>> objects = {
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
    std::shared_lock lock(thememtx);
    const Theme& t = themeManager.themes.at("default");
    EXPECT_EQ(t.colors, colors);
    EXPECT_EQ(t.objects, objects);
    EXPECT_FALSE(t.author.empty());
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

TEST_F(ThemeTest, RealColorPrefersTheControlsColour) {
    EXPECT_EQ(RealColor(0x0003, "", "EditBack"), 0x0003);
    EXPECT_EQ(RealColor(0x0003, "dark", "EditBack"), 0x0003);  // no lookup at all
    EXPECT_EQ(RealColor(0, "", "EditBack"), 0x0007);
}

TEST_F(ThemeTest, RealColorStopsOnAMissingId) {
    EXPECT_DEATH(RealColor(0, "dark", "EditBack"),
                 "Failed to load color value for dark\\.EditBack");
    EXPECT_DEATH(RealColor(0, "", "Nothing"), "Failed to load color value for Nothing");
}

}  // namespace
}  // namespace textui
