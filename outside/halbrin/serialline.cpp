#include "outside/halbrin/serialline.h"

#include "plugins/sdk/commapi.h"
#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/subsysoptsdialog.h"
#include "program/settings/optsbase.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Modem-control calls

namespace modemlines {
namespace {
std::atomic<HOOK> Hook{nullptr};
} // namespace

void SetHook(HOOK hook)
{
    Hook.store(hook);
}

int Get(int fd)
{
    if (HOOK h = Hook.load())
        return h("GET", 0);
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0 ? bits : -1;
}

bool SetDtr(int fd, bool on)
{
    if (HOOK h = Hook.load())
        return h("DTR", on ? 1 : 0) == 0;
    int bit = TIOCM_DTR;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool Break(int fd)
{
    if (HOOK h = Hook.load())
        return h("BREAK", 0) == 0;
    return tcsendbreak(fd, 0) == 0;
}
} // namespace modemlines

// ---------------------------------------------------------------------------

namespace {

void CopyCut(char* dst, int size, std::string const& text)
{
    if (dst && size > 0)
        snprintf(dst, static_cast<size_t>(size), "%s", text.c_str());
}

// The AT commands a modem starts with, until its file is loaded.
void DefaultAtCommands(ATCOMMANDDATA* at)
{
    *at = ATCOMMANDDATA{};
    at->ModemLoadInit = 1;
    at->ModemDtrHangup = 1;
    snprintf(at->MdmIni, sizeof at->MdmIni, "AT&F^M");
    for (auto& dial : at->MdmDial)
        snprintf(dial, sizeof dial, "ATDT ^#^M");
    snprintf(at->MdmHangup, sizeof at->MdmHangup, "+++~~~~ATH^M");
    snprintf(at->MdmAnswerOn, sizeof at->MdmAnswerOn, "ATS0=1^M");
    snprintf(at->MdmAnswerOff, sizeof at->MdmAnswerOff, "ATS0=0^M");
}

// The guard time a modem needs around "+++".
constexpr int kGuardMs = 1100;
// A hang-up is over once the line was quiet this long after its last step.
constexpr long long kAnswerQuietMs = 400;

long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SERIALLINE::SERIALLINE(SUBSYSINITDATA const& init, int id) : QORDEVICE(init), Id(id)
{
    Parm = "[" + std::to_string(id) + "]" + LINEPARM().Format().substr(LINEPARM().Path.size());
    DefaultAtCommands(&At);
}

SERIALLINE::~SERIALLINE()
{
    Close();
}

std::string SERIALLINE::Options() const
{
    if (!Parm.empty() && Parm[0] == '[') {
        size_t close = Parm.find(']');
        if (close != std::string::npos)
            return Parm.substr(close + 1);
    }
    return Parm;
}

int SERIALLINE::SetParm(char const* parm)
{
    if (!parm)
        return 0;
    Parm = std::string(parm, strnlen(parm, 1024));
    return 1;
}

char* SERIALLINE::QueryParm(char* buf, int max)
{
    CopyCut(buf, max, Parm);
    return buf;
}

char* SERIALLINE::QueryStdParm(char* buf)
{
    CopyCut(buf, 128, "[" + std::to_string(Id) + "]:38400-8N1|9|250");
    return buf;
}

char* SERIALLINE::QueryStatus(char* buf)
{
    std::string name = Modem() ? "Serial/Modem" : "Serial Line";
    CopyCut(buf, 256, Gate.Attached() ? name + " " + Line.Path : name + " (closed)");
    return buf;
}

// ---------------------------------------------------------------------------
// The options pane. What the user types is kept as typed: a value out of
// range is reported by Open, never lost here.

namespace {

constexpr CONTROLID kPathField{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kSpeedField{plat::FourCC("EDIT"), 2};
constexpr CONTROLID kFormatField{plat::FourCC("EDIT"), 3};
constexpr CONTROLID kPauseLabel{plat::FourCC("TEXT"), 4};
constexpr CONTROLID kPauseField{plat::FourCC("EDIT"), 4};
constexpr CONTROLID kAtFileLabel{plat::FourCC("TEXT"), 5};
constexpr CONTROLID kAtFileField{plat::FourCC("EDIT"), 5};
// The check boxes of the line bits, in the order of kLineBits.
constexpr CONTROLID kRtsCtsBox{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kXonXoffBox{plat::FourCC("CHEC"), 2};
constexpr CONTROLID kNoModemControlBox{plat::FourCC("CHEC"), 3};
constexpr CONTROLID kDtrBox{plat::FourCC("CHEC"), 4};
constexpr CONTROLID kLineBitBoxes[4] = {kRtsCtsBox, kXonXoffBox, kNoModemControlBox, kDtrBox};
constexpr int kLineBits[4] = {LINEPARM::RTSCTS, LINEPARM::XONXOFF, LINEPARM::NOMODEMCONTROL, LINEPARM::DTRON};

} // namespace

char const* SERIALLINE::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_HALBRIN_LINE_GERMAN" : "DLG_HALBRIN_LINE_ENGLISH";
}

int SERIALLINE::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    std::string text = parm ? std::string(parm, strnlen(parm, 1024)) : std::string();
    if (!text.empty() && text[0] == '[') {
        size_t const close = text.find(']');
        text = close == std::string::npos ? std::string() : text.substr(close + 1);
    }
    LINEPARM p;
    std::string why;
    if (!p.Parse(text, &why))
        p = LINEPARM();
    char format[8];
    snprintf(format, sizeof format, "%d%c%d", p.DataBits, p.Parity, p.StopBits);
    pane.SetControlText(kPathField, p.Path.c_str());
    pane.SetControlText(kSpeedField, std::to_string(p.Speed).c_str());
    pane.SetControlText(kFormatField, format);
    for (int i = 0; i < 4; ++i)
        pane.SetControlChecked(kLineBitBoxes[i], (p.LineBits & kLineBits[i]) != 0);
    pane.SetControlText(kPauseField, std::to_string(p.PauseMs).c_str());
    pane.SetControlText(kAtFileField, p.AtFile.c_str());
    // A direct line dials nothing.
    for (CONTROLID const id : {kPauseLabel, kPauseField, kAtFileLabel, kAtFileField})
        pane.ShowControl(id, Modem());
    // Bits the boxes do not show stay as they were.
    PaneOtherBits = p.LineBits & ~(LINEPARM::RTSCTS | LINEPARM::XONXOFF | LINEPARM::NOMODEMCONTROL | LINEPARM::DTRON);
    PanePause = std::to_string(p.PauseMs);
    PaneAtFile = p.AtFile;
    return 1;
}

int SERIALLINE::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    int bits = PaneOtherBits;
    for (int i = 0; i < 4; ++i) {
        if (pane.IsControlChecked(kLineBitBoxes[i]))
            bits |= kLineBits[i];
    }
    std::string const pause = Modem() ? std::string(pane.GetControlText(kPauseField).Buf()) : PanePause;
    std::string const at = Modem() ? std::string(pane.GetControlText(kAtFileField).Buf()) : PaneAtFile;
    std::string text = "[" + std::to_string(Id) + "]" + pane.GetControlText(kPathField).Buf() + ":" +
                       pane.GetControlText(kSpeedField).Buf() + "-" + pane.GetControlText(kFormatField).Buf() +
                       "|" + std::to_string(bits) + "|" + pause;
    if (!at.empty())
        text += "<" + at + ">";
    CopyCut(buf, max, text);
    return 1;
}

void SERIALLINE::StatusText(char* buf)
{
    if (!buf)
        return;
    int online = QueryOnline();
    snprintf(buf, 4096, "%s: %s\r\nLINE: %d-%d%c%d, LINE BITS %d\r\nCARRIER: %s%s\r\n%s%s%s%s",
             Modem() ? "SERIAL/MODEM" : "SERIAL LINE", Line.Path.c_str(), Line.Speed, Line.DataBits, Line.Parity,
             Line.StopBits, Line.LineBits, online == 1 ? "ON" : "OFF",
             Gate.Attached() && !HasModemControl() && Modem() ? " (from the modem's answers)" : "",
             NotApplied.empty() || !Gate.Attached() ? "" : "NOT TAKEN: ",
             NotApplied.empty() || !Gate.Attached() ? "" : (NotApplied + "\r\n").c_str(),
             LastError.empty() ? "" : "ERROR: ", LastError.empty() ? "" : (LastError + "\r\n").c_str());
}

signed char SERIALLINE::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        SetParm(parm);
    LastError.clear();
    if (!Line.Parse(Options(), &LastError))
        return 1;
    int fd = open(Line.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LastError = Line.Path + ": " + strerror(errno);
        return 1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        LastError = Line.Path + ": not a character device";
        close(fd);
        return 1;
    }
    // One session per line: the lock keeps out other processes and other
    // sessions of this one (also for root, whom TIOCEXCL lets through).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        LastError = Line.Path + ": the line is in use";
        close(fd);
        return 1;
    }
    termios t {};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        LastError = Line.Path + ": not a terminal line";
        close(fd);
        return 1;
    }
    ioctl(fd, TIOCEXCL);
    termios const before = t;
    MakeTermios(Line, Modem(), &t);
    termios const want = t;
    int err = tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
    if (err == EINVAL) {
        // A driver that refuses the format (a pseudo terminal's side that
        // takes no parity) may still take the rest: the line keeps its own
        // data bits, parity and stop bits, and says so below.
        tcflag_t const format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
        t.c_cflag = (t.c_cflag & ~format) | (before.c_cflag & format);
        err = tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
    }
    if (err != 0) {
        LastError = Line.Path + ": the line settings were refused: " + strerror(err);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return 1;
    }
    // A driver may take a setting in part and still answer success: what
    // the line holds now is read back, and what it did not take is told.
    termios got {};
    NotApplied = tcgetattr(fd, &got) == 0 ? LineDifferences(want, got) : std::string("the settings could not be read back");
    tcflush(fd, TCIOFLUSH);
    if (!Gate.Attach(fd)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        LastError = "cannot watch the line";
        return 1;
    }
    if (Line.LineBits & LINEPARM::DTRON)
        modemlines::SetDtr(fd, true);
    SoftCarrier.store(0);
    CarrierLost.store(false);
    Match.Reset();
    {
        std::lock_guard<std::mutex> hold(WorkLock);
        WorkStop = false;
        WorkCancel = false;
        Work.clear();
    }
    Worker = std::thread([this] { WorkerMain(); });
    if (!NotApplied.empty()) {
        LOGIT("HALBRIN::Open %s did not take: %s\n", Line.Path.c_str(), NotApplied.c_str());
        std::string const note = "[SERIAL] " + Line.Path + " did not take " + NotApplied + "\r\n";
        if (Public && Public->Comm)
            Public->Comm->FeedData(note.c_str(), static_cast<int>(note.size()));
    }
    return 0;
}

void SERIALLINE::StopWorker()
{
    {
        std::lock_guard<std::mutex> hold(WorkLock);
        WorkStop = true;
        WorkCancel = true;
        Work.clear();
        HangingUp = false;
    }
    WorkWake.notify_all();
}

void SERIALLINE::Close()
{
    // The exclusive mark stays on a line whose other side remains open
    // (a pseudo terminal): it is taken off before the line is let go.
    Gate.Use([](int fd) { return ioctl(fd, TIOCNXCL) == 0; });
    // The worker stops taking steps; the gate releases a step's write
    // waiting for room, the host's writer and reader, and closes the line
    // once none of them uses it.
    StopWorker();
    Gate.Detach();
    if (Worker.joinable())
        Worker.join();
    SoftCarrier.store(0);
    CarrierLost.store(false);
}

int SERIALLINE::ModemBits()
{
    int bits = -1;
    Gate.Use([&](int fd) {
        bits = modemlines::Get(fd);
        return true;
    });
    return bits;
}

bool SERIALLINE::HasModemControl()
{
    return !(Line.LineBits & LINEPARM::NOMODEMCONTROL) && ModemBits() >= 0;
}

int SERIALLINE::QueryOnline()
{
    if (!Gate.Attached())
        return 0;
    if (!Modem())
        return 1;
    if (!(Line.LineBits & LINEPARM::NOMODEMCONTROL)) {
        int bits = ModemBits();
        if (bits >= 0)
            return (bits & TIOCM_CAR) ? 1 : 0;
    }
    return SoftCarrier.load();
}

int SERIALLINE::SendBreak()
{
    return Gate.Use([](int fd) { return modemlines::Break(fd); }) ? 1 : 0;
}

int SERIALLINE::Write(char const* data, long len)
{
    if (!data || len <= 0)
        return 0;
    return Gate.Write(data, len, 5000) ? 1 : 0;
}

signed char SERIALLINE::Read(char* buf, unsigned long* len)
{
    // The modem said its carrier was lost in what the last call gave: the
    // end goes behind those bytes, and the host's reader tells the session
    // at once.
    if (CarrierLost.exchange(false)) {
        *len = 0;
        return 1;
    }
    int rc = Gate.Read(buf, len);
    if (rc == 0 && *len > 0)
        LastReadAt.store(SteadyMs());
    // The modem's answers tell the carrier of a line without modem control.
    if (rc == 0 && Modem()) {
        for (unsigned long i = 0; i < *len; ++i) {
            switch (Match.Feed(buf[i])) {
            case MODEMMATCH::CONNECT:
                SoftCarrier.store(1);
                break;
            case MODEMMATCH::NOCARRIER:
                if (SoftCarrier.exchange(0) == 1 && !HasModemControl())
                    CarrierLost.store(true);
                break;
            default:
                break;
            }
        }
    }
    return static_cast<signed char>(rc);
}

std::vector<SERIALLINE::STEP> SERIALLINE::TextSteps(std::string const& text, std::string const& number) const
{
    std::vector<STEP> steps;
    for (DIALPIECE const& p : ExpandDial(text, number, Line.PauseMs)) {
        if (p.PauseMs > 0)
            steps.push_back({STEP::PAUSE, "", p.PauseMs});
        else
            steps.push_back({STEP::TEXT, p.Text, 0});
    }
    return steps;
}

void SERIALLINE::Queue(std::vector<STEP> steps, bool replace, bool hangup)
{
    {
        std::lock_guard<std::mutex> hold(WorkLock);
        if (replace) {
            Work.clear();
            WorkCancel = true;
            HangingUp = hangup;
            HungUpAt = 0;
        }
        for (STEP& s : steps)
            Work.push_back(std::move(s));
    }
    WorkWake.notify_all();
}

bool SERIALLINE::Sleep(int ms)
{
    std::unique_lock<std::mutex> hold(WorkLock);
    return !WorkWake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return WorkCancel || WorkStop; });
}

void SERIALLINE::WorkerMain()
{
    for (;;) {
        STEP step;
        {
            std::unique_lock<std::mutex> hold(WorkLock);
            WorkWake.wait(hold, [this] { return WorkStop || !Work.empty(); });
            if (WorkStop)
                return;
            WorkCancel = false;
            step = std::move(Work.front());
            Work.pop_front();
        }
        switch (step.Kind) {
        case STEP::TEXT:
            Gate.Write(step.Text.data(), static_cast<long>(step.Text.size()), 5000);
            break;
        case STEP::PAUSE:
            Sleep(step.Value);
            break;
        case STEP::DTR:
            Gate.Use([&](int fd) { return modemlines::SetDtr(fd, step.Value != 0); });
            break;
        case STEP::HUNGUP: {
            std::lock_guard<std::mutex> hold(WorkLock);
            HungUpAt = SteadyMs();
            break;
        }
        }
    }
}

bool SERIALLINE::LoadAtCommands(std::string* why)
{
    DefaultAtCommands(&At);
    if (Line.AtFile.empty())
        return true;
    QORPUBLIC* pub = Public;
    if (!pub || !pub->AtCmdOpts || !pub->AtCmdOptlist) {
        *why = "no AT-command settings";
        return false;
    }
    std::string path = Line.AtFile;
    if (path[0] != '/' && pub->WorkPath)
        path = std::string(pub->WorkPath) + "/" + path;
    pub->AtCmdOpts->SetBaseList(&At, pub->AtCmdOptlist, -1);
    bool loaded = pub->AtCmdOpts->LoadFile(path.c_str(), 0) == 0;
    pub->AtCmdOpts->SetBaseList(nullptr, nullptr, 0);
    if (!loaded)
        *why = path + ": cannot read the AT commands";
    return loaded;
}

int SERIALLINE::HandleDeviceCommand(char const* cmd, char* result, int max, void*)
{
    if (!cmd)
        return 0;
    if (strcmp(cmd, "ENDREASON") == 0) {
        // Why the line could not be opened (while it is not).
        CopyCut(result, max, Gate.Attached() ? std::string() : LastError);
        return 1;
    }
    if (strncmp(cmd, "CALLINFO", 8) == 0) {
        // "CALLINFO|n": the dial text MdmDial#0n of the next Connect.
        int type = cmd[8] == '|' ? atoi(cmd + 9) : 0;
        DialType = type >= 0 && type <= 3 ? type : 0;
        CopyCut(result, max, "OK");
        return 1;
    }
    if (strcmp(cmd, "LOADINIT") == 0) {
        if (!Modem()) {
            CopyCut(result, max, "OK");
            return 1;
        }
        std::string why;
        bool ok = LoadAtCommands(&why);
        if (!ok)
            LastError = why;
        if (ok && At.ModemLoadInit && At.MdmIni[0] && Gate.Attached())
            Queue(TextSteps(At.MdmIni, ""), false);
        CopyCut(result, max, ok ? "OK" : "ERROR");
        return 1;
    }
    if (strcmp(cmd, "CARRIERNOTICE") == 0) {
        // A direct line is online while it is open, and a modem without
        // modem control loses its carrier with "NO CARRIER", which the
        // reader reports at once. A DCD change gives no notice here (a
        // pseudo terminal has no DCD to wait for), nor does a call coming
        // in: while such a line is open, the session looks once a second.
        bool const look = Gate.Attached() && Modem() && (HasModemControl() || SoftCarrier.load() == 0);
        CopyCut(result, max, look ? "POLL" : "OK");
        return 1;
    }
    if (strcmp(cmd, "HANGINGUP") == 0) {
        // "##YES##" while the hang-up is being sent and until the modem's
        // answers to it have come (the line quiet for a moment after it).
        std::lock_guard<std::mutex> hold(WorkLock);
        if (HangingUp && HungUpAt != 0 && SteadyMs() - std::max(HungUpAt, LastReadAt.load()) >= kAnswerQuietMs)
            HangingUp = false;
        CopyCut(result, max, HangingUp ? "##YES##" : "##NO##");
        return 1;
    }
    if (strcmp(cmd, "GETNOPRUGELINEAFTERCONNECT") == 0) {
        // A modem echoes what it was sent unless its init text said E0.
        bool echoes = Modem() && strcasestr(At.MdmIni, "E0") == nullptr;
        CopyCut(result, max, echoes ? "##YES##" : "##NO##");
        return 1;
    }
    return 0;
}

signed char SERIALLINE::Connect(char const* target)
{
    if (!Gate.Attached())
        return 0;
    if (!Modem()) {
        // A direct line is there at once; its connect line tells the
        // dialling so, as a modem's would.
        std::string line = "CONNECT " + std::to_string(Line.Speed) + "\r\n";
        if (Public && Public->Comm)
            Public->Comm->FeedData(line.c_str(), static_cast<int>(line.size()));
        return 1;
    }
    SoftCarrier.store(0);
    std::string number = target ? std::string(target, strnlen(target, 256)) : "";
    char const* dial = At.MdmDial[DialType][0] ? At.MdmDial[DialType] : "ATDT ^#^M";
    Queue(TextSteps(dial, number), true);
    return 1;
}

signed char SERIALLINE::AbortConnect()
{
    if (!Gate.Attached() || !Modem())
        return 1;
    // Any character ends a modem's dialling.
    Queue({{STEP::TEXT, "\r", 0}}, true);
    return 1;
}

signed char SERIALLINE::Disconnect()
{
    if (!Gate.Attached())
        return 0;
    if (!Modem())
        return 1;
    std::vector<STEP> steps;
    if (At.ModemDtrHangup && HasModemControl()) {
        steps = {{STEP::DTR, "", 0}, {STEP::PAUSE, "", 500}, {STEP::DTR, "", 1}};
    } else {
        // "+++" is taken only with quiet guard times around it.
        std::string text = At.MdmHangup[0] ? At.MdmHangup : "+++~~~~ATH^M";
        steps.push_back({STEP::PAUSE, "", kGuardMs});
        size_t plus = text.find("+++");
        if (plus != std::string::npos) {
            std::vector<STEP> before = TextSteps(text.substr(0, plus), "");
            steps.insert(steps.end(), before.begin(), before.end());
            steps.push_back({STEP::TEXT, "+++", 0});
            steps.push_back({STEP::PAUSE, "", kGuardMs});
            text.erase(0, plus + 3);
            // The text's own pauses after "+++" are covered by the guard.
            while (!text.empty() && text[0] == '~')
                text.erase(0, 1);
        }
        std::vector<STEP> rest = TextSteps(text, "");
        steps.insert(steps.end(), rest.begin(), rest.end());
    }
    steps.push_back({STEP::HUNGUP, "", 0});
    Queue(std::move(steps), true, true);
    SoftCarrier.store(0);
    return 1;
}

signed char SERIALLINE::AcceptCalls(signed char on)
{
    if (!Gate.Attached() || !Modem())
        return 0;
    char const* text = on ? At.MdmAnswerOn : At.MdmAnswerOff;
    if (text[0])
        Queue(TextSteps(text, ""), false);
    return 1;
}
