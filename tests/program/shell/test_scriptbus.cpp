// The scripting service of the program on a session bus: each test starts
// a private dbus-daemon and the staged qor offscreen on it (a local shell
// in its tab) and drives it as other programs do, with qorctl, gdbus,
// dbus-send and python3-dbus. Every program the test starts is waited for
// a bounded time and killed when it overstays.
#include "tests/support/testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(std::function<bool()> const& cond, int ms)
{
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// A program the test started, its output in files; killed when it goes
// unless it ended.
class PROC {
public:
    PROC(std::vector<std::string> const& argv, std::string const& folder, std::string const& input = "")
    {
        static int serial = 0;
        std::string const base = folder + "/proc" + std::to_string(++serial);
        OutPath = base + ".out";
        ErrPath = base + ".err";
        std::string const inPath = base + ".in";
        testutil::WriteFile(inPath, input);
        std::vector<char*> args;
        for (std::string const& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&Pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PROC() { Kill(SIGKILL); }
    PROC(PROC const&) = delete;
    PROC& operator=(PROC const&) = delete;

    bool Wait(int ms)
    {
        return WaitFor([&] { return Ended(); }, ms);
    }
    bool Ended()
    {
        if (Done || Pid <= 0)
            return true;
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Done = true;
            Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return Done;
    }
    void Kill(int sig)
    {
        if (Pid <= 0 || Ended())
            return;
        kill(Pid, sig);
        if (!Wait(5000)) {
            kill(Pid, SIGKILL);
            Wait(5000);
        }
    }
    std::string Out() const { return testutil::ReadFile(OutPath); }
    std::string Err() const { return testutil::ReadFile(ErrPath); }

    pid_t Pid = -1;
    int Code = -1;

private:
    bool Done = false;
    std::string OutPath, ErrPath;
};

struct DONE {
    int Code = -1;
    std::string Out, Err;
};

class ScriptBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* stage = getenv("QOR_STAGE_DIR");
        ASSERT_NE(stage, nullptr);
        Qor = std::string(stage) + "/bin/qor";
        Ctl = std::string(stage) + "/bin/qorctl";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SHELL", "/bin/sh", 1);
        for (auto const& [name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}}) {
            mkdir(Dir.file(folder).c_str(), 0700);
            setenv(name, Dir.file(folder).c_str(), 1);
        }
        // A socket's path has room for 107 bytes: the bus gets a short folder.
        char folder[] = "/tmp/qorbus.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        BusFolder = folder;
        std::string const socket = BusFolder + "/bus";
        Bus = std::make_unique<PROC>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket},
            Dir.path());
        struct stat st {};
        ASSERT_TRUE(WaitFor([&] { return stat(socket.c_str(), &st) == 0; }, 10000)) << Bus->Err();
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        Program = std::make_unique<PROC>(std::vector<std::string>{Qor, "/U"}, Dir.path());
        // Ready when a conversation with the first window's tab can start.
        ASSERT_TRUE(WaitFor([&] { return Run({"start"}, 5000).Code == 0 || Program->Ended(); }, 30000))
            << Program->Err();
        ASSERT_FALSE(Program->Ended()) << Program->Err();
        ASSERT_EQ(Run({"end"}).Code, 0);
    }
    void TearDown() override
    {
        if (Program)
            Program->Kill(SIGTERM);
        Program.reset();
        Bus.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!BusFolder.empty()) {
            unlink((BusFolder + "/bus").c_str());
            rmdir(BusFolder.c_str());
        }
    }

    // qorctl with these arguments, waited for at most ms.
    DONE Run(std::vector<std::string> args, int ms = 20000, std::string const& input = "")
    {
        args.insert(args.begin(), Ctl);
        return Finish(args, ms, input);
    }
    DONE Finish(std::vector<std::string> const& argv, int ms = 20000, std::string const& input = "")
    {
        PROC p(argv, Dir.path(), input);
        DONE d;
        EXPECT_TRUE(p.Wait(ms)) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " overstayed";
        p.Kill(SIGKILL);
        d.Code = p.Code;
        d.Out = p.Out();
        d.Err = p.Err();
        return d;
    }
    // gdbus call of a method of the service.
    DONE Gdbus(std::string const& method, std::vector<std::string> const& args)
    {
        std::vector<std::string> argv{"gdbus", "call", "--session", "-t", "30", "-d", "com.tarvo.Qor", "-o",
                                      "/com/tarvo/Qor", "-m", method};
        if (!args.empty())
            argv.push_back("--");
        argv.insert(argv.end(), args.begin(), args.end());
        return Finish(argv);
    }
    // The screen's first rows, one a line.
    std::string Screen(int rows = 24)
    {
        std::string lines;
        for (int y = 0; y < rows; ++y)
            lines += "getscreen 0 " + std::to_string(y) + " 200\n";
        return Run({"run", "-"}, 20000, lines).Out;
    }
    // A waiting qorctl is pending once another call is refused as busy.
    bool Busy()
    {
        return WaitFor([&] { return Run({"perform", "result"}).Err.find("Error.Busy") != std::string::npos; },
                       10000);
    }

    testutil::TempDir Dir;
    std::string Qor, Ctl, BusFolder;
    std::unique_ptr<PROC> Bus, Program;
};

} // namespace

// What introspection shows, the sample properties, and the asynchronous
// sample answering after 5 s while other calls go on (python3-dbus).
TEST_F(ScriptBus, TheContractAndItsSampleProperties)
{
    DONE const shape = Finish({"gdbus", "introspect", "--session", "-d", "com.tarvo.Qor", "-o", "/com/tarvo/Qor"});
    ASSERT_EQ(shape.Code, 0) << shape.Err;
    for (char const* part : {"interface com.tarvo.Qor.Scripting", "StartConversation(in  i window,", "in  i session,",
                             "in  b debug);", "EndConversation();", "Perform(in  s command,", "in  as args,",
                             "out s result,", "out i rc);", "Subroutine(in  s name,", "AsyncResult(out s result);",
                             "readwrite s Val1;", "readwrite s Val2 = 'The quick brown fox';",
                             "readwrite i Val3 = 123;", "readwrite i Trinket = 888;"})
        EXPECT_THAT(shape.Out, HasSubstr(part));
    size_t const properties = shape.Out.find("interface org.freedesktop.DBus.Properties");
    ASSERT_NE(properties, std::string::npos);
    EXPECT_EQ(shape.Out.find("interface org.freedesktop.DBus.Properties", properties + 1), std::string::npos)
        << "one Properties interface";

    std::string const script = Dir.file("props.py");
    testutil::WriteFile(script, R"(
import dbus
bus = dbus.SessionBus()
obj = bus.get_object("com.tarvo.Qor", "/com/tarvo/Qor")
props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
iface = dbus.Interface(obj, "com.tarvo.Qor.Scripting")
I = "com.tarvo.Qor.Scripting"
def err(f):
    try:
        f()
        return "no error"
    except dbus.DBusException as e:
        return e.get_dbus_name() + " " + e.get_dbus_message()
print("val1", err(lambda: props.Get(I, "Val1")))
print("setval1", err(lambda: props.Set(I, "Val1", "x")))
print("val2", props.Get(I, "Val2"))
print("val3", int(props.Get(I, "Val3")))
props.Set(I, "Trinket", dbus.Int32(5))
print("trinket", int(props.Get(I, "Trinket")))
print("all", sorted(str(k) for k in props.GetAll(I)))
print("wrong", err(lambda: obj.StartConversation("x", dbus_interface=I, signature="s")))
print("nomethod", err(lambda: iface.Frobnicate()))
)");
    // Debian's interpreter: python3-dbus is a system package.
    DONE const py = Finish({"/usr/bin/python3", script}, 40000);
    ASSERT_EQ(py.Code, 0) << py.Err;
    EXPECT_THAT(py.Out, HasSubstr("val1 com.tarvo.Qor.Error.NoSubroutineName -1702: This is just for testing"));
    EXPECT_THAT(py.Out, HasSubstr("setval1 com.tarvo.Qor.Error.NoSubroutineName -1702: This is just for testing"));
    EXPECT_THAT(py.Out, HasSubstr("val2 The quick brown fox\n"));
    EXPECT_THAT(py.Out, HasSubstr("val3 123\n"));
    EXPECT_THAT(py.Out, HasSubstr("trinket 5\n"));
    EXPECT_THAT(py.Out, HasSubstr("all ['Trinket', 'Val2', 'Val3']"));
    EXPECT_THAT(py.Out, HasSubstr("wrong org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_THAT(py.Out, HasSubstr("nomethod org.freedesktop.DBus.Error.UnknownMethod"));

    // The asynchronous sample answers after 5 s; calls made meanwhile
    // answer at once.
    auto const start = Clock::now();
    PROC async({"gdbus", "call", "--session", "-t", "30", "-d", "com.tarvo.Qor", "-o", "/com/tarvo/Qor", "-m",
                "com.tarvo.Qor.Scripting.AsyncResult"},
               Dir.path());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Run({"start"}).Code, 0);
    EXPECT_FALSE(async.Ended()) << "the calls were answered before the sample's answer";
    ASSERT_TRUE(async.Wait(20000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000)) << async.Err();
    EXPECT_EQ(async.Out(), "('Async result done!',)\n") << "exit " << async.Code << ": " << async.Err();
}

// Conversations, their errors and qorctl's exit statuses and usage.
TEST_F(ScriptBus, ConversationsErrorsAndBadArguments)
{
    struct ROW {
        std::vector<std::string> Args;
        int Code;
        char const* Out;
        char const* Err;
    } const rows[] = {
        // The setup ended its conversation.
        {{"perform", "lastline"}, 126, "", "com.tarvo.Qor.Error.SessionNotFound: 4711: Session window not found"},
        {{"start", "--window", "5"}, 126, "", "com.tarvo.Qor.Error.SessionNotFound: 815: Session window not found"},
        {{"end"}, 126, "", "com.tarvo.Qor.Error.SessionNotFound: 6502: Session window not found"},
        {{"start", "--session", "3"}, 126, "", "815"},
        // The defaults: the current tab of window 0, no debug lines.
        {{"start"}, 0, "", ""},
        {{"perform", "lastline"}, 0, "\n", ""},
        {{"perform", "bogus", "1"}, 126, "", "com.tarvo.Qor.Error.UnknownCommand: Unknown command: bogus"},
        {{"perform", "send"}, 126, "", "com.tarvo.Qor.Error.ArgumentCount"},
        {{"perform", "send", "a", "b"}, 126, "", "com.tarvo.Qor.Error.ArgumentCount"},
        {{"perform", "send", "\xE2\x98\x83"}, 126, "", "com.tarvo.Qor.Error.Encoding"},
        {{"perform", "timeout", "4"}, 0, "30\n", ""},
        {{"perform", "result"}, 0, "30\n", ""},
        {{"--dest", "com.tarvo.Nobody", "perform", "result"}, 127, "", "ServiceUnknown"},
        {{"start", "--window", "x"}, 127, "", "Usage: qorctl"},
        {{"frobnicate"}, 127, "", "unknown command frobnicate"},
        {{}, 127, "", "no command given"},
        {{"perform"}, 127, "", "perform needs a command word"},
        {{"--help"}, 0, "Usage: qorctl", ""},
    };
    for (ROW const& row : rows) {
        std::string line;
        for (std::string const& a : row.Args)
            line += a + " ";
        SCOPED_TRACE(line);
        DONE const d = Run(row.Args);
        EXPECT_EQ(d.Code, row.Code) << d.Err;
        if (*row.Out) {
            EXPECT_THAT(d.Out, HasSubstr(row.Out));
        }
        if (*row.Err) {
            EXPECT_THAT(d.Err, HasSubstr(row.Err));
        }
    }
    DONE const pid = Run({"perform", "getinfo", "PROCESSID"});
    EXPECT_EQ(pid.Out, std::to_string(Program->Pid) + "\n");
    // The subroutine-call form; its missing name.
    EXPECT_THAT(Gdbus("com.tarvo.Qor.Scripting.Subroutine", {"getinfo", "['PROCESSID']"}).Out,
                HasSubstr("('" + std::to_string(Program->Pid) + "',)"));
    EXPECT_THAT(Gdbus("com.tarvo.Qor.Scripting.Subroutine", {"", "[]"}).Err,
                HasSubstr("com.tarvo.Qor.Error.NoSubroutineName: -1702: Could not extract subroutine name"));
    DONE const bad = Finish({"dbus-send", "--session", "--print-reply", "--dest=com.tarvo.Qor", "/com/tarvo/Qor",
                             "com.tarvo.Qor.Scripting.Perform", "int32:1"});
    EXPECT_NE(bad.Code, 0);
    EXPECT_THAT(bad.Err, HasSubstr("InvalidArgs"));
    EXPECT_EQ(Screen().find("[AppleScript] Accepting"), std::string::npos) << "no debug lines by default";

    // Starting twice with debug on: the first ends with its line.
    ASSERT_EQ(Run({"start", "--debug"}).Code, 0);
    ASSERT_EQ(Run({"start", "--debug"}).Code, 0);
    std::string const screen = Screen();
    size_t const first = screen.find("[AppleScript] Accepting Script Session");
    size_t const ending = screen.find("[AppleScript] Ending Script Session");
    ASSERT_NE(first, std::string::npos) << screen;
    ASSERT_NE(ending, std::string::npos) << screen;
    EXPECT_LT(first, ending);
    EXPECT_NE(screen.find("[AppleScript] Accepting Script Session", ending), std::string::npos) << screen;
    EXPECT_THAT(screen, HasSubstr("Unknown command: bogus")) << "the unknown word's line";
}

// A start that shows the tips of the day (a new user's first start without
// /U) stands in that dialog until the user closes it; its tab works
// meanwhile, and so does a conversation with it.
TEST_F(ScriptBus, TheTabIsFoundWhileTheStartShowsItsTips)
{
    Program->Kill(SIGTERM);
    ASSERT_TRUE(Program->Ended());
    // Nobody asked for no tips yet (the /U start showed none): this start
    // shows them.
    Program = std::make_unique<PROC>(std::vector<std::string>{Qor}, Dir.path());
    DONE started;
    bool const found = WaitFor(
        [&] {
            started = Run({"start"}, 5000);
            return started.Code == 0 || Program->Ended();
        },
        30000);
    ASSERT_FALSE(Program->Ended()) << Program->Err();
    ASSERT_TRUE(found) << started.Err;
    DONE const pid = Run({"perform", "getinfo", "PROCESSID"});
    EXPECT_EQ(pid.Code, 0) << pid.Err;
    EXPECT_EQ(pid.Out, std::to_string(Program->Pid) + "\n");
    EXPECT_EQ(Run({"end"}).Code, 0);
}

// Waits answer when the shell printed the text or their time-out passed;
// meanwhile a second caller is refused, and the wait ends (-1) when the
// conversation ends, when its caller leaves the bus or when the program
// closes. UTF-8 goes in and comes out.
TEST_F(ScriptBus, WaitsAndWhatEndsThem)
{
    ASSERT_EQ(Run({"start"}).Code, 0);
    ASSERT_EQ(Run({"perform", "timeout", "15"}).Code, 0);
    ASSERT_EQ(Run({"perform", "send", "sleep 2; echo Gr\"\"\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC ok^M"}).Code, 0);
    DONE const found = Run({"perform", "waitmux", "nothing", "\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC ok"});
    EXPECT_EQ(found.Out, "1\n");
    EXPECT_EQ(found.Code, 1);
    EXPECT_EQ(Run({"perform", "lastline"}).Out, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC ok\n");

    ASSERT_EQ(Run({"perform", "timeout", "2"}).Code, 0);
    auto const start = Clock::now();
    DONE const late = Run({"perform", "waitmux", "never"});
    EXPECT_EQ(late.Out, "640\n");
    EXPECT_EQ(late.Code, 124);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));

    ASSERT_EQ(Run({"perform", "timeout", "60"}).Code, 0);
    struct ROW {
        char const* Name;
        std::function<void(PROC&)> End;
    } const rows[] = {
        {"the conversation ends", [&](PROC&) { EXPECT_EQ(Run({"end"}).Code, 0); }},
        {"the caller leaves", [&](PROC& waiting) { waiting.Kill(SIGKILL); }},
        {"the program closes", [&](PROC&) { Program->Kill(SIGTERM); }},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_EQ(Run({"start"}).Code, 0);
        PROC waiting({Ctl, "perform", "waitmux", "never"}, Dir.path());
        ASSERT_TRUE(Busy()) << "a second caller is refused while the first waits";
        row.End(waiting);
        ASSERT_TRUE(waiting.Wait(10000));
        if (waiting.Code != 128 + SIGKILL) {
            EXPECT_EQ(waiting.Out(), "-1\n");
            EXPECT_EQ(waiting.Code, 125);
        } else {
            // Its wait ended: the next call is answered.
            EXPECT_TRUE(WaitFor([&] { return Run({"perform", "result"}).Out == "-1\n"; }, 10000));
        }
    }
}

// A file of commands: one a line, split as scripts split them, stopped at
// the first error.
TEST_F(ScriptBus, RunsAFileUpToItsFirstError)
{
    ASSERT_EQ(Run({"start"}).Code, 0);
    std::string const file = Dir.file("commands.txt");
    testutil::WriteFile(file, "timeout 5\n\n  result\r\nsend \"echo one two^M\"\nbogus\ntimeout 9\n");
    DONE const d = Run({"run", file});
    EXPECT_EQ(d.Code, 126);
    EXPECT_EQ(d.Out, "30\n30\n\n");
    EXPECT_THAT(d.Err, HasSubstr("UnknownCommand"));
    EXPECT_EQ(Run({"perform", "result"}).Out, "\n");
    EXPECT_EQ(Run({"perform", "timeout", "3"}).Out, "5\n") << "nothing after the error ran";
    EXPECT_EQ(Run({"run", Dir.file("missing.txt")}).Code, 127);
}
