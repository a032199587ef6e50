// CAPI 2.0 messages as bytes: the header, the command numbers, a builder
// and a bounded reader. Little-endian throughout; a structure is a length
// byte and that many bytes (0xFF: a 16-bit length follows).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace capimsg {

// Commands (byte 4) and subcommands (byte 5).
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
    RESET_B3 = 0x87,
    CONNECT_B3_T90_ACTIVE = 0x88,
    MANUFACTURER = 0xFF,
};
enum : uint8_t { REQ = 0x80, CONF = 0x81, IND = 0x82, RESP = 0x83 };

constexpr size_t HEADER = 8;
// The 64-bit form of DATA_B3_REQ and DATA_B3_IND: the block's address in
// the 64-bit field at offset 22 (Data64), offset 12 zero.
constexpr size_t DATA64_OFFSET = 22;
constexpr size_t DATA_B3_LENGTH = 30;

inline uint16_t Get16(uint8_t const* m, size_t off)
{
    return static_cast<uint16_t>(m[off] | (m[off + 1] << 8));
}
inline uint32_t Get32(uint8_t const* m, size_t off)
{
    return static_cast<uint32_t>(m[off]) | (static_cast<uint32_t>(m[off + 1]) << 8) |
           (static_cast<uint32_t>(m[off + 2]) << 16) | (static_cast<uint32_t>(m[off + 3]) << 24);
}
inline uint64_t Get64(uint8_t const* m, size_t off)
{
    return static_cast<uint64_t>(Get32(m, off)) | (static_cast<uint64_t>(Get32(m, off + 4)) << 32);
}
inline void Put16(uint8_t* m, size_t off, uint16_t v)
{
    m[off] = static_cast<uint8_t>(v);
    m[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* m, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* m, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        m[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t Length(uint8_t const* m) { return Get16(m, 0); }
inline uint16_t ApplId(uint8_t const* m) { return Get16(m, 2); }
inline uint16_t Command(uint8_t const* m) { return static_cast<uint16_t>((m[4] << 8) | m[5]); }
inline uint16_t MsgNo(uint8_t const* m) { return Get16(m, 6); }

// "CONNECT_REQ", "DATA_B3_IND", ... ("0x9980" for a pair without a name).
std::string CommandName(uint16_t command);

// Builds one message: the header first, then the parameters in order.
class BUILDER {
public:
    BUILDER(unsigned appl, uint8_t command, uint8_t subcommand, unsigned msgno)
    {
        Bytes.resize(HEADER);
        Put16(Bytes.data(), 2, static_cast<uint16_t>(appl));
        Bytes[4] = command;
        Bytes[5] = subcommand;
        Put16(Bytes.data(), 6, static_cast<uint16_t>(msgno));
    }
    BUILDER& U8(unsigned v)
    {
        Bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BUILDER& U16(unsigned v)
    {
        U8(v & 0xFF);
        return U8((v >> 8) & 0xFF);
    }
    BUILDER& U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        return U16(v >> 16);
    }
    BUILDER& U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        return U32(static_cast<uint32_t>(v >> 32));
    }
    // A structure holding the bytes (an empty one is a single 0).
    BUILDER& Struct(void const* data, size_t len)
    {
        if (len < 0xFF) {
            U8(static_cast<unsigned>(len));
        } else {
            U8(0xFF);
            U16(static_cast<unsigned>(len));
        }
        auto const* p = static_cast<uint8_t const*>(data);
        Bytes.insert(Bytes.end(), p, p + len);
        return *this;
    }
    BUILDER& Struct(std::string const& s) { return Struct(s.data(), s.size()); }
    BUILDER& Empty() { return U8(0); }
    std::vector<uint8_t> Finish()
    {
        Put16(Bytes.data(), 0, static_cast<uint16_t>(Bytes.size()));
        return std::move(Bytes);
    }

private:
    std::vector<uint8_t> Bytes;
};

// Reads the parameters of one message in order; every read past the
// message's end fails (and keeps failing), never reads beyond it.
class READER {
public:
    READER(uint8_t const* m, size_t len, size_t at = HEADER) : M(m), Len(len), Pos(at) {}
    bool Ok() const { return Good; }
    size_t At() const { return Pos; }
    bool Skip(size_t n)
    {
        if (!Good || n > Len - std::min(Pos, Len)) {
            Good = false;
            return false;
        }
        Pos += n;
        return true;
    }
    uint8_t U8()
    {
        size_t const at = Pos;
        return Skip(1) ? M[at] : 0;
    }
    uint16_t U16()
    {
        size_t const at = Pos;
        return Skip(2) ? Get16(M, at) : 0;
    }
    uint32_t U32()
    {
        size_t const at = Pos;
        return Skip(4) ? Get32(M, at) : 0;
    }
    uint64_t U64()
    {
        size_t const at = Pos;
        return Skip(8) ? Get64(M, at) : 0;
    }
    // A structure's contents (empty when it is empty or the message ends).
    std::string Struct()
    {
        size_t n = U8();
        if (n == 0xFF)
            n = U16();
        size_t const at = Pos;
        if (!Skip(n))
            return std::string();
        return std::string(reinterpret_cast<char const*>(M + at), n);
    }

private:
    uint8_t const* M;
    size_t Len;
    size_t Pos;
    bool Good = true;
};

} // namespace capimsg
