// The CAPI over TCP to a network ISDN router: ten functions with the shapes
// of the CAPI 2.0 entry points (every value 32 bits unsigned) that carry
// the messages over one TCP connection, shared by every application of the
// process, to a router on the local network (TCP port 5031). ISDNIO uses
// them when the controller number ends in "F".
//
// Frames on the link: a marker byte, a length, one CAPI message. Sent:
// 0x80 and 16 bits, low byte first. Received: 0x40 and 8 bits, any other
// marker and 16 bits. A DATA_B3_REQ goes out in the 22-byte form with its
// data behind the message; the application hands it in the 64-bit form
// (30 bytes, the block's address in Data64 at offset 22), and a received
// DATA_B3_IND is handed out in that form, its address pointing at the
// bytes behind it, valid until the application's next get. A
// DATA_B3_RESP put while its application has more messages queued is
// held back (three at most) and goes out with the next frame written, or
// when the application's get finds its queue empty or it waits.
//
// The router is found by a 12-byte UDP broadcast to port 5031 unless
// SetZavuvIp named it ("address" or "address:port"). Own requests
// (register, release, get profile) are numbered from 1, again from 1 after
// the last application is released.
//
// Faults of the router end the link, never the process: a frame longer
// than 4,096 bytes or shorter than a message header, a frame that stops
// coming (Limits.FrameMs without a byte of it; a slow one that keeps
// coming is sound), or a link that breaks, closes the link at once, and the gets, waits and puts of the applications
// registered on it answer 0x1109 until they are released; the next register
// opens a new link (a router that started again, a network that was gone a
// while), whose applications never see the old ones' messages: an id the
// router gives again while an application of the broken link still holds it
// is handed out as another number, the messages' ids written over both
// ways. A reply that does not come within Limits.ReplyMs answers 0x1009
// (register) or 0x1109.
#pragma once

#include "velmot/core/strings.h"

#include <atomic>

// The entry points.
extern "C" {
unsigned ZAVUV_INSTALLED();
unsigned ZAVUV_REGISTER(unsigned bufferSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                        unsigned maxBDataLen, unsigned* applId);
unsigned ZAVUV_RELEASE(unsigned applId);
unsigned ZAVUV_PUT_MESSAGE(unsigned applId, void* message);
unsigned ZAVUV_GET_MESSAGE(unsigned applId, void** message);
unsigned ZAVUV_WAIT_FOR_SIGNAL(unsigned applId);
unsigned ZAVUV_GET_PROFILE(void* profile, unsigned controller);
unsigned ZAVUV_GET_MANUFACTURER(char* text);
unsigned ZAVUV_GET_VERSION(unsigned* capiMajor, unsigned* capiMinor, unsigned* manufacturerMajor,
                           unsigned* manufacturerMinor);
unsigned ZAVUV_GET_SERIAL_NUMBER(char* text);
}

// The router's address: "<unknown>" until found or set, "<failed>" after
// a failed discovery. Setting a known address skips the discovery.
void SetZavuvIp(STRING ip);
// False while the address is "<unknown>" or "<failed>".
bool GetZavuvIp(STRING& ip);
// The address tried (TCP port 5031) when no router answers the broadcast;
// empty (the default): none is tried.
void SetZavuvFallback(STRING ip);

// How long the transport waits (tests shorten them).
struct ZAVUV_LIMITS {
    std::atomic<int> DiscoveryMs{20000}; // each discovery datagram
    std::atomic<int> ConnectMs{5000};    // the TCP connection
    std::atomic<int> ReplyMs{5000};      // the reply to an own request
    std::atomic<int> FrameMs{1000};      // the longest silence inside a frame, once its marker came
    std::atomic<int> DiscoveryPort{5031};
};
extern ZAVUV_LIMITS ZavuvLimits;

// Tests: the number of discovery datagrams sent.
int ZavuvDiscoveriesSent();
