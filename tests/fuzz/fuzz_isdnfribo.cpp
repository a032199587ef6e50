// libFuzzer entry for what the CAPI over TCP (isdnfribo.h) takes from the
// network: the frames a router sends on the link, and the datagrams that
// answer the discovery broadcast. The first byte picks which.
//
// Frames: a router of the fuzzer's own on 127.0.0.1 answers the register
// request, then sends records built from the input (raw bytes, message
// frames with either marker and any length, DATA_B3_IND with data behind
// and a data length that may lie, replies to own requests) in writes of a
// size the input picks, and closes the link. The application takes every
// message until the link's end (0x1109). Invariants: every message handed
// out is as long as it says and is the registered application's; a
// DATA_B3_IND is in the 30-byte form with Data64 pointing at the data
// behind it (the sanitizer sees any read past either); the transport ends
// with 0x1109 and releases cleanly.
//
// Datagrams: the process moves into a network namespace of its own at
// start (only the loopback interface, the limited broadcast routed to it;
// it aborts rather than run anywhere else). The own broadcast comes back
// first; then answers from 127.0.0.1 (another port), 127.0.0.2 and .3,
// each with the input's bytes. Invariant: the address found is the one of
// the first datagram that is not the request itself and 12 bytes long;
// another length ends the search without a router.
#include "velmot/channels/isdnfribo.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void CheckAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "check failed at line %d\n", line);
        abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

using BYTES = std::vector<uint8_t>;

class READER {
public:
    READER(uint8_t const* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    unsigned Word() { return Byte() | (Byte() << 8); }

private:
    uint8_t const* Data;
    size_t Size;
    size_t At = 0;
};

uint16_t Get16(uint8_t const* m, size_t off)
{
    return static_cast<uint16_t>(m[off] | (m[off + 1] << 8));
}
void Put16(uint8_t* m, size_t off, unsigned v)
{
    m[off] = static_cast<uint8_t>(v);
    m[off + 1] = static_cast<uint8_t>(v >> 8);
}

int Listener(uint32_t address, int port, int type)
{
    int const fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "bind: %s\n", strerror(errno));
        abort();
    }
    return fd;
}

int PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// ---------------------------------------------------------------------------
// Frames

// What the router sends after its register reply.
BYTES Records(READER& in)
{
    BYTES out;
    auto frame = [&](uint8_t marker, unsigned length, BYTES const& body) {
        out.push_back(marker);
        out.push_back(static_cast<uint8_t>(length));
        if (marker != 0x40)
            out.push_back(static_cast<uint8_t>(length >> 8));
        out.insert(out.end(), body.begin(), body.end());
    };
    for (int records = 0; !in.Empty() && records < 64; ++records) {
        uint8_t const op = in.Byte();
        switch (op & 3) {
        case 0: { // raw bytes
            unsigned const n = in.Byte();
            for (unsigned i = 0; i < n; ++i)
                out.push_back(in.Byte());
            break;
        }
        case 1: { // a message
            uint8_t const marker = (op & 4) ? 0x40 : in.Byte();
            unsigned const n = marker == 0x40 ? in.Byte() : (op & 8) ? in.Word() % 4200 : in.Byte();
            BYTES body(n);
            for (uint8_t& b : body)
                b = in.Byte();
            if (n >= 4 && !(op & 16))
                Put16(body.data(), 2, 1);
            if (n >= 2 && (op & 32))
                Put16(body.data(), 0, n);
            frame(marker, n, body);
            break;
        }
        case 2: { // a DATA_B3_IND, its data behind
            unsigned const data = in.Word() % 4200;
            BYTES body(22, 0);
            Put16(body.data(), 0, (op & 4) ? in.Byte() : 22);
            Put16(body.data(), 2, 1);
            body[4] = 0x86;
            body[5] = 0x82;
            Put16(body.data(), 16, (op & 8) ? in.Word() : data);
            for (unsigned i = 0; i < data; ++i)
                body.push_back(static_cast<uint8_t>(i));
            frame(0x00, (op & 16) ? in.Word() : static_cast<unsigned>(body.size()), body);
            break;
        }
        default: { // a reply to an own request
            BYTES body(8 + in.Byte() % 80, 0);
            Put16(body.data(), 0, static_cast<unsigned>(body.size()));
            body[4] = 0x20;
            body[5] = 0x81;
            Put16(body.data(), 6, in.Word());
            frame(0x40, static_cast<unsigned>(body.size()), body);
            break;
        }
        }
    }
    return out;
}

// The router's side of one link: the register reply, the bytes, the end.
void Serve(int listener, BYTES bytes, size_t piece)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return;
    int const fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t request[23] = {};
    size_t got = 0;
    while (got < sizeof request) {
        ssize_t const k = recv(fd, request + got, sizeof request - got, 0);
        if (k <= 0)
            break;
        got += static_cast<size_t>(k);
    }
    if (got == sizeof request) {
        uint8_t reply[22] = {0x40, 20, 20, 0, 1, 0, 0x20, 0x81, request[9], request[10], 2, 0, 9, 0, 0, 6};
        send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t const n = std::min(piece, bytes.size() - at);
            if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                break;
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

unsigned Touch(uint8_t const* p, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

void Frames(READER& in)
{
    static int const listener = [] {
        int const fd = Listener(INADDR_LOOPBACK, 0, SOCK_STREAM);
        listen(fd, 4);
        return fd;
    }();
    SetZavuvIp(("127.0.0.1:" + std::to_string(PortOf(listener))).c_str()); // a search may have changed it
    ZavuvLimits.ReplyMs = 5000;
    ZavuvLimits.FrameMs = 1000;
    size_t const piece = 1 + in.Byte() % 64 * (in.Byte() % 4 == 0 ? 64 : 1);
    BYTES const bytes = Records(in);
    std::thread router(Serve, listener, bytes, piece);
    unsigned appl = 0;
    unsigned const rc = ZAVUV_REGISTER(2048, 2, 7, 2048, &appl);
    if (rc != 0 || appl != 1)
        fprintf(stderr, "register: %x, application %u\n", rc, appl);
    Check(rc == 0 && appl == 1);
    unsigned last = 0;
    for (int i = 0; i < 100000; ++i) {
        void* m = nullptr;
        last = ZAVUV_GET_MESSAGE(appl, &m);
        if (last == 0x1104) {
            last = ZAVUV_WAIT_FOR_SIGNAL(appl);
            Check(last == 0 || last == 0x1109);
            if (last == 0x1109)
                break;
            continue;
        }
        if (last != 0)
            break;
        auto const* msg = static_cast<uint8_t const*>(m);
        Check(msg != nullptr);
        size_t const length = Get16(msg, 0);
        Check(length >= 8 && length <= 4096);
        Check(Get16(msg, 2) == appl);
        Touch(msg, length);
        if (msg[4] == 0x86 && msg[5] == 0x82 && length >= 22) {
            Check(length == 30);
            uint64_t address = 0;
            memcpy(&address, msg + 22, sizeof address);
            Check(address == reinterpret_cast<uintptr_t>(msg + 30));
            Touch(msg + 30, Get16(msg, 16));
        }
    }
    Check(last == 0x1109);
    router.join();
    Check(ZAVUV_RELEASE(appl) == 0);
    Check(ZAVUV_GET_MESSAGE(appl, nullptr) != 0);
}

// ---------------------------------------------------------------------------
// Datagrams

constexpr int kDiscoveryPort = 40131;
uint8_t const kRequest[12] = {0x01, 0x01, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0};

bool OnlyLoopback()
{
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    bool only = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        only = only && strcmp(n->if_name, "lo") == 0;
    if_freenameindex(names);
    return only;
}

int Run(std::vector<char const*> argv)
{
    pid_t const pid = fork();
    if (pid == 0) {
        argv.push_back(nullptr);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The broadcast goes nowhere but this namespace.
void OwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0 || !OnlyLoopback()) {
        fprintf(stderr, "fuzz_isdnfribo needs a network namespace of its own (unshare: %s)\n", strerror(errno));
        abort();
    }
    if (Run({"ip", "link", "set", "lo", "up"}) != 0 ||
        Run({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo", "table", "local"}) != 0) {
        fprintf(stderr, "fuzz_isdnfribo: no loopback broadcast\n");
        abort();
    }
}

struct RESPONDER {
    int Listen = -1;
    int From[3] = {-1, -1, -1}; // 127.0.0.1 (another port than the search's), .2, .3
    RESPONDER()
    {
        Listen = Listener(INADDR_ANY, kDiscoveryPort, SOCK_DGRAM);
        int one = 1;
        setsockopt(Listen, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        From[0] = Listener(INADDR_LOOPBACK, 0, SOCK_DGRAM);
        From[1] = Listener(INADDR_LOOPBACK + 1, 0, SOCK_DGRAM);
        From[2] = Listener(INADDR_LOOPBACK + 2, 0, SOCK_DGRAM);
    }
};

void Datagrams(READER& in)
{
    static RESPONDER const r;
    struct DATAGRAM {
        int From;
        BYTES Bytes;
    };
    std::vector<DATAGRAM> datagrams;
    while (!in.Empty() && datagrams.size() < 16) {
        uint8_t const op = in.Byte();
        DATAGRAM d{op % 3, {}};
        if (op & 4) {
            d.Bytes.assign(kRequest, kRequest + 12);
        } else {
            d.Bytes.resize((op & 8) ? 12 : in.Byte() % 40);
            for (uint8_t& b : d.Bytes)
                b = in.Byte();
        }
        datagrams.push_back(std::move(d));
    }
    // What the search must find: skipped are the own broadcast (it comes
    // back first) and the request from anywhere; an empty datagram reads as
    // nothing.
    std::string expect;
    bool decided = false;
    char const* const kAddress[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (DATAGRAM const& d : datagrams) {
        bool const request = d.Bytes.size() == 12 && memcmp(d.Bytes.data(), kRequest, 12) == 0;
        if (request || d.Bytes.empty())
            continue;
        if (d.Bytes.size() == 12)
            expect = kAddress[d.From];
        decided = true;
        break;
    }
    // An undecided search waits out its time: kept short, as nothing is
    // checked but the failure.
    ZavuvLimits.DiscoveryPort = kDiscoveryPort;
    ZavuvLimits.DiscoveryMs = decided ? 5000 : 30;
    SetZavuvFallback("");
    SetZavuvIp("<unknown>");

    // What an earlier search left unread came to the listener.
    uint8_t drain[64];
    while (recv(r.Listen, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    std::atomic<bool> done{false};
    std::thread answer([&] {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        pollfd p{r.Listen, POLLIN, 0};
        while (!done) {
            if (poll(&p, 1, 20) <= 0)
                continue;
            len = sizeof from;
            ssize_t const n = recvfrom(r.Listen, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n == 12 && memcmp(buf, kRequest, 12) == 0 && from.sin_port == htons(kDiscoveryPort))
                break;
        }
        for (DATAGRAM const& d : datagrams)
            sendto(r.From[d.From], d.Bytes.data(), d.Bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    });
    int const sent = ZavuvDiscoveriesSent();
    unsigned const rc = ZAVUV_INSTALLED();
    done = true;
    answer.join();
    Check(ZavuvDiscoveriesSent() == sent + 1);
    STRING ip;
    bool const found = GetZavuvIp(ip);
    Check(found == (rc == 0));
    if (decided) {
        Check(found == !expect.empty());
        if (found)
            Check(expect == ip.Buf());
    }
    for (int fd : r.From)
        while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OwnNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    READER in(data + 1, size - 1);
    if (data[0] % 2 == 0)
        Frames(in);
    else
        Datagrams(in);
    return 0;
}
