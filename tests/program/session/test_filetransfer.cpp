// The transfer host without a protocol: the names it takes from the far
// end, the numbered names it makes, and files sent raw or as text to the
// loopback device.
#include "tests/program/session/sessionfixture.h"

#include "program/session/filetransfer.h"
#include "program/shell/miscclasses.h"
#include "tests/support/testutil.h"

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

class TransferHostTest : public SessionTest {
protected:
    // What went to the host after `before`, once `size` bytes went (or the
    // wait ran out).
    std::string SentSince(std::string const& before, size_t size)
    {
        std::string got;
        Pump([&] {
            got = Sent().substr(before.size());
            return got.size() >= size;
        });
        return got;
    }
    // A download of the test protocol, waiting for the test's word
    // ("RELEASE"); null when it did not start.
    QORTRANSFER* StartWaitingTransfer()
    {
        std::string const down = Work.file("down");
        mkdir(down.c_str(), 0700);
        FILETRANSFER& x = S->TransferLayer;
        if (x.Download(down.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr) != XFRSTART_STARTED)
            return nullptr;
        QORTRANSFER* const xfr = x.Current();
        if (!xfr)
            return nullptr;
        bool const waiting = Pump(
            [&] {
                char state[32] = {};
                xfr->HandleCustomEvent("STATE", state, sizeof state, nullptr);
                return std::string(state) == "stuck";
            },
            10000);
        return waiting ? xfr : nullptr;
    }
};

// A received name is taken only as the name proper of a file in the
// target folder; anything that could lead elsewhere or show as something
// else is refused, with its reason.
TEST(TransferNames, OnlyAPlainNameIsTaken)
{
    using FAULT = FILETRANSFER::NAMEFAULT;
    struct CASE {
        char const* Received;
        FAULT Fault; // NONE: taken as it is
    };
    std::string const long256(256, 'a');
    std::string const long255(255, 'a');
    CASE const cases[] = {
        {"report.txt", FAULT::NONE},
        {"gr\xc3\xbc\xc3\x9f" "e mit Leerzeichen.txt", FAULT::NONE},
        {".hidden", FAULT::NONE},
        {"...", FAULT::NONE},
        {"a..b", FAULT::NONE},
        {long255.c_str(), FAULT::NONE},
        {"../x", FAULT::PARENT},
        {"..", FAULT::PARENT},
        {"a/..", FAULT::PARENT},
        {"sub/../../x", FAULT::PARENT},
        {"..\\x", FAULT::PARENT},
        {"/etc/passwd", FAULT::ABSOLUTE},
        {"\\server\\x", FAULT::ABSOLUTE},
        {"C:\\Users\\x.doc", FAULT::ABSOLUTE},
        {"c:x", FAULT::ABSOLUTE},
        {"a/b", FAULT::FOLDER},
        {"dir/", FAULT::FOLDER},
        {"./x", FAULT::FOLDER},
        {"a\\b", FAULT::FOLDER},
        {"", FAULT::EMPTY},
        {".", FAULT::EMPTY},
        {"bad\nname", FAULT::CONTROL},
        {"bell\x07", FAULT::CONTROL},
        {"del\x7f", FAULT::CONTROL},
        {"esc\x1b[31mred", FAULT::CONTROL},
        {"../x\r", FAULT::CONTROL},
        {long256.c_str(), FAULT::TOOLONG},
    };
    for (CASE const& c : cases) {
        FAULT fault = FAULT::NONE;
        std::string const taken = FILETRANSFER::ConfineName(c.Received, &fault);
        EXPECT_EQ(taken, c.Fault == FAULT::NONE ? std::string(c.Received) : std::string()) << c.Received;
        EXPECT_EQ(fault, c.Fault) << c.Received;
    }
    FAULT fault = FAULT::NONE;
    EXPECT_EQ(FILETRANSFER::ConfineName(nullptr, &fault), "");
    EXPECT_EQ(fault, FAULT::EMPTY);
    // The window shows a refused name without its control characters.
    EXPECT_EQ(FILETRANSFER::ShownName("a\x01" "b\x1b[2J\x7f"), "\"a^Ab^[[2J^?\"");
    EXPECT_EQ(FILETRANSFER::ShownName(long256.c_str()), "\"" + std::string(80, 'a') + "...\"");
}

TEST(TransferNames, NumberedNamesKeepTheExtension)
{
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/data.txt", 2), "/d/data(2).txt");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/archive.tar.gz", 3), "/d/archive.tar(3).gz");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/.profile", 2), "/d/.profile(2)");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d.x/noext", 9), "/d.x/noext(9)");
}

// A received name that exists in the download folder: the profile's
// action for the sender's date against the file's (older, same, newer,
// none), or the question when the action is none of them, decides; a new
// name numbers the download or, with RenameOld, moves the old file aside.
TEST_F(TransferHostTest, ExistingFilesFollowTheDateActionsAndAnswers)
{
    constexpr long kMine = 1000000000;
    constexpr int ASK = 0, NEW = FILETRANSFER::EXIST_NEWNAME, RESUME = FILETRANSFER::EXIST_RESUME,
                  SKIP = FILETRANSFER::EXIST_SKIP, OVER = FILETRANSFER::EXIST_OVERWRITE;
    struct CASE {
        long Theirs;      // the sender's date (0: none)
        int Action;       // the profile's action for that date
        bool RenameOld;
        bool CanResume;   // the plug-in passes wantresume
        int Answer;       // the question's button (1 new name, 2 overwrite, 3 resume or skip, 4 skip; 0 none)
        int Rc;
        char const* Name; // the name handed back ("" when skipped)
        int Resume;
        char const* Moved; // where the old file went ("" : stayed)
        char const* Question; // the buttons offered ("" : not asked)
    };
    CASE const cases[] = {
        {kMine - 60, SKIP, false, true, 0, -1, "", 0, "", ""},
        {kMine, OVER, false, true, 0, 0, "f.txt", 0, "", ""},
        {kMine + 60, NEW, false, true, 0, 0, "f(1).txt", 0, "", ""},
        {kMine + 60, NEW, true, true, 0, 0, "f.txt", 0, "f(1).txt", ""},
        {0, RESUME, false, true, 0, 0, "f.txt", 1, "", ""},
        {0, RESUME, false, false, 0, 0, "f.txt", 0, "", ""}, // no resume: overwritten
        {kMine - 60, ASK, false, true, 1, 0, "f(1).txt", 0, "", "New Name|Overwrite|Resume|Skip"},
        {kMine, ASK, true, true, 1, 0, "f.txt", 0, "f(1).txt", "New Name|Overwrite|Resume|Skip"},
        {kMine + 60, ASK, false, true, 2, 0, "f.txt", 0, "", "New Name|Overwrite|Resume|Skip"},
        {0, ASK, false, true, 3, 0, "f.txt", 1, "", "New Name|Overwrite|Resume|Skip"},
        {0, ASK, false, true, 4, -1, "", 0, "", "New Name|Overwrite|Resume|Skip"},
        {0, ASK, false, false, 3, -1, "", 0, "", "New Name|Overwrite|Skip"},
        {0, 99, false, true, 0, -1, "", 0, "", "New Name|Overwrite|Resume|Skip"}, // closed unanswered
    };
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open());
    S->TransferLayer.MakeAbsPaths();
    auto const clear = [&] {
        for (char const* f : {"f.txt", "f(1).txt", "f(2).txt"})
            unlink((down + "/" + f).c_str());
    };
    int i = 0;
    for (CASE const& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i++);
        clear();
        std::string const old = down + "/f.txt";
        testutil::WriteFile(old, "old");
        struct timespec const times[2] = {{kMine, 0}, {kMine, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
        SESSIONPROFILEDATA& p = S->Prof.data;
        p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate = p.ExistActionNoDate = -1;
        int& action = c.Theirs == 0 ? p.ExistActionNoDate
                      : c.Theirs < kMine ? p.ExistActionOldDate
                      : c.Theirs == kMine ? p.ExistActionSameDate
                                          : p.ExistActionNewerDate;
        action = c.Action;
        p.RenameOld = c.RenameOld ? 1 : 0;
        Host.Requests.clear();
        Host.RequestAnswers = {c.Answer};
        char name[FILETRANSFER::PATHSIZE] = "f.txt";
        int resume = 7;
        int const rc = S->TransferLayer.CheckPath(name, static_cast<unsigned long>(c.Theirs),
                                                  c.CanResume ? &resume : nullptr, 1);
        EXPECT_EQ(rc, c.Rc);
        if (c.Rc == 0) {
            EXPECT_EQ(std::string(name), down + "/" + c.Name);
        }
        if (c.CanResume) {
            EXPECT_EQ(resume, c.Resume);
        }
        if (*c.Question) {
            ASSERT_EQ(Host.Requests.size(), 1u);
            EXPECT_EQ(Host.Requests[0], std::string("The file f.txt exists already.|") + c.Question);
        } else {
            EXPECT_TRUE(Host.Requests.empty());
        }
        std::string const kept = *c.Moved ? down + "/" + c.Moved : old;
        EXPECT_EQ(testutil::ReadFile(kept), "old") << "the old file is never lost";
    }
    // Numbered names skip those taken; a folder of the name is never
    // replaced, even when the action says so.
    clear();
    testutil::WriteFile(down + "/f.txt", "old");
    testutil::WriteFile(down + "/f(1).txt", "older");
    ASSERT_EQ(mkdir((down + "/g").c_str(), 0700), 0);
    S->Prof.data.ExistActionNoDate = NEW;
    S->Prof.data.RenameOld = 0;
    char name[FILETRANSFER::PATHSIZE] = "f.txt";
    EXPECT_EQ(S->TransferLayer.CheckPath(name, 0, nullptr, 1), 0);
    EXPECT_EQ(std::string(name), down + "/f(2).txt");
    S->Prof.data.ExistActionNoDate = OVER;
    char folder[FILETRANSFER::PATHSIZE] = "g";
    EXPECT_EQ(S->TransferLayer.CheckPath(folder, 0, nullptr, 1), 0);
    EXPECT_EQ(std::string(folder), down + "/g(1)");
}

// With RenameOld the file that was there moves aside for a download of
// its name; when the download does not take the name (it failed, was
// cancelled, or was not kept), the old file gets its name back.
TEST_F(TransferHostTest, AFileMovedAsideGetsItsNameBackWhenTheDownloadFails)
{
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open());
    FILETRANSFER& x = S->TransferLayer;
    x.MakeAbsPaths();
    S->Prof.data.ExistActionNoDate = FILETRANSFER::EXIST_NEWNAME;
    S->Prof.data.RenameOld = 1;
    enum HOW { FAILED, WRITTEN_NOT_KEPT, KEPT, PLACED_BY_PLUGIN };
    struct CASE {
        char const* What;
        HOW How;
        bool TransferOk;
        char const* AtName;  // what f.txt holds at the end
        char const* Aside;   // what f(1).txt holds ("": none)
    };
    CASE const cases[] = {
        {"nothing came", FAILED, false, "old", ""},
        {"written, the transfer failed", WRITTEN_NOT_KEPT, false, "old", ""},
        {"written and kept", KEPT, true, "new", "old"},
        {"the plug-in's own file took the name", PLACED_BY_PLUGIN, true, "new", "old"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        for (char const* f : {"f.txt", "f(1).txt"})
            unlink((down + "/" + f).c_str());
        testutil::WriteFile(down + "/f.txt", "old");
        char name[FILETRANSFER::PATHSIZE] = "f.txt";
        ASSERT_EQ(x.CheckPath(name, 0, nullptr, 1), 0);
        ASSERT_EQ(std::string(name), down + "/f.txt");
        EXPECT_EQ(testutil::ReadFile(down + "/f(1).txt"), "old") << "moved aside";
        if (c.How == WRITTEN_NOT_KEPT || c.How == KEPT) {
            FILE* f = x.FileIo().Fopen(name, "wb", 3);
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(x.FileIo().Fwrite(const_cast<char*>("new"), 1, 3, f), 3);
            x.FileIo().Fclose(f);
        }
        if (c.How == KEPT)
            x.AfterTransfer(name, 1);
        if (c.How == PLACED_BY_PLUGIN)
            testutil::WriteFile(name, "new");
        x.FileIo().EndTransfer(c.TransferOk && c.How != WRITTEN_NOT_KEPT);
        EXPECT_EQ(testutil::ReadFile(down + "/f.txt"), c.AtName);
        struct stat st {};
        if (*c.Aside) {
            EXPECT_EQ(testutil::ReadFile(down + "/f(1).txt"), c.Aside);
        } else {
            EXPECT_NE(lstat((down + "/f(1).txt").c_str(), &st), 0) << "the old file stays aside";
        }
    }
    Close();
}

// The upload name a typed line proposes: its last word that looks like a
// file name, without quotes or the host's folder; options, addresses,
// mail addresses and words without an extension propose nothing.
TEST(UploadNameGuess, TheLastFileNameOfTheLine)
{
    struct CASE {
        wchar_t const* Line;
        char const* Name;
    };
    CASE const cases[] = {
        {L"report.zip", "report.zip"},
        {L"receive old.txt new.tar.gz", "new.tar.gz"},
        {L"put \"/home/me/My.Notes.md\"", "My.Notes.md"},
        {L"kermit -r 'C:\\Data\\SALES.001'", "SALES.001"},
        {L"Gr\u00fc\u00dfe.txt", "Gr\xc3\xbc\xc3\x9f" "e.txt"},
        {L"notes.txt -v", "notes.txt"},
        {L"rz", ""},
        {L"rz -b", ""},
        {L"cd ..", ""},
        {L"ls .profile", ""},
        {L"wget http://host.example/a", ""},
        {L"mail me@host.example", ""},
        {L"release 1.", ""},
        {L"a.b$c", ""},
        {L"x.verylongext", ""},
        {L"", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(std::wstring(c.Line)));
        EXPECT_EQ(FILETRANSFER::UploadNameInLine(c.Line), c.Name);
    }
}

// Typed keys build the line the guess looks at when Enter ends it:
// Backspace takes back a character, Ctrl+U and a key's escape sequence
// throw the line away; a line without a name keeps the earlier guess; the
// emulation's answers and the profile's option off propose nothing.
TEST_F(TransferHostTest, TypedLinesProposeTheUploadName)
{
    ASSERT_TRUE(Open());
    S->Prof.data.Echo = 0;
    S->Prof.data.GuessUploadName = 1;
    FILETRANSFER& x = S->TransferLayer;
    auto const type = [&](std::wstring const& keys, bool raw = false) {
        S->FeedKeys(keys.c_str(), static_cast<int>(keys.size()), raw ? 1 : 0);
    };
    type(L"upload notes.txx\b\bxt\r");
    EXPECT_EQ(x.ProposedUploadName, "notes.txt");
    type(L"rz\r");
    EXPECT_EQ(x.ProposedUploadName, "notes.txt") << "a line without a name keeps the guess";
    type(L"gone.txt\x15mine.doc\r");
    EXPECT_EQ(x.ProposedUploadName, "mine.doc");
    type(L"old.txt\x1b[A\x1bOPnew.bin\r");
    EXPECT_EQ(x.ProposedUploadName, "new.bin") << "the cursor keys' sequences are no part of a name";
    type(L"answer.dat\r", true);
    EXPECT_EQ(x.ProposedUploadName, "new.bin") << "the emulation's answers";
    S->Prof.data.GuessUploadName = 0;
    type(L"off.txt\r");
    EXPECT_EQ(x.ProposedUploadName, "new.bin");
}

// A file sent to the host: in a text mode line ends follow the mode and a
// Ctrl-Z goes only as the file's very last byte; binary sends every byte.
TEST_F(TransferHostTest, FilesGoRawOrAsTextToTheDevice)
{
    // The loopback answers what it got as a C string: every byte but NUL.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    struct CASE {
        int Mode;
        std::string File, Sent;
    };
    CASE const cases[] = {
        {TRANSCRLF::BINARY, all + "\x1a", all + "\x1a"},
        {TRANSCRLF::TOCRLF, "one\ntwo\rthree\x1a" "four\x1a", "one\r\ntwo\r\nthree\x1a" "four"},
        {0, "a\r\nb\n", "a\r\nb\n"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Mode);
        ASSERT_TRUE(Open());
        S->Prof.data.Echo = 0;
        S->Prof.data.AsciiDelay2 = 0;
        std::string const path = Work.file("send.txt");
        testutil::WriteFile(path, c.File);
        std::string const before = Sent();
        EXPECT_EQ(S->TransferLayer.SendTextFile(path.c_str(), static_cast<signed char>(c.Mode), 0), 1);
        EXPECT_EQ(SentSince(before, std::string_view(c.Sent).size()), c.Sent);
        EXPECT_FALSE(S->IsTransferActive());
        Close();
    }
}

// The wait after a line end (AsciiDelay2) comes once for each line end the
// host gets: the second half of a pair that the mode turns into one line
// end (CR LF, LF CR) is no line end of its own.
TEST_F(TransferHostTest, EachLineEndIsWaitedForOnce)
{
    constexpr int kLineDelay = 800;
    struct CASE {
        int Mode;
        char const* Text;
        char const* Sent;
        int LineEnds;
    };
    CASE const cases[] = {
        {TRANSCRLF::TOCRLF, "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n", 3},
        {TRANSCRLF::TOCR, "a\r\nb\n\rc\n", "a\rb\rc\r", 3},
        {TRANSCRLF::TOLF, "a\nb\r\nc", "a\nb\nc", 2},
    };
    ASSERT_TRUE(Open());
    S->Prof.data.Echo = 0;
    S->Prof.data.AsciiDelay2 = kLineDelay;
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string const before = Sent();
        auto const start = std::chrono::steady_clock::now();
        S->TransferLayer.SendTextBuffer(c.Text, -1, nullptr, c.Mode, 0, 0);
        long long const took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        EXPECT_GE(took, c.LineEnds * kLineDelay);
        // Waited for twice, a pair would take a whole line delay more.
        EXPECT_LT(took, c.LineEnds * kLineDelay + kLineDelay * 3 / 4);
        EXPECT_EQ(SentSince(before, std::string_view(c.Sent).size()), c.Sent);
        EXPECT_FALSE(S->IsTransferActive());
    }
    Close();
}

// The Transfer menu's events without a protocol at hand: the two sends go
// to the device (binary, and text in the profile's line-end mode) and
// answer 1; a file that cannot be read answers 0; Upload, Download and the
// protocol's own items start nothing when the protocol's bundle is
// missing.
TEST_F(TransferHostTest, TransferMenuEvents)
{
    ASSERT_TRUE(Open());
    S->Prof.data.Echo = 0;
    S->Prof.data.AsciiDelay = 0;
    S->Prof.data.AsciiDelay2 = 0;
    S->Prof.data.AsciiCRLF = TRANSCRLF::TOCRLF;
    std::string const path = Work.file("send.txt");
    testutil::WriteFile(path, "a\nb\x1a");
    struct CASE {
        int Event;
        char const* Sent;
    };
    for (CASE const& c : {CASE{8516, "a\nb\x1a"}, CASE{8517, "a\r\nb"}}) {
        SCOPED_TRACE(c.Event);
        std::string const before = Sent();
        EXPECT_EQ(S->ProcessEvent(c.Event, 0, path.c_str()), 1);
        EXPECT_EQ(SentSince(before, std::string_view(c.Sent).size()), c.Sent);
        EXPECT_FALSE(S->IsTransferActive());
    }
    std::string const before = Sent();
    EXPECT_EQ(S->ProcessEvent(8516, 0, Work.file("none.txt").c_str()), 0);
    S->Prof.data.ActiveTransfer = FILETRANSFER::ID_SEALINK; // not staged
    Host.Lines.clear();
    EXPECT_EQ(S->ProcessEvent(8518, 0, path.c_str()), 0);
    EXPECT_EQ(S->ProcessEvent(8519, 0, Work.path().c_str()), 0);
    for (int id = 8520; id <= 8527; ++id)
        EXPECT_EQ(S->ProcessEvent(id, 0, nullptr), 0) << id;
    Spin(100);
    EXPECT_EQ(Sent(), before);
    EXPECT_FALSE(S->IsTransferActive());
    EXPECT_EQ(S->TransferLayer.TransferType(), FILETRANSFER::TYPE_IDLE);
}

// "Hang up after the transfer" hangs up when the transfer comes to its end,
// whether it worked or not; a transfer the user cancelled did not come to
// its end, and its connection stays.
TEST_F(TransferHostTest, HangingUpAfterTheTransferIsNotDoneForACancelledOne)
{
    Stage.Add(QOR_TESTXFR_SO, "sorbel.so");
    constexpr CONTROLID kCancel{plat::FourCC("BACK"), 0};
    struct {
        bool Cancel;
        int OnlineAfter;
    } const rows[] = {{false, 0}, {true, 1}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.Cancel ? "cancelled" : "ended by the protocol");
        ASSERT_TRUE(Open());
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("ONLINE 1", answer, sizeof answer, nullptr);
        FILETRANSFER& x = S->TransferLayer;
        QORTRANSFER* const xfr = StartWaitingTransfer();
        ASSERT_NE(xfr, nullptr);
        ASSERT_NE(x.Window(), nullptr);
        // The user ticks the box, and perhaps presses Cancel.
        x.SetCheckboxState(false, true);
        if (row.Cancel)
            x.Window()->OnPushbutton(kCancel);
        xfr->HandleCustomEvent("RELEASE", nullptr, 0, nullptr);
        ASSERT_TRUE(Pump([&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; }, 10000));
        EXPECT_NE(x.LastTransferError(), 0);
        if (row.OnlineAfter == 0)
            EXPECT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 0; }, 5000));
        else
            Spin(300);
        EXPECT_EQ(S->CommLayer.QueryOnline(), row.OnlineAfter);
        Close();
    }
}

// Sending a file while a transfer runs starts nothing, and says so.
TEST_F(TransferHostTest, SendingAFileWhileATransferRunsSaysWhyNothingStarts)
{
    Stage.Add(QOR_TESTXFR_SO, "sorbel.so");
    ASSERT_TRUE(Open());
    std::string const path = Work.file("send.txt");
    testutil::WriteFile(path, "text\n");
    QORTRANSFER* const xfr = StartWaitingTransfer();
    ASSERT_NE(xfr, nullptr);
    std::string const before = Sent();
    for (int event : {8516, 8517, 8518}) {
        SCOPED_TRACE(event);
        Host.Lines.clear();
        EXPECT_EQ(S->ProcessEvent(event, 0, path.c_str()), 0);
        std::vector<std::string> const told = Host.Take("notify ");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].find("notify A file transfer is already running"), 0u) << told[0];
    }
    Spin(200);
    EXPECT_EQ(Sent(), before);
    xfr->HandleCustomEvent("RELEASE", nullptr, 0, nullptr);
    ASSERT_TRUE(Pump([&] { return S->TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 10000));
}

// A file that cannot be read sends nothing and is no success.
TEST_F(TransferHostTest, AMissingFileSendsNothing)
{
    ASSERT_TRUE(Open());
    std::string const before = Sent();
    EXPECT_EQ(S->TransferLayer.SendTextFile(Work.file("none/such.txt").c_str(), TRANSCRLF::BINARY, 0), 0);
    Spin(100);
    EXPECT_EQ(Sent(), before);
    EXPECT_FALSE(S->IsTransferActive());
}

} // namespace
