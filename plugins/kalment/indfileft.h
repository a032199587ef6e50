// The IND$FILE structured-field exchange: the layout of the host's
// file-transfer fields (DFT, structured field id 0xD0), the terminal's
// replies byte for byte, and the character conversions of a text
// transfer.
//
// A field from the host, all numbers big-endian:
//   0   2  the field's length
//   2   1  0xD0
//   3   2  the request: 0x0012 Open, 0x4112 Close, 0x4511 Set Cursor,
//          0x4611 Get, 0x4704 Data Insert, 0x4711 Insert
//   8   2  Data Insert: the data's length + 5
//   10  n  Data Insert: the data
// An Open of 35 bytes carries a 7-byte name at 28, one of 41 bytes a
// record size at 30 and the name at 34; "FT:MSG" opens the channel of the
// host's final message, any other name the file's data.
//
// The replies start with the AID 0x88; their length counts what follows
// the AID:
//   open ack          88 00 05 D0 00 09
//   close ack         88 00 05 D0 41 09
//   data ack          88 00 0B D0 47 05 63 06 <record number, 4 bytes>
//   Get with data     88 <len> D0 46 05 63 06 <record> C0 80 61 <n + 5> <n bytes>
//   Get at the end    88 00 09 D0 46 08 69 04 22 00
//   error             88 00 09 D0 <request's high byte> 08 69 04 01 00
//
// A text transfer moves its characters in a transfer code: the host
// program turns its EBCDIC into it with the table ft2asc and back with
// asc2ft. With remap on, the terminal translates each character between
// the local file and the host's code page (the emulation's tables) through
// that code, per character: a UTF-8 session's file is read and written as
// UTF-8, an 8-bit session's through its page; a character either side
// lacks becomes "?".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The transfer code tables (row = high nibble).
extern uint8_t const asc2ft[256]; // local text byte to host code
extern uint8_t const ft2asc[256]; // host code to the byte sent

// Requests of the host's fields.
enum : unsigned short {
    DFT_OPEN = 0x0012,
    DFT_CLOSE = 0x4112,
    DFT_SETCURSOR = 0x4511,
    DFT_GET = 0x4611,
    DFT_DATAINSERT = 0x4704,
    DFT_INSERT = 0x4711,
};

// The reply records.
std::string dft_openack();
std::string dft_closeack();
std::string dft_dataack(uint32_t record);
std::string dft_eofreply();
std::string dft_errorreply(unsigned short request);
// The Get reply's header before the data (17 bytes) and the data room of
// a buffer size.
constexpr int DFT_GETHEADER = 17;
constexpr int DFT_OVERHEAD = 27;
void dft_getreply(std::string& out, uint32_t record, char const* data, int length);

// A session's profile names UTF-8 as code page 1000; its screen as
// UNICODE_CPUTF8.
constexpr int INDFILE_UTF8 = 1000;

// The conversions of a text transfer with remap on.
class INDFILECODE {
public:
    // The emulation's tables (EBCDIC to Unicode, the local 8-bit page to
    // EBCDIC) and the session's code page (INDFILE_UTF8 or UNICODE_CPUTF8,
    // else an 8-bit page the program knows; an unknown one counts as 1252).
    void Init(uint32_t const* ebc2unicode, uint8_t const* ansi2ebc, int codepage);
    bool Utf8() const { return Utf8Mode; }
    int Codepage() const { return Page; }

    // Upload: the transfer code of a character: a control (below 0x20,
    // 0x7F to 0x9F) through asc2ft, anything else through the host's page;
    // '?' when the host has none.
    uint8_t WireOfChar(uint32_t c) const;
    // Upload from an 8-bit page: the transfer code of a local byte.
    uint8_t WireOfByte(uint8_t b) const { return ByteWire[b]; }
    // Download: the local form of a transfer-code byte (nothing for a
    // character the host maps to nothing).
    void AppendLocal(uint8_t b, std::string& out) const
    {
        LOCALFORM const& f = Local[b];
        out.append(f.Bytes, f.Length);
    }

private:
    struct LOCALFORM {
        char Bytes[4] = {};
        uint8_t Length = 0;
    };
    uint8_t WireOfHostByte(int e) const;

    bool Utf8Mode = false;
    int Page = 1252;
    uint8_t Question = '?'; // the transfer code of "?"
    std::array<uint32_t, 256> Ebc2Unicode{};
    std::array<uint8_t, 256> ByteWire{};
    std::array<LOCALFORM, 256> Local{};
    // Unicode (to U+FFFF) to the host's EBCDIC byte; -1 for none.
    std::vector<int16_t> Reverse;
};

// The exchange's state of one transfer.
struct DFTSTATE {
    int BufferSize = 0;  // 256 to 32768 once set; 0 before
    int Configured = 0;  // the size the emulation announced; 0 none
    bool Eof = false;
    uint32_t RecNum = 1;
    // Bytes of the text conversion not handed out yet (a CR's LF).
    std::string PendingBytes;
    // The UTF-8 character being read (upload).
    uint32_t Utf8Value = 0;
    int Utf8Left = 0;
    std::string AbortMessage;
    std::string Out;   // the reply being built
    std::string Saved; // the last Get reply, for a Read Modified
    size_t SavedMax = 0;
};

// The largest reply kept for a resend.
constexpr size_t DFT_SAVEMAX = 32768;
