// The host-command table against a table typed here, and the lookup of a
// command word and the splitting of its arguments.
#include "program/scripting/scriptcmd.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Mirrors the five fields read from each SCRIPTCMD row, so that one literal per row can be
// compared field by field.
struct ROW {
    char const* Name;
    int Id, Min, Max, Flags;
};

// Typed from the vocabulary's description: every name with its id, counts
// and flags, in table order.
std::vector<ROW> const kExpected = {
    {"autoconnect", 0, 1, 1, 1}, {"autodial", 0, 1, 1, 1}, {"ask", 1, 0, 2, 3}, {"askp", 2, 0, 1, 3},
    {"beep", 3, 0, 1, 1}, {"captclr", 4, 0, 0, 1}, {"clrcapt", 4, 0, 0, 1}, {"cls", 5, 0, 0, 1},
    {"ctrlstring", 6, 1, 1, 1}, {"clipboard", 7, 1, 2, 1}, {"devicecontrol", 8, 1, 1, 1}, {"delay", 9, 0, 1, 5},
    {"sleep", 9, 0, 1, 5}, {"connect", 10, 0, 1, 1}, {"dial", 10, 0, 1, 1}, {"command", 11, 1, 1, 1},
    {"download", 12, 2, 2, 1}, {"dostring", 13, 1, 1, 1}, {"exec", 14, 1, 2, 1}, {"shell", 15, 1, 2, 1},
    {"filename", 16, 2, 4, 5}, {"filecopy", 17, 2, 2, 5}, {"filedelete", 18, 1, 1, 5}, {"filerename", 19, 2, 2, 5},
    {"getfilename", 20, 1, 2, 3}, {"getfilenames", 21, 1, 3, 3}, {"getfoldername", 22, 1, 2, 3},
    {"global", 23, 1, 3, 5}, {"terminate", 24, 0, 1, 5}, {"endqor", 24, 0, 1, 1}, {"disconnect", 25, 0, 0, 1},
    {"hangup", 25, 0, 0, 1}, {"keyboard", 26, 1, 2, 4}, {"lastline", 27, 0, 0, 5}, {"listfiles", 28, 1, 2, 1},
    {"loadkeyboardprofile", 29, 0, 1, 1}, {"loadkeyfile", 29, 0, 1, 1}, {"logging", 30, 1, 2, 1},
    {"logname", 31, 1, 1, 1}, {"lockkeyboard", 32, 1, 1, 1}, {"math", 34, 2, 2, 5}, {"menuevent", 35, 1, 2, 1},
    {"msgbox", 36, 1, 2, 3}, {"notify", 37, 1, 1, 1}, {"loadsessionprofile", 38, 0, 1, 1}, {"loadopts", 38, 0, 1, 1},
    {"loadtranslationprofile", 39, 0, 1, 1}, {"savesessionprofile", 40, 0, 1, 1}, {"saveopts", 40, 0, 1, 1},
    {"playsound", 41, 1, 1, 1}, {"pid", 42, 0, 0, 1}, {"registry", 43, 2, 4, 5}, {"request", 44, 2, 5, 3},
    {"requestlist", 45, 2, 20, 3}, {"respond", 46, 1, 2, 1}, {"reply", 46, 1, 2, 1}, {"restimer", 47, 0, 0, 1},
    {"result", 48, 0, 0, 5}, {"receivebuf", 49, 1, 1, 5}, {"send", 51, 1, 1, 1}, {"senddelayed", 52, 1, 1, 1},
    {"sendraw", 53, 1, 1, 1}, {"sendbreak", 54, 0, 0, 1}, {"sendbrk", 54, 0, 0, 1}, {"sendkey", 55, 1, 1, 1},
    {"sendemulationkey", 56, 1, 1, 1}, {"setautoaccept", 57, 1, 1, 1}, {"setautoanswer", 57, 1, 1, 1},
    {"setauditlogname", 58, 1, 1, 1}, {"setdevice", 59, 1, 2, 1}, {"setdeviceopts", 60, 1, 1, 1},
    {"baud", 60, 1, 1, 1}, {"setdevparm", 60, 1, 1, 1}, {"setemu", 61, 1, 1, 1}, {"setcodepage", 62, 1, 1, 1},
    {"setmode", 63, 2, 2, 1}, {"setsessionoption", 64, 1, 1, 1}, {"setoption", 64, 1, 1, 1},
    {"setprogramoption", 65, 1, 1, 1}, {"setglobaloption", 65, 1, 1, 1}, {"sethostentry", 66, 2, 2, 1},
    {"setphonebk", 66, 2, 2, 1}, {"settimer", 67, 1, 1, 1}, {"sethost", 68, 1, 1, 1}, {"setdlpath", 69, 1, 1, 1},
    {"setunattended", 70, 1, 1, 1}, {"windowstate", 71, 1, 2, 1}, {"string", 72, 2, 4, 5},
    {"suppressoutput", 73, 1, 1, 1}, {"synctime", 74, 1, 1, 5}, {"sessiontabs", 75, 1, 7, 1},
    {"sessiontab", 75, 1, 7, 1}, {"timeout", 76, 1, 1, 5}, {"upload", 78, 2, 2, 1}, {"waitforseq", 79, 1, 1, 5},
    {"wait", 80, 0, 1, 5}, {"waitidle", 81, 1, 1, 5}, {"waitmux", 82, 1, 31, 5}, {"waitline", 83, 0, 0, 5},
    {"getline", 83, 0, 0, 5}, {"write", 84, 1, 1, 1}, {"writeln", 85, 0, 1, 1}, {"writeraw", 86, 1, 1, 1},
    {"os", 89, 0, 0, 1}, {"hfc", 90, 0, 0, 1}, {"getscreen", 91, 3, 3, 5}, {"screen", 91, 3, 3, 1},
    {"carrier", 92, 0, 0, 1}, {"cursor", 93, 0, 0, 1}, {"getinfo", 94, 1, 1, 1}, {"getsessionoption", 95, 1, 1, 1},
    {"getoption", 95, 1, 1, 1}, {"getprogramoption", 96, 1, 1, 1}, {"getglobaloption", 96, 1, 1, 1},
    {"gethostentry", 97, 2, 2, 1}, {"getphonebk", 97, 2, 2, 1},
};

} // namespace

// Walks the real table in order and matches each row against kExpected by position, so a
// reordered, renamed or missing row fails at its own index.
TEST(CommandTable, EveryRowAsDescribed)
{
    // Guards the typed table itself, so a row dropped while editing kExpected fails here rather
    // than showing up as a shifted comparison.
    ASSERT_EQ(kExpected.size(), 116u);
    size_t i = 0;
    // The table ends at the first row whose name is null. The ASSERT_LT below stops the walk
    // before kExpected is indexed past its end if the real table is longer.
    for (SCRIPTCMD const* row = cmd; row->name; ++row, ++i) {
        ASSERT_LT(i, kExpected.size());
        ROW const& e = kExpected[i];
        // Every failure message carries the expected name, so the row at fault can be found
        // without counting.
        SCOPED_TRACE(e.Name);
        EXPECT_STREQ(row->name, e.Name);
        EXPECT_EQ(row->id, e.Id);
        EXPECT_EQ(row->minimum, e.Min);
        EXPECT_EQ(row->maximum, e.Max);
        EXPECT_EQ(row->flags, e.Flags);
    }
    // Catches a real table that is shorter than kExpected, which the loop alone would let pass.
    EXPECT_EQ(i, 116u) << "the end row comes after 116 rows";
    // Ids 0 to 97 without 33, 50, 77, 87 and 88.
    std::map<int, int> ids;
    // Aliases share an id, for example "autoconnect" and "autodial" both map to 0, so the map
    // counts rows per id. Only whether a key is present is checked below.
    for (ROW const& e : kExpected)
        ++ids[e.Id];
    for (int id = 0; id <= 97; ++id) {
        bool const missing = id == 33 || id == 50 || id == 77 || id == 87 || id == 88;
        // Each id from 0 to 97 must appear exactly when it is not one of the five gaps. A row
        // typed with a gap's id, or an id left out, fails and reports that id.
        EXPECT_EQ(ids.count(id) == 0, missing) << id;
    }
}

TEST(CommandTable, LookupAndArguments)
{
    // Each case gives a full script line and what lookup and splitting must make of it.
    struct CASE {
        char const* Text;
        // A null Row means Lookup must return null, and the case checks no splitting.
        char const* Row; // null: none
        std::vector<std::string> Args;
        // An empty Values list leaves the numeric values unchecked. Otherwise it holds one entry
        // per argument.
        std::vector<int> Values;
    };
    // Invoked at once to build "w0 w1 … w39 " with a trailing blank, which is more words than
    // waitmux's maximum of 31.
    std::string const fortyWords = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "w" + std::to_string(i) + " ";
        return s;
    }();
    std::vector<CASE> const cases = {
        {"QorWaitMux a b", "waitmux", {"a", "b"}, {}},
        {"qOrWaItMuX a", "waitmux", {"a"}, {}},
        {"waitmux a", "waitmux", {"a"}, {}},
        {"QOR", nullptr, {}, {}},
        {"Qor", nullptr, {}, {}},
        {"QORbogus 1", nullptr, {}, {}},
        // The letters before a colon make the word.
        {"send:more text", "send", {":more text"}, {}},
        // The maximum-1 rule: the whole rest, blanks included.
        {"send two words ", "send", {"two words "}, {}},
        {"send", "send", {""}, {}},
        {"send \"quoted\" second", "send", {"quoted", "second"}, {}},
        {"send 'a b'", "send", {"a b"}, {}},
        // Quotes of the other kind belong to the argument; no escapes.
        {"waitmux 'it\"s x' \"y 'z'\"", "waitmux", {"it\"s x", "y 'z'"}, {}},
        {"waitmux 'unterminated rest", "waitmux", {"unterminated rest"}, {}},
        {"waitmux \ta\t b ", "waitmux", {"a", "b"}, {}},
        // Numeric values: digits at the start, signs, nothing.
        {"waitmux 12ab -12ab +7 ab 99999999999", "waitmux", {"12ab", "-12ab", "+7", "ab", "99999999999"},
         {12, -12, 7, 0, 2147483647}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        SCRIPTCMD const* row = scriptcmd::Lookup(c.Text);
        if (!c.Row) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.Row);
        std::string const word = scriptcmd::CommandWord(c.Text);
        // The rest starts after an optional "QOR" prefix (matched without regard to case) and the
        // command word. For "QorWaitMux a b", it skips 3 and then the 7 letters of "WaitMux",
        // leaving " a b" for SplitArgs.
        char const* rest = c.Text + (strncasecmp(c.Text, "QOR", 3) == 0 ? 3 : 0) + word.size();
        SCRIPTARGS args;
        scriptcmd::SplitArgs(args, row, rest);
        ASSERT_EQ(args.Count, static_cast<int>(c.Args.size()));
        for (size_t i = 0; i < c.Args.size(); ++i) {
            EXPECT_EQ(args.Arg(static_cast<int>(i)), c.Args[i]);
            // The length must equal the argument's own size, so for "'a b'" it is 3: the quotes
            // are not counted.
            EXPECT_EQ(args.Length[i], static_cast<int>(c.Args[i].size()));
            // The expected numbers trace digits read from the start of the text with an optional
            // sign: "12ab" gives 12, "ab" gives 0, and "99999999999" stops at 2147483647.
            if (!c.Values.empty()) {
                EXPECT_EQ(args.Value[i], c.Values[i]) << i;
            }
        }
        // The Text slot one past the last argument must be null, whatever the count.
        EXPECT_EQ(args.Text[c.Args.size()], nullptr) << "the pointer after the last is null";
    }
    // Forty words give 32 arguments.
    SCRIPTARGS args;
    // The row is found by bare word here, with no prefix or arguments, unlike Lookup above.
    scriptcmd::SplitArgs(args, scriptcmd::LookupWord("waitmux"), fortyWords.c_str());
    // Splitting stops at 32 arguments. The 32nd holds only "w31" and not the words after it.
    EXPECT_EQ(args.Count, 32);
    EXPECT_EQ(args.Arg(31), "w31");
    // A 200-letter word names no row, however it begins.
    EXPECT_EQ(scriptcmd::Lookup(("send" + std::string(196, 'x')).c_str()), nullptr);
    // A 200-letter word yields an empty word, while 127 letters come back whole after the prefix
    // is dropped, so the word limit lies between those two lengths.
    EXPECT_EQ(scriptcmd::CommandWord(("QOR" + std::string(200, 'a')).c_str()), "");
    EXPECT_EQ(scriptcmd::CommandWord(("QOR" + std::string(127, 'a')).c_str()), std::string(127, 'a'));
}

// A Turkish locale folds "I" to a dotless i that no byte holds; the command
// words of a script still name their rows in whatever case they are written.
TEST(CommandTable, WordsInAnyCaseUnderATurkishLocale)
{
    // The lambda returns the number of texts that found no row or the wrong row. Each one is named
    // on stderr, and rc is 0 only when all three matched.
    int const rc = testutil::RunUnderTurkishLocale([] {
        struct CASE {
            char const* Text;
            // Mixed-case and upper-case words with an "I" in them are chosen so that folding under
            // this locale would change them.
            char const* Row;
        } const cases[] = {
            {"QorWaItMuX a", "waitmux"},
            {"GETINFO 1", "getinfo"},
            {"QORSETDEVICEOPTS x", "setdeviceopts"},
        };
        int failed = 0;
        for (CASE const& c : cases) {
            SCRIPTCMD const* row = scriptcmd::Lookup(c.Text);
            if (!row || std::strcmp(row->name, c.Row) != 0) {
                std::fprintf(stderr, "%s: %s\n", c.Text, row ? row->name : "no row");
                ++failed;
            }
        }
        return failed;
    });
    // When no such locale can be set up, the test is skipped rather than reported as passing or
    // failing.
    if (rc == testutil::kNoTurkishLocale)
        GTEST_SKIP() << "no Turkish locale that folds otherwise can be made here (localedef, the locales package)";
    EXPECT_EQ(rc, 0);
}
