// SCP through the SSH device against an sshd the test starts: the plug-in's
// copies, both ways, are the copies OpenSSH's own scp (-O, the scp
// protocol) makes against the same server.
#include "tests/outside/welkam/sshpeer.h"

#include "platform/events/modal.h"
#include "program/session/filetransfer.h"
#include "program/session/session.h"
#include "program/session/sessionrunner.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using testutil::Tree;

void Write(std::string const& path, std::string const& data, mode_t mode, time_t mtime)
{
    testutil::WriteFile(path, data);
    chmod(path.c_str(), mode);
    struct timespec const ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

} // namespace

TEST(DorvixSsh, CopiesMatchOpenSshScp)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir work;
    std::string const remote = work.file("remote"); // the remote shell's folder
    std::string const theirs = work.file("theirs"); // where scp -O uploads
    std::string const up = work.file("up");
    std::string const down = work.file("down");
    std::string const downTheirs = work.file("down-theirs");
    for (std::string const& f : {remote, theirs, up, down, downTheirs})
        mkdir(f.c_str(), 0700);
    // The server's shells start in the test's folder, never in the real
    // home.
    sshpeer::SSHD server("ForceCommand cd " + remote +
                         " && exec /bin/sh -c \"${SSH_ORIGINAL_COMMAND:-exec /bin/sh}\"\n");
    ASSERT_TRUE(server.Running());
    server.TrustHostKey();
    std::string const config = server.ClientConfig("plain.cfg", "id_plain");

    struct FILEDEF {
        char const* Name;
        size_t Size;
        mode_t Mode;
    } const files[] = {
        {"empty", 0, 0644}, {"one", 1, 0600}, {"4097", 4097, 0640}, {"big.bin", (1 << 20) + 3, 0755},
        {"with blank 'and' \"quotes\"", 100, 0644},
    };
    std::string list;
    std::vector<std::string> args = {"/usr/bin/scp", "-O", "-p", "-q", "-F", config, "-P",
                                      std::to_string(server.Port())};
    for (FILEDEF const& f : files) {
        Write(up + "/" + f.Name, testutil::RandomBytes(f.Size, static_cast<uint32_t>(f.Size)), f.Mode, 1650000000);
        list += (list.empty() ? "" : "|") + up + "/" + f.Name;
        args.push_back(up + "/" + f.Name);
    }
    args.push_back("127.0.0.1:" + theirs + "/");
    ASSERT_EQ(testutil::RunProgram(args), 0);

    std::string const parm = sshpeer::DeviceParm(server.Port(), config);
    HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
    ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 30000));
    FILETRANSFER& x = s.TransferLayer;
    auto idle = [&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; };

    // Up: into the remote shell's folder.
    ASSERT_EQ(x.Upload(list.c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(run.RunUntil(idle, 120000));
    EXPECT_EQ(x.LastTransferError(), 0);
    EXPECT_EQ(Tree(remote), Tree(theirs));
    EXPECT_EQ(Tree(remote), Tree(up));

    // Down: the folder as a whole through the download dialog, next to
    // scp -O -r.
    plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        CONTROLPARENT p;
        for (plat::ViewRef view : plat::GetSubviews(plat::WindowRootView(r.window)))
            if (plat::GetViewKind(view) == plat::kViewKindContent)
                p.view = view;
        ENTRYFIELD(p, CONTROLID{plat::FourCC("EDIT"), 1}).SetText(remote.c_str());
        ENTRYFIELD(p, CONTROLID{plat::FourCC("EDIT"), 2}).SetText(down.c_str());
        CONTROL(p, CONTROLID{plat::FourCC("CHEC"), 1}).SetControlValue(1);
        PUSHBUTTON(p, CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
        return true;
    });
    ASSERT_EQ(x.Download(nullptr, FILETRANSFER::ID_SCP, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(run.RunUntil(idle, 120000));
    EXPECT_EQ(x.LastTransferError(), 0);
    ASSERT_EQ(testutil::RunProgram({"/usr/bin/scp", "-O", "-p", "-q", "-r", "-F", config, "-P",
                                    std::to_string(server.Port()), "127.0.0.1:" + remote, downTheirs}),
              0);
    EXPECT_EQ(Tree(down), Tree(downTheirs));
    EXPECT_FALSE(Tree(down).empty());
}

// A shell that keeps printing while files are copied: its output never
// gets into a channel's data, and the transfers do not wait for it to
// fall silent.
TEST(DorvixSsh, AChattyShellStaysOutOfTheChannel)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir work;
    std::string const remote = work.file("remote");
    std::string const up = work.file("up");
    std::string const down = work.file("down");
    for (std::string const& f : {remote, up, down})
        mkdir(f.c_str(), 0700);
    sshpeer::SSHD server("ForceCommand cd " + remote +
                         " && exec /bin/sh -c \"${SSH_ORIGINAL_COMMAND:-exec /bin/sh}\"\n");
    ASSERT_TRUE(server.Running());
    server.TrustHostKey();
    std::string const config = server.ClientConfig("plain.cfg", "id_plain");
    std::string const data = testutil::RandomBytes(300000, 7);
    Write(up + "/a.bin", data, 0644, 1650000000);
    Write(remote + "/b.bin", data, 0600, 1650000000);

    std::string const parm = sshpeer::DeviceParm(server.Port(), config);
    HEADLESSSESSION run({.Device = 9, .DeviceParm = parm.c_str(), .Emulation = 18});
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    snprintf(s.Settings.data.DownloadPath, sizeof s.Settings.data.DownloadPath, "%s", down.c_str());
    ASSERT_TRUE(s.CommLayer.Connect("127.0.0.1"));
    ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1; }, 30000));
    // The ticker ends by itself: when its terminal is gone (an echo fails)
    // or after ten minutes at the most, whatever becomes of the "kill".
    std::string const ticker = "n=0; while [ $n -lt 12000 ] && echo tick; do n=$((n+1)); sleep 0.05; done &\r";
    s.CommLayer.WriteData(ticker.c_str(), static_cast<long>(ticker.size()));
    FILETRANSFER& x = s.TransferLayer;
    auto idle = [&] { return x.TransferType() == FILETRANSFER::TYPE_IDLE; };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        run.RunUntil([] { return false; }, 200); // ticks reach the session
        unlink((remote + "/a.bin").c_str());
        unlink((down + "/b.bin").c_str());
        ASSERT_EQ(x.Upload((up + "/a.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr), XFRSTART_STARTED);
        ASSERT_TRUE(run.RunUntil(idle, 120000));
        EXPECT_EQ(x.LastTransferError(), 0);
        EXPECT_TRUE(testutil::ReadFile(remote + "/a.bin") == data) << "the upload differs";
        ASSERT_EQ(x.Download((remote + "/b.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr),
                  XFRSTART_STARTED);
        ASSERT_TRUE(run.RunUntil(idle, 120000));
        EXPECT_EQ(x.LastTransferError(), 0);
        EXPECT_TRUE(testutil::ReadFile(down + "/b.bin") == data) << "the download differs";
    }
    std::string const stop = "kill %1\r";
    s.CommLayer.WriteData(stop.c_str(), static_cast<long>(stop.size()));
    run.RunUntil([] { return false; }, 300); // the kill reaches the shell
}
