/*
 * Support code for the session tests. RECORDINGHOST turns each user-interface call into a text
 * line in Lines and answers questions, requests and file pickers from queues the test fills.
 * TESTSESSION holds back the send-keys timer, records beeps and hands hook 11 to a test callback.
 * SessionTest makes a scratch working folder with settings and a parent window, and opens a
 * session on it; on the loopback device it also gets the peer descriptor. A test writes bytes to
 * that peer with Inject, drives the platform event loop with WaitShown or Pump until the screen
 * catches up, then reads Row or takes lines; Close retires the session before TearDown drops the
 * window and settings.
 */
#include "tests/program/session/sessionfixture.h"

#include "program/session/sessionrunner.h"
#include "program/settings/settingshost.h"
#include "velmot/core/workdir.h"

#include "platform/events/queue.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/unicode.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sessiontest {

namespace {

class PlatformEnvironment : public ::testing::Environment {
public:
    // A failed platform start is reported as a failure of the global setup, before any test runs.
    void SetUp() override { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }
};

} // namespace

void UsePlatform()
{
    // The static initializer runs on the first call only, so repeated calls register one
    // environment; gtest owns the pointer it is given.
    static bool added = [] {
        ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);
        return true;
    }();
    (void)added;
}

// ---------------------------------------------------------------------------

int RECORDINGHOST::ProcessEvent(int event, int arg, char const* text)
{
    // Example: event 8045 with arg 0 and text "x" gives "event 8045 x"; a zero arg and a null text
    // are left out of the line.
    Lines.push_back("event " + std::to_string(event) + (arg ? " " + std::to_string(arg) : "") +
                    (text ? std::string(" ") + text : ""));
    return 1;
}

int RECORDINGHOST::PostEvent(int event, int arg, char const* text)
{
    Lines.push_back("postevent " + std::to_string(event) + (arg ? " " + std::to_string(arg) : "") +
                    (text ? std::string(" ") + text : ""));
    return 1;
}

int RECORDINGHOST::MenuIdFromName(char const* name)
{
    // A null name is looked up as the empty string; an unknown name gives 0.
    auto it = MenuIds.find(name ? name : "");
    return it == MenuIds.end() ? 0 : it->second;
}

void RECORDINGHOST::MenuCheck(int id, bool on)
{
    // Checked and Disabled are sets, so a repeated call leaves a single entry.
    if (on)
        Checked.insert(id);
    else
        Checked.erase(id);
}

void RECORDINGHOST::EnableMenuEntry(int id, int enable, bool)
{
    if (enable)
        Disabled.erase(id);
    else
        Disabled.insert(id);
}

void RECORDINGHOST::SetSessionTabBlinking(SESSION&, bool on)
{
    Lines.push_back(on ? "blink on" : "blink off");
}

void RECORDINGHOST::SetLed(int led, bool on, int)
{
    // Counted even though changes to leds 2 and 3 never reach Lines.
    if (led == 3 && on)
        ++SendLightsShown;
    if (led != 2 && led != 3) // the traffic lights come and go by themselves
        Lines.push_back("led " + std::to_string(led) + (on ? " on" : " off"));
}

void RECORDINGHOST::ErrorMsg(char const* text)
{
    Lines.push_back(std::string("error ") + (text ? text : ""));
}

int RECORDINGHOST::AskPassphrase(char const*, char const*, char const*, char* passphrase, int size, int* store)
{
    // (Asked from the device's thread: Lines is left alone.)
    if (DuringPassphrase)
        DuringPassphrase();
    // A passphrase is never marked to be stored; with no queued phrase or no room, nothing is
    // written and the answer is 0.
    if (store)
        *store = 0;
    if (Phrases.empty() || !passphrase || size <= 0)
        return 0;
    // snprintf cuts a phrase longer than size-1 bytes; each successful call uses up one queued
    // phrase.
    snprintf(passphrase, static_cast<size_t>(size), "%s", Phrases.front().c_str());
    Phrases.pop_front();
    return 1;
}

int RECORDINGHOST::WarningMsg(char const* text)
{
    // (A device's question, the SSH client's about a host key, comes from
    // the device's thread: Lines is left alone then.)
    if (TARVOAPP::IsMainThread())
        Lines.push_back(std::string("warning ") + (text ? text : ""));
    return 1;
}

bool RECORDINGHOST::YesNoRequest(char const* caption, char const* text)
{
    Lines.push_back(std::string("question ") + (caption ? caption : "") + "|" + (text ? text : ""));
    if (DuringQuestion)
        DuringQuestion();
    // With no queued answer the question is answered yes; DuringQuestion runs after the line is
    // recorded and before an answer is taken, so it can still queue one.
    bool answer = Answers.empty() ? true : Answers.front();
    if (!Answers.empty())
        Answers.pop_front();
    return answer;
}

bool RECORDINGHOST::AreYouSureRequest(char const* text)
{
    return YesNoRequest("sure", text);
}

bool RECORDINGHOST::StartProgram(std::vector<std::string> const& argv)
{
    std::string line = "start";
    // Example: {"a", "b"} is recorded as "start a|b".
    for (size_t i = 0; i < argv.size(); ++i)
        line += (i ? "|" : " ") + argv[i];
    Lines.push_back(line);
    return true;
}

bool RECORDINGHOST::OpenDocument(char const* target)
{
    Lines.push_back(std::string("open ") + (target ? target : ""));
    return true;
}

void RECORDINGHOST::ShowNotification(SESSION&, char const* text, int ms)
{
    // A null text records "notify off" and drops ms.
    Lines.push_back(text ? "notify " + std::string(text) + " " + std::to_string(ms) : "notify off");
}

void RECORDINGHOST::SetSessionTabNameWide(SESSION&, wchar_t const* name)
{
    std::string text;
    for (wchar_t const* p = name; p && *p; ++p)
        text += *p < 128 ? static_cast<char>(*p) : '?';
    Lines.push_back("tab " + text);
}

void RECORDINGHOST::SetSessionTabTraffic(SESSION&, int on, int lines)
{
    Lines.push_back("traffic " + std::to_string(on) + " " + std::to_string(lines));
}

void RECORDINGHOST::FileError(char const* path)
{
    // errno is read when this runs, so it shows whatever call set it last.
    Lines.push_back(std::string("fileerror ") + (path ? path : "") + ": " + strerror(errno));
}

std::vector<std::string> RECORDINGHOST::AskFilenames(char const* title, char const* start)
{
    Lines.push_back(std::string("pick ") + (title ? title : ""));
    PickStarts.push_back(start ? start : "");
    std::vector<std::string> out;
    // Every queued pick is handed over at once.
    while (!Picks.empty()) {
        out.push_back(Picks.front());
        Picks.pop_front();
    }
    return out;
}

char const* RECORDINGHOST::ShowRequest(char const* text, char const* label1, char const* label2,
                                       char const* label3, char const* label4, WINDOW const*)
{
    char const* labels[4] = {label1, label2, label3, label4};
    std::string line = text ? text : "";
    for (char const* l : labels)
        if (l)
            line += std::string("|") + l;
    Requests.push_back(line);
    if (DuringRequest)
        DuringRequest();
    int answer = 1;
    if (!RequestAnswers.empty()) {
        answer = RequestAnswers.front();
        RequestAnswers.pop_front();
    }
    // Answer n returns label n: with labels "Yes" and "No", answer 2 returns "No", and answer 3
    // returns nullptr because label3 is null; any answer outside 1 to 4 also gives nullptr.
    return answer >= 1 && answer <= 4 ? labels[answer - 1] : nullptr;
}

STRING RECORDINGHOST::AskFilename(char const* title, char const* start, WINDOW const*)
{
    Lines.push_back(std::string("pick ") + (title ? title : ""));
    PickStarts.push_back(start ? start : "");
    std::string answer;
    // Only one pick is used up; with none the result is an empty string.
    if (!Picks.empty()) {
        answer = Picks.front();
        Picks.pop_front();
    }
    return STRING(answer.c_str());
}

void RECORDINGHOST::SelectFolder(CONTROLID id, CONTROLPARENT parent, STRING*)
{
    // The field's text before the pick is recorded; the next pick, if any, replaces it.
    CONTROL field(parent, id);
    Lines.push_back(std::string("folder ") + field.GetText().Buf());
    if (!Picks.empty()) {
        field.SetControlText(Picks.front().c_str());
        Picks.pop_front();
    }
}

void RECORDINGHOST::SelectFile(CONTROLID id, CONTROLPARENT parent, STRING* parm)
{
    CONTROL field(parent, id);
    Lines.push_back(std::string("file ") + field.GetText().Buf() + " [" + (parm ? parm->Buf() : "") + "]");
    if (!Picks.empty()) {
        field.SetControlText(Picks.front().c_str());
        Picks.pop_front();
    }
}

STRING RECORDINGHOST::AskSaveAsFilename(char const* title, char const* proposal, WINDOW const* owner)
{
    return AskFilename(title, proposal, owner);
}

std::vector<std::string> RECORDINGHOST::Take(std::string const& prefix)
{
    std::vector<std::string> out, rest;
    for (auto& line : Lines) {
        // rfind with position 0 matches only at the start; an empty prefix matches every line, so
        // everything is returned and Lines ends up empty.
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
        else
            rest.push_back(line);
    }
    Lines.swap(rest);
    if (prefix.empty())
        Lines.clear();
    return out;
}

// ---------------------------------------------------------------------------

void TESTSESSION::StartWindowTimer(int id, int ms)
{
    // The send-keys timer is only recorded with its period and never started here; every other
    // timer goes to the session.
    if (id == TIMER_SENDKEYS) {
        Timers.emplace_back(id, ms);
        return;
    }
    SESSION::StartWindowTimer(id, ms);
}

void TESTSESSION::DoBeep(int hz, int ms, int count, int pause)
{
    Beeps.push_back("beep " + std::to_string(hz) + " " + std::to_string(ms) + " " + std::to_string(count) + " " +
                    std::to_string(pause));
    // Beeps records every call; a tone plays only when PlayTones is set.
    if (PlayTones)
        SESSION::DoBeep(hz, ms, count, pause);
}

int TESTSESSION::CallHook(int hook, void* a, void* b)
{
    // Only hook 11 reaches a test callback, with the wide text and its count; every hook answers
    // 0.
    if (hook == 11 && Hook11)
        Hook11(static_cast<wchar_t*>(a), static_cast<int*>(b));
    return 0;
}

// ---------------------------------------------------------------------------

struct SessionTest::SETTINGSOWNER : SETTINGSHOST {
    // Members are built before this body runs, so Settings exists before AdminDefaults fills
    // admin; SetUp calls Settings.Init later.
    SETTINGSOWNER() { PROGRAMSETTINGS::AdminDefaults(admin); }
    ADMINOPTS& Admin() override { return admin; }
    ADMINOPTS admin{};
    // Settings is given this owner for Admin(); declared after admin, it is destroyed before it.
    PROGRAMSETTINGS Settings{*this};
};

SessionTest::SessionTest()
    : Stage({{TennickBundle(), "tennick.so"}, {YelbrinBundle(), "yelbrin.so"}, {TestEmuBundle(), "pindrel.so"}})
{
}

SessionTest::~SessionTest() = default;

void SessionTest::SetUp()
{
    // Called both here and in TearDown, so each test starts and ends with the dictionary
    // forgotten.
    ForgetDictionary();
    // The relative paths "Options" and "Logs" set below resolve against this folder, which is why
    // both are made here first.
    WORKDIR::SetCurrent(Work.path().c_str());
    mkdir(Work.file("Options").c_str(), 0755);
    mkdir(Work.file("Logs").c_str(), 0755);
    Owner = std::make_unique<SETTINGSOWNER>();
    Owner->Settings.Init();
    snprintf(Owner->Settings.data.OptsPath, sizeof Owner->Settings.data.OptsPath, "Options");
    snprintf(Owner->Settings.data.CapturePath, sizeof Owner->Settings.data.CapturePath, "Logs");
    // The window matches the 800 by 480 rect Open gives the session.
    Parent = std::make_unique<WINDOW>(WINDOWSTYLE_DOCUMENT, "session test", 0, 0, 800, 480);
}

void SessionTest::TearDown()
{
    Close();
    Parent.reset();
    Owner.reset();
    ForgetDictionary();
}

PROGRAMSETTINGS& SessionTest::ProgramSettings()
{
    return Owner->Settings;
}

bool SessionTest::Open(int device, int emulation, char const* parm, int options)
{
    // S is a raw pointer; Close releases it through SESSION::Retire.
    S = new TESTSESSION(Host, Owner->Settings, Parent->GetClientParent(), RECT{0, 0, 800, 480}, options);
    SESSIONPROFILEDATA& p = S->Prof.data;
    p.ActiveDevice = device;
    p.ActiveEmulation = emulation;
    p.Dynamic = 0;
    p.JumpScroll = 2;
    if (parm) {
        // A parameter the profile's field cannot hold would reach the
        // device cut: a test that gives one fails instead.
        if (strlen(parm) >= sizeof p.DeviceOpts[0]) {
            ADD_FAILURE() << "device options of " << strlen(parm) << " characters do not fit the profile ("
                          << sizeof p.DeviceOpts[0] - 1 << " at most): " << parm;
            return false;
        }
        // The size check uses element 0 while writing the element for the device, which assumes
        // every element has the same size.
        snprintf(p.DeviceOpts[device], sizeof p.DeviceOpts[0], "%s", parm);
    }
    S->SetBackgroundTab(false);
    S->TermInit();
    S->TermInit2(nullptr, nullptr);
    S->RemakeAll();
    // Reset on each open; only device 5 gets a peer descriptor, parsed with atoi from the answer
    // to "LOOPBACK FD".
    Peer = -1;
    Injected = 0;
    if (device == 5 && S->CommLayer.Device()) {
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("LOOPBACK FD", answer, sizeof answer, nullptr);
        Peer = atoi(answer);
    }
    // Lines written while opening are dropped, so a test sees only what follows Open.
    Host.Lines.clear();
    return S->CommLayer.Device() && S->EmuLayer.UpAndRunning();
}

void SessionTest::Close()
{
    if (!S)
        return;
    SESSION::Retire(S);
    S = nullptr;
    // Events left queued for the retired session get 30 ms to run.
    Spin(30);
}

bool SessionTest::Pump(std::function<bool()> const& cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // If no event was handled, it waits up to 10 ms rather than spinning; a condition already
        // true returns at once without handling events.
        if (plat::ProcessPendingEvents(1000) == 0)
            plat::WaitForEvents(10);
    }
    return true;
}

void SessionTest::Spin(int ms)
{
    // The condition is never true, so this always runs the full ms.
    Pump([] { return false; }, ms);
}

bool SessionTest::WaitTransferMoving(std::vector<std::string> const& folders, int stallMs, int capMs)
{
    // Joins the progress path, value, counter and the size of every file in the folders; any
    // change counts as progress.
    auto mark = [&] {
        PIPWIN_STATE const& pip = S->TransferLayer.Progress();
        std::string m = pip.Path + ":" + std::to_string(pip.LastValue);
        if (pip.Counter64)
            m += ":" + std::to_string(pip.Counter64->load(std::memory_order_relaxed));
        else if (pip.Counter32)
            m += ":" + std::to_string(pip.Counter32->load(std::memory_order_relaxed));
        for (std::string const& folder : folders)
            for (std::string const& name : testutil::Listing(folder)) {
                struct stat st {};
                if (stat((folder + "/" + name).c_str(), &st) == 0)
                    m += ":" + std::to_string(st.st_size);
            }
        return m;
    };
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    std::string last = mark();
    auto moved = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        // Each round waits at most min(stallMs, 5000) ms for the idle state. Example: with stallMs
        // 20000 and capMs 60000, it checks every 5 s and gives up after 20 s with an unchanged
        // mark or after 60 s in all.
        if (Pump([&] { return S->TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; },
                 std::min(stallMs, 5000)))
            return true;
        auto const at = std::chrono::steady_clock::now();
        std::string now = mark();
        if (now != last) {
            last = std::move(now);
            moved = at;
        } else if (at - moved > std::chrono::milliseconds(stallMs)) {
            return false;
        }
    }
    return false;
}

void SessionTest::Inject(std::string const& bytes)
{
    ASSERT_GE(Peer, 0);
    size_t done = 0;
    // The device is full while the road does not take: bounded.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < bytes.size()) {
        // A partial write carries on from done.
        ssize_t n = write(Peer, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            Injected += static_cast<uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // When the write would block, events are handled so the session can drain the device;
            // after 60 s from the start the assertion fails and returns from Inject.
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the road stopped taking";
            plat::ProcessPendingEvents(1000);
        } else {
            FAIL() << "write: " << strerror(errno);
        }
    }
}

std::string SessionTest::Sent()
{
    return LoopbackSent(S->CommLayer);
}

bool SessionTest::WaitShown(int ms)
{
    return Pump(
        [&] {
            // Shown means Counter(0) has caught up with Injected, nothing is waiting in the device
            // and HasVioBracket is false.
            return S->CommLayer.Counter(0) >= Injected && S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket();
        },
        ms);
}

std::string SessionTest::Row(int y)
{
    return ScreenRowText(S->Screen, y);
}

std::string SessionTest::Custom(char const* text)
{
    // The 1 MiB buffer is allocated once and reused by later calls.
    if (CustomAnswer.empty())
        CustomAnswer.assign(1 << 20, '\0');
    // The answer is a string: its end is its first NUL, and the room's last
    // byte stays one.
    CustomAnswer.front() = '\0';
    // Example: with 1048576 bytes the room given is 1048575, so the last byte is never written.
    S->EmuLayer.HandleCustomEvent(text, CustomAnswer.data(), static_cast<int>(CustomAnswer.size()) - 1, nullptr);
    return std::string(CustomAnswer.data());
}

} // namespace sessiontest
