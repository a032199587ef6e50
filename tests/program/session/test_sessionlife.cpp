// The session's life: a fresh profile, whether it may end, and its end
// while a reader thread is blocked, a paced send waits, a question is up,
// another thread holds it or a transfer's thread does not end; signals and
// status: bells, tones, the notification, status lights from the reader
// thread, the tab's title and saving the screen.
#include "tests/program/session/sessionfixture.h"

#include "platform/services/sound.h"
#include "program/settings/workfolder.h"
#include "velmot/core/osys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace sessiontest;
using ::testing::ElementsAre;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// A session that says when it is gone.
class WATCHEDSESSION : public TESTSESSION {
public:
    using TESTSESSION::TESTSESSION;
    ~WATCHEDSESSION() override
    {
        if (Gone)
            *Gone = true;
    }
    void StartWindowTimer(int id, int ms) override
    {
        if (RealTimers)
            SESSION::StartWindowTimer(id, ms);
        else
            TESTSESSION::StartWindowTimer(id, ms);
    }
    std::atomic<bool>* Gone = nullptr;
    bool RealTimers = false;
};

// Records the sounds instead of playing them.
class SOUNDS : public plat::AudioSink {
public:
    bool PlayWav(plat::Bytes const& image, bool) override
    {
        auto info = plat::ParseWav(image);
        std::lock_guard<std::mutex> guard(Lock);
        Played.push_back("tone " + std::to_string(info ? static_cast<int>(info->Seconds() * 1000 + 0.5) : -1));
        return true;
    }
    bool PlayFile(std::string const& path) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Played.push_back("file " + path);
        return true;
    }
    void Alert() override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Played.push_back("alert");
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<std::string> out;
        out.swap(Played);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Played.size();
    }
    std::mutex Lock;
    std::vector<std::string> Played;
};

} // namespace

class LifeTest : public SessionTest {
protected:
    // A session that reports its deletion into Gone.
    WATCHEDSESSION* OpenWatched(int device = 5)
    {
        auto* s = new WATCHEDSESSION(Host, ProgramSettings(), Parent->GetClientParent(), RECT{0, 0, 640, 384},
                                     SESSION::OPTION_HEADLESS);
        s->Gone = &Gone;
        s->Prof.data.ActiveDevice = device;
        s->Prof.data.ActiveEmulation = 0;
        s->SetBackgroundTab(false);
        s->TermInit();
        s->TermInit2(nullptr, nullptr);
        s->RemakeAll();
        return s;
    }
    std::atomic<bool> Gone{false};
};

TEST_F(LifeTest, AFreshProfileGetsTheDefaultDeviceAndEmulation)
{
    ASSERT_TRUE(Open(5, 0));
    S->Prof.data.ActiveDevice = -1;
    S->Prof.SetDefaultFilename("Standard.qor");
    S->TermInit();
    EXPECT_EQ(S->Prof.data.ActiveDevice, 11);
    EXPECT_EQ(S->Prof.data.ActiveEmulation, 18);
    EXPECT_EQ(S->Prof.data.ShowLeds, 0);
    std::ifstream saved(Work.file("Options/Standard.qor"));
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_THAT(text.str(), ::testing::HasSubstr("ActiveDevice=11"));
    // A profile that was set up is left alone.
    S->Prof.data.ActiveDevice = 5;
    S->TermInit();
    EXPECT_EQ(S->Prof.data.ActiveDevice, 5);
}

TEST_F(LifeTest, CanQuitRefusesOrAsksAsTheSettingsSay)
{
    ASSERT_TRUE(Open(5, 0));
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    bool asked = true;
    S->SetTransferActive(true, 1);
    EXPECT_EQ(S->CanQuit(&asked), 0);
    EXPECT_FALSE(asked);
    EXPECT_THAT(S->Beeps, ElementsAre("beep 1100 80 1 120"));
    S->SetTransferActive(false, 1);

    Host.ChildDialog = true;
    EXPECT_EQ(S->CanQuit(&asked), 0);
    EXPECT_EQ(Host.Take("warning").size(), 1u);
    Host.ChildDialog = false;

    set.NoQuitWhenOnline = 1;
    EXPECT_EQ(S->CanQuit(&asked), 0) << "the loopback device is online";
    EXPECT_EQ(Host.Take("warning").size(), 1u);
    set.NoQuitWhenOnline = 0;
    set.SafAskHangup = 1;
    Host.Answers = {false};
    EXPECT_EQ(S->CanQuit(&asked), 0);
    EXPECT_TRUE(asked);
    Host.Answers = {true};
    EXPECT_EQ(S->CanQuit(&asked), 1);
    EXPECT_EQ(Host.Take("question").size(), 2u) << "one question each, never two";
    EXPECT_EQ(S->CanQuit(nullptr), 1);
}

// The reader thread waits inside the device's read when the session ends.
TEST_F(LifeTest, ClosingWithTheReaderBlockedInARead)
{
    WATCHEDSESSION* s = OpenWatched(5);
    ASSERT_TRUE(s->CommLayer.Device());
    int threads = Threads();
    SESSION::Retire(s);
    ASSERT_TRUE(Pump([&] { return Gone.load(); }));
    EXPECT_TRUE(WaitFor([&] { return Threads() < threads; }, 10000)) << "the reader thread ended";
}

// A paced text waits for its timer when the session ends: the timer goes
// with the session and never calls into it.
TEST_F(LifeTest, ClosingWithAPacedSendWaiting)
{
    WATCHEDSESSION* s = OpenWatched(5);
    s->RealTimers = true;
    s->Prof.data.AsciiDelay = 30;
    s->SendKeyData("a long paced text\r", 18);
    EXPECT_GT(s->KeyQueueLength(), 0u);
    SESSION::Retire(s);
    ASSERT_TRUE(Pump([&] { return Gone.load(); }));
    Spin(200); // longer than the pause: a late tick would find nothing
}

// The user is asked whether to quit, and while the question is up the tab
// is closed: the session lives until the question's caller is done.
TEST_F(LifeTest, ClosingWhileAQuestionIsUp)
{
    WATCHEDSESSION* s = OpenWatched(5);
    s->Settings.data.SafAskQuit = 1;
    Host.DuringQuestion = [&] {
        Host.DuringQuestion = nullptr;
        SESSION::Retire(s);
        Spin(50); // the loop turns while the question is up
        EXPECT_FALSE(Gone.load()) << "deleted under the running question";
    };
    EXPECT_EQ(s->CanQuit(nullptr), 0) << "a closed session does not go on as if it may quit";
    ASSERT_TRUE(Pump([&] { return Gone.load(); }));
}

TEST_F(LifeTest, AThreadThatHoldsTheSessionKeepsItAlive)
{
    WATCHEDSESSION* s = OpenWatched(5);
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread worker([&] {
        SESSIONHOLD hold(s);
        holding = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        hold->PostEvent(9000, 0, "late"); // still valid: held
    });
    EXPECT_TRUE(WaitFor([&] { return holding.load(); }, 10000));
    SESSION::Retire(s);
    Spin(50);
    EXPECT_FALSE(Gone.load());
    release = true;
    worker.join();
    ASSERT_TRUE(Pump([&] { return Gone.load(); }));
}

TEST_F(LifeTest, WaitingForTheForegroundEndsWithTheSession)
{
    ASSERT_TRUE(Open(5, 0));
    Host.Current = false;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        signed char cancel = 0;
        result = S->WaitForSessionForeground(&cancel);
    });
    EXPECT_TRUE(Pump([&] { return !Host.Take("blink").empty(); }));
    Host.Current = true;
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    Host.Current = false;
    signed char cancel = 0;
    std::thread cancelled([&] { result = S->WaitForSessionForeground(&cancel); });
    __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    cancelled.join();
    EXPECT_EQ(result.load(), 0);
}

// A transfer's thread works with its session's layers: the transfer holds
// the session from its start to its end. One that does not hear the cancel
// when the session is closed keeps the closed session until its thread,
// returning at last from the call it was caught in, has said its last and
// reported its end; only then does the session go.
TEST_F(LifeTest, ATransferThatIgnoresTheCancelKeepsItsClosedSession)
{
    Stage.Add(QOR_TESTXFR_SO, "sorbel.so");
    WATCHEDSESSION* s = OpenWatched(5);
    std::string const down = Work.file("down");
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    FILETRANSFER& x = s->TransferLayer;
    ASSERT_EQ(x.Download(down.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr), XFRSTART_STARTED);
    QORTRANSFER* const xfr = x.Current();
    ASSERT_NE(xfr, nullptr);
    auto const state = [xfr] {
        char answer[32] = {};
        xfr->HandleCustomEvent("STATE", answer, sizeof answer, nullptr);
        return std::string(answer);
    };
    // A test that stops early still lets the thread go, while the plug-in
    // is there (its session held, or the plug-in kept for good).
    struct LETGO {
        QORTRANSFER* Xfr;
        void Now()
        {
            if (Xfr)
                Xfr->HandleCustomEvent("RELEASE", nullptr, 0, nullptr);
            Xfr = nullptr;
        }
        ~LETGO() { Now(); }
    } letGo{xfr};

    // One that ends lets go of its session.
    ASSERT_TRUE(Pump([&] { return state() == "stuck"; }, 10000));
    EXPECT_EQ(s->UseCount(), 1) << "a running transfer holds its session";
    xfr->HandleCustomEvent("RELEASE", nullptr, 0, nullptr);
    ASSERT_TRUE(Pump([&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; }, 10000));
    EXPECT_NE(x.LastTransferError(), 0);
    EXPECT_EQ(s->UseCount(), 0);

    // One that is stuck when the session is closed.
    ASSERT_EQ(x.Download(down.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(Pump([&] { return state() == "stuck"; }, 10000));
    SESSION::Retire(s); // the cancel is asked for, in vain
    Spin(200);
    EXPECT_FALSE(Gone.load()) << "deleted while its transfer's thread still runs";
    EXPECT_EQ(state(), "stuck");
    // The call returns: the thread writes a line to the window, reads the
    // line and reports its end, all to the closed session.
    letGo.Now();
    EXPECT_TRUE(Pump([&] { return Gone.load(); }, 10000)) << "the transfer's end lets the session go";
    Spin(100);
}

TEST_F(LifeTest, TemporaryFilesGoWithTheSession)
{
    ASSERT_TRUE(Open(5, 0));
    std::string const file = Work.file("temp.bin");
    std::ofstream(file) << "x";
    S->TempFiles().AppendItem(STRING(file.c_str()));
    S->TempFiles().AppendItem(STRING(Work.file("missing.bin").c_str()));
    Close();
    EXPECT_FALSE(OSYS::FileExists(file.c_str()));
}

// ---------------------------------------------------------------------------
// Signals and status

TEST_F(LifeTest, BellsAreLimitedAndActByTheirMode)
{
    ASSERT_TRUE(Open(5, 0));
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    set.BeepMode = 1;
    set.BeepMax = 3;
    set.BeepTime = 2;
    S->Clock = 10000;
    for (int i = 0; i < 6; ++i) {
        S->Bell();
        S->Clock += 300; // a stream of bells keeps the silence going
    }
    EXPECT_EQ(S->Beeps.size(), 3u);
    S->Clock += 2100;
    S->Bell();
    EXPECT_THAT(S->Beeps, ElementsAre("beep 441 80 1 0", "beep 441 80 1 0", "beep 441 80 1 0", "beep 441 80 1 0"));

    // However long a stream of bells, the count stays at the limit: one
    // that ran on (a host's endless bells) would wrap around after two
    // thousand million and let every bell through again, a tone's thread
    // each.
    BELLLIMITER limit;
    int passed = 0;
    for (int i = 0; i < 100000; ++i)
        passed += limit.Pass(5000, 2, 3) ? 1 : 0;
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(limit.Count, 3);

    S->Beeps.clear();
    S->Prof.data.Beep = 0;
    S->Clock += 5000;
    S->Bell();
    EXPECT_TRUE(S->Beeps.empty());

    S->Prof.data.Beep = 1;
    set.BeepMode = 5;
    S->Clock += 5000;
    S->Bell();
    ASSERT_TRUE(Pump([&] { return !Host.Take("notify").empty(); }));
}

TEST_F(LifeTest, AlarmsAndTunesReachTheSoundOutput)
{
    ASSERT_TRUE(Open(5, 0));
    auto sounds = std::make_shared<SOUNDS>();
    plat::SetAudioSink(sounds);
    S->AlarmQ(2);
    EXPECT_THAT(S->Beeps, ElementsAre("beep 1100 80 2 120"));
    S->PlayTones = true;
    S->Alarm(0); // still one tone
    ASSERT_TRUE(Pump([&] { return sounds->Count() == 1; }));
    S->Alarm(2);
    ASSERT_TRUE(Pump([&] { return sounds->Count() == 3; }));
    EXPECT_THAT(sounds->Take(), ElementsAre("tone 200", "tone 200", "tone 200"));
    S->PlayTune("no-such-sound.wav", true);
    S->PlayTune("", true);
    S->PlayTune("##SYSTEMALERT##", true);
    EXPECT_THAT(sounds->Take(), ElementsAre("alert"));
    plat::SetAudioSink(nullptr);
}

TEST_F(LifeTest, NotificationsShowForTheirTimeAndRestartForTheSameText)
{
    ASSERT_TRUE(Open(5, 0));
    S->Clock = 1000;
    S->Notify("Hello", 0x25);
    EXPECT_EQ(S->NotifyMilliseconds(), 2500);
    S->Notify("HELLO", 3);
    EXPECT_EQ(S->NotifyMilliseconds(), 300);
    S->Notify("Other", 0);
    S->Notify(nullptr, 0);
    EXPECT_THAT(Host.Take("notify"),
                ElementsAre("notify Hello 2500", "notify HELLO 300", "notify off", "notify Other 2500", "notify off"));
    std::thread([&] { S->Notify("from a thread", 0x10); }).join();
    ASSERT_TRUE(Pump([&] { return !Host.Lines.empty(); }));
    EXPECT_THAT(Host.Take("notify"), ElementsAre("notify from a thread 1000"));
}

// The reader thread's lights, and the traffic lights of what the main
// thread sends and takes (a typed key and its echo, painted without the
// lights' paints), show on the main thread's next tick; other lights at
// once.
TEST_F(LifeTest, StatusLightsAskedOnTheReaderThreadShowOnTheMainThread)
{
    ASSERT_TRUE(Open(5, 0));
    std::thread([&] { S->SetStatusbarLed(1, true, 0); }).join();
    EXPECT_TRUE(Host.Take("led").empty());
    ASSERT_TRUE(Pump([&] { return !Host.Take("led 1 on").empty(); }, 10000));
    S->SetStatusbarLed(3, true, 0);
    EXPECT_EQ(Host.SendLightsShown, 0);
    ASSERT_TRUE(Pump([&] { return Host.SendLightsShown == 1; }, 10000)) << "the send light shows on the tick";
    S->SetStatusbarLed(0, true, 0);
    EXPECT_EQ(Host.Take("led 0 on").size(), 1u) << "at once";
    // A tab behind leaves the front tab's lights and their mode alone, also
    // when its terminal is reset (a dial, or a disconnect that clears the
    // screen) or its emulation asks for a mode, and the window's title;
    // the tab in front sets them.
    for (bool const background : {true, false}) {
        SCOPED_TRACE(background ? "behind" : "in front");
        S->SetBackgroundTab(background);
        Host.Take();
        S->SetStatusbarLed(1, true, 0);
        S->ProcessEvent(8410, 0, nullptr);
        S->SetLedMode(1);
        S->UpdateWindowTitle(L"Standby");
        S->UpdateWindowTitle(nullptr);
        std::vector<std::string> const titles = background ? std::vector<std::string>{"title"}
                                                           : std::vector<std::string>{"title Standby", "title"};
        EXPECT_EQ(Host.Take("title"), titles) << "the window's title: the front tab's, composed";
        std::vector<std::string> const seen = Host.Take("led");
        if (background)
            EXPECT_THAT(seen, ::testing::IsEmpty());
        else
            EXPECT_THAT(seen, ::testing::ElementsAre("led 1 on", "ledmode 0", "ledmode 0", "led 0 off", "led 1 off",
                                                  "ledmode 1"))
                << "the emulation started again, then the reset's own";
    }
}

TEST_F(LifeTest, SavedScreenGoesToTheFileWithItsHeader)
{
    ASSERT_TRUE(Open(5, 0));
    strcpy(S->Settings.data.SaveScrFile, "screen.txt");
    S->SetCurrentHostName(L"example host", "example.net");
    Inject("first   \r\n\tsecond\t\r\n");
    ASSERT_TRUE(WaitShown());
    S->ProcessEvent(8484, 0, nullptr);
    S->SaveScreen("$NOWHERE");
    std::ifstream in(Work.file("Logs/screen.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(79, '-'));
    EXPECT_THAT(lines[2], ::testing::EndsWith("example host"));
    EXPECT_EQ(lines[3], std::string(79, '-'));
    EXPECT_EQ(lines[5], "first");
    EXPECT_EQ(lines[6], "        second") << "the tab as blanks, the end cut";
    EXPECT_EQ(lines.size(), 5u + 24u + 2u);

    // The file is private, and a second save adds its block after the first.
    struct stat st {};
    ASSERT_EQ(stat(Work.file("Logs/screen.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    S->ProcessEvent(8484, 0, nullptr);
    std::ifstream again(Work.file("Logs/screen.txt"));
    std::vector<std::string> twice;
    for (std::string line; std::getline(again, line);)
        twice.push_back(line);
    ASSERT_EQ(twice.size(), 2 * lines.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), twice.begin()));
    EXPECT_EQ(twice[lines.size() + 5], "first");
    EXPECT_TRUE(Host.Take("error").empty());

    // What can't be read to append to is left alone, and the user is told.
    ASSERT_EQ(mkdir(Work.file("Logs/folder").c_str(), 0700), 0);
    strcpy(S->Settings.data.SaveScrFile, "folder");
    S->ProcessEvent(8484, 0, nullptr);
    EXPECT_EQ(Host.Take("error").size(), 1u);
    struct stat folder {};
    ASSERT_EQ(stat(Work.file("Logs/folder").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

TEST_F(LifeTest, TheTabShowsTheCustomTitleOrTheHost)
{
    ASSERT_TRUE(Open(5, 0));
    S->SetCurrentHostName(L"host", "example.net");
    S->UpdateTabTitle();
    S->EmuLayer.SetCustomTitleWide(L"custom");
    S->UpdateTabTitle();
    S->EmuLayer.SetCustomTitleWide(L"");
    S->UpdateTabTitle();
    EXPECT_THAT(Host.Take("tab"), ElementsAre("tab host", "tab custom", "tab host"));
}

// The end of the program is seen when the device's reader sees it, not at
// the next one-second tick (which is stopped here).
TEST_F(LifeTest, TheProgramsEndIsSeenWhenTheReaderSeesIt)
{
    ASSERT_TRUE(Open(11, 0, "[11]/bin/sh -c 'sleep 0.3; exit 3'"));
    S->StopTimer(SESSION::TIMER_SECOND);
    EXPECT_EQ(S->CommLayer.QueryOnline(), 1);
    EXPECT_TRUE(Pump([&] { return !S->Carriers.empty() && S->Carriers.back() == 0; }, 5000));
    EXPECT_EQ(S->CommLayer.QueryOnline(), 0);
}
