// The ISDN channel's supplementary services and S0-bus watch: what the
// channel learns of them (the services the controller supports, asked at
// construction) and where the facility and manufacturer messages arrive.
//
// Hold, retrieve, suspend, resume, explicit call transfer and call
// forwarding with its interrogation: each a FACILITY_REQ whose
// confirmation and indication are checked, every wait bounded (Limits);
// a refusal, a reason or silence returns false with the cause as the last
// error. The S0-bus watch: a manufacturer trace of the D channel
// (controllers whose manufacturer names "AVM"), whose received frames keep
// the table of B-channel use (STATUS_BCHANNEL, "DSS1 INFO "). TcpTransport hands out the CAPI over TCP (isdnfribo.h).
#include "velmot/channels/isdnio.h"

#include "velmot/channels/isdnfribo.h"
#include "velmot/channels/isdnioparts.h"
#include "velmot/core/logit.h"

#include "velmot/channels/isdndss1.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

ISDNCAPI const* ISDNIO::TcpTransport()
{
    static ISDNCAPI const tcp = [] {
        ISDNCAPI c;
        c.Register = &ZAVUV_REGISTER;
        c.Release = &ZAVUV_RELEASE;
        c.PutMessage = &ZAVUV_PUT_MESSAGE;
        c.GetMessage = &ZAVUV_GET_MESSAGE;
        c.GetManufacturer = &ZAVUV_GET_MANUFACTURER;
        c.GetVersion = &ZAVUV_GET_VERSION;
        c.GetSerialNumber = &ZAVUV_GET_SERIAL_NUMBER;
        c.GetProfile = &ZAVUV_GET_PROFILE;
        c.Installed = &ZAVUV_INSTALLED;
        c.WaitForSignal = &ZAVUV_WAIT_FOR_SIGNAL;
        return c;
    }();
    return &tcp;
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

bool ISDNIO::SupplementaryServiceCall(short service, STRING argument)
{
    std::lock_guard<std::mutex> guard(SupplLock);
    LOGIT("ISDNIO::SupplServiceCall serv=%x requested\n", service);
    bool ok = !ServicesEnded && RunService(service, argument.Buf() ? argument.Buf() : "");
    if (ServicesEnded) {
        // Whatever the waits ended with: the service did not run its course.
        SetError(ISDNERR_FAILED);
        ok = false;
    }
    LOGIT("ISDNIO::~SupplServiceCall\n");
    return ok;
}

void ISDNIO::EndServices()
{
    LOGIT("ISDNIO::EndServices\n");
    ServicesEnded = true;
    // Every wait a service may be in returns; each service looks at the
    // flag when it does.
    for (EVENTSEM* e : {&semFacilityConfThere, &semFacilityIndThere, &semDisconnectB3Ind, &semConnectThere,
                        &semDisconnectInd})
        e->Post();
    std::lock_guard<std::mutex> guard(HelperLock);
    if (ServiceHelper)
        ServiceHelper->DropAccept();
}

namespace {

constexpr uint32_t kS0TraceId = 0x214D5641; // the D-channel trace of the S0 bus

// The call identity of a suspend or resume: two characters give
// second * 256 + first, one its code, anything else 0.
int CallIdentity(std::string const& text)
{
    auto const* b = reinterpret_cast<unsigned char const*>(text.data());
    if (text.size() == 2)
        return b[1] * 256 + b[0];
    if (text.size() == 1)
        return b[0];
    return 0;
}

std::vector<std::string> Tokens(std::string const& text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '|')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

bool KnownProcedure(std::string const& word)
{
    return word == "UNCONDITIONAL" || word == "BUSY" || word == "NOREPLY";
}

// The digits of a party-number element (length byte, three octets,
// digits) at off in s; off moves past it. False when it does not fit.
bool PartyDigits(ISDNIO::RECEIVED::STRUCT const& s, size_t& off, std::string& digits)
{
    if (off >= s.Present)
        return false;
    size_t const n = s.At(off);
    if (n < 3 || off + 1 + n > s.Present)
        return false;
    digits = std::string(reinterpret_cast<char const*>(s.Data) + off + 4, n - 3);
    off += 1 + n;
    return true;
}

} // namespace

bool ISDNIO::Facility(int address, short function, int value, char const* text, bool waitInd)
{
    semFacilityConfThere.Reset();
    FacilityConfFunction = -1;
    FacilityIndFunction = -1;
    if (unsigned const rc = FacilityReq(address, function, value, text)) {
        SetError(static_cast<int>(rc));
        return false;
    }
    // The controller's confirmation: its info says whether it took it.
    long long const until = NowMs() + Limits.ControllerMs;
    while (FacilityConfFunction != function) {
        long long const left = until - NowMs();
        if (left <= 0 || Dead() || ServicesEnded) {
            LOGIT("ISDNIO::Facility %d not confirmed\n", function);
            SetError(ISDNERR_NOANSWER);
            return false;
        }
        semFacilityConfThere.Wait(static_cast<int>(std::min<long long>(left, 200)));
        semFacilityConfThere.Reset();
    }
    if (int const info = FacilityConfInfo) {
        LOGIT("ISDNIO::Facility %d refused info=%x\n", function, info);
        SetError(info);
        return false;
    }
    if (!waitInd || ServicesEnded)
        return !ServicesEnded;
    // The network's indication, with its reason.
    if (!Wait(semFacilityIndThere, Limits.ServiceMs) || FacilityIndFunction != function) {
        LOGIT("ISDNIO::Facility %d without its indication\n", function);
        SetError(Dead() ? 0x1109 : ISDNERR_NOANSWER);
        return false;
    }
    if (int const reason = FacilityIndReason) {
        LOGIT("ISDNIO::Facility %d failed reason=%x\n", function, reason);
        SetError(reason);
        return false;
    }
    return true;
}

bool ISDNIO::RunService(short service, std::string const& argument)
{
    switch (service) {
    case 2: { // hold
        int const ncci = dNCCI;
        if (ncci == -1) {
            SetError(ISDNERR_FAILED);
            return false;
        }
        semDisconnectB3Ind.Reset();
        semFacilityIndThere.Reset();
        boolHoldPending = true;
        bool ok = Facility(ncci, 2, 0, "", true);
        LOGIT("ISDNIO::Hold after semFacility wait\n");
        if (ok && !Wait(semDisconnectB3Ind, Limits.ServiceMs)) {
            SetError(ISDNERR_NOANSWER);
            ok = false;
        }
        if (!ok) {
            boolHoldPending = false;
            return false;
        }
        DeleteAllDataHandles(0);
        semDataB3Conf.Post();
        return true;
    }
    case 3: { // retrieve
        int const plci = dPLCI;
        if (plci == -1) {
            SetError(ISDNERR_FAILED);
            return false;
        }
        semConnectThere.Reset();
        semFacilityIndThere.Reset();
        if (!Facility(plci, 3, 0, "", true))
            return false;
        LOGIT("ISDNIO::Retrieve after semFacility wait\n");
        Wait(semConnectThere, Limits.SetupMs);
        LOGIT("ISDNIO::Retrieve after semConnect wait\n");
        if (!boolB3Connected) {
            SetError(ISDNERR_NOANSWER);
            return false;
        }
        return true;
    }
    case 4: { // suspend
        int const ncci = dNCCI;
        if (ncci == -1) {
            SetError(ISDNERR_FAILED);
            return false;
        }
        semDisconnectInd.Reset();
        semFacilityIndThere.Reset();
        if (!Facility(ncci, 4, CallIdentity(argument), "", true))
            return false;
        LOGIT("ISDNIO::Suspend after semFacility wait\n");
        Wait(semDisconnectInd, 4000);
        LOGIT("ISDNIO::Suspend after semConnect wait\n");
        return true;
    }
    case 5: { // resume: only without a call
        if (dPLCI != -1 || dNCCI != -1) {
            LOGIT("ISDNIO::Resume during a call\n");
            SetError(ISDNERR_FAILED);
            return false;
        }
        DeleteAllDataHandles(0);
        semDataB3Conf.Post();
        semConnectThere.Reset();
        semFacilityIndThere.Reset();
        if (!Facility(Controller, 5, CallIdentity(argument), "", true))
            return false;
        LOGIT("ISDNIO::Resume after semFacility wait\n");
        Wait(semConnectThere, Limits.SetupMs);
        LOGIT("ISDNIO::Resume after semConnect wait\n");
        if (!boolB3Connected) {
            SetError(ISDNERR_NOANSWER);
            return false;
        }
        return true;
    }
    case 6: { // explicit call transfer to the number
        if (argument.empty()) {
            LOGIT("ISDNIO::Transfer without a number\n");
            SetError(ISDNERR_FAILED);
            return false;
        }
        if (!RunService(2, ""))
            return false;
        // The second call goes through this channel's controller and
        // transport.
        STRING parm;
        parm.Format("%d%s 5", Controller, Tcp ? "F" : "");
        auto second = std::make_unique<ISDNIO>("", CallType.Buf(), parm.Buf());
        second->Limits = Limits;
        {
            std::lock_guard<std::mutex> guard(HelperLock);
            ServiceHelper = second.get();
        }
        bool ok = !ServicesEnded && second->IsUpAndRunning() && second->MakeCall(argument.c_str()) &&
                  second->boolB3Connected;
        {
            std::lock_guard<std::mutex> guard(HelperLock);
            ServiceHelper = nullptr;
        }
        if (!ok) {
            SetError(atoi(second->GetInfo("LASTERROR").Buf()));
            if (LastError == 0)
                SetError(ISDNERR_FAILED);
            return false;
        }
        second->semDisconnectInd.Reset();
        second->semDisconnectB3Ind.Reset();
        semDisconnectInd.Reset();
        second->boolHoldPending = true;
        if (int const ncci = second->dNCCI; ncci != -1)
            second->DisconnectB3Req(ncci);
        second->Wait(second->semDisconnectB3Ind, Limits.DisconnectMs);
        semFacilityIndThere.Reset();
        int const plci = dPLCI;
        ok = Facility(plci, 6, plci, "", true);
        LOGIT("ISDNIO::Forward after semFacility wait\n");
        if (ok) {
            Wait(semDisconnectInd, 2000);
            second->Wait(second->semDisconnectInd, 2000);
            LOGIT("ISDNIO::Forward after semConnect wait\n");
        }
        return ok;
    }
    case 9:    // call forwarding: procedure|served|to|service
    case 10: { // its end: procedure|served|service
        std::vector<std::string> const t = Tokens(argument);
        size_t const want = service == 9 ? 4 : 3;
        bool ok = t.size() == want && KnownProcedure(t[0]) && t[1].size() <= 31 &&
                  (service == 10 || t[2].size() <= 31);
        if (!ok) {
            LOGIT("ISDNIO::CF refused: \"%s\"\n", argument.c_str());
            SetError(ISDNERR_FAILED);
            return false;
        }
        semFacilityIndThere.Reset();
        ok = Facility(Controller, service, 0, argument.c_str(), false);
        LOGIT(service == 9 ? "ISDNIO::CFActivate after semFacility wait\n"
                           : "ISDNIO::CFDeactivate after semFacility wait\n");
        return ok;
    }
    case 11:
    case 12: {
        {
            std::lock_guard<std::mutex> guard(StateLock);
            if (service == 11)
                InterrogateParams = "<ERROR>";
            else
                szInterrogateNumbersResult = "<ERROR>|<ERROR>";
        }
        if (service == 11) {
            std::vector<std::string> const t = Tokens(argument);
            if (t.size() != 3 || !KnownProcedure(t[0]) || t[1].size() > 31) {
                LOGIT("ISDNIO::CFInterrogate refused: \"%s\"\n", argument.c_str());
                SetError(ISDNERR_FAILED);
                return false;
            }
        }
        semFacilityIndThere.Reset();
        bool const ok = Facility(Controller, service, 0, argument.c_str(), true);
        LOGIT("ISDNIO::CFInterrogateNumbers after semFacility wait\n");
        return ok;
    }
    default:
        SetError(ISDNERR_FAILED);
        return false;
    }
}

bool ISDNIO::ActivateS0Info(signed char on)
{
    LOGIT("ISDNIO::ActivateS0Info\n");
    if (!GetInfo("CARDMANUFACTURER").Find("AVM"))
        return false;
    if (unsigned const rc = ManufacturerReq(Controller, static_cast<int>(kS0TraceId), on ? 3200 : 0)) {
        SetError(static_cast<int>(rc));
        return false;
    }
    boolS0Info = on != 0;
    return true;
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
    if (selector == 3) {
        // A refusal may come without the parameter: the info decides, then
        // the supplementary service info.
        FacilityConfInfo = info ? info : (m.Len >= 22 ? serviceInfo : 0);
        FacilityConfFunction = m.Len >= 19 ? function : -2;
    }
}

void ISDNIO::OnFacilityInd(RECEIVED const& m)
{
    uint16_t const selector = m.U16(12), function = m.U16(15), reason = m.U16(18);
    LOGIT("ISDNIO::FACILITY_IND received SELECT=%x FUNC=%x CAUSE=%x\n", selector, function, reason);
    if (selector != 3)
        return;
    switch (function) {
    case 5: // resume: the call's new PLCI
        if (reason == 0) {
            int const plci = static_cast<int>(m.U32(8) & 0xFFFF);
            dPLCI = plci;
            LOGIT("ISDNIO::New PLCI received %x\n", plci);
            ConnectB3Req(plci);
        }
        break;
    case 3: // retrieve
        if (reason == 0) {
            if (int const plci = dPLCI; plci != -1)
                ConnectB3Req(plci);
        }
        break;
    case 0x8008:
        boolRedirected = true;
        LOGIT("ISDNIO::Diverted Call detected by FACILITY_IND\n");
        break;
    case 12: { // interrogate numbers: the party numbers of the answer list
        std::string result = "<ERROR>|<ERROR>";
        RECEIVED::STRUCT const parameter = m.Struct(17);
        if (reason == 0 && parameter.Length >= 7) {
            RECEIVED::STRUCT const list = m.Struct(24);
            std::string joined;
            size_t off = 0;
            std::string digits;
            while (PartyDigits(list, off, digits))
                joined += digits + "|";
            while (!joined.empty() && joined.back() == '|')
                joined.pop_back();
            while (!joined.empty() && joined.front() == '|')
                joined.erase(0, 1);
            result = joined;
        }
        LOGIT("ISDNIO::FACILITY_IND szInterrogateNumbersResult=%s\n", result.c_str());
        std::lock_guard<std::mutex> guard(StateLock);
        szInterrogateNumbersResult = result.c_str();
        break;
    }
    case 11: { // interrogate parameters: served user and forwarded-to of the first record
        std::string result = "<ERROR>";
        if (reason == 0) {
            result.clear();
            RECEIVED::STRUCT const list = m.Struct(24);
            if (list.Present > 0) {
                // Record: its length, handle (4), procedure (2), basic service (2), two numbers.
                size_t const recordLength = list.At(0);
                size_t off = 1 + 4 + 2 + 2;
                std::string served, to;
                if (recordLength + 1 <= list.Present && PartyDigits(list, off, served) &&
                    PartyDigits(list, off, to))
                    result = served + "|" + to;
            }
        }
        std::lock_guard<std::mutex> guard(StateLock);
        InterrogateParams = result.c_str();
        break;
    }
    default:
        break;
    }
    FacilityIndReason = reason;
    FacilityIndFunction = function;
}

void ISDNIO::OnManufacturer(RECEIVED const& m)
{
    uint32_t const id = m.U32(12);
    LOGIT("ISDNIO::MANUFACTURER %04x id=%08x\n", m.Command(), id);
    if (id != kS0TraceId)
        return;
    if (m.Command() == 0xFF81) { // the trace switched: a fresh table
        for (auto& b : bChannel)
            b = 0;
        S0Calls.clear();
        return;
    }
    if (m.Command() != 0xFF82)
        return;
    // The element at 24: a 16-bit code, then the D-channel frame.
    RECEIVED::STRUCT const element = m.Struct(24);
    if (element.Present < 2)
        return;
    uint16_t const code = static_cast<uint16_t>(element.At(0) | (element.At(1) << 8));
    if (code >= 0x800) {
        LOGIT("ISDNIO::MANU_IND d2-trace sent data detected\n");
        return;
    }
    if (code < 0x400)
        return;
    OnTraceFrame(element.Data + 2, element.Present - 2);
}

// One received D-channel frame of the S0 bus: the B-channel table follows
// its calls' set-up, connection and clearing.
void ISDNIO::OnTraceFrame(uint8_t const* frame, size_t len)
{
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02x ", frame[i]);
        hex += b;
    }
    LOGIT("ISDNIO::DSS1 %s\n", hex.c_str());
    // The layer-3 start: 0x08 0x01.
    size_t at = 0;
    while (at + 3 < len && !(frame[at] == 0x08 && frame[at + 1] == 0x01))
        ++at;
    if (at + 3 >= len || len - at < 4)
        return;
    DSS1 const l3(reinterpret_cast<char const*>(frame + at), static_cast<int>(len - at));
    unsigned const tei = len > 1 ? frame[1] : 0;
    unsigned id = static_cast<unsigned>(l3.GetCallReference()) + 256 * tei;
    int const fcode = l3.GetFunctionCode();
    uint16_t const cause = static_cast<uint16_t>(l3.GetCause());
    LOGIT("ISDNIO::MANU_IND tei=%02x, lineid=%02x, uniqueid=%04x, fcode=%02x, cause=%04x\n", tei,
          l3.GetCallReference(), id, fcode, cause);
    size_t const slots = sizeof bChannel / sizeof bChannel[0];
    bool changed = false;
    if (fcode == 0x05 || fcode == 0x0D) { // SETUP, SETUP ACKNOWLEDGE
        if (S0Calls.count(id))
            return;
        size_t idx = 0;
        while (idx < slots && bChannel[idx] != 0)
            ++idx;
        if (idx >= slots) {
            LOGIT("ISDNIO::MANU_IND finally failed with invalid data -> deactivated DSS1\n");
            ActivateS0Info(0);
            CallInfo("DSS1 INFO ");
            return;
        }
        bChannel[idx] = 1;
        S0Calls[id] = static_cast<int>(idx);
        LOGIT("ISDNIO::MANU_IND uniqueid=%04x set to 1\n", id);
        changed = true;
    } else {
        // A call set up before its TEI was known: 0xFF in the high byte.
        if (!S0Calls.count(id)) {
            unsigned const early = (id & 0xFF) | 0xFF00;
            if (auto it = S0Calls.find(early); it != S0Calls.end()) {
                int const slot = it->second;
                S0Calls.erase(it);
                S0Calls[id] = slot;
                LOGIT("ISDNIO::MANU_IND internal id completed from %04x to %04x\n", early, id);
            }
        }
        auto it = S0Calls.find(id);
        if (fcode == 0x07 || fcode == 0x0F) { // CONNECT, CONNECT ACKNOWLEDGE
            if (it != S0Calls.end() && bChannel[it->second] != 2) {
                bChannel[it->second] = 2;
                LOGIT("ISDNIO::MANU_IND uniqueid=%04x set to 2\n", id);
                changed = true;
            }
        } else if (fcode == 0x45 || fcode == 0x5A || (fcode == 0x4D && !(it == S0Calls.end() && cause == 0x9A82))) {
            if (it != S0Calls.end()) {
                bChannel[it->second] = 0;
                S0Calls.erase(it);
                LOGIT("ISDNIO::MANU_IND uniqueid=%04x set to 0 and deleted\n", id);
                changed = true;
            }
        } else {
            LOGIT("ISDNIO::MANU_IND unhandled cmd, fcode=%02x\n", fcode);
        }
    }
    if (changed && boolS0Info) {
        std::string const text = std::string("DSS1 INFO ") + GetInfo("STATUS_BCHANNEL").Buf();
        LOGIT("ISDNIO::MANU_IND sent notification string '%s'\n", text.c_str());
        CallInfo(text.c_str());
    }
}
