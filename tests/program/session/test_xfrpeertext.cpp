// What a sender says reaches the terminal and the calls log with its
// control characters made visible, for every protocol that takes a name or
// a reason from its peer: SEAlink (the Python peer), X/Y/Zmodem (lrzsz),
// Kermit (C-Kermit) and SCP (a hostile stand-in on the loopback device's
// exec channel), all at the far end of a session under the VT emulation.
// A name that would fill the screen with "E" (ESC # 8) or clear it
// (ESC [ 2 J) does neither; a refused name is recorded as refused, and a
// file that came before it as a file that came.
#include "tests/outside/hestrel/farend.h"
#include "tests/program/session/sessionfixture.h"

#include "program/session/filetransfer.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;
using testutil::Listing;
using xfertest::FAREND;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// The SEAlink peer's protocol second, and ours (the module's test hook).
constexpr int kSecondMs = 100;

void Write(std::string const& path, std::string const& data, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

class PeerTextTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (char const* log = getenv("QOR_TEST_LOGIT"))
            LOGITARG(log);
        for (auto const& [built, name] : {std::pair{QOR_SORBEL_SO, "sorbel.so"}, {QOR_HESTREL_SO, "hestrel.so"},
                                          {QOR_JORVANE_SO, "jorvane.so"}, {QOR_DORVIX_SO, "dorvix.so"},
                                          {QOR_CORVANE_SO, "corvane.so"}})
            Stage.Add(built, name);
        setenv("QOR_SEALINK_SECOND_MS", std::to_string(kSecondMs).c_str(), 1);
        Down = Work.path() + "/down";
        Far = Work.path() + "/far";
        for (std::string const& f : {Down, Far})
            mkdir(f.c_str(), 0700);
        snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s",
                 Down.c_str());
        snprintf(ProgramSettings().data.CallingLogFile, sizeof ProgramSettings().data.CallingLogFile, "calls.log");
        Path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        char cwd[4096] = {};
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        Cwd = cwd;
    }
    void TearDown() override
    {
        Peer_.reset();
        if (HasFailure())
            std::cerr << "far end:\n" << testutil::ReadFile(Work.path() + "/farend.err") << "\n";
        unsetenv("QOR_SEALINK_SECOND_MS");
        setenv("PATH", Path.c_str(), 1);
        EXPECT_EQ(chdir(Cwd.c_str()), 0);
        SessionTest::TearDown();
    }
    FILETRANSFER& X() { return S->TransferLayer; }
    bool WaitIdle(int ms) { return Pump([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, ms); }
    std::vector<std::string> Screen()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < 24; ++y)
            rows.push_back(Row(y));
        return rows;
    }
    // A stand-in for the remote scp, first in PATH: it says its bytes and
    // reads what comes for a while.
    void HostileScp(std::string const& bytes)
    {
        std::string const bin = Work.path() + "/bin";
        mkdir(bin.c_str(), 0700);
        Write(Work.path() + "/said", bytes);
        Write(bin + "/scp",
              "#!/usr/bin/python3\n"
              "import os, select, sys\n"
              "sys.stdout.buffer.write(open('" + Work.path() + "/said', 'rb').read()); sys.stdout.flush()\n"
              "while select.select([0], [], [], 3)[0]:\n"
              "    if not os.read(0, 4096): break\n",
              0755);
        setenv("PATH", (bin + ":" + Path).c_str(), 1);
    }

    std::string Down, Far, Path, Cwd;
    std::unique_ptr<FAREND> Peer_;
};

TEST_F(PeerTextTest, NamesAndReasonsOfEveryProtocolShowTheirControlCharacters)
{
    std::string const sealink = std::string(getenv("QOR_TEST_SOURCE_DIR") ? getenv("QOR_TEST_SOURCE_DIR") : "tests") +
                                "/plugins/sorbel/sealink_peer.py";
    Write(Far + "/good.txt", testutil::RandomBytes(2800, 8));
    // A file record, the file and the end of its data.
    static char const kScpFile[] = "C0644 5 a\x1b[2J b\nhello\0";
    struct CASE {
        char const* What;
        int Proto;
        std::vector<std::string> Files;  // laid out at the far end
        std::vector<std::string> Far;    // the sender (SEAlink: the peer's arguments; SCP: what it says)
        char const* Refused;             // the name as shown ("": none refused)
        char const* Message;             // in a line of the window, as shown
        bool Good;                       // good.txt comes first and is kept
    } const cases[] = {
        {"SEAlink, fill", FILETRANSFER::ID_SEALINK, {"q\x1b#8"}, {"send", "good.txt", "q\x1b#8"}, "q^[#8",
         "control characters", true},
        {"SEAlink, clear", FILETRANSFER::ID_SEALINK, {"a\x1b[2J b"}, {"send", "a\x1b[2J b"}, "a^[[2J b",
         "control characters", false},
        {"Zmodem", FILETRANSFER::ID_ZMODEM, {"a\x1b[2J b"}, {"sz", "-b", "--", "good.txt", "a\x1b[2J b"}, "a^[[2J b",
         "control characters", true},
        {"Ymodem", FILETRANSFER::ID_YMODEM, {"q\x1b#8"}, {"sb", "--", "q\x1b#8"}, "q^[#8", "control characters",
         false},
        // Quiet (-q): what the far Kermit prints of its files after the
        // exchange goes to the terminal as it came, as the far end's own
        // text; here only what this side shows of the name counts.
        {"Kermit", FILETRANSFER::ID_KERMIT, {}, {"kermit", "-Y", "-q", "-i", "-s", "good.txt", "-a", "q\x1b#8\xc2\x9b" "1m"},
         "q^[#8\\x9b1m", "control characters", false},
        {"SCP, a name", FILETRANSFER::ID_SCP, {}, {std::string(kScpFile, sizeof kScpFile - 1)}, "a^[[2J b",
         "unexpected filename: a^[[2J b", false},
        {"SCP, the host's reason", FILETRANSFER::ID_SCP, {}, {"\x01scp: x\x1b[2J\x1b#8: No such file\n"}, "",
         "scp: x^[[2J^[#8: No such file", false},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        for (std::string const& f : Listing(Down))
            unlink((Down + "/" + f).c_str());
        unlink(Work.file("Logs/calls.log").c_str());
        for (std::string const& f : c.Files)
            Write(Far + "/" + f, "hostile");
        Close();
        bool const scp = c.Proto == FILETRANSFER::ID_SCP;
        ASSERT_EQ(chdir(scp ? Far.c_str() : Cwd.c_str()), 0);
        ASSERT_TRUE(Open(5, 18, scp ? "[5]exec" : nullptr));
        char answer[64] = {};
        if (!scp)
            S->CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
        S->Prof.data.ZAutoDownload = 0;
        Inject("MARK\r\n");
        ASSERT_TRUE(WaitShown());

        std::string gate;
        std::string remote = Down;
        if (c.Proto == FILETRANSFER::ID_SEALINK) {
            // The peer speaks only once the transfer runs (its start on a
            // busy machine must not count against the protocol's time).
            gate = Work.path() + "/gate";
            unlink(gate.c_str());
            unlink((gate + ".ready").c_str());
            std::vector<std::string> argv = {"python3", sealink, c.Far[0]};
            for (size_t i = 1; i < c.Far.size(); ++i)
                argv.push_back(Far + "/" + c.Far[i]);
            argv.insert(argv.end(), {"--second-ms", std::to_string(kSecondMs), "--gate", gate});
            Peer_ = std::make_unique<FAREND>(argv, Far, dup(Peer));
            struct stat st {};
            ASSERT_TRUE(Pump([&] { return stat((gate + ".ready").c_str(), &st) == 0 || Peer_->Wait(0) != -1; },
                             120000));
        } else if (scp) {
            HostileScp(c.Far[0]);
            remote = Far + "/x";
        } else {
            Peer_ = std::make_unique<FAREND>(c.Far, Far, dup(Peer), nullptr, c.Proto == FILETRANSFER::ID_KERMIT);
        }
        ASSERT_EQ(X().Download(remote.c_str(), c.Proto, nullptr, 0, nullptr), XFRSTART_STARTED);
        if (!gate.empty())
            std::ofstream(gate).put('\n');
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_NE(X().LastTransferError(), 0);
        if (Peer_) {
            EXPECT_GE(Peer_->Wait(15000), 0) << "the sender goes on";
        }
        Peer_.reset();
        Spin(100);

        std::vector<std::string> const lines = X().TransferMessages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](std::string const& l) { return l.find(c.Message) != std::string::npos; }))
            << testing::PrintToString(lines);
        for (std::string const& l : lines)
            EXPECT_EQ(l.find('\x1b'), std::string::npos) << testing::PrintToString(l);

        // The screen: neither cleared nor filled; the refusal (and only
        // the good file's summary) on it, the name as shown.
        std::vector<std::string> const rows = Screen();
        std::string const screen = testing::PrintToString(rows);
        auto rowWith = [&](std::string const& text) {
            return std::find_if(rows.begin(), rows.end(),
                                [&](std::string const& r) { return r.find(text) != std::string::npos; });
        };
        EXPECT_NE(rowWith("MARK"), rows.end()) << "the screen was cleared: " << screen;
        EXPECT_EQ(rowWith("EEEEEEEEEE"), rows.end()) << "the screen was filled: " << screen;
        if (*c.Refused) {
            EXPECT_NE(rowWith(std::string("Refused file name \"") + c.Refused + "\""), rows.end()) << screen;
            for (std::string const& r : rows) {
                if (r.find(c.Refused) != std::string::npos) {
                    EXPECT_EQ(r.find(" min = "), std::string::npos) << "a summary of the refused file: " << r;
                }
            }
        }
        auto const good = rowWith("good.txt ");
        EXPECT_EQ(good != rows.end() && good->find(" min = ") != std::string::npos, c.Good) << screen;
        EXPECT_EQ(Listing(Down), c.Good ? std::vector<std::string>{"good.txt"} : std::vector<std::string>{});

        // The calls log's bytes: no control character but the line ends;
        // the refusal as one, the good file with its size.
        std::string const calls = testutil::ReadFile(Work.file("Logs/calls.log"));
        for (char ch : calls)
            ASSERT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << testing::PrintToString(calls);
        if (*c.Refused) {
            size_t const at = calls.find(std::string("  DL: ") + c.Refused + " ");
            ASSERT_NE(at, std::string::npos) << calls;
            size_t const end = calls.find('\n', at);
            EXPECT_EQ(calls.substr(end - 8, 8), " refused") << calls;
        }
        EXPECT_EQ(calls.find("  DL: good.txt ") != std::string::npos, c.Good) << calls;
        size_t entries = 0;
        for (size_t at = calls.find("  DL: "); at != std::string::npos; at = calls.find("  DL: ", at + 1))
            ++entries;
        EXPECT_EQ(entries, (*c.Refused ? 1u : 0u) + (c.Good ? 1u : 0u)) << calls;
        for (std::string const& f : c.Files)
            unlink((Far + "/" + f).c_str());
    }
}

} // namespace
