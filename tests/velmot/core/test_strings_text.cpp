// STRING text operations: tokens and their rebuilds, Replace, Trim, search,
// numbers, formatting, the null policy and the plain-text helpers.
#include "velmot/core/filefind.h"
#include "velmot/core/hash.h"
#include "velmot/core/strings.h"
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gtest/gtest.h>

#include "velmot/core/logit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using testutil::ASSERTRECORDER;

namespace {

// "<unset>" for a string without a buffer, so tables can tell the two apart.
std::string Text(STRING const& s)
{
    // Text: a STRING with no Buffer maps to "<unset>". Otherwise exactly StrLen bytes are copied,
    // so embedded zero bytes survive, as the "x\0cab" check in Search needs. An empty string that
    // has a buffer stays "" and so is told apart from an unset one.
    return s.Buffer ? std::string(s.Buffer, static_cast<size_t>(s.StrLen)) : std::string("<unset>");
}

// Sets TARVOFAILONNULL for one test and restores the previous state.
class NullPolicy {
public:
    // The earlier value is saved before anything changes. A null value removes the variable, which
    // lets the case tables test the unset policy as well as each number.
    explicit NullPolicy(const char* value)
    {
        // getenv also returns a pointer for a variable set to "", so HadValue is true then and the
        // destructor puts back the empty value rather than removing it.
        if (const char* old = getenv("TARVOFAILONNULL"))
            Saved = old, HadValue = true;
        if (value)
            setenv("TARVOFAILONNULL", value, 1);
        else
            unsetenv("TARVOFAILONNULL");
    }
    // Puts back the saved text, or unsets the variable if it did not exist. Later tests in the
    // same process then see the environment as it was. The loops rely on this running at the end
    // of each iteration, before the next case sets its own policy.
    ~NullPolicy()
    {
        if (HadValue)
            setenv("TARVOFAILONNULL", Saved.c_str(), 1);
        else
            unsetenv("TARVOFAILONNULL");
    }

private:
    // Kept as a std::string and not as the pointer from getenv, because a later setenv or unsetenv
    // on the same variable may invalidate that pointer.
    std::string Saved;
    bool HadValue = false;
};

} // namespace

TEST(StringText, Tokens)
{
    struct Case {
        const char* text;
        int index;
        unsigned flags;
        const char* expect;
    };
    // Traced: in "a,,b" the two adjacent commas give an empty token 1 that has a buffer. Index 3
    // is past the three tokens, so it comes back unset unless TOKEN_EMPTYNOTUNSET is given. 0x0100
    // has a zero low byte, so index 2 of "a,b,c" yields only "c", not the rest. A negative index
    // gives unset, and "" still has an empty token 0.
    const std::vector<Case> cases = {
        {"a,,b", 0, 0, "a"},
        {"a,,b", 1, 0, ""}, // consecutive delimiters: an empty token with a buffer
        {"a,,b", 2, 0, "b"},
        {"a,,b", 3, 0, "<unset>"},
        {"a,,b", 3, STRING::TOKEN_EMPTYNOTUNSET, ""},
        {"a,b,c", 1, STRING::TOKEN_REST, "b,c"},
        {"a,b,c", 2, 0x0100 /* only the low byte selects the rest */, "c"},
        {"a b;c", 1, 0, "b"}, // any of the delimiters
        {"a b;c", 2, 0, "c"},
        {"abc", 0, 0, "abc"},
        {"abc,", 1, 0, ""},
        {"", 0, 0, ""},
        {"", 1, 0, "<unset>"},
        {"a,b", -1, 0, "<unset>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
        // The source is made in UTF-8, yet the token is expected in code page 1252, so Token does
        // not carry the source's code page over.
        STRING const s(c.text, UNICODE_CPUTF8);
        STRING const token = s.Token(c.index, " ,;", c.flags);
        EXPECT_EQ(c.expect, Text(token));
        EXPECT_EQ(1252, token.CodePage);
    }
    // A default STRING has no buffer, and even its token 0 is unset rather than "".
    EXPECT_EQ("<unset>", Text(STRING().Token(0, ",")));

    STRING const s("Alpha,beta,,GAMMA");
    // The three commas in "Alpha,beta,,GAMMA" give four tokens, the empty third one included. An
    // unset string still counts as one token.
    EXPECT_EQ(4, s.NumTokens(","));
    EXPECT_EQ(1, STRING().NumTokens(","));
    // FindToken compares whole tokens without regard to case. "gamma" finds index 3 and "" finds
    // the empty token at 2. The prefix "alp" matches no token, so the result is -1.
    EXPECT_EQ(3, s.FindToken("gamma", ","));
    EXPECT_EQ(0, s.FindToken("ALPHA", ","));
    EXPECT_EQ(2, s.FindToken("", ","));
    EXPECT_EQ(-1, s.FindToken("alp", ","));
}


TEST(StringText, TokenRebuilds)
{
    enum Op { Insert, Replace, Delete };
    struct Case {
        const char* text; // null: unset
        Op op;
        int index;
        const char* expect;
    };
    // Traced: "a,b,c" holds tokens 0-2. Replace at 4 first pads an empty token 3, then writes X as
    // token 4, giving "a,b,c,,X". Insert at 3 into "a" pads tokens 1 and 2 before X. An unset
    // string is treated as having no tokens, so Insert at 2 yields ",,X".
    const std::vector<Case> cases = {
        {"a,b,c", Replace, 1, "a,X,c"},
        {"a,b,c", Replace, 0, "X,b,c"},
        {"a,b,c", Replace, 2, "a,b,X"},
        {"a,b,c", Replace, 4, "a,b,c,,X"},
        {"a,b,c", Delete, 0, "b,c"},
        {"a,b,c", Delete, 1, "a,c"},
        {"a,b,c", Delete, 2, "a,b"},
        {"a,b,c", Delete, 5, "a,b,c,,"}, // tokens 0-4 joined, the missing ones empty
        {"a", Insert, 3, "a,,,X"},
        {"a,b", Insert, 0, "X,a,b"},
        {"a,b", Insert, 1, "a,X,b"},
        {"a,b", Insert, 2, "a,b,X"},
        {nullptr, Insert, 0, "X"},
        {nullptr, Insert, 2, ",,X"},
        {",", Replace, 1, ",X"},
    };
    for (const auto& c : cases) {
        // The trace prints the operation as its enum number: 0 Insert, 1 Replace, 2 Delete.
        SCOPED_TRACE(std::string(c.text ? c.text : "<unset>") + " op " + std::to_string(c.op) + " #" +
                     std::to_string(c.index));
        // A null text leaves s unset, so the Insert cases start from a string without a buffer.
        STRING s(c.text, UNICODE_CPUTF8);
        switch (c.op) {
        case Insert:
            s.InsertToken(c.index, ",", "X");
            break;
        case Replace:
            s.ReplaceToken(c.index, ",", "X");
            break;
        case Delete:
            s.DeleteToken(c.index, ",");
            break;
        }
        EXPECT_EQ(c.expect, Text(s));
        // Like Token, every rebuild leaves the string in code page 1252, even though it was built
        // in UTF-8.
        EXPECT_EQ(1252, s.CodePage);
    }

    // The recorder gathers the asserts raised while it lives. Its Take returns the records, each
    // with Condition and Info.
    ASSERTRECORDER asserts;
    STRING s("a;b");
    // A two-character delimiter, an empty one and a null one are each refused with the same
    // condition. The content is left at "a;b", and three calls give three records.
    s.ReplaceToken(0, ";,", "X");
    s.InsertToken(0, "", "X");
    s.DeleteToken(0, nullptr);
    EXPECT_EQ("a;b", Text(s));
    auto seen = asserts.Take();
    ASSERT_EQ(3u, seen.size());
    for (const auto& a : seen)
        EXPECT_EQ("strlen(delim)==1", a.Condition);
}

TEST(StringText, Replace)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        bool casesensitive;
        const char* expect;
    };
    // Traced: for "aaa" with "a" to "aa", the scan resumes behind each inserted text, so the new
    // a's are never replaced again and six a's result. "aaaa" with "aa" gives "bb" because hits do
    // not overlap. An empty search text and equal from and to texts both change nothing. A null
    // replacement is written as "<NULL>" under the environment's null policy.
    const std::vector<Case> cases = {
        {"aaa", "a", "aa", true, "aaaaaa"}, // goes on behind each inserted text
        {"aAa", "A", "b", false, "bbb"},
        {"aAa", "A", "b", true, "aba"},
        {"hello world", "o", "0", true, "hell0 w0rld"},
        {"abcabc", "bc", "", true, "aa"},
        {"aaaa", "aa", "b", true, "bb"},
        {"abc", "", "x", true, "abc"},
        {"abc", "b", "b", true, "abc"},
        {"ABAB", "ab", "ab", false, "ABAB"}, // equal texts: nothing happens
        {"xyz", "q", "r", true, "xyz"},
        {"a-b", "-", nullptr, true, "a<NULL>b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.from + " -> " + (c.to ? c.to : "<null>"));
        STRING s(c.text, UNICODE_CPUTF8);
        s.Replace(c.from, c.to, c.casesensitive);
        EXPECT_EQ(c.expect, Text(s));
        // Unlike Token and the token rebuilds, Replace keeps the UTF-8 code page.
        EXPECT_EQ(UNICODE_CPUTF8, s.CodePage);
    }
    STRING s("abc");
    // A null search text leaves the content alone. Replace on an unset string creates no buffer.
    s.Replace(nullptr, "x");
    EXPECT_EQ("abc", Text(s));
    STRING unset;
    unset.Replace("a", "b");
    EXPECT_EQ(nullptr, unset.Buffer);

    // Many hits in a large text, growing and shrinking.
    std::string big;
    // 50000 copies of the 10-byte "key=value;" make 500000 bytes. Each "=" growing to " := " adds
    // 3 bytes, giving 650000. Replacing back restores the text exactly. The case-insensitive "KEY"
    // to "k" then removes 2 bytes per copy, leaving 400000.
    for (int i = 0; i < 50000; ++i)
        big += "key=value;";
    STRING grow(big.c_str());
    grow.Replace("=", " := ");
    EXPECT_EQ(int32_t(big.size() + 50000 * 3), grow.StrLen);
    grow.Replace(" := ", "=");
    EXPECT_EQ(big, Text(grow));
    grow.Replace("KEY", "k", false);
    EXPECT_EQ(int32_t(big.size() - 50000 * 2), grow.StrLen);
    EXPECT_EQ("k=value;k=", Text(grow).substr(0, 10));
}

TEST(StringText, TrimChopAndCase)
{
    struct Case {
        const char* text;
        char how;
        const char* chars;
        const char* expect;
    };
    // The lower-case 'l', 'r' and 'b' cases are accepted, while 'X' is refused below. Trimming
    // with an empty set changes nothing, and trimming only spaces yields "" with a buffer.
    const std::vector<Case> cases = {
        {"  ab  ", 'B', " ", "ab"},   {"  ab  ", 'l', " ", "ab  "},  {"  ab  ", 'r', " ", "  ab"},
        {"xxabyx", 'b', "xy", "ab"},  {"    ", 'B', " ", ""},       {"\tab \t", 'B', " \t", "ab"},
        {"ab", 'B', "", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.how);
        STRING s(c.text);
        s.Trim(c.how, c.chars);
        EXPECT_EQ(c.expect, Text(s));
        // After shrinking, the byte at the new StrLen must be zero, so the text stays terminated.
        EXPECT_EQ(0, s.Buffer[s.StrLen]);
    }

    ASSERTRECORDER asserts;
    STRING s(" x ");
    // An unknown trim side raises the listed condition and leaves the text unchanged.
    s.Trim('X', " ");
    EXPECT_EQ(" x ", Text(s));
    auto seen = asserts.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("how=='L' || how=='R' || how=='B'", seen[0].Condition);

    // Chop removes the last byte only when it equals the argument, and reports whether it did;
    // ChopLeft does the same for the first byte. With "abca", 'c' is not last and returns false.
    // 'a' then leaves "abc", and ChopLeft 'a' leaves "bc". An empty string returns false for both.
    STRING e("");
    EXPECT_FALSE(e.Chop('x'));
    EXPECT_FALSE(e.ChopLeft('x'));
    EXPECT_EQ("", Text(e));
    STRING c("abca");
    EXPECT_FALSE(c.Chop('c'));
    EXPECT_TRUE(c.Chop('a'));
    EXPECT_TRUE(c.ChopLeft('a'));
    EXPECT_EQ("bc", Text(c));

    STRING r("a-b_c-");
    // Every listed character is dropped. "a-b_c-" becomes "abc", and both the terminator at 3 and
    // the old last byte at 5 are expected to be zero.
    r.RemoveChars("-_");
    EXPECT_EQ("abc", Text(r));
    EXPECT_EQ(0, r.Buffer[3]);
    EXPECT_EQ(0, r.Buffer[5]);

    STRING u("MiXeD 1");
    u.ToUpper();
    EXPECT_EQ("MIXED 1", Text(u));
    u.ToLower();
    EXPECT_EQ("mixed 1", Text(u));
    // Case changes on an unset string do not create a buffer.
    STRING unset;
    unset.ToUpper();
    EXPECT_EQ(nullptr, unset.Buffer);
}

TEST(StringText, Search)
{
    struct Case {
        const char* text;
        const char* needle;
        int32_t from;
        int32_t pos;
        int32_t ipos;
    };
    // Traced: in "Hello hello", Pos skips the capital word and finds 6, while iPos finds 0.
    // Starting at 7 finds neither. An empty needle matches at the start position, and a start
    // equal to the length finds nothing. "aaab" finds "aab" at 1 after the failed try at 0. A
    // start of -5 lets iPos find "Ab" at 1, while Pos finds no lower-case "ab" anywhere.
    const std::vector<Case> cases = {
        {"Hello hello", "hello", 0, 6, 0}, {"Hello hello", "hello", 7, -1, -1}, {"Hello hello", "HELLO", 0, -1, 0},
        {"abc", "", 1, 1, 1},              {"abc", "c", 3, -1, -1},              {"abc", "abcd", 0, -1, -1},
        {"aaab", "aab", 0, 1, 1},          {"xAb", "ab", -5, -1, 1},              {"", "a", 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle + " from " + std::to_string(c.from));
        STRING const s(c.text);
        EXPECT_EQ(c.pos, s.Pos(c.needle, c.from));
        EXPECT_EQ(c.ipos, s.iPos(c.needle, c.from));
        // The -99 sentinel shows that Find and iFind write the position only on success and leave
        // it untouched otherwise.
        int32_t at = -99;
        EXPECT_EQ(c.pos >= 0, s.Find(c.needle, &at, c.from));
        EXPECT_EQ(c.pos >= 0 ? c.pos : -99, at);
        at = -99;
        EXPECT_EQ(c.ipos >= 0, s.iFind(c.needle, &at, c.from));
        EXPECT_EQ(c.ipos >= 0 ? c.ipos : -99, at);
    }
    EXPECT_EQ(-1, STRING().Pos("a"));
    EXPECT_EQ(-1, STRING().iPos(""));

    // The content is searched as a text: up to the next zero byte.
    STRING z;
    // Make copies all 6 bytes, zero included. Searching from 1 stops at the zero at index 2, so
    // the "ab" at 4 is not seen. Starting at 3, past the zero, finds "cab" there.
    z.Make(6, "ab\0cab");
    EXPECT_EQ(-1, z.Pos("ab", 1));
    EXPECT_EQ(-1, z.iPos("AB", 1));
    EXPECT_EQ(3, z.Pos("cab", 3));
    EXPECT_EQ(3, z.iPos("CAB", 3));
    // Texts full of near misses: found, or not, all the same.
    std::string const as(20000, 'a');
    // The needle is 50 a's and a b. Before 20000 a's and a b, the hit starts at 20000 - 50 =
    // 19950. The same holds with a start of 100 and more a's after the b. Without any b the result
    // is -1.
    std::string const needle = std::string(50, 'a') + "b";
    EXPECT_EQ(19950, STRING((as + "b").c_str()).Pos(needle.c_str()));
    EXPECT_EQ(19950, STRING((as + "b" + as).c_str()).Pos(needle.c_str(), 100));
    EXPECT_EQ(-1, STRING(as.c_str()).Pos(needle.c_str()));
    // Only the text up to the zero is searched, so only the first "ab" becomes "x". The bytes
    // after the zero are kept, giving the 5 bytes "x\0cab" in both case modes.
    for (bool casesensitive : {true, false}) {
        STRING r = z;
        r.Replace("ab", "x", casesensitive);
        EXPECT_EQ(std::string("x\0cab", 5), Text(r));
    }
}

TEST(StringText, NullPolicyFromTheEnvironment)
{
    struct Case {
        const char* policy;
        const char* appended;
        bool asserts;
    };
    // Null appends per policy: unset, "0" and "2" append "<NULL>" silently, and "1" appends
    // nothing silently. "3" appends nothing and reports one assert naming the call.
    const std::vector<Case> cases = {
        {nullptr, "<NULL>", false}, {"0", "<NULL>", false}, {"2", "<NULL>", false},
        {"1", "", false},           {"3", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy ? c.policy : "unset");
        NullPolicy policy(c.policy);
        ASSERTRECORDER asserts;
        STRING s("x");
        s.Append(static_cast<char const*>(nullptr));
        EXPECT_EQ(std::string("x") + c.appended, Text(s));
        auto seen = asserts.Take();
        ASSERT_EQ(c.asserts ? 1u : 0u, seen.size());
        if (c.asserts) {
            EXPECT_EQ("p!=NULL", seen[0].Condition);
            EXPECT_EQ("STRING::Append op1", seen[0].Info);
        }
    }
    {
        NullPolicy policy(nullptr);
        // Under the unset policy a null wide pointer comes back as the wide text "<NULL>". The
        // Append below is given a length of 1000, yet only the 6 replacement bytes are added.
        EXPECT_STREQ(L"<NULL>", BINARY::NULLCHECK(static_cast<wchar_t const*>(nullptr), "w"));
        STRING s("ab");
        s.BINARY::Append(nullptr, 1000); // only the replacement's own bytes
        EXPECT_EQ("ab<NULL>", Text(s));
        // Converting an unset STRING to int gives 0.
        EXPECT_EQ(0, static_cast<int>(STRING()));
    }
}

// With the null passed on (policy 1 and 3) no operation may hand it to a C
// string function; each treats it as "" after the report.
TEST(StringText, NullsPassedOnNeverCrash)
{
    // Each iteration scopes its policy and recorder, so the environment and the recorded asserts
    // are restored before the next value.
    testutil::TempDir dir;
    for (const char* value : {"1", "3"}) {
        SCOPED_TRACE(value);
        NullPolicy policy(value);
        ASSERTRECORDER asserts;
        char const* const none = nullptr;
        STRING s("abca");
        // A null needle is searched as "", which matches at position 0.
        EXPECT_EQ(0, s.Pos(none));
        EXPECT_EQ(0, s.iPos(none));
        s.Insert(none, 1);
        s.Trim('B', none);
        s.RemoveChars(none);
        EXPECT_EQ("abca", Text(s));
        EXPECT_EQ("abca", Text(s.Token(0, none)));
        EXPECT_EQ(1, s.NumTokens(none));
        EXPECT_EQ(-1, s.FindToken(none, ","));
        EXPECT_EQ("abca", Text(s.Substr(0, none)));
        // Under policies 1 and 3 a null replacement counts as "". Each "a" in "abca" is therefore
        // deleted, leaving "bc", unlike the "<NULL>" text under the default policy.
        s.Replace("a", none);
        EXPECT_EQ("bc", Text(s));
        EXPECT_EQ("bc", Text(s || none));
        EXPECT_EQ("bc", Text(none || s));
        // Format with a null format returns 0 and leaves an empty string with a buffer, not an
        // unset one.
        EXPECT_EQ(0, s.Format(none));
        EXPECT_EQ("", Text(s));
        EXPECT_EQ("", Text(STRING::Repeat(none, 3)));
        // A null operand compares below "a" by default. With the third argument true, null equals
        // null and compares as 1 against "a".
        EXPECT_LT(BINARY::STRICMP(none, "a"), 0);
        EXPECT_NE(0, BINARY::MEMCMP(none, "abcdefghijklmnop", 16));
        EXPECT_EQ(0, BINARY::STRICMP(none, none, true));
        EXPECT_EQ(1, BINARY::STRICMP(none, "a", true));
        EXPECT_EQ(0, static_cast<int>(STRING()));
        EXPECT_EQ(0.0, static_cast<double>(STRING()));
        EXPECT_EQ(0UL, static_cast<unsigned long>(STRING()));
        // Saving an unset string succeeds under both policies.
        EXPECT_TRUE(STRING().Save(dir.file("unset.txt").c_str()));
        EXPECT_EQ(nullptr, BINARY::NULLCHECK(none, "check"));

        auto seen = asserts.Take();
        // Policy 1 reports nothing. For policy 3 every record has the same condition, and each
        // listed place must appear at least once; further records are allowed.
        if (value[0] == '1') {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        std::vector<std::string> infos;
        for (const auto& a : seen) {
            EXPECT_EQ("p!=NULL", a.Condition);
            infos.push_back(a.Info);
        }
        for (const char* where : {"STRING::Pos op1", "STRING::Insert op1", "STRING::Replace op2",
                                  "STRING::Token op2", "atoi", "atof", "strtoul", "STRING::Save", "check"})
            EXPECT_NE(infos.end(), std::find(infos.begin(), infos.end(), where)) << where;
    }
}

TEST(StringText, NumbersToTextAndBack)
{
    struct Case {
        STRING value;
        const char* expect;
        int32_t blocksize;
    };
    // With -1 digits a double shows up to four decimals, rounded, and drops trailing zeros and the
    // point. So 1.23456 becomes "1.2346" and 0.00001 becomes "0", while 2 digits give "3.00".
    // Doubles get BlockSize 96, the types up to unsigned long get 16, and the long long types get
    // 32.
    const std::vector<Case> cases = {
        {STRING(2.5, -1), "2.5", 96},
        {STRING(3.0, -1), "3", 96},
        {STRING(3.0, 2), "3.00", 96},
        {STRING(100.0, -1), "100", 96},
        {STRING(-0.125, -1), "-0.125", 96},
        {STRING(1.23456, -1), "1.2346", 96},
        {STRING(0.00001, -1), "0", 96},
        {STRING(-42), "-42", 16},
        {STRING(static_cast<signed char>(-128)), "-128", 16},
        {STRING(4000000000u), "4000000000", 16},
        {STRING(ULONG_MAX), "18446744073709551615", 16},
        {STRING(ULLONG_MAX), "18446744073709551615", 32},
        {STRING(LLONG_MIN), "-9223372036854775808", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(c.expect, Text(c.value));
        EXPECT_EQ(c.blocksize, c.value.BlockSize);
        EXPECT_EQ(1252, c.value.CodePage);
    }

    // Conversions read a leading number: the tail in "42abc" is ignored, leading spaces are
    // skipped, and no digits give 0. "300" narrowed to signed char gives 300 - 256 = 44.
    EXPECT_EQ(42, static_cast<int>(STRING("42abc")));
    EXPECT_EQ(-7, static_cast<int>(STRING("  -7")));
    EXPECT_EQ(0, static_cast<int>(STRING("abc")));
    EXPECT_EQ(44, static_cast<signed char>(STRING("300")));
    EXPECT_EQ(ULONG_MAX, static_cast<unsigned long>(STRING("18446744073709551615")));
    EXPECT_EQ(25.0, static_cast<double>(STRING("2.5e1")));
}

TEST(StringText, FormatStoresAtMost8191Bytes)
{
    ASSERTRECORDER asserts;
    STRING s("old", UNICODE_CPUTF8);
    // Format returns the stored length and switches the code page to 1252, even though s was built
    // in UTF-8.
    EXPECT_EQ(3, s.Format("%d-%s", 7, "x"));
    EXPECT_EQ("7-x", Text(s));
    EXPECT_EQ(1252, s.CodePage);
    EXPECT_EQ(2, s.FormatAppend("%c%c", 'y', 'z'));
    EXPECT_EQ("7-xyz", Text(s));
    s.Format("%s|%s", s.Buf(), s.Buf()); // its own text as an argument
    EXPECT_EQ("7-xyz|7-xyz", Text(s));
    EXPECT_EQ(0u, asserts.Count());

    // 8190 bytes are stored whole with no assert, whereas 8191 and more are cut to 8191. The
    // condition thus passes at 8190 and fails at 8191, which puts sizeof(buf)-1 at 8191.
    std::string const long8190(8190, 'f');
    EXPECT_EQ(8190, s.Format("%s", long8190.c_str()));
    EXPECT_EQ(0u, asserts.Count());

    for (size_t length : {size_t(8191), size_t(8192), size_t(20000)}) {
        SCOPED_TRACE(length);
        std::string const text(length, 'g');
        EXPECT_EQ(8191, s.Format("%s", text.c_str())); // the stored length, not the wanted one
        EXPECT_EQ(8191, s.StrLen);
        EXPECT_EQ(text.substr(0, 8191), Text(s));
        // Each length yields exactly one record, so Take also empties the recorder.
        auto seen = asserts.Take();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("rc>=0 && rc<sizeof(buf)-1", seen[0].Condition);
    }
    // FormatAppend is capped the same way: 9000 bytes append only 8191, after the 5-byte head.
    STRING a("head:");
    EXPECT_EQ(8191, a.FormatAppend("%s", std::string(9000, 'h').c_str()));
    EXPECT_EQ(5 + 8191, a.StrLen);
    EXPECT_EQ(1u, asserts.Take().size());
}

TEST(StringText, CopiesIntoCallerBuffers)
{
    STRING const s("100% %s %n");
    char buf[64];
    // A size of 4 holds 3 characters plus the terminator and returns true. A size of 1 holds only
    // the terminator and returns false, and an empty string returns false.
    EXPECT_TRUE(s.ToBuffer(buf, sizeof buf)); // the text is never a format
    EXPECT_STREQ("100% %s %n", buf);
    EXPECT_TRUE(s.ToBuffer(buf, 4));
    EXPECT_STREQ("100", buf);
    EXPECT_FALSE(s.ToBuffer(buf, 1));
    EXPECT_STREQ("", buf);
    EXPECT_FALSE(STRING("").ToBuffer(buf, sizeof buf));

    // CopyToBuf returns the count copied: 3 for size 4, the full 10 for size 64, and 0 for size 0.
    // An unset string returns 0 but still writes a terminator, since buf held the full text just
    // before.
    EXPECT_EQ(3, s.CopyToBuf(buf, 4));
    EXPECT_STREQ("100", buf);
    EXPECT_EQ(10, s.CopyToBuf(buf, sizeof buf));
    EXPECT_EQ(0, s.CopyToBuf(buf, 0));
    EXPECT_EQ(0, STRING().CopyToBuf(buf, sizeof buf));
    EXPECT_STREQ("", buf);
}

TEST(StringText, ConcatenationDefaultsAndRepeat)
{
    STRING const a("a", UNICODE_CPUTF8);
    STRING const b("b", UNICODE_CPUTF8);
    // A concatenation takes code page 1252. Two unset operands give "" with a buffer, not unset.
    STRING r = a || "x";
    EXPECT_EQ("ax", Text(r));
    EXPECT_EQ(1252, r.CodePage);
    EXPECT_EQ("xb", Text("x" || b));
    EXPECT_EQ("ab", Text(a || b));
    EXPECT_EQ("", Text(STRING() || STRING()));

    EXPECT_TRUE(STRING("ab") == "ab");
    EXPECT_FALSE(STRING("ab") == "abc");
    // An unset string compares equal to "".
    EXPECT_TRUE(STRING() == STRING(""));
    EXPECT_TRUE(STRING("x") != STRING("y"));

    // SetDefault fills only an unset string; an empty one keeps "".
    STRING unset;
    unset.SetDefault(STRING("dflt"));
    EXPECT_EQ("dflt", Text(unset));
    STRING empty("");
    empty.SetDefault(STRING("dflt"));
    EXPECT_EQ("", Text(empty));

    EXPECT_EQ("ababab", Text(STRING::Repeat("ab", 3)));
    // A count of 0 still yields one copy.
    EXPECT_EQ("ab", Text(STRING::Repeat("ab", 0)));
    EXPECT_EQ("", Text(STRING::Repeat("", 5)));

    // Inserting at 5, the current length, appends. Position 9 lies past the end and changes
    // nothing. Inserting the string's own buffer is refused with an assert.
    STRING ins("abc");
    ins.Insert("XY", 1);
    EXPECT_EQ("aXYbc", Text(ins));
    ins.Insert("!", 5);
    EXPECT_EQ("aXYbc!", Text(ins));
    ins.Insert("?", 9);
    EXPECT_EQ("aXYbc!", Text(ins));
    ASSERTRECORDER asserts;
    ins.Insert(ins.Buffer, 2);
    EXPECT_EQ("aXYbc!", Text(ins));
    auto seen = asserts.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("text!=this->Buffer", seen[0].Condition);
}

TEST(StringText, PlainTextHelpers)
{
    EXPECT_EQ(0, stricmp("abc", "ABC"));
    // Results are differences of lower-case folded bytes: "abC" against "abd" gives 'c' - 'd' =
    // -1. "" against "A" gives the terminator 0 minus 'a'. A null operand compares as "", and a
    // length of 0 compares equal.
    EXPECT_EQ('c' - 'd', stricmp("abC", "abd"));
    EXPECT_EQ('b' - 'a', stricmp("B", "a"));
    EXPECT_EQ(-'a', stricmp("", "A"));
    EXPECT_EQ(0, stricmp(nullptr, ""));
    EXPECT_EQ(0, strnicmp("abcX", "ABCy", 3));
    EXPECT_NE(0, strnicmp("abcX", "ABCy", 4));
    EXPECT_EQ(0, strnicmp("a", "b", 0));
    EXPECT_EQ(0, wcsicmp(L"Hello", L"hELLO"));
    EXPECT_EQ('a' - 'c', wcsicmp(L"a", L"C"));
    EXPECT_EQ(0, wcsnicmp(L"abX", L"ABy", 2));
    EXPECT_EQ(0, BINARY::STRICMP("Abc", "aBC"));

    char text[] = "Mixed Case 9!";
    EXPECT_STREQ("MIXED CASE 9!", strupr(text));
    EXPECT_STREQ("mixed case 9!", strlwr(text));
    wchar_t wide[] = L"Wide Text";
    EXPECT_STREQ(L"WIDE TEXT", wcsupr(wide));
    EXPECT_STREQ(L"wide text", wcslwr(wide));
    // strupr hands back a null pointer unchanged.
    EXPECT_EQ(nullptr, strupr(nullptr));
}

TEST(StringFiles, SaveAndLoadWholeFiles)
{
    testutil::TempDir dir;
    std::string const path = dir.file("data.bin");
    std::string payload;
    // 100000 bytes of i*7 narrowed to char include zero bytes. Text copies by StrLen, so it checks
    // they all come back.
    for (int i = 0; i < 100000; ++i)
        payload += static_cast<char>(i * 7);
    BINARY out(payload.data(), static_cast<int32_t>(payload.size()));
    ASSERT_TRUE(out.Save(path.c_str()));
    EXPECT_EQ(payload, testutil::ReadFile(path));

    STRING in("old content");
    ASSERT_TRUE(in.Load(path.c_str()));
    EXPECT_EQ(payload, Text(in));
    EXPECT_EQ(0, in.BlockSize % 65536);
    // 100000 bytes rounded up to a multiple of 65536 give 131072.
    EXPECT_EQ(131072, in.BufLen); // one block for the whole file

    // Failures keep the old content and report false.
    STRING keep("keep");
    EXPECT_FALSE(keep.Load(dir.file("missing").c_str()));
    EXPECT_FALSE(keep.Load(dir.path().c_str())); // opens, but reading a folder fails
    // Both failed loads report false and keep "keep".
    EXPECT_EQ("keep", Text(keep));

    EXPECT_FALSE(keep.Save(dir.file("no/such/folder").c_str()));
    EXPECT_FALSE(keep.Save("/dev/full", "ab")); // the write fails, not the open
    // errno after the failed Save holds ENOSPC from the write to /dev/full.
    EXPECT_EQ(ENOSPC, errno);

    // An empty string saves, and loading the file back gives "" with a buffer.
    STRING empty("");
    ASSERT_TRUE(empty.Save(path.c_str()));
    ASSERT_TRUE(in.Load(path.c_str()));
    EXPECT_EQ("", Text(in));
}

TEST(StringFiles, LogLines)
{
    testutil::TempDir dir;
    std::string const log = dir.file("strings.log");
    std::string const data = dir.file("five.txt");
    // Logging is switched on inside a child, so its state ends with the child. /LOGITCLOSE ends
    // the log before the parent reads the file.
    EXPECT_EQ(0, testutil::RunInChild([&] {
        LOGITARG(("/LOGIT:" + log).c_str());
        STRING("hello").Save(data.c_str());
        STRING("hello").Save("/dev/full", "ab");
        STRING in;
        in.Load(data.c_str());
        in.Load(dir.file("missing").c_str());
        STRING big;
        big.Make(40000);
        big.Make(100000);
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    std::string const text = testutil::ReadFile(log);
    // Expected: Save logs the path, then the size with OK or the errno text. Load logs the path
    // and size, or "(nil)" and the errno text for a missing file. Make at 100000 after 40000 logs
    // the upgrade and a block size of 65536.
    for (std::string line : {"BINARY::Save " + data + "\n", std::string("5 bytes, OK\n"),
                             std::string("5 bytes, No space left on device\n"),
                             "BINARY::Load " + data + " (5 bytes)\n",
                             std::string("BINARY::Load returns (nil), 0 bytes, No such file or directory\n"),
                             std::string("STRING::Make Upgrade String to STRINGFLAG_DYNABLOCK\n"),
                             std::string("STRING::Make STRINGFLAG_DYNABLOCK new blocksize 65536\n")})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    // The successful Load's address varies, so only its "0x" prefix is checked.
    EXPECT_NE(std::string::npos, text.find("BINARY::Load returns 0x")) << text;
}

// The toolkit puts the user's locale in force, and a Turkish one folds "I"
// to a dotless i that no byte holds (tolower leaves "I" as it is), so the C
// library's folding finds "TITLE" and "title" different. The library's own
// folding stays that of the C locale, for strings, record keys and file
// masks alike. The locale is compiled into the test's folder with
// localedef; the case runs in a child.
TEST(StringText, CaseFoldingIsTheSameUnderATurkishLocale)
{
    testutil::TempDir dir;
    // The locale is compiled into the temp folder, with the build limited to 120 seconds. If the
    // build fails, the test is skipped.
    std::string const make = "timeout 120 localedef -i tr_TR -f UTF-8 " + dir.path() + "/tr_TR.UTF-8 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no Turkish locale can be made here (localedef, the locales package)";
    int rc = testutil::RunInChild([&] {
        // LOCPATH points setlocale at the compiled locale. Exit code 77 marks a locale that cannot
        // be set or still folds 'I' to 'i', and the parent turns it into a skip.
        setenv("LOCPATH", dir.path().c_str(), 1);
        if (!setlocale(LC_ALL, "tr_TR.UTF-8") || tolower('I') == 'i')
            return 77; // the locale does not show the difference here
        int failed = 0;
        // Each failed check prints its name to stderr and counts. The child's exit code is the
        // failure count, and 0 is expected.
        auto check = [&failed](bool ok, char const* what) {
            if (!ok) {
                std::fprintf(stderr, "%s\n", what);
                ++failed;
            }
        };
        check(stricmp("TITLE", "title") == 0, "stricmp");
        check(strnicmp("LIST.INI", "list.ini", 8) == 0, "strnicmp");
        char up[] = "ini file";
        char low[] = "INI FILE";
        check(std::string(strupr(up)) == "INI FILE", "strupr");
        check(std::string(strlwr(low)) == "ini file", "strlwr");
        check(STRING("Edit this line").iPos("THIS") == 5, "iPos");
        STRING replaced("Fix IT now");
        replaced.Replace("it", "x", false);
        check(std::string(replaced.Buf()) == "Fix x now", "Replace");
        HASH record;
        // The key is stored as "Title", and lookups in other cases must still find index 0.
        record["Title"] = "x";
        check(record.KeyIndex("TITLE") == 0 && record.CheckKey("title"), "HASH key");
        // Each mask letter is expected as a bracket of both its cases, the same as under the C
        // locale.
        check(FILEFIND::MaskToRegex("*.ini") == "^.*\\.[Ii][Nn][Ii]$", "file mask");
        check(wcsicmp(L"TITLE", L"title") == 0 && wcsnicmp(L"LIST", L"list", 4) == 0, "wcsicmp");
        wchar_t wide[] = L"ini";
        check(std::wstring(wcsupr(wide)) == L"INI" && std::wstring(wcslwr(wide)) == L"ini", "wcsupr");
        return failed;
    });
    if (rc == 77)
        GTEST_SKIP() << "the Turkish locale folds as the C locale does here";
    EXPECT_EQ(rc, 0);
}
