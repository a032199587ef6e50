// Names of the CAPI 2.0 messages.
#include "outside/capi2032/capimsg.h"

#include <cstdio>

namespace capimsg {

std::string CommandName(uint16_t command)
{
    static struct {
        uint8_t Command;
        char const* Name;
    } const names[] = {
        {ALERT, "ALERT"},
        {CONNECT, "CONNECT"},
        {CONNECT_ACTIVE, "CONNECT_ACTIVE"},
        {DISCONNECT, "DISCONNECT"},
        {LISTEN, "LISTEN"},
        {INFO, "INFO"},
        {SELECT_B_PROTOCOL, "SELECT_B_PROTOCOL"},
        {FACILITY, "FACILITY"},
        {CONNECT_B3, "CONNECT_B3"},
        {CONNECT_B3_ACTIVE, "CONNECT_B3_ACTIVE"},
        {DISCONNECT_B3, "DISCONNECT_B3"},
        {DATA_B3, "DATA_B3"},
        {RESET_B3, "RESET_B3"},
        {CONNECT_B3_T90_ACTIVE, "CONNECT_B3_T90_ACTIVE"},
        {MANUFACTURER, "MANUFACTURER"},
    };
    static char const* const subs[] = {"_REQ", "_CONF", "_IND", "_RESP"};
    // The high byte is the command and the low byte the subcommand, as Command() packs bytes 4 and
    // 5. For example, 0x0282 gives CONNECT and IND, so the name is CONNECT_IND.
    uint8_t const cmd = static_cast<uint8_t>(command >> 8), sub = static_cast<uint8_t>(command);
    for (auto const& n : names) {
        // A known command with a subcommand outside 0x80..0x83 falls through to the hex form
        // rather than indexing subs out of range.
        if (n.Command == cmd && sub >= REQ && sub <= RESP)
            return std::string(n.Name) + subs[sub - REQ];
    }
    char text[16];
    // "0x" and four hex digits plus the terminator fit in the 16 bytes.
    snprintf(text, sizeof text, "0x%04x", command);
    return text;
}

} // namespace capimsg
