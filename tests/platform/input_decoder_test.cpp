/*
 * Checks that the decoder turns raw terminal bytes into key, character, paste and mouse events.
 * One table pairs byte strings with the events expected for them, and two tests run over it: one
 * feeds the input whole, the other feeds it cut in two at each inner position and then one byte at
 * a time. Small builders make the expected events, and both sides are compared as text. A last
 * test follows a single decoder through partial input, timeouts and an overlong paste, where its
 * state between calls matters.
 */
#include "platform/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

// Sets no character, so ch keeps its default. Show prints ch as well, so a decoder that reported
// both a key and a character for Tab would fail the comparison.
TermEvent K(std::uint16_t key, std::uint8_t mod = ModifierNone) {
    TermEvent ev;
    ev.key = key;
    ev.mod = mod;
    return ev;
}

// The counterpart of K: key stays at its default and ch holds the code point, not the UTF-8 bytes.
// The three bytes E4 B8 AD are expected as the one event C(0x4E2D).
TermEvent C(char32_t ch, std::uint8_t mod = ModifierNone) {
    TermEvent ev;
    ev.ch = static_cast<std::int32_t>(ch);
    ev.mod = mod;
    return ev;
}

// A paste carries its bytes unchanged in text, control bytes included: a carriage return inside it
// stays a byte and gives no KeyEnter.
TermEvent P(std::string text) {
    TermEvent ev;
    ev.key = KeyPaste;
    ev.text = std::move(text);
    return ev;
}

// The button goes in key, and x and y count from 0. An SGR report with 10;20 is therefore expected
// as 9, 19.
TermEvent M(std::uint16_t button, int x, int y, std::uint8_t mod = ModifierNone) {
    TermEvent ev;
    ev.type = TermEventMouse;
    ev.key = button;
    ev.mouseX = x;
    ev.mouseY = y;
    ev.mod = mod;
    return ev;
}

// Writes events as one string, so a failed EXPECT_EQ prints both lists readably. Each event has
// its own braces, which makes a missing or extra event visible even when its text is empty: P("")
// still differs from no event at all.
std::string Show(const std::vector<TermEvent>& evs) {
    std::string out;
    for (const auto& e : evs) {
        out += "{t" + std::to_string(e.type) + " k" + std::to_string(e.key) + " c" +
               std::to_string(e.ch) + " m" + std::to_string(e.mod) + " " +
               std::to_string(e.mouseX) + "," + std::to_string(e.mouseY) + " '" + e.text + "'}";
    }
    return out;
}

// Treats bytes as the complete input: Timeout settles what Feed held back, and its events go last
// to keep the order of typing. For a lone "\x1b", Feed returns nothing and Timeout supplies the
// KeyEsc.
std::vector<TermEvent> FeedAll(InputDecoder& d, std::string_view bytes) {
    auto out = d.Feed(bytes);
    auto rest = d.Timeout();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Bytes as one terminal would send them, and the events they stand for once the input is
// complete (the Esc timeout passed after the last byte).
struct Case {
    const char* name;
    // May hold a zero byte. The control key row passes the length 7 for that reason; without it
    // the string would end before its final \0.
    std::string in;
    // In order of arrival. An empty list means the input must vanish without any event.
    std::vector<TermEvent> out;
};

// A row added here is run whole, split and byte by byte. A hex escape takes in all hex digits that
// follow it, so a literal has to be broken where the next character is one, as between "\x9B" and
// "b".
const std::vector<Case>& Cases() {
    // Built once and kept, so the views the split test takes of the inputs stay valid. For a
    // legacy mouse row, work from the character codes: in the bytes "+5 after \x1b[M, the quote is
    // 34 - 32 = 2, the right button, + is 43 - 33 = column 10 and 5 is 53 - 33 = row 20.
    static const std::vector<Case> cases = {
        // Plain keys and UTF-8.
        {"printable", "aZ~", {C('a'), C('Z'), C('~')}},
        {"space has no character", " ", {K(KeySpace)}},
        {"control keys keep their ASCII value",
         std::string("\t\r\x01\x11\x7f\x08\0", 7),
         {K(KeyTab), K(KeyEnter), K(KeyCtrlA), K(KeyCtrlQ), K(KeyBackspace2), K(KeyBackspace),
          K(0)}},
        {"utf-8", "\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80", {C(0xE4), C(0x4E2D), C(0x1F600)}},
        {"broken utf-8 dropped", "\xFFx\xC3(\x80\xED\xA0\x80y", {C('x'), C('('), C('y')}},
        {"utf-8 cut short at the end dropped", "a\xE4\xB8", {C('a')}},
        {"C1 control as utf-8 dropped",
         "\xC2\x9B"
         "b",
         {C('b')}},

        // Esc and Alt.
        {"lone esc", "\x1b", {K(KeyEsc)}},
        {"esc esc", "\x1b\x1b", {K(KeyEsc), K(KeyEsc)}},
        {"alt letter", "\x1bx", {C('x', ModifierAlt)}},
        {"alt utf-8", "\x1b\xC3\xA4", {C(0xE4, ModifierAlt)}},
        {"alt enter", "\x1b\r", {K(KeyEnter, ModifierAlt)}},
        {"alt [ when nothing follows", "\x1b[", {C('[', ModifierAlt)}},
        {"alt O when nothing follows", "\x1bO", {C('O', ModifierAlt)}},
        {"esc then arrow", "\x1b\x1b[A", {K(KeyEsc), K(KeyArrowUp)}},

        // xterm.
        {"xterm arrows",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {K(KeyArrowUp), K(KeyArrowDown), K(KeyArrowRight), K(KeyArrowLeft)}},
        {"xterm application arrows",
         "\x1bOA\x1bOB\x1bOC\x1bOD",
         {K(KeyArrowUp), K(KeyArrowDown), K(KeyArrowRight), K(KeyArrowLeft)}},
        {"xterm home end",
         "\x1b[H\x1b[F\x1bOH\x1bOF",
         {K(KeyHome), K(KeyEnd), K(KeyHome), K(KeyEnd)}},
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {K(KeyF1), K(KeyF2), K(KeyF3), K(KeyF4)}},
        {"xterm F5-F12",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {K(KeyF5), K(KeyF6), K(KeyF7), K(KeyF8), K(KeyF9), K(KeyF10), K(KeyF11), K(KeyF12)}},
        {"xterm alt arrow and modified F1",
         "\x1b[1;3A\x1b[1;5D\x1b[1;2P\x1b[3;3~",
         {K(KeyArrowUp, ModifierAlt), K(KeyArrowLeft), K(KeyF1), K(KeyDelete, ModifierAlt)}},

        // VT220 and the Linux console.
        {"vt220 editing keys",
         "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
         {K(KeyHome), K(KeyInsert), K(KeyDelete), K(KeyEnd), K(KeyPgup), K(KeyPgdn)}},
        {"linux console F1-F5",
         "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
         {K(KeyF1), K(KeyF2), K(KeyF3), K(KeyF4), K(KeyF5)}},

        // rxvt.
        {"rxvt home end F1-F4",
         "\x1b[7~\x1b[8~\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
         {K(KeyHome), K(KeyEnd), K(KeyF1), K(KeyF2), K(KeyF3), K(KeyF4)}},
        {"rxvt shift and ctrl forms",
         "\x1b[2$\x1b[3^\x1b[a\x1bOd\x1b[5@",
         {K(KeyInsert), K(KeyDelete), K(KeyArrowUp), K(KeyArrowLeft), K(KeyPgup)}},

        // Shift+Tab and keypad Enter.
        {"shift tab", "\x1b[Z\x1b[Z", {K(KeyBacktab), K(KeyBacktab)}},
        {"keypad enter", "\x1bOMa", {K(KeyEnter), C('a')}},

        // Terminal string reports are never typed.
        {"osc reply ended by bel and by st",
         "\x1b]11;rgb:0000/0000/0000\x07"
         "a\x1b]0;[D title\x1b\\b",
         {C('a'), C('b')}},
        {"dcs, apc and pm skipped",
         "\x1bP1$r0m\x1b\\c\x1b_x\x07\x1b^y\x07"
         "d",
         {C('c'), C('d')}},
        {"string cut by a sequence", "\x1b]abc\x1b[Ad", {K(KeyArrowUp), C('d')}},
        {"alt ] and alt P alone", "\x1b]", {C(']', ModifierAlt)}},

        // Bracketed paste: one event, none of its bytes a key.
        {"paste", "\x1b[200~ab\r\tc\x1b\x1b[201~d", {P("ab\r\tc\x1b"), C('d')}},
        {"paste with a part of its end mark", "\x1b[200~x\x1b[20y\x1b[201~", {P("x\x1b[20y")}},
        {"empty paste", "\x1b[200~\x1b[201~\r", {P(""), K(KeyEnter)}},
        {"paste whose end never came", "\x1b[200~ab\r", {P("ab\r")}},
        {"paste end alone dropped", "\x1b[201~e", {C('e')}},

        // SGR mouse (1006): 1-based on the wire.
        {"sgr press and release",
         "\x1b[<0;1;1M\x1b[<0;1;1m",
         {M(MouseLeft, 0, 0), M(MouseRelease, 0, 0)}},
        {"sgr buttons",
         "\x1b[<1;10;20M\x1b[<2;300;200M",
         {M(MouseMiddle, 9, 19), M(MouseRight, 299, 199)}},
        {"sgr drag", "\x1b[<32;5;6M", {M(MouseLeft, 4, 5, ModifierMotion)}},
        {"sgr wheel",
         "\x1b[<64;3;4M\x1b[<65;3;4M",
         {M(MouseWheelUp, 2, 3), M(MouseWheelDown, 2, 3)}},
        {"sgr modifier bits ignored",
         "\x1b[<16;2;2M\x1b[<4;2;2m",
         {M(MouseLeft, 1, 1), M(MouseRelease, 1, 1)}},
        {"sgr broken dropped",
         "\x1b[<0;0;5M\x1b[<0;5M\x1b[<66;1;1M\x1b[<35;1;1M\x1b[<0;1;1Zq",
         {C('q')}},
        {"sgr huge coordinates clamp", "\x1b[<0;99999999999;2M", {M(MouseLeft, 99999, 1)}},

        // Legacy mouse (X10 form): button + 32, column and row + 33.
        {"x10 press release", "\x1b[M !!\x1b[M#!!", {M(MouseLeft, 0, 0), M(MouseRelease, 0, 0)}},
        {"x10 right, middle",
         "\x1b[M\"+5\x1b[M!*4",
         {M(MouseRight, 10, 20), M(MouseMiddle, 9, 19)}},
        {"x10 drag and wheel",
         "\x1b[M@&'\x1b[M`!!\x1b[Ma!!",
         {M(MouseLeft, 5, 6, ModifierMotion), M(MouseWheelUp, 0, 0), M(MouseWheelDown, 0, 0)}},
        {"x10 high byte coordinates", "\x1b[M \xFF\xFF", {M(MouseLeft, 222, 222)}},
        {"x10 broken", "\x1b[M\x05!!\x1b[M  !\x1b[Mc!!z", {C('z')}},
        {"x10 cut short", "\x1b[M !", {}},

        // Unknown and broken sequences never turn into keys.
        {"unknown csi dropped", "\x1b[99~\x1b[?25h\x1b[2Zx\x1b[202~y", {C('x'), C('y')}},
        {"unknown ss3 dropped", "\x1bOxq", {C('q')}},
        {"csi cut by control", "\x1b[1;\r", {K(KeyEnter)}},
        {"csi cut by esc resumes", "\x1b[12\x1b[B", {K(KeyArrowDown)}},
        {"unfinished csi at the end", "\x1b[15", {}},
        {"unfinished linux F key", "\x1b[[", {}},
        {"overlong csi dropped", "\x1b[" + std::string(200, '1') + "~a", {C('a')}},
        {"broken linux F key", "\x1b[[Z\x1b[[\x01", {K(KeyCtrlA)}},
    };
    return cases;
}

TEST(InputDecoder, DecodesByteSequences) {
    for (const auto& c : Cases()) {
        // A new decoder for each row, so that bytes left over from one cannot change the next.
        InputDecoder d;
        EXPECT_EQ(Show(FeedAll(d, c.in)), Show(c.out)) << c.name;
        // After the timeout nothing may be held back, even where no event came out, as for the
        // unfinished "\x1b[15".
        EXPECT_FALSE(d.Pending()) << c.name;
    }
}

// A read may end anywhere inside a sequence: the result must not depend on where.
TEST(InputDecoder, SplitReadsGiveTheSameEvents) {
    for (const auto& c : Cases()) {
        // Both parts are non-empty: "\x1b[A" is cut after 1 and after 2 bytes. One-byte inputs
        // skip this loop and are covered by the byte by byte run below.
        for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
            InputDecoder d;
            // No Timeout between the two parts: it would settle a leading "\x1b" as KeyEsc and
            // leave "[A" to be read as two characters.
            auto got = d.Feed(std::string_view(c.in).substr(0, cut));
            auto rest = FeedAll(d, std::string_view(c.in).substr(cut));
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(Show(got), Show(c.out)) << c.name << " cut at " << cut;
        }
        InputDecoder d;
        std::vector<TermEvent> got;
        for (char b : c.in) {
            // The view points at the loop's own copy of the byte, which is gone after this pass,
            // so the decoder has to keep pending bytes itself.
            auto evs = d.Feed(std::string_view(&b, 1));
            got.insert(got.end(), evs.begin(), evs.end());
        }
        auto rest = d.Timeout();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(Show(got), Show(c.out)) << c.name << " byte by byte";
    }
}

// One decoder serves all the steps, so each must leave it with nothing pending before the next
// begins.
TEST(InputDecoder, PartialSequenceWaitsForMoreBytesOrTheTimeout) {
    InputDecoder d;
    EXPECT_TRUE(d.Feed("\x1b").empty());
    EXPECT_TRUE(d.Pending());
    EXPECT_TRUE(d.Feed("[1").empty());
    EXPECT_TRUE(d.Feed("5").empty());
    // The four pieces join to "\x1b[15~", which is F5; only the final ~ releases the event.
    EXPECT_EQ(Show(d.Feed("~")), Show({K(KeyF5)}));
    EXPECT_FALSE(d.Pending());

    // Esc alone, then the timeout: the Esc key. What comes after is ordinary text.
    EXPECT_TRUE(d.Feed("\x1b").empty());
    EXPECT_EQ(Show(d.Timeout()), Show({K(KeyEsc)}));
    EXPECT_EQ(Show(d.Feed("[A")), Show({C('['), C('A')}));

    // A cut-off sequence times out without leaking its bytes as keys.
    EXPECT_TRUE(d.Feed("\x1b[<0;12").empty());
    EXPECT_TRUE(d.Timeout().empty());
    EXPECT_FALSE(d.Pending());
    EXPECT_EQ(Show(d.Feed("k")), Show({C('k')}));

    // A paste waits longer than a lone Esc for the rest, and keeps its first MaxPaste bytes.
    EXPECT_EQ(d.TimeoutMs(), -1);
    EXPECT_TRUE(d.Feed("\x1b").empty());
    EXPECT_EQ(d.TimeoutMs(), InputDecoder::EscTimeoutMs);
    EXPECT_TRUE(d.Feed("[200~").empty());
    // The wait changes as soon as the start mark is complete, before any pasted byte has arrived.
    EXPECT_EQ(d.TimeoutMs(), InputDecoder::PasteTimeoutMs);
    EXPECT_TRUE(d.Feed(std::string(InputDecoder::MaxPaste + 10, 'p')).empty());
    // The ten bytes over the limit are dropped, yet the end mark after them is still recognised
    // and closes the paste.
    EXPECT_EQ(Show(d.Feed("\x1b[201~")), Show({P(std::string(InputDecoder::MaxPaste, 'p'))}));
    EXPECT_EQ(d.TimeoutMs(), -1);

    // Timeout with nothing pending is harmless.
    EXPECT_TRUE(d.Timeout().empty());
}

}  // namespace
