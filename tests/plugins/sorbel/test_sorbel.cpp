// SEAlink end to end: a session on the loopback device with the sorbel
// module, an independent SEAlink peer in Python at the far end of the line
// (through a relay that spoils the line when asked), golden traces of both
// directions, and two sessions of the program joined at their far ends.
// The protocol's seconds are shortened by the module's test hook.
#include "tests/outside/hestrel/farend.h"
#include "tests/program/session/sessionfixture.h"

#include "program/session/filetransfer.h"
#include "velmot/core/logit.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sessiontest;
using xfertest::FAREND;

extern char** environ;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

struct FILEDEF {
    std::string Name;
    std::string Data;
};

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

void Write(std::string const& path, std::string const& data, time_t mtime)
{
    std::ofstream(path, std::ios::binary) << data;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

time_t MTime(std::string const& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

std::string Hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The output of a program (argument vector, no shell).
std::string Output(std::vector<std::string> const& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class SorbelTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (char const* log = getenv("QOR_TEST_LOGIT"))
            LOGITARG(log);
        Stage.Add(QOR_SORBEL_SO, "sorbel.so");
        Down = Work.path() + "/down";
        Up = Work.path() + "/up";
        Far = Work.path() + "/far";
        for (std::string const& f : {Down, Up, Far})
            mkdir(f.c_str(), 0700);
        snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s",
                 Down.c_str());
        Scripts = std::string(getenv("QOR_TEST_SOURCE_DIR") ? getenv("QOR_TEST_SOURCE_DIR") : "tests") +
                  "/plugins/sorbel";
        SetSecond(100);
        ASSERT_TRUE(Line());
    }
    // A session on a line of its own: what a transfer before left on the
    // old one (retries, an abort) reaches nothing.
    bool Line()
    {
        if (S)
            Close();
        if (!Open())
            return false;
        char answer[64] = {};
        S->CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
        SESSIONPROFILEDATA& p = S->Prof.data;
        p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate = p.ExistActionNoDate =
            FILETRANSFER::EXIST_NEWNAME;
        p.RenameOld = 0;
        return true;
    }
    void TearDown() override
    {
        Peer_.reset();
        if (HasFailure())
            std::cerr << "far end:\n" << testutil::ReadFile(Work.path() + "/farend.err") << "\n";
        unsetenv("QOR_SEALINK_SECOND_MS");
        SessionTest::TearDown();
    }
    void SetSecond(int ms)
    {
        Second = ms;
        setenv("QOR_SEALINK_SECOND_MS", std::to_string(ms).c_str(), 1);
    }

    FILETRANSFER& X() { return S->TransferLayer; }
    bool WaitIdle(int ms) { return Pump([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, ms); }

    // The Python peer at the far end, through the relay when it has
    // options. It is started before the transfer (Launch) and says
    // nothing until the transfer runs (Go): a receiver's first request
    // that came before would go to the terminal, and the time a busy
    // machine takes to start the interpreters must not count against the
    // protocol's time-outs.
    void StartPeer(std::vector<std::string> const& peer, std::vector<std::string> const& relay = {})
    {
        std::vector<std::string> argv;
        if (!relay.empty()) {
            argv = {"python3", Scripts + "/relay.py"};
            argv.insert(argv.end(), relay.begin(), relay.end());
            argv.push_back("--");
        }
        argv.push_back("python3");
        argv.push_back(Scripts + "/sealink_peer.py");
        argv.insert(argv.end(), peer.begin(), peer.end());
        argv.push_back("--second-ms");
        argv.push_back(std::to_string(Second));
        Gate = Work.path() + "/gate" + std::to_string(++Gates);
        argv.push_back("--gate");
        argv.push_back(Gate);
        Pending = argv;
    }
    int PeerWait(int ms) { return Peer_ ? Peer_->Wait(ms) : -99; }
    // Starts the peer and waits until it is ready (bounded).
    void Launch()
    {
        if (Pending.empty())
            return;
        Peer_ = std::make_unique<FAREND>(Pending, Far, dup(Peer));
        Pending.clear();
        EXPECT_TRUE(Peer_->Started());
        std::string const ready = Gate + ".ready";
        struct stat st {};
        EXPECT_TRUE(Pump([&] { return stat(ready.c_str(), &st) == 0 || PeerWait(0) != -1; }, 120000))
            << "the peer does not start";
    }
    // Lets the peer speak.
    void Go()
    {
        if (!Gate.empty())
            std::ofstream(Gate).put('\n');
        Gate.clear();
    }
    // The transfers fail when they stand still for stallMs; a busy machine
    // slows the Python peer down, but it moves.
    int Upload(std::string const& list, char const* options = nullptr, int stallMs = 60000)
    {
        std::string opts = options ? options : "";
        Launch();
        if (X().Upload(list.c_str(), FILETRANSFER::ID_SEALINK, options ? opts.data() : nullptr, 0, nullptr) !=
            XFRSTART_STARTED)
            return -1;
        Go();
        EXPECT_TRUE(WaitTransferMoving({Far}, stallMs)) << "the upload does not end";
        return X().LastTransferError();
    }
    int Download(char const* options = nullptr, int stallMs = 60000)
    {
        std::string opts = options ? options : "";
        Launch();
        if (X().Download(Down.c_str(), FILETRANSFER::ID_SEALINK, options ? opts.data() : nullptr, 0, nullptr) !=
            XFRSTART_STARTED)
            return -1;
        Go();
        EXPECT_TRUE(WaitTransferMoving({Down}, stallMs)) << "the download does not end";
        return X().LastTransferError();
    }
    std::string Lay(std::string const& folder, std::vector<FILEDEF> const& files, time_t mtime = 1700000000)
    {
        std::string list;
        for (FILEDEF const& f : files) {
            Write(folder + "/" + f.Name, f.Data, mtime);
            list += (list.empty() ? "" : "|") + folder + "/" + f.Name;
        }
        return list;
    }
    void ExpectFiles(std::string const& folder, std::vector<FILEDEF> const& files, time_t mtime = 1700000000)
    {
        std::vector<std::string> want;
        for (FILEDEF const& f : files)
            want.push_back(f.Name);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Listing(folder), want);
        for (FILEDEF const& f : files) {
            std::string const got = testutil::ReadFile(folder + "/" + f.Name);
            EXPECT_TRUE(got == f.Data) << f.Name << ": " << got.size() << " of " << f.Data.size() << " bytes";
            if (mtime) {
                EXPECT_EQ(MTime(folder + "/" + f.Name), mtime) << f.Name;
            }
        }
    }
    std::string PeerSays(std::vector<std::string> const& args)
    {
        std::vector<std::string> argv = {"python3", Scripts + "/sealink_peer.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Output(argv);
    }

    std::string Down, Up, Far, Scripts;
    int Second = 100;
    std::unique_ptr<FAREND> Peer_;
    std::vector<std::string> Pending;
    std::string Gate;
    int Gates = 0;
};

std::vector<FILEDEF> Sizes()
{
    std::vector<FILEDEF> files;
    for (size_t n : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(300), size_t(32767),
                     size_t(32768), size_t(32769), size_t(1 << 20)})
        files.push_back({"f" + std::to_string(n) + ".bin", Random(n, static_cast<uint32_t>(n))});
    // An empty file inside the batch, not at its end.
    std::swap(files[0], files[3]);
    return files;
}

} // namespace

TEST_F(SorbelTest, GoldenTracesOfBothDirections)
{
    // Upload: header (length 2C 01 00 00, the stamp, the name, the program,
    // Overdrive), blocks 1-3 with 84 SUB at the end, EOT as number 4, then
    // the end of the batch: an EOT alone.
    SetSecond(250);
    std::string const data = Random(300, 3);
    std::string const file = Lay(Up, {{"golden.txt", data}});
    StartPeer({"receive", Far, "--rx-log", Work.path() + "/rx"});
    ASSERT_EQ(Upload(file), 0);
    EXPECT_EQ(PeerWait(10000), 0);
    std::string const rx = testutil::ReadFile(Work.path() + "/rx");
    EXPECT_EQ(Hex(rx), PeerSays({"expect-upload", file, "--name", "golden.txt"}));
    ASSERT_GE(rx.size(), 3u + 8);
    EXPECT_EQ(rx.substr(3, 4), std::string("\x2c\x01\x00\x00", 4));
    EXPECT_EQ(rx.substr(3 * 133 + 3 + 44, 84), std::string(84, '\x1a'));
    EXPECT_EQ(rx.substr(4 * 133), "\x04\x04");
    ExpectFiles(Far, {{"golden.txt", data}});

    // Download: what our receiver answers, against the peer's expectation
    // (requests for CRC, ACK of the header, ACK 4 of the EOT, then the end
    // of the batch answered 06 01 FE).
    Peer_.reset();
    StartPeer({"send", file, "--rx-log", Work.path() + "/rx2"});
    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(PeerWait(10000), 0);
    EXPECT_EQ(Hex(testutil::ReadFile(Work.path() + "/rx2")), PeerSays({"expect-download", "300"}));
    ExpectFiles(Down, {{"golden.txt", data}});
}

TEST_F(SorbelTest, AbortBytesAndNoPartialFile)
{
    // The receiver cancels: our sender answers with the abort sequence.
    std::string const file = Lay(Up, {{"big.bin", Random(20000, 9)}});
    StartPeer({"receive", Far, "--rx-log", Work.path() + "/rx", "--cancel-at", "5"}, {});
    EXPECT_NE(Upload(file, "[3]o*"), 0);
    PeerWait(10000);
    std::string const rx = testutil::ReadFile(Work.path() + "/rx");
    std::string const abort("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x18\x18\x18\x18\x08\x08\x08\x08");
    ASSERT_GE(rx.size(), 24u);
    EXPECT_EQ(rx.substr(rx.size() - 24), abort);

    // The sender cancels in the middle of a file: nothing is left in the
    // download folder, not even the temporary file.
    Peer_.reset();
    StartPeer({"send", file, "--cancel-at", "20"});
    EXPECT_NE(Download(), 0);
    EXPECT_TRUE(Listing(Down).empty());
}

TEST_F(SorbelTest, BatchesOfEverySizeBothWays)
{
    // The peer checks the megabyte byte by byte in Python: on a busy
    // machine it finishes the file seconds after our sender has put the
    // last block on the line, and the sender waits 60 protocol seconds
    // for the answer to its EOT.
    SetSecond(400);
    std::vector<FILEDEF> const files = Sizes();
    std::string const list = Lay(Up, files);
    StartPeer({"receive", Far});
    ASSERT_EQ(Upload(list), 0);
    EXPECT_EQ(PeerWait(10000), 0);
    ExpectFiles(Far, files);

    Peer_.reset();
    std::vector<std::string> args = {"send"};
    for (FILEDEF const& f : files)
        args.push_back(Far + "/" + f.Name);
    StartPeer(args);
    ASSERT_EQ(Download(), 0);
    EXPECT_EQ(PeerWait(10000), 0);
    ExpectFiles(Down, files);
}

TEST_F(SorbelTest, SpoiledLinesAndScriptedFaults)
{
    struct CASE {
        char const* What;
        bool Upload;
        char const* Options;
        std::vector<std::string> Peer;
        std::vector<std::string> Relay;
        int SecondMs = 200;
    } const cases[] = {
        {"bit flips, drops and doubles both ways, Overdrive", true, nullptr, {},
         {"--seed", "3", "--flip", "0.0004", "--drop", "0.0002", "--dup", "0.0002", "--max-faults", "4"}},
        {"the same with a window of six", true, "[3]o*", {},
         {"--seed", "4", "--flip", "0.0004", "--drop", "0.0002", "--dup", "0.0002", "--max-faults", "4"}},
        {"stop and wait with a delay", true, "[3]f*", {}, {"--delay", "3"}, 1000},
        {"NAK in the middle of a window", true, "[3]o*", {"--nak-block", "4", "--nak-block", "9"}, {}},
        {"checksums only", true, nullptr, {"--checksum"}, {}},
        {"ACKs lost in Overdrive", true, nullptr, {}, {"--dir", "b", "--seed", "5", "--drop", "0.2", "--max-faults", "6"}},
        {"a single CAN on the line", true, "[3]o*", {}, {"--dir", "b", "--can-at", "9"}},
        {"download: flips and drops", false, nullptr, {}, {"--seed", "6", "--flip", "0.0004", "--drop", "0.0002", "--max-faults", "4"}},
        {"download: a duplicate block and an early EOT", false, nullptr, {"--dup-block", "3", "--early-eot"}, {}},
        {"download: stop and wait", false, nullptr, {"--window", "1"}, {"--delay", "2"}, 1000},
        {"download: window without Overdrive, ACKs lost", false, nullptr, {"--overdrive", "0"},
         {"--dir", "a", "--seed", "7", "--drop", "0.05", "--max-faults", "4"}},
        // The receiver's seventh byte is the first of its ACK of a.bin's
        // EOT; it asks for the next file at once.
        {"the EOT's ACK spoiled, the next file asked for at once", true, nullptr, {},
         {"--dir", "b", "--skip", "6", "--flip", "1", "--max-faults", "1"}},
    };
    // The peer and the relay read the line byte by byte: on a busy machine
    // they lag by seconds, which must stay short of the sender's silence
    // limit (30 protocol seconds). The slowest case (ACKs lost behind
    // EOTs, each answered only by the receiver's next request 30 s later)
    // takes some 130 protocol seconds; a transfer fails when it stands
    // still for 600. Stop and wait over a delayed line waits for an answer
    // to every block, each a chance for that lag: those cases keep the real
    // second, as they need no time-out to pass.
    int round = 0;
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.What);
        SetSecond(c.SecondMs);
        int const limit = 600 * Second;
        if (round > 0) {
            ASSERT_TRUE(Line());
        }
        ++round;
        std::string const here = Work.path() + "/r" + std::to_string(round);
        std::string const up = here + "-up", far = here + "-far", down = here + "-down";
        for (std::string const& f : {up, far, down})
            mkdir(f.c_str(), 0700);
        std::vector<FILEDEF> const files = {{"a.bin", Random(3000, round)}, {"b.bin", Random(129, round + 50)}};
        std::string const list = Lay(c.Upload ? up : far, files);
        std::vector<std::string> peer;
        if (c.Upload) {
            peer = {"receive", far};
        } else {
            peer = {"send"};
            for (FILEDEF const& f : files)
                peer.push_back(far + "/" + f.Name);
        }
        peer.insert(peer.end(), c.Peer.begin(), c.Peer.end());
        StartPeer(peer, c.Relay);
        if (c.Upload) {
            EXPECT_EQ(Upload(list, c.Options, limit), 0);
        } else {
            snprintf(ProgramSettings().data.DownloadPath, sizeof ProgramSettings().data.DownloadPath, "%s",
                     down.c_str());
            std::string opts = c.Options ? c.Options : "";
            Launch();
            ASSERT_EQ(X().Download(down.c_str(), FILETRANSFER::ID_SEALINK, c.Options ? opts.data() : nullptr, 0,
                                   nullptr),
                      XFRSTART_STARTED);
            Go();
            EXPECT_TRUE(WaitTransferMoving({down}, limit));
            EXPECT_EQ(X().LastTransferError(), 0);
        }
        EXPECT_EQ(PeerWait(10000), 0);
        ExpectFiles(c.Upload ? far : down, files);
        Peer_.reset();
    }
}

// A header name that leads out of the download folder, names a folder or
// holds control characters fails the transfer with the reason in the
// window; the sender hears the abort (it ends at once, the batch's other
// files with it) and nothing lands anywhere. Plain names keep their case.
TEST_F(SorbelTest, HostileNamesFailWithTheReasonAndPlainOnesKeepTheirCase)
{
    std::string const data = "payload";
    Lay(Far, {{"x", data}, {"UPPER.TXT", data}, {"Mixed.txt", data}});
    struct {
        std::string Name;
        std::string Reason;
    } const cases[] = {
        {"../x", "leads out"},
        {"/etc/x", "absolute path"},
        {"..\\..\\x", "leads out"},
        {"a/x", "holds a folder"},
        {"x\x01y", "control characters"},
        {"x\x1b[2J", "control characters"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Name));
        ASSERT_TRUE(Line());
        std::vector<std::string> const before = Listing(Work.path());
        StartPeer({"send", Far + "/x", Far + "/UPPER.TXT", "--name", c.Name});
        EXPECT_NE(Download(), 0);
        std::vector<std::string> const lines = X().TransferMessages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](std::string const& l) { return l.find(c.Reason) != std::string::npos; }))
            << testing::PrintToString(lines);
        EXPECT_NE(PeerWait(10000), -1) << "the sender goes on";
        EXPECT_TRUE(Listing(Down).empty());
        std::vector<std::string> after = Listing(Work.path());
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](std::string const& n) { return n == "farend.err" || n.rfind("gate", 0) == 0; }),
                    after.end());
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
            << testing::PrintToString(after);
        Peer_.reset();
    }

    ASSERT_TRUE(Line());
    StartPeer({"send", Far + "/UPPER.TXT", Far + "/Mixed.txt"});
    std::string const second = Work.path() + "/second";
    mkdir(second.c_str(), 0700);
    Launch();
    ASSERT_EQ(X().Download(second.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr), XFRSTART_STARTED);
    Go();
    EXPECT_TRUE(WaitIdle(60000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(Listing(second), (std::vector<std::string>{"Mixed.txt", "UPPER.TXT"}));
}

TEST_F(SorbelTest, SilentPeerFailsWithinTheBound)
{
    // 60 protocol seconds of 20 ms each (no request came at all), plus the
    // pauses after a failure.
    SetSecond(20);
    std::string const file = Lay(Up, {{"a.bin", Random(1000, 1)}});
    // The bounds count from the transfer's start, not the peer's.
    StartPeer({"receive", Far, "--silent"});
    Launch();
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Upload(file, nullptr, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

    // A receiver whose sender never speaks gives up too.
    Peer_.reset();
    StartPeer({"receive", Far, "--silent"});
    Launch();
    start = std::chrono::steady_clock::now();
    EXPECT_NE(Download(nullptr, 60000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(Listing(Down).empty());
}

TEST_F(SorbelTest, TwoSessionsJoinedAtTheirFarEnds)
{
    // A second session on its own loopback device; a relay joins the two
    // far ends and spoils the line a little. One sends, the other
    // receives: the same files with the same times come out.
    auto* other = new TESTSESSION(Host, ProgramSettings(), Parent->GetClientParent(), RECT{0, 0, 800, 480},
                                  SESSION::OPTION_HEADLESS);
    SESSIONPROFILEDATA& p = other->Prof.data;
    p.ActiveDevice = 5;
    p.ActiveEmulation = 0;
    p.Dynamic = 0;
    other->SetBackgroundTab(false);
    other->TermInit();
    other->TermInit2(nullptr, nullptr);
    other->RemakeAll();
    char answer[64] = {};
    other->CommLayer.HandleDeviceCommand("LOOPBACK FD", answer, sizeof answer, nullptr);
    int const otherPeer = atoi(answer);
    ASSERT_GE(otherPeer, 0);
    other->CommLayer.HandleDeviceCommand("WIRE 1", answer, sizeof answer, nullptr);
    p.ExistActionOldDate = p.ExistActionSameDate = p.ExistActionNewerDate = p.ExistActionNoDate =
        FILETRANSFER::EXIST_NEWNAME;

    int const a = dup(Peer), b = dup(otherPeer);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, a, 0);
    posix_spawn_file_actions_adddup2(&fa, a, 1);
    posix_spawn_file_actions_adddup2(&fa, b, 3);
    std::string const err = Work.path() + "/farend.err";
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string const spoiled = Work.path() + "/spoiled.txt";
    std::vector<std::string> argv = {"python3", Scripts + "/relay.py", "--fd", "3", "--seed", "11", "--flip", "0.0002",
                                     "--drop", "0.0001", "--max-faults", "3", "--limit", "120", "--count", spoiled};
    std::vector<char*> args;
    for (std::string const& s : argv)
        args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    pid_t relay = -1;
    ASSERT_EQ(posix_spawnp(&relay, "python3", &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(a);
    close(b);

    std::vector<FILEDEF> const files = {{"one.txt", Random(300, 1)},
                                        {"empty.dat", ""},
                                        {"wrap.bin", Random(32769, 2)},
                                        {"UPPER.TXT", Random(129, 3)}};
    std::string const list = Lay(Up, files, 1690000000);
    std::string const into = Work.path() + "/into";
    mkdir(into.c_str(), 0700);
    ASSERT_EQ(other->TransferLayer.Download(into.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr),
              XFRSTART_STARTED);
    ASSERT_EQ(X().Upload(list.c_str(), FILETRANSFER::ID_SEALINK, nullptr, 0, nullptr), XFRSTART_STARTED);
    EXPECT_TRUE(Pump([&] {
        return X().TransferType() == FILETRANSFER::TYPE_IDLE &&
               other->TransferLayer.TransferType() == FILETRANSFER::TYPE_IDLE;
    }, 120000));
    EXPECT_EQ(X().LastTransferError(), 0);
    EXPECT_EQ(other->TransferLayer.LastTransferError(), 0);
    ExpectFiles(into, files, 1690000000);

    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
    if (HasFailure())
        std::cerr << "What the line spoilt:\n" << testutil::ReadFile(spoiled);
    SESSION::Retire(other);
    Spin(30);
}
