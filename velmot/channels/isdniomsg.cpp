// The CAPI 2.0 messages the ISDN channel sends. Each is built in a zeroed
// buffer of 2048 bytes (little-endian; a structure is a length byte and
// its bytes) and put as long as its length says (a data block's request
// with the block behind it, where libcapi20's drivers put it). Requests carry the
// channel's application id and the next message number; responses the
// number of the indication they answer.
#include "velmot/channels/isdnio.h"

#include "velmot/channels/isdnioparts.h"
#include "velmot/core/logit.h"

#include <cstring>
#include <vector>

namespace {

char const kIsdniomsgSource[] = "isdniomsg.cpp";

// Command codes go in header byte 4 and subcommands (REQ, RESP) in byte 5, so REQ sharing
// FACILITY's value 0x80 causes no clash.
enum : uint8_t {
    ALERT = 0x01,
    CONNECT = 0x02,
    CONNECT_ACTIVE = 0x03,
    DISCONNECT = 0x04,
    LISTEN = 0x05,
    INFO = 0x08,
    SELECT_B_PROTOCOL = 0x41,
    FACILITY = 0x80,
    CONNECT_B3 = 0x82,
    CONNECT_B3_ACTIVE = 0x83,
    DISCONNECT_B3 = 0x84,
    DATA_B3 = 0x86,
    CONNECT_B3_T90_ACTIVE = 0x88,
    MANUFACTURER = 0xFF,
    REQ = 0x80,
    RESP = 0x83,
};

constexpr uint32_t kAvm = 0x214D5641; // "AVM!"

// Builds one outgoing message. The constructor fills the 8-byte header: offset 0 holds the length
// (written by Finish), offset 2 the application id, 4 the command, 5 the subcommand and 6 the
// message number. The appenders add little-endian fields from offset 8 on. Bytes past the
// 2048-byte buffer are dropped, so an oversized message goes out cut short, with a length that
// counts only what was kept.
class MESSAGE {
public:
    MESSAGE(unsigned appl, uint8_t command, uint8_t sub, unsigned msgno)
    {
        Set16(2, appl);
        B[4] = command;
        B[5] = sub;
        Set16(6, msgno);
    }
    MESSAGE& U8(unsigned v)
    {
        // Past the end of B the byte is discarded and N stays at 2048.
        if (N < sizeof B)
            B[N++] = static_cast<uint8_t>(v);
        return *this;
    }
    // Low byte first: U16(0x1234) appends 0x34 and then 0x12.
    MESSAGE& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    MESSAGE& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // The low 32 bits go first, then the high 32.
    MESSAGE& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    MESSAGE& Bytes(void const* data, size_t len)
    {
        auto const* p = static_cast<uint8_t const*>(data);
        for (size_t i = 0; i < len; ++i)
            U8(p[i]);
        return *this;
    }
    // A structure: a length byte, or 0xFF and 16 bits from 255 bytes on.
    MESSAGE& Struct(std::string const& s)
    {
        // A 10-byte string gives 0x0A and its bytes. A 300-byte string gives 0xFF, 0x2C, 0x01 and
        // then the bytes. A 255-byte string already takes the three-byte form.
        if (s.size() < 0xFF)
            U8(static_cast<unsigned>(s.size()));
        else
            U8(0xFF).U16(static_cast<unsigned>(s.size()));
        return Bytes(s.data(), s.size());
    }
    // An empty structure is a single zero length byte.
    MESSAGE& Empty() { return U8(0); }
    // Call this after the last append: the length written at offset 0 is N at this moment, and
    // later appends would not be counted. The pointer is into this object's own buffer, so it is
    // valid only while the MESSAGE lives.
    uint8_t* Finish()
    {
        Set16(0, static_cast<unsigned>(N));
        return B;
    }
    size_t Size() const { return N; }

private:
    void Set16(size_t at, unsigned v)
    {
        B[at] = static_cast<uint8_t>(v);
        B[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint8_t B[2048] = {};
    // Appends start right behind the 8-byte header.
    size_t N = 8;
};

// Little-endian pieces for the contents of structures.
std::string Le16(unsigned v)
{
    // This does the same as MESSAGE::U16, but into a string, so that structure contents can be
    // built before their length byte is known.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string Le32(uint32_t v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// This uses the same length rule as MESSAGE::Struct, but returns a string so that structures can
// be nested inside one another.
std::string Structure(std::string const& s)
{
    if (s.size() < 0xFF)
        return std::string(1, static_cast<char>(s.size())) + s;
    return std::string(1, '\xFF') + Le16(static_cast<unsigned>(s.size())) + s;
}

// A party number of the call-forwarding requests: three 0 octets and the
// digits (at most 31).
std::string PartyNumber(std::string number)
{
    // Digits beyond the 31st are dropped. For "12345" the result is a structure of length 8: three
    // zero octets and then the five digits.
    if (number.size() > 31)
        number.resize(31);
    return Structure(std::string(3, '\0') + number);
}

// An unknown word asserts and then falls back to 0, the code for UNCONDITIONAL.
int Procedure(std::string const& word)
{
    if (word == "UNCONDITIONAL")
        return 0;
    if (word == "BUSY")
        return 1;
    if (word == "NOREPLY")
        return 2;
    AssertMsg(0, "FALSE", kIsdniomsgSource, __LINE__, word.c_str(), true);
    return 0;
}

std::vector<std::string> SplitWords(char const* text)
{
    // The list starts with one empty word. A null or empty text therefore gives one empty word,
    // and "a||b" gives three words: "a", "" and "b".
    std::vector<std::string> out(1);
    for (char const* p = text ? text : ""; *p; ++p) {
        if (*p == '|')
            out.emplace_back();
        else
            out.back() += *p;
    }
    return out;
}

} // namespace

// Without a PutMessage function or a registered application id, nothing is sent and 0x1101 is
// returned. Otherwise the driver's code is returned; callers treat any nonzero code as a failure.
unsigned ISDNIO::Put(uint8_t* msg)
{
    if (!Capi.PutMessage || !ApplId)
        return 0x1101;
    return Capi.PutMessage(ApplId, msg);
}

// The B protocol structure of the call type: protocols and
// configurations; for fax calls the B3 configuration (resolution 1,
// format 0, station id, head line: the send strings in a CONNECT_REQ,
// empty in a CONNECT_RESP), for EUROFILE requests the ISO 8208 one.
std::string ISDNIO::BProtocol(bool fax, bool connectRsp) const
{
    // The three protocol numbers come first, then two zero bytes (two empty configuration
    // structures), then the B3 configuration chosen below.
    std::string b = Le16(static_cast<unsigned>(B1)) + Le16(static_cast<unsigned>(B2)) + Le16(static_cast<unsigned>(B3));
    b += std::string(2, '\0');
    if (fax) {
        std::string id, head;
        if (!connectRsp) {
            // FaxId and FaxHead are copied under StateLock, so the structure is built from a
            // consistent pair.
            std::lock_guard<std::mutex> guard(StateLock);
            id = FaxId.Buf();
            head = FaxHead.Buf();
        }
        // In a response, id and head are empty. The contents are then 01 00 00 00 00 00, a
        // structure of length 6.
        b += Structure(Le16(1) + Le16(0) + Structure(id) + Structure(head));
    } else if (Type == ISDNCT_EUROFILE && !connectRsp) {
        std::string c;
        // Eight 16-bit values give a structure of 16 bytes.
        for (unsigned v : {0u, 0u, 1u, 1u, 0u, 0u, 8u, 2u})
            c += Le16(v);
        b += Structure(c);
    } else {
        // Every other case ends with an empty B3 configuration.
        b += '\0';
    }
    return b;
}

unsigned ISDNIO::ListenReq(int controller, int cipMask)
{
    unsigned const number = NextMsgNumber();
    // The number of this request is stored in ListenMsgNo before the request is sent.
    ListenMsgNo = static_cast<int>(number);
    MESSAGE m(ApplId, LISTEN, REQ, number);
    // The fields are: the controller, an info mask that differs for voice calls, the CIP mask, a
    // zero second CIP mask, and two empty structures.
    m.U32(static_cast<uint32_t>(controller))
        .U32(Type == ISDNCT_VOICE ? 0x00000252 : 0x00000042)
        .U32(static_cast<uint32_t>(cipMask))
        .U32(0)
        .Empty()
        .Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ListenReq sent %x (%04x)\n", cipMask, rc);
    return rc;
}

unsigned ISDNIO::ConnectReq(int controller, char const* number, char const* ownId)
{
    ISDNCALLTYPEINFO const* info = CallTypeInfo(Type);
    bool const fax = Type == ISDNCT_IMAGE || Type == ISDNCT_IMAGE_ANALOG || Type == ISDNCT_IMAGE_POLLING;
    std::string own;
    // Only digits, '*' and '#' are kept, up to kMaxDialled of them. For example, "+49 30-123"
    // gives "4930123".
    for (char const* p = ownId ? ownId : ""; *p && own.size() < kMaxDialled; ++p) {
        if ((*p >= '0' && *p <= '9') || *p == '*' || *p == '#')
            own += *p;
    }
    // The called number is read up to kMaxDialled characters; a null number gives an empty string.
    std::string called(number ? number : "", number ? strnlen(number, kMaxDialled) : 0);
    unsigned const msgno = NextMsgNumber();
    ConnectMsgNo = static_cast<int>(msgno);
    MESSAGE m(ApplId, CONNECT, REQ, msgno);
    // The CIP value comes from the call type's info. It is 0 when the type has no info or its Cip
    // is not positive.
    m.U32(static_cast<uint32_t>(controller)).U16(info && info->Cip > 0 ? static_cast<unsigned>(info->Cip) : 0);
    m.Struct(std::string(1, '\x80') + called);
    if (own.empty())
        m.Empty();
    else
        m.Struct(std::string{'\0', static_cast<char>(boolSuppressOwn ? 0xA0 : 0x80)} + own);
    m.Empty().Empty();
    m.Struct(BProtocol(fax, false));
    m.Empty().Empty().Empty().Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ConnectReq sent\n");
    return rc;
}

unsigned ISDNIO::ConnectRsp(int plci, short msgNumber, short reject)
{
    bool const fax = Type == ISDNCT_IMAGE || Type == ISDNCT_IMAGE_ANALOG || Type == ISDNCT_IMAGE_POLLING;
    // A response carries the message number of the indication it answers, not a fresh one from
    // NextMsgNumber.
    MESSAGE m(ApplId, CONNECT, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(plci)).U16(static_cast<uint16_t>(reject));
    // With connectRsp true, fax calls get empty id and head fields, and EUROFILE calls get the
    // empty B3 configuration.
    m.Struct(BProtocol(fax, true));
    m.Empty().Empty().Empty().Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ConnectResp sent %d\n", reject);
    return rc;
}

unsigned ISDNIO::AlertReq(int plci)
{
    MESSAGE m(ApplId, ALERT, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(plci)).Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::AlertReq sent\n");
    return rc;
}

unsigned ISDNIO::ConnectActiveRsp(short applId, int plci, short msgNumber)
{
    // This response uses the application id it is given and calls PutMessage directly, so Put's
    // ApplId check does not apply. Without PutMessage it still returns 0x1101.
    MESSAGE m(static_cast<uint16_t>(applId), CONNECT_ACTIVE, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(plci));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::ConnectActiveResp sent\n");
    return rc;
}

unsigned ISDNIO::ConnectB3Req(int plci)
{
    MESSAGE m(ApplId, CONNECT_B3, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(plci));
    if (Type == ISDNCT_EUROFILE) {
        static uint8_t const ncpi[] = {0x01, 0x00, 0x00, 0x00, 0x06, 0x42, 0x0A, 0x0A, 0x43, 0x07, 0x07, 0x00,
                                       0x00, 0x00, 0x00, 'E',  'U',  'R',  'O',  'S',  'F',  'T',  '9',  '2'};
        // The NCPI goes out as a structure: a length byte of 24 followed by the table.
        m.U8(sizeof ncpi).Bytes(ncpi, sizeof ncpi);
    } else if (Type == ISDNCT_IMAGE_POLLING) {
        // Rate 0, options 2 (polling), format 0, pages 0, receive id empty.
        m.U8(9).U16(0).U16(2).U16(0).U16(0).Empty();
    } else {
        m.Empty();
    }
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ConnectB3Req sent\n");
    return rc;
}

unsigned ISDNIO::ConnectB3Rsp(int ncci, short msgNumber)
{
    MESSAGE m(ApplId, CONNECT_B3, RESP, static_cast<uint16_t>(msgNumber));
    // Monitor calls answer with 2, all other call types with 0.
    m.U32(static_cast<uint32_t>(ncci)).U16(Type == ISDNCT_MONITOR ? 2 : 0).Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ConnectB3Resp sent\n");
    return rc;
}

unsigned ISDNIO::ConnectB3ActiveRsp(short applId, int ncci, short msgNumber)
{
    MESSAGE m(static_cast<uint16_t>(applId), CONNECT_B3_ACTIVE, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(ncci));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::ConnectB3ActiveResp sent\n");
    return rc;
}

unsigned ISDNIO::ConnectB3T90ActiveRsp(int ncci, short msgNumber)
{
    MESSAGE m(ApplId, CONNECT_B3_T90_ACTIVE, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(ncci));
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ConnectB3T90ActiveResp sent\n");
    return rc;
}

unsigned ISDNIO::DataB3Req(int ncci, char const* data, short length, short handle, EVENTSEM& confirmed)
{
    // With no application id or no NCCI, nothing is sent and 0 is returned, the same value a
    // successful put gives.
    if (!ApplId || ncci == -1)
        return 0;
    // At most 5 blocks unconfirmed at the controller.
    for (;;) {
        // The event is reset before the count is checked, so a confirmation that arrives after the
        // check still wakes the wait. Each round waits at most 200 ms.
        confirmed.Reset();
        if (GetUsedDataHandles() <= 5)
            break;
        confirmed.Wait(200);
        // The wait ends with 0 and no block sent once B3 is no longer connected, the channel
        // stops, or it is dead.
        if (!boolB3Connected || boolStop || Dead())
            return 0;
    }
    unsigned flags = 0;
    // Only four-byte EUROFILE blocks that match one of these two patterns get flags; every other
    // block is sent with flags 0.
    if (Type == ISDNCT_EUROFILE && length == 4 && data) {
        auto const* b = reinterpret_cast<uint8_t const*>(data);
        if (b[0] == 0x40 && b[1] == 0x9E && b[2] == 0x08 && b[3] == 0x00)
            flags = 1; // qualifier
        else if (b[0] == 0x40 && b[1] == 0x9E && b[2] == 0x09 && b[3] == 0x00)
            flags = 5; // qualifier, delivery confirmation
    }
    // The block's address goes in the 64-bit field (Data64); the 32-bit
    // one stays 0.
    MESSAGE m(ApplId, DATA_B3, REQ, NextMsgNumber());
    // The fields are: NCCI, a zero 32-bit data pointer, length, handle, flags, and the 64-bit
    // pointer. Together with the header, the message is 30 bytes.
    m.U32(static_cast<uint32_t>(ncci))
        .U32(0)
        .U16(static_cast<uint16_t>(length))
        .U16(static_cast<uint16_t>(handle))
        .U16(flags)
        .U64(reinterpret_cast<uintptr_t>(data));
    // libcapi20's drivers put the block into the buffer they are given,
    // right behind the message (where the request's 32-bit form carries
    // it): the message goes out of a buffer with the block behind it, never
    // out of one that ends with the message.
    size_t const blockLen = length > 0 && data ? static_cast<size_t>(length) : 0;
    // A 100-byte block gives a buffer of 130 bytes: the message in bytes 0–29 and the block in
    // bytes 30–129. The length field still says 30.
    std::vector<uint8_t> out(m.Size() + blockLen);
    std::memcpy(out.data(), m.Finish(), m.Size());
    if (blockLen)
        std::memcpy(out.data() + m.Size(), data, blockLen);
    // out has to live until Put returns, because the driver reads the message and the block from
    // it.
    unsigned const rc = Put(out.data());
    LOGIT("ISDNIO::DataB3Req sent %d\n", static_cast<int>(length));
    return rc;
}

unsigned ISDNIO::DataB3Rsp(short applId, int ncci, short handle, short msgNumber)
{
    MESSAGE m(static_cast<uint16_t>(applId), DATA_B3, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(ncci)).U16(static_cast<uint16_t>(handle));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::DataB3Resp sent\n");
    return rc;
}

unsigned ISDNIO::DisconnectReq(int plci)
{
    MESSAGE m(ApplId, DISCONNECT, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(plci)).Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::DisconnectReq sent\n");
    return rc;
}

unsigned ISDNIO::DisconnectRsp(short applId, int plci, short msgNumber)
{
    MESSAGE m(static_cast<uint16_t>(applId), DISCONNECT, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(plci));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::DisconnectResp sent\n");
    return rc;
}

unsigned ISDNIO::DisconnectB3Req(int ncci)
{
    MESSAGE m(ApplId, DISCONNECT_B3, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(ncci)).Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::DisconnectB3Req sent\n");
    return rc;
}

unsigned ISDNIO::DisconnectB3Rsp(short applId, int ncci, short msgNumber)
{
    MESSAGE m(static_cast<uint16_t>(applId), DISCONNECT_B3, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(ncci));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::DisconnectB3Resp sent\n");
    return rc;
}

unsigned ISDNIO::InfoRsp(short applId, int plci, short msgNumber)
{
    MESSAGE m(static_cast<uint16_t>(applId), INFO, RESP, static_cast<uint16_t>(msgNumber));
    m.U32(static_cast<uint32_t>(plci));
    unsigned const rc = Capi.PutMessage ? Capi.PutMessage(static_cast<uint16_t>(applId), m.Finish()) : 0x1101;
    LOGIT("ISDNIO::InfoResp sent\n");
    return rc;
}

unsigned ISDNIO::FacilityReq(int address, short function, int value, char const* text)
{
    uint32_t const v = static_cast<uint32_t>(value);
    std::string parameter;
    bool known = true;
    switch (function) {
    case 0: // supported services
    case 2: // hold
    case 3: // retrieve
        // Functions 0, 2 and 3 carry an empty parameter structure.
        parameter = Structure("");
        break;
    case 1:  // listen: the notification mask
    case 6:  // explicit call transfer: the PLCI
        parameter = Structure(Le32(v));
        break;
    case 4: // suspend
    case 5: { // resume: the call identity
        // A value below 256 gives a one-byte identity; larger values give two bytes, low byte
        // first. For example, 0x4241 gives 0x41 0x42, which CallIdentity turns back into 0x4241.
        // Bits above 16 are lost.
        std::string const identity = v < 256 ? std::string(1, static_cast<char>(v))
                                             : std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        parameter = Structure(Structure(identity));
        break;
    }
    case 9:
    case 10:
    case 11: {
        std::vector<std::string> const t = SplitWords(text);
        auto token = [&](size_t i) { return i < t.size() ? t[i] : std::string(); };
        // The parameter starts with handle 0x0000FFFF and the procedure code. For function 9,
        // "BUSY|123|456|1" gives procedure 1, basic service 1 (from word 3), served number 123,
        // forwarded-to number 456 and an empty structure. Functions 10 and 11 read the basic
        // service from word 2 and send only the served number. A missing word reads as empty, and
        // atoi turns it into 0.
        std::string p = Le32(0x0000FFFF) + Le16(static_cast<unsigned>(Procedure(token(0))));
        unsigned const basic = static_cast<unsigned>(atoi(token(function == 9 ? 3 : 2).c_str()));
        p += Le16(basic) + PartyNumber(token(1));
        if (function == 9)
            p += PartyNumber(token(2)) + Structure("");
        parameter = Structure(p);
        break;
    }
    case 12: // interrogate numbers
        parameter = Structure(Le32(0x0000FFFF));
        break;
    default:
        // An unknown function asserts; the request still goes out, but with an empty facility
        // parameter.
        AssertMsg(0, "FALSE", kIsdniomsgSource, __LINE__, nullptr, true);
        known = false;
        break;
    }
    MESSAGE m(ApplId, FACILITY, REQ, NextMsgNumber());
    // Selector 3 is the only one OnFacilityConf and OnFacilityInd act on.
    m.U32(static_cast<uint32_t>(address)).U16(3);
    if (known)
        m.Struct(Le16(static_cast<uint16_t>(function)) + parameter);
    else
        m.Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::FacilityReq sent %d\n", function);
    return rc;
}

unsigned ISDNIO::FacilityRsp(int plci, short msgNumber)
{
    MESSAGE m(ApplId, FACILITY, RESP, static_cast<uint16_t>(msgNumber));
    // Selector 3 with an empty parameter.
    m.U32(static_cast<uint32_t>(plci)).U16(3).Empty();
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::FacilityResp sent\n");
    return rc;
}

unsigned ISDNIO::SelectBProtReq(int plci, short b1, short b2, short b3)
{
    MESSAGE m(ApplId, SELECT_B_PROTOCOL, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(plci));
    // The three protocol numbers are followed by three zero bytes, each an empty configuration
    // structure.
    m.Struct(Le16(static_cast<uint16_t>(b1)) + Le16(static_cast<uint16_t>(b2)) + Le16(static_cast<uint16_t>(b3)) +
             std::string(3, '\0'));
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::SelectBProtReq sent\n");
    return rc;
}

unsigned ISDNIO::ManufacturerReq(int controller, int manufacturerId, short value)
{
    MESSAGE m(ApplId, MANUFACTURER, REQ, NextMsgNumber());
    m.U32(static_cast<uint32_t>(controller)).U32(static_cast<uint32_t>(manufacturerId));
    // Only this manufacturer id gets the extra fields and the structure carrying value (3200 or 0
    // from ActivateS0Info). Any other id sends just the controller and the id.
    if (static_cast<uint32_t>(manufacturerId) == kAvm)
        m.U32(0).U32(1).Struct(Le16(static_cast<uint16_t>(value)) + std::string(2, '\0'));
    unsigned const rc = Put(m.Finish());
    LOGIT("ISDNIO::ManufacturerReq sent %d\n", value);
    return rc;
}
