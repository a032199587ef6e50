#include "outside/quimrel2/isdndevice.h"

#include "plugins/sdk/devicereply.h"
#include "plugins/sdk/subsysoptsdialog.h"

#include "velmot/channels/isdnfribo.h"
#include "velmot/channels/isdnio.h"
#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quimrel2 {

namespace {

constexpr CONTROLID kController{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kOwnNumbers{plat::FourCC("EDIT"), 2};
constexpr CONTROLID kAnswerDelay{plat::FourCC("EDIT"), 3};
constexpr CONTROLID kOverTcp{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kCallType{plat::FourCC("DROP"), 1};

// The pipe the channel's bytes wait in for the host's reader.
constexpr int kPipeSize = 1 << 20;

std::string Body(char const* parm)
{
    std::string text = parm ? std::string(parm, strnlen(parm, 1024)) : std::string();
    size_t const close = text.find(']');
    if (!text.empty() && text[0] == '[' && close != std::string::npos)
        text.erase(0, close + 1);
    return text;
}

std::string Ask(ISDNIO& io, char const* key)
{
    return io.GetInfo(key).Buf();
}

// Why a channel did not come up: the channel's text, the CAPI's answer
// that stopped it, and over TCP the router asked (or that none was found).
std::string DownText(ISDNIO& io, ISDNPARM const& p)
{
    std::string why = FailureText(atoi(Ask(io, "LASTERROR").c_str()), Ask(io, "LASTERRORSTRING"),
                                  atoi(Ask(io, "LASTERRORCLASS").c_str()));
    if (unsigned const rc = io.StartAnswer()) {
        char code[16];
        snprintf(code, sizeof code, " (0x%04X)", rc & 0xFFFF);
        why += code;
    }
    if (p.Tcp) {
        STRING router;
        why += GetZavuvIp(router) ? " at the ISDN router " + StatusText(router.Buf(), 100) : ": no ISDN router found";
    }
    return why;
}

// Errors after which taking calls cannot go on: the controller's own, a
// controller that does not answer, a dead channel.
bool Fatal(int code)
{
    return code == ISDNERR_NOANSWER || code == ISDNERR_INIT || code == ISDNERR_REGISTER ||
           (code >= 0x1000 && code < 0x3400) || code == 0x1109;
}

} // namespace

ISDNDEVICE::ISDNDEVICE(SUBSYSINITDATA const& init)
    : QORDEVICE(init), Parm("[6]" + FormatParm(ISDNPARM()))
{
}

ISDNDEVICE::~ISDNDEVICE()
{
    Close();
}

int ISDNDEVICE::SetParm(char const* parm)
{
    if (parm)
        Parm = "[6]" + FormatParm(ParseParm(Body(parm)));
    return 1;
}

char* ISDNDEVICE::QueryParm(char* buf, int max)
{
    if (buf && max > 0)
        snprintf(buf, static_cast<size_t>(max), "%s", Parm.c_str());
    return buf;
}

char* ISDNDEVICE::QueryStdParm(char* buf)
{
    if (buf)
        snprintf(buf, 128, "[6]%s", FormatParm(ISDNPARM()).c_str());
    return buf;
}

char* ISDNDEVICE::QueryStatus(char* buf)
{
    if (buf)
        snprintf(buf, 256, "ISDN%s", QueryOnline() == 1 ? "" : " (offline)");
    return buf;
}

// The options pane: controller, CAPI over TCP, own numbers, call type,
// answer delay.
char const* ISDNDEVICE::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_QUIMREL2_ISDN_GERMAN" : "DLG_QUIMREL2_ISDN_ENGLISH";
}

int ISDNDEVICE::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    ISDNPARM const p = ParseParm(Body(parm));
    DialogRouter = p.Router; // the pane has no field for it: kept as it was
    pane.SetControlText(kController, std::to_string(p.Controller).c_str());
    pane.SetControlChecked(kOverTcp, p.Tcp);
    pane.SetControlText(kOwnNumbers, p.OwnNumbers.c_str());
    pane.SetControlText(kAnswerDelay, std::to_string(p.AnswerDelay).c_str());
    POPUPBOX types(pane.AsParent(), kCallType);
    types.InitPopupBox(1);
    int selected = 0;
    for (int i = 0; i < kCallTypeCount; ++i) {
        types.AddItem(kCallTypes[i]);
        if (p.CallType == kCallTypes[i])
            selected = i;
    }
    types.SelectItem(selected, 1);
    return 1;
}

int ISDNDEVICE::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    int const type = std::clamp(POPUPBOX(pane.AsParent(), kCallType).GetSelectedItem(0), 0, kCallTypeCount - 1);
    // What is typed goes through the parser: a field that does not read
    // keeps its standard value.
    std::string const text = std::string(pane.GetControlText(kController).Buf()) +
                             (pane.IsControlChecked(kOverTcp) ? "F" : "") + ";" +
                             pane.GetControlText(kOwnNumbers).Buf() + ";" + kCallTypes[type] + ";" +
                             pane.GetControlText(kAnswerDelay).Buf() + ";" + DialogRouter;
    snprintf(buf, static_cast<size_t>(max), "[6]%s", FormatParm(ParseParm(text)).c_str());
    return 1;
}

// ---------------------------------------------------------------------------
// Open and close

signed char ISDNDEVICE::Open(char const* parm)
{
    Close();
    if (parm && *parm)
        SetParm(parm);
    ISDNPARM const p = ParseParm(Body(Parm.c_str()));
    SetEndReason("");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int const err = errno;
        LOGIT("ISDNDEVICE::Open no pipe: %s\n", strerror(err));
        SetEndReason(std::string("no pipe for the received data: ") + strerror(err));
        return 1;
    }
    fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
    int const wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int const wakeErr = errno;
    if (wake < 0 || !Gate.Attach(fds[0])) {
        LOGIT("ISDNDEVICE::Open no eventfd or gate\n");
        SetEndReason(wake < 0 ? std::string("no eventfd: ") + strerror(wakeErr) : std::string("cannot watch the received data"));
        close(fds[0]);
        close(fds[1]);
        if (wake >= 0)
            close(wake);
        return 1;
    }
    auto sink = std::make_shared<SINK>(fds[1], wake);
    sink->Device = this;
    Sink = sink;
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = false;
        Jobs.clear();
    }
    std::string why;
    std::shared_ptr<ISDNIO> io = MakeChannel(p, sink, &why);
    if (!io) {
        // The host shows why ("[ISDN] FAIL: <why>", ENDREASON): nothing of
        // this open stays.
        LOGIT("ISDNDEVICE::Open the channel is down: %s\n", why.c_str());
        SetEndReason(why);
        Gate.Detach();
        Sink.reset();
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Io = io;
        Opened = p;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        WorkerRunning = true;
    }
    Worker = std::thread([this] {
        Run();
        std::lock_guard<std::mutex> guard(Lock);
        WorkerRunning = false;
        Cv.notify_all();
    });
    LOGIT("ISDNDEVICE::Open %s\n", Parm.c_str());
    return 0;
}

std::shared_ptr<ISDNIO> ISDNDEVICE::MakeChannel(ISDNPARM const& p, std::shared_ptr<SINK> const& sink, std::string* why)
{
    if (p.Tcp && !p.Router.empty())
        SetZavuvIp(p.Router.c_str());
    // The channel holds the sink its callbacks reach until it is gone,
    // whichever thread lets it go last.
    std::shared_ptr<ISDNIO> io(new ISDNIO(p.OwnNumbers.c_str(), p.CallType.c_str(), ChannelParm(p).c_str()),
                               [hold = sink](ISDNIO* channel) mutable {
                                   delete channel;
                                   hold.reset();
                               });
    if (!io->IsUpAndRunning()) {
        *why = DownText(*io, p);
        return nullptr;
    }
    // A call made names the first own number; every one of them takes calls.
    io->SetOurId(FirstOwnNumber(p).c_str());
    io->SetInfoFunction(&ISDNDEVICE::Info, sink.get());
    io->SetDataFunction(&ISDNDEVICE::Data, sink.get());
    return io;
}

std::shared_ptr<ISDNIO> ISDNDEVICE::Revived(std::shared_ptr<ISDNIO> io, std::string* why)
{
    if (io && io->IsUpAndRunning())
        return io;
    ISDNPARM p;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopping) {
            *why = "the device closes";
            return nullptr;
        }
        p = Opened;
    }
    LOGIT("ISDNDEVICE the channel is dead: a new one\n");
    // (Sink is set before the worker starts and let go after it ended.)
    std::shared_ptr<ISDNIO> fresh = MakeChannel(p, Sink, why);
    if (!fresh)
        return nullptr;
    std::shared_ptr<ISDNIO> dead;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopping) {
            *why = "the device closes";
            return nullptr;
        }
        dead = std::move(Io);
        Io = fresh;
    }
    // The dead one goes (a writer inside Write may hold it a little longer).
    dead.reset();
    return fresh;
}

void ISDNDEVICE::Close()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
        Jobs.clear();
    }
    Accepting = false;
    Cv.notify_all();
    // The channel's callbacks reach nothing more; one waiting for room in
    // the pipe returns.
    if (Sink)
        Sink->Cut();
    HangupAsked = true;
    // A service that waits for the network ends, then the call being made
    // or taken, and the wait for one. Again until the worker has ended: a
    // wait it starts just after (or on a channel it made anew meanwhile)
    // ends too.
    for (;;) {
        if (std::shared_ptr<ISDNIO> io = Channel()) {
            io->EndServices();
            io->DropAccept();
        }
        std::unique_lock<std::mutex> guard(Lock);
        if (Cv.wait_for(guard, std::chrono::milliseconds(100), [this] { return !WorkerRunning; }))
            break;
    }
    if (Worker.joinable())
        Worker.join();
    std::thread service;
    std::shared_ptr<ISDNIO> last;
    {
        std::lock_guard<std::mutex> guard(Lock);
        service = std::move(ServiceThread);
        last = std::move(Io);
    }
    if (service.joinable())
        service.join();
    // A writer still inside Write may hold the channel a while longer; it
    // lets the sink go with it.
    last.reset();
    Online = false;
    Gate.Detach();
    Sink.reset();
}

ISDNDEVICE::SINK::~SINK()
{
    close(In);
    close(Wake);
}

void ISDNDEVICE::SINK::Cut()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Device = nullptr;
    }
    Cutoff = true;
    uint64_t const one = 1;
    if (write(Wake, &one, sizeof one) < 0)
        LOGIT("ISDNDEVICE::SINK::Cut wake: %s\n", strerror(errno));
}

std::shared_ptr<ISDNIO> ISDNDEVICE::Channel()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Io;
}

void ISDNDEVICE::Announce(std::string const& line)
{
    Gate.Announce("[ISDN] " + line + "\r\n");
}

// ---------------------------------------------------------------------------
// Data

int ISDNDEVICE::NumAvail()
{
    return Gate.NumAvail();
}

int ISDNDEVICE::QueryOnline()
{
    std::shared_ptr<ISDNIO> io = Channel();
    return Online && io && io->DevIsConnected() ? 1 : 0;
}

signed char ISDNDEVICE::Read(char* buf, unsigned long* len)
{
    return static_cast<signed char>(Gate.Read(buf, len));
}

int ISDNDEVICE::Write(char const* data, long len)
{
    std::shared_ptr<ISDNIO> io = Channel();
    if (!io || !data || len <= 0 || !Online)
        return 0;
    for (long at = 0; at < len;) {
        int const piece = static_cast<int>(std::min<long>(len - at, 1 << 20));
        if (!io->DevWrite(data + at, piece))
            return 0;
        at += piece;
    }
    return 1;
}

void ISDNDEVICE::Data(void* self, char const* data, int len)
{
    auto* sink = static_cast<SINK*>(self);
    if (len <= 0 || sink->Cutoff)
        return;
    // Waits for room as long as the reader takes; Close ends the wait.
    if (!DEVICEGATE::WriteAll(sink->In, data, len, INT_MAX, sink->Wake))
        LOGIT("ISDNDEVICE::Data %d bytes dropped: the device closes\n", len);
}

int ISDNDEVICE::Info(void* self, char const* text)
{
    auto* sink = static_cast<SINK*>(self);
    std::lock_guard<std::mutex> guard(sink->Lock);
    ISDNDEVICE* d = sink->Device;
    if (!d)
        return 1; // closing: an offered call is ignored
    std::string const t = text ? text : "";
    LOGIT("ISDNDEVICE::Info %s\n", t.c_str());
    if (t.compare(0, 10, "RING FROM ") == 0) {
        // "RING FROM <caller> TO <called> ID <id> TYPE <type>"
        std::istringstream words(t.substr(10));
        std::string caller, to, called, id, number, type, word;
        words >> caller >> to >> called >> id >> number >> word >> type;
        d->Announce("RING FROM " + quimrel2::StatusText(caller, 100) + " TO " + quimrel2::StatusText(called, 100) + " (" +
                    quimrel2::StatusText(type, 16) + ")");
    }
    // Taken after the channel's answer delay.
    return 0;
}

// ---------------------------------------------------------------------------
// Calls

signed char ISDNDEVICE::Connect(char const* target)
{
    std::shared_ptr<ISDNIO> io = Channel();
    if (!io)
        return 0;
    // The dialler may follow the number with a TAB and the entry's name.
    std::string number = target ? std::string(target, strnlen(target, 512)) : std::string();
    number = number.substr(0, number.find('\t'));
    if (Accepting) {
        // Dialling ends the answer mode.
        Accepting = false;
        io->DropAccept();
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Jobs.push_back(JOB{JOB::DIAL, number});
    }
    Cv.notify_all();
    return 1;
}

signed char ISDNDEVICE::Disconnect()
{
    Hangup();
    return 1;
}

signed char ISDNDEVICE::AbortConnect()
{
    Hangup();
    return 1;
}

void ISDNDEVICE::Hangup()
{
    std::shared_ptr<ISDNIO> io = Channel();
    if (!io)
        return;
    HangupAsked = true;
    {
        // A hang-up the user asked for needs no reason.
        std::lock_guard<std::mutex> guard(Lock);
        CallStood = false;
        EndWhy.clear();
    }
    if (Busy && !Accepting) {
        // A call being made: ending it ends the dialling too.
        io->DropAccept();
    } else {
        io->DropCall();
    }
    Online = false;
}

signed char ISDNDEVICE::AcceptCalls(signed char on)
{
    std::shared_ptr<ISDNIO> io = Channel();
    if (!io)
        return on ? 0 : 1;
    if (!on) {
        Accepting = false;
        // A call that stands stays; only the wait for one ends.
        if (!Online)
            io->DropAccept();
        return 1;
    }
    if (!Accepting.exchange(true)) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Jobs.push_back(JOB{JOB::ACCEPT, std::string()});
        }
        Cv.notify_all();
    }
    return 1;
}

signed char ISDNDEVICE::CanAccept()
{
    // A channel that died is made anew when calls are to be taken.
    return Channel() ? 1 : 0;
}

void ISDNDEVICE::Run()
{
    for (;;) {
        JOB job;
        std::shared_ptr<ISDNIO> io;
        {
            std::unique_lock<std::mutex> guard(Lock);
            Cv.wait(guard, [this] { return Stopping || !Jobs.empty(); });
            if (Stopping)
                return;
            job = Jobs.front();
            Jobs.pop_front();
            io = Io;
            Busy = true;
        }
        if (io && job.Kind == JOB::DIAL)
            Dial(io, job.Number);
        else if (io && job.Kind == JOB::ACCEPT)
            Answer(io);
        Busy = false;
    }
}

void ISDNDEVICE::Failure(ISDNIO& io)
{
    bool tcp = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        tcp = Opened.Tcp;
    }
    std::string const why = CallEndText(io, tcp);
    LOGIT("ISDNDEVICE::Failure %s\n", why.c_str());
    SetEndReason(why);
    Announce("FAIL: " + why);
}

std::string ISDNDEVICE::CallEndText(ISDNIO& io, bool tcp)
{
    // The cause of the call's end (a failed set-up's too); else what the
    // channel says last.
    int code = io.CallEndCause();
    if (code == 0)
        code = atoi(Ask(io, "LASTERROR").c_str());
    BASEIO_ERROR_CLASS cls{};
    STRING const text = ISDNIO::GetErrorText(code, TARVOAPP::IsLocaleGerman() ? 0 : 1, &cls);
    std::string why = FailureText(code, text.Buf(), static_cast<int>(cls));
    // A clearing without a cause that this side did not ask for: the far
    // end cleared the B channel, and the call with it.
    if (code == ISDNERR_DISCONNECT)
        why += " (the far end ended the call)";
    if (!io.IsUpAndRunning())
        why = std::string("the link to the ") + (tcp ? "ISDN router" : "controller") + " was lost (" + why + ")";
    return why;
}

void ISDNDEVICE::SetEndReason(std::string const& why)
{
    std::lock_guard<std::mutex> guard(Lock);
    EndWhy = why;
    CallStood = false;
}

void ISDNDEVICE::CallEnded(ISDNIO& io)
{
    // (Lock held.) The channel keeps the cause until its next call, which
    // the worker starts only after it took the cause, under Lock too.
    if (CallStood && !io.DevIsConnected() && !HangupAsked)
        EndWhy = CallEndText(io, Opened.Tcp);
    if (!io.DevIsConnected())
        CallStood = false;
}

std::string ISDNDEVICE::EndReason()
{
    if (QueryOnline() == 1)
        return std::string();
    std::shared_ptr<ISDNIO> io = Channel();
    std::lock_guard<std::mutex> guard(Lock);
    // A call that stood has ended since: its cause, read now.
    if (io)
        CallEnded(*io);
    return EndWhy;
}

void ISDNDEVICE::Dial(std::shared_ptr<ISDNIO> io, std::string const& number)
{
    HangupAsked = false;
    Online = false;
    SetEndReason("");
    // A channel whose link was lost is made anew: a new link.
    std::string why;
    io = Revived(std::move(io), &why);
    if (!io) {
        LOGIT("ISDNDEVICE::Dial no channel: %s\n", why.c_str());
        SetEndReason(why);
        Announce("FAIL: " + why);
        return;
    }
    if (io->DevIsConnected()) {
        Announce("FAIL: a call stands");
        return;
    }
    bool ok = io->MakeCall(number.c_str());
    if (ok && HangupAsked) {
        io->DropCall();
        ok = false;
    }
    if (ok) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            EndWhy.clear();
            CallStood = true;
        }
        Online = true;
        Announce("CONNECT " + quimrel2::StatusText(number, 100));
    } else if (!HangupAsked) {
        Failure(*io);
    }
}

bool ISDNDEVICE::AnswerPause(int ms)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> guard(Lock);
    // Accepting is set without the lock: it is looked at every 250 ms.
    while (!Stopping && Accepting) {
        if (std::chrono::steady_clock::now() >= until)
            return true;
        Cv.wait_for(guard, std::chrono::milliseconds(250));
    }
    return false;
}

void ISDNDEVICE::Answer(std::shared_ptr<ISDNIO> io)
{
    // While the channel cannot be made anew, another try after 2 s,
    // then after twice as long each time, at most 30 s.
    int retryMs = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (Stopping || !Accepting)
                return;
        }
        if (!io->IsUpAndRunning()) {
            // Its link was lost (a router's restart, the network): calls
            // are taken again on a new one as soon as it comes up.
            std::string lost;
            {
                std::lock_guard<std::mutex> guard(Lock);
                lost = CallEndText(*io, Opened.Tcp);
            }
            std::string why;
            std::shared_ptr<ISDNIO> fresh = Revived(io, &why);
            if (!fresh) {
                if (retryMs == 0) {
                    LOGIT("ISDNDEVICE::Answer no channel: %s\n", why.c_str());
                    SetEndReason(lost);
                    Announce("FAIL: " + lost);
                }
                retryMs = retryMs == 0 ? 2000 : std::min(retryMs * 2, 30000);
                if (!AnswerPause(retryMs))
                    return;
                continue;
            }
            io = std::move(fresh);
            retryMs = 0;
        }
        HangupAsked = false;
        bool const ok = io->AcceptCall();
        if (ok && Accepting) {
            {
                std::lock_guard<std::mutex> guard(Lock);
                EndWhy.clear();
                CallStood = true;
            }
            Online = true;
            Announce("CONNECT " + quimrel2::StatusText(Ask(*io, "CALLERID"), 100));
            // The call runs until either side ends it.
            while (io->DevIsConnected() && !Stopping)
                usleep(100 * 1000);
            // Why it ended, taken before the next wait for a call moves
            // the channel on.
            {
                std::lock_guard<std::mutex> guard(Lock);
                if (!Stopping)
                    CallEnded(*io);
                CallStood = false;
            }
            Online = false;
            continue;
        }
        if (ok) {
            io->DropCall();
            return;
        }
        if (!Accepting || Stopping)
            return;
        if (!io->IsUpAndRunning())
            continue; // made anew above
        int const code = atoi(Ask(*io, "LASTERROR").c_str());
        if (Fatal(code)) {
            Failure(*io);
            Accepting = false;
            return;
        }
        // An offered call went away before it stood: wait for the next.
        usleep(200 * 1000);
    }
}

// ---------------------------------------------------------------------------
// Status and commands

void ISDNDEVICE::StatusText(char* buf)
{
    if (!buf)
        return;
    std::string out = "ISDN: " + Parm + "\r\n";
    if (std::shared_ptr<ISDNIO> io = Channel()) {
        for (char const* key : {"CALLERID", "CALLING_PROGRESS", "UNITS", "TOTAL_BYTES_SENT", "TOTAL_BYTES_RECEIVED",
                                "CARDMANUFACTURER", "LASTERRORSTRING"})
            out += std::string(key) + ": " + quimrel2::StatusText(Ask(*io, key)) + "\r\n";
        // While the S0-bus watch runs: one digit per B channel (0 free,
        // 1 set up, 2 connected).
        std::string const bus = Ask(*io, "STATUS_BCHANNEL");
        if (!bus.empty())
            out += "STATUS_BCHANNEL: " + quimrel2::StatusText(bus) + "\r\n";
    } else {
        out += "STATE: closed\r\n";
    }
    snprintf(buf, 4096, "%s", out.c_str());
}

int ISDNDEVICE::HandleDeviceCommand(char const* cmd, char* result, int max, void* data)
{
    if (!cmd)
        return 0;
    std::string const c(cmd, strnlen(cmd, 512));
    if (c == "ENDREASON") {
        std::string const why = EndReason();
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", why.c_str());
        return 1;
    }
    if (c.compare(0, 8, "CALLINFO") == 0) {
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "OK");
        return 1;
    }
    // The supplementary services of the call: "##OK##" or "##ERROR## <cause>"
    // once the network answered (every wait of the channel is bounded).
    // Given a reply, the answer comes that way, never blocking the caller.
    static struct {
        char const* Word;
        short Service;
        bool Argument;
    } const services[] = {
        {"ISDN HOLD", 2, false},       {"ISDN RETRIEVE", 3, false}, {"ISDN SUSPEND", 4, true},
        {"ISDN RESUME", 5, true},      {"ISDN TRANSFER", 6, true},  {"ISDN FORWARD", 9, true},
        {"ISDN UNFORWARD", 10, true},  {"ISDN INTERROGATE", 11, true},
    };
    for (auto const& s : services) {
        size_t const n = strlen(s.Word);
        if (c.compare(0, n, s.Word) != 0 || (c.size() > n && c[n] != ' '))
            continue;
        std::string const argument = c.size() > n ? c.substr(n + 1) : std::string();
        // Interrogation without an argument asks for the forwarding numbers.
        short const service = s.Service == 11 && argument.empty() ? 12 : s.Service;
        std::shared_ptr<ISDNIO> io = Channel();
        std::string answer;
        if (!io) {
            answer = "##ERROR## no channel";
        } else if (s.Argument && argument.empty() && service != 12 && service != 4 && service != 5) {
            answer = "##ERROR## no argument";
        } else if (data) {
            std::shared_ptr<DEVICEREPLY> reply = *static_cast<std::shared_ptr<DEVICEREPLY>*>(data);
            answer = StartService(io, service, argument, std::move(reply)) ? DEVICEREPLY::kPending
                                                                          : "##ERROR## a service runs";
        } else {
            answer = Service(*io, service, argument);
        }
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", answer.c_str());
        return 1;
    }
    if (c == "ISDN S0INFO ON" || c == "ISDN S0INFO OFF") {
        // A request without a wait for its confirmation.
        std::shared_ptr<ISDNIO> io = Channel();
        std::string const answer = !io                                   ? "##ERROR## no channel"
                                   : io->ActivateS0Info(c.back() == 'N') ? "##OK##"
                                                                          : "##ERROR## no trace of the bus";
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", answer.c_str());
        return 1;
    }
    if (c.compare(0, 13, "ISDN GETINFO ") == 0) {
        std::shared_ptr<ISDNIO> io = Channel();
        std::string const answer = io ? Ask(*io, c.substr(13).c_str()) : std::string();
        if (result && max > 0)
            snprintf(result, static_cast<size_t>(max), "%s", answer.c_str());
        return 1;
    }
    return 0;
}

} // namespace quimrel2

namespace quimrel2 {

std::string ISDNDEVICE::Service(ISDNIO& io, short service, std::string const& argument)
{
    if (io.SupplementaryServiceCall(service, argument.c_str()))
        return "##OK##";
    char cause[32];
    snprintf(cause, sizeof cause, "##ERROR## 0x%04X", atoi(Ask(io, "LASTERROR").c_str()));
    return cause;
}

bool ISDNDEVICE::StartService(std::shared_ptr<ISDNIO> io, short service, std::string const& argument,
                              std::shared_ptr<DEVICEREPLY> reply)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Stopping || ServiceRuns)
        return false;
    // The one before has ended, or only gives its answer still.
    if (ServiceThread.joinable())
        ServiceThread.join();
    ServiceRuns = true;
    ServiceThread = std::thread([this, io = std::move(io), service, argument, reply = std::move(reply)] {
        std::string const answer = Service(*io, service, argument);
        LOGIT("ISDNDEVICE service %d: %s\n", service, answer.c_str());
        // Free before the answer goes: a script sends its next command as
        // soon as it has the answer, and must not hear "a service runs".
        {
            std::lock_guard<std::mutex> done(Lock);
            ServiceRuns = false;
        }
        reply->Finish(answer);
    });
    return true;
}

} // namespace quimrel2
