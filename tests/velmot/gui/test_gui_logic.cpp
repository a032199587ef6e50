// The keyboard table, key records and captured calls: logic that needs no
// running window system.
#include "velmot/core/tarvo.h"
#include "velmot/gui/appfunction.h"
#include "velmot/gui/winkeys.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The test's thread is the library's main thread, as the program's is once
// it has started through VelmotEntryPoint.
class MainThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Both arrays are static so the argument strings and argv itself stay valid after SetUp
        // returns; argv ends in a null pointer as a C argv does, and argc 1 counts only the name.
        static char name[] = "guilogic";
        static char* argv[] = {name, nullptr};
        // Runs once, before any test, on the thread that runs the tests, so later main-thread
        // checks in the library compare against this thread.
        TARVOAPP::InitArgsLoggingAndLocale(1, argv, LOCALE_ENGLISH);
    }
};
// Registration happens during static initialisation; Google Test calls the environment's SetUp
// before the first test, so the variable is kept only for that side effect.
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new MainThreadEnvironment);

// The character is stored and flagged only when hasChar is true, which keeps a typed NUL (hasChar
// true, ch 0) apart from a key that types nothing; Key(0x48, 0xE0) is the up arrow with no
// character.
plat::KeyRecord Key(uint8_t scan, uint8_t prefix, uint32_t modifiers = 0, bool hasChar = false, char32_t ch = 0)
{
    plat::KeyRecord k;
    k.scan = scan;
    k.scanPrefix = prefix;
    k.modifiers = modifiers;
    if (hasChar) {
        k.flags |= plat::kKeyHasChar;
        k.ch = ch;
    }
    return k;
}

// Take drains the recorder, so a second call sees only reports made since the first; this is why
// the count can be 0 later in a test that has already looked at earlier reports.
bool Reported(testutil::ASSERTRECORDER& rec, std::string const& condition)
{
    for (auto const& a : rec.Take())
        if (a.Condition == condition)
            return true;
    return false;
}

TEST(KeyboardTable, RowsOfTheThreeGridsLineUp)
{
    KEYBOARD* kb = KEYBOARD::GetInstance();
    ASSERT_NE(kb, nullptr);
    // The rows below are found by the table's own scan codes, which for prefixed keys differ from
    // the platform's: the up arrow is 0x61 here but E0 48 on the platform.
    EXPECT_EQ(KEYBOARD::GetNumKeys(), 109);
    struct Row {
        char const* what;
        int scan, key, virt, ext;
    };
    // A key code or extended scan of 0 stands for none, as for A, keypad 0 and left command.
    const Row rows[] = {
        {"Escape", 0x01, 0x1B, 53, 0},       {"F1", 0x3B, 0x70, 122, 0},
        {"F12", 0x58, 0x7B, 111, 0},         {"A", 0x1E, 0, 0, 0},
        {"Backspace", 0x0E, 0x08, 51, 0},    {"Return", 0x1C, 0x0D, 36, 0},
        {"right Control", 0x5B, 0, 59, 0x1D}, {"up arrow", 0x61, 0x26, 126, 0x48},
        {"keypad Enter", 0x5A, 0x0D, 76, 0x1C}, {"keypad 0", 0x52, 0, 82, 0},
        {"Delete", 0x69, 0x2E, 117, 0x53},   {"print screen", 0x7C, 0x2C, 105, 0x37},
        {"F19", 0xA3, 0x82, 80, 0},          {"left command", 0xA6, 0, 55, 0},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.what);
        int idx = KEYBOARD::FindKeyIdxFromScancode(r.scan);
        ASSERT_NE(idx, -1);
        KEYBOARD::KEY const& k = KEYBOARD::GetKey(idx);
        EXPECT_EQ(k.Keycode, r.key);
        EXPECT_EQ(k.Virtcode, r.virt);
        EXPECT_EQ(k.Extscan, r.ext);
    }
    // Both control keys report virtual code 59; the first is the left one.
    int left = KEYBOARD::FindKeyIdxFromVirtcode(59);
    ASSERT_NE(left, -1);
    // Lookup by virtual code returns the first match in table order, so the left Control at table
    // scan 0x1D wins over the right one at 0x5B.
    EXPECT_EQ(KEYBOARD::GetKey(left).Scancode, 0x1D);
    // The three conversions go through the instance and agree with the F1 and Escape rows above.
    EXPECT_EQ(kb->ConvertKeyToScancode(0x70), 0x3B);
    EXPECT_EQ(kb->ConvertKeyToVirtcode(0x1B), 53);
    EXPECT_EQ(kb->ConvertVirtcodeToKey(122), 0x70);
}

TEST(KeyboardTable, CodesNoKeyHasAreReported)
{
    // While rec exists, failed library assertions are collected in it, so each call below can be
    // checked for the condition it reports.
    testutil::ASSERTRECORDER rec;
    KEYBOARD* kb = KEYBOARD::GetInstance();
    // 0xE9 is the key code of no table key: the conversion answers 0 and reports the failed
    // lookup.
    EXPECT_EQ(kb->ConvertKeyToScancode(0xE9), 0);
    EXPECT_TRUE(Reported(rec, "idx!=-1"));
    // Virtual code 1000 matches no row either, with the same answer 0 and the same report.
    EXPECT_EQ(kb->ConvertVirtcodeToKey(1000), 0);
    EXPECT_TRUE(Reported(rec, "idx!=-1"));
    // Scroll lock is never held; other keys are not answered.
    EXPECT_FALSE(kb->GetKeyState(145));
    EXPECT_EQ(rec.Count(), 0u);
    // Any key other than scroll lock answers false and reports the condition FALSE, unlike 145,
    // which answers without a report.
    EXPECT_FALSE(kb->GetKeyState(65));
    EXPECT_TRUE(Reported(rec, "FALSE"));
}

TEST(KeyboardTable, KeyStateBelongsToTheMainThread)
{
    // Key state is checked against the thread MainThreadEnvironment ran on; from that thread
    // nothing reaches stderr.
    KEYBOARD* kb = KEYBOARD::GetInstance();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kb->GetKeyState(145));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Another thread is told loudly.
    testing::internal::CaptureStderr();
    // Joining before the capture is read makes sure the other thread's message has been written;
    // its answer is ignored, and only the message is checked.
    std::thread([kb] { kb->GetKeyState(145); }).join();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("THREADCHECK failed: KEYBOARD::GetKeyState"));
}

TEST(KeyboardTable, PlatformScanCodesFindTheirKeys)
{
    // tablescan is the table scan code that the platform pair must resolve to, so a case can show
    // that a platform code lands on a differently numbered row.
    struct Case {
        char const* what;
        int scan, prefix, tablescan; // -1: not in the table
    };
    const Case cases[] = {
        {"letter Q", 0x10, 0, 0x10},
        {"keypad 8", 0x48, 0, 0x48},
        {"up arrow (E0 48)", 0x48, 0xE0, 0x61},
        {"right Control (E0 1D)", 0x1D, 0xE0, 0x5B},
        {"right Alt (E0 38)", 0x38, 0xE0, 0x5E},
        {"Pause (E1 45)", 0x45, 0xE1, 0x59},
        {"Num Lock (45)", 0x45, 0, 0x45},
        {"left Super plays command", 0x5B, 0xE0, 0xA6},
        {"right Super plays command", 0x5C, 0xE0, 0xA7},
        {"F13 sits on print screen", 0x64, 0, 0x7C},
        {"F16", 0x67, 0, 0xA0},
        {"keypad = is not the pause key", 0x59, 0, -1},
        {"E0 5D (menu key)", 0x5D, 0xE0, -1},
        {"plain 5B is not right Control", 0x5B, 0, -1},
        {"no scan code", 0, 0, -1},
    };
    // The result is unused; the call makes the table exist before the static lookups run.
    KEYBOARD::GetInstance();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The prefix byte (0, E0 or E1) chooses among keys that share a base scan code: 45 alone
        // is Num Lock, E1 45 is Pause, and 5B without E0 is no key at all.
        int idx = KEYBOARD::FindKeyIdxFromPlatformScan(c.scan, c.prefix);
        if (c.tablescan < 0) {
            EXPECT_EQ(idx, -1);
        } else {
            ASSERT_NE(idx, -1);
            EXPECT_EQ(KEYBOARD::GetKey(idx).Scancode, c.tablescan);
        }
    }
}

TEST(KeyboardEvents, KeyRecordsBecomeKeyboardEvents)
{
    // valid is both the expected return and the event's Valid field; all flagsSet bits must be
    // present and all flagsClear bits absent, so each case names only the flags it cares about.
    struct Case {
        char const* what;
        plat::KeyRecord key;
        int valid;
        uint32_t flagsSet;   // must be set
        uint32_t flagsClear; // must be clear
        uint16_t keycode;
        uint32_t unichar;
        uint8_t scancode;
        // Shiftstate puts Shift, with Caps Lock folded into it, at value 1 and Control at value 2;
        // all four modifier keys down give 15.
        uint8_t shiftstate;
    };
    constexpr uint32_t kCtrl = KEYMOD_CONTROL;
    // Escape loses KEYFLAG_CHAR and keeps only key code 0x1B, while Backspace, Return and Tab keep
    // both; with Control held, Backspace keeps key code 8 but types 127, and Return keeps 13 but
    // types 10.
    const Case cases[] = {
        {"letter a", Key(0x1E, 0, 0, true, U'a'), 1, KEYFLAG_CHAR | KEYFLAG_INTABLE, KEYFLAG_KEYCODE, 0, 'a', 0x1E, 0},
        {"Escape", Key(0x01, 0, 0, true, 27), 1, KEYFLAG_KEYCODE | KEYFLAG_INTABLE, KEYFLAG_CHAR, 0x1B, 0, 0x01, 0},
        {"Backspace", Key(0x0E, 0, 0, true, 8), 1, KEYFLAG_CHAR | KEYFLAG_KEYCODE, 0, 8, 8, 0x0E, 0},
        {"Ctrl+Backspace types 127", Key(0x0E, 0, kCtrl, true, 127), 1, KEYFLAG_CHAR | KEYFLAG_CONTROL, 0, 8, 127,
         0x0E, 2},
        {"Return", Key(0x1C, 0, 0, true, 13), 1, KEYFLAG_CHAR, 0, 13, 13, 0x1C, 0},
        {"Ctrl+Return types 10", Key(0x1C, 0, kCtrl, true, 10), 1, KEYFLAG_CHAR, 0, 13, 10, 0x1C, 2},
        {"keypad Enter", Key(0x1C, 0xE0, 0, true, 13), 1, KEYFLAG_CHAR, 0, 13, 13, 0x5A, 0},
        {"Tab", Key(0x0F, 0, 0, true, 9), 1, KEYFLAG_CHAR, 0, 9, 9, 0x0F, 0},
        {"Ctrl+Space types NUL", Key(0x39, 0, kCtrl, true, 0), 1, KEYFLAG_CHAR | KEYFLAG_CONTROL, KEYFLAG_KEYCODE, 0, 0,
         0x39, 2},
        {"Ctrl+Tab types nothing", Key(0x0F, 0, kCtrl, false, 0), 1, KEYFLAG_KEYCODE, KEYFLAG_CHAR, 9, 0, 0x0F, 2},
        // The PC keys at the places of F13 to F15 keep their own codes; the
        // platform's F13 to F15 are F13 to F15.
        {"print screen", Key(0x37, 0xE0), 1, KEYFLAG_KEYCODE, 0, 0x2C, 0, 0x7C, 0},
        {"scroll lock", Key(0x46, 0), 1, KEYFLAG_KEYCODE, 0, 0x91, 0, 0x46, 0},
        {"Pause", Key(0x45, 0xE1), 1, KEYFLAG_KEYCODE, 0, 0x13, 0, 0x59, 0},
        {"F13", Key(0x64, 0), 1, KEYFLAG_KEYCODE, 0, 124, 0, 0x7C, 0},
        {"F14", Key(0x65, 0), 1, KEYFLAG_KEYCODE, 0, 125, 0, 0x46, 0},
        {"F15", Key(0x66, 0), 1, KEYFLAG_KEYCODE, 0, 126, 0, 0x59, 0},
        {"up arrow", Key(0x48, 0xE0), 1, KEYFLAG_KEYCODE, KEYFLAG_CHAR, 0x26, 0, 0x61, 0},
        {"Shift+Caps+Ctrl+Alt+Super", Key(0x1E, 0, KEYMOD_SHIFT | KEYMOD_CAPSLOCK | kCtrl | KEYMOD_OPTION | KEYMOD_COMMAND),
         1, KEYFLAG_SHIFT | KEYFLAG_CONTROL | KEYFLAG_OPTION | KEYFLAG_COMMAND, KEYFLAG_CHAR, 0, 0, 0x1E, 15},
        {"Caps Lock alone counts as shift", Key(0x1E, 0, KEYMOD_CAPSLOCK, true, U'A'), 1, KEYFLAG_SHIFT, 0, 0, 'A',
         0x1E, 1},
        {"menu key: not in the table, types nothing", Key(0x5D, 0xE0), 0, 0, KEYFLAG_INTABLE | KEYFLAG_CHAR, 0, 0, 0, 0},
        {"emoji from a key the table lacks", Key(0, 0, 0, true, U'\U0001F600'), 1, KEYFLAG_CHAR, KEYFLAG_INTABLE, 0,
         0x1F600, 0, 0},
    };
    // Text does not need the table: scan 0 with a character still gives a valid event without
    // KEYFLAG_INTABLE, while E0 5D with no character gives Valid 0 and zeroed codes.
    KEYBOARD* kb = KEYBOARD::GetInstance();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh event on each pass, so no field carries over from the previous case.
        KEYBOARDEVENT e;
        EXPECT_EQ(kb->TranslateKeyRecord(c.key, &e), c.valid);
        EXPECT_EQ(e.Valid, c.valid);
        EXPECT_EQ(e.Flags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(e.Flags & c.flagsClear, 0u);
        EXPECT_EQ(e.Keycode, c.keycode);
        EXPECT_EQ(e.UniChar, c.unichar);
        EXPECT_EQ(e.Scancode, c.scancode);
        EXPECT_EQ(e.Shiftstate, c.shiftstate);
        // Every case yields a count of 1, and the platform modifiers are copied unchanged next to
        // the folded Shiftstate.
        EXPECT_EQ(e.Count, 1);
        EXPECT_EQ(e.Modifiers, c.key.modifiers);
    }
}

TEST(KeyboardEvents, CharactersCarryTheirCodePageForms)
{
    KEYBOARD* kb = KEYBOARD::GetInstance();
    KEYBOARDEVENT e;
    kb->TranslateKeyRecord(Key(0x28, 0, 0, true, U'\u00E4'), &e); // ä on a German keyboard
    // Char holds the code page 1252 form 0xE4, the same value sits in the flags from bit 9 up, and
    // OemChar holds the code page 437 form.
    EXPECT_EQ(e.Char, 0xE4u);
    EXPECT_EQ(e.Codepage, 1252);
    EXPECT_EQ((e.Flags & KEYFLAG_CP1252MASK) >> 9, 0xE4u);
    EXPECT_EQ(e.OemChar, 0x84); // ä in code page 437
    EXPECT_EQ(e.Virtcode, 39u); // the table's code of the key
    // A key with a key code types its own character: the code page forms
    // follow it, not the platform's character.
    kb->TranslateKeyRecord(Key(0x0E, 0, KEYMOD_CONTROL, true, 127), &e);
    EXPECT_EQ((e.Flags & KEYFLAG_CP1252MASK) >> 9, 127u);
    EXPECT_EQ(e.OemChar, 127);
}

// Events as the platform sends them: raw keys, text for a key, text from an
// input method.
class KeyboardEventClasses : public ::testing::Test {
protected:
    // count goes in as the room the handler may fill and comes back as the number of records
    // written; the buffer has at least one element, so data() is non-null even for room 0, and
    // only the first count records are copied out.
    int Handle(plat::EventPtr const& e, int room, bool* handled, std::vector<KEYBOARDEVENT>* out)
    {
        std::vector<KEYBOARDEVENT> keys(static_cast<size_t>(std::max(room, 1)));
        int count = room;
        TCarbonEvent event(*e);
        KEYBOARD::GetInstance()->HandleKeyboardEvent(nullptr, event, keys.data(), &count, handled);
        if (out)
            out->assign(keys.begin(), keys.begin() + count);
        return count;
    }

    // The modifiers are set both inside the key record and as a parameter of their own on the
    // keyboard event.
    static plat::EventPtr Raw(uint32_t kind, plat::KeyRecord const& key)
    {
        plat::EventPtr e = plat::Event::Create(plat::kEventClassKeyboard, kind);
        e->Set(plat::kParamKeyRecord, plat::kTypeKeyRecord, key);
        e->Set(plat::kParamKeyModifiers, plat::kTypeUInt32, key.modifiers);
        return e;
    }

    static plat::EventPtr Text(std::u32string const& text, plat::KeyRecord const* key)
    {
        plat::EventPtr e = plat::Event::Create(plat::kEventClassTextInput, plat::kEventTextForKey);
        // The size is in bytes, four per UTF-32 unit, so a character beyond the basic plane is
        // still one unit.
        e->SetParam(plat::kParamText, plat::kTypeUTF32, text.data(), text.size() * sizeof(char32_t));
        // Without a key record, the text stands for an input method's result.
        if (key)
            e->Set(plat::kParamKeyRecord, plat::kTypeKeyRecord, *key);
        return e;
    }
};

TEST_F(KeyboardEventClasses, RawKeysAreConsumedWhenThereIsRoom)
{
    // handled starts true so the test can see the handler clear it.
    bool handled = true;
    EXPECT_EQ(Handle(Raw(plat::kEventKeyDown, Key(0x1E, 0, 0, true, 'a')), 0, &handled, nullptr), 0);
    EXPECT_FALSE(handled) << "no room: no record, not consumed";
    // Key down, repeat and up each yield one record carrying the key's character, and each
    // consumes the event.
    for (uint32_t kind : {plat::kEventKeyDown, plat::kEventKeyRepeat, plat::kEventKeyUp}) {
        SCOPED_TRACE(kind);
        std::vector<KEYBOARDEVENT> out;
        EXPECT_EQ(Handle(Raw(kind, Key(0x1E, 0, 0, true, 'a')), 5, &handled, &out), 1);
        EXPECT_TRUE(handled);
        EXPECT_EQ(out[0].UniChar, 'a');
    }
    // A change of modifiers alone yields no record and leaves the event unconsumed.
    EXPECT_EQ(Handle(Raw(plat::kEventKeyModifiersChanged, Key(0x2A, 0, KEYMOD_SHIFT)), 5, &handled, nullptr), 0);
    EXPECT_FALSE(handled);
}

TEST_F(KeyboardEventClasses, TypedTextIsNeverLost)
{
    bool handled = true;
    std::vector<KEYBOARDEVENT> out;
    // Text for a key: the key's record, not consumed (the text goes on).
    plat::KeyRecord a = Key(0x1E, 0, 0, true, 'a');
    EXPECT_EQ(Handle(Text(U"a", &a), 5, &handled, &out), 1);
    EXPECT_FALSE(handled);
    EXPECT_EQ(out[0].Scancode, 0x1E);
    // A compose sequence that yields two characters from one key.
    EXPECT_EQ(Handle(Text(U"a\u0301", &a), 5, &handled, &out), 2);
    // out is replaced by each call, so index 1 here is the combining accent of this second result.
    EXPECT_EQ(out[1].UniChar, 0x301u);
    // An input method's result has no key: one record per character.
    EXPECT_EQ(Handle(Text(U"\u4F60\u597D\U00020000", nullptr), 5, &handled, &out), 3);
    EXPECT_EQ(out[0].UniChar, 0x4F60u);
    EXPECT_EQ(out[2].UniChar, 0x20000u);
    // U+20000 needs no surrogate pair in UTF-32, so it is the third record and a valid one.
    EXPECT_EQ(out[2].Valid, 1);
    EXPECT_FALSE(handled);
}

TEST(KeyboardTable, CompressMapFoldsWhitespace)
{
    // Runs of spaces, tabs, CR and LF become one space, and leading and trailing runs are dropped;
    // input of blanks only gives an empty string.
    EXPECT_STREQ(KEYBOARD::CompressMap("\t 01  02\n\n03 \r\n 04   ").Buf(), "01 02 03 04");
    EXPECT_STREQ(KEYBOARD::CompressMap("   ").Buf(), "");
}

// Captured calls.
struct Target {
    // Virtual so that Derived can override Which and be reached through a Target pointer.
    virtual ~Target() = default;
    // Counts Zero's calls, and Nothing adds its argument to it, so it checks both that calls ran
    // and with which value.
    int calls = 0;
    int Zero()
    {
        ++calls;
        return 42;
    }
    // Each argument gets its own decimal digit, so 1 to 6 give 654321, and a swapped or dropped
    // argument changes the digits.
    long Six(int a, int b, int c, int d, int e, long f) { return a + b * 10 + c * 100 + d * 1000 + e * 10000 + f * 100000; }
    virtual int Which() { return 1; }
    int Negative() const { return -1; }
    char const* Name(std::string const& s)
    {
        // The string is kept in last so the returned pointer stays valid after the call, until the
        // next Name call or the end of the object.
        last = s;
        return last.c_str();
    }
    void Nothing(int v) { calls += v; }
    std::string last;
};

struct Derived : Target {
    int Which() override { return 2; }
};

TEST(AppFunction, CallsRunWithExactlyTheirArguments)
{
    Target t;
    APPFUNCTION zero(&t, &Target::Zero);
    // GetType is the number of captured arguments: 0 here and 6 for the six-argument capture
    // below.
    EXPECT_EQ(zero.GetType(), 0);
    EXPECT_EQ(zero.GetResult(), 0u) << "no result before the call";
    zero.Call();
    EXPECT_EQ(zero.GetResult(), 42u);
    EXPECT_EQ(t.calls, 1);

    APPFUNCTION six(&t, &Target::Six, 1, 2, 3, 4, 5, 6L);
    EXPECT_EQ(six.GetType(), 6);
    six.Call();
    EXPECT_EQ(six.GetResult(), 654321u);

    // Arguments are copied when the call is captured.
    std::string text = "first";
    APPFUNCTION name(&t, &Target::Name, text);
    text = "changed";
    name.Call();
    // The result carries the returned pointer as an integer, so it is cast back to read the text.
    EXPECT_STREQ(reinterpret_cast<char const*>(name.GetResult()), "first");

    APPFUNCTION nothing(&t, &Target::Nothing, 5);
    nothing.Call();
    // A void method leaves the result at 0; calls is 1 from Zero plus 5 from Nothing, giving 6.
    EXPECT_EQ(nothing.GetResult(), 0u);
    EXPECT_EQ(t.calls, 6);
}

TEST(AppFunction, VirtualCallsReachTheOverrideAndSignedResultsKeepTheirSign)
{
    Derived d;
    Target* base = &d;
    // Captured through a Target pointer to a Derived, the call still dispatches to the override.
    APPFUNCTION which(base, &Target::Which);
    which.Call();
    EXPECT_EQ(which.GetResult(), 2u);
    APPFUNCTION negative(base, &Target::Negative);
    negative.Call();
    // -1 comes back as an unsigned value, and casting it to intptr_t restores it; a const method
    // can be captured too.
    EXPECT_EQ(static_cast<intptr_t>(negative.GetResult()), -1);
}

// More than six arguments, or arguments of the wrong type, do not compile.
static_assert(std::is_constructible_v<APPFUNCTION, Target*, decltype(&Target::Six), int, int, int, int, int, long>);
// Five arguments for six parameters fail to construct, as do a string for an int parameter and
// seven arguments for a method with none.
static_assert(!std::is_constructible_v<APPFUNCTION, Target*, decltype(&Target::Six), int, int, int, int, int>);
static_assert(!std::is_constructible_v<APPFUNCTION, Target*, decltype(&Target::Nothing), char const*>);
static_assert(!std::is_constructible_v<APPFUNCTION, Target*, decltype(&Target::Zero), int, int, int, int, int, int, int>);

} // namespace
