// The transfer frame under a small protocol of the test's own, between a
// host that records each progress event with the thread it came from and a
// communication layer the test feeds byte by byte: the order of a
// transfer's events, the cancel handshake and readline's waiting.
#include "plugins/xfr/transferframe.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/qorpublic.h"
#include "tests/support/stublayer.h"
#include "velmot/gui/wincontrols.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The communication layer: WaitChar answers the scripted bytes in turn
// (COMM_NOCHAR once they are used up) at once, and records the time-out
// each call asked for; what the protocol writes is kept write by write.
class FAKECOMM final : public NULLCOMM {
public:
    std::deque<int> Incoming;
    std::vector<int> Waits;
    std::vector<std::string> Writes;
    std::function<void()> OnWait; // runs inside each WaitChar

    int WaitChar(int timeout_ms) override
    {
        Waits.push_back(timeout_ms);
        if (OnWait)
            OnWait();
        if (Incoming.empty())
            return COMM_NOCHAR;
        int const c = Incoming.front();
        Incoming.pop_front();
        return c;
    }
    void WriteData(char const* data, long len) override { Writes.emplace_back(data, static_cast<size_t>(len)); }

    int PrepareForFileTransfer(signed char) override { return 1; }
    int CleanupAfterFileTransfer(signed char) override { return 1; }
    int QueryNumAvail() override { return static_cast<int>(Incoming.size()); }
    void WriteChar(char c) override { Writes.emplace_back(1, c); }
};

// The host: each progress event and message line becomes a line of Events,
// "<thread> <event> <value>" with thread "main" or "xfer" (a registered
// flag's address shows as "flag"); PIPWIN_FINISHED wakes the test.
class FAKEHOST final : public STUBLAYER<FILETRANSFERAPI> {
public:
    explicit FAKEHOST(std::thread::id main) : Main(main) {}

    intptr_t TransferWin(int type, unsigned long long value) override
    {
        std::string shown = std::to_string(value);
        if (type == PIPWIN_CANCELFLAG && value) {
            Flag = reinterpret_cast<XFRFLAG*>(static_cast<uintptr_t>(value));
            shown = "flag";
        }
        if (type == PIPWIN_OPENWIN)
            shown = reinterpret_cast<char const*>(static_cast<uintptr_t>(value));
        Add(std::to_string(type) + " " + shown);
        if (type == PIPWIN_FINISHED) {
            std::lock_guard<std::mutex> hold(Lock);
            Finished = true;
            Cond.notify_all();
        }
        return type == PIPWIN_OPENWIN ? 0x1234 : 0;
    }
    int printf_to_window(char const* format, va_list args) override
    {
        char line[300];
        vsnprintf(line, sizeof line, format, args);
        std::string text = line;
        // The kind of line (ESC 'e' or ESC 'R') is shown as "e:" or "R:".
        if (text.size() >= 2 && text[0] == '\x1b')
            text = text.substr(1, 1) + ":" + text.substr(2);
        Add("msg " + text);
        return 0;
    }
    // Waits (bounded) for PIPWIN_FINISHED.
    bool WaitFinished()
    {
        std::unique_lock<std::mutex> hold(Lock);
        return Cond.wait_for(hold, std::chrono::seconds(20), [this] { return Finished; });
    }
    // Forgets what was recorded (the next transfer).
    void Reset()
    {
        std::lock_guard<std::mutex> hold(Lock);
        Lines.clear();
        Finished = false;
        Flag = nullptr;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return Lines;
    }

    XFRFLAG* Flag = nullptr;

    void logdebugbyte(char const*, char, char) override {}
    void logdebugstring(char const*, char const*) override {}
    void logdebugstring2(char const*, char const*, int) override {}
    int SetProtocol(int, signed char) override { return 1; }
    int Upload(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int Download(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int TransferTimerTick() override { return 0; }
    int CancelZmodem(signed char) override { return 0; }
    int OnEndTransfer(signed char, int) override { return 0; }
    int CheckPath(char*, unsigned long, int*, int) override { return 0; }
    int AfterTransfer(char const*, int) override { return 0; }
    int SetBinary(signed char) override { return 1; }
    int WatchAutoStart(char, wchar_t*, int*) override { return 0; }
    int HandleMenuEvent(int, char const*) override { return 0; }
    int HandleCustomEvent(char const*, char*, int, void*) override { return 0; }
    int NoSuppressScreenOutput() override { return 0; }
    intptr_t TransferWinEvent(int, unsigned long long) override { return 0; }

private:
    void Add(std::string const& line)
    {
        std::lock_guard<std::mutex> hold(Lock);
        Lines.push_back((std::this_thread::get_id() == Main ? "main " : "xfer ") + line);
    }
    std::thread::id const Main;
    std::mutex Lock;
    std::condition_variable Cond;
    std::vector<std::string> Lines;
    bool Finished = false;
};

TRANSFERFRAME::TEXT const kTexts[] = {
    {1211, "Cancelling...", "Abbruch..."},
    {0, nullptr, nullptr},
};
TRANSFERFRAME::SETUP const kSetup = {"PROBE", "Probe", 9, "Upload Probe", "Download Probe", kTexts, true};

// The protocol of the test: Run is the test's function, which reaches the
// frame's tools through the protocol.
class PROBE final : public TRANSFERFRAME {
public:
    PROBE(SUBSYSINITDATA const& init, SETUP const& setup = kSetup) : TRANSFERFRAME(init, 0, setup) {}
    std::function<bool(PROBE&, std::vector<std::string>&)> Body;
    bool Start = true;

    int Read(int n) { return readline(n); }
    void Send(char c) { sendline(c); }
    void Send(std::string const& s) { sendline(s.data(), static_cast<int>(s.size())); }
    void Flush() { flushmo(); }
    void Progress(int event, unsigned long long value) { progress(event, value); }
    void Line(char const* text) { vfile("%s", text); }
    void Error(char const* text) { zperr("%s", text); }
    void Check() { check_break(); }
    bool Asked() const { return query_break(); }

protected:
    bool Run(int, std::vector<std::string>& names) override { return Body ? Body(*this, names) : true; }
    bool BeforeThread(int) override { return Start; }
};

class TransferFrameTest : public ::testing::Test {
protected:
    TransferFrameTest() : Host(std::this_thread::get_id())
    {
        Public.Comm = &Comm;
        Public.Transfer = &Host;
    }
    // Runs the whole transfer (start, thread, end) as the host does.
    int Transfer(PROBE& p, bool download, std::vector<char const*> names = {"one", nullptr})
    {
        int const count = static_cast<int>(names.size());
        int const started = download ? p.Download("", count, names.data(), 0) : p.Upload("", count, names.data(), 0);
        if (started != 0)
            return -1;
        EXPECT_TRUE(Host.WaitFinished());
        return p.OnEndTransfer();
    }
    FAKECOMM Comm;
    FAKEHOST Host;
    NULLPUBLIC Public;
    SUBSYSINITDATA Init{&Public, nullptr};
};

// A transfer's events come in the documented order, each on its thread;
// the names reach Run, the window handle is kept, what Run left in the send
// buffer is written before the end is reported, and the result comes back
// from OnEndTransfer with bit 16 for a download.
TEST_F(TransferFrameTest, EventsComeInOrderOnTheirThreads)
{
    struct CASE {
        bool Download, Ok;
        char const* Title;
        char const* Finished;
        int Result;
    };
    CASE const cases[] = {
        {false, true, "Upload Probe", "22 0", 0},
        {true, false, "Download Probe", "22 65537", 1},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Download);
        Host.Reset();
        Comm.Writes.clear();
        PROBE p(Init);
        std::vector<std::string> seen;
        p.Body = [&](PROBE& self, std::vector<std::string>& names) {
            seen = names;
            self.Progress(PIPWIN_DIRECTION, c.Download ? PIPWIN_DOWNLOAD : PIPWIN_UPLOAD);
            self.Line("file one");
            self.Send('A');
            self.Send('B');
            return c.Ok;
        };
        EXPECT_EQ(Transfer(p, c.Download), c.Result);
        EXPECT_EQ(seen, (std::vector<std::string>{"one", ""}));
        std::vector<std::string> const want = {
            std::string("main 0 ") + c.Title,
            "xfer 14 flag",
            "xfer 16 1",
            "xfer 1 " + std::to_string(c.Download ? PIPWIN_DOWNLOAD : PIPWIN_UPLOAD),
            "xfer msg e:file one",
            "xfer 14 0",
            std::string("xfer ") + c.Finished,
            "main 23 0",
        };
        EXPECT_EQ(Host.Events(), want);
        EXPECT_EQ(Comm.Writes, (std::vector<std::string>{"AB"}));
        ASSERT_NE(Host.Flag, nullptr);
        EXPECT_EQ(Host.Flag->load(), TRANSFERFRAME::BREAK_DONE);
    }
}

// A start the protocol refuses before its thread reports a failed
// transfer at once; a second start while one runs is refused and leaves
// the first alone.
TEST_F(TransferFrameTest, RefusedAndOverlappingStarts)
{
    {
        PROBE p(Init);
        p.Start = false;
        char const* names[] = {"x"};
        EXPECT_EQ(p.Upload("", 1, names, 0), 1);
        EXPECT_EQ(Host.Events(), (std::vector<std::string>{"main 0 Upload Probe", "main 22 1"}));
        EXPECT_EQ(p.OnEndTransfer(), 1);
    }
    Host.Reset();
    PROBE p(Init);
    std::mutex gate;
    gate.lock();
    p.Body = [&](PROBE&, std::vector<std::string>&) {
        std::lock_guard<std::mutex> wait(gate);
        return true;
    };
    char const* names[] = {"a"};
    ASSERT_EQ(p.Download("", 1, names, 0), 0);
    EXPECT_EQ(p.Upload("", 1, names, 0), 1) << "one transfer at a time";
    gate.unlock();
    EXPECT_TRUE(Host.WaitFinished());
    EXPECT_EQ(p.OnEndTransfer(), 0);
}

// A send buffer past 511 bytes is written at once, the rest when the
// protocol flushes; a block sent whole goes out at its end.
TEST_F(TransferFrameTest, SendBufferIsWrittenPast511Bytes)
{
    PROBE p(Init);
    p.Body = [](PROBE& self, std::vector<std::string>&) {
        for (int i = 0; i < 600; ++i)
            self.Send(static_cast<char>(i));
        self.Flush();
        self.Send(std::string("\x00\xff", 2));
        return true;
    };
    EXPECT_EQ(Transfer(p, false), 0);
    ASSERT_EQ(Comm.Writes.size(), 3u);
    EXPECT_EQ(Comm.Writes[0].size(), 512u);
    EXPECT_EQ(Comm.Writes[1].size(), 88u);
    EXPECT_EQ(Comm.Writes[2], std::string("\x00\xff", 2));
    std::string all = Comm.Writes[0] + Comm.Writes[1];
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(static_cast<unsigned char>(all[static_cast<size_t>(i)]), i & 0xFF) << i;
}

// The host's cancel is seen once however often the protocol looks (one
// "Cancelling..." line, in the host's language), reads end at once from
// then on (after at most the slice that was waiting).
TEST_F(TransferFrameTest, CancelIsSeenOnce)
{
    for (int language : {1, 49}) {
        SCOPED_TRACE(language);
        Host.Reset();
        Public.Language = language;
        Comm.Waits.clear();
        Comm.Incoming = {'x'};
        PROBE p(Init);
        int first = 0, afterCancel = 0;
        size_t waitsBefore = 0;
        bool askedBefore = true, askedAfter = false;
        p.Body = [&](PROBE& self, std::vector<std::string>&) {
            first = self.Read(10);
            askedBefore = self.Asked();
            Host.Flag->store(TRANSFERFRAME::BREAK_ASKED); // the user's Cancel
            askedAfter = self.Asked();
            waitsBefore = Comm.Waits.size();
            afterCancel = self.Read(50);
            for (int i = 0; i < 5; ++i) {
                self.Check();
                self.Flush();
                self.Line("still here");
            }
            return false;
        };
        EXPECT_EQ(Transfer(p, true), 1);
        EXPECT_EQ(first, 'x');
        EXPECT_FALSE(askedBefore);
        EXPECT_TRUE(askedAfter);
        EXPECT_EQ(afterCancel, TRANSFERFRAME::READ_TIMEOUT);
        EXPECT_LE(Comm.Waits.size(), waitsBefore + 1) << "reads stop with the cancel";
        std::vector<std::string> lines;
        for (std::string const& e : Host.Events())
            if (e.find(" msg ") != std::string::npos)
                lines.push_back(e);
        std::string const cancelling = language == 49 ? "xfer msg e:Abbruch..." : "xfer msg e:Cancelling...";
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], cancelling);
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], "xfer msg e:still here");
        EXPECT_EQ(Host.Flag->load(), TRANSFERFRAME::BREAK_DONE);
    }
}

// readline waits n slices of 100 ms for a byte and answers it as 0-255;
// nothing in time, or a cancel seen while waiting, answers READ_TIMEOUT.
TEST_F(TransferFrameTest, ReadlineWaitsInSlices)
{
    struct CASE {
        int N;
        std::vector<int> Script; // WaitChar's answers in turn
        int CancelAtWait;        // the host cancels inside this wait (0: never)
        int Result;
        size_t Waits;
    };
    CASE const cases[] = {
        {3, {}, 0, TRANSFERFRAME::READ_TIMEOUT, 3},
        {1, {}, 0, TRANSFERFRAME::READ_TIMEOUT, 1},
        {0, {}, 0, TRANSFERFRAME::READ_TIMEOUT, 1},
        {3, {COMM_NOCHAR, COMM_NOCHAR, 0xFF}, 0, 0xFF, 3},
        {3, {COMM_NOCHAR, COMM_NOCHAR, COMM_NOCHAR, 'z'}, 0, TRANSFERFRAME::READ_TIMEOUT, 3},
        {2, {0}, 0, 0, 1},
        {50, {}, 2, TRANSFERFRAME::READ_TIMEOUT, 2},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.N << " cancel at " << c.CancelAtWait);
        Host.Reset();
        Comm.Waits.clear();
        Comm.Incoming.assign(c.Script.begin(), c.Script.end());
        Comm.OnWait = [&] {
            if (c.CancelAtWait && static_cast<int>(Comm.Waits.size()) == c.CancelAtWait)
                Host.Flag->store(TRANSFERFRAME::BREAK_ASKED);
        };
        PROBE p(Init);
        int got = 0;
        p.Body = [&](PROBE& self, std::vector<std::string>&) {
            got = self.Read(c.N);
            return true;
        };
        EXPECT_EQ(Transfer(p, false), 0);
        Comm.OnWait = nullptr;
        EXPECT_EQ(got, c.Result);
        EXPECT_EQ(Comm.Waits, std::vector<int>(c.Waits, 100));
    }
}

} // namespace
