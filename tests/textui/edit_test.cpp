#include "textui/edit.h"

#include <gtest/gtest.h>

#include "tests/support/search_path.h"
#include "tests/textui/control_host.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

struct EditFixture : ::testing::Test {
    test::Host host{30, 3};
    std::shared_ptr<EditField> ed = CreateEditField(host.root, 10, "abcdefghi", 0);
    std::vector<std::string> changes;
    void SetUp() override {
        host.Place(ed, 0, 0, 10, 1);
        ed->OnChange([this](const Event& ev) { changes.push_back(ev.Msg); });
        host.Focus(ed);
    }
    std::string Shown() const { return host.Rows(0, 0, 10, 1)[0]; }
    int CursorColumn() const { return host.screen.term->CursorX(); }
};

TEST_F(EditFixture, ScrollingThroughKeys) {
    EXPECT_EQ(Shown(), "abcdefghi ");
    EXPECT_EQ(CursorColumn(), 9);
    EXPECT_TRUE(host.Char(U'j'));
    EXPECT_EQ(Shown(), "<cdefghij ");
    EXPECT_EQ(CursorColumn(), 9);
    ed->SetTitle("abcdefghijklmnopqrst");
    host.Refresh();
    EXPECT_EQ(Shown(), "<mnopqrst ");
    EXPECT_EQ(ed->CursorPos(), 20);
    EXPECT_EQ(ed->Offset(), 12);
    EXPECT_TRUE(host.Key(platform::KeyHome));
    EXPECT_EQ(Shown(), "abcdefghi>");
    EXPECT_EQ(CursorColumn(), 0);
    EXPECT_TRUE(host.Key(platform::KeyEnd));
    EXPECT_EQ(Shown(), "<mnopqrst ");
    EXPECT_EQ(changes, (Rows{"abcdefghij", "abcdefghijklmnopqrst"}));
}

TEST_F(EditFixture, BackspaceHeldOnALongText) {
    ed->SetTitle("abcdefghijklmnopqrst");
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(host.Key(platform::KeyBackspace2));
    // Eleven characters left; the view never reads past the end and the cursor stays inside.
    EXPECT_EQ(ed->Title(), "abcdefghijk");
    EXPECT_LE(ed->Offset(), ed->CursorPos());
    EXPECT_GE(CursorColumn(), 0);
    EXPECT_LT(CursorColumn(), 10);
    for (int i = 0; i < 2; ++i) host.Key(platform::KeyBackspace);
    EXPECT_EQ(Shown(), "abcdefghi ");
    EXPECT_EQ(CursorColumn(), 9);
}

TEST_F(EditFixture, BackspaceAndDeleteAtTheEdges) {
    ed->SetTitle("abc");
    static const struct {
        std::uint16_t key;
        const char* text;
        int cursor;
    } steps[] = {
        {platform::KeyDelete, "abc", 3},      // at the end: nothing
        {platform::KeyHome, "abc", 0},
        {platform::KeyBackspace, "abc", 0},   // at 0: nothing
        {platform::KeyDelete, "bc", 0},       // under the cursor; the cursor stays
        {platform::KeyArrowRight, "bc", 1},
        {platform::KeyBackspace2, "c", 0},    // at 1: the first character
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(host.Key(s.key)) << s.key;
        EXPECT_EQ(ed->Title(), s.text) << s.key;
        EXPECT_EQ(ed->CursorPos(), s.cursor) << s.key;
    }
    EXPECT_EQ(changes, (Rows{"abc", "bc", "c"}));
}

TEST_F(EditFixture, KeysTheFieldLeavesAlone) {
    for (std::uint16_t k : {platform::KeyEnter, platform::KeyTab, platform::KeyEsc,
                            platform::KeyArrowUp, platform::KeyArrowDown, platform::KeyPgdn,
                            platform::KeyF1})
        EXPECT_FALSE(host.Key(k)) << k;
    EXPECT_EQ(ed->Title(), "abcdefghi");
}

TEST_F(EditFixture, KeyPressHandlerComesFirst) {
    std::vector<std::int32_t> seen;
    ed->OnKeyPress([&](std::uint16_t, std::int32_t ch) {
        seen.push_back(ch);
        return ch == U'x';
    });
    EXPECT_TRUE(host.Char(U'x'));
    EXPECT_TRUE(host.Char(U'y'));
    EXPECT_EQ(ed->Title(), "abcdefghiy");
    EXPECT_EQ(seen, (std::vector<std::int32_t>{U'x', U'y'}));
}

TEST_F(EditFixture, MaximumWidthReadOnlyAndStars) {
    ed->SetTitle("abcd");
    ed->SetMaxWidth(5);
    host.Type("efg");
    EXPECT_EQ(ed->Title(), "abcde");
    EXPECT_TRUE(host.Char(U'h'));  // still used

    ed->SetReadOnly(true);
    for (std::uint16_t k : {std::uint16_t(18), std::uint16_t(22), std::uint16_t(platform::KeySpace),
                            std::uint16_t(platform::KeyBackspace), std::uint16_t(platform::KeyDelete)})
        EXPECT_TRUE(host.Key(k)) << k;
    host.Key(platform::KeyHome);
    host.Key(platform::KeyDelete);
    EXPECT_EQ(ed->Title(), "abcde");
    EXPECT_TRUE(host.Key(platform::KeyArrowRight));
    EXPECT_EQ(ed->CursorPos(), 1);

    ed->SetReadOnly(false);
    ed->SetShowStars(true);
    host.Refresh();
    EXPECT_EQ(Shown(), "*****     ");
}

TEST_F(EditFixture, ClipboardCopyAndPaste) {
    kmtest::SubstitutePath path;
    const std::string store = path.Dir() / "store";
    path.AddProgram("xclip", "for a in \"$@\"; do [ \"$a\" = -in ] && exec /bin/cat >" + store +
                                 "; done\nexec /bin/cat " + store);
    ed->SetMaxWidth(3);
    EXPECT_TRUE(host.Key(platform::KeyCtrlC));
    EXPECT_EQ(kmtest::ReadFile(store), "abcdefghi");
    kmtest::WriteFile(store, "/opt/kestrelmount");
    EXPECT_TRUE(host.Key(22));  // Ctrl+V replaces the whole text, past the length limit
    EXPECT_EQ(ed->Title(), "/opt/kestrelmount");
    EXPECT_EQ(ed->CursorPos(), 17);
    EXPECT_EQ(changes.back(), "/opt/kestrelmount");

    ed->SetShowStars(true);  // a hidden text is not copied
    kmtest::WriteFile(store, "kept");
    EXPECT_TRUE(host.Key(platform::KeyCtrlC));
    EXPECT_EQ(kmtest::ReadFile(store), "kept");
}

TEST_F(EditFixture, PasteWithoutAClipboardProgramEmptiesTheField) {
    kmtest::SubstitutePath path;  // nothing on the search path
    EXPECT_TRUE(host.Key(platform::KeyCtrlC));
    EXPECT_TRUE(host.Key(22));
    EXPECT_EQ(ed->Title(), "");
    EXPECT_EQ(ed->CursorPos(), 0);
    EXPECT_EQ(changes, (Rows{""}));
}

TEST_F(EditFixture, CursorFollowsTheFocus) {
    EXPECT_EQ(CursorColumn(), 9);
    auto other = CreateEditField(host.root, 5, "", 0);
    host.Place(other, 0, 1, 5, 1);
    host.Place(ed, 0, 0, 10, 1);
    host.Focus(other);
    EXPECT_EQ(host.screen.term->CursorY(), 1);
    EXPECT_EQ(CursorColumn(), 0);
    DeactivateControls(host.root);  // the focus leaves both fields
    host.Refresh();
    EXPECT_EQ(CursorColumn(), -1);
}

TEST(EditFieldTest, CreationAndSizes) {
    auto ed = CreateEditField(nullptr, -1, "abc", 0);
    EXPECT_EQ(ed->Size(), std::make_pair(4, 1));
    EXPECT_EQ(ed->CursorPos(), 3);
    ed->SetSize(1001, 1);
    EXPECT_EQ(ed->Size().first, 4);
    ed->SetSize(8, 3);
    EXPECT_EQ(ed->Size(), std::make_pair(8, 1));
    auto longer = CreateEditField(nullptr, 10, "abcdefghijklmnopqrst", 0);
    EXPECT_EQ(longer->Offset(), 12);
}

}  // namespace
}  // namespace textui
