#include "tests/program/shell/appfixture.h"

#include "program/session/sessionrunner.h"

#include "platform/events/application.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/windialog.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace apptest {

namespace {

QOR* gQor = nullptr;
char gName[] = "qor-test";
char* gArgv[] = {gName, nullptr};
int gArgc = 1;

// Assertions of the program are kept for the test to look at; one nobody
// expected fails the test (TearDown).
std::vector<std::string>& Assertions()
{
    static std::vector<std::string> list;
    return list;
}

bool KeepAssertion(char const*, char const* question)
{
    Assertions().emplace_back(question ? question : "");
    return true;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetAssertQuestionHook(&KeepAssertion);
        // The tabs run a plain shell, the same on every machine.
        setenv("SHELL", "/bin/sh", 1);
        setenv("PS1", "$ ", 1);
        TARVOAPP::InitArgsLoggingAndLocale(gArgc, gArgv, LOCALE_ENGLISH);
        gPreFlight.Phase1();
        TARVOAPP::LoadLanguageDll(STRING(gName), STRING("qor"), STRING(gVersion));
        gQor = new QOR(&gArgc, gArgv);
        plat::SetTestMode(true, kModalLimitMs);
        gQor->SetQuitWithLastWindow(false);
        gQor->SetWindowFactory([](int argc, char** argv, signed char flag) -> APP* {
            return new TESTAPP(argc, argv, flag);
        });
    }
    void TearDown() override
    {
        delete gQor;
        gQor = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

using Clock = std::chrono::steady_clock;

} // namespace

QOR& AppTest::Qor()
{
    return *gQor;
}

std::vector<std::string> AppTest::TakeAssertions()
{
    std::vector<std::string> out;
    out.swap(Assertions());
    return out;
}

void AppTest::TearDown()
{
    LetQuickConnectsThrough();
    for (std::string const& a : TakeAssertions())
        ADD_FAILURE() << "an assertion of the program:\n" << a;
    gUnattended = 0;
    plat::ClearModalResponders();
    // Each close takes a window out of the table at once; the bound only
    // guards against a window that does not leave.
    for (int left = Qor().WindowCount(); left > 0 && Qor().WindowCount() > 0; --left)
        Close(Qor().Window(0));
    EXPECT_EQ(Qor().WindowCount(), 0) << "a window did not close";
    Pump([] { return Qor().ReapClosed(); }, 5000);
}

int AppTest::QuickConnectsCancelled = 0;

bool AppTest::CancelQuickConnect(plat::ModalRequest const& request)
{
    if (request.title != OSYS::GetStringFromResource("IDS_QUICK_TITLE", const_cast<char*>("Layouts")).Buf())
        return false;
    ++QuickConnectsCancelled;
    PressCancel(request.window);
    return true;
}

bool AppTest::CloseStartupTip(plat::ModalRequest const& request)
{
    // The window's title is the program's name and the tip's.
    std::string const title = OSYS::GetStringFromResource("IDS_TIPOFDAY_TITLE", const_cast<char*>("Layouts")).Buf();
    if (request.title.find(title) == std::string::npos)
        return false;
    auto* tip = dynamic_cast<DIALOG*>(DARWINDOW::GetThisFromWindowRef(request.window));
    if (!tip)
        return false;
    tip->Dismiss(0);
    return true;
}

void AppTest::PressCancel(plat::WindowRef window)
{
    CONTROLPARENT const p = WINDOW(window).GetClientParent();
    PUSHBUTTON(p, CONTROLID{plat::FourCC("BACK"), 0}).SimulateHit(plat::kControlPartButton);
}

void AppTest::SetUp()
{
    // Windows the test opens otherwise (a new instance) get theirs
    // cancelled too, unless a responder of the test answers first.
    QuickConnectCanceller = plat::AddModalResponder(
        plat::kModalWindow, [](plat::ModalRequest const& r, plat::ModalAnswer&) { return CancelQuickConnect(r); },
        -1);
}

void AppTest::LetQuickConnectsThrough()
{
    plat::RemoveModalResponder(QuickConnectCanceller);
    QuickConnectCanceller = 0;
}

TESTAPP* AppTest::Open(char const* args)
{
    int const before = Qor().WindowCount();
    // A window that starts without a connection to make offers the quick
    // connect: it is cancelled here, before the test's own responders can
    // see it. The process's first window shows the tip of the day, which
    // nobody reads here (unanswered, it would stand until the test mode's
    // time-out).
    int const cancelled = QuickConnectsCancelled;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [](plat::ModalRequest const& r, plat::ModalAnswer&) { return CancelQuickConnect(r) || CloseStartupTip(r); },
        -1);
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                              reinterpret_cast<MSGWORD>(strdup(args ? args : "")), 0);
    TESTAPP* app = Qor().WindowCount() == before + 1 ? static_cast<TESTAPP*>(Qor().Window(before)) : nullptr;
    if (app)
        Pump([&] { return app->StartupDone() || app->NorunCode() != 0; });
    bool const offered = app && app->StartOffer() == 8381;
    if (offered) {
        EXPECT_TRUE(Pump([&] { return QuickConnectsCancelled > cancelled; })) << "the start offers the quick connect";
    }
    plat::RemoveModalResponder(responder);
    return app;
}

void AppTest::Close(APP* app)
{
    if (!app)
        return;
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_CLOSEWINDOW,
                              reinterpret_cast<MSGWORD>(app), 0);
    Pump([] { return Qor().ReapClosed(); }, 5000);
}

bool AppTest::IsOpen(APP const* app)
{
    for (int i = 0; app && i < Qor().WindowCount(); ++i)
        if (Qor().Window(i) == app)
            return true;
    return false;
}

SESSION* AppTest::SessionAt(APP* app, int idx)
{
    return IsOpen(app) ? app->GetSessionPtr(idx) : nullptr;
}

bool AppTest::Pump(std::function<bool()> const& cond, int ms)
{
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        if (plat::ProcessPendingEvents(1024) == 0)
            plat::WaitForEvents(10);
    }
    return true;
}

void AppTest::Spin(int ms)
{
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    Pump([&] { return Clock::now() > end; }, ms + 1000);
}

void AppTest::Type(SESSION& session, std::wstring const& text)
{
    session.FeedKeys(text.c_str(), static_cast<int>(text.size()), 0);
}

bool AppTest::Shows(SESSION& session, std::string const& text)
{
    int cols = 0, rows = 0;
    session.Screen.GetWinSize(&cols, &rows);
    for (int y = 0; y < rows; ++y) {
        if (ScreenRowText(session.Screen, y).find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string AppTest::ScreenText(SESSION& session)
{
    int cols = 0, rows = 0;
    session.Screen.GetWinSize(&cols, &rows);
    std::string text;
    for (int y = 0; y < rows; ++y)
        text += ScreenRowText(session.Screen, y) + "\n";
    return text;
}

bool AppTest::Run(SESSION& session, std::string const& command, std::string const& expect)
{
    std::wstring wide(command.begin(), command.end());
    Type(session, wide + L"\r");
    return Pump([&] { return Shows(session, expect); }, 10000);
}

} // namespace apptest
