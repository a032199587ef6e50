// The ISDN channel's records: a data handle, an offered call, and a
// received message read within its bounds. For the channel's own sources.
#pragma once

#include "velmot/channels/isdnio.h"

#include <cstring>
#include <string>

constexpr int kHandles = 16;
constexpr int kAHEntries = 8;
constexpr size_t kMaxDialled = 127;
constexpr size_t kMaxFaxText = 127;
constexpr size_t kMaxNumber = 99; // called numbers and caller strings

// States of an offered call.
enum : int {
    AH_EMPTY,
    AH_RINGING,
    AH_CONNECTED,
    AH_DROPPED,
    AH_OTHER,
    AH_IGNORED,
    AH_REJECTED_SOFT,
    AH_REJECTED_HARD,
};

struct ISDNIO::HANDLE {
    // Shared with a write that sends it: a call that ends meanwhile clears
    // the handles, and the copy lives until that write is done with it.
    std::shared_ptr<char[]> Data;
    int Length = 0;
    uint16_t Handle = 0xFFFF; // free
};

// An offered call. The message thread fills it under AHLock; its alert
// thread reads the fixed fields after it started and only the atomics
// change while it runs.
struct ISDNIO::AHENTRY {
    ISDNIO* Owner = nullptr;
    std::atomic<bool> Owned{false};
    std::atomic<bool> Answered{false};
    unsigned short MsgNumber = 0xFFFF;
    int Plci = -1;
    unsigned long UniqueId = static_cast<unsigned long>(-1);
    std::atomic<int> State{AH_EMPTY};
    std::atomic<int> DelayMs{0};
    // ALERT_REQ went out: the call waits for this side's CONNECT_RESP,
    // which the alert thread sends once the controller confirms the alert
    // (or RejectCall, when it comes before that).
    bool Alerted = false;
    std::thread Alert;

    void Clear()
    {
        Owner = nullptr;
        Owned = false;
        Answered = false;
        MsgNumber = 0xFFFF;
        Plci = -1;
        UniqueId = static_cast<unsigned long>(-1);
        State = AH_EMPTY;
        DelayMs = 0;
        Alerted = false;
    }
};

// A received message: every read past its end gives 0 (or nothing).
struct ISDNIO::RECEIVED {
    uint8_t const* M;
    size_t Len;

    uint8_t U8(size_t off) const { return off < Len ? M[off] : 0; }
    uint16_t U16(size_t off) const { return static_cast<uint16_t>(U8(off) | (U8(off + 1) << 8)); }
    uint32_t U32(size_t off) const { return U16(off) | (static_cast<uint32_t>(U16(off + 2)) << 16); }
    uint64_t U64(size_t off) const { return U32(off) | (static_cast<uint64_t>(U32(off + 4)) << 32); }
    uint16_t ApplId() const { return U16(2); }
    uint16_t Command() const { return static_cast<uint16_t>((U8(4) << 8) | U8(5)); }
    uint16_t MsgNo() const { return U16(6); }

    // The structure at off: its contents (cut at the message's end) and
    // the bytes it takes with its length byte(s).
    struct STRUCT {
        uint8_t const* Data = nullptr;
        size_t Length = 0;  // declared
        size_t Present = 0; // inside the message
        size_t Size = 1;    // with the length byte(s)
        uint8_t At(size_t i) const { return i < Present ? Data[i] : 0; }
        std::string Text(size_t from = 0) const
        {
            return from < Present ? std::string(reinterpret_cast<char const*>(Data) + from, Present - from)
                                  : std::string();
        }
    };
    STRUCT Struct(size_t off) const
    {
        STRUCT s;
        if (off >= Len)
            return s;
        size_t n = M[off];
        size_t head = 1;
        if (n == 0xFF) {
            n = U16(off + 1);
            head = 3;
        }
        s.Length = n;
        s.Size = head + n;
        if (off + head <= Len) {
            s.Data = M + off + head;
            s.Present = std::min(n, Len - off - head);
        }
        return s;
    }
};
