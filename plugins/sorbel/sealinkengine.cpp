// The SEAlink protocol engine (see sealinkengine.h).
#include "plugins/sorbel/sealinkengine.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sorbel {

namespace {

constexpr int kBlock = 128;
// Seconds from 1970-01-01 to 1980-01-01.
constexpr long long kDosEpoch = 315532800;
// How long a sender waits for a silent receiver, in protocol seconds.
constexpr int kSenderSilence = 30;
// How long a sender waits for the receiver's first request: a request
// lost on the line comes again only after the receiver's 30 s.
constexpr int kSenderFirstWait = 60;
// How long a waiting sender stays silent before it sends the first
// unacknowledged block again, in protocol seconds.
constexpr int kSenderNudge = 10;
// How far an Overdrive sender runs ahead of the last block it knows the
// receiver holds. Block numbers on the line have 8 bits: a NAK must name a
// block within 128 of the next one to be read at all, and a receiver takes
// a block more than 100 ahead of the one it waits for as a repeat. A line
// with deep buffers (a socket, the session's write queue) would otherwise
// let the sender finish a file before the receiver found its first bad
// block.
constexpr int kOverdriveReach = 96;
// Every so many blocks an Overdrive sender sends the block again: the
// receiver acknowledges a repeat, and that acknowledgement tells the
// sender how far the receiver got.
constexpr int kProbeEvery = 32;
// The receiver's pause after a file before it asks for the next one, in
// protocol seconds: a request for block 1 that comes sooner after the EOT
// is one for this file's first block.
constexpr int kReceiverPause = 2;
// A receiver that lost an EOT asks for it again after its time-out of 30
// protocol seconds; one that has the file asks for the next one after its
// pause. An empty file's EOT is number 1, as the next file's first block
// is: a request for it this late is one for the EOT again.
constexpr int kLostEotAsk = 20;
// A receiver that sees blocks beyond the one it waits for asks for that
// one at once, and again only after so many protocol seconds.
constexpr int kAskAgain = 5;
// The pause of ackchk between two bytes of a burst.
constexpr int kSliceMs = 100;
// The name of a file whose sender gave no header.
constexpr char kDefaultName[] = "sealink-download.dat";

uint16_t const* CrcTable()
{
    static uint16_t const* table = [] {
        static uint16_t t[256];
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

std::string Format(char const* format, va_list args)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

std::string BaseOf(std::string const& path)
{
    size_t const at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The longest prefix of text of at most max bytes that ends on a UTF-8
// character boundary.
std::string CutUtf8(std::string const& text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

} // namespace

// ---------------------------------------------------------------------------
// Pieces

uint16_t SEALINK::Crc16(uint8_t const* data, size_t len)
{
    uint16_t const* table = CrcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::string SEALINK::HeaderName(std::string const& base)
{
    constexpr size_t kMax = 16;
    if (base.size() <= kMax)
        return base;
    size_t const dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot < kMax) {
        std::string const ext = base.substr(dot);
        std::string const stem = CutUtf8(base.substr(0, dot), kMax - ext.size());
        if (!stem.empty())
            return stem + ext;
    }
    return CutUtf8(base, kMax);
}

uint32_t SEALINK::ToStamp(time_t mtime)
{
    // The receiver reads the stamp as local time: the local clock's
    // reading at that moment, counted from 1980-01-01.
    struct tm local {};
    if (!localtime_r(&mtime, &local))
        return 0;
    long long const stamp = static_cast<long long>(mtime) + local.tm_gmtoff - kDosEpoch;
    if (stamp <= 0 || stamp > 0xFFFFFFFFLL)
        return 0;
    return static_cast<uint32_t>(stamp);
}

time_t SEALINK::FromStamp(uint32_t stamp)
{
    // The stamp's fields as a local clock reading; mktime finds the moment
    // (summer time decided by the zone's rules for that day).
    time_t const fields = static_cast<time_t>(static_cast<long long>(stamp) + kDosEpoch);
    struct tm t {};
    if (!gmtime_r(&fields, &t))
        return 0;
    t.tm_isdst = -1;
    time_t const when = mktime(&t);
    return when == static_cast<time_t>(-1) ? 0 : when;
}

void SEALINK::MakeHeader(uint8_t out[128], uint32_t length, uint32_t stamp, std::string const& base, bool noack)
{
    memset(out, 0, kBlock);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(length >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(stamp >> (8 * i));
    }
    std::string const name = HeaderName(base);
    memcpy(out + 8, name.data(), std::min<size_t>(name.size(), 16));
    memcpy(out + 25, "SEAlink/SYSV  ", 14);
    out[40] = noack ? 1 : 0;
}

std::string SEALINK::HeaderFileName(uint8_t const header[128])
{
    // The field holds at most 16 bytes before its NUL, whatever the
    // sender put there.
    size_t n = 0;
    while (n < 16 && header[8 + n] != 0)
        ++n;
    return std::string(reinterpret_cast<char const*>(header + 8), n);
}

// ---------------------------------------------------------------------------
// Time, bytes and messages

void SEALINK::init_state()
{
    Next = 0;
    Acked = -1;
    LastSent = 0;
    Total = 0;
    AckState = 0;
    AckBlock = 0;
    AckSeen = false;
    LoneAck = -2;
    Confirmed = 0;
    Probe = -1;
    LastNak = -1;
    EotAt = 0;
    Slide = false;
    OverdriveAcks = 0;
    NakCount = 0;
    Errors = 0;
    CheckMode = 2;
    Position = 0;
    FileSize = 0;
    MsgLevel = 0;
    Sliding = true;
    Overdrive = true;
    BatchEnd = false;
    RecvError = false;
    LastEot = -1;
}

int SEALINK::com_getms(int ms)
{
    return Port.Get(ms);
}

int SEALINK::com_getc(int n)
{
    return Port.Get(n > 0 ? n * SecondMs : kSliceMs);
}

void SEALINK::sleep(int seconds)
{
    Port.Sleep(seconds * SecondMs);
}

void SEALINK::Put(uint8_t c)
{
    char const b = static_cast<char>(c);
    Port.Put(&b, 1);
}

void SEALINK::Info(int level, char const* format, ...)
{
    if (MsgLevel < level)
        return;
    va_list args;
    va_start(args, format);
    std::string const line = Format(format, args);
    va_end(args);
    Port.Info(line);
}

void SEALINK::Error(int level, char const* format, ...)
{
    if (MsgLevel < level)
        return;
    va_list args;
    va_start(args, format);
    std::string const line = Format(format, args);
    va_end(args);
    Port.Error(line);
}

void SEALINK::sendack(uint8_t kind, int n)
{
    uint8_t const packet[3] = {kind, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(255 - (n & 0xFF))};
    Port.Put(reinterpret_cast<char const*>(packet), 3);
    Port.Flush();
}

void SEALINK::sendabort()
{
    static uint8_t const kAbort[24] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS,
                                       BS,  BS,  BS,  BS,  CAN, CAN, CAN, CAN, BS, BS, BS, BS};
    Port.Put(reinterpret_cast<char const*>(kAbort), sizeof kAbort);
    Port.Flush();
    Port.Purge(500);
}

long long SEALINK::f_size(std::string const& name)
{
    struct stat st {};
    if (stat(name.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

// ---------------------------------------------------------------------------
// A whole transfer

bool SEALINK::Sealink(int flags, std::vector<std::string> const& names)
{
    init_state();
    if (flags & FLAG_LEVEL1)
        MsgLevel = 1;
    if (flags & FLAG_LEVEL3)
        MsgLevel = 3;
    if (flags & FLAG_NOOVERDRIVE)
        Overdrive = false;
    if (flags & FLAG_NOSLIDING)
        Sliding = false;
    if (MsgLevel >= 1) {
        time_t const now = time(nullptr);
        char text[64] = {};
        ctime_r(&now, text);
        Info(1, "%s", text);
    }
    bool ok = false;
    if ((flags & 0xFF) == FLAG_UPLOAD) {
        Info(1, "Sealink: ready to send\n");
        bool failed = false;
        for (std::string const& name : names) {
            Port.Event(1, 2);
            Port.Event(4, 0);
            Port.Event(20, 0);
            if (!SendFile(name)) {
                failed = true;
                break;
            }
            sleep(2);
        }
        // The batch is done only when the receiver has taken its end.
        ok = !failed && SendFile("") != 0;
    } else if ((flags & 0xFF) == FLAG_DOWNLOAD) {
        Info(1, "Sealink: ready to receive\n");
        std::string const folder = names.empty() ? std::string() : names[0];
        for (;;) {
            Port.Event(1, 3);
            Port.Event(4, 0);
            Port.Event(20, 0);
            if (!ReceiveFile(folder))
                break;
            // The pause between files takes in what still arrives: a
            // sender that heard nothing for a while after its EOT (the
            // receiver was busy writing) sends it again, and that EOT must
            // not answer the request for the next file as the batch's end.
            Port.Purge(2 * SecondMs);
        }
        ok = BatchEnd && !RecvError;
    }
    if (!ok)
        sleep(5);
    return ok;
}

// ---------------------------------------------------------------------------
// Sending

int SEALINK::SendFile(std::string const& name)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
    uint8_t header[kBlock] = {};
    Total = 0;
    FileSize = 0;
    if (!name.empty()) {
        Port.Event(5, reinterpret_cast<uintptr_t>(name.c_str()));
        FileSize = f_size(name);
        Port.Event(6, static_cast<unsigned long long>(FileSize < 0 ? 0 : FileSize));
        if (FileSize > MAXLENGTH) {
            // The header's length field has 32 bits.
            Error(0, "%s: 4 GiB or more, not sent\n", name.c_str());
            sendabort();
            return 0;
        }
        file.reset(fopen(name.c_str(), "rbe"));
        if (!file || FileSize < 0) {
            Error(0, "Can't read %s\n", name.c_str());
            sendabort();
            return 0;
        }
        struct stat st {};
        time_t const mtime = stat(name.c_str(), &st) == 0 ? st.st_mtime : 0;
        std::string const base = BaseOf(name);
        // Overdrive needs the window: without sliding the sender waits for
        // every ACK, so the receiver must not be told to send none.
        MakeHeader(header, static_cast<uint32_t>(FileSize), ToStamp(mtime), base, Overdrive && Sliding);
        Info(1, "Basename: %s\n", HeaderName(base).c_str());
        Total = static_cast<int>((FileSize + kBlock - 1) / kBlock + 1);
    } else {
        Info(1, "Send transfer complete\n");
    }
    Next = 1;
    Acked = -1;
    AckSeen = false;
    LoneAck = -2;
    Confirmed = 0;
    Probe = -1;
    LastNak = -1;
    EotAt = 0;
    Errors = 0;
    NakCount = 0;
    AckState = 0;
    Slide = false;
    LastSent = 0;
    CheckMode = 2;
    OverdriveAcks = 0;
    Position = 0;
    QuietSince = Port.NowMs();
    Heard = false;
    EotSent = false;
    long long nudged = QuietSince;
    int furthest = -1; // the highest block sent so far (the header is 0)
    bool ok = true;
    // A file's EOT went out and only it waits for its acknowledgement.
    auto const eotOut = [&] { return EotSent && Acked == Total - 1; };
    // The EOT that ends the batch went out: a receiver that took it has
    // ended, and what goes to it now reaches whatever reads the line after
    // it (a shell, for which an EOT is Ctrl-D). A receiver that lost it
    // asks for it again after its time-out.
    auto const batchEndOut = [&] { return Total == 0 && Next > Total; };
    while (Acked < Total) {
        int const window = (Slide && Sliding) ? 6 : 1;
        bool const overdriving = Overdrive && window > 1;
        // Overdrive runs ahead only as far as block numbers stay clear.
        bool const reached = overdriving && Next - Confirmed > kOverdriveReach;
        if (Acked + window >= Next && Next < Total && !reached) {
            if (Next <= 0)
                shipblk(header, 0);
            else
                sendblk(file.get(), Next);
            if (overdriving && Next > 0 && Next % kProbeEvery == 0) {
                sendblk(file.get(), Next);
                Probe = Next;
            }
            if (overdriving)
                Acked = Next;
            if (Next > furthest) {
                // New data is progress; a block sent again is not.
                furthest = Next;
                QuietSince = Port.NowMs();
            }
            ++Next;
        } else if (Next == Total && Acked == Total - 1) {
            Put(EOT);
            Port.Flush();
            Info(2, "Sent EOT\n");
            EotSent = Total > 0;
            EotAt = Port.NowMs();
            if (Next > furthest) {
                furthest = Next;
                QuietSince = Port.NowMs();
            }
            ++Next;
        } else if (furthest >= 0 && !eotOut() && !batchEndOut() &&
                   Port.NowMs() - std::max(QuietSince, nudged) > static_cast<long long>(kSenderNudge) * SecondMs) {
            // Waiting for an acknowledgement that may have been lost: the
            // first unacknowledged block goes again, which the receiver
            // answers even when it has it already. An EOT never goes again
            // on silence: a receiver that has the file takes a file's EOT
            // for the end of the batch, and one that took the batch's end
            // is gone.
            nudged = Port.NowMs();
            if (reached) {
                // An Overdrive sender at its reach asks again how far the
                // receiver got.
                sendblk(file.get(), Next - 1);
                Probe = Next - 1;
                Info(2, "Nothing heard, sending %d again\n", Probe);
            } else {
                Next = std::max(Acked + 1, 0);
                Info(2, "Nothing heard, sending again from %d\n", Next);
            }
        }
        ackchk();
        // Only an answer that was understood counts: a spoiled first
        // request leaves the sender waiting as long as for a lost one.
        Heard = Heard || AckSeen;
        if (NakCount > 10 || Port.Cancelled()) {
            ok = false;
            break;
        }
        // After a file's EOT the receiver may have finished it and asked
        // for the next file on a line that lost the request, and after the
        // batch's EOT it may have lost that EOT: it asks again only after
        // its 30 s, so the sender waits as for a first request.
        int const limit = Heard && !eotOut() && !batchEndOut() ? kSenderSilence : kSenderFirstWait;
        if (Port.NowMs() - QuietSince > static_cast<long long>(limit) * SecondMs) {
            // A receiver that stays silent is given up.
            Error(1, "No answer from the receiver\n");
            ok = false;
            break;
        }
    }
    if (ok) {
        if (FileSize > 0) {
            Port.Event(12, static_cast<unsigned long long>(FileSize));
            Port.Event(13, static_cast<unsigned long long>(FileSize));
        }
        file.reset();
        if (Errors > 2)
            Error(1, "%d errors/%d blocks\n", Errors, LastSent);
        return 1;
    }
    file.reset();
    Info(1, "TRANSMIT ABORTED\n");
    if (Errors)
        Info(1, "%d errors/%d blocks\n", Errors, LastSent);
    sendabort();
    return 0;
}

void SEALINK::sendblk(FILE* file, int n)
{
    if (!file)
        return;
    if (n != LastSent + 1) {
        Position = static_cast<long long>(n - 1) * kBlock;
        fseeko(file, static_cast<off_t>(Position), SEEK_SET);
    }
    LastSent = n;
    uint8_t data[kBlock];
    memset(data, SUB, sizeof data);
    size_t const got = fread(data, 1, sizeof data, file);
    (void)got;
    shipblk(data, n);
    Position += kBlock;
    Port.Event(10, static_cast<unsigned long long>(std::min(Position, FileSize)));
}

void SEALINK::shipblk(uint8_t const* data, int n)
{
    uint8_t block[kBlock + 5];
    block[0] = SOH;
    block[1] = static_cast<uint8_t>(n & 0xFF);
    block[2] = static_cast<uint8_t>(255 - (n & 0xFF));
    memcpy(block + 3, data, kBlock);
    size_t len = 3 + kBlock;
    if (CheckMode == 0) {
        uint8_t sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum = static_cast<uint8_t>(sum + data[i]);
        block[len++] = sum;
    } else {
        uint16_t const crc = Crc16(data, kBlock);
        block[len++] = static_cast<uint8_t>(crc >> 8);
        block[len++] = static_cast<uint8_t>(crc & 0xFF);
    }
    Port.Put(reinterpret_cast<char const*>(block), len);
    Port.Flush();
    Info(2, "Sent block %d\n", n);
}

bool SEALINK::NextFileAsked(int number, int block) const
{
    // The number as it came (8 bits). 0 is no block of a file of fewer
    // than 256 blocks but its header, taken long before; 1 is always one of
    // this file's blocks, and for a larger file either may be one of its
    // last. A block the receiver is known to hold (it acknowledged it, or
    // asked for one after it) it does not ask for again. Asked for sooner
    // than the receiver's pause after the EOT, it is this file's (that
    // block was spoiled while the rest went out).
    if (number == 0 && Total <= 256)
        return true;
    if (block >= 1 && Confirmed >= block)
        return true;
    long long const since = Port.NowMs() - EotAt;
    if (since < static_cast<long long>(kReceiverPause) * SecondMs)
        return false;
    return number == 0 || Total > 1 || since < static_cast<long long>(kLostEotAsk) * SecondMs;
}

bool SEALINK::CanSend() const
{
    int const window = (Slide && Sliding) ? 6 : 1;
    return (Acked + window >= Next && Next < Total) || (Next == Total && Acked == Total - 1);
}

void SEALINK::ackchk()
{
    AckSeen = false;
    for (;;) {
        // While the window lets the sender go on, only what is there is
        // read; otherwise a slice is waited for the receiver.
        int const c = com_getms(CanSend() ? 0 : kSliceMs);
        if (c < 0)
            return;
        QuietSince = Port.NowMs();
        // A CAN inside a packet is a block number (24) or a complement
        // (231), not a cancel.
        bool const packetStart = AckState == 0;
        if (c == CAN && AckState == 0) {
            if (com_getc(20) == CAN) {
                NakCount = 11;
                AckState = 0;
                Info(1, "Received cancel\n");
            }
            return;
        }
        if (AckState == 3 || AckState == 4) {
            // A spoiled packet (its complement wrong) says nothing about
            // the window: in Overdrive a sender that stopped sliding would
            // wait for acknowledgements that never come, and read the
            // number of the next NAK (6, 21, 67) as a packet's start.
            bool const sliding = Slide;
            Slide = false;
            if (c != 255 - AckBlock)
                Slide = sliding;
            if (c == 255 - AckBlock) {
                int const block = Next - ((Next - AckBlock) & 0xFF);
                // A whole ACK packet acknowledges its block alone: what
                // its first byte counted as a lone ACK is taken back. One
                // out of reach (the last file's EOT answered again behind
                // the next file's header) acknowledges nothing.
                if (AckState == 3 && LoneAck >= 0 && Acked == LoneAck)
                    Acked = LoneAck - 1;
                if (block >= 0 && block <= Next && block > Next - 128) {
                    if (AckState == 3) {
                        Acked = std::max(Acked, block);
                        Confirmed = std::max(Confirmed, block);
                        Slide = true;
                        // The answer to a block sent again to ask how far
                        // the receiver got is not a sign of a bad line
                        // (several may be on their way).
                        bool const probed = block == Probe || (block > 0 && block % kProbeEvery == 0);
                        if (block == Probe)
                            Probe = -1;
                        if (Overdrive && !probed && ++OverdriveAcks > 10) {
                            Overdrive = false;
                            Info(1, "- Overdrive disengaged\n");
                        }
                        Info(3, "%s %d == \n", "ACK", block);
                    } else if (EotSent && AckBlock <= 1 && NextFileAsked(AckBlock, block)) {
                        // The EOT went out and the receiver asks for the
                        // next file's first block: the ACK of the EOT was
                        // lost, the file arrived.
                        Acked = Total;
                        Info(3, "%s %d == \n", "NAK", block);
                    } else {
                        // Block 1 asked for after the EOT may still be
                        // the next file's: a receiver that asks for it
                        // without a pause after a lost ACK of the EOT.
                        // The file goes again from its header, which a
                        // receiver that waits for block 1 takes once more
                        // as a repeat, and one that waits for the next
                        // file takes as the file again under its own name
                        // (block 1 alone it would keep as a file without
                        // a name).
                        Next = EotSent && block == 1 ? 0 : std::max(block, 0);
                        Confirmed = std::max(Confirmed, block - 1);
                        // NAKs are in a row while the receiver got no
                        // further: in Overdrive no ACK comes between them.
                        if (block > LastNak)
                            NakCount = 1;
                        LastNak = block;
                        Slide = NakCount < 4;
                        Info(3, "%s %d == \n", "NAK", block);
                    }
                    AckSeen = true;
                }
            }
            AckState = 5;
        }
        if (AckState == 1 || AckState == 2) {
            AckBlock = c;
            AckState += 2;
        }
        if (!Slide || AckState == 0) {
            if (c == ACK) {
                // A lone ACK stands for the block sent last; with nothing
                // sent and unacknowledged it is a stale or doubled one (a
                // new file's header would otherwise count as taken before
                // it went out).
                if (packetStart)
                    LoneAck = -2;
                if (!Slide && Acked + 1 < Next) {
                    ++Acked;
                    Confirmed = std::max(Confirmed, Acked);
                    if (packetStart)
                        LoneAck = Acked;
                    Info(3, "ACK %d --\n", Acked);
                    AckSeen = true;
                }
                AckState = 1;
                NakCount = 0;
            } else if (c == CRCNAK || c == NAK) {
                if (CheckMode == 2)
                    CheckMode = c == CRCNAK ? 1 : 0;
                Port.Flush();
                // Once the EOT is out only a whole packet says what the
                // receiver wants (the EOT again, a block, or the next
                // file); a NAK alone of a spoiled one rewinds nothing.
                if (!Slide && !EotSent) {
                    Next = Acked + 1;
                    Info(3, "NAK %d --\n", Next);
                    AckSeen = true;
                }
                AckState = 2;
                ++NakCount;
                if (LastSent != 0)
                    ++Errors;
            }
        }
        if (AckState == 5) {
            AckState = 0;
            LoneAck = -2;
        }
        // Once the file is acknowledged whole, what follows (the
        // receiver's request for the next file) is left for the next one.
        if (AckState == 0 && Acked >= Total)
            return;
    }
}

// ---------------------------------------------------------------------------
// Receiving

int SEALINK::getblock(uint8_t* buffer)
{
    int const wait = Overdrive ? 200 : 5;
    for (int i = 0; i < kBlock; ++i) {
        int const c = com_getc(wait);
        if (c < 0) {
            Info(1, "Rlock received -- short\n");
            return 1;
        }
        buffer[i] = static_cast<uint8_t>(c);
    }
    if (CheckMode == 1) {
        int const hi = com_getc(wait);
        int const lo = hi < 0 ? -1 : com_getc(wait);
        if (lo < 0) {
            Info(1, "Rlock received -- short\n");
            return 1;
        }
        unsigned const his = static_cast<unsigned>(hi << 8 | lo);
        unsigned const ours = Crc16(buffer, kBlock);
        if (his != ours) {
            Info(2, "Block received -- bad %s", "CRC");
            Info(2, "CRC: his = 0x%x, ours = 0x%x\n", his, ours);
            return 1;
        }
    } else {
        int const his = com_getc(wait);
        if (his < 0) {
            Info(1, "Rlock received -- short\n");
            return 1;
        }
        uint8_t ours = 0;
        for (int i = 0; i < kBlock; ++i)
            ours = static_cast<uint8_t>(ours + buffer[i]);
        if (his != ours) {
            Info(2, "Block received -- bad %s", "checksum");
            Info(2, "CRC: his = 0x%x, ours = 0x%x\n", static_cast<unsigned>(his), static_cast<unsigned>(ours));
            return 1;
        }
    }
    Info(3, "Block received -- good\n");
    return 0;
}

int SEALINK::ReceiveFile(std::string const& folder)
{
    bool const fold = folder.empty();
    std::string dir = fold ? std::string(".") : folder;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    std::string name = kDefaultName;
    // The data goes into a private file in the target folder, renamed
    // once the file arrived whole.
    std::string tmp = dir + "/.sl.rcv.XXXXXX";
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        Info(1, "Cannot write %s\n", tmp.c_str());
        RecvError = true;
        BatchEnd = true;
        sendabort();
        return 0;
    }
    int const fd = mkostemp(tmp.data(), O_CLOEXEC);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        Info(1, "Cannot create %s\n", tmp.c_str());
        RecvError = true;
        BatchEnd = true;
        sendabort();
        return 0;
    }
    Info(2, "Tmpname: %s\n", tmp.c_str());

    int expected = 1;
    CheckMode = 1;
    Errors = 0;
    Position = 0;
    Overdrive = false;
    int retry = -10;
    int total = -1; // unknown
    bool haveHeader = false;
    // Blocks came before anything of this file: the last file's, which its
    // sender sends again for a request of ours that reached it late.
    bool leftovers = false;
    uint32_t length = 0;
    uint32_t stamp = 0;
    long long written = 0;
    uint8_t block[kBlock];
    uint8_t held[kBlock] = {}; // the header taken
    int askedFor = -1;         // the block the last request asked for
    long long askedAt = 0;     // and when

    auto dropTemp = [&] {
        if (out) {
            fclose(out);
            out = nullptr;
        }
        unlink(tmp.c_str());
    };
    auto abortReceive = [&] {
        Info(1, "RECEIVE ABORTED\n");
        if (Errors)
            Info(1, "%d errors/%d blocks\n", Errors, expected - 1);
        dropTemp();
        RecvError = true;
        BatchEnd = true;
        sendabort();
        return 0;
    };

    for (;;) {
        // A request for the expected block.
        if (expected > 1)
            ++Errors;
        if (++retry > 10)
            return abortReceive();
        if (retry == 0)
            CheckMode = 0;
        // Every block is in and only the EOT is missing: the last block's
        // ACK may have been lost, and a sender waiting for it would not send
        // the EOT for a request alone.
        if (total >= 0 && expected == total && expected > 1)
            sendack(ACK, expected - 1);
        sendack(CheckMode ? CRCNAK : NAK, expected);
        askedFor = expected;
        askedAt = Port.NowMs();
        if (Overdrive && Errors > 20) {
            Overdrive = false;
            Info(1, "- Overdrive disengaged\n");
        }
        bool request = false;
        while (!request) {
            if (Port.Cancelled())
                return abortReceive();
            int const c = com_getc(30);
            if (c < 0)
                break;
            if (c == CAN) {
                if (com_getc(30) == CAN)
                    return abortReceive();
                break;
            }
            if (c == EOT) {
                // An EOT before the last announced block is ignored.
                if (total >= 0 && expected < total)
                    continue;
                if (!haveHeader && expected < 2 && leftovers) {
                    // The EOT behind those blocks is the last file's
                    // again, not the end of the batch: answered as that
                    // file's, and this file is asked for anew.
                    Info(2, "Received EOT of the last file again\n");
                    if (LastEot >= 0)
                        sendack(ACK, LastEot);
                    leftovers = false;
                    break;
                }
                sendack(ACK, expected);
                Info(2, "Received EOT\n");
                if (!haveHeader && expected < 2) {
                    // Nothing was announced and nothing came: the end of
                    // the batch.
                    dropTemp();
                    Info(1, "Received end\n");
                    BatchEnd = true;
                    return 0;
                }
                // A header announced the file (perhaps an empty one), or
                // data came: the file is finished.
                LastEot = expected;
                if (Errors > 2)
                    Info(1, "%d errors/%d blocks\n", Errors, expected - 1);
                bool const flushed = fflush(out) == 0 && fsync(fileno(out)) == 0;
                bool const closed = fclose(out) == 0;
                out = nullptr;
                long long const size = haveHeader ? static_cast<long long>(length) : written;
                // The file's summary counts only a file that was kept; one
                // that was refused, skipped or not stored ends as skipped.
                auto const endFile = [&](bool kept) {
                    Port.Event(12, static_cast<unsigned long long>(size));
                    Port.Event(13, kept ? static_cast<unsigned long long>(size) : 0);
                };
                if (!flushed || !closed) {
                    endFile(false);
                    Info(1, "- WRITE ERROR\n");
                    unlink(tmp.c_str());
                    RecvError = true;
                    return 1;
                }
                if (fold) {
                    bool lower = false;
                    for (char ch : name)
                        lower = lower || (ch >= 'a' && ch <= 'z');
                    if (!lower)
                        for (char& ch : name)
                            if (ch >= 'A' && ch <= 'Z')
                                ch = static_cast<char>(ch - 'A' + 'a');
                }
                time_t const mtime = stamp ? FromStamp(stamp) : 0;
                std::string target;
                int const taken = Port.Target(name, mtime, target);
                if (taken == PORT::TARGET_REFUSED) {
                    // A name that cannot be taken ends the transfer, and
                    // the sender hears so instead of sending on.
                    endFile(false);
                    unlink(tmp.c_str());
                    RecvError = true;
                    BatchEnd = true;
                    sendabort();
                    return 0;
                }
                if (taken != PORT::TARGET_OK) {
                    endFile(false);
                    Info(1, "%s: skipped\n", name.c_str());
                    unlink(tmp.c_str());
                    return 1;
                }
                if (rename(tmp.c_str(), target.c_str()) != 0) {
                    int const copied = fcopy(tmp, target);
                    unlink(tmp.c_str());
                    if (copied != 0) {
                        endFile(false);
                        Info(1, "Can't rename or copy tmp file to %s\n", target.c_str());
                        RecvError = true;
                        return 1;
                    }
                }
                endFile(true);
                if (stamp)
                    setstamp(target, stamp);
                Info(1, "Received file: %s\n", BaseOf(target).c_str());
                Port.Kept(target);
                return 1;
            }
            if (c != SOH)
                continue;
            int const n = com_getc(5);
            if (n < 0)
                break;
            int const cn = com_getc(5);
            if (cn < 0)
                break;
            if (n != 255 - cn)
                continue;
            Info(2, "Received block #%d\n", n);
            if (n == 0 && expected <= 1) {
                if (getblock(block) != 0) {
                    request = true;
                    break;
                }
                if (haveHeader && memcmp(block, held, kBlock) != 0) {
                    // Another file's header before any data of this one:
                    // the sender went on as if this file had arrived. It
                    // is lost; the transfer fails rather than pass over it.
                    Info(1, "%s: the sender went on to the next file\n", name.c_str());
                    return abortReceive();
                }
                memcpy(held, block, kBlock);
                sendack(ACK, 0);
                std::string const proposed = HeaderFileName(block);
                if (!proposed.empty())
                    name = proposed;
                Port.Event(5, reinterpret_cast<uintptr_t>(name.c_str()));
                length = static_cast<uint32_t>(block[0] | block[1] << 8 | block[2] << 16) |
                         static_cast<uint32_t>(block[3]) << 24;
                stamp = static_cast<uint32_t>(block[4] | block[5] << 8 | block[6] << 16) |
                        static_cast<uint32_t>(block[7]) << 24;
                Port.Event(6, length);
                haveHeader = true;
                total = static_cast<int>((static_cast<long long>(length) + kBlock - 1) / kBlock + 1);
                bool const noack = block[40] != 0;
                if (noack != Overdrive)
                    Info(1, "+ Overdrive %sengaged\n", noack ? "" : "dis");
                Overdrive = noack;
                expected = 1;
                continue;
            }
            if (n != (expected & 0xFF)) {
                int const ahead = (n - expected) & 0xFF;
                // The block is read either way, so that its bytes are not
                // taken for control bytes.
                bool const good = getblock(block) == 0;
                if (good && ahead > 100)
                    sendack(ACK, n); // a repeat: acknowledged again, not written
                if (!haveHeader && expected <= 1) {
                    leftovers = true;
                } else if (ahead <= 100 &&
                           (askedFor != expected ||
                            Port.NowMs() - askedAt >= static_cast<long long>(kAskAgain) * SecondMs)) {
                    // A block went missing (its start was spoiled): the
                    // sender hears so now. In Overdrive it would otherwise
                    // send on and wait for nothing.
                    request = true;
                    break;
                }
                continue;
            }
            if (getblock(block) != 0) {
                request = true;
                break;
            }
            if (!Overdrive)
                sendack(ACK, expected);
            size_t want = kBlock;
            if (haveHeader)
                want = static_cast<size_t>(std::min<long long>(kBlock, std::max<long long>(0, length - written)));
            if (want > 0 && fwrite(block, 1, want, out) != want) {
                Info(1, "- WRITE ERROR\n");
                return abortReceive();
            }
            written += static_cast<long long>(want);
            Position += kBlock;
            Port.Event(10, static_cast<unsigned long long>(haveHeader ? std::min<long long>(Position, length)
                                                                     : Position));
            ++expected;
            retry = 0;
        }
    }
}

void SEALINK::setstamp(std::string const& path, uint32_t stamp)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = FromStamp(stamp);
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int SEALINK::fcopy(std::string const& from, std::string const& to)
{
    long long const size = f_size(from);
    size_t len = static_cast<size_t>(std::clamp<long long>(size, 128, 32760));
    std::unique_ptr<char[]> buf;
    while (len >= 128 && !(buf = std::unique_ptr<char[]>(new (std::nothrow) char[len])))
        len /= 2;
    if (!buf) {
        unlink(to.c_str());
        return -1;
    }
    FILE* in = fopen(from.c_str(), "rbe");
    if (!in)
        return -1;
    FILE* out = fopen(to.c_str(), "wbe");
    if (!out) {
        fclose(in);
        return -1;
    }
    int rc = 0;
    size_t n;
    while ((n = fread(buf.get(), 1, len, in)) > 0) {
        if (fwrite(buf.get(), 1, n, out) != n) {
            rc = 1;
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0)
        rc = 1;
    return rc;
}

} // namespace sorbel
