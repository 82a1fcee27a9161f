/*
 * Builds and paints a box that holds other controls. CreateFrame resolves the default values; Draw
 * paints the background or border first, then the title over the top border line, and the children
 * last, so that they lie on top.
 */
#include "textui/frame.h"

#include "platform/utf8.h"
#include "textui/textutil.h"
#include "textui/theme.h"

namespace textui {

std::shared_ptr<Frame> CreateFrame(const ControlPtr& parent, std::int32_t width,
                                   std::int32_t height, BorderStyle border, std::int32_t scale) {
    auto f = std::make_shared<Frame>();
    if (width == -1) width = 5;
    if (height == -1) height = 3;
    if (border == BorderDefault) border = BorderBlank;
    f->SetSize(width, height);
    f->SetConstraints(width, height);
    f->border = border;
    f->SetParent(parent);
    f->SetScale(scale);
    f->SetTabStop(false);
    f->SetGaps(0, 0);
    // The border takes one cell on each side and children are kept off it. This relies on
    // BorderDefault having been replaced above.
    const std::int32_t pad = border == BorderBlank ? 0 : 1;
    f->SetPaddings(pad, pad);
    if (parent) parent->AddChild(f);
    return f;
}

bool Frame::ProcessEvent(const Event&) {
    return false;
}

void Frame::Draw() {
    if (!Visible()) return;
    canvas.PushAttributes();
    const rect clip = Clipper();
    const ColorAttr text = RealColor(fg, style, "ViewText");
    const ColorAttr back = RealColor(bg, style, "ViewBack");
    if (border == BorderBlank) {
        canvas.SetBackColor(back);
        canvas.FillRect(clip.x, clip.y, clip.w, clip.h, U' ');
    } else {
        canvas.SetBackColor(back);
        canvas.SetTextColor(text);
        canvas.DrawFrame(x, y, width, height, border);
        std::string caption = Title();
        // The title stays between the corners: a frame too narrow for "..." cuts it short.
        const long long room = 0LL + width - 2;
        if (!caption.empty() && room > 0) {
            // With width 10 there is room for 8, so a title of 12 characters is cut to 5 plus
            // "...". With width 5 the room is 3 and the title is cut to 3 characters without dots.
            // Markup is not counted.
            if (static_cast<long long>(platform::utf8::ToU32(UnColorizeText(caption)).size()) >
                room)
                caption = room >= 4 ? SliceColorized(caption, 0, static_cast<int>(room - 3)) + "..."
                                    : SliceColorized(caption, 0, static_cast<int>(room));
            // The clip is narrowed for the title alone and must be restored before the children
            // are drawn.
            canvas.PushClip();
            const Canvas::rect inside = canvas.clip(x + 1, y, static_cast<int>(room), 1);
            canvas.SetClipRect(inside.x, inside.y, inside.w, inside.h);
            canvas.DrawText(x + 1, y, caption);
            canvas.PopClip();
        }
    }
    DrawChildren();
    canvas.PopAttributes();
}

}  // namespace textui
