// The inbound 3270 data stream (terminal to host): the answers to the
// reads and to Read Partition Query, each a whole record as it goes to
// the host (one COMM::WriteData), built from the buffer.
#pragma once

#include "outside/farrond/buffer.h"

#include <cstdint>
#include <string>

// Attention identifiers.
enum : uint8_t {
    AID_NONE = 0x60,
    AID_STRUCTURED = 0x88,
    AID_ENTER = 0x7D,
    AID_CLEAR = 0x6D,
    AID_PA1 = 0x6C,
    AID_PA2 = 0x6E,
    AID_PA3 = 0x6B,
    AID_SYSREQ = 0xF0,
};
// The AID of PF n (1 to 24); 0 outside.
uint8_t inbound_pfaid(int n);
// PA keys and Clear: a Read Modified answers them with the AID alone.
bool inbound_shortread(uint8_t aid);

// Read Modified: the AID, the cursor address, then for every field whose
// modified bit is on an SBA, the address of its first position and its
// characters without nulls (on an unformatted buffer every character
// without nulls, no SBA). A PA key or Clear gives the AID alone, unless
// `all` (Read Modified All).
std::string inbound_readmodified(DISPLAYBUFFER const& buffer, uint8_t aid, bool all);

// Read Buffer: the AID, the cursor address and every position from 0 on,
// an SF order and the attribute (as a graphic code) at a field's start.
std::string inbound_readbuffer(DISPLAYBUFFER const& buffer, uint8_t aid);

// Query reply codes.
enum : uint8_t {
    QR_SUMMARY = 0x80,
    QR_USABLEAREA = 0x81,
    QR_COLOR = 0x86,
    QR_HIGHLIGHT = 0x87,
    QR_REPLYMODES = 0x88,
    QR_DDM = 0x95,
    QR_IMPLICITPARTITION = 0xA6,
};

// The answer to Read Partition Query (list null) or Query List (request
// type 0x00 list, 0x40 equivalent and list, 0x80 all, then the codes):
// AID 0x88 and the query replies. The DDM reply carries dftSize as the
// largest file-transfer piece each way.
std::string inbound_queryreply(uint8_t const* list, size_t count, uint8_t reqtype, int dftSize);
inline std::string inbound_queryreply(int dftSize)
{
    return inbound_queryreply(nullptr, 0, 0x80, dftSize);
}
