/*
 * Keeps one line of editable text in step with the control's title, draws it and turns key events
 * into edits. Text edits go through change(), which runs a step on the EditLine under the lock,
 * refreshes the title and then calls the change handler with the lock released. Pure cursor moves
 * touch the EditLine directly and report nothing. Positions and scrolling depend on the field's
 * width, so the EditLine steps are given it and a resize scrolls again. Draw asks the EditLine for
 * the visible cells and paints those.
 */
#include "textui/edit.h"

#include <mutex>
#include <shared_mutex>

#include "platform/clipboard.h"
#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/look.h"
#include "textui/textutil.h"

namespace textui {

std::string FirstLine(std::string_view text) {
    const std::size_t begin = text.find_first_not_of("\r\n");
    // Text made up only of line breaks gives an empty string; "\r\nab\ncd" gives "ab".
    if (begin == std::string_view::npos) return {};
    text.remove_prefix(begin);
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::shared_ptr<EditField> CreateEditField(const ControlPtr& parent, int width,
                                           const std::string& text, int scale) {
    auto ed = std::make_shared<EditField>();
    ed->SetTitle(text);
    ed->SetEnabled(true);
    // The extra cell holds the cursor after the last character: "abc" gets width 4, and an empty
    // text gets 1.
    if (width == -1) width = static_cast<int>(platform::utf8::Count(text)) + 1;
    ed->SetSize(width, 1);
    ed->SetConstraints(width, 1);
    if (scale >= 0) ed->SetScale(scale);
    {
        // SetTitle ran before the width was known, so the scroll is worked out again. With ten
        // one-cell characters and width 5, End sets the offset to 10 - 5 + 2 = 7: the left marker,
        // three characters, then the cursor in the last column.
        std::unique_lock lock(ed->mtx);
        ed->line.offset = 0;
        ed->line.End(ed->width);
    }
    ed->SetParent(parent);
    if (parent) parent->AddChild(ed);
    return ed;
}

template <class Step>
void EditField::change(Step s) {
    std::function<void(const Event&)> fn;
    Event ev;
    {
        std::unique_lock lock(mtx);
        const std::u32string before = line.text;
        s(line);
        if (line.text.empty()) line.cursorPos = 0;
        // A step that leaves the text as it was reports nothing, though its cursor move stays.
        // This also ends the recursion when a change handler sets the same title again.
        if (line.text == before) return;
        title = platform::utf8::FromU32KeepBytes(line.text);
        fn = onChange;
        ev.Msg = title;
    }
    // Called on a copy after the lock is released, so the handler may call Title() or SetTitle()
    // on this field without deadlock.
    if (fn) fn(ev);
}

void EditField::SetTitle(const std::string& text) {
    // Byte for byte: a name that is not UTF-8 comes back out of the field unchanged.
    const std::u32string next = platform::utf8::ToU32KeepBytes(text);
    change([&](EditLine& l) {
        l.text = next;
        l.offset = 0;
        l.End(width);
    });
}

std::string EditField::Title() const {
    std::shared_lock lock(mtx);
    return title;
}

void EditField::Clear() {
    change([](EditLine& l) { l = EditLine{}; });
}

void EditField::OnChange(std::function<void(const Event&)> fn) {
    std::unique_lock lock(mtx);
    onChange = std::move(fn);
}

void EditField::OnKeyPress(std::function<bool(std::uint16_t, std::int32_t)> fn) {
    std::unique_lock lock(mtx);
    onKeyPress = std::move(fn);
}

// Binds only the keys and pastes in ProcessEvent; SetTitle and Clear still change a read-only
// field.
void EditField::SetReadOnly(bool ro) {
    std::unique_lock lock(mtx);
    readonly = ro;
}

bool EditField::ReadOnly() const {
    std::shared_lock lock(mtx);
    return readonly;
}

// Counts characters, not cells. A longer text already in the field is not cut; it only refuses
// further insertions.
void EditField::SetMaxWidth(int w) {
    std::unique_lock lock(mtx);
    maxWidth = w;
}

void EditField::SetShowStars(bool show) {
    std::unique_lock lock(mtx);
    showStars = show;
    // A star takes one cell where a wide character takes two, so the measuring has to switch along
    // with the display before the scroll is recomputed.
    line.narrow = show;
    line.KeepCursorInView(width);
}

int EditField::CursorPos() const {
    std::shared_lock lock(mtx);
    return line.cursorPos;
}

int EditField::Offset() const {
    std::shared_lock lock(mtx);
    return line.offset;
}

void EditField::SetSize(std::int32_t w, std::int32_t h) {
    SetOneRowSize(w, h, minW, minH, width, height);
    std::unique_lock lock(mtx);
    // Needs the new width: a narrower field may have to scroll to the cursor, and a wider one
    // shows more of the earlier text.
    line.KeepCursorInView(width);
}

void EditField::Draw() {
    std::shared_lock lock(mtx);
    // Leaves before anything is pushed, so the pushes and pops below stay paired.
    if (hidden) return;
    canvas.PushAttributes();
    // Left marker, right marker, (unused), star.
    const std::u32string chars = platform::utf8::ToU32(SysObject("Edit"));
    const char32_t left = chars.size() > 0 ? chars[0] : U'<';
    const char32_t right = chars.size() > 1 ? chars[1] : U'>';
    const char32_t star = chars.size() > 3 ? chars[3] : U'*';
    const EditView view = line.View(width, left, right, showStars ? star : 0);
    const bool active = Active();
    const auto [text, back] = ThemeLook(fg, bg, style,
                                        disabled ? "Gray"
                                        : active ? "EditActive"
                                                 : "Edit");
    canvas.SetTextColor(text);
    canvas.SetBackColor(back);
    canvas.FillRect(x, y, width, 1, U' ');
    // Each character in its own cells, inside the field; a byte that is not UTF-8 shows "?".
    canvas.PushClip();
    const Canvas::rect inside = canvas.clip(x, y, width, 1);
    canvas.SetClipRect(inside.x, inside.y, inside.w, inside.h);
    long long cx = x;
    for (char32_t ch : view.text) {
        // Changes only the drawn copy; the title keeps the original byte.
        if (platform::utf8::IsKeptByte(ch)) ch = U'?';
        canvas.PutChar(static_cast<int>(cx), y, ch);
        cx += CellWidth(ch);
    }
    canvas.PopClip();
    // The cursor only where the field can be seen.
    if (active && canvas.InClipRect(x + view.cursorColumn, y))
        canvas.SetCursorPos(x + view.cursorColumn, y);
    canvas.PopAttributes();
}

bool EditField::ProcessEvent(const Event& ev) {
    // Tested before the Active() check, so a field that is already inactive or disabled still
    // takes the cursor away.
    if (ev.Type == EventActivate && ev.X == 0) {
        // The focus went elsewhere: the terminal cursor belongs to no field now.
        canvas.SetCursorPos(-1, -1);
        return false;
    }
    if (!Active() || !Enabled()) return false;
    if (ev.Type != EventKey || ev.Key == platform::KeyTab) return false;

    std::function<bool(std::uint16_t, std::int32_t)> keyFn;
    bool ro, stars;
    int maxLen, w;
    {
        // Settings are copied so that the key handler runs without the lock: the file dialog's
        // handler calls SetTitle on this very field. A setting changed by the handler counts from
        // the next event on.
        std::shared_lock lock(mtx);
        keyFn = onKeyPress;
        ro = readonly;
        stars = showStars;
        maxLen = maxWidth;
        w = width;
    }
    if (ev.Key == platform::KeyPaste) {
        // Typed in at the insertion point: the first line, without its control characters.
        if (!ro) {
            const std::string text = FirstLine(ev.Msg);
            // The whole paste is one step and so gives at most one change report. It stops at the
            // length limit: with a limit of 5 and "abc" in the field, pasting "xyz" inserts only
            // "xy".
            change([&](EditLine& l) {
                for (std::size_t pos = 0; pos < text.size();) {
                    const char32_t ch = platform::utf8::Decode(text, pos);
                    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) continue;
                    if (!l.InsertRune(ch, w, maxLen)) break;
                }
            });
        }
        return true;
    }
    // Alt with a key is no text (it is an Esc whose next key came quickly): typing it would
    // lose the Esc and put in a letter nobody meant.
    if (ev.Mod & ModifierAlt) return false;
    // Tab, pastes and Alt combinations have been dealt with above and do not reach this handler.
    if (keyFn && keyFn(ev.Key, ev.Ch)) return true;

    auto move = [&](auto fn) {
        std::unique_lock lock(mtx);
        fn(line);
        return true;
    };
    // A read-only field still uses up the key, so it does not pass on to another handler.
    auto edit = [&](auto fn) {
        if (!ro) change(fn);
        return true;
    };
    switch (ev.Key) {
        case platform::KeyCtrlC:
            // Hidden text is not copied, but the key still counts as used.
            if (!stars) platform::SystemClipboard().Write(Title());  // a failure changes nothing
            return true;
        case platform::KeyBackspace:
        case platform::KeyBackspace2:
            return edit([w](EditLine& l) { l.Backspace(w); });
        case platform::KeyEnter:
            return false;
        case platform::KeyCtrlR:
            return edit([](EditLine& l) { l = EditLine{}; });
        case platform::KeyCtrlV:
            if (!ro) {
                // Replaces the whole text, whatever the length limit. A failed read (no
                // clipboard program) changes nothing; only the first line of the text is taken.
                std::string pasted;
                if (!platform::SystemClipboard().Read(&pasted)) return true;
                SetTitle(FirstLine(pasted));
                move([w](EditLine& l) { l.End(w); });
            }
            return true;
        case platform::KeySpace:
            return edit([w, maxLen](EditLine& l) { l.InsertRune(U' ', w, maxLen); });
        case platform::KeyArrowRight:
            return move([w](EditLine& l) { l.CharRight(w); });
        case platform::KeyArrowLeft:
            return move([w](EditLine& l) { l.CharLeft(w); });
        case platform::KeyHome:
            return move([](EditLine& l) { l.Home(); });
        case platform::KeyEnd:
            return move([w](EditLine& l) { l.End(w); });
        case platform::KeyDelete:
            return edit([w](EditLine& l) { l.Delete(w); });
        default:
            // A key without a character is left for others. At the length limit InsertRune
            // refuses, change() sees the same text, and the key is used up without a report.
            if (ev.Ch == 0) return false;
            return edit(
                [&](EditLine& l) { l.InsertRune(static_cast<char32_t>(ev.Ch), w, maxLen); });
    }
}

}  // namespace textui
