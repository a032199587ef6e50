#include "velmot/channels/isdndss1.h"

#include "velmot/core/logit.h"

#include <cstring>
#include <new>

DSS1::DSS1(char const* packet, int len)
{
    if (!packet || len < 0)
        len = 0;
    if (len < 4)
        LOGIT("DSS1::DSS1 a message of %d bytes has no call reference and no type\n", len);
    if (len > 0) {
        D3Packet.reset(new (std::nothrow) unsigned char[static_cast<size_t>(len)]);
        if (!D3Packet) {
            LOGIT("DSS1::DSS1 no memory for %d bytes\n", len);
            return;
        }
        memcpy(D3Packet.get(), packet, static_cast<size_t>(len));
        Length = len;
    }
}

DSS1::~DSS1() = default;

int DSS1::GetCallReference() const
{
    return Length >= 4 ? D3Packet[2] & 0x7F : 0;
}

int DSS1::GetFunctionCode() const
{
    return Length >= 4 ? D3Packet[3] : 0;
}

short DSS1::GetCause() const
{
    if (Length < 8 || D3Packet[4] != 0x08 || D3Packet[5] != 2)
        return 0;
    return static_cast<short>(static_cast<uint16_t>(D3Packet[6] | (D3Packet[7] << 8)));
}
