// Test input: mouse and keys entered where the window system enters them
// reach our targets through the event filter.
#include "platform/events/keys.h"
#include "platform/events/testinput.h"
#include "tests/platform/events/qt_fixture.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QLineEdit>

using namespace plat;
using qtfix::kKeyTypes;
using qtfix::QtTest;
using ::testing::ElementsAre;

namespace ti = plat::testinput;

namespace {

// The window handler installed in SetUp records only these four mouse kinds, so the tests see
// presses, releases, drags and wheel turns and nothing else.
constexpr EventType kMouseTypes[] = {{kEventClassMouse, kEventMouseDown},
                                     {kEventClassMouse, kEventMouseUp},
                                     {kEventClassMouse, kEventMouseDragged},
                                     {kEventClassMouse, kEventMouseWheel}};

// One mouse event as the window handler copied it out of the event's parameters; the tests check
// these copies after the input calls return.
struct Mouse {
    uint32_t kind = 0, button = 0, clicks = 0, mods = 0;
    // axis starts at -1 and is overwritten only when the event has a wheel-axis parameter, so a
    // press or release can be told apart from a wheel event on axis 0.
    int32_t axis = -1, delta = 0;
    // inView is relative to the pane and inWindow to the window, so a press at (5, 7) in pane a,
    // which starts at (40, 30), reads (45, 37) in the window.
    PointF inView, inWindow;
    ViewRef view = nullptr;
};

class InputTest : public QtTest {
protected:
    // A window with two panes side by side: a at (40, 30), b at (150, 30),
    // each 100 x 100.
    void SetUp() override
    {
        win = MakeWindow();
        // Rectangles are left, top, right, bottom, so b begins 10 past a's right edge at 140;
        // window x 170 lies inside b.
        a = CreateUserPane(WindowContentView(win), {40, 30, 140, 130}, {FourCC("PANE"), 1});
        b = CreateUserPane(WindowContentView(win), {150, 30, 250, 130}, {FourCC("PANE"), 2});
        // The handler sits on the window target, not on a pane, so it sees events for both panes.
        // It returns kErrEventNotHandled, so it only records what it sees.
        InstallHandler(WindowTarget(win), kMouseTypes, [this](HandlerCall&, Event& e) {
            Mouse m;
            m.kind = e.Kind();
            e.Get(kParamMouseButton, kTypeUInt32, &m.button);
            e.Get(kParamClickCount, kTypeUInt32, &m.clicks);
            e.Get(kParamKeyModifiers, kTypeUInt32, &m.mods);
            e.Get(kParamMouseInView, kTypePoint, &m.inView);
            e.Get(kParamMouseInWindow, kTypePoint, &m.inWindow);
            e.Get(kParamDirectObject, kTypeView, &m.view);
            uint32_t axis = 0;
            // The axis is read into a temporary and copied only on kNoErr, which keeps the -1
            // default when the parameter is missing.
            if (e.Get(kParamWheelAxis, kTypeUInt32, &axis) == kNoErr)
                m.axis = static_cast<int32_t>(axis);
            e.Get(kParamWheelDelta, kTypeSInt32, &m.delta);
            mouse.push_back(m);
            return kErrEventNotHandled;
        });
    }

    // Returns the recorded kinds in arrival order, so a sequence check does not have to compare
    // whole Mouse records.
    std::vector<uint32_t> Kinds() const
    {
        std::vector<uint32_t> k;
        for (const Mouse& m : mouse)
            k.push_back(m.kind);
        return k;
    }

    WindowRef win = nullptr;
    ViewRef a = nullptr;
    ViewRef b = nullptr;
    std::vector<Mouse> mouse;
};

TEST_F(InputTest, ClicksAndDoubleClicksCarryPositionsButtonsAndCounts)
{
    ASSERT_EQ(ti::Click(a, {5, 7}, ti::Button::Left, kModShift), kNoErr);
    // A single Click is exactly two events: a press followed by a release.
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].kind, kEventMouseDown);
    EXPECT_EQ(mouse[0].view, a);
    // The left button reports 1; the right-button click below reports 2.
    EXPECT_EQ(mouse[0].button, 1u);
    EXPECT_EQ(mouse[0].clicks, 1u);
    EXPECT_EQ(mouse[0].mods & kModShift, kModShift);
    EXPECT_DOUBLE_EQ(mouse[0].inView.x, 5);
    EXPECT_DOUBLE_EQ(mouse[0].inView.y, 7);
    EXPECT_DOUBLE_EQ(mouse[0].inWindow.x, 45);
    EXPECT_DOUBLE_EQ(mouse[0].inWindow.y, 37);
    EXPECT_EQ(mouse[1].kind, kEventMouseUp);

    // Two clicks in a row are two single clicks; DoubleClick is one double.
    mouse.clear();
    ti::Click(b, {5, 5}, ti::Button::Right);
    ti::DoubleClick(b, {5, 5});
    // Each press is encoded as button * 10 + clicks. The right click gives 21, and DoubleClick's
    // two left presses give 11 and then 12. The earlier click at the same spot does not raise the
    // count.
    std::vector<uint32_t> counts;
    for (const Mouse& m : mouse)
        if (m.kind == kEventMouseDown)
            counts.push_back(m.button * 10 + m.clicks);
    EXPECT_THAT(counts, ElementsAre(21, 11, 12));
}

TEST_F(InputTest, ADragStaysWithTheViewThatGotThePress)
{
    // From a into b: the window system keeps the drag with a.
    ASSERT_EQ(ti::Drag(a, {10, 10}, {130, 10}), kNoErr);
    // A drag is at least a press, one drag event and a release.
    ASSERT_GE(mouse.size(), 3u);
    EXPECT_EQ(mouse.front().kind, kEventMouseDown);
    EXPECT_EQ(mouse.back().kind, kEventMouseUp);
    for (const Mouse& m : mouse)
        EXPECT_EQ(m.view, a) << m.kind;
    // 130 is past a's 100-wide bounds: window x is 40 + 130 = 170, inside b. The release is still
    // reported against a, in a's coordinates.
    EXPECT_DOUBLE_EQ(mouse.back().inView.x, 130);
    EXPECT_DOUBLE_EQ(mouse.back().inWindow.x, 170);
}

TEST_F(InputTest, WheelTurnsArriveAsWholeNotches)
{
    // Two notches down arrive as one event on axis 1 with delta -2.
    ti::Wheel(a, {10, 10}, -2);
    ti::WheelFine(a, {10, 10}, 60); // half a notch: nothing yet
    // The second half-notch completes a notch, so it is delivered with delta 1. The first
    // half-notch delivers nothing, which is why three turns are expected from four calls.
    ti::WheelFine(a, {10, 10}, 60);
    // The extra true argument sends the turn on axis 0.
    ti::Wheel(a, {10, 10}, 1, true);
    std::vector<std::pair<int32_t, int32_t>> turns;
    for (const Mouse& m : mouse)
        turns.emplace_back(m.axis, m.delta);
    EXPECT_THAT(turns, ElementsAre(std::pair{1, -2}, std::pair{1, 1}, std::pair{0, 1}));
}

// Gives a focused pane whose handler writes one log line per key or text event, plus its KeyRecord
// when the event has one.
class KeyInputTest : public QtTest {
protected:
    void SetUp() override
    {
        win = MakeWindow();
        pane = CreateUserPane(WindowContentView(win), {0, 0, 100, 100}, {});
        SetKeyboardFocus(pane);
        InstallHandler(ViewTarget(pane), kKeyTypes, [this](HandlerCall&, Event& e) {
            KeyRecord r;
            if (e.Get(kParamKeyRecord, kTypeKeyRecord, &r) == kNoErr)
                records.push_back(r);
            // Each line starts with qtfix::Name's text for the event, as in "keyb 1", and then
            // gets the text's code points or the key's vk.
            std::string line = qtfix::Name(e);
            if (e.Class() == kEventClassTextInput) {
                char32_t text[8] = {};
                size_t n = 0;
                // n comes back as a byte count, so the loop divides by sizeof(char32_t); at most 8
                // characters fit in the buffer.
                e.GetParamBytes(kParamText, kTypeUTF32, text, sizeof text, &n);
                for (size_t i = 0; i < n / sizeof(char32_t); ++i)
                    line += " " + std::to_string(text[i]);
            } else if (e.Get(kParamKeyRecord, kTypeKeyRecord, &r) == kNoErr) {
                line += " " + std::to_string(r.vk);
            }
            log_.push_back(line);
            return kErrEventNotHandled;
        });
    }

    WindowRef win = nullptr;
    ViewRef pane = nullptr;
    std::vector<KeyRecord> records;
};

TEST_F(KeyInputTest, AKeyWithModifiersComesWithItsModifierKeysAndRelease)
{
    ASSERT_EQ(ti::PressKey(win, 'A', kModControl), kNoErr);
    // Control is reported as kind 4, vk 17, before and after the A. The A's press (kind 1) and
    // release (kind 3) frame one text event carrying character 1, which is what Control+A types.
    EXPECT_THAT(log_, ElementsAre("keyb 4 17", "keyb 1 65", "text 2 1", "keyb 3 65", "keyb 4 17"));
    ASSERT_EQ(records.size(), 5u);
    // records[1] is the A's press; records[0] belongs to the Control change, because that event
    // also carries a KeyRecord.
    const KeyRecord& down = records[1];
    EXPECT_EQ(down.scan, 0x1E);
    EXPECT_EQ(down.nativeCode, 38u) << "an X keycode, as under X";
    EXPECT_EQ(down.flags & (kKeyPositional | kKeyHasChar), kKeyPositional | kKeyHasChar);
    EXPECT_EQ(down.ch, U'\x01');
    EXPECT_EQ(down.modifiers & kModControl, kModControl);
    EXPECT_EQ(records[3].flags & kKeyRelease, kKeyRelease);
    EXPECT_EQ(records[3].ch, U'\x01') << "a release says what its press typed";

    // Keys one at a time, with a repeat; held modifiers are the window
    // system's state meanwhile.
    log_.clear();
    records.clear();
    // Pressing Shift alone produces only a kind 4 event. From then until the matching KeyUp,
    // CurrentKeyModifiers reports it held.
    ti::KeyDown(win, kVkShift);
    EXPECT_EQ(CurrentKeyModifiers() & kModShift, kModShift);
    ti::KeyDown(win, kVkUp, kModShift);
    // A repeat is its own kind, 2, between the press and the release.
    ti::KeyRepeat(win, kVkUp, kModShift);
    ti::KeyUp(win, kVkUp, kModShift);
    ti::KeyUp(win, kVkShift, kModShift);
    EXPECT_EQ(CurrentKeyModifiers() & kModShift, 0u);
    EXPECT_THAT(log_, ElementsAre("keyb 4 16", "keyb 1 38", "keyb 2 38", "keyb 3 38", "keyb 4 16"));
    ASSERT_EQ(records.size(), 5u);
    // The arrow key's record carries a scan prefix as well as a scan code.
    EXPECT_EQ(records[1].scanPrefix, 0xE0);
    EXPECT_EQ(records[1].scan, 0x48);

    // A vk with no key behind it is refused before anything is delivered.
    EXPECT_EQ(ti::PressKey(win, 0xE9), kErrBadArgument) << "no such key";
}

TEST_F(KeyInputTest, TypedTextArrivesCharacterByCharacter)
{
    // The two-byte UTF-8 sequence arrives as one character, 233, and the newline as 13; each
    // character is its own text event.
    ASSERT_EQ(ti::TypeText(win, "aB!\xC3\xA9\n"), kNoErr);
    std::vector<std::string> texts;
    for (const std::string& l : log_)
        if (l.rfind("text", 0) == 0)
            texts.push_back(l);
    EXPECT_THAT(texts, ElementsAre("text 2 97", "text 2 66", "text 2 33", "text 2 233", "text 2 13"));
    // A lone lead byte is not valid UTF-8 and is refused.
    EXPECT_EQ(ti::TypeText(win, "\xC3"), kErrBadArgument) << "not UTF-8";

    // An input method's result comes without a key.
    log_.clear();
    // Six UTF-8 bytes for two characters arrive in one text event, with no keyb events around it.
    ASSERT_EQ(ti::CommitText(win, "\xE6\x97\xA5\xE6\x9C\xAC"), kNoErr);
    EXPECT_THAT(log_, ElementsAre("text 2 26085 26412"));
}

TEST_F(KeyInputTest, KeysReachAQtWidgetThatTheChainLeavesThemTo)
{
    auto* edit = new QLineEdit;
    ViewRef field =
        bridge::CreateViewForWidget(edit, WindowContentView(win), {0, 0, 200, 24}, {FourCC("TEXT"), 1}, FourCC("eutx"));
    SetKeyboardFocus(field);
    // The pane's handler is not on the focused field, so typing reaches the QLineEdit. The
    // backspace removes "b", leaving "aC" after the final "C".
    ti::TypeText(win, "ab");
    ti::PressKey(win, kVkBack);
    ti::TypeText(win, "C");
    EXPECT_EQ(edit->text().toStdString(), "aC");
}

TEST_F(KeyInputTest, MenuKeyEquivalentsAreAskedBeforeTheFocusedView)
{
    // A menu with Super+N; it also sees the keys it declines.
    std::vector<std::string> asked;
    // SetKeyEquivalentMatcher returns the matcher it replaces; none was set before, so before is
    // empty.
    KeyEquivalentMatcher before = SetKeyEquivalentMatcher([&](WindowRef w, const KeyRecord& key) {
        EXPECT_EQ(w, win);
        // Only N with Command is taken. Super+N shows up as kModCommand here, and Super itself
        // logs as vk 91.
        const bool take = key.vk == 'N' && (key.modifiers & kModCommand);
        asked.push_back(std::to_string(key.vk) + (take ? " taken" : " declined"));
        log_.push_back("menu " + std::to_string(key.vk));
        return take;
    });
    EXPECT_FALSE(before);

    // Once the matcher takes the N, the view gets neither its press, its text nor its release.
    ti::PressKey(win, 'N', kModCommand);
    // Only the Super key itself reaches the view: neither the N, nor its
    // text, nor its release.
    EXPECT_THAT(log_, ElementsAre("keyb 4 91", "menu 78", "keyb 4 91"));
    // The press, the repeat and the release are each offered to the matcher, and all three are
    // taken.
    ti::KeyDown(win, 'N', kModCommand);
    ti::KeyRepeat(win, 'N', kModCommand);
    ti::KeyUp(win, 'N', kModCommand);
    EXPECT_THAT(asked, ElementsAre("78 taken", "78 taken", "78 taken"));

    // Ctrl+N is the terminal's: asked first, declined, then the view's.
    log_.clear();
    asked.clear();
    // The matcher is asked first and declines, so the N then goes to the view as usual and types
    // character 14.
    ti::PressKey(win, 'N', kModControl);
    EXPECT_THAT(asked, ElementsAre("78 declined"));
    EXPECT_THAT(log_, ElementsAre("keyb 4 17", "menu 78", "keyb 1 78", "text 2 14", "keyb 3 78", "keyb 4 17"));

    // A key equivalent that closes its window ends there.
    SetKeyEquivalentMatcher([](WindowRef w, const KeyRecord&) {
        // The matcher disposes the window and returns false, and still nothing reaches the view:
        // delivery stops once the window is gone.
        DisposeWindow(w);
        return false;
    });
    log_.clear();
    ti::KeyDown(win, 'W', kModCommand);
    EXPECT_FALSE(IsWindowValid(win));
    EXPECT_TRUE(log_.empty());
    // Clearing the matcher returns the one in place, which is non-empty, and leaves no matcher for
    // later tests.
    EXPECT_TRUE(SetKeyEquivalentMatcher({}));
}

TEST_F(KeyInputTest, TheCloseBoxAsksTheWindowToClose)
{
    Record(WindowTarget(win), {{kEventClassWindow, kEventWindowClose}});
    ASSERT_EQ(ti::ClickCloseBox(win), kNoErr);
    // Clicking the close box delivers one close event (kind 72) to the window, after which the
    // window is no longer valid.
    EXPECT_THAT(log_, ElementsAre("wind 72"));
    EXPECT_FALSE(IsWindowValid(win));
    // Input aimed at a disposed window, or at a pane inside it, is refused with kErrTargetGone.
    EXPECT_EQ(ti::ClickCloseBox(win), kErrTargetGone);
    EXPECT_EQ(ti::Click(pane, {1, 1}), kErrTargetGone);
}

// A main window with a pane and a dialog with a pane; the log says which
// pane got a press or a key and which window was shown, hidden or asked to
// close.
class ModalInputTest : public QtTest {
protected:
    void SetUp() override
    {
        main = MakeWindow(300, 200);
        mainPane = CreateUserPane(WindowContentView(main), {0, 0, 100, 100}, {});
        SetKeyboardFocus(mainPane);
        // The main pane is focused, so TypeText on main would log "main keyb 1" whenever the main
        // window takes input.
        Watch(main, mainPane, "main ");
    }

    void Watch(WindowRef w, ViewRef pane, const std::string& tag)
    {
        // Pane presses, wheel turns and key downs are logged with the tag and reported as not
        // handled. Window show, hide and close events are logged and reported as handled.
        Record(ViewTarget(pane), {{kEventClassMouse, kEventMouseDown}, {kEventClassMouse, kEventMouseWheel},
                                  {kEventClassKeyboard, kEventKeyDown}},
               kErrEventNotHandled, tag);
        Record(WindowTarget(w), {{kEventClassWindow, kEventWindowShown}, {kEventClassWindow, kEventWindowHidden},
                                 {kEventClassWindow, kEventWindowClose}},
               kNoErr, tag);
    }

    WindowRef Dialog(bool shown, const std::string& tag, ViewRef* pane)
    {
        WindowSpec spec;
        // The dialog is placed to the right of the 300-wide main window. A shown dialog is waited
        // on until exposed, so clicks can reach it.
        spec.bounds = {400, 100, 600, 200};
        WindowRef d = CreateWindow(spec);
        *pane = CreateUserPane(WindowContentView(d), {0, 0, 100, 100}, {});
        Watch(d, *pane, tag);
        if (shown) {
            ShowWindow(d, true);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(bridge::WidgetOfWindow(d)));
        }
        return d;
    }

    // Everything a user can do to the main window.
    void TryTheMainWindow()
    {
        // Each call aims at the main window. The modal tests expect none of them in the log while
        // a run is up.
        ti::Click(mainPane, {5, 5});
        ti::Wheel(mainPane, {5, 5}, 1);
        ti::TypeText(main, "x");
        ti::ClickCloseBox(main);
    }

    WindowRef main = nullptr;
    ViewRef mainPane = nullptr;
};

TEST_F(ModalInputTest, AVisibleWindowRunsModalAsItIsAndNoOtherWindowGetsInput)
{
    ViewRef pane = nullptr;
    WindowRef dialog = Dialog(true, "dialog ", &pane);
    ViewRef innerPane = nullptr;
    WindowRef inner = Dialog(false, "inner ", &innerPane);
    // Clearing the log drops anything recorded while the windows were being set up.
    log_.clear();
    int runs = 0;
    AddModalResponder(kModalWindow, [&](const ModalRequest& req, ModalAnswer&) {
        ++runs;
        TryTheMainWindow();
        ti::Click(pane, {5, 5});
        // A run inside the run: now the dialog is blocked too.
        AddModalResponder(kModalWindow, [&](const ModalRequest& innerReq, ModalAnswer&) {
            ++runs;
            ti::Click(pane, {5, 5});
            TryTheMainWindow();
            ti::Click(innerPane, {5, 5});
            QuitAppModalLoopForWindow(innerReq.window);
            return true;
        });
        RunAppModalLoopForWindow(inner);
        ti::Click(pane, {5, 5});
        QuitAppModalLoopForWindow(req.window);
        return true;
    });
    ASSERT_EQ(RunAppModalLoopForWindow(dialog), kNoErr);
    EXPECT_EQ(runs, 2);
    // The dialog was neither hidden nor shown again; the inner one, hidden
    // before, was shown by its run and hidden after it.
    EXPECT_THAT(log_, ElementsAre("dialog mous 1", "inner wind 24", "inner mous 1", "inner wind 25", "dialog mous 1"));
    EXPECT_TRUE(IsWindowVisible(dialog));
    // The run puts the dialog's Qt modality back to NonModal when it ends.
    EXPECT_EQ(bridge::WidgetOfWindow(dialog)->windowModality(), Qt::NonModal);

    // With the runs over, the main window takes input again.
    log_.clear();
    ti::Click(mainPane, {5, 5});
    ti::TypeText(main, "x");
    EXPECT_THAT(log_, ElementsAre("main mous 1", "main keyb 1"));
}

TEST_F(ModalInputTest, AHiddenWindowIsModalFromItsFirstShowing)
{
    ViewRef pane = nullptr;
    WindowRef dialog = Dialog(false, "dialog ", &pane);
    log_.clear();
    bool modal = false;
    AddModalResponder(kModalWindow, [&](const ModalRequest& req, ModalAnswer&) {
        // Both checks are taken inside the run: the dialog must already be visible and be Qt's
        // active modal widget.
        modal = IsWindowVisible(dialog) && QApplication::activeModalWidget() == bridge::WidgetOfWindow(dialog);
        TryTheMainWindow();
        ti::Click(pane, {5, 5});
        QuitAppModalLoopForWindow(req.window);
        return true;
    });
    ASSERT_EQ(RunAppModalLoopForWindow(dialog), kNoErr);
    EXPECT_TRUE(modal);
    // The run itself shows the hidden dialog and hides it afterwards; in between, only the
    // dialog's own press gets through.
    EXPECT_THAT(log_, ElementsAre("dialog wind 24", "dialog mous 1", "dialog wind 25"));
    EXPECT_EQ(bridge::WidgetOfWindow(dialog)->windowModality(), Qt::NonModal);
    log_.clear();
    ti::Click(mainPane, {5, 5});
    EXPECT_THAT(log_, ElementsAre("main mous 1"));
}

} // namespace
