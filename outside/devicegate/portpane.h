// The options pane the network devices share: "EDIT" 1 the port (empty:
// the standard one) and "EDIT" 2 one more text of the device's own (the
// terminal type Telnet offers, the file SSH reads its configuration from).
// What is typed is kept as typed; the values go back as "[id]port|text".
#pragma once

#include "plugins/sdk/subsysoptsdialog.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace portpane {

inline constexpr CONTROLID kPortField{plat::FourCC("EDIT"), 1};
inline constexpr CONTROLID kSecondField{plat::FourCC("EDIT"), 2};

// The parameter text without its "[id]" prefix.
inline std::string Body(char const* parm)
{
    std::string text = parm ? std::string(parm, strnlen(parm, 1024)) : std::string();
    size_t const close = text.find(']');
    if (!text.empty() && text[0] == '[' && close != std::string::npos)
        text.erase(0, close + 1);
    return text;
}

inline void Fill(QORSUBSYSOPTSDIALOG& pane, int port, std::string const& second)
{
    pane.SetControlText(kPortField, port > 0 ? std::to_string(port).c_str() : "");
    pane.SetControlText(kSecondField, second.c_str());
}

// The pane's values as device id id's parameter text into buf (max bytes).
inline int Read(QORSUBSYSOPTSDIALOG& pane, int id, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    std::string port = pane.GetControlText(kPortField).Buf();
    while (!port.empty() && port.back() == ' ')
        port.pop_back();
    std::string const second = pane.GetControlText(kSecondField).Buf();
    std::string const text = port + (second.empty() ? "" : "|" + second);
    snprintf(buf, static_cast<size_t>(max), "[%d]%s", id, text.c_str());
    return 1;
}

} // namespace portpane
