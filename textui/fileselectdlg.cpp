#include "textui/fileselectdlg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "textui/button.h"
#include "textui/canvas.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/edit.h"
#include "textui/folder_list.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/listbox.h"

namespace textui {

namespace {

// The screen height from which the dialog has its blank rows around the list and the buttons.
constexpr int kFullHeight = 21;

}  // namespace

namespace detail {

// Everything the dialog's handlers share. Controls and the window are held weakly: the window
// (kept by the composer while open) holds the handlers, which hold this.
struct FileSelectState {
    DialogEnd end;
    std::vector<std::string> fileMasks;
    bool mustExist = false;
    bool selectDir = false;
    std::string currPath;     // the loop thread's
    std::string typedInList;  // what was typed while the list had the focus

    std::weak_ptr<Window> view;
    std::weak_ptr<ListBox> listBox;
    std::weak_ptr<EditField> edFile;
    std::weak_ptr<Label> curDir;
    std::weak_ptr<Button> btnOpen, btnSelect, btnCancel;

    mutable std::mutex mtx;  // guards the outcome below
    bool selected = false;
    std::string filePath;
    bool exists = false;

    static bool IsFolder(const std::string& entry) { return !entry.empty() && entry.back() == '/'; }

    // False when the folder cannot be read; the heading then says so.
    bool populateFiles() {
        auto lb = listBox.lock();
        if (!lb) return true;
        lb->Clear();
        int err = 0;
        for (std::string& line : FolderLines(currPath, fileMasks, selectDir, &err))
            lb->AddItem(std::move(line));
        if (auto heading = curDir.lock()) {
            heading->SetTitle(err == 0 ? currPath
                                       : currPath + ": cannot be read: " + std::strerror(err));
        }
        return err == 0;
    }
    void selectFirst() {
        auto lb = listBox.lock();
        auto sel = btnSelect.lock();
        if (!lb || !sel) return;
        lb->SelectItem(0);
        sel->SetEnabled(lb->SelectedItemText() != "..");
    }
    // A new folder: its entries, the first one highlighted, the name field and the heading in
    // step with it, so that nothing of the folder left behind can be selected. A folder just
    // entered highlights its first entry after "..", or nothing, so that a second Enter does not
    // lead straight back up.
    void showFolder(bool entered) {
        typedInList.clear();
        populateFiles();
        auto lb = listBox.lock();
        if (!lb) return;
        if (!entered || lb->ItemCount() == 0 || lb->Item(0).first != "..") {
            lb->SelectItem(0);
            updateEditBox();
            selectFirst();
        } else {
            // Nothing highlighted when the folder shows nothing but "..": Select then takes
            // the folder itself.
            if (lb->SelectItem(1)) {
                Event ev;
                ev.Msg = lb->SelectedItemText();
                onListReport(ev);
            } else {
                updateEditBox();
                if (auto sel = btnSelect.lock()) sel->SetEnabled(selectDir);
                if (auto open = btnOpen.lock()) open->SetEnabled(false);
            }
        }
    }
    void pathUp() {
        std::string up = platform::path::Parent(currPath);
        if (up == currPath) return;
        currPath = std::move(up);
        showFolder(false);
    }
    void pathDown(const std::string& dir) {
        currPath = platform::path::Join(currPath, dir);
        showFolder(true);
    }
    // The line that names the text exactly (ignoring case and a folder's "/"), -1 when none.
    int findName(const std::string& lowerName) const {
        auto lb = listBox.lock();
        if (!lb || lowerName.empty()) return -1;
        for (int i = 0, n = lb->ItemCount(); i < n; ++i) {
            const std::string item = platform::ToLower(lb->Item(i).first);
            if (item == lowerName || item == lowerName + "/") return i;
        }
        return -1;
    }
    void updateEditBox() {
        auto lb = listBox.lock();
        auto ed = edFile.lock();
        if (!lb || !ed) return;
        const std::string sel = lb->SelectedItemText();
        if (lb->SelectedItem() < 0 || sel == ".." || (IsFolder(sel) && !selectDir))
            ed->Clear();
        else
            ed->SetTitle(sel);  // a folder with its "/", as the list's report gives it
    }

    void onOpen() {
        auto lb = listBox.lock();
        if (!lb) return;
        const std::string sel = lb->SelectedItemText();
        if (sel == "..")
            pathUp();
        else if (IsFolder(sel))
            pathDown(sel);
    }
    bool onListKey(std::uint16_t key) {
        auto lb = listBox.lock();
        if (!lb) return false;
        if (key != 0) typedInList.clear();  // any other key starts a new name
        if (key == platform::KeyBackspace || key == platform::KeyBackspace2) {
            pathUp();
            return true;
        }
        if (key == platform::KeyEnter) {
            const std::string sel = lb->SelectedItemText();
            if (sel == "..") {
                pathUp();
                return true;
            }
            if (IsFolder(sel)) {
                pathDown(sel);
                return true;
            }
        }
        return false;
    }
    // Typing while the list has the focus picks an entry as typing in the name field does.
    bool onListTyping(const Event& ev) {
        auto lb = listBox.lock();
        auto ed = edFile.lock();
        if (!lb || !ed || !lb->Active() || ev.Type != EventKey || ev.Key != 0 || ev.Ch <= 0x20 ||
            (ev.Mod & ModifierAlt))
            return false;
        platform::utf8::Append(typedInList, static_cast<char32_t>(ev.Ch));
        ed->SetTitle(typedInList);
        return true;
    }
    bool onEditKey(std::uint16_t key) {
        auto lb = listBox.lock();
        if (!lb) return false;
        const int sel = lb->SelectedItem();
        if (key == platform::KeyArrowUp) {
            if (sel > 0) {
                lb->SelectItem(sel - 1);
                updateEditBox();
            }
            return true;
        }
        if (key == platform::KeyArrowDown) {
            if (sel < lb->ItemCount() - 1) {
                lb->SelectItem(sel + 1);
                updateEditBox();
            }
            return true;
        }
        return false;
    }
    void onListReport(const Event& ev) {
        auto open = btnOpen.lock();
        auto sel = btnSelect.lock();
        auto ed = edFile.lock();
        if (!open || !sel || !ed) return;
        if (ev.Msg == "..") {
            sel->SetEnabled(false);
            open->SetEnabled(true);
            return;
        }
        if (IsFolder(ev.Msg)) {
            open->SetEnabled(true);
            if (!selectDir) {
                sel->SetEnabled(false);
                return;
            }
        } else {
            open->SetEnabled(false);
        }
        sel->SetEnabled(true);
        ed->SetTitle(ev.Msg);
    }
    void onEditChange(const Event& ev) {
        auto lb = listBox.lock();
        auto open = btnOpen.lock();
        auto sel = btnSelect.lock();
        if (!lb || !open || !sel) return;
        const std::string typed = platform::ToLower(ev.Msg);
        std::string candidate = lb->SelectedItemText();
        const std::string current = platform::ToLower(candidate);
        // The entry of that name, else the first entry that begins with the text; an empty
        // field moves nothing.
        if (!typed.empty() && current != typed && current != typed + "/") {
            int found = findName(typed);
            if (found < 0) found = lb->PartialFindItem(ev.Msg, false);
            if (found < 0) {
                if (mustExist) sel->SetEnabled(false);
                return;
            }
            candidate = lb->Item(found).first;
            lb->SelectItem(found);
        }
        const std::string lower = platform::ToLower(candidate);
        const bool match = lower == typed || lower == typed + "/";
        const bool folder = IsFolder(candidate);
        open->SetEnabled(folder || candidate == "..");
        if (folder)
            sel->SetEnabled(selectDir && (match || !mustExist));
        else
            sel->SetEnabled(match || !mustExist);
    }
    void onSelect() {
        std::function<void()> notify;
        // Ended first: the window's close notice during the removal then only agrees.
        if (!end.End(0, &notify)) return;
        if (auto v = view.lock()) DestroyWindow(v);
        auto lb = listBox.lock();
        auto ed = edFile.lock();
        // The highlighted entry of the folder shown; the field's text only when it names no
        // entry of the list (a new name, where the list need not hold it).
        const std::string highlighted = lb ? lb->SelectedItemText() : "";
        const std::string typed = ed ? ed->Title() : "";
        std::string path = platform::path::Join(currPath, highlighted);
        if (!typed.empty() && (highlighted.empty() || findName(platform::ToLower(typed)) < 0))
            path = platform::path::Join(currPath, typed);
        struct stat st {};
        const bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
        {
            std::lock_guard lock(mtx);
            selected = true;
            filePath = std::move(path);
            exists = !missing;
        }
        if (notify) notify();
    }
    void onCancel() {
        std::function<void()> notify;
        if (!end.End(0, &notify)) return;
        if (auto v = view.lock()) DestroyWindow(v);
        {
            std::lock_guard lock(mtx);
            selected = false;
        }
        if (notify) notify();
    }
    bool onWindowClose(const Event& ev) {
        std::function<void()> notify;
        if (!end.End(-1, &notify)) return true;  // Select or Cancel is removing it
        // X = 1: the composer's own closing, which removes the window after this answer.
        if (ev.X != 1) {
            if (auto v = view.lock()) DestroyWindow(v);
        }
        if (notify) notify();
        return true;
    }
};

}  // namespace detail

std::shared_ptr<FileSelectDialog> CreateFileSelectDialog(
    const std::string& title, const std::string& fileMasks, const std::string& initPath,
    bool selectDir, bool mustExist, const std::string& strSelObj, const std::string& strOpenBtn,
    const std::string& strSelBtn, const std::string& strCancelBtn) {
    auto dlg = std::make_shared<FileSelectDialog>();
    auto st = std::make_shared<detail::FileSelectState>();
    dlg->st = st;
    st->selectDir = selectDir;
    st->mustExist = mustExist;
    st->fileMasks = SplitMasks(fileMasks);
    auto orDefault = [](const std::string& s, const char* d) { return s.empty() ? d : s; };

    dlg->View = AddWindow(10, 4, 20, 16, title + " (" + fileMasks + ")");
    const WindowPtr view = dlg->View;
    st->view = view;

    BeginUpdate();
    view->SetModal(true);
    view->SetPack(PackVertical);
    st->currPath = DetectPath(initPath);
    const auto [tw, th] = canvas.ScreenSize();
    // On a short screen the blank rows around the list and the buttons go first.
    const std::int32_t padY = th < kFullHeight ? 0 : 1;

    auto curDir = CreateLabel(view, -1, -1, "", -1);
    curDir->SetTextDisplay(AlignRight);
    curDir->SetLiteral(true);
    auto listFrame = CreateFrame(view, 1, 1, BorderBlank, 1);
    listFrame->SetPack(PackHorizontal);
    listFrame->SetPaddings(1, padY);
    auto lb = CreateListBox(listFrame, 16, std::max(1, th - 20), 1);
    lb->Literal = true;  // names from the disk, not markup
    auto buttonFrame = CreateFrame(listFrame, 1, 1, BorderBlank, 0);
    buttonFrame->SetPack(PackVertical);
    buttonFrame->SetPaddings(1, padY);
    auto open = CreateButton(buttonFrame, 9, -1, orDefault(strOpenBtn, "Open"), 0);
    auto select = CreateButton(buttonFrame, 9, -1, orDefault(strSelBtn, "Select"), 0);
    auto cancel = CreateButton(buttonFrame, 9, -1, orDefault(strCancelBtn, "Cancel"), 0);
    auto nameFrame = CreateFrame(view, 1, 1, BorderBlank, 0);
    nameFrame->SetPack(PackVertical);
    nameFrame->SetPaddings(1, 0);
    CreateLabel(nameFrame, 9, 1, orDefault(strSelObj, "Selected object:"), 1);
    auto ed = CreateEditField(nameFrame, std::max(1, tw - 22), "", 1);
    st->listBox = lb;
    st->edFile = ed;
    st->curDir = curDir;
    st->btnOpen = open;
    st->btnSelect = select;
    st->btnCancel = cancel;

    cancel->OnClick([st](const Event&) { st->onCancel(); });
    select->OnClick([st](const Event&) { st->onSelect(); });
    view->OnClose([st](const Event& ev) { return st->onWindowClose(ev); });
    lb->OnSelectItem([st](const Event& ev) { st->onListReport(ev); });
    open->OnClick([st](const Event&) { st->onOpen(); });
    ed->OnChange([st](const Event& ev) { st->onEditChange(ev); });
    ed->OnKeyPress([st](std::uint16_t key, std::int32_t) { return st->onEditKey(key); });
    lb->OnKeyPress([st](std::uint16_t key) { return st->onListKey(key); });

    // Esc is the Cancel button.
    view->OnKeyDown([st](const Event& ev, const std::any&) {
        if (ev.Key == platform::KeyEsc) {
            st->onCancel();
            return true;
        }
        return st->onListTyping(ev);
    });

    // The heading shows the folder being listed.
    curDir->SetTitle(st->currPath);
    st->populateFiles();
    st->selectFirst();
    ActivateControl(view, lb);
    // Centred like every box at the size its content needs, and kept on the screen.
    const auto [w, h] = view->Size();
    const auto [x, y] = CentredPlace(w, h);
    view->SetPos(x, y);
    view->PlaceChildren();
    view->SetCentred(true);
    EndUpdate();
    FitToScreen(view);
    return dlg;
}

bool FileSelectDialog::Selected() const {
    std::lock_guard lock(st->mtx);
    return st->selected;
}
std::string FileSelectDialog::FilePath() const {
    std::lock_guard lock(st->mtx);
    return st->filePath;
}
bool FileSelectDialog::Exists() const {
    std::lock_guard lock(st->mtx);
    return st->exists;
}
int FileSelectDialog::Result() const {
    return st->end.Result();
}
void FileSelectDialog::OnClose(std::function<void()> fn) {
    st->end.OnClose(std::move(fn));
}
std::shared_ptr<ListBox> FileSelectDialog::List() const {
    return st->listBox.lock();
}
std::shared_ptr<EditField> FileSelectDialog::NameField() const {
    return st->edFile.lock();
}
std::shared_ptr<Button> FileSelectDialog::OpenButton() const {
    return st->btnOpen.lock();
}
std::shared_ptr<Button> FileSelectDialog::SelectButton() const {
    return st->btnSelect.lock();
}
std::shared_ptr<Button> FileSelectDialog::CancelButton() const {
    return st->btnCancel.lock();
}
std::shared_ptr<Label> FileSelectDialog::CurrentDirLabel() const {
    return st->curDir.lock();
}
std::string FileSelectDialog::CurrentPath() const {
    return st->currPath;
}

}  // namespace textui
