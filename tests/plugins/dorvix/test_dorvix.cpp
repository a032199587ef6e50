// SCP end to end: a session on the loopback device whose exec channel runs
// the remote side on this machine, OpenSSH's own scp in its -t/-f mode at
// the far end (or a hostile stand-in named scp, first in PATH).
#include "tests/program/session/sessionfixture.h"

#include "program/session/filetransfer.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

std::string Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::vector<std::string> Listing(std::string const& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Write(std::string const& path, std::string const& data, mode_t mode = 0644, time_t mtime = 0)
{
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
    if (mtime) {
        struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
}

struct stat Stat(std::string const& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

class DorvixTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (char const* log = getenv("QOR_TEST_LOGIT"))
            LOGITARG(log);
        Stage.Add(QOR_DORVIX_SO, "dorvix.so");
        Down = Work.path() + "/down";
        Up = Work.path() + "/up";
        Far = Work.path() + "/far";
        for (std::string const& f : {Down, Up, Far})
            mkdir(f.c_str(), 0700);
        snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s",
                 Down.c_str());
        // The remote side's folder ("pwd" on the exec channel) is the far
        // folder.
        char cwd[4096] = {};
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        Cwd = cwd;
        ASSERT_EQ(chdir(Far.c_str()), 0);
        Path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        ASSERT_TRUE(Open(5, 0, "[5]exec"));
        SESSIONPROFILEDATA& p = S->Prof.data;
        p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate = p.ExistActionNoDate =
            FILETRANSFER::EXIST_NEWNAME;
        p.RenameOld = 0;
        Mask = umask(022);
        umask(Mask);
    }
    void TearDown() override
    {
        setenv("PATH", Path.c_str(), 1);
        if (!Cwd.empty()) {
            EXPECT_EQ(chdir(Cwd.c_str()), 0);
        }
        mode_t const now = umask(Mask);
        EXPECT_EQ(now, Mask) << "the file-creation mask changed";
        SessionTest::TearDown();
    }

    FILETRANSFER& X() { return S->TransferLayer; }
    bool WaitIdle(int ms) { return Pump([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, ms); }
    std::string Command(std::string const& text)
    {
        char answer[256] = {};
        S->CommLayer.HandleDeviceCommand(text.c_str(), answer, sizeof answer, nullptr);
        return answer;
    }
    int Download(std::string const& remote)
    {
        if (X().Download(remote.c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr) != XFRSTART_STARTED)
            return -1;
        EXPECT_TRUE(WaitIdle(60000)) << "the download does not end";
        return X().LastTransferError();
    }
    int Upload(std::string const& list)
    {
        if (X().Upload(list.c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr) != XFRSTART_STARTED)
            return -1;
        EXPECT_TRUE(WaitIdle(60000)) << "the upload does not end";
        return X().LastTransferError();
    }
    // Bytes written into the download folder so far.
    long long Arrived()
    {
        long long n = 0;
        for (std::string const& f : Listing(Down))
            n += Stat(Down + "/" + f).st_size;
        return n;
    }
    // A stand-in for the remote scp, first in PATH: it writes what the
    // far end sends and keeps what it reads in the file "heard".
    void Hostile(std::string const& bytes)
    {
        std::string const bin = Work.path() + "/bin";
        mkdir(bin.c_str(), 0700);
        Write(Work.path() + "/said", bytes);
        Write(bin + "/scp",
              "#!/usr/bin/python3\n"
              "import sys, os\n"
              "out = sys.stdout.buffer\n"
              "out.write(open('" + Work.path() + "/said', 'rb').read()); out.flush()\n"
              "heard = open('" + Work.path() + "/heard', 'wb')\n"
              "import select\n"
              "while select.select([0], [], [], 3)[0]:\n"
              "    b = os.read(0, 4096)\n"
              "    if not b: break\n"
              "    heard.write(b); heard.flush()\n",
              0755);
        setenv("PATH", (bin + ":" + Path).c_str(), 1);
    }

    std::string Down, Up, Far, Cwd, Path;
    mode_t Mask = 022;
};

TEST_F(DorvixTest, FilesOfEverySizeGoBothWaysWithTimesAndModes)
{
    struct FILEDEF {
        std::string Name;
        size_t Size;
        mode_t Mode;
    } const files[] = {
        {"empty", 0, 0644},
        {"one", 1, 0600},
        {"2047", 2047, 0644},
        {"2048", 2048, 0755},
        {"2049", 2049, 0644},
        {"4095", 4095, 0644},
        {"4096", 4096, 0640},
        {"4097", 4097, 0644},
        {"big.bin", (1 << 20) + 3, 0644},
        {"suid", 10, 04755},
    };
    time_t const stamp = 1700000000;
    std::string list;
    for (FILEDEF const& f : files) {
        Write(Up + "/" + f.Name, Random(f.Size, static_cast<uint32_t>(f.Size)), f.Mode, stamp);
        list += (list.empty() ? "" : "|") + Up + "/" + f.Name;
    }
    ASSERT_EQ(Upload(list), 0);
    for (FILEDEF const& f : files) {
        SCOPED_TRACE(f.Name);
        EXPECT_TRUE(testutil::ReadFile(Far + "/" + f.Name) == testutil::ReadFile(Up + "/" + f.Name));
        EXPECT_EQ(Stat(Far + "/" + f.Name).st_mtime, stamp);
        EXPECT_EQ(Stat(Far + "/" + f.Name).st_mode & 07777, f.Mode & 0777) << "set-uid is never sent";
    }
    // Back again, one remote name per transfer; set-uid on the far side
    // does not come down either.
    chmod((Far + "/suid").c_str(), 04755);
    for (FILEDEF const& f : files) {
        SCOPED_TRACE(f.Name);
        ASSERT_EQ(Download(Far + "/" + f.Name), 0);
        EXPECT_TRUE(testutil::ReadFile(Down + "/" + f.Name) == testutil::ReadFile(Up + "/" + f.Name));
        EXPECT_EQ(Stat(Down + "/" + f.Name).st_mtime, stamp);
        EXPECT_EQ(Stat(Down + "/" + f.Name).st_mode & 07777, f.Mode & 0777);
    }
    EXPECT_EQ(Listing(Down).size(), std::size(files)) << "no temporary file stays";
    // A good transfer ends with a carriage return for a fresh prompt.
    EXPECT_NE(Command("SENT").find('\r'), std::string::npos);
}

TEST_F(DorvixTest, NamesThatShellsWouldReadStayNames)
{
    std::string const names[] = {"with blank", "quote\"d", "dollar$HOME", "back`id`tick", "semi;colon",
                                 "it's", "-leading", "gr\xc3\xbc\xc3\x9f" "e"};
    std::vector<std::string> want(std::begin(names), std::end(names));
    std::sort(want.begin(), want.end());
    for (std::string const& n : names) {
        SCOPED_TRACE(n);
        Write(Far + "/" + n, "data of " + n);
        // Relative to the remote folder, as a user types it.
        ASSERT_EQ(Download(n), 0);
        EXPECT_EQ(testutil::ReadFile(Down + "/" + n), "data of " + n);
    }
    EXPECT_EQ(Listing(Down), want);
    // Up again into an empty remote folder (the program's own file list
    // reads "$" in local names, so that one stays down).
    for (std::string const& n : names)
        unlink((Far + "/" + n).c_str());
    std::string list;
    for (std::string const& n : names)
        if (n.find('$') == std::string::npos)
            list += (list.empty() ? "" : "|") + Down + "/" + n;
    ASSERT_EQ(Upload(list), 0);
    want.erase(std::find(want.begin(), want.end(), "dollar$HOME"));
    EXPECT_EQ(Listing(Far), want);
    for (std::string const& n : want)
        EXPECT_EQ(testutil::ReadFile(Far + "/" + n), "data of " + n) << n;
}

TEST_F(DorvixTest, MissingOrUnreadableRemoteFilesFailTheTransfer)
{
    EXPECT_NE(Download(Far + "/missing"), 0);
    if (geteuid() != 0) {
        Write(Far + "/locked", "x", 0);
        EXPECT_NE(Download(Far + "/locked"), 0);
    }
    EXPECT_TRUE(Listing(Down).empty());
    // The next transfer goes on as before.
    Write(Far + "/there", "here");
    EXPECT_EQ(Download(Far + "/there"), 0);
    EXPECT_EQ(testutil::ReadFile(Down + "/there"), "here");
}

// A far end that sends what OpenSSH's own scp refuses: the transfer fails,
// the far end hears why, nothing lands outside (or half inside) the
// download folder.
TEST_F(DorvixTest, AHostileSenderWritesNothingAndHearsWhy)
{
    struct CASE {
        std::string Said;
        std::string Heard; // in what the far end reads; empty: only failure
    } const cases[] = {
        {"C0644 3 ../x\nabc\0", "\x01scp: error: unexpected filename: ../x\n"},
        {"C0644 3 /abs\nabc\0", "\x01scp: error: unexpected filename: /abs\n"},
        {"C0644 3 a/b\nabc\0", "\x01scp: error: unexpected filename: a/b\n"},
        {"D0755 0 ..\nE\n", "\x01scp: error: unexpected filename: ..\n"},
        {"C0644 3 .\nabc\0", "\x01scp: error: unexpected filename: .\n"},
        {"C0644 3 other\nabc\0", "\x01scp: error: unexpected filename: other\n"},
        {"C0644 -5 want\n", "\x01scp: protocol error: size not present\n"},
        {"C0644 73786976294838206464 want\n", "\x01scp: protocol error: size out of range\n"},
        {"C0644 3 " + std::string(3000, 'w') + "\nabc\0", ""},
        {"C0644 3 want\nabcdef\0", ""},
        {"C0644 10 want\nabc", ""},
        {std::string("\x01no newline"), ""},
        {"T1700000000 0 1700000000 0\nC0644 3 want\nab", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Said.substr(0, 40));
        unlink((Work.path() + "/heard").c_str());
        Hostile(c.Said);
        EXPECT_NE(Download(Far + "/want"), 0);
        EXPECT_TRUE(Listing(Down).empty());
        EXPECT_EQ(Listing(Work.path()), (std::vector<std::string>{"Logs", "Options", "bin", "down", "far", "heard",
                                                                  "said", "up"}));
        EXPECT_TRUE(Listing(Far).empty());
        if (!c.Heard.empty()) {
            std::string const heard = testutil::ReadFile(Work.path() + "/heard");
            EXPECT_NE(heard.find(c.Heard), std::string::npos) << heard;
        }
    }
}

TEST_F(DorvixTest, AKilledPeerOrACancelLeavesNoPartialFile)
{
    // Sparse: cheap to send, far more than moves before the stop.
    ASSERT_EQ(truncate((Far + "/big.bin").c_str(), 0), -1);
    Write(Far + "/big.bin", "");
    ASSERT_EQ(truncate((Far + "/big.bin").c_str(), 256LL << 20), 0);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "killed");
        ASSERT_EQ(X().Download((Far + "/big.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr),
                  XFRSTART_STARTED);
        ASSERT_TRUE(Pump([&] { return Arrived() > 100000; }, 30000));
        if (cancel) {
            EXPECT_TRUE(X().CancelAndWait(15000));
        } else {
            pid_t const pid = atoi(Command("EXECPID").c_str());
            ASSERT_GT(pid, 0);
            // The channel's shell and everything it started.
            std::vector<pid_t> all = {pid};
            for (size_t i = 0; i < all.size() && i < 16; ++i) {
                std::string const kids = testutil::ReadFile("/proc/" + std::to_string(all[i]) + "/task/" +
                                                            std::to_string(all[i]) + "/children");
                std::istringstream in(kids);
                for (pid_t k; in >> k;)
                    all.push_back(k);
            }
            for (pid_t p : all)
                kill(p, SIGKILL);
            EXPECT_TRUE(WaitIdle(30000));
        }
        EXPECT_NE(X().LastTransferError(), 0);
        EXPECT_TRUE(Listing(Down).empty());
    }
}

} // namespace
