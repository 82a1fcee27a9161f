#pragma once
// A scrolling list of text lines with one selected line and a scroll bar in its last column.
// Lines may be appended from any thread (the installer's log is filled by its install task): the
// lines and the selection are guarded by the control's lock, and the callbacks run outside it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "textui/base_control.h"
#include "textui/list_model.h"

namespace textui {

class ListBox : public BaseControl {
  public:
    // Lines one turn of the mouse wheel moves, as the scroll bar's arrows do.
    static constexpr int WheelLines = 3;

    // When set, a line appended while the last line (or none) is selected is selected and
    // scrolled into view: the list follows its end, except while the user has moved away.
    std::atomic<bool> AddItemMoveDown{false};
    // When set, lines are shown as they are (file names), not read as colour markup; bytes
    // that are not UTF-8 show "?", and a cut line that ends with "/" (a folder) keeps it.
    std::atomic<bool> Literal{false};

    void AddItem(const std::string& item);
    void Clear();
    // False (and no change) when id is not a line; no report.
    bool SelectItem(int id);
    int SelectedItem() const;
    std::string SelectedItemText() const;
    std::pair<std::string, bool> Item(int id) const;
    int ItemCount() const;
    int TopLine() const;
    // The first line that begins with text, -1 when none; without case sensitivity both are
    // compared in (full Unicode) lower case.
    int PartialFindItem(const std::string& text, bool caseSensitive) const;
    void EnsureVisible();
    // Called with Y = the selected line and Msg = its text.
    void OnSelectItem(std::function<void(const Event&)> fn);
    // Sees every key first; true means it used the key.
    void OnKeyPress(std::function<bool(std::uint16_t)> fn);

    void Draw() override;
    bool ProcessEvent(const Event& ev) override;
    // Keeps the selection in view when the list grows or shrinks.
    void SetSize(std::int32_t w, std::int32_t h) override;

  private:
    // One line in the row's first `room` cells, cut by cells (a Han character takes two).
    void drawLine(int row, const std::string& line, int room, ColorAttr text, ColorAttr back) const;
    // Runs a step of the model under the lock and reports the selection afterwards when the
    // step asks for it.
    template <class Step>
    void step(Step s);
    void report();
    bool processMouseClick(const Event& ev);

    ListModel model;  // under mtx
    std::atomic<int> buttonPos{-1};
    std::function<void(const Event&)> onSelectItem;  // under mtx
    std::function<bool(std::uint16_t)> onKeyPress;   // under mtx
};

// Width -1 gives 5, height -1 gives 3.
std::shared_ptr<ListBox> CreateListBox(const ControlPtr& parent, int width, int height, int scale);

}  // namespace textui
