// The SSH device against an OpenSSH server the test starts on 127.0.0.1
// (and a paramiko server for password and keyboard-interactive logins):
// host keys, pass phrases, the shell, exec channels, hostile targets.
#include "tests/outside/welkam/sshpeer.h"

#include "outside/welkam/sshtext.h"

#include "velmot/core/logit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <thread>
#include <unistd.h>

using namespace sshpeer;

namespace {

SSHD* gServer = nullptr;

class Welkam : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gServer)
            gServer = new SSHD();
    }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gServer->Running());
        testutil::WriteFile(gServer->File("known_hosts"), "");
    }
    std::string Parm(std::string const& config)
    {
        return sshpeer::DeviceParm(gServer->Port(), config);
    }
};

constexpr int kWait = 20000;

// The processes below pid (children, grandchildren, ...).
std::vector<pid_t> Descendants(pid_t root)
{
    std::vector<pid_t> all{root}, out;
    for (size_t i = 0; i < all.size(); ++i) {
        DIR* dir = opendir("/proc");
        while (dirent* e = dir ? readdir(dir) : nullptr) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::string stat = testutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == all[i]) {
                all.push_back(pid);
                out.push_back(pid);
            }
        }
        if (dir)
            closedir(dir);
    }
    return out;
}

} // namespace

TEST_F(Welkam, HostKeyQuestion)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    struct CASE {
        char const* What;
        bool Known; // the key is in known_hosts before
        bool Yes;   // the answer to the question
        bool Asked;
        bool Connects;
    } const cases[] = {
        {"unknown key, answered no", false, false, true, false},
        {"unknown key, answered yes", false, true, true, true},
        {"known key", true, false, false, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Known)
            gServer->TrustHostKey();
        else
            testutil::WriteFile(gServer->File("known_hosts"), "");
        std::string const before = gServer->KnownHosts();
        SCRIPTEDPUBLIC pub;
        pub.HostKeyYes = c.Yes;
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor(c.Connects ? "[SSH] CONNECT 127.0.0.1\r\n" : "[SSH] FAIL: ", kWait)) << dev.Received();
        EXPECT_EQ(pub.Count("hostkey "), c.Asked ? 1 : 0);
        if (c.Asked) {
            std::lock_guard<std::mutex> guard(pub.Lock);
            EXPECT_NE(pub.Asked[0].find(gServer->Fingerprint()), std::string::npos) << pub.Asked[0];
            EXPECT_NE(pub.Asked[0].find("127.0.0.1"), std::string::npos);
        }
        EXPECT_EQ(dev.Dev().QueryOnline(), c.Connects ? 1 : 0);
        if (!c.Connects) {
            EXPECT_EQ(gServer->KnownHosts(), before);
        } else if (!c.Known) {
            EXPECT_NE(gServer->KnownHosts().find("127.0.0.1"), std::string::npos);
        }
    }
}

TEST_F(Welkam, ChangedHostKeyFailsWithoutQuestion)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    std::string const before = gServer->KnownHosts();
    ASSERT_TRUE(gServer->ChangeHostKey());
    SCRIPTEDPUBLIC pub;
    pub.HostKeyYes = true;
    DEVICE dev(pub, Parm(config));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] FAIL: ", kWait)) << dev.Received();
    ASSERT_TRUE(dev.WaitFor("\r\n", kWait, dev.Received().find("[SSH] FAIL: "))) << dev.Received();
    // ssh's warning comes whole, above the failure: what changed, the new
    // key's fingerprint, the line of known_hosts that holds the old key.
    std::string const got = dev.Received();
    size_t const fail = got.find("[SSH] FAIL: Host key verification failed.\r\n");
    EXPECT_NE(fail, std::string::npos) << got;
    std::string const lines[] = {"[SSH] @    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!",
                                 "[SSH] IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!",
                                 "[SSH] " + gServer->Fingerprint(),
                                 "[SSH] Offending ED25519 key in " + gServer->File("known_hosts") + ":1"};
    for (std::string const& line : lines) {
        size_t const at = got.find(line);
        EXPECT_NE(at, std::string::npos) << line << " in " << got;
        EXPECT_LT(at, fail) << line;
    }
    EXPECT_EQ(got.find("[SSH] Host key verification failed."), std::string::npos) << "its last line once: " << got;
    EXPECT_EQ(pub.Count("hostkey "), 0);
    EXPECT_EQ(gServer->KnownHosts(), before);
    EXPECT_TRUE(dev.WaitOnline(0, kWait));
}

TEST_F(Welkam, PassphraseKeptReusedAndRefused)
{
    std::string const config = gServer->ClientConfig("phrase.cfg", "id_phrase", "  NumberOfPasswordPrompts 2\n");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    {
        // Asked, kept when ticked.
        pub.Answers = {std::string("!") + SSHD::kPhrase};
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
        EXPECT_EQ(pub.Count("passphrase " + gServer->File("id_phrase")), 1);
        std::lock_guard<std::mutex> guard(pub.Cache.Lock);
        ASSERT_EQ(pub.Cache.Entries.size(), 1u);
        EXPECT_EQ(pub.Cache.Entries.begin()->first, "key:" + gServer->File("id_phrase"));
    }
    {
        // Reused without a question.
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
        EXPECT_EQ(pub.Count("passphrase "), 1);
    }
    {
        // A wrong kept answer is given once; then the user is asked, and
        // two wrong answers end the login.
        pub.Cache.Entries.begin()->second.second = "wrong";
        pub.Answers = {"bad one"};
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor("[SSH] FAIL: ", kWait)) << dev.Received();
        EXPECT_EQ(pub.Count("passphrase "), 2);
        EXPECT_NE(dev.Received().find("Permission denied"), std::string::npos) << dev.Received();
        EXPECT_EQ(dev.Dev().QueryOnline(), 0);
    }
}

TEST_F(Welkam, ShellBytesExitAndOffline)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    testutil::WriteFile(gServer->File("bytes"), all);
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    ASSERT_EQ(dev.Dev().QueryOnline(), 0);
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT 127.0.0.1\r\n", kWait)) << dev.Received();
    EXPECT_EQ(dev.Received().find("[SSH] CONNECT"), 0u) << "the status line comes first";
    EXPECT_EQ(dev.Dev().QueryOnline(), 1);
    EXPECT_EQ(dev.Command("EXECRAW TEST", 128), "##OK##");
    ASSERT_TRUE(dev.Write("stty raw -echo; echo STA''RT; cat " + gServer->File("bytes") + "; echo EN''D\r"));
    ASSERT_TRUE(dev.WaitFor("END", kWait)) << dev.Received();
    std::string got = dev.Received();
    size_t start = got.find("START");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(got.find(all, start), std::string::npos) << "all 256 byte values arrive unchanged";
    EXPECT_EQ(dev.Command("ENDREASON"), "") << "nothing ended yet";
    ASSERT_TRUE(dev.Write("exit 3\r"));
    EXPECT_TRUE(dev.WaitOnline(0, kWait));
    EXPECT_EQ(dev.Command("EXECRAW TEST", 128), "##ERROR##");
    EXPECT_EQ(dev.Received().find("[SSH] FAIL"), std::string::npos);
    // The end's reason: the program's exit status (ssh's own lines are
    // errors only here).
    EXPECT_EQ(dev.Command("ENDREASON"), "exit status 3");
}

TEST_F(Welkam, TheReasonOfAnEnd)
{
    // ssh at its usual log level: it says how the connection ended.
    std::string const config = gServer->File("info.cfg");
    testutil::WriteFile(config, "Host *\n  UserKnownHostsFile " + gServer->File("known_hosts") +
                                    "\n  GlobalKnownHostsFile /dev/null\n  IdentityFile " + gServer->File("id_plain") +
                                    "\n  IdentitiesOnly yes\n  PreferredAuthentications publickey\n"
                                    "  CheckHostIP no\n");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    struct CASE {
        char const* What;
        char const* Command; // ends the connection
        char const* Reason;
    } const cases[] = {
        {"the host goes", "kill -9 $PPID\r", "Connection to 127.0.0.1 closed by remote host."},
        {"the shell ends well", "exit\r", "Connection to 127.0.0.1 closed."},
        {"the shell ends with a status", "exit 3\r", "Connection to 127.0.0.1 closed. (exit status 3)"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT 127.0.0.1\r\n", kWait)) << dev.Received();
        ASSERT_TRUE(dev.Write(c.Command));
        EXPECT_TRUE(dev.WaitOnline(0, kWait));
        EXPECT_EQ(dev.Command("ENDREASON"), c.Reason);
    }
}

TEST_F(Welkam, TheLineIsTransparent)
{
    // ssh's escape character must not act on what the program sends: a
    // line end followed by "~." would drop the connection, "~?" would be
    // swallowed, and a binary stream would lose bytes.
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT 127.0.0.1\r\n", kWait)) << dev.Received();

    // 256 KiB: every byte value, each block of 256 in another order, and
    // the escapes after every kind of line end.
    std::string data;
    std::mt19937 random(53);
    while (data.size() < (256u << 10) - 64) {
        std::string block;
        for (int i = 0; i < 256; ++i)
            block += static_cast<char>(i);
        std::shuffle(block.begin(), block.end(), random);
        data += block;
    }
    for (char const* escape : {"\r~.", "\n~.", "\r~?", "\r~~", "\r~B", "\r~C", "\r~&", "\r~\x1a"})
        data += escape;
    data.resize(256u << 10, '~');
    std::string const got = gServer->File("got.bin");
    unlink(got.c_str());
    size_t mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("stty raw -echo; echo RE''ADY; head -c " + std::to_string(data.size()) + " > " + got +
                          "; stty sane; echo DO''NE\r"));
    ASSERT_TRUE(dev.WaitFor("READY", kWait, mark)) << dev.Received().substr(mark);
    ASSERT_TRUE(dev.Write(data));
    ASSERT_TRUE(dev.WaitFor("DONE", kWait, mark)) << dev.Received().substr(mark);
    std::string const arrived = testutil::ReadFile(got);
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the bytes arrive unchanged";

    // Typed lines that start with the escapes reach the host's program.
    std::string const lines = gServer->File("lines.txt");
    mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("cat > " + lines + "; echo CAT''DONE\r"));
    usleep(300000);
    ASSERT_TRUE(dev.Write("~.\r~?\r~#\rlast\r\x04"));
    ASSERT_TRUE(dev.WaitFor("CATDONE", kWait, mark)) << dev.Received().substr(mark);
    EXPECT_EQ(testutil::ReadFile(lines), "~.\n~?\n~#\nlast\n");
    EXPECT_EQ(dev.Dev().QueryOnline(), 1) << "still connected";
}

// A host that takes its time: its program reads nothing for seconds while
// the device writes (ssh's window and the terminals fill up); the write
// waits for room as long as that takes, and every byte arrives in order.
TEST_F(Welkam, AHostThatReadsLateLosesNothing)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT 127.0.0.1\r\n", kWait)) << dev.Received();
    std::string data(8u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : data)
        c = static_cast<char>(random());
    std::string const got = gServer->File("late.bin");
    unlink(got.c_str());
    size_t const mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("stty raw -echo; echo RE''ADY; sleep 8; head -c " + std::to_string(data.size()) + " > " +
                          got + "; stty sane; echo DO''NE\r"));
    ASSERT_TRUE(dev.WaitFor("READY", kWait, mark)) << dev.Received().substr(mark);
    EXPECT_TRUE(dev.Write(data)) << "the write waited for the host";
    ASSERT_TRUE(dev.WaitFor("DONE", 60000, mark)) << dev.Received().substr(mark);
    std::string const arrived = testutil::ReadFile(got);
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the bytes arrive unchanged";
    EXPECT_EQ(dev.Dev().QueryOnline(), 1) << "still connected";
}

TEST_F(Welkam, ExecChannels)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    EXPECT_EQ(dev.Command("EXECRAW Open cat"), "##ERROR##") << "no channel before the connection";
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
    // The shell's prompt, a user's or root's.
    bool prompt = false;
    for (int i = 0; i < kWait / 10 && !prompt; ++i) {
        std::string const got = dev.Received();
        prompt = got.find_first_of("$#", got.find("[SSH] CONNECT") + 13) != std::string::npos;
        if (!prompt)
            usleep(10000);
    }
    ASSERT_TRUE(prompt) << dev.Received();
    // The largest is more than the pipe and the device's read-ahead hold,
    // so it arrives in many pieces; random bytes show any piece misplaced.
    for (size_t size : {size_t(0), size_t(1), size_t(65537), size_t(3000017)}) {
        SCOPED_TRACE(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        size_t const mark = dev.ReceivedSize();
        std::string n = dev.Command("EXECRAW Open head -c " + std::to_string(size) + "; echo noise >&2");
        ASSERT_GT(atoi(n.c_str()), 0) << n;
        EXPECT_EQ(dev.Command("EXECRAW Open cat"), "##ERROR##") << "one channel at a time";
        ASSERT_TRUE(dev.Write(data) || size == 0);
        ASSERT_TRUE(dev.WaitChannelEnd(n, 20000));
        EXPECT_TRUE(dev.Received().substr(mark) == data) << "all of the output, in order, before the end";
        EXPECT_EQ(dev.Command("EXECRAW Close " + n), "##OK##");
    }
    // The shell is back.
    size_t const mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("echo back$((40+2))\r"));
    EXPECT_TRUE(dev.WaitFor("back42", kWait, mark)) << dev.Received().substr(mark);
    EXPECT_EQ(dev.Received().find("noise"), std::string::npos) << "standard error stays out of the stream";
}

TEST_F(Welkam, ExecChannelClosedInMidStream)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    dev.CountOnly();
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitForSize(1, kWait));
    size_t const mark = dev.ReceivedSize();
    std::string first = dev.Command("EXECRAW Open yes channel-one | head -c 200000000");
    ASSERT_GT(atoi(first.c_str()), 0) << first;
    // Closed while the output streams: what the device had read of it but
    // not handed out (a slow reader leaves some) is dropped with the
    // channel.
    dev.RestAfterPiece(20);
    ASSERT_TRUE(dev.WaitForSize(mark + 100000, kWait));
    EXPECT_EQ(dev.Command("EXECRAW Close " + first), "##OK##");
    EXPECT_EQ(dev.Command("EXECRAW IsConnected " + first), "0");
    usleep(100000); // a piece read just before the close is counted
    dev.RestAfterPiece(0);
    dev.CountAll();
    std::string second = dev.Command("EXECRAW Open echo channel-two");
    ASSERT_GT(atoi(second.c_str()), 0) << second;
    ASSERT_TRUE(dev.WaitChannelEnd(second, 20000));
    std::string const got = dev.Received();
    EXPECT_TRUE(got == "channel-two\n") << "nothing of the first channel in the second: " << got.size()
                                          << " bytes, ending " << got.substr(got.size() - std::min<size_t>(got.size(), 40));
    EXPECT_EQ(dev.Command("EXECRAW Close " + second), "##OK##");
    ASSERT_TRUE(dev.Write("echo back$((40+2))\r"));
    EXPECT_TRUE(dev.WaitFor("back42", kWait)) << dev.Received();
    EXPECT_EQ(dev.Received().find("channel-one"), std::string::npos) << "nor in the terminal's stream";
}

TEST_F(Welkam, QuietHoldsTheTerminalBackUntilTheChannel)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    gServer->TrustHostKey();
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, Parm(config));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
    // A shell that keeps printing: a quiet moment lies only between ticks.
    ASSERT_TRUE(dev.Write("while :; do echo tick; sleep 0.1; done &\r"));
    ASSERT_TRUE(dev.WaitFor("tick\r\ntick", kWait)) << dev.Received();
    auto quiet = [&] {
        for (int i = 0; i < 5000; ++i) {
            if (dev.Command("EXECRAW Quiet") == "1")
                return true;
            usleep(1000);
        }
        return false;
    };
    // The hold lasts a second at most. A try whose steps took longer (a
    // busy machine) proves nothing either way and is made again; the
    // clock starts before the answer that starts the hold.
    using Clock = std::chrono::steady_clock;
    auto const hold = std::chrono::milliseconds(900);
    bool proven = false;
    for (int attempt = 0; attempt < 8 && !proven; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        Clock::time_point started;
        for (int i = 0; i < 5000; ++i) {
            started = Clock::now();
            if (dev.Command("EXECRAW Quiet") == "1")
                break;
            started = Clock::time_point{};
            usleep(1000);
        }
        ASSERT_NE(started, Clock::time_point{}) << "never quiet";
        size_t const mark = dev.ReceivedSize();
        // Ticks printed after the answer wait; what the reader gets next is
        // the channel's, however long it takes to open.
        usleep(300000);
        size_t const afterPause = dev.ReceivedSize();
        bool const pauseInTime = Clock::now() - started < hold;
        std::string const n = dev.Command("EXECRAW Open echo channel-out");
        bool const openInTime = Clock::now() - started < hold;
        ASSERT_GT(atoi(n.c_str()), 0) << n;
        ASSERT_TRUE(dev.WaitChannelEnd(n, 20000));
        if (pauseInTime) {
            EXPECT_EQ(afterPause, mark) << dev.Received().substr(mark);
        }
        if (openInTime) {
            EXPECT_EQ(dev.Received().substr(mark), "channel-out\n");
            proven = true;
        }
        EXPECT_EQ(dev.Command("EXECRAW Close " + n), "##OK##");
        // The terminal is back with what it held.
        EXPECT_TRUE(dev.WaitFor("tick", kWait, mark + 12)) << dev.Received().substr(mark);
    }
    EXPECT_TRUE(proven) << "no try opened its channel within the hold";
    // A hold no channel follows ends by itself.
    ASSERT_TRUE(quiet());
    size_t const later = dev.ReceivedSize();
    EXPECT_TRUE(dev.WaitFor("tick", kWait, later));
    ASSERT_TRUE(dev.Write("kill %1\r"));
}

TEST_F(Welkam, HostileTargetsAndMissingSsh)
{
    std::string const config = gServer->ClientConfig("plain.cfg", "id_plain");
    std::string const touched = gServer->File("touched");
    SCRIPTEDPUBLIC pub;
    {
        DEVICE dev(pub, Parm(config));
        EXPECT_FALSE(dev.Dev().Connect(("-oProxyCommand=touch " + touched).c_str()));
        EXPECT_FALSE(dev.Dev().Connect("-oProxyCommand=true@127.0.0.1"));
        EXPECT_TRUE(dev.WaitFor("[SSH] FAIL: ", kWait));
        usleep(200000);
        struct stat st;
        EXPECT_NE(stat(touched.c_str(), &st), 0) << "no command ran";
    }
    {
        // A server that drops the connection during the login.
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        listen(listener, 1);
        std::thread dropper([listener] {
            int c = accept(listener, nullptr, nullptr);
            char const banner[] = "SSH-2.0-dropper\r\n";
            ssize_t rc = write(c, banner, sizeof banner - 1);
            (void)rc;
            char buf[512];
            rc = read(c, buf, sizeof buf);
            close(c);
        });
        DEVICE dev(pub, sshpeer::DeviceParm(ntohs(a.sin_port), config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        EXPECT_TRUE(dev.WaitFor("[SSH] FAIL: ", kWait)) << dev.Received();
        EXPECT_TRUE(dev.WaitOnline(0, kWait));
        dropper.join();
        close(listener);
    }
    {
        setenv("TESSARO_SSH", "/nonexistent/ssh", 1);
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        EXPECT_TRUE(dev.WaitFor("[SSH] FAIL: tessaro: cannot run /nonexistent/ssh", kWait)) << dev.Received();
        unsetenv("TESSARO_SSH");
    }
    {
        // What ssh wrote before its last line shows above the failure,
        // with its control characters seen, never acting on the terminal.
        testutil::TempDir bin;
        std::string const fake = bin.file("ssh");
        testutil::WriteFile(fake, "#!/bin/sh\n"
                                  "printf 'evil \\033]0;title\\007 \\033[2J \\302\\2332J\\tline\\r\\n' >&2\n"
                                  "printf 'Host key verification failed.\\n' >&2\n"
                                  "exit 255\n");
        chmod(fake.c_str(), 0700);
        setenv("TESSARO_SSH", fake.c_str(), 1);
        DEVICE dev(pub, Parm(config));
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        EXPECT_TRUE(dev.WaitFor("[SSH] FAIL: Host key verification failed.\r\n", kWait)) << dev.Received();
        EXPECT_EQ(dev.Received(), "[SSH] evil ^[]0;title^G ^[[2J \\x9b2J^Iline\r\n"
                                  "[SSH] FAIL: Host key verification failed.\r\n");
        unsetenv("TESSARO_SSH");
    }
}

// The session's writer hands the device what comes while nothing waits
// there without waiting (WriteNow, on the caller's thread) and the rest to
// Write. A host that reads late: WriteNow takes what fits and returns,
// Write waits for the rest, and every byte arrives in order; on an exec
// channel the bytes reach the command the same way.
TEST(WelkamWriteNow, TakesWhatFitsAndWriteTheRest)
{
    testutil::TempDir dir;
    setenv("QOR_WELKAM_LOCALEXEC", "1", 1);
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, "[9]");
    unsetenv("QOR_WELKAM_LOCALEXEC");
    EXPECT_EQ(dev.Command("WRITENOW"), "OK");
    EXPECT_EQ(dev.Dev().WriteNow("x", 1), -1) << "no connection yet: Write tells";
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
    // As the session's writer does, in its pieces; how often WriteNow took
    // less than a piece. The first time, full is called (before the Write
    // that waits).
    auto const writeAsTheSession = [&](std::string const& data, int* partial, std::function<void()> const& full) {
        for (size_t at = 0; at < data.size();) {
            size_t const piece = std::min<size_t>(4096, data.size() - at);
            long const took = dev.Dev().WriteNow(data.data() + at, static_cast<long>(piece));
            if (took < 0 || static_cast<size_t>(took) > piece)
                return false;
            if (static_cast<size_t>(took) < piece) {
                if (++*partial == 1 && full)
                    full();
                if (!dev.Dev().Write(data.data() + at + took, static_cast<long>(piece - static_cast<size_t>(took))))
                    return false;
            }
            at += piece;
        }
        return true;
    };
    auto const random = [](size_t size, unsigned seed) {
        std::string data(size, '\0');
        std::mt19937 rng(seed);
        for (char& c : data)
            c = static_cast<char>(rng());
        return data;
    };

    // More than the terminal holds; the host reads only once WriteNow
    // found it full (or all was written).
    std::string const data = random(1u << 20, 11);
    std::string const got = dir.file("now.bin");
    std::string const go = dir.file("now.go");
    unlink(got.c_str());
    unlink(go.c_str());
    size_t mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("stty raw -echo; echo RE''ADY; while [ ! -e " + go + " ]; do sleep 0.05; done; head -c " +
                          std::to_string(data.size()) + " > " + got + "; stty sane; echo DO''NE\r"));
    ASSERT_TRUE(dev.WaitFor("READY", kWait, mark)) << dev.Received().substr(mark);
    int partial = 0;
    auto const letItRead = [&] { testutil::WriteFile(go, ""); };
    // A WriteNow that waited for room would wait for ever: the host is let
    // read after 20 s at the latest.
    std::mutex lock;
    std::condition_variable written;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        written.wait_for(guard, std::chrono::seconds(20), [&] { return done; });
        letItRead();
    });
    EXPECT_TRUE(writeAsTheSession(data, &partial, letItRead));
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    written.notify_all();
    watchdog.join();
    EXPECT_GT(partial, 0) << "a full terminal takes part of a piece, and WriteNow returns";
    ASSERT_TRUE(dev.WaitFor("DONE", 60000, mark)) << dev.Received().substr(mark);
    std::string const arrived = testutil::ReadFile(got);
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the bytes arrive unchanged, in order";

    // An exec channel: its command gets the bytes, and they come back.
    std::string const echoed = random(1000003, 12);
    mark = dev.ReceivedSize();
    std::string const n = dev.Command("EXECRAW Open head -c " + std::to_string(echoed.size()));
    ASSERT_GT(atoi(n.c_str()), 0) << n;
    partial = 0;
    EXPECT_TRUE(writeAsTheSession(echoed, &partial, nullptr));
    ASSERT_TRUE(dev.WaitChannelEnd(n, kWait));
    EXPECT_TRUE(dev.Received().substr(mark) == echoed) << "the channel's command read all of it, in order";
    EXPECT_EQ(dev.Command("EXECRAW Close " + n), "##OK##");
}

// The start of the helper and of an exec channel's command, seen with the
// helper run as a local shell (QOR_WELKAM_LOCALEXEC): the helper has its
// terminal as its controlling one, and neither gets a descriptor of ours.
TEST(WelkamStart, TheHelpersTerminalAndNoDescriptorOfOurs)
{
    testutil::TempDir dir;
    // Open without close-on-exec, as a careless library of ours would.
    std::string const strayFile = dir.file("stray");
    int const stray = open(strayFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stray, 3);
    setenv("QOR_WELKAM_LOCALEXEC", "1", 1);
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, "[9]");
    unsetenv("QOR_WELKAM_LOCALEXEC");
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("[SSH] CONNECT", kWait)) << dev.Received();
    // What the shell's descriptors are, then whether /dev/tty opens.
    size_t mark = dev.ReceivedSize();
    ASSERT_TRUE(dev.Write("for f in /proc/$$/fd/*; do readlink $f; done; true </dev/tty && echo ctty-$((40+2))\r"));
    EXPECT_TRUE(dev.WaitFor("ctty-42", kWait, mark)) << dev.Received().substr(mark);
    EXPECT_NE(dev.Received().find("/dev/pts/", mark), std::string::npos) << dev.Received().substr(mark);
    EXPECT_EQ(dev.Received().find(strayFile, mark), std::string::npos) << dev.Received().substr(mark);
    // An exec channel's command: its input a socket, output and errors pipes.
    mark = dev.ReceivedSize();
    std::string const n = dev.Command("EXECRAW Open for f in /proc/$$/fd/*; do readlink $f; done");
    ASSERT_GT(atoi(n.c_str()), 0) << n;
    EXPECT_TRUE(dev.WaitChannelEnd(n, kWait));
    std::string const listed = dev.Received().substr(mark);
    EXPECT_EQ(listed.rfind("socket:", 0), 0u) << listed;
    EXPECT_EQ(listed.find(strayFile), std::string::npos) << listed;
    EXPECT_EQ(dev.Command("EXECRAW Close " + n), "##OK##");
    close(stray);
}

TEST(WelkamLogin, PasswordAndKeyboardInteractive)
{
    struct CASE {
        char const* What;
        char const* Mode;
        char const* Callinfo; // password given by the dialler
        std::vector<std::string> Answers;
        bool Connects;
        char const* Log; // what the server was given
        char const* Asked;
    } const cases[] = {
        {"password from CALLINFO", "password", "pa|ss%word", {}, true, "password pa|ss%word\n", ""},
        {"CALLINFO used once, then the user", "password", "wrong", {"pa|ss%word"}, true,
         "password wrong\npassword pa|ss%word\n", "userpass [READONLY]"},
        {"refused by the user", "password", "", {}, false, "", "userpass [READONLY]"},
        {"two questions", "kbdint2", "pa|ss%word", {"42"}, true, "answers pa|ss%word|42\n", "ask (tester@127.0.0.1) Code: "},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        LOGINSERVER server(c.Mode, "pa|ss%word");
        testutil::TempDir dir;
        testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
        testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                                 "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                                 "  NumberOfPasswordPrompts 2\n  CheckHostIP no\n");
        SCRIPTEDPUBLIC pub;
        pub.Answers.assign(c.Answers.begin(), c.Answers.end());
        DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
        if (*c.Callinfo) {
            EXPECT_EQ(dev.Command("CALLINFO|tester|" + welkam::EscapeField(c.Callinfo) + "|"), "OK");
        }
        ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
        ASSERT_TRUE(dev.WaitFor(c.Connects ? "WELCOME" : "[SSH] FAIL: ", kWait)) << dev.Received();
        if (*c.Log) {
            EXPECT_EQ(server.Answers(), c.Log);
        }
        if (*c.Asked) {
            EXPECT_EQ(pub.Count(c.Asked), 1);
        } else {
            EXPECT_TRUE(pub.Asked.empty());
        }
    }
}

// The questions of ssh come through a socket in the runtime folder; one too
// deep for a socket's address still lets a password through.
TEST(WelkamLogin, ARuntimeFolderTooDeepForASocket)
{
    LOGINSERVER server("password", "secret");
    testutil::TempDir dir;
    std::string deep = dir.file("run");
    while (deep.size() < 120)
        deep += "/a-runtime-folder-deeper-than-a-socket-name";
    std::filesystem::create_directories(deep);
    char const* was = getenv("XDG_RUNTIME_DIR");
    std::string const saved = was ? was : "";
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                             "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                             "  NumberOfPasswordPrompts 1\n  CheckHostIP no\n");
    SCRIPTEDPUBLIC pub;
    {
        DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
        EXPECT_EQ(dev.Command("CALLINFO|tester|secret|"), "OK");
        EXPECT_TRUE(dev.Dev().Connect("127.0.0.1"));
        EXPECT_TRUE(dev.WaitFor("WELCOME", kWait)) << dev.Received();
    }
    if (was)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(server.Answers(), "password secret\n");
}

// A user who cancels the login is asked nothing more, even when ssh asks
// again before the signal that ends it took effect (here: never).
TEST(WelkamLogin, ACancelledLoginAsksNoMore)
{
    testutil::TempDir dir;
    std::string const fake = dir.file("ssh");
    testutil::WriteFile(fake, "#!/bin/sh\n"
                              "trap '' TERM\n"
                              "\"$SSH_ASKPASS\" \"tester@127.0.0.1's password: \" >/dev/null\n"
                              "\"$SSH_ASKPASS\" \"tester@127.0.0.1's password: \" >/dev/null\n"
                              "echo 'tester@127.0.0.1: Permission denied (password).' >&2\n"
                              "exit 255\n");
    chmod(fake.c_str(), 0700);
    testutil::WriteFile(dir.file("cfg"), "Host *\n  PubkeyAuthentication no\n");
    setenv("TESSARO_SSH", fake.c_str(), 1);
    SCRIPTEDPUBLIC pub; // no answers: the user cancels
    DEVICE dev(pub, "[9]22|" + dir.file("cfg"));
    EXPECT_TRUE(dev.Dev().Connect("127.0.0.1"));
    EXPECT_TRUE(dev.WaitFor("[SSH] FAIL: login cancelled", kWait)) << dev.Received();
    unsetenv("TESSARO_SSH");
    EXPECT_EQ(pub.Count("userpass [READONLY]"), 1);
}

TEST(WelkamLogin, ARefusedAnswerSaysWhy)
{
    // ssh says why it asks again ("Permission denied, please try again."):
    // the terminal shows it once, and the next request names it.
    LOGINSERVER server("password", "right");
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                             "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                             "  NumberOfPasswordPrompts 3\n  CheckHostIP no\n");
    SCRIPTEDPUBLIC pub;
    pub.Answers = {"wrong", "right"};
    DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("WELCOME", kWait)) << dev.Received();
    std::string const got = dev.Received();
    std::string const line = "[SSH] Permission denied, please try again.\r\n";
    size_t const at = got.find(line);
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.find(line, at + 1), std::string::npos) << "once";
    EXPECT_LT(at, got.find("[SSH] CONNECT")) << "before the connection";
    std::lock_guard<std::mutex> guard(pub.Lock);
    ASSERT_EQ(pub.Titles.size(), 2u);
    EXPECT_EQ(pub.Titles[0], "SSH Login") << "the first request has no reason";
    EXPECT_EQ(pub.Titles[1], "SSH Login - Permission denied, please try again.");
}

// ssh's warning after a new host key was taken ("Warning: Permanently
// added ... to the list of known hosts.") comes between the host-key
// question and the password's: it is shown as information, and the
// password's request is a first one, not one asked again because of it.
TEST(WelkamLogin, AWarningIsNoReason)
{
    LOGINSERVER server("password", "right");
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("known_hosts"), "");
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                             "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                             "  StrictHostKeyChecking ask\n  CheckHostIP no\n");
    SCRIPTEDPUBLIC pub;
    pub.HostKeyYes = true;
    pub.Answers = {"right"};
    DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("WELCOME", kWait)) << dev.Received();
    std::string const got = dev.Received();
    size_t const warning = got.find("[SSH] Warning: Permanently added");
    EXPECT_NE(warning, std::string::npos) << "shown: " << got;
    EXPECT_LT(warning, got.find("[SSH] CONNECT")) << got;
    EXPECT_EQ(got.find("[SSH] Warning", warning + 1), std::string::npos) << "once: " << got;
    std::lock_guard<std::mutex> guard(pub.Lock);
    ASSERT_EQ(pub.Asked.size(), 2u);
    EXPECT_EQ(pub.Asked[0].compare(0, 8, "hostkey "), 0) << pub.Asked[0];
    ASSERT_EQ(pub.Titles.size(), 2u);
    EXPECT_EQ(pub.Titles[1], "SSH Login") << "the warning is no reason";
}

TEST(WelkamLogin, NoSecretInArgumentsEnvironmentOrLog)
{
    std::string const secret = "Zq7-secret-Xv9";
    LOGINSERVER server("password", secret);
    testutil::TempDir dir;
    std::string const log = dir.file("qor.log");
    LOGITARG(("/LOGITHARD:" + log).c_str());
    testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
    testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                             "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n");
    SCRIPTEDPUBLIC pub;
    DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
    EXPECT_EQ(dev.Command("CALLINFO|tester|" + secret + "|"), "OK");
    ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
    ASSERT_TRUE(dev.WaitFor("WELCOME", kWait)) << dev.Received();
    std::vector<pid_t> kids = Descendants(getpid());
    ASSERT_FALSE(kids.empty());
    for (pid_t pid : kids) {
        if (testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("loginserver.py") != std::string::npos)
            continue; // the test's server, which was given the password
        for (char const* what : {"cmdline", "environ"}) {
            std::string text = testutil::ReadFile("/proc/" + std::to_string(pid) + "/" + what);
            EXPECT_EQ(text.find(secret), std::string::npos) << what << " of " << pid;
        }
    }
    dev.StopReader();
    LOGITARG("/LOGITCLOSE");
    std::string const text = testutil::ReadFile(log);
    EXPECT_NE(text.find("WELKAM::HandleDeviceCommand CALLINFO"), std::string::npos) << "the log was written";
    EXPECT_EQ(text.find(secret), std::string::npos);
}

namespace {

// The processes whose command line holds text.
std::vector<pid_t> ProcessesNaming(std::string const& text)
{
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        std::string cmd = testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(text) != std::string::npos)
            out.push_back(pid);
    }
    if (dir)
        closedir(dir);
    return out;
}

// Whether done() holds within ms.
template <class DONE>
bool Within(int ms, DONE done)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

std::vector<std::string> Entries(std::string const& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    return out;
}

// A user who leaves the password dialog open until the test lets go.
class SLOWPUBLIC : public SCRIPTEDPUBLIC {
public:
    int AskUserPass(char const*, char*, char*, int*) override
    {
        ++Asked;
        std::unique_lock<std::mutex> guard(Wait);
        Cv.wait_for(guard, std::chrono::seconds(60), [this] { return Go; });
        return 0;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(Wait);
            Go = true;
        }
        Cv.notify_all();
    }
    std::atomic<int> Asked{0};

private:
    std::mutex Wait;
    std::condition_variable Cv;
    bool Go = false;
};

} // namespace

// A connection the device must end by force (the helper does not end on
// the hang-up within its time) leaves nothing behind: no process of the
// session (the helper, ssh, ssh's askpass), nothing in the runtime folder
// (the question socket's folder, the control socket's). Cases: an ssh
// that ignores the hang-up, and a real one whose password dialog the user
// leaves open while the session is closed.
TEST(WelkamLogin, AConnectionEndedByForceLeavesNothing)
{
    char runtime[] = "/tmp/qor-rt-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    char const* was = getenv("XDG_RUNTIME_DIR");
    std::string const saved = was ? was : "";
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    LOGINSERVER server("password", "secret");
    for (bool deaf : {true, false}) {
        SCOPED_TRACE(deaf ? "an ssh deaf to hang-ups" : "the password dialog left open");
        testutil::TempDir dir;
        std::string const fake = dir.file("ssh");
        testutil::WriteFile(fake, "#!/bin/sh\ntrap '' HUP TERM\nwhile :; do sleep 1; done\n");
        chmod(fake.c_str(), 0700);
        testutil::WriteFile(dir.file("known_hosts"), server.HostKeyLine());
        testutil::WriteFile(dir.file("cfg"), "Host *\n  UserKnownHostsFile " + dir.file("known_hosts") +
                                                 "\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n"
                                                 "  CheckHostIP no\n");
        if (deaf)
            setenv("TESSARO_SSH", fake.c_str(), 1);
        SLOWPUBLIC pub;
        {
            DEVICE dev(pub, sshpeer::DeviceParm(server.Port(), dir.file("cfg")));
            ASSERT_TRUE(dev.Dev().Connect("127.0.0.1"));
            bool const started =
                Within(kWait, [&] { return deaf ? !ProcessesNaming(fake).empty() : pub.Asked.load() > 0; });
            unsetenv("TESSARO_SSH");
            ASSERT_TRUE(started) << dev.Received();
            EXPECT_FALSE(ProcessesNaming(dir.path()).empty());
        }
        pub.Release();
        EXPECT_TRUE(Within(10000, [&] { return ProcessesNaming(dir.path()).empty(); }))
            << ProcessesNaming(dir.path()).size() << " left";
        EXPECT_TRUE(Within(10000, [&] { return Entries(runtime).empty(); }))
            << testing::PrintToString(Entries(runtime));
    }
    if (was)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}
