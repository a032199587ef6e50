// The ISDN channel's supplementary services and S0-bus watch: what the
// channel learns of them (the services the controller supports, asked at
// construction) and where the facility and manufacturer messages arrive.
//
// Hold, retrieve, suspend, resume, explicit call transfer, call
// forwarding and the D-channel trace of the S0 bus are not built yet:
// SupplementaryServiceCall and ActivateS0Info answer false and send
// nothing, a FACILITY_IND is answered and logged, manufacturer messages
// are logged. The CAPI over TCP is not built yet either: TcpTransport
// answers null, and a channel asked for it stays down (0x9000).
#include "velmot/channels/isdnio.h"

#include "velmot/channels/isdnioparts.h"
#include "velmot/core/logit.h"

ISDNCAPI const* ISDNIO::TcpTransport()
{
    return nullptr;
}

bool ISDNIO::SupplementaryServiceCheck(short service)
{
    LOGIT("ISDNIO::SupplServiceCheck serv=%x requested\n", service);
    uint32_t const bits = SupplServiceBits;
    bool answer = false;
    switch (service) {
    case 2: answer = bits & 0x01; break; // hold and retrieve
    case 4: answer = bits & 0x02; break; // suspend and resume
    case 6: answer = bits & 0x04; break; // explicit call transfer
    case 9: answer = bits & 0x10; break; // call forwarding
    default: break;
    }
    LOGIT("ISDNIO::~SupplServiceCheck\n");
    return answer;
}

bool ISDNIO::SupplementaryServiceCall(short service, STRING)
{
    LOGIT("ISDNIO::SupplServiceCall serv=%x requested: not available\n", service);
    return false;
}

bool ISDNIO::ActivateS0Info(signed char on)
{
    LOGIT("ISDNIO::ActivateS0Info %d: not available\n", on);
    return false;
}

void ISDNIO::OnFacilityConf(RECEIVED const& m)
{
    uint16_t const info = m.U16(12), selector = m.U16(14), function = m.U16(17), serviceInfo = m.U16(20);
    LOGIT("ISDNIO::FACILITY_CONF received INFO=%x SEL=%x FUNC=%x SERV_INFO=%x\n", info, selector, function,
          serviceInfo);
    // Supplementary services, function 0: the services supported (the
    // low 16 bits; a message too short for them gives none).
    if (selector == 3 && function == 0 && serviceInfo == 0 && m.Len >= 24) {
        SupplServiceBits = m.U16(22);
        LOGIT("ISDNIO::SupplServiceBits received bits=%x\n", SupplServiceBits.load());
    }
}

void ISDNIO::OnFacilityInd(RECEIVED const& m)
{
    LOGIT("ISDNIO::FACILITY_IND received SELECT=%x FUNC=%x CAUSE=%x\n", m.U16(12), m.U16(15), m.U16(18));
}

void ISDNIO::OnManufacturer(RECEIVED const& m)
{
    LOGIT("ISDNIO::MANUFACTURER %04x id=%08x\n", m.Command(), m.U32(12));
}
