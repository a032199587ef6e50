// DSS1: the few fields the ISDN channel reads from one layer-3 D-channel
// message (Q.931 framing) that a controller's D-channel trace delivers as
// raw bytes: the call reference, the message type and the cause.
//
//   byte 0  protocol discriminator (0x08)
//   byte 1  call-reference length (1)
//   byte 2  call reference value, flag bit 0x80
//   byte 3  message type
//   byte 4  a cause element when it comes first: 0x08, length 2, then its
//           two octets at bytes 6 and 7
//
// The reader keeps its own copy of the message. A message shorter than 4
// bytes has none of the fields: every query answers 0 for it (it comes
// from the wire, so it is logged, never asserted).
#pragma once

#include "velmot/core/vtypes.h"

#include <memory>

class VELMOT_EXPORT DSS1 {
public:
    DSS1(char const* packet, int len);
    ~DSS1();
    DSS1(DSS1 const&) = delete;
    DSS1& operator=(DSS1 const&) = delete;

    // Byte 2 without its flag bit (0 to 127).
    int GetCallReference() const;
    // Byte 3, the message type (0 to 255).
    int GetFunctionCode() const;
    // The cause octets as one 16-bit value, byte 6 in the low half, read as
    // signed; 0 unless the message has at least 8 bytes and a cause element
    // of length 2 at byte 4.
    short GetCause() const;
    int GetLength() const { return Length; }

private:
    std::unique_ptr<unsigned char[]> D3Packet;
    int Length = 0;
};
