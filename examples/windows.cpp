// Two framed windows with labels, to try the window system by hand: drag a title bar, a border or
// a corner; use the title-bar buttons; Ctrl+P or Ctrl+S and the arrows move or resize the top
// window, Ctrl+W Ctrl+C closes it, Ctrl+W Ctrl+H sends it down, Ctrl+W Enter maximizes it;
// Tab and the arrows move the focus; Ctrl+Q twice quits. A third window holds every control:
// its buttons open a question box and the folder chooser.
#include <cstdio>
#include <string>

#include "textui/button.h"
#include "textui/checkbox.h"
#include "textui/dialog.h"
#include "textui/edit.h"
#include "textui/fileselectdlg.h"
#include "textui/listbox.h"
#include "textui/progressbar.h"

#include "textui/composer.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/mainloop.h"

namespace {

// Builds its window entirely through handles that go out of scope on return. From then on the
// toolkit runs it, since main passes nothing on to MainLoop.
void BuildHelpWindow() {
    auto w = textui::AddWindow(2, 1, 44, 12, "Window system");
    w->SetPack(textui::PackVertical);
    auto keys = textui::CreateFrame(w, 40, 8, textui::BorderSingle, 1);
    keys->SetTitle("Keys");
    keys->SetPack(textui::PackVertical);
    // The text has five lines and the label asks for six rows. The third line, at 41 characters,
    // is wider than the 38 columns asked for, so the spare row matters if the text or the size
    // changes.
    auto text = textui::CreateLabel(keys, 38, 6,
                                    "Ctrl+P, arrows: move\nCtrl+S, arrows: resize\n"
                                    "Ctrl+W Ctrl+C: close, Ctrl+W Ctrl+H: down\n"
                                    "Ctrl+W Enter: maximize\n<t:red>Ctrl+Q twice: quit",
                                    1);
    // The line breaks in the text need a multiline label.
    text->SetMultiline(true);
    auto status =
        textui::CreateLabel(w, 40, 1, "A label that keeps its <t:blue>end<t:0> when cut", 0);
    // The visible text is 35 characters, so at the 40 asked for nothing is cut; narrow the window
    // to see the start go and the end stay.
    status->SetTextDisplay(textui::AlignRight);
}

// Both frames ask for 12 by 6. They differ in the last argument, 1 against 2, which gives the
// right one the larger share of spare width.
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

// The handlers run from MainLoop, after this function has returned, so they capture the control
// handles by value; a reference to a local would dangle. The list box serves as a shared log of
// what each control reported.
void BuildControlsWindow() {
    auto w = textui::AddWindow(6, 12, 60, 14, "Controls");
    w->SetPack(textui::PackVertical);
    auto path = textui::CreateEditField(w, 40, "/opt/kestrelmount", 0);
    auto log = textui::CreateListBox(w, 40, 4, 1);
    log->AddItemMoveDown = true;
    auto bar = textui::CreateProgressBar(w, 40, 1, 0);
    bar->SetLimits(0, 100);
    bar->SetTitle("{{percent}}%");
    auto run = textui::CreateCheckBox(w, -1, "Three states", 0);
    // The third state is asked for inside the handler, so the request is first made when the box
    // first changes.
    run->OnChange([run, log](int state) {
        run->SetAllow3State(true);
        log->AddItem("check box: " + std::to_string(state));
    });
    // A frame without a visible border gives the three buttons a layout of their own inside the
    // vertically packed window.
    auto row = textui::CreateFrame(w, 1, 4, textui::BorderBlank, 0);
    auto ask = textui::CreateButton(row, -1, -1, "Ask", 0);
    auto choose = textui::CreateButton(row, -1, -1, "Folder", 0);
    auto step = textui::CreateButton(row, -1, -1, "Step", 0);
    step->SetShadowType(textui::ShadowBlock);
    step->OnClick([bar, log](const textui::Event&) {
        // Steps of 7 do not land on the limit of 100: from 0, fourteen clicks give 98 and the next
        // asks for 105. The log therefore reads the value back from the bar.
        bar->SetValue(bar->Value() + 7, &textui::UiRedraw());
        log->AddItem("progress " + std::to_string(bar->Value()));
    });
    ask->OnClick([log](const textui::Event&) {
        auto d = textui::CreateConfirmationDialog("Question", "Run as a service?",
                                                  {"Yes", "No", "Later"}, 2, &textui::UiRedraw());
        // Creating the dialog does not wait for an answer, so the result is read only once it
        // closes.
        d->OnClose([d, log] { log->AddItem("answer: " + std::to_string(d->Result())); });
    });
    choose->OnClick([path, log](const textui::Event&) {
        // The field is read at click time, so the chooser gets an earlier choice or whatever was
        // typed since.
        auto d = textui::CreateFileSelectDialog("Folder", "*", path->Title(), true, true,
                                                "Selected folder:", "OK", "Select", "Cancel");
        d->OnClose([d, path, log] {
            // A cancelled chooser leaves the field as it was and is only logged.
            if (d->Selected()) path->SetTitle(d->FilePath());
            log->AddItem(d->Selected() ? "chose " + d->FilePath() : "no folder chosen");
        });
    });
}

}  // namespace

int main() {
    if (!textui::InitLibrary()) {
        std::fprintf(stderr, "windows: no terminal to draw on\n");
        return 1;
    }
    BuildHelpWindow();
    BuildSecondWindow();
    BuildControlsWindow();
    auto err = textui::MainLoop(nullptr);
    // The terminal is given back before any error is printed, so the message is not lost on the
    // toolkit's screen. Both the normal and the failing exit pass here.
    textui::DeinitLibrary();
    if (err) {
        std::fprintf(stderr, "windows: %s\n", err->c_str());
        return 1;
    }
    return 0;
}
