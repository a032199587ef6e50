// The structured-field exchange against a recording emulation: each field
// of the host as the emulation hands it over, each reply byte for byte,
// the local file, the states and their time-outs, the messages of the
// transfer window.
#include "tests/plugins/kalment/kalmentrig.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

using namespace kalmenttest;

namespace {

INDFILESETTINGS Download(std::string const& local, int ascii = 0)
{
    INDFILESETTINGS s;
    s.Receive = 1;
    s.LocalName = local;
    s.HostName = "DATA";
    s.Ascii = ascii;
    s.CrLf = ascii;
    s.Remap = ascii;
    return s;
}

INDFILESETTINGS Upload(std::string const& local, int ascii = 0)
{
    INDFILESETTINGS s = Download(local, ascii);
    s.Receive = 0;
    return s;
}

bool Has(std::vector<std::string> const& lines, std::string const& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Count(std::vector<std::string> const& lines, std::string const& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The final message of the host on its channel: open, text, close.
void Final(RIG& rig, std::string const& text)
{
    EXPECT_EQ(rig.Reply(Open("FT:MSG")), std::vector<std::string>{Hex(kOpenAck)});
    EXPECT_EQ(rig.Reply(Insert(text)), std::vector<std::string>{Hex(DataAck(1))});
    EXPECT_EQ(rig.Reply(kClose), std::vector<std::string>{Hex(kCloseAck)});
}

// The transfer's seconds shortened for the time-outs.
class FastSeconds {
public:
    explicit FastSeconds(int ms) { setenv("QOR_INDFILE_SECOND_MS", std::to_string(ms).c_str(), 1); }
    ~FastSeconds() { unsetenv("QOR_INDFILE_SECOND_MS"); }
};

} // namespace

TEST(KalmentDft, ADownloadRecordByRecord)
{
    RIG rig;
    ASSERT_EQ(rig.Start(Download("out.bin")), 0);
    EXPECT_EQ(rig.Emu.Typed, std::vector<Bytes>{"IND$FILE GET DATA\x1A"});
    EXPECT_EQ(rig.K->State(), FT_AWAIT_ACK);
    std::vector<std::string> lines = rig.Host.Take();
    EXPECT_TRUE(Has(lines, "0 Download IND$FILE"));
    EXPECT_TRUE(Has(lines, "1 3"));
    EXPECT_TRUE(Has(lines, "checkpath out.bin"));
    EXPECT_TRUE(Has(lines, "e:Waiting to begin ..."));

    EXPECT_EQ(rig.Reply(Open("FT:DATA")), std::vector<std::string>{Hex(kOpenAck)});
    EXPECT_EQ(rig.K->State(), FT_RUNNING);
    lines = rig.Host.Take();
    std::string const path = rig.Path("out.bin");
    for (std::string const& l : {std::string("4 0"), std::string("20 0"), "5 " + path, "e:Transferring " + path})
        EXPECT_TRUE(Has(lines, l)) << l;

    Bytes all;
    for (int i = 1; i <= 3; ++i) {
        Bytes const data = testutil::RandomBytes(100 * i, static_cast<unsigned>(i));
        all += data;
        // A Set Cursor has no answer; the Data Insert is acknowledged with
        // its number.
        EXPECT_TRUE(rig.Reply(Field(0x4511)).empty());
        EXPECT_EQ(rig.Reply(Insert(data)), std::vector<std::string>{Hex(DataAck(static_cast<uint32_t>(i)))});
    }
    EXPECT_EQ(rig.Reply(kClose), std::vector<std::string>{Hex(kCloseAck)});
    // The message channel numbers from 1 again; its close ends the state.
    EXPECT_EQ(rig.Reply(Open("FT:MSG")), std::vector<std::string>{Hex(kOpenAck)});
    EXPECT_EQ(rig.Reply(Insert("TRANS03 File transfer complete$")), std::vector<std::string>{Hex(DataAck(1))});
    EXPECT_NE(rig.K->State(), FT_NONE);
    EXPECT_EQ(rig.Reply(kClose), std::vector<std::string>{Hex(kCloseAck)});
    EXPECT_EQ(rig.K->State(), FT_NONE);
    EXPECT_EQ(rig.End(), 0);
    EXPECT_EQ(testutil::ReadFile(path), all);
    lines = rig.Host.Take();
    std::string const n = std::to_string(all.size());
    EXPECT_TRUE(Has(lines, "12 " + n));
    EXPECT_TRUE(Has(lines, "13 " + n));
    EXPECT_TRUE(Has(lines, "after " + path + " 1"));
    EXPECT_EQ(rig.Emu.States.front(), FT_AWAIT_ACK);
    EXPECT_EQ(rig.Emu.States.back(), FT_NONE);
    EXPECT_EQ(rig.Files.Opened, std::vector<std::string>{"wb " + path});
}

// An upload: each Get carries at most the buffer size less 27 bytes with
// the next record number; the end of the file answers with the end reply;
// a Read Modified gets the last reply again.
TEST(KalmentDft, AnUploadAtBuffer4096)
{
    RIG rig;
    Bytes const data = testutil::RandomBytes(10000, 3);
    testutil::WriteFile(rig.Path("in.bin"), data);
    ASSERT_EQ(rig.Start(Upload("in.bin")), 0);
    EXPECT_EQ(rig.Emu.Typed, std::vector<Bytes>{"IND$FILE PUT DATA\x1A"});
    EXPECT_EQ(rig.Reply(Open("FT:DATA", true)), std::vector<std::string>{Hex(kOpenAck)});
    EXPECT_TRUE(Has(rig.Host.Take(), "6 10000"));
    size_t at = 0;
    std::string second;
    for (uint32_t rec = 1; rec <= 3; ++rec) {
        std::vector<std::string> const got = rig.Reply(kGet);
        ASSERT_EQ(got.size(), 1u);
        size_t const n = std::min<size_t>(4069, data.size() - at);
        Bytes const want = B({0x88}) + Be16(static_cast<int>(16 + n)) + B({0xD0, 0x46, 0x05, 0x63, 0x06}) + Be16(0) +
                           Be16(static_cast<int>(rec)) + B({0xC0, 0x80, 0x61}) + Be16(static_cast<int>(n + 5)) +
                           data.substr(at, n);
        EXPECT_EQ(got[0], Hex(want)) << "record " << rec;
        at += n;
        if (rec == 2) {
            second = got[0];
            // The host asks again: the same reply, byte for byte.
            char answer[32] = {};
            EXPECT_EQ(rig.K->HandleCustomEvent("dft_read_modified()", answer, sizeof answer, nullptr), 1);
            std::vector<Bytes> again = rig.Emu.Take();
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(Hex(again[0]), second);
        }
    }
    EXPECT_EQ(rig.Reply(kGet), std::vector<std::string>{Hex(kEof)});
    EXPECT_EQ(rig.Reply(kGet), std::vector<std::string>{Hex(kEof)}) << "every Get gets its answer";
    EXPECT_EQ(rig.Emu.Aids, 5);
    EXPECT_EQ(rig.Reply(kClose), std::vector<std::string>{Hex(kCloseAck)});
    Final(rig, "TRANS03 File transfer complete$");
    EXPECT_EQ(rig.End(), 0);
    std::vector<std::string> const lines = rig.Host.Take();
    EXPECT_TRUE(Has(lines, "13 10000"));
    EXPECT_TRUE(Has(lines, "after " + rig.Path("in.bin") + " 0"));
}

// The buffer size the emulation announced, kept within 256 to 32768 (4096
// when it names none): the data of one Get.
TEST(KalmentDft, BufferSizes)
{
    struct CASE {
        int Announced;
        size_t Data;
    } const cases[] = {{0, 4069}, {100, 229}, {256, 229}, {32768, 32741}, {40000, 32741}};
    Bytes const data = testutil::RandomBytes(40000, 9);
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Announced);
        RIG rig;
        rig.Emu.DftSize = c.Announced;
        testutil::WriteFile(rig.Path("in.bin"), data);
        ASSERT_EQ(rig.Start(Upload("in.bin")), 0);
        rig.Reply(Open("FT:DATA", true));
        rig.Send(kGet);
        std::vector<Bytes> const got = rig.Emu.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 17 + c.Data);
        EXPECT_EQ(rig.K->BufferSize(), static_cast<int>(c.Data + 27));
        rig.Line.Online = 0;
        EXPECT_EQ(rig.End(), 1);
    }
}

TEST(KalmentDft, AnEmptyFileEndsAtOnce)
{
    RIG rig;
    testutil::WriteFile(rig.Path("empty"), "");
    ASSERT_EQ(rig.Start(Upload("empty", 1)), 0);
    rig.Reply(Open("FT:DATA", true));
    EXPECT_EQ(rig.Reply(kGet), std::vector<std::string>{Hex(kEof)});
    rig.Reply(kClose);
    Final(rig, "TRANS03 File transfer complete$");
    EXPECT_EQ(rig.End(), 0);
}

// While no transfer runs a field changes nothing: it is not taken (the
// emulation answers the host) and nothing is sent.
TEST(KalmentDft, AFieldWithoutATransfer)
{
    RIG rig;
    for (Bytes const& f : {Open("FT:DATA"), Insert("x"), kGet, kClose}) {
        EXPECT_EQ(rig.Send(f), 0);
        EXPECT_TRUE(rig.Emu.Take().empty());
    }
    EXPECT_EQ(rig.K->State(), FT_NONE);
    EXPECT_TRUE(rig.Host.Take().empty());
}

// Opens of other lengths, or whose own length disagrees with the bytes
// handed over, are answered with the error reply and end the transfer
// with the local reason, whatever the host says after.
TEST(KalmentDft, MalformedOpens)
{
    Bytes shortOpen = Open("FT:DATA").substr(0, 34);
    shortOpen[1] = 34;
    Bytes longOpen = Open("FT:DATA") + "X";
    longOpen[1] = 36;
    Bytes lying = Open("FT:DATA");
    lying[1] = 36; // says 36, 35 handed over
    Bytes lying41 = Open("FT:DATA", true);
    lying41[1] = 35;
    for (Bytes const& f : {shortOpen, longOpen, lying, lying41}) {
        SCOPED_TRACE(Hex(f));
        RIG rig;
        ASSERT_EQ(rig.Start(Download("out.bin")), 0);
        EXPECT_EQ(rig.Reply(f), std::vector<std::string>{Hex(Error(0x00))});
        EXPECT_EQ(rig.K->State(), FT_ABORT_SENT);
        Final(rig, "TRANS99 Transfer failed$");
        EXPECT_EQ(rig.End(), 1);
        std::vector<std::string> const lines = rig.Host.Take();
        EXPECT_TRUE(Has(lines, "R:Unknown Open Request from Host"));
        EXPECT_FALSE(Has(lines, "R:TRANS99 Transfer failed"));
    }
}

// A Data Insert's length (at offset 8, less 5) must lie within its field:
// below 5 or past the field the answer is the error reply alone.
TEST(KalmentDft, DataInsertLengths)
{
    struct CASE {
        char const* Name;
        Bytes Field;
        bool Taken;
    } const cases[] = {
        {"as long as its data", Insert("abcdef"), true},
        {"shorter than its data", Insert("abcdef", 3), true},
        {"empty", Insert(""), true},
        {"one byte past the field", Insert("abcdef", 7), false},
        {"far past the field", Insert("abcdef", 60000), false},
        {"below 5", Be16(14) + B({0xD0, 0x47, 0x04, 0xC0, 0x80, 0x61}) + Be16(4) + "abcd", false},
        {"no length at all", B({0x00, 0x08, 0xD0, 0x47, 0x04, 0xC0, 0x80, 0x61}), false},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        ASSERT_EQ(rig.Start(Download("out.bin")), 0);
        rig.Reply(Open("FT:DATA"));
        EXPECT_EQ(rig.Reply(c.Field), std::vector<std::string>{Hex(c.Taken ? DataAck(1) : Error(0x47))});
        EXPECT_EQ(rig.K->State(), c.Taken ? FT_RUNNING : FT_ABORT_SENT);
        rig.Reply(kClose);
        Final(rig, "TRANS03 File transfer complete$");
        EXPECT_EQ(rig.End(), c.Taken ? 0 : 1);
        if (!c.Taken) {
            EXPECT_TRUE(Has(rig.Host.Take(), "R:Invalid Data Insert from Host"));
        }
    }
}

// A local write error: the error reply and nothing else; the local reason
// is what the window shows.
TEST(KalmentDft, AWriteErrorAnswersOnce)
{
    RIG rig;
    ASSERT_EQ(rig.Start(Download("out.bin")), 0);
    rig.Reply(Open("FT:DATA"));
    rig.Files.FailWrites = true;
    EXPECT_EQ(rig.Reply(Insert("data")), std::vector<std::string>{Hex(Error(0x47))});
    rig.Reply(kClose);
    Final(rig, "TRANS99 File transfer cancelled by the terminal$");
    EXPECT_EQ(rig.End(), 1);
    std::vector<std::string> const lines = rig.Host.Take();
    EXPECT_TRUE(Has(lines, "R:write(" + rig.Path("out.bin") + "): No space left on device"));
    EXPECT_EQ(Count(lines, "e:Cancelling..."), 1);
}

// The file is written out in large pieces, each once the reply to the
// record that filled the buffer half has gone: a failure of such a write
// (the disk full) answers the next record with the error reply, and the
// transfer fails with the write's reason (the file is not whole).
TEST(KalmentDft, AWriteErrorOfTheBufferAnswersTheNextRecord)
{
    RIG rig;
    std::string const path = rig.Path("full.bin");
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    ASSERT_EQ(rig.Start(Download("full.bin")), 0);
    rig.Reply(Open("FT:DATA"));
    Bytes const piece(30000, 'x');
    std::vector<std::string> replies;
    uint32_t n = 1;
    for (; n <= 20; ++n) {
        replies = rig.Reply(Insert(piece));
        if (replies != std::vector<std::string>{Hex(DataAck(n))})
            break;
    }
    EXPECT_EQ(replies, std::vector<std::string>{Hex(Error(0x47))}) << "record " << n;
    EXPECT_GT(n, 1u) << "the records before the buffer's write are taken";
    EXPECT_EQ(rig.K->State(), FT_ABORT_SENT);
    rig.Reply(kClose);
    Final(rig, "TRANS99 File transfer cancelled by the terminal$");
    EXPECT_EQ(rig.End(), 1);
    std::vector<std::string> const lines = rig.Host.Take();
    EXPECT_TRUE(Has(lines, "R:write(" + path + "): No space left on device"));
    EXPECT_EQ(Count(lines, "e:Cancelling..."), 1);
}

TEST(KalmentDft, TheHostsFinalText)
{
    struct CASE {
        char const* Text;
        int Error;
        char const* Shown;
    } const cases[] = {
        {"TRANS03 File transfer complete$", 0, nullptr},
        {"TRANS03 File transfer complete", 0, nullptr},
        {"TRANS13 Error writing file to host$ the rest", 1, "R:TRANS13 Error writing file to host"},
        // A host's text is never a format.
        {"TRANS34 %s%n%x not found$", 1, "R:TRANS34 %s%n%x not found"},
        {"TRANS17 Line\x01one\x1b"
         "Rtwo$",
         1, "R:TRANS17 Line one Rtwo"},
        {"$", 1, "R:The host ended the transfer"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        RIG rig;
        ASSERT_EQ(rig.Start(Download("out.bin")), 0);
        rig.Reply(Open("FT:DATA"));
        rig.Reply(Insert("x"));
        rig.Reply(kClose);
        Final(rig, c.Text);
        EXPECT_EQ(rig.End(), c.Error);
        std::vector<std::string> const lines = rig.Host.Take();
        if (c.Shown) {
            EXPECT_TRUE(Has(lines, c.Shown));
        }
        bool const error = std::any_of(lines.begin(), lines.end(), [](auto const& l) { return l.rfind("R:", 0) == 0; });
        EXPECT_EQ(error, c.Shown != nullptr);
    }
}

// A cancel is answered with the error reply to the host's next request;
// the user's reason wins over the host's final text. An appended file
// keeps only what it held.
TEST(KalmentDft, CancelMidFile)
{
    FastSeconds fast(40);
    struct CASE {
        bool Download;
        bool Append;
    } const cases[] = {{true, false}, {true, true}, {false, false}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Download ? "download" : "upload") + (c.Append ? " append" : ""));
        RIG rig;
        testutil::WriteFile(rig.Path("file"), c.Download ? "OLD" : testutil::RandomBytes(9000, 1));
        INDFILESETTINGS s = c.Download ? Download("file") : Upload("file");
        s.Append = c.Append;
        rig.Host.Resume = 1;
        ASSERT_EQ(rig.Start(s), 0);
        if (c.Append) {
            EXPECT_EQ(rig.Files.Opened, std::vector<std::string>{"ab " + rig.Path("file")});
        }
        rig.Reply(Open("FT:DATA", !c.Download));
        EXPECT_EQ(rig.Reply(c.Download ? Insert("NEW") : kGet).size(), 1u);
        ASSERT_TRUE(RIG::Until([&] { return rig.Host.Flag.load() != nullptr; }));
        rig.Cancel();
        ASSERT_TRUE(RIG::Until([&] { return rig.K->State() == FT_ABORT_WAIT; }));
        EXPECT_EQ(rig.Reply(c.Download ? Insert("MORE") : kGet),
                  std::vector<std::string>{Hex(Error(c.Download ? 0x47 : 0x46))});
        EXPECT_EQ(rig.K->State(), FT_ABORT_SENT);
        EXPECT_EQ(rig.Reply(kClose), std::vector<std::string>{Hex(kCloseAck)});
        Final(rig, "TRANS99 File transfer cancelled by the terminal$");
        EXPECT_EQ(rig.End(), 1);
        std::vector<std::string> const lines = rig.Host.Take();
        EXPECT_TRUE(Has(lines, "R:Transfer cancelled by user"));
        EXPECT_FALSE(Has(lines, "R:TRANS99 File transfer cancelled by the terminal"));
        EXPECT_EQ(Count(lines, "x e:Cancelling...") + Count(lines, "e:Cancelling..."), 1);
        if (c.Append) {
            EXPECT_EQ(testutil::ReadFile(rig.Path("file")), "OLD");
        }
    }
}

// The waits of a transfer, each bounded: a host that does not begin, one
// that stops, a cancel nobody answers, a line that goes down, a cancel
// before the host began.
TEST(KalmentDft, TimeOuts)
{
    FastSeconds fast(20);
    struct CASE {
        char const* Name;
        std::function<void(RIG&)> Then;
        char const* Shown;
    } const cases[] = {
        {"no begin", [](RIG&) {}, "R:Transfer did not start within 10s"},
        {"the host stops", [](RIG& r) { r.Reply(Open("FT:DATA")); }, "R:Host stopped responding"},
        {"a cancel not answered",
         [](RIG& r) {
             r.Reply(Open("FT:DATA"));
             ASSERT_TRUE(RIG::Until([&] { return r.Host.Flag.load() != nullptr; }));
             r.Cancel();
         },
         "R:Transfer cancelled by user"},
        {"the line goes down",
         [](RIG& r) {
             r.Reply(Open("FT:DATA"));
             r.Line.Online = 0;
         },
         "R:Connection to the host lost"},
        {"a cancel before the begin",
         [](RIG& r) {
             ASSERT_TRUE(RIG::Until([&] { return r.Host.Flag.load() != nullptr; }));
             r.Cancel();
         },
         "R:Transfer cancelled by user"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        ASSERT_EQ(rig.Start(Download("out.bin")), 0);
        auto const start = std::chrono::steady_clock::now();
        c.Then(rig);
        EXPECT_EQ(rig.End(10000), 1);
        auto const took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5));
        std::vector<std::string> const lines = rig.Host.Take();
        EXPECT_TRUE(Has(lines, std::string("x ") + c.Shown)) << c.Name;
        EXPECT_EQ(rig.K->State(), FT_NONE);
        // A field after the end is not taken.
        EXPECT_EQ(rig.Send(Insert("late")), 0);
    }
}

// What cannot begin ends at once, without a thread, with the reason.
TEST(KalmentDft, StartsThatFail)
{
    struct CASE {
        char const* Name;
        std::function<void(RIG&, INDFILESETTINGS&)> Setup;
        std::vector<std::string> Shown;
    } const cases[] = {
        {"no code tables", [](RIG& r, INDFILESETTINGS&) { r.Emu.Tables = false; },
         {"R:Cannot begin transfer (the emulation gives no code tables)"}},
        // "IND$FILE GET DATA" and the Enter: 18 characters.
        {"no room for the command", [](RIG& r, INDFILESETTINGS&) { r.Emu.Room = 17; },
         {"R:Cannot begin transfer (could not send command)"}},
        {"typing refused", [](RIG& r, INDFILESETTINGS&) { r.Emu.TypeOk = false; },
         {"R:Cannot begin transfer (could not send command)"}},
        {"a command past the host's line",
         [](RIG&, INDFILESETTINGS& s) { s.HostName = std::string(250, 'H'); },
         {"R:Cannot begin transfer (could not send command)"}},
        {"no file to send",
         [](RIG&, INDFILESETTINGS& s) {
             s.Receive = 0;
             s.LocalName = "missing.txt";
         },
         {"R:Local file error: No such file or directory"}},
        {"a long name to send",
         [](RIG&, INDFILESETTINGS& s) {
             s.Receive = 0;
             s.LocalName = "a-folder-that-is-not-there/with-a-long-file-name.txt";
         },
         {"R:Local file error: No such file or directory", "e:(...ot-there/with-a-long-file-name.txt)"}},
        {"the host skips the file", [](RIG& r, INDFILESETTINGS&) { r.Host.PathAnswer = -1; },
         {"R:The local file is not written: out.bin"}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        RIG rig;
        INDFILESETTINGS s = Download("out.bin");
        c.Setup(rig, s);
        EXPECT_EQ(rig.Start(s), 1);
        EXPECT_EQ(rig.Host.WaitFinished(0), s.Receive ? 65537 : 1);
        std::vector<std::string> const lines = rig.Host.Take();
        for (std::string const& l : c.Shown)
            EXPECT_TRUE(Has(lines, l)) << l;
        EXPECT_FALSE(Has(lines, "x 14 flag")) << "no thread";
        EXPECT_EQ(rig.K->State(), FT_NONE);
        EXPECT_EQ(rig.K->OnEndTransfer(), 1);
    }
}

// The emulation refusing a reply ends the transfer here with the reason;
// so does an unknown request's answer, which is the error reply.
TEST(KalmentDft, RefusedRepliesAndUnknownRequests)
{
    {
        RIG rig;
        testutil::WriteFile(rig.Path("in"), "text");
        ASSERT_EQ(rig.Start(Upload("in")), 0);
        rig.Reply(Open("FT:DATA", true));
        rig.Emu.AidOk = false;
        EXPECT_TRUE(rig.Reply(kGet).empty());
        EXPECT_EQ(rig.K->State(), FT_NONE);
        EXPECT_EQ(rig.End(), 1);
        EXPECT_TRUE(Has(rig.Host.Take(), "R:The emulation refused the structured-field reply (set_aid)"));
    }
    {
        RIG rig;
        ASSERT_EQ(rig.Start(Download("out")), 0);
        rig.Reply(Open("FT:DATA"));
        EXPECT_EQ(rig.Reply(Field(0x4321, "xyz")), std::vector<std::string>{Hex(Error(0x43))});
        EXPECT_EQ(rig.Reply(Field(0x4611)), std::vector<std::string>{Hex(Error(0x46))}) << "a Get in a download";
        rig.Emu.WriteOk = false;
        rig.Send(Insert("abc"));
        EXPECT_EQ(rig.K->State(), FT_NONE);
        EXPECT_EQ(rig.End(), 1);
        EXPECT_TRUE(Has(rig.Host.Take(), "R:The emulation did not send the reply to the host"));
    }
}

// An appended download that arrives whole follows the old bytes; the host
// says whether the file may be appended to ("Resume").
TEST(KalmentDft, AppendedDownloads)
{
    struct CASE {
        int Resume;
        char const* Mode;
        char const* Result;
    } const cases[] = {{1, "ab", "OLDNEW"}, {0, "wb", "NEW"}};
    for (CASE const& c : cases) {
        RIG rig;
        testutil::WriteFile(rig.Path("file"), "OLD");
        INDFILESETTINGS s = Download("file");
        s.Append = 1;
        rig.Host.Resume = c.Resume;
        ASSERT_EQ(rig.Start(s), 0);
        EXPECT_TRUE(Has(rig.Host.Take(), "checkpath file resume?"));
        EXPECT_EQ(rig.Files.Opened, std::vector<std::string>{std::string(c.Mode) + " " + rig.Path("file")});
        rig.Reply(Open("FT:DATA"));
        rig.Reply(Insert("NEW"));
        rig.Reply(kClose);
        Final(rig, "TRANS03 File transfer complete$");
        EXPECT_EQ(rig.End(), 0);
        EXPECT_EQ(testutil::ReadFile(rig.Path("file")), c.Result);
    }
}
