/*
 * Holds the rules for moving a selection through lines and keeping it in the shown part. Without a
 * selection sel_ is -1. Select, MoveUp and MoveDown change sel_ and let EnsureVisible adjust top_,
 * while Home and End set both directly. Nothing here locks, so a caller that shares the model
 * between threads has to.
 */
#include "textui/list_model.h"

#include <algorithm>

#include "platform/unicode.h"

namespace textui {

std::string ListModel::Item(int i, bool* ok) const {
    const bool in = i >= 0 && i < Count();
    if (ok) *ok = in;
    return in ? At(i) : std::string();
}

void ListModel::Clear() {
    items_.clear();
    sel_ = -1;
    top_ = 0;
}

bool ListModel::Select(int i, int rows) {
    if (i < 0 || i >= Count()) return false;
    sel_ = i;
    EnsureVisible(rows);
    return true;
}

void ListModel::EnsureVisible(int rows) {
    const int n = Count();
    if (n <= rows || sel_ < 0) return;
    if (sel_ < top_)
        top_ = sel_;
    else if (sel_ - top_ >= rows)
        top_ = std::min(sel_ - rows + 1, n - rows);
}

void ListModel::FitView(int rows) {
    const int n = Count();
    if (rows < 1) return;
    // With 10 lines, a top of 7 and a view grown to 5 rows, the top falls back to 5.
    top_ = std::clamp(top_, 0, std::max(0, n - rows));
    EnsureVisible(rows);
}

bool ListModel::Home() {
    if (sel_ == 0) return false;
    if (Count() > 0) sel_ = 0;
    top_ = 0;
    return true;
}

bool ListModel::End(int rows) {
    const int n = Count();
    if (n == 0 || sel_ == n - 1) return false;
    sel_ = n - 1;
    if (n > rows) top_ = n - rows;
    return true;
}

bool ListModel::MoveUp(int dy, int rows) {
    if (top_ == 0 && sel_ == 0) return false;
    // With no selection the first line becomes selected, but the false keeps this from being
    // reported.
    if (sel_ < 0) {
        if (Count() > 0) sel_ = 0;
        return false;
    }
    sel_ = std::max(0, sel_ - std::max(dy, 0));
    EnsureVisible(rows);
    return true;
}

bool ListModel::MoveDown(int dy, int rows) {
    const int n = Count();
    if (n == 0 || sel_ == n - 1) return false;
    // From no selection one step down is the first line.
    const long long next = static_cast<long long>(sel_) + std::max(dy, 0);
    sel_ = static_cast<int>(std::clamp<long long>(next, 0, n - 1));
    EnsureVisible(rows);
    return true;
}

int ListModel::PartialFind(std::string_view text, bool caseSensitive) const {
    const std::string want = caseSensitive ? std::string(text) : platform::ToLower(text);
    for (int i = 0; i < Count(); ++i) {
        const std::string& item = At(i);
        if (caseSensitive ? item.starts_with(want) : platform::ToLower(item).starts_with(want))
            return i;
    }
    return -1;
}

}  // namespace textui
