// The 5250 keyboard over the recording doubles: key events as the toolkit
// makes them, symbolic keys and key strings, through the key codes to the
// packets the host gets; the field editing rules; the type-ahead queue
// while the host works; the copy of the screen at an aid key; the mouse.
#include "tests/plugins/peltra/peltradoubles.h"
#include "tests/program/screen/keyevents.h"

#include "plugins/peltra/keys.h"
#include "plugins/peltra/screen.h"
#include "plugins/peltra/session.h"

#include <gtest/gtest.h>

#include <functional>

using namespace peltratest;
using namespace keytest;

namespace {

// Scan codes beyond keyevents.h's (set 1; the extended ones with 0xE0).
namespace sc {
constexpr uint8_t F2 = 0x3C, F10 = 0x44, F11 = 0x57, Home = 0x47, Right = 0x4D, End = 0x4F, Down = 0x50,
                  KeypadPlus = 0x4E, KeypadMinus = 0x4A, Enter = 0x1C;
}

KEYBOARDEVENT F(int n, uint32_t mods = 0)
{
    static uint8_t const scans[12] = {scan::F1, sc::F2, scan::F3, 0x3E, scan::F5, 0x40, 0x41, 0x42, 0x43, sc::F10,
                                      sc::F11, scan::F12};
    return Key(scans[n - 1], 0, mods);
}

// A field of one shift at row 5, column 10 (1-based), the keyboard open
// for a read of modified fields.
Bytes OneField(int ffw, int length)
{
    return kClear + Wtd(0x00, 0x08, Sba(5, 9) + Sf(ffw, 0x24, length)) + kReadMdt;
}

// Three fields: alpha shift at 5/10 (10 bytes), numeric only with right
// adjust and zero fill at 6/10 (5), signed numeric at 7/10 (3).
Bytes Form()
{
    return kClear +
           Wtd(0x00, 0x08, Sba(5, 9) + Sf(0x4000, 0x24, 10) + Sba(6, 9) + Sf(0x4305, 0x24, 5) + Sba(7, 9) +
                               Sf(0x4700, 0x24, 3)) +
           kReadMdt;
}

// Two alpha-shift fields of 10 at 5/10 and 6/10.
Bytes TwoFields()
{
    return kClear + Wtd(0x00, 0x08, Sba(5, 9) + Sf(0x4000, 0x24, 10) + Sba(6, 9) + Sf(0x4000, 0x24, 10)) + kReadMdt;
}

bool Inhibited(PELTRARIG& rig)
{
    return (D(rig).indicators & TN5250_DISPLAY_IND_INHIBIT) != 0;
}

std::wstring Esc(char const* name)
{
    std::wstring out = L"\x1b{";
    for (char const* p = name; *p; ++p)
        out += static_cast<wchar_t>(*p);
    return out + L"}";
}

} // namespace

// Key events through the key codes to the packets: each case ends with the
// symbolic key Enter, whose answer shows where the cursor went (it waits
// in the type-ahead queue after an aid key).
TEST(PeltraKeys, KeyTable)
{
    struct CASE {
        char const* Name;
        char const* Parm; // null: Return sends Enter, no destructive backspace
        std::vector<KEYBOARDEVENT> Events;
        int Result;       // of the first event
        std::string Sent; // "flags opcode/data" per packet
        int Bells = 0;
    };
    KEYBOARDEVENT const ret = Key(scan::Return);
    std::vector<CASE> const cases = {
        {"Return sends Enter", nullptr, {ret}, 1, "0003/050af1"},
        {"Return is New Line without", "[17]0|37|*|0|0|0|", {ret}, 1, "0003/060af1"},
        {"Shift+Return is New Line", nullptr, {Key(scan::Return, 0, kShift)}, 1, "0003/060af1"},
        {"Shift+Return is Enter without", "[17]0|37|*|0|0|0|", {Key(scan::Return, 0, kShift)}, 1, "0003/050af1"},
        {"F1", nullptr, {F(1)}, 1, "0003/050a31"},
        {"F3", nullptr, {F(3)}, 1, "0003/050a33"},
        {"F12", nullptr, {F(12)}, 1, "0003/050a3c"},
        {"Shift+F1", nullptr, {F(1, kShift)}, 1, "0003/050ab1"},
        {"Shift+F3", nullptr, {F(3, kShift)}, 1, "0003/050ab3"},
        {"Shift+F12", nullptr, {F(12, kShift)}, 1, "0003/050abc"},
        {"Alt+F1 is Help", nullptr, {F(1, kAlt)}, 1, "0003/050af3"},
        {"Page Up is Roll Down", nullptr, {Key(scan::PageUp, 0xE0)}, 1, "0003/050af4"},
        {"Page Down is Roll Up", nullptr, {Key(scan::PageDown, 0xE0)}, 1, "0003/050af5"},
        {"Escape is Reset", nullptr, {Key(scan::Escape)}, 1, "0003/050af1"},
        {"Shift+Escape is System Request", nullptr, {Key(scan::Escape, 0, kShift)}, 1, "0400/ 0003/050af1"},
        {"keypad Enter is Field Exit", nullptr, {Key(sc::Enter, 0xE0)}, 1, "0003/060af111050a"},
        {"keypad + is Field+", nullptr, {Char(sc::KeypadPlus, '+')}, 1, "0003/060af111050a"},
        {"keypad - in an alpha field inhibits", nullptr, {Char(sc::KeypadMinus, '-')}, 1, "", 1},
        {"Home twice: there, then Record Backspace",
         nullptr,
         {Key(sc::Right, 0xE0), Key(sc::Home, 0xE0), Key(sc::Home, 0xE0)},
         1,
         "0000/050af8 0003/050af1"},
        {"Down, Tab and End", nullptr, {Char(scan::A, 'a'), Key(sc::Down, 0xE0), Key(scan::Tab), Key(sc::End, 0xE0)},
         1, "0003/070af111050a81"},
        {"a release is the host's", nullptr, {Released(F(1))}, 0, "0003/050af1"},
        {"Alt+a is the host's", nullptr, {Char(scan::A, 'a', kAlt)}, 0, "0003/050af1"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig(c.Parm ? c.Parm : "[17]0|37|*|0|0|");
        rig.Commands(Form(), 3);
        rig.Packets();
        for (size_t i = 0; i < c.Events.size(); ++i) {
            int const result = rig.Key(c.Events[i]);
            if (i == 0) {
                EXPECT_EQ(result, c.Result);
            }
        }
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), c.Sent);
        EXPECT_EQ(rig.Pub.Bells, c.Bells);
    }
}

// The Esc prefix: the next key is a command; nothing waits for it.
TEST(PeltraKeys, EscPrefix)
{
    struct CASE {
        std::wstring Typed;
        std::string Sent;
        int Bells;
    } const cases[] = {
        {L"\x1b" L"a", "4000/ 0003/050af1", 0},   // Attn, then the probe
        {L"\x1b" L"1", "0003/050a31", 0},         // F1
        {L"\x1b" L"0", "0003/050a3a", 0},         // F10
        {L"\x1b" L"=", "0003/050a3c", 0},         // F12
        {L"\x1b" L"!", "0003/050ab1", 0},         // F13
        {L"\x1b" L"+", "0003/050abc", 0},         // F24
        {L"\x1b" L"h", "0003/050af3", 0},         // Help
        {L"\x1b" L"s", "0400/ 0003/050af1", 0},   // System Request
        {L"\x1b" L"p", "0000/050af6 0003/050af1", 0}, // Print
        {L"\x1b" L"?", "0003/050af1", 1},         // no command: the bell
        {Esc("RollUp"), "0003/050af5", 0},
        {Esc("f13"), "0003/050ab1", 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Typed.begin() + 1, c.Typed.end()));
        PELTRARIG rig;
        rig.Commands(Form(), 3);
        rig.Packets();
        rig.Keys(c.Typed);
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), c.Sent);
        EXPECT_EQ(rig.Pub.Bells, c.Bells);
    }

    // The prefix as the last key waits for the next call, shown on the
    // status row; an unknown name after ESC is the prefix, "{" no command,
    // and the rest is typed.
    PELTRARIG rig;
    rig.Commands(Form(), 3);
    rig.Packets();
    rig.Symbolic("EscapeMenu");
    EXPECT_EQ(rig.Vio.Text(60, 24, 4), L"Esc ") << rig.Vio.Row(24);
    EXPECT_EQ(rig.Sent(), "");
    rig.Keys(L"2");
    EXPECT_EQ(rig.Sent(), "0003/050a32");
    EXPECT_EQ(rig.Vio.Text(60, 24, 5), L"Esc 2") << rig.Vio.Row(24);

    PELTRARIG other;
    other.Commands(Form(), 3);
    other.Packets();
    other.Keys(L"\x1b{Nothing}");
    EXPECT_EQ(other.Pub.Bells, 1);
    EXPECT_EQ(other.Vio.Text(60, 24, 7), L"Esc ???") << other.Vio.Row(24);
    other.Symbolic("Enter");
    EXPECT_EQ(other.Sent(), "0003/0512f111050a" + Hex(Ebcdic("Nothing}")));
    EXPECT_EQ(other.Vio.Row(24).find("Esc"), std::string::npos) << "gone with the next input";
}

TEST(PeltraKeys, KeyStrings)
{
    PELTRARIG rig;
    rig.Commands(TwoFields(), 3);
    rig.Packets();
    // A, B, CR, LF: one Field Exit; then C, and ^Z is Enter.
    rig.Keys(L"AB\r\nC\x1a");
    EXPECT_EQ(rig.Sent(), "0003/060bf111050ac1c211060ac3");
    // "BackDel" (any case) is Backspace and Delete; an unknown name is no
    // key.
    PELTRARIG other;
    other.Commands(Form(), 3);
    other.Packets();
    other.Keys(L"ABC");
    EXPECT_EQ(other.P().FeedSymbolicKey("backdel"), 1);
    EXPECT_EQ(other.P().FeedSymbolicKey("NoSuchKey"), 0);
    other.Symbolic("Enter");
    EXPECT_EQ(other.Sent(), "0003/050cf111050ac1c2");
}

TEST(PeltraKeys, FieldEditing)
{
    struct CASE {
        char const* Name;
        int Ffw, Length;
        std::wstring Typed;
        std::string Data; // the field's bytes as sent after Reset and Enter
        bool Inhibits;
    };
    std::wstring const reset = Esc("Reset");
    std::vector<CASE> const cases = {
        {"alpha shift takes anything", 0x4000, 10, L"aB1-", "81c2f160", false},
        {"alpha only: letters", 0x4100, 10, L"a\u00e4,-. b", "81436b604b4082", false},
        {"alpha only: no digit", 0x4100, 10, L"a1", "81", true},
        {"numeric shift takes anything", 0x4200, 10, L"a1", "81f1", false},
        {"numeric only: digits and signs", 0x4300, 10, L"1 ,.", "f1406b4b", false},
        {"numeric only: no letter", 0x4300, 10, L"1a", "f1", true},
        {"digits only", 0x4500, 10, L"12", "f1f2", false},
        {"digits only: no blank", 0x4500, 10, L"1 ", "f1", true},
        {"signed numeric: digits", 0x4700, 4, L"12", "f1f2", false},
        {"signed numeric: no letter", 0x4700, 4, L"1a", "f1", true},
        // The last position holds the sign, which is never sent as a
        // digit: a digit typed there would be lost.
        {"signed numeric: no digit in the sign position", 0x4700, 3, L"123", "f1f2", true},
        {"signed numeric: insert with the digits full", 0x4700, 4,
         L"123" + Esc("Home") + Esc("Insert") + L"9", "f1f2f3", true},
        {"katakana takes anything", 0x4400, 10, L"a", "81", false},
        {"monocase: letters up, the division sign stays", 0x4020, 10, L"ab\u00e4\u00f7", "c1c263e1", false},
        {"insert into a full field", 0x4000, 3, L"abc" + Esc("Insert") + L"x", "818283", true},
        {"insert", 0x4000, 5, L"ac" + Esc("Left") + Esc("Insert") + L"b", "818283", false},
        {"delete", 0x4000, 5, L"abc" + Esc("Home") + Esc("Right") + Esc("Delete"), "8183", false},
        {"backspace moves left", 0x4000, 5, L"abc" + Esc("Backspace") + L"x", "8182a7", false},
        {"field exit, right adjust and zero fill", 0x4305, 5, L"12" + Esc("FieldExit"), "f0f0f0f1f2", false},
        {"field minus in numeric only: zone D", 0x4305, 5, L"12" + Esc("FieldMinus"), "f0f0f0f1d2", false},
        {"minus in signed numeric", 0x4700, 3, L"12-", "f1d2", false},
        // Not adjusted to the right: the minus on the data's last digit
        // (not on a null after it), or refused without a digit there.
        {"field minus in numeric only, not adjusted", 0x4300, 5, L"12" + Esc("FieldMinus"), "f1d2", false},
        {"field minus in numeric only, no digit last", 0x4300, 5, L"12." + Esc("FieldMinus"), "f1f24b", true},
        {"field minus in an alpha field inhibits", 0x4000, 5, L"ab" + Esc("FieldMinus"), "8182", true},
        {"a bypass field takes nothing", 0x6000, 5, L"a", "", true},
        {"EBCDIC controls are no characters", 0x4000, 5, L"a\u0160", "81", true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig;
        rig.Commands(OneField(c.Ffw, c.Length), 3);
        rig.Packets();
        rig.Keys(c.Typed);
        EXPECT_EQ(Inhibited(rig), c.Inhibits);
        rig.Keys(reset);
        rig.Symbolic("Enter");
        // The answer after the cursor's place.
        std::string const sent = rig.Sent();
        ASSERT_EQ(sent.substr(0, 5), "0003/");
        EXPECT_EQ(sent.substr(9), c.Data.empty() ? "f1" : "f111050a" + c.Data);
    }
}

TEST(PeltraKeys, AnswersOfTheDataStreamReference)
{
    // "ABC" in a 10-byte field at row 5, column 10.
    PELTRARIG rig;
    rig.Commands(OneField(0x4000, 10), 3);
    rig.Packets();
    rig.Keys(L"ABC\x1a");
    EXPECT_EQ(rig.Sent(), "0003/050df111050ac1c2c3");

    // A signed-numeric field holding "12" and "-" in its sign position.
    PELTRARIG sign;
    sign.Commands(OneField(0x4700, 3), 3);
    sign.Packets();
    sign.Keys(L"12-");
    sign.Symbolic("Enter");
    EXPECT_EQ(sign.Sent(), "0003/050af111050af1d2");

    // Auto enter on the field's last position sends Enter with its data.
    PELTRARIG automatic;
    automatic.Commands(OneField(0x4080, 3), 3);
    automatic.Packets();
    automatic.Keys(L"abc");
    EXPECT_EQ(automatic.Sent(), "0003/050cf111050a818283");
}

// End puts the cursor after the field's data, whether the host filled the
// rest with nulls or with blanks.
TEST(PeltraKeys, EndGoesAfterTheData)
{
    for (Bytes const& rest : {Bytes(7, '\0'), Ebcdic("       ")}) {
        SCOPED_TRACE(Hex(rest));
        PELTRARIG rig;
        rig.Commands(kClear + Wtd(0x00, 0x08, Sba(5, 9) + Sf(0x4000, 0x24, 10) + Ebcdic("ABC") + rest) + kReadMdt, 3);
        rig.Packets();
        rig.Keys(Esc("End") + L"D\x1a");
        std::string answer = Hex(Ebcdic("ABCD") + rest.substr(1));
        while (answer.size() > 8 && answer.substr(answer.size() - 2) == "00")
            answer.resize(answer.size() - 2);
        EXPECT_EQ(rig.Sent(), "0003/050ef111050a" + answer);
    }
}

TEST(PeltraKeys, DestructiveBackspace)
{
    for (bool destructive : {false, true}) {
        SCOPED_TRACE(destructive);
        PELTRARIG rig(destructive ? "[17]0|37|*|0|1|" : "[17]0|37|*|0|0|");
        rig.Commands(OneField(0x4000, 5), 3);
        rig.Packets();
        rig.Keys(L"abc" + Esc("Left"));
        rig.Key(Key(scan::Backspace));
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), destructive ? "0003/050bf111050a8183" : "0003/050bf111050a818283");
    }
}

// Keys typed while the host works wait in the type-ahead queue and are
// replayed in order once it has read them.
TEST(PeltraKeys, TypeAhead)
{
    Bytes const longField = kClear + Wtd(0x00, 0x08, Sba(5, 9) + Sf(0x4000, 0x24, 120)) + kReadMdt;
    Bytes const read = kReadMdt;
    {
        PELTRARIG rig;
        rig.Commands(longField, 3);
        rig.Packets();
        rig.Key(Key(scan::Return)); // Enter: the host works
        EXPECT_EQ(rig.Sent(), "0003/050af1");
        std::wstring typed;
        for (int i = 0; i < 100; ++i)
            typed += static_cast<wchar_t>(L'a' + i % 26);
        for (wchar_t c : typed)
            rig.Key(Char(scan::A, c));
        EXPECT_EQ(rig.Pub.Bells, 1) << "the 100th key has no room";
        EXPECT_EQ(rig.Sent(), "");
        rig.Commands(read, 3);
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), "0003/061df111050a" + Hex(Ebcdic(std::string(typed.begin(), typed.begin() + 99))));
    }
    // System Request and Attn go at once, the host busy (that is what
    // they are for), and end the read; Reset sends nothing; none leaves
    // "ab" to replay.
    struct AT_ONCE {
        char const* Key;
        char const* AtOnce;    // sent up to the key
        char const* AfterRead; // sent at the Enter after the host's read
    } const atOnce[] = {
        {"Reset", "0003/050af1", "0003/050af1"},
        {"SysReq", "0003/050af1 0400/", "0003/050af1"},
        {"Attn", "0003/050af1 4000/", "0003/050af1"},
    };
    for (AT_ONCE const& c : atOnce) {
        SCOPED_TRACE(c.Key);
        PELTRARIG rig;
        rig.Commands(longField, 3);
        rig.Packets();
        rig.Keys(L"\x1a" L"ab");
        rig.Symbolic(c.Key);
        EXPECT_EQ(rig.Sent(), c.AtOnce);
        rig.Commands(read, 3);
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), c.AfterRead);
    }
    // A key while input is inhibited rings the bell; Reset clears.
    PELTRARIG rig;
    rig.Commands(OneField(0x4300, 5), 3);
    rig.Packets();
    rig.Keys(L"x");
    ASSERT_TRUE(Inhibited(rig));
    rig.Keys(L"1");
    EXPECT_EQ(rig.Pub.Bells, 1);
    rig.Key(Key(scan::Escape));
    EXPECT_FALSE(Inhibited(rig));
    rig.Keys(L"1\x1a");
    EXPECT_EQ(rig.Sent(), "0003/050bf111050af1");
}

// An error message answering Enter: the host's read comes with it, and
// once Reset has brought the screen back the keyboard is the user's again
// (the screen was saved while the host worked on the Enter).
TEST(PeltraKeys, ResetAfterAnErrorMessageOpensTheKeyboard)
{
    PELTRARIG rig;
    rig.Commands(OneField(0x4000, 10), 3);
    rig.Keys(L"ab\x1a");
    rig.Packets();
    rig.Commands(B({0x04, 0x21}) + Ebcdic("VALUE NOT VALID") + kReadMdt, 3);
    ASSERT_TRUE(Inhibited(rig));
    rig.Symbolic("Reset");
    EXPECT_FALSE(D(rig).indicators & TN5250_DISPLAY_IND_X_SYSTEM);
    EXPECT_EQ(rig.Vio.Row(23), "");
    rig.Keys(L"c\x1a");
    EXPECT_EQ(rig.Sent(), "0003/050df111050a818283");
}

TEST(PeltraKeys, KeysCountOnlyOnline)
{
    PELTRARIG rig;
    rig.Commands(Form(), 3);
    rig.Packets();
    rig.Pub.Learned.clear();
    rig.Comm.Online = 0;
    EXPECT_EQ(rig.Key(Key(scan::Return)), 1) << "taken, and dropped";
    EXPECT_EQ(rig.Sent(), "");
    EXPECT_EQ(rig.Vio.MarkCleared, 1);
    rig.Comm.Online = 1;
    EXPECT_EQ(rig.Key(Key(scan::Return)), 1);
    EXPECT_EQ(rig.Sent(), "0003/050af1");
    EXPECT_EQ(rig.Pub.Learned, L"\x1b{Enter}");
}

// Characters beyond ASCII through the host page: "ä" is 0xC0 in 273 and
// 0x43 in 37; the euro sign with the euro mapping 0x9F.
TEST(PeltraKeys, CharactersThroughTheHostPage)
{
    struct CASE {
        char const* Parm;
        char32_t Typed;
        char const* Byte;
    } const cases[] = {
        {"[17]0|273|*|0|0|", U'\u00e4', "c0"},
        {"[17]0|37|*|0|0|", U'\u00e4', "43"},
        {"[17]0|37|*|0|0|1|1|", U'\u20ac', "9f"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        PELTRARIG rig(c.Parm);
        rig.Commands(OneField(0x4000, 5), 3);
        rig.Packets();
        rig.Key(Char(0x28, c.Typed));
        rig.Symbolic("Enter");
        EXPECT_EQ(rig.Sent(), std::string("0003/050bf111050a") + c.Byte);
    }
}

// At each aid key the screen goes to the session log and the scroll-back.
TEST(PeltraKeys, AidKeyCopiesTheScreen)
{
    PELTRARIG rig;
    rig.Commands(kClear + Wtd(0x00, 0x08, Sba(1, 2) + Ebcdic("Sign On") + Sba(5, 9) + Sf(0x4000, 0x24, 10)) + kReadMdt,
                 3);
    rig.Keys(L"QSECOFR");
    rig.Vio.History.clear();
    rig.Symbolic("Enter");
    std::wstring expected = L"\r\n\r\n";
    for (int y = 0; y < 24; ++y) {
        std::wstring row(80, L' ');
        if (y == 0)
            row.replace(1, 7, L"Sign On");
        if (y == 4)
            row.replace(9, 7, L"QSECOFR");
        expected += row + L"\r\n";
    }
    expected += L"\r\n\r\n" + std::wstring(78, L'_') + L"\r\n";
    EXPECT_EQ(rig.Pub.Logged, expected);
    ASSERT_EQ(rig.Vio.History.size(), 27u) << "24 rows, the status row, underscores, a blank row";
    EXPECT_EQ(rig.Vio.History[0], " Sign On");
    EXPECT_EQ(rig.Vio.History[4], "         QSECOFR");
    EXPECT_EQ(rig.Vio.History[24].substr(0, 4), "5250");
    EXPECT_EQ(rig.Vio.History[25], std::string(80, '_'));
    EXPECT_EQ(rig.Vio.History[26], "");
    // Keys that send nothing to the host copy nothing.
    rig.Pub.Logged.clear();
    rig.Vio.History.clear();
    rig.Commands(kReadMdt, 3);
    rig.Symbolic("Attn");
    EXPECT_TRUE(rig.Pub.Logged.empty());
    EXPECT_TRUE(rig.Vio.History.empty());
}

TEST(PeltraKeys, MouseMovesTheCursorToTheCellClicked)
{
    PELTRARIG rig;
    rig.Commands(Form(), 3);
    rig.Packets();
    PELTRA& p = rig.P();
    // Press and release on one cell of a field: the cursor there.
    p.HandleMouseEvent(12, 5, 0, 0);
    p.HandleMouseEvent(12, 5, 0, 1);
    rig.Keys(L"7\x1a");
    EXPECT_EQ(rig.Sent(), "0003/060ef111060a404040f7");
    // Different cells, the status row, another button: nothing.
    PELTRARIG other;
    other.Commands(Form(), 3);
    other.Packets();
    other.P().HandleMouseEvent(12, 5, 0, 0);
    other.P().HandleMouseEvent(13, 5, 0, 1);
    other.P().HandleMouseEvent(3, 24, 0, 0);
    other.P().HandleMouseEvent(3, 24, 0, 1);
    other.P().HandleMouseEvent(3, 3, 1, 0);
    other.P().HandleMouseEvent(3, 3, 1, 1);
    other.P().HandleMouseEvent(3, 3, -1, 1);
    other.Symbolic("Enter");
    EXPECT_EQ(other.Sent(), "0003/050af1");
}
