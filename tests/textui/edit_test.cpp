/*
 * Checks a one-line text entry field by what it draws, the text it holds and the change notices it
 * sends. The fixture puts a focused field on a small test screen; tests send keys, pastes or
 * direct calls, then compare screen cells, title, cursor and recorded texts. For the clipboard, a
 * shell script on a substituted search path plays the clipboard program and a file holds its
 * content. The last test needs no screen and checks sizes and scroll offset alone.
 */
#include "textui/edit.h"

#include <gtest/gtest.h>

#include "tests/support/search_path.h"
#include "tests/textui/control_host.h"

namespace textui {
namespace {

using Rows = std::vector<std::string>;

// Members are built in declaration order, so host must stay above ed, whose creation uses
// host.root. Nine characters in ten cells leave one for the cursor, so a single further character
// starts the scrolling.
struct EditFixture : ::testing::Test {
    test::Host host{30, 3};
    std::shared_ptr<EditField> ed = CreateEditField(host.root, 10, "abcdefghi", 0);
    std::vector<std::string> changes;
    void SetUp() override {
        host.Place(ed, 0, 0, 10, 1);
        // Registered after the field got its first text, so changes begins with the first edit or
        // SetTitle. Each entry is the whole new text.
        ed->OnChange([this](const Event& ev) { changes.push_back(ev.Msg); });
        host.Focus(ed);
    }
    // Reads the screen, not the field: after a direct call on ed, such as SetTitle, the tests call
    // host.Refresh() before this.
    std::string Shown() const { return host.Rows(0, 0, 10, 1)[0]; }
    int CursorColumn() const { return host.screen.term->CursorX(); }
};

TEST_F(EditFixture, ScrollingThroughKeys) {
    EXPECT_EQ(Shown(), "abcdefghi ");
    EXPECT_EQ(CursorColumn(), 9);
    EXPECT_TRUE(host.Char(U'j'));
    // Ten characters and the cursor need eleven cells, and the left marker takes one more, so two
    // characters leave the view: marker, c to j, blank cell for the cursor.
    EXPECT_EQ(Shown(), "<cdefghij ");
    EXPECT_EQ(CursorColumn(), 9);
    ed->SetTitle("abcdefghijklmnopqrst");
    host.Refresh();
    EXPECT_EQ(Shown(), "<mnopqrst ");
    EXPECT_EQ(ed->CursorPos(), 20);
    // The index of the first character shown: 20 - 12 = 8 characters, plus marker and cursor cell,
    // fill the ten cells.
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
    // What the field shows after each Backspace: as much of the text as fits before the
    // cursor, never the left marker alone.
    static const char* const shown[] = {
        "<lmnopqrs ", "<klmnopqr ", "<jklmnopq ", "<ijklmnop ", "<hijklmno ", "<ghijklmn ",
        "<fghijklm ", "<efghijkl ", "<defghijk ", "<cdefghij ", "abcdefghi ",
    };
    // The first Backspace leaves 19 characters, shown from index 11. The eleventh leaves nine,
    // which fit beside the cursor, so the marker goes.
    for (const char* want : shown) {
        EXPECT_TRUE(host.Key(platform::KeyBackspace2));
        EXPECT_EQ(Shown(), want);
        EXPECT_EQ(CursorColumn(), 9) << want;
    }
    EXPECT_EQ(ed->Title(), "abcdefghi");
}

// A Han character takes two cells: the field shows every character of the path.
TEST_F(EditFixture, HanCharactersTakeTwoCells) {
    // Three characters of two cells each follow the five of "/opt/", at columns 5, 7 and 9; the
    // cursor column 13 counts cells, not bytes or characters.
    auto wide = CreateEditField(host.root, 20, "/opt/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/x", 0);
    host.Place(wide, 0, 1, 20, 1);
    host.Focus(wide);
    const auto at = [&](int x) { return host.screen.At(x, 1).ch; };
    EXPECT_EQ(host.Rows(0, 1, 5, 1)[0], "/opt/");
    EXPECT_EQ(at(5), U'\u65E5');
    EXPECT_EQ(at(7), U'\u672C');
    EXPECT_EQ(at(9), U'\u8A9E');
    EXPECT_EQ(at(11), U'/');
    EXPECT_EQ(at(12), U'x');
    EXPECT_EQ(CursorColumn(), 13);
}

// A name that is not UTF-8 goes in and out of the field byte for byte and shows "?".
TEST_F(EditFixture, BytesThatAreNotUtf8AreKept) {
    ed->SetTitle("caf\xE9");
    EXPECT_EQ(ed->Title(), "caf\xE9");
    EXPECT_EQ(changes.back(), "caf\xE9");
    host.Refresh();
    EXPECT_EQ(Shown(), "caf?      ");
    EXPECT_TRUE(host.Char(U'/'));
    EXPECT_EQ(ed->Title(), "caf\xE9/");
}

// The steps share one field, each starting from the text and cursor the last one left, so their
// order matters.
TEST_F(EditFixture, BackspaceAndDeleteAtTheEdges) {
    ed->SetTitle("abc");
    static const struct {
        std::uint16_t key;
        const char* text;
        int cursor;
    } steps[] = {
        {platform::KeyDelete, "abc", 3},  // at the end: nothing
        {platform::KeyHome, "abc", 0},
        {platform::KeyBackspace, "abc", 0},  // at 0: nothing
        {platform::KeyDelete, "bc", 0},      // under the cursor; the cursor stays
        {platform::KeyArrowRight, "bc", 1},
        {platform::KeyBackspace2, "c", 0},  // at 1: the first character
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(host.Key(s.key)) << s.key;
        EXPECT_EQ(ed->Title(), s.text) << s.key;
        EXPECT_EQ(ed->CursorPos(), s.cursor) << s.key;
    }
    // SetTitle and the two keys that removed something; a key that changes nothing sends no
    // notice, though it counts as used.
    EXPECT_EQ(changes, (Rows{"abc", "bc", "c"}));
}

TEST_F(EditFixture, KeysTheFieldLeavesAlone) {
    for (std::uint16_t k :
         {platform::KeyEnter, platform::KeyTab, platform::KeyEsc, platform::KeyArrowUp,
          platform::KeyArrowDown, platform::KeyPgdn, platform::KeyF1})
        EXPECT_FALSE(host.Key(k)) << k;
    EXPECT_EQ(ed->Title(), "abcdefghi");
}

TEST_F(EditFixture, KeyPressHandlerComesFirst) {
    std::vector<std::int32_t> seen;
    // Returning true keeps the character from the field, false lets it through: x is seen but not
    // inserted.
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
    for (std::uint16_t k :
         {std::uint16_t(18), std::uint16_t(22), std::uint16_t(platform::KeySpace),
          std::uint16_t(platform::KeyBackspace), std::uint16_t(platform::KeyDelete)})
        EXPECT_TRUE(host.Key(k)) << k;
    // The loop ran with the cursor at the end, where Delete has nothing to remove; after Home it
    // would have.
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
    // With -in among its arguments the script saves its input to the store, otherwise it prints
    // the store. cat has a full path because the search path is replaced.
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

TEST_F(EditFixture, PasteWithoutAClipboardProgramChangesNothing) {
    kmtest::SubstitutePath path;  // nothing on the search path
    // Both keys still count as used, and a failed paste must not pass for an empty one, which
    // would clear the text.
    EXPECT_TRUE(host.Key(platform::KeyCtrlC));
    EXPECT_TRUE(host.Key(22));
    EXPECT_EQ(ed->Title(), "abcdefghi");
    EXPECT_EQ(ed->CursorPos(), 9);
    EXPECT_EQ(changes, Rows{});
}

// A one-line field takes the first line of a pasted text.
TEST_F(EditFixture, PastedLineBreaksStayOut) {
    kmtest::SubstitutePath path;
    const std::string store = path.Dir() / "store";
    path.AddProgram("xclip", "exec /bin/cat " + store);
    // Leading breaks are skipped and the next one ends the text, a lone carriage return included.
    // A paste of only a break empties the field, since this paste replaces everything.
    static const struct {
        const char* pasted;
        const char* taken;
    } cases[] = {
        {"/opt/km\n", "/opt/km"},
        {"/opt/km\r\n", "/opt/km"},
        {"\n\n/opt/km\nrm -rf /\n", "/opt/km"},
        {"a\rb", "a"},
        {"\n", ""},
    };
    for (const auto& c : cases) {
        kmtest::WriteFile(store, c.pasted);
        EXPECT_TRUE(host.Key(22));
        EXPECT_EQ(ed->Title(), c.taken) << c.pasted;
    }
}

// Text pasted in the terminal goes in at the insertion point: its first line, no control
// character, within the length limit; nothing of it is a key.
TEST_F(EditFixture, TerminalPasteInsertsTheFirstLine) {
    // A limit of 0 means none. In the second case the leading break is skipped, tab and escape
    // drop out and the next return ends the line, leaving /xy. In the last, nine characters under
    // a limit of 12 leave room for 123.
    static const struct {
        const char* pasted;
        int maxWidth;
        const char* taken;
    } cases[] = {
        {"/opt/km\n", 0, "abc/opt/kmdefghi"},
        {"\r\n/x\ty\x1b\rrm -rf /\r", 0, "abc/xydefghi"},
        {"\n", 0, "abcdefghi"},
        {"123456", 12, "abc123defghi"},
    };
    for (const auto& c : cases) {
        ed->SetTitle("abcdefghi");
        ed->SetMaxWidth(c.maxWidth);
        // SetTitle leaves the cursor at the end, 9; six steps left put it at 3, before d.
        for (int i = 0; i < 6; ++i) host.Key(platform::KeyArrowLeft);
        Event paste = test::Screen::KeyEvent(platform::KeyPaste, 0);
        paste.Msg = c.pasted;
        EXPECT_TRUE(host.Send(paste)) << c.pasted;
        EXPECT_EQ(ed->Title(), c.taken) << c.pasted;
    }
    ed->SetReadOnly(true);
    Event paste = test::Screen::KeyEvent(platform::KeyPaste, 0);
    paste.Msg = "zz";
    host.Send(paste);
    EXPECT_EQ(ed->Title(), "abc123defghi");
}

// An Esc followed quickly by a letter arrives as Alt with the letter: no text.
TEST_F(EditFixture, KeysWithAltAreNoText) {
    Event alt = test::Screen::KeyEvent(0, U'x');
    alt.Mod = ModifierAlt;
    EXPECT_FALSE(host.Send(alt));
    alt = test::Screen::KeyEvent(platform::KeyBackspace2, 0);
    alt.Mod = ModifierAlt;
    EXPECT_FALSE(host.Send(alt));
    EXPECT_EQ(ed->Title(), "abcdefghi");
    EXPECT_TRUE(changes.empty());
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
    // A width of -1 gives the text's length plus a cell for the cursor: 3 + 1 = 4.
    EXPECT_EQ(ed->Size(), std::make_pair(4, 1));
    EXPECT_EQ(ed->CursorPos(), 3);
    // A width of 1001 is refused and the old one stays; below, a height of 3 becomes 1 while the
    // width is taken.
    ed->SetSize(1001, 1);
    EXPECT_EQ(ed->Size().first, 4);
    ed->SetSize(8, 3);
    EXPECT_EQ(ed->Size(), std::make_pair(8, 1));
    auto longer = CreateEditField(nullptr, 10, "abcdefghijklmnopqrst", 0);
    EXPECT_EQ(longer->Offset(), 12);
}

}  // namespace
}  // namespace textui
