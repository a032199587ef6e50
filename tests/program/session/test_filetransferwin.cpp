// The transfer window as a protocol's progress events fill it: a download
// at 47 %, in English and German, with the end of the file bar's filled part
// found in its pixels. With QOR_REVIEW_DIR set, its pictures are written there
// (docs/screens/transfer-en.png, transfer-de.png).
#include "tests/program/session/sessionfixture.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "program/session/filetransfer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>
#include <vector>
#include <string>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// The resources' language for the scope.
class LANGUAGE {
public:
    explicit LANGUAGE(char const* lang)
    {
        char const* old = getenv("LANGUAGE");
        Had = old != nullptr;
        Old = old ? old : "";
        setenv("LANGUAGE", lang, 1);
    }
    ~LANGUAGE()
    {
        if (Had)
            setenv("LANGUAGE", Old.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }

private:
    bool Had = false;
    std::string Old;
};

using TransferWindowTest = SessionTest;

// The window of a download of one file, as a plug-in opens it.
void OpenDownload(FILETRANSFER& x, char const* title, XFRFLAG& cancel, char const* name, long long size)
{
    x.TransferWin(PIPWIN_OPENWIN, reinterpret_cast<uintptr_t>(title));
    x.TransferWin(PIPWIN_CANCELFLAG, reinterpret_cast<uintptr_t>(&cancel));
    x.TransferWin(PIPWIN_DIRECTION, PIPWIN_DOWNLOAD);
    x.TransferWin(PIPWIN_STARTFILE, 0);
    x.TransferWin(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(name));
    x.TransferWin(PIPWIN_FILESIZE, size);
}

TEST_F(TransferWindowTest, DownloadAt47PercentInBothLanguages)
{
    for (char const* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        LANGUAGE language(lang);
        ASSERT_TRUE(Open());
        FILETRANSFER& x = S->TransferLayer;
        XFRFLAG cancel{0};
        static char const title[] = "Download Zmodem";
        static char const name[] = "/home/anna/Downloads/Quartalsbericht 2026.pdf";
        OpenDownload(x, title, cancel, name, 2000000);
        x.TransferWin(PIPWIN_XFERBYTE, 940000);
        Spin(600);
        x.TransferWin(PIPWIN_XFERBYTE, 940000);
        Spin(300);
        FILETRANSFERDIALOG* dialog = x.Window();
        ASSERT_NE(dialog, nullptr);
        auto picture = plat::GrabView(plat::WindowRootView(dialog->GetWindow()));
        ASSERT_TRUE(picture);
        if (char const* folder = getenv("QOR_REVIEW_DIR"))
            picture->SavePng(std::string(folder) + "/transfer-" + lang + ".png");
        // The file bar: the row through its filled part (red), and in it
        // the share of filled columns among the bar's columns.
        auto red = [](uint32_t p) { return ((p >> 16) & 0xFF) > 120 && ((p >> 8) & 0xFF) < 90; };
        int row = -1;
        for (int y = 120; y < 190 && row < 0; ++y)
            if (red(picture->Pixel(30, y)) && red(picture->Pixel(30, y + 2)))
                row = y + 1;
        ASSERT_GE(row, 0) << "no filled bar";
        EXPECT_FALSE(red(picture->Pixel(500, row)));
        // The bar is (500 - 5) / 10 * 10 + 4 pixels wide from the left of
        // its place; the filled part ends at 47 % of it.
        int const width = (500 - 5) / 10 * 10 + 4;
        int last = -1;
        for (int px = 20; px < 20 + width; ++px)
            if (red(picture->Pixel(px, row)))
                last = px;
        EXPECT_NEAR(100.0 * (last - 20 + 1) / width, 47.0, 3.0) << last;
        // The labels (18 pixels high from 16, 38, 60, 82, 104) leave their
        // frame's top row blank: the marks on capitals ("\xc3\x9c" of
        // "\xc3\x9c" "bertragen") are not cut off there.
        // Dark ink, antialiased edges counted; a mark cut at the top leaves
        // half-covered pixels there (the blank row holds only faint ones).
        auto ink = [](uint32_t p) {
            unsigned const a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            return a > 32 && std::max({r, g, b}) < a / 2;
        };
        for (int top : {16, 38, 60, 82, 104}) {
            int touching = 0;
            for (int px = 20; px < 120; ++px)
                touching += ink(picture->Pixel(px, top));
            int body = 0;
            for (int y = top; y < top + 18; ++y)
                for (int px = 20; px < 120; ++px)
                    body += ink(picture->Pixel(px, y));
            EXPECT_GT(body, 20) << "label at " << top << " shows no text";
            EXPECT_EQ(touching, 0) << "the label at " << top << " is cut at its top";
        }
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Close();
        Spin(100);
    }
}

// The time of a transfer that waits for its sender and never starts a file
// counts from its own window: not from a file of the transfer before it,
// nor from the clock's zero.
TEST_F(TransferWindowTest, TimeOfATransferThatNeverStartedCountsFromItsWindow)
{
    ASSERT_TRUE(Open());
    FILETRANSFER& x = S->TransferLayer;
    XFRFLAG cancel{0};
    XFRCOUNTER64 counter{0};
    static char const title[] = "Download Zmodem";
    static char const name[] = "earlier.bin";
    // A transfer before it, whole.
    S->Clock = 100000;
    OpenDownload(x, title, cancel, name, 10);
    S->Clock = 103000;
    x.TransferWin(PIPWIN_XFERBYTE_FINAL, 10);
    EXPECT_EQ(x.DialogState().Elapsed, "00:00:03");
    x.TransferWin(PIPWIN_ENDFILE, 10);
    x.TransferWin(PIPWIN_CANCELFLAG, 0);
    x.TransferWin(PIPWIN_CLOSEWIN, 0);
    Spin(50);
    // This one registers its counter and waits; its window is polled.
    for (long long opened : {140000LL, 900000LL}) {
        SCOPED_TRACE(opened);
        S->Clock = opened;
        x.TransferWin(PIPWIN_OPENWIN, reinterpret_cast<uintptr_t>(title));
        x.TransferWin(PIPWIN_CANCELFLAG, reinterpret_cast<uintptr_t>(&cancel));
        x.TransferWin(PIPWIN_DIRECTION, PIPWIN_DOWNLOAD);
        x.TransferWin(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&counter));
        S->Clock = opened + 12000;
        x.TransferWin(PIPWIN_POLLCOUNTER, 0);
        EXPECT_EQ(x.DialogState().Elapsed, "00:00:12");
        x.TransferWin(PIPWIN_XFERCOUNTER64, 0);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Spin(50);
    }
    Close();
}

// The time the user takes over the question about a file that exists is
// no time of the transfer: asked before the file's data (SEAlink, SCP) or
// after it (Zmodem, whose file is placed once it came), the file shows the
// same elapsed time, rate and summary as one that was not asked about.
TEST_F(TransferWindowTest, TheFileExistsQuestionTakesNoTimeOfTheTransfer)
{
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open());
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    S->Prof.data.ExistActionNoDate = -1; // ask
    S->TransferLayer.MakeAbsPaths();
    FILETRANSFER& x = S->TransferLayer;
    enum WHEN { NOT_ASKED, BEFORE_DATA, AFTER_DATA };
    struct CASE {
        char const* Name;
        WHEN When;
    };
    CASE const cases[] = {{"plain.bin", NOT_ASKED}, {"before.bin", BEFORE_DATA}, {"after.bin", AFTER_DATA}};
    std::string rate;
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.When != NOT_ASKED)
            testutil::WriteFile(down + "/" + c.Name, "old");
        XFRFLAG cancel{0};
        static char const title[] = "Download Zmodem";
        S->Clock = 1000000;
        OpenDownload(x, title, cancel, c.Name, 40000);
        // The user answers "Overwrite" after ten minutes.
        Host.RequestAnswers = {2};
        Host.DuringRequest = [this] { S->Clock += 600000; };
        auto place = [&] {
            char name[FILETRANSFER::PATHSIZE];
            snprintf(name, sizeof name, "%s", c.Name);
            EXPECT_EQ(x.CheckPath(name, 0, nullptr, 1), 0);
        };
        if (c.When == BEFORE_DATA)
            place();
        S->Clock += 2000;
        x.TransferWin(PIPWIN_XFERBYTE, 20000);
        S->Clock += 2000;
        x.TransferWin(PIPWIN_XFERBYTE, 40000);
        if (c.When == AFTER_DATA)
            place();
        x.TransferWin(PIPWIN_XFERBYTE_FINAL, 40000);
        EXPECT_EQ(x.DialogState().Elapsed, "00:00:04");
        if (rate.empty())
            rate = x.DialogState().Rate;
        EXPECT_EQ(x.DialogState().Rate, rate);
        x.TransferWin(PIPWIN_ENDFILE, 40000);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Host.DuringRequest = nullptr;
        EXPECT_EQ(Host.Requests.size(), c.When == NOT_ASKED ? 0u : 1u);
        Host.Requests.clear();
        Spin(50);
    }
    std::string const calls = testutil::ReadFile(Work.file("Logs/calls.log"));
    for (CASE const& c : cases) {
        size_t const at = calls.find(std::string("DL: ") + c.Name);
        ASSERT_NE(at, std::string::npos) << calls;
        std::string const line = calls.substr(at, calls.find('\n', at) - at);
        EXPECT_NE(line.find(", 0:04 min, " + rate), std::string::npos) << line;
    }
    Close();
}

// While the question about a file that exists is open nothing is stored
// yet: the window shows the file asked about with no bytes or time to go,
// and it stands (a counter polled meanwhile, the clock running on, change
// nothing). A plug-in that asks before a file's data, while the window
// still shows the file before it, shows the file asked about without the
// other file's numbers.
TEST_F(TransferWindowTest, TheWindowStandsWhileTheUserIsAsked)
{
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open());
    S->Prof.data.ExistActionNoDate = -1; // ask
    S->TransferLayer.MakeAbsPaths();
    FILETRANSFER& x = S->TransferLayer;
    struct CASE {
        char const* What;
        char const* Shown;  // the window's file when the question opens
        char const* Asked;  // the file asked about
        char const* Size;   // the size the window shows meanwhile
        char const* Bytes;  // the bytes it shows meanwhile
    };
    CASE const cases[] = {
        {"its data came", "came.bin", "came.bin", "3.9 KB", "3.9 KB"},
        {"the file before it shows", "earlier.bin", "next.bin", "?", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::WriteFile(down + "/" + c.Asked, "old");
        XFRFLAG cancel{0};
        XFRCOUNTER64 counter{0};
        static char const title[] = "Download Zmodem";
        S->Clock = 1000000;
        OpenDownload(x, title, cancel, c.Shown, 4000);
        x.TransferWin(PIPWIN_XFERCOUNTER64, reinterpret_cast<uintptr_t>(&counter));
        S->Clock += 2000;
        counter.store(4000);
        x.TransferWin(PIPWIN_POLLCOUNTER, 0);
        FILEDLGSTATE before = x.DialogState();
        ASSERT_FALSE(before.FileToGo.empty() && before.TimeToGo.empty()) << "something to go before the question";
        std::vector<FILEDLGSTATE> during;
        Host.RequestAnswers = {2}; // Overwrite
        Host.DuringRequest = [&] {
            during.push_back(x.DialogState());
            S->Clock += 30000;
            counter.store(4000);
            x.TransferWin(PIPWIN_POLLCOUNTER, 0);
            x.TransferTimerTick();
            during.push_back(x.DialogState());
        };
        char name[FILETRANSFER::PATHSIZE];
        snprintf(name, sizeof name, "%s", c.Asked);
        EXPECT_EQ(x.CheckPath(name, 0, nullptr, 1), 0);
        Host.DuringRequest = nullptr;
        ASSERT_EQ(during.size(), 2u);
        for (FILEDLGSTATE const& d : during) {
            EXPECT_EQ(d.Name, c.Asked);
            EXPECT_EQ(d.Size, c.Size);
            EXPECT_EQ(d.Bytes, c.Bytes);
            EXPECT_EQ(d.FileToGo, "");
            EXPECT_EQ(d.TotalToGo, "");
            EXPECT_EQ(d.TimeToGo, "");
        }
        EXPECT_EQ(during[1].Elapsed, during[0].Elapsed) << "the clock stands";
        EXPECT_EQ(during[1].Rate, during[0].Rate);
        // After the answer the transfer's clock goes on where it stood.
        x.TransferWin(PIPWIN_XFERBYTE_FINAL, 4000);
        if (std::string(c.Shown) == c.Asked) {
            EXPECT_EQ(x.DialogState().Elapsed, before.Elapsed);
        }
        x.TransferWin(PIPWIN_ENDFILE, 4000);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Host.Requests.clear();
        Spin(50);
    }
    Close();
}

// A file that existed and was given a new name (or whose old copy moved
// aside): the window, its summary on the terminal and its line in the
// calls log name the file as it was stored, whether the question came
// before its data (SEAlink, SCP) or after it (Zmodem), so that the user
// finds the file under the name shown.
TEST_F(TransferWindowTest, TheSummaryNamesTheFileAsStored)
{
    Stage.Add(QOR_CORVANE_SO, "corvane.so");
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open(5, 18));
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    S->Prof.data.ExistActionNoDate = -1; // ask
    S->TransferLayer.MakeAbsPaths();
    FILETRANSFER& x = S->TransferLayer;
    enum WHEN { BEFORE_DATA, AFTER_DATA };
    struct CASE {
        char const* Received;
        bool Exists;
        int Answer; // 1 new name, 2 overwrite
        bool RenameOld;
        WHEN When;
        char const* Stored;
    };
    CASE const cases[] = {
        {"after.bin", true, 1, false, AFTER_DATA, "after(1).bin"},
        {"before.bin", true, 1, false, BEFORE_DATA, "before(1).bin"},
        {"moved.bin", true, 1, true, AFTER_DATA, "moved.bin"},
        {"over.bin", true, 2, false, AFTER_DATA, "over.bin"},
        {"fresh.bin", false, 0, false, AFTER_DATA, "fresh.bin"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Received);
        if (c.Exists)
            testutil::WriteFile(down + "/" + c.Received, "old");
        S->Prof.data.RenameOld = c.RenameOld ? 1 : 0;
        XFRFLAG cancel{0};
        static char const title[] = "Download Zmodem";
        OpenDownload(x, title, cancel, c.Received, 4000);
        Host.RequestAnswers = {c.Answer};
        auto place = [&] {
            char name[FILETRANSFER::PATHSIZE];
            snprintf(name, sizeof name, "%s", c.Received);
            EXPECT_EQ(x.CheckPath(name, 0, nullptr, 1), 0);
            EXPECT_EQ(std::string(name), down + "/" + c.Stored);
        };
        if (c.When == BEFORE_DATA)
            place();
        x.TransferWin(PIPWIN_XFERBYTE, 4000);
        if (c.When == AFTER_DATA)
            place();
        x.TransferWin(PIPWIN_XFERBYTE_FINAL, 4000);
        EXPECT_EQ(x.DialogState().Name, c.Stored) << "the window's file";
        x.TransferWin(PIPWIN_ENDFILE, 4000);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        EXPECT_EQ(Host.Requests.size(), c.Exists ? 1u : 0u);
        Host.Requests.clear();
        Spin(50);
    }
    std::vector<std::string> rows;
    for (int y = 0; y < 24; ++y)
        rows.push_back(Row(y));
    std::string const screen = testing::PrintToString(rows);
    std::string const calls = testutil::ReadFile(Work.file("Logs/calls.log"));
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Received);
        std::string const stored = c.Stored;
        auto const summary = std::find_if(rows.begin(), rows.end(), [&](std::string const& r) {
            return r.compare(0, stored.size() + 1, stored + " ") == 0 && r.find(" min = ") != std::string::npos;
        });
        EXPECT_NE(summary, rows.end()) << screen;
        EXPECT_NE(calls.find("  DL: " + stored + " "), std::string::npos) << calls;
        if (stored != c.Received) {
            EXPECT_EQ(calls.find("  DL: " + std::string(c.Received) + " "), std::string::npos) << calls;
            EXPECT_EQ(screen.find(std::string(c.Received) + " "), std::string::npos) << screen;
        }
    }
    Close();
}

// A file's summary on the terminal and in the calls log gives the rate the
// window gave at its end, whatever part of a second the file took.
TEST_F(TransferWindowTest, TheSummaryHasTheWindowsRate)
{
    ASSERT_TRUE(Open());
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    FILETRANSFER& x = S->TransferLayer;
    struct CASE {
        char const* Name;
        long long Took; // milliseconds
    };
    CASE const cases[] = {{"a.bin", 1900}, {"b.bin", 500}, {"c.bin", 59950}, {"d.bin", 0}, {"e.bin", 12000}};
    std::vector<std::string> rates;
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        XFRFLAG cancel{0};
        static char const title[] = "Download Zmodem";
        S->Clock = 500000;
        OpenDownload(x, title, cancel, c.Name, 1900000);
        S->Clock += c.Took;
        x.TransferWin(PIPWIN_XFERBYTE_FINAL, 1900000);
        rates.push_back(x.DialogState().Rate);
        x.TransferWin(PIPWIN_ENDFILE, 1900000);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Spin(50);
    }
    std::string const calls = testutil::ReadFile(Work.file("Logs/calls.log"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        size_t const at = calls.find(std::string("DL: ") + cases[i].Name);
        ASSERT_NE(at, std::string::npos) << calls;
        std::string const line = calls.substr(at, calls.find('\n', at) - at);
        EXPECT_NE(line.find(" min, " + rates[i]), std::string::npos) << line << " / " << rates[i];
    }
    EXPECT_NE(rates[0], rates[4]) << "the rate of 1.9 s and of 12 s";
    Close();
}

// The window's "show file" button opens the current file's folder; a
// download whose plug-in names the file as the sender does, without a
// folder (Zmodem, SEAlink), shows the folder the download writes to.
TEST_F(TransferWindowTest, ShowFileOpensTheFilesFolder)
{
    std::string const down = Work.file("down");
    std::string const other = Work.file("other");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(Open());
    FILETRANSFER& x = S->TransferLayer;
    x.MakeAbsPaths();
    struct CASE {
        int Direction;
        std::string Name;   // as the plug-in names the file
        std::string Opened; // the folder shown
    };
    CASE const cases[] = {
        {PIPWIN_DOWNLOAD, "bare.bin", down},
        {PIPWIN_DOWNLOAD, other + "/full.bin", other},
        {PIPWIN_UPLOAD, other + "/up.bin", other},
        {PIPWIN_DOWNLOAD, "/top.bin", "/"},
    };
    constexpr CONTROLID kShowFile{plat::FourCC("PUSH"), 1};
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        XFRFLAG cancel{0};
        static char const title[] = "Zmodem";
        x.TransferWin(PIPWIN_OPENWIN, reinterpret_cast<uintptr_t>(title));
        x.TransferWin(PIPWIN_CANCELFLAG, reinterpret_cast<uintptr_t>(&cancel));
        x.TransferWin(PIPWIN_DIRECTION, static_cast<unsigned long long>(c.Direction));
        x.TransferWin(PIPWIN_STARTFILE, 0);
        x.TransferWin(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(c.Name.c_str()));
        ASSERT_NE(x.Window(), nullptr);
        Host.Lines.clear();
        x.Window()->OnPushbutton(kShowFile);
        EXPECT_EQ(Host.Take("open "), std::vector<std::string>{"open " + c.Opened});
        x.TransferWin(PIPWIN_ENDFILE, 0);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Spin(50);
    }
    Close();
}

// Sizes a sender announces and counters a plug-in keeps, of every size:
// the window's numbers stay in range (percentages 0 to 100, no negative
// bytes or times to go), with no arithmetic that overflows (the sanitizer
// build runs this too). Clocks far apart, files past the total, counters
// that run backwards or past 48 bits, the total given after the bytes.
TEST_F(TransferWindowTest, HugeAndHostileSizesStayInRange)
{
    constexpr unsigned long long kMax48 = (1ULL << 48) - 1;
    long long const huge = std::numeric_limits<long long>::max();
    long long const low = std::numeric_limits<long long>::min();
    struct STEP {
        int Type;
        long long Value; // a counter's value for the counter events
        long long Clock = -1; // the session's clock before the event (-1: as it is)
    };
    std::vector<std::vector<STEP>> const runs = {
        {{PIPWIN_TOTALBYTES, static_cast<long long>(kMax48)},
         {PIPWIN_STARTFILE, 0},
         {PIPWIN_FILESIZE, static_cast<long long>(kMax48)},
         {PIPWIN_XFERBYTE, 1, 0},
         {PIPWIN_XFERBYTE, static_cast<long long>(kMax48), 1LL << 40},
         {PIPWIN_ENDFILE, static_cast<long long>(kMax48)}},
        {{PIPWIN_STARTFILE, 0},
         {PIPWIN_FILESIZE, 10},
         {PIPWIN_XFERCOUNTER64, huge, 0},
         {PIPWIN_POLLCOUNTER, low, 1LL << 50},
         {PIPWIN_POLLCOUNTER, huge},
         {PIPWIN_POLLCOUNTER, -1},
         {PIPWIN_XFERBYTE_FINAL, 5},
         {PIPWIN_ENDFILE, 5}},
        {{PIPWIN_STARTFILE, 0},
         {PIPWIN_XFERCOUNTER32, std::numeric_limits<int32_t>::min()},
         {PIPWIN_FILESIZE, 1000},
         {PIPWIN_POLLCOUNTER, std::numeric_limits<int32_t>::max(), 123456789},
         {PIPWIN_ENDFILE, 0}},
        {{PIPWIN_TOTALBYTES, 100},
         {PIPWIN_STARTFILE, 0},
         {PIPWIN_FILESIZE, 50},
         {PIPWIN_XFERBYTE, 3, 0},
         {PIPWIN_XFERBYTE, 1, 1LL << 60},
         {PIPWIN_XFERBYTE, 40},
         {PIPWIN_ENDFILE, static_cast<long long>(kMax48)}},
    };
    ASSERT_TRUE(Open());
    FILETRANSFER& x = S->TransferLayer;
    XFRFLAG cancel{0};
    XFRCOUNTER32 counter32{0};
    XFRCOUNTER64 counter64{0};
    static char const title[] = "Download Zmodem";
    static char const name[] = "hostile.bin";
    for (std::vector<STEP> const& run : runs) {
        SCOPED_TRACE(&run - runs.data());
        S->Clock = 1000;
        x.TransferWin(PIPWIN_OPENWIN, reinterpret_cast<uintptr_t>(title));
        x.TransferWin(PIPWIN_CANCELFLAG, reinterpret_cast<uintptr_t>(&cancel));
        x.TransferWin(PIPWIN_DIRECTION, PIPWIN_DOWNLOAD);
        for (int file = 0; file < 3; ++file) {
            for (STEP const& step : run) {
                if (step.Clock >= 0)
                    S->Clock = step.Clock;
                unsigned long long value = static_cast<unsigned long long>(step.Value);
                if (step.Type == PIPWIN_XFERCOUNTER64 || (step.Type == PIPWIN_POLLCOUNTER && x.Progress().Counter64)) {
                    counter64.store(step.Value);
                    value = step.Type == PIPWIN_XFERCOUNTER64 ? reinterpret_cast<uintptr_t>(&counter64) : 0;
                } else if (step.Type == PIPWIN_XFERCOUNTER32 || step.Type == PIPWIN_POLLCOUNTER) {
                    counter32.store(static_cast<int32_t>(step.Value));
                    value = step.Type == PIPWIN_XFERCOUNTER32 ? reinterpret_cast<uintptr_t>(&counter32) : 0;
                } else if (step.Type == PIPWIN_STARTFILE) {
                    x.TransferWin(PIPWIN_STARTFILE, 0);
                    x.TransferWin(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(name));
                    continue;
                }
                x.TransferWin(step.Type, value);
                FILEDLGSTATE const& dlg = x.DialogState();
                EXPECT_GE(dlg.FilePercent, 0);
                EXPECT_LE(dlg.FilePercent, 100);
                EXPECT_GE(dlg.TotalPercent, 0);
                EXPECT_LE(dlg.TotalPercent, 100);
                for (std::string const* text : {&dlg.Bytes, &dlg.FileToGo, &dlg.TotalToGo, &dlg.TimeToGo, &dlg.Rate})
                    EXPECT_EQ(text->find('-'), std::string::npos) << *text;
            }
        }
        x.TransferWin(PIPWIN_XFERCOUNTER64, 0);
        x.TransferWin(PIPWIN_CANCELFLAG, 0);
        x.TransferWin(PIPWIN_CLOSEWIN, 0);
        Spin(50);
    }
    // The time to go of every share of every size: never negative, never
    // past what a window can show.
    for (long long total : {0LL, 1LL, 1000LL, static_cast<long long>(kMax48), huge})
        for (long long done : {0LL, 1LL, 999LL, static_cast<long long>(kMax48), huge})
            for (long long tenths : {0LL, 1LL, 36000LL, 1LL << 40, huge}) {
                long long const t = FILETRANSFER::TimeToGo(total, done, tenths);
                EXPECT_GE(t, 0) << total << " " << done << " " << tenths;
                EXPECT_LE(t, FILETRANSFER::TIMETOGOMAX) << total << " " << done << " " << tenths;
            }
    EXPECT_EQ(FILETRANSFER::TimeToGo(1000, 500, 600), 60);
    Close();
}

// What a peer says reaches the terminal, the window and the calls log with
// its control characters made visible (a name that clears or fills the
// screen does neither), and a name the host refuses is recorded as refused
// there, not as a file that came, even when the plug-in still reports its
// bytes.
TEST_F(TransferWindowTest, PeerTextsShowTheirControlCharactersAndARefusalIsOne)
{
    Stage.Add(QOR_CORVANE_SO, "corvane.so");
    ASSERT_TRUE(Open(5, 18));
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    Inject("MARK\r\n");
    ASSERT_TRUE(WaitShown());
    FILETRANSFER& x = S->TransferLayer;
    XFRFLAG cancel{0};
    static char const title[] = "Download \x1b[2J";
    static char const path[] = "/tmp/in/a\x1b[2J b\x1b#8";
    static char const hostSays[] = "\x1bRhost says \x1b[2J\xc2\x9b" "1m";
    static char const info[] = "\x1b" "e\x9b" "2J \x07";
    static char const plain[] = "no kind \x1b[H";
    OpenDownload(x, title, cancel, path, 2800);
    x.TransferWin(PIPWIN_MESSAGE, reinterpret_cast<uintptr_t>(hostSays));
    x.TransferWin(PIPWIN_MESSAGE, reinterpret_cast<uintptr_t>(info));
    x.TransferWin(PIPWIN_MESSAGE, reinterpret_cast<uintptr_t>(plain));
    x.TransferWin(PIPWIN_XFERBYTE_FINAL, 2800);
    x.TransferWin(PIPWIN_ENDFILE, 2800);
    EXPECT_EQ(x.DialogState().Title, "Download ^[[2J");
    EXPECT_EQ(x.DialogState().Name, "a^[[2J b^[#8");
    EXPECT_EQ(x.TransferMessages(), (std::vector<std::string>{"host says ^[[2J\\x9b1m (1)", "\\x9b2J ^G",
                                                               "no kind ^[[H", ""}));
    // The next file's name is refused; the plug-in reports its bytes all
    // the same.
    static char const refused[] = "q\x1b#8";
    x.TransferWin(PIPWIN_STARTFILE, 0);
    x.TransferWin(PIPWIN_FILENAME, reinterpret_cast<uintptr_t>(refused));
    x.TransferWin(PIPWIN_FILESIZE, 2800);
    char name[FILETRANSFER::PATHSIZE];
    snprintf(name, sizeof name, "%s", refused);
    EXPECT_EQ(x.CheckPath(name, 0, nullptr, 1), XFRPATH_REFUSED);
    x.TransferWin(PIPWIN_XFERBYTE_FINAL, 2800);
    x.TransferWin(PIPWIN_ENDFILE, 2800);
    x.TransferWin(PIPWIN_CANCELFLAG, 0);
    x.TransferWin(PIPWIN_CLOSEWIN, 0);
    Spin(100);

    std::vector<std::string> rows;
    for (int y = 0; y < 24; ++y)
        rows.push_back(Row(y));
    std::string const screen = testing::PrintToString(rows);
    auto onScreen = [&](std::string const& text) {
        return std::find_if(rows.begin(), rows.end(),
                            [&](std::string const& r) { return r.find(text) != std::string::npos; }) - rows.begin();
    };
    EXPECT_LT(onScreen("MARK"), 24) << "the screen was cleared: " << screen;
    EXPECT_EQ(onScreen("EEEEEEEEEE"), 24) << "the screen was filled: " << screen;
    EXPECT_LT(onScreen("Download ^[[2J"), 24) << screen;
    size_t const good = static_cast<size_t>(onScreen("a^[[2J b^[#8"));
    ASSERT_LT(good, 24u) << screen;
    EXPECT_NE(rows[good].find(" min = "), std::string::npos) << rows[good];
    size_t const bad = static_cast<size_t>(onScreen("Refused file name \"q^[#8\": it holds control characters."));
    ASSERT_LT(bad, 24u) << screen;
    EXPECT_GT(bad, good);
    for (std::string const& r : rows) {
        if (r.find("q^[#8") != std::string::npos) {
            EXPECT_EQ(r.find(" min = "), std::string::npos) << "a summary for the refused file: " << r;
        }
    }

    // The calls log: the file that came with its size, the refused one as
    // refused, and no byte that steers a terminal.
    std::string const calls = testutil::ReadFile(Work.file("Logs/calls.log"));
    for (char c : calls)
        ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << testing::PrintToString(calls);
    EXPECT_NE(calls.find("  DL: a^[[2J b^[#8     "), std::string::npos) << calls;
    EXPECT_NE(calls.find("  DL: q^[#8            refused\n"), std::string::npos) << calls;
    size_t lines = 0;
    for (size_t at = calls.find("  DL: "); at != std::string::npos; at = calls.find("  DL: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << calls;
    // Whatever a caller hands the calls log, only its line ends stay.
    S->CallsLogEntry("01.02.2026 03:04:05  C+: host\x1b[2J\r\x9b\n");
    EXPECT_NE(testutil::ReadFile(Work.file("Logs/calls.log")).find("  C+: host^[[2J^M\\x9b\n"), std::string::npos);
    Close();
}

} // namespace
