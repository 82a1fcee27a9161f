/*
 * Shows a ListModel as a scrolling list, turns keys, wheel and clicks into steps on it, and
 * reports selections to the owner. The model and the two callbacks are guarded by mtx: shared for
 * reading and drawing, exclusive for changes. Changes that may be reported go through step, which
 * calls the owner only after the lock is released. SelectItem, Clear and a click on the scroll
 * bar's track change the model without a report.
 */
#include "textui/listbox.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/colorparse.h"
#include "textui/look.h"
#include "textui/textutil.h"

namespace textui {

std::shared_ptr<ListBox> CreateListBox(const ControlPtr& parent, int width, int height, int scale) {
    auto lb = std::make_shared<ListBox>();
    if (width == -1) width = 5;
    if (height == -1) height = 3;
    lb->SetSize(width, height);
    lb->SetConstraints(width, height);
    lb->SetTabStop(true);
    if (scale >= 0) lb->SetScale(scale);
    lb->SetParent(parent);
    if (parent) parent->AddChild(lb);
    return lb;
}

// The step s runs under the exclusive lock and answers whether the owner is to be told. The
// callback and its event are copied there and used after the unlock, so the callback may call the
// list's own methods; one thread cannot lock mtx twice.
template <class Step>
void ListBox::step(Step s) {
    std::function<void(const Event&)> fn;
    Event ev;
    {
        std::unique_lock lock(mtx);
        // s must come first in this test: the step has to happen even when no callback is set.
        if (!s(model) || !onSelectItem) return;
        fn = onSelectItem;
        ev.Y = model.Selection();
        ev.Msg = model.SelectedText();
    }
    fn(ev);
}

// Reports the state as it is; without a selection the event carries -1 and an empty text.
void ListBox::report() {
    step([](ListModel&) { return true; });
}

void ListBox::AddItem(const std::string& item) {
    step([&](ListModel& m) {
        // Following the end means the last line (or none) is selected: a user who moved the
        // selection away is left reading where he is, until he comes back to the end.
        const bool atEnd = m.Selection() < 0 || m.Selection() == m.Count() - 1;
        m.Append(item);
        return AddItemMoveDown.load() && atEnd && m.MoveDown(1, height);
    });
}

void ListBox::Clear() {
    std::unique_lock lock(mtx);
    model.Clear();
}

bool ListBox::SelectItem(int id) {
    std::unique_lock lock(mtx);
    return model.Select(id, height);
}

int ListBox::SelectedItem() const {
    std::shared_lock lock(mtx);
    return model.Selection();
}

std::string ListBox::SelectedItemText() const {
    std::shared_lock lock(mtx);
    return model.SelectedText();
}

// Both values are read under one lock, so the flag belongs to the text returned with it.
std::pair<std::string, bool> ListBox::Item(int id) const {
    std::shared_lock lock(mtx);
    bool ok = false;
    std::string text = model.Item(id, &ok);
    return {std::move(text), ok};
}

int ListBox::ItemCount() const {
    std::shared_lock lock(mtx);
    return model.Count();
}

int ListBox::TopLine() const {
    std::shared_lock lock(mtx);
    return model.TopLine();
}

int ListBox::PartialFindItem(const std::string& text, bool caseSensitive) const {
    std::shared_lock lock(mtx);
    return model.PartialFind(text, caseSensitive);
}

void ListBox::EnsureVisible() {
    std::unique_lock lock(mtx);
    model.EnsureVisible(height);
}

// A report already under way keeps its copy of the earlier function, which may still be called
// after this returns.
void ListBox::OnSelectItem(std::function<void(const Event&)> fn) {
    std::unique_lock lock(mtx);
    onSelectItem = std::move(fn);
}

void ListBox::OnKeyPress(std::function<bool(std::uint16_t)> fn) {
    std::unique_lock lock(mtx);
    onKeyPress = std::move(fn);
}

// The shared lock is held to the end, because drawLine gets a reference to a line inside the
// model.
void ListBox::Draw() {
    std::shared_lock lock(mtx);
    if (hidden) return;
    canvas.PushAttributes();
    const auto [text, back] = ThemeLook(fg, bg, style, Active() ? "EditActive" : "Edit");
    const auto [selText, selBack] = ThemeLook(fgActive, bgActive, style, "Selection");
    canvas.SetTextColor(text);
    canvas.SetBackColor(back);
    canvas.FillRect(x, y, width, height, U' ');
    // Only the rows shown are read: the cost does not grow with the number of lines.
    const int n = model.Count();
    for (int row = 0, line = model.TopLine(); row < height && line < n; ++row, ++line) {
        const bool selected = line == model.Selection();
        canvas.SetTextColor(selected ? selText : text);
        canvas.SetBackColor(selected ? selBack : back);
        // The last column is left to the scroll bar.
        canvas.FillRect(x, y + row, width - 1, 1, U' ');
        drawLine(y + row, model.At(line), width - 1, selected ? selText : text,
                 selected ? selBack : back);
    }
    canvas.SetTextColor(text);
    canvas.SetBackColor(back);
    const int pos = Canvas::ThumbPosition(model.Selection(), n, height);
    buttonPos.store(pos);
    canvas.DrawScrollBar(x + width - 1, y, 1, height, pos);
    canvas.PopAttributes();
}

void ListBox::drawLine(int row, const std::string& line, int room, ColorAttr text,
                       ColorAttr back) const {
    std::vector<StyledChar> chars;
    if (Literal.load()) {
        for (char32_t ch : platform::utf8::ToU32KeepBytes(line))
            chars.push_back({platform::utf8::IsKeptByte(ch) ? U'?' : ch, text, back});
    } else {
        ColorParser parser = NewColorParser(line, text, back);
        for (MarkupElement el = parser.NextElement(); el.kind != MarkupEnd;
             el = parser.NextElement())
            if (el.kind == MarkupChar) chars.push_back({el.symbol, el.text, el.back});
    }
    long long total = 0;
    for (const StyledChar& c : chars) total += CellWidth(c.ch);
    // A cut folder name keeps its "/" in the last cell.
    std::optional<StyledChar> keep;
    // With room for 8, "documents/" takes 10 cells: room drops to 7, "documen" is drawn and "/"
    // goes into the eighth cell.
    if (total > room && Literal.load() && !chars.empty() && chars.back().ch == U'/' && room > 1) {
        keep = chars.back();
        --room;
    }
    long long cx = x;
    for (const StyledChar& c : chars) {
        const int w = CellWidth(c.ch);
        if (cx + w > 0LL + x + room) break;
        canvas.SetTextColor(c.text);
        canvas.SetBackColor(c.back);
        canvas.PutChar(static_cast<int>(cx), row, c.ch);
        cx += w;
    }
    if (keep) {
        canvas.SetTextColor(keep->text);
        canvas.SetBackColor(keep->back);
        canvas.PutChar(x + room, row, keep->ch);
    }
}

void ListBox::SetSize(std::int32_t w, std::int32_t h) {
    // The base class has to set the new height first, since FitView works from it.
    BaseControl::SetSize(w, h);
    std::unique_lock lock(mtx);
    model.FitView(height);
}

bool ListBox::ProcessEvent(const Event& ev) {
    // The wheel comes to the list under the pointer, focused or not.
    if (ev.Type == EventMouse &&
        (ev.Key == platform::MouseWheelUp || ev.Key == platform::MouseWheelDown)) {
        if (!Enabled()) return false;
        const int h = height;
        if (ev.Key == platform::MouseWheelUp)
            step([h](ListModel& m) { return m.MoveUp(WheelLines, h); });
        else
            step([h](ListModel& m) { return m.MoveDown(WheelLines, h); });
        return true;
    }
    if (!Active() || !Enabled()) return false;
    if (ev.Type == EventKey) {
        std::function<bool(std::uint16_t)> keyFn;
        {
            std::shared_lock lock(mtx);
            keyFn = onKeyPress;
        }
        // The owner's key handler comes first and can take a key away from the list. It is called
        // through a copy, with no lock held.
        if (keyFn && keyFn(ev.Key)) return true;
        const int h = height;
        switch (ev.Key) {
            case platform::KeyEnter:
                // Enter reports the selected line, even one reported before, but is answered as
                // not handled, so the caller can still act on the key.
                step([](ListModel& m) { return m.Selection() >= 0; });
                return false;
            case platform::KeyArrowDown:
                step([h](ListModel& m) { return m.MoveDown(1, h); });
                return true;
            case platform::KeyArrowUp:
                step([h](ListModel& m) { return m.MoveUp(1, h); });
                return true;
            case platform::KeyPgdn:
                step([h](ListModel& m) { return m.MoveDown(h, h); });
                return true;
            case platform::KeyPgup:
                step([h](ListModel& m) { return m.MoveUp(h, h); });
                return true;
            case platform::KeyEnd:
                step([h](ListModel& m) { return m.End(h); });
                return true;
            case platform::KeyHome:
                step([](ListModel& m) { return m.Home(); });
                return true;
            default:
                return false;
        }
    }
    if (ev.Type == EventMouse) return processMouseClick(ev);
    return false;
}

bool ListBox::processMouseClick(const Event& ev) {
    if (ev.Key != platform::MouseLeft) return false;
    const int dx = ev.X - x, dy = ev.Y - y, h = height;
    // The last column is the scroll bar: row 0 steps up, row h - 1 steps down, and the rows
    // between are the track.
    if (dx == width - 1) {
        if (dy < 0 || dy >= h) return true;
        if (dy == 0) {
            step([h](ListModel& m) { return m.Count() >= 2 && m.MoveUp(1, h); });
        } else if (dy == h - 1) {
            step([h](ListModel& m) { return m.Count() >= 2 && m.MoveDown(1, h); });
        } else if (h > 3) {
            // A bar of three rows or fewer has arrows only and no track to click on.
            std::unique_lock lock(mtx);
            if (model.Count() >= 2) {
                buttonPos.store(dy);
                const int line = Canvas::ItemByThumbPosition(dy, model.Count(), h);
                // A result below 1 leaves the selection alone. The model is changed directly and
                // not through step, so the owner is not told.
                if (line >= 1) model.Select(line, h);
            }
        }
        return true;
    }
    if (dx >= 0 && dx < width && dy >= 0 && dy < h) {
        step([&](ListModel& m) {
            // A click on the line already selected is reported again.
            return dy < m.Count() && m.Select(m.TopLine() + dy, h);
        });
    }
    // A left click that gets this far counts as handled even when it hit no line.
    return true;
}

}  // namespace textui
