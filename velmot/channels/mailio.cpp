// MAILIO: named messages by UDP broadcast.
#include "velmot/channels/mailio.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char const* kMailioSource = "mailio";
constexpr char kEtx = 0x03;
// A read takes at most this much of a datagram at once; the rest follows.
constexpr int kReadSize = 1400;

} // namespace

// ---------------------------------------------------------------------------
// MAILASSEMBLER

void MAILASSEMBLER::Take(char const* sender, char const* data, int len, DELIVER deliver, void* context)
{
    // A null sender shares the empty key with any sender whose name is empty. Each sender's bytes
    // are assembled apart, so datagrams from different hosts never mix in one buffer.
    std::string const key = sender ? sender : "";
    auto it = std::find_if(Pending.begin(), Pending.end(), [&](SENDER const& s) { return s.Key == key; });
    if (it == Pending.end()) {
        // An empty datagram from an unknown sender creates no entry, so it can never evict another
        // sender's unfinished data.
        if (len <= 0)
            return;
        // The eviction comes before push_back, so Pending never grows past MAXSENDERS.
        if (Pending.size() >= static_cast<size_t>(MAXSENDERS)) {
            // The sender heard from longest ago gives way.
            auto oldest = std::min_element(Pending.begin(), Pending.end(),
                                           [](SENDER const& a, SENDER const& b) { return a.LastUse < b.LastUse; });
            LOGIT("MAILIO drops %zu unfinished bytes of %s\n", oldest->Bytes.size(), oldest->Key.c_str());
            Pending.erase(oldest);
        }
        Pending.push_back({key, std::string(), 0});
        // Both erase and push_back can invalidate iterators, so the iterator is taken again from
        // the end after the push.
        it = Pending.end() - 1;
    }
    // Uses is a counter and not a clock: the smallest LastUse marks the sender heard from longest
    // ago.
    it->LastUse = ++Uses;
    it->Bytes.append(data, static_cast<size_t>(std::max(len, 0)));
    size_t start = 0;
    // Example with Prefix "[MAILIO::a]": Bytes "[MAILIO::a]hi\x03[MAILIO::b]x\x03[MAILIO::a]"
    // delivers "hi" (2 bytes) and skips the b piece. Start then lands past the second ETX, leaving
    // "[MAILIO::a]" to wait for its end.
    for (size_t etx; (etx = it->Bytes.find(kEtx, start)) != std::string::npos; start = etx + 1) {
        size_t const length = etx - start;
        // Pieces without this prefix are dropped without notice, and so are pieces shorter than
        // the prefix.
        if (length >= Prefix.size() && it->Bytes.compare(start, Prefix.size(), Prefix) == 0)
            deliver(context, it->Bytes.data() + start + Prefix.size(), static_cast<int>(length - Prefix.size()));
    }
    // Only the part up to and including the last ETX is removed. A trailing fragment stays for
    // later datagrams to finish.
    it->Bytes.erase(0, start);
    // This bounds the memory held for a sender that never sends an ETX.
    if (it->Bytes.size() > static_cast<size_t>(MAXPENDING)) {
        LOGIT("MAILIO drops %zu bytes of %s without an end\n", it->Bytes.size(), key.c_str());
        it->Bytes.clear();
    }
    // Emptied entries are removed, so Pending holds only senders with unfinished bytes.
    if (it->Bytes.empty())
        Pending.erase(it);
}

// ---------------------------------------------------------------------------
// MAILIO

namespace {

STRING MakePrefix(char const* name)
{
    STRING prefix;
    // With name "a" this gives "[MAILIO::a]". A null name gives "[MAILIO::]".
    prefix.Format("[MAILIO::%s]", name ? name : "");
    return prefix;
}

} // namespace

// The other two arguments are ignored. Assembler reads Prefix, and members are built in
// declaration order, so Prefix must be declared before Assembler in the class.
MAILIO::MAILIO(char const* name, char const*, char const*)
    : UDPIO("50801", "{broadcast}", "0"), Name(name ? name : ""), Prefix(MakePrefix(name)), Assembler(Prefix.Buf())
{
    LOGIT("MAILIO::MAILIO\n");
    LOGIT("MAILIO::MAILIO done\n");
}

MAILIO::~MAILIO()
{
    LOGIT("MAILIO::MAILIO\n");
    UDPIO::DropCall();
    // The reader thread works on the members below: it ends first.
    KillDaemon(1);
    LOGIT("MAILIO::MAILIO done\n");
}

bool MAILIO::MakeCall(char const*)
{
    // The name is ignored, so every MAILIO binds the same fixed port.
    return UDPIO::MakeCall("*:50801");
}

// This leaves the UDP channel open. Only the destructor calls UDPIO::DropCall.
bool MAILIO::DropCall()
{
    LOGIT("MAILIO::DropCall\n");
    LOGIT("MAILIO::DropCall done\n");
    return true;
}

int MAILIO::DropAccept()
{
    LOGIT("MAILIO::DropAccept\n");
    return 1;
}

bool MAILIO::DevWrite(char const* data, int len)
{
    // The frame is prefix + payload + ETX. For name "a" and data "hi" it is "[MAILIO::a]hi\x03",
    // 14 bytes.
    std::string message(Prefix.Buf(), static_cast<size_t>(Prefix.Length()));
    // A null data pointer or a negative len sends just the prefix and the ETX.
    message.append(data ? data : "", static_cast<size_t>(std::max(len, 0)));
    message.push_back(kEtx);
    return UDPIO::DevWrite(message.data(), static_cast<int>(message.size()));
}

// This static trampoline lets the assembler call back without knowing MAILIO. Feed gets the
// payload with the prefix and ETX already stripped.
void MAILIO::Deliver(void* self, char const* data, int len)
{
    static_cast<MAILIO*>(self)->Feed(data, len);
}

// The caller's buffer is not filled and *len stays 0. Whole messages reach Feed through Deliver,
// and any successful read returns true even if no message completed.
bool MAILIO::DevRead(char*, int* len, int timeoutMs)
{
    *len = 0;
    // Reads are meant to run on the reader thread, with a data callback set and no timeout.
    if (timeoutMs != -1)
        AssertMsg(0, "timeout==-1", kMailioSource, __LINE__, nullptr, false);
    if (!HasDataFunction())
        AssertMsg(0, "this->pfnDataCallback", kMailioSource, __LINE__, nullptr, false);
    if (!GetThreadHandle())
        AssertMsg(0, "this->GetThreadHandle()!=NULL", kMailioSource, __LINE__, nullptr, false);
    char datagram[kReadSize];
    int n = sizeof datagram;
    if (!UDPIO::DevRead(datagram, &n, timeoutMs))
        return false;
    // LastSender() keys the assembly, so fragments are joined per source.
    Assembler.Take(LastSender(), datagram, n, &Deliver, this);
    return true;
}

STRING MAILIO::GetInfo(char const* key)
{
    STRING k(key ? key : "");
    k.ToUpper();
    if (k == "ONLINE")
        return STRING(DevIsConnected() ? 1 : 0);
    if (k == "DEVICENAME")
        return STRING("MAIL");
    return UDPIO::GetInfo(key);
}
