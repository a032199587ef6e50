// The IND$FILE structured-field exchange (see indfileft.h): the host's
// requests, the replies, the local file's reading and writing and the
// conversions of a text transfer. The requests arrive on the session's
// main thread through KALMENT::HandleCustomEvent, which holds the lock.
#include "plugins/kalment/indfile.h"

#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/filetransferfileio.h"
#include "plugins/sdk/qorpublic.h"

#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------
// The transfer code

uint8_t const asc2ft[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, // 0x
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, // 1x
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, // 2x
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, // 3x
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, // 4x
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x4F, 0x5F, 0x6D, // 5x
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, // 6x
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07, // 7x
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B, // 8x
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xE1, // 9x
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, // Ax
    0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, // Bx
    0x76, 0x77, 0x78, 0x80, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, // Cx
    0x9F, 0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, // Dx
    0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDA, 0xDB, // Ex
    0xDC, 0xDD, 0xDE, 0xDF, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, // Fx
};

uint8_t const ft2asc[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, // 0x
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F, // 1x
    0x80, 0x81, 0x82, 0x83, 0x84, 0x00, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07, // 2x
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A, // 3x
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x5D, // 4x
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E, // 5x
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F, // 6x
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22, // 7x
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, // 8x
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, // 9x
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, // Ax
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, // Bx
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, // Cx
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, // Dx
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, // Ex
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, // Fx
};

namespace {

unsigned Be16(char const* p)
{
    return static_cast<unsigned>(static_cast<uint8_t>(p[0])) << 8 | static_cast<uint8_t>(p[1]);
}

void Put16(std::string& out, size_t at, unsigned v)
{
    out[at] = static_cast<char>((v >> 8) & 0xFF);
    out[at + 1] = static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, size_t at, uint32_t v)
{
    out[at] = static_cast<char>(v >> 24);
    out[at + 1] = static_cast<char>((v >> 16) & 0xFF);
    out[at + 2] = static_cast<char>((v >> 8) & 0xFF);
    out[at + 3] = static_cast<char>(v & 0xFF);
}

std::string Record(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A host text as it may be shown: up to its first NUL, control
// characters as blanks.
std::string Shown(char const* data, size_t n)
{
    std::string out(data, strnlen(data, n));
    for (char& c : out) {
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

std::string SystemText(int error)
{
    return strerror(error ? error : EIO);
}

} // namespace

std::string dft_openack()
{
    return Record({0x88, 0x00, 0x05, 0xD0, 0x00, 0x09});
}

std::string dft_closeack()
{
    return Record({0x88, 0x00, 0x05, 0xD0, 0x41, 0x09});
}

std::string dft_dataack(uint32_t record)
{
    std::string out = Record({0x88, 0x00, 0x0B, 0xD0, 0x47, 0x05, 0x63, 0x06, 0, 0, 0, 0});
    Put32(out, 8, record);
    return out;
}

std::string dft_eofreply()
{
    return Record({0x88, 0x00, 0x09, 0xD0, 0x46, 0x08, 0x69, 0x04, 0x22, 0x00});
}

std::string dft_errorreply(unsigned short request)
{
    return Record({0x88, 0x00, 0x09, 0xD0, (request >> 8) & 0xFF, 0x08, 0x69, 0x04, 0x01, 0x00});
}

void dft_getreply(std::string& out, uint32_t record, char const* data, int length)
{
    size_t const n = static_cast<size_t>(std::max(length, 0));
    out.resize(DFT_GETHEADER + n);
    static char const head[] = {'\x88', 0, 0, '\xD0', '\x46', '\x05', '\x63', '\x06', 0, 0, 0, 0, '\xC0', '\x80', '\x61'};
    memcpy(out.data(), head, sizeof head);
    Put16(out, 1, static_cast<unsigned>(DFT_GETHEADER - 1 + n));
    Put32(out, 8, record);
    Put16(out, 15, static_cast<unsigned>(n + 5));
    // The data may already be in place (read straight into the record).
    if (n && data != out.data() + DFT_GETHEADER)
        memmove(out.data() + DFT_GETHEADER, data, n);
}

// ---------------------------------------------------------------------------
// The conversions

void INDFILECODE::Init(uint32_t const* ebc2unicode, uint8_t const* ansi2ebc, int codepage)
{
    UNICODE const* uni = UNICODE::GetInstance();
    Utf8Mode = codepage == INDFILE_UTF8 || codepage == UNICODE_CPUTF8;
    Page = !Utf8Mode && codepage > 0 && uni->FindCodepage(codepage) >= 0 ? codepage : 1252;
    for (int e = 0; e < 256; ++e)
        Ebc2Unicode[static_cast<size_t>(e)] = ebc2unicode ? ebc2unicode[e] : 0;
    // Where two host bytes give one character, a graphic byte (0x40 and
    // up) wins over a control byte, the lower over the higher.
    Reverse.assign(0x10000, -1);
    for (int pass = 0; pass < 2; ++pass) {
        for (int e = pass == 0 ? 0x40 : 0x00; e < (pass == 0 ? 0x100 : 0x40); ++e) {
            uint32_t const u = Ebc2Unicode[static_cast<size_t>(e)];
            if ((u != 0 || e == 0) && u < 0x10000 && Reverse[u] < 0)
                Reverse[u] = static_cast<int16_t>(e);
        }
    }
    int const question = Reverse['?'];
    Question = question >= 0 && ft2asc[question] ? ft2asc[question] : '?';
    for (int b = 0; b < 256; ++b) {
        auto const i = static_cast<size_t>(b);
        // Upload from an 8-bit page: its controls through asc2ft, the rest
        // through the emulation's table of that page.
        if (b < 0x20) {
            uint8_t const w = ft2asc[asc2ft[b]];
            ByteWire[i] = w ? w : Question;
        } else {
            int const e = ansi2ebc ? ansi2ebc[b] : 0;
            ByteWire[i] = e ? WireOfHostByte(e) : Question;
        }
        // Download: the character the host means by that code.
        LOCALFORM& f = Local[i];
        f = LOCALFORM{};
        bool const convert = Utf8Mode ? b >= 0x20 : (b >= 0x20 && b <= 0x7F) || (b >= 0x9F && b <= 0xFE);
        if (!convert) {
            f.Bytes[0] = static_cast<char>(b);
            f.Length = 1;
            continue;
        }
        uint32_t const u = Ebc2Unicode[asc2ft[b]];
        if (u == 0)
            continue; // nothing on the host's side: dropped
        if (Utf8Mode) {
            f.Length = static_cast<uint8_t>(UNICODE::Utf8Encode(static_cast<wchar_t>(u), f.Bytes));
        } else {
            char const c = uni->ToForcedCodepageChar(static_cast<wchar_t>(u), Page);
            bool const exact = static_cast<uint32_t>(uni->FromCodepage(c, Page)) == u;
            f.Bytes[0] = exact ? c : '?';
            f.Length = 1;
        }
    }
}

uint8_t INDFILECODE::WireOfHostByte(int e) const
{
    uint8_t const w = ft2asc[e & 0xFF];
    return w ? w : Question;
}

uint8_t INDFILECODE::WireOfChar(uint32_t c) const
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        uint8_t const w = ft2asc[asc2ft[c]];
        return w ? w : Question;
    }
    if (c < 0x10000 && !Reverse.empty() && Reverse[c] >= 0)
        return WireOfHostByte(Reverse[c]);
    return Question;
}

// ---------------------------------------------------------------------------
// The requests

void KALMENT::dft_set_buffersize()
{
    if (Dft.BufferSize != 0)
        return;
    int const size = Dft.Configured ? Dft.Configured : 4096;
    Dft.BufferSize = std::clamp(size, 256, 32768);
}

int KALMENT::dft_data(char const* field, int length)
{
    if (FtState.load() == FT_NONE) {
        // No transfer runs: the emulation answers the host.
        LOGIT("KALMENT::dft_data: a field while no transfer runs (%d bytes)\n", length);
        return 0;
    }
    if (!field || length < 5) {
        LOGIT("KALMENT::dft_data: a field of %d bytes\n", length);
        return 0;
    }
    LastField = std::chrono::steady_clock::now();
    auto const request = static_cast<unsigned short>(Be16(field + 3));
    if (Completed && request != DFT_CLOSE) {
        // After the final message only the message channel's close counts.
        ErrorReply(request);
        return 1;
    }
    switch (request) {
    case DFT_OPEN:
        dft_open_request(static_cast<unsigned short>(length), field);
        break;
    case DFT_CLOSE:
        dft_close_request();
        break;
    case DFT_SETCURSOR:
        dft_set_cur_req();
        break;
    case DFT_GET:
        dft_get_request();
        break;
    case DFT_DATAINSERT:
        dft_data_insert(field, length);
        break;
    case DFT_INSERT:
        dft_insert_request();
        break;
    default:
        // Every request gets its answer: one we do not know, an error.
        LOGIT("KALMENT::dft_data: unsupported request %04X\n", request);
        ErrorReply(request);
        break;
    }
    return 1;
}

void KALMENT::dft_open_request(unsigned short length, char const* field)
{
    // The field's own length must be what the emulation handed over; the
    // name is read only inside it.
    unsigned const own = Be16(field);
    size_t at = 0;
    if (own == length && length == 35)
        at = 28;
    else if (own == length && length == 41)
        at = 34;
    if (at == 0) {
        LOGIT("KALMENT::dft_open_request: length %u (the field says %u)\n", length, own);
        dft_abort("Unknown Open Request from Host", DFT_OPEN);
        return;
    }
    std::string name(field + at, strnlen(field + at, length - at));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    LOGIT("KALMENT::dft_open_request %s\n", Shown(name.data(), name.size()).c_str());
    MsgMode = name == "FT:MSG";
    bool const starts = !MsgMode && FtState.load() == FT_AWAIT_ACK;
    if (starts)
        ft_running(false);
    Dft.Eof = false;
    Dft.RecNum = 1;
    Dft.PendingBytes.clear();
    Dft.Utf8Left = 0;
    SendReply(dft_openack());
    // The window hears of the file while the host takes its turn (its
    // first request then waits for the main thread, not for the window).
    if (starts && FtState.load() == FT_RUNNING)
        ShowRunning();
}

void KALMENT::dft_close_request()
{
    SendReply(dft_closeack());
    if (Completed && MsgMode) {
        // The message channel closed after the final message: the end.
        Completed = false;
        ft_setstate(FT_NONE);
    }
}

void KALMENT::dft_set_cur_req()
{
    LOGIF(2, "KALMENT::dft_set_cur_req\n");
}

void KALMENT::dft_insert_request()
{
    LOGIF(2, "KALMENT::dft_insert_request\n");
}

void KALMENT::dft_abort(std::string const& message, unsigned short code)
{
    LOGIT("KALMENT::dft_abort %04X %s\n", code, message.c_str());
    Dft.AbortMessage = message;
    ErrorReply(code);
    ft_aborting();
}

void KALMENT::ErrorReply(unsigned short code)
{
    SendReply(dft_errorreply(code));
}

int KALMENT::dft_read_modified()
{
    if (Dft.Saved.empty() || FtState.load() == FT_NONE)
        return 0; // the emulation reads the screen as usual
    LOGIT("KALMENT::dft_read_modified: %zu bytes again\n", Dft.Saved.size());
    return sendtelnetrecord(Dft.Saved.data(), static_cast<int>(Dft.Saved.size())) ? 1 : 0;
}

bool KALMENT::sendtelnetrecord(char const* record, int length)
{
    if (DebugBytes()) {
        if (FILETRANSFERAPI* host = Host())
            for (int i = 0; i < length; ++i)
                host->logdebugbyte("KALMENT", 'o', record[i]);
    }
    char event[64];
    snprintf(event, sizeof event, "tln_WriteData(userdata, %d)", length);
    char answer[32] = {};
    return EmuEvent(event, answer, sizeof answer, const_cast<char*>(record)) != 0;
}

void KALMENT::SendReply(std::string const& record)
{
    if (!sendtelnetrecord(record.data(), static_cast<int>(record.size())))
        FailLocally("The emulation did not send the reply to the host");
}

// ---------------------------------------------------------------------------
// Upload: the host asks for the next piece of the local file

int KALMENT::ReadLocalByte()
{
    if (Unread >= 0) {
        int const c = Unread;
        Unread = -1;
        return c;
    }
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    int const c = io && Local ? io->Getc(Local) : EOF;
    if (c != EOF)
        ++FileBytes;
    return c;
}

int KALMENT::dft_ascii_read(char* out, unsigned long size)
{
    if (!out || size == 0)
        return 0;
    if (!Dft.PendingBytes.empty()) {
        *out = Dft.PendingBytes.front();
        Dft.PendingBytes.erase(0, 1);
        return 1;
    }
    for (;;) {
        int const c = ReadLocalByte();
        if (c == EOF) {
            if (Local && ferror(Local))
                return -2;
            if (Dft.Utf8Left > 0) {
                // A character cut off at the end.
                Dft.Utf8Left = 0;
                *out = static_cast<char>(Code.WireOfChar(0xFFFD));
                return 1;
            }
            return -1;
        }
        if (Set.CrLf && c == '\n' && !LastCr) {
            // A bare line feed goes as CR LF.
            *out = static_cast<char>(Set.Remap ? Code.WireOfChar('\r') : '\r');
            Dft.PendingBytes.assign(1, static_cast<char>(Set.Remap ? Code.WireOfChar('\n') : '\n'));
            return 1;
        }
        LastCr = c == '\r';
        if (!Set.Remap) {
            *out = static_cast<char>(c);
            return 1;
        }
        if (!Code.Utf8()) {
            *out = static_cast<char>(Code.WireOfByte(static_cast<uint8_t>(c)));
            return 1;
        }
        // UTF-8, one character at a time.
        auto const b = static_cast<uint8_t>(c);
        if (Dft.Utf8Left > 0) {
            if ((b & 0xC0) == 0x80) {
                Dft.Utf8Value = Dft.Utf8Value << 6 | (b & 0x3Fu);
                if (--Dft.Utf8Left > 0)
                    continue;
                uint32_t const v = Dft.Utf8Value;
                bool const ok = v >= Utf8Minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
                *out = static_cast<char>(Code.WireOfChar(ok ? v : 0xFFFD));
                return 1;
            }
            // A sequence broken off: a "?" for it, the byte read again.
            Dft.Utf8Left = 0;
            Unread = c;
            --FileBytes;
            *out = static_cast<char>(Code.WireOfChar(0xFFFD));
            return 1;
        }
        if (b < 0x80) {
            *out = static_cast<char>(Code.WireOfChar(b));
            return 1;
        }
        if (b >= 0xC2 && b <= 0xF4) {
            Dft.Utf8Left = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            Dft.Utf8Value = b & (b >= 0xF0 ? 0x07u : b >= 0xE0 ? 0x0Fu : 0x1Fu);
            Utf8Minimum = b >= 0xF0 ? 0x10000 : b >= 0xE0 ? 0x800 : 0x80;
            continue;
        }
        *out = static_cast<char>(Code.WireOfChar(0xFFFD));
        return 1;
    }
}

void KALMENT::dft_get_request()
{
    if (!MsgMode && FtState.load() == FT_ABORT_WAIT) {
        dft_abort("Transfer cancelled by user", DFT_GET);
        return;
    }
    if (MsgMode || FtState.load() == FT_ABORT_SENT || IsDownload()) {
        // Nothing to send from here: the host hears so at once.
        ErrorReply(DFT_GET);
        return;
    }
    dft_set_buffersize();
    int const room = Dft.BufferSize - DFT_OVERHEAD;
    std::string& out = Dft.Out;
    out.resize(static_cast<size_t>(DFT_GETHEADER + room));
    char* const data = out.data() + DFT_GETHEADER;
    int n = 0;
    int error = 0;
    FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
    bool const text = Set.Ascii && (Set.CrLf || Set.Remap);
    while (!Dft.Eof && n < room) {
        if (text) {
            int const r = dft_ascii_read(data + n, 1);
            if (r == -2) {
                error = errno ? errno : EIO;
                break;
            }
            if (r < 0) {
                Dft.Eof = true;
                break;
            }
            ++n;
        } else {
            int const want = room - n;
            int const got = io && Local ? io->Fread(data + n, 1, want, Local) : 0;
            n += std::max(got, 0);
            if (got < want) {
                if (!Local || ferror(Local))
                    error = errno ? errno : EIO;
                else
                    Dft.Eof = true;
                FileBytes += static_cast<unsigned long long>(std::max(got, 0));
                break;
            }
            FileBytes += static_cast<unsigned long long>(got);
        }
    }
    if (error) {
        dft_abort("read(" + LocalPath + "): " + SystemText(error), DFT_GET);
        return;
    }
    if (n > 0) {
        dft_getreply(out, Dft.RecNum, data, n);
        ++Dft.RecNum;
    } else {
        out = dft_eofreply();
        Dft.Eof = true;
    }
    ByteCount = FileBytes;
    char aid[32] = {};
    if (!EmuEvent("set_aid(136)", aid, sizeof aid, nullptr)) {
        FailLocally("The emulation refused the structured-field reply (set_aid)");
        return;
    }
    SendReply(out);
    // Kept for a Read Modified, without a copy: the next reply is built
    // in the one kept before. A Get reply never passes the largest
    // buffer, so every one fits.
    if (out.size() <= DFT_SAVEMAX) {
        Dft.Saved.swap(out);
        Dft.SavedMax = std::max(Dft.SavedMax, Dft.Saved.size());
    } else {
        Dft.Saved.clear();
    }
    ft_update_length();
}

// ---------------------------------------------------------------------------
// Download: the host sends data, or its final message

void KALMENT::dft_data_insert(char const* field, int length)
{
    if (!MsgMode && FtState.load() == FT_ABORT_WAIT) {
        dft_abort("Transfer cancelled by user", DFT_DATAINSERT);
        return;
    }
    // The data's length (the header's five bytes included) must lie
    // within the field.
    int const declared = length >= 10 ? static_cast<int>(Be16(field + 8)) : -1;
    int const n = declared - 5;
    if (declared < 5 || 10 + n > length) {
        LOGIT("KALMENT::dft_data_insert: %d data bytes in a field of %d\n", n, length);
        dft_abort("Invalid Data Insert from Host", DFT_DATAINSERT);
        return;
    }
    char const* data = field + 10;
    if (MsgMode) {
        std::string text = Shown(data, static_cast<size_t>(n));
        size_t const dollar = text.find('$');
        if (dollar != std::string::npos)
            text.resize(dollar);
        LOGIT("KALMENT::dft_data_insert message %s\n", text.c_str());
        // A transfer this side broke off ends with its own reason, even
        // when the host calls it complete: the file is not whole.
        if (FtState.load() == FT_ABORT_SENT && !Dft.AbortMessage.empty()) {
            std::string const mine = Dft.AbortMessage;
            Dft.AbortMessage.clear();
            ft_complete(mine.c_str(), Pending, true);
        } else if (text.compare(0, 7, "TRANS03") == 0) {
            ft_complete(nullptr, Pending, true);
        } else {
            ft_complete(text.empty() ? "The host ended the transfer" : text.c_str(), Pending, true);
        }
    } else if (FtState.load() != FT_ABORT_SENT) {
        if (!IsDownload() || !Local) {
            dft_abort("Data from the host in an upload", DFT_DATAINSERT);
            return;
        }
        if (FlushError) {
            dft_abort("write(" + LocalPath + "): " + SystemText(FlushError), DFT_DATAINSERT);
            return;
        }
        std::string& out = Dft.Out;
        char const* bytes = data;
        size_t count = static_cast<size_t>(n);
        if (Set.Ascii && (Set.CrLf || Set.Remap)) {
            out.clear();
            for (int i = 0; i < n; ++i) {
                auto const b = static_cast<uint8_t>(data[i]);
                if (Set.CrLf && (b == '\r' || b == 0x1A))
                    continue;
                if (Set.Remap)
                    Code.AppendLocal(b, out);
                else
                    out += static_cast<char>(b);
            }
            bytes = out.data();
            count = out.size();
        }
        FILETRANSFERFILEIO* io = Public ? Public->TransferFileIo : nullptr;
        if (count > 0) {
            errno = 0;
            int const written = io ? io->Fwrite(bytes, 1, static_cast<int>(count), Local) : 0;
            if (written != static_cast<int>(count)) {
                int const error = errno ? errno : EIO;
                dft_abort("write(" + LocalPath + "): " + SystemText(error), DFT_DATAINSERT);
                return; // the error reply is the answer: no data ack
            }
        }
        ByteCount += count;
        Unflushed += count;
        ft_update_length();
    }
    SendReply(dft_dataack(Dft.RecNum));
    ++Dft.RecNum;
    // The buffer is written out while the host takes its turn, before the
    // next record could fill it (one record's bytes, even remapped to
    // three bytes each, are under half of it).
    if (Local && Unflushed >= FILEBUFFER / 2) {
        Unflushed = 0;
        errno = 0;
        if (fflush(Local) != 0 && !FlushError)
            FlushError = errno ? errno : EIO;
    }
}
