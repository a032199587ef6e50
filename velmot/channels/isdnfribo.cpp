#include "velmot/channels/isdnfribo.h"

#include "velmot/channels/tcpio.h"
#include "velmot/channels/udpio.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <ifaddrs.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <set>
#include <string>
#include <thread>

ZAVUV_LIMITS ZavuvLimits;

namespace {

constexpr unsigned kOk = 0;
constexpr unsigned kNotInstalled = 0x1009;    // register: no router, the request can't go
constexpr unsigned kIllegalAppl = 0x1101;
constexpr unsigned kIllegalMessage = 0x1102;
constexpr unsigned kQueueEmpty = 0x1104;
constexpr unsigned kMsgNotInstalled = 0x1109; // no link, or it broke
constexpr size_t kBuffer = 4096;              // the longest frame received
constexpr size_t kFriboHeader = 8;
constexpr uint8_t kDataB3 = 0x86, kReq = 0x80, kInd = 0x82, kResp = 0x83, kOwn = 0x20, kOwnConf = 0x81;
constexpr int kMaxHeldBack = 3; // DATA_B3_RESP frames held back at most
constexpr size_t kData32Length = 22, kData64Length = 30, kData64Offset = 22;
constexpr char kManufacturer[] = "AVM FritzBox over Tarvo Connector";
constexpr uint8_t kDiscovery[12] = {0x01, 0x01, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0};

uint16_t Get16(uint8_t const* m, size_t off)
{
    return static_cast<uint16_t>(m[off] | (m[off + 1] << 8));
}
void FriboPut16(uint8_t* m, size_t off, uint16_t v)
{
    m[off] = static_cast<uint8_t>(v);
    m[off + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* m, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The discovery channel, with the sender of the last datagram.
class DISCOVERY : public UDPIO {
public:
    using UDPIO::UDPIO;
    STRING Sender() const { return LastSender(); }
};

// The process-wide state of the transport.
struct FRIBO {
    std::mutex ZavuvInstalledLock;
    std::mutex IpLock;
    std::string sFritzBoxIp = "<unknown>";
    std::string Fallback;
    std::atomic<int> DiscoveriesSent{0};

    // The link: replaced only under CurrentApplIdsLock; users hold a copy.
    std::mutex LinkLock;
    std::shared_ptr<TCPIPIO> pFritzBox;
    std::thread hReadIpThread;
    std::atomic<bool> boolStopReadIpThread{false};
    std::atomic<bool> boolConnectionError{false};

    std::mutex PacketNumberLock;
    uint16_t PacketNumber = 1;

    std::mutex SpecialLock;
    std::condition_variable SpecialThere;
    std::map<uint16_t, std::string> SpecialMsgs;

    // Each application's messages, and its waits: a message wakes only
    // the application it is for. An application keeps the link it was
    // registered on: once that breaks it hears 0x1109 until it is
    // released, whatever links come after.
    struct APPLQUEUE {
        std::deque<std::string> Msgs;
        std::condition_variable There;
        std::string Last; // handed out, valid until the application's next get
        unsigned RouterId = 0; // its id on the link
        bool Broken = false;   // its link broke (under IncomingMsgsLock)
    };
    // Applications by the id they were given. That is the router's id for
    // it, unless an application of a link that broke still holds that
    // number (a router that started again counts from 1 again): then
    // another free one, and the messages' application ids are written
    // over both ways.
    std::mutex IncomingMsgsLock;
    std::map<unsigned, std::shared_ptr<APPLQUEUE>> IncomingMsgs;
    std::map<unsigned, unsigned> LocalIds; // the router's id -> ours, of the link of the moment

    std::mutex CurrentApplIdsLock;
    std::set<unsigned> CurrentApplIds; // under IncomingMsgsLock too, for the waits

    // DATA_B3_RESP frames held back while their application still had
    // messages queued: they go out with the next frame written, or once the
    // application finds its queue empty. Every write holds PendingLock, so
    // the frames keep their order.
    std::mutex PendingLock;
    std::string Pending;
    int PendingFrames = 0;
};

FRIBO& F()
{
    static FRIBO* f = new FRIBO; // outlives every application thread
    return *f;
}

std::string Ip()
{
    std::lock_guard<std::mutex> guard(F().IpLock);
    return F().sFritzBoxIp;
}

void SetIp(std::string const& ip)
{
    std::lock_guard<std::mutex> guard(F().IpLock);
    F().sFritzBoxIp = ip;
}

// "address" -> "address:5031"; "address:port" and "[v6]:port" stay.
std::string Destination(std::string const& ip)
{
    size_t const colons = std::count(ip.begin(), ip.end(), ':');
    if (colons == 1 || (!ip.empty() && ip[0] == '['))
        return ip;
    if (colons > 1)
        return "[" + ip + "]:5031";
    return ip + ":5031";
}

std::shared_ptr<TCPIPIO> Link()
{
    std::lock_guard<std::mutex> guard(F().LinkLock);
    return F().pFritzBox;
}

// The link broke: every wait ends, and its applications hear 0x1109 from
// now on (a register after it opens a new link).
void Broken(char const* why)
{
    FRIBO& f = F();
    if (!f.boolConnectionError.exchange(true))
        LOGIT("ZAVUV::link to the router ended: %s\n", why);
    {
        std::lock_guard<std::mutex> guard(f.SpecialLock);
    }
    f.SpecialThere.notify_all();
    std::lock_guard<std::mutex> guard(f.IncomingMsgsLock);
    for (auto const& [appl, queue] : f.IncomingMsgs) {
        queue->Broken = true;
        queue->There.notify_all();
    }
}

// Applications whose link has not broken (IncomingMsgsLock held).
size_t LiveApplications()
{
    size_t n = 0;
    for (auto const& [appl, queue] : F().IncomingMsgs)
        n += queue->Broken ? 0 : 1;
    return n;
}

// What the reader received and has not taken yet: the link is read in
// large pieces, the frames are taken from them.
class INPUT {
public:
    explicit INPUT(TCPIPIO& link) : Link(link) {}
    // Until n bytes are there; false when the link goes quiet for ms on
    // the way. The time counts from the last bytes that came, not from the
    // call: a long frame that keeps coming (a slow network, a router that
    // writes in small pieces) is a sound link however long it takes as a
    // whole. The socket is looked at once more before the time-out counts,
    // so that a reader kept off the processor a while takes what came
    // meanwhile instead of ending the link. Closed tells a link that ended
    // from one that was only quiet.
    bool Want(size_t n, int ms)
    {
        long long until = NowMs() + ms;
        while (Bytes.size() - At < n) {
            if (F().boolStopReadIpThread)
                return false;
            if (At > 0 && At == Bytes.size()) {
                Bytes.clear();
                At = 0;
            }
            char piece[16384];
            int len = sizeof piece;
            long long const left = std::max<long long>(until - NowMs(), 0);
            if (!Link.DevRead(piece, &len, static_cast<int>(std::min<long long>(left, 250))) || len <= 0) {
                if (!Link.DevIsConnected()) {
                    Closed = true;
                    return false;
                }
                if (NowMs() >= until)
                    return false;
                continue;
            }
            Bytes.insert(Bytes.end(), piece, piece + len);
            until = NowMs() + ms;
        }
        return true;
    }
    uint8_t const* Data() const { return Bytes.data() + At; }
    // A whole frame (or a length that ends the link) is there already.
    bool HasFrame() const
    {
        size_t const have = Bytes.size() - At;
        if (have < 1)
            return false;
        size_t const lengthBytes = Bytes[At] == 0x40 ? 1 : 2;
        if (have < 1 + lengthBytes)
            return false;
        size_t const n = lengthBytes == 1 ? Bytes[At + 1] : Get16(Data(), 1);
        return n > kBuffer || have >= 1 + lengthBytes + n;
    }
    void Take(size_t n) { At += n; }
    bool Closed = false;

private:
    TCPIPIO& Link;
    std::vector<uint8_t> Bytes;
    size_t At = 0;
};

// Hands the messages to their applications: one lock, one wake-up for
// each application that got some. The wake-ups come after the lock is
// free, so that the application woken does not run into it at once.
void Deliver(std::vector<std::string>& batch)
{
    if (batch.empty())
        return;
    FRIBO& f = F();
    std::vector<std::shared_ptr<FRIBO::APPLQUEUE>> woken;
    std::unique_lock<std::mutex> guard(f.IncomingMsgsLock);
    for (std::string& msg : batch) {
        auto const* m = reinterpret_cast<uint8_t const*>(msg.data());
        unsigned const appl = Get16(m, 2);
        auto const local = f.LocalIds.find(appl);
        auto it = local == f.LocalIds.end() ? f.IncomingMsgs.end() : f.IncomingMsgs.find(local->second);
        if (it == f.IncomingMsgs.end()) {
            LOGIT("ZAVUV::ReadIpThread %02x%02x for application %u, not registered: passed over\n", m[4], m[5],
                  appl);
            continue;
        }
        it->second->Msgs.push_back(std::move(msg));
        if (std::find(woken.begin(), woken.end(), it->second) == woken.end())
            woken.push_back(it->second); // the queue outlives a release meanwhile
    }
    guard.unlock();
    batch.clear();
    for (auto const& q : woken)
        q->There.notify_all();
}

void ReadIpThread(std::shared_ptr<TCPIPIO> link)
{
    FRIBO& f = F();
    LOGIT("ZAVUV::ReadIpThread started\n");
    INPUT in(*link);
    // The messages of what one read brought go out together.
    std::vector<std::string> batch;
    while (!f.boolStopReadIpThread && !f.boolConnectionError) {
        if (!in.HasFrame())
            Deliver(batch);
        // 1. The marker.
        if (!in.Want(1, 250)) {
            if (in.Closed) {
                Broken("closed by the router");
                break;
            }
            continue;
        }
        uint8_t const marker = in.Data()[0];
        // 2. The length, the message.
        size_t const lengthBytes = marker == 0x40 ? 1 : 2;
        int const frameMs = ZavuvLimits.FrameMs;
        if (!in.Want(1 + lengthBytes, frameMs)) {
            Broken("a frame without its length");
            break;
        }
        size_t const n = lengthBytes == 1 ? in.Data()[1] : Get16(in.Data(), 1);
        if (n > kBuffer) {
            LOGIT("ZAVUV::ReadIpThread a frame of %zu bytes (at most %zu)\n", n, kBuffer);
            Broken("a frame too long");
            break;
        }
        if (!in.Want(1 + lengthBytes + n, frameMs)) {
            Broken("a short frame");
            break;
        }
        in.Take(1 + lengthBytes);
        uint8_t const* buf = in.Data();
        size_t const msgLen = n >= 2 ? Get16(buf, 0) : 0;
        if (n < kFriboHeader || msgLen < kFriboHeader || msgLen > n) {
            LOGIT("ZAVUV::ReadIpThread a frame of %zu bytes holding a message of %zu\n", n, msgLen);
            Broken("a frame that holds no message");
            break;
        }
        std::string msg(reinterpret_cast<char const*>(buf), n);
        in.Take(n);
        uint8_t const command = buf[4], sub = buf[5];
        // 3. Replies to own requests by their number; the rest is queued.
        if (command == kOwn && sub == kOwnConf) {
            // The first reply of a number counts: a second one before it is
            // taken must not replace it.
            uint16_t const number = Get16(reinterpret_cast<uint8_t const*>(msg.data()), 6);
            std::lock_guard<std::mutex> guard(f.SpecialLock);
            if (!f.SpecialMsgs.emplace(number, std::move(msg)).second)
                LOGIT("ZAVUV::ReadIpThread a second reply to request %u: passed over\n", number);
            f.SpecialThere.notify_all();
            continue;
        }
        batch.push_back(std::move(msg));
    }
    Deliver(batch); // what came before the end
    // A broken link is closed at once (the router sees it go), not when
    // its applications are released.
    if (f.boolConnectionError)
        link->DropCall();
    LOGIT("ZAVUV::ReadIpThread ended\n");
}

// Writes one frame: 0x80, the 16-bit length, the message (and data),
// behind the frames held back, in one write. With holdBack the frame is
// held back too, unless kMaxHeldBack are waiting.
bool WriteFrame(TCPIPIO& link, std::string const& body, bool holdBack = false)
{
    FRIBO& f = F();
    std::lock_guard<std::mutex> guard(f.PendingLock);
    // A link replaced meanwhile (it broke, another one was opened) takes
    // nothing more, and nothing goes from one link to the next.
    if (Link().get() != &link)
        return false;
    std::string& frame = f.Pending;
    frame += static_cast<char>(0x80);
    frame += static_cast<char>(body.size() & 0xFF);
    frame += static_cast<char>(body.size() >> 8);
    frame += body;
    if (holdBack && ++f.PendingFrames < kMaxHeldBack)
        return true;
    bool const written = link.Write(frame.data(), static_cast<int>(frame.size()));
    frame.clear();
    f.PendingFrames = 0;
    return written;
}

// Writes the frames held back (a failed write breaks the link, which the
// reader then reports).
void Flush()
{
    FRIBO& f = F();
    std::lock_guard<std::mutex> guard(f.PendingLock);
    if (f.Pending.empty())
        return;
    if (std::shared_ptr<TCPIPIO> link = Link(); link && !f.boolConnectionError)
        link->Write(f.Pending.data(), static_cast<int>(f.Pending.size()));
    f.Pending.clear();
    f.PendingFrames = 0;
}

// An own request (PacketNumberLock held): sends it and takes its reply.
// Empty when it could not be sent or no reply came in time.
std::string OwnRequest(std::vector<uint8_t> req, bool* sent)
{
    FRIBO& f = F();
    *sent = false;
    std::shared_ptr<TCPIPIO> link = Link();
    if (!link || f.boolConnectionError)
        return {};
    uint16_t const number = f.PacketNumber;
    FriboPut16(req.data(), 0, static_cast<uint16_t>(req.size()));
    req[4] = kOwn;
    req[5] = kReq;
    FriboPut16(req.data(), 6, number);
    {
        std::lock_guard<std::mutex> guard(f.SpecialLock);
        f.SpecialMsgs.erase(number); // a late reply of an earlier link
    }
    if (!WriteFrame(*link, std::string(req.begin(), req.end())))
        return {};
    *sent = true;
    std::unique_lock<std::mutex> lock(f.SpecialLock);
    bool const came = f.SpecialThere.wait_for(lock, std::chrono::milliseconds(ZavuvLimits.ReplyMs.load()), [&] {
        return f.SpecialMsgs.count(number) || f.boolConnectionError;
    });
    f.PacketNumber = static_cast<uint16_t>(number + 1);
    auto it = f.SpecialMsgs.find(number);
    if (!came || it == f.SpecialMsgs.end()) {
        LOGIT("ZAVUV::no reply to request %u\n", number);
        return {};
    }
    std::string reply = std::move(it->second);
    f.SpecialMsgs.erase(it);
    return reply;
}

std::vector<uint8_t> Request(size_t length, unsigned appl, std::initializer_list<uint8_t> params)
{
    std::vector<uint8_t> req(length, 0);
    FriboPut16(req.data(), 2, static_cast<uint16_t>(appl));
    size_t at = kFriboHeader;
    for (uint8_t b : params)
        req[at++] = b;
    return req;
}

// Ends the link of the moment, its reader and its numbering
// (CurrentApplIdsLock held, no application left on it).
void CloseLink()
{
    FRIBO& f = F();
    f.boolStopReadIpThread = true;
    if (f.hReadIpThread.joinable())
        f.hReadIpThread.join();
    std::shared_ptr<TCPIPIO> link;
    {
        std::lock_guard<std::mutex> guard(f.LinkLock);
        link = std::move(f.pFritzBox);
    }
    if (link)
        link->DropCall();
    {
        std::lock_guard<std::mutex> guard(f.PendingLock);
        f.Pending.clear();
        f.PendingFrames = 0;
    }
    {
        std::lock_guard<std::mutex> guard(f.PacketNumberLock);
        f.PacketNumber = 1;
    }
    std::lock_guard<std::mutex> guard(f.IncomingMsgsLock);
    f.LocalIds.clear();
    LOGIT("ZAVUV::link closed\n");
}

bool OpenLink()
{
    FRIBO& f = F();
    auto link = std::make_shared<TCPIPIO>("5031", "", "");
    link->ResolvePeerOnCall = 0;
    link->ConnectTimeout = ZavuvLimits.ConnectMs;
    link->WriteTimeout = ZavuvLimits.ReplyMs;
    std::string const to = Destination(Ip());
    if (!link->MakeCall(to.c_str())) {
        LOGIT("ZAVUV::no link to %s\n", to.c_str());
        return false;
    }
    // Small frames (responses, confirmations) go at once: waiting for more
    // to send would hold up the router's next data block.
    int const fd = atoi(link->GetInfo("SOCKET").Buf());
    int one = 1;
    if (fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        LOGIT("ZAVUV::TCP_NODELAY failed\n");
    {
        std::lock_guard<std::mutex> guard(f.LinkLock);
        f.pFritzBox = link;
    }
    f.boolStopReadIpThread = false;
    f.boolConnectionError = false;
    f.hReadIpThread = std::thread(ReadIpThread, link);
    return true;
}

// The addresses of this machine's interfaces.
std::set<std::string> OwnAddresses()
{
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        out.insert(text);
    }
    freeifaddrs(list);
    return out;
}

// The broadcast: the router's address, or empty.
std::string Discover()
{
    std::string const port = std::to_string(ZavuvLimits.DiscoveryPort.load());
    DISCOVERY udp(port.c_str(), "{broadcast}", "0");
    if (!udp.IsUpAndRunning() || !udp.AcceptCall() || !udp.MakeCall(("*:" + port).c_str())) {
        LOGIT("ZAVUV::discovery channel failed\n");
        return {};
    }
    std::string found;
    if (udp.Write(reinterpret_cast<char const*>(kDiscovery), sizeof kDiscovery)) {
        ++F().DiscoveriesSent;
        std::set<std::string> const own = OwnAddresses();
        long long const until = NowMs() + ZavuvLimits.DiscoveryMs;
        while (found.empty()) {
            long long const left = until - NowMs();
            if (left <= 0)
                break;
            // One datagram a read.
            char buf[64];
            int len = sizeof buf;
            if (!udp.DevRead(buf, &len, static_cast<int>(left)))
                break;
            if (len == 0)
                continue; // the time is checked above
            std::string const sender = udp.Sender().Buf();
            std::string const address = udp.GetInfo("PEERID").Buf();
            // Our own broadcast comes back from our own address and port.
            bool const ours = own.count(address) && sender == address + ":" + port;
            if (ours || (len == 12 && memcmp(buf, kDiscovery, sizeof kDiscovery) == 0)) {
                LOGIT("ZAVUV::discovery skips a datagram from %s\n", sender.c_str());
                continue;
            }
            if (len != 12) {
                LOGIT("ZAVUV::discovery answer of %d bytes from %s\n", len, sender.c_str());
                break;
            }
            found = address;
        }
    }
    udp.DropCall();
    return found;
}

} // namespace

void SetZavuvIp(STRING ip)
{
    SetIp(ip.Buf());
}

bool GetZavuvIp(STRING& ip)
{
    std::string const now = Ip();
    if (now == "<unknown>" || now == "<failed>")
        return false;
    ip = now.c_str();
    return true;
}

void SetZavuvFallback(STRING ip)
{
    std::lock_guard<std::mutex> guard(F().IpLock);
    F().Fallback = ip.Buf();
}

int ZavuvDiscoveriesSent()
{
    return F().DiscoveriesSent;
}

unsigned ZAVUV_INSTALLED()
{
    FRIBO& f = F();
    std::lock_guard<std::mutex> guard(f.ZavuvInstalledLock);
    std::string const now = Ip();
    if (now == "<failed>")
        return kMsgNotInstalled;
    if (now != "<unknown>") {
        if (!Link())
            f.boolConnectionError = false;
        return kOk;
    }
    std::string found = Discover();
    if (found.empty()) {
        SetIp("<failed>");
        std::string fallback;
        {
            std::lock_guard<std::mutex> ipGuard(f.IpLock);
            fallback = f.Fallback;
        }
        if (fallback.empty())
            return kMsgNotInstalled;
        TCPIPIO probe("5031", "", "");
        probe.ResolvePeerOnCall = 0;
        probe.ConnectTimeout = ZavuvLimits.ConnectMs;
        if (!probe.MakeCall(Destination(fallback).c_str()))
            return kMsgNotInstalled;
        probe.DropCall();
        found = fallback;
    }
    LOGIT("ZAVUV::router at %s\n", found.c_str());
    SetIp(found);
    f.boolConnectionError = false;
    return kOk;
}

unsigned ZAVUV_REGISTER(unsigned, unsigned maxLogicalConnections, unsigned maxBDataBlocks, unsigned maxBDataLen,
                        unsigned* applId)
{
    FRIBO& f = F();
    if (!applId)
        return 0x1108;
    std::string const now = Ip();
    if (now == "<failed>" || (now == "<unknown>" && ZAVUV_INSTALLED() != kOk))
        return kNotInstalled;
    std::lock_guard<std::mutex> guard(f.CurrentApplIdsLock);
    // The first application, or the first after the link broke (a router
    // that started again, a network that was gone a while), opens a link;
    // a broken one goes first.
    bool const opened = !Link() || f.boolConnectionError;
    if (opened) {
        if (Link())
            CloseLink();
        if (!OpenLink())
            return kNotInstalled;
    }
    std::string reply;
    bool sent = false;
    {
        std::lock_guard<std::mutex> numbers(f.PacketNumberLock);
        auto const lo = [](unsigned v) { return static_cast<uint8_t>(v); };
        auto const hi = [](unsigned v) { return static_cast<uint8_t>(v >> 8); };
        reply = OwnRequest(Request(20, 0,
                                   {0x02, 0x00, 0x09, 0x00, 0x00, 0x06, lo(maxLogicalConnections),
                                    hi(maxLogicalConnections), lo(maxBDataBlocks), hi(maxBDataBlocks),
                                    lo(maxBDataLen), hi(maxBDataLen)}),
                           &sent);
    }
    unsigned const id = reply.size() >= kFriboHeader ? Get16(reinterpret_cast<uint8_t const*>(reply.data()), 2) : 0;
    if (id == 0) {
        if (!reply.empty())
            LOGIT("ZAVUV::register answered with application id 0\n");
        bool idle = false;
        {
            std::lock_guard<std::mutex> incoming(f.IncomingMsgsLock);
            idle = LiveApplications() == 0;
        }
        if (opened || idle)
            CloseLink();
        return kNotInstalled;
    }
    unsigned local = id;
    {
        std::lock_guard<std::mutex> incoming(f.IncomingMsgsLock);
        if (f.LocalIds.count(id)) {
            // The router names an application it has already (a fault of
            // its own): the newer one takes the number's messages.
            LOGIT("ZAVUV::register: the router gave id %u again\n", id);
        }
        while (f.IncomingMsgs.count(local))
            local = local >= 0xFFFF ? 1 : local + 1;
        auto queue = std::make_shared<FRIBO::APPLQUEUE>();
        queue->RouterId = id;
        f.CurrentApplIds.insert(local);
        f.IncomingMsgs[local] = std::move(queue);
        f.LocalIds[id] = local;
    }
    *applId = local;
    if (local != id)
        LOGIT("ZAVUV::registered application %u as %u\n", id, local);
    else
        LOGIT("ZAVUV::registered application %u\n", id);
    return kOk;
}

unsigned ZAVUV_RELEASE(unsigned applId)
{
    FRIBO& f = F();
    std::lock_guard<std::mutex> guard(f.CurrentApplIdsLock);
    unsigned routerId = 0;
    bool broken = false;
    {
        std::lock_guard<std::mutex> incoming(f.IncomingMsgsLock);
        auto const it = f.IncomingMsgs.find(applId);
        if (!f.CurrentApplIds.count(applId) || it == f.IncomingMsgs.end())
            return kIllegalAppl;
        routerId = it->second->RouterId;
        broken = it->second->Broken;
    }
    // An application of a link that broke is not known on any other: it
    // is only forgotten.
    if (!broken) {
        std::lock_guard<std::mutex> numbers(f.PacketNumberLock);
        bool sent = false;
        std::string const reply = OwnRequest(Request(14, routerId, {0x02, 0x00, 0x03, 0x01, 0x00, 0x00}), &sent);
        if (reply.size() >= kFriboHeader && Get16(reinterpret_cast<uint8_t const*>(reply.data()), 2) != routerId)
            LOGIT("ZAVUV::release of %u answered for application %u\n", routerId,
                  Get16(reinterpret_cast<uint8_t const*>(reply.data()), 2));
        else if (reply.empty())
            LOGIT("ZAVUV::release of %u not answered\n", routerId);
    }
    bool idle = false;
    {
        std::lock_guard<std::mutex> incoming(f.IncomingMsgsLock);
        f.CurrentApplIds.erase(applId);
        if (auto it = f.IncomingMsgs.find(applId); it != f.IncomingMsgs.end()) {
            it->second->There.notify_all(); // its waits end
            f.IncomingMsgs.erase(it);
        }
        if (auto it = f.LocalIds.find(routerId); !broken && it != f.LocalIds.end() && it->second == applId)
            f.LocalIds.erase(it);
        idle = LiveApplications() == 0;
    }
    // The last application of the link closes it.
    if (idle && Link())
        CloseLink();
    return kOk;
}

unsigned ZAVUV_PUT_MESSAGE(unsigned applId, void* message)
{
    FRIBO& f = F();
    if (!message)
        return kIllegalMessage;
    auto const* m = static_cast<uint8_t const*>(message);
    size_t const length = Get16(m, 0);
    if (length < kFriboHeader || length > kBuffer)
        return kIllegalMessage;
    std::shared_ptr<TCPIPIO> link = Link();
    if (!link || f.boolConnectionError)
        return kMsgNotInstalled;
    std::string body;
    bool holdBack = false;
    unsigned routerId = 0;
    {
        std::lock_guard<std::mutex> guard(f.IncomingMsgsLock);
        auto const it = f.IncomingMsgs.find(applId);
        if (it == f.IncomingMsgs.end())
            return kIllegalAppl;
        if (it->second->Broken)
            return kMsgNotInstalled;
        routerId = it->second->RouterId;
        // A response to one of several blocks that came together goes out
        // with the next: the router reads them in one piece.
        holdBack = m[4] == kDataB3 && m[5] == kResp && !it->second->Msgs.empty();
    }
    if (m[4] == kDataB3 && m[5] == kReq) {
        // On the wire: the 22-byte form, the data pointer 0, the data behind.
        size_t const dataLen = length >= kData32Length ? Get16(m, 16) : 0;
        uint64_t address = 0;
        if (length >= kData64Length)
            memcpy(&address, m + kData64Offset, sizeof address);
        if (length < kData32Length || (dataLen && !address) || kData32Length + dataLen > 0xFFFF)
            return kIllegalMessage;
        body.assign(reinterpret_cast<char const*>(m), kData32Length);
        auto* b = reinterpret_cast<uint8_t*>(body.data());
        FriboPut16(b, 0, kData32Length);
        Put32(b, 12, 0);
        body.append(reinterpret_cast<char const*>(static_cast<uintptr_t>(address)), dataLen);
    } else {
        body.assign(reinterpret_cast<char const*>(m), length);
    }
    FriboPut16(reinterpret_cast<uint8_t*>(body.data()), 2, static_cast<uint16_t>(routerId));
    return WriteFrame(*link, body, holdBack) ? kOk : kMsgNotInstalled;
}

unsigned ZAVUV_GET_MESSAGE(unsigned applId, void** message)
{
    FRIBO& f = F();
    if (!message)
        return 0x1108;
    *message = nullptr;
    std::unique_lock<std::mutex> guard(f.IncomingMsgsLock);
    auto found = f.IncomingMsgs.find(applId);
    if (found == f.IncomingMsgs.end())
        return kIllegalAppl;
    FRIBO::APPLQUEUE& queue = *found->second;
    if (queue.Msgs.empty()) {
        unsigned const rc = queue.Broken ? kMsgNotInstalled : kQueueEmpty;
        guard.unlock();
        Flush(); // the application has taken all: its held-back responses go
        return rc;
    }
    std::string msg = std::move(queue.Msgs.front());
    queue.Msgs.pop_front();
    std::string& last = queue.Last;
    auto const* q = reinterpret_cast<uint8_t const*>(msg.data());
    size_t const length = Get16(q, 0);
    if (q[4] == kDataB3 && q[5] == kInd && length >= kData32Length) {
        // The 64-bit form, its Data64 pointing at the data behind it.
        size_t dataLen = Get16(q, 16);
        size_t const behind = msg.size() - length;
        if (dataLen > behind) {
            LOGIT("ZAVUV::DATA_B3_IND says %zu bytes, %zu came\n", dataLen, behind);
            dataLen = behind;
        }
        last.assign(kData64Length, '\0');
        memcpy(last.data(), q, kData32Length);
        last.append(msg, length, dataLen);
        auto* b = reinterpret_cast<uint8_t*>(last.data());
        FriboPut16(b, 0, kData64Length);
        FriboPut16(b, 2, static_cast<uint16_t>(applId));
        FriboPut16(b, 16, static_cast<uint16_t>(dataLen));
        Put32(b, 12, 0);
        uint64_t const address = reinterpret_cast<uintptr_t>(b + kData64Length);
        memcpy(b + kData64Offset, &address, sizeof address);
    } else {
        msg.resize(length);
        last = std::move(msg);
        FriboPut16(reinterpret_cast<uint8_t*>(last.data()), 2, static_cast<uint16_t>(applId));
    }
    *message = last.data();
    return kOk;
}

unsigned ZAVUV_WAIT_FOR_SIGNAL(unsigned applId)
{
    FRIBO& f = F();
    Flush(); // nothing held back waits with the application
    std::unique_lock<std::mutex> lock(f.IncomingMsgsLock);
    auto found = f.IncomingMsgs.find(applId);
    if (found == f.IncomingMsgs.end())
        return kIllegalAppl;
    std::shared_ptr<FRIBO::APPLQUEUE> const queue = found->second; // outlives a release
    for (;;) {
        auto const now = f.IncomingMsgs.find(applId);
        if (now == f.IncomingMsgs.end() || now->second != queue)
            return kIllegalAppl; // released while it waited
        if (!queue->Msgs.empty())
            return kOk;
        if (queue->Broken)
            return kMsgNotInstalled;
        queue->There.wait_for(lock, std::chrono::milliseconds(250));
    }
}

unsigned ZAVUV_GET_PROFILE(void* profile, unsigned controller)
{
    FRIBO& f = F();
    if (!profile)
        return 0x1108;
    std::string reply;
    {
        std::lock_guard<std::mutex> numbers(f.PacketNumberLock);
        bool sent = false;
        reply = OwnRequest(Request(18, 0,
                                   {0x02, 0x00, 0x05, 0x02, 0x00, 0x02, static_cast<uint8_t>(controller),
                                    static_cast<uint8_t>(controller >> 8), static_cast<uint8_t>(controller >> 16),
                                    static_cast<uint8_t>(controller >> 24)}),
                           &sent);
    }
    if (reply.size() < 18 + 64) {
        LOGIT("ZAVUV::profile reply of %zu bytes\n", reply.size());
        return kMsgNotInstalled;
    }
    if (static_cast<uint8_t>(reply[12]) != 0x45) {
        LOGIT("ZAVUV::profile reply with %02x at 12, not 45\n", static_cast<uint8_t>(reply[12]));
        return kMsgNotInstalled;
    }
    memcpy(profile, reply.data() + 18, 64);
    return kOk;
}

unsigned ZAVUV_GET_MANUFACTURER(char* text)
{
    if (text)
        memcpy(text, kManufacturer, sizeof kManufacturer);
    return kOk;
}

unsigned ZAVUV_GET_VERSION(unsigned* capiMajor, unsigned* capiMinor, unsigned* manufacturerMajor,
                           unsigned* manufacturerMinor)
{
    // The router does not tell them.
    for (unsigned* v : {capiMajor, capiMinor, manufacturerMajor, manufacturerMinor}) {
        if (v)
            *v = 0;
    }
    return kOk;
}

unsigned ZAVUV_GET_SERIAL_NUMBER(char* text)
{
    if (text)
        *text = 0;
    return kOk;
}
