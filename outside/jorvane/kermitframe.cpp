// The mend of C-Kermit's short packets of 95 and 96 characters (see
// kermitframe.h).
#include "outside/jorvane/kermitframe.h"

#include <cstring>

namespace {

constexpr char kSoh = '\x01';
// The length characters of the faulty form: 95 and 96 characters follow.
constexpr unsigned char kLen95 = 0x7f;
constexpr unsigned char kLen96 = 0x80;

char ToChar(unsigned value)
{
    return static_cast<char>(value + 32);
}

unsigned UnChar(char c)
{
    return static_cast<unsigned char>(c) - 32u;
}

bool FaultyLength(char c)
{
    unsigned char const u = static_cast<unsigned char>(c);
    return u == kLen95 || u == kLen96;
}

// Kermit's CRC (CCITT, reflected, starting at 0), four bits at a time.
unsigned Crc(std::string_view text)
{
    unsigned crc = 0;
    for (char ch : text) {
        unsigned const c = static_cast<unsigned char>(ch);
        unsigned q = (crc ^ c) & 0x0f;
        crc = (crc >> 4) ^ (q * 010201);
        q = (crc ^ (c >> 4)) & 0x0f;
        crc = (crc >> 4) ^ (q * 010201);
    }
    return crc & 0xffff;
}

} // namespace

std::string KERMITFRAME::Check(int type, std::string_view text)
{
    unsigned sum = 0;
    for (char ch : text)
        sum += static_cast<unsigned char>(ch);
    std::string check;
    if (type == 1) {
        check += ToChar((sum + ((sum & 0300) >> 6)) & 077);
    } else if (type == 2) {
        check += ToChar((sum >> 6) & 077);
        check += ToChar(sum & 077);
    } else {
        unsigned const crc = Crc(text);
        check += ToChar((crc >> 12) & 017);
        check += ToChar((crc >> 6) & 077);
        check += ToChar(crc & 077);
    }
    return check;
}

void KERMITFRAME::Take(char const* data, size_t n, std::string& out)
{
    size_t const from = out.size();
    if (Over)
        out.append(data, n); // for its end of line and the rest
    else
        Pass(data, n, out);
    Follow(out, from);
}

void KERMITFRAME::Follow(std::string& out, size_t from)
{
    for (size_t i = from; i < out.size(); ++i) {
        char const c = out[i];
        if (Over) {
            // One end of line after the last packet is the program's.
            if (!EolTaken && (c == '\r' || c == '\n')) {
                EolTaken = true;
                continue;
            }
            After.append(out, i, std::string::npos);
            out.resize(i);
            return;
        }
        if (c == kSoh) {
            // A start of packet, also one that cuts the one before short.
            InPacket = true;
            Head.clear();
            Got = Need = 0;
            continue;
        }
        if (!InPacket)
            continue;
        if (static_cast<unsigned char>(c) < 32) {
            // No packet holds a control character.
            InPacket = false;
            continue;
        }
        ++Got;
        if (Head.size() < 6)
            Head.push_back(c);
        // After the SOH: LEN, then LEN characters (SEQ, TYPE, DATA,
        // CHECK); in the extended form (LEN ' ') SEQ, TYPE, LENX1, LENX2,
        // the header's check, then LENX1 * 95 + LENX2 characters.
        if (Got == 1 && UnChar(c) > 0)
            Need = 1 + UnChar(c);
        else if (Got == 6 && UnChar(Head[0]) == 0)
            Need = 6 + UnChar(Head[3]) * 95 + UnChar(Head[4]);
        if (Need == 0 || Got < Need)
            continue;
        InPacket = false;
        if (Head.size() < 3)
            continue;
        char const type = Head[2];
        bool const end = type == 'B' || type == 'E';
        if (end)
            EndPassed.store(true);
        if (Other && (end || Other->EndSeen()))
            Over = true;
    }
}

void KERMITFRAME::Rest(std::string& back)
{
    back += After;
    After.clear();
}

void KERMITFRAME::Pass(char const* data, size_t n, std::string& out)
{
    size_t i = 0;
    while (i < n) {
        if (Held.empty()) {
            // Everything up to the next start of packet goes at once; the
            // start is held until its length shows what it is.
            void const* soh = memchr(data + i, kSoh, n - i);
            size_t const end = soh ? static_cast<size_t>(static_cast<char const*>(soh) - data) : n;
            out.append(data + i, end - i);
            i = end;
            if (soh) {
                Held.push_back(kSoh);
                ++i;
            }
            continue;
        }
        char const c = data[i];
        if (Held.size() == 1 && !FaultyLength(c)) {
            // A packet of a good form: it goes as it is (c is looked at
            // again, it may start the next one).
            out += Held;
            Held.clear();
            continue;
        }
        if (c == kSoh) {
            // A new packet before this one was whole: this one goes as it
            // came.
            out += Held;
            Held.clear();
            continue;
        }
        Held.push_back(c);
        ++i;
        if (Held.size() == 2 + UnChar(Held[1])) {
            Mend(out);
            Held.clear();
        }
    }
}

void KERMITFRAME::Quiet(std::string& out, bool last)
{
    if (!last)
        return;
    out += Held;
    Held.clear();
}

void KERMITFRAME::Mend(std::string& out)
{
    // Held: SOH, LEN, SEQ, TYPE, DATA, CHECK; the check covers LEN to the
    // end of DATA.
    std::string_view const packet(Held);
    for (int type : {3, 2, 1}) {
        size_t const checkAt = packet.size() - static_cast<size_t>(type);
        if (checkAt < 4 || Check(type, packet.substr(1, checkAt - 1)) != packet.substr(checkAt))
            continue;
        std::string_view const body = packet.substr(4, checkAt - 4);
        // The extended form: LEN ' ', SEQ, TYPE, LENX1, LENX2, HCHECK (a
        // check of type 1 over the five before it), DATA, CHECK.
        unsigned const length = static_cast<unsigned>(body.size()) + static_cast<unsigned>(type);
        std::string header = {ToChar(0), packet[2], packet[3], ToChar(length / 95), ToChar(length % 95)};
        header += Check(1, header);
        std::string const checked = header + std::string(body);
        out += kSoh;
        out += checked;
        out += Check(type, checked);
        ++Count;
        return;
    }
    // A check that is wrong: the receiver asks for the packet again.
    out += Held;
}
