// The outbound 3270 data stream (host to terminal), as the IBM 3270 Data
// Stream Programmer's Reference (GA23-0059) and RFC 1576 describe it: a
// record is a command byte and its data. The commands and the orders are
// each described once, in the tables of datastream.cpp; a write's orders
// go into a DISPLAYBUFFER, a Write Structured Field is cut into its
// structured fields. Nothing here reads past the bytes it is given: an
// order whose parameters the record does not hold ends the record, and so
// does an address outside the buffer.
#pragma once

#include "outside/farrond/buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class COMMAND : uint8_t {
    None,
    Write,                // W
    EraseWrite,           // EW
    EraseWriteAlternate,  // EWA
    EraseAllUnprotected,  // EAU
    ReadBuffer,           // RB
    ReadModified,         // RM
    ReadModifiedAll,      // RMA
    WriteStructuredField, // WSF
};

struct COMMANDCODE {
    uint8_t Code;
    COMMAND Command;
    char const* Mnemonic;
};
// Both codings of each command (the local-channel and the SNA one).
inline constexpr COMMANDCODE datastream_commands[] = {
    {0x01, COMMAND::Write, "W"},
    {0xF1, COMMAND::Write, "W"},
    {0x05, COMMAND::EraseWrite, "EW"},
    {0xF5, COMMAND::EraseWrite, "EW"},
    {0x0D, COMMAND::EraseWriteAlternate, "EWA"},
    {0x7E, COMMAND::EraseWriteAlternate, "EWA"},
    {0x0F, COMMAND::EraseAllUnprotected, "EAU"},
    {0x6F, COMMAND::EraseAllUnprotected, "EAU"},
    {0x02, COMMAND::ReadBuffer, "RB"},
    {0xF2, COMMAND::ReadBuffer, "RB"},
    {0x06, COMMAND::ReadModified, "RM"},
    {0xF6, COMMAND::ReadModified, "RM"},
    {0x0E, COMMAND::ReadModifiedAll, "RMA"},
    {0x6E, COMMAND::ReadModifiedAll, "RMA"},
    {0x11, COMMAND::WriteStructuredField, "WSF"},
    {0xF3, COMMAND::WriteStructuredField, "WSF"},
};
COMMAND datastream_command(uint8_t code);

// The orders of a write.
enum class ORDER : uint8_t { PT, GE, SBA, EUA, IC, SF, SA, SFE, MF, RA };
struct ORDERCODE {
    uint8_t Code;
    ORDER Order;
    char const* Mnemonic;
    int8_t Fixed; // parameter bytes; -1: a count byte, then that many pairs
};
inline constexpr ORDERCODE datastream_orders[] = {
    {0x05, ORDER::PT, "PT", 0},   {0x08, ORDER::GE, "GE", 1},    {0x11, ORDER::SBA, "SBA", 2},
    {0x12, ORDER::EUA, "EUA", 2}, {0x13, ORDER::IC, "IC", 0},    {0x1D, ORDER::SF, "SF", 1},
    {0x28, ORDER::SA, "SA", 2},   {0x29, ORDER::SFE, "SFE", -1}, {0x2C, ORDER::MF, "MF", -1},
    {0x3C, ORDER::RA, "RA", 3},
};
// The order of a byte; null for data.
ORDERCODE const* datastream_order(uint8_t byte);

// Bits of the write control character.
enum : uint8_t {
    WCC_RESETMDT = 0x01,
    WCC_RESTORE = 0x02, // keyboard restore (unlocks, resets the AID)
    WCC_ALARM = 0x04,
    WCC_RESET = 0x40,
};

struct WRITERESULT {
    bool HasWcc = false;
    uint8_t Wcc = 0;
    // The record ended inside an order, or named an address outside the
    // buffer: what followed was not taken.
    bool Cut = false;
};

// A write's data (the bytes after W, EW or EWA: the WCC, then orders and
// characters) into the buffer, from the cursor's address on.
WRITERESULT datastream_write(DISPLAYBUFFER& buffer, uint8_t const* data, size_t len);

// Erase All Unprotected: the unprotected positions null, their fields'
// modified bits off, the cursor at the first unprotected position (0 when
// there is none).
void datastream_eraseunprotected(DISPLAYBUFFER& buffer);

// One structured field of a Write Structured Field: its offset in the
// data given (at its length bytes), its length and its identifier.
struct STRUCTUREDFIELD {
    size_t Offset = 0;
    size_t Length = 0;
    uint8_t Id = 0;
};
// The structured fields of a WSF's data (the bytes after the command). A
// length of 0 means the rest of the record; a length below 3 or beyond
// the record ends the list (Cut).
std::vector<STRUCTUREDFIELD> datastream_fields(uint8_t const* data, size_t len, bool* cut = nullptr);
