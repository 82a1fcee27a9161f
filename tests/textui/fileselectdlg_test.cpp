#include "textui/fileselectdlg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/screen.h"
#include "tests/support/temp_dir.h"
#include "textui/button.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/edit.h"
#include "textui/folder_list.h"
#include "textui/label.h"
#include "textui/listbox.h"

namespace textui {
namespace {

using Lines = std::vector<std::string>;
constexpr std::uint16_t KeyCtrlW = 23;

struct FileSelectFixture : ::testing::Test {
    test::Screen screen{80, 25};
    WindowPtr main = AddWindow(0, 0, 80, 25, "Main");
    kmtest::TempDir tmp;
    int closes = 0;

    void SetUp() override {
        for (const char* d : {"root/bin", "root/usr/lib", "sorted/b", "sorted/A"})
            std::filesystem::create_directories(tmp / d);
        kmtest::WriteFile(tmp / "sorted/c.txt", "");
        kmtest::WriteFile(tmp / "sorted/B.txt", "");
        kmtest::WriteFile(tmp / "root/readme", "");
    }
    std::shared_ptr<FileSelectDialog> Open(const std::string& start, bool folders, bool mustExist,
                                           const std::string& masks = "*") {
        auto d = CreateFileSelectDialog("Choose", masks, start, folders, mustExist,
                                        "Selected folder:", "OK", "Select", "Cancel");
        d->OnClose([this] { ++closes; });
        screen.Refresh();
        return d;
    }
    static Lines Listed(const FileSelectDialog& d) {
        Lines out;
        auto lb = d.List();
        for (int i = 0; i < lb->ItemCount(); ++i) out.push_back(lb->Item(i).first);
        return out;
    }
    void ClickOn(const ControlPtr& c) {
        const auto [x, y] = c->Pos();
        screen.Click(x + 1, y + 1);
    }
    bool IsOpen(const WindowPtr& w) const {
        const auto list = comp().getWindowList();
        return std::find(list.begin(), list.end(), w) != list.end();
    }
};

TEST_F(FileSelectFixture, ListsFoldersFirstInLowerCaseOrder) {
    auto d = Open(tmp / "sorted", false, false, "");
    EXPECT_EQ(Listed(*d), (Lines{"..", "A/", "b/", "B.txt", "c.txt"}));
    EXPECT_EQ(d->View->Title(), "Choose ()");
    EXPECT_EQ(d->CurrentDirLabel()->Title(), tmp / "sorted");
    // The first line is selected; ".." cannot be selected.
    EXPECT_EQ(d->List()->SelectedItem(), 0);
    EXPECT_FALSE(d->SelectButton()->Enabled());
    EXPECT_EQ(ActiveControl(d->View), d->List());
    auto masked = Open(tmp / "sorted", false, false, "c*,x:");
    EXPECT_EQ(Listed(*masked), (Lines{"..", "A/", "b/", "c.txt"}));
}

TEST_F(FileSelectFixture, FolderModeTypingSelectsAndChecksTheName) {
    auto d = Open(tmp / "root", true, true);
    EXPECT_EQ(Listed(*d), (Lines{"..", "bin/", "usr/"}));
    ActivateControl(d->View, d->NameField());
    screen.Text("us");
    EXPECT_EQ(d->List()->SelectedItemText(), "usr/");
    EXPECT_TRUE(d->OpenButton()->Enabled());
    EXPECT_FALSE(d->SelectButton()->Enabled());  // no exact match yet
    screen.Text("r");
    EXPECT_TRUE(d->SelectButton()->Enabled());
    screen.Text("/");
    EXPECT_TRUE(d->SelectButton()->Enabled());
    screen.Key(platform::KeyBackspace2);
    screen.Text("x");  // "usrx": nothing begins with it
    EXPECT_FALSE(d->SelectButton()->Enabled());
    screen.Key(platform::KeyBackspace2);
    EXPECT_TRUE(d->SelectButton()->Enabled());
    ClickOn(d->SelectButton());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(d->Selected());
    EXPECT_EQ(d->FilePath(), tmp / "root/usr");
    EXPECT_TRUE(d->Exists());
    EXPECT_EQ(d->Result(), 0);
    EXPECT_FALSE(IsOpen(d->View));
}

TEST_F(FileSelectFixture, ArrowsInTheFieldMoveTheSelection) {
    auto d = Open(tmp / "root", false, false);
    EXPECT_EQ(Listed(*d), (Lines{"..", "bin/", "usr/", "readme"}));
    ActivateControl(d->View, d->NameField());
    static const struct {
        std::uint16_t key;
        std::string selected, field;
    } steps[] = {
        {platform::KeyArrowDown, "bin/", ""},  // folders are not names outside folder mode
        {platform::KeyArrowDown, "usr/", ""},         {platform::KeyArrowDown, "readme", "readme"},
        {platform::KeyArrowDown, "readme", "readme"}, {platform::KeyArrowUp, "usr/", ""},
    };
    for (const auto& s : steps) {
        screen.Key(s.key);
        EXPECT_EQ(d->List()->SelectedItemText(), s.selected);
        EXPECT_EQ(d->NameField()->Title(), s.field);
    }
}

TEST_F(FileSelectFixture, BackspaceInTheListAndInTheField) {
    auto d = Open(tmp / "root/usr/lib", true, true);
    screen.Key(platform::KeyBackspace2);  // the list has the focus: up one folder
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr");
    EXPECT_EQ(Listed(*d), (Lines{"..", "lib/"}));
    // The heading shows the folder listed.
    EXPECT_EQ(d->CurrentDirLabel()->Title(), tmp / "root/usr");
    screen.Key(platform::KeyArrowDown);
    EXPECT_EQ(d->NameField()->Title(), "lib/");  // the highlighted entry's name
    screen.Key(platform::KeyEnter);              // into lib/
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr/lib");
    EXPECT_EQ(d->CurrentDirLabel()->Title(), tmp / "root/usr/lib");
    // The field follows the new folder's highlighted entry, "..": no name of the folder left.
    EXPECT_EQ(d->NameField()->Title(), "");
    ActivateControl(d->View, d->NameField());
    screen.Text("ab");
    screen.Key(platform::KeyBackspace);
    EXPECT_EQ(d->NameField()->Title(), "a");
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr/lib");
}

TEST_F(FileSelectFixture, TopOfTheTree) {
    auto d = Open("/", true, false);
    ASSERT_FALSE(Listed(*d).empty());
    EXPECT_NE(Listed(*d).front(), "..");
    screen.Key(platform::KeyBackspace2);
    EXPECT_EQ(d->CurrentPath(), "/");
}

TEST_F(FileSelectFixture, StartBelowMissingFolders) {
    auto d = Open(tmp / "root/missing/deeper", true, true);
    EXPECT_EQ(d->CurrentPath(), tmp / "root");
    EXPECT_EQ(Listed(*d), (Lines{"..", "bin/", "usr/"}));
}

TEST_F(FileSelectFixture, CancelAndClosing) {
    static const struct {
        const char* name;
        int how;  // 0 Cancel button, 1 the composer's close command, 2 removed by the program,
                  // 3 Esc (in the list), 4 Esc in the name field
        int result;
    } cases[] = {{"cancel", 0, 0},
                 {"esc", 3, 0},
                 {"esc in the field", 4, 0},
                 {"composer", 1, -1},
                 {"program", 2, -1}};
    for (const auto& c : cases) {
        closes = 0;
        auto d = Open(tmp / "root", true, true);
        if (c.how == 0) {
            ClickOn(d->CancelButton());
        } else if (c.how == 1) {
            screen.Key(KeyCtrlW);
            screen.Key(platform::KeyCtrlC);
        } else if (c.how == 2) {
            DestroyWindow(d->View);
        } else {
            if (c.how == 4) ActivateControl(d->View, d->NameField());
            screen.Key(platform::KeyEsc);
        }
        EXPECT_EQ(closes, 1) << c.name;
        EXPECT_FALSE(d->Selected()) << c.name;
        EXPECT_EQ(d->FilePath(), "") << c.name;
        EXPECT_EQ(d->Result(), c.result) << c.name;
        EXPECT_FALSE(IsOpen(d->View)) << c.name;
        // A late close notice changes nothing.
        Event close;
        close.Type = EventClose;
        EXPECT_TRUE(d->View->ProcessEvent(close)) << c.name;
        EXPECT_EQ(closes, 1) << c.name;
    }
    EXPECT_TRUE(IsOpen(main));
}

TEST_F(FileSelectFixture, SelectOfAMissingName) {
    auto d = Open(tmp / "root", false, false);
    ActivateControl(d->View, d->NameField());
    for (int i = 0; i < 3; ++i) screen.Key(platform::KeyArrowDown);  // to readme: Select enabled
    screen.Key(18);                                                  // Ctrl+R empties the field
    screen.Text("new.cfg");
    EXPECT_TRUE(d->SelectButton()->Enabled());  // must-exist is off
    ClickOn(d->SelectButton());
    EXPECT_EQ(d->FilePath(), tmp / "root/new.cfg");
    EXPECT_FALSE(d->Exists());
}

// Select takes the highlighted entry of the folder shown: a name the field held in the folder
// left behind is not taken. At the top of the tree there is no "..", so the first folder is
// highlighted at once and Select is enabled.
TEST_F(FileSelectFixture, SelectTakesTheHighlightedEntryAfterWalking) {
    std::filesystem::create_directories(tmp / "root/usr/zz-stale-name");
    auto d = Open(tmp / "root/usr", true, true);
    screen.Key(platform::KeyEnd);  // to zz-stale-name/: its name goes into the field
    EXPECT_EQ(d->NameField()->Title(), "zz-stale-name/");
    while (d->CurrentPath() != "/") {
        const std::string before = d->CurrentPath();
        screen.Key(platform::KeyBackspace2);
        ASSERT_NE(d->CurrentPath(), before);
    }
    const std::string first = FolderLines("/", {}, true).front();
    EXPECT_EQ(d->List()->SelectedItemText(), first);
    EXPECT_EQ(d->NameField()->Title(), first);  // a folder's name with its "/", as ever
    EXPECT_EQ(d->CurrentDirLabel()->Title(), "/");
    ASSERT_TRUE(d->SelectButton()->Enabled());
    ClickOn(d->SelectButton());
    EXPECT_TRUE(d->Selected());
    EXPECT_EQ(d->FilePath(), "/" + first.substr(0, first.size() - 1));
    EXPECT_TRUE(d->Exists());
}

// Keys as a person types them in the list: a name picks its entry, Enter twice goes down two
// folders (never straight back up), and a folder that cannot be read says so.
TEST_F(FileSelectFixture, TypingAndDoubleEnterInTheList) {
    std::filesystem::create_directories(tmp / "root/usr/lib/x");
    auto d = Open(tmp / "root", true, true);
    ASSERT_EQ(ActiveControl(d->View), d->List());
    screen.Text("us");
    EXPECT_EQ(d->List()->SelectedItemText(), "usr/");
    EXPECT_EQ(ActiveControl(d->View), d->List());
    screen.Key(platform::KeyEnter);
    screen.Key(platform::KeyEnter);
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr/lib");
    EXPECT_EQ(d->List()->SelectedItemText(), "x/");
    EXPECT_EQ(d->NameField()->Title(), "x/");
    screen.Key(platform::KeyEnter);  // into x, which has nothing but "..": nothing highlighted
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr/lib/x");
    EXPECT_EQ(d->List()->SelectedItem(), -1);
    screen.Key(platform::KeyEnter);  // does not go back up
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr/lib/x");
    EXPECT_TRUE(d->SelectButton()->Enabled());

    screen.Key(platform::KeyBackspace2);
    screen.Key(platform::KeyBackspace2);
    screen.Key(platform::KeyBackspace2);
    ASSERT_EQ(d->CurrentPath(), tmp / "root");
    screen.Text("b");
    ASSERT_EQ(d->List()->SelectedItemText(), "bin/");
    std::filesystem::remove_all(tmp / "root/bin");  // gone after the listing
    screen.Key(platform::KeyEnter);
    EXPECT_EQ(d->CurrentDirLabel()->Title(),
              tmp / "root/bin" + ": cannot be read: No such file or directory");
}

// Moving the highlight by the scroll bar's track reports nothing, so the field keeps the name
// it had: Select still takes the highlighted entry.
TEST_F(FileSelectFixture, SelectTakesTheHighlightedEntryOverAnOldName) {
    for (int i = 0; i < 30; ++i)
        std::filesystem::create_directories(tmp / ("many/d" + std::to_string(10 + i)));
    auto d = Open(tmp / "many", true, true);
    screen.Key(platform::KeyArrowDown);
    EXPECT_EQ(d->NameField()->Title(), "d10/");
    const auto [lx, ly] = d->List()->Pos();
    const auto [lw, lh] = d->List()->Size();
    screen.Click(lx + lw - 1, ly + lh - 3);  // on the track, near its end
    const std::string highlighted = d->List()->SelectedItemText();
    ASSERT_NE(highlighted, "d10/");
    EXPECT_EQ(d->NameField()->Title(), "d10/");
    ClickOn(d->SelectButton());
    EXPECT_EQ(d->FilePath(), tmp / ("many/" + highlighted.substr(0, highlighted.size() - 1)));
}

// Typing selects the first entry that begins with the text, also when the highlighted one
// begins with it too.
TEST_F(FileSelectFixture, TypingSelectsTheFirstEntryThatBeginsWithTheText) {
    std::filesystem::create_directories(tmp / "root/boot");
    auto d = Open(tmp / "root", true, true);
    EXPECT_EQ(Listed(*d), (Lines{"..", "bin/", "boot/", "usr/"}));
    screen.Key(platform::KeyArrowDown);
    screen.Key(platform::KeyArrowDown);
    EXPECT_EQ(d->List()->SelectedItemText(), "boot/");
    ActivateControl(d->View, d->NameField());
    screen.Key(18);  // Ctrl+R
    screen.Text("b");
    EXPECT_EQ(d->List()->SelectedItemText(), "bin/");
    screen.Text("o");
    EXPECT_EQ(d->List()->SelectedItemText(), "boot/");
}

// Names come from the disk: they are shown as they are, never read as colour markup, and a
// name that is not UTF-8 goes through the list, the field and FilePath byte for byte.
TEST_F(FileSelectFixture, NamesAreShownLiterallyAndKeptByteForByte) {
    std::filesystem::create_directories(tmp / "odd/<b:red>x");
    std::filesystem::create_directories(tmp / "odd/caf\xE9");
    auto d = Open(tmp / "odd", true, true);
    EXPECT_EQ(Listed(*d), (Lines{"..", "<b:red>x/", "caf\xE9/"}));
    const auto [lx, ly] = d->List()->Pos();
    EXPECT_EQ(screen.Rows(lx, ly + 1, 10, 2), (Lines{"<b:red>x/ ", "caf?/     "}));
    EXPECT_NE(screen.Bg(lx, ly + 1), platform::ColorRed);
    screen.Key(platform::KeyArrowDown);
    screen.Key(platform::KeyArrowDown);
    EXPECT_EQ(d->NameField()->Title(), "caf\xE9/");
    const auto [ex, ey] = d->NameField()->Pos();
    EXPECT_EQ(screen.Rows(ex, ey, 6, 1)[0], "caf?/ ");
    ASSERT_TRUE(d->SelectButton()->Enabled());
    ClickOn(d->SelectButton());
    EXPECT_EQ(d->FilePath(), tmp / "odd/caf\xE9");
    EXPECT_TRUE(d->Exists());
}

// A long folder name cut by the list keeps its "/".
TEST_F(FileSelectFixture, ACutFolderNameKeepsItsSlash) {
    const std::string name(70, 'n');
    std::filesystem::create_directories(tmp / ("long/" + name));
    auto d = Open(tmp / "long", true, true);
    const auto [lx, ly] = d->List()->Pos();
    const auto [lw, lh] = d->List()->Size();
    const std::string row = screen.Rows(lx, ly + 1, lw - 1, 1)[0];
    EXPECT_EQ(row, std::string(static_cast<std::size_t>(lw - 2), 'n') + "/");
}

// From the relative start folder "..", going up reaches the parent of the working folder's
// parent: the dialog works on the absolute path.
TEST_F(FileSelectFixture, GoingUpFromARelativeStart) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(tmp / "root/usr/lib");
    auto d = Open("..", true, true);
    std::filesystem::current_path(before);
    EXPECT_EQ(d->CurrentPath(), tmp / "root/usr");
    EXPECT_EQ(Listed(*d), (Lines{"..", "lib/"}));
    screen.Key(platform::KeyBackspace2);
    EXPECT_EQ(d->CurrentPath(), tmp / "root");
    EXPECT_EQ(Listed(*d), (Lines{"..", "bin/", "usr/"}));
}

// The installer's dialog at 80x24: on the screen, centred, with its name field.
TEST(FileSelectConsoleTest, TheDialogFitsTheConsole) {
    kmtest::TempDir tmp;
    for (const char* d : {"bin", "etc", "lib", "local", "share"})
        std::filesystem::create_directories(tmp / d);
    test::Screen screen(80, 24);
    auto main = AddWindow(0, 0, 80, 24, "Main");
    auto d = CreateFileSelectDialog("Destination Folder", "*", tmp.Path(), true, true,
                                    "Selected folder:", "OK", "Select", "Cancel");
    screen.Refresh();
    std::string heading = tmp.Path();
    if (heading.size() > 60) heading = heading.substr(heading.size() - 60);
    heading.resize(60, ' ');
    EXPECT_EQ(
        screen.Rows(),
        (Lines{
            "+[_^]-Main-------------------------------------------------------------------[X]",
            "|        +[_^]=Destination Folder (*)===============================[X]        |",
            "|        |" + heading + "|        |",
            "|        |                                                            |        |",
            "|        | ..                                            ^            |        |",
            "|        | bin/                                          O            |        |",
            "|        | etc/                                          |    OK      |        |",
            "|        | lib/                                          |            |        |",
            "|        | local/                                        |            |        |",
            "|        | share/                                        |            |        |",
            "|        |                                               |  Select    |        |",
            "|        |                                               |            |        |",
            "|        |                                               |            |        |",
            "|        |                                               |            |        |",
            "|        |                                               |  Cancel    |        |",
            "|        |                                               |            |        |",
            "|        |                                               |            |        |",
            "|        |                                               v            |        |",
            "|        |                                                            |        |",
            "|        | Selected folder:                                           |        |",
            "|        |                                                            |        |",
            "|        +============================================================+        |",
            "|                                                                              |",
            "+------------------------------------------------------------------------------+",
        }));
    // Shorter consoles: the whole dialog stays on the screen, its name field included.
    for (const int height : {22, 20}) {
        test::Screen small(80, height);
        AddWindow(0, 0, 80, height, "Main");
        auto s = CreateFileSelectDialog("Destination Folder", "*", tmp.Path(), true, true,
                                        "Selected folder:", "OK", "Select", "Cancel");
        const auto [x, y] = s->View->Pos();
        const auto [w, h] = s->View->Size();
        EXPECT_GE(y, 0) << height;
        EXPECT_LE(y + h, height) << height;
        const auto [fx, fy] = s->NameField()->Pos();
        EXPECT_LT(fy, y + h - 1) << height;
        EXPECT_GE(x, 0) << height;
        EXPECT_LE(x + w, 80) << height;
    }
}

}  // namespace
}  // namespace textui
