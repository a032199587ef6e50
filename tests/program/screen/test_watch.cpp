// The watch over a recording host: automatic replies, abbreviations, the
// snippet rules and the scanner that cuts tokens out of received text.
#include "program/screen/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class RECORDINGWATCH : public WATCHHOST {
public:
    RECORDINGWATCH()
    {
        for (auto* table : {Triggers, Shorts})
            for (int i = 0; i < WATCH::ENTRIES; ++i)
                table[i][0] = 0;
        for (auto& e : Longs)
            e[0] = 0;
    }
    bool WatchBusy() override { return Busy; }
    wchar_t const* WatchTrigger(int i) override { return Triggers[i]; }
    wchar_t const* WatchAbbreviation(int i) override { return Shorts[i]; }
    wchar_t const* WatchExpansion(int i) override { return Longs[i]; }
    int WatchSnippetsMode() override { return Mode; }
    bool WatchDeleteWithDel() override { return Del; }
    // "^M" becomes CR, as the caret notation does.
    int WatchExpand(wchar_t* text, int size) override
    {
        std::wstring s(text);
        for (size_t p; (p = s.find(L"^M")) != std::wstring::npos;)
            s.replace(p, 2, L"\r");
        s = s.substr(0, static_cast<size_t>(size - 1));
        wcscpy(text, s.c_str());
        return static_cast<int>(s.size());
    }
    // ESC starts a sequence that the next letter ends.
    bool WatchIsSequence(int* state, char c) override
    {
        if (c == 0x1b)
            return *state = 1, true;
        if (*state == 0)
            return false;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            *state = 0;
        return true;
    }
    void WatchReply(int index) override { Replies.push_back(index); }
    void WatchFeedKey(wchar_t key) override { Keys += key; }
    void WatchDoString(wchar_t const* text) override { Keys += text; }

    void Trigger(int i, wchar_t const* text) { wcscpy(Triggers[i], text); }
    void Abbreviation(int i, wchar_t const* shortText, wchar_t const* longText)
    {
        wcscpy(Shorts[i], shortText);
        wcscpy(Longs[i], longText);
    }

    wchar_t Triggers[WATCH::ENTRIES][32];
    wchar_t Shorts[WATCH::ENTRIES][32];
    wchar_t Longs[WATCH::ENTRIES][196];
    bool Busy = false, Del = false;
    int Mode = 1;
    std::vector<int> Replies;
    std::wstring Keys;
};

// Records the snippets the scanner accepts (there is no window here).
class SNIPWATCH : public WATCH {
public:
    using WATCH::WATCH;
    void SaveSnip(char const* text, int length) override { Snips.emplace_back(text, static_cast<size_t>(length)); }
    std::vector<std::string> Snips;
};

int Receive(WATCH& watch, std::string const& text, bool rebuild = false)
{
    int hits = 0;
    for (char c : text) {
        hits += watch.CheckSerInput(static_cast<unsigned char>(c), rebuild);
        rebuild = false;
    }
    return hits;
}

// What typing gives: the keys the watch let through (the host would send
// them) and those it fed itself, in order.
std::wstring Type(WATCH& watch, RECORDINGWATCH& host, std::wstring const& text)
{
    for (wchar_t c : text)
        if (!watch.CheckKeyInput(c))
            host.Keys += c;
    std::wstring out;
    out.swap(host.Keys);
    return out;
}

TEST(WatchReplies, ATriggerFiresOnceWhenItsTextArrives)
{
    RECORDINGWATCH host;
    host.Trigger(3, L"login:");
    host.Trigger(7, L"Password^M");
    WATCH watch(host);
    EXPECT_EQ(Receive(watch, "welcome\r\nlogin:", true), 1);
    EXPECT_THAT(host.Replies, ElementsAre(3));
    // The characters that matched are gone: a colon more does not match
    // again; the text arriving anew does.
    EXPECT_EQ(Receive(watch, ":"), 0);
    EXPECT_EQ(Receive(watch, "login:"), 1);
    // The caret notation is expanded; CR CR counts as one CR (the session
    // gives the watch a CR for an LF too).
    EXPECT_EQ(Receive(watch, "Password\r\r\r"), 1);
    EXPECT_THAT(host.Replies, ElementsAre(3, 3, 7));
    host.Trigger(8, L"go^M>");
    EXPECT_EQ(Receive(watch, "go\r\r>", true), 1);
    // A text that could match again at once does not: the history is
    // cleared.
    host.Trigger(9, L"==");
    EXPECT_EQ(Receive(watch, "===", true), 1);
    EXPECT_EQ(Receive(watch, "="), 1);
    EXPECT_THAT(host.Replies, ElementsAre(3, 3, 7, 8, 9, 9));
}

TEST(WatchReplies, TheTableFollowsTheProfileOnlyAtARebuildAndNothingFiresWhileBusy)
{
    RECORDINGWATCH host;
    WATCH watch(host);
    host.Trigger(0, L"ok>");
    EXPECT_EQ(Receive(watch, "ok>"), 0) << "no table before the first rebuild";
    EXPECT_EQ(Receive(watch, "ok>", true), 1);
    host.Trigger(0, L"");
    EXPECT_EQ(Receive(watch, "ok>"), 1) << "the old table holds until the next batch";
    EXPECT_EQ(Receive(watch, "ok>", true), 0);

    host.Trigger(31, L"$");
    host.Busy = true;
    EXPECT_EQ(Receive(watch, "$", true), 0);
    host.Busy = false;
    EXPECT_EQ(Receive(watch, "$", true), 1);
    EXPECT_THAT(host.Replies, ElementsAre(0, 0, 31));

    // Near misses: a different case, a character between, the text cut.
    for (char const* near : {"OK>", "o k>", "k>"}) {
        host.Trigger(31, L"");
        host.Trigger(1, L"ok>");
        EXPECT_EQ(Receive(watch, std::string(near), true), 0) << near;
    }
}

TEST(WatchAbbreviations, TheTypedPartThatDiffersIsDeletedAndTheRestTyped)
{
    struct Case {
        wchar_t const *shortText, *longText;
        bool del;
        wchar_t const *typed, *result;
    } const cases[] = {
        // The blank ends the abbreviation and is still sent.
        {L"brb", L"be right back", false, L"brb ", L"brb\b\be right back "},
        {L"brb", L"be right back", true, L"say brb.", L"say brb\x7f\x7f" L"e right back."},
        // Typed right after a letter, or with more letters before the end:
        // nothing.
        {L"brb", L"be right back", false, L"xbrb abrbz ", L"xbrb abrbz "},
        // A character from 256 up before it is a boundary.
        {L"brb", L"be right back", false, L"\u4e2dbrb ", L"\u4e2dbrb\b\be right back "},
        // An abbreviation ending in another character includes its last
        // key, which is not sent.
        {L"tx!", L"thanks", false, L"tx!", L"tx\bhanks"},
        {L"(c)", L"\u00a9 2026", false, L"a (c)", L"a (c\b\b\u00a9 2026"},
        // An expansion that only continues the abbreviation deletes nothing.
        {L"adr", L"adress street 1", false, L"adr\t", L"adress street 1\t"},
        // A Latin-1 letter is a letter.
        {L"brb", L"be right back", false, L"\u00e9brb ", L"\u00e9brb "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(&c - cases));
        RECORDINGWATCH host;
        host.Abbreviation(5, c.shortText, c.longText);
        host.Del = c.del;
        WATCH watch(host);
        EXPECT_EQ(Type(watch, host, c.typed), c.result);
    }
}

TEST(WatchAbbreviations, KeysFedWhileExpandingAndKeysWhileBusyAreLeftAlone)
{
    // The expansion's own keys come back through the key road while it
    // runs: they must not expand again.
    class REENTERING : public RECORDINGWATCH {
    public:
        WATCH* Watch = nullptr;
        void WatchDoString(wchar_t const* text) override
        {
            for (; *text; ++text)
                if (!Watch->CheckKeyInput(*text))
                    Keys += *text;
        }
    } reentering;
    reentering.Abbreviation(0, L"b", L"brb ");
    reentering.Abbreviation(1, L"brb", L"be right back");
    WATCH watch(reentering);
    reentering.Watch = &watch;
    EXPECT_EQ(Type(watch, reentering, L"b "), L"brb  ");

    RECORDINGWATCH host;
    host.Abbreviation(1, L"brb", L"be right back");
    host.Busy = true;
    WATCH busy(host);
    EXPECT_EQ(Type(busy, host, L"brb "), L"brb ");
}

TEST(WatchSnippets, RulesWithTheirNearMisses)
{
    struct Case {
        char const* token;
        int rule;
    } const cases[] = {
        {"123456,789", 1},
        {"9999,12345678", 0},      // the first number below 10000
        {"123456,9", 0},           // too few digits for the counts
        {"1234567,89", 0},         // the first number above 999999
        {"123456,78,", 0},         // a second comma: no rule's counts
        {"12345678,", 0},          // no second number
        {"2:240/500", 2},
        {"2:240/500.1", 2},
        {"2:240/", 0},
        {"2:240-500/1", 0},
        {"abcd.de", 0},            // 6 letters, not above 6
        {"host.com", 3},
        {"my_host.org", 3},
        {"a1234.de", 0},           // more than 3 letters needed
        {"hostname.info", 0},      // an ending of 4
        {"1host.com", 0},          // the name starts with a digit
        {"192.168.1.20", 4},
        {"1.2.3.4", 4},
        {"10.1.2", 0},             // two dots
        {"www.example.com", 5},
        {"mail.example.co.uk", 5},
        {"ab..example.com", 0},
        {"john@example.com", 6},
        {"first.last@example.org", 6},
        {"jo@example.com", 0},     // a user of 2
        {"abcdefghijklmnopq@example.com", 0},
        {"john@ex.com", 0},        // a domain of 2
        {"john@example.c", 0},
        {"john@1example.com", 0},
        {"http://example.com/a", 7},
        {"HTTP://x", 7},
        {"WWW.x", 7},
        {"ftp://example.com", 0},
        {"", 0},
        {"hello", 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(WATCH::SnippetRule(c.token), c.rule) << c.token;
}

TEST(WatchSnippets, TokensAreCutAtTheirEndsAndEscapeSequencesAreSkipped)
{
    RECORDINGWATCH host;
    SNIPWATCH watch(host);
    // The session gives the watch a CR for an LF too.
    Receive(watch, "ping 192.168.1.20 from host.example.org\tto <john@example.com]\r\r"
                   "see www.example.com\r\rand 2:240/5\n");
    EXPECT_THAT(watch.Snips, ElementsAre("192.168.1.20", "host.example.org", "john@example.com", "www.example.com"))
        << "an LF ends no token";

    // The bytes of a sequence are not part of the text.
    watch.Snips.clear();
    Receive(watch, "\x1b[1m10.0.0.1\x1b[0m \x1b[10.0.0.2m ");
    EXPECT_THAT(watch.Snips, ElementsAre("10.0.0.1"));

    // A host name becomes the last host name.
    Receive(watch, "server.net ");
    EXPECT_EQ(watch.LastHostName(), "server.net");

    // With snippets off nothing is collected.
    watch.Snips.clear();
    host.Mode = 0;
    Receive(watch, "10.0.0.3 ");
    EXPECT_THAT(watch.Snips, IsEmpty());
}

TEST(WatchSnippets, ATokenLongerThanTheWindowIsCutToIt)
{
    RECORDINGWATCH host;
    SNIPWATCH watch(host);
    // 60 digits and dots: only the newest 46 bytes before the blank are
    // seen; their counts decide.
    std::string const long_ = std::string(50, '7') + ".1.2.3";
    Receive(watch, long_ + " ");
    ASSERT_EQ(watch.Snips.size(), 1u);
    EXPECT_EQ(watch.Snips[0], long_.substr(long_.size() - 46));
    // A hostile stream of token characters never grows a token, nor the
    // last host name.
    watch.Snips.clear();
    Receive(watch, std::string(5000, 'a') + "." + std::string(5000, 'b') + ".com ");
    EXPECT_THAT(watch.Snips, ElementsAre(std::string(42, 'b') + ".com"));
    EXPECT_EQ(watch.LastHostName(), watch.Snips[0]);
}

} // namespace
