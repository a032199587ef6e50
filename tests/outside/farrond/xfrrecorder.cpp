// A transfer test bundle that stands where the IND$FILE protocol (id 6)
// stands and records the custom events the 3270 emulation sends it. Entry
// points xfr_Intro and xfr_Initialize, so it can be laid out as
// "kalment.so". Steered by custom events the test sends through the
// session's transfer layer:
//   "LOG"                  answer: the events since the last "LOG", one a
//                          line: the text, and after a blank the data in
//                          hex when there was any
//   "HANDLE <0|1>"         what the emulation's events answer (at first 1)
//   "REPLY <hex>"          answer every "ft_dft_data" at once, while the
//                          emulation is still in its call, the way the
//                          transfer does: "set_aid(136)", then the record
//                          with "tln_WriteData" ("" stops it)
//   "EMU <event>"          the event sent to the emulation through this
//                          bundle's host services; answer "<rc> <hex of the
//                          answer buffer, up to its first NUL or 1024>"
//   "EMUDATA <hex> <event>" the same with data
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/qorsubsystem.h"
#include "plugins/sdk/subsysapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::string Hex(unsigned char const* data, size_t n)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string FromHex(std::string const& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// The length an event's text names after its prefix ("ft_dft_data(userdata, 12)").
long Count(char const* text, char const* prefix)
{
    size_t const n = strlen(prefix);
    return strncmp(text, prefix, n) == 0 ? strtol(text + n, nullptr, 10) : -1;
}

class RECORDER final : public QORTRANSFER {
public:
    explicit RECORDER(SUBSYSINITDATA const& init) : QORTRANSFER(init) {}
    int SetParm(char const*) override { return 0; }
    char* QueryParm(char* buf, int max) override
    {
        snprintf(buf, static_cast<size_t>(max), "[6]");
        return buf;
    }
    char* QueryStdParm(char* buf) override
    {
        snprintf(buf, 128, "[6]");
        return buf;
    }
    char* QueryStatus(char* buf) override
    {
        snprintf(buf, 256, "recorder");
        return buf;
    }
    int Upload(char const*, int, char const**, signed char) override { return 1; }
    int Download(char const*, int, char const**, signed char) override { return 1; }
    int OnEndTransfer() override { return 0; }
    int NoSuppressScreenOutput() override { return 1; }

    int HandleCustomEvent(char const* text, char* answer, int size, void* data) override
    {
        std::string const t = text ? text : "";
        auto reply = [&](std::string const& s) {
            if (answer && size > 0)
                snprintf(answer, static_cast<size_t>(size), "%s", s.c_str());
            return 1;
        };
        if (t == "LOG") {
            std::string log;
            {
                std::lock_guard<std::mutex> guard(Lock);
                log.swap(Log);
            }
            return reply(log);
        }
        if (t.rfind("HANDLE ", 0) == 0) {
            Handle = atoi(t.c_str() + 7);
            return reply("OK");
        }
        if (t.rfind("REPLY", 0) == 0) {
            ReplyRecord = t.size() > 6 ? FromHex(t.substr(6)) : std::string();
            return reply("OK");
        }
        if (t.rfind("EMU ", 0) == 0 || t.rfind("EMUDATA ", 0) == 0) {
            std::string event = t.substr(t.find(' ') + 1), bytes;
            if (t.rfind("EMUDATA ", 0) == 0) {
                size_t const blank = event.find(' ');
                bytes = FromHex(event.substr(0, blank));
                event = blank == std::string::npos ? std::string() : event.substr(blank + 1);
            }
            char buf[1025] = {};
            EMULATIONAPI* emu = Public ? Public->Emulation : nullptr;
            int const rc = emu ? emu->HandleCustomEvent(event.c_str(), buf, 1024, bytes.empty() ? nullptr : bytes.data())
                               : -1;
            size_t n = 0;
            // The tables are binary: all of the buffer for them.
            if (event == "get_ebc2unicode()")
                n = 1024;
            else if (event == "get_ansi2ebc()")
                n = 256;
            else
                n = strlen(buf);
            return reply(std::to_string(rc) + " " + Hex(reinterpret_cast<unsigned char*>(buf), n));
        }
        // The emulation's events.
        long const n = Count(text, "ft_dft_data(userdata, ");
        {
            std::lock_guard<std::mutex> guard(Lock);
            Log += t;
            if (n > 0 && data)
                Log += " " + Hex(static_cast<unsigned char const*>(data), static_cast<size_t>(n));
            Log += "\n";
        }
        if (n > 0 && Handle && !ReplyRecord.empty() && Public && Public->Emulation) {
            char aid[32] = {};
            Public->Emulation->HandleCustomEvent("set_aid(136)", aid, sizeof aid, nullptr);
            char event[64];
            snprintf(event, sizeof event, "tln_WriteData(userdata, %zu)", ReplyRecord.size());
            Public->Emulation->HandleCustomEvent(event, nullptr, 0, ReplyRecord.data());
        }
        return Handle;
    }

private:
    std::mutex Lock;
    std::string Log;
    int Handle = 1;
    std::string ReplyRecord;
};

} // namespace

QOR_PLUGIN_ENTRY int xfr_Intro(int version, char* names, int* ids)
{
    if ((version & 0xFFFF) != SS_INTERFACEVERSION || !names || !ids)
        return 0;
    static char const text[] = "Ind$File\0";
    memcpy(names, text, sizeof text);
    ids[0] = 6;
    return 1;
}

QOR_PLUGIN_ENTRY QORSUBSYSTEM* xfr_Initialize(SUBSYSINITDATA const& init, int sub)
{
    return sub == 0 ? new RECORDER(init) : nullptr;
}
