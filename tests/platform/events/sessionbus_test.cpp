// Whether a session bus can be had: only where libdbus would fork the
// program for a launcher that is not there is the bus held off; a bus
// named, the user's bus socket, no display or a launcher found anywhere
// libdbus looks leave everything as it is.
#include "platform/events/application.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A folder holding a bus socket, one with an executable launcher, one with
// a launcher that cannot be run, and an empty one.
struct Places {
    testutil::TempDir root;
    std::string runtime = root.file("runtime");
    std::string launcher = root.file("launcher");
    std::string unrunnable = root.file("unrunnable");
    std::string empty = root.file("empty");
    int socketFd = -1;

    Places()
    {
        for (std::string const& dir : {runtime, launcher, unrunnable, empty})
            mkdir(dir.c_str(), 0700);
        testutil::WriteFile(launcher + "/dbus-launch", "#!/bin/sh\n");
        chmod((launcher + "/dbus-launch").c_str(), 0700);
        testutil::WriteFile(unrunnable + "/dbus-launch", "#!/bin/sh\n");
        chmod((unrunnable + "/dbus-launch").c_str(), 0600);
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string const bus = runtime + "/bus";
        bus.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~Places() { close(socketFd); }
};

TEST(SessionBus, HeldOffOnlyWhereLibdbusWouldForkInVain)
{
    Places p;
    ASSERT_EQ(access((p.runtime + "/bus").c_str(), F_OK), 0);
    // What a desktop session without any bus gives: a display, a runtime
    // folder without a bus, a PATH without the launcher.
    std::map<std::string, std::string> const bare = {
        {"DISPLAY", ":5"}, {"XDG_RUNTIME_DIR", p.empty}, {"PATH", p.empty + ":" + p.unrunnable}};
    struct CASE {
        char const* what;
        std::map<std::string, std::string> change; // "" value: unset
        std::vector<std::string> launcherDirs;
        bool reachable;
    };
    CASE const cases[] = {
        {"nothing to reach", {}, {p.empty}, false},
        {"a launcher that cannot be run", {}, {p.unrunnable}, false},
        {"no runtime folder", {{"XDG_RUNTIME_DIR", ""}}, {}, false},
        {"a bus address named", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}}, {}, true},
        {"the user's bus socket", {{"XDG_RUNTIME_DIR", p.runtime}}, {}, true},
        {"no display: libdbus starts nothing", {{"DISPLAY", ""}}, {}, true},
        {"the launcher where libdbus looks first", {}, {p.empty, p.launcher}, true},
        {"the launcher on PATH", {{"PATH", p.empty + ":" + p.launcher}}, {}, true},
        {"the launcher in the working folder (an empty PATH entry)", {{"PATH", p.empty + ":"}}, {}, true},
    };
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = bare;
        for (auto const& [name, value] : c.change) {
            if (value.empty())
                env.erase(name);
            else
                env[name] = value;
        }
        // An empty PATH entry is the working folder: the launcher's here.
        ASSERT_EQ(chdir(p.launcher.c_str()), 0);
        bool const got = plat::SessionBusReachable(
            [&](char const* name) -> char const* {
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            },
            c.launcherDirs);
        ASSERT_EQ(chdir(before), 0);
        EXPECT_EQ(got, c.reachable);
    }
}

} // namespace
