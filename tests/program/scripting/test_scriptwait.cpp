// Waits, automatic responses, the receive buffer and the key request on a
// headless session: the far end of the loopback device feeds the text, a
// thread of the test drives the commands as a script's thread does, and
// the main thread runs the session's road.
#include "tests/program/scripting/scriptingtest.h"

#include "velmot/gui/winkeys.h"

#include <gmock/gmock.h>

#include <array>
#include <cwchar>
#include <memory>
#include <random>

using namespace scriptingtest;

namespace {

class Waits : public ScriptTest {
protected:
    // Runs a command on a thread of its own while the main thread feeds
    // the pieces once the command waits (a wait armed or a key asked for).
    COMMAND Waiting(RUN& r, char const* name, std::vector<std::string> const& args,
                    std::vector<std::string> const& pieces, bool key = false)
    {
        COMMAND out;
        testutil::WORKER w([&] { out = Call(r.Rexx(), name, args); });
        bool const armed = Serve([&] { return key ? r.Rexx().KeyRequested() : r.Rexx().WaitArmed(); }, 5000);
        EXPECT_TRUE(armed) << name;
        for (std::string const& p : pieces) {
            EXPECT_TRUE(r.Run->Feed(p));
            EXPECT_TRUE(r.Run->WaitIdle());
        }
        EXPECT_TRUE(Serve([&] { return w.IsDone(); }, 20000)) << name;
        w.Join();
        return out;
    }
    static COMMAND Now(RUN& r, char const* name, std::vector<std::string> const& args)
    {
        COMMAND out;
        testutil::WORKER w([&] { out = Call(r.Rexx(), name, args); });
        EXPECT_TRUE(Serve([&] { return w.IsDone(); }, 10000)) << name;
        w.Join();
        return out;
    }
};

} // namespace

TEST_F(Waits, TextsLinesAndAlternatives)
{
    HEADLESSSESSION::OPTIONS o;
    o.Emulation = 18;
    RUN r(o);
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    x.PreStart(SCRIPT::KIND_REXX);
    EXPECT_EQ(Now(r, "timeout", {"0.4"}).Result, "30") << "the time-out starts at 30 s";
    struct CASE {
        char const* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Pieces;
        int Rc;
        char const* LastLine; // null: not looked at
    };
    std::vector<CASE> const cases = {
        // Split over two reads, in the middle of a line.
        {"wait", {"hello"}, {"xx hel", "lo world\r\n"}, 0, "xx hello"},
        {"wait", {}, {"no line end yet", "\r"}, 0, nullptr},
        // The command form without text gives one empty text: the next
        // character meets it.
        {"wait", {""}, {"x"}, 0, nullptr},
        {"waitline", {}, {"\r\n", "a line\r\n"}, 0, "a line"},
        {"getline", {}, {"abd\bc\r\n"}, 0, "abc"},
        {"waitmux", {"one|two|three"}, {"...two"}, 1, nullptr},
        {"waitmux", {"one", "two", "three"}, {"three"}, 2, nullptr},
        // An empty text ends the list: the texts after it never match.
        {"waitmux", {"xyz", "", "abc"}, {"abc"}, 640, nullptr},
        {"waitmux", {"xyz||abc"}, {"abc xyz"}, 0, nullptr},
        // Control sequences are left out unless the script asks for them.
        {"wait", {"^[[1m"}, {"\x1b[1m"}, 640, nullptr},
        {"wait", {"never"}, {"ever"}, 640, nullptr},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + (c.Args.empty() ? "" : c.Args[0]));
        // Only a wait meant to time out has the short time-out: on a busy
        // machine feeding the pieces may take longer.
        Now(r, "timeout", {c.Rc == 640 ? "0.4" : "20"});
        COMMAND const got = Waiting(r, c.Name, c.Args, c.Pieces);
        EXPECT_EQ(got.Rc, c.Rc);
        EXPECT_EQ(got.Result, std::to_string(c.Rc));
        if (c.LastLine) {
            EXPECT_EQ(Now(r, "lastline", {}).Result, c.LastLine);
        }
    }
    Now(r, "waitforseq", {"1"});
    Now(r, "timeout", {"20"});
    EXPECT_EQ(Waiting(r, "wait", {"^[[1m"}, {"\x1b[1m"}).Rc, 0) << "with the sequences";
    Now(r, "timeout", {"0.4"});
    // An over-long text arms nothing.
    EXPECT_EQ(Now(r, "waitmux", {std::string(600, 'a')}).Result, "##ERROR##");
    std::vector<std::string> wide(30, std::string(200, 'b'));
    COMMAND const tooMany = Now(r, "waitmux", wide);
    EXPECT_EQ(tooMany.Rc, 6);
    EXPECT_EQ(tooMany.Result, "##ERROR##");
    EXPECT_FALSE(x.WaitArmed());
    // A time-out under 2 ms is ignored; the old one is answered.
    EXPECT_EQ(Now(r, "timeout", {"0.001"}).Result, "0");
    EXPECT_EQ(Now(r, "timeout", {"2"}).Result, "0") << "still 0.4 s";
    x.Clear();
}

TEST_F(Waits, IdleWaitsForQuiet)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    x.PreStart(SCRIPT::KIND_REXX);
    auto const start = std::chrono::steady_clock::now();
    COMMAND out;
    testutil::WORKER w([&] { out = Call(x, "waitidle", {"0.5"}); });
    ASSERT_TRUE(Serve([&] { return x.WaitArmed(); }, 5000));
    // Data every 100 ms keeps it waiting.
    for (int i = 0; i < 8; ++i) {
        r.Run->Feed("tick ");
        r.Run->RunUntil([] { return false; }, 100);
    }
    EXPECT_FALSE(w.IsDone());
    ASSERT_TRUE(Serve([&] { return w.IsDone(); }, 10000));
    w.Join();
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.Rc, 0);
    EXPECT_GE(took, std::chrono::milliseconds(1200));
    x.Clear();
}

// A find that comes the moment the wait is armed, before the script's
// thread goes on to wait for it, answers the wait.
TEST_F(Waits, AFindRightAfterArmingIsKept)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    x.PreStart(SCRIPT::KIND_REXX);
    Now(r, "timeout", {"3"});
    r.S().IdleAtOnce.store(true);
    COMMAND const got = Now(r, "waitidle", {"5"});
    r.S().IdleAtOnce.store(false);
    EXPECT_EQ(got.Rc, 0);
    EXPECT_EQ(got.Result, "0");
    x.Clear();
}

TEST_F(Waits, AutomaticResponses)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    x.PreStart(SCRIPT::KIND_REXX);
    EXPECT_EQ(Now(r, "respond", {"login:", "joe^M"}).Rc, 0);
    // A trigger in caret notation is compared expanded; one with a line end
    // never fires (line ends do not enter the line).
    Now(r, "respond", {"x^Iy", "tab"});
    Now(r, "respond", {"abc^M", "never"});
    // Storing a trigger again replaces its reply.
    Now(r, "respond", {"go", "1"});
    Now(r, "respond", {"go", "2"});
    ASSERT_TRUE(r.Run->Feed("welcome\r\nlogin:"));
    ASSERT_TRUE(r.Run->RunUntil([&] { return r.Run->Sent() == "joe\r"; }, 5000));
    ASSERT_TRUE(r.Run->Feed("x\ty abc\r\n go"));
    ASSERT_TRUE(r.Run->RunUntil([&] { return r.Run->Sent() == "joe\rtab2"; }, 5000));
    r.Run->RunUntil([] { return false; }, 200);
    EXPECT_EQ(r.Run->Sent(), "joe\rtab2");
    // One reply for each arrival of a trigger's last character: the line
    // end behind it and a backspace that uncovers it again send none.
    Now(r, "respond", {"ok", "Y"});
    struct PIECE {
        char const* Text;
        char const* Sent; // all replies so far
    };
    for (PIECE const& p : {PIECE{"ok", "Y"}, PIECE{"\r\n", "Y"}, PIECE{"ok", "YY"}, PIECE{"!\b", "YY"},
                           PIECE{"\b", "YY"}, PIECE{"k", "YYY"}}) {
        SCOPED_TRACE(testing::PrintToString(std::string(p.Text)));
        std::string const want = std::string("joe\rtab2") + p.Sent;
        ASSERT_TRUE(r.Run->Feed(p.Text));
        EXPECT_TRUE(r.Run->RunUntil([&] { return r.Run->Sent() == want; }, 5000));
        r.Run->RunUntil([] { return false; }, 150);
        EXPECT_EQ(r.Run->Sent(), want);
    }

    // 32 slots: the 33rd is refused on the terminal.
    Now(r, "respond", {""});
    for (int i = 0; i < 32; ++i)
        Now(r, "respond", {"t" + std::to_string(i), "r"});
    EXPECT_EQ(x.ResponseCount(), 32);
    Now(r, "respond", {"t32", "r"});
    r.Run->WaitIdle();
    EXPECT_THAT(ScreenText(r.S()), ::testing::HasSubstr("*** SCRIPT-ERROR: All 32 automatic responses are in use"));
    EXPECT_EQ(x.ResponseCount(), 32);
    // Removing one that is not there says so; a text over 127 bytes is an
    // error.
    Now(r, "respond", {"nothere"});
    r.Run->WaitIdle();
    EXPECT_THAT(ScreenText(r.S()), ::testing::HasSubstr("There is no automatic response for this text"));
    EXPECT_EQ(Now(r, "respond", {std::string(128, 'a'), "b"}).Result, "##ERROR##");
    x.Clear();
}

TEST_F(Waits, ReceiveBufferAndKeys)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    x.PreStart(SCRIPT::KIND_REXX);
    EXPECT_EQ(Now(r, "receivebuf", {"8"}).Result, "");
    r.Run->Feed("hello, world");
    r.Run->WaitIdle();
    EXPECT_EQ(Now(r, "receivebuf", {"8"}).Result, "hello, w") << "as much as the buffer holds";
    r.Run->Feed("abc");
    r.Run->WaitIdle();
    EXPECT_EQ(Now(r, "receivebuf", {"0"}).Result, "abc") << "collecting starts again at the same size";
    r.Run->Feed("more");
    r.Run->WaitIdle();
    EXPECT_EQ(Now(r, "receivebuf", {"0"}).Result, "") << "0 stops collecting";

    // A key request passes over Shift alone and takes the next key.
    KEYBOARDEVENT shift{};
    shift.Valid = 1;
    shift.Keycode = 16;
    shift.Flags = KEYFLAG_KEYCODE | KEYFLAG_SHIFT;
    KEYBOARDEVENT a{};
    a.Valid = 1;
    a.Char = 'A';
    a.Keycode = 0x41;
    a.Flags = KEYFLAG_CHAR | KEYFLAG_SHIFT | (static_cast<uint32_t>('A') << 9);
    COMMAND key;
    testutil::WORKER w([&] { key = Call(x, "keyboard", {"GETNEXTKEY", "10"}); });
    ASSERT_TRUE(Serve([&] { return x.KeyRequested(); }, 5000));
    EXPECT_EQ(r.S().ScriptProcessKey(shift), 0);
    EXPECT_EQ(r.S().ScriptProcessKey(a), 1);
    ASSERT_TRUE(Serve([&] { return w.IsDone(); }, 5000));
    w.Join();
    EXPECT_EQ(key.Result, "41|41|1|0|0");
    EXPECT_EQ(r.S().ScriptProcessKey(a), 0) << "no request: the key goes on";
    EXPECT_EQ(Now(r, "keyboard", {"GETNEXTKEY", "0.2"}).Result, "##TIMEOUT##");
    // A time-out of less than a millisecond waits for no key, not for ever.
    COMMAND brief;
    testutil::WORKER b([&] { brief = Call(x, "keyboard", {"GETNEXTKEY", "0.0004"}); });
    bool const ended = Serve([&] { return b.IsDone(); }, 3000);
    if (!ended)
        r.S().ScriptProcessKey(a); // lets the test's thread go
    ASSERT_TRUE(Serve([&] { return b.IsDone(); }, 5000));
    b.Join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(brief.Result, "##TIMEOUT##");
    x.Clear();
}

// Random streams and texts against a model that looks for the first
// character at which the received text ends with a wait text.
TEST_F(Waits, FindsWhereTheStreamFirstEndsWithAText)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    REXXSCRIPT& x = r.Rexx();
    std::mt19937 rng(4711);
    auto random = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s.push_back("ab c"[rng() % 4]);
        return s;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        bool const mux = round % 2 == 1;
        std::vector<std::string> texts;
        int const count = mux ? 1 + static_cast<int>(rng() % 31) : 1;
        for (int i = 0; i < count; ++i) {
            size_t const longest = mux ? 511 : 4098;
            size_t const len = 1 + (rng() % 4 == 0 ? rng() % longest : rng() % 6);
            texts.push_back(random(len));
        }
        if (mux) {
            // Within the area: the texts and their ends fit 4099 bytes.
            size_t used = 1;
            size_t keep = 0;
            while (keep < texts.size() && used + texts[keep].size() + 1 <= SCRIPT::WAITSTRLEN)
                used += texts[keep++].size() + 1;
            texts.resize(keep);
        }
        std::string stream = random(rng() % 3000);
        std::string const& planted = texts[rng() % texts.size()];
        stream.insert(rng() % (stream.size() + 1), planted);
        stream += random(rng() % 50);
        // The model.
        long expectAt = -1;
        int expectText = 0;
        for (size_t i = 0; i < stream.size() && expectAt < 0; ++i) {
            for (size_t t = 0; t < texts.size(); ++t) {
                std::string const& w = texts[t];
                if (i + 1 >= w.size() && stream.compare(i + 1 - w.size(), w.size(), w) == 0) {
                    expectAt = static_cast<long>(i);
                    expectText = static_cast<int>(t);
                    break;
                }
            }
        }
        x.Clear();
        x.PreStart(SCRIPT::KIND_REXX);
        std::vector<char const*> ptrs;
        for (std::string const& t : texts)
            ptrs.push_back(t.c_str());
        ASSERT_TRUE(x.SetWait(mux ? scriptid::WAITMUX : scriptid::WAIT, static_cast<int>(ptrs.size()), ptrs.data(),
                              0, 0));
        long gotAt = -1;
        int gotText = -1;
        for (size_t i = 0; i < stream.size(); ++i) {
            int const f = x.WatchWait(static_cast<unsigned char>(stream[i]), false);
            if (f && gotAt < 0) {
                gotAt = static_cast<long>(i);
                gotText = f - 1;
            }
        }
        EXPECT_EQ(gotAt, expectAt);
        if (mux) {
            EXPECT_EQ(gotText, expectText);
        }
        x.ClearWait();
    }
    x.Clear();
}

namespace {

// What a stream made of a session's received-data road while a script
// waits and responds and the watch looks for its triggers: each find (its
// value, the characters the road had handed out by then, the line), the
// watch's automatic replies asked for, and at the end what was sent, the
// receive buffer, the screen and the recent text of the automatic login.
struct ROADSEEN {
    std::vector<std::string> Finds, Replies;
    std::string Sent, Received, Screen, Recent;
};

// Where two texts part: "" when they are the same, else the offset and a
// little of each from there (a whole text would bury the place).
std::string Parting(std::string const& a, std::string const& b)
{
    if (a == b)
        return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    size_t const from = at > 20 ? at - 20 : 0;
    return "at " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ": [" +
           a.substr(from, 60) + "] vs [" + b.substr(from, 60) + "]";
}

// A script's triggers: the wait it arms (again after each find; 0: none),
// whether the wait looks into sequences, and its automatic responses.
struct TRIGGERS {
    int Wait = 0;
    std::vector<std::string> Texts;
    bool Sequences = false;
    std::vector<std::pair<std::string, std::string>> Responses;
};

// A command run now from a thread of its own; its result.
std::string CallNow(RUN& r, char const* name, std::vector<std::string> const& args)
{
    COMMAND out;
    testutil::WORKER w([&] { out = Call(r.Rexx(), name, args); });
    EXPECT_TRUE(Serve([&] { return w.IsDone(); }, 10000)) << name;
    w.Join();
    return out.Result;
}

// The stream fed to r's session in the pieces between the cuts, the
// session's passes run after each until it took all, the script's finds
// answered at once.
ROADSEEN RoadOneWay(RUN& r, TRIGGERS const& t, std::string const& stream, std::vector<size_t> const& cuts)
{
    TESTSESSION& s = r.S();
    REXXSCRIPT& x = r.Rexx();
    ROADSEEN seen;
    s.Replies.clear();
    std::vector<char const*> armed;
    for (std::string const& text : t.Texts)
        armed.push_back(text.c_str());
    auto arm = [&] {
        if (t.Wait != 0) {
            EXPECT_TRUE(x.SetWait(t.Wait, static_cast<int>(armed.size()), armed.data(), 128, t.Sequences));
        }
    };
    x.Clear();
    x.PreStart(SCRIPT::KIND_REXX);
    CallNow(r, "receivebuf", {"3000"});
    for (auto const& [trigger, reply] : t.Responses)
        x.StoreResponse(trigger.c_str(), reply.c_str());
    arm();
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        s.CommLayer.FeedData(stream.data() + cuts[k], static_cast<int>(cuts[k + 1] - cuts[k]));
        for (int turn = 0; turn < 20000 && s.CommLayer.QueryNumAvail() > 0; ++turn) {
            s.ComDataProcess();
            if (x.WaitFoundEvent.IsSet()) {
                int const value = x.FinishWait(0);
                seen.Finds.push_back(std::to_string(value) + " after " + std::to_string(s.RoadStats().Characters) +
                                     ": " + x.QueryLastLine());
                x.PostAck();
                arm();
            }
        }
        EXPECT_EQ(s.CommLayer.QueryNumAvail(), 0);
    }
    EXPECT_TRUE(r.Run->WaitIdle());
    seen.Received = CallNow(r, "receivebuf", {"0"});
    seen.Sent = r.Run->Sent();
    seen.Screen = ScreenText(s);
    seen.Recent = s.AutoLogin.RecentText();
    seen.Replies = s.Replies;
    x.ClearWait();
    x.Clear();
    return seen;
}

// Two sessions of the same profile: the first takes text past the
// triggers in runs, the second gives every character to them one at a
// time.
struct TWOROADS {
    std::array<std::unique_ptr<RUN>, 2> Runs;

    TWOROADS()
    {
        HEADLESSSESSION::OPTIONS o;
        o.Emulation = 18;
        for (auto& r : Runs) {
            r = std::make_unique<RUN>(o);
            EXPECT_TRUE(r->Run->IsOpen());
            r->S().SetPassSlice(0);
        }
        Runs[1]->S().SetTriggerRuns(false);
    }
    ~TWOROADS()
    {
        for (auto& r : Runs)
            r->S().Prof.data.ShowSnippets = 0;
    }
    bool Open() const { return Runs[0]->Run->IsOpen() && Runs[1]->Run->IsOpen(); }
    // The profile of both sessions: the round's choice of code page, line
    // ends, control characters, the high bit, the automatic start, the
    // snippets, the watch's automatic replies, and the lines a pass takes
    // at most (the jump-scroll step).
    void Profile(int round, std::vector<std::wstring> const& replies, int jump = -1)
    {
        for (auto& r : Runs) {
            SESSIONPROFILEDATA& p = r->S().Prof.data;
            p.CodePage = round % 3 == 1 ? 1252 : 1000;
            p.InCR = static_cast<signed char>(round % 7 == 2);
            p.CtrlChars = static_cast<signed char>(round % 6 == 5);
            p.StripHiBit = static_cast<signed char>(round % 9 == 8);
            p.ZAutoDownload = static_cast<signed char>(round % 2);
            for (int i = 0; i < 32; ++i)
                p.AutoReplyIn[i][0] = 0;
            for (size_t i = 0; i < replies.size() && i < 32; ++i)
                wcsncpy(p.AutoReplyIn[i], replies[i].c_str(), 31);
            p.ShowSnippets = static_cast<signed char>(round % 4 == 1 ? 2 : 0);
            if (jump >= 0)
                p.JumpScroll = static_cast<signed char>(jump);
        }
    }
    // The stream, cut the same way, through both: what the triggers saw and
    // did must be the same (the finds after the same characters, the
    // responses and replies sent in the same order, the line, the receive
    // buffer, the screen).
    ROADSEEN Compare(TRIGGERS const& t, std::string const& stream, std::vector<size_t> const& cuts)
    {
        ROADSEEN const inRuns = RoadOneWay(*Runs[0], t, stream, cuts);
        ROADSEEN const single = RoadOneWay(*Runs[1], t, stream, cuts);
        EXPECT_EQ(inRuns.Finds, single.Finds);
        EXPECT_EQ(inRuns.Replies, single.Replies);
        EXPECT_EQ(Parting(inRuns.Sent, single.Sent), "");
        EXPECT_EQ(Parting(inRuns.Received, single.Received), "");
        EXPECT_EQ(Parting(inRuns.Screen, single.Screen), "");
        EXPECT_EQ(Parting(inRuns.Recent, single.Recent), "");
        return single;
    }
};

// Random cuts of a stream: pieces of 1 to most bytes.
std::vector<size_t> Cuts(std::mt19937& rng, size_t size, unsigned most)
{
    std::vector<size_t> cuts;
    for (size_t at = 0; at < size; at += 1 + rng() % most)
        cuts.push_back(at);
    cuts.push_back(size);
    return cuts;
}

} // namespace

// Text passes the triggers in runs up to the bytes where one of them may
// find something; everything they see and do must be what the
// one-at-a-time way gives: the same finds after the same characters (a
// find ends the pass), the same responses and automatic replies, the same
// line, receive buffer and screen. Random streams of text, line ends,
// sequences, UTF-8 and the triggers' texts (whole, broken, across pieces)
// go to two sessions, one each way, in random pieces.
TEST_F(Waits, RunsPastTheTriggersSeeWhatOneAtATimeSees)
{
    TWOROADS two;
    ASSERT_TRUE(two.Open());
    std::mt19937 rng(8086);
    std::vector<std::string> const texts = {"login:", "ogin: ", "$ ", "never said 1>", "ab", "b", "x>y", "::"};
    std::vector<std::pair<std::string, std::string>> const responses = {
        {"Password?", "pw^M"}, {"more?", " "}, {"b", "B"}, {"x^Iy", "tab"}, {"ogin", "ogIN"}};
    std::vector<std::string> const pieces = {
        "login:", "ogin: ", "$ ", "never said 1>", "ab", "b", "x>y", "::", "Password?", "more?", "x\ty", "hello",
        "the quick brown fox jumps over the lazy dog ", std::string(300, 'q'), "0123456789", ">", "?", ":", " ",
        "\r\n", "\r", "\n", "\b", "\t", "\x1b[1m", "\x1b[31;1H", "\x1b", "\x1b]0;title\x07", "\xc3\xa9",
        "\xe4\xb8\xad", "\xe2\x82", "\x80", "\xff", "\x01", "\x7f", "reply now!", "snip host.example.com "};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The watch's automatic replies (and its snippets now and then).
        two.Profile(round, round % 3 != 2 ? std::vector<std::wstring>{L"reply now!", L"ab"} : std::vector<std::wstring>{});
        TRIGGERS t;
        if (round % 5 != 4) {
            t.Wait = scriptid::WAITMUX;
            size_t const count = 1 + static_cast<size_t>(round) % texts.size();
            for (size_t i = 0; i < count; ++i)
                t.Texts.push_back(texts[(static_cast<size_t>(round) + i) % texts.size()]);
            t.Sequences = round % 3 == 0;
        }
        if (round % 4 != 3)
            t.Responses = responses;
        std::string stream;
        while (stream.size() < 5000)
            stream += pieces[rng() % pieces.size()];
        stream += "zz\r\n";
        ROADSEEN const single = two.Compare(t, stream, Cuts(rng, stream.size(), 700));
        if (t.Wait != 0) {
            EXPECT_FALSE(single.Finds.empty());
        }
    }
}

// The same comparison with random triggers: waits for texts, lines and
// alternatives, responses and automatic replies made of a few characters
// and line ends, over streams of the same characters, line ends in every
// form, sequences and UTF-8, so that triggers find often, at line ends,
// right after them and across pieces.
TEST_F(Waits, RandomTriggersInRunsSeeWhatOneAtATimeSees)
{
    TWOROADS two;
    ASSERT_TRUE(two.Open());
    std::mt19937 rng(1984);
    std::string const letters = "ab:> ?";
    std::vector<std::string> const pieces = {"a", "b", ":", ">", " ", "?", "ab", "ba:", "\r\n", "\r", "\n",
                                             "\n\r", "\r\r\n", "\b", "\t", "\x1b[1m", "\x1b[2J\r\n", "\xc3\xa9",
                                             "\x1b", "abab abab abab abab\r\n", std::string(40, 'b') + "\r\n"};
    auto word = [&](bool lineEnd) {
        std::string w;
        for (size_t n = 1 + rng() % 4; n > 0; --n)
            w += letters[rng() % letters.size()];
        if (lineEnd)
            w += rng() % 2 ? "^M" : "^J";
        return w;
    };
    int const waits[] = {0, scriptid::WAIT, scriptid::WAITMUX, scriptid::WAITLINE};
    int found = 0, asked = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::wstring> replies;
        for (unsigned n = rng() % 3; n > 0; --n) {
            std::string const w = word(rng() % 5 == 0);
            replies.emplace_back(w.begin(), w.end());
        }
        two.Profile(round, replies, round % 4);
        TRIGGERS t;
        t.Wait = waits[rng() % 4];
        if (t.Wait == scriptid::WAIT || t.Wait == scriptid::WAITMUX) {
            for (unsigned n = t.Wait == scriptid::WAIT ? 1 : 1 + rng() % 5; n > 0; --n)
                t.Texts.push_back(word(rng() % 4 == 0));
        }
        t.Sequences = rng() % 3 == 0;
        for (unsigned n = rng() % 4; n > 0; --n)
            t.Responses.emplace_back(word(rng() % 5 == 0), "R" + std::to_string(n) + "^M");
        std::string stream;
        while (stream.size() < 3000)
            stream += pieces[rng() % pieces.size()];
        ROADSEEN const single = two.Compare(t, stream, Cuts(rng, stream.size(), rng() % 2 ? 40 : 900));
        found += static_cast<int>(single.Finds.size());
        asked += static_cast<int>(single.Replies.size());
    }
    // (The rounds find something, or they compare nothing much.)
    EXPECT_GT(found, 100);
    EXPECT_GT(asked, 100);
}
