// Session notices: the plate's place as a table; in a main window the plate
// over the session's terminal, hidden by its timer and shown again with the
// same text; and the notices that also go to the desktop, on a private
// session bus with a notification server of the test's own (python3), with
// no bus and with a bus that has no such server.
#include "program/shell/notifywin.h"

#include "program/session/session.h"
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/windows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace apptest;

namespace {

// A program the test started; ended (SIGTERM, then waited for) when it
// goes.
class CHILD {
public:
    explicit CHILD(std::vector<std::string> const& argv)
    {
        std::vector<char*> args;
        for (std::string const& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&Pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CHILD()
    {
        if (Pid <= 0)
            return;
        kill(Pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(Pid, nullptr, WNOHANG) == Pid)
                return;
            usleep(20000);
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    CHILD(CHILD const&) = delete;
    CHILD& operator=(CHILD const&) = delete;
    pid_t Pid = -1;
};

bool Exists(std::string const& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(std::string const& path)
{
    std::vector<std::string> out;
    std::string const text = testutil::ReadFile(path);
    size_t from = 0;
    while (from < text.size()) {
        size_t const end = text.find('\n', from);
        out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return out;
}

bool Has(std::string const& line, std::string const& part)
{
    return line.find(part) != std::string::npos;
}

} // namespace

TEST(NoticePlate, PlaceCentredAboveTheMiddle)
{
    struct ROW {
        SIZE Parent;
        int Text, C, H;
        RECT Want;
    } const rows[] = {
        // width = text + 7 cells, height = font height + 32.
        {{800, 600}, 100, 8, 14, {(800 - 156) / 2, (600 - 46) / 2 - 16, (800 - 156) / 2 + 156, (600 - 46) / 2 - 16 + 46}},
        {{801, 601}, 11, 7, 13, {(801 - 60) / 2, (601 - 45) / 2 - 16, (801 - 60) / 2 + 60, (601 - 45) / 2 - 16 + 45}},
        // Wider than the parent: x goes negative, the middle stays.
        {{200, 100}, 400, 8, 14, {-128, 11, 328, 57}},
    };
    for (ROW const& r : rows) {
        RECT const got = NOTIFYWIN::Place(r.Parent, r.Text, r.C, r.H);
        SCOPED_TRACE(testing::Message() << r.Parent.cx << "x" << r.Parent.cy << " text " << r.Text);
        EXPECT_EQ(got.left, r.Want.left);
        EXPECT_EQ(got.top, r.Want.top);
        EXPECT_EQ(got.right, r.Want.right);
        EXPECT_EQ(got.bottom, r.Want.bottom);
        EXPECT_EQ((got.left + got.right) / 2, r.Parent.cx / 2) << "centred";
    }
}

TEST_F(AppTest, NoticePlateAndDesktopNotices)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION* first = app->GetCurrentSession();
    ASSERT_NE(first, nullptr);

    // The plate: over the session's terminal, in its middle, hidden by its
    // timer; the same text then shows again.
    first->Notify("Copied to the clipboard", 0x03, CONTROLPARENT{});
    NOTIFYWIN* plate = app->NotificationPlate(*first);
    ASSERT_NE(plate, nullptr);
    EXPECT_TRUE(plate->IsVisible());
    EXPECT_EQ(std::string(plate->GetCurrentText().Buf()), "Copied to the clipboard");
    RECT const r = plate->GetRect();
    SIZE const term = first->GetSize();
    EXPECT_NEAR((r.left + r.right) / 2, term.cx / 2, 1);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_TRUE(Pump([&] { return !plate->IsVisible(); }, 5000)) << "timer 6 hides it after 0.3 s";
    EXPECT_EQ(plate->GetCurrentTextWide().Length(), 0);
    first->Notify("Copied to the clipboard", 0x03, CONTROLPARENT{});
    EXPECT_TRUE(plate->IsVisible());

    // A second tab puts the first one in the background. Without a bus
    // its notice shows on its plate only.
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    ASSERT_NE(app->GetCurrentSession(), first);
    EXPECT_FALSE(app->NoticeInView(*first));
    first->Notify("no bus", 0x20, CONTROLPARENT{});
    EXPECT_EQ(std::string(plate->GetCurrentText().Buf()), "no bus");

    // A private bus without the notification service: still the plate.
    testutil::TempDir dir;
    std::string const socket = dir.file("bus");
    CHILD bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    ASSERT_GT(bus.Pid, 0);
    ASSERT_TRUE(Pump([&] { return Exists(socket); }, 10000)) << "the bus starts";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    first->Notify("nobody listens", 0x20, CONTROLPARENT{});
    EXPECT_EQ(std::string(plate->GetCurrentText().Buf()), "nobody listens");
    Spin(300);

    // With the service: the background tab's notice arrives with the
    // program's name, the tab's title, the text and the display time; the
    // next one replaces it.
    std::string const log = dir.file("notices");
    std::string const ready = dir.file("ready");
    CHILD server({"/usr/bin/python3", testutil::SourceDir() + "/program/shell/notifyserver.py", log, ready});
    ASSERT_GT(server.Pid, 0);
    ASSERT_TRUE(Pump([&] { return Exists(ready); }, 20000)) << "the notification server starts";
    first->Notify("Printing to lp", 0x25, CONTROLPARENT{});
    ASSERT_TRUE(Pump([&] { return Lines(log).size() >= 1; }, 10000));
    std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "\"app\": \"Qor\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"body\": \"Printing to lp\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"replaces\": 0")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"timeout\": 2500")) << lines[0];
    EXPECT_FALSE(Has(lines[0], "\"summary\": \"\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"id\": 7")) << lines[0];
    // The answer (the id) comes back before the next notice.
    Spin(300);
    first->Notify("Disconnecting", 0x10, CONTROLPARENT{});
    ASSERT_TRUE(Pump([&] { return Lines(log).size() >= 2; }, 10000));
    lines = Lines(log);
    EXPECT_TRUE(Has(lines[1], "\"replaces\": 7")) << lines[1];
    EXPECT_TRUE(Has(lines[1], "\"timeout\": 1000")) << lines[1];

    // The tab in front of an active window shows its notice on the plate
    // only.
    app->SwitchSession(app->FindSessionIdx(first));
    plat::ActivateWindow(app->GetWindow());
    if (Pump([&] { return app->NoticeInView(*first); }, 3000)) {
        first->Notify("in view", 0x10, CONTROLPARENT{});
        Spin(500);
        EXPECT_EQ(Lines(log).size(), 2u) << "nothing more went to the desktop";
        EXPECT_EQ(std::string(plate->GetCurrentText().Buf()), "in view");
    } else {
        ADD_FAILURE() << "the window did not become active";
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With QOR_REVIEW_DIR, a picture of the plate over a shell.
    if (char const* review = std::getenv("QOR_REVIEW_DIR"); review && *review) {
        Run(*first, "ls -C / && echo done", "done");
        first->Notify("Copied 3 lines to the clipboard", 0x30, CONTROLPARENT{});
        Spin(300);
        auto picture = plat::GrabView(plat::WindowRootView(app->GetWindow()));
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->SavePng(std::string(review) + "/notice-plate.png"));
    }
    Close(app);
}
