// The watch in a whole session: a host's prompt answered from the
// profile, an abbreviation expanded on the key road in order, snippets
// collected in their window (command 8478), chosen and typed, the window
// hidden and deleted.
#include "program/screen/snippetswin.h"
#include "program/session/sessionrunner.h"

#include "velmot/gui/listbox.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

class WatchSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(HEADLESSSESSION::StartPlatform()); }
};

// A main window with a frame, for the snippets window's first place.
class FRAMEDHOST : public SESSIONHOST {
public:
    bool MainWindowRect(RECT* rect) override
    {
        *rect = RECT{200, 100, 1000, 700};
        return true;
    }
};

std::vector<std::string> Items(SNIPPETSWIN& window)
{
    std::vector<std::string> items;
    for (int i = 0; i < window.List().GetItemCount(); ++i)
        items.emplace_back(window.List().GetItemText(i).Buf());
    return items;
}

TEST_F(WatchSession, APromptIsAnsweredAndAnAbbreviationExpandsInOrder)
{
    HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    SESSIONPROFILEDATA& p = s.Prof.data;
    wcscpy(p.AutoReplyIn[4], L"login:");
    wcscpy(p.AutoReplyOut[4], L"guest");
    wcscpy(p.AutoMacShort[0], L"brb");
    wcscpy(p.AutoMacLong[0], L"be right back");

    // The prompt arrives in two pieces; it is answered once.
    ASSERT_TRUE(run.Feed("Debian\r\nlog"));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(run.Sent(), "");
    ASSERT_TRUE(run.Feed("in: "));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_TRUE(run.RunUntil([&] { return run.Sent() == "guest"; }, 5000)) << testing::PrintToString(run.Sent());

    // Keys typed in one go: what comes before the abbreviation goes first.
    s.FeedKeys(L"ok brb ", 7, 0);
    std::string const expanded = "guestok brb\b\be right back ";
    EXPECT_TRUE(run.RunUntil([&] { return run.Sent() == expanded; }, 5000)) << testing::PrintToString(run.Sent());
    // With "{del}" in the emulation's options DEL deletes.
    strcat(p.EmulationOpts[p.ActiveEmulation], "{del}");
    s.FeedKeys(L"brb.", 4, 0);
    EXPECT_TRUE(run.RunUntil([&] { return run.Sent() == expanded + "brb\x7f\x7f" "e right back."; }, 5000))
        << testing::PrintToString(run.Sent());
}

TEST_F(WatchSession, SnippetsAreCollectedChosenHiddenAndDeleted)
{
    FRAMEDHOST host;
    HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000, .Host = &host});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    ASSERT_EQ(s.Prof.data.ShowSnippets, 0);
    ASSERT_TRUE(run.Feed("before 10.9.9.9 \r\n"));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(s.Watcher.SnippetsWindow(), nullptr);

    EXPECT_EQ(s.ProcessEvent(8478, 1, nullptr), 1);
    EXPECT_EQ(s.Prof.data.ShowSnippets, 1);
    SNIPPETSWIN* window = s.Watcher.SnippetsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsVisible());
    // 130 pixels left of the main window's right edge, 10 below its top
    // (the window system may add its frame's few pixels).
    RECT const frame = window->GetRect();
    EXPECT_NEAR(frame.left, 1000 - 130, 4);
    EXPECT_NEAR(frame.top, 100 + 10, 4);

    ASSERT_TRUE(run.Feed("ping \x1b[1m10.1.2.3\x1b[0m and www.example.com\r\nmail john@example.com now\r\n"));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(Items(*window), (std::vector<std::string>{"10.1.2.3", "www.example.com", "john@example.com"}));

    // 40 more: the oldest go, 33 stay; one seen again moves to the end.
    std::string more;
    for (int i = 0; i < 40; ++i)
        more += "10.0.0." + std::to_string(i) + " ";
    ASSERT_TRUE(run.Feed(more + "10.0.0.20\r\n"));
    ASSERT_TRUE(run.WaitIdle());
    std::vector<std::string> const items = Items(*window);
    ASSERT_EQ(items.size(), 33u);
    EXPECT_EQ(items.front(), "10.0.0.7");
    EXPECT_EQ(items.back(), "10.0.0.20");
    EXPECT_EQ(std::count(items.begin(), items.end(), "10.0.0.20"), 1);

    // Choosing an item types it.
    window->List().SelectItem(32, 1);
    window->OnControlEvent(770, window->List(), nullptr);
    EXPECT_EQ(window->List().GetSelectedItem(0), -1);
    EXPECT_TRUE(run.RunUntil([&] { return run.Sent() == "10.0.0.20"; }, 5000)) << run.Sent();

    // Closing hides it (the profile says hidden); the list stays.
    EXPECT_TRUE(window->OnClose());
    EXPECT_TRUE(run.RunUntil([&] { return !window->IsVisible(); }, 5000));
    EXPECT_EQ(s.Prof.data.ShowSnippets, 2);
    EXPECT_EQ(s.Watcher.SnippetsWindow(), window);
    ASSERT_TRUE(run.Feed("10.7.7.7 "));
    ASSERT_TRUE(run.WaitIdle());
    EXPECT_EQ(Items(*window).back(), "10.7.7.7") << "a hidden window still collects";

    s.Watcher.ShowSnippets(0);
    EXPECT_EQ(s.Watcher.SnippetsWindow(), nullptr);
}

// With QOR_REVIEW_DIR set to a folder, pictures of the snippets window in
// English and German are written there.
TEST_F(WatchSession, PicturesForReview)
{
    char const* folder = std::getenv("QOR_REVIEW_DIR");
    if (!folder)
        return;
    for (std::string lang : {"en", "de"}) {
        setenv("LANGUAGE", lang.c_str(), 1);
        HEADLESSSESSION run({.Emulation = 18, .CodePage = 1000});
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        s.ProcessEvent(8478, 1, nullptr);
        ASSERT_TRUE(run.Feed("10.1.2.3 www.example.com john@example.com host.example.org 2:240/500 myhost.de "));
        ASSERT_TRUE(run.WaitIdle());
        SNIPPETSWIN* window = s.Watcher.SnippetsWindow();
        ASSERT_NE(window, nullptr);
        window->List().SelectItem(1, 1);
        run.RunUntil([] { return false; }, 200);
        auto picture = plat::GrabView(plat::WindowRootView(window->GetWindow()));
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->SavePng((std::string(folder) + "/snippets-" + lang + ".png").c_str()));
    }
    unsetenv("LANGUAGE");
}

} // namespace
