// Two framed windows with labels, to try the window system by hand: drag a title bar, a border or
// a corner; use the title-bar buttons; Ctrl+P or Ctrl+S and the arrows move or resize the top
// window, Ctrl+W Ctrl+C closes it, Ctrl+W Ctrl+H sends it down, Ctrl+W Enter maximizes it;
// Tab and the arrows move the focus; Ctrl+Q twice quits.
#include <cstdio>

#include "textui/composer.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace {

void BuildHelpWindow() {
    auto w = textui::AddWindow(2, 1, 44, 12, "Window system");
    w->SetPack(textui::PackVertical);
    auto keys = textui::CreateFrame(w, 40, 8, textui::BorderSingle, 1);
    keys->SetTitle("Keys");
    keys->SetPack(textui::PackVertical);
    auto text = textui::CreateLabel(keys, 38, 6,
                                    "Ctrl+P, arrows: move\nCtrl+S, arrows: resize\n"
                                    "Ctrl+W Ctrl+C: close, Ctrl+W Ctrl+H: down\n"
                                    "Ctrl+W Enter: maximize\n<t:red>Ctrl+Q twice: quit",
                                    1);
    text->SetMultiline(true);
    auto status =
        textui::CreateLabel(w, 40, 1, "A label that keeps its <t:blue>end<t:0> when cut", 0);
    status->SetTextDisplay(textui::AlignRight);
}

void BuildSecondWindow() {
    auto w = textui::AddWindow(30, 8, 36, 10, "Second <t:red>window");
    w->SetPack(textui::PackHorizontal);
    auto left = textui::CreateFrame(w, 12, 6, textui::BorderDouble, 1);
    left->SetTitle("Left");
    textui::CreateLabel(left, 10, 1, "scaled", 1);
    auto right = textui::CreateFrame(w, 12, 6, textui::BorderSingle, 2);
    right->SetTitle("Right, wider");
    auto centred = textui::CreateLabel(right, 10, 1, "centred", 1);
    centred->SetAlign(textui::AlignCenter);
    auto vertical = textui::CreateLabel(right, 10, 3, "down", 0);
    vertical->SetDirection(textui::DirectionVertical);
}

}  // namespace

int main() {
    if (!textui::InitLibrary()) {
        std::fprintf(stderr, "windows: no terminal to draw on\n");
        return 1;
    }
    BuildHelpWindow();
    BuildSecondWindow();
    auto err = textui::MainLoop(nullptr);
    textui::DeinitLibrary();
    if (err) {
        std::fprintf(stderr, "windows: %s\n", err->c_str());
        return 1;
    }
    return 0;
}
