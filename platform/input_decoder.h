#pragma once
// Turns the bytes read from a terminal into key and mouse events. No I/O and no clock: bytes come
// in through Feed, the passing of the Esc timeout through Timeout, so that split reads and the
// lone Esc key are decided the same way every time and can be tested and fuzzed without a
// terminal.
//
// Escape-key input mode: Esc followed by a byte that starts no known sequence is that key with
// ModifierAlt (Esc x -> Alt+x; Esc Esc -> Esc, then whatever the second Esc starts). A lone Esc
// stays pending until more bytes come or the timeout passes; then it is the Esc key. A prefix of
// a known sequence ("Esc [", "Esc O") that times out is Alt with its second byte; any longer
// unfinished sequence that times out is dropped, as is every unknown or broken sequence.
//
// A terminal's string reports (OSC "Esc ]", DCS "Esc P", and SOS, PM, APC) are skipped up to
// their end (BEL or "Esc \"; an Esc starting anything else ends them too, and so does the
// timeout), so that a reply to some query is never typed. A bracketed paste ("Esc [200~" up to
// "Esc [201~") is one KeyPaste event carrying the pasted bytes: none of them is a key. A paste
// whose end never comes ends when no byte came for PasteTimeoutMs.
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace platform {

class InputDecoder {
  public:
    // How long a caller waits for the rest of a pending sequence before calling Timeout().
    static constexpr int EscTimeoutMs = 50;
    static constexpr int PasteTimeoutMs = 1000;
    // A longer paste keeps its first MaxPaste bytes.
    static constexpr std::size_t MaxPaste = 65536;

    // Decodes what the bytes complete; an unfinished sequence is kept for the next call.
    std::vector<TermEvent> Feed(std::string_view bytes);
    // No more bytes came within the Esc timeout: the pending bytes are decided now.
    std::vector<TermEvent> Timeout();
    // True while bytes of an unfinished sequence are held back.
    bool Pending() const { return !buf_.empty() || inString_ || pasting_; }
    // How long to wait for more bytes before calling Timeout(); -1 when nothing is pending.
    int TimeoutMs() const { return pasting_ ? PasteTimeoutMs : Pending() ? EscTimeoutMs : -1; }

  private:
    std::vector<TermEvent> decode(bool final);
    // The paste collected so far, as one event; the decoder is out of the paste.
    TermEvent endPaste();

    std::string buf_;
    bool skipping_ = false;  // inside an overlong sequence, dropped up to its final byte
    bool inString_ = false;  // inside a string report, dropped up to its end
    bool pasting_ = false;   // inside a bracketed paste, collected into paste_
    std::string paste_;
};

}  // namespace platform
