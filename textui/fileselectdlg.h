#pragma once
// The modal chooser for a file or a folder: one folder's entries in a list (folders first with a
// trailing "/", ".." to go up), an edit field for the name with incremental search in the list,
// and the open, select and cancel buttons. It returns at once; the owner reacts in its close
// callback, which runs exactly once, after Select, Cancel or the closing of the window.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "textui/dialog.h"
#include "textui/window.h"

namespace textui {

class Button;
class EditField;
class Label;
class ListBox;

namespace detail {
struct FileSelectState;
}

class FileSelectDialog {
  public:
    WindowPtr View;

    // True when it ended through Select.
    bool Selected() const;
    // The chosen full path; empty until Select.
    std::string FilePath() const;
    // After Select: false only when the chosen path is reported not to exist.
    bool Exists() const;
    // 0 while open and after Select or Cancel; -1 when the window was closed otherwise.
    int Result() const;
    // Stores the close callback, run on the loop thread when the dialog ends; when it has
    // ended already the callback is called at once, on the calling thread. Once either way.
    void OnClose(std::function<void()> fn);

    // The dialog's parts, for its owner and its tests.
    std::shared_ptr<ListBox> List() const;
    std::shared_ptr<EditField> NameField() const;
    std::shared_ptr<Button> OpenButton() const;
    std::shared_ptr<Button> SelectButton() const;
    std::shared_ptr<Button> CancelButton() const;
    std::shared_ptr<Label> CurrentDirLabel() const;
    std::string CurrentPath() const;

  private:
    friend std::shared_ptr<FileSelectDialog> CreateFileSelectDialog(
        const std::string&, const std::string&, const std::string&, bool, bool, const std::string&,
        const std::string&, const std::string&, const std::string&);
    std::shared_ptr<detail::FileSelectState> st;
};

// fileMasks: shell patterns separated by "," or ":" (none: every file). selectDir: folder mode,
// only folders are listed and chosen. mustExist: only a name the list holds can be selected.
// Empty texts become "Selected object:", "Open", "Select" and "Cancel".
std::shared_ptr<FileSelectDialog> CreateFileSelectDialog(
    const std::string& title, const std::string& fileMasks, const std::string& initPath,
    bool selectDir, bool mustExist, const std::string& strSelObj, const std::string& strOpenBtn,
    const std::string& strSelBtn, const std::string& strCancelBtn);

}  // namespace textui
