// REXX scripts end to end with the real interpreter (Debian's Regina under
// libqorrexx.so): the two call forms, return codes, wrong counts, the shell
// answered by a response, Zmodem against lrzsz, includes, the scrambled
// form, stopping, two sessions, event scripts.
#include "tests/program/scripting/scriptingtest.h"

#include "tests/outside/hestrel/farend.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace scriptingtest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class Rexx : public ScriptTest {
protected:
    // Starts a script file and serves the main thread until it ended.
    static bool RunScript(RUN& r, std::string const& name, std::string const& text, int ms = 20000,
                          char const* arg = nullptr)
    {
        std::string const path = ScriptFile(r.S(), name, text);
        r.Rexx().StartRexx(path.c_str(), arg, nullptr);
        bool const ended = Serve([&] { return !r.Rexx().IsRunning(); }, ms);
        r.Run->WaitIdle();
        return ended;
    }
    // The session opened, and a script file run in it to its end.
    static ::testing::AssertionResult Ran(RUN& r, std::string const& name, std::string const& text, int ms = 20000)
    {
        if (!r.Run->IsOpen())
            return ::testing::AssertionFailure() << "the session did not open";
        if (!RunScript(r, name, text, ms))
            return ::testing::AssertionFailure() << name << " did not end within " << ms << " ms";
        return ::testing::AssertionSuccess();
    }
    static std::string Elapsed(std::chrono::steady_clock::time_point start)
    {
        auto const ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return std::to_string(ms) + " ms";
    }
};

// The scrambled form as the program writes it: the marker, then each byte
// above 32 raised by its offset mod 5.
std::string Scrambled(std::string const& text)
{
    std::string out = "/+QOR+/ " + text;
    for (size_t i = 8; i < out.size(); ++i) {
        auto const b = static_cast<unsigned char>(out[i]);
        if (b > 32)
            out[i] = static_cast<char>(static_cast<unsigned char>(b + i % 5));
    }
    return out;
}

} // namespace

TEST_F(Rexx, TheInterpreterIsThere)
{
    RUN r;
    EXPECT_TRUE(r.Rexx().Available()) << r.Rexx().NotInstalledText();
    EXPECT_TRUE(r.S().ScriptsAvailable());
    EXPECT_EQ(r.Rexx().GetDefaultExtension(), ".qrx");
}

// A session that runs no script never maps the interpreter: the menus ask
// only whether its file is there, and the first script loads it.
TEST_F(Rexx, TheFirstScriptLoadsTheInterpreter)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    EXPECT_FALSE(r.Rexx().Binding().Loaded());
    EXPECT_TRUE(r.S().ScriptsAvailable());
    EXPECT_FALSE(r.Rexx().Binding().Loaded());
    ASSERT_TRUE(RunScript(r, "first.qrx", "/* */\nreturn 'ran'\n"));
    EXPECT_TRUE(r.Rexx().Binding().Loaded());
    EXPECT_TRUE(r.Rexx().Binding().IsUpAndRunning());
    EXPECT_EQ(r.Rexx().LastScriptResult(), "ran");
}

// The menus offer scripts while the interpreter's file is in the plug-in
// folder: its coming, going and replacement are seen (the answer is kept
// between changes, which the folder tells of).
TEST_F(Rexx, ScriptsAreOfferedWhileTheLibrarysFileIsThere)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    testutil::TempDir stage;
    std::string const plugins = stage.path() + "/lib/qor/PlugIns";
    ASSERT_EQ(system(("mkdir -p '" + plugins + "'").c_str()), 0);
    std::string const library = plugins + "/" + REXXINTERFACE::kLibrary;
    char const* real = getenv("QOR_STAGE_DIR");
    std::string const realStage = real ? real : "";
    setenv("QOR_STAGE_DIR", stage.path().c_str(), 1);
    auto offered = [&](bool want) { return Serve([&] { return REXXINTERFACE::LibraryPresent() == want; }, 10000); };
    // Steps: what happens to the file, and whether it is offered then.
    struct STEP {
        char const* what;
        std::function<void()> change;
        bool there;
    };
    STEP const steps[] = {
        {"none yet", [] {}, false},
        {"written", [&] { testutil::WriteFile(library, "library"); }, true},
        {"removed", [&] { unlink(library.c_str()); }, false},
        {"renamed onto it", [&] {
             testutil::WriteFile(library + ".new", "library");
             rename((library + ".new").c_str(), library.c_str());
         }, true},
        {"unreadable", [&] { chmod(library.c_str(), 0); }, geteuid() == 0},
        {"readable again", [&] { chmod(library.c_str(), 0644); }, true},
        {"a folder in its place", [&] {
             unlink(library.c_str());
             mkdir(library.c_str(), 0755);
         }, false},
    };
    for (STEP const& step : steps) {
        step.change();
        EXPECT_TRUE(offered(step.there)) << step.what;
        EXPECT_EQ(r.S().ScriptsAvailable(), step.there) << step.what;
    }
    setenv("QOR_STAGE_DIR", realStage.c_str(), 1);
    EXPECT_TRUE(offered(true)) << "the program's own again";
}

TEST_F(Rexx, CommandsAndFunctionsReturnCodesAndCounts)
{
    RUN r;
    ASSERT_TRUE(Ran(r, "forms.qrx",
                    "/* the two call forms */\n"
                    "'QorSendRaw \"a\"'\n"
                    "x = QorSendRaw('b')\n"
                    "'QorNoSuchCommand 1'\n"
                    "r5 = rc\n"
                    "n = QorSendRaw('c', 'd')\n"
                    "'QorSendRaw \"e\" \"f\"'\n"
                    "r6 = rc\n"
                    "return r5 '[' || n || ']' r6\n"));
    EXPECT_EQ(r.Rexx().LastStartReturn(), 0);
    EXPECT_EQ(r.Rexx().LastScriptResult(), "5 [] 6");
    EXPECT_EQ(r.Run->Sent(), "ab") << "nothing is sent by a wrong count";
    std::string const screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("QOR: sendraw"));
    EXPECT_THAT(screen, HasSubstr("QOR: Illegal number of arguments (got 2 - expected min. 1, max. 1 args)"));
    EXPECT_THAT(screen, HasSubstr("QOR: QorSendRaw \"e\" \"f\""));

    // An unknown function is the interpreter's failed external call.
    ASSERT_TRUE(RunScript(r, "unknown.qrx", "/* */\nx = QorNoSuchFunction(1)\nreturn 'reached'\n"));
    EXPECT_NE(r.Rexx().LastStartReturn(), 0);
    EXPECT_NE(r.Rexx().LastScriptResult(), "reached");
    EXPECT_THAT(ScreenText(r.S()), HasSubstr("Error 43"));

    // "say" goes to the terminal; the result command gives the last result.
    ASSERT_TRUE(RunScript(r, "say.qrx",
                          "/* */\nsay 'hello from rexx'\n'QorCarrier'\nreturn QorResult()\n"));
    EXPECT_THAT(ScreenText(r.S()), HasSubstr("hello from rexx"));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "CARRIER");
}

// Sends in a row go to the main thread without the script waiting for each
// (more of them than are handed over at once, both kinds mixed): the host
// gets every one in order, and what the script does next (here a command
// the main thread runs, a "say") comes after all of them.
TEST_F(Rexx, SendsInARowArriveWholeInOrderBeforeWhatFollows)
{
    RUN r;
    ASSERT_TRUE(Ran(r, "row.qrx",
                    "/* */\n"
                    "do i = 1 to 2500\n"
                    "  if i // 700 = 0 then call QorSend 'k'\n"
                    "  else call QorSendRaw i || ','\n"
                    "end\n"
                    "'QorSendRaw \"end\"'\n"
                    "r = rc\n"
                    "say 'after the sends'\n"
                    "return r QorResult()\n",
                    60000));
    std::string expected;
    for (int i = 1; i <= 2500; ++i)
        expected += i % 700 == 0 ? std::string("k") : std::to_string(i) + ",";
    expected += "end";
    EXPECT_EQ(r.Rexx().LastScriptResult(), "0 ") << "a send answers 0 and no result";
    std::string const sent = r.Run->Sent();
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected) << "first difference at "
                                  << std::mismatch(sent.begin(), sent.end(), expected.begin(), expected.end()).first -
                                         sent.begin();
    EXPECT_THAT(ScreenText(r.S()), HasSubstr("after the sends"));
}

TEST_F(Rexx, SendWaitAndAPromptAnsweredInTheShell)
{
    // The shell asks only once the response is armed (a prompt that came
    // before it would go unanswered).
    RUN r(Shell("read go; read -p \"Name: \" n; echo \"got:$n\"; read x; echo \"bye:$x\"; sleep 5"));
    ASSERT_TRUE(Ran(r, "shell.qrx",
                    "/* */\n"
                    "call QorTimeout 10\n"
                    "call QorRespond 'Name: ', 'qor^M'\n"
                    "call QorSend 'go^M'\n"
                    "a = QorWait('got:qor')\n"
                    "call QorSend 'later^M'\n"
                    "b = QorWaitMux('nothing|bye:later')\n"
                    "return a b QorLastLine()\n"));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "0 1 bye:later");
    EXPECT_THAT(ScreenText(r.S()), HasSubstr("got:qor"));
}

// A script's text is code page 1252, also on a UTF-8 session (code page
// 1000), as its waits and the last line read it: every byte of 0x80-0xFF
// that QorSend or QorSessionTabs SEND types reaches the host as the UTF-8
// of the page's character ("€" e2 82 ac, "›" e2 80 ba), never as a C1
// control (c2 80, c2 9b) that a UTF-8 host may take for the start of a
// control sequence; the five bytes the page leaves undefined type nothing.
TEST_F(Rexx, SendOnAUtf8SessionTypesThePagesCharacters)
{
    HEADLESSSESSION::OPTIONS utf8;
    utf8.CodePage = 1000;
    RUN r(utf8);
    ASSERT_TRUE(Ran(r, "page.qrx",
                    "/* every byte of the upper half, each with a blank after it */\n"
                    "do b = 128 to 255\n"
                    "  call QorSend d2c(b) || ' '\n"
                    "end\n"
                    "call QorSendRaw '|'\n"
                    "do b = 128 to 255\n"
                    "  call QorSessionTabs 'SEND', 0, d2c(b) || ' '\n"
                    "end\n"
                    "return 'done'\n",
                    60000));
    ASSERT_EQ(r.Rexx().LastScriptResult(), "done");
    ASSERT_TRUE(Serve([&] { return r.Run->Sent().size() >= 2 * 128 + 1; }, 10000));
    std::string const sent = r.Run->Sent();
    size_t const bar = sent.find('|');
    ASSERT_NE(bar, std::string::npos) << sent;
    std::pair<char const*, std::string> const parts[] = {{"QorSend", sent.substr(0, bar)},
                                                         {"QorSessionTabs SEND", sent.substr(bar + 1)}};
    for (auto const& [how, part] : parts) {
        SCOPED_TRACE(how);
        std::vector<std::string> const pieces = SplitAtBlanks(part);
        ASSERT_EQ(pieces.size(), 128u) << part;
        for (int b = 0x80; b <= 0xFF; ++b)
            EXPECT_EQ(pieces[static_cast<size_t>(b - 0x80)], Page1252AsUtf8(static_cast<unsigned char>(b)))
                << "byte " << std::hex << b;
    }
}

// Zmodem: a download from sz on a terminal of its own at the far end of the
// loopback line, an upload to rz run by the local shell in the tab.
TEST_F(Rexx, ZmodemBothWaysAgainstLrzsz)
{
    testutil::TempDir far;
    testutil::WriteFile(far.path() + "/fromhost.bin", std::string(100000, 'z') + "end");
    std::string const mine = Dir.path() + "/tohost.bin";
    testutil::WriteFile(mine, std::string(70000, 'u') + "end");
    {
        // sz on a terminal of its own at the far end of the loopback line.
        RUN r;
        ASSERT_TRUE(r.Run->IsOpen());
        r.S().Prof.data.ZAutoDownload = 0;
        char answer[64] = {};
        r.S().CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
        xfertest::FAREND sz({"sz", "-b", "-q", "--", "fromhost.bin"}, far.path(), dup(r.Run->PeerDescriptor()),
                            nullptr, false);
        ASSERT_TRUE(sz.Started());
        ASSERT_TRUE(RunScript(r, "down.qrx", "/* */\nreturn QorDownload('z', '" + Dir.path() + "')\n", 60000));
        EXPECT_EQ(r.Rexx().LastScriptResult(), "##OK##");
        EXPECT_EQ(sz.Wait(5000), 0);
        EXPECT_TRUE(testutil::ReadFile(Dir.path() + "/fromhost.bin") == std::string(100000, 'z') + "end");
    }
    {
        RUN r(Shell("cd " + far.path() + " && rz -q; sleep 3"));
        ASSERT_TRUE(r.Run->IsOpen());
        r.S().Prof.data.ZAutoDownload = 0;
        ASSERT_TRUE(RunScript(r, "up.qrx", "/* */\nreturn QorUpload('z', '" + mine + "')\n", 60000));
        EXPECT_EQ(r.Rexx().LastScriptResult(), "##OK##");
        EXPECT_TRUE(testutil::ReadFile(far.path() + "/tohost.bin") == std::string(70000, 'u') + "end");
    }
}

TEST_F(Rexx, IncludesAndTheScrambledForm)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    ScriptFile(r.S(), "part.qrx", "x = 40\r\n#QorInclude part2.qrx\n");
    ScriptFile(r.S(), "part2.qrx", "x = x + 2\n#QorInclude \"main.qrx\"\n#QorInclude part.qrx\n");
    ASSERT_TRUE(RunScript(r, "main.qrx",
                          "/* */\n#QorInclude 'part.qrx'\n#QORINCLUDE missing.qrx\nreturn x\n"));
    EXPECT_EQ(r.Rexx().LastStartReturn(), 0);
    EXPECT_EQ(r.Rexx().LastScriptResult(), "42") << "found once; the file itself and the cycle left out";

    std::string program = "/* */\n#QorInclude missing.qrx\nreturn 1\n";
    EXPECT_TRUE(REXXSCRIPT::Preprocess(program, Dir.path()));
    EXPECT_EQ(program, "/* */\r\n#QorInclude missing.qrx /* include file 'missing.qrx' not found */ \r\nreturn 1\r\n");

    // The scrambled form runs as written.
    std::string const path = ScriptFile(r.S(), "secret.qrx", Scrambled("/* */\nparse arg a\nreturn 'got' a\n"));
    EXPECT_EQ(testutil::ReadFile(path).substr(0, 8), "/+QOR+/ ");
    r.Rexx().StartRexx(path.c_str(), "it", nullptr);
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "got it");
}

TEST_F(Rexx, StopEndsLoopsAndWaitsAtOnce)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    struct CASE {
        char const* Name;
        char const* Text;
        bool Report; // the interpreter reports the halt in the terminal
    };
    auto Reports = [&] {
        std::string const text = ScreenText(r.S());
        size_t n = 0;
        for (size_t at = text.find("Program interrupted"); at != std::string::npos;
             at = text.find("Program interrupted", at + 1))
            ++n;
        return n;
    };
    for (CASE const& c : {CASE{"loop.qrx", "/* */\ndo forever; nop; end\n", true},
                          CASE{"wait.qrx", "/* */\nsignal on halt\ncall QorTimeout 60\nr = QorWait('never')\n"
                                           "return 'waited' r\nhalt: return 'halted' r\n", false}}) {
        SCOPED_TRACE(c.Name);
        std::string const path = ScriptFile(r.S(), c.Name, c.Text);
        size_t const reports = Reports();
        r.Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        ASSERT_TRUE(r.Rexx().IsRunning());
        r.Run->RunUntil([] { return false; }, 300);
        ASSERT_TRUE(r.Rexx().IsRunning());
        auto const start = std::chrono::steady_clock::now();
        r.Rexx().Stop(true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << Elapsed(start);
        RecordProperty(std::string("stop_") + c.Name, Elapsed(start));
        EXPECT_FALSE(r.Rexx().IsRunning());
        EXPECT_TRUE(r.Rexx().ThreadJoined());
        // Handed to the main thread after the halt, the report ran before
        // the thread could end.
        EXPECT_EQ(Reports(), reports + (c.Report ? 1 : 0)) << ScreenText(r.S());
    }
    EXPECT_EQ(r.Rexx().LastScriptResult(), "halted -1") << "the wait gave -1";
    // Stopped through the session's event, with its notice.
    std::string const path = ScriptFile(r.S(), "loop2.qrx", "/* */\ndo forever; nop; end\n");
    r.S().ProcessEvent(8125, 0, path.c_str());
    ASSERT_TRUE(r.Rexx().IsRunning());
    EXPECT_TRUE(r.S().IsScriptRunning());
    r.S().ProcessEvent(8140, 0, nullptr);
    // (It waits at most 1.5 s for the thread; on a busy machine the end
    // may come after.)
    EXPECT_TRUE(Serve([&] { return !r.S().IsScriptRunning(); }, 5000));
    EXPECT_EQ(r.S().NotifyText(), "The REXX script was stopped");
}

TEST_F(Rexx, OneSessionStopsTheOtherRunsASecondStartIsRefused)
{
    RUN a;
    RUN b;
    ASSERT_TRUE(a.Run->IsOpen() && b.Run->IsOpen());
    std::string const ticker = "/* */\ndo forever\n  call QorSendRaw '.'\n  call QorDelay 0.05\nend\n";
    std::string const pa = ScriptFile(a.S(), "ta.qrx", ticker);
    std::string const pb = ScriptFile(b.S(), "tb.qrx", ticker);
    a.Rexx().StartRexx(pa.c_str(), nullptr, nullptr);
    b.Rexx().StartRexx(pb.c_str(), nullptr, nullptr);
    ASSERT_TRUE(a.Rexx().IsRunning() && b.Rexx().IsRunning());
    // A second start in the same session leaves the first running.
    a.Rexx().StartRexx(pa.c_str(), nullptr, nullptr);
    a.Run->WaitIdle();
    EXPECT_THAT(ScreenText(a.S()), HasSubstr("Internal error: There is already a REXX script running"));
    EXPECT_TRUE(a.Rexx().IsRunning());
    ASSERT_TRUE(Serve([&] { return a.Run->Sent().size() >= 3 && b.Run->Sent().size() >= 3; }, 10000));
    a.Rexx().Stop(true);
    EXPECT_FALSE(a.Rexx().IsRunning());
    size_t const before = b.Run->Sent().size();
    ASSERT_TRUE(Serve([&] { return b.Run->Sent().size() >= before + 3; }, 10000)) << "the other runs on";
    EXPECT_TRUE(b.Rexx().IsRunning());
    b.Rexx().Stop(true);
}

TEST_F(Rexx, ClosingTheTabWhileAScriptRuns)
{
    int const threads = REXXSCRIPT::ThreadsRunning();
    for (char const* text : {"/* */\ndo forever; nop; end\n", "/* */\ncall QorTimeout 60\ncall QorWait 'x'\n",
                             "/* */\ndo forever; call QorSendRaw '.'; end\n",
                             // It catches every halt: given up when the tab
                             // closes, its next wait fails and ends it.
                             "/* */\ncall on halt name h\ndo forever; call QorWait 'x'; end\nh: return\n"}) {
        SCOPED_TRACE(text);
        auto r = std::make_unique<RUN>();
        std::string const path = ScriptFile(r->S(), "closing.qrx", text);
        r->Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        ASSERT_TRUE(r->Rexx().IsRunning());
        r->Run->RunUntil([] { return false; }, 100);
        auto const start = std::chrono::steady_clock::now();
        r.reset();
        // The session goes once the script's thread let it go.
        Serve([] { return false; }, 300);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000)) << Elapsed(start);
        EXPECT_TRUE(Serve([&] { return REXXSCRIPT::ThreadsRunning() == threads; }, 10000)) << "the thread ended";
    }
}

// A script that catches every halt and runs on. A stop gives up after its
// wait and leaves it running (it holds no quit back any more); it ends by
// itself later. While its tab or
// window closes it is given up for good: a second stop does not wait for it
// again, and the next host function, "say" or "pull" it reaches fails,
// which ends it; one that reaches none runs on until it ends by itself.
TEST_F(Rexx, AScriptThatCatchesTheHalt)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    int const threads = REXXSCRIPT::ThreadsRunning();
    std::string const release = Dir.file("release");
    std::string const plain = "/* */\ncall on halt name h\ndo forever\n  if stream('" + release +
                              "', 'c', 'query exists') <> '' then leave\nend\nreturn 'released'\nh: return\n";
    auto start = [&](std::string const& text) {
        std::string const path = ScriptFile(r.S(), "catches.qrx", text);
        r.Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        r.Run->RunUntil([] { return false; }, 200);
    };
    auto letGo = [&] {
        testutil::WriteFile(release, "");
        bool const ended = Serve([&] { return !r.Rexx().IsRunning(); }, 10000);
        unlink(release.c_str());
        return ended;
    };

    // Under "NoQuitWhenRexx" the script holds the quit back until the
    // user stopped it, whether it ends or not.
    r.S().Settings.data.NoQuitWhenRexx = 1;
    start(plain);
    EXPECT_EQ(r.S().CanQuit(nullptr), 0);
    r.Rexx().Stop(true);
    EXPECT_TRUE(r.Rexx().IsRunning()) << "the stop gave up";
    EXPECT_FALSE(r.Rexx().GivenUp()) << "not while nothing closes";
    EXPECT_EQ(r.S().CanQuit(nullptr), 1) << "a stopped script holds no quit back";
    EXPECT_EQ(REXXSCRIPT::ThreadsRunning(), threads + 1);
    ASSERT_TRUE(letGo());
    EXPECT_EQ(r.Rexx().LastScriptResult(), "released");

    r.S().Closing = true;
    struct CASE {
        char const* Name;
        std::string Text;
    };
    for (CASE const& c : {CASE{"a wait", "/* */\ncall on halt name h\ndo forever; call QorWait 'x'; end\nh: return\n"},
                          CASE{"a command of the main thread",
                               "/* */\ncall on halt name h\ndo forever; call QorSendRaw '.'; end\nh: return\n"},
                          CASE{"say", "/* */\ncall on halt name h\ndo forever; say 'x'; end\nh: return\n"},
                          CASE{"pull", "/* */\ncall on halt name h\ndo forever; pull x; end\nh: return\n"},
                          CASE{"plain clauses", plain}}) {
        SCOPED_TRACE(c.Name);
        start(c.Text);
        ASSERT_TRUE(r.Rexx().IsRunning());
        r.Rexx().Stop(true);
        EXPECT_TRUE(r.Rexx().GivenUp());
        if (c.Text != plain) {
            EXPECT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }, 10000)) << "its next call failed";
            EXPECT_LT(r.Rexx().LastStartReturn(), 0) << "the interpreter's error";
            continue;
        }
        r.Rexx().Stop(true);
        EXPECT_TRUE(r.Rexx().IsRunning()) << "nothing ends a loop of plain clauses";
        ASSERT_TRUE(letGo());
        EXPECT_EQ(r.Rexx().LastScriptResult(), "released");
    }
    r.S().Closing = false;
    EXPECT_TRUE(Serve([&] { return REXXSCRIPT::ThreadsRunning() == threads; }, 10000));
    // A script after those runs as ever.
    ASSERT_TRUE(RunScript(r, "after.qrx", "/* */\ncall QorSendRaw 'z'\nreturn 'done'\n"));
    EXPECT_EQ(r.Rexx().LastStartReturn(), 0);
    EXPECT_EQ(r.Rexx().LastScriptResult(), "done");
}

// The interpreter's variables are its own: a routine of the script folder
// is found (REGINA_MACROS, REGINA_SUFFIXES; an unknown function failing is
// REGINA_OPTIONS, above), while the program's environment never holds them
// and a program the session starts (its shell) sees none of them.
TEST_F(Rexx, TheInterpretersVariablesReachNoChild)
{
    for (char const* name : {"REGINA_OPTIONS", "REGINA_MACROS", "REGINA_SUFFIXES"})
        unsetenv(name);
    RUN r(Shell("read go; echo \"regina=$(env | grep -c ^REGINA_)=counted\"; sleep 5"));
    ASSERT_TRUE(r.Run->IsOpen());
    ScriptFile(r.S(), "extr.qrx", "return 'ext' arg(1)\n");
    ASSERT_TRUE(RunScript(r, "child.qrx", "/* */\ncall QorSend 'go^M'\nreturn 'extr'(5)\n"));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "ext 5");
    ASSERT_TRUE(Serve([&] { return ScreenText(r.S()).find("=counted") != std::string::npos; }, 10000))
        << ScreenText(r.S());
    EXPECT_THAT(ScreenText(r.S()), HasSubstr("regina=0=counted"));
    for (char const* name : {"REGINA_OPTIONS", "REGINA_MACROS", "REGINA_SUFFIXES"})
        EXPECT_EQ(getenv(name), nullptr) << name;
}

TEST_F(Rexx, EventScripts)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    ScriptFile(r.S(), "event.qrx",
               "/* */\nparse arg line\nsay line\nt = time('E')\nw = QorWait('never')\n"
               "k = QorKeyboard('GETNEXTKEY')\ncall QorDelay 5\nreturn w k\n");
    snprintf(r.S().Settings.data.RexxEvent, sizeof r.S().Settings.data.RexxEvent, "%s", "event.qrx");
    auto const start = std::chrono::steady_clock::now();
    r.S().CommLayer.CloseDevice();
    r.S().CommLayer.OpenDevice(5, "[5]");
    r.S().ProcessCarrier(1, 0);
    r.S().ProcessCarrier(0, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000))
        << "waits, keys and delays answer at once: " << Elapsed(start);
    std::vector<std::string> const said = r.Host.Lines("info");
    EXPECT_THAT(said, ::testing::Contains("info ##NOWRAP##\rDEVCLOSE 'LOOPBACK'\r\n"));
    EXPECT_THAT(said, ::testing::Contains("info ##NOWRAP##\rDEVOPEN 'LOOPBACK' '[5]'\r\n"));
    EXPECT_THAT(said, ::testing::Contains("info ##NOWRAP##\rCONNECT 'N/A'\r\n"));
    EXPECT_THAT(said, ::testing::Contains("info ##NOWRAP##\rDISCONNECT ''\r\n"));
    // The transfer hook hands back what the script returns (bounded).
    ScriptFile(r.S(), "xfer.qrx", "/* */\nparse arg when dir name\nreturn 'renamed.bin'\n");
    char name[FILETRANSFER::PATHSIZE] = "original.bin";
    r.S().TransferHook("xfer.qrx", "'PRE' 'DOWNLOAD' 'original.bin'", name);
    EXPECT_STREQ(name, "renamed.bin");
    ScriptFile(r.S(), "long.qrx", "/* */\nreturn copies('n', 1000)\n");
    r.S().TransferHook("long.qrx", "x", name);
    EXPECT_EQ(std::string(name), std::string(FILETRANSFER::PATHSIZE - 1, 'n'));
    EXPECT_FALSE(r.S().IsScriptRunning()) << "event scripts are not the tab's script";
}

// A script the user names that is not there (mistyped, moved since it
// joined the recent list) or is a folder is named with the reason, and
// nothing runs; a choice of a file that was cancelled says nothing.
TEST_F(Rexx, AScriptThatCannotRunIsNamed)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const moved = ScriptFile(r.S(), "moved.qrx", "/* */\nreturn 'ran'\n");
    std::string const folder = moved.substr(0, moved.rfind('/'));
    r.S().ProcessEvent(8125, 0, "moved.qrx");
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    ASSERT_EQ(r.Rexx().LastScriptResult(), "ran");
    ASSERT_EQ(unlink(moved.c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/sub.qrx").c_str(), 0700), 0);
    struct CASE {
        char const* What;
        int Event;
        char const* Text;
        std::string Named;
    };
    for (CASE const& c : {CASE{"mistyped", 8125, "mistpyed.qrx", folder + "/mistpyed.qrx"},
                          CASE{"moved", 8550, nullptr, moved}, CASE{"a folder", 8125, "sub.qrx", folder + "/sub.qrx"},
                          CASE{"cancelled", 8125, nullptr, ""}}) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> const before = r.Host.Lines("fileerror");
        r.S().ProcessEvent(c.Event, 0, c.Text);
        EXPECT_FALSE(r.Rexx().IsRunning());
        std::vector<std::string> after = r.Host.Lines("fileerror");
        after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
        if (c.Named.empty())
            EXPECT_THAT(after, ::testing::IsEmpty());
        else
            EXPECT_THAT(after, ::testing::ElementsAre(HasSubstr(c.Named)));
    }
    EXPECT_EQ(r.Rexx().LastScriptResult(), "ran");
}

TEST_F(Rexx, RunEventStartsAndAsksForAFile)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const path = ScriptFile(r.S(), "args.qrx", "/* */\nparse arg a\nreturn '<' || a || '>'\n");
    // A command line: the script and its argument.
    r.S().ProcessEvent(8125, 0, "args.qrx one two");
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "<one two>");
    EXPECT_THAT(r.Host.Lines("ask"), ::testing::IsEmpty());
    // Without a text the user picks one; it joins the recent list.
    r.Host.Picks.push_back(path);
    r.S().ProcessEvent(8125, 0, nullptr);
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "<>");
    EXPECT_EQ(r.Host.Lines("ask").size(), 1u);
    ASSERT_GE(r.S().Recent.NumItems(), 1);
    EXPECT_STREQ((*static_cast<RECENTFILES&>(r.S().Recent)[0]).Buf(), path.c_str());
    // The recent script's event runs it again.
    r.S().ProcessEvent(8550, 0, nullptr);
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "<>");
    // terminate: the program closes and takes the exit code.
    ASSERT_TRUE(RunScript(r, "end.qrx", "/* */\ncall QorTerminate 3\n"));
    ASSERT_TRUE(Serve([&] { return r.S().ProgramCloses.load() == 1; }));
    EXPECT_EQ(r.S().ExitCode.load(), 3);
}

// A script started at once after another (before the main thread saw the
// first one's end) neither loses the first one's end nor gets it applied
// twice.
TEST_F(Rexx, AStartRightAfterAnEndKeepsThatEnd)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const first = ScriptFile(r.S(), "first.qrx", "/* */\ncall QorTerminate 3\n");
    std::string const second = ScriptFile(r.S(), "second.qrx", "/* */\nreturn 'second'\n");
    r.Rexx().StartRexx(first.c_str(), nullptr, nullptr);
    // Waited for without turning the main loop: the end's message waits.
    for (int i = 0; i < 20000 && r.Rexx().IsRunning(); ++i)
        usleep(1000);
    ASSERT_FALSE(r.Rexx().IsRunning());
    EXPECT_EQ(r.S().ProgramCloses.load(), 0);
    r.Rexx().StartRexx(second.c_str(), nullptr, nullptr);
    EXPECT_EQ(r.S().ProgramCloses.load(), 1) << "the first end, taken by the start";
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    r.Run->RunUntil([] { return false; }, 200);
    EXPECT_EQ(r.Rexx().LastScriptResult(), "second");
    EXPECT_EQ(r.S().ProgramCloses.load(), 1) << "once, by either of the two messages";
    EXPECT_EQ(r.S().ExitCode.load(), 3);
}

// A program the interpreter refuses before it runs (found while it reads
// the program) is told in the terminal like an error found while it runs,
// and an event script's in a message box; an error the interpreter reports
// itself is told once.
// Interactive tracing reads no line from the program's standard input,
// which here is a pipe nobody writes to (a terminal nobody types into):
// the script runs through, its trace shown where "say" goes.
TEST_F(Rexx, InteractiveTraceWaitsForNoInput)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int const saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    bool const ended = RunScript(r, "tracing.qrx", "/* */\ntrace ?r\nx = 6 * 7\nsay 'TRACED' x\n", 10000);
    // Whatever came of it, the input ends now, so that a script that waited
    // on it goes on and the test ends.
    close(fds[1]);
    Serve([&] { return !r.Rexx().IsRunning(); }, 10000);
    dup2(saved, 0);
    close(saved);
    EXPECT_TRUE(ended) << "the script waited for the program's input";
    std::string const screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("TRACED 42"));
    EXPECT_THAT(screen, HasSubstr("x = 6 * 7")) << "the trace is shown";
}

TEST_F(Rexx, AnErrorInTheProgramIsShownOnce)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    struct CASE {
        char const* Name;
        char const* Text;
        char const* Shown; // after: Error <n> running "<path>"
    };
    for (CASE const& c : {CASE{"unmatched.qrx", "/* */\nsay 'NEVERSAID'\nx = (\n", " 36 running \"%s\": Unmatched \"(\" in expression"},
                          CASE{"nodo.qrx", "/* */\nsay 'NEVERSAID'\ndo i = 1 to 2\n", " 14 running \"%s\": Incomplete DO/SELECT/IF"},
                          CASE{"runtime.qrx", "/* */\nx = QorNoSuchFunction(1)\n", " 43 running \"%s\", line 2: "}}) {
        SCOPED_TRACE(c.Name);
        std::string const path = ScriptFile(r.S(), c.Name, c.Text);
        // (A long line wraps: the rows are read as one text.)
        auto flat = [&] {
            std::string text = ScreenText(r.S());
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
            return text;
        };
        std::string const before = flat();
        ASSERT_TRUE(RunScript(r, c.Name, c.Text));
        EXPECT_LT(r.Rexx().LastStartReturn(), 0);
        r.Run->RunUntil([] { return false; }, 100);
        std::string const screen = flat();
        char want[512];
        snprintf(want, sizeof want, c.Shown, path.c_str());
        std::string const line = std::string("Error") + want;
        size_t const at = screen.rfind(line);
        EXPECT_NE(at, std::string::npos) << screen;
        std::string const number = std::string("Error") + std::string(want).substr(0, 4);
        size_t times = 0;
        for (size_t i = screen.find(number); i != std::string::npos; i = screen.find(number, i + 1))
            ++times;
        size_t timesBefore = 0;
        for (size_t i = before.find(number); i != std::string::npos; i = before.find(number, i + 1))
            ++timesBefore;
        EXPECT_EQ(times, timesBefore + 1) << "told once: " << screen;
    }
    EXPECT_EQ(ScreenText(r.S()).find("NEVERSAID"), std::string::npos) << "those programs never ran";

    // An event script (run from its file, whose errors the interpreter
    // reports through the exits): one message box.
    ScriptFile(r.S(), "badevent.qrx", "/* */\nx = (\n");
    REXXSCRIPT::PlainRexx(r.S(), "badevent.qrx", "OPEN", nullptr, 0);
    std::vector<std::string> const said = r.Host.Lines("info");
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](std::string const& l) { return l.find("Error 36 running") != std::string::npos; }),
              1)
        << ::testing::PrintToString(said);
    EXPECT_THAT(said, ::testing::Contains(HasSubstr("badevent.qrx\", line 2: Unmatched \"(\" in expression")));
}
