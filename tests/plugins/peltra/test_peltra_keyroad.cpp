// The real key road into a 5250 session: keys handed to the window system
// (plat::testinput, offscreen) reach the session's window, its key map
// ("Standard.qky" as a new user has it), the dispatcher and the emulation;
// the fake host grades what arrives. With the keys, the copy of the
// screen that each aid key leaves in the session log and the scroll-back.
#include "tests/plugins/peltra/keyroad.h"

#include "platform/events/testinput.h"

#include <gtest/gtest.h>

using namespace peltratest;

namespace {

[[maybe_unused]] bool const kPlatform = (sessiontest::UsePlatform(), true);

class PeltraKeyRoad : public PELTRAKEYROAD {
protected:
    void Press(uint32_t vk, uint32_t modifiers = 0)
    {
        ASSERT_EQ(plat::testinput::PressKey(Window, vk, modifiers), plat::kNoErr);
    }
    void Type(char const* text) { ASSERT_EQ(plat::testinput::TypeText(Window, text), plat::kNoErr); }
};

} // namespace

TEST_F(PeltraKeyRoad, SignOnWithTheKeyboard)
{
    ASSERT_EQ(Command("RUN signon"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(35) + "Sign On"));
    S->ProcessEvent(8045, 0, "signon.log");
    ASSERT_TRUE(S->Logging.IsFileOpen());
    int const before = S->Scrollback.QueryFilled();

    Type("QSECOFR");
    Press(plat::kVkTab);
    Type("SECRET");
    EXPECT_TRUE(RowIs(5, Spaces(16) + "User . . . . . . . .                QSECOFR"));
    EXPECT_EQ(Row(6), Spaces(16) + "Password . . . . . .");
    // What the screen shows when Enter goes: the log and the scroll-back
    // take it.
    std::vector<std::string> shown;
    for (int y = 0; y < 25; ++y)
        shown.push_back(Row(y));
    Press(plat::kVkReturn);
    ASSERT_EQ(Command("RUN signon-answer QSECOFR SECRET"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(36) + "Main Menu"));

    S->Logging.SetFileLogging(0);
    std::string expected = "\r\n\r\n";
    for (int y = 0; y < 24; ++y)
        expected += shown[static_cast<size_t>(y)] + Spaces(80 - shown[static_cast<size_t>(y)].size()) + "\r\n";
    expected += "\r\n\r\n" + std::string(78, '_') + "\r\n";
    EXPECT_EQ(testutil::ReadFile(Work.file("Logs/signon.log")), expected);

    // The screen's 25 rows, the row of underscores and a blank row.
    int const filled = S->Scrollback.QueryFilled();
    ASSERT_GE(filled - before, 27);
    auto line = [&](int i) {
        std::u32string text;
        S->Scrollback.GetLineText(filled - 27 + i, text);
        std::string out;
        for (char32_t c : text)
            out += c < 0x80 ? static_cast<char>(c) : '?';
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    };
    EXPECT_EQ(line(0), shown[0]);
    EXPECT_EQ(line(5), shown[5]);
    EXPECT_EQ(line(6), shown[6]) << "no password in the scroll-back";
    EXPECT_EQ(line(25), std::string(80, '_'));
    EXPECT_EQ(line(26), "");
}

TEST_F(PeltraKeyRoad, AidKeysAndReset)
{
    ASSERT_EQ(Command("RUN menu"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(36) + "Main Menu"));
    // The dispatcher asks the session whether Shift is down; this session
    // answers from the test's set.
    S->Keys.insert(16);
    Press(plat::kVkF1 + 2, plat::kModShift);
    S->Keys.clear();
    EXPECT_EQ(Command("RUN menu-aid F15"), "PASS");
    Press(plat::kVkNext);
    EXPECT_EQ(Command("RUN menu-aid RollUp"), "PASS");
    Press(plat::kVkReturn);
    EXPECT_EQ(Command("RUN menu-aid Enter"), "PASS");
    // Escape is Reset: the error line goes, the keyboard opens.
    ASSERT_EQ(Command("RUN errorcode"), "PASS");
    EXPECT_TRUE(RowIs(23, "CPF0001 Value not valid."));
    Press(plat::kVkEscape);
    EXPECT_TRUE(RowIs(23, "  F3=Exit   F12=Cancel"));
    Type("12");
    Press(plat::kVkSubtract); // Field- on the keypad
    Type("34");
    Press(plat::kVkAdd); // Field+
    Type("7");
    Press(plat::kVkTab);
    Press(plat::kVkReturn);
    EXPECT_EQ(Command("RUN menu-fields tab"), "PASS");
}
