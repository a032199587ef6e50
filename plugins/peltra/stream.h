// The receive path and the packets: host records collected from the
// owner's receive queue, their 5250 header checked and removed, outbound
// packets built and written, and the stream's environment variables.
//
// Inbound record header (big-endian): length (2, the whole record), record
// type (2), flow type (2), variable header length (1, at least 4), flags
// (1), reserved (1), opcode (1); the 5250 data follows at 6 + byte 6.
// Every packet this plug-in sends has record type 0x12A0, flow type 0 and
// a variable header of 4.
#pragma once

#include "plugins/peltra/peltra.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class PELTRA;

// Opcodes.
enum : uint8_t {
    TN5250_OPCODE_NOOP = 0,
    TN5250_OPCODE_INVITE = 1,
    TN5250_OPCODE_OUTPUT_ONLY = 2,
    TN5250_OPCODE_PUT_GET = 3,
    TN5250_OPCODE_SAVE_SCREEN = 4,
    TN5250_OPCODE_CANCEL_INVITE = 10,
    TN5250_OPCODE_TURN_ON_MSG_LIGHT = 11,
    TN5250_OPCODE_TURN_OFF_MSG_LIGHT = 12,
};
// Header flags sent.
enum : uint8_t {
    TN5250_FLAG_ERR = 0x80,
    TN5250_FLAG_ATN = 0x40,
    TN5250_FLAG_SRQ = 0x04,
};

// Reading past a record's end (a parameter the record does not hold).
struct TN5250_PREMATURE : std::runtime_error {
    TN5250_PREMATURE() : std::runtime_error("premature end of record") {}
};

// One host record, its header included; after tn5250_stream_get_record
// its read position is at the first 5250 byte.
struct tn5250_record {
    PELTRA* owner = nullptr;
    std::vector<uint8_t> data;
    size_t cur = 0;             // the read position
    int flowtype = 0;
    uint8_t flags = 0;
    uint8_t opcode = 0;
    int header_length = 0;
    bool too_long = false;      // more than PELTRA::MAXRECORD bytes came: dropped at its end
};

std::unique_ptr<tn5250_record> tn5250_record_new(PELTRA* owner);
void tn5250_record_append_byte(tn5250_record* r, uint8_t b);
[[noreturn]] void tn5250_record_premature();
// The byte at the read position, which advances; past the end it throws
// TN5250_PREMATURE.
inline uint8_t tn5250_record_get_byte(tn5250_record* r)
{
    if (r->cur >= r->data.size())
        tn5250_record_premature();
    return r->data[r->cur++];
}
void tn5250_record_unget_byte(tn5250_record* r);
inline bool tn5250_record_is_chain_end(tn5250_record const* r)
{
    return r->cur >= r->data.size();
}
void tn5250_record_skip_to_end(tn5250_record* r);
inline size_t tn5250_record_remaining(tn5250_record const* r)
{
    return r->data.size() - r->cur;
}

// A growable byte buffer for outbound data.
struct tn5250_buffer {
    std::vector<uint8_t> data;
};
void tn5250_buffer_init(tn5250_buffer* b);
void tn5250_buffer_append_byte(tn5250_buffer* b, uint8_t c);
void tn5250_buffer_append_data(tn5250_buffer* b, uint8_t const* data, size_t n);
void tn5250_buffer_free(tn5250_buffer* b);

struct tn5250_stream {
    PELTRA* owner = nullptr;
    bool connected = false;
    std::deque<std::unique_ptr<tn5250_record>> records; // complete, in order
    std::unique_ptr<tn5250_record> current;             // being collected
    std::vector<std::pair<std::string, std::string>> environ;
    PELTRA::RECEIVED work; // taken from the owner
    size_t work_at = 0;    // the next byte to look at
    size_t end_at = 0;     // the next record end
    // A record done with, kept for the next one (its buffer's room goes
    // back to the receive queue): no allocation a record.
    std::unique_ptr<tn5250_record> spare;
};

// A stream on the name given ("telnet:...", "tn5250:..." and any other
// name alike); null when it cannot connect.
std::unique_ptr<tn5250_stream> tn5250_stream_open(PELTRA* owner, char const* to);
void tn5250_stream_destroy(std::unique_ptr<tn5250_stream>& s);
// Collects the owner's waiting bytes into records, up to the end of the
// next record; 1 when everything waiting was taken. A record handed over
// whole comes with the very buffer it was received in.
int tn5250_stream_handle_receive(tn5250_stream* s);
// Takes back a record the session is done with (for the next one).
void tn5250_stream_recycle(tn5250_stream* s, std::unique_ptr<tn5250_record> r);
size_t tn5250_stream_record_count(tn5250_stream const* s);
// The first complete record with its header checked and removed; null
// when none waits or the first one was bad (then dropped).
std::unique_ptr<tn5250_record> tn5250_stream_get_record(tn5250_stream* s);
// Writes one packet (header and data) with one COMM::WriteData.
void tn5250_stream_send_packet(tn5250_stream* s, int length, int flowtype, uint8_t flags, uint8_t opcode,
                               uint8_t const* data);
void tn5250_stream_setenv(tn5250_stream* s, char const* name, char const* value);
char const* tn5250_stream_getenv(tn5250_stream const* s, char const* name);
void tn5250_stream_unsetenv(tn5250_stream* s, char const* name);
// The cells waiting in the owner's receive queue.
size_t telnet_stream_check_data(tn5250_stream* s);
