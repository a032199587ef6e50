// The received-data road of a whole session: the local shell onto the TTY
// screen, recorded streams through the loopback device in pieces cut
// anywhere, every byte handed out exactly once (UTF-8 split anywhere,
// broken sequences, stream markers), and the rules of one pass.
#include "platform/events/fdwatch.h"
#include "program/session/sessionrunner.h"
#include "tests/program/session/sessionfixture.h"

#include "velmot/core/unicode.h"
#include "velmot/core/wstring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string StreamPath(char const* name)
{
    return std::string(getenv("QOR_TEST_SOURCE_DIR")) + "/program/session/streams/" + name;
}

// Everything the screen shows and keeps: the rows, the cursor, the rows in
// the scroll-back.
std::string Picture(HEADLESSSESSION& run)
{
    std::string out;
    SESSION& s = run.Session();
    int w = 0, h = 0, x = 0, y = 0;
    s.Screen.GetWinSize(&w, &h);
    s.Screen.GetCursorPos(&x, &y);
    out += "cursor " + std::to_string(x) + "," + std::to_string(y) + "\n";
    for (int i = 0; i < s.Scrollback.QueryFilled(); ++i) {
        wchar_t line[512] = {};
        s.Scrollback.UnpackLine(i, line, 512);
        WSTRING wide(line);
        out += "sb|" + std::string(STRING(wide, UNICODE_CPUTF8).Buf()) + "\n";
    }
    for (int r = 0; r < h; ++r)
        out += "row|" + run.Row(r) + "\n";
    return out;
}

} // namespace

class RoadTest : public SessionTest {};

// A real local shell through the device, the road and the TTY emulation.
TEST_F(RoadTest, LocalShellOutputReachesTheScreen)
{
    // The program stays until the session closes: the line that says it
    // ended would otherwise come right behind its output.
    ASSERT_TRUE(Open(11, 0, "[11]/bin/sh -c 'printf \"a\\tb\\r\\nline2\"; exec sleep 60'"));
    ASSERT_TRUE(Pump([&] { return Row(1) == "line2"; })) << Row(0) << "|" << Row(1);
    EXPECT_EQ(Row(0), "a       b");
    EXPECT_EQ(Row(2), "");
}

// Typed keys echoed on the quiet local shell's line: the main thread reads
// each echo itself and runs the pass over it there and then, not behind a
// notice to itself; every echo is shown once, in order.
TEST_F(RoadTest, EchoesTheMainThreadReadsItselfAreShownWithoutANotice)
{
    ASSERT_TRUE(Open(11, 0, "[11]/bin/sh -c 'exec cat'"));
    std::string typed;
    for (char c : std::string("echoes")) {
        wchar_t const key = static_cast<wchar_t>(c);
        S->FeedKeys(&key, 1, 0);
        typed += c;
        ASSERT_TRUE(Pump([&] { return Row(0) == typed; }, 10000)) << Row(0);
    }
    EXPECT_GE(S->RoadStats().Here, 1u) << "no echo was read by the main thread";
}

// A typed key written to the quiet local shell's line, lent to the main
// thread: its echo is waited for once the key's handlers are done and is
// on the screen when the key's delivery ends (unless the machine is too
// busy for the echo to come in time, which then leaves the next keys
// unwaited until one echo comes quickly again). A line that echoes
// nothing has only its first key waited for.
TEST_F(RoadTest, ATypedKeysEchoIsWaitedForWhileTheLineEchoes)
{
    struct CASE {
        char const* what;
        char const* command;
        bool echoes;
    };
    CASE const cases[] = {
        {"echoing", "[11]/bin/sh -c 'echo ready; exec cat'", true},
        {"silent", "[11]/bin/sh -c 'stty -echo; echo ready; exec cat >/dev/null'", false},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open(11, 0, c.command));
        ASSERT_TRUE(Pump([&] { return Row(0) == "ready" && S->CommLayer.LentHere(); }, 10000))
            << Row(0) << " lent " << S->CommLayer.LentHere();
        COMM::EchoWaitCounts const before = S->CommLayer.EchoWaits();
        std::string typed;
        int caught = 0;
        int const keys = 20;
        for (int i = 0; i < keys; ++i) {
            wchar_t const key = static_cast<wchar_t>('a' + i % 26);
            COMM::EchoWaitCounts const was = S->CommLayer.EchoWaits();
            {
                plat::TypedKeyScope delivery;
                S->FeedKeys(&key, 1, 0);
            }
            typed += static_cast<char>(key);
            COMM::EchoWaitCounts const is = S->CommLayer.EchoWaits();
            // Each key is waited for or looked for once.
            EXPECT_EQ(is.Waited + is.Polled, was.Waited + was.Polled + 1);
            if (c.echoes) {
                bool const shown = Row(1) == typed;
                // A wait that ended without the echo says so.
                if (is.Waited > was.Waited)
                    EXPECT_EQ(is.Missed > was.Missed, !shown);
                caught += shown ? 1 : 0;
                ASSERT_TRUE(Pump([&] { return Row(1) == typed; }, 10000)) << Row(1);
            }
        }
        COMM::EchoWaitCounts const after = S->CommLayer.EchoWaits();
        if (c.echoes) {
            EXPECT_GE(caught, 1) << "no echo was shown when its key's delivery ended";
        } else {
            EXPECT_EQ(after.Waited - before.Waited, 1u);
            EXPECT_EQ(after.Missed - before.Missed, 1u);
            EXPECT_EQ(after.Polled - before.Polled, static_cast<uint64_t>(keys - 1));
            EXPECT_EQ(Row(1), "");
        }
        // Outside a key's delivery the same bytes wait for nothing.
        COMM::EchoWaitCounts const last = S->CommLayer.EchoWaits();
        wchar_t const key = L'z';
        S->FeedKeys(&key, 1, 0);
        EXPECT_EQ(S->CommLayer.EchoWaits().Waited + S->CommLayer.EchoWaits().Polled, last.Waited + last.Polled);
        Close();
    }
}

// A flood the reader thread reads itself keeps the quiet line's lend to
// the main thread off until it has been over for a while: a lend stalls
// the line until the main thread, busy with the flood's passes and paints,
// looks at it. Bursts of 20 KB come some 30 ms apart for two seconds or
// more (the hold-off after a flood is a quarter of a second); the line,
// lent while it was quiet before them, goes back to the reader thread at
// the first burst and is not lent again while they come (at most once
// more, should the machine stall between two bursts).
TEST_F(RoadTest, AFloodTheReaderReadsIsNotLentToTheMainThreadAgain)
{
    // (The device's options hold 127 characters.)
    ASSERT_TRUE(Open(11, 0,
                     "[11]/bin/sh -c 'echo ready;sleep .3;for i in $(seq 60);do yes 0123456789|head -c20000;"
                     "sleep .02;done;echo;echo done;sleep 60'"));
    ASSERT_TRUE(Pump([&] { return Row(0) == "ready" && S->CommLayer.LentHere(); }, 10000))
        << Row(0) << " lent " << S->CommLayer.LentHere();
    uint64_t const before = S->CommLayer.LendsMade();
    int const height = S->Prof.data.WinHeight;
    auto done = [&] {
        for (int y = 0; y < height; ++y) {
            if (Row(y) == "done")
                return true;
        }
        return false;
    };
    ASSERT_TRUE(Pump(done, 60000)) << "the bursts never ended";
    EXPECT_LE(S->CommLayer.LendsMade() - before, 1u) << "lent again while the bursts came";
}

// Output of 12 KB on the quiet local shell's line lent to the main thread,
// after a key. The answer of a typed key (an editor's new screen) is read
// by the main thread, all of it, and the line stays lent. The same output
// after bytes no key was typed for (a script's, a paste's) is a flood's
// start: the main thread gives the line back to the reader thread at its
// first large read, and the reader thread reads the rest. A typed key's
// answer counts as one only when it comes quickly: a busy machine may let
// a few keys' answers come too late, so up to eight keys are tried (a line
// given back stays with the reader thread until it next falls quiet: each
// try has a session of its own).
TEST_F(RoadTest, OutputNoTypedKeyAskedForGoesToTheReaderAtItsFirstLargeRead)
{
    // The program answers each key with 12,000 digits and "end" with the
    // key, from the shell's own printf: no program started between a key
    // and its answer.
    uint64_t const size = 12000;
    auto lent = [&] { return S->CommLayer.LentHere(); };
    // The bytes of the key's answer the main thread read.
    auto answer = [&](char key, bool typed) -> uint64_t {
        uint64_t const before = S->CommLayer.BytesReadLent();
        wchar_t const wide = static_cast<wchar_t>(key);
        if (typed) {
            plat::TypedKeyScope delivery;
            S->FeedKeys(&wide, 1, 0);
        } else {
            S->FeedKeys(&wide, 1, 0);
        }
        std::string const end = std::string("end") + key;
        int const height = S->Prof.data.WinHeight;
        bool const shown = Pump(
            [&] {
                for (int y = 0; y < height; ++y) {
                    if (Row(y) == end)
                        return true;
                }
                return false;
            },
            20000);
        EXPECT_TRUE(shown) << "no " << end;
        return S->CommLayer.BytesReadLent() - before;
    };

    // A session of its own, its line quiet and lent to the main thread.
    auto opened = [&] {
        return Open(11, 0,
                    "[11]/bin/sh -c 'stty -echo -icanon;echo ready;while c=$(head -c1);do "
                    "printf \"%012000d\\\\nend%s\\\\n\" 0 \"$c\";done'") &&
               Pump([&] { return Row(0) == "ready" && lent(); }, 10000);
    };
    {
        SCOPED_TRACE("bytes without a typed key");
        ASSERT_TRUE(opened()) << Row(0) << " lent " << lent();
        uint64_t const lends = S->CommLayer.LendsMade();
        // Given back at the first read of a kilobyte or more, and not lent
        // again while the rest came.
        EXPECT_LT(answer('a', false), size) << "the main thread read it all";
        EXPECT_LE(S->CommLayer.LendsMade() - lends, 1u);
        Close();
    }
    {
        SCOPED_TRACE("typed key");
        bool kept = false;
        for (int i = 0; i < 8 && !kept; ++i) {
            ASSERT_TRUE(opened()) << Row(0) << " lent " << lent();
            uint64_t const lends = S->CommLayer.LendsMade();
            uint64_t const read = answer('a', true);
            kept = read >= size && S->CommLayer.LendsMade() == lends && lent();
            Close();
        }
        EXPECT_TRUE(kept) << "no typed key's answer was read by the main thread on the line it kept";
    }
}

// One chunk or pieces cut anywhere: the same screen and scroll-back.
TEST(RoadDifferential, RandomChunkingGivesTheSameScreen)
{
    STAGE stage({{TennickBundle(), "tennick.so"}, {YelbrinBundle(), "yelbrin.so"}});
    std::string const stream = ReadFile(StreamPath("shell.bin"));
    ASSERT_GT(stream.size(), 1000u);
    for (int codePage : {1252, 1000}) {
        SCOPED_TRACE(codePage);
        std::string reference;
        {
            ForgetDictionary();
            HEADLESSSESSION run({.Emulation = 0, .Columns = 60, .Rows = 12, .JumpScroll = 0, .CodePage = codePage});
            ASSERT_TRUE(run.IsOpen());
            ASSERT_TRUE(run.Feed(stream));
            ASSERT_TRUE(run.WaitIdle());
            reference = Picture(run);
        }
        std::mt19937 rng(1234 + codePage);
        for (int round = 0; round < 3; ++round) {
            ForgetDictionary();
            HEADLESSSESSION run({.Emulation = 0, .Columns = 60, .Rows = 12, .JumpScroll = round, .CodePage = codePage});
            ASSERT_TRUE(run.IsOpen());
            size_t pos = 0;
            while (pos < stream.size()) {
                size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % (round == 0 ? 3 : 700));
                ASSERT_TRUE(run.Feed(stream.data() + pos, n));
                pos += n;
                // Sometimes the road catches up between pieces.
                if (rng() % 4 == 0) {
                    ASSERT_TRUE(run.WaitIdle());
                }
            }
            ASSERT_TRUE(run.WaitIdle());
            EXPECT_EQ(Picture(run), reference) << "round " << round;
        }
    }
}

namespace {

// One element of a received stream: a byte, or a stream marker.
struct ITEM {
    bool marker;
    int value;
};

// What the road must hand out for a stream: bytes decoded as a stream of
// UTF-8 (or taken as they are), each marker where it stood when the
// emulation wants markers.
std::wstring Expected(std::vector<ITEM> const& items, bool utf8, bool markers)
{
    std::wstring out;
    UNICODE_UTF8STATE state{};
    for (ITEM const& it : items) {
        if (it.marker) {
            if (markers)
                out += static_cast<wchar_t>(it.value);
            continue;
        }
        if (!utf8) {
            out += static_cast<wchar_t>(it.value);
            continue;
        }
        char b = static_cast<char>(it.value);
        WSTRING w;
        UNICODE::GetInstance()->Utf8Decoder(&b, 1, w, &state);
        out.append(w.Buf(), static_cast<size_t>(w.Length()));
    }
    return out;
}

std::wstring FromUtf8(std::string const& text)
{
    WSTRING w;
    w.FromUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    return std::wstring(w.Buf(), static_cast<size_t>(w.Length()));
}

} // namespace

// Every byte that enters leaves exactly once, whatever the pieces: UTF-8
// sequences split between reads, broken sequences, markers in between,
// line ends at the end of the line budget.
TEST_F(RoadTest, EveryByteLeavesExactlyOnce)
{
    ASSERT_TRUE(Open(5, 1));
    S->Prof.data.JumpScroll = 0;
    std::mt19937 rng(77);
    std::vector<std::string> const pieces = {"a", "b", "Z", "\r", "\n", "\r\n", "\t", "\x1b", "\xc3\xa9",
                                             "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc3", "\xe2\x82",
                                             "\xff", "\x80", "\xa9", "\xc2\x9b", "\x1b[1;2m", "words "};
    struct CASE {
        int codePage;
        bool markers;
        bool runs; // the emulation checks whole runs (EMUFLAG_SEQUENCERUN)
    } const cases[] = {{1000, true, false}, {1000, false, false}, {1252, true, false},
                       {1000, true, true},  {1000, false, true},  {1252, true, true}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + (c.runs ? " runs" : ""));
        S->Prof.data.CodePage = c.codePage;
        Custom(("FLAGS " + std::to_string((c.markers ? 2 : 0) | (c.runs ? 1024 : 0))).c_str());
        Custom("RECEIVED");
        std::vector<ITEM> items;
        for (int i = 0; i < 3000; ++i) {
            if (rng() % 40 == 0) {
                items.push_back({true, 0xFFF7 + static_cast<int>(rng() % 4)});
                continue;
            }
            for (char ch : pieces[rng() % pieces.size()])
                items.push_back({false, static_cast<unsigned char>(ch)});
        }
        items.push_back({false, 'Z'}); // ends any open sequence
        // Fed in pieces of random length; the road runs between some.
        size_t pos = 0;
        while (pos < items.size()) {
            size_t n = std::min<size_t>(items.size() - pos, 1 + rng() % 50);
            for (size_t k = pos; k < pos + n;) {
                if (items[k].marker) {
                    S->CommLayer.FeedMarker(static_cast<wchar_t>(items[k].value));
                    ++k;
                    continue;
                }
                std::string bytes;
                while (k < pos + n && !items[k].marker)
                    bytes += static_cast<char>(items[k++].value);
                S->CommLayer.FeedData(bytes.data(), static_cast<int>(bytes.size()));
            }
            pos += n;
            if (rng() % 3 == 0) {
                ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }));
            }
        }
        ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }));
        EXPECT_EQ(FromUtf8(Custom("RECEIVED")), Expected(items, c.codePage == 1000, c.markers));
    }
}

// The sequence check takes bytes: a wide character must not reach it as
// its low byte, which may be ESC (U+251B) and would hold the following
// text back from the translation as part of a sequence.
TEST_F(RoadTest, WideCharactersAreTextToTheSequenceCheck)
{
    ASSERT_TRUE(Open(5, 1));
    S->Prof.data.CodePage = 1000;
    S->Translate = [](int c) { return c == 'a' ? 'b' : c; };
    Custom("RECEIVED");
    std::string const text = "\xe2\x94\x9b" "a \x1b" "a";
    S->CommLayer.FeedData(text.data(), static_cast<int>(text.size()));
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }));
    // The test emulation takes ESC and the character after it as a
    // sequence: only that 'a' is left as it came.
    EXPECT_EQ(Custom("RECEIVED"), "\xe2\x94\x9b" "b \x1b" "a");
}

namespace {

// Control characters written visibly: "\r" as <d>.
std::string Visible(std::string const& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 32) {
            char buf[8];
            snprintf(buf, sizeof buf, "<%x>", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

class PassTest : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        if (WithTransfers) {
            Stage.Add(QOR_HESTREL_SO, "hestrel.so");
            Stage.Add(QOR_JORVANE_SO, "jorvane.so");
        }
        ASSERT_TRUE(Open(5, 1));
        S->SetPassSlice(0); // one pass a turn: the passes are what is looked at
        Custom("RECEIVED");
    }
    // The bytes arrive; one pass runs; what it handed the emulation.
    std::string OnePass(std::string const& bytes)
    {
        S->CommLayer.FeedData(bytes.data(), static_cast<int>(bytes.size()));
        S->ComDataProcess();
        return Visible(Custom("RECEIVED"));
    }
    // Runs the road until the data is gone; what it handed out meanwhile.
    std::string Rest()
    {
        Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); });
        return Visible(Custom("RECEIVED"));
    }
    // What a stream made of the road, one way.
    struct WAY {
        std::string out;     // the sequence log, then what the emulation was handed
        uint64_t passes = 0; // the passes it took
        size_t starts = 0;   // the transfer starts it tried
        uint64_t quick = 0;  // the runs the automatic start looked at only where triggers may begin
        std::string history; // what the automatic start remembers at the end
    };
    // The stream fed in pieces cut at the places given (none: whole), the
    // passes running between them, four ways: the fast way (0), one
    // character at a time (1), the fast way without the decoding in
    // blocks, as on a processor without it (2), and the fast way with the
    // automatic start seeing every character of a run (3).
    std::array<WAY, 4> EachWay(std::string const& stream, std::vector<size_t> cuts = {})
    {
        if (cuts.empty())
            cuts = {0, stream.size()};
        std::array<WAY, 4> ways;
        for (int way = 0; way < 4; ++way) {
            S->Triggers = way == 1;
            S->SetTextBlocks(way != 2);
            S->SetQuickWatch(way != 3);
            uint64_t const quick = S->QuickWatchedRuns();
            S->TransferLayer.AutoStartForgetHistory();
            Custom("LOG");
            Custom("RECEIVED");
            Host.Lines.clear();
            WAY& w = ways[static_cast<size_t>(way)];
            w.passes = S->RoadStats().Passes;
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                // (An empty piece is no piece: the layer takes none.)
                if (cuts[k + 1] > cuts[k])
                    S->CommLayer.FeedData(stream.data() + cuts[k], static_cast<int>(cuts[k + 1] - cuts[k]));
                for (int i = 0; i < 20000 && S->CommLayer.QueryNumAvail() > 0; ++i)
                    S->ComDataProcess();
            }
            S->ComDataProcess();
            EXPECT_EQ(S->CommLayer.QueryNumAvail(), 0);
            w.passes = S->RoadStats().Passes - w.passes;
            w.starts = Host.Take("error").size();
            w.out = Custom("LOG") + "|" + Visible(Custom("RECEIVED"));
            w.history = Visible(S->TransferLayer.AutoStartHistory());
            w.quick = S->QuickWatchedRuns() - quick;
        }
        S->Triggers = false;
        S->SetTextBlocks(true);
        S->SetQuickWatch(true);
        return ways;
    }
    // The Zmodem and Kermit bundles are there: with the automatic
    // download on, their triggers are watched.
    bool WithTransfers = false;
};

class WatchedPassTest : public PassTest {
protected:
    void SetUp() override
    {
        WithTransfers = true;
        PassTest::SetUp();
    }
    // Text as it comes: no translation, control characters and carriage
    // returns as they are, up to 24 lines a pass (JumpScroll 3: half of a
    // window of 48).
    void TextAsItComes()
    {
        S->Translation.Reset();
        S->Prof.data.DoTrans = 0;
        S->Prof.data.JumpScroll = 3;
        S->Prof.data.WinHeight = 48;
        S->Prof.data.CtrlChars = 0;
        S->Prof.data.InCR = 0;
    }
    // Downloads into a folder that is not there, without translation: a
    // start of Kermit fails and gives its trigger's bytes back.
    void StartsFindNoFolder()
    {
        snprintf(S->Settings.data.DownloadPath, sizeof S->Settings.data.DownloadPath, "%s",
                 (Work.path() + "/no such folder").c_str());
        S->Translation.Reset();
        S->Prof.data.DoTrans = 0;
    }
};

TEST_F(PassTest, LineBudgetFollowsJumpScrollAndKeepsCrLfTogether)
{
    struct {
        int jump, height;
        char const* input;
        char const* first;
    } const cases[] = {
        {0, 48, "1\r\n2\r\n3\r\n4\r\n", "1<d><a>2<d><a>3<d><a>"},
        {0, 12, "1\r\n2\r\n3\r\n4\r\n", "1<d><a>2<d><a>3<d><a>"},
        {2, 12, "1\n2\n3\n4\n", "1<a>2<a>3<a>"},      // 12 / 4 = 3 lines
        {3, 12, "1\n2\n3\n4\n5\n6\n7\n8\n", "1<a>2<a>3<a>4<a>5<a>6<a>"},
        {1, 7, "ab\r\n", "a"},                           // 7 / 8 = 0: one character a pass
        {9, 24, "1\n2\n3\n", "1<a>2<a>"},               // another value: two lines
        {0, 24, "1\n2\n3\rx", "1<a>2<a>3<d>"},          // a CR not followed by LF ends the pass
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        S->Prof.data.JumpScroll = c.jump;
        S->Prof.data.WinHeight = c.height;
        EXPECT_EQ(OnePass(c.input), c.first);
        Rest();
    }
}

TEST_F(PassTest, ProfileAndEmulationFlagsShapeTheText)
{
    struct {
        int inCr, ctrl, strip;
        unsigned long flags;
        char const* input;
        char const* out;
    } const cases[] = {
        {0, 1, 0, 0, "a\x1b[b\x01", "a^[[b^A"},
        {1, 0, 0, 0, "a\rb\nc\r\nd", "a<d><a>b<d><a>c<d><a>d"},
        // The emulation's own data stream: line ends are plain characters.
        {1, 0, 0, 128, "a\rb\nc", "a<d>b<a>c"},
        {0, 0, 1, 0, "\xe1\xe2", "ab"},
    };
    S->Prof.data.JumpScroll = 3;
    S->Prof.data.WinHeight = 48;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        S->Prof.data.InCR = static_cast<signed char>(c.inCr);
        S->Prof.data.CtrlChars = static_cast<signed char>(c.ctrl);
        S->Prof.data.StripHiBit = static_cast<signed char>(c.strip);
        Custom(("FLAGS " + std::to_string(c.flags)).c_str());
        EXPECT_EQ(OnePass(c.input) + Rest(), c.out);
    }
}

TEST_F(PassTest, MarkersEndThePassAndReachOnlyEmulationsThatWantThem)
{
    S->Prof.data.JumpScroll = 3;
    S->CommLayer.FeedData("ab", 2);
    S->CommLayer.FeedMarker(0xFFF8);
    EXPECT_EQ(OnePass("cd"), "ab");
    EXPECT_EQ(Rest(), "cd");
    Custom("FLAGS 2");
    S->CommLayer.FeedData("ab", 2);
    S->CommLayer.FeedMarker(0xFFF8);
    EXPECT_EQ(OnePass("cd"), "ab\xef\xbf\xb8");
    EXPECT_EQ(Rest(), "cd");
}

TEST_F(PassTest, APassStopsAtTheBufferCapAndHooksCannotOverflowIt)
{
    S->Prof.data.JumpScroll = 3;
    std::string big(6000, 'x');
    EXPECT_EQ(OnePass(big).size(), 4094u);
    EXPECT_EQ(Rest().size(), 6000u - 4094u);
    // Hook 11 claims more than the buffer holds: only the buffer goes out.
    S->Hook11 = [](wchar_t* buf, int* count) {
        buf[0] = L'H';
        *count = 1 << 20;
    };
    uint64_t before = S->RoadStats().Characters;
    EXPECT_EQ(OnePass("abc").substr(0, 3), "Hbc");
    EXPECT_EQ(S->RoadStats().Characters - before, 4096u);
    S->Hook11 = [](wchar_t*, int* count) { *count = -5; };
    EXPECT_EQ(OnePass("abc"), "");
}

TEST_F(PassTest, PlainTextTakesAShortCutThatHandsOutTheSame)
{
    // While nothing looks at single characters, runs of plain printable
    // characters go through a pass without the per-character way; with
    // the triggers on every character takes that way. Both must hand the
    // emulation the same text in the same passes, whatever the receive
    // table, the line budget and the profile's options do.
    std::mt19937 rng(1618);
    std::vector<std::string> const pieces = {"abc", "Hello, world", "x", " ", "~", "\r", "\n", "\r\n", "\x1b",
                                             "\x1b[", "\t", "\x01", "\x7f", "\xe9", "\xc3\xa9", "AB", "BA",
                                             std::string(40, 'z'), "0123456789abcdef0123456789",
                                             "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc2\x9b", "\xe2\x82",
                                             "\xa0", "\x1b\x1b", "\x1b[31m"};
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        S->Translation.Reset();
        S->Translation.Valid = 1;
        for (int k = 0; k < 6; ++k) {
            // Some printable characters become others, controls or line ends.
            uint8_t const to = rng() % 3 == 0 ? static_cast<uint8_t>("\r\n\x01"[rng() % 3])
                                              : static_cast<uint8_t>(32 + rng() % 95);
            S->Translation.Inward[32 + rng() % 95] = to;
        }
        S->Prof.data.DoTrans = rng() % 4 != 0;
        S->Prof.data.JumpScroll = static_cast<signed char>(rng() % 5);
        S->Prof.data.WinHeight = static_cast<int>(6 + rng() % 40);
        S->Prof.data.CtrlChars = static_cast<signed char>(rng() % 2);
        S->Prof.data.InCR = static_cast<signed char>(rng() % 2);
        S->Prof.data.CodePage = rng() % 2 ? 1000 : 1252;
        S->Prof.data.StripHiBit = static_cast<signed char>(rng() % 5 == 0);
        // An emulation that checks whole runs, or one character at a time.
        Custom(rng() % 2 ? "FLAGS 1024" : "FLAGS 0");
        std::string stream;
        while (stream.size() < 6000)
            stream += pieces[rng() % pieces.size()];
        stream += "zz"; // ends any open sequence
        auto const ways = EachWay(stream);
        EXPECT_EQ(ways[0].out, ways[1].out);
        EXPECT_EQ(ways[2].out, ways[1].out);
        EXPECT_EQ(ways[3].out, ways[1].out);
        EXPECT_NE(ways[0].out.find("conputs"), std::string::npos);
    }
    S->Prof.data.StripHiBit = 0;
}

// Line ends that nothing translates go through a pass inside the runs,
// many lines at a time, the line feeds counted there: the same text in the
// same passes as the per-character way, for line budgets of every size (a
// CR LF pair across the budget's end, a lone CR on its last unit, lines of
// every length, sequences and other scripts among them), with the
// automatic start of transfers watching (it never sees line ends) or not.
TEST_F(WatchedPassTest, LineEndsInRunsEndThePassesWhereTheSlowWayDoes)
{
    std::mt19937 rng(2718);
    Custom("FLAGS 1024");
    S->Translation.Reset();
    S->Prof.data.DoTrans = 0;
    S->Prof.data.InCR = 0;
    S->Prof.data.CodePage = 1000;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        S->Prof.data.ZAutoDownload = static_cast<signed char>(round % 2);
        ASSERT_EQ(S->TransferLayer.AutoStartActive(), round % 2 == 1);
        S->Prof.data.JumpScroll = static_cast<signed char>(rng() % 4);
        S->Prof.data.WinHeight = static_cast<int>(4 + rng() % 60);
        S->Prof.data.CtrlChars = static_cast<signed char>(rng() % 2);
        std::string stream;
        while (stream.size() < 8000) {
            for (int i = static_cast<int>(rng() % 50); i > 0; --i)
                stream += static_cast<char>(32 + rng() % 95);
            if (rng() % 6 == 0)
                stream += "\x1b[1m";
            if (rng() % 8 == 0)
                stream += "\xc3\xa9\xe4\xb8\xad";
            stream += std::array<char const*, 5>{"\r\n", "\r\n", "\n", "\r", "\n\r"}[rng() % 5];
        }
        stream += "zz";
        auto const ways = EachWay(stream);
        for (auto const& way : ways)
            EXPECT_GT(way.passes, 8000u / 50 / 32);
        EXPECT_EQ(ways[0].out, ways[1].out);
        EXPECT_EQ(ways[2].out, ways[1].out);
        EXPECT_EQ(ways[3].out, ways[1].out);
        // (The start counts what it saw without the line ends.)
        for (size_t way : {0u, 2u, 3u})
            EXPECT_EQ(ways[way].history, ways[1].history) << "way " << way;
    }
}

namespace {

// Where two long texts part: the first differing place with some text
// around it in both ("" when they are the same).
std::string Parting(std::string const& a, std::string const& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    if (at == a.size() && at == b.size())
        return "";
    size_t const from = at > 60 ? at - 60 : 0;
    return "at " + std::to_string(at) + ":\n  " + a.substr(from, 120) + "\n  " + b.substr(from, 120);
}

// Where to cut a stream of size bytes into pieces of 1 to most bytes, at
// random: the places, from 0 to the end.
std::vector<size_t> RandomCuts(size_t size, std::mt19937& rng, unsigned most)
{
    std::vector<size_t> cuts;
    for (size_t at = 0; at < size; at += 1 + rng() % most)
        cuts.push_back(at);
    cuts.push_back(size);
    return cuts;
}

} // namespace

// While the automatic start of transfers watches, runs of text, wide
// characters and line ends go through a pass in one go, and the start
// looks only where a trigger may end: the same text in the same passes as
// the per-character way, and the same starts. Triggers stand anywhere:
// whole, cut by other characters, across pieces and passes, around line
// ends (which the start never sees), behind long runs of text, with a
// wide character in the place of Kermit's wildcard (seen as its byte in
// the code page: 1252 for UTF-8, or 437 under an emulation that wants
// UTF-8 anyway). Here Kermit's starts never happen (there is no
// download folder): each gives the trigger's bytes back, and those come
// again right behind it, before what followed it. (Zmodem's first bytes
// and last ones are all over the text, but never its whole trigger: a
// start of Zmodem that fails empties the line.)
// The comparisons over random streams are cases of their own below (in
// the sanitizer build on a busy machine the three parts in one case took
// a third of a case's time limit).
TEST_F(WatchedPassTest, RunsHandOutWhatTheSlowWayDoesWhereTriggersStand)
{
    StartsFindNoFolder();
    S->Prof.data.ZAutoDownload = 1;
    ASSERT_TRUE(S->TransferLayer.AutoStartActive());
    // A wide character in the wildcard's place: the trigger's bytes as the
    // start saw them come back (0xE9 broken off from UTF-8 is itself; the
    // euro sign is 0x80 in code page 1252, which stands for U+0080).
    S->Prof.data.CodePage = 1000;
    Custom("FLAGS 1024");
    Host.Lines.clear();
    EXPECT_EQ(OnePass("ab\x01\xc3\xa9 Scd") + Rest(), "ab<1>\xc3\xa9 S<1>\xc3\xa9 Scd");
    EXPECT_EQ(OnePass("\x01\xe2\x82\xac S") + Rest(), "<1>\xe2\x82\xac S<1>\xc2\x80 S");
    EXPECT_EQ(Host.Take("error").size(), 2u);
    // Each way: what it handed the emulation, and how many starts it tried.
    // One stream cut at every place; triggers around line ends among
    // sixteen bytes of text taken at once.
    S->Prof.data.JumpScroll = 3;
    S->Prof.data.WinHeight = 48;
    std::string const shortStream = "ab\xc3\xa9*\x01x S\r\n\xe4\xb8\xad\x01\xe2\x82\xac S0123456789abcdefgh\r\n"
                                    "\x01\x01 S**B00\r\n\r\n\x01\r\n\xe2\x94\x80 S\nzz"
                                    "\x01\r\n\r\nx S0123456789abcdef0123456789abcdef0123456789\x01\n\r\n\xe2\x94\x80 S"
                                    "0123456789abcdef0123456789abcdef\r\n";
    for (size_t cut = 0; cut <= shortStream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto const ways = EachWay(shortStream, {0, cut, shortStream.size()});
        EXPECT_EQ(ways[0].starts, ways[1].starts);
        EXPECT_EQ(ways[2].starts, ways[1].starts);
        EXPECT_EQ(ways[3].starts, ways[1].starts);
        EXPECT_EQ(ways[0].starts, 6u);
        EXPECT_EQ(Parting(ways[0].out, ways[1].out), "");
        EXPECT_EQ(Parting(ways[2].out, ways[1].out), "");
        EXPECT_EQ(Parting(ways[3].out, ways[1].out), "");
        for (size_t way : {0u, 2u, 3u})
            EXPECT_EQ(ways[way].history, ways[1].history) << "way " << way;
    }
}

// The same over random streams in random pieces, with the start watching
// or not, in either code page.
TEST_F(WatchedPassTest, RandomStreamsHandOutWhatTheSlowWayDoes)
{
    StartsFindNoFolder();
    std::mt19937 rng(31415);
    std::vector<std::string> const pieces = {
        "**", "*", "**B00", "B00", "B01", "0", "1", "\x01", "\x01x S", "\x01\xc3\xa9 S", "\x01\xe4\xb8\xad S",
        "\x01\xe2\x98\xba S", " S", "S", "\xe2\x98\xba", "\xe2\x98\xba" "B S", "\xc3\xa9", "\xe4\xb8\xad",
        "\xe2\x94\x80", "\xf0\x9f\x98\x80", "\xc2\x9b", "\xe2\x82", "\r", "\n", "\r\n", "\t", "\x1b",
        "\x1b[1m", "\x7f", "\x80", "\xff", "\xa9", "text ", "0101 ", std::string(40, 'z'),
        "0123456789abcdef0123456789 ", std::string(70, '-') + "\r\n"};
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        bool const watched = round % 4 != 3;
        S->Prof.data.ZAutoDownload = static_cast<signed char>(watched);
        ASSERT_EQ(S->TransferLayer.AutoStartActive(), watched);
        bool const page437 = round % 3 == 2;
        S->Prof.data.CodePage = page437 ? 437 : 1000;
        Custom(page437 ? "FLAGS 1056" : "FLAGS 1024"); // UTF-8 over 437 all the same
        S->Prof.data.JumpScroll = static_cast<signed char>(rng() % 4);
        S->Prof.data.WinHeight = static_cast<int>(4 + rng() % 40);
        S->Prof.data.CtrlChars = static_cast<signed char>(rng() % 4 == 0);
        S->Prof.data.InCR = static_cast<signed char>(rng() % 4 == 0);
        std::string stream;
        while (stream.size() < 6000)
            stream += pieces[rng() % pieces.size()];
        stream += "zz";
        std::vector<size_t> const cuts = RandomCuts(stream.size(), rng, 900);
        auto const ways = EachWay(stream, cuts);
        EXPECT_EQ(ways[0].starts, ways[1].starts);
        EXPECT_EQ(ways[2].starts, ways[1].starts);
        EXPECT_EQ(ways[3].starts, ways[1].starts);
        EXPECT_EQ(Parting(ways[2].out, ways[1].out), "");
        EXPECT_EQ(Parting(ways[3].out, ways[1].out), "");
        // While triggers look, text passes them in runs cut where a whole
        // trigger of the start may end: the same as one at a time.
        S->TriggerRunsOn = true;
        auto const triggered = EachWay(stream, cuts);
        S->TriggerRunsOn = false;
        EXPECT_EQ(triggered[1].starts, ways[1].starts);
        EXPECT_EQ(Parting(triggered[1].out, ways[1].out), "");
        // (Shown as a caret pair, 0x01 begins no trigger.)
        if (watched && !S->Prof.data.CtrlChars) {
            EXPECT_GT(ways[0].starts, 10u);
        }
        EXPECT_EQ(Parting(ways[0].out, ways[1].out), "");
    }
}

// The same over text in other scripts, dense (words of two- and three-byte
// characters between 7-bit ones, line ends, sequences), which the runs
// decode sixteen bytes at a time, with now and then what they must leave
// to the slow way: broken, overlong and surrogate sequences, C1 controls,
// four-byte sequences, triggers; in pieces that cut sequences anywhere,
// with the start watching or not. Characters of many blocks of 256 meet
// the table of the bytes the start sees them as for the first time in the
// middle of a run.
TEST_F(WatchedPassTest, DenseTextOfOtherScriptsHandsOutWhatTheSlowWayDoes)
{
    StartsFindNoFolder();
    std::mt19937 rng(27182);
    std::vector<std::string> const words = {"\xe2\x94\x80\xe2\x94\x82\xe2\x95\xac", "\xce\xb1\xce\xb2\xce\xa3",
                                            "\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9t\xc3\xa9", "abc", " ",
                                            "0123456789", "\r\n", "\x1b[1;31m", "\xd0\xbb\xd0\xb0",
                                            "\xef\xbd\xa2\xea\xb0\x80"};
    std::vector<std::string> const rare = {"\xc2\x9b", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x9f\x98\x80",
                                           "\xe2\x82", "\x80", "\xff", "\x01\xe2\x98\xba S", "**B00", "\x07",
                                           "\n", "\r"};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("dense " + std::to_string(round));
        bool const watched = round % 3 != 2;
        S->Prof.data.ZAutoDownload = static_cast<signed char>(watched);
        S->Prof.data.CodePage = round % 4 == 1 ? 437 : 1000;
        Custom(round % 4 == 1 ? "FLAGS 1056" : "FLAGS 1024");
        S->Prof.data.JumpScroll = static_cast<signed char>(rng() % 4);
        S->Prof.data.WinHeight = static_cast<int>(4 + rng() % 40);
        S->Prof.data.CtrlChars = 0;
        S->Prof.data.InCR = 0;
        std::string stream;
        while (stream.size() < 6000) {
            stream += words[rng() % words.size()];
            if (rng() % 40 == 0)
                stream += rare[rng() % rare.size()];
            // Now and then a character of a block not met yet, alone or
            // in the place of Kermit's wildcard (the bytes it gives back
            // show how the start saw it).
            if (rng() % 30 == 0) {
                bool const inTrigger = rng() % 2 == 0;
                if (inTrigger)
                    stream += "\x01";
                unsigned const c = 0x800 + rng() % 0xD000;
                stream += static_cast<char>(0xE0 | c >> 12);
                stream += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                stream += static_cast<char>(0x80 | (c & 0x3F));
                if (inTrigger)
                    stream += " S";
            }
        }
        stream += "zz";
        auto const ways = EachWay(stream, RandomCuts(stream.size(), rng, 700));
        EXPECT_EQ(ways[0].starts, ways[1].starts);
        EXPECT_EQ(ways[2].starts, ways[1].starts);
        EXPECT_EQ(ways[3].starts, ways[1].starts);
        EXPECT_EQ(Parting(ways[0].out, ways[1].out), "");
        EXPECT_EQ(Parting(ways[2].out, ways[1].out), "");
        EXPECT_EQ(Parting(ways[3].out, ways[1].out), "");
    }
}

// A watched run is looked at by the automatic start only where a trigger
// may begin in its bytes (a byte triggers begin with, or a character seen
// as one), and the start remembers only the run's last characters: the
// same text in the same passes and the same starts as one character at a
// time and as with the start seeing every character of the run, wherever
// the stream is cut, in both code pages the start may see characters in
// (1252 for UTF-8, 437 under an emulation that wants UTF-8 anyway). Text
// in other scripts long enough for the scan's blocks, with a trigger's
// first byte near a run's end (the trigger goes on in the next piece or
// after a control character), first bytes that begin no trigger, Kermit's
// triggers with a four-byte character or a 7-bit one in the wildcard's
// place, a character of the basic plane in the place of the trigger's
// first byte.
TEST_F(WatchedPassTest, QuickLookAtRunsFindsWhatEveryCharacterFinds)
{
    snprintf(S->Settings.data.DownloadPath, sizeof S->Settings.data.DownloadPath, "%s",
             (Work.path() + "/no such folder").c_str());
    TextAsItComes();
    S->Prof.data.ZAutoDownload = 1;
    std::string const text = "\xe4\xb8\xad\xe6\x96\x87 abc \xce\xb1\xce\xb2 \xe2\x94\x80\xe2\x94\x82 0123456789 "
                             "\xc3\xa9t\xc3\xa9 \xd0\xbb\xd0\xb0 xyz";
    std::string const stream = text + "*" + text + "**\r\n" + text + "**\x18" "B0x" + text + "\xe2\x98\xba" "B S" +
                               text + "\x01\xf0\x9f\x98\x80 S" + text + "*\x01x S*" + text + "\xe2\x98\xba\r\nB S" +
                               text + "\xe2\x98\xba" + "zz";
    for (int page : {1000, 437}) {
        S->Prof.data.CodePage = page;
        Custom(page == 437 ? "FLAGS 1056" : "FLAGS 1024"); // UTF-8 over 437 all the same
        ASSERT_TRUE(S->TransferLayer.AutoStartActive());
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE("page " + std::to_string(page) + " cut at " + std::to_string(cut));
            auto const ways = EachWay(stream, {0, cut, stream.size()});
            EXPECT_EQ(ways[1].starts, 2u);
            for (size_t way : {0u, 2u, 3u}) {
                EXPECT_EQ(ways[way].starts, ways[1].starts) << "way " << way;
                EXPECT_EQ(Parting(ways[way].out, ways[1].out), "") << "way " << way;
                EXPECT_EQ(ways[way].history, ways[1].history) << "way " << way;
            }
            EXPECT_GT(ways[0].quick, 0u);
            EXPECT_EQ(ways[3].quick, 0u);
        }
    }
}

// Broken, overlong, surrogate and four-byte sequences, C1 controls and the
// edges of the two- and three-byte forms among text in other scripts that
// the runs decode in blocks, the stream cut at every place (a sequence
// left open at the end of one read goes on in the next): the same text in
// the same passes as one character at a time, watched (the quick look) and
// not, in both code pages the start may see characters in.
TEST_F(WatchedPassTest, OddSequencesCutAnywhereDecodeAsOneAtATime)
{
    TextAsItComes();
    std::string const ground = "\xe4\xb8\xad\xe6\x96\x87 ab\xce\xb1\xce\xb2\xe2\x94\x80\xe2\x94\x82 01234 "
                               "\xc3\xa9t\xc3\xa9\xd0\xbb\xd0\xb0";
    char const* const odds[] = {"\xc2\xa0",         "\xef\xbf\xbf", "\xed\x9f\xbf", "\xc2\x9b",
                                "\xc0\xaf",         "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x9f\x98\x80",
                                "\xe2\x94" "a",     "\x80\xbf",     "\xff",         "\xe2\x94\xe2\x94\x80"};
    int round = 0;
    for (char const* odd : odds) {
        bool const page437 = round % 2 == 1;
        bool const watched = round % 3 != 2;
        ++round;
        S->Prof.data.ZAutoDownload = static_cast<signed char>(watched);
        S->Prof.data.CodePage = page437 ? 437 : 1000;
        Custom(page437 ? "FLAGS 1056" : "FLAGS 1024"); // UTF-8 over 437 all the same
        // (Far enough in for a block or two before it.)
        std::string const stream = ground + ground.substr(0, 11) + odd + ground + ground + "zz";
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "odd " << round - 1 << " cut at " << cut);
            auto const ways = EachWay(stream, {0, cut, stream.size()});
            for (size_t way : {0u, 2u, 3u}) {
                EXPECT_EQ(Parting(ways[way].out, ways[1].out), "") << "way " << way;
                EXPECT_EQ(ways[way].history, ways[1].history) << "way " << way;
            }
        }
    }
}

// The line-end translator remembers whole characters: a wide character
// whose low byte is that of CR or LF (U+4E0A, U+4E0D) does not make it
// take the line end after it for the second half of a pair.
TEST_F(PassTest, AWideCharacterIsNoLineEndToTheLineEndTranslation)
{
    S->Prof.data.CodePage = 1000;
    S->Prof.data.InCR = 1;
    S->Prof.data.JumpScroll = 3;
    S->Prof.data.WinHeight = 48;
    for (char const* flags : {"FLAGS 0", "FLAGS 1024"}) {
        SCOPED_TRACE(flags);
        Custom(flags);
        EXPECT_EQ(OnePass("\xe4\xb8\x8a\nx") + Rest(), "\xe4\xb8\x8a<d><a>x");
        EXPECT_EQ(OnePass("\xe4\xb8\x8d\rx") + Rest(), "\xe4\xb8\x8d<d><a>x");
    }
}

TEST_F(PassTest, HeldDataWaitsAndBackgroundTabsShowTraffic)
{
    S->SetHold(true);
    S->CommLayer.FeedData("held\n", 5);
    Spin(50);
    EXPECT_EQ(Visible(Custom("RECEIVED")), "");
    S->SetHold(false);
    EXPECT_EQ(Rest(), "held<a>");
    S->SetBackgroundTab(true);
    Host.Lines.clear();
    EXPECT_EQ(OnePass("1\n2\n"), "1<a>2<a>");
    EXPECT_THAT(Host.Take("traffic"), ::testing::ElementsAre("traffic 1 2"));
}

// A turn of the main thread runs passes while nothing else waits and the
// turn is short; with no slice each pass takes a turn (a 1029) of its own
// and ends after the jump-scroll step's lines. Within a turn nothing is
// painted between passes: a pass then takes as many lines as the
// character cap holds, not only a screen's height (the per-pass work of
// a flood of short lines in a small window).
TEST_F(RoadTest, PassesShareATurnOnlyWhileNothingElseWaits)
{
    ASSERT_TRUE(Open(5, 0));
    // Lines enough for several passes of the character cap.
    int const lines = 2000;
    std::string burst;
    for (int i = 0; i < lines; ++i)
        burst += "line " + std::to_string(i) + "\r\n";
    int const height = S->Prof.data.WinHeight;
    ASSERT_EQ(S->Prof.data.JumpScroll, 2);
    ASSERT_GT(height / 4, 1);
    uint64_t single = 0;
    // The slice is long enough that its time never ends a turn here (how
    // many passes a turn of a few milliseconds holds depends on the machine
    // and its load: bench_session's wakeups/MB and passes/MB). The whole
    // burst waits in the pipe before the main thread looks, so the passes
    // do not depend on when the reader thread ran either.
    int const shared = 10 * 1000 * 1000;
    for (int slice : {0, shared}) {
        SCOPED_TRACE(slice);
        S->SetPassSlice(slice);
        SESSION::ROADSTATS before = S->RoadStats();
        Inject(burst);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (S->CommLayer.QueryNumAvail() < static_cast<int>(burst.size()) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(S->CommLayer.QueryNumAvail(), static_cast<int>(burst.size())) << "the burst waits in the pipe";
        ASSERT_TRUE(WaitShown(10000));
        SESSION::ROADSTATS after = S->RoadStats();
        uint64_t passes = after.Passes - before.Passes;
        uint64_t turns = after.Messages - before.Messages;
        if (slice == 0) {
            EXPECT_GE(passes, uint64_t(lines / (height / 4))) << "a quarter of the screen's lines a pass";
            EXPECT_GE(turns, passes);
            single = passes;
        } else {
            EXPECT_GE(passes, uint64_t(burst.size() / 4093)) << "the character cap bounds a pass";
            EXPECT_LE(passes * 4, uint64_t(lines / height)) << "several screens of short lines a pass";
            EXPECT_LE(passes * 2, single);
            EXPECT_LT(turns * 2, passes);
        }
        EXPECT_EQ(Row(22), "line " + std::to_string(lines - 1));
    }
}

// The pass the main thread runs at once over what it read itself (a typed
// key's echo on a lent line): with nothing waiting for the main thread the
// text is on the screen when the call returns; behind work queued before
// it, and inside a pass (a loop nested in it), it goes by the notice and
// takes its turn after that work.
TEST_F(RoadTest, APassRunAtOnceKeepsItsPlaceBehindQueuedWorkAndOutsidePasses)
{
    ASSERT_TRUE(Open(5, 0));
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }));
    struct CASE {
        char const* Text;
        bool Queued;  // a task waits for the main thread first
        bool AtOnce;  // shown when ComDataHere returns
    };
    CASE const cases[] = {{"first", false, true}, {"second", true, false}, {"third", false, true}};
    int row = 0;
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        ASSERT_TRUE(Pump([&] { return plat::PendingCount() == 0 && !S->HasVioBracket(); }));
        // On the screen's next row (the entries go back in front of the
        // reading side, read in their order).
        std::string text = std::string(c.Text) + "\r\n";
        uint64_t const here = S->RoadStats().Here;
        bool ran = false, shownAtTask = true;
        if (c.Queued)
            plat::PostTask([&] {
                ran = true;
                shownAtTask = Row(row) == c.Text;
            });
        S->CommLayer.UngetData(text.data(), static_cast<int>(text.size()));
        S->ComDataHere();
        EXPECT_EQ(Row(row) == c.Text, c.AtOnce);
        EXPECT_EQ(S->RoadStats().Here - here, c.AtOnce ? 1u : 0u);
        ASSERT_TRUE(Pump([&] { return Row(row) == c.Text && !S->HasVioBracket(); }));
        if (c.Queued) {
            EXPECT_TRUE(ran);
            EXPECT_FALSE(shownAtTask) << "the pass went ahead of the task queued before it";
        }
        ++row;
    }
    // Inside a pass: not run there again; the pass in progress takes the text.
    ASSERT_TRUE(Pump([&] { return plat::PendingCount() == 0 && !S->HasVioBracket(); }));
    uint64_t const here = S->RoadStats().Here;
    int inside = 0;
    S->Hook11 = [&](wchar_t*, int*) {
        if (inside++ == 0)
            S->ComDataHere();
    };
    std::string text = "fourth\r\n";
    S->CommLayer.UngetData(text.data(), static_cast<int>(text.size()));
    S->ComDataHere();
    S->Hook11 = nullptr;
    EXPECT_GE(inside, 1);
    EXPECT_EQ(S->RoadStats().Here - here, 1u);
    ASSERT_TRUE(Pump([&] { return Row(row) == "fourth" && !S->HasVioBracket(); }));
}

// The reader thread hands the screen bytes as a device gives them: pieces
// of any length, now back to back, now with a pause, now only once the
// road has shown everything before (the main thread has run dry and sleeps
// until it is told). Each notice the reader leaves out, because one was
// pending, must have been taken by a pass that still sees its bytes: a
// notice lost between the main thread's last look and its clearing of the
// pending mark leaves the bytes in the pipe with nobody told, and the wait
// for them runs out. Everything arrives once, in order.
TEST_F(RoadTest, TheReaderHandsOverToTheScreenWithoutLosingOrStalling)
{
    ASSERT_TRUE(Open(5, 1));
    S->Prof.data.CodePage = 1252;
    Custom("FLAGS 146"); // bytes as they came
    std::mt19937 rng(1029);
    std::string stream;
    std::vector<size_t> ends;
    std::vector<int> pauses;
    for (int i = 0; i < 4000; ++i) {
        size_t const len = 1 + rng() % (rng() % 8 == 0 ? 6000 : 200);
        for (size_t k = 0; k < len; ++k)
            stream += rng() % 40 == 0 ? '\n' : static_cast<char>(' ' + rng() % 95);
        ends.push_back(stream.size());
        pauses.push_back(static_cast<int>(rng() % 4));
    }
    std::wstring got;
    std::atomic<size_t> shown{0};
    S->Hook11 = [&](wchar_t* text, int* count) {
        got.append(text, static_cast<size_t>(*count));
        shown.store(got.size());
    };
    std::atomic<bool> stuck{false}, finished{false};
    int const peer = Peer;
    std::thread reader([&] {
        size_t done = 0;
        for (size_t i = 0; i < ends.size() && !stuck.load(); ++i) {
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done < ends[i] && !stuck.load()) {
                ssize_t const n = write(peer, stream.data() + done, ends[i] - done);
                if (n > 0)
                    done += static_cast<size_t>(n);
                else if (std::chrono::steady_clock::now() > until)
                    stuck.store(true); // the device stayed full: the road stopped taking
                else
                    std::this_thread::yield();
            }
            if (pauses[i] == 1) {
                std::this_thread::yield();
            } else if (pauses[i] == 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else if (pauses[i] == 3) {
                while (shown.load() < done && !stuck.load()) {
                    if (std::chrono::steady_clock::now() > until)
                        stuck.store(true);
                    std::this_thread::yield();
                }
            }
        }
        finished.store(true);
    });
    bool const drained = Pump([&] { return stuck.load() || (finished.load() && shown.load() == stream.size()); },
                              120000);
    stuck.store(stuck.load() || !drained);
    reader.join();
    S->Hook11 = nullptr;
    EXPECT_FALSE(stuck.load()) << "shown " << shown.load() << " of " << stream.size() << " bytes";
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == std::wstring(stream.begin(), stream.end())) << "the bytes changed or moved";
}

// A burst of records for a block terminal (stream markers wanted, bytes
// kept as they came, every byte value from 0 to 255): each record reaches
// the emulation whole and in order with its end marker behind it, however
// passes and turns cut the burst, on the fast way and one character at a
// time. Work queued for the main thread (a typed key, a task) is done
// while most of the burst still waits, not after it.
TEST_F(RoadTest, BurstOfRecordsArrivesWholeInOrderWhileTheLoopStaysLive)
{
    ASSERT_TRUE(Open(5, 1));
    S->Prof.data.CodePage = 1252;
    Custom("FLAGS 146"); // stream markers, no Unicode, no translation
    std::mt19937 rng(5250);
    int const n = 3000;
    std::vector<std::string> records;
    std::wstring expected;
    for (int i = 0; i < n; ++i) {
        std::string r = "R" + std::to_string(i) + ":";
        size_t const len = rng() % 300;
        for (size_t k = 0; k < len; ++k)
            r += static_cast<char>(rng() & 0xFF);
        for (unsigned char c : r)
            expected += static_cast<wchar_t>(c);
        expected += static_cast<wchar_t>(COMM_MARKER_EOR);
        records.push_back(std::move(r));
    }
    for (bool const triggers : {false, true}) {
        SCOPED_TRACE(triggers ? "one character at a time" : "fast way");
        S->Triggers = triggers;
        Custom("RECEIVED");
        std::wstring got;
        S->Hook11 = [&](wchar_t* text, int* count) { got.append(text, static_cast<size_t>(*count)); };
        auto markers = [&] { return std::count(got.begin(), got.end(), static_cast<wchar_t>(COMM_MARKER_EOR)); };
        // The reader's side: records and markers as a device hands them on
        // (held back at the pipe's limit until the road has taken).
        std::atomic<int> fed{0};
        std::thread feeder([&] {
            for (std::string const& r : records) {
                S->CommLayer.FeedData(r.data(), static_cast<int>(r.size()));
                S->CommLayer.FeedMarker(COMM_MARKER_EOR);
                fed.fetch_add(1);
            }
        });
        // A few hundred records wait before the main loop runs.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fed.load() < 300 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        size_t const sentBefore = Sent().size();
        S->FeedKeys(L"k", 1, 0);
        long seenAtTask = -1;
        bool waitingAtTask = false;
        plat::PostTask([&] {
            seenAtTask = static_cast<long>(markers());
            waitingAtTask = S->CommLayer.QueryNumAvail() > 0;
        });
        bool const done = Pump(
            [&] { return fed.load() == n && S->CommLayer.QueryNumAvail() == 0 && !S->HasVioBracket(); }, 60000);
        feeder.join();
        S->Hook11 = nullptr;
        ASSERT_TRUE(done);
        EXPECT_TRUE(got == expected) << "handed out " << markers() << " of " << n << " records";
        // The task ran after a turn, with most of the burst still waiting.
        EXPECT_GE(seenAtTask, 1);
        EXPECT_LT(seenAtTask, 300);
        EXPECT_TRUE(waitingAtTask);
        ASSERT_TRUE(Pump([&] { return Sent().size() > sentBefore; }));
        EXPECT_EQ(Sent().substr(sentBefore), "k");
    }
    S->Triggers = false;
}

// The "rz" line a sender writes before its Zmodem start goes from the
// screen with the start, whether the receive line ends pass as they come
// or a CR becomes CR LF.
TEST_F(WatchedPassTest, AZmodemStartTakesTheRzLineBeforeItOffTheScreen)
{
    TextAsItComes();
    std::string const down = Work.path() + "/down";
    ASSERT_EQ(mkdir(down.c_str(), 0700), 0);
    snprintf(S->Settings.data.DownloadPath, sizeof S->Settings.data.DownloadPath, "%s", down.c_str());
    S->Prof.data.ZAutoDownload = 1;
    struct {
        int InCR;
        char const* Shown;
    } const rows[] = {{0, "ab<a>"}, {1, "ab<d><a>"}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.InCR ? "CR as CR LF" : "line ends as they come");
        S->Prof.data.InCR = static_cast<signed char>(row.InCR);
        EXPECT_EQ(OnePass("ab\nrz\r**\x18" "B00000000000000\r\x8a\x11"), row.Shown);
        ASSERT_NE(S->TransferLayer.TransferType(), FILETRANSFER::TYPE_IDLE);
        // The sender gives up.
        S->CommLayer.FeedData("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08", 16);
        ASSERT_TRUE(Pump([&] { return S->TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 30000));
        Rest();
    }
}
