/*
 * Lets a test's client reach a CAPI simulator loaded from the plug-ins folder over a loopback TCP
 * link. The constructor loads the library's entry points, listens on a kernel-chosen port and
 * starts an acceptor, which gives each connection a LINK and a Serve thread. Serve reads frames
 * (one byte, a two-byte little-endian length, then the message) and records each one. It answers
 * register, release and get-profile requests itself, and hands everything else to the simulator
 * after rewriting the application id. Answers come back through Drain, which Serve's DRAIN guard
 * or a per-application Pump thread starts, and are framed and written under the link's locks. Test
 * flags (Silent, IdsPerLink, ZeroApplId, WrongProfile, SecondReply, ByteWrites, Markers) change
 * how messages are framed, numbered or sent.
 */
#include "tests/velmot/channels/capirouter.h"

#include "platform/services/folders.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <map>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace isdntest {

namespace {

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Get16(uint8_t const* m, size_t off)
{
    return static_cast<uint16_t>(m[off] | (m[off + 1] << 8));
}
void Put16(uint8_t* m, size_t off, uint16_t v)
{
    m[off] = static_cast<uint8_t>(v);
    m[off + 1] = static_cast<uint8_t>(v >> 8);
}

// The bytes of a link, read in large pieces.
struct INBUF {
    std::vector<uint8_t> Bytes;
    size_t At = 0;
    // n bytes from fd into out, or false (closed, or stop asked).
    bool Take(int fd, uint8_t* out, size_t n, std::atomic<bool> const& stop)
    {
        // Bytes stay buffered across calls, so a read that brings several frames serves the later
        // ones without another recv.
        while (Bytes.size() - At < n) {
            if (stop)
                return false;
            // The buffer is compacted only when fully consumed, so a partial frame at its end is
            // never dropped.
            if (At == Bytes.size()) {
                Bytes.clear();
                At = 0;
            }
            uint8_t piece[16384];
            // The non-blocking receive, followed by a 100 ms poll, lets the stop flag be seen
            // about every 100 ms even on a silent link.
            ssize_t k = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) < 0)
                    return false;
                continue;
            }
            // Zero means the peer closed or the link was shut down; any other error also ends the
            // link.
            if (k <= 0)
                return false;
            Bytes.insert(Bytes.end(), piece, piece + k);
        }
        memcpy(out, Bytes.data() + At, n);
        At += n;
        return true;
    }
    // A whole frame is there already.
    bool HasFrame() const
    {
        size_t const have = Bytes.size() - At;
        // Bytes 1 and 2 of the header give the length of the rest: with 10 bytes buffered and a
        // length of 7, a whole frame is there.
        return have >= 3 && have >= 3u + Get16(Bytes.data() + At, 1);
    }
};

// The router's application ids are small, as a controller's are: the
// simulator's, less this.
constexpr unsigned kIdOffset = 0x3FFF;
// A link that had a frame this recently is busy (ms).
constexpr long long kBusyMs = 20;
unsigned ToSim(unsigned wire)
{
    // Wire id 1 maps to 0x4000 and back; 0 maps to 0 both ways, and a simulator id of 0x3FFF or
    // below maps to wire id 0.
    return wire ? wire + kIdOffset : 0;
}
uint16_t ToWire(unsigned sim)
{
    return static_cast<uint16_t>(sim > kIdOffset ? sim - kIdOffset : 0);
}

} // namespace

struct ROUTER::LINK {
    int Fd = -1;
    std::mutex WriteLock;
    std::mutex ApplLock;
    std::set<unsigned> Appls;
    // With IdsPerLink: the simulator's id -> the link's (from 1).
    std::map<unsigned, unsigned> Wire;
    // One pump per application registered on this link; Serve joins them all before closing Fd.
    std::vector<std::thread> Pumps;
    std::mutex DrainLock; // the applications' messages leave in the order got
    std::thread Server;
    std::atomic<bool> Closed{false};
    // Pump compares this with the clock to choose between polling every millisecond and blocking
    // in Wait.
    std::atomic<long long> LastFrameMs{0}; // steady clock, when the last frame came
};

ROUTER::ROUTER()
{
    std::string const path = plat::PlugInsFolder() + "/CAPI2032.so";
    Lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Lib) {
        Register = reinterpret_cast<decltype(Register)>(dlsym(Lib, "CAPISIM_REGISTER"));
        Release = reinterpret_cast<decltype(Release)>(dlsym(Lib, "CAPI_RELEASE"));
        Put = reinterpret_cast<decltype(Put)>(dlsym(Lib, "CAPI_PUT_MESSAGE"));
        Get = reinterpret_cast<decltype(Get)>(dlsym(Lib, "CAPI_GET_MESSAGE"));
        Wait = reinterpret_cast<decltype(Wait)>(dlsym(Lib, "CAPI_WAIT_FOR_SIGNAL"));
        Profile = reinterpret_cast<decltype(Profile)>(dlsym(Lib, "CAPISIM_GET_PROFILE"));
    }
    Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at zero so the kernel picks one; Port_ is set only when socket, bind,
    // listen and getsockname all succeed.
    if (Listen >= 0 && bind(Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(Listen, 8) == 0 &&
        getsockname(Listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        Port_ = ntohs(a.sin_port);
    Acceptor = std::thread([this] { Accept(); });
}

ROUTER::~ROUTER()
{
    // Stop is set first: the acceptor and every Take loop see it within their poll time-outs.
    Stop = true;
    // The acceptor is joined before Links is taken, so no link can be added after the swap.
    Acceptor.join();
    std::vector<std::shared_ptr<LINK>> links;
    {
        std::lock_guard<std::mutex> guard(Lock);
        links.swap(Links);
    }
    for (auto& l : links) {
        // Shutting the socket down makes Serve's receive fail, so it leaves its loop, releases the
        // link's applications and joins their pumps before the join here returns.
        shutdown(l->Fd, SHUT_RDWR);
        if (l->Server.joinable())
            l->Server.join();
    }
    if (Listen >= 0)
        close(Listen);
    if (Lib)
        dlclose(Lib);
}

void ROUTER::Accept()
{
    while (!Stop) {
        pollfd p{Listen, POLLIN, 0};
        // The 50 ms time-out is what lets Stop end this loop.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int const fd = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto link = std::make_shared<LINK>();
        link->Fd = fd;
        ++Connections_;
        // The link is in Links before its Serve thread starts, so OwnRequest can always find its
        // shared pointer there.
        std::lock_guard<std::mutex> guard(Lock);
        Links.push_back(link);
        link->Server = std::thread([this, link] { Serve(link); });
    }
}

int ROUTER::Open()
{
    std::lock_guard<std::mutex> guard(Lock);
    int n = 0;
    for (auto const& l : Links)
        n += l->Closed ? 0 : 1;
    return n;
}

void ROUTER::Serve(std::shared_ptr<LINK> link)
{
    std::vector<uint8_t> buf;
    INBUF in;
    for (;;) {
        uint8_t head[3];
        if (!in.Take(link->Fd, head, 3, Stop))
            break;
        size_t const n = Get16(head, 1);
        buf.assign(n, 0);
        if (!in.Take(link->Fd, buf.data(), n, Stop))
            break;
        link->LastFrameMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        {
            std::lock_guard<std::mutex> guard(Lock);
            std::vector<uint8_t> frame(head, head + 3);
            frame.insert(frame.end(), buf.begin(), buf.end());
            Received.push_back(std::move(frame));
        }
        // Every frame has been recorded by now; frames skipped here get no answer.
        if (Silent || n < 8 || head[0] != 0x80)
            continue;
        // Message bytes 4 and 5 are the ones OwnRequests tests at 7 and 8 of a whole recorded
        // frame.
        if (buf[4] == 0x20 && buf[5] == 0x80) {
            OwnRequest(*link, buf);
            continue;
        }
        // What the simulator answers at once goes out with the answers to
        // the rest of what this read brought, in one write.
        struct DRAIN {
            ROUTER& R;
            LINK& L;
            INBUF const& In;
            ~DRAIN()
            {
                if (!In.HasFrame())
                    R.Drain(L);
            }
        } const drain{*this, *link, in};
        // To the simulator; a DATA_B3_REQ in the 64-bit form, pointing at
        // the data that came behind it.
        size_t const length = Get16(buf.data(), 0);
        // The message's first 22 bytes are widened to 30, and bytes 22 to 29 hold the address of
        // the trailing data. For n = 30 and length = 22, data holds 8 bytes. The vector lives
        // until the end of this block, after Put returns.
        if (buf[4] == 0x86 && buf[5] == 0x80 && length >= 22) {
            std::vector<uint8_t> data(buf.begin() + static_cast<long>(std::min(length, n)), buf.end());
            std::vector<uint8_t> m(buf.begin(), buf.begin() + 22);
            m.resize(30, 0);
            Put16(m.data(), 0, 30);
            uint64_t const address = reinterpret_cast<uintptr_t>(data.data());
            memcpy(m.data() + 22, &address, 8);
            unsigned const appl = SimId(*link, Get16(m.data(), 2));
            Put16(m.data(), 2, static_cast<uint16_t>(appl));
            Put(appl, m.data());
        } else {
            // Taking the smaller of length and n keeps a declared length longer than the frame
            // from reading past it.
            std::vector<uint8_t> m(buf.begin(), buf.begin() + static_cast<long>(std::min(length, n)));
            unsigned const appl = SimId(*link, Get16(m.data(), 2));
            Put16(m.data(), 2, static_cast<uint16_t>(appl));
            Put(appl, m.data());
        }
    }
    // Closed is set first so each pump leaves its loop once its wait ends.
    link->Closed = true;
    shutdown(link->Fd, SHUT_RDWR);
    std::set<unsigned> appls;
    {
        std::lock_guard<std::mutex> guard(link->ApplLock);
        appls = link->Appls;
    }
    // Releasing each application makes its Wait return, so the joins below finish; Fd is closed
    // only after them, so no Drain writes to a reused descriptor.
    for (unsigned a : appls)
        Release(a); // ends its pump
    for (std::thread& t : link->Pumps)
        t.join();
    close(link->Fd);
}

void ROUTER::OwnRequest(LINK& link, std::vector<uint8_t> const& msg)
{
    size_t const n = msg.size();
    // The request kind is byte 10. The reply starts as a copy of the first 8 bytes with byte 5 set
    // to 0x81, and its length is written at the end.
    uint8_t const kind = n >= 11 ? msg[10] : 0;
    std::vector<uint8_t> reply(msg.begin(), msg.begin() + 8);
    reply[5] = 0x81;
    if (kind == 0x09 && n >= 20) { // register
        unsigned appl = 0;
        // appl stays 0 when registration fails; the reply then carries wire id 0 in both numbering
        // modes.
        Register(2048, Get16(msg.data(), 14), Get16(msg.data(), 16), Get16(msg.data(), 18), &appl);
        if (appl) {
            std::lock_guard<std::mutex> guard(link.ApplLock);
            link.Appls.insert(appl);
            // Under C++17 the right side is evaluated before the insertion, so the first
            // application gets 1. Entries are never erased, so numbers are not reused after a
            // release.
            link.Wire[appl] = static_cast<unsigned>(link.Wire.size()) + 1;
            // The pump needs the owning pointer so the LINK outlives any Serve that ends while the
            // pump still runs.
            auto self = std::shared_ptr<LINK>();
            {
                std::lock_guard<std::mutex> g(Lock);
                for (auto const& l : Links)
                    if (l.get() == &link)
                        self = l;
            }
            link.Pumps.emplace_back([this, self, appl] { Pump(self, appl); });
        }
        Put16(reply.data(), 2, ZeroApplId ? 0 : WireId(link, appl));
        // Parameters as asked, the info (0) at 15.
        reply.insert(reply.end(), {0x02, 0x00, 0x09, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0});
    } else if (kind == 0x03) { // release
        unsigned const appl = SimId(link, Get16(msg.data(), 2));
        {
            std::lock_guard<std::mutex> guard(link.ApplLock);
            link.Appls.erase(appl);
        }
        Release(appl);
        // The reply is 8 + 6 = 14 bytes long; a register reply is 20 and a profile reply 8 + 10 +
        // 64 = 82.
        reply.insert(reply.end(), {0x02, 0x00, 0x03, 0x00, 0x00, 0x00});
    } else if (kind == 0x05 && n >= 18) { // get profile
        uint8_t profile[64] = {};
        uint32_t ctrl = 0;
        memcpy(&ctrl, msg.data() + 14, 4);
        Profile(profile, ctrl);
        reply.insert(reply.end(), {0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        reply[12] = WrongProfile ? 0x44 : 0x45;
        reply.insert(reply.end(), profile, profile + 64);
    } else {
        // An unknown kind gets no reply at all.
        return;
    }
    Put16(reply.data(), 0, static_cast<uint16_t>(reply.size()));
    Send(link, reply, {}, true);
    if (SecondReply) {
        // SecondReply repeats the same reply with application id 0.
        Put16(reply.data(), 2, 0);
        Send(link, reply, {}, true);
    }
}

// What the simulator answers a frame at once, the reading thread hands
// out itself (Serve). The pumps carry what it sends on its own (timers, the
// clock thread, the other links): on a quiet link they wait for it; while
// frames come they look every millisecond instead, so that each answer to
// a frame does not wake them too.
uint16_t ROUTER::WireId(LINK& link, unsigned sim)
{
    // Without IdsPerLink, ids are offset globally; with it, an id unknown on this link maps to 0.
    if (!IdsPerLink)
        return ToWire(sim);
    std::lock_guard<std::mutex> guard(link.ApplLock);
    auto const it = link.Wire.find(sim);
    return static_cast<uint16_t>(it == link.Wire.end() ? 0 : it->second);
}

unsigned ROUTER::SimId(LINK& link, unsigned wire)
{
    if (!IdsPerLink)
        return ToSim(wire);
    std::lock_guard<std::mutex> guard(link.ApplLock);
    // Linear search of the reverse mapping; an unknown wire id gives 0.
    for (auto const& [sim, id] : link.Wire) {
        if (id == wire)
            return sim;
    }
    return 0;
}

void ROUTER::Pump(std::shared_ptr<LINK> link, unsigned appl)
{
    using namespace std::chrono;
    while (!link->Closed) {
        long long const now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        // While frames keep arriving, the pump polls every millisecond rather than blocking. When
        // Wait fails, for example after a release, the pump ends.
        if (now - link->LastFrameMs.load() < kBusyMs) {
            std::this_thread::sleep_for(milliseconds(1));
        } else if (Wait(appl) != 0) {
            break;
        }
        Drain(*link);
    }
}

void ROUTER::Drain(LINK& link)
{
    // DrainLock keeps Serve and the pumps from interleaving their output on a link. The
    // application set is copied so that Get runs without holding ApplLock.
    std::lock_guard<std::mutex> order(link.DrainLock);
    std::set<unsigned> appls;
    {
        std::lock_guard<std::mutex> guard(link.ApplLock);
        appls = link.Appls;
    }
    std::vector<uint8_t> out;
    for (unsigned appl : appls) {
        void* got = nullptr;
        while (Get(appl, &got) == 0 && got) {
            auto const* m = static_cast<uint8_t const*>(got);
            size_t const length = Get16(m, 0);
            // This message carries a 64-bit data address at byte 22. It is sent as a 22-byte
            // message followed by the data itself, whose size is read at byte 16, with bytes 12 to
            // 15 zeroed.
            if (m[4] == 0x86 && m[5] == 0x82 && length >= 30) {
                uint64_t address = 0;
                memcpy(&address, m + 22, 8);
                auto const* data = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
                std::vector<uint8_t> msg(m, m + 22);
                Put16(msg.data(), 0, 22);
                Put16(msg.data(), 2, WireId(link, appl));
                memset(msg.data() + 12, 0, 4);
                Frame(out, msg, data, Get16(m, 16), false);
            } else {
                std::vector<uint8_t> msg(m, m + length);
                Put16(msg.data(), 2, WireId(link, appl));
                Frame(out, msg, nullptr, 0, false);
            }
        }
    }
    // Everything gathered goes out in a single write.
    if (!out.empty())
        Write(link, out);
}

void ROUTER::Frame(std::vector<uint8_t>& out, std::vector<uint8_t> const& msg, uint8_t const* data, size_t size,
                   bool own) const
{
    size_t const n = msg.size() + size;
    // Markers is read once so that both tests below see the same value.
    MARKERS const markers = Markers;
    // Short form: 0x40 and a one-byte length. Otherwise 0x00 and a two-byte little-endian length;
    // for example, n = 300 gives 0x00, 0x2C, 0x01.
    if (n <= 255 && (markers == MARKERS::FITTING || (markers == MARKERS::OWN_SHORT && own))) {
        out.insert(out.end(), {0x40, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    }
    out.insert(out.end(), msg.begin(), msg.end());
    if (size)
        out.insert(out.end(), data, data + size);
}

bool ROUTER::Send(LINK& link, std::vector<uint8_t> const& msg, std::vector<uint8_t> const& data, bool own)
{
    std::vector<uint8_t> frame;
    Frame(frame, msg, data.data(), data.size(), own);
    return Write(link, frame);
}

bool ROUTER::Write(LINK& link, std::vector<uint8_t> const& frame)
{
    if (Silent)
        return true;
    std::lock_guard<std::mutex> guard(link.WriteLock);
    // Sending one byte every 50 µs splits frames across many reads on the other side.
    if (ByteWrites) {
        for (uint8_t b : frame) {
            if (send(link.Fd, &b, 1, MSG_NOSIGNAL) != 1)
                return false;
            usleep(50);
        }
        return true;
    }
    return send(link.Fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool ROUTER::SendRaw(std::vector<uint8_t> const& bytes)
{
    // The last link in Links that is still open is the one chosen.
    std::shared_ptr<LINK> link;
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto const& l : Links)
            if (!l->Closed)
                link = l;
    }
    if (!link)
        return false;
    std::lock_guard<std::mutex> guard(link->WriteLock);
    return send(link->Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void ROUTER::CloseLink()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Shutting a link down ends its Serve loop, which then closes it and releases its
    // applications.
    for (auto const& l : Links)
        if (!l->Closed)
            shutdown(l->Fd, SHUT_RDWR);
}

std::vector<std::vector<uint8_t>> ROUTER::Frames()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Received;
}

// Recorded frames keep their 3-byte header, so the bytes Serve tests at message offsets 4 and 5
// sit at 7 and 8 here.
std::vector<std::vector<uint8_t>> ROUTER::OwnRequests()
{
    std::vector<std::vector<uint8_t>> out;
    for (auto const& f : Frames())
        if (f.size() >= 11 && f[7] == 0x20 && f[8] == 0x80)
            out.push_back(f);
    return out;
}

void ROUTER::ClearFrames()
{
    std::lock_guard<std::mutex> guard(Lock);
    Received.clear();
}

} // namespace isdntest
