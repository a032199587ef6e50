// X-, Y- and Zmodem end to end: a session on the loopback device with the
// hestrel module, lrzsz at the far end of the line, both directions; line
// noise, cancel, a lost connection and the automatic start by ZRQINIT.
#include "tests/outside/hestrel/farend.h"
#include "tests/program/session/sessionfixture.h"

#include "program/hostdir/phonerecord.h"
#include "program/session/filetransfer.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;
using testutil::Listing;
using testutil::ProgramIn;
using xfertest::FAREND;
using xfertest::NOISE;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

struct FILEDEF {
    std::string Name;
    std::string Data;
};

std::string AllBytes()
{
    std::string s;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
    return s;
}

void Write(std::string const& path, std::string const& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

class HestrelTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (char const* log = getenv("QOR_TEST_LOGIT"))
            LOGITARG(log);
        Stage.Add(QOR_HESTREL_SO, "hestrel.so");
        Stage.Add(QOR_JORVANE_SO, "jorvane.so");
        Down = Work.path() + "/down";
        Up = Work.path() + "/up";
        Far = Work.path() + "/far";
        for (std::string const& f : {Down, Up, Far})
            mkdir(f.c_str(), 0700);
        snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s",
                 Down.c_str());
        ASSERT_TRUE(Open());
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
        SESSIONPROFILEDATA& p = S->Prof.data;
        p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate = p.ExistActionNoDate =
            FILETRANSFER::EXIST_NEWNAME;
        p.RenameOld = 0;
        p.ZAutoDownload = 0;
    }
    void TearDown() override
    {
        Peer_.reset();
        if (HasFailure())
            std::cerr << "far end:\n" << testutil::ReadFile(Work.path() + "/farend.err") << "\n";
        SessionTest::TearDown();
    }

    FILETRANSFER& X() { return S->TransferLayer; }

    // The far end's program on the test's end of the line.
    void StartFar(std::vector<std::string> const& argv, NOISE const* noise = nullptr, bool terminal = false)
    {
        Peer_ = std::make_unique<FAREND>(argv, Far, dup(Peer), noise, terminal);
        ASSERT_TRUE(Peer_->Started());
    }
    // Between runs: what either end left on the line goes (a killed
    // sender's last data to the terminal, the CANs of a cancel that it did
    // not read before it died, which would end the next sender at once),
    // until the line was quiet for half a second (10 s at most).
    void DrainLine()
    {
        int quiet = 0;
        for (int step = 0; step < 200 && quiet < 500; ++step) {
            bool moved = S->CommLayer.QueryNumAvail() > 0;
            char buf[65536];
            pollfd p{Peer, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(Peer, buf, sizeof buf) > 0)
                moved = true;
            Spin(50);
            quiet = moved ? 0 : quiet + 50;
        }
        EXPECT_GE(quiet, 500) << "the line does not go quiet";
    }
    // Runs the loop until the transfer is over; false when it still runs.
    bool WaitIdle(int ms)
    {
        return Pump([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, ms);
    }
    // Writes the files into a folder; their paths joined by "|".
    std::string Lay(std::string const& folder, std::vector<FILEDEF> const& files)
    {
        std::string list;
        for (FILEDEF const& f : files) {
            Write(folder + "/" + f.Name, f.Data);
            list += (list.empty() ? "" : "|") + folder + "/" + f.Name;
        }
        return list;
    }
    void ExpectFiles(std::string const& folder, std::vector<FILEDEF> const& files, bool padded = false)
    {
        std::vector<std::string> want;
        for (FILEDEF const& f : files)
            want.push_back(f.Name);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Listing(folder), want);
        for (FILEDEF const& f : files) {
            std::string const got = testutil::ReadFile(folder + "/" + f.Name);
            if (!padded) {
                EXPECT_TRUE(got == f.Data) << f.Name << ": " << got.size() << " of " << f.Data.size() << " bytes";
                continue;
            }
            // Xmodem fills its last block with ^Z.
            ASSERT_GE(got.size(), f.Data.size()) << f.Name;
            EXPECT_TRUE(got.compare(0, f.Data.size(), f.Data) == 0) << f.Name;
            EXPECT_EQ(got.find_first_not_of('\x1a', f.Data.size()), std::string::npos) << f.Name;
        }
    }
    // After a transfer: the terminal takes input again, no transfer state
    // and no private folder of the module stays.
    void ExpectRestored()
    {
        EXPECT_EQ(X().TransferType(), FILETRANSFER::TYPE_IDLE);
        EXPECT_FALSE(S->IsIncomingDataForFiletransfer());
        EXPECT_EQ(PrivateFolders(), Before);
    }
    // The modules' private folders (a run killed earlier may have left
    // some).
    static std::vector<std::string> PrivateFolders()
    {
        std::string const run = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "/tmp";
        std::vector<std::string> found;
        for (std::string const& n : Listing(run))
            if (n.rfind("qor-xfer-", 0) == 0)
                found.push_back(n);
        return found;
    }

    std::string Down, Up, Far;
    std::vector<std::string> Before = PrivateFolders();
    std::unique_ptr<FAREND> Peer_;
};

std::vector<FILEDEF> Batch(size_t big)
{
    return {
        {"empty", ""},
        {"one", "x"},
        {"all bytes.bin", AllBytes()},
        {"gr\xc3\xbc\xc3\x9f" "e mit Leerzeichen.txt", "Hallo\r\nWelt\n"},
        {"random.bin", testutil::RandomBytes(big, 7)},
    };
}

TEST_F(HestrelTest, ZmodemDownloadsABatchWhole)
{
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    auto const files = Batch(10 << 20);
    std::vector<std::string> argv = {"sz", "-b", "-q", "--"};
    Lay(Far, files);
    for (FILEDEF const& f : files)
        argv.push_back(f.Name);
    StartFar(argv);
    ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(WaitIdle(120000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(Peer_->Wait(5000), 0);
    ExpectFiles(Down, files);
    ExpectRestored();
    // One calls-log line per file that moved bytes, dated with the
    // four-digit year.
    std::string const calls = testutil::ReadFile(Work.file(std::string(S->Settings.data.CapturePath) + "/calls.log"));
    time_t const now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char year[16];
    snprintf(year, sizeof year, ".%04d ", local.tm_year + 1900);
    EXPECT_EQ(calls.find("  DL: empty"), std::string::npos);
    for (FILEDEF const& f : files) {
        if (f.Data.empty())
            continue;
        size_t const at = calls.find("  DL: " + f.Name);
        ASSERT_NE(at, std::string::npos) << f.Name << " in\n" << calls;
        EXPECT_EQ(calls.compare(at - 14, 6, year), 0) << calls.substr(at - 20, 40);
    }
}

TEST_F(HestrelTest, ZmodemUploadsABatchWhole)
{
    auto const files = Batch(10 << 20);
    std::string const list = Lay(Up, files);
    StartFar({"rz", "-b", "-q", "-R"});
    ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(WaitIdle(120000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(Peer_->Wait(5000), 0);
    ExpectFiles(Far, files);
    ExpectRestored();
}

// A receiver that stops reading stops the sender within a window of it:
// what was sent and not yet taken is a few hundred KB, not all that the
// line, the session's queue and the program's socket hold (some MB), which
// a far end behind SSH would have to buffer and a cancel to wait out. Once
// the receiver goes on, the file arrives whole.
TEST_F(HestrelTest, ZmodemUploadStaysAWindowAheadOfTheReceiver)
{
    std::string const data = testutil::RandomBytes(8 << 20, 31);
    std::vector<FILEDEF> const files = {{"ahead.bin", data}};
    std::string const list = Lay(Up, files);
    StartFar({"rz", "-b", "-q", "-R"});
    ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    std::string const part = Far + "/ahead.bin";
    auto const stored = [&] {
        struct stat st {};
        return stat(part.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0LL;
    };
    ASSERT_TRUE(Pump([&] { return stored() >= (1 << 20); }, 60000));
    pid_t const rz = ProgramIn("rz", Far);
    ASSERT_GT(rz, 0);
    ASSERT_EQ(kill(rz, SIGSTOP), 0);
    // The sender goes on until the window is full, then the count stands.
    uint32_t sent = S->CommLayer.Counter(3);
    for (int quiet = 0, step = 0; quiet < 500 && step < 200; ++step) {
        Spin(50);
        uint32_t const now = S->CommLayer.Counter(3);
        quiet = now == sent ? quiet + 50 : 0;
        sent = now;
    }
    long long const taken = stored();
    kill(rz, SIGCONT);
    // rz's own buffer and the protocol's escapes and headers come on top
    // of the window (256 KB).
    EXPECT_LT(static_cast<long long>(sent) - taken, 640 << 10) << sent << " bytes sent, " << taken << " stored";
    ASSERT_TRUE(WaitIdle(120000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(Peer_->Wait(5000), 0);
    ExpectFiles(Far, files);
    ExpectRestored();
}

// With the profile's picture viewer on, the pictures a download kept go
// to the desktop's viewer at its end (no viewer library is installed),
// other files do not, nor a file whose name says picture and whose
// content does not, nor more than four; with the option off, or when the
// download failed and kept nothing, nothing is opened.
TEST_F(HestrelTest, ReceivedPicturesGoToTheDesktopsViewer)
{
    std::string const jpeg = "\xff\xd8\xff\xe0" + testutil::RandomBytes(20000, 3);
    std::vector<FILEDEF> const files = {
        {"photo.JPG", jpeg},
        {"notes.txt", "text"},
        {"anim.gif", "GIF89a;"},
        {"archive.tar.gz", "gz"},
        {"script.jpg", "#!/bin/sh\necho\n"},
        {"b.jpeg", jpeg},
        {"c.jpg", jpeg},
        {"d.jpg", jpeg},
    };
    // Five pictures: any four of them are shown.
    std::set<std::string> pictures;
    for (char const* n : {"photo.JPG", "anim.gif", "b.jpeg", "c.jpg", "d.jpg"})
        pictures.insert("open " + Down + "/" + n);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "viewer on" : "viewer off");
        for (std::string const& n : Listing(Down))
            unlink((Down + "/" + n).c_str());
        S->Prof.data.StartTap = on ? 1 : 0;
        std::vector<std::string> argv = {"sz", "-b", "-q", "--"};
        Lay(Far, files);
        for (FILEDEF const& f : files)
            argv.push_back(f.Name);
        StartFar(argv);
        Host.Take();
        ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
        ASSERT_TRUE(WaitIdle(120000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Peer_->Wait(5000), 0);
        ExpectFiles(Down, files);
        std::vector<std::string> const opened = Host.Take("open ");
        std::set<std::string> const distinct(opened.begin(), opened.end());
        EXPECT_EQ(opened.size(), on ? FILETRANSFERIO::MAXPICTURESSHOWN : 0u) << testing::PrintToString(opened);
        EXPECT_EQ(distinct.size(), opened.size());
        for (std::string const& o : opened)
            EXPECT_TRUE(pictures.count(o)) << o;
        DrainLine();
    }
    // A picture download cancelled half way: nothing kept, nothing opened.
    for (std::string const& n : Listing(Down))
        unlink((Down + "/" + n).c_str());
    S->Prof.data.StartTap = 1;
    ASSERT_TRUE(testutil::WriteRandomFile(Far + "/big.jpg", 64 << 20, 5, "\xff\xd8\xff\xe0"));
    StartFar({"sz", "-b", "-q", "--", "big.jpg"});
    ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(Pump([&] { return X().Progress().FileSize > 0 && X().TransferType() != 0; }, 20000));
    EXPECT_TRUE(X().CancelAndWait(15000));
    EXPECT_NE(X().LastTransferError(), 0);
    EXPECT_TRUE(Listing(Down).empty());
    EXPECT_EQ(Host.Take("open "), std::vector<std::string>{});
    Peer_.reset();
    DrainLine();
}

// The upload picker starts at the name the user typed on the line before
// (the host asked for it, or a command named it), in the upload folder;
// with the profile's option off, or with names given, it proposes none.
TEST_F(HestrelTest, TheUploadPickerProposesTheTypedName)
{
    snprintf(ProgramSettings().data.UploadPath, sizeof ProgramSettings().data.UploadPath, "%s", Up.c_str());
    S->Prof.data.Echo = 0;
    S->Prof.data.GuessUploadName = 1;
    std::wstring const typed = L"Filename to upload: report.zip\r";
    S->FeedKeys(typed.c_str(), static_cast<int>(typed.size()), 0);
    struct CASE {
        bool Guess;
        std::string Start;
    };
    for (CASE const& c : {CASE{true, Up + "/report.zip"}, CASE{false, Up}}) {
        SCOPED_TRACE(c.Guess);
        S->Prof.data.GuessUploadName = c.Guess ? 1 : 0;
        Host.PickStarts.clear();
        Host.Picks.clear(); // cancelled
        EXPECT_EQ(X().Upload(nullptr, FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_NOTHING);
        EXPECT_EQ(Host.PickStarts, std::vector<std::string>{c.Start});
        ExpectRestored();
    }
    // Names given: no picker.
    S->Prof.data.GuessUploadName = 1;
    DrainLine(); // the typed line and the cancels
    std::string const list = Lay(Up, {{"given.bin", "data"}});
    StartFar({"rz", "-b", "-q", "-R"});
    Host.PickStarts.clear();
    ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(WaitIdle(120000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_TRUE(Host.PickStarts.empty());
    ExpectFiles(Far, {{"given.bin", "data"}});
}

// Ymodem and Xmodem, both ways, started from the Transfer menu's Upload
// and Download with the profile's protocol: Ymodem names its files,
// Xmodem carries one file the receiver names and fills its last block.
TEST_F(HestrelTest, YmodemAndXmodemBothWays)
{
    struct CASE {
        int Proto;
        bool Download;
    };
    for (CASE c : {CASE{1, true}, CASE{1, false}, CASE{0, true}, CASE{0, false}}) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.Proto << (c.Download ? " down" : " up"));
        std::vector<FILEDEF> files = {{"data file.bin", testutil::RandomBytes(70000, 3 + c.Proto)}};
        if (c.Proto == 1)
            files.push_back({"all.bin", AllBytes()});
        std::string const from = c.Download ? Far : Up;
        std::string const to = c.Download ? Down : Far;
        std::string const list = Lay(from, files);
        if (c.Download) {
            std::vector<std::string> argv = {c.Proto == 0 ? "sx" : "sb", "-q", "--"};
            for (FILEDEF const& f : files)
                argv.push_back(f.Name);
            StartFar(argv);
            std::string const target = c.Proto == 0 ? Down + "/" + files[0].Name : Down;
            // Through the Transfer menu's Download, with the profile's protocol.
            S->Prof.data.ActiveTransfer = c.Proto;
            ASSERT_EQ(S->ProcessEvent(8519, 0, target.c_str()), 1);
        } else {
            if (c.Proto == 0)
                StartFar({"rx", "-q", "--", files[0].Name});
            else
                StartFar({"rb", "-q"});
            S->Prof.data.ActiveTransfer = c.Proto;
            ASSERT_EQ(S->ProcessEvent(8518, 0, list.c_str()), 1);
        }
        // The frame's protocols add no items of their own to the menu.
        EXPECT_EQ(S->ProcessEvent(8520, 0, nullptr), 0);
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Peer_->Wait(5000), 0);
        ExpectFiles(to, files, c.Proto == 0);
        ExpectRestored();
        for (std::string const& f : {Down, Up, Far})
            for (std::string const& n : Listing(f))
                unlink((f + "/" + n).c_str());
    }
}

// A spoiled line: every run ends with the file whole, or with a reported
// failure and nothing in the download folder; never with a hang or a
// false success.
TEST_F(HestrelTest, NoisyLineEndsWholeOrFailedWithNothingLeft)
{
    std::string const data = testutil::RandomBytes(300000, 11);
    Write(Far + "/noisy.bin", data);
    struct CASE {
        double Flip, Drop, Double;
    };
    uint32_t seed = 1;
    for (CASE c : {CASE{1e-5, 0, 0}, CASE{1e-3, 0, 0}, CASE{0, 0.01, 0}, CASE{0, 0, 0.02}, CASE{1e-4, 0.005, 0.01}}) {
        NOISE noise{c.Flip, c.Drop, c.Double, seed++};
        SCOPED_TRACE(testing::Message() << "flip " << c.Flip << " drop " << c.Drop << " double " << c.Double);
        StartFar({"sz", "-b", "-q", "--", "noisy.bin"}, &noise);
        ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
        if (!WaitIdle(20000)) {
            ASSERT_TRUE(X().CancelAndWait(15000)) << "the transfer does not end";
        }
        if (X().LastTransferError() == 0) {
            ASSERT_EQ(Listing(Down), std::vector<std::string>{"noisy.bin"});
            EXPECT_TRUE(testutil::ReadFile(Down + "/noisy.bin") == data);
            unlink((Down + "/noisy.bin").c_str());
        } else {
            EXPECT_TRUE(Listing(Down).empty());
        }
        ExpectRestored();
        Peer_.reset();
        DrainLine();
    }
}

// A cancel keeps nothing; a connection lost (or a sender killed) under way
// keeps the file only when all of it and its end had arrived before, else
// nothing. A file not kept has no summary: none on the terminal, no line
// in the calls log.
TEST_F(HestrelTest, CancelLostConnectionAndKilledPeerLeaveNoHalfFile)
{
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    std::string const callsLog = Work.file(std::string(S->Settings.data.CapturePath) + "/calls.log");
    ASSERT_TRUE(testutil::WriteRandomFile(Far + "/big.bin", 64 << 20, 9));
    enum { CANCEL, OFFLINE, KILLED };
    for (int how : {CANCEL, OFFLINE, KILLED}) {
        SCOPED_TRACE(how);
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("ONLINE 1", answer, sizeof answer, nullptr);
        StartFar({"sz", "-b", "-q", "--", "big.bin"});
        ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
        // Under way: some bytes arrived.
        ASSERT_TRUE(Pump([&] { return X().Progress().FileSize > 0 && X().TransferType() != 0; }, 20000));
        if (how == CANCEL) {
            EXPECT_TRUE(X().CancelAndWait(15000));
        } else {
            if (how == KILLED)
                Peer_->Kill();
            S->CommLayer.HandleDeviceCommand("ONLINE 0", answer, sizeof answer, nullptr);
            EXPECT_TRUE(WaitIdle(20000));
        }
        bool const kept = how != CANCEL && X().LastTransferError() == 0;
        std::string const calls = testutil::ReadFile(callsLog);
        EXPECT_EQ(calls.find("DL: big.bin") != std::string::npos, kept) << calls;
        if (how == CANCEL) {
            // (A sender cut off streams on into the terminal: only a
            // cancel leaves the screen to read.)
            std::string screen;
            for (int y = 0; y < 24; ++y)
                screen += Row(y) + "\n";
            size_t const title = screen.rfind("Download Zmodem\n");
            ASSERT_NE(title, std::string::npos) << screen;
            EXPECT_EQ(screen.find("\nbig.bin ", title), std::string::npos) << screen;
        }
        if (kept) {
            ASSERT_EQ(Listing(Down), std::vector<std::string>{"big.bin"});
            EXPECT_TRUE(testutil::IsRandomFile(Down + "/big.bin", 64 << 20, 9));
            unlink((Down + "/big.bin").c_str());
        } else {
            EXPECT_NE(X().LastTransferError(), 0);
            EXPECT_TRUE(Listing(Down).empty());
        }
        unlink(callsLog.c_str());
        ExpectRestored();
        Peer_.reset();
        DrainLine();
    }
}

// sz started at the far end while the terminal runs: its ZRQINIT starts
// the download by itself, and the trigger does not stay on the screen;
// with the automatic download off it is plain text.
TEST_F(HestrelTest, ZrqinitStartsTheDownloadByItself)
{
    Write(Far + "/auto.bin", testutil::RandomBytes(50000, 21));
    S->Prof.data.ZAutoDownload = 1;
    X().SetProtocol(FILETRANSFER::ID_ZMODEM, 1);
    StartFar({"sz", "-b", "-q", "--", "auto.bin"});
    ASSERT_TRUE(Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, 10000));
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_TRUE(X().IsAutomatic());
    EXPECT_EQ(Listing(Down), std::vector<std::string>{"auto.bin"});
    EXPECT_EQ(Row(0).find("B00"), std::string::npos) << Row(0);
    ExpectRestored();
    Peer_.reset();

    S->Prof.data.ZAutoDownload = 0;
    Inject("**\x18" "B00000000000000\r\n");
    ASSERT_TRUE(WaitShown());
    Spin(200);
    EXPECT_EQ(X().TransferType(), FILETRANSFER::TYPE_IDLE);
    bool shown = false;
    for (int y = 0; y < 5; ++y)
        shown = shown || Row(y).find("B00000000000000") != std::string::npos;
    EXPECT_TRUE(shown);
}

// A connection made from a host entry downloads into the entry's own
// download folder and takes a relative upload name from its own upload
// folder; from an entry without them the program's folders serve.
TEST_F(HestrelTest, TheDialledEntrysFoldersServeItsTransfers)
{
    std::string const own = Work.path() + "/entry folder";
    std::string const ownUp = Work.path() + "/entry uploads";
    mkdir(own.c_str(), 0700);
    mkdir(ownUp.c_str(), 0700);
    snprintf(ProgramSettings().data.UploadPath, sizeof ProgramSettings().data.UploadPath, "%s", Up.c_str());
    Write(Far + "/auto.bin", testutil::RandomBytes(20000, 22));
    Write(ownUp + "/up.bin", "the entry's file");
    Write(Up + "/up.bin", "the program's file");
    S->Prof.data.ZAutoDownload = 1;
    struct {
        std::string folder;
        std::string into;
        std::string upFolder;
        std::string from;
    } const cases[] = {
        {own, own, ownUp, ownUp},
        {"", Down, "", Up},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.into);
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("ONLINE 0", answer, sizeof answer, nullptr);
        _PHONEBOOK_300 e{};
        snprintf(e.number, sizeof e.number, "%s", "ignore#1");
        e.name[0] = L'F';
        e.deviceid = 5;
        e.emu = -1;
        e.protocol = -1;
        e.dosimpledial = 1;
        snprintf(e.dlpath, sizeof e.dlpath, "%s", c.folder.c_str());
        snprintf(e.ulpath, sizeof e.ulpath, "%s", c.upFolder.c_str());
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        ASSERT_TRUE(Pump([&] { return S->IsDialling(); })) << "no call starts";
        ASSERT_TRUE(Pump([&] { return !S->IsDialling(); }, 10000)) << "the call does not end";
        ASSERT_TRUE(S->CurrentHostRecord().HasEntry);
        S->CommLayer.HandleDeviceCommand("ONLINE 1", answer, sizeof answer, nullptr);
        DrainLine();
        X().SetProtocol(FILETRANSFER::ID_ZMODEM, 1);
        StartFar({"sz", "-b", "-q", "--", "auto.bin"});
        ASSERT_TRUE(Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, 10000));
        ASSERT_TRUE(WaitIdle(30000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Listing(c.into), std::vector<std::string>{"auto.bin"});
        EXPECT_TRUE(testutil::ReadFile(c.into + "/auto.bin") == testutil::ReadFile(Far + "/auto.bin"));
        unlink((c.into + "/auto.bin").c_str());
        ExpectRestored();
        Peer_.reset();
        DrainLine();

        StartFar({"rz", "-b", "-q"});
        ASSERT_EQ(X().Upload("up.bin", FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
        ASSERT_TRUE(WaitIdle(30000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Peer_->Wait(5000), 0);
        EXPECT_EQ(testutil::ReadFile(Far + "/up.bin"), testutil::ReadFile(c.from + "/up.bin"));
        unlink((Far + "/up.bin").c_str());
        ExpectRestored();
        Peer_.reset();
        DrainLine();
    }
}

// The automatic start sees what the xterm emulation's road takes in runs
// (text, sequences, wide characters): a trigger right behind them starts
// the download, also when it comes in two pieces; one cut by other text
// starts nothing.
TEST_F(HestrelTest, TheAutomaticStartSeesTriggersBehindRuns)
{
    Stage.Add(QOR_CORVANE_SO, "corvane.so");
    struct {
        char const* first;
        char const* second;
        bool starts;
    } const cases[] = {
        {"\x1b[5;5Hab\x1b[1mcd\xc3\xa9**\x18" "B00000000000000\r\n", "", true},
        {"\x1b[2J\x1b[H**", "\x18" "B00000000000000\r\n", true},
        {"\x1b[H**x\x18" "B00000000000000\r\n", "", false},
        // A run longer than the start's memory right before the trigger.
        {"\x1b[H" "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz**",
         "\x18" "B00000000000000\r\n", true},
        // The triggers' last bytes all over the text before (sequences'
        // numbers, wide characters), the trigger cut inside its own run.
        {"\x1b[10;10H0101S\x1b[0;1m\xe4\xb8\xad\xc3\xa9**\x18" "B0", "0000000000000\r\n", true},
        {"\x1b[1;31m10\xe4\xb8\xad*", "*\x18" "B00000000000000\r\n", true},
        {"\x1b[H**\x18" "B0\xc3\xa9" "0000000000000\r\n", "", false},
        {"\x1b[H**\x18" "B\x1b[0m00000000000000\r\n", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.first);
        Close();
        ASSERT_TRUE(Open(5, 18));
        ASSERT_TRUE(S->EmuLayer.RunsChecked());
        S->Prof.data.ZAutoDownload = 1;
        Inject(c.first);
        if (*c.second) {
            ASSERT_TRUE(WaitShown());
            Inject(c.second);
        }
        bool const started =
            Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, c.starts ? 10000 : 500);
        EXPECT_EQ(started, c.starts);
        if (started) {
            EXPECT_TRUE(X().IsAutomatic());
            // The far end's abort (eight CANs) ends the download.
            Inject(std::string(8, '\x18') + std::string(10, '\b'));
            ASSERT_TRUE(WaitIdle(30000));
        }
    }
}

// The starts the loaded transfer modules watch for, as the quick look's
// tests know them (0xFF matches any byte).
std::string const kStartTriggers[] = {"**\x18" "B00", "**\x18" "B01", std::string("\x01\xff S")};

// The road's runs have a byte watched on its own only where a whole
// trigger stands before it, also when the trigger began before the run (in
// what the start remembers already), and find the first such byte of a
// whole run at once. Against the plain rule: the stream up to the byte
// ends in a trigger (0xFF in a trigger matches any byte).
TEST_F(HestrelTest, RunsStopWhereAWholeTriggerEndsAndNowhereElse)
{
    S->Prof.data.ZAutoDownload = 1;
    ASSERT_TRUE(X().AutoStartActive());
    auto const& triggers = kStartTriggers;
    auto endsInTrigger = [&](std::string const& seen) {
        for (std::string const& t : triggers) {
            if (t.size() > seen.size())
                continue;
            size_t const from = seen.size() - t.size();
            bool same = true;
            for (size_t k = 0; k < t.size() && same; ++k)
                same = t[k] == seen[from + k] || (k > 0 && t[k] == '\xff');
            if (same)
                return true;
        }
        return false;
    };
    std::string const streams[] = {
        "01**\x18" "B00**\x18" "B01x0\x01" "q S1S0",
        "**\x18" "B0**\x18" "B00\x18" "B00",
        "\x01\x01 S \x01" "0 S*\x18" "B00",
        // Sixteen bytes and more between the first bytes and the ends.
        "****************************************\x18" "B0x\x01**\x18" "B01",
        std::string(40, 'x') + "*" + std::string(40, 'y') + "**\x18" "B00\x01\x01\x01 S",
    };
    std::string const neutral(64, 'x');
    for (std::string const& stream : streams) {
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(stream) + " cut at " + std::to_string(cut));
            // What the start remembered before the run, then the run.
            X().AutoStartRemember(reinterpret_cast<unsigned char const*>(neutral.data()), int(neutral.size()));
            X().AutoStartRemember(reinterpret_cast<unsigned char const*>(stream.data()), int(cut));
            auto const* run = reinterpret_cast<unsigned char const*>(stream.data() + cut);
            size_t firstEnd = stream.size() - cut;
            for (size_t at = 0; cut + at < stream.size(); ++at) {
                bool const ends = endsInTrigger(neutral + stream.substr(0, cut + at + 1));
                if (ends && firstEnd == stream.size() - cut)
                    firstEnd = at;
                if (!X().AutoStartEndsWith(run[at]))
                    continue;
                EXPECT_EQ(X().AutoStartMayEnd(run, int(at)), ends) << "at " << at;
            }
            // The whole run at once: where the first trigger ends in it.
            EXPECT_EQ(X().AutoStartFirstEnd(run, int(stream.size() - cut)), int(firstEnd));
        }
    }
}

// The road's quick look at a run asks the start three things: whether a
// trigger may have begun in what it remembers (AutoStartQuiet: no byte a
// trigger begins with among the last ones, a trigger's length back at
// most), whether a whole trigger stands at a place (AutoStartWholeAt, with
// AutoStartMaySecond ruling out most places by their second byte), and to
// remember only the last bytes of a run (AutoStartRememberLast). Each
// against the plain rules and against remembering every byte.
TEST_F(HestrelTest, QuickLookAnswersAsThePlainRules)
{
    S->Prof.data.ZAutoDownload = 1;
    ASSERT_TRUE(X().AutoStartActive());
    auto const& triggers = kStartTriggers;
    auto wholeAt = [&](std::string const& bytes) {
        for (std::string const& t : triggers) {
            bool same = t.size() <= bytes.size();
            for (size_t k = 0; k < t.size() && same; ++k)
                same = t[k] == bytes[k] || (k > 0 && t[k] == '\xff');
            if (same)
                return true;
        }
        return false;
    };
    auto const* firsts = static_cast<unsigned char const*>(nullptr);
    int count = 0;
    std::string const places[] = {"**\x18" "B00", "**\x18" "B0", "**\x18" "B01x", "*\x18" "B00", "\x01q S", "\x01\x01 S",
                                  "\x01q", "\x01q Sx", "* ", "**", "\x01", "x"};
    for (std::string const& at : places) {
        SCOPED_TRACE(testing::PrintToString(at));
        auto const* bytes = reinterpret_cast<unsigned char const*>(at.data());
        EXPECT_EQ(X().AutoStartWholeAt(bytes, int(at.size())), wholeAt(at));
        // A place ruled out by its second byte has no whole trigger.
        if (at.size() >= 2 && (at[0] == '*' || at[0] == '\x01') && !X().AutoStartMaySecond(bytes[0], bytes[1])) {
            EXPECT_FALSE(wholeAt(at));
        }
    }
    EXPECT_TRUE(X().AutoStartMaySecond('*', '*'));
    EXPECT_FALSE(X().AutoStartMaySecond('*', 'x'));
    EXPECT_TRUE(X().AutoStartMaySecond('\x01', 'x')); // (Kermit's wildcard)
    // What the start remembered before (a neutral run, then bytes of its
    // own), then a run: every byte of it, or only its last ones; what the
    // start answers afterwards is the same either way.
    std::mt19937 rng(404);
    std::string const pieces[] = {"*", "**", "\x18", "B0", "0", "1", "\x01", " S", "x", "abcdefghijklmnopqrstuvwxyz"};
    std::string const probes[] = {"\x18" "B00", "B00", "B01", "0", " S", "q S", "S", "*\x18" "B00", "x"};
    auto answers = [&] {
        std::string out = X().AutoStartQuiet(&firsts, &count) ? "quiet " : "- ";
        for (std::string const& probe : probes) {
            auto const* run = reinterpret_cast<unsigned char const*>(probe.data());
            out += std::to_string(X().AutoStartFirstEnd(run, int(probe.size()))) + ",";
        }
        return out;
    };
    auto remember = [&](std::string const& bytes) {
        X().AutoStartRemember(reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
    };
    auto randomRun = [&] {
        std::string run;
        for (int k = int(rng() % 30); k > 0; --k)
            run += pieces[rng() % std::size(pieces)];
        return run;
    };
    std::string const neutral(64, 'x');
    for (int round = 0; round < 400; ++round) {
        std::string const before = randomRun(), run = randomRun();
        SCOPED_TRACE(testing::PrintToString(before) + " then " + testing::PrintToString(run));
        remember(neutral);
        remember(before);
        remember(run);
        std::string const everyByte = answers();
        remember(neutral);
        remember(before);
        int const n = int(run.size());
        int const read = X().AutoStartLastRead(n);
        ASSERT_LE(read, std::min(n, int(FILETRANSFER::HISTORYSIZE)));
        X().AutoStartRememberLast(reinterpret_cast<unsigned char const*>(run.data()) + n - read, n);
        EXPECT_EQ(answers(), everyByte);
        // Quiet exactly when no byte a trigger begins with is among the
        // last five (the longest trigger's length less one).
        std::string const all = neutral + before + run;
        EXPECT_EQ(everyByte.rfind("quiet", 0) == 0,
                  all.find_first_of(std::string("*\x01", 2), all.size() - 5) == std::string::npos);
    }
}

// Kermit both ways, C-Kermit at the far end on a terminal of its own.
TEST_F(HestrelTest, KermitBothWays)
{
    std::vector<FILEDEF> const files = {{"empty", ""}, {"all.bin", AllBytes()}, {"random.bin", testutil::RandomBytes(200000, 5)}};
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "down" : "up");
        std::string const from = download ? Far : Up;
        std::string const to = download ? Down : Far;
        std::string const list = Lay(from, files);
        if (download) {
            std::vector<std::string> argv = {"kermit", "-Y", "-i", "-s"};
            for (FILEDEF const& f : files)
                argv.push_back(f.Name);
            StartFar(argv, nullptr, true);
            ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        } else {
            StartFar({"kermit", "-Y", "-i", "-r"}, nullptr, true);
            ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        }
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Peer_->Wait(10000), 0);
        ExpectFiles(to, files);
        // Each file's summary on the terminal under its own name (an empty
        // file has none, as a skipped one), never under the protocol's.
        std::string screen;
        for (int y = 0; y < 24; ++y)
            screen += Row(y) + "\n";
        size_t const title = screen.rfind(download ? "Download Kermit\n" : "Upload Kermit\n");
        ASSERT_NE(title, std::string::npos) << screen;
        for (std::string const name : {"all.bin ", "random.bin "}) {
            size_t const at = screen.find("\n" + name, title);
            ASSERT_NE(at, std::string::npos) << name << " in\n" << screen;
            EXPECT_NE(screen.find(" min = ", at), std::string::npos) << screen;
        }
        EXPECT_EQ(screen.find("\nKermit ", title), std::string::npos) << screen;
        ExpectRestored();
        Peer_.reset();
        for (std::string const& f : {Down, Up, Far})
            for (std::string const& n : Listing(f))
                unlink((f + "/" + n).c_str());
    }
}

// Kermit carries what its packets make tight or full: long runs of one
// byte (packed by its repeat prefix, the prefix characters themselves
// among them), every byte value, and files whose data fills a packet
// exactly, at the edge of the short packet form (94 characters, 3 of them
// the check) and of the long packets both C-Kermits agree on (3997 bytes
// of plain text). One batch each way, C-Kermit at the far end.
TEST_F(HestrelTest, KermitCarriesRunsEveryByteAndFullPackets)
{
    auto text = [](size_t n) {
        std::string s;
        while (s.size() < n)
            s += "abcdefghij";
        s.resize(n);
        return s;
    };
    std::string everyRun;
    for (int b = 0; b < 256; ++b)
        everyRun += std::string(300, static_cast<char>(b));
    std::vector<FILEDEF> files = {
        {"run of g.txt", std::string(2800, 'g')},
        {"run of NUL.bin", std::string(100000, '\0')},
        {"run of tilde.txt", std::string(5000, '~')},
        {"runs of every byte.bin", everyRun},
        {"every byte.bin", AllBytes()},
        {"one", "x"},
    };
    for (size_t n : {88, 89, 90, 91, 92, 93, 94, 95, 3996, 3997, 3998, 7994})
        files.push_back({"text " + std::to_string(n), text(n)});
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "down" : "up");
        std::string const from = download ? Far : Up;
        std::string const to = download ? Down : Far;
        std::string const list = Lay(from, files);
        if (download) {
            std::vector<std::string> argv = {"kermit", "-Y", "-i", "-s"};
            for (FILEDEF const& f : files)
                argv.push_back(f.Name);
            StartFar(argv, nullptr, true);
            ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        } else {
            StartFar({"kermit", "-Y", "-i", "-r"}, nullptr, true);
            ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        }
        ASSERT_TRUE(WaitIdle(90000));
        EXPECT_EQ(X().LastTransferError(), 0) << testing::PrintToString(X().TransferMessages());
        EXPECT_EQ(Peer_->Wait(10000), 0);
        ExpectFiles(to, files);
        ExpectRestored();
        Peer_.reset();
        for (std::string const& f : {Down, Up, Far})
            for (std::string const& n : Listing(f))
                unlink((f + "/" + n).c_str());
    }
}

// Every path below root (folders end in "/"), for what must stay as it was.
std::set<std::string> AllPaths(std::string const& root, std::string const& rel = "")
{
    std::set<std::string> paths;
    for (std::string const& n : Listing(root + rel)) {
        std::string const path = rel + "/" + n;
        struct stat st {};
        if (lstat((root + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            paths.insert(path + "/");
            for (std::string const& p : AllPaths(root, path))
                paths.insert(p);
        } else {
            paths.insert(path);
        }
    }
    return paths;
}

bool AnyLineHas(std::vector<std::string> const& lines, std::string const& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](std::string const& l) { return l.find(text) != std::string::npos; });
}

// Kermit on a line that is lost under way ends at once with the reason,
// not after the program's own time-outs, and keeps nothing.
TEST_F(HestrelTest, KermitEndsAtOnceOnALostLine)
{
    ASSERT_TRUE(testutil::WriteRandomFile(Far + "/big.bin", 48 << 20, 13));
    // The device says it is offline (both ways), then the line itself ends
    // (its far end closed: the last, the line does not come back).
    struct CASE {
        bool Download;
        char const* Loss;
    } const cases[] = {{true, "ONLINE 0"}, {false, "ONLINE 0"}, {true, "HANGUP"}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Download ? "down, " : "up, ") + c.Loss);
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("ONLINE 1", answer, sizeof answer, nullptr);
        if (c.Download) {
            if (access((Far + "/big.bin").c_str(), F_OK) != 0) {
                ASSERT_EQ(rename((Up + "/big.bin").c_str(), (Far + "/big.bin").c_str()), 0);
            }
            StartFar({"kermit", "-Y", "-i", "-s", "big.bin"}, nullptr, true);
            ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        } else {
            ASSERT_EQ(rename((Far + "/big.bin").c_str(), (Up + "/big.bin").c_str()), 0);
            StartFar({"kermit", "-Y", "-i", "-r"}, nullptr, true);
            std::string const list = Up + "/big.bin";
            ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        }
        ASSERT_TRUE(Pump([&] { return X().Progress().LastValue > 100000; }, 30000));
        auto const lostAt = std::chrono::steady_clock::now();
        // The line's far end goes with everything on it.
        if (std::string(c.Loss) == "HANGUP")
            Peer_.reset();
        S->CommLayer.HandleDeviceCommand(c.Loss, answer, sizeof answer, nullptr);
        ASSERT_TRUE(WaitIdle(60000));
        double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - lostAt).count();
        // C-Kermit's own time-outs on a silent line take over a minute; a
        // slow machine (or the sanitizer build on a busy one) ends well
        // within that.
        EXPECT_LT(took, 50.0) << "the end waited for the program's time-outs";
        EXPECT_NE(X().LastTransferError(), 0);
        std::vector<std::string> const lines = X().TransferMessages();
        EXPECT_TRUE(AnyLineHas(lines, "NO CONNECTION")) << testing::PrintToString(lines);
        EXPECT_TRUE(Listing(Down).empty());
        ExpectRestored();
        Peer_.reset();
        if (std::string(c.Loss) != "HANGUP")
            DrainLine();
    }
}

// Hostile senders, each a real lrzsz or C-Kermit with a name it was given:
// no name leads out of the download folder or lands in it. The transfer
// fails with the reason in the window, and a sender still sending is
// stopped (it ends within seconds, not after its own minute and a half of
// retries); the runtime folder (the program's own folders live there) and
// the test's folder hold nothing new.
TEST_F(HestrelTest, HostileNamesFailWithTheReasonAndLandNowhere)
{
    std::string const run = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "/tmp";
    mkdir((Far + "/sub").c_str(), 0700);
    mkdir((run + "/qor").c_str(), 0700);
    mkdir((run + "/qor/qor-ipc").c_str(), 0700);
    Write(Work.path() + "/outside.bin", "out");
    Write(Far + "/sub/f.bin", "in a folder");
    Write(Far + "/ctl\x01" "name.bin", "control");
    Write(Far + "/esc\x1b[2J.bin", "escape");
    Write(Far + "/nl\nname.bin", "line feed");
    // What follows a refused file: a sender left sending would take long.
    ASSERT_TRUE(testutil::WriteRandomFile(Far + "/big.bin", 24 << 20, 5));
    struct CASE {
        int Proto;
        std::vector<std::string> Far; // the sender's program
        std::string Reason;           // in a message line of the window
    } const cases[] = {
        {FILETRANSFER::ID_ZMODEM, {"sz", "-b", "-f", "--", "../outside.bin", "big.bin"}, "Security Violation"},
        {FILETRANSFER::ID_ZMODEM, {"sz", "-b", "-f", "--", "sub/f.bin"}, "cannot open"},
        {FILETRANSFER::ID_ZMODEM, {"sz", "-b", "--", "ctl\x01" "name.bin", "big.bin"}, "control characters"},
        {FILETRANSFER::ID_ZMODEM, {"sz", "-b", "--", "esc\x1b[2J.bin", "big.bin"}, "control characters"},
        {FILETRANSFER::ID_ZMODEM, {"sz", "-b", "--", "nl\nname.bin", "big.bin"}, "control characters"},
        {FILETRANSFER::ID_YMODEM, {"sb", "-f", "--", "../outside.bin"}, "Security Violation"},
        {FILETRANSFER::ID_YMODEM, {"sb", "--", "ctl\x01" "name.bin", "big.bin"}, "control characters"},
        {FILETRANSFER::ID_KERMIT, {"kermit", "-Y", "-i", "-s", "outside.bin", "-a", "../kx"}, "leads out"},
        {FILETRANSFER::ID_KERMIT, {"kermit", "-Y", "-i", "-s", "outside.bin", "-a", "../qor/qor-ipc/PLANTED"},
         "leads out"},
        {FILETRANSFER::ID_KERMIT, {"kermit", "-Y", "-i", "-s", "outside.bin", "-a", run + "/kabs"}, "absolute path"},
        {FILETRANSFER::ID_KERMIT, {"kermit", "-Y", "-i", "-s", "outside.bin", "-a", "sub/kf"}, "holds a folder"},
        {FILETRANSFER::ID_KERMIT, {"kermit", "-Y", "-i", "-s", "outside.bin", "-a", "k\x01" "ctl"},
         "control characters"},
    };
    Write(Far + "/outside.bin", "the kermit sender's file");
    for (CASE const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Far));
        std::set<std::string> const before = AllPaths(Work.path());
        std::set<std::string> const runBefore = AllPaths(run);
        StartFar(c.Far, nullptr, c.Proto == FILETRANSFER::ID_KERMIT);
        ASSERT_EQ(X().Download(Down.c_str(), c.Proto, nullptr, 0, nullptr), XFRSTART_STARTED);
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_NE(X().LastTransferError(), 0);
        std::vector<std::string> const lines = X().TransferMessages();
        EXPECT_TRUE(AnyLineHas(lines, c.Reason)) << testing::PrintToString(lines);
        EXPECT_TRUE(Listing(Down).empty());
        // The sender ends at once: told to stop, or done.
        EXPECT_GE(Peer_->Wait(15000), 0) << "the sender goes on sending";
        std::set<std::string> after = AllPaths(Work.path());
        after.erase("/farend.err");
        after.erase("/Logs/Calls.log");
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
            << testing::PrintToString(after);
        EXPECT_EQ(AllPaths(run), runBefore);
        ExpectRestored();
        Peer_.reset();
        DrainLine();
    }
}

// A file the user skips (it is there already, and the profile's answer
// for it is "skip") is not one that came: no summary line on the terminal,
// no calls-log line, the file kept; the next file's summary takes the
// transfer's start (the test's clock jumps by 4000 s once the window's
// file started), as the first file that came does.
TEST_F(HestrelTest, KermitSkippedFileIsNotCountedAsPlaced)
{
    snprintf(S->Settings.data.CallingLogFile, sizeof S->Settings.data.CallingLogFile, "calls.log");
    SESSIONPROFILEDATA& p = S->Prof.data;
    p.ExistActionNoDate = p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate =
        FILETRANSFER::EXIST_SKIP;
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "the skipped file alone" : "a file after it");
        Write(Down + "/a.bin", "mine");
        Write(Far + "/a.bin", "theirs");
        Write(Far + "/b.bin", "second");
        std::vector<std::string> argv = {"kermit", "-Y", "-i", "-s", "a.bin"};
        if (!alone)
            argv.push_back("b.bin");
        StartFar(argv, nullptr, true);
        S->Clock = 1000000;
        ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
        ASSERT_TRUE(Pump(
            [&] {
                // The window's file, named after the protocol while the
                // program runs, has started.
                if (X().Progress().FileName != "Kermit")
                    return false;
                S->Clock = 5000000;
                return true;
            },
            30000));
        ASSERT_TRUE(WaitIdle(60000));
        S->Clock = -1;
        EXPECT_EQ(X().LastTransferError(), 0) << testing::PrintToString(X().TransferMessages());
        EXPECT_EQ(Peer_->Wait(10000), 0);
        EXPECT_EQ(testutil::ReadFile(Down + "/a.bin"), "mine");
        std::string screen;
        for (int y = 0; y < 24; ++y)
            screen += Row(y) + "\n";
        size_t const title = screen.rfind("Download Kermit\n");
        ASSERT_NE(title, std::string::npos) << screen;
        EXPECT_EQ(screen.find("\na.bin ", title), std::string::npos) << screen;
        EXPECT_EQ(screen.find("\nKermit ", title), std::string::npos) << screen;
        EXPECT_EQ(screen.find("\nb.bin ", title) != std::string::npos, !alone) << screen;
        if (!alone)
            EXPECT_NE(screen.find("6 Bytes, 66:40 min", title), std::string::npos) << screen;
        std::string const callsLog = Work.file(std::string(S->Settings.data.CapturePath) + "/calls.log");
        std::string const calls = testutil::ReadFile(callsLog);
        EXPECT_EQ(calls.find("a.bin"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("b.bin") != std::string::npos, !alone) << calls;
        ExpectRestored();
        Peer_.reset();
        for (std::string const& f : {Down, Far})
            for (std::string const& n : Listing(f))
                unlink((f + "/" + n).c_str());
        unlink(callsLog.c_str());
    }
}

// A Kermit as-name that is a plain name is the file's name.
TEST_F(HestrelTest, KermitTakesAPlainAsName)
{
    Write(Far + "/a.bin", "first");
    StartFar({"kermit", "-Y", "-i", "-s", "a.bin", "-a", "sp\xc3\xa4" "ce name.txt"}, nullptr, true);
    ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_KERMIT, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_EQ(X().LastTransferError(), 0) << testing::PrintToString(X().TransferMessages());
    EXPECT_EQ(Listing(Down), std::vector<std::string>{"sp\xc3\xa4" "ce name.txt"});
    EXPECT_EQ(testutil::ReadFile(Down + "/sp\xc3\xa4" "ce name.txt"), "first");
    ExpectRestored();
}

// "sz file; exit" in the local shell: the shell's end closes the line
// right after sz's last bytes. The file arrived whole, with its end and
// the end of the batch, so it is kept, every time; then the tab does what
// the settings say about the disconnect (here: it stays and says so) and
// the window closes as after any good transfer. A line that closes while
// data is still missing keeps nothing.
TEST_F(HestrelTest, ZmodemFileKeptWhenTheShellEndsRightAfterSz)
{
    std::string const data = testutil::RandomBytes(3 << 20, 31);
    Write(Far + "/sent.bin", data);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        Close();
        std::string const command = "[11]/bin/sh -c 'cd \"" + Far + "\" && sz -b -q sent.bin; exit'";
        ASSERT_TRUE(Open(11, 0, command.c_str()));
        S->CarrierAfterOpen();
        S->Prof.data.ZAutoDownload = 1;
        S->Prof.data.ZNoWait = 0;
        X().SetProtocol(FILETRANSFER::ID_ZMODEM, 1);
        ASSERT_TRUE(Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, 20000));
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_EQ(X().LastTransferError(), 0) << testing::PrintToString(X().TransferMessages());
        EXPECT_EQ(Listing(Down), std::vector<std::string>{"sent.bin"});
        EXPECT_TRUE(testutil::ReadFile(Down + "/sent.bin") == data);
        EXPECT_TRUE(Pump(
            [&] {
                for (int y = 0; y < 24; ++y)
                    if (Row(y).find("[The program has ended.") != std::string::npos)
                        return true;
                return false;
            },
            5000))
            << "the disconnect's actions wait for the transfer's end";
        EXPECT_TRUE(Pump([&] { return X().Window() == nullptr; }, 10000)) << "the window stays";
        unlink((Down + "/sent.bin").c_str());
    }
    // sz killed half-way (once data of its file came), the shell gone
    // behind it: nothing is kept. The file (sparse, a gigabyte) takes many
    // seconds even on a fast line. sz's process is the shell that wrote
    // its number.
    Write(Far + "/big.bin", "");
    ASSERT_EQ(truncate((Far + "/big.bin").c_str(), 1LL << 30), 0);
    Close();
    std::string const pidFile = Work.path() + "/sz.pid";
    Write(Work.path() + "/cut.sh", "cd \"" + Far + "\" && sh -c 'echo $$ > \"" + pidFile +
                                       "\"; exec sz -b -q big.bin'\nexit\n");
    std::string const command = "[11]/bin/sh " + Work.path() + "/cut.sh";
    ASSERT_TRUE(Open(11, 0, command.c_str()));
    S->CarrierAfterOpen();
    S->Prof.data.ZAutoDownload = 1;
    X().SetProtocol(FILETRANSFER::ID_ZMODEM, 1);
    ASSERT_TRUE(Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, 20000));
    ASSERT_TRUE(Pump([&] { return X().Progress().LastValue > 100000; }, 60000)) << "no data of the file comes";
    pid_t const sz = static_cast<pid_t>(atol(testutil::ReadFile(pidFile).c_str()));
    ASSERT_GT(sz, 0);
    ASSERT_EQ(kill(sz, SIGKILL), 0);
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_NE(X().LastTransferError(), 0);
    EXPECT_TRUE(Listing(Down).empty());
    ExpectRestored();
}

// The end of a Zmodem download from sz in the local shell, the files all
// kept, a name refused as the last file, as the only one or before the
// last, or the user's cancel while the first of several moves: sz ends,
// and nothing of the protocol's tail (rz's ZFIN sent again, the sender's
// "OO", the cancel's CANs, the frames sz still had under way) reaches the
// shell that follows sz or the screen, while the shell's own output right
// after sz does (after a cancel only what comes once the line was quiet:
// sz's exit is seen in a file). sz empties its terminal as it exits, often
// before its "OO" was read, so each case runs a few times. The shell reads
// what it gets until the test's END.
TEST_F(HestrelTest, ZmodemEndsCleanlyInTheLocalShell)
{
    Write(Far + "/good.txt", testutil::RandomBytes(2800, 8));
    Write(Far + "/q\x1b#8", "hostile");
    // Text that shows on the screen wherever a frame of it lands there.
    std::string lines;
    for (int i = 0; lines.size() < (4u << 20); ++i)
        lines += "payload line " + std::to_string(i) + "\n";
    Write(Far + "/lines1.txt", lines);
    Write(Far + "/lines2.txt", lines);
    std::string const after = Work.path() + "/after";
    struct CASE {
        char const* What;
        char const* Files;
        bool Good; // good.txt is kept
        bool Fails;
        bool Cancel = false;  // the user cancels once bytes came
        bool Stopped = false; // sz is stopped while it sends
    } const cases[] = {
        {"whole", "good.txt", true, false},
        {"refused last", "good.txt \"$bad\"", true, true},
        {"refused alone", "\"$bad\"", false, true},
        {"refused before the last", "\"$bad\" lines1.txt lines2.txt", false, true, false, true},
        {"cancelled in the first", "lines1.txt lines2.txt good.txt", false, true, true, true},
    };
    std::string const exited = Work.path() + "/szexit";
    for (CASE const& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.What) + ", run " + std::to_string(run));
            Close();
            unlink(after.c_str());
            unlink(exited.c_str());
            for (std::string const& n : Listing(Down))
                unlink((Down + "/" + n).c_str());
            Write(Work.path() + "/shell.sh", "cd \"" + Far + "\" || exit 1\n"
                  "bad=$(printf 'q\\033#8')\n"
                  "sz -b " + c.Files + "\n"
                  "st=$?; echo \"$st\" > \"" + exited + "\"; echo \"SZ-EXIT $st\"\n"
                  "stty -echo\n"
                  "while IFS= read -r l; do printf '%s\\n' \"$l\" >> \"" + after + "\"; [ \"$l\" = END ] && break; done\n"
                  "echo SHELL-END\n"
                  "exec sleep 60\n");
            std::string const command = "[11]/bin/bash " + Work.path() + "/shell.sh";
            ASSERT_TRUE(Open(11, 0, command.c_str()));
            S->CarrierAfterOpen();
            S->Prof.data.ZAutoDownload = 1;
            X().SetProtocol(FILETRANSFER::ID_ZMODEM, 1);
            ASSERT_TRUE(Pump([&] { return X().TransferType() != FILETRANSFER::TYPE_IDLE; }, 20000));
            if (c.Cancel) {
                ASSERT_TRUE(Pump([&] { return X().Progress().FileSize > 0; }, 20000));
                EXPECT_TRUE(X().CancelAndWait(15000));
            }
            ASSERT_TRUE(WaitIdle(60000));
            EXPECT_EQ(X().LastTransferError() != 0, c.Fails) << testing::PrintToString(X().TransferMessages());
            EXPECT_EQ(Listing(Down), c.Good ? std::vector<std::string>{"good.txt"} : std::vector<std::string>{});
            std::string screen;
            auto shows = [&](char const* text) {
                screen.clear();
                for (int y = 0; y < 24; ++y)
                    screen += Row(y) + "\n";
                return screen.find(text) != std::string::npos;
            };
            ASSERT_TRUE(Pump([&] { return access(exited.c_str(), F_OK) == 0; }, 20000)) << "sz ends";
            if (!c.Stopped)
                EXPECT_TRUE(Pump([&] { return shows("SZ-EXIT"); }, 10000)) << screen;
            S->CommLayer.WriteData("END\r", 4);
            ASSERT_TRUE(Pump([&] { return shows("SHELL-END"); }, 10000)) << screen;
            // A failed download ends with one CR to the host (an empty
            // line here), nothing else; only a cancel that came when sz
            // had already ended reaches the shell whole (a line editor
            // takes it off again with its own backspaces).
            std::string const got = testutil::ReadFile(after);
            std::string const want = c.Fails ? "\nEND\n" : "END\n";
            if (!(c.Stopped && got == "*\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b" + want))
                EXPECT_EQ(got, want) << "the shell got more";
            for (char const* tail : {"B08", "OO", "**", "^X", "payload"})
                EXPECT_EQ(screen.find(tail), std::string::npos) << tail << " on the screen:\n" << screen;
        }
    }
}

// A Ymodem upload whose receiver asked for it before it started (its
// request went to the terminal) starts at once, not at the receiver's next
// request; the same for Xmodem. The receiver is the test's own: it asks
// once, answers bytes that are no block with a new request at once (as
// lrzsz's receivers do) and repeats its request only after a minute of
// silence, which its log tells apart, as it tells the Zmodem request that
// lrzsz's Ymodem sender tries after twenty seconds without one. Neither
// may be needed; no clock of the test's own decides.
TEST_F(HestrelTest, XAndYmodemUploadsStartAtOnce)
{
    std::string const list = Lay(Up, {{"y.bin", testutil::RandomBytes(120 << 10, 33)}});
    for (bool ymodem : {true, false}) {
        SCOPED_TRACE(ymodem ? "Ymodem" : "Xmodem");
        // A fresh screen for the receiver's request.
        Close();
        ASSERT_TRUE(Open());
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
        S->Prof.data.ZAutoDownload = 0;
        std::string const log = Work.path() + (ymodem ? "/ymodem.log" : "/xmodem.log");
        if (ymodem)
            StartFar({"python3", QOR_XYRECEIVER, log, "--ymodem"});
        else
            StartFar({"python3", QOR_XYRECEIVER, log, "--xmodem", "y.bin"});
        // The receiver's first request ("C") reaches the terminal.
        ASSERT_TRUE(Pump([&] { return Row(0).find('C') != std::string::npos; }, 20000)) << Row(0);
        ASSERT_EQ(X().Upload(list.c_str(), ymodem ? FILETRANSFER::ID_YMODEM : FILETRANSFER::ID_XMODEM, nullptr, 0,
                             nullptr),
                  XFRSTART_STARTED);
        ASSERT_TRUE(WaitIdle(180000));
        EXPECT_EQ(X().LastTransferError(), 0);
        EXPECT_EQ(Peer_->Wait(10000), 0);
        std::string const events = testutil::ReadFile(log);
        EXPECT_EQ(events.find("ask after waiting"), std::string::npos)
            << "the upload waited for the receiver's next request:\n" << events.substr(0, 2000);
        EXPECT_EQ(events.find("ask after a zmodem request"), std::string::npos)
            << "the upload waited for the sender's own repeat:\n" << events.substr(0, 2000);
        EXPECT_NE(events.find("done"), std::string::npos) << events;
        std::string const got = testutil::ReadFile(Far + "/y.bin");
        if (ymodem)
            EXPECT_TRUE(got == testutil::ReadFile(Up + "/y.bin")) << got.size() << " bytes";
        ASSERT_GE(got.size(), 120u << 10);
        EXPECT_TRUE(got.compare(0, 120 << 10, testutil::ReadFile(Up + "/y.bin")) == 0);
        unlink((Far + "/y.bin").c_str());
        ExpectRestored();
        Peer_.reset();
    }
}

// A link planted in the download folder under the incoming name is
// replaced, never written through.
TEST_F(HestrelTest, PlantedLinkIsNotFollowed)
{
    std::string const outside = Work.path() + "/outside.txt";
    Write(outside, "keep me");
    ASSERT_EQ(symlink(outside.c_str(), (Down + "/planted.bin").c_str()), 0);
    S->Prof.data.ExistActionNoDate = S->Prof.data.ExistActionOldDate = S->Prof.data.ExistActionSameDate =
        S->Prof.data.ExistActionNewerDate = FILETRANSFER::EXIST_OVERWRITE;
    std::string const data = testutil::RandomBytes(5000, 17);
    Write(Far + "/planted.bin", data);
    StartFar({"sz", "-b", "-q", "--", "planted.bin"});
    ASSERT_EQ(X().Download(Down.c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(testutil::ReadFile(outside), "keep me");
    struct stat st {};
    ASSERT_EQ(lstat((Down + "/planted.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(testutil::ReadFile(Down + "/planted.bin") == data);
}

} // namespace
