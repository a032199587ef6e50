// Whole IND$FILE transfers in a session (Telnet device, 3270 emulation,
// the transfer of the build) against the host simulator's IND$FILE
// program, which checks every reply byte for byte: file sizes around the
// record boundaries both ways, appends, text through the code pages
// (checked with Python's codecs), the host's scripted faults, a cancel,
// a host that never begins, a connection that drops, and a VT session.
#include "tests/plugins/kalment/kalmentsession.h"

#include "program/session/session.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

using namespace kalmenttest;

namespace {

std::string HexOf(std::string const& b)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Python's answer to a one-line expression over `arg` (hex of UTF-8).
std::string Python(std::string const& expression, std::string const& arg)
{
    std::string out;
    std::string const script = "import sys\narg = bytes.fromhex(sys.argv[1]).decode('utf-8')\nprint(" +
                               expression + ")\n";
    EXPECT_EQ(testutil::RunProgram({"python3", "-c", script, HexOf(arg)}, &out), 0);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class SETENV {
public:
    SETENV(char const* name, char const* value) : Name(name) { setenv(name, value, 1); }
    ~SETENV() { unsetenv(Name); }

private:
    char const* Name;
};

bool Exists(std::string const& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The files in the download folder (no partial file stays).
std::vector<std::string> Listing(std::string const& dir)
{
    return testutil::Listing(dir);
}

} // namespace

// Binary files both ways, of sizes around the pieces: 4069 bytes fill a
// Get at buffer 4096, 4086 a Data Insert; 32 KiB + 1 at 32768; 1 MiB.
TEST_F(KalmentSession, SizesBothWays)
{
    struct CASE {
        int Buffer;
        std::vector<size_t> Sizes;
    } const cases[] = {
        {4096, {0, 1, 4068, 4069, 4070, 4086, 4087, 1 << 20}},
        {32768, {32 * 1024 + 1, 32741, 32742}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Buffer);
        Start({.DftSize = c.Buffer});
        for (size_t n : c.Sizes) {
            SCOPED_TRACE(n);
            std::string const data = testutil::RandomBytes(n, static_cast<unsigned>(n));
            std::string const name = "F" + std::to_string(n);
            testutil::WriteFile(Local(name + ".up"), data);
            ASSERT_EQ(Transfer(Settings(0, Local(name + ".up"), name)), 0);
            EXPECT_EQ(Xfer().substr(0, 12 + std::to_string(n).size()), "XFER PUT OK " + std::to_string(n));
            EXPECT_EQ(testutil::ReadFile(HostFile(name)), data) << "on the host";
            ASSERT_EQ(Transfer(Settings(1, Local(name + ".down"), name)), 0);
            EXPECT_EQ(Xfer().substr(0, 12 + std::to_string(n).size()), "XFER GET OK " + std::to_string(n));
            EXPECT_EQ(testutil::ReadFile(Local(name + ".down")), data) << "back here";
        }
        EXPECT_EQ(Dialogs, 1);
        Run.reset();
        Host.reset();
    }
}

// Appending: an upload adds to the host's file (APPEND), a download to the
// local one (the profile's answer to an existing file is "Resume").
TEST_F(KalmentSession, AppendBothWays)
{
    Start();
    Run->Session().Prof.data.ExistActionNoDate = FILETRANSFER::EXIST_RESUME;
    testutil::WriteFile(HostFile("LOG"), "host-old|");
    testutil::WriteFile(Local("up"), "up-new");
    INDFILESETTINGS up = Settings(0, Local("up"), "LOG");
    up.Append = 1;
    ASSERT_EQ(Transfer(up), 0);
    EXPECT_EQ(testutil::ReadFile(HostFile("LOG")), "host-old|up-new");

    testutil::WriteFile(Local("down"), "local-old|");
    INDFILESETTINGS down = Settings(1, Local("down"), "LOG");
    down.Append = 1;
    ASSERT_EQ(Transfer(down), 0);
    EXPECT_EQ(testutil::ReadFile(Local("down")), "local-old|host-old|up-new");
}

// Text with accents and the euro sign, from a 1252 and a UTF-8 session:
// on the host the records Python's codecs make of each line (037 has no
// euro: "?"; 1140 has it), and back here the same text.
TEST_F(KalmentSession, TextThroughTheCodePages)
{
    std::string const utf8 = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln: 12 \xe2\x82\xac [\xc3\xa9t\xc3\xa9]\n"
                             "\xc2\xa2 ist nicht \xc2\xac\tTab\n"
                             "letzte Zeile ohne Ende";
    struct CASE {
        int CodePage;
        char const* Page;
    } const cases[] = {{1000, "037"}, {1252, "037"}, {1000, "1140"}, {1252, "1140"}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::to_string(c.CodePage) + " " + c.Page);
        Start({.CodePage = c.CodePage, .Page = c.Page});
        // The local file in the session's code.
        std::string const local =
            c.CodePage == 1000 ? utf8 : Python("arg.encode('cp1252').hex()", utf8);
        std::string const bytes = c.CodePage == 1000 ? local : [&] {
            std::string b;
            for (size_t i = 0; i + 1 < local.size(); i += 2)
                b += static_cast<char>(std::stoi(local.substr(i, 2), nullptr, 16));
            return b;
        }();
        testutil::WriteFile(Local("text.txt"), bytes);
        ASSERT_EQ(Transfer(Settings(0, Local("text.txt"), "TEXT", 1)), 0);
        // The records: each line through Python's codec ("?" for what the
        // page lacks).
        std::string const codec = std::string("cp") + c.Page;
        std::string const want =
            Python("'RECORDS ' + ' '.join(l.encode('" + codec + "', 'replace').hex() for l in arg.split('\\n'))", utf8);
        EXPECT_EQ(Ask("HOSTRECORDS TEXT"), want);
        std::string const name = "back" + std::to_string(c.CodePage) + c.Page;
        ASSERT_EQ(Transfer(Settings(1, Local(name), "TEXT", 1)), 0);
        std::string const back = testutil::ReadFile(Local(name));
        // Line ends come back as LF, the last line with one.
        std::string expected = bytes + "\n";
        if (std::string(c.Page) == "037") {
            std::string const euro = c.CodePage == 1000 ? "\xe2\x82\xac" : "\x80";
            expected.replace(expected.find(euro), euro.size(), "?");
        }
        EXPECT_EQ(HexOf(back), HexOf(expected));
        Run.reset();
        Host.reset();
    }
}

// Line ends: a bare LF goes as CR LF (the host's records split there); CR
// and SUB of the host's data are dropped on the way down.
TEST_F(KalmentSession, LineEnds)
{
    Start({.CodePage = 1000});
    testutil::WriteFile(Local("lines"), "one\ntwo\r\nthree\n");
    ASSERT_EQ(Transfer(Settings(0, Local("lines"), "LINES", 1)), 0);
    EXPECT_EQ(Ask("HOSTTEXT LINES 037"), "TEXT " + HexOf("one\ntwo\nthree"));
    // A record holding CR and SUB of its own.
    ASSERT_EQ(Ask("HOSTPUTTEXT ODD 037 " + HexOf("a\rb\x1a" "c\nlast")), "OK");
    ASSERT_EQ(Transfer(Settings(1, Local("odd"), "ODD", 1)), 0);
    EXPECT_EQ(testutil::ReadFile(Local("odd")), "abc\nlast\n");
}

// The host's scripted faults, each with what the transfer does about it.
TEST_F(KalmentSession, TheHostsFaults)
{
    SETENV fast("QOR_INDFILE_SECOND_MS", "100");
    std::string const data = testutil::RandomBytes(30000, 5);
    struct CASE {
        char const* Fault;
        int Receive;
        int Error;
        char const* Host; // the start of the host's word
    } const cases[] = {
        // A Read Modified mid-file: the last Get reply again.
        {"FAULT readmodified 3", 0, 0, "XFER PUT OK 30000"},
        // Two Gets at once: two replies, numbered in turn.
        {"FAULT dupget 2", 0, 0, "XFER PUT OK 30000"},
        // A Data Insert longer than its field: the error reply.
        {"FAULT badinsert 2", 1, 1, "XFER GET TERMINAL-ERROR 47"},
        {"FAULT error TRANS13_Error_writing_file_to_host$", 0, 1, "XFER PUT OK 30000"},
        // A host that stops mid-file: 30 of the transfer's seconds.
        {"FAULT silence 4", 1, 1, "XFER GET SILENT"},
    };
    Start();
    testutil::WriteFile(Local("data"), data);
    testutil::WriteFile(HostFile("DATA"), data);
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Fault);
        ASSERT_EQ(Ask(c.Fault), "OK");
        EXPECT_EQ(Transfer(Settings(c.Receive, Local(c.Receive ? "got" : "data"), c.Receive ? "DATA" : "PUT")),
                  c.Error);
        std::string const word = Xfer();
        EXPECT_EQ(word.substr(0, strlen(c.Host)), c.Host) << word;
        if (c.Error == 0) {
            EXPECT_EQ(testutil::ReadFile(HostFile("PUT")), data);
        } else if (c.Receive) {
            EXPECT_FALSE(Exists(Local("got"))) << "no partial file";
        }
        if (std::string(c.Host) == "XFER GET SILENT") {
            // The host stays silent: a new prompt for the next case.
            ASSERT_EQ(Ask("PANEL ready"), "OK");
            ASSERT_TRUE(Run->RunUntil([&] { return Run->Row(0) == "READY"; }, 20000));
        }
    }
}

// A cancel mid-file: the host sees the error reply, the transfer fails,
// no partial file stays, an append target keeps its old bytes.
TEST_F(KalmentSession, CancelMidFile)
{
    Start();
    Run->Session().Prof.data.ExistActionNoDate = FILETRANSFER::EXIST_RESUME;
    std::string const data = testutil::RandomBytes(3 << 20, 11);
    testutil::WriteFile(HostFile("BIG"), data);
    testutil::WriteFile(Local("big.up"), data);
    struct CASE {
        int Receive;
        bool Append;
        char const* Host;
    } const cases[] = {{1, false, "XFER GET TERMINAL-ERROR 47"},
                       {1, true, "XFER GET TERMINAL-ERROR 47"},
                       {0, false, "XFER PUT TERMINAL-ERROR 46"}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::to_string(c.Receive) + (c.Append ? " append" : ""));
        std::string const local = c.Receive ? Local("big.down") : Local("big.up");
        if (c.Append)
            testutil::WriteFile(local, "kept");
        INDFILESETTINGS s = Settings(c.Receive, local, "BIG");
        s.Append = c.Append;
        StoreSettings(s);
        std::string const before = Ask("COUNT");
        int const records = std::stoi(before.substr(6));
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            PUSHBUTTON(Controls(r.window), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        ASSERT_EQ(c.Receive ? X().Download(nullptr, 6, nullptr, 0, nullptr) : X().Upload(nullptr, 6, nullptr, 0, nullptr),
                  XFRSTART_STARTED);
        // Some records in, the user cancels.
        ASSERT_TRUE(Run->RunUntil(
            [&] {
                std::string const n = Ask("COUNT");
                return n.rfind("COUNT ", 0) == 0 && std::stoi(n.substr(6)) > records + 40;
            },
            60000));
        EXPECT_TRUE(X().CancelAndWait(30000));
        EXPECT_NE(X().LastTransferError(), 0);
        EXPECT_EQ(Xfer().substr(0, strlen(c.Host)), c.Host);
        if (c.Append) {
            EXPECT_EQ(testutil::ReadFile(local), "kept");
        } else if (c.Receive) {
            EXPECT_FALSE(Exists(local));
        }
        std::vector<std::string> const left = Listing(LocalDir());
        EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](auto const& f) { return f.find(".part") != std::string::npos; }));
        if (c.Receive == 0) {
            EXPECT_EQ(testutil::ReadFile(HostFile("BIG")), data) << "the host keeps its file";
        }
    }
}

// A host that never begins: the transfer gives up after 11 seconds. A
// connection that drops mid-file ends the transfer at once.
TEST_F(KalmentSession, NoBeginAndADroppedConnection)
{
    Start();
    testutil::WriteFile(HostFile("DATA"), testutil::RandomBytes(200000, 2));
    ASSERT_EQ(Ask("FAULT ignore"), "OK");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transfer(Settings(1, Local("never"), "DATA")), 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(10900));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(Exists(Local("never")));

    Run.reset();
    Host.reset();
    Start();
    testutil::WriteFile(HostFile("DATA"), testutil::RandomBytes(200000, 2));
    ASSERT_EQ(Ask("FAULT drop 10"), "OK");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transfer(Settings(1, Local("cut"), "DATA")), 1);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "no wait for a host that is gone";
    EXPECT_EQ(Xfer().substr(0, 17), "XFER GET DROPPED ");
    EXPECT_FALSE(Exists(Local("cut")));
}

namespace {

// The main window of a VT session: what the transfer warns of.
class WARNHOST : public SESSIONHOST {
public:
    std::vector<std::string> Warnings;
    int WarningMsg(char const* text) override
    {
        Warnings.emplace_back(text ? text : "");
        return 1;
    }
};

} // namespace

TEST_F(KalmentSession, AVtSessionIsRefused)
{
    WARNHOST warn;
    Start({.Host = &warn, .Emulation = 18});
    EXPECT_EQ(Transfer(Settings(1, Local("x"), "DATA")), -1);
    EXPECT_EQ(Dialogs, 0);
    EXPECT_EQ(warn.Warnings, std::vector<std::string>{"Ind$File is supported for TN3270/E terminal emulations only.\n"});
    Run.reset(); // before its main window goes
}
