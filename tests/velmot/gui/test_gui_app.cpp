// The application object: application events from every source, the
// program's own application messages, the start's documents and the
// hand-over to a running instance, and the assertion question.
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"
#include "tests/velmot/gui/gui_fixture.h"

#include "velmot/core/stringarray.h"

#include "platform/events/appevents.h"

#include <csignal>
#include <future>
#include <unistd.h>

using namespace guifix;

namespace {

// Each four-character code names one application event that the tests inject, or that TESTAPP
// records under the same four letters at the start of its event strings.
constexpr plat::OSType kOdoc = plat::FourCC("odoc");
constexpr plat::OSType kGurl = plat::FourCC("GURL");
constexpr plat::OSType kOapp = plat::FourCC("oapp");
constexpr plat::OSType kRapp = plat::FourCC("rapp");
constexpr plat::OSType kQuit = plat::FourCC("quit");

class AppTest : public ::testing::Test {
protected:
    // Clears modal responders and pending events left by one test, so that they cannot answer or
    // reach the application of the next test.
    void TearDown() override
    {
        plat::ClearModalResponders();
        plat::ProcessPendingEvents(100000);
    }
};

TEST_F(AppTest, DocumentsAndUrlsReachTheHandlerWithTheirItemsInOrder)
{
    TESTAPP app;
    // Paths longer than 256 bytes and paths that are not ASCII arrive
    // whole; the latter keep their bytes and say they are UTF-8.
    std::string const longPath = "/tmp/" + std::string(300, 'x') + ".qor";
    std::string const umlaut = "/home/j\xc3\xbcrgen/b\xc3\xbcro.qor";
    std::vector<plat::Status> answers;
    auto done = [&](plat::Status s) { answers.push_back(s); };
    plat::InjectAppEvent(kOdoc, {"/a/one.qor", umlaut, longPath}, done);
    // Delivery happens only while events are pumped, so the test waits for the completion callback
    // before it looks at what the handler saw.
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }));
    // Each item carries its own code page: the ASCII paths report 1252 and only the path with
    // umlauts reports UTF-8, even though it arrives in the same event.
    EXPECT_EQ(app.codepages, (std::vector<int>{1252, UNICODE_CPUTF8, 1252}));
    plat::InjectAppEvent(kGurl, {"ssh://user@host"}, done);
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }));
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0], "odoc /a/one.qor|" + umlaut + "|" + longPath);
    EXPECT_EQ(app.events[1], "GURL ssh://user@host");
    // No entry in answers means the application takes the event, so both completions report
    // kNoErr.
    EXPECT_EQ(answers, (std::vector<plat::Status>{plat::kNoErr, plat::kNoErr}));
}

TEST_F(AppTest, ADeclinedEventIsReportedAndTheLoopGoesOn)
{
    TESTAPP app;
    app.answers[kOapp] = false;
    // The value 1 marks that no answer has come yet; PumpUntil waits until the callback overwrites
    // it.
    plat::Status answer = 1;
    plat::InjectAppEvent(kOapp, {}, [&](plat::Status s) { answer = s; });
    ASSERT_TRUE(PumpUntil([&] { return answer != 1; }));
    EXPECT_EQ(answer, plat::kErrAppEventNotHandled);
    EXPECT_EQ(app.events, std::vector<std::string>{"oapp"});
}

TEST_F(AppTest, AQuitAnsweredFalseEndsRunAndOneAnsweredTrueDoesNot)
{
    for (bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "answered true" : "answered false");
        TESTAPP app;
        app.answers[kQuit] = agree;
        bool runningAfterQuit = false;
        plat::LoopTimerRef later = nullptr;
        // The quit is requested from inside the open-application handler, so it arrives as the
        // second event of Run, after the loop has started.
        app.after = [&](plat::OSType id) {
            if (id == kOapp)
                plat::RequestQuit();
            // A loop timer fires only while the loop still runs after the
            // quit.
            if (id == kQuit)
                later = plat::InstallLoopTimer(20, 0, [&](plat::LoopTimerRef) {
                    runningAfterQuit = true;
                    plat::QuitMainLoop(0);
                });
        };
        bool watchdog = false;
        // The watchdog ends the loop with 1 after 10 seconds; Run returning 0 with watchdog still
        // false proves that the quit or the later timer ended it.
        plat::LoopTimerRef guard = plat::InstallLoopTimer(10000, 0, [&](plat::LoopTimerRef) {
            watchdog = true;
            plat::QuitMainLoop(1);
        });
        EXPECT_EQ(app.Run(), 0);
        plat::RemoveLoopTimer(guard);
        plat::RemoveLoopTimer(later);
        EXPECT_FALSE(watchdog);
        EXPECT_EQ(app.events, (std::vector<std::string>{"oapp", "quit"}));
        // Answered false, the quit ended the loop before the 20 ms timer could fire; answered
        // true, only the timer ended it.
        EXPECT_EQ(runningAfterQuit, agree);
    }
}

// SIGTERM and SIGHUP reach the application as 'term' with the signal's
// name; one the application does not take ends the event loop.
TEST_F(AppTest, SigtermAndSighupBecomeATerminateEvent)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // A process that took one such signal is ending and ignores the
        // next: each round starts afresh.
        plat::RemoveTerminationHandler();
        // The handler must be installed before the signal is sent; its result is asserted so that
        // a missing handler fails here rather than killing the test process.
        ASSERT_TRUE(plat::InstallTerminationHandler());
        TESTAPP app;
        app.answers[plat::FourCC("term")] = false;
        // The signal is sent only after 'oapp', when Run is already dispatching, so it arrives as
        // an application event rather than before the loop exists.
        app.after = [sig](plat::OSType id) {
            if (id == kOapp)
                kill(getpid(), sig);
        };
        bool watchdog = false;
        plat::LoopTimerRef guard = plat::InstallLoopTimer(10000, 0, [&](plat::LoopTimerRef) {
            watchdog = true;
            plat::QuitMainLoop(1);
        });
        app.Run();
        plat::RemoveLoopTimer(guard);
        EXPECT_FALSE(watchdog);
        EXPECT_EQ(app.events,
                  (std::vector<std::string>{"oapp", sig == SIGTERM ? "term SIGTERM" : "term SIGHUP"}));
    }
}

TEST_F(AppTest, ASecondApplicationIsReportedAndBecomesTheInstance)
{
    // The recorder gathers assertion reports, and each Take hands over the ones raised since the
    // last Take, which lets the test count reports step by step.
    testutil::ASSERTRECORDER rec;
    auto first = std::make_unique<TESTAPP>();
    EXPECT_EQ(APPLICATION::GetInstance(), first.get());
    auto second = std::make_unique<TESTAPP>();
    EXPECT_EQ(APPLICATION::GetInstance(), second.get());
    auto reports = rec.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Condition, "APPLICATION::pCurrentInstance==NULL");
    // Destroying the current instance leaves no instance at all; the first application is not put
    // back.
    second.reset();
    EXPECT_EQ(APPLICATION::GetInstance(), nullptr);
    first.reset();
    EXPECT_EQ(rec.Take().size(), 1u) << "the first one is no longer the instance";
}

TEST_F(AppTest, AnApplicationMessageFromAWorkerComesBackWithItsResult)
{
    TESTAPP app;
    app.answers[plat::FourCC("AQNW")] = false;
    int payload = 0;
    MSGWORD accepted = 99, declined = 99;
    std::thread worker([&] {
        // The pointer to payload travels as the first message word, and the handler stores it in
        // words, which the last expectation compares.
        accepted = DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, plat::FourCC("AENW"),
                                             reinterpret_cast<MSGWORD>(&payload), 0);
        declined = DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, plat::FourCC("AQNW"), 0, 0);
        // The worker ends the loop only after both deliveries have returned, so RunLoopBounded
        // keeps dispatching until the handler's results have gone back to the worker.
        plat::QuitMainLoop(0);
    });
    RunLoopBounded();
    worker.join();
    // An accepted message returns 1 and the declined 'AQNW' returns 0.
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(declined, 0u);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0], "AENW <null>");
    EXPECT_EQ(app.words[0], &payload);
}

// What the program was started with becomes the first events of Run.
TEST_F(AppTest, TheStartsFilesAndUrlsBecomeTheFirstEvents)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("one.qor"), "x");
    testutil::WriteFile(dir.file("two words.qrx"), "x");
    STRING const savedWorkDir = TARVOAPP::GetGlobalWorkDir();
    TARVOAPP::GetGlobalWorkDir() = dir.path().c_str(); // where the program was started
    std::string const one = dir.file("one.qor");
    struct Case {
        char const* what;
        std::vector<std::string> args;
        std::vector<std::string> events;
    };
    // Switches such as /TELNET:host and /LOGIT give no event, and neither does the file that does
    // not exist. Existing files, the relative one resolved against the work directory, are joined
    // with '|' into one 'odoc', and the URL follows as its own 'GURL'.
    const Case cases[] = {
        {"nothing", {}, {"oapp"}},
        {"a switch only", {"/TELNET:host"}, {"oapp"}},
        {"files, a relative one included, and a URL",
         {one, "/LOGIT", "two words.qrx", "ssh://host", "missing.qor"},
         {"odoc " + one + "|" + dir.file("two words.qrx"), "GURL ssh://host"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // argv[0] is the program name, so only the entries after it count as the start's
        // arguments.
        std::vector<std::string> storage{"guitest"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        // argv ends with a null pointer as C requires, while argc counts only the strings in
        // storage.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        TESTAPP app(&argc, argv.data());
        // Quitting as soon as the expected number of events has arrived keeps Run from waiting; a
        // case whose count is never reached ends through the watchdog instead.
        app.after = [&](plat::OSType) {
            if (app.events.size() == c.events.size())
                plat::QuitMainLoop(0);
        };
        plat::LoopTimerRef guard = plat::InstallLoopTimer(10000, 0, [](plat::LoopTimerRef) { plat::QuitMainLoop(1); });
        app.Run();
        plat::RemoveLoopTimer(guard);
        EXPECT_EQ(app.events, c.events);
    }
    // The global work directory is shared program state, so it is put back for later tests.
    TARVOAPP::GetGlobalWorkDir() = savedWorkDir;
}

// A second start of the program hands its files and URLs, or a plain
// reopen, over to the running instance and ends.
TEST_F(AppTest, ASecondStartHandsItsDocumentsOverToTheRunningInstance)
{
    testutil::TempDir dir;
    std::string const doc = dir.file("handed.qor");
    testutil::WriteFile(doc, "x");
    // A desktop hands documents over as file:// addresses (%U).
    std::string const spaced = dir.file("two words.qor");
    testutil::WriteFile(spaced, "y");
    // The address has the space percent-encoded; the running instance must decode it, because the
    // expected 'odoc' holds the plain path of spaced.
    std::string const address = "file://" + dir.path() + "/two%20words.qor";
    std::string const probe = std::string(getenv("QOR_TEST_BIN_DIR")) + "/gui_instance_probe";
    TESTAPP app;
    std::vector<std::string> outputs;
    // A zero-delay timer starts both probes once Run is dispatching: the first with a document, a
    // file address and a URL, and the second with nothing, which reaches the instance as 'rapp'.
    plat::LoopTimerRef starter = plat::InstallLoopTimer(0, 0, [&](plat::LoopTimerRef) {
        for (std::vector<std::string> args : {std::vector<std::string>{probe, doc, address, "telnet://far"},
                                              std::vector<std::string>{probe}}) {
            std::string out;
            int rc = testutil::RunProgram(args, &out);
            outputs.push_back(std::to_string(rc) + " " + out);
        }
    });
    // 'rapp' comes from the second probe, the last one started, so the loop can end there.
    app.after = [&](plat::OSType id) {
        if (id == kRapp)
            plat::QuitMainLoop(0);
    };
    plat::LoopTimerRef guard = plat::InstallLoopTimer(20000, 0, [](plat::LoopTimerRef) { plat::QuitMainLoop(1); });
    app.Run();
    plat::RemoveLoopTimer(guard);
    plat::RemoveLoopTimer(starter);
    EXPECT_EQ(outputs, (std::vector<std::string>{"0 handed over\n", "0 handed over\n"}));
    // Both file arguments share one 'odoc', in the order given, and the telnet URL becomes its own
    // 'GURL'.
    EXPECT_EQ(app.events,
              (std::vector<std::string>{"oapp", "odoc " + doc + "|" + spaced, "GURL telnet://far", "rapp"}));
}

// An instance that has begun to end takes no hand-over: a later start
// runs on its own (its own open-application event) instead of going to a
// process that will never show it. Called off, the end takes them again;
// once the event loop has ended, none comes again.
TEST_F(AppTest, AnInstanceThatEndsTakesNoHandOver)
{
    std::string const probe = std::string(getenv("QOR_TEST_BIN_DIR")) + "/gui_instance_probe";
    auto start = [&] {
        std::string out;
        int const rc = testutil::RunProgram({probe}, &out);
        return std::to_string(rc) + " " + out;
    };
    TESTAPP app;
    std::vector<std::string> outputs;
    plat::LoopTimerRef starter = plat::InstallLoopTimer(0, 0, [&](plat::LoopTimerRef) {
        // While hand-overs are refused, the probe finds no taker and runs as its own instance,
        // printing "ran oapp". After TakeHandOvers, the second probe hands over and its reopen
        // becomes 'rapp'.
        app.RefuseHandOvers();
        outputs.push_back(start());
        app.TakeHandOvers();
        outputs.push_back(start());
    });
    app.after = [&](plat::OSType id) {
        if (id == kRapp)
            plat::QuitMainLoop(0);
    };
    plat::LoopTimerRef guard = plat::InstallLoopTimer(20000, 0, [](plat::LoopTimerRef) { plat::QuitMainLoop(1); });
    app.Run();
    plat::RemoveLoopTimer(guard);
    plat::RemoveLoopTimer(starter);
    EXPECT_EQ(outputs, (std::vector<std::string>{"0 ran oapp\n", "0 handed over\n"}));
    EXPECT_EQ(app.events, (std::vector<std::string>{"oapp", "rapp"}));
    // Once Run has returned, the instance takes no hand-over even though the application object
    // still exists.
    EXPECT_EQ(start(), "0 ran oapp\n") << "after the loop the instance takes none";
}

TEST_F(AppTest, TheAssertionQuestionIsAskedWithTheToolkitsAlert)
{
    // The current hook is removed and saved, so that the application's own question is the one
    // asked; it is restored at the end.
    ASSERTQUESTIONHOOK const saved = SetAssertQuestionHook(nullptr);
    {
        TESTAPP app;
        AlertAnswers yes(ALERTBUTTON_DEFAULT, 2);
        // The responder presses the default button, "Yes", which makes AssertMsg return 1 on the
        // main thread.
        EXPECT_EQ(AssertMsg(0, "left==right", "file.cpp", 12, "on the main thread", false), 1);
        // From a worker the alert runs on the main thread, which runs its
        // loop meanwhile.
        std::future<int> fromWorker = std::async(std::launch::async, [] {
            // The worker's call waits for the alert that the main thread shows through
            // RunLoopBounded, and it ends that loop once its answer is back.
            int r = AssertMsg(0, "up==down", "file.cpp", 34, "from a worker", false);
            plat::QuitMainLoop(0);
            return r;
        });
        RunLoopBounded();
        EXPECT_EQ(fromWorker.get(), 1);
        ASSERT_EQ(yes.texts.size(), 2u);
        EXPECT_NE(yes.texts[0].find("Condition: left==right"), std::string::npos) << yes.texts[0];
        EXPECT_NE(yes.texts[1].find("Add. Info: from a worker"), std::string::npos) << yes.texts[1];
        EXPECT_EQ(yes.buttons[0], (std::vector<std::string>{"Yes", "No"}));
    }
    // Handing the saved hook back returns the hook in place, and it is null because the destroyed
    // application removed its own.
    EXPECT_EQ(SetAssertQuestionHook(saved), nullptr) << "the application removes its question again";
}

} // namespace
