// The texts of the SSH device and the SSH engine stand-in: CALLINFO, the
// connect target, ssh's questions, the argument vectors and the frames;
// the engine passing an end on to ssh.
#include "outside/tessaro/frames.h"
#include "outside/tessaro/tessaro.h"
#include "outside/welkam/sshtext.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welkam;

// Runs each CALLINFO text through ParseCallinfo and, for an accepted one, compares the four
// fields. Example: "CALLINFO|bob|100%25%7C|*k|ey" gives the password "100%|" ("%25" to '%', "%7C"
// to '|'), and the key "k|ey" with GlobalKey set: the leading '*' is removed, and the last field
// keeps its own '|'. Lower-case "%7c" is decoded too.
TEST(SshText, Callinfo)
{
    struct CASE {
        char const* Text;
        bool Ok;
        char const* User;
        char const* Password;
        char const* Key;
        bool Global;
    } const cases[] = {
        {"CALLINFO|bob|pw|id_rsa", true, "bob", "pw", "id_rsa", false},
        {"CALLINFO|bob|a%7Cb%7cc|*", true, "bob", "a|b|c", "", true},
        {"CALLINFO|bob|100%25%7C|*k|ey", true, "bob", "100%|", "k|ey", true},
        {"CALLINFO|bob|50%|", true, "bob", "50%", "", false},  // a lone '%' stays
        {"CALLINFO|bob|%7C|", true, "bob", "|", "", false},
        {"CALLINFO|a%7Cb", true, "a|b", "", "", false},
        {"CALLINFO", true, "", "", "", false},
        {"CALLINFOX|a", false, "", "", "", false},
        {"LOADINIT", false, "", "", "", false},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        CALLINFO info;
        // ASSERT rather than EXPECT: once acceptance differs from the table, the field checks
        // below would compare nothing meaningful.
        ASSERT_EQ(ParseCallinfo(c.Text, &info), c.Ok);
        if (!c.Ok)
            continue;
        EXPECT_EQ(info.User, c.User);
        EXPECT_EQ(info.Password, c.Password);
        EXPECT_EQ(info.KeyFile, c.Key);
        EXPECT_EQ(info.GlobalKey, c.Global);
    }
    // Escaping and unescaping give back any text, "%7C" written literally
    // included.
    for (char const* text : {"a|b", "%7C", "%25", "100%", "|%|", ""})
        EXPECT_EQ(UnescapeField(EscapeField(text)), text);
}

// ParseTarget cases. Text after a tab is dropped ("\tMy entry"), the user runs to the last '@'
// ("a@b@host"), a bare IPv6 address with several colons has no port (0), and a bracketed one takes
// the port after ']'.
TEST(SshText, Target)
{
    struct CASE {
        char const* Text;
        bool Ok;
        char const* User;
        char const* Host;
        int Port;
    } const cases[] = {
        {"host", true, "", "host", 0},
        {"host:2222", true, "", "host", 2222},
        {"bob@host:22\tMy entry", true, "bob", "host", 22},
        {"[::1]:2222", true, "", "::1", 2222},
        {"fe80::1", true, "", "fe80::1", 0},
        {"a@b@host", true, "a@b", "host", 0},
        {"ssh://bob@host:2200/", true, "bob", "host", 2200},
        {"-oProxyCommand=touch x", false, "", "", 0},
        {"-oProxyCommand=x", false, "", "", 0},
        {"-x@host", false, "", "", 0},
        {"host:0", false, "", "", 0},
        {"host:99999", false, "", "", 0},
        {"host:22x", false, "", "", 0},
        {"[::1", false, "", "", 0},
        {"", false, "", "", 0},
        {"bob@", false, "", "", 0},
        {"ho\x01st", false, "", "", 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        TARGET t;
        std::string why;
        // Every refusal must say why; the reason is printed when acceptance differs from the
        // table.
        ASSERT_EQ(ParseTarget(c.Text, &t, &why), c.Ok) << why;
        if (!c.Ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(t.User, c.User);
        EXPECT_EQ(t.Host, c.Host);
        EXPECT_EQ(t.Port, c.Port);
    }
    // A 300-character host is refused, and null output pointers are accepted.
    EXPECT_FALSE(ParseTarget(std::string(300, 'h').c_str(), nullptr, nullptr));
}

TEST(SshText, Questions)
{
    struct CASE {
        char const* Frame;
        PROMPT Kind;
        char const* User;
        char const* Host;
        char const* Key;
    } const cases[] = {
        {"\nThe authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\nED25519 key "
         "fingerprint is SHA256:abc.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? ",
         PROMPT::HostKey, "", "", ""},
        {"\nbob@example.org's password: ", PROMPT::Password, "bob", "example.org", ""},
        {"\nEnter passphrase for key '/home/b/.ssh/id it's': ", PROMPT::Passphrase, "", "", "/home/b/.ssh/id it's"},
        {"\nPassword: ", PROMPT::Other, "", "", ""},
        {"\nVerification code: ", PROMPT::Other, "", "", ""},
        {"confirm\nAllow use of key?", PROMPT::HostKey, "", "", ""},
        {"no newline at all", PROMPT::Other, "", "", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Frame);
        QUESTION q = ParseQuestion(c.Frame);
        EXPECT_EQ(q.Kind, c.Kind);
        EXPECT_EQ(q.User, c.User);
        EXPECT_EQ(q.Host, c.Host);
        EXPECT_EQ(q.KeyFile, c.Key);
    }
    // CleanLine drops ESC, turns the tab into a space (hence two spaces after "key") and removes
    // the trailing CR; the rest of the escape sequence stays as text.
    EXPECT_EQ(CleanLine("\x1b[31mHost key \tverification failed.\r"), "[31mHost key  verification failed.");
}

// SessionArgs builds ssh's argument vector. The control path's '%' is doubled ("/run/x%y/ctl"
// becomes "/run/x%%y/ctl") because ssh expands '%' tokens in -S; "-e none" turns off the escape
// character; "--" before the host keeps it from being read as an option.
TEST(SshText, ArgumentVectors)
{
    SESSIONARGS a;
    a.Helper = "/stage/bin/vindle";
    a.ControlPath = "/run/x%y/ctl";
    a.Parms = ParseParms("2200|/cfg file");
    ASSERT_TRUE(ParseTarget("bob@host", &a.Target, nullptr));
    a.KeyFiles = {"/k"};
    std::vector<std::string> const want{"/stage/bin/vindle", "-tt", "-e", "none", "-o", "ControlMaster=yes", "-S",
                                        "/run/x%%y/ctl", "-p", "2200", "-i", "/k", "-l", "bob", "-F", "/cfg file", "--", "host"};
    EXPECT_EQ(SessionArgs(a), want);
    EXPECT_EQ(FormatParms(a.Parms), "2200|/cfg file");
    // For an exec channel the remote command comes last, with "--" and the host just before it.
    std::vector<std::string> exec = ExecArgs("/c", "", "host", "scp -t x");
    EXPECT_EQ(exec.back(), "scp -t x");
    EXPECT_EQ(exec[exec.size() - 3], "--");

    // The engine finds the destination as ssh does and refuses one that is
    // an option.
    struct CASE {
        std::vector<char const*> Args;
        char const* Destination;
        bool Safe;
    } const cases[] = {
        {{"v", "-tt", "-p", "22", "--", "host"}, "host", true},
        {{"v", "-p22", "-lbob", "host", "ls"}, "host", true},
        {{"v", "-oProxyCommand=x", "host"}, "host", true},
        {{"v", "--", "-oProxyCommand=touch f"}, "-oProxyCommand=touch f", false},
        {{"v", "-l", "-oFoo", "host"}, "host", false},
        {{"v", "-tt"}, "", false},
        {{"v", "--", "ssh://-x@host"}, "ssh://-x@host", false},
    };
    for (CASE const& c : cases) {
        std::vector<char*> argv;
        for (char const* s : c.Args)
            argv.push_back(const_cast<char*>(s));
        // The vector ends with a null pointer, as an argv for exec does.
        argv.push_back(nullptr);
        EXPECT_EQ(tessaro::Destination(argv.data(), nullptr), c.Destination);
        EXPECT_EQ(tessaro::ArgumentsSafe(argv.data()), c.Safe) << c.Destination;
    }
}

// Frames over a socket pair: empty, short and exactly TESSARO_MAXFRAME bytes come back unchanged;
// one byte more is refused on writing.
TEST(SshText, Frames)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string big(tessaro::TESSARO_MAXFRAME, 'x');
    for (std::string const& text : {std::string(), std::string("1yes\n"), big}) {
        ASSERT_TRUE(tessaro::WriteFrame(sv[0], text));
        std::string got;
        ASSERT_TRUE(tessaro::ReadFrame(sv[1], got));
        EXPECT_EQ(got, text);
    }
    EXPECT_FALSE(tessaro::WriteFrame(sv[0], big + "y"));
    // A length header beyond the limit with no body after it; ReadFrame must refuse it without
    // waiting for a body, or the test would block.
    unsigned char const huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(write(sv[0], huge, 4), 4);
    std::string got;
    EXPECT_FALSE(tessaro::ReadFrame(sv[1], got)) << "an over-long frame is refused before it is read";
    close(sv[0]);
    // With the writing end closed, a read at end of file fails.
    EXPECT_FALSE(tessaro::ReadFrame(sv[1], got));
    close(sv[1]);
}

// The helper is told to end (SIGTERM, SIGHUP) at any moment of its start,
// as the device does when an attempt is broken off on a slow machine: ssh
// ends with it, also when the signal came before ssh's pid was known. The
// moments cover the engine's start and its fork; with and without the
// question relay (a thread of its own).
TEST(SshText, AnEndAskedForWhileSshStartsReachesIt)
{
    // A fake ssh that only sleeps, so it ends within the 20 seconds below only if the engine
    // passes the signal on.
    testutil::TempDir dir;
    std::string const fake = dir.file("ssh");
    testutil::WriteFile(fake, "#!/bin/sh\nexec sleep 60\n");
    chmod(fake.c_str(), 0700);
    for (bool const questions : {false, true}) {
        for (int const signal : {SIGTERM, SIGHUP}) {
            // Delays from none to 20 ms, so the signal falls at each stage of the engine's start.
            for (int const delayUs : {0, 20, 50, 100, 150, 200, 300, 400, 600, 800, 1200, 2000, 5000, 20000}) {
                int sv[2] = {-1, -1};
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
                pid_t const pid = fork();
                ASSERT_GE(pid, 0);
                // In the child: a process group of its own, the fake ssh, and for questions the
                // relay's socket end. _exit keeps the child from running the test program's exit
                // handlers.
                if (pid == 0) {
                    setpgid(0, 0);
                    close(sv[0]);
                    setenv("TESSARO_SSH", fake.c_str(), 1);
                    if (questions)
                        setenv("TESSARO_ASKPASS_FD", std::to_string(sv[1]).c_str(), 1);
                    char const* argv[] = {"vindle", "tester@127.0.0.1", nullptr};
                    _exit(ssh5_main(const_cast<char**>(argv)));
                }
                // The parent sets the group too, so kill(-pid) below finds it even when the child
                // has not yet run setpgid.
                setpgid(pid, pid);
                close(sv[1]);
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                kill(pid, signal);
                // The engine returns once ssh ended.
                int status = 0;
                bool ended = false;
                // Polls without blocking for up to 20 seconds, every 5 ms.
                auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!ended && std::chrono::steady_clock::now() < until) {
                    ended = waitpid(pid, &status, WNOHANG) == pid;
                    if (!ended)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // On a timeout the whole group, the sleeping fake included, is killed and reaped
                // before the assertion fails.
                if (!ended) {
                    kill(-pid, SIGKILL);
                    waitpid(pid, &status, 0);
                }
                close(sv[0]);
                ASSERT_TRUE(ended) << "ssh ran on after the signal " << signal << " came " << delayUs
                                   << " us after the start" << (questions ? " (with questions)" : "");
            }
        }
    }
}
