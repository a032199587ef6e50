// Debian's libcapi20, loaded when first needed: the CAPI of real
// controllers (the kernel's CAPI device, or the remote drivers that
// ~/.capi20rc names) and its message reader and writer, which check what
// applications put.
//
// It is loaded by name ("libcapi20.so.3") at the first use rather than
// linked, so that merely listing the plug-in folder neither starts the
// library (it opens its shared memory as it loads) nor fails where it is
// missing. Its trace to standard error is switched off unless
// QOR_CAPI_TRACE is set.
#pragma once

#include <capiutils.h>

namespace capilib {

struct FUNCTIONS {
    unsigned (*Register)(unsigned maxLogicalConnections, unsigned maxBDataBlocks, unsigned maxBDataLen,
                         unsigned* appl) = nullptr;
    unsigned (*Release)(unsigned appl) = nullptr;
    unsigned (*PutMessage)(unsigned appl, unsigned char* msg) = nullptr;
    unsigned (*GetMessage)(unsigned appl, unsigned char** msg) = nullptr;
    unsigned (*WaitForMessage)(unsigned appl, struct timeval* timeout) = nullptr;
    unsigned char* (*GetManufacturer)(unsigned ctrl, unsigned char* buf) = nullptr;
    unsigned char* (*GetVersion)(unsigned ctrl, unsigned char* buf) = nullptr;
    unsigned char* (*GetSerialNumber)(unsigned ctrl, unsigned char* buf) = nullptr;
    unsigned (*GetProfile)(unsigned ctrl, unsigned char* buf) = nullptr;
    unsigned (*IsInstalled)() = nullptr;
    unsigned (*Message2Cmsg)(_cmsg* cmsg, unsigned char* msg) = nullptr;
    unsigned (*Cmsg2Message)(_cmsg* cmsg, unsigned char* msg) = nullptr;
};

// The library's functions; null when it could not be loaded (Error says
// why). Loaded once per process, thread-safe.
FUNCTIONS const* Get();
char const* Error();

} // namespace capilib
