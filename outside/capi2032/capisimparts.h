// The simulator's records: applications, the ends of calls (one per PLCI),
// calls, blocks in flight; and the helpers that write parameters.
#pragma once

#include "outside/capi2032/capisim.h"

namespace capisim {

inline void Append16(BYTES& p, unsigned v)
{
    p.push_back(static_cast<uint8_t>(v));
    p.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(BYTES& p, uint32_t v)
{
    Append16(p, v & 0xFFFF);
    Append16(p, v >> 16);
}
inline void Append64(BYTES& p, uint64_t v)
{
    Append32(p, static_cast<uint32_t>(v));
    Append32(p, static_cast<uint32_t>(v >> 32));
}
inline void AppendStruct(BYTES& p, void const* data, size_t len)
{
    if (len < 0xFF) {
        p.push_back(static_cast<uint8_t>(len));
    } else {
        p.push_back(0xFF);
        Append16(p, static_cast<unsigned>(len));
    }
    auto const* b = static_cast<uint8_t const*>(data);
    p.insert(p.end(), b, b + len);
}
inline void AppendStruct(BYTES& p, BYTES const& s) { AppendStruct(p, s.data(), s.size()); }
inline void AppendStruct(BYTES& p, std::string const& s) { AppendStruct(p, s.data(), s.size()); }

struct SIMULATOR::MESSAGE {
    BYTES Bytes;
    // DATA_B3_IND: the block its Data64 points at, kept with the message.
    std::shared_ptr<BYTES> Data;
};

struct SIMULATOR::APPL {
    unsigned Id = 0;
    unsigned BufSize = 0, MaxLc = 0, MaxBdb = 0, MaxBdl = 0;
    std::deque<MESSAGE> Queue;
    MESSAGE Last; // valid until the application's next get
    std::condition_variable Signal;
    bool Released = false;
    unsigned MsgNo = 0;
    struct LISTEN {
        uint32_t InfoMask = 0, CipMask = 0, CipMask2 = 0;
    } Listen[MAX_CONTROLLERS + 1];
    // For the tests: what went through.
    unsigned long Puts = 0, Gets = 0;
    int MaxUnconfirmed = 0; // most DATA_B3_REQ taken and not confirmed yet
    int MaxUnanswered = 0;  // most DATA_B3_IND handed out and not answered yet
    unsigned long long BytesSent = 0, BytesReceived = 0;
};

struct SIMULATOR::BLOCK {
    std::shared_ptr<BYTES> Data;
    uint16_t Handle = 0;
    uint16_t Flags = 0;
    unsigned MsgNo = 0;
    bool Confirm = true; // an application's block (a far party's are not)
};

// One end of a call: an application's PLCI, or a party of the outside
// world (Appl 0).
struct SIMULATOR::SIDE {
    uint32_t Plci = 0;
    unsigned Appl = 0;
    int Call = 0;
    int Controller = 0;
    enum STATE { CALLING, OFFERED, ALERTED, ACTIVE, REFUSED, DISCONNECTING } State = CALLING;
    uint16_t B1 = 0, B2 = 0, B3 = 0;
    std::string StationId;    // of a fax call
    bool Resolution = false;  // fax: high resolution
    bool HoldsChannel = false;
    uint32_t Ncci = 0;
    enum B3STATE { B3_NONE, B3_WAITING, B3_OFFERED, B3_ACTIVE } B3State = B3_NONE;
    bool EarlyB3 = false;
    std::deque<BLOCK> Transit; // blocks of this side not yet handed to the other
    int Unconfirmed = 0;
    std::map<uint16_t, std::shared_ptr<BYTES>> Unanswered;
    uint16_t NextIndHandle = 0;
    CLOCK::time_point LineFree{};
    bool PumpDue = false;
    FARPARTY Far;
};

struct SIMULATOR::CALL {
    int Id = 0;
    uint16_t Cip = 0;
    std::string Calling, Called;
    uint8_t CalledType = 0x80;
    uint8_t CallingType = 0x00;
    uint8_t Presentation = 0x80;
    uint32_t Caller = 0, Callee = 0;
    std::vector<uint32_t> Offered;
    std::set<int> Reserved; // lines holding a B channel for the answer
    unsigned FirstReject = 0;
    bool Alerted = false;
    bool InBand = false; // the caller was told of in-band information (early B3 allowed)
    bool Active = false;
    bool Ended = false;
};

} // namespace capisim
