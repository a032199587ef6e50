// SCP end to end: a session on the loopback device whose exec channel runs
// the remote side on this machine, OpenSSH's own scp in its -t/-f mode at
// the far end (or a hostile stand-in named scp, first in PATH).
#include "tests/program/session/sessionfixture.h"

#include "platform/events/modal.h"
#include "program/session/filetransfer.h"
#include "velmot/core/logit.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace sessiontest;
using testutil::Listing;
using testutil::Tree;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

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
        // The transfer's own log, shown when a transfer does not end; beside
        // the work folder, whose listing the cases check.
        char const* log = getenv("QOR_TEST_LOGIT");
        Log = log ? "" : Work.path() + ".logit";
        LOGITARG(log ? log : ("/LOGIT:" + Log).c_str());
        Stage.Add(QOR_DORVIX_SO, "dorvix.so");
        std::string const nibs = Stage.PlugIns() + "/dorvix/nibs";
        mkdir((Stage.PlugIns() + "/dorvix").c_str(), 0700);
        mkdir(nibs.c_str(), 0700);
        std::ofstream(nibs + "/scp.json") << testutil::ReadFile(QOR_DORVIX_NIBS);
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
        // ... as "pwd" shows it: with any link on the way resolved.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        Far = cwd;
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
        LOGITARG("/LOGITCLOSE");
        if (!Log.empty())
            unlink(Log.c_str());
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
    // The end of the transfer's log: what the transfer and the device did
    // last.
    std::string LogTail() const
    {
        if (Log.empty())
            return "(logged elsewhere)";
        LogitFlush();
        std::string const text = testutil::ReadFile(Log);
        size_t const keep = 6000;
        return "\n--- the end of the log:\n" + (text.size() > keep ? text.substr(text.size() - keep) : text);
    }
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
        EXPECT_TRUE(WaitTransferMoving({Down})) << "the download does not end" << LogTail();
        return X().LastTransferError();
    }
    int Upload(std::string const& list)
    {
        if (X().Upload(list.c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr) != XFRSTART_STARTED)
            return -1;
        EXPECT_TRUE(WaitTransferMoving({Far})) << "the upload does not end" << LogTail();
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
    // far end sends and keeps what it reads in the file "heard". It leaves
    // as OpenSSH's scp would: at the end of its input, once it heard an
    // error line, or once every record and file it sent was acknowledged.
    // A sender that stalls (the stream stops short of what it announced)
    // leaves once it heard stalled acknowledgements, the most the far end
    // gives before it waits for the rest. Ten seconds of silence end it in
    // any case.
    void Hostile(std::string const& bytes, int stalled = -1)
    {
        std::string const bin = Work.path() + "/bin";
        mkdir(bin.c_str(), 0700);
        Write(Work.path() + "/said", bytes);
        Write(bin + "/scp",
              "#!/usr/bin/python3\n"
              "import os, re, select, sys\n"
              "said = open('" + Work.path() + "/said', 'rb').read()\n"
              "def acks(s):\n"
              "    # one when the sink starts, one per record, one per file's\n"
              "    # data; None for a stream no sink takes whole\n"
              "    n, i = 1, 0\n"
              "    while i < len(s):\n"
              "        j = s.find(b'\\n', i)\n"
              "        if j < 0 or s[i:i + 1] not in (b'C', b'D', b'E', b'T'):\n"
              "            return None\n"
              "        record, i, n = s[i:j], j + 1, n + 1\n"
              "        if record[:1] == b'C':\n"
              "            try:\n"
              "                size = int(record.split(b' ')[1])\n"
              "            except (IndexError, ValueError):\n"
              "                return None\n"
              "            if size < 0 or s[i + size:i + size + 1] != b'\\0':\n"
              "                return None\n"
              "            i, n = i + size + 1, n + 1\n"
              "    return n\n"
              "want = " + (stalled >= 0 ? std::to_string(stalled) : std::string("acks(said)")) + "\n"
              "out = sys.stdout.buffer\n"
              "out.write(said); out.flush()\n"
              "heard = open('" + Work.path() + "/heard', 'wb')\n"
              "got = b''\n"
              "while select.select([0], [], [], 10)[0]:\n"
              "    b = os.read(0, 4096)\n"
              "    if not b:\n"
              "        break\n"
              "    heard.write(b); heard.flush()\n"
              "    got += b\n"
              "    if re.search(b'[\\x01\\x02][^\\n]*\\n', got):\n"
              "        break\n"
              "    if want is not None and got.count(b'\\0') >= want:\n"
              "        break\n",
              0755);
        setenv("PATH", (bin + ":" + Path).c_str(), 1);
    }

    std::string Down, Up, Far, Cwd, Path, Log;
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
        Write(Up + "/" + f.Name, testutil::RandomBytes(f.Size, static_cast<uint32_t>(f.Size)), f.Mode, stamp);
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

// A checksum of a whole file (position-dependent, fast enough for some
// GiB); 0 when it cannot be read.
uint64_t Checksum(std::string const& path)
{
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<uint64_t> words(1 << 17);
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    size_t const room = words.size() * sizeof words[0];
    uint64_t h = 1469598103934665603ull;
    for (bool end = false; !end;) {
        size_t got = 0;
        while (got < room) {
            ssize_t const n = read(fd, bytes + got, room - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                end = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        size_t const whole = got / 8;
        for (size_t i = 0; i < whole; ++i)
            h = (h ^ words[i]) * 1099511628211ull;
        for (size_t i = whole * 8; i < got; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
        h ^= got;
    }
    close(fd);
    return h;
}

// Sizes past 32 bits on a sparse file of 4 GiB + 1 with marks at its start
// and across the 4 GiB line. Each way one side writes the whole file (holes
// come out as data), some GiB through the exec channel's pipes: minutes on a
// busy machine, so each way is a case of its own and the waits follow the
// transfer's progress.
class DorvixBigTest : public DorvixTest {
protected:
    static constexpr off_t kSize = (off_t{1} << 32) + 1;
    void SetUp() override
    {
        DorvixTest::SetUp();
        // A disk with less room than the file and a margin would fail the
        // case for its own sake.
        struct statvfs room {};
        if (statvfs(Work.path().c_str(), &room) == 0 &&
            static_cast<uint64_t>(room.f_bavail) * room.f_frsize < (uint64_t{6} << 30))
            GTEST_SKIP() << "less than 6 GiB free beside " << Work.path();
    }
    static void Sparse(std::string const& path)
    {
        int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, "head", 4, 0), 4);
        EXPECT_EQ(pwrite(fd, "ab", 2, kSize - 2), 2);
        close(fd);
    }
    static std::string At(std::string const& path, off_t offset, size_t n)
    {
        std::string got(n, '\0');
        int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t const r = fd >= 0 ? pread(fd, got.data(), n, offset) : -1;
        if (fd >= 0)
            close(fd);
        got.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return got;
    }
};

// Down: OpenSSH's scp -f reads the holes fast; what arrives is checked and
// deleted at once.
TEST_F(DorvixBigTest, FilesPast4GiBDown)
{
    Sparse(Far + "/big");
    EXPECT_EQ(Download(Far + "/big"), 0);
    struct stat const st = Stat(Down + "/big");
    std::string const marks = At(Down + "/big", 0, 4) + At(Down + "/big", kSize - 3, 3);
    unlink((Down + "/big").c_str());
    unlink((Far + "/big").c_str());
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(marks, std::string("head\0ab", 7));
    EXPECT_EQ(Listing(Down), std::vector<std::string>{}) << "no temporary file stays";
}

// Up: the record a stand-in scp -t hears carries the whole size (it refuses
// the file), then the whole file goes to OpenSSH's scp -t: same size, same
// checksum.
TEST_F(DorvixBigTest, FilesPast4GiBUp)
{
    Sparse(Up + "/big");
    Hostile(std::string(1, '\0') + std::string(1, '\0') + "\x01scp: big: refused\n");
    EXPECT_NE(Upload(Up + "/big"), 0);
    unlink((Up + "/big").c_str());
    std::string const heard = testutil::ReadFile(Work.path() + "/heard");
    EXPECT_NE(heard.find("C0644 4294967297 big\n"), std::string::npos) << heard.substr(0, 200);

    setenv("PATH", Path.c_str(), 1);
    Sparse(Up + "/big");
    uint64_t const sum = Checksum(Up + "/big");
    int const error = Upload(Up + "/big");
    struct stat const far = Stat(Far + "/big");
    uint64_t const farSum = Checksum(Far + "/big");
    unlink((Far + "/big").c_str());
    unlink((Up + "/big").c_str());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(far.st_size, kSize);
    EXPECT_EQ(farSum, sum) << "the far copy differs";
}

// The content view of a dialog window, where its controls live.
CONTROLPARENT Controls(plat::WindowRef window)
{
    for (plat::ViewRef view : plat::GetSubviews(plat::WindowRootView(window)))
        if (plat::GetViewKind(view) == plat::kViewKindContent)
            return CONTROLPARENT{view};
    return {};
}

CONTROLID const kRemote{plat::FourCC("EDIT"), 1};
CONTROLID const kLocal{plat::FourCC("EDIT"), 2};
CONTROLID const kRecursive{plat::FourCC("CHEC"), 1};

// Without a remote name the download asks for it: the dialog shows what it
// will run, takes a whole folder with the recursive box and is refused an
// output folder that does not exist.
TEST_F(DorvixTest, TheDownloadDialogFetchesFilesAndWholeFolders)
{
    std::string const tree = Far + "/my tree";
    for (std::string const& f : {tree, tree + "/sub", tree + "/sub/deeper", tree + "/empty"})
        mkdir(f.c_str(), 0755);
    chmod((tree + "/sub").c_str(), 0750);
    Write(tree + "/a.txt", "alpha", 0644, 1600000000);
    Write(tree + "/sub/b.bin", testutil::RandomBytes(5000, 7), 0600, 1600000100);
    Write(tree + "/sub/deeper/c", "", 0755, 1600000200);
    Write(tree + "/sub/deeper/d", testutil::RandomBytes(70000, 8), 0644, 1600000300);
    struct timespec const ts[2] = {{1600000400, 0}, {1600000400, 0}};
    for (std::string const& f : {tree + "/sub/deeper", tree + "/sub", tree + "/empty", tree})
        utimensat(AT_FDCWD, f.c_str(), ts, 0);
    std::string const into = Work.path() + "/into";
    mkdir(into.c_str(), 0700);

    struct CASE {
        std::string Typed;
        bool Recursive;
        bool Ok;
        std::string Caption, Preview;
    } const cases[] = {
        {"my tree/a.txt", false, true, "Source file:\n",
         "scp    \"remotehost:" + Far + "/my tree/a.txt\"  \"(local)\""},
        {"my tree", true, true, "Source folder:\n", "scp  -r     \"remotehost:" + Far + "/my tree\"  \"(local)\""},
        {"my tree", true, false, "Source folder:\n", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Typed);
        std::string shown, caption, preview, preset;
        bool okWithout = true, okWith = false;
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = Controls(r.window);
            preset = CONTROL(p, kRemote).GetText().Buf();
            shown = CONTROL(p, CONTROLID{plat::FourCC("TEXT"), 3}).GetText().Buf();
            ENTRYFIELD(p, kLocal).SetText((Work.path() + "/nowhere").c_str());
            okWithout = CONTROL(p, CONTROLID{plat::FourCC("OKAY"), 0}).IsEnabled();
            ENTRYFIELD(p, kLocal).SetText(into.c_str());
            okWith = CONTROL(p, CONTROLID{plat::FourCC("OKAY"), 0}).IsEnabled();
            ENTRYFIELD(p, kRemote).SetText(c.Typed.c_str());
            CONTROL(p, kRecursive).SetControlValue(c.Recursive ? 1 : 0);
            caption = CONTROL(p, CONTROLID{plat::FourCC("TEXT"), 4}).GetText().Buf();
            preview = CONTROL(p, CONTROLID{plat::FourCC("TEXT"), 3}).GetText().Buf();
            PUSHBUTTON(p, c.Ok ? CONTROLID{plat::FourCC("OKAY"), 0} : CONTROLID{plat::FourCC("BACK"), 0})
                .SimulateHit(plat::kControlPartButton);
            return true;
        });
        int const started = X().Download(nullptr, FILETRANSFER::ID_SCP, nullptr, 0, nullptr);
        // The remote folder comes first; the preview shows it at once.
        EXPECT_EQ(preset, Far + "/");
        EXPECT_EQ(shown, "scp    \"remotehost:" + Far + "/\"  \"(local)\"");
        EXPECT_FALSE(okWithout) << "OK needs an existing local folder";
        EXPECT_TRUE(okWith);
        EXPECT_EQ(caption.substr(0, c.Caption.size()), c.Caption);
        EXPECT_GT(caption.size(), c.Caption.size()) << "the caption's second line stays";
        if (!c.Ok) {
            EXPECT_NE(started, XFRSTART_STARTED);
            continue;
        }
        EXPECT_EQ(preview, c.Preview);
        ASSERT_EQ(started, XFRSTART_STARTED);
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_EQ(X().LastTransferError(), 0);
        // The chosen folder becomes the download folder.
        EXPECT_STREQ(X().DownloadFolder(), into.c_str());
    }
    EXPECT_EQ(testutil::ReadFile(into + "/a.txt"), "alpha");
    EXPECT_EQ(Stat(into + "/a.txt").st_mtime, 1600000000);
    std::vector<std::string> want = Tree(tree);
    EXPECT_EQ(Tree(into + "/my tree"), want);
    EXPECT_EQ(Listing(into), (std::vector<std::string>{"a.txt", "my tree"}));
}

// The dialog's "..." button asks the main window for a folder, which lands
// in the local folder's field; a cancelled choice leaves the field alone.
TEST_F(DorvixTest, TheFolderButtonAsksTheMainWindow)
{
    std::string const chosen = Work.path() + "/chosen";
    mkdir(chosen.c_str(), 0700);
    struct {
        std::deque<std::string> picks;
        std::string field;
    } const cases[] = {
        {{chosen}, chosen},
        {{}, Down},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.field);
        Host.Picks = c.picks;
        Host.Take();
        std::string field;
        bool ok = false;
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = Controls(r.window);
            PUSHBUTTON(p, CONTROLID{plat::FourCC("PUSH"), 1}).SimulateHit(plat::kControlPartButton);
            field = CONTROL(p, kLocal).GetText().Buf();
            ok = CONTROL(p, CONTROLID{plat::FourCC("OKAY"), 0}).IsEnabled();
            PUSHBUTTON(p, CONTROLID{plat::FourCC("BACK"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        EXPECT_NE(X().Download(nullptr, FILETRANSFER::ID_SCP, nullptr, 0, nullptr), XFRSTART_STARTED);
        EXPECT_EQ(Host.Take("folder "), std::vector<std::string>{"folder " + Down});
        EXPECT_EQ(field, c.field);
        EXPECT_TRUE(ok);
    }
}

TEST_F(DorvixTest, NamesThatShellsWouldReadStayNames)
{
    std::string const names[] = {"with blank", "quote\"d", "dollar$HOME", "back`id`tick", "semi;colon",
                                 "it's", "-leading", "gr\xc3\xbc\xc3\x9f" "e", "plus+a^caret{1}.txt",
                                 "[bracket](paren).dat"};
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
    // Up again into an empty remote folder: each given name is the file of
    // that name, whatever it holds, never a pattern.
    for (std::string const& n : names)
        unlink((Far + "/" + n).c_str());
    std::string list;
    for (std::string const& n : names)
        list += (list.empty() ? "" : "|") + Down + "/" + n;
    ASSERT_EQ(Upload(list), 0);
    EXPECT_EQ(Listing(Far), want);
    for (std::string const& n : want)
        EXPECT_EQ(testutil::ReadFile(Far + "/" + n), "data of " + n) << n;
}

// On a device that cannot tell when the line is quiet (the line counts as
// clear after half a second without data) as well.
TEST_F(DorvixTest, MissingOrUnreadableRemoteFilesFailTheTransfer)
{
    ASSERT_EQ(Command("QUIET 0"), "OK");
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
        int Stalled = -1;  // a stalled sender: the acknowledgements it hears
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
        {"C0644 3 want\nabcdef\0", "", 2},
        {"C0644 10 want\nabc", "", 2},
        {std::string("\x01no newline"), "", 1},
        {"T1700000000 0 1700000000 0\nC0644 3 want\nab", "", 3},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Said.substr(0, 40));
        unlink((Work.path() + "/heard").c_str());
        Hostile(c.Said, c.Stalled);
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

// A tab closed while a download runs ends the transfer, and nothing the
// transfer's end leaves for the main loop reaches the session once it
// went (the sanitizer build sees a late use).
TEST_F(DorvixTest, ASessionClosedDuringATransferEndsIt)
{
    Write(Far + "/big.bin", "");
    ASSERT_EQ(truncate((Far + "/big.bin").c_str(), 256LL << 20), 0);
    ASSERT_EQ(X().Download((Far + "/big.bin").c_str(), FILETRANSFER::ID_SCP, nullptr, 0, nullptr), XFRSTART_STARTED);
    ASSERT_TRUE(Pump([&] { return Arrived() > 100000; }, 30000));
    Close();
    Spin(2000);
    EXPECT_TRUE(Listing(Down).empty()) << "no partial file stays";
}

// An upload reports success only when every file went: a given name with
// no file fails the transfer (the window names it), the others still go;
// a mask takes the files it matches.
TEST_F(DorvixTest, AnUploadFailsWhenAFileIsMissing)
{
    Write(Up + "/one.txt", "one");
    Write(Up + "/two.txt", "two");
    EXPECT_NE(Upload(Up + "/one.txt|" + Up + "/missing$.txt"), 0);
    std::vector<std::string> const lines = X().TransferMessages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](std::string const& l) { return l.find("missing$.txt") != std::string::npos; }))
        << testing::PrintToString(lines);
    EXPECT_EQ(Listing(Far), std::vector<std::string>{"one.txt"});
    unlink((Far + "/one.txt").c_str());
    // The next transfer owes nothing to that one.
    Write(Far + "/three.txt", "three");
    EXPECT_EQ(Download(Far + "/three.txt"), 0);
    unlink((Far + "/three.txt").c_str());
    ASSERT_EQ(Upload(Up + "/*.txt"), 0);
    EXPECT_EQ(Listing(Far), (std::vector<std::string>{"one.txt", "two.txt"}));
}

// The mode a file or folder gets is the sender's less the file-creation
// mask, without set-user-id, set-group-id or sticky bit (as OpenSSH's
// scp -t gives it).
TEST_F(DorvixTest, ReceivedModesFollowTheCreationMask)
{
    struct CASE {
        mode_t Mask;
        std::string Said;
        mode_t Mode;
    } const cases[] = {
        {022, "C0777", 0755}, {022, "C4777", 0755}, {022, "C2775", 0755}, {022, "C1777", 0755},
        {022, "C0600", 0600}, {077, "C0777", 0700}, {077, "C0644", 0600}, {002, "C6777", 0775},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Said + " under " + std::to_string(c.Mask));
        Hostile(c.Said + " 3 want\nabc" + std::string(1, '\0'));
        umask(c.Mask);
        int const error = Download(Far + "/want");
        umask(Mask);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(testutil::ReadFile(Down + "/want"), "abc");
        EXPECT_EQ(Stat(Down + "/want").st_mode & 07777, c.Mode);
        unlink((Down + "/want").c_str());
    }
}

// A whole folder from a sender that names what its scp never would, or
// into a download folder where a link stands at a folder's name: the
// transfer fails, and nothing lands outside the download folder or through
// the link. A folder's mode follows the creation mask too.
TEST_F(DorvixTest, AHostileFolderWritesNothingOutside)
{
    std::string const elsewhere = Work.path() + "/elsewhere";
    mkdir(elsewhere.c_str(), 0700);
    auto fetchFolder = [&](std::string const& remote) {
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = Controls(r.window);
            ENTRYFIELD(p, kLocal).SetText(Down.c_str());
            ENTRYFIELD(p, kRemote).SetText(remote.c_str());
            CONTROL(p, kRecursive).SetControlValue(1);
            PUSHBUTTON(p, CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        if (X().Download(nullptr, FILETRANSFER::ID_SCP, nullptr, 0, nullptr) != XFRSTART_STARTED)
            return -1;
        EXPECT_TRUE(WaitTransferMoving({Down})) << "the download does not end" << LogTail();
        return X().LastTransferError();
    };
    std::string const nul(1, '\0');
    struct CASE {
        std::string Said;
        std::string Link; // a link to elsewhere at this name below the download folder ("": none)
    } const cases[] = {
        {"D0755 0 tree\nC0644 3 ../x\nabc" + nul + "E\n", ""},
        {"D0755 0 tree\nC0644 3 /tmp/x\nabc" + nul + "E\n", ""},
        {"D0755 0 tree\nD0755 0 ..\nC0644 3 x\nabc" + nul + "E\nE\n", ""},
        {"D0755 0 tree\nC0644 3 ctl\x01x\nabc" + nul + "E\n", ""},
        {"D0755 0 tree\nD0755 0 sub\x1b[2J\nE\nE\n", ""},
        {"D0755 0 tree\nC0644 3 x\nabc" + nul + "E\n", "tree"},
        {"D0755 0 tree\nD0755 0 sub\nC0644 3 x\nabc" + nul + "E\nE\n", "tree/sub"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Said.substr(0, 40)) + " link " + c.Link);
        if (!c.Link.empty()) {
            if (c.Link == "tree/sub")
                mkdir((Down + "/tree").c_str(), 0700);
            ASSERT_EQ(symlink(elsewhere.c_str(), (Down + "/" + c.Link).c_str()), 0);
        }
        Hostile(c.Said);
        EXPECT_NE(fetchFolder("tree"), 0);
        EXPECT_TRUE(Listing(elsewhere).empty()) << "written through a link";
        std::vector<std::string> const tree = Tree(Down);
        EXPECT_TRUE(std::all_of(tree.begin(), tree.end(),
                                [&](std::string const& l) {
                                    return (l.size() > 7 && l.substr(l.size() - 7) == " folder") ||
                                           l.rfind("/" + c.Link + " ", 0) == 0;
                                }))
            << "a file in the download folder: " << testing::PrintToString(tree);
        EXPECT_EQ(Listing(Work.path()), (std::vector<std::string>{"Logs", "Options", "bin", "down", "elsewhere", "far",
                                                                  "heard", "said", "up"}));
        unlink((Down + "/" + c.Link).c_str());
        rmdir((Down + "/tree").c_str());
    }
    // A good folder: its mode and its file's less the mask.
    Hostile("D0777 0 tree\nC0777 3 f\nabc" + nul + "E\n");
    EXPECT_EQ(fetchFolder("tree"), 0);
    EXPECT_EQ(testutil::ReadFile(Down + "/tree/f"), "abc");
    EXPECT_EQ(Stat(Down + "/tree").st_mode & 07777, 0777 & ~Mask);
    EXPECT_EQ(Stat(Down + "/tree/f").st_mode & 07777, 0777 & ~Mask);
}

} // namespace
