// Journey: a serial line with a modem. A socat pty pair is the cable; on
// its far end peers/serialhost.py plays a Hayes modem with a host behind
// it (a login, then a prompt that runs lrzsz's sz). The user dials from the
// quick connect the start offers, logs in by hand, receives a file by
// Zmodem and hangs up.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <thread>

using namespace e2e;

namespace {

char const kUser[] = "dialer";
char const kPassword[] = "s3rial-pw";

} // namespace

TEST_F(JOURNEY, SerialModemDialLogInReceiveAndHangUp)
{
    std::string const line = Dir.file("line"), far = Dir.file("far");
    ASSERT_TRUE(StartPeer("socat", {"socat", "pty,raw,echo=0,link=" + line, "pty,raw,echo=0,link=" + far}));
    ASSERT_TRUE(WaitUntil([&] { return xtest::Exists(line) && xtest::Exists(far); }, 10000)) << PeerLog("socat");
    std::string const files = Dir.file("hostfiles");
    mkdir(files.c_str(), 0700);
    std::string const report = testutil::RandomBytes(300000, 3);
    testutil::WriteFile(files + "/report.bin", report);
    std::vector<std::string> host = Python("serialhost.py");
    host.insert(host.end(), {far, kUser, kPassword, files});
    ASSERT_TRUE(StartPeer("serialhost", host));
    std::string const downloads = Dir.file("downloads");
    mkdir(downloads.c_str(), 0700);
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");

    // The quick connect of the start: the modem device on the line, the
    // number to dial.
    ASSERT_TRUE(StartQor());
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    ASSERT_TRUE(Choose(*quick, "DROP", 20, "^Serial/Modem$"));
    ASSERT_TRUE(FillField(*quick, "EDIT", 30, "5551"));
    // The line without modem control (a pty has none): the carrier comes
    // from the modem's answers.
    ASSERT_TRUE(FillField(*quick, "EDIT", 35, "[1]" + line + ":38400-8N1|4|250"));
    ASSERT_TRUE(ClickView(*quick, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));

    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    ASSERT_TRUE(WaitUntil([&] { return PeerLog("serialhost").find("CONNECT ") != std::string::npos; }, 30000))
        << "the modem was dialled: " << PeerLog("serialhost");
    EXPECT_TRUE(Matches(PeerLog("serialhost"), "CMD ATD[TP]? *5551\n")) << "the number dialled: " << PeerLog("serialhost");
    ASSERT_TRUE(WaitTerminal(*main, "login: *$|login:\\s*\\n")) << TerminalText(*main);

    // The login typed by hand.
    Activate(*main);
    Type(kUser);
    Key("Return");
    ASSERT_TRUE(WaitTerminal(*main, "Password:")) << TerminalText(*main);
    Type(kPassword);
    Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return PeerLog("serialhost").find("login ok") != std::string::npos; }, 15000))
        << PeerLog("serialhost");
    EXPECT_TRUE(WaitTerminal(*main, std::string("Welcome to the serial host, ") + kUser)) << TerminalText(*main);

    // sz on the host: the download starts by itself and lands in the
    // download folder whole.
    Type("sz report.bin");
    Key("Return");
    EXPECT_TRUE(TransferEnds(*main, "^Download Zmodem", 120000));
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(downloads + "/report.bin") == report; }, 10000))
        << "the file arrived as sent; download folder: " << ::testing::PrintToString(testutil::Listing(downloads))
        << "\nhost: " << PeerLog("serialhost");
    EXPECT_TRUE(WaitUntil([&] { return PeerLog("serialhost").find("sz exit 0") != std::string::npos; }, 10000))
        << PeerLog("serialhost");

    // Hang up: the modem is taken back to command mode and told to hang up.
    Activate(*main);
    ASSERT_TRUE(Menu(*main, "File", "^Disconnect"));
    // A question before hanging up, where the settings ask one.
    if (WaitUntil([&] { return Screen().Item("", "label", "[Hh]ang").has_value(); }, 3000))
        ASSERT_TRUE(AnswerQuestion("[Hh]ang", "^(Yes|OK|Hang Up)$"));
    EXPECT_TRUE(WaitUntil([&] { return PeerLog("serialhost").find("HANGUP") != std::string::npos; }, 20000))
        << "the modem hung up: " << PeerLog("serialhost");
    std::string const log = PeerLog("serialhost");
    EXPECT_LT(log.find("ESCAPE"), log.find("HANGUP")) << log;
    Shot("hung-up");
}
