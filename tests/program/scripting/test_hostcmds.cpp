// The host commands of data, files, settings, information, dialogs and
// tabs, driven by REXX scripts through the real interpreter: case tables
// whose answers the test knows (Python's str.split for the string
// functions, python3's math module for `math`).
#include "tests/program/scripting/hostcmdfuzz.h"
#include "tests/program/scripting/scriptingtest.h"

#include "program/hostdir/phonebook.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace scriptingtest;
using ::testing::HasSubstr;

namespace {

// A REXX expression for a text: hexadecimal, so any byte goes through.
std::string Rx(std::string const& text)
{
    // Rx turns each byte into two lowercase hex digits inside a REXX hex literal, so quotes, NULs
    // and line ends cannot end the literal early; for example "a-" (0x61, 0x2d) becomes '612d'x,
    // and an empty text becomes ''x.
    static char const digits[] = "0123456789abcdef";
    std::string out = "'";
    for (unsigned char c : text) {
        // The high nibble goes first, so the byte 0xc3 gives "c3" and not "3c".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "'x";
}

// One host function call in a generated script: the REXX name is "Qor" followed by Function, and
// each argument is passed through Rx.
struct CALL {
    std::string Function; // without the "Qor" prefix
    std::vector<std::string> Args;
};

// The fixture's helpers are static and work on the RUN that each test creates, so one test can
// drive several scripts against the same session.
class HostCommands : public ScriptTest {
protected:
    // Writes the script, starts it and pumps events until the interpreter stops or ms runs out. It
    // returns whether the script ended in time, and it waits for the run to go idle in either
    // case.
    static bool RunScript(RUN& r, std::string const& name, std::string const& text, int ms = 20000)
    {
        std::string const path = ScriptFile(r.S(), name, text);
        r.Rexx().StartRexx(path.c_str(), nullptr, nullptr);
        bool const ended = Serve([&] { return !r.Rexx().IsRunning(); }, ms);
        r.Run->WaitIdle();
        return ended;
    }
    // Calls each function in one script; each call's result, and after it
    // (command form) the return code of the same call.
    static std::vector<std::pair<std::string, int>> Calls(RUN& r, std::vector<CALL> const& calls)
    {
        // The script gathers every result into one string `out` and returns it. The caller reads
        // it back through LastScriptResult and splits it up again.
        std::string program = "/* */\nout = ''\n";
        for (CALL const& c : calls) {
            std::string args;
            std::string words;
            for (size_t i = 0; i < c.Args.size(); ++i) {
                args += (i ? ", " : "") + Rx(c.Args[i]);
                words += " \"'" + Rx(c.Args[i]) + "'\"";
            }
            // Each call is a plain function call. Its value becomes r, and nothing here reads rc,
            // so the second member of every returned pair stays 0.
            program += "r = Qor" + c.Function + "(" + args + ")\n";
            // Byte 01 ends each result. Two calls that give "b" and "" return "b" 01 01, which
            // splits into "b" and "".
            program += "out = out || r || '01'x\n";
        }
        program += "return out\n";
        // The script goes through RunScript under a fixed name, which is why SCRIPTNAME in the
        // information test contains "calls.qrx".
        EXPECT_TRUE(RunScript(r, "calls.qrx", program));
        std::string const all = r.Rexx().LastScriptResult();
        std::vector<std::pair<std::string, int>> out;
        size_t start = 0;
        // Each 01 closes one result. Text after the last 01 is dropped, and a result that itself
        // holds a 01 byte splits in two; the count check below reports that case.
        for (size_t at; (at = all.find('\x01', start)) != std::string::npos; start = at + 1)
            out.emplace_back(all.substr(start, at - start), 0);
        EXPECT_EQ(out.size(), calls.size()) << all;
        // Pads with empty results, or cuts extra ones, so callers can index by case number even
        // after a count mismatch.
        out.resize(calls.size());
        return out;
    }
    // The return code of one command (command form).
    static std::string Rc(RUN& r, std::string const& command)
    {
        // The command is placed in single quotes as a REXX command, so it must not contain a
        // single quote itself. The script returns rc, " | " and QorResult(), which gives values
        // such as "0 | ##OK##".
        EXPECT_TRUE(RunScript(r, "rc.qrx", "/* */\n'" + command + "'\nreturn rc '|' QorResult()\n"));
        return r.Rexx().LastScriptResult();
    }
};

// Runs python3 with math imported and prints the expression. The expression sits inside single
// quotes, so the cases use double quotes only.
std::string Python(std::string const& expression)
{
    std::string const command = "python3 -c 'import math; print(" + expression + ")'";
    FILE* p = popen(command.c_str(), "r");
    // If the process cannot be started, the result is an empty string, and the comparison that
    // uses it then fails.
    if (!p)
        return "";
    char buf[256] = {};
    // A single read of at most 255 bytes, with the buffer zeroed beforehand. Longer output is cut
    // off, which is enough for one formatted number.
    size_t const got = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string out(buf, got);
    // print adds a newline, and it is stripped so the text compares equal to the host's result.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST_F(HostCommands, StringFunctionsFollowSplitSemantics)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // Expected values as Python gives them: "a b  c".split(" ")[i - 1],
    // re.split("[,;]", ...)[i - 1], len(text.split(sep)).
    struct CASE {
        // Expected is compared byte for byte with the result string. ##NULL## and ##ERROR## are
        // literal markers that the host returns.
        CALL Call;
        char const* Expected;
    } const cases[] = {
        {{"String", {"REPLACE", "a-b-c", "-", "+="}}, "a+=b+=c"},
        {{"String", {"replace", "aaa", "a", "aa"}}, "aaaaaa"},
        {{"String", {"REMOVE", "one two one", "one"}}, " two "},
        {{"String", {"REMOVECHARS", "h.e,l;lo", ".,;"}}, "hello"},
        {{"String", {"PART", "a b c", "2"}}, "b"},
        {{"String", {"PART", "a b c", "4"}}, "##NULL##"},
        {{"String", {"PART", "a b  c", "3"}}, ""},
        {{"String", {"PART", "a b  c", "4"}}, "c"},
        {{"String", {"PART", "x,y;z", "3", ",;"}}, "z"},
        {{"String", {"PART", "x,y;z", "0", ",;"}}, "##NULL##"},
        {{"String", {"LINE", "one\r\ntwo\r\nthree", "2"}}, "two"},
        {{"String", {"LINE", "one\ntwo", "3"}}, "##NULL##"},
        {{"String", {"WORD", "alpha beta", "2"}}, "beta"},
        {{"String", {"WORDCOUNT", ""}}, "1"},
        {{"String", {"WORDCOUNT", "a b  c"}}, "4"},
        {{"String", {"PARTCOUNT", "a,b,,c", ",x"}}, "4"},
        {{"String", {"PARTCOUNT", "a b"}}, "2"},
        {{"String", {"LINECOUNT", "1\n2\n3\n"}}, "4"},
        {{"String", {"LINECOUNT", "1", "2"}}, "##ERROR##"},
        {{"String", {"UPPER", "x"}}, "##ERROR##"},
        {{"String", {"PART", "a b c", "1", " ", }}, "a"},
    };
    // Some notable rows: PART counts from 1, and 0 or an index past the end gives ##NULL##. In "a
    // b  c" the double space makes part 3 empty and c part 4, which is also why WORDCOUNT gives 4.
    // Every character of the last PART argument is a separator, and an empty text still counts one
    // word. A trailing line end adds an empty last line, so "1\n2\n3\n" has 4. A surplus argument
    // or an unknown subcommand gives ##ERROR##.
    std::vector<CALL> calls;
    for (CASE const& c : cases)
        calls.push_back(c.Call);
    // All cases run in one script, in table order, so got[i] belongs to cases[i].
    auto const got = Calls(r, calls);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].first, cases[i].Expected) << "case " << i << " " << cases[i].Call.Args[0];
}

TEST_F(HostCommands, MathAgreesWithPython)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // Each row gives the host's subcommand name, the argument, and the same value as a Python
    // expression. Mixed case in names such as "cos" and "todeg" checks that names are matched
    // without regard to case.
    struct CASE {
        char const* Name;
        char const* X;
        char const* Python;
    } const cases[] = {
        {"SIN", "0.5", "math.sin(0.5)"},          {"cos", "2", "math.cos(2)"},
        {"TAN", "-1.25", "math.tan(-1.25)"},      {"ASIN", "0.3", "math.asin(0.3)"},
        {"ACOS", "-0.7", "math.acos(-0.7)"},      {"SQRT", "2", "math.sqrt(2)"},
        {"TORAD", "180", "math.radians(180)"},    {"todeg", "1", "math.degrees(1)"},
        {"SQRT", "123456.789", "math.sqrt(123456.789)"},
    };
    std::vector<CALL> calls;
    for (CASE const& c : cases)
        calls.push_back({"Math", {c.Name, c.X}});
    // LOG is not in the table. It is added last and checked alone through got.back(), while the
    // loop stops at the table's size.
    calls.push_back({"Math", {"LOG", "1"}});
    auto const got = Calls(r, calls);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got[i].first, Python("\"%10.8f\" % " + std::string(cases[i].Python))) << cases[i].Name;
    EXPECT_EQ(got.back().first, "##ERROR##");
}

TEST_F(HostCommands, FilenameAndFileCommands)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const d = Dir.path();
    // Three files in sub: two .txt files for the ListFiles pattern and a .log file that FileDelete
    // removes.
    mkdir((d + "/sub").c_str(), 0700);
    testutil::WriteFile(d + "/sub/a.txt", "12345");
    testutil::WriteFile(d + "/sub/b.txt", "x");
    testutil::WriteFile(d + "/sub/c.log", "y");
    auto const got = Calls(r, {
                                  {"Filename", {"EXISTS", d + "/sub/a.txt"}},
                                  {"Filename", {"exists", d + "/sub/none"}},
                                  {"Filename", {"EXISTS", d + "/sub/a.txt", "x"}},
                                  {"Filename", {"GETSIZE", d + "/sub/a.txt"}},
                                  {"Filename", {"GETPATH", d + "/sub/a.txt"}},
                                  {"Filename", {"GETPATH", "a.txt"}},
                                  {"Filename", {"GETFILE", d + "/sub/a.txt"}},
                                  {"Filename", {"COMBINE", d, "sub", "a.txt"}},
                                  {"Filename", {"COMBINE", d, "a.txt"}},
                                  {"Filename", {"WRITEACCESS", d + "/sub/a.txt"}},
                                  {"Filename", {"GETVOLUMELABEL", d}},
                                  {"Filename", {"RESOLV", d + "/sub/../sub/a.txt"}},
                                  {"FileCopy", {d + "/sub/a.txt", d}},
                                  {"FileCopy", {d + "/sub/none", d + "/x"}},
                                  {"FileRename", {d + "/sub/b.txt", "renamed.txt"}},
                                  {"FileDelete", {d + "/sub/c.log"}},
                                  {"FileDelete", {d + "/sub/c.log"}},
                                  {"ListFiles", {d + "/sub/*.txt", ","}},
                                  {"Registry", {"a", "b"}},
                              });
    // These are the first 17 results in call order. ListFiles (17) and Registry (18) are checked
    // separately below. GETPATH of a bare name gives "", EXISTS with a surplus argument gives
    // ##ERROR##, and the second FileDelete of the same file fails.
    std::vector<std::string> const expected = {
        "##YES##", "##NO##", "##ERROR##", "5", d + "/sub", "", "a.txt", d + "/sub/a.txt", d + "/a.txt", "##YES##",
        "##ERROR##", d + "/sub/a.txt", "##OK##", "##ERROR##", "##OK##", "##OK##", "##ERROR##"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i].first, expected[i]) << "case " << i;
    // A copy whose target is a folder keeps the source's name, so a.txt lands in d itself.
    EXPECT_EQ(testutil::ReadFile(d + "/a.txt"), "12345") << "copied into the folder under its own name";
    // FileRename takes a bare new name and keeps the file in its folder, sub.
    EXPECT_TRUE(access((d + "/sub/renamed.txt").c_str(), F_OK) == 0);
    // Sorted or not, both files in the list: "2 a.txt,renamed.txt".
    std::string const list = got[17].first;
    // The list begins with the count and a space. There are two names because c.log does not match
    // *.txt and b.txt was renamed before the listing ran.
    EXPECT_EQ(list.substr(0, 2), "2 ");
    EXPECT_THAT(list, HasSubstr("a.txt"));
    EXPECT_THAT(list, HasSubstr(","));
    EXPECT_THAT(list, HasSubstr("renamed.txt"));
    EXPECT_EQ(got[18].first, "##ERROR##");
}

// WRITEACCESS of a folder: files can be made in it or not.
TEST_F(HostCommands, WriteAccessOfFolders)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const d = Dir.path();
    mkdir((d + "/open").c_str(), 0700);
    // 0500 leaves the owner read and search access but no write access.
    mkdir((d + "/shut").c_str(), 0500);
    auto const got = Calls(r, {
                                  {"Filename", {"WRITEACCESS", d + "/open"}},
                                  {"Filename", {"WRITEACCESS", d + "/open/"}},
                                  {"Filename", {"WRITEACCESS", d + "/shut"}},
                              });
    EXPECT_EQ(got[0].first, "##YES##");
    EXPECT_EQ(got[1].first, "##YES##");
    // (The superuser may write anywhere.)
    EXPECT_EQ(got[2].first, geteuid() == 0 ? "##YES##" : "##NO##");
    // Gives the owner write access on shut again. This line is still reached after a failed
    // EXPECT, because only ASSERT ends the test early.
    chmod((d + "/shut").c_str(), 0700);
}

TEST_F(HostCommands, ExecAndShellRunWithoutAShellInBetween)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const d = Dir.path();
    std::string const marker = d + "/injected";
    // Exec's result is the program's exit code, such as 3 from "exit 3". Shell hands its whole
    // text to a shell.
    auto const got = Calls(r, {
                                  {"Exec", {"/bin/sh -c \"exit 3\""}},
                                  {"Exec", {"sh -c \"exit 5\""}},
                                  // A ";" is an argument of echo, not a second command.
                                  {"Exec", {"echo a; touch " + marker}},
                                  {"Shell", {"exit 4"}},
                                  {"Shell", {"echo \"quoted $((1+1))\" > " + d + "/shell.out"}},
                                  {"Exec", {d + "/no-such-program"}},
                              });
    EXPECT_EQ(got[0].first, "3");
    EXPECT_EQ(got[1].first, "5") << "found along PATH";
    // Run without a shell, ";" and the rest are arguments of echo, which succeeds, and the marker
    // file is never made.
    EXPECT_EQ(got[2].first, "0");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "exec went through a shell";
    EXPECT_EQ(got[3].first, "4");
    // The shell expands $((1+1)) to 2 and performs the redirection, which shows that the text
    // arrived unsplit.
    EXPECT_EQ(testutil::ReadFile(d + "/shell.out"), "quoted 2\n") << "the text reaches the shell whole";
    // A program that cannot be started also gives "0", so only the error line below tells the two
    // cases apart.
    EXPECT_EQ(got[5].first, "0");
    // ... which a program that ends with 0 gives too: the user is told.
    EXPECT_THAT(r.Host.Lines("error"),
                ::testing::ElementsAre(::testing::AllOf(HasSubstr("could not be started"), HasSubstr("no-such-program"))));
}

TEST_F(HostCommands, GlobalStoreSurvivesARestart)
{
    // The first session lives in the inner block, so it is closed before the second RUN opens the
    // same folder.
    std::string const d = Dir.path();
    {
        RUN r;
        ASSERT_TRUE(r.Run->IsOpen());
        auto const got = Calls(r, {
                                      {"Global", {"GET", "nothing"}},
                                      {"Global", {"PUT", "plain", "before select"}},
                                      {"Global", {"SELECT", "Mine"}},
                                      {"Global", {"put", "Key", "value one"}},
                                      {"Global", {"SET", "other", "2"}},
                                      {"Global", {"GET", "KEY"}},
                                      {"Global", {"GET", "@name"}},
                                      {"Global", {"SELECT", "../escape"}},
                                      {"Global", {"SELECT", "a/b"}},
                                      {"Global", {"DROP", "x"}},
                                  });
        // PUT before any SELECT writes to Global.ini. Keys ignore case, since "Key" is stored and
        // "KEY" is read. "@name" gives the selected store's name. A name with "/" or "..", and the
        // unknown DROP, give ##ERROR##.
        std::vector<std::string> const expected = {"##NULL##", "##OK##",   "##OK##",    "##OK##",   "##OK##",
                                                   "value one", "Mine",    "##ERROR##", "##ERROR##", "##ERROR##"};
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(got[i].first, expected[i]) << "case " << i;
        EXPECT_THAT(testutil::ReadFile(d + "/Global.ini"), HasSubstr("plain=before select"));
        struct stat st{};
        // The selected store's file is the name followed by "Global.ini", and only its owner may
        // read or write it.
        ASSERT_EQ(stat((d + "/MineGlobal.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The refused "../escape" must not have created a file one folder up.
        EXPECT_NE(access((d + "/../escapeGlobal.ini").c_str(), F_OK), 0);
    }
    // The program again: a new session loads the store by its name.
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    auto const got = Calls(r, {{"Global", {"GET", "key"}},
                               {"Global", {"SELECT", "Mine"}},
                               {"Global", {"GET", "key"}},
                               {"Global", {"GET", "Other"}},
                               {"Global", {"INIT"}},
                               {"Global", {"GET", "key"}}});
    // A new session starts on the default store, so "key" is missing until Mine is selected again.
    // After INIT, the same key reads ##NULL##.
    EXPECT_EQ(got[0].first, "##NULL##");
    EXPECT_EQ(got[2].first, "value one");
    EXPECT_EQ(got[3].first, "2");
    EXPECT_EQ(got[4].first, "##OK##");
    EXPECT_EQ(got[5].first, "##NULL##");
}

TEST_F(HostCommands, InformationAndCtrlString)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // The cursor is set, and its position is then read back from the emulator layer. The expected
    // values are whatever that layer reports.
    r.S().Screen.SetCursorPos(7, 3);
    int x = 0, y = 0;
    r.S().EmuLayer.QueryCursorPos(&x, &y);
    char cx[8], cy[8];
    // CURSOR-X and CURSOR-Y are three digits with zero padding, so x = 7 would read "007".
    snprintf(cx, sizeof cx, "%03d", x);
    snprintf(cy, sizeof cy, "%03d", y);
    auto const got = Calls(r, {
                                  {"GetInfo", {"PROCESSID"}},
                                  {"GetInfo", {"screenwidth"}},
                                  {"GetInfo", {"SCREENHEIGHT"}},
                                  {"GetInfo", {"CURSOR-X"}},
                                  {"GetInfo", {"CURSOR-Y"}},
                                  {"GetInfo", {"VERSION"}},
                                  {"GetInfo", {"WORKDIR"}},
                                  {"GetInfo", {"SCRIPTNAME"}},
                                  {"GetInfo", {"TRANSFER"}},
                                  {"GetInfo", {"NOSUCHKEY"}},
                                  {"Pid", {}},
                                  {"CtrlString", {"%QORFILES%/x^M^J"}},
                                  {"CtrlString", {std::string(5000, 'a')}},
                                  {"GetOption", {"NoSuchOption"}},
                                  {"SetOption", {"NoSuchOption=1"}},
                              });
    std::string const pid = std::to_string(getpid());
    EXPECT_EQ(got[0].first, pid);
    EXPECT_EQ(got[1].first, std::to_string(r.S().Prof.data.WinWidth));
    EXPECT_EQ(got[2].first, std::to_string(r.S().Prof.data.WinHeight));
    EXPECT_EQ(got[3].first, cx);
    EXPECT_EQ(got[4].first, cy);
    EXPECT_EQ(got[5].first, "6.44");
    EXPECT_EQ(got[6].first, Dir.path());
    EXPECT_THAT(got[7].first, HasSubstr("calls.qrx"));
    EXPECT_EQ(got[8].first, "##NO##");
    EXPECT_EQ(got[9].first, "##ERROR##");
    EXPECT_EQ(got[10].first, pid);
    // %QORFILES% expands to the work folder and ^M^J to CR LF.
    EXPECT_EQ(got[11].first, Dir.path() + "/x\r\n");
    EXPECT_EQ(got[12].first, "##ERROR##") << "beyond the work buffer";
    // The result of GetOption (13) is not checked. An unknown name given to SetOption gives
    // ##ERROR##.
    EXPECT_EQ(got[14].first, "##ERROR##");
}

TEST_F(HostCommands, MessageBoxesAndRequests)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // 300 a's, a line end and 299 b's: 600 bytes, more than the box keeps.
    std::string const longText = std::string(300, 'a') + "\n" + std::string(299, 'b');
    r.Host.YesAnswer = true;
    auto got = Calls(r, {
                            {"MsgBox", {"nothing", "5"}},
                            {"MsgBox", {"nothing", "-1"}},
                            {"MsgBox", {longText}},
                            {"MsgBox", {"plain", "1"}},
                            {"MsgBox", {"own", "11"}},
                            {"MsgBox", {"yes?", "12"}},
                            {"MsgBox", {"@(420,200)first\rsecond\r\nthird\nfourth", "10"}},
                        });
    // Types 5 and -1 give an empty result, and they add no line to the info list, whose size is
    // checked as 3 below.
    EXPECT_EQ(got[0].first, "");
    EXPECT_EQ(got[1].first, "");
    EXPECT_EQ(got[2].first, "##OK##");
    EXPECT_EQ(got[5].first, "##YES##");
    auto const info = r.Host.Lines("info");
    ASSERT_EQ(info.size(), 3u);
    // substr(5) drops the "info " prefix. The 512 bytes are the 11 of "##NOWRAP##\r" plus the
    // first 501 of the text, which are the 300 a's, the line end and 200 b's.
    std::string const shown = info[0].substr(5);
    EXPECT_EQ(shown.size(), 512u);
    EXPECT_EQ(shown, "##NOWRAP##\r" + longText.substr(0, 501));
    // Type 11 shows an info box without the ##NOWRAP## mark.
    EXPECT_EQ(info[1], "info own");
    // The script's own box: no mark against reflowing in its text, its
    // size taken, every line end a line break.
    EXPECT_EQ(info[2], "info @(420,200)first\nsecond\nthird\nfourth");
    // Type 1 is the only call shown as an error box.
    EXPECT_EQ(r.Host.Lines("error"), std::vector<std::string>{"error plain"});
    EXPECT_THAT(r.Host.Lines("yesno"), ::testing::ElementsAre("yesno yes?"));
    r.Host.YesAnswer = false;
    // In command form, rc follows the answer: 0 for no and 1 for yes.
    EXPECT_EQ(Rc(r, "QorMsgBox \"yes?\" 12"), "0 | ##NO##");
    r.Host.YesAnswer = true;
    EXPECT_EQ(Rc(r, "QorMsgBox \"yes?\" 12"), "1 | ##YES##");

    // requestlist: one "|" list of 40 items offers 29, the last the rest.
    std::string list;
    for (int i = 1; i <= 40; ++i)
        list += (i > 1 ? "|" : "") + std::string("item") + std::to_string(i);
    // Chosen sets the index that the list dialog answers with, so the result is "3".
    r.S().Chosen = 3;
    got = Calls(r, {{"RequestList", {"Pick one", list}}, {"RequestList", {"Pick", "x", "y"}}});
    EXPECT_EQ(got[0].first, "3");
    {
        // Offered is read only while OfferedLock is held.
        std::lock_guard<std::mutex> guard(r.S().OfferedLock);
        // Each RequestList call replaces the items offered before, so only x and y are left.
        ASSERT_EQ(r.S().Offered.size(), 2u) << "the last call's items";
    }
    got = Calls(r, {{"RequestList", {"Pick one", list}}});
    {
        std::lock_guard<std::mutex> guard(r.S().OfferedLock);
        // The "|" string gives 29 entries: items 1 to 28 one by one, and then a last entry that
        // holds item29 and everything after it.
        ASSERT_EQ(r.S().Offered.size(), 29u);
        EXPECT_EQ(r.S().Offered[27], "item28");
        EXPECT_THAT(r.S().Offered[28], ::testing::StartsWith("item29|item30"));
    }

    // ask: the answer, cancel, and a preset cut at 255 bytes on a
    // character boundary ("é" is two bytes).
    r.Host.Answer = "typed";
    // 254 p's and a two-byte é: a cut at exactly 255 bytes would split the é, so the preset keeps
    // only the 254 p's.
    std::string preset(254, 'p');
    preset += "\xc3\xa9zz";
    got = Calls(r, {{"Ask", {"Name?", preset}}});
    EXPECT_EQ(got[0].first, "typed");
    EXPECT_EQ(r.Host.LastPreset, std::string(254, 'p'));
    EXPECT_FALSE(r.Host.StoreOffered) << "nothing keeps a script's answer";
    // With AnswerText false the dialog is cancelled, which gives rc 1 and ##CANCEL##.
    r.Host.AnswerText = false;
    EXPECT_EQ(Rc(r, "QorAskP \"Secret?\""), "1 | ##CANCEL##");
    EXPECT_EQ(r.Host.Lines("askp").size(), 1u);
    EXPECT_FALSE(r.Host.StoreOffered);
}

TEST_F(HostCommands, SessionTabsOfASingleTab)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // One tab: a count of 1 and current index 0. Indexes run from 0 to count minus 1.
    EXPECT_EQ(Rc(r, "QorSessionTabs GETCOUNT"), "0 | 1");
    EXPECT_EQ(Rc(r, "QorSessionTabs GETCURRENTINDEX"), "0 | 0");
    // An index that is out of range gives ##ERROR## with rc 0, while a wrong argument count or an
    // unknown subcommand gives rc 6.
    EXPECT_EQ(Rc(r, "QorSessionTabs GETNAME 1"), "0 | ##ERROR##") << "an index equal to the count";
    EXPECT_EQ(Rc(r, "QorSessionTabs SETNAME 0"), "6 | ##ERROR##") << "a wrong count";
    EXPECT_EQ(Rc(r, "QorSessionTabs NEWSESSION x"), "6 | ##ERROR##");
    EXPECT_EQ(Rc(r, "QorSessionTabs NOSUCH"), "6 | ##ERROR##");
    // An index past the end switches to the last tab and still reports ##OK##.
    EXPECT_EQ(Rc(r, "QorSessionTabs SWITCHTO 5"), "0 | ##OK##") << "limited to the last tab";
}

TEST_F(HostCommands, HostEntriesAndTheDirectorysSave)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // A directory made in the test, holding one entry named alpha. Host.Book points the host
    // commands at it.
    STANDALONEPHONEBOOKHOST bookHost;
    PHONEBOOK book(bookHost);
    std::string const folder = Dir.path() + "/hostdir";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string const file = folder + "/hosts.qorini";
    book.InitPhonebook(file.c_str(), 10);
    _PHONEBOOK_300 entry;
    PHONEBOOK::PrepareEntry(&entry);
    wcsncpy(entry.name, L"alpha", 64);
    ASSERT_GT(book.Table().StoreAsNew(&entry), 0);
    r.Host.Book = &book;

    // A value is set as name="value". Setting a value on an entry that does not exist fails with
    // rc 1.
    EXPECT_EQ(Rc(r, "QorSetHostEntry alpha number=\"example.org\""), "0 | ##OK##");
    EXPECT_EQ(Rc(r, "QorSetHostEntry nobody number=\"x\""), "1 | ##ERROR##");
    EXPECT_EQ(Rc(r, "QorGetHostEntry alpha number"), "0 | number=\"example.org\"");
    // A save that wrote the file is a success, and says so.
    EXPECT_EQ(Rc(r, "QorSetHostEntry SAVE x"), "0 | ##OK##");
    EXPECT_THAT(testutil::ReadFile(file), HasSubstr("example.org"));
    // One that could not write it (its folder gone) is a failure.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    EXPECT_EQ(Rc(r, "QorSetHostEntry save x"), "1 | ##ERROR##");
    // book is a local destroyed before r, so the pointer is cleared while book still exists.
    r.Host.Book = nullptr;
}

namespace {

// The scrambled form, written here from its description: the marker, then
// each byte above 32 raised by its offset in the file mod 5.
std::string OwnScramble(std::string const& text)
{
    // The eight-byte marker "/+QOR+/ ", then the text up to its first NUL, or all of it when there
    // is none.
    std::string out = "/+QOR+/ " + text.substr(0, text.find('\0'));
    // i counts from the start of the output, marker included, so the first text byte is raised by
    // 8 % 5 = 3 and 's' becomes 'v'.
    for (size_t i = 8; i < out.size(); ++i) {
        unsigned const b = static_cast<unsigned char>(out[i]);
        // Bytes of 32 and below, such as space and the line end, are copied unchanged.
        if (b > 32)
            out[i] = static_cast<char>(b + i % 5);
    }
    return out;
}

} // namespace

TEST_F(HostCommands, ScramblingAndTheScrambledCopyRuns)
{
    // bad receives the offset that Scramble refuses, and it starts at -1.
    std::string out;
    long long bad = -1;
    // A two-word line, and offsets 10, 15, 20 (raised by 0).
    for (std::string const& text : {std::string("say hello"), std::string("abcdefghijklmnopqrstuvwxyz")}) {
        ASSERT_TRUE(SCRIPT::Scramble(text, &out, &bad));
        EXPECT_EQ(out, OwnScramble(text));
    }
    // In the alphabet text, 'c' sits at offset 10, 'h' at 15 and 'm' at 20, all raised by 0. 'b'
    // at offset 9 is raised by 4.
    EXPECT_EQ(out[10], 'c');
    EXPECT_EQ(out[15], 'h');
    EXPECT_EQ(out[20], 'm');
    EXPECT_EQ(out[9], 'b' + 4);
    // A NUL cuts the copy.
    ASSERT_TRUE(SCRIPT::Scramble(std::string("ab\0cd", 5), &out, &bad));
    EXPECT_EQ(out, OwnScramble("ab"));
    // 8 marker bytes plus "ab".
    EXPECT_EQ(out.size(), 10u);
    // 255 raised would wrap to a byte the reader cannot restore: refused,
    // with the offset named; at an offset that raises by 0 it is kept.
    EXPECT_FALSE(SCRIPT::Scramble(std::string("abc\xff", 4), &out, &bad));
    EXPECT_EQ(bad, 3);
    // \xfc at output offset 10 is raised by 0, so it is kept.
    EXPECT_TRUE(SCRIPT::Scramble(std::string("ab\xfc", 3), &out, &bad)) << "offset 10: raised by 0";

    // Event 8150: the source, the target, the copy; it runs as the source.
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // The script returns 'scrambled' followed by its argument, which shows that the scrambled copy
    // runs with the same meaning.
    std::string const source = ScriptFile(r.S(), "plain.qrx", "/* */\nparse arg a\nreturn 'scrambled' a\n");
    std::string const target = Dir.path() + "/secret.qrx";
    // Picks answers the open dialogs and SavePicks the save dialogs, in order. The first save pick
    // is the source itself.
    r.Host.Picks = {source, source, source};
    r.Host.SavePicks = {source, target};
    // Saving under the source's own name is refused: 0 is returned and an error is shown.
    EXPECT_EQ(r.S().ProcessEvent(8150, 0, nullptr), 0) << "the same name is refused";
    EXPECT_THAT(r.Host.Lines("error"), ::testing::ElementsAre(HasSubstr("another name")));
    EXPECT_EQ(r.S().ProcessEvent(8150, 0, nullptr), 1);
    // The target holds exactly the scrambled form that OwnScramble builds from the source.
    EXPECT_EQ(testutil::ReadFile(target), OwnScramble(testutil::ReadFile(source)));
    EXPECT_EQ(r.Host.Lines("info").size(), 1u);
    // The scrambled file runs with the argument "it". The interpreter reads the marker and
    // restores the text.
    r.Rexx().StartRexx(target.c_str(), "it", nullptr);
    ASSERT_TRUE(Serve([&] { return !r.Rexx().IsRunning(); }));
    EXPECT_EQ(r.Rexx().LastScriptResult(), "scrambled it");
    // A source that would wrap writes nothing.
    std::string const wraps = ScriptFile(r.S(), "wraps.qrx", std::string("/* */\nsay '\xff\xff\xff\xff'\n"));
    r.Host.SavePicks = {Dir.path() + "/never.qrx"};
    r.Host.Picks = {wraps};
    EXPECT_EQ(r.S().ProcessEvent(8150, 0, nullptr), 0);
    EXPECT_NE(access((Dir.path() + "/never.qrx").c_str(), F_OK), 0);
    EXPECT_THAT(r.Host.Lines("error").back(), HasSubstr("255"));
}

TEST_F(HostCommands, ARecordedScriptIsWrittenForTheUserOnly)
{
    // Each "W:" item becomes a QorWait call and each "S:" item a QorSend call, after a fixed
    // header. A double quote in the text is doubled, as REXX strings require.
    std::string const expected = "/* REXX (CREATED BY QOR REXX RECORDER) */\n\nCALL QorTimeout 60\n"
                                 "CALL QorWaitForSeq 1\n\n"
                                 "\nCALL QorWait \"login: \"\n"
                                 "CALL QorSend \"user^M\"\n"
                                 "\nCALL QorWait \"Password: \"\n"
                                 "CALL QorSend \"pa\"\"ss^M\"\n";
    EXPECT_EQ(SCRIPT::RecordedScript({"W:login: ", "S:user^M", "W:Password: ", "S:pa\"ss^M"}), expected);
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    std::string const file = Dir.path() + "/learned.qrx";
    r.Host.SavePicks = {file};
    char item1[] = "W:login: ", item2[] = "S:user^M", item3[] = "W:Password: ", item4[] = "S:pa\"ss^M";
    // StoreLearnedScript takes a nullptr-terminated array of mutable strings, which is why the
    // items are copied into char arrays.
    char* items[] = {item1, item2, item3, item4, nullptr};
    ASSERT_TRUE(r.Rexx().StoreLearnedScript(items));
    EXPECT_EQ(testutil::ReadFile(file), expected);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The recorded file may hold a typed password, so only its owner may read it. The save
    // dialog's text also mentions a password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(r.Host.Lines("save"), ::testing::ElementsAre(HasSubstr("password")));
    ASSERT_GT(r.S().Recent.NumItems(), 0);
    EXPECT_STREQ(r.S().Recent[0]->Buf(), file.c_str()) << "first among the recent scripts";
    // The single save pick was used by the call above. With no pick left, the dialog counts as
    // cancelled and the call reports failure.
    EXPECT_FALSE(r.Rexx().StoreLearnedScript(items)) << "cancelled";
}

// Learning without a host entry: what the shell asked and what was typed
// become a recorded script, which then logs in to a fresh shell by itself.
TEST_F(HostCommands, LearningALoginMakesAScriptThatReplaysIt)
{
    // The shell asks once the test says so (the replaying script's wait
    // must be armed before the prompt comes).
    std::string const go = Dir.path() + "/go";
    std::string const script = Dir.path() + "/login.sh";
    // The shell waits for the go file and removes it, then prompts. Echo is switched off for the
    // password, and the shell stays alive for 20 seconds after the welcome line.
    testutil::WriteFile(script, "while [ ! -e " + go + " ]; do sleep 0.1; done; rm -f " + go +
                                    "\nprintf 'login: '; read u; printf 'Password: '; stty -echo; read p; stty echo\n"
                                    "echo; echo \"Welcome $u/$p\"; sleep 20\n");
    std::string const login = "sh " + script;
    std::string const file = Dir.path() + "/learned.qrx";
    {
        RUN r(Shell(login));
        ASSERT_TRUE(r.Run->IsOpen());
        EXPECT_FALSE(r.S().LearningActive());
        // Event 8470 starts learning, which is shown by LearningActive turning true and by one
        // info line.
        r.S().ProcessEvent(8470, 0, nullptr);
        EXPECT_TRUE(r.S().LearningActive());
        EXPECT_THAT(r.Host.Lines("info"), ::testing::ElementsAre(HasSubstr("REXX script")));
        testutil::WriteFile(go, "");
        ASSERT_TRUE(Serve([&] { return ScreenText(r.S()).find("login:") != std::string::npos; })) << ScreenText(r.S());
        // The second argument is the length of the wide string: 5 letters plus the carriage
        // return.
        r.S().EmuLayer.FeedKeyString(L"guest\r", 6, 1);
        ASSERT_TRUE(Serve([&] { return ScreenText(r.S()).find("Password:") != std::string::npos; }));
        // Learning asked for again while it runs (a key's menu event, an
        // entry that learns its login) keeps what was learned so far.
        r.S().ProcessEvent(8470, 0, nullptr);
        EXPECT_TRUE(r.S().LearningActive());
        EXPECT_EQ(r.Host.Lines("info").size(), 1u) << "told once";
        r.S().EmuLayer.FeedKeyString(L"s3cret\r", 7, 1);
        ASSERT_TRUE(Serve([&] { return ScreenText(r.S()).find("Welcome guest/s3cret") != std::string::npos; }));
        r.Host.SavePicks = {file};
        // Event 8471 ends learning and saves the script to the file given by SavePicks.
        r.S().ProcessEvent(8471, 0, nullptr);
        EXPECT_FALSE(r.S().LearningActive());
    }
    std::string const recorded = testutil::ReadFile(file);
    // The waits are "login:" and "Password:" without the trailing space that the shell printed,
    // and each send ends in ^M for the typed return.
    EXPECT_EQ(recorded, "/* REXX (CREATED BY QOR REXX RECORDER) */\n\nCALL QorTimeout 60\nCALL QorWaitForSeq 1\n\n"
                        "\nCALL QorWait \"login:\"\nCALL QorSend \"guest^M\"\n"
                        "\nCALL QorWait \"Password:\"\nCALL QorSend \"s3cret^M\"\n");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RUN r(Shell(login));
    ASSERT_TRUE(r.Run->IsOpen());
    r.Rexx().StartRexx(file.c_str(), nullptr, nullptr);
    // The go file is written only after the script's first wait is armed, so the prompt cannot
    // arrive before it.
    ASSERT_TRUE(Serve([&] { return r.Rexx().WaitArmed(); }, 10000));
    testutil::WriteFile(go, "");
    EXPECT_TRUE(Serve([&] { return ScreenText(r.S()).find("Welcome guest/s3cret") != std::string::npos; }, 20000))
        << ScreenText(r.S()) << "\n---\n" << recorded;
    // The shell still sleeps after the welcome line, so the script is stopped here.
    r.Rexx().Stop(true);
}

// The fuzz body of the data commands and files over inputs made here:
// texts of separators, quotes and line ends for the string functions;
// store files of "key=value" lines, quotes and odd bytes, keys that name
// the store itself; command lines after known scripts and raw ones.
TEST_F(HostCommands, DataCommandsAndFilesOverMadeInputs)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    // A fixed seed gives the same 1500 inputs on every run, so a failing index can be reproduced.
    std::mt19937 rng(20261213);
    std::vector<std::string> const pieces = {" ", "  ", "a", "bc", "\n", "\r\n", "|", "=", "\"", "'", "\\", "@Name",
                                             "@name", "..", "/", "\t", "\xc3\xa4", "\xff", std::string(1, '\1'),
                                             "key", "[x]", "%", "##NULL##"};
    // Joins from 0 to most minus 1 random pieces; text(4) gives at most three pieces.
    auto text = [&](int most) {
        std::string t;
        for (int n = static_cast<int>(rng() % static_cast<unsigned>(most)); n > 0; --n)
            t += pieces[rng() % pieces.size()];
        return t;
    };
    std::string why;
    for (int i = 0; i < 1500; ++i) {
        // The first byte cycles through 0, 1 and 2, and the second is random. Both go to Body
        // ahead of the NUL-separated parts.
        std::string input{static_cast<char>(i % 3), static_cast<char>(rng() % 256)};
        int const parts = 1 + static_cast<int>(rng() % 4);
        for (int p = 0; p < parts; ++p) {
            if (p)
                input.push_back('\0');
            // For selector 1, the first part is half the time a "key=value" line followed by more
            // text.
            input += i % 3 == 1 && p == 0 && rng() % 2 ? text(4) + "=" + text(4) + "\n" + text(8) : text(12);
        }
        // Body returns false and fills why on a failure. The message names the input's index.
        ASSERT_TRUE(hostcmdfuzz::Body(r.Rexx(), Dir.path(), reinterpret_cast<uint8_t const*>(input.data()),
                                      input.size(), &why))
            << i << ": " << why;
    }
    // The store's own name is not a key a script may set.
    std::string const rename = std::string("\1\0", 2) + "k=v\n" + std::string(1, '\0') + "@NAME" +
                               std::string(1, '\0') + "../outside";
    EXPECT_TRUE(hostcmdfuzz::Body(r.Rexx(), Dir.path(), reinterpret_cast<uint8_t const*>(rename.data()),
                                  rename.size(), &why))
        << why;
}
