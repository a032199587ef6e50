// The event core without Qt: parameters, handler chains and propagation,
// stale handles, the main queue across threads, loops, timers and
// application events.
#include "platform/events/appevents.h"
#include "platform/events/event.h"
#include "platform/events/queue.h"
#include "platform/events/target.h"
#include "platform/events/timers.h"
#include "tests/platform/events/stress_util.h"
#include "tests/platform/events/waitcheck.h"
#include "tests/support/workers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace plat;
using ::testing::ElementsAre;

namespace {

// Every event in these tests is built in this class. kTestType is that class with kind 1, and it
// is the only type that Logger handlers accept, so a kind-2 event passes them by. kParamSeen is
// the word parameter that the worker-send test doubles.
constexpr OSType kClassTest = FourCC("TEST");
constexpr EventType kTestType{kClassTest, 1};
constexpr OSType kParamSeen = FourCC("seen");

// Each test starts from InitEventCore. TearDown shuts the core down and then hands
// SetClockForTesting an empty callable, the counterpart of the fake clocks that some tests
// install.
class EventCore : public ::testing::Test {
protected:
    void SetUp() override { InitEventCore(); }
    void TearDown() override
    {
        ShutdownEventCore();
        SetClockForTesting({});
    }

    // Runs the main loop until `quit` is called or 10 s pass (a failure, not
    // a hang).
    void RunLoopBounded()
    {
        // One-shot watchdog: the interval of 0 makes it fire once, after 10000 ms. If it fires, it
        // marks the run as timed out and ends the main loop with code 1, so a stuck loop fails the
        // test instead of hanging it.
        LoopTimerRef guard = InstallLoopTimer(10000, 0, [this](LoopTimerRef) {
            timedOut_ = true;
            QuitMainLoop(1);
        });
        RunMainLoop();
        // The guard is removed after every run, so a test that calls RunLoopBounded several times
        // (the signal loop does) never carries an earlier watchdog into a later loop.
        RemoveLoopTimer(guard);
        EXPECT_FALSE(timedOut_) << "the loop had to be ended by the watchdog";
    }

    // A handler that appends `tag` to `log` and answers `answer`.
    HandlerRef Logger(TargetRef t, std::vector<std::string>& log, std::string tag, Status answer)
    {
        // Registered only for kTestType. `log` is captured by reference, so it must outlive every
        // dispatch that reaches this handler. Tag and answer are copied. The returned handle lets
        // a test remove the handler later.
        return InstallHandler(t, {&kTestType, 1}, [&log, tag, answer](HandlerCall&, Event&) {
            log.push_back(tag);
            return answer;
        });
    }

    // Set only by the watchdog in RunLoopBounded and read right after the loop ends.
    bool timedOut_ = false;
};

// A caller polling a condition sleeps in the loop's wait: woken by a post
// or a timer, else at the bound it gave.
TEST_F(EventCore, WaitForEventsEndsOnWorkOrAtItsBound)
{
    waitcheck::WaitEndsOnWorkAndAtItsBound(true);
}

TEST(EventParams, TypedReadsAndTheirErrors)
{
    EventPtr e = Event::Create(kClassTest, 1);
    const uint32_t u = 0xDEADBEEF;
    const RectI rect{1, 2, 30, 40};
    const std::string longText(100, 'x'); // stored outside the record
    // Each Set stores a typed value under a four-char name; the reads below must name the same
    // type and ask for the stored size.
    ASSERT_EQ(e->Set(FourCC("uint"), kTypeUInt32, u), kNoErr);
    ASSERT_EQ(e->Set(FourCC("rect"), kTypeIntRect, rect), kNoErr);
    ASSERT_EQ(e->SetParam(FourCC("long"), kTypeUTF8, longText.data(), longText.size()), kNoErr);
    // SetWord stores the pointer value as a uintptr_t word.
    ASSERT_EQ(e->SetWord(FourCC("ptr "), reinterpret_cast<uintptr_t>(&rect)), kNoErr);

    struct Case {
        const char* what;
        OSType name;
        OSType type;
        size_t size;
        Status expect;
    };
    // Every read goes into a zeroed 64-byte buffer. A size that differs from the stored one is
    // refused as a wrong type, not as a missing parameter: 8 bytes asked for a 4-byte value gives
    // kErrParamWrongType. The wildcard matches any type but still checks the size. A 4-byte read
    // of a word is refused even when it names kTypeWord.
    const std::vector<Case> cases = {
        {"exact type and size", FourCC("uint"), kTypeUInt32, 4, kNoErr},
        {"wildcard type", FourCC("uint"), kTypeWildcard, 4, kNoErr},
        {"missing parameter", FourCC("nope"), kTypeUInt32, 4, kErrParamNotFound},
        {"other type", FourCC("uint"), kTypeSInt32, 4, kErrParamWrongType},
        {"other size", FourCC("uint"), kTypeUInt32, 8, kErrParamWrongType},
        {"rect", FourCC("rect"), kTypeIntRect, sizeof(RectI), kNoErr},
        {"word read as 32 bits", FourCC("ptr "), kTypeWord, 4, kErrParamWrongType},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's text, since one loop checks all seven cases.
        SCOPED_TRACE(c.what);
        uint8_t buf[64] = {};
        EXPECT_EQ(e->GetParam(c.name, c.type, buf, c.size), c.expect);
    }

    RectI got;
    ASSERT_EQ(e->Get(FourCC("rect"), kTypeIntRect, &got), kNoErr);
    EXPECT_EQ(got, rect);
    // A pointer survives the round trip in full: words are pointer-sized.
    EXPECT_EQ(e->GetWord(FourCC("ptr ")), reinterpret_cast<uintptr_t>(&rect));
    // The second argument is the fallback that GetWord returns when the name is absent.
    EXPECT_EQ(e->GetWord(FourCC("nope"), 77u), 77u);

    // A 10-byte buffer for a 100-byte value. GetParamBytes still succeeds: it fills the buffer
    // with the first 10 bytes and reports the full size in `actual` (100), so a caller can tell
    // the copy was cut short.
    char cut[10];
    size_t actual = 0;
    ASSERT_EQ(e->GetParamBytes(FourCC("long"), kTypeUTF8, cut, sizeof cut, &actual), kNoErr);
    EXPECT_EQ(actual, longText.size());
    EXPECT_EQ(std::string(cut, sizeof cut), longText.substr(0, 10));
}

TEST(EventParams, ReplaceRemoveAndManyParameters)
{
    EventPtr e = Event::Create(kClassTest, 1);
    // Adding i to the code of "p000" gives 20 distinct names, enough to push some parameters into
    // overflow records.
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(e->Set(FourCC("p000") + i, kTypeUInt32, i), kNoErr);
    EXPECT_EQ(e->ParamCount(), 20u);
    // Replacing a short value with a long one and back keeps one parameter.
    std::string big(300, 'b');
    // p003 becomes a 300-byte text and then a 4-byte number again. The count must stay at 20, so
    // each Set replaces the entry under that name rather than adding one.
    ASSERT_EQ(e->SetParam(FourCC("p000") + 3, kTypeUTF8, big.data(), big.size()), kNoErr);
    ASSERT_EQ(e->Set(FourCC("p000") + 3, kTypeUInt32, 99u), kNoErr);
    EXPECT_EQ(e->ParamCount(), 20u);
    EXPECT_EQ(e->RemoveParam(FourCC("p000") + 1), kNoErr);
    EXPECT_EQ(e->RemoveParam(FourCC("p000") + 15), kNoErr); // one of the overflow records
    // p001 is already gone, so a second removal is refused and the count is unchanged.
    EXPECT_EQ(e->RemoveParam(FourCC("p000") + 1), kErrParamNotFound);
    // 20 parameters, minus p001 and p015, leave 18.
    EXPECT_EQ(e->ParamCount(), 18u);
    for (uint32_t i = 0; i < 20; ++i) {
        uint32_t v = 0;
        Status s = e->Get(FourCC("p000") + i, kTypeUInt32, &v);
        // The removed names read as missing. Every survivor keeps its own value, and p003 holds
        // the 99 written last.
        if (i == 1 || i == 15) {
            EXPECT_EQ(s, kErrParamNotFound) << i;
        } else {
            ASSERT_EQ(s, kNoErr) << i;
            EXPECT_EQ(v, i == 3 ? 99u : i);
        }
    }
    // Setting a parameter from its own stored bytes must not read freed memory.
    ASSERT_EQ(e->SetParam(FourCC("self"), kTypeUTF8, big.data(), big.size()), kNoErr);
    std::vector<char> copy(400);
    size_t n = 0;
    // n receives the stored size, 300, which is less than the 400-byte buffer, so the whole value
    // is copied.
    e->GetParamBytes(FourCC("self"), kTypeUTF8, copy.data(), copy.size(), &n);
    EXPECT_EQ(e->SetParam(FourCC("self"), kTypeUTF8, copy.data(), n), kNoErr);
}

TEST_F(EventCore, HandlersRunNewestFirstThenStandardThenUpTheChain)
{
    // Parent chain: button, then pane, then window, then the application target.
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    TargetRef pane = CreateTarget(TargetKind::View, window);
    TargetRef button = CreateTarget(TargetKind::View, pane);
    std::vector<std::string> log;
    Logger(ApplicationTarget(), log, "app", kErrEventNotHandled);
    Logger(window, log, "window", kNoErr);
    Logger(pane, log, "pane", kErrEventNotHandled);
    Logger(button, log, "button-old", kErrEventNotHandled);
    Logger(button, log, "button-new", kErrEventNotHandled);
    // A target's standard handler runs after all its registered handlers and is not filtered by
    // event type.
    SetStandardHandler(button, [&](HandlerCall&, Event&) {
        log.push_back("button-standard");
        return kErrEventNotHandled;
    });

    EventPtr e = Event::Create(kClassTest, 1);
    // Trace: the two button handlers run newest first, then the standard handler; all three answer
    // not handled. Dispatch climbs to pane (not handled) and then to window, whose kNoErr ends it,
    // so the app handler never runs.
    EXPECT_EQ(SendEvent(*e, button), kNoErr);
    EXPECT_THAT(log, ElementsAre("button-new", "button-old", "button-standard", "pane", "window"));

    log.clear();
    // With kSendDontPropagate, dispatch stays on the button, and the button's last answer, not
    // handled, is returned.
    EXPECT_EQ(SendEvent(*e, button, kSendDontPropagate), kErrEventNotHandled);
    EXPECT_THAT(log, ElementsAre("button-new", "button-old", "button-standard"));

    // An event of another kind passes the registered handlers by; the
    // standard handler sees every event.
    log.clear();
    EventPtr other = Event::Create(kClassTest, 2);
    // A kind-2 event reaches only the standard handler. Nothing handles it, so the send answers
    // not handled.
    EXPECT_EQ(SendEvent(*other, button), kErrEventNotHandled);
    EXPECT_THAT(log, ElementsAre("button-standard"));
}

TEST_F(EventCore, CallNextRunsTheRestOfTheTargetFirst)
{
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    TargetRef view = CreateTarget(TargetKind::View, window);
    std::vector<std::string> log;
    Logger(window, log, "window", kNoErr);
    Logger(view, log, "lower", kErrEventNotHandled);
    // Installed after "lower", so it runs first. CallNext runs the rest of the view's chain right
    // away. A second CallNext finds nothing left and answers not handled.
    InstallHandler(view, {&kTestType, 1}, [&](HandlerCall& call, Event& e) {
        log.push_back("upper-before");
        Status s = call.CallNext(e);
        log.push_back("upper-after " + std::to_string(s));
        EXPECT_EQ(call.CallNext(e), kErrEventNotHandled); // only once
        return kErrEventNotHandled;
    });
    EventPtr e = Event::Create(kClassTest, 1);
    // The chain of the view ends with the handler that called CallNext; the
    // answer "not handled" then climbs to the window.
    EXPECT_EQ(SendEvent(*e, view), kNoErr);
    // The number in the log is the status CallNext returned, which is the lower handler's answer.
    // The outer handler's own not-handled answer lets dispatch climb to the window.
    EXPECT_THAT(log, ElementsAre("upper-before", "lower", "upper-after -9874", "window"));
}

TEST_F(EventCore, HandlerStatusOtherThanNotHandledStopsTheChain)
{
    TargetRef view = CreateTarget(TargetKind::View, ApplicationTarget());
    std::vector<std::string> log;
    Logger(ApplicationTarget(), log, "app", kNoErr);
    // -50 is just some status other than kErrEventNotHandled. Any such status, even an error, ends
    // dispatch and is returned as it stands, so the app handler never runs.
    Logger(view, log, "refuses", -50);
    EventPtr e = Event::Create(kClassTest, 1);
    EXPECT_EQ(SendEvent(*e, view), -50);
    EXPECT_THAT(log, ElementsAre("refuses"));
}

TEST_F(EventCore, HandlersRemovedOrAddedDuringDispatch)
{
    TargetRef view = CreateTarget(TargetKind::View, ApplicationTarget());
    std::vector<std::string> log;
    HandlerRef lower = Logger(view, log, "lower", kErrEventNotHandled);
    HandlerRef self = nullptr;
    // `self` is assigned once InstallHandler returns. The lambda captures it by reference, so it
    // reads the real handle when it runs.
    self = InstallHandler(view, {&kTestType, 1}, [&](HandlerCall&, Event&) {
        log.push_back("self");
        EXPECT_EQ(RemoveHandler(self), kNoErr);  // itself
        EXPECT_EQ(RemoveHandler(lower), kNoErr); // one that has not run yet
        // Added during dispatch, so it joins the view's chain only for the next event.
        Logger(view, log, "added", kErrEventNotHandled); // waits for the next event
        return kErrEventNotHandled;
    });
    EventPtr e = Event::Create(kClassTest, 1);
    EXPECT_EQ(SendEvent(*e, view), kErrEventNotHandled);
    EXPECT_THAT(log, ElementsAre("self"));
    log.clear();
    EXPECT_EQ(SendEvent(*e, view), kErrEventNotHandled);
    EXPECT_THAT(log, ElementsAre("added"));
    // A handler that removed itself is stale, and its handle answers with the same code as a
    // destroyed target.
    EXPECT_EQ(RemoveHandler(self), kErrTargetGone);
}

TEST_F(EventCore, StaleHandlesAreDetectedAndNeverReused)
{
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    TargetRef view = CreateTarget(TargetKind::View, window);
    int calls = 0;
    HandlerRef h = InstallHandler(view, {&kTestType, 1}, [&](HandlerCall&, Event&) {
        ++calls;
        return kNoErr;
    });
    // Destroying the view also invalidates the handler `h` installed on it.
    ASSERT_EQ(DestroyTarget(view), kNoErr);

    EventPtr e = Event::Create(kClassTest, 1);
    EXPECT_FALSE(IsTargetAlive(view));
    EXPECT_EQ(SendEvent(*e, view), kErrTargetGone);
    EXPECT_EQ(DestroyTarget(view), kErrTargetGone);
    EXPECT_EQ(InstallHandler(view, {&kTestType, 1}, [](HandlerCall&, Event&) { return kNoErr; }), nullptr);
    EXPECT_EQ(RemoveHandler(h), kErrTargetGone);
    EXPECT_EQ(SetTargetProperty(view, FourCC("VLMT"), FourCC("This"), "x", 1), kErrTargetGone);
    EXPECT_EQ(GetTargetParent(view), nullptr);
    // Posting to a stale target is accepted; the event is dropped at delivery, so the handler
    // count stays 0.
    EXPECT_EQ(PostEvent(e, view), kNoErr); // dropped at delivery, not an error to post
    DispatchPending(10);
    EXPECT_EQ(calls, 0);

    // New targets never get an old number back.
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(CreateTarget(TargetKind::View, window), view);
    // Garbage that was never a handle is just as harmless.
    EXPECT_FALSE(IsTargetAlive(reinterpret_cast<TargetRef>(uintptr_t{0x12345678})));
}

TEST_F(EventCore, TargetDestroyedByItsOwnHandlerStopsTheClimb)
{
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    TargetRef view = CreateTarget(TargetKind::View, window);
    std::vector<std::string> log;
    Logger(window, log, "window", kNoErr);
    Logger(view, log, "lower", kNoErr);
    // Installed last, so it runs first. It destroys its own target, after which neither "lower"
    // nor the window runs, even though both would handle the event. The not-handled answer becomes
    // the result.
    InstallHandler(view, {&kTestType, 1}, [&](HandlerCall&, Event&) {
        log.push_back("closer");
        DestroyTarget(view);
        EXPECT_FALSE(IsTargetAlive(view));
        return kErrEventNotHandled;
    });
    EventPtr e = Event::Create(kClassTest, 1);
    EXPECT_EQ(SendEvent(*e, view), kErrEventNotHandled);
    EXPECT_THAT(log, ElementsAre("closer"));
    EXPECT_TRUE(IsTargetAlive(window));
}

TEST_F(EventCore, ParentLoopsAreRefused)
{
    TargetRef a = CreateTarget(TargetKind::View, ApplicationTarget());
    TargetRef b = CreateTarget(TargetKind::View, a);
    // b is a's child, so making b the parent of a would close a loop; a parent of itself is
    // refused the same way. After both refusals a's parent is unchanged.
    EXPECT_EQ(SetTargetParent(a, b), kErrBadArgument);
    EXPECT_EQ(SetTargetParent(a, a), kErrBadArgument);
    EXPECT_EQ(GetTargetParent(a), ApplicationTarget());
}

TEST_F(EventCore, PropertiesByCreatorAndTag)
{
    TargetRef w = CreateTarget(TargetKind::Window, ApplicationTarget());
    const uintptr_t self = reinterpret_cast<uintptr_t>(this);
    // Properties are keyed by a creator and tag pair. This one stores the bytes of the fixture's
    // address.
    ASSERT_EQ(SetTargetProperty(w, FourCC("VLMT"), FourCC("This"), &self, sizeof self), kNoErr);
    ASSERT_EQ(SetTargetProperty(w, FourCC("VLMT"), FourCC("HLPI"), "help", 5), kNoErr);
    uintptr_t got = 0;
    size_t size = 0;
    ASSERT_EQ(GetTargetProperty(w, FourCC("VLMT"), FourCC("This"), &got, sizeof got, &size), kNoErr);
    EXPECT_EQ(got, self);
    EXPECT_EQ(size, sizeof self);
    // Same tag under another creator: not found, so the lookup uses both keys.
    EXPECT_EQ(GetTargetProperty(w, FourCC("othr"), FourCC("This"), &got, sizeof got), kErrParamNotFound);
    char text[3];
    // The value is "help" plus its terminating NUL, 5 bytes, into a 3-byte buffer. The call
    // succeeds with "hel" copied and size reporting 5.
    ASSERT_EQ(GetTargetProperty(w, FourCC("VLMT"), FourCC("HLPI"), text, sizeof text, &size), kNoErr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(text, 3), "hel");
    EXPECT_EQ(RemoveTargetProperty(w, FourCC("VLMT"), FourCC("HLPI")), kNoErr);
    // The property is already removed, so the second removal is not found.
    EXPECT_EQ(RemoveTargetProperty(w, FourCC("VLMT"), FourCC("HLPI")), kErrParamNotFound);
}

TEST_F(EventCore, ProbeAnswersFromAnyThreadWithoutRunningHandlers)
{
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    TargetRef view = CreateTarget(TargetKind::View, window);
    const EventType msg{kEventClassToolkit, kEventToolkitMessage};
    bool ran = false;
    HandlerRef h = InstallHandler(window, {&msg, 1}, [&](HandlerCall&, Event&) {
        ran = true;
        return kNoErr;
    });
    // From another thread: the window has a handler (true); the view alone has none (false); with
    // the last argument true the probe also consults the view's ancestors and finds the window's
    // handler (true); kind 1025 has none anywhere (false). No handler runs during a probe.
    std::array<bool, 4> answers{};
    std::thread worker([&] {
        answers[0] = TargetHandles(window, kEventClassToolkit, kEventToolkitMessage, false);
        answers[1] = TargetHandles(view, kEventClassToolkit, kEventToolkitMessage, false);
        answers[2] = TargetHandles(view, kEventClassToolkit, kEventToolkitMessage, true);
        answers[3] = TargetHandles(view, kEventClassToolkit, 1025, true);
    });
    worker.join();
    EXPECT_THAT(answers, ElementsAre(true, false, true, false));
    EXPECT_FALSE(ran);
    RemoveHandler(h);
    // Once the handler is removed, and again once the view is destroyed, the probe answers false
    // instead of failing.
    EXPECT_FALSE(TargetHandles(view, kEventClassToolkit, kEventToolkitMessage, true));
    DestroyTarget(view);
    EXPECT_FALSE(TargetHandles(view, kEventClassToolkit, kEventToolkitMessage, true));
}

TEST_F(EventCore, PostsFromEightThreadsKeepEachSendersOrder)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    // 8 senders post 16000 events in all. The last two lambdas let the helper run and end modal
    // loop 1 while it drains them. Every event must arrive, in each sender's own order, with no
    // failed sends.
    stress::Result r = stress::Run(t, 8, 8 * 2000, 1 << 30, [] { RunModalLoop(1); }, [] { QuitModalLoop(1); });
    EXPECT_FALSE(r.watchdogFired);
    EXPECT_FALSE(r.sendersStuck);
    EXPECT_EQ(r.received, 8 * 2000);
    EXPECT_EQ(r.orderErrors, 0);
    EXPECT_EQ(r.sendErrors, 0);
}

TEST_F(EventCore, SendFromWorkerRunsOnMainThreadAndReturnsItsAnswer)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    std::thread::id ranOn;
    // Doubles the worker's 21 to 42 in the same event object. The worker reads it back once
    // SendEvent returns, so the handler finishes before the send does. The -42 answer becomes the
    // send's status.
    InstallHandler(t, {&kTestType, 1}, [&](HandlerCall&, Event& e) {
        ranOn = std::this_thread::get_id();
        e.SetWord(kParamSeen, e.GetWord(kParamSeen) * 2);
        return -42;
    });
    Status status = 0;
    uintptr_t answer = 0;
    // The worker blocks in SendEvent until the main thread serves it inside RunLoopBounded, then
    // ends that loop itself from the worker thread.
    testutil::WORKER worker([&] {
        EventPtr e = Event::Create(kClassTest, 1);
        e->SetWord(kParamSeen, 21);
        status = SendEvent(*e, t, 0, testutil::kWorkerSendMs);
        answer = e->GetWord(kParamSeen);
        QuitMainLoop();
    });
    RunLoopBounded();
    EXPECT_TRUE(worker.Join());
    // The handler ran on the test's main thread, not on the worker that sent the event.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(status, -42);
    EXPECT_EQ(answer, 42u);
}

TEST_F(EventCore, WaitingSendersAreAlwaysReleased)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    // No parent and no handlers, so anything sent here ends unhandled. `dead` is destroyed before
    // any use.
    TargetRef unhandled = CreateTarget(TargetKind::Window, nullptr);
    TargetRef dead = CreateTarget(TargetKind::Window, nullptr);
    DestroyTarget(dead);

    // Already gone: answered at once, without any loop running.
    EventPtr e = Event::Create(kClassTest, 1);
    Status s = 0;
    // A send to a target already gone returns at once from another thread, though no loop runs.
    std::thread([&] { s = SendEvent(*e, dead); }).join();
    EXPECT_EQ(s, kErrTargetGone);

    // Gone while queued, nobody handles it, and a time-out.
    std::atomic<int> queued{0};
    Status goneWhileQueued = 0, nobody = 0, timedOut = 0;
    testutil::WORKER a([&] {
        EventPtr ev = Event::Create(kClassTest, 1);
        queued++;
        goneWhileQueued = SendEvent(*ev, t, 0, testutil::kWorkerSendMs);
    });
    testutil::WORKER b([&] {
        EventPtr ev = Event::Create(kClassTest, 1);
        queued++;
        nobody = SendEvent(*ev, unhandled, 0, testutil::kWorkerSendMs);
    });
    std::thread c([&] {
        EventPtr ev = Event::Create(kClassTest, 1);
        // A 50 ms limit. Nothing serves the queue while this thread runs, so only its own time-out
        // can release it.
        timedOut = SendEvent(*ev, unhandled, 0, 50);
    });
    c.join(); // nobody serves the queue yet: it must give up on its own
    EXPECT_EQ(timedOut, kErrTimedOut);
    // The sends of a and b must both be queued before t is destroyed, or a could find t gone
    // before queuing.
    EXPECT_TRUE(testutil::WaitUntil([] { return PendingCount() >= 2; }));
    DestroyTarget(t);
    // At delivery, a's target has gone (kErrTargetGone). b's target has no handlers and no parent
    // to climb to (kErrEventNotHandled).
    DispatchPending(100);
    EXPECT_TRUE(a.Join());
    EXPECT_TRUE(b.Join());
    EXPECT_EQ(goneWhileQueued, kErrTargetGone);
    EXPECT_EQ(nobody, kErrEventNotHandled);
}

TEST_F(EventCore, ShutdownReleasesSendersStillQueued)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    Status s = 0;
    Status task = 0;
    std::thread worker([&] {
        EventPtr e = Event::Create(kClassTest, 1);
        s = SendEvent(*e, t, 0, testutil::kWorkerSendMs);
    });
    // RunTaskAndWait also queues work and blocks its caller until the work is served.
    std::thread worker2([&] { task = RunTaskAndWait([] {}, testutil::kWorkerSendMs); });
    EXPECT_TRUE(testutil::WaitUntil([] { return PendingCount() >= 2; }));
    // Both waiters are still queued, so the shutdown answers each of them with kErrQueueClosed.
    ShutdownEventCore();
    worker.join(); // the shut-down releases both (or their time-outs do)
    worker2.join();
    EXPECT_EQ(s, kErrQueueClosed);
    EXPECT_EQ(task, kErrQueueClosed);
    // After shut-down nothing queues and nothing waits.
    EventPtr e = Event::Create(kClassTest, 1);
    // After the shutdown, a send from another thread returns an error at once instead of waiting.
    std::thread([&] { s = SendEvent(*e, t); }).join();
    EXPECT_NE(s, kNoErr);
    // The core is started again so that TearDown shuts down an initialised core, as in every other
    // test.
    InitEventCore();
}

TEST_F(EventCore, CompletionIsCalledExactlyOnce)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    InstallHandler(t, {&kTestType, 1}, [](HandlerCall&, Event&) { return kNoErr; });
    std::vector<Status> answers;
    auto record = [&](Status s) { answers.push_back(s); };
    // Three completions, one per post, in post order: the handled kind 1 gives kNoErr; kind 2 has
    // no handler, so not handled; handle 1 never named a target, so target gone.
    PostEventWithCompletion(Event::Create(kClassTest, 1), t, 0, record);
    PostEventWithCompletion(Event::Create(kClassTest, 2), t, 0, record);
    PostEventWithCompletion(Event::Create(kClassTest, 1), reinterpret_cast<TargetRef>(uintptr_t{1}), 0, record);
    DispatchPending(100);
    EXPECT_THAT(answers, ElementsAre(kNoErr, kErrEventNotHandled, kErrTargetGone));
}

TEST_F(EventCore, SendIsServedInsideANestedModalLoop)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    int depthSeen = 0;
    InstallHandler(t, {&kTestType, 1}, [&](HandlerCall&, Event&) {
        // LoopDepth counts the main loop as 1 and each modal loop inside it as one more, so a send
        // served inside the modal loop sees 2.
        depthSeen = LoopDepth();
        return kNoErr;
    });
    // A posted event opens a modal loop from inside its handler; the worker's
    // send must still be served while that handler has not returned.
    const EventType open{kClassTest, 9};
    // While this handler has not returned, its modal loop 77 must serve the worker's blocking
    // send. The worker then posts a task to quit that loop. After the join, the main loop is
    // ended.
    InstallHandler(t, {&open, 1}, [&](HandlerCall&, Event&) {
        std::thread worker([&] {
            EventPtr e = Event::Create(kClassTest, 1);
            EXPECT_EQ(SendEvent(*e, t), kNoErr);
            PostTask([] { QuitModalLoop(77); });
        });
        RunModalLoop(77);
        worker.join();
        QuitMainLoop();
        return kNoErr;
    });
    PostEvent(Event::Create(kClassTest, 9), t);
    RunLoopBounded();
    EXPECT_EQ(depthSeen, 2);
}

TEST_F(EventCore, TimersFireInOrderWithoutCatchingUp)
{
    // Fake clock in ms: timers see only this value, so each FireDueTimers below fires exactly what
    // is due at `now`.
    uint64_t now = 1000;
    SetClockForTesting([&] { return now; });
    std::vector<std::string> log;
    // "fast" is first due at 1010 and repeats every 10 ms. "once" has interval 0, so it fires a
    // single time at 1025.
    LoopTimerRef fast = InstallLoopTimer(10, 10, [&](LoopTimerRef) { log.push_back("fast"); });
    InstallLoopTimer(25, 0, [&](LoopTimerRef) { log.push_back("once"); });
    EXPECT_EQ(MsUntilNextTimer(), 10);
    // At 1000 nothing is due.
    EXPECT_EQ(FireDueTimers(), 0);
    now += 10;
    // At 1010 only "fast" is due; it next falls due at 1020.
    EXPECT_EQ(FireDueTimers(), 1);
    // Late by 100 ms: each timer fires once, and the next one counts from now.
    now += 100;
    // At 1110, "fast" (due 1020) and "once" (due 1025) fire one time each, not once per missed
    // period. "fast" is rescheduled to 1120, 10 ms from now, and "once" is gone.
    EXPECT_EQ(FireDueTimers(), 2);
    EXPECT_EQ(MsUntilNextTimer(), 10);
    now += 10;
    EXPECT_EQ(FireDueTimers(), 1);
    EXPECT_THAT(log, ElementsAre("fast", "fast", "once", "fast"));
    EXPECT_EQ(RemoveLoopTimer(fast), kNoErr);
    EXPECT_EQ(RemoveLoopTimer(fast), kErrTargetGone);
    // -1 means no timer is installed.
    EXPECT_EQ(MsUntilNextTimer(), -1);
}

TEST_F(EventCore, ATimerRemovedByAnotherInTheSameRoundDoesNotFire)
{
    uint64_t now = 0;
    SetClockForTesting([&] { return now; });
    int secondFired = 0;
    LoopTimerRef second = nullptr;
    // Both timers fall due at 5. At 10 this one runs first, removes the second before it can fire
    // and then removes itself, so only one timer fires and none remain.
    InstallLoopTimer(5, 5, [&](LoopTimerRef self) {
        RemoveLoopTimer(second);
        RemoveLoopTimer(self);
    });
    second = InstallLoopTimer(5, 5, [&](LoopTimerRef) { ++secondFired; });
    now = 10;
    EXPECT_EQ(FireDueTimers(), 1);
    EXPECT_EQ(secondFired, 0);
    EXPECT_EQ(MsUntilNextTimer(), -1);
}

// The pattern of the toolkit's window timers: a poll posts ticks stamped
// with the low 32 bits of the clock; the receiver drops a tick whose timer
// was stopped meanwhile or that is too old, comparing stamps modulo 2^32.
TEST_F(EventCore, TicksOfAStoppedTimerAreDroppedAndStampsSurviveTheWrap)
{
    // Start just before the low 32 bits wrap (49.7 days of uptime).
    uint64_t now = 0xFFFFFFFFull - 30;
    SetClockForTesting([&] { return now; });
    TargetRef window = CreateTarget(TargetKind::Window, ApplicationTarget());
    const EventType tick{kEventClassToolkit, kEventToolkitMessage};
    const uint32_t interval = 20;
    std::vector<uint32_t> accepted;
    int dropped = 0;
    LoopTimerRef timer = nullptr;
    InstallHandler(window, {&tick, 1}, [&](HandlerCall&, Event& e) {
        uint32_t stamp = 0;
        e.Get(kParamTickStamp, kTypeUInt32, &stamp);
        // A tick counts only while its timer exists and its age is at most 60 ms (3 intervals).
        // The age is taken modulo 2^32, so stamps from before the wrap stay comparable.
        if (!IsLoopTimerInstalled(timer) || StampAge(stamp, NowMs()) > 3 * interval)
            ++dropped;
        else
            accepted.push_back(stamp);
        return kNoErr;
    });
    // A 20 ms repeating poll. Each tick is stamped with TickStamp() when it is posted.
    timer = InstallLoopTimer(interval, interval, [&](LoopTimerRef) {
        EventPtr e = Event::Create(kEventClassToolkit, kEventToolkitMessage);
        e->Set(kParamTickStamp, kTypeUInt32, TickStamp());
        PostEvent(e, window);
    });
    // The clock starts 31 ms below 2^32. The first stamp is 0xFFFFFFF5 (2^32 - 11) and the second
    // is 9, after the wrap. Dispatch happens at the same fake time, so every age is 0.
    for (int i = 0; i < 5; ++i) { // crosses 2^32 ms on the way
        now += interval;
        FireDueTimers();
        DispatchPending(10);
    }
    EXPECT_EQ(accepted.size(), 5u);
    EXPECT_EQ(dropped, 0);
    EXPECT_LT(accepted.back(), accepted.front()); // the stamps did wrap

    // A tick queued, then its timer stopped before delivery: dropped.
    now += interval;
    FireDueTimers();
    // The tick is already queued when its timer is removed, so the handler finds the timer gone
    // and drops it.
    RemoveLoopTimer(timer);
    DispatchPending(10);
    EXPECT_EQ(dropped, 1);
    // Worked example: the low 32 bits of 0x100000010 are 0x10, and 0x10 - 0xFFFFFFF0 modulo 2^32
    // is 0x20 (32 ms).
    EXPECT_EQ(StampAge(0xFFFFFFF0u, 0x100000010ull), 0x20u);
}

TEST_F(EventCore, ATimerDoesNotFireInsideItsOwnNestedLoop)
{
    int depth = 0, maxDepth = 0, fired = 0;
    LoopTimerRef quitter = nullptr;
    // A 1 ms repeating timer. On its first fire it runs modal loop 5 for about 30 ms and stays due
    // throughout, but it is not called again inside its own call (maxDepth stays 1). On its second
    // fire it removes itself and ends the main loop.
    InstallLoopTimer(1, 1, [&](LoopTimerRef self) {
        ++fired;
        maxDepth = std::max(maxDepth, ++depth);
        if (fired == 1) {
            // Runs a modal loop for a while; this timer stays due all along.
            quitter = InstallLoopTimer(30, 0, [](LoopTimerRef) { QuitModalLoop(5); });
            RunModalLoop(5);
        } else {
            RemoveLoopTimer(self);
            QuitMainLoop();
        }
        --depth;
    });
    RunLoopBounded();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(fired, 2);
    // The one-shot quitter fired and is no longer installed.
    EXPECT_FALSE(IsLoopTimerInstalled(quitter));
}

TEST_F(EventCore, LoopTimersRunInsideTheBuiltinLoop)
{
    int ticks = 0;
    // Here the timer is driven by the real clock inside RunMainLoop, not by FireDueTimers.
    InstallLoopTimer(1, 1, [&](LoopTimerRef self) {
        if (++ticks == 5) {
            RemoveLoopTimer(self);
            QuitMainLoop();
        }
    });
    RunLoopBounded();
    EXPECT_EQ(ticks, 5);
}

TEST_F(EventCore, OpenDocumentsArriveWithTheirItemsInOrder)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    // Each app event is recorded as its four-char id as text plus its items.
    SetAppEventHandler([&](OSType id, const std::vector<std::string>& items) {
        got.emplace_back(FourCCText(id), items);
        return kNoErr;
    });
    InjectAppEvent(kAppEventOpenDocuments, {"/tmp/a.qor", "/tmp/b c.qrx", "/tmp/ü.txt"});
    // An empty launch list becomes "oapp" with no items.
    InjectLaunchEvents({});
    // This one launch list becomes two events: "odoc" with the plain items, then "GURL" with the
    // ssh and telnet ones. "notaurl:/x" stays with the documents.
    InjectLaunchEvents({"/home/u/x.qor", "ssh://host:22", "telnet://h", "rel/path", "notaurl:/x"});
    DispatchPending(100);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, "odoc");
    EXPECT_THAT(got[0].second, ElementsAre("/tmp/a.qor", "/tmp/b c.qrx", "/tmp/ü.txt"));
    EXPECT_EQ(got[1].first, "oapp");
    EXPECT_TRUE(got[1].second.empty());
    EXPECT_EQ(got[2].first, "odoc");
    EXPECT_THAT(got[2].second, ElementsAre("/home/u/x.qor", "rel/path", "notaurl:/x"));
    EXPECT_EQ(got[3].first, "GURL");
    EXPECT_THAT(got[3].second, ElementsAre("ssh://host:22", "telnet://h"));
}

TEST_F(EventCore, QuitDeclinedByTheHandlerKeepsTheLoopRunning)
{
    int quits = 0;
    bool laterRan = false;
    // The first quit is declined, and its completion gets kErrAppEventNotHandled. The posted task
    // then runs, and RequestQuit brings a second quit, which ends the loop.
    SetAppEventHandler([&](OSType id, const std::vector<std::string>&) {
        if (id != kAppEventQuit)
            return kErrAppEventNotHandled;
        ++quits;
        if (quits == 1)
            return kErrAppEventNotHandled; // refuses: the loop goes on
        QuitMainLoop(5);                   // agrees
        return kNoErr;
    });
    Status firstAnswer = 0;
    InjectAppEvent(kAppEventQuit, {}, [&](Status s) { firstAnswer = s; });
    PostTask([&] {
        laterRan = true;
        RequestQuit();
    });
    RunLoopBounded();
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(firstAnswer, kErrAppEventNotHandled);
}

TEST_F(EventCore, QuitWithoutAHandlerEndsTheLoop)
{
    Status answer = 1;
    // No app handler is set, so the open event is answered not handled, and RequestQuit ends the
    // loop unopposed.
    InjectAppEvent(kAppEventOpen, {}, [&](Status s) { answer = s; });
    RequestQuit();
    RunLoopBounded();
    EXPECT_EQ(answer, kErrAppEventNotHandled);
}

TEST_F(EventCore, SigtermAndSighupBecomeATerminateEvent)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Installed and removed in each round, so each signal starts from a fresh install.
        ASSERT_TRUE(InstallTerminationHandler());
        std::vector<std::string> got;
        SetAppEventHandler([&](OSType id, const std::vector<std::string>& items) {
            got.push_back(FourCCText(id));
            got.insert(got.end(), items.begin(), items.end());
            QuitMainLoop();
            return kNoErr;
        });
        // The handler turns the signal into a "term" app event whose single item names the signal.
        // The loop then delivers it to the app handler, which ends the loop.
        ASSERT_EQ(raise(sig), 0);
        RunLoopBounded();
        RemoveTerminationHandler();
        EXPECT_THAT(got, ElementsAre("term", sig == SIGTERM ? "SIGTERM" : "SIGHUP"));
    }
}

// A child forked while the handler is installed keeps it until it resets
// its signals or execs (a shell being started when its terminal is hung up
// at once). Its hang-up is its own: the child ends by the signal and the
// program sees nothing.
TEST_F(EventCore, AHangUpOfAForkedChildIsNotTheProgramsOwn)
{
    ASSERT_TRUE(InstallTerminationHandler());
    std::vector<std::string> got;
    SetAppEventHandler([&](OSType id, const std::vector<std::string>&) {
        got.push_back(FourCCText(id));
        return kNoErr;
    });
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child runs with the inherited handler; the expected result is that SIGHUP ends it
        // directly.
        raise(SIGHUP);
        _exit(0);
    }
    int status = 0;
    pid_t reaped = -1;
    // Polls for up to 1000 × 10 ms. A child not reaped by then is killed and reaped, so no child
    // outlives the test.
    for (int i = 0; i < 1000 && reaped != pid; ++i) {
        reaped = waitpid(pid, &status, WNOHANG);
        if (reaped != pid)
            usleep(10 * 1000);
    }
    if (reaped != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Anything the child had posted would arrive before this quit.
    InstallLoopTimer(200, 0, [](LoopTimerRef) { QuitMainLoop(); });
    RunLoopBounded();
    RemoveTerminationHandler();
    EXPECT_EQ(reaped, pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    EXPECT_TRUE(got.empty());
}

// Whether the child ends within ms (its wait status in *status); one that
// does not is killed.
bool EndsWithin(pid_t pid, int ms, int* status)
{
    // ms/10 polls 10 ms apart, for example 500 polls for 5000 ms. On false the child has been
    // killed and reaped, and *status holds that end.
    for (int i = 0; i < ms / 10; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

// A program whose main thread is stuck cannot answer the terminate event;
// a second SIGTERM must still end it. Without a running core the first one
// does. Each case runs in a child process.
TEST(Termination, SigtermStillEndsAProgramThatCannotAnswer)
{
    struct Case {
        const char* what;
        bool coreRunning;
        int signalsToEnd;
    };
    const Case cases[] = {{"core running, main thread stuck", true, 2}, {"no event core", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ready[2];
        // The child writes one byte once its handler is installed. The parent reads it before
        // signalling, so no SIGTERM arrives before the install.
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.coreRunning)
                InitEventCore();
            if (!InstallTerminationHandler())
                _exit(3);
            ssize_t ignored = write(ready[1], "r", 1);
            (void)ignored;
            // About 10 s of sleep without any loop, so no terminate event can be answered.
            for (int i = 0; i < 100; ++i) // never runs a loop: "stuck"
                usleep(100 * 1000);
            _exit(0);
        }
        close(ready[1]);
        char b = 0;
        ASSERT_EQ(read(ready[0], &b, 1), 1);
        close(ready[0]);
        int status = 0;
        // Before each later SIGTERM, the parent waits 300 ms and checks the child is still alive
        // (waitpid WNOHANG returns 0). This proves the earlier signal alone did not end it.
        for (int n = 1; n <= c.signalsToEnd; ++n) {
            if (n > 1) {
                usleep(300 * 1000);
                ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended by an earlier SIGTERM";
            }
            kill(pid, SIGTERM);
        }
        if (!EndsWithin(pid, 5000, &status))
            FAIL() << "SIGTERM did not end the child";
        // Either way, SIGTERM itself must end the child, not a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
}

// While the program ends on the first signal, further ones (a desktop
// sends SIGHUP and SIGTERM) do not cut the end short.
TEST(Termination, RepeatedSignalsWhileEndingAreIgnored)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InitEventCore();
        if (!InstallTerminationHandler())
            _exit(3);
        // Accepting the terminate event starts a one-second end; the child then exits with the
        // loop's result, 7.
        SetAppEventHandler([&](OSType id, const std::vector<std::string>&) {
            if (id != kAppEventTerminate)
                return kErrAppEventNotHandled;
            // The end takes a while: the loop goes on for a second.
            InstallLoopTimer(1000, 0, [](LoopTimerRef) { QuitMainLoop(7); });
            return kNoErr;
        });
        // The ready byte is written from a posted task, so it arrives only once the main loop is
        // running.
        PostTask([&] {
            ssize_t ignored = write(ready[1], "r", 1);
            (void)ignored;
        });
        _exit(RunMainLoop());
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    // The three signals fall within the one-second end. Any of them cutting it short would show as
    // a death by signal instead of exit code 7.
    kill(pid, SIGTERM);
    usleep(300 * 1000);
    kill(pid, SIGHUP);
    usleep(100 * 1000);
    kill(pid, SIGTERM);
    int status = 0;
    if (!EndsWithin(pid, 5000, &status))
        FAIL() << "the child did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a repeated signal";
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(EventCore, MainThreadOperationsAreRefusedElsewhere)
{
    TargetRef t = CreateTarget(TargetKind::Window, ApplicationTarget());
    Status s = 0;
    // Starts as t, so nullptr afterwards shows the worker's CreateTarget really returned nullptr.
    TargetRef created = t;
    std::thread([&] {
        created = CreateTarget(TargetKind::View, t);
        s = DestroyTarget(t);
    }).join();
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(s, kErrWrongThread);
    // The refused destroy left t alive.
    EXPECT_TRUE(IsTargetAlive(t));
}

} // namespace
