#pragma once
// The one-line text entry field. Its text is the control's title; the field keeps an insertion
// point and a horizontal scroll offset, shows markers at a cut edge, places the terminal cursor
// while it has the focus, and copies to and pastes from the system clipboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "textui/base_control.h"
#include "textui/edit_line.h"

namespace textui {

class EditField : public BaseControl {
  public:
    // Replaces the text and puts the insertion point at its end.
    void SetTitle(const std::string& title) override;
    std::string Title() const override;
    void Clear();
    // Called with Msg = the new text whenever the text changes.
    void OnChange(std::function<void(const Event&)> fn);
    // Sees every key first (key code, character); true means it used the key.
    void OnKeyPress(std::function<bool(std::uint16_t, std::int32_t)> fn);
    void SetReadOnly(bool ro);
    bool ReadOnly() const;
    // 0 = no limit on typing.
    void SetMaxWidth(int w);
    void SetShowStars(bool show);
    int CursorPos() const;
    int Offset() const;

    void SetSize(std::int32_t w, std::int32_t h) override;
    void Draw() override;
    bool ProcessEvent(const Event& ev) override;

  private:
    friend std::shared_ptr<EditField> CreateEditField(const ControlPtr&, int, const std::string&,
                                                      int);
    // Runs an editing step under the lock; a changed text is stored as the title and reported.
    template <class Step>
    void change(Step s);

    EditLine line;  // line, readonly, maxWidth and showStars under mtx
    bool readonly = false;
    int maxWidth = 0;
    bool showStars = false;
    std::function<void(const Event&)> onChange;                   // under mtx
    std::function<bool(std::uint16_t, std::int32_t)> onKeyPress;  // under mtx
};

// What a one-line field takes of a pasted text: its first line, line breaks before it skipped.
std::string FirstLine(std::string_view text);

// Width -1 gives the text's length + 1. The field starts with the insertion point after the
// text, scrolled so that the end shows.
std::shared_ptr<EditField> CreateEditField(const ControlPtr& parent, int width,
                                           const std::string& text, int scale);

}  // namespace textui
