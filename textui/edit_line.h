#pragma once
// The text of a one-line entry field with its insertion point and horizontal scroll offset, and
// the steps that move and edit them. Positions and widths count characters (code points), each
// taken to fill one column.
#include <string>

namespace textui {

// What a field of a given width shows: the visible string and the column correction of the
// terminal cursor (the cursor goes to column cursorPos + cursorShift of the field).
struct EditView {
    std::u32string text;
    int cursorShift = 0;
    bool operator==(const EditView&) const = default;
};

struct EditLine {
    std::u32string text;
    // Insertion point, 0 .. text length.
    int cursorPos = 0;
    // 0: shown from the first character; above 0: the first visible character, after the left
    // marker.
    int offset = 0;

    int Length() const { return static_cast<int>(text.size()); }

    void Home();
    void End(int width);
    void CharRight(int width);
    void CharLeft();
    // False when the text is at maxLength characters already (0 = no limit).
    bool InsertRune(char32_t ch, int width, int maxLength);
    // False when nothing was removed.
    bool Backspace(int width);
    bool Delete(int width);

    // What a field of this width shows; left and right are the cut markers, star (when not 0)
    // replaces every character.
    EditView View(int width, char32_t left, char32_t right, char32_t star) const;

  private:
    // After a change of the text the offset may not lie past the insertion point or the end.
    void clampOffset();
};

}  // namespace textui
