// The SSH device in a whole session: the terminal type and size the remote
// shell sees, again after the session's screen is resized; a Zmodem upload
// to rz at the far end, also while rz stops reading for seconds.
#include "tests/outside/welkam/sshpeer.h"

#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ScreenHas(HEADLESSSESSION& run, std::string const& text)
{
    for (int y = 0; y < 60; ++y) {
        if (run.Row(y).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The process running program in folder (its working folder); -1 when
// there is none.
pid_t ProgramIn(std::string const& program, std::string const& folder)
{
    DIR* dir = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        pid_t const pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string const proc = "/proc/" + std::to_string(pid);
        char cwd[4096];
        ssize_t const n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == folder &&
            testutil::ReadFile(proc + "/comm") == program + "\n")
            found = pid;
    }
    if (dir)
        closedir(dir);
    return found;
}

} // namespace

TEST(WelkamSession, TerminalTypeAndSizeFollowTheScreen)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    sshpeer::SSHD server;
    ASSERT_TRUE(server.Running());
    server.TrustHostKey();
    std::string const config = server.ClientConfig("plain.cfg", "id_plain");
    std::string const parm = "[9]" + std::to_string(server.Port()) + "|" + config;
    HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18, .Columns = 80, .Rows = 24});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
    ASSERT_TRUE(run.RunUntil([&] { return ScreenHas(run, "[SSH] CONNECT 127.0.0.1"); }, 20000)) << run.Row(0);
    EXPECT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 5000));
    char name[64] = {};
    s.EmuLayer.QueryUnixName(0, name);
    std::string const cmd = "clear; echo T=$TERM S=$(stty size)\r";
    s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
    std::string const want = std::string("T=") + name + " S=24 80";
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, want); }, 20000)) << run.Row(0) << "|" << run.Row(1);

    s.Prof.data.WinWidth = 100;
    s.Prof.data.WinHeight = 30;
    s.TrackChanges(false);
    s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
    std::string const wantAfter = std::string("T=") + name + " S=30 100";
    EXPECT_TRUE(run.RunUntil([&] { return ScreenHas(run, wantAfter); }, 20000)) << run.Row(0) << "|" << run.Row(1);
}

TEST(WelkamSession, ZmodemUploadToRzArrivesWhole)
{
    // Through ssh's line every byte of the protocol must pass: an escape
    // character in ssh took "~." and the like out of the data, and the
    // transfer stalled. A far end that stops reading for a while (a busy
    // host, rz held up by its disk) is waited for: a byte lost then is an
    // error that Zmodem cannot mend with megabytes still on their way
    // (rz gives up on so much to skip), and the transfer failed.
    struct CASE {
        char const* What;
        int StopMs; // rz stopped this long once a megabyte arrived
    } const cases[] = {
        {"straight", 0},
        {"the far end stops reading for 8 s", 8000},
    };
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    sshpeer::SSHD server;
    ASSERT_TRUE(server.Running());
    server.TrustHostKey();
    std::string const config = server.ClientConfig("plain.cfg", "id_plain");
    std::string const parm = "[9]" + std::to_string(server.Port()) + "|" + config;
    std::string const data = testutil::RandomBytes(8u << 20, 53);
    testutil::TempDir up;
    testutil::WriteFile(up.file("eight.bin"), data);
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string const far = server.File(std::string("far") + std::to_string(c.StopMs));
        ASSERT_EQ(mkdir(far.c_str(), 0700), 0);
        HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18, .Columns = 80, .Rows = 24});
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        s.Prof.data.ZAutoDownload = 0;
        ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
        ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 20000));
        std::string const cmd = "cd " + far + " && exec rz -b -q\r";
        s.CommLayer.WriteData(cmd.data(), static_cast<long>(cmd.size()));
        // rz announces itself (ZRINIT) before the upload starts.
        run.RunUntil([] { return false; }, 1500);
        ASSERT_EQ(s.TransferLayer.Upload(up.file("eight.bin").c_str(), FILETRANSFER::ID_ZMODEM, nullptr, 0, nullptr),
                  XFRSTART_STARTED);
        if (c.StopMs > 0) {
            std::string const part = far + "/eight.bin";
            ASSERT_TRUE(run.RunUntil(
                [&] {
                    struct stat st {};
                    return stat(part.c_str(), &st) == 0 && st.st_size >= (1 << 20);
                },
                120000));
            pid_t const rz = ProgramIn("rz", far);
            ASSERT_GT(rz, 0) << "rz in " << far;
            ASSERT_EQ(kill(rz, SIGSTOP), 0);
            run.RunUntil([] { return false; }, c.StopMs);
            kill(rz, SIGCONT);
        }
        ASSERT_TRUE(run.RunUntil([&] { return s.TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE; }, 240000));
        EXPECT_EQ(s.TransferLayer.LastTransferError(), 0);
        std::string const got = testutil::ReadFile(far + "/eight.bin");
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data) << "the file arrives byte for byte";
    }
}
