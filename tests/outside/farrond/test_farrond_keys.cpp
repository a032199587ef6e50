// The keyboard: characters into unprotected fields (insert, numeric and
// protected positions, the operator errors and Reset), the cursor and
// editing keys, the attention keys and the keyboard's lock, the status
// row; the keys as the window system delivers them, straight to the module.
#include "tests/outside/farrond/farronddoubles.h"
#include "tests/program/screen/keyevents.h"

#include <gtest/gtest.h>

using namespace farrondtest;
using namespace keytest;

namespace {

// Scan codes of the keys not in keyevents.h (set 1; prefix E0 where
// noted).
namespace sc {
constexpr uint8_t Return = 0x1C, Tab = 0x0F, Escape = 0x01, Backspace = 0x0E, Home = 0x47, End = 0x4F,
                  PageUp = 0x49, PageDown = 0x51, Left = 0x4B, Right = 0x4D, Up = 0x48, Down = 0x50, Insert = 0x52,
                  Delete = 0x53, F1 = 0x3B, F3 = 0x3D, F10 = 0x44, F11 = 0x57, F12 = 0x58, Pause = 0x45;
} // namespace sc

Bytes const Restore = B({0xF1, 0xC2});

// The status row: "3270", the keyboard's state from column 8, "INS" in
// column 52 in insert mode, the cursor's place at the end.
std::string Status(std::string const& inhibit, int row, int col, bool insert = false)
{
    std::string s = "3270" + Spaces(4) + inhibit;
    if (insert)
        s += Spaces(52 - s.size()) + "INS";
    char place[8];
    snprintf(place, sizeof place, "%02d/%03d", row, col);
    return s + Spaces(74 - s.size()) + place;
}

class FarrondKeys : public ::testing::Test {
protected:
    void Press(KEYBOARDEVENT const& e) { EXPECT_EQ(Rig.F().ProcessKey(e), 1); }
    void Press(uint8_t scan, uint8_t prefix = 0, uint32_t modifiers = 0) { Press(Key(scan, prefix, modifiers)); }
    void Type(std::string const& text)
    {
        for (char c : text)
            Press(Char(scan::A, static_cast<unsigned char>(c)));
    }
    int Cursor() { return Rig.F().Buffer().Cursor; }
    RIG Rig;
};

// A panel of three input fields between protected ones:
//   row 0: "USER" (protected), an input field of 8 at (0,11), autoskip
//   row 1: an input field of 8 at (1,11) that does not display
//   row 2: a numeric input field of 4 at (2,11)
//   row 3: an input field of 10 at (3,11) holding "ABCDE"
Bytes Panel()
{
    return EW(SF(0x20) + E("USER") + SBA(0, 10) + SF(0x00) + SBA(0, 19) + SF(0x30) + SBA(1, 10) + SF(0x0C) +
              SBA(1, 19) + SF(0x20) + SBA(2, 10) + SF(0x10) + SBA(2, 15) + SF(0x20) + SBA(3, 10) + SF(0x00) +
              E("ABCDE") + SBA(3, 21) + SF(0x20) + SBA(0, 11) + IC());
}

} // namespace

TEST_F(FarrondKeys, TypingFillsAFieldAndSkipsOnToTheNext)
{
    Rig.Host(Panel());
    EXPECT_EQ(Rig.Row(24), Status("", 1, 12));
    Type("abcdefgh");
    EXPECT_EQ(Rig.Row(0), " USER" + Spaces(6) + "abcdefgh");
    // The field is full and an autoskip field follows: the cursor goes to
    // the next input field, which does not show what is typed.
    EXPECT_EQ(Cursor(), 91);
    Type("secret");
    EXPECT_EQ(Rig.Row(1), "");
    EXPECT_EQ(Rig.Row(24), Status("", 2, 18));
    EXPECT_TRUE(Rig.Sent().empty()) << "typing sends nothing";
    EXPECT_EQ(Rig.Pub.Bells, 0);
}

TEST_F(FarrondKeys, OperatorErrorsInhibitUntilReset)
{
    struct CASE {
        char const* Name;
        int Cursor;
        std::string Text;
        char const* Inhibit;
    } const cases[] = {
        {"a protected position", 1, "x", "X PROT"},
        {"a field attribute", 10, "x", "X PROT"},
        {"a letter in a numeric field", 171, "1a", "X NUM"},
        {"insert with no null left", 251, std::string("\x01") + "12345z", "X MORE"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        rig.Host(Panel() + SBA(c.Cursor / 80, c.Cursor % 80) + IC());
        for (char ch : c.Text) {
            if (ch == '\x01')
                rig.F().ProcessKey(Key(sc::Insert, 0xE0));
            else
                rig.F().ProcessKey(Char(scan::A, static_cast<unsigned char>(ch)));
        }
        ASSERT_STREQ(rig.F().Inhibit(), c.Inhibit);
        EXPECT_EQ(rig.Row(24).substr(8, 8), (std::string(c.Inhibit) + "        ").substr(0, 8));
        EXPECT_EQ(rig.Pub.Bells, 1);
        // Keys are refused meanwhile, attention keys too.
        DISPLAYBUFFER const before = rig.F().Buffer();
        rig.F().ProcessKey(Char(scan::A, '9'));
        rig.F().ProcessKey(Key(sc::Return));
        EXPECT_EQ(rig.F().Buffer().Ch, before.Ch);
        EXPECT_TRUE(rig.Sent().empty());
        // Reset ends it (and insert mode).
        rig.F().ProcessKey(Key(sc::Escape));
        EXPECT_EQ(rig.F().Inhibit(), nullptr);
        EXPECT_FALSE(rig.F().InsertMode());
        EXPECT_EQ(rig.Row(24).substr(0, 52), Status("", 1, 1).substr(0, 52));
    }
}

TEST_F(FarrondKeys, InsertModeMovesTheFieldRight)
{
    Rig.Host(Panel() + SBA(3, 12) + IC());
    Press(sc::Insert, 0xE0);
    EXPECT_EQ(Rig.Row(24), Status("", 4, 13, true));
    Type("xy");
    EXPECT_EQ(Rig.Row(3), Spaces(11) + "AxyBCDE");
    Press(sc::Insert, 0xE0);
    Type("Z");
    EXPECT_EQ(Rig.Row(3), Spaces(11) + "AxyZCDE");
}

TEST_F(FarrondKeys, CursorAndEditingKeys)
{
    struct CASE {
        char const* Name;
        int From;
        KEYBOARDEVENT Key;
        int To;
        std::string Row3; // "" when the row stays "ABCDE"
    } const cases[] = {
        {"Tab to the next input field", 11, Key(sc::Tab), 91, ""},
        {"Tab from an attribute to its own field", 90, Key(sc::Tab), 91, ""},
        {"Tab from the last field round to the first", 255, Key(sc::Tab), 11, ""},
        {"Backtab to this field's start", 255, Key(sc::Tab, 0, kShift), 251, ""},
        {"Backtab from a field's start to the previous one", 171, Key(sc::Tab, 0, kShift), 91, ""},
        {"Backtab from a protected position", 1, Key(sc::Tab, 0, kShift), 251, ""},
        {"Home", 300, Key(sc::Home, 0xE0), 11, ""},
        {"Newline to the next row's first input position", 5, Key(sc::Return, 0, kShift), 91, ""},
        {"Newline from the last row wraps", 1900, Key(sc::Return, 0, kShift), 11, ""},
        {"Left wraps", 0, Key(sc::Left, 0xE0), 1919, ""},
        {"Right", 11, Key(sc::Right, 0xE0), 12, ""},
        {"Up wraps", 5, Key(sc::Up, 0xE0), 1845, ""},
        {"Down", 11, Key(sc::Down, 0xE0), 91, ""},
        {"Delete", 252, Key(sc::Delete, 0xE0), 252, Spaces(11) + "ACDE"},
        {"Backspace", 253, Key(sc::Backspace), 252, Spaces(11) + "ACDE"},
        {"Backspace at a field's start", 251, Key(sc::Backspace), 251, ""},
        {"Erase EOF", 252, Key(sc::End, 0xE0), 252, Spaces(11) + "A"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        rig.Host(Panel() + SBA(c.From / 80, c.From % 80) + IC());
        EXPECT_EQ(rig.F().ProcessKey(c.Key), 1);
        EXPECT_EQ(rig.F().Buffer().Cursor, c.To);
        EXPECT_EQ(rig.Row(3), c.Row3.empty() ? Spaces(11) + "ABCDE" : c.Row3);
        EXPECT_EQ(rig.F().Inhibit(), nullptr);
        EXPECT_EQ(rig.CursorX() + 80 * rig.CursorY(), c.To) << "the screen's cursor";
    }
}

TEST_F(FarrondKeys, EraseInputEmptiesEveryInputField)
{
    Rig.Host(Panel() + SBA(3, 14) + IC());
    Type("Q");
    Press(sc::End, 0xE0, kShift);
    EXPECT_EQ(Rig.Row(3), "");
    EXPECT_EQ(Rig.Row(0), " USER");
    EXPECT_EQ(Cursor(), 11);
    // Nothing is modified any more.
    Rig.Host(B({0xF6}));
    std::vector<Bytes> const sent = Rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), Hex(B({0x60}) + A12(0, 11)));
}

// Each attention key sends its AID (a Read Modified, or the AID alone for
// PA and Clear) and locks the keyboard until the host's keyboard restore.
TEST_F(FarrondKeys, AttentionKeysAndTheLock)
{
    struct CASE {
        KEYBOARDEVENT Key;
        int Aid;
    } const cases[] = {
        {Key(sc::Return), 0x7D},     {Key(sc::F1), 0xF1},          {Key(sc::F3), 0xF3},
        {Key(sc::F10), 0x7A},        {Key(sc::F12), 0x7C},         {Key(sc::F1, 0, kShift), 0xC1},
        {Key(sc::F11, 0, kShift), 0x4B}, {Key(sc::F12, 0, kShift), 0x4C}, {Key(sc::PageUp, 0xE0), 0x6C},
        {Key(sc::PageDown, 0xE0), 0x6E}, {Key(sc::Pause, 0xE1), 0x6D}, {Key(sc::Escape, 0, kShift), 0x6D},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Aid);
        RIG rig;
        rig.Host(Panel());
        rig.F().ProcessKey(Char(scan::A, 'j'));
        EXPECT_EQ(rig.F().ProcessKey(c.Key), 1);
        std::vector<Bytes> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        bool const shortRead = c.Aid == 0x6C || c.Aid == 0x6E || c.Aid == 0x6D;
        EXPECT_EQ(Hex(sent[0]), Hex(shortRead ? B({c.Aid}) : B({c.Aid}) + A12(0, 12) + SBA(0, 11) + E("j")));
        EXPECT_EQ(rig.Row(24), Status("X SYSTEM", c.Aid == 0x6D ? 1 : 1, c.Aid == 0x6D ? 1 : 13));
        if (c.Aid == 0x6D) {
            // Clear empties the screen at once.
            EXPECT_EQ(rig.Row(0), "");
            EXPECT_FALSE(rig.F().Buffer().Formatted());
        }
        // A burst of keys while the host has the keyboard: refused, not
        // kept for later.
        Bytes const before(rig.F().Buffer().Ch.begin(), rig.F().Buffer().Ch.end());
        for (char ch : std::string("burst"))
            rig.F().ProcessKey(Char(scan::A, static_cast<unsigned char>(ch)));
        rig.F().ProcessKey(Key(sc::Return));
        rig.F().ProcessKey(Key(sc::Escape));
        EXPECT_EQ(Bytes(rig.F().Buffer().Ch.begin(), rig.F().Buffer().Ch.end()), before);
        EXPECT_TRUE(rig.Sent().empty());
        EXPECT_STREQ(rig.F().Inhibit(), "X SYSTEM");
        // The host's keyboard restore frees it; nothing typed before comes.
        rig.Host(Restore);
        EXPECT_EQ(rig.F().Inhibit(), nullptr);
        EXPECT_TRUE(rig.Sent().empty());
        rig.F().ProcessKey(Char(scan::A, 'k'));
        EXPECT_EQ(rig.F().Buffer().Ch[static_cast<size_t>(c.Aid == 0x6D ? 0 : 12)], 0x92);
    }
}

// Keys the program keeps for itself, and keys that would reach the host
// as stray bytes.
TEST_F(FarrondKeys, WhatTheProgramKeeps)
{
    Rig.Host(Panel());
    EXPECT_EQ(Rig.F().ProcessKey(Key(sc::PageUp, 0xE0, kShift)), 0) << "the scroll-back";
    EXPECT_EQ(Rig.F().ProcessKey(Key(sc::Up, 0xE0, kShift)), 0) << "the scroll-back";
    EXPECT_EQ(Rig.F().ProcessKey(Key(sc::Tab, 0, kCtrl)), 0) << "the next tab";
    EXPECT_EQ(Rig.F().ProcessKey(Key(sc::F3, 0, kCtrl)), 0) << "dialling";
    EXPECT_EQ(Rig.F().ProcessKey(Char(scan::C, 'c', kCtrl)), 0) << "copy";
    EXPECT_EQ(Rig.F().ProcessKey(Char(scan::V, 'v', kCtrl)), 0) << "paste";
    EXPECT_EQ(Rig.F().ProcessKey(Key(sc::F3, 0, kCmd)), 0) << "a menu shortcut";
    EXPECT_EQ(Rig.F().ProcessKey(Released(Key(sc::Return))), 0);
    EXPECT_EQ(Rig.F().ProcessKey(Char(scan::A, 'a', kCtrl)), 1) << "taken, sends nothing";
    EXPECT_EQ(Rig.F().ProcessKey(Key(0x3F)), 1) << "F5 is PF5";
    std::vector<Bytes> const sent = Rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(sent[0][0]), 0xF5);
}

// Text from scripts and the clipboard is typed; CR is Enter.
TEST_F(FarrondKeys, FeedKeyString)
{
    Rig.Host(Panel());
    std::wstring const text = L"ab\tpw\r";
    EXPECT_EQ(Rig.F().FeedKeyString(text.data(), static_cast<int>(text.size())), 1);
    std::vector<Bytes> const sent = Rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), Hex(B({0x7D}) + A12(1, 13) + SBA(0, 11) + E("ab") + SBA(1, 11) + E("pw")));
    EXPECT_STREQ(Rig.F().Inhibit(), "X SYSTEM");
}
