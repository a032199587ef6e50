// Journey: Telnet over TLS to a host with a self-signed certificate
// (peers/tlspeer.py). Refused first: the reason shows, nothing reaches the
// host, and no local shell takes the tab. Then accepted once: the session
// runs, and the certificate is not kept for later.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

#include <thread>

using namespace e2e;

namespace {

class TlsJourney : public JOURNEY {
protected:
    // The quick connect filled for Telnet/SSL to the peer and confirmed.
    bool Dial(WIN const& quick)
    {
        Activate(quick);
        return Choose(quick, "DROP", 20, "^Telnet/SSL$") && FillField(quick, "EDIT", 30, "127.0.0.1") &&
               FillField(quick, "EDIT", 33, std::to_string(Port)) && ClickView(quick, "OKAY", 0) &&
               WaitWindowGone("^Quick Connect$");
    }

    // The connections the peer saw, each as its lines of log.
    std::vector<std::string> Connections() const
    {
        std::vector<std::string> out;
        std::string const log = PeerLog("tlspeer");
        for (size_t at = log.find("connect\n"); at != std::string::npos; at = log.find("connect\n", at + 1)) {
            size_t const end = log.find("connect\n", at + 1);
            out.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        return out;
    }

    int Port = 0;
};

} // namespace

TEST_F(TlsJourney, SelfSignedCertificateRefusedThenAcceptedOnce)
{
    Port = FreePort();
    std::string const folder = Dir.file("tls");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<std::string> peer = Python("tlspeer.py");
    peer.insert(peer.end(), {std::to_string(Port), folder});
    ASSERT_TRUE(StartPeer("tlspeer", peer));
    ASSERT_TRUE(WaitUntil([&] { return PeerLog("tlspeer").find("listening") != std::string::npos; }, 20000))
        << PeerLog("tlspeer");

    ASSERT_TRUE(StartQor());
    std::optional<WIN> quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    // The first tab's shell.
    ASSERT_TRUE(WaitUntil([&] { return LocalShells() == 1; }, 10000)) << ::testing::PrintToString(QorChildren());
    size_t const shells = LocalShells();
    ASSERT_TRUE(Dial(*quick));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);

    // Refused: the question about the certificate answered No.
    ASSERT_TRUE(AnswerQuestion("[Cc]ertificate", "^No$"));
    EXPECT_TRUE(WaitTerminal(*main, "FAIL: certificate: .*self[- ]signed")) << TerminalText(*main);
    EXPECT_TRUE(WaitUntil([&] { return Connections().size() == 1 && Connections()[0].find("closed ") !=
                                                                       std::string::npos; },
                          15000))
        << PeerLog("tlspeer");
    ASSERT_EQ(Connections().size(), 1u) << PeerLog("tlspeer");
    EXPECT_NE(Connections()[0].find("closed 0\n"), std::string::npos)
        << "nothing was sent on a refused connection:\n"
        << Connections()[0];
    // The tab stays without a connection: nothing of this machine runs in
    // it (the first tab keeps its own shell).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(LocalShells(), shells) << "a local shell started after the refusal: "
                                     << ::testing::PrintToString(QorChildren());
    std::string const refused = TerminalText(*main);
    size_t const fail = refused.find("FAIL: certificate");
    EXPECT_FALSE(fail != std::string::npos && Matches(refused.substr(fail), "local\\$"))
        << "a local prompt shows after the refusal:\n"
        << refused;
    Shot("refused");

    // Accepted once: Yes to the certificate, No to keeping it.
    Activate(*main);
    ASSERT_TRUE(Menu(*main, "File", "^Connect\\.\\.\\.$"));
    quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    ASSERT_TRUE(Dial(*quick));
    ASSERT_TRUE(AnswerQuestion("[Cc]ertificate", "^Yes$"));
    std::optional<ITEM> keep;
    ASSERT_TRUE(WaitUntil(
        [&] {
            SCREEN const s = Screen();
            for (ITEM const& label : s.items)
                if (label.what == "label" && Matches(label.text, "[Tt]rust|from now on|[Rr]emember|[Kk]eep"))
                    if ((keep = s.Item(label.xid, "button", "^No$")))
                        return true;
            return false;
        },
        10000))
        << "the second question (keep trusting it); screen: " << Shot("no-second-question");
    Click(*keep);
    ASSERT_TRUE(WaitTerminal(*main, "Welcome over TLS\\.")) << TerminalText(*main);
    Activate(*main);
    Type("hello-tls");
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return PeerLog("tlspeer").find("line hello-tls") != std::string::npos; }, 10000))
        << PeerLog("tlspeer");
    EXPECT_TRUE(WaitTerminal(*main, "got hello-tls")) << TerminalText(*main);
    Shot("accepted-once");
    // Once: the certificate is not pinned for this host and port.
    std::string const pins = testutil::ReadFile(Home() + "/.config/qor/tls-pins");
    EXPECT_EQ(pins.find(std::to_string(Port)), std::string::npos) << "kept after \"No\":\n" << pins;
}
