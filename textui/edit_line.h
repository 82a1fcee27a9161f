#pragma once
// The text of a one-line entry field with its insertion point and horizontal scroll offset, and
// the steps that move and edit them. Positions count characters (code points); the view counts
// screen cells, where a Han character takes two.
#include <string>

namespace textui {

// What a field of a given width shows: the characters to draw from its first column on, each
// in its own cells (a blank stands for a cell that a wide character could not fill), and the
// column of the terminal cursor within the field.
struct EditView {
    std::u32string text;
    int cursorColumn = 0;
    bool operator==(const EditView&) const = default;
};

struct EditLine {
    std::u32string text;
    // Insertion point, 0 .. text length.
    int cursorPos = 0;
    // 0: shown from the first character; above 0: the first visible character, after the left
    // marker.
    int offset = 0;
    // Every character takes one cell (the field shows stars).
    bool narrow = false;

    int Length() const { return static_cast<int>(text.size()); }

    void Home();
    void End(int width);
    void CharRight(int width);
    void CharLeft(int width);
    // False when the text is at maxLength characters already (0 = no limit).
    bool InsertRune(char32_t ch, int width, int maxLength);
    // False when nothing was removed.
    bool Backspace(int width);
    bool Delete(int width);
    // After the text was replaced or changed from outside the steps above.
    void KeepCursorInView(int width);

    // What a field of this width shows; left and right are the cut markers, star (when not 0)
    // replaces every character.
    EditView View(int width, char32_t left, char32_t right, char32_t star) const;

  private:
    int cells(int i) const;
    // Cells of the characters [from, to), counted no further than past limit.
    long long cellsBetween(int from, int to, long long limit) const;
    // Whether the view from offset off shows the cursor and the character under it.
    bool showsCursor(int off, int width) const;
};

}  // namespace textui
