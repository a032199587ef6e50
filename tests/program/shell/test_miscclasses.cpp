/*
 * Tests the shell's small helper classes: the line-end translator TRANSCRLF in its modes and its
 * packed and wide call forms, TIMER, AUTOLEARN recording, the REMEMBERBUFFER histories and
 * RECENTFILES kept in the registry. The timer tests put a lambda reading gClock in TIMER::Now
 * through ClockScope and put OSYS::RelTime back when the scope ends, so time moves only when a
 * test adds to gClock. The history test feeds the same random text as single values, whole runs
 * and tails from a fixed seed, so a failing step comes back on every run.
 */
#include "program/shell/miscclasses.h"

#include "velmot/core/osys.h"
#include "velmot/core/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// The text through one translator, character by character.
std::string Through(int mode, std::string const& in)
{
    TRANSCRLF t(mode);
    std::string out;
    for (char c : in) {
        char buf[2];
        // Each character goes in alone, and the returned count says how many of the two buffer
        // slots to keep; a count of zero drops the character.
        int n = t.Translate(c, buf, -1);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

TEST(TransCrLf, LineEndsBecomeOneFormWithoutDoubling)
{
    struct {
        int mode;
        char const* in;
        char const* out;
    } const cases[] = {
        {0, "a\r\nb\n\rc\r", "a\r\nb\n\rc\r"},
        {4, "a\r\nb", "a\r\nb"},
        {1, "a\r\nb", "a\r\nb"},
        {1, "a\n\rb", "a\r\nb"},
        {1, "a\r\rb", "a\r\n\r\nb"},
        {1, "a\n\nb", "a\r\n\r\nb"},
        {1, "a\r\n\r\nb", "a\r\n\r\nb"},
        {2, "a\r\nb\nc\n\rd", "a\rb\rc\rd"},
        {2, "a\r\rb", "a\r\rb"},
        {3, "a\r\nb\rc\n\rd", "a\nb\nc\nd"},
        {3, "a\n\nb", "a\n\nb"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Through(c.mode, c.in), c.out) << c.mode << " " << c.in;
}

TEST(TransCrLf, PackedAndWideForms)
{
    TRANSCRLF t(TRANSCRLF::TOCRLF);
    // The packed form returns two bytes in one int, CR in the high byte and LF in the low one: (13
    // << 8) | 10 is 3338.
    EXPECT_EQ(t.Translate('\n', -1), (13 << 8) | 10);
    // The zero comes from the LF just given, which makes this CR the second half of a pair.
    EXPECT_EQ(t.Translate('\r', -1), 0) << "the CR of an LF CR pair";
    EXPECT_EQ(t.Translate('x', -1), 'x');
    EXPECT_EQ(t.Translate('\r', TRANSCRLF::TOLF), 10) << "a mode given for one call";
    wchar_t out[2];
    EXPECT_EQ(t.Translate(L'\x263A', out, -1), 1);
    EXPECT_EQ(out[0], L'\x263A');
}

// ---------------------------------------------------------------------------
// TIMER, AUTOLEARN, REMEMBERBUFFER, RECENTFILES

namespace {

long long gClock = 0;

struct ClockScope {
    ClockScope() { TIMER::Now = [] { return gClock; }; }
    ~ClockScope() { TIMER::Now = [] { return OSYS::RelTime(); }; }
};

} // namespace

TEST(Timer, StoppedTimeIsLeftOut)
{
    ClockScope clock;
    gClock = 1000;
    TIMER t;
    t.Reset();
    t.Run(1);
    gClock += 5000;
    t.Run(0);
    gClock += 10000; // stood for ten seconds
    t.Run(1);
    gClock += 3000;
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(t.Query(&h, &m, &s), 1);
    // The timer ran 5000 ms, stood 10000 ms and ran 3000 ms more, so it counts 8000 ms, which
    // Query gives as 8 seconds.
    EXPECT_EQ(t.QueryTime(), 8000);
    EXPECT_EQ(s, 8);
    t.Run(0);
    gClock += 60000;
    EXPECT_EQ(t.Query(nullptr, nullptr, &s), 0);
    EXPECT_EQ(s, 8) << "a stopped timer keeps its time";
}

TEST(Timer, SetTakesOnlyWholeTimes)
{
    ClockScope clock;
    gClock = 50000;
    TIMER t;
    struct {
        char const* text;
        int ok;
    } const cases[] = {{"1:60:0", 0}, {"1:0:60", 0}, {"-1:0:0", 0}, {"1:2", 0}, {"a:b:c", 0}, {"1:2:3x", 0},
                       {nullptr, 0},  {"100:0:0", 1}};
    for (auto const& c : cases)
        EXPECT_EQ(t.Set(c.text), c.ok) << (c.text ? c.text : "null");
    int h = 0, m = -1, s = -1;
    EXPECT_EQ(t.Query(&h, &m, &s), 1);
    EXPECT_EQ(h, 100) << "hours are not wrapped at 24";
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
}

TEST(AutoLearn, RecordsOnlyWhileActive)
{
    AUTOLEARN learn;
    learn.AddData('a', L'b');
    EXPECT_EQ(learn.Data().Length(), 0);
    learn.SetActive(1);
    learn.AddData('x', L'y');
    learn.AddData('q', 0);
    learn.AddData('q', 1);
    EXPECT_EQ(std::string(learn.Data().Buf(), static_cast<size_t>(learn.Data().Length())), std::string("xy\x01"));
    learn.SetActive(1);
    EXPECT_EQ(learn.Data().Length(), 0) << "switching on starts a new record";
}

TEST(RememberBuffer, OldestChunkGoes)
{
    REMEMBERBUFFER r(4, 2);
    for (char c : std::string("abcdefg"))
        r.AddValue(c);
    // Seven values into size 4 and chunk 2 leave the last five; six wide values into size 2 and
    // chunk 1 leave the last two, with Position at that length.
    EXPECT_STREQ(r.Text(), "cdefg");
    REMEMBERBUFFERWIDE w(2, 1);
    for (wchar_t c : std::wstring(L"uvwxyz"))
        w.AddValueWide(c);
    EXPECT_STREQ(w.Text(), L"yz");
    EXPECT_EQ(w.Position(), 2);
}

// Runs of any length leave the history as single values do: the same
// text and fill, across slides, for sizes and chunks of several shapes.
TEST(RememberBuffer, RunsLeaveWhatSingleValuesLeave)
{
    std::mt19937 rng(1234);
    struct SHAPE {
        int Size, Chunk;
    };
    for (SHAPE const shape : {SHAPE{4, 2}, SHAPE{1, 1}, SHAPE{64, 64}, SHAPE{1024, 256}, SHAPE{5, 7}}) {
        SCOPED_TRACE(std::to_string(shape.Size) + "/" + std::to_string(shape.Chunk));
        // (tails: of a long run only its last Keeps() values given.)
        REMEMBERBUFFER single(shape.Size, shape.Chunk), runs(shape.Size, shape.Chunk), tails(shape.Size, shape.Chunk);
        REMEMBERBUFFERWIDE singleWide(shape.Size, shape.Chunk), runsWide(shape.Size, shape.Chunk);
        for (int step = 0; step < 300; ++step) {
            // Most runs hold 0 to 8 values, but about a quarter go up to 2999, long enough to
            // slide even the 1024/256 shape many times; runs of zero length come too.
            int const n = static_cast<int>(rng() % 4 == 0 ? rng() % 3000 : rng() % 9);
            std::string text;
            for (int i = 0; i < n; ++i)
                text.push_back(static_cast<char>('a' + rng() % 26));
            for (char c : text) {
                single.AddValue(c);
                singleWide.AddValueWide(static_cast<wchar_t>(c));
            }
            runs.AddValues(text.data(), n);
            // tails gets only the last Keeps() values plus 0 to 2 more, with the number left out
            // passed as the third argument, and must still match single.
            int const unseen = std::max(0, n - tails.Keeps() - static_cast<int>(rng() % 3));
            tails.AddValues(text.data() + unseen, n - unseen, unseen);
            runsWide.AddBytesWide(reinterpret_cast<unsigned char const*>(text.data()), n);
            ASSERT_EQ(runs.Position(), single.Position());
            ASSERT_STREQ(runs.Text(), single.Text());
            ASSERT_EQ(tails.Position(), single.Position());
            ASSERT_STREQ(tails.Text(), single.Text());
            ASSERT_EQ(runsWide.Position(), singleWide.Position());
            ASSERT_STREQ(runsWide.Text(), singleWide.Text());
        }
    }
}

TEST(RecentFiles, KeptInTheRegistry)
{
    {
        // This list sits in its own block so it is gone before the registry key is opened and
        // written.
        RECENTFILES clear("TestRecent", "T", 8);
        clear.DeleteAllItems();
    }
    {
        REGISTRY key(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6\\RecentTestRecent", REGISTRY::READWRITE);
        key.Write("T00", "first");
        key.Write("T02", "third");
    }
    RECENTFILES list("TestRecent", "T", 8);
    EXPECT_EQ(list.NumItems(), 2) << "a missing value is skipped";
    // Nine new names go into a list of two with room for eight: the newest lands at index 0 and
    // "first", the oldest, drops out.
    for (int i = 0; i < 9; ++i)
        list.Add(("file" + std::to_string(i)).c_str());
    EXPECT_EQ(list.NumItems(), 8);
    EXPECT_STREQ(list[0]->Buf(), "file8");
    EXPECT_EQ(list.FindItem("first"), -1) << "the oldest went";
    list.Add("file3");
    EXPECT_STREQ(list[0]->Buf(), "file3") << "an existing name moves to the top";
    EXPECT_EQ(list.NumItems(), 8);
    EXPECT_EQ(list.Save(), 8);
    RECENTFILES again("TestRecent", "T", 8);
    EXPECT_STREQ(again[0]->Buf(), "file3");
    EXPECT_STREQ(again.Keyname(7).Buf(), "T07");

    RECENTFILES shown("", "X", 8);
    shown.Add("/home/user/scripts/very/long/path/to/a/script.qrx");
    // With 1 the stripped path is cut after 20 characters and "..." follows; with 0 the last 20
    // are kept and "..." goes in front.
    shown.SetMenuClip("/home/user", 20, 1);
    EXPECT_STREQ(shown.MenuText(0).Buf(), "scripts/very/long/pa...");
    shown.SetMenuClip("/HOME/USER/", 20, 0);
    EXPECT_STREQ(shown.MenuText(0).Buf(), "...path/to/a/script.qrx") << "cut at the start, the clip without regard to case";
}
