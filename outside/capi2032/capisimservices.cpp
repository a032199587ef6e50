// The simulator's supplementary services (FACILITY_REQ selector 3): the
// services supported, and the network's answers to hold, retrieve,
// suspend, resume, explicit call transfer, forwarding and interrogation
// as the tests script them, with what suspend, resume and transfer do to
// the calls.
#include "outside/capi2032/capisim.h"

#include "outside/capi2032/capimsg.h"
#include "outside/capi2032/capisimparts.h"

#include <functional>

namespace capisim {

using namespace capimsg;

void SIMULATOR::OnFacilityReq(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const address = r.U32();
    uint16_t const selector = r.U16();
    std::string const parameter = r.Struct();
    BYTES p;
    if (selector == 3 && parameter.size() >= 2 && Get16(reinterpret_cast<uint8_t const*>(parameter.data()), 0) == 0) {
        // Supplementary services, function 0: the services supported.
        Append16(p, 0);
        Append16(p, 3);
        BYTES inner;
        Append16(inner, 0);                    // supplementary service info
        Append32(inner, Set.SupplementaryServices);
        BYTES param;
        Append16(param, 0);                    // function
        AppendStruct(param, inner);
        AppendStruct(p, param);
    } else if (selector == 3 && parameter.size() >= 2) {
        unsigned const function = Get16(reinterpret_cast<uint8_t const*>(parameter.data()), 0);
        if (function >= 2 && function <= 12 && function != 7 && function != 8)
            return OnSupplementaryService(a, msg, address, function);
        Append16(p, 0x300B);
        Append16(p, selector);
        p.push_back(0);
    } else {
        Append16(p, 0x300B); // facility not supported
        Append16(p, selector);
        p.push_back(0);
    }
    Send(a.Id, FACILITY, CONF, MsgNo(msg), address, p);
}

// A supplementary service: the confirmation, then (unless scripted
// otherwise) the network's indication; hold ends the holder's B3
// connection (the other end keeps its own, its data waits), retrieve lets
// the holder connect B3 again.
void SIMULATOR::OnSupplementaryService(APPL& a, uint8_t const* msg, uint32_t address, unsigned function)
{
    std::string script = "ok";
    if (auto it = Set.Facility.find(function); it != Set.Facility.end())
        script = it->second;
    std::string const verb = script.substr(0, script.find(' '));
    std::string const rest = script.size() > verb.size() ? script.substr(verb.size() + 1) : std::string();
    unsigned const value = static_cast<unsigned>(strtoul(rest.c_str(), nullptr, 16));

    BYTES conf;
    Append16(conf, verb == "refuse" ? value : 0);
    Append16(conf, 3);
    BYTES confParam, confInner;
    Append16(confParam, static_cast<uint16_t>(function));
    Append16(confInner, 0);
    AppendStruct(confParam, confInner);
    AppendStruct(conf, confParam);
    Send(a.Id, FACILITY, CONF, MsgNo(msg), address, conf);
    if (verb == "refuse" || verb == "silent")
        return;

    // The indication: function, then reason (and what the function answers).
    uint32_t indAddress = address;
    SIDE* side = (function == 2 || function == 4) ? SideOfNcci(address) : nullptr;
    if (side)
        indAddress = side->Plci;
    unsigned reason = verb == "reason" ? value : 0;
    std::function<void()> effect; // what the network does once it told
    if (verb == "ok" && (function == 4 || function == 5 || function == 6)) {
        READER r(msg, Length(msg));
        r.U32();
        r.U16();
        std::string const parameter = r.Struct();
        std::string const identity = parameter.size() > 2 ? parameter.substr(2) : std::string();
        if (function == 4)
            effect = Suspend(a, side, identity, reason);
        else if (function == 5)
            effect = Resume(a, address, identity, indAddress, reason);
        else
            effect = Transfer(a, address, reason);
    }
    BYTES inner;
    Append16(inner, reason);
    if (verb == "numbers" || verb == "params") {
        Append32(inner, 0); // handle
        BYTES list;
        auto number = [](BYTES& out, std::string const& digits) {
            out.push_back(static_cast<uint8_t>(3 + digits.size()));
            out.push_back(0);
            out.push_back(0);
            out.push_back(0);
            out.insert(out.end(), digits.begin(), digits.end());
        };
        std::vector<std::string> parts(1);
        for (char c : rest) {
            if (c == '|')
                parts.emplace_back();
            else
                parts.back() += c;
        }
        if (verb == "numbers") {
            for (std::string const& n : parts)
                number(list, n);
        } else {
            BYTES record;
            Append32(record, 0); // handle
            Append16(record, 0); // procedure
            Append16(record, 0); // basic service
            number(record, parts[0]);
            number(record, parts.size() > 1 ? parts[1] : std::string());
            AppendStruct(list, record);
        }
        AppendStruct(inner, list);
    }
    BYTES ind;
    Append16(ind, 3);
    BYTES indParam;
    Append16(indParam, static_cast<uint16_t>(function));
    AppendStruct(indParam, inner);
    AppendStruct(ind, indParam);
    Send(a.Id, FACILITY, IND, NextMsgNo(a), indAddress, ind);
    if (verb != "ok")
        return;
    if (function == 2 && side && side->Appl == a.Id)
        ClearB3(*side, 0);
    if (effect)
        effect();
}

// Suspend: the call is parked under its identity, the PLCI goes with a
// DISCONNECT_IND; the other end stays, its data waits.
std::function<void()> SIMULATOR::Suspend(APPL& a, SIDE* side, std::string const& identity, unsigned& reason)
{
    CALL* call = side && side->Appl == a.Id ? CallOf(*side) : nullptr;
    if (!call || !call->Active) {
        reason = 0x34D1; // invalid call reference
        return nullptr;
    }
    if (Parked.count(identity)) {
        reason = 0x34D4; // call identity in use
        return nullptr;
    }
    Parked[identity] = PARKED{call->Id, side->Plci};
    uint32_t const plci = side->Plci;
    return [this, plci] {
        if (SIDE* s = FindSide(plci))
            Disconnect(*s, 0);
    };
}

// Resume: the parked call of that identity comes back on the controller
// with a new PLCI (the indication's address); the application connects B3.
std::function<void()> SIMULATOR::Resume(APPL& a, uint32_t controller, std::string const& identity,
                                        uint32_t& indAddress, unsigned& reason)
{
    int const line = static_cast<int>(controller & 0x7F);
    auto parked = Parked.find(identity);
    auto call = parked == Parked.end() ? Calls.end() : Calls.find(parked->second.Call);
    if (call == Calls.end() || call->second->Ended || line < 1 || line > Set.Controllers) {
        reason = 0x34D3; // call identity does not exist
        return nullptr;
    }
    if (FreeBChannels(line) <= 0) {
        reason = 0x34A2; // no circuit/channel available
        return nullptr;
    }
    CALL& c = *call->second;
    uint32_t const old = parked->second.Plci;
    Parked.erase(parked);
    SIDE& side = NewSide(c, a.Id, line);
    side.State = SIDE::ACTIVE;
    side.HoldsChannel = true;
    ++ChannelsUsed[line];
    if (c.Caller == old)
        c.Caller = side.Plci;
    else
        c.Callee = side.Plci;
    indAddress = side.Plci;
    return nullptr;
}

// Explicit call transfer, asked on the held call's PLCI: the other end of
// that call and the other end of the user's newest other call on the same
// line are joined; both of the user's calls end with DISCONNECT_IND.
std::function<void()> SIMULATOR::Transfer(APPL& a, uint32_t plci, unsigned& reason)
{
    SIDE* held = FindSide(plci);
    CALL* first = held && held->Appl == a.Id ? CallOf(*held) : nullptr;
    SIDE* x = first && first->Active ? Other(*held) : nullptr;
    CALL* second = nullptr;
    SIDE *user = nullptr, *y = nullptr;
    for (auto it = Calls.rbegin(); x && it != Calls.rend() && !second; ++it) {
        CALL& c = *it->second;
        if (c.Id == first->Id || !c.Active || c.Ended)
            continue;
        for (uint32_t end : {c.Caller, c.Callee}) {
            SIDE* s = FindSide(end);
            if (s && s->Appl && s->Controller == held->Controller && s->State == SIDE::ACTIVE) {
                user = s;
                y = Other(*s);
                second = y ? &c : nullptr;
                break;
            }
        }
    }
    if (!second) {
        reason = 0x34D1; // invalid call reference
        return nullptr;
    }
    uint32_t const heldPlci = held->Plci, userPlci = user->Plci, xPlci = x->Plci, yPlci = y->Plci;
    int const firstId = first->Id, secondId = second->Id;
    return [this, heldPlci, userPlci, xPlci, yPlci, firstId, secondId] {
        CALL* joined = Calls.count(firstId) ? Calls[firstId].get() : nullptr;
        CALL* gone = Calls.count(secondId) ? Calls[secondId].get() : nullptr;
        SIDE *held = FindSide(heldPlci), *user = FindSide(userPlci), *x = FindSide(xPlci), *y = FindSide(yPlci);
        if (!joined || !gone || !held || !user || !x || !y)
            return;
        // The far ends in the first call, the user's two ends in the second.
        (joined->Caller == heldPlci ? joined->Caller : joined->Callee) = yPlci;
        (gone->Caller == yPlci ? gone->Caller : gone->Callee) = heldPlci;
        y->Call = joined->Id;
        held->Call = gone->Id;
        gone->Ended = true;
        Disconnect(*held, 0);
        Disconnect(*user, 0);
        for (SIDE* s : {x, y}) {
            if (!s->Appl)
                s->B3State = SIDE::B3_ACTIVE;
            else if (s->B3State == SIDE::B3_NONE)
                OfferB3(*s);
        }
        Pump(*x);
        Pump(*y);
    };
}

} // namespace capisim
