/*
 * Builds the installer's name strings, prints the banner, and answers the start-up questions of
 * root rights, terminal type and exit status. SetNames fills the globals that PrintBanner reads,
 * so it has to run first. The root check runs a child process and leaves the reading of its output
 * to a separate text-only function.
 */
#include "installer/startup.h"

#include "installer/globals.h"
#include "platform/process.h"

namespace installer {

std::string Title(const std::string& str_Title, const std::string& str_Color) {
    return str_Color + " " + str_Title + " ";
}

void SetNames(const std::string& str_BuildVersion) {
    VERSION = str_BuildVersion.empty() ? "<< dev >>" : str_BuildVersion;
    NAME = "Kestrelmount " + VERSION;
    // With no colour prefix the title still starts with a blank.
    TITLE = Title(NAME + " " + "Setup", "");
}

std::string SelfPath(const std::string& str_Arg0) {
    if (str_Arg0.find('/') != std::string::npos) return str_Arg0;
    return "/proc/self/exe";
}

void PrintBanner(std::FILE* out) {
    std::fprintf(out,
                 "%s Setup\n"
                 "Copyright (c) The Kestrelmount developers. All rights reserved.\n"
                 "https://www.kestrelmount.example\n\n",
                 NAME.c_str());
    // Pushed out now, so buffered text cannot land after the terminal changes hands.
    std::fflush(out);
}

bool IsRootIdOutput(const std::string& str_Out) {
    if (str_Out.empty()) return false;
    // The last byte is the line feed; whatever it is, it goes.
    const std::string str_Num = str_Out.substr(0, str_Out.size() - 1);
    // A decimal integer with an optional sign; root is exactly the value 0.
    std::size_t i = 0;
    if (i < str_Num.size() && (str_Num[i] == '+' || str_Num[i] == '-')) ++i;
    // Nothing but a sign or a line feed is no number; "0" without its line feed also ends here.
    if (i == str_Num.size()) return false;
    for (; i < str_Num.size(); ++i) {
        // "1000\n" fails at its first digit, while "00\n" and "-0\n" pass.
        if (str_Num[i] != '0') return false;  // another digit is non-zero; anything else is junk
    }
    return true;
}

int ExitStatus(RunOutcome last) {
    switch (last) {
        case RunOutcome::Installed:
        case RunOutcome::Upgraded:
            return EXIT_DONE;
        case RunOutcome::ServiceFailed:
        case RunOutcome::Failed:
            return EXIT_FAILED;
        case RunOutcome::Refused:
            return EXIT_REFUSED;
        case RunOutcome::None:
            break;
    }
    return EXIT_NO_RUN;
}

bool IsFullScreenTerminal(const char* str_Term) {
    return str_Term != nullptr && *str_Term != '\0' && std::string(str_Term) != "dumb";
}

bool IsRootUser() {
    std::string str_Out;
    const platform::ProcessEnd end = platform::RunCapture("id", {"-u"}, &str_Out);
    // An "id" that fails counts as not root, whatever it printed.
    if (!end.Success()) return false;
    return IsRootIdOutput(str_Out);
}

}  // namespace installer
