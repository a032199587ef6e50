// The session's file-transfer layer as plug-ins call it (slots 19 to 37
// after the plug-in host's), the option bits a protocol reports, and the
// progress events a transfer sends through TransferWin. See subsysapi.h for
// the rules of the slot order.
//
// Progress events: a plug-in calls TransferWin(type, value) from its
// transfer thread (the call waits for the main thread) in this order:
//   PIPWIN_OPENWIN with the title, before the thread starts (the answer is
//   the window handle);
//   PIPWIN_CANCELFLAG with its cancel flag, optionally PIPWIN_SHOWOPTIONS
//   (1) and PIPWIN_SKIPFLAG;
//   per file PIPWIN_DIRECTION (2 up, 3 down), PIPWIN_STARTFILE,
//   optionally PIPWIN_RESTARTCLOCK, PIPWIN_FILENAME, PIPWIN_FILESIZE,
//   optionally PIPWIN_TOTALBYTES, then PIPWIN_XFERBYTE events or one
//   live counter (PIPWIN_XFERCOUNTER32/64) that the host polls every
//   100 ms, and at the end of the file PIPWIN_XFERBYTE_FINAL and
//   PIPWIN_ENDFILE;
//   PIPWIN_MESSAGE lines at any time (ESC 'e' a plain line, ESC 'R' an
//   error line);
//   at the end PIPWIN_CANCELFLAG with 0 and PIPWIN_FINISHED with the
//   result (low 16 bits, bit 16 for a download). That one is posted: the
//   host then calls the plug-in's OnEndTransfer on the main thread, which
//   sends PIPWIN_CLOSEWIN and joins the transfer thread.
// Values that are addresses (texts, flags, counters) carry the whole
// pointer; every value must fit 48 bits.
#pragma once

#include "plugins/sdk/subsysapi.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

class EVENTSEM;

// Option bits of a protocol (GetUploadOptions, GetDownloadOptions,
// GetCommonOptions) as the host reads them.
enum : uint32_t {
    XFROPT_BINARY = 2,        // binary transfer, else text
    XFROPT_MULTIPLE = 4,      // upload: several files in one transfer
    XFROPT_SENDERNAMES = 8,   // download: the sender names the files; the host passes a folder
    XFROPT_NONAME = 16,       // no file name is needed from the host
    XFROPT_AUTOONLY = 32,     // download: only an automatic start is taken
    XFROPT_GIVEBACK = 64,     // the matched trigger bytes go back to the input before the start
    XFROPT_NOCONSOLE = 128,   // no terminal lines of the host about the transfer
};

// The progress events (types of TransferWin).
enum : int {
    PIPWIN_OPENWIN = 0,
    PIPWIN_DIRECTION = 1,
    PIPWIN_STARTFILE = 4,
    PIPWIN_FILENAME = 5,
    PIPWIN_FILESIZE = 6,
    PIPWIN_TOTALBYTES = 7,
    PIPWIN_XFERCOUNTER32 = 8,
    PIPWIN_XFERCOUNTER64 = 9,
    PIPWIN_XFERBYTE = 10,
    PIPWIN_POLLCOUNTER = 11,
    PIPWIN_XFERBYTE_FINAL = 12,
    PIPWIN_ENDFILE = 13,
    PIPWIN_CANCELFLAG = 14,
    PIPWIN_SKIPFLAG = 15,
    PIPWIN_SHOWOPTIONS = 16,
    PIPWIN_GETCANCELFLAG = 17,
    PIPWIN_GETSKIPFLAG = 18,
    PIPWIN_MESSAGE = 19,
    PIPWIN_RESTARTCLOCK = 20,
    PIPWIN_FINISHED = 22,
    PIPWIN_CLOSEWIN = 23,
};

// Directions of PIPWIN_DIRECTION.
enum : int {
    PIPWIN_UPLOAD = 2,
    PIPWIN_DOWNLOAD = 3,
};

// The flags and counters a plug-in registers with PIPWIN_CANCELFLAG,
// PIPWIN_SKIPFLAG, PIPWIN_XFERCOUNTER32 and PIPWIN_XFERCOUNTER64: the host
// reads and writes them from the main thread while the transfer thread
// uses them, so they are atomics of fixed width. A cancel flag goes from 0
// (running) to 1 when the host cancels, or to XFRCANCEL_LINELOST when it
// cancels because the connection was lost: the input then ends with the
// marker COMM_MARKER_LINELOST behind the last byte that came, and a
// protocol may still finish with what arrived (a few seconds at most)
// instead of dropping it. The plug-in may store its own states above 1.
constexpr int32_t XFRCANCEL_LINELOST = -1;
using XFRFLAG = std::atomic<int32_t>;
using XFRCOUNTER32 = std::atomic<int32_t>;
using XFRCOUNTER64 = std::atomic<int64_t>;
static_assert(sizeof(XFRFLAG) == 4 && XFRFLAG::is_always_lock_free);
static_assert(sizeof(XFRCOUNTER64) == 8 && XFRCOUNTER64::is_always_lock_free);

// The results of Upload and Download (slots 24 and 25).
enum : int {
    XFRSTART_STARTED = 0,  // the plug-in took the transfer
    XFRSTART_NOTHING = 1,  // nothing was started (cancelled, no device, the plug-in refused)
    XFRSTART_REFUSED = -1, // the start is not allowed now
};

// The answers of CheckPath (slot 29) for a download.
enum : int {
    XFRPATH_OK = 0,
    XFRPATH_SKIP = -1,    // not written, not an error of the transfer
    XFRPATH_REFUSED = -2, // a name that cannot be taken: the transfer fails
};

class FILETRANSFERAPI : public SUBSYSAPI {
public:
    virtual int printf_to_window(char const* format, va_list args) = 0;   // 19
    virtual void logdebugbyte(char const* tag, char direction, char byte) = 0; // 20
    virtual void logdebugstring(char const* tag, char const* text) = 0;   // 21
    virtual void logdebugstring2(char const* tag, char const* text, int n) = 0; // 22
    virtual int SetProtocol(int id, signed char always) = 0;               // 23
    // XFRSTART_STARTED when the plug-in took the transfer, XFRSTART_NOTHING
    // when nothing was started, XFRSTART_REFUSED when the start is not
    // allowed now.
    virtual int Upload(char const* names, int proto, char* parm, signed char automatic, EVENTSEM* sem) = 0; // 24
    virtual int Download(char const* name, int proto, char* parm, signed char automatic, EVENTSEM* sem) = 0; // 25
    virtual int TransferTimerTick() = 0;                                   // 26
    virtual int CancelZmodem(signed char send) = 0;                        // 27
    virtual int OnEndTransfer(signed char type, int error) = 0;            // 28
    // name: a buffer of at least 260 bytes. For a download it is the name
    // the sender gave (the name proper of the file in the transfer's target
    // folder: no folder, "..", absolute path or control character, else it
    // is refused); the final path is written back. XFRPATH_OK to go on,
    // XFRPATH_SKIP when the file is skipped (the profile's or the user's
    // choice), XFRPATH_REFUSED when the name cannot be taken: the reason is
    // in the window and the transfer fails, whatever the plug-in reports.
    virtual int CheckPath(char* name, unsigned long remotetime, int* wantresume, int download) = 0; // 29
    // After each file that arrived whole. A downloaded file written through
    // the file access (FILETRANSFERFILEIO) is kept only once this was
    // called for it, or when the transfer ends without error; the others
    // are removed when the transfer ends. Runs the POST hook; its answer.
    virtual int AfterTransfer(char const* name, int download) = 0;         // 30
    virtual int SetBinary(signed char binary) = 0;                         // 31
    virtual int WatchAutoStart(char c, wchar_t* out, int* outlen) = 0;     // 32
    virtual int HandleMenuEvent(int id, char const* text) = 0;             // 33
    virtual int HandleCustomEvent(char const* name, char* result, int size, void* data) = 0; // 34
    virtual int NoSuppressScreenOutput() = 0;                              // 35
    // A progress event; its answer is pointer-sized (the window of
    // PIPWIN_OPENWIN, the flags of PIPWIN_GETCANCELFLAG and
    // PIPWIN_GETSKIPFLAG).
    virtual intptr_t TransferWin(int type, unsigned long long value) = 0;  // 36
    virtual intptr_t TransferWinEvent(int type, unsigned long long value) = 0; // 37
};
