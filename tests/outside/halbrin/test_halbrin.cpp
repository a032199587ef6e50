// The serial-line device (1 modem, 12 direct line): its texts, the line
// settings and bytes over a socat pty pair, the exclusive open, and the
// modem's AT dialogue against the scripted modem.
#include "outside/halbrin/lineparm.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/halbrin/linepeer.h"
#include "tests/support/carrierend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Text(std::vector<DIALPIECE> const& pieces)
{
    std::string out;
    for (DIALPIECE const& p : pieces)
        out += p.PauseMs > 0 ? "<" + std::to_string(p.PauseMs) + ">" : p.Text;
    return out;
}

// What the session received, read while the session holds its input for
// the reader (as the dialling does).
std::string Received(HEADLESSSESSION& run, size_t want, int ms)
{
    std::string got;
    SESSION& s = run.Session();
    run.RunUntil(
        [&] {
            for (int c; (c = s.CommLayer.WaitChar(5)) < 256;)
                got += static_cast<char>(c);
            return got.size() >= want;
        },
        ms);
    return got;
}

// A session on a serial line: device 1 (a modem) or 12 (a direct line) on
// path with settings ("38400-8N1|12|20"). The session keeps its own copy
// of the parameter it is made with.
class LINESESSION : public HEADLESSSESSION {
public:
    LINESESSION(int device, std::string const& path, std::string const& settings)
        : HEADLESSSESSION(
              {.Device = device, .DeviceParm = ("[" + std::to_string(device) + "]" + path + ":" + settings).c_str()})
    {
    }
};

// The modem-control calls the device made, and the bits a test gives.
std::mutex LinesLock;
std::vector<std::string> LineCalls;
int LineBits = -1;

int RecordLines(char const* call, int arg)
{
    std::lock_guard<std::mutex> hold(LinesLock);
    if (std::string(call) == "GET")
        return LineBits;
    LineCalls.push_back(std::string(call) + " " + std::to_string(arg));
    return 0;
}

void HookLines(bool on)
{
    std::string path = std::string(getenv("QOR_STAGE_DIR") ? getenv("QOR_STAGE_DIR") : "") + "/lib/qor/PlugIns/halbrin.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << path;
    using HOOK = void (*)(int (*)(char const*, int));
    auto hook = reinterpret_cast<HOOK>(dlsym(module, "HALBRIN_LineHook"));
    ASSERT_NE(hook, nullptr);
    hook(on ? RecordLines : nullptr);
    dlclose(module);
}

// The device's note about the settings a pseudo terminal does not take:
// data bits other than 8 and parity.
std::string NotTaken(std::string const& path, std::string const& parm)
{
    LINEPARM p;
    if (!p.Parse(parm.substr(4), nullptr))
        return "?";
    std::string what;
    if (p.DataBits != 8)
        what += std::to_string(p.DataBits) + " data bits (the line keeps 8)";
    if (p.Parity != 'N')
        what += std::string(what.empty() ? "" : ", ") + "parity " + p.Parity + " (the line keeps N)";
    return what.empty() ? what : "[SERIAL] " + path + " did not take " + what + "\r\n";
}

} // namespace

TEST(HalbrinTexts, Parameters)
{
    struct {
        char const* text;
        bool ok;
        char const* formatted;
    } const rows[] = {
        {":38400-8N1|9|250", true, "/dev/ttyS0:38400-8N1|9|250"},
        {"", true, "/dev/ttyS0:38400-8N1|9|250"},
        {"/dev/ttyUSB0:115200-7E2|3|0<modem.qat>", true, "/dev/ttyUSB0:115200-7E2|3|0<modem.qat>"},
        {"/tmp/odd:name:9600-5s1", true, "/tmp/odd:name:9600-5S1|9|250"},
        {"/dev/ttyS1", true, "/dev/ttyS1:38400-8N1|9|250"},
        {":38401-8N1", false, ""},
        {":9600-9N1", false, ""},
        {":9600-8X1", false, ""},
        {":9600-8N3", false, ""},
        {":9600-8N1|16", false, ""},
        {":9600-8N1|1|99999", false, ""},
        {":9600<open", false, ""},
    };
    for (auto const& row : rows) {
        LINEPARM p;
        std::string why;
        EXPECT_EQ(p.Parse(row.text, &why), row.ok) << row.text;
        if (row.ok)
            EXPECT_EQ(p.Format(), row.formatted) << row.text;
        else
            EXPECT_FALSE(why.empty()) << row.text;
    }
}

TEST(HalbrinTexts, DialExpansion)
{
    struct {
        char const* text;
        char const* number;
        char const* expanded;
    } const rows[] = {
        {"ATDT ^#^M", "5551", "ATDT 5551\r"},
        {"ATZ0^M~~ATDT^#^m", "42", "ATZ0\r<100><100>ATDT42\r"},
        {"+++~~~~ATH^M", "", "+++<100><100><100><100>ATH\r"},
        {"a^^b^Hc^", "", "a^b\bc^"},
        {"^1x", "", "^1x"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(Text(ExpandDial(row.text, row.number, 100)), row.expanded) << row.text;
    // Bounded: a long number and text, and a text of tildes.
    EXPECT_EQ(Text(ExpandDial("^#", std::string(500, '9'), 0)).size(), 64u);
    EXPECT_EQ(Text(ExpandDial(std::string(400, 'A') + "^#^#", std::string(64, '1'), 0)).size(), 512u);
    EXPECT_EQ(ExpandDial(std::string(1000, '~'), "", 10).size(), 64u);
}

TEST(HalbrinTexts, ModemAnswers)
{
    struct {
        char const* line;
        MODEMMATCH::RESULT result;
    } const rows[] = {
        {"OK", MODEMMATCH::OK},           {"CONNECT", MODEMMATCH::CONNECT},
        {"CONNECT 38400/ARQ", MODEMMATCH::CONNECT}, {"CONNECT38400", MODEMMATCH::CONNECT},
        {"  NO CARRIER", MODEMMATCH::NOCARRIER},    {"BUSY", MODEMMATCH::BUSY},
        {"NO DIALTONE", MODEMMATCH::NODIALTONE},    {"RING", MODEMMATCH::RING},
        {"ERROR", MODEMMATCH::ERROR},     {"CONNECTED", MODEMMATCH::NONE},
        {"OKAY", MODEMMATCH::NONE},       {"ATDT 5551", MODEMMATCH::NONE},
    };
    for (auto const& row : rows)
        EXPECT_EQ(MODEMMATCH::Classify(row.line), row.result) << row.line;
    MODEMMATCH m;
    std::string stream = "ATDT1\r\r\nCONNECT 38400\r\n";
    std::vector<MODEMMATCH::RESULT> seen;
    for (char c : stream) {
        if (MODEMMATCH::RESULT r = m.Feed(c); r != MODEMMATCH::NONE)
            seen.push_back(r);
    }
    EXPECT_EQ(seen, std::vector<MODEMMATCH::RESULT>{MODEMMATCH::CONNECT});
}

TEST(HalbrinLine, SettingsAndBytesBothWays)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    struct {
        char const* format;
        int speed;
        tcflag_t size;
        tcflag_t parity;
        bool twoStops;
        bool rtscts;
        bool xon;
    } const rows[] = {
        {"9600-8N1|0", B9600, CS8, 0, false, false, false},
        {"115200-7E1|1", B115200, CS7, PARENB, false, true, false},
        {"1200-7O2|0", B1200, CS7, PARENB | PARODD, true, false, false},
        {"300-6M1|2", B300, CS6, PARENB | PARODD | CMSPAR, false, false, true},
        {"57600-5S2|0", B57600, CS5, PARENB | CMSPAR, true, false, false},
        {"4000000-8N1|0", B4000000, CS8, 0, false, false, false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.format);
        linepeer::PTYPAIR pair;
        ASSERT_TRUE(pair.Running());
        std::string const parm = "[12]" + pair.A() + ":" + row.format;
        HEADLESSSESSION run({.Device = 12, .DeviceParm = parm.c_str()});
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        ASSERT_EQ(s.CommLayer.QueryOnline(), 1) << "a direct line is online once open";

        int fd = open(pair.A().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t {};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(row.speed));
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.rtscts);
        // A pseudo terminal keeps only 8 data bits without parity: the
        // format is checked on what the device asks of the line.
        LINEPARM p;
        ASSERT_TRUE(p.Parse(parm.substr(4), nullptr));
        termios want {};
        MakeTermios(p, true, &want);
        EXPECT_EQ(want.c_cflag & CSIZE, row.size);
        EXPECT_EQ(want.c_cflag & (PARENB | PARODD | CMSPAR), row.parity);
        EXPECT_EQ((want.c_cflag & CSTOPB) != 0, row.twoStops);
        EXPECT_EQ(cfgetispeed(&want), static_cast<speed_t>(row.speed));
        EXPECT_EQ((t.c_iflag & IXON) != 0, row.xon);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

        // A pseudo terminal takes no parity and no other data bits: the
        // device says so first.
        std::string const note = NotTaken(pair.A(), parm);
        if (!note.empty()) {
            EXPECT_EQ(Received(run, note.size(), 5000), note);
        }

        // Every byte value both ways (XON and XOFF only where the line
        // does not take them for flow control).
        std::string all;
        for (int c = 0; c < 256; ++c) {
            if (!row.xon || (c != 0x11 && c != 0x13))
                all += static_cast<char>(c);
        }
        s.SetTransferActive(true, 2);
        s.CommLayer.WriteData(all.data(), static_cast<long>(all.size()));
        EXPECT_EQ(pair.ReadFar(all.size(), 5000), all);
        ASSERT_TRUE(pair.WriteFar(all));
        EXPECT_EQ(Received(run, all.size(), 5000), all);
        s.SetTransferActive(false, 0);
    }
}

TEST(HalbrinTexts, LineDifferences)
{
    auto line = [](char const* format) {
        LINEPARM p;
        EXPECT_TRUE(p.Parse(std::string("/dev/x:") + format, nullptr)) << format;
        termios t {};
        MakeTermios(p, false, &t);
        return t;
    };
    struct {
        char const* want;
        char const* got;
        char const* text;
    } const rows[] = {
        {"9600-8N1|0", "9600-8N1|0", ""},
        {"9600-7E1|0", "9600-8N1|0", "7 data bits (the line keeps 8), parity E (the line keeps N)"},
        {"9600-8O2|0", "9600-8N1|0", "parity O (the line keeps N), 2 stop bits (the line keeps 1)"},
        {"9600-8M1|0", "9600-8S1|0", "parity M (the line keeps S)"},
        {"115200-8N1|3", "9600-8N1|0",
         "115200 bit/s (the line keeps 9600), RTS/CTS flow control (the line keeps none), XON/XOFF flow control (the "
         "line keeps none)"},
        {"9600-8N1|0", "9600-8N1|1", "no RTS/CTS flow control (the line keeps RTS/CTS flow control)"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(LineDifferences(line(row.want), line(row.got)), row.text) << row.want << " on " << row.got;
}

TEST(HalbrinLine, SettingsTheLineRefusesAreTold)
{
    // 9600-7E1 on a pseudo terminal, whose driver keeps 8 data bits and
    // no parity: the line opens, and the device says what it did not take,
    // in the terminal and in its status.
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    linepeer::PTYPAIR pair;
    ASSERT_TRUE(pair.Running());
    LINESESSION run(12, pair.A(), "9600-7E1|0");
    ASSERT_TRUE(run.IsOpen());
    SESSION& s = run.Session();
    std::string const note =
        "[SERIAL] " + pair.A() + " did not take 7 data bits (the line keeps 8), parity E (the line keeps N)\r\n";
    EXPECT_EQ(Received(run, note.size(), 5000), note);
    std::vector<char> status(4096);
    ASSERT_NE(s.CommLayer.Device(), nullptr);
    s.CommLayer.Device()->StatusText(status.data());
    EXPECT_NE(std::string(status.data()).find("NOT TAKEN: 7 data bits"), std::string::npos) << status.data();
    // What the line took works: bytes pass.
    s.SetTransferActive(true, 2);
    ASSERT_TRUE(pair.WriteFar("abc"));
    EXPECT_EQ(Received(run, 3, 5000), "abc");
    s.SetTransferActive(false, 0);
}

TEST(HalbrinLine, OneSessionPerLine)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    linepeer::PTYPAIR pair;
    ASSERT_TRUE(pair.Running());
    LINESESSION first(12, pair.A(), "9600-8N1");
    ASSERT_EQ(first.Session().CommLayer.QueryOnline(), 1);
    {
        LINESESSION second(12, pair.A(), "9600-8N1");
        EXPECT_EQ(second.Session().CommLayer.QueryOnline(), 0);
    }
    // Neither a regular file nor a missing path is a line.
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("plain"), "x");
    for (std::string const& path : {dir.file("plain"), dir.file("missing")}) {
        LINESESSION other(12, path, "9600-8N1");
        EXPECT_EQ(other.Session().CommLayer.QueryOnline(), 0) << path;
    }
}

namespace {

struct MODEMRUN {
    linepeer::MODEM modem;
    std::unique_ptr<LINESESSION> run;

    explicit MODEMRUN(char const* bits = "12|20")
    {
        run = std::make_unique<LINESESSION>(1, modem.Line(), std::string("38400-8N1|") + bits);
        run->Session().SetTransferActive(true, 2);
    }
    SESSION& S() { return run->Session(); }
    std::string Command(char const* cmd)
    {
        char answer[64] = {};
        S().CommLayer.HandleDeviceCommand(cmd, answer, sizeof answer, nullptr);
        return answer;
    }
    // Received text until it holds what, or ms passed.
    std::string Until(std::string const& what, int ms)
    {
        std::string got;
        run->RunUntil(
            [&] {
                for (int c; (c = S().CommLayer.WaitChar(5)) < 256;)
                    got += static_cast<char>(c);
                return got.find(what) != std::string::npos;
            },
            ms);
        return got;
    }
};

} // namespace

TEST(HalbrinModem, DialsAnswersAndHangsUp)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    MODEMRUN m;
    ASSERT_TRUE(m.modem.Running());
    EXPECT_EQ(m.S().CommLayer.QueryOnline(), 0);
    EXPECT_EQ(m.Command("LOADINIT"), "OK");
    EXPECT_TRUE(m.modem.WaitLog("CMD AT&F", 5000));
    EXPECT_NE(m.Until("OK", 5000).find("AT&F\r"), std::string::npos) << "the modem's echo reaches the stream";
    EXPECT_EQ(m.Command("GETNOPRUGELINEAFTERCONNECT"), "##YES##");

    // Numbers that fail: the answer is in the stream, the line stays offline.
    for (char const* row : {"5552|BUSY", "5553|NO DIALTONE", "5554|NO CARRIER"}) {
        std::string number(row, 4);
        std::string answer(row + 5);
        ASSERT_TRUE(m.S().CommLayer.Connect(number.c_str()));
        EXPECT_NE(m.Until(answer, 5000).find(answer), std::string::npos) << number;
        EXPECT_EQ(m.S().CommLayer.QueryOnline(), 0) << number;
    }
    // Dial text 2 of the defaults (CALLINFO|1 picks MdmDial#01).
    EXPECT_EQ(m.Command("CALLINFO|1"), "OK");
    ASSERT_TRUE(m.S().CommLayer.Connect("5551"));
    EXPECT_NE(m.Until("CONNECT 38400", 5000).find("CONNECT 38400"), std::string::npos);
    EXPECT_TRUE(m.run->RunUntil([&] { return m.S().CommLayer.QueryOnline() == 1; }, 3000));
    EXPECT_TRUE(m.modem.WaitLog("CMD ATDT 5551", 1000)) << m.modem.Log();
    // Online: the far side echoes.
    m.S().CommLayer.WriteData("hello", 5);
    EXPECT_NE(m.Until("hello", 5000).find("hello"), std::string::npos);

    // Without modem control the hang-up is "+++" with guard times, then ATH.
    ASSERT_TRUE(m.S().CommLayer.Disconnect());
    EXPECT_EQ(m.S().CommLayer.QueryOnline(), 0);
    EXPECT_TRUE(m.modem.WaitLog("ESCAPE", 8000)) << m.modem.Log();
    EXPECT_TRUE(m.modem.WaitLog("CMD ATH", 8000)) << m.modem.Log();

    // Carrier lost in the middle of a call.
    ASSERT_TRUE(m.S().CommLayer.Connect("5555"));
    EXPECT_TRUE(m.run->RunUntil([&] { return m.S().CommLayer.QueryOnline() == 1; }, 5000));
    EXPECT_TRUE(m.run->RunUntil([&] { return m.S().CommLayer.QueryOnline() == 0; }, 5000));

    // Auto-answer after ATS0=1.
    m.S().CommLayer.AcceptCalls(1);
    EXPECT_TRUE(m.modem.WaitLog("CMD ATS0=1", 5000));
    m.modem.Control("RING");
    EXPECT_NE(m.Until("CONNECT", 5000).find("RING"), std::string::npos);
    EXPECT_TRUE(m.run->RunUntil([&] { return m.S().CommLayer.QueryOnline() == 1; }, 5000));
}

// The user hangs up a modem call: the modem's own answers to "+++" and
// "ATH" come on the screen first, the line that says the connection ended
// below them.
TEST(HalbrinModem, TheEndLineFollowsTheModemsAnswersToTheHangUp)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    linepeer::MODEM modem;
    ASSERT_TRUE(modem.Running());
    LINESESSION run(1, modem.Line(), "38400-8N1|12|20");
    SESSION& s = run.Session();
    s.Prof.data.ActiveDevice = 1;
    auto screen = [&] {
        std::string text;
        for (int y = 0; y < 24; ++y)
            text += run.Row(y) + "\n";
        return text;
    };
    ASSERT_TRUE(s.CommLayer.Connect("5551"));
    ASSERT_TRUE(run.RunUntil([&] { return s.CommLayer.QueryOnline() == 1 && screen().find("CONNECT") != std::string::npos; }, 5000))
        << screen();
    s.ProcessCarrier(1, 0);
    s.Disconnect();
    EXPECT_TRUE(modem.WaitLog("CMD ATH", 8000)) << modem.Log();
    // The answer to ATH and the end line, however they come.
    ASSERT_TRUE(run.RunUntil(
        [&] {
            std::string const text = screen();
            size_t const ath = text.find("ATH");
            return ath != std::string::npos && text.find("OK", ath) != std::string::npos &&
                   text.find("[The connection has ended") != std::string::npos;
        },
        10000))
        << screen();
    run.RunUntil([] { return false; }, 300);
    std::string const text = screen();
    size_t const end = text.find("[The connection has ended");
    EXPECT_GT(end, text.rfind("OK")) << text;
    EXPECT_GT(end, text.find("ATH")) << text;
    EXPECT_EQ(text.find("[The connection has ended", end + 1), std::string::npos) << text;
}

// A modem without modem control loses the carrier of a call: its "NO
// CARRIER" tells the session at once, with no look at the carrier each
// second while the call is idle. A line with modem control is looked at
// (its DCD gives no notice); a direct line never is.
TEST(HalbrinModem, ALostCarrierIsNoticedFromTheModemsAnswer)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    linepeer::MODEM modem;
    ASSERT_TRUE(modem.Running());
    {
        LINESESSION run(1, modem.Line(), "38400-8N1|12|20");
        ASSERT_TRUE(run.IsOpen());
        SESSION& s = run.Session();
        s.Prof.data.ActiveDevice = 1;
        s.Connect(L"5551");
        EXPECT_TRUE(testutil::NoticesEndWithoutLooking(run, [&] { modem.Control("DROP"); })) << modem.Log();
        EXPECT_EQ(s.CommLayer.QueryOnline(), 0);
    }
    {
        // Modem control, the carrier given by the test: DCD is looked at.
        LINESESSION run(1, modem.Line(), "38400-8N1|8|20");
        ASSERT_TRUE(run.IsOpen());
        HookLines(true);
        {
            std::lock_guard<std::mutex> hold(LinesLock);
            LineBits = TIOCM_CAR;
        }
        EXPECT_TRUE(run.Session().CarrierPolled());
        HookLines(false);
        std::lock_guard<std::mutex> hold(LinesLock);
        LineBits = -1;
    }
    {
        linepeer::PTYPAIR pair;
        ASSERT_TRUE(pair.Running());
        LINESESSION run(12, pair.A(), "38400-8N1|0|0");
        ASSERT_TRUE(run.IsOpen());
        EXPECT_FALSE(run.Session().CarrierPolled());
    }
}

TEST(HalbrinModem, AtFileAndModemLines)
{
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("test.qat"), "QOR6.44\nMdmIni=ATE0^M\nMdmDial#00=ATDP^#^M\n");
    linepeer::MODEM modem;
    ASSERT_TRUE(modem.Running());
    LINESESSION run(1, modem.Line(), "38400-8N1|8|20<" + dir.file("test.qat") + ">");
    SESSION& s = run.Session();
    char answer[64] = {};
    s.CommLayer.HandleDeviceCommand("LOADINIT", answer, sizeof answer, nullptr);
    EXPECT_STREQ(answer, "OK");
    EXPECT_TRUE(modem.WaitLog("CMD ATE0", 5000)) << modem.Log();
    s.CommLayer.HandleDeviceCommand("GETNOPRUGELINEAFTERCONNECT", answer, sizeof answer, nullptr);
    EXPECT_STREQ(answer, "##NO##") << "the init text switched the echo off";

    // A line with modem control: the carrier is DCD, the hang-up drops DTR,
    // a break goes to the line.
    HookLines(true);
    {
        std::lock_guard<std::mutex> hold(LinesLock);
        LineBits = TIOCM_CAR | TIOCM_DSR;
        LineCalls.clear();
    }
    EXPECT_EQ(s.CommLayer.QueryOnline(), 1);
    s.CommLayer.Connect("5551");
    EXPECT_TRUE(modem.WaitLog("CMD ATDP5551", 5000)) << modem.Log();
    // The hang-up drops DTR and raises it again on the line's own thread;
    // the break comes after it, so the calls have one order.
    auto waitCalls = [&](size_t n) {
        return run.RunUntil(
            [n] {
                std::lock_guard<std::mutex> hold(LinesLock);
                return LineCalls.size() >= n;
            },
            5000);
    };
    s.CommLayer.Disconnect();
    EXPECT_TRUE(waitCalls(2));
    s.CommLayer.SendBreak();
    EXPECT_TRUE(waitCalls(3));
    {
        std::lock_guard<std::mutex> hold(LinesLock);
        LineBits = 0;
        EXPECT_EQ(LineCalls, (std::vector<std::string>{"DTR 0", "DTR 1", "BREAK 0"}));
    }
    EXPECT_EQ(s.CommLayer.QueryOnline(), 0);
    HookLines(false);

    // A missing AT file is reported.
    std::string const bad = "[1]" + modem.Line() + ":38400-8N1|8|20<" + dir.file("missing.qat") + ">";
    s.CommLayer.CloseDevice();
    ASSERT_EQ(s.CommLayer.OpenDevice(1, bad.c_str()), 0);
    s.CommLayer.HandleDeviceCommand("LOADINIT", answer, sizeof answer, nullptr);
    EXPECT_STREQ(answer, "ERROR");
}
