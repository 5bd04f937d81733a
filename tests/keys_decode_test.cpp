// The console key decoder, fed byte strings: every terminal family's
// sequences, lone ESC, Alt, modifiers, mouse reports, and broken or unknown
// sequences that must not take the keys after them. Every case is also fed
// in chunks of 1, 2, 3, 5, 7 and 13 bytes.
#include "consolekeys.h"
#include "termkeys.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds bytes chunk by chunk as the console does: decodes while answers
// come, and once the bytes have ended decodes the rest with force set.
// Keys show as their codes ("224 72"), mouse reports as B<button>(row,col).
std::string decodeall(const std::string &bytes, size_t chunk)
{
    // pending holds the bytes not yet decoded, so a sequence split across chunks is completed by
    // later ones.
    std::string pending, out;
    auto emit = [&](const std::string &tok) {
        if (!out.empty())
            out += ' ';
        out += tok;
    };
    auto run = [&](bool force) {
        while (!pending.empty()) {
            // force stays false while more chunks may follow, so a prefix that could still grow
            // answers TERMKEY_AGAIN and waits.
            termkey r = termkeydecode((const unsigned char *)pending.data(), pending.size(), force);
            if (r.status == TERMKEY_AGAIN)
                return;
            // Each answer other than AGAIN must take at least one byte, or the loop would never
            // end, and no more than it was given.
            EXPECT_GE(r.used, 1u);
            EXPECT_LE(r.used, pending.size());
            if (r.status == TERMKEY_KEY) {
                emit(std::to_string(r.code));
                // Extended keys print two numbers, the prefix code (0 or 224) and then the scan
                // code, e.g. up is "224 72".
                if (r.extended)
                    emit(std::to_string(r.scan));
            } else if (r.status == TERMKEY_MOUSE) {
                emit("B" + std::to_string(r.button) + "(" + std::to_string(r.row) + "," + std::to_string(r.col) + ")");
            }
            // Answers that are neither a key nor a mouse report still consume their bytes but
            // print nothing, which is how unknown sequences vanish in the cases.
            pending.erase(0, r.used);
        }
    };
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        pending += bytes.substr(i, chunk);
        run(false);
    }
    // The forced pass settles what is left once input ends, e.g. a lone ESC becomes 27 instead of
    // waiting.
    run(true);
    return out;
}

struct decodecase {
    const char *what;
    std::string bytes;
    const char *codes;
};

// 1000 is longer than any case, so the whole input arrives at once; the smaller sizes cut
// sequences at many different offsets.
const size_t chunks[] = {1000, 1, 2, 3, 5, 7, 13};

void checkcases(const decodecase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        for (size_t chunk : chunks) {
            SCOPED_TRACE(std::string(cases[i].what) + ", chunk " + std::to_string(chunk));
            // Every chunk size must give the same output for the same bytes.
            EXPECT_EQ(decodeall(cases[i].bytes, chunk), cases[i].codes);
        }
    }
}

class TermKeys : public ::testing::Test {
  protected:
    // The decoder keeps state between calls (erase byte, UTF-8 mode, learned terminfo sequences),
    // so it is reset around every test.
    void SetUp() override { termkeyreset(); }
    void TearDown() override { termkeyreset(); }
};

TEST_F(TermKeys, XtermAndVte)
{
    static const decodecase cases[] = {
        {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", "224 72 224 80 224 77 224 75"},
        {"application cursor keys", "\x1bOA\x1bOB\x1bOC\x1bOD", "224 72 224 80 224 77 224 75"},
        {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", "0 59 0 60 0 61 0 62"},
        {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "0 63 0 64 0 65 0 66 0 67 0 68"},
        {"F11, F12", "\x1b[23~\x1b[24~", "0 133 0 134"},
        {"home, end", "\x1b[H\x1b[F\x1bOH\x1bOF", "224 71 224 79 224 71 224 79"},
        {"editing block", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", "224 71 224 82 224 83 224 79 224 73 224 81"},
        {"shift+tab", "\x1b[Z", "0 15"},
        {"keypad enter", "\x1bOM", "13"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, LinuxConsolePuttySyncterm)
{
    // These terminals send different bytes for the same keys: F1 is 59 whether it comes as ESC [[A
    // or ESC [11~.
    static const decodecase cases[] = {
        {"linux F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "0 59 0 60 0 61 0 62 0 63"},
        {"linux keypad 5", "\x1b[G", "0 76"},
        {"linux shifted F1, F8", "\x1b[25~\x1b[34~", "0 84 0 91"},
        {"putty F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", "0 59 0 60 0 61 0 62"},
        {"putty alt+up", "\x1b\x1b[A", "224 152"},
        {"rxvt home, end", "\x1b[7~\x1b[8~", "224 71 224 79"},
        {"syncterm end, insert", "\x1b[K\x1b[@", "224 79 224 82"},
        {"syncterm page up, down", "\x1b[V\x1b[U", "224 73 224 81"},
        {"syncterm F5-F10", "\x1bOt\x1bOu\x1bOv\x1bOl\x1bOw\x1bOx", "0 63 0 64 0 65 0 66 0 67 0 68"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, ModifiersGivePcScanCodes)
{
    // The modifier parameter adds 1 to a bit mask: 2 is Shift, 3 Alt, 5 Ctrl, and 9 (Meta) is read
    // as Alt. A combination that has no PC scan code gives scan 0, as shift+up does.
    static const decodecase cases[] = {
        {"shift+F1", "\x1b[1;2P", "0 84"},
        {"shift+F1, old xterm", "\x1bO2P", "0 84"},
        {"ctrl+F5", "\x1b[15;5~", "0 98"},
        {"alt+F10", "\x1b[21;3~", "0 113"},
        {"shift+F12", "\x1b[24;2~", "0 136"},
        {"ctrl+up", "\x1b[1;5A", "224 141"},
        {"alt+left", "\x1b[1;3D", "224 155"},
        {"meta counts as alt", "\x1b[1;9D", "224 155"},
        {"shift+up names no key", "\x1b[1;2A", "224 0"},
        {"ctrl+delete", "\x1b[3;5~", "224 147"},
        {"ctrl+enter, modifyOtherKeys", "\x1b[27;5;13~", "10"},
        {"ctrl+enter, CSI u", "\x1b[13;5u", "10"},
        {"ctrl+a, CSI u", "\x1b[97;5u", "1"},
        {"alt+x", "\x1bx", "0 45"},
        {"alt+shift+x", "\x1bX", "0 45"},
        {"alt+1, alt+0",
         "\x1b"
         "1\x1b"
         "0",
         "0 120 0 129"},
        {"alt+enter, alt+backspace", "\x1b\r\x1b\x7f", "0 28 0 14"},
        {"alt and a character without a code is ESC, then it", "\x1b!", "27 33"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

// xterm's extended reports: modifyOtherKeys (CSI 27 ; m ; c ~) and the CSI u
// form name characters by Unicode code point; modifyCursorKeys puts the
// modifier in four places, and every modified cursor key is one that has
// no name (scan code 0, or a Ctrl/Alt scan code the names table lacks).
TEST_F(TermKeys, ExtendedKeyReports)
{
    static const decodecase cases[] = {
        {"ctrl+c, modifyOtherKeys", "\x1b[27;5;99~", "3"},
        {"ctrl+c, CSI u", "\x1b[99;5u", "3"},
        {"plain ESC, CSI u", "\x1b[27u", "27"},
        {"e acute by code point", "\x1b[233u\x1b[27;1;233~", "130 130"},
        {"box stroke by code point", "\x1b[9472u", "196"},
        {"a character code page 437 lacks", "\x1b[8364uz", "122"},
        {"ctrl+up, modifyCursorKeys 0", "\x1bO5A", "224 141"},
        {"ctrl+up, modifyCursorKeys 1", "\x1b[5A", "224 141"},
        {"ctrl+up, modifyCursorKeys 2", "\x1b[1;5A", "224 141"},
        {"ctrl+up, modifyCursorKeys 3", "\x1b[>1;5A", "224 141"},
        {"shift+left, modifyCursorKeys 1 and 3", "\x1b[2D\x1b[>1;2D", "224 0 224 0"},
        {"shift+home, shift+end", "\x1b[1;2H\x1b[1;2F", "224 0 224 0"},
        {"unmarked private sequence stays unknown", "\x1b[>1;5Zq", "113"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

// A flood of ESCs typed ahead: each but the last two is a lone ESC at once,
// without waiting for what follows.
TEST_F(TermKeys, EscFloodNeedsNoWait)
{
    std::string flood(1000, '\x1b');
    // Even without force, ESC followed by ESC is decided at once as a lone ESC that takes one
    // byte.
    termkey r = termkeydecode((const unsigned char *)flood.data(), flood.size(), false);
    EXPECT_EQ(r.status, TERMKEY_KEY);
    EXPECT_EQ(r.code, 27);
    EXPECT_EQ(r.used, 1u);
    std::string expect;
    for (int i = 0; i < 1000; i++)
        expect += i ? " 27" : "27";
    // The temporary vector and expect both live until checkcases returns, so c_str() stays valid
    // for the call.
    checkcases(std::vector<decodecase>{{"flood", flood, expect.c_str()}}.data(), 1);
}

// On a UTF-8 console a typed character arrives as its UTF-8 bytes and
// becomes its CP437 byte; one code page 437 lacks, and broken sequences,
// name no key and keep the keys after them.
TEST_F(TermKeys, Utf8Console)
{
    // UTF-8 mode stays on only for this test, because TearDown resets it.
    termkeyutf8(true);
    static const decodecase cases[] = {
        {"e acute", "\xc3\xa9", "130"},
        {"ascii around",
         "a\xc3\xa9"
         "b",
         "97 130 98"},
        {"box strokes", "\xe2\x94\x82\xe2\x95\x90", "179 205"},
        {"alpha is 224, which is never a prefix", "\xce\xb1x", "224 0 120"},
        {"euro sign is dropped", "\xe2\x82\xacq", "113"},
        {"four-byte character is dropped", "\xf0\x9f\x98\x80q", "113"},
        {"lone continuation byte", "\xa9q", "113"},
        {"lead byte cut short by ASCII", "\xc3q", "113"},
        {"lead byte at the end", "\xc3", ""},
        {"overlong form", "\xc0\xafq", "113"},
        {"alt+e acute is ESC, then it", "\x1b\xc3\xa9", "27 130"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, PlainBytes)
{
    // The erase byte 127 reads as backspace (8) and 8 reads as 127. NUL and 224 become extended
    // keys with scan 0, so they never swallow the next byte.
    static const decodecase cases[] = {
        {"letters and digits", "a1Z", "97 49 90"},
        {"erase key is backspace", "\x7f", "8"},
        {"code 8 is 127", "\x08", "127"},
        {"enter and ctrl+j", "\r\n", "13 10"},
        {"tab, ctrl+a", "\t\x01", "9 1"},
        {"NUL is ctrl+@ as an extended key", std::string("\0", 1), "0 3"},
        {"224 never eats the next key", "\xe0x", "224 0 120"},
        {"high bytes", "\x80\xff", "128 255"},
        {"lone ESC", "\x1b", "27"},
        {"two ESCs", "\x1b\x1b", "27 27"},
        {"ESC before a key", "\x1b\x1b[B", "224 160"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, UnknownAndBrokenSequencesKeepFollowingKeys)
{
    // Each case ends with a plain key, so a sequence that swallowed too much, or split in the
    // wrong place, would change the output.
    static const decodecase cases[] = {
        {"unknown tilde number", "\x1b[99~a", "97"},
        {"unknown final", "\x1b[5zb", "98"},
        {"unknown SS3", "\x1bOzc", "99"},
        {"device attributes report", "\x1b[?1;2cd", "100"},
        {"cursor position report", "\x1b[24;80Re", "101"},
        {"focus report", "\x1b[I\x1b[Of", "102"},
        {"bracketed paste marks", "\x1b[200~g\x1b[201~", "103"},
        {"broken by ESC", "\x1b[1\x1b[A", "224 72"},
        {"broken by a control", "\x1b[12\rx", "13 120"},
        {"broken by a high byte", "\x1b[1\xe9", "233"},
        {"broken SS3", "\x1bO\x01", "1"},
        {"linux form, unknown", "\x1b[[Zh", "104"},
        {"linux form, broken", "\x1b[[\x01", "1"},
        {"cut short at the end", "\x1b[1;", ""},
        {"ESC [ at the end is alt+[", "\x1b[", "0 26"},
        {"ESC O at the end is alt+o", "\x1bO", "0 24"},
        {"sub-parameters skipped", "\x1b[1:2;5A", "224 141"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, MouseReports)
{
    // SGR reports give column;row counting from 1, and these print as 0-based (row,col):
    // "<0;11;5M" gives B1(4,10). Only a left press gives 1 and a right press 2; a release, middle,
    // wheel or motion gives 0. In X10 form each byte has 32 taken off: "#+&" gives button 3
    // (release), column 11 and row 6, printed as B0(5,10).
    static const decodecase cases[] = {
        {"sgr left press", "\x1b[<0;11;5M", "B1(4,10)"},
        {"sgr right press", "\x1b[<2;1;1M", "B2(0,0)"},
        {"sgr release", "\x1b[<0;11;5m", "B0(4,10)"},
        {"sgr middle", "\x1b[<1;3;3M", "B0(2,2)"},
        {"sgr wheel", "\x1b[<64;5;5M", "B0(4,4)"},
        {"sgr motion with button", "\x1b[<32;5;5M", "B0(4,4)"},
        {"sgr press with ctrl", "\x1b[<16;2;3M", "B1(2,1)"},
        {"sgr press then a key", "\x1b[<0;200;60Mq", "B1(59,199) 113"},
        {"sgr short of fields", "\x1b[<0;5Mq", "113"},
        {"x10 left press", "\x1b[M !!", "B1(0,0)"},
        {"x10 release", "\x1b[M#+&", "B0(5,10)"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, EraseByteOfTheTerminal)
{
    // With 8 as the terminal's erase byte, 8 now reads as backspace and 127 stays 127.
    termkeyerase(8);
    static const decodecase cases[] = {
        {"erase ctrl+h is backspace", "\x08", "8"},
        {"127 stays", "\x7f", "127"},
    };
    checkcases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TermKeys, AgainUntilTheSequenceIsWhole)
{
    // Each prefix could still grow into a longer sequence, so unforced it must wait, and forced it
    // must settle.
    static const char *const prefixes[] = {"\x1b",  "\x1b[",  "\x1b[1",    "\x1b[1;",  "\x1b[1;5",
                                           "\x1bO", "\x1b[[", "\x1b[<0;1", "\x1b[M !", "\x1b\x1b["};
    for (const char *p : prefixes) {
        // The trace skips the leading ESC so that the printed name stays readable.
        SCOPED_TRACE(p + 1);
        termkey r = termkeydecode((const unsigned char *)p, strlen(p), false);
        EXPECT_EQ(r.status, TERMKEY_AGAIN);
        r = termkeydecode((const unsigned char *)p, strlen(p), true);
        EXPECT_NE(r.status, TERMKEY_AGAIN);
    }
}

TEST_F(TermKeys, TerminfoSequencesComeFirst)
{
    // A VT52 sends ESC A for up, which the built-in grammar reads as Alt+A.
    static const decodecase before[] = {{"alt+a",
                                         "\x1b"
                                         "A",
                                         "0 30"}};
    checkcases(before, 1);
    // consoleterminfo gives a positive count when it finds the entry. From then on its sequences
    // are tried before the built-in grammar, so ESC A turns from Alt+A into up.
    ASSERT_GT(consoleterminfo("vt52"), 0) << "no terminfo entry for vt52";
    static const decodecase after[] = {
        {"vt52 up, left",
         "\x1b"
         "A\x1b"
         "D",
         "224 72 224 75"},
        {"vt52 F1", "\x1bP", "0 59"},
        {"built-in grammar still there", "\x1b[B", "224 80"},
    };
    checkcases(after, sizeof after / sizeof after[0]);
}

TEST_F(TermKeys, UnknownTerminalLearnsNothing)
{
    // An unknown terminal type gives 0 and leaves the built-in grammar as it was.
    EXPECT_EQ(consoleterminfo("no-such-terminal-type"), 0);
    static const decodecase cases[] = {{"still decodes", "\x1b[A", "224 72"}};
    checkcases(cases, 1);
}

}   // namespace
