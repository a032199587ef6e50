// Journey: an IND$FILE download in a 3270 session, started as a user
// starts it from a shell ("qor /EMU:TN3270@037 /TELNET:127.0.0.1 <port>")
// against the host simulator's IND$FILE program
// (tests/outside/farrond/tn3270host.py --files). The profile names IND$FILE
// as the transfer protocol; Transfer > Download... opens its dialog, where
// the local and the host's names are typed and Binary is ticked; OK starts
// the transfer: the host checks every reply byte for byte, the file arrives
// whole and the transfer window closes by itself.
#include "tests/e2e/journey.h"
#include "tests/outside/farrond/hostprocess.h"

#include <sys/stat.h>

using namespace e2e;
using namespace farrondtest;

namespace {

class IndFileJourney : public JOURNEY {
protected:
    void TearDown() override
    {
        if (!Verdict.empty())
            testutil::WriteFile(Artifacts() + "/tn3270host.log", testutil::ReadFile(Verdict));
        Host.reset();
        JOURNEY::TearDown();
    }
    std::string Ask(std::string const& line, int ms = 30000) { return Host->Command(line, nullptr, ms); }

    std::unique_ptr<HOSTPROCESS> Host;
    std::string Verdict;
};

} // namespace

TEST_F(IndFileJourney, DownloadABinaryFile)
{
    std::string const hostDir = Dir.file("host"), localDir = Dir.file("local");
    ASSERT_EQ(mkdir(hostDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(localDir.c_str(), 0700), 0);
    std::string const hostBytes = testutil::RandomBytes(500'000, 61);
    testutil::WriteFile(hostDir + "/REPORT", hostBytes);
    Verdict = Dir.file("verdict.txt");
    Host = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--files", hostDir, "--verdict", Verdict});
    ASSERT_GT(Host->Port, 0) << "the host simulator starts";

    // IND$FILE is the profile's transfer protocol.
    SetProfile("ActiveTransfer", "6");
    ASSERT_TRUE(StartQor({"/EMU:TN3270@037", "/TELNET:127.0.0.1", std::to_string(Host->Port)}));
    ASSERT_EQ(Ask("WAIT 60000", 90000), "READY IBM-3279-2-E TN3270E=refused");
    std::optional<WIN> const main = MainWindow(60000);
    ASSERT_TRUE(main);
    ASSERT_EQ(Ask("PANEL ready"), "OK");
    ASSERT_TRUE(WaitTerminal(*main, "READY")) << TerminalText(*main);

    Activate(*main);
    ASSERT_TRUE(Menu(*main, "Transfer", "^Download"));
    std::optional<WIN> const dialog = WaitWindow("^Download IND\\$FILE");
    ASSERT_TRUE(dialog);
    std::string const local = localDir + "/report.bin";
    ASSERT_TRUE(FillField(*dialog, "EDIT", 1, local));
    ASSERT_TRUE(FillField(*dialog, "EDIT", 2, "REPORT"));
    ASSERT_TRUE(ClickView(*dialog, "RADI", 2)); // Binary
    // The command shown follows the choices: binary, no line ends.
    EXPECT_TRUE(WaitText(*dialog, "IND\\$FILE GET +REPORT *(\n|$)")) << Screen().Texts(dialog->xid);
    Shot("download-dialog");
    ASSERT_TRUE(ClickView(*dialog, "OKAY", 0));

    // The host's word on the transfer, then the file whole; the transfer
    // window closes by itself.
    std::string word;
    EXPECT_TRUE(WaitUntil(
        [&] {
            word = Ask("XFER 60000", 90000);
            return word.rfind("XFER GET", 0) == 0 || word == "TIMEOUT";
        },
        90000, 100));
    EXPECT_EQ(word.rfind("XFER GET OK ", 0), 0u) << word;
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(local) == hostBytes; }, 20000))
        << "the file arrived as the host has it: " << testutil::ReadFile(local).size() << " bytes";
    EXPECT_TRUE(WaitWindowGone("^Download IND\\$FILE", 30000));
    // The session goes on: the host's READY prompt after the transfer.
    EXPECT_TRUE(WaitTerminal(*main, "READY")) << TerminalText(*main);
    Shot("downloaded");
}
