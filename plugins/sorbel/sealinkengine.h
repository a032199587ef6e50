// The SEAlink protocol engine: XMODEM-style 128-byte blocks with a header
// block 0 (length, time stamp, name), three-byte ACK/NAK packets, a sliding
// window of six blocks and "Overdrive" (no acknowledgements at all), both
// the sending and the receiving side, and a batch of files ended by an
// empty transfer.
//
// The engine knows nothing of sessions or plug-ins: it talks to its
// surroundings through a PORT (bytes, time, the transfer window, where a
// received file goes). The sorbel plug-in gives it the session's line; the
// fuzz targets give it canned bytes and a virtual clock.
//
// Wire formats:
//   data block   SOH n ~n <128 bytes> CRC-16/XMODEM (high byte first) or
//                a one-byte checksum; the last block padded with SUB
//   ACK/NAK      ACK n ~n, or 'C' n ~n (CRC wanted) / NAK n ~n
//   header       block 0: length (4, little-endian), time stamp (4,
//                little-endian, local seconds from 1980-01-01), name (17,
//                NUL-terminated), "SEAlink/SYSV  " (15 with its NUL), the
//                no-acknowledgement flag (1 in Overdrive), zeros
//   abort        8 x CAN, 8 x BS, 4 x CAN, 4 x BS
//
// Receiving never trusts the sender: only the base name of the header
// counts and it goes through the port's Target (the host's name policy);
// the data is written into a private temporary file in the target folder,
// never past the header's length, and renamed only when the file arrived
// whole; an abort deletes it. Files of 4 GiB or more are not sent (the
// length field has 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace sorbel {

// What the engine needs of its surroundings.
class PORT {
public:
    virtual ~PORT() = default;
    // A received byte (0-255), waiting up to ms (0: only what is there);
    // -1 on a time-out or once a cancel is asked.
    virtual int Get(int ms) = 0;
    // Bytes to the line, kept until Flush.
    virtual void Put(char const* data, size_t len) = 0;
    virtual void Flush() = 0;
    // Drops what arrives until the line was quiet for ms.
    virtual void Purge(int ms) = 0;
    // The user asked to stop.
    virtual bool Cancelled() = 0;
    // A monotonic clock and a pause.
    virtual long long NowMs() = 0;
    virtual void Sleep(int ms) = 0;
    // A progress event of the transfer window (PIPWIN_...).
    virtual void Event(int event, unsigned long long value) = 0;
    // A line of the transfer window: information or error.
    virtual void Info(std::string const& line) = 0;
    virtual void Error(std::string const& line) = 0;
    // Where a received file named name (as the sender's header gives it)
    // with the modification time mtime is stored: TARGET_OK with its full
    // path, TARGET_SKIP to skip it, TARGET_REFUSED for a name that cannot
    // be taken (the transfer ends with an error).
    enum { TARGET_OK, TARGET_SKIP, TARGET_REFUSED };
    virtual int Target(std::string const& name, time_t mtime, std::string& path) = 0;
    // A received file is in place.
    virtual void Kept(std::string const& path) = 0;
};

class SEALINK {
public:
    // Flags of a transfer (the frame's ManageTransfer flags).
    static constexpr int FLAG_UPLOAD = 1;
    static constexpr int FLAG_DOWNLOAD = 2;
    static constexpr int FLAG_NOOVERDRIVE = 0x100; // option letter 'o'
    static constexpr int FLAG_NOSLIDING = 0x200;   // option letter 'f'
    static constexpr int FLAG_LEVEL1 = 0x1000;     // always set by Upload/Download
    static constexpr int FLAG_LEVEL3 = 0x4000;     // option letter 'd'

    explicit SEALINK(PORT& port) : Port(port) {}

    // The length of one of the protocol's seconds in milliseconds (1000;
    // tests shorten it).
    void SetSecondMs(int ms) { SecondMs = ms > 0 ? ms : 1; }

    // A whole transfer: flags as above, for an upload the files to send,
    // for a download the target folder (first name). True on success.
    bool Sealink(int flags, std::vector<std::string> const& names);
    // One file (an empty name ends the batch). 1 when sent, 0 on failure.
    int SendFile(std::string const& name);
    // One file into folder (empty: the current folder, capitals-only names
    // lower-cased). 1 when a file arrived, 0 at the end of the batch or on
    // failure (then ReceiveError() is set).
    int ReceiveFile(std::string const& folder);

    bool EndOfBatch() const { return BatchEnd; }
    bool ReceiveError() const { return RecvError; }
    int Level() const { return MsgLevel; }
    bool Overdriving() const { return Overdrive; }

    // The pieces, for the tests and the fuzz targets.
    static uint16_t Crc16(uint8_t const* data, size_t len);
    // The header's name field for a base name: at most 16 bytes, cut on a
    // UTF-8 boundary, keeping the extension.
    static std::string HeaderName(std::string const& base);
    // The header's time stamp for a modification time and back: local
    // seconds from 1980-01-01 (0 for earlier times).
    static uint32_t ToStamp(time_t mtime);
    static time_t FromStamp(uint32_t stamp);
    // The header block of a file.
    static void MakeHeader(uint8_t out[128], uint32_t length, uint32_t stamp, std::string const& base, bool noack);
    // The name a received header gives: its field up to the NUL (at most
    // 16 bytes) as it stands, "" when empty. Only the port decides whether
    // it can be taken.
    static std::string HeaderFileName(uint8_t const header[128]);

    static constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, BS = 0x08, NAK = 0x15, CAN = 0x18, CRCNAK = 'C',
                             SUB = 0x1A;
    static constexpr long long MAXLENGTH = 0xFFFFFFFFLL;

private:
    void init_state();
    // A byte within n protocol seconds (0: one 100 ms slice), -1 when none.
    int com_getc(int n);
    int com_getms(int ms);
    void sleep(int seconds);
    void sendblk(FILE* file, int n);
    void shipblk(uint8_t const* data, int n);
    void ackchk();
    bool CanSend() const;
    // After a file's EOT: whether a request with the number 0 or 1 (the
    // block of this file it would name) asks for the next file (the EOT's
    // ACK was lost) rather than for a block of this one.
    bool NextFileAsked(int number, int block) const;
    int getblock(uint8_t* buffer);
    void sendack(uint8_t kind, int n);
    void sendabort();
    void setstamp(std::string const& path, uint32_t stamp);
    static int fcopy(std::string const& from, std::string const& to);
    static long long f_size(std::string const& name);
    void Put(uint8_t c);
    void Info(int level, char const* format, ...) __attribute__((format(printf, 3, 4)));
    void Error(int level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    PORT& Port;
    int SecondMs = 1000;
    // Sender
    int Next = 0;        // next block to send
    int Acked = -1;      // highest acknowledged block
    int LastSent = 0;
    int Total = 0;       // blocks of the file, the EOT's number included
    int AckState = 0;    // reader of ACK/NAK packets (0 to 5)
    int AckBlock = 0;    // the number it holds
    bool AckSeen = false;
    // The block that the first byte of the ACK packet being read counted
    // as a lone ACK (-2: none): the packet's number, once it is whole,
    // says which block it acknowledges.
    int LoneAck = -2;
    // The highest block the receiver is known to hold (an acknowledgement,
    // or the block before one it asked for), the block last sent again to
    // learn that in Overdrive (-1: none), the block of the last NAK packet,
    // and when the EOT went out.
    int Confirmed = 0;
    int Probe = -1;
    int LastNak = -1;
    long long EotAt = 0;
    bool Slide = false;  // a windowed acknowledgement arrived
    int OverdriveAcks = 0;
    int NakCount = 0;
    int Errors = 0;
    int CheckMode = 2;   // 0 checksum, 1 CRC, 2 undecided
    long long Position = 0;
    long long FileSize = 0;
    long long QuietSince = 0; // the sender waits for the receiver since
    bool Heard = false;       // an answer of the receiver was understood during this file
    bool EotSent = false;     // this file's EOT went out (a file of blocks, not the batch's end)
    bool Sliding = true;
    bool Overdrive = true;
    int MsgLevel = 0;
    // Receiver
    bool BatchEnd = false;
    bool RecvError = false;
    // The number of the EOT that finished the batch's last file (-1: none
    // yet): what a sender waits for when it sends that EOT again.
    int LastEot = -1;
};

} // namespace sorbel
