// Journey: a login learned as a REXX script and replayed from the Script
// menu. The program starts connected to the login host on the loopback
// (tests/support/telnetlogin.py, which greets each connection only once
// the journey lets it); Script > Start Learning (the learn light on in the
// status line, the message said), the login typed, Script > Stop Learning
// and the save dialog: the recorded script holds the waits and the typed
// answers, readable for the user only. Then File > Disconnect, File >
// Connect Again, and the script picked from the Script menu's recent
// scripts logs in to the new connection by itself.
#include "tests/e2e/journey.h"
#include "tests/support/loginpeer.h"

#include <algorithm>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

char const kUser[] = "learner";
char const kPassword[] = "Le4rn-me";

} // namespace

TEST_F(JOURNEY, ALearnedLoginReplaysFromTheScriptMenu)
{
    std::string const gate = Dir.file("gate");
    std::string const record = Dir.file("logins.json");
    // The port is the one the peer got (a number found free beforehand
    // could be taken meanwhile); listening once it says so (a connection
    // to find out would be the one it greets first).
    ASSERT_NE(StartPeer("telnetlogin", {"python3", loginpeer::LOGINPEER::Script(), "--user", kUser, "--password",
                                        kPassword, "--record", record, "--port", "0", "--timeout", "240", "--gate",
                                        gate, "--logins", "2"}),
              nullptr);
    std::string port;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string const log = PeerLog("telnetlogin");
            std::smatch said;
            if (std::regex_search(log, said, std::regex("PORT ([0-9]+)\n")))
                port = said[1].str();
            return !port.empty();
        },
        10000))
        << PeerLog("telnetlogin");
    auto attempts = [&] {
        std::string const text = testutil::ReadFile(record);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    std::string const welcome =
        std::regex_replace(loginpeer::LOGINPEER::Welcome(kUser), std::regex("[.]"), "\\.");

    // Whether the toolbar's button of that name is enabled.
    auto button = [&](WIN const& w, std::string const& name) {
        for (VIEW const& v : Screen().views)
            if (v.xid == w.xid && v.sig == "tbiv" && v.text == name)
                return v.enabled;
        return false;
    };

    // The status line shows its lights (the learn light among them).
    SetProfile("ShowLeds", "yes");
    ASSERT_TRUE(StartQor({"/TELNET:127.0.0.1", port}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);

    // Learning on: the message says what happens, the light shows it.
    ASSERT_TRUE(Menu(*main, "Script", "^Start Learning$"));
    ASSERT_TRUE(AnswerQuestion("Learning is on", "OK"));
    Activate(*main);
    Shot("learn-mode");

    // The host greets now; the login typed as usual.
    testutil::WriteFile(gate, "");
    ASSERT_TRUE(WaitTerminal(*main, "login:\\s*$")) << TerminalText(*main);
    Type(kUser);
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "Password:\\s*$")) << TerminalText(*main);
    Type(kPassword);
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, welcome)) << TerminalText(*main);
    ASSERT_EQ(attempts(), 1);

    // Learning off: the script saved where the user says.
    std::string const script = Dir.file("learned.qrx");
    ASSERT_TRUE(Menu(*main, "Script", "^Stop Learning$"));
    ASSERT_TRUE(AnswerFileDialog("learned script", script));
    ASSERT_TRUE(WaitUntil([&] { return !testutil::ReadFile(script).empty(); }, 10000));
    // The host echoes the name as it is typed. Where the echo of five or
    // more letters comes in one piece (a busy machine) before the next key,
    // the recorder takes it for a prompt: the name's send is split by a
    // wait for its own echo, which replays as well. Joined again here, the
    // script is the same either way.
    std::string const recorded = std::regex_replace(
        testutil::ReadFile(script), std::regex("\"\n\nCALL QorWait \"[a-z]+\"\nCALL QorSend \""), "");
    EXPECT_EQ(recorded, std::string("/* REXX (CREATED BY QOR REXX RECORDER) */\n\nCALL QorTimeout 60\n"
                                    "CALL QorWaitForSeq 1\n\n"
                                    "\nCALL QorWait \"login:\"\nCALL QorSend \"") +
                            kUser + "^M\"\n\nCALL QorWait \"Password:\"\nCALL QorSend \"" + kPassword + "^M\"\n");
    struct stat st{};
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new connection, its greeting held back; the script from the recent
    // scripts waits for it and logs in.
    Activate(*main);
    ASSERT_TRUE(Menu(*main, "File", "^Disconnect$"));
    ASSERT_TRUE(AnswerQuestion("Hang up", "^Yes$"));
    ASSERT_TRUE(WaitUntil([&] { return !button(*main, "Disconnect"); }, 10000)) << "offline";
    ASSERT_TRUE(Menu(*main, "File", "^Connect Again$"));
    Activate(*main);
    ASSERT_TRUE(WaitUntil([&] { return button(*main, "Disconnect"); }, 15000)) << "connected again";
    ASSERT_TRUE(Menu(*main, "Script", "learned\\.qrx"));
    // Once the script runs Stop Script is enabled; its wait for the
    // prompt follows at once.
    bool const running = WaitUntil([&] { return button(*main, "Stop Script"); }, 15000);
    ASSERT_TRUE(running) << "the recorded script runs";
    usleep(500 * 1000);
    testutil::WriteFile(gate, "");
    EXPECT_TRUE(WaitUntil([&] { return attempts() == 2; }, 30000)) << PeerLog("telnetlogin");
    std::string const seen = testutil::ReadFile(record);
    EXPECT_NE(seen.rfind(std::string("{\"user\": \"") + kUser + "\", \"password\": \"" + kPassword + "\", \"ok\": true}"),
              std::string::npos)
        << seen;
    ASSERT_TRUE(WaitTerminal(*main, "\\$\\s*$")) << TerminalText(*main);
    Shot("replayed");

    // The Script menu keeps the recorded script among the recent ones.
    std::optional<ITEM> const bar = WaitItem(*main, "bar", "^Script$", 5000);
    ASSERT_TRUE(bar);
    Click(*bar);
    std::optional<WIN> const menu = WaitWindowOfClass("QMenu", 5000);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(WaitItem(*menu, "menu", "learned\\.qrx", 5000));
    Shot("script-menu-recent");
    Key("Escape");
}
