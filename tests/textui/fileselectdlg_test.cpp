#include "textui/fileselectdlg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/screen.h"
#include "tests/support/temp_dir.h"
#include "textui/button.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/edit.h"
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
        int how;  // 0 Cancel button, 1 the composer's close command, 2 removed by the program
        int result;
    } cases[] = {{"cancel", 0, 0}, {"composer", 1, -1}, {"program", 2, -1}};
    for (const auto& c : cases) {
        closes = 0;
        auto d = Open(tmp / "root", true, true);
        if (c.how == 0) {
            ClickOn(d->CancelButton());
        } else if (c.how == 1) {
            screen.Key(KeyCtrlW);
            screen.Key(platform::KeyCtrlC);
        } else {
            DestroyWindow(d->View);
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

}  // namespace
}  // namespace textui
