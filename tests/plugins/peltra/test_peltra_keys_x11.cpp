// Real keys into a 5250 session under a private X server: xdotool types
// them through XTEST into the session's window, and X, the window system,
// the key map, the dispatcher and the emulation turn them into 5250 keys;
// the fake host grades what arrives.
//
// The whole binary runs on Qt's xcb platform against the server, which is
// started before the window system and outlives it (it ends with this
// process).
#include "tests/plugins/peltra/keyroad.h"

#include "tests/support/xserver.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace peltratest;

namespace {

class XServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string const xvfb = xtest::FindTool("Xvfb"), xauth = xtest::FindTool("xauth");
        Xdotool = xtest::FindTool("xdotool");
        ASSERT_FALSE(xvfb.empty() || xauth.empty() || Xdotool.empty())
            << "Xvfb, xauth or xdotool missing (scripts/setup installs them)";
        // Never stopped: the window system keeps its connection to the
        // end, and the server dies with this process.
        Server = new xtest::XServer;
        ASSERT_TRUE(Server->Start(xvfb, xauth, Folder.path()));
        setenv("DISPLAY", Server->Display().c_str(), 1);
        setenv("XAUTHORITY", Server->AuthFile().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    testutil::TempDir Folder;
    xtest::XServer* Server = nullptr;
    std::string Xdotool;
};

XServerEnvironment* gX = nullptr;

// The server first, then the window system on it.
[[maybe_unused]] bool const kSetUp =
    (gX = static_cast<XServerEnvironment*>(::testing::AddGlobalTestEnvironment(new XServerEnvironment)),
     sessiontest::UsePlatform(), true);

class PeltraX11Keys : public PELTRAKEYROAD {
protected:
    void SetUp() override
    {
        PELTRAKEYROAD::SetUp();
        // Without a window manager the window takes the keyboard only once
        // the server has mapped it: ask again until it has.
        ASSERT_TRUE(Pump(
            [&] {
                Parent->Activate();
                S->SetFocus();
                Spin(50);
                return S->SendUserMessage(SESSION::MSG_HASFOCUS, 0, 0) != 0;
            },
            10000))
            << "the session window never got the keyboard";
    }
    void Xdotool(std::vector<std::string> const& args)
    {
        xtest::Child tool;
        std::vector<std::string> argv = {gX->Xdotool};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(tool.Start(argv, xtest::EnvWith({}), false));
        // The keys queue up at the server while this thread waits.
        ASSERT_TRUE(tool.WaitExit(20000));
    }
};

} // namespace

TEST_F(PeltraX11Keys, SignOnAndTheKeysOfTheFiveTwoFiftyKeyboard)
{
    ASSERT_EQ(Command("RUN signon"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(35) + "Sign On"));
    Xdotool({"type", "--delay", "20", "QSECOFR"});
    Xdotool({"key", "--delay", "20", "Tab"});
    Xdotool({"type", "--delay", "20", "SECRET"});
    Xdotool({"key", "Return"});
    ASSERT_EQ(Command("RUN signon-answer QSECOFR SECRET"), "PASS");
    ASSERT_TRUE(RowIs(0, Spaces(36) + "Main Menu"));

    Xdotool({"key", "Next"});
    EXPECT_EQ(Command("RUN menu-aid RollUp"), "PASS");
    // The dispatcher asks the session whether Shift is down; this session
    // answers from the test's set.
    S->Keys.insert(16);
    Xdotool({"key", "shift+F3"});
    EXPECT_EQ(Command("RUN menu-aid F15"), "PASS");
    S->Keys.clear();

    // Escape resets the error line; keypad Enter is Field Exit.
    ASSERT_EQ(Command("RUN errorcode"), "PASS");
    EXPECT_TRUE(RowIs(23, "CPF0001 Value not valid."));
    Xdotool({"key", "Escape"});
    EXPECT_TRUE(RowIs(23, "  F3=Exit   F12=Cancel"));
    Xdotool({"type", "--delay", "20", "12"});
    Xdotool({"key", "KP_Subtract"});
    Xdotool({"type", "--delay", "20", "34"});
    Xdotool({"key", "KP_Add"});
    Xdotool({"type", "--delay", "20", "7"});
    Xdotool({"key", "--delay", "20", "KP_Enter", "Return"});
    EXPECT_EQ(Command("RUN menu-fields"), "PASS");
}
