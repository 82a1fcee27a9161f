#include <string>

#include "installer/globals.h"
#include "installer/installer.h"
#include "platform/utf8.h"
#include "textui/canvas.h"
#include "textui/composer.h"

namespace installer {

namespace {

void drawLine(int y, const std::string& str_Text) {
    auto term = textui::TerminalBackend();
    int x = 0;
    for (char32_t ch : platform::utf8::ToU32(str_Text))
        term->SetCell(x++, y, ch, platform::ColorWhite, platform::ColorBlue);
}

}  // namespace

// A plain title screen until the installer window lands.
void Installer::CreateView() {
    textui::comp().backdrop = [] {
        auto term = textui::TerminalBackend();
        for (int x = 0; x < term->Width(); ++x)
            term->SetCell(x, 0, U' ', platform::ColorWhite, platform::ColorBlue);
        drawLine(0, TITLE);
        drawLine(2, " Press Ctrl+Q twice to quit. ");
    };
}

}  // namespace installer
