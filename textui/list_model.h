#pragma once
// The lines of a list box with its selection and first shown line, and the navigation steps.
// Appending and reading a line cost the same however long the list is: a repaint reads only the
// rows it shows.
#include <deque>
#include <string>
#include <string_view>

namespace textui {

class ListModel {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& At(int i) const { return items_[static_cast<std::size_t>(i)]; }
    // "" when out of range.
    std::string Item(int i, bool* ok = nullptr) const;
    int Selection() const { return sel_; }
    int TopLine() const { return top_; }
    std::string SelectedText() const { return Item(sel_); }

    void Append(std::string item) { items_.push_back(std::move(item)); }
    void Clear();
    // False (and no change) when i is not a line; else selects it and scrolls it into view.
    bool Select(int i, int rows);

    // The navigation steps for a view of `rows` rows. Each answers whether the selection is to
    // be reported to the owner.
    bool Home();
    bool End(int rows);
    bool MoveUp(int dy, int rows);
    bool MoveDown(int dy, int rows);
    void EnsureVisible(int rows);
    // After the view changed to `rows` rows: no unused rows below the last line while lines
    // are scrolled off above, and the selection in view.
    void FitView(int rows);

    // The first line that begins with text; without case sensitivity both are lowered (full
    // Unicode) first. -1 when none does.
    int PartialFind(std::string_view text, bool caseSensitive) const;

  private:
    std::deque<std::string> items_;
    int sel_ = -1;
    int top_ = 0;
};

}  // namespace textui
