// The simulator's network: calls from CONNECT_REQ to DISCONNECT_RESP, the
// B3 connections and the blocks on the B channel. Everything here runs
// with the simulator's lock held.
#include "outside/capi2032/capimsg.h"
#include "outside/capi2032/capisimparts.h"

#include <algorithm>

namespace capisim {

using namespace capimsg;

namespace {

// The PLCIs of the outside world's parties sit on a controller of their own.
constexpr int kNetwork = 0x7F;

// True only for CIP values 1, 4 and 16. Alerting offers the in-band progress indicator only for
// these calls, so only these calls allow early B3.
bool Speech(uint16_t cip)
{
    return cip == 1 || cip == 4 || cip == 16;
}

// The cause the caller hears for a CONNECT_RESP reject value.
unsigned RejectCause(unsigned reject)
{
    // Any value outside 3 through 8 falls to normal call clearing, including 2. OnConnectResp
    // calls this only for rejects other than 0 and 1, and it keeps only the first result per call.
    switch (reject) {
    case 3: return 0x3491; // user busy
    case 4: return 0x34AC; // requested circuit/channel not available
    case 5: return 0x349D; // facility rejected
    case 6: return 0x3486; // channel unacceptable
    case 7: return 0x34D8; // incompatible destination
    case 8: return 0x349B; // destination out of order
    default: return 0x3490; // normal call clearing
    }
}

// The part of a B protocol structure the simulator uses: the three protocol numbers and, for B3
// protocols 4 and 5, the station id and resolution bit from the B3 configuration. Every field
// stays at its default when the structure is too short.
struct BPROTOCOL {
    uint16_t B1 = 0, B2 = 0, B3 = 0;
    std::string StationId;
    bool HighResolution = false;
};

// Reads B1, B2 and B3 as 16-bit values, skips the B1 and B2 configuration structs and reads the B3
// one. A structure shorter than 6 bytes, such as an empty one, yields B1 = B2 = B3 = 0.
BPROTOCOL ParseBProtocol(std::string const& s)
{
    BPROTOCOL b;
    if (s.size() < 6)
        return b;
    auto const* p = reinterpret_cast<uint8_t const*>(s.data());
    READER r(p, s.size(), 0);
    b.B1 = r.U16();
    b.B2 = r.U16();
    b.B3 = r.U16();
    r.Struct();
    r.Struct();
    std::string const b3 = r.Struct();
    // The B3 configuration needs at least the two leading 16-bit words before the station id. Bit
    // 0 of the first word alone sets HighResolution, and the second word is skipped.
    if ((b.B3 == 4 || b.B3 == 5) && b3.size() >= 4) {
        READER c(reinterpret_cast<uint8_t const*>(b3.data()), b3.size(), 0);
        b.HighResolution = (c.U16() & 1) != 0;
        c.U16();
        b.StationId = c.Struct();
    }
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// Parts

uint32_t SIMULATOR::NewPlci(int controller)
{
    // Network parties count in slot MAX_CONTROLLERS + 1, apart from the real controllers. The
    // number cycles 1..255 because next % 255 + 1 turns 255 into 1, so it is never 0. The PLCI
    // puts the number in bits 8 to 15 and the controller in the low byte: with next at 4 on
    // controller 2 the result is 0x0502. Numbers in use are skipped, and 0 comes back after 255
    // tries.
    uint32_t& next = NextPlciNo[controller == kNetwork ? MAX_CONTROLLERS + 1 : controller];
    for (int i = 0; i < 255; ++i) {
        next = next % 255 + 1;
        uint32_t const plci = (next << 8) | static_cast<uint32_t>(controller);
        if (!Sides.count(plci))
            return plci;
    }
    return 0;
}

// One counter serves every side and cycles 1..0xFFFF, so the upper half is never zero. For
// example, PLCI 0x0502 with counter value 3 gives NCCI 0x00030502.
uint32_t SIMULATOR::NewNcci(SIDE const& side)
{
    NextNcciNo = NextNcciNo % 0xFFFF + 1;
    return side.Plci | (NextNcciNo << 16);
}

// ChannelsUsed counts both channels held by active sides and reservations made by Offer. The
// network controller, and any number outside 1..MAX_CONTROLLERS, reports 0 free.
int SIMULATOR::FreeBChannels(int controller)
{
    return controller >= 1 && controller <= MAX_CONTROLLERS ? Set.BChannels - ChannelsUsed[controller] : 0;
}

// Sides owns the new SIDE under its PLCI. The returned reference holds until ReleaseSide erases
// that entry. Appl 0 marks a party of the outside network.
SIMULATOR::SIDE& SIMULATOR::NewSide(CALL& call, unsigned appl, int controller)
{
    auto side = std::make_unique<SIDE>();
    side->Plci = NewPlci(controller);
    side->Appl = appl;
    side->Call = call.Id;
    side->Controller = controller;
    SIDE& s = *side;
    Sides[s.Plci] = std::move(side);
    return s;
}

// Only B3 protocols 4 and 5 get an NCPI. Its rate word is fixed at 14400 and is followed by the
// remote side's resolution flag, two fixed words and the remote station id. With no other side the
// flag is 0 and the id is empty.
BYTES SIMULATOR::FaxNcpi(SIDE const& side)
{
    if (side.B3 != 4 && side.B3 != 5)
        return BYTES();
    // What the far station told: its station id and resolution.
    SIDE const* remote = nullptr;
    if (CALL* call = CallOf(side)) {
        uint32_t const other = side.Plci == call->Caller ? call->Callee : call->Caller;
        remote = other ? FindSide(other) : nullptr;
    }
    BYTES ncpi;
    Append16(ncpi, 14400);
    Append16(ncpi, remote && remote->Resolution ? 1 : 0);
    Append16(ncpi, 0);
    Append16(ncpi, 1);
    AppendStruct(ncpi, remote ? remote->StationId : std::string());
    return ncpi;
}

// ---------------------------------------------------------------------------
// Setting up

void SIMULATOR::OnConnectReq(APPL& a, uint8_t const* msg)
{
    // Checks run in a fixed order: controller, then B1, B2 and B3 against the configured masks,
    // then the application's logical-connection limit. Each failure confirms with the unchanged
    // controller value and creates nothing.
    READER r(msg, Length(msg));
    uint32_t const controller = r.U32();
    uint16_t const cip = r.U16();
    std::string const called = r.Struct();
    std::string const calling = r.Struct();
    r.Struct();
    r.Struct();
    BPROTOCOL const b = ParseBProtocol(r.Struct());
    auto conf = [&](uint32_t address, unsigned info) {
        BYTES p;
        Append16(p, info);
        Send(a.Id, CONNECT, CONF, MsgNo(msg), address, p);
    };
    // Only the low 7 bits select the controller, but the CONF echoes the full 32-bit value.
    int const ctrl = static_cast<int>(controller & 0x7F);
    if (ctrl < 1 || ctrl > Set.Controllers)
        return conf(controller, 0x2002);
    // Set.B1, Set.B2 and Set.B3 are bit masks indexed by protocol number; B1 protocol 2, for
    // instance, needs bit 2 of Set.B1. Numbers above 31 cannot be tested and are refused.
    if (b.B1 > 31 || !((Set.B1 >> b.B1) & 1))
        return conf(controller, 0x3001);
    if (b.B2 > 31 || !((Set.B2 >> b.B2) & 1))
        return conf(controller, 0x3002);
    if (b.B3 > 31 || !((Set.B3 >> b.B3) & 1))
        return conf(controller, 0x3003);
    // Every side the application owns counts toward MaxLc, including incoming offers and sides
    // still disconnecting.
    unsigned own = 0;
    for (auto const& [plci, side] : Sides)
        own += side->Appl == a.Id ? 1 : 0;
    if (own >= a.MaxLc)
        return conf(controller, 0x2003);

    auto call = std::make_unique<CALL>();
    call->Id = NextCall++;
    call->Cip = cip;
    // The called party struct is a type byte followed by digits. The calling struct is a type
    // byte, a presentation byte, then digits.
    if (!called.empty()) {
        call->CalledType = static_cast<uint8_t>(called[0]);
        call->Called = called.substr(1);
    }
    if (calling.size() >= 2) {
        call->CallingType = static_cast<uint8_t>(calling[0]);
        call->Presentation = static_cast<uint8_t>(calling[1]);
        call->Calling = calling.substr(2);
    } else if (!Set.Msn[ctrl].empty()) {
        // The network names the line's first number.
        call->Calling = Set.Msn[ctrl].front();
    }
    CALL& c = *call;
    Calls[c.Id] = std::move(call);
    SIDE& side = NewSide(c, a.Id, ctrl);
    side.State = SIDE::CALLING;
    side.B1 = b.B1;
    side.B2 = b.B2;
    side.B3 = b.B3;
    side.StationId = b.StationId;
    side.Resolution = b.HighResolution;
    c.Caller = side.Plci;
    // The application receives its PLCI and the setup acknowledge before the channel check. A call
    // on a full line therefore shows CONF 0 first, followed by DISCONNECT_IND.
    conf(side.Plci, 0);
    SendInfo(side, 0x800D, BYTES()); // setup acknowledge
    if (FreeBChannels(ctrl) <= 0) {
        EndCall(c, 0x34A2, 0x3490); // no circuit/channel available
        return;
    }
    // The channel is counted before Route, so an offer back to the same line sees one channel
    // fewer.
    ++ChannelsUsed[ctrl];
    side.HoldsChannel = true;
    Route(c);
}

// A called number found in Set.Far is played by a network side, which behaves according to its
// Kind. Any other number is offered to local lines. The timer lambdas capture the call id rather
// than the CALL, because the call may be erased before they run.
void SIMULATOR::Route(CALL& call)
{
    int const id = call.Id;
    auto far = Set.Far.find(call.Called);
    if (far != Set.Far.end()) {
        SIDE& f = NewSide(call, 0, kNetwork);
        f.Far = far->second;
        f.State = SIDE::ALERTED;
        call.Offered.push_back(f.Plci);
        // BUSY and CAUSE end the call at once. SILENT returns without a no-answer timer, so the
        // call rings until the caller clears it. ALERT breaks out to the no-answer timer. ANSWER
        // schedules FarAnswer after DelayMs and sets no no-answer timer.
        switch (f.Far.Kind) {
        case FARPARTY::BUSY:
            EndCall(call, 0x3491, 0x3490);
            return;
        case FARPARTY::CAUSE:
            EndCall(call, f.Far.Cause, 0x3490);
            return;
        case FARPARTY::SILENT:
            return;
        case FARPARTY::ALERT:
            Alerting(call, f.Far.InBand);
            break;
        case FARPARTY::ANSWER:
            Alerting(call, f.Far.InBand);
            At(CLOCK::now() + std::chrono::milliseconds(f.Far.DelayMs), [this, id] { FarAnswer(id); });
            return;
        }
    } else {
        // The lines that own the number; else those that take any number.
        std::vector<int> lines;
        // Every controller whose MSN list contains the called number gets the offer, not just the
        // first one found.
        for (int c = 1; c <= Set.Controllers; ++c) {
            auto const& msn = Set.Msn[c];
            if (std::find(msn.begin(), msn.end(), call.Called) != msn.end())
                lines.push_back(c);
        }
        if (lines.empty()) {
            // Only when no line owns the number are the lines with an empty MSN list used.
            for (int c = 1; c <= Set.Controllers; ++c) {
                if (Set.Msn[c].empty())
                    lines.push_back(c);
            }
        }
        // room only says some line had a free channel. Offer may still find no listening
        // application, which leaves Offered empty.
        bool room = false;
        for (int line : lines) {
            if (FreeBChannels(line) > 0) {
                room = true;
                Offer(call, line);
            }
        }
        // The number counts as unassigned when no line matched it, or when lines had room but no
        // application took the offer. For example, a number owned only by controller 1 whose
        // channels are all in use gives lines = {1} and room false, so the next check reports user
        // busy.
        if (lines.empty() || (room && call.Offered.empty())) {
            EndCall(call, 0x3481, 0x3490); // unassigned number
            return;
        }
        if (!room) {
            EndCall(call, 0x3491, 0x3490); // every line busy: user busy
            return;
        }
    }
    // The timer ends the call only if it is still in Calls, not answered and not ended.
    At(CLOCK::now() + std::chrono::milliseconds(Set.NoAnswerMs), [this, id] {
        auto it = Calls.find(id);
        if (it != Calls.end() && !it->second->Active && !it->second->Ended)
            EndCall(*it->second, 0x3492, 0x3490); // no user responding
    });
}

// One channel is reserved on the line however many applications get the offer. Accept turns it
// into the callee's held channel, and EndCall or ReleaseSide returns it. Released applications and
// the caller's own application are skipped.
void SIMULATOR::Offer(CALL& call, int controller)
{
    ++ChannelsUsed[controller];
    call.Reserved.insert(controller);
    SIDE const* caller = FindSide(call.Caller);
    int offered = 0;
    for (auto& [id, a] : Appls) {
        if (a->Released || (caller && id == caller->Appl))
            continue;
        auto const& l = a->Listen[controller];
        // Bit 0 of the CIP mask takes any CIP. Otherwise the bit at the CIP value must be set, so
        // a CIP of 32 or more gets through only with bit 0.
        bool const fits = (l.CipMask & 1) || (call.Cip < 32 && ((l.CipMask >> call.Cip) & 1));
        if (!fits)
            continue;
        SIDE& side = NewSide(call, id, controller);
        side.State = SIDE::OFFERED;
        call.Offered.push_back(side.Plci);
        BYTES p;
        Append16(p, call.Cip);
        std::string called(1, static_cast<char>(call.CalledType));
        AppendStruct(p, called + call.Called);
        // The type and presentation bytes are sent even when the digits are withheld.
        std::string calling{static_cast<char>(call.CallingType), static_cast<char>(call.Presentation)};
        // A number the caller restricts is not shown.
        if ((call.Presentation & 0x60) != 0x20)
            calling += call.Calling;
        AppendStruct(p, calling);
        // Six zero bytes are six empty structs.
        for (int i = 0; i < 6; ++i)
            p.push_back(0); // subaddresses, BC, LLC, HLC, additional info
        Send(id, CONNECT, IND, NextMsgNo(*a), side.Plci, p);
        ++offered;
    }
    // The reservation is undone when no application got CONNECT_IND, leaving Offered empty for the
    // caller's checks.
    if (!offered) {
        --ChannelsUsed[controller];
        call.Reserved.erase(controller);
    }
}

// Starts a call from the outside network. The caller is a network side, and the call is offered
// only to the given controller. The call id comes back even when the call ended at once.
int SIMULATOR::Ring(int controller, uint16_t cip, std::string const& calling, std::string const& called,
                    uint8_t type, uint8_t presentation)
{
    auto call = std::make_unique<CALL>();
    call->Id = NextCall++;
    call->Cip = cip;
    call->Called = called;
    call->Calling = calling;
    call->CallingType = type;
    call->Presentation = presentation;
    CALL& c = *call;
    Calls[c.Id] = std::move(call);
    SIDE& far = NewSide(c, 0, kNetwork);
    far.State = SIDE::CALLING;
    c.Caller = far.Plci;
    if (FreeBChannels(controller) > 0)
        Offer(c, controller);
    int const id = c.Id;
    // With nobody offered, EndCall releases the network caller, and ReleaseSide then erases the
    // call itself. The id was taken beforehand for this reason.
    if (c.Offered.empty()) {
        EndCall(c, 0, 0x3490);
        return id;
    }
    At(CLOCK::now() + std::chrono::milliseconds(Set.NoAnswerMs), [this, id] {
        auto it = Calls.find(id);
        if (it != Calls.end() && !it->second->Active && !it->second->Ended)
            EndCall(*it->second, 0x3492, 0x3490);
    });
    return id;
}

void SIMULATOR::Alerting(CALL& call, bool inBand)
{
    // Runs once per call however many applications alert.
    if (call.Alerted)
        return;
    call.Alerted = true;
    SIDE* caller = FindSide(call.Caller);
    if (!caller)
        return;
    // The caller gets an INFO_IND with info number 0x8001 before any progress indicator.
    SendInfo(*caller, 0x8001, BYTES());
    if (inBand && Speech(call.Cip)) {
        // Progress indicator: in-band information (the ring-back tone) is
        // now available, so the caller may connect B3 before the answer.
        call.InBand = true;
        // call.InBand is what lets OnConnectB3Req start B3 early for the caller.
        SendInfo(*caller, 0x001E, BYTES{0x81, 0x88});
    }
}

// Invalid PLCIs, and PLCIs of other applications, are answered with 0x2002. A side not in OFFERED
// state gets 0x2001. The in-band choice comes from Set.InBand, not from a far party.
void SIMULATOR::OnAlertReq(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const plci = r.U32();
    SIDE* side = FindSide(plci);
    CALL* call = side ? CallOf(*side) : nullptr;
    unsigned info = 0;
    if (!side || side->Appl != a.Id || !call) {
        info = 0x2002;
    } else if (side->State != SIDE::OFFERED) {
        info = 0x2001;
    } else {
        side->State = SIDE::ALERTED;
        // The side becomes ALERTED in both cases, and Alerting then does nothing on the second
        // call.
        info = call->Alerted ? 3 : 0; // already alerted by another application
        Alerting(*call, Set.InBand);
    }
    BYTES p;
    Append16(p, info);
    Send(a.Id, ALERT, CONF, MsgNo(msg), plci, p);
}

// A response for an unknown or already decided side gets no reply. Reject 0 accepts the call only
// while it is neither active nor ended.
void SIMULATOR::OnConnectResp(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const plci = r.U32();
    uint16_t const reject = r.U16();
    BPROTOCOL const b = ParseBProtocol(r.Struct());
    SIDE* side = FindSide(plci);
    if (!side || side->Appl != a.Id || (side->State != SIDE::OFFERED && side->State != SIDE::ALERTED))
        return;
    CALL* call = CallOf(*side);
    if (!call)
        return;
    if (reject == 0) {
        if (call->Active || call->Ended) {
            Disconnect(*side, 0x3304); // another application got the call
            return;
        }
        side->B1 = b.B1;
        side->B2 = b.B2;
        side->B3 = b.B3;
        side->StationId = b.StationId;
        side->Resolution = b.HighResolution;
        Accept(*call, *side);
        return;
    }
    side->State = SIDE::REFUSED;
    // Reject 1 leaves FirstReject untouched, so if every application ignores the call Resolve ends
    // it as unassigned. If one application rejects with 3 and a later one with 4, the caller hears
    // 0x3491.
    if (reject != 1 && !call->FirstReject)
        call->FirstReject = RejectCause(reject);
    // The refusing side gets DISCONNECT_IND with reason 0 and stays until its DISCONNECT_RESP.
    // Resolve then checks whether anyone is left undecided.
    Disconnect(*side, 0);
    Resolve(*call);
}

void SIMULATOR::Resolve(CALL& call)
{
    if (call.Active || call.Ended)
        return;
    // Sides already released count as decided. A network far party stays ALERTED, so a call routed
    // to Far never ends here.
    for (uint32_t plci : call.Offered) {
        SIDE const* side = FindSide(plci);
        if (side && (side->State == SIDE::OFFERED || side->State == SIDE::ALERTED))
            return;
    }
    // Everybody offered the call refused it: the first refusal's cause,
    // unassigned when all ignored it.
    EndCall(call, call.FirstReject ? call.FirstReject : 0x3481, 0x3490);
}

// Sets Active before the other offers are withdrawn, so a late CONNECT_RESP from another
// application gets 0x3304.
void SIMULATOR::Accept(CALL& call, SIDE& callee)
{
    call.Callee = callee.Plci;
    call.Active = true;
    callee.State = SIDE::ACTIVE;
    // erase returns 1 only when the callee's line was reserved. That reservation becomes the
    // callee's channel, and a network callee holds none.
    if (callee.Appl && call.Reserved.erase(callee.Controller))
        callee.HoldsChannel = true;
    for (int line : call.Reserved)
        --ChannelsUsed[line];
    call.Reserved.clear();
    for (uint32_t plci : call.Offered) {
        SIDE* other = plci == callee.Plci ? nullptr : FindSide(plci);
        if (other && (other->State == SIDE::OFFERED || other->State == SIDE::ALERTED))
            Disconnect(*other, 0x3304);
    }
    Activate(call);
}

// Runs from the ANSWER timer. The far side is first in Offered because Route pushes it before
// anything else.
void SIMULATOR::FarAnswer(int callId)
{
    auto it = Calls.find(callId);
    if (it == Calls.end() || it->second->Active || it->second->Ended || it->second->Offered.empty())
        return;
    if (SIDE* far = FindSide(it->second->Offered.front()))
        Accept(*it->second, *far);
}

// Each application side gets CONNECT_ACTIVE_IND and both sides get the date. Then B3 is either
// started or left for the caller to request.
void SIMULATOR::Activate(CALL& call)
{
    SIDE* caller = FindSide(call.Caller);
    SIDE* callee = FindSide(call.Callee);
    if (!caller || !callee)
        return;
    if (callee->Appl) {
        if (APPL* a = FindAppl(callee->Appl))
            Send(callee->Appl, CONNECT_ACTIVE, IND, NextMsgNo(*a), callee->Plci, BYTES{0, 0, 0});
    }
    if (caller->Appl) {
        caller->State = SIDE::ACTIVE;
        if (APPL* a = FindAppl(caller->Appl)) {
            BYTES p;
            // The connected number is the called type with its top bit cleared, a fixed 0x80 byte,
            // then the called digits.
            std::string connected{static_cast<char>(call.CalledType & 0x7F), static_cast<char>(0x80)};
            AppendStruct(p, connected + call.Called);
            p.push_back(0);
            p.push_back(0);
            Send(caller->Appl, CONNECT_ACTIVE, IND, NextMsgNo(*a), caller->Plci, p);
        }
    } else {
        caller->State = SIDE::ACTIVE;
    }
    // Date and time from the network, to those who ask for it.
    time_t const now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // tm_mon counts from 0, hence the +1. tm_year counts from 1900, and % 100 keeps two digits.
    BYTES date{static_cast<uint8_t>(t.tm_year % 100), static_cast<uint8_t>(t.tm_mon + 1),
               static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min)};
    SendInfo(*caller, 0x0029, date);
    SendInfo(*callee, 0x0029, date);
    // A caller from outside connects B3 itself; a caller whose B3 runs
    // already (early, over the in-band path) is connected through.
    if (!caller->Appl) {
        // The network caller waits while the callee's application is offered B3. OfferB3 sends no
        // CONNECT_B3_IND if the callee is also a network side.
        caller->B3State = SIDE::B3_WAITING;
        OfferB3(*callee);
    } else if (caller->B3State == SIDE::B3_ACTIVE && callee->Appl) {
        OfferB3(*callee);
    } else if (caller->B3State == SIDE::B3_ACTIVE) {
        // Early B3 already running toward a network callee simply becomes active on that side. In
        // every other case the caller's application must send CONNECT_B3_REQ itself.
        callee->B3State = SIDE::B3_ACTIVE;
    }
}

// ---------------------------------------------------------------------------
// B3

void SIMULATOR::OfferB3(SIDE& side)
{
    // A network side needs no handshake and turns active at once.
    if (!side.Appl) {
        side.B3State = SIDE::B3_ACTIVE;
        return;
    }
    APPL* a = FindAppl(side.Appl);
    if (!a)
        return;
    // Each offer takes a fresh NCCI. The side stays in B3_OFFERED until OnConnectB3Resp arrives,
    // and nothing changes if the application is gone.
    side.Ncci = NewNcci(side);
    side.B3State = SIDE::B3_OFFERED;
    Send(side.Appl, CONNECT_B3, IND, NextMsgNo(*a), side.Ncci, BYTES{0});
}

// Both directions are pumped, since blocks queued on either side may now be deliverable.
void SIMULATOR::B3Active(SIDE& side)
{
    side.B3State = SIDE::B3_ACTIVE;
    if (side.Appl) {
        if (APPL* a = FindAppl(side.Appl))
            Send(side.Appl, CONNECT_B3_ACTIVE, IND, NextMsgNo(*a), side.Ncci, BYTES{0});
    }
    Pump(side);
    if (SIDE* other = Other(side))
        Pump(*other);
}

void SIMULATOR::OnConnectB3Req(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const plci = r.U32();
    auto conf = [&](uint32_t address, unsigned info) {
        BYTES p;
        Append16(p, info);
        Send(a.Id, CONNECT_B3, CONF, MsgNo(msg), address, p);
    };
    SIDE* side = FindSide(plci);
    CALL* call = side ? CallOf(*side) : nullptr;
    if (!side || side->Appl != a.Id || !call)
        return conf(plci, 0x2002);
    // Early B3 is allowed only to the caller of an unanswered call whose alerting announced
    // in-band information. It goes active at once with no far end, and Pump confirms and drops its
    // data.
    bool const early = !call->Active && call->InBand && call->Caller == side->Plci;
    // Only one B3 per side, so a second request while any B3 state is set gets 0x2001.
    if ((side->State != SIDE::ACTIVE && !early) || side->B3State != SIDE::B3_NONE)
        return conf(plci, 0x2001);
    side->Ncci = NewNcci(*side);
    side->B3State = SIDE::B3_WAITING;
    // The CONF carries the new NCCI before any indication for it.
    conf(side->Ncci, 0);
    if (early) {
        side->EarlyB3 = true;
        B3Active(*side);
        return;
    }
    SIDE* other = Other(*side);
    if (!other)
        return;
    // A network partner activates both ends at once. A partner with no B3 is offered one, and this
    // side waits in B3_WAITING for that CONNECT_B3_RESP. If the partner is itself waiting or
    // offered, nothing happens yet.
    if (!other->Appl) {
        other->B3State = SIDE::B3_ACTIVE;
        B3Active(*side);
    } else if (other->B3State == SIDE::B3_NONE) {
        OfferB3(*other);
    } else if (other->B3State == SIDE::B3_ACTIVE) {
        B3Active(*side);
    }
}

void SIMULATOR::OnConnectB3Resp(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const ncci = r.U32();
    uint16_t const reject = r.U16();
    SIDE* side = SideOfNcci(ncci);
    // Responses for unknown NCCIs, other applications' NCCIs or sides not in B3_OFFERED are
    // ignored without reply.
    if (!side || side->Appl != a.Id || side->B3State != SIDE::B3_OFFERED)
        return;
    SIDE* other = Other(*side);
    if (reject == 0) {
        B3Active(*side);
        // The waiting requester's application gets its CONNECT_B3_ACTIVE_IND now. A network
        // requester just changes state.
        if (other && other->B3State == SIDE::B3_WAITING) {
            if (other->Appl)
                B3Active(*other);
            else
                other->B3State = SIDE::B3_ACTIVE;
        }
        // The partner is pumped again because its state changed after the pump inside B3Active had
        // already run.
        if (other)
            Pump(*other);
        return;
    }
    side->B3State = SIDE::B3_WAITING; // so that ClearB3 tells the application
    ClearB3(*side, 0);
    if (other && other->B3State == SIDE::B3_WAITING)
        ClearB3(*other, 0x3302);
}

// Sends DISCONNECT_B3_IND with the reason and the fax NCPI to an application side. It then drops
// queued blocks without DATA_B3_CONF and resets the counters. Ncci keeps its old value.
void SIMULATOR::ClearB3(SIDE& side, unsigned reason)
{
    if (side.B3State == SIDE::B3_NONE)
        return;
    if (side.Appl) {
        if (APPL* a = FindAppl(side.Appl)) {
            BYTES p;
            Append16(p, reason);
            AppendStruct(p, FaxNcpi(side));
            Send(side.Appl, DISCONNECT_B3, IND, NextMsgNo(*a), side.Ncci, p);
        }
    }
    side.B3State = SIDE::B3_NONE;
    side.EarlyB3 = false;
    side.Transit.clear();
    side.Unconfirmed = 0;
    side.Unanswered.clear();
}

void SIMULATOR::OnDisconnectB3Req(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const ncci = r.U32();
    SIDE* side = SideOfNcci(ncci);
    BYTES p;
    // The CONF goes out first, with 0x2002 for an unknown NCCI or another application's NCCI.
    Append16(p, side && side->Appl == a.Id ? 0 : 0x2002);
    Send(a.Id, DISCONNECT_B3, CONF, MsgNo(msg), ncci, p);
    if (!side || side->Appl != a.Id)
        return;
    SIDE* other = Other(*side);
    // Both ends are cleared with reason 0, so the requester also gets DISCONNECT_B3_IND.
    ClearB3(*side, 0);
    if (other)
        ClearB3(*other, 0);
}

// ---------------------------------------------------------------------------
// The B channel

void SIMULATOR::Confirm(SIDE& from, BLOCK const& block)
{
    // Echoed blocks and blocks from network sides carry no confirmation. The CONF reuses the
    // request's message number and handle.
    if (!block.Confirm || !from.Appl)
        return;
    --from.Unconfirmed;
    BYTES p;
    Append16(p, block.Handle);
    Append16(p, 0);
    Send(from.Appl, DATA_B3, CONF, block.MsgNo, from.Ncci, p);
}

// Moves queued blocks from one side to its partner while it can. It stops when the receiving
// application has MaxBdb blocks unanswered, when throttling is due, or when an answered call's
// other B3 is not active yet.
void SIMULATOR::Pump(SIDE& from)
{
    CALL* call = CallOf(from);
    SIDE* to = Other(from);
    bool echoed = false;
    while (!from.Transit.empty()) {
        // A sender that lost B3 drops its whole queue unconfirmed.
        if (from.B3State != SIDE::B3_ACTIVE) {
            from.Transit.clear();
            return;
        }
        bool const deliverable = to && (!to->Appl || to->B3State == SIDE::B3_ACTIVE);
        if (!deliverable) {
            if (call && call->Active)
                return; // the other end's B3 comes later
            // Early B3 before the answer: nobody listens yet.
            BLOCK const block = std::move(from.Transit.front());
            from.Transit.pop_front();
            Confirm(from, block);
            continue;
        }
        APPL* target = to->Appl ? FindAppl(to->Appl) : nullptr;
        if (to->Appl && (!target || to->Unanswered.size() >= target->MaxBdb))
            return; // resumed by the receiver's DATA_B3_RESP
        auto const now = CLOCK::now();
        long long const rate = Set.ThrottleBytesPerSecond;
        // LineFree marks when the line finishes the blocks already sent. PumpDue keeps a single
        // timer pending per side. The timer looks the side up by PLCI because it may have been
        // released by then.
        if (rate > 0 && now < from.LineFree) {
            if (!from.PumpDue) {
                from.PumpDue = true;
                uint32_t const plci = from.Plci;
                At(from.LineFree, [this, plci] {
                    if (SIDE* s = FindSide(plci)) {
                        s->PumpDue = false;
                        Pump(*s);
                    }
                });
            }
            return;
        }
        BLOCK block = std::move(from.Transit.front());
        from.Transit.pop_front();
        size_t const len = block.Data ? block.Data->size() : 0;
        // At 8000 bytes per second, a 2048-byte block adds 2048 * 1e9 / 8000 = 256,000,000 ns, or
        // 256 ms, to LineFree.
        if (rate > 0)
            from.LineFree = std::max(now, from.LineFree) +
                            std::chrono::nanoseconds(static_cast<long long>(len) * 1000000000LL / rate);
        Confirm(from, block);
        if (target) {
            // The handle starts at NextIndHandle, skips handles still unanswered and wraps at 16
            // bits.
            uint16_t handle = to->NextIndHandle;
            while (to->Unanswered.count(handle))
                ++handle;
            to->NextIndHandle = static_cast<uint16_t>(handle + 1);
            to->Unanswered[handle] = block.Data;
            target->MaxUnanswered = std::max(target->MaxUnanswered, static_cast<int>(to->Unanswered.size()));
            target->BytesReceived += len;
            BYTES p;
            Append32(p, 0);
            Append16(p, static_cast<unsigned>(len));
            Append16(p, handle);
            Append16(p, block.Flags);
            // The 64-bit data pointer points into block.Data, which Unanswered keeps alive until
            // the receiver's DATA_B3_RESP.
            Append64(p, reinterpret_cast<uintptr_t>(len ? block.Data->data() : nullptr));
            Send(to->Appl, DATA_B3, IND, NextMsgNo(*target), to->Ncci, p, block.Data);
        } else if (to->Far.Echo) {
            BLOCK back;
            back.Data = block.Data;
            back.Confirm = false;
            to->Transit.push_back(std::move(back));
            echoed = true;
        }
    }
    if (echoed && to)
        Pump(*to);
}

// Checks run in order: NCCI and owner, then active B3, then length against MaxBdl, then a null
// pointer with a nonzero length. A zero length with a null pointer passes.
void SIMULATOR::OnDataB3Req(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const ncci = r.U32();
    r.U32(); // the 32-bit data field: no address fits it here
    uint16_t const len = r.U16();
    uint16_t const handle = r.U16();
    uint16_t const flags = r.U16();
    uint64_t const data = r.U64();
    auto conf = [&](unsigned info) {
        BYTES p;
        Append16(p, handle);
        Append16(p, info);
        Send(a.Id, DATA_B3, CONF, MsgNo(msg), ncci, p);
    };
    SIDE* side = SideOfNcci(ncci);
    if (!side || side->Appl != a.Id)
        return conf(0x2002);
    if (side->B3State != SIDE::B3_ACTIVE)
        return conf(0x2001);
    if (len > a.MaxBdl)
        return conf(0x300C);
    if (len && !data)
        return conf(0x2007);
    auto const* p = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(data));
    BLOCK block;
    // The bytes are copied from the application's buffer here, before the request returns.
    block.Data = std::make_shared<BYTES>(p, p + len);
    block.Handle = handle;
    block.Flags = flags;
    block.MsgNo = MsgNo(msg);
    side->Transit.push_back(std::move(block));
    ++side->Unconfirmed;
    // MaxUnconfirmed and BytesSent are statistics only; they do not limit anything here.
    a.MaxUnconfirmed = std::max(a.MaxUnconfirmed, side->Unconfirmed);
    a.BytesSent += len;
    Pump(*side);
}

void SIMULATOR::OnDataB3Resp(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const ncci = r.U32();
    uint16_t const handle = r.U16();
    SIDE* side = SideOfNcci(ncci);
    if (!side || side->Appl != a.Id)
        return;
    // An unknown handle erases nothing. The sender is pumped anyway because it may be waiting for
    // window space.
    side->Unanswered.erase(handle);
    if (SIDE* other = Other(*side))
        Pump(*other);
}

// ---------------------------------------------------------------------------
// Clearing

void SIMULATOR::Disconnect(SIDE& side, unsigned reason)
{
    // A side already disconnecting is left alone, so no second DISCONNECT_IND is sent.
    if (side.State == SIDE::DISCONNECTING)
        return;
    if (!side.Appl) {
        // Network sides are released at once with no message, and this may erase the call.
        ReleaseSide(side.Plci);
        return;
    }
    // B3 is cleared with reason 0 before DISCONNECT_IND. The side stays until its DISCONNECT_RESP.
    ClearB3(side, 0);
    side.State = SIDE::DISCONNECTING;
    if (APPL* a = FindAppl(side.Appl)) {
        BYTES p;
        Append16(p, reason);
        Send(side.Appl, DISCONNECT, IND, NextMsgNo(*a), side.Plci, p);
    }
}

// Returns every reservation and disconnects the caller, the callee and every offered side exactly
// once. The caller gets reasonCaller and everyone else gets reasonOthers.
void SIMULATOR::EndCall(CALL& call, unsigned reasonCaller, unsigned reasonOthers)
{
    call.Ended = true;
    for (int line : call.Reserved)
        --ChannelsUsed[line];
    call.Reserved.clear();
    std::vector<uint32_t> ends{call.Caller};
    if (call.Callee)
        ends.push_back(call.Callee);
    ends.insert(ends.end(), call.Offered.begin(), call.Offered.end());
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    int const id = call.Id;
    for (uint32_t plci : ends) {
        if (SIDE* side = FindSide(plci))
            Disconnect(*side, plci == call.Caller ? reasonCaller : reasonOthers);
        // Releasing a network side can erase the call and leave the reference dangling, so the id
        // is looked up again. In Ring with no offer, ends holds only the network caller, and the
        // loop stops after it.
        if (!Calls.count(id))
            return; // the last end went with the call
    }
}

void SIMULATOR::OnDisconnectReq(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const plci = r.U32();
    SIDE* side = FindSide(plci);
    BYTES p;
    // The CONF comes first, even for a side already disconnecting.
    Append16(p, side && side->Appl == a.Id ? 0 : 0x2002);
    Send(a.Id, DISCONNECT, CONF, MsgNo(msg), plci, p);
    if (!side || side->Appl != a.Id || side->State == SIDE::DISCONNECTING)
        return;
    if (CALL* call = CallOf(*side)) {
        // In an active call the partner is cleared with 0x3490, and this side gets reason 0 below.
        if (call->Active) {
            if (SIDE* other = Other(*side))
                Disconnect(*other, 0x3490);
        } else if (call->Caller == side->Plci) {
            // The caller gives up before the answer.
            EndCall(*call, 0, 0x3490);
            return;
        } else {
            // An offered application hanging up counts as a refusal without a cause, so
            // FirstReject is unchanged.
            side->State = SIDE::REFUSED;
            Disconnect(*side, 0);
            Resolve(*call);
            return;
        }
    }
    Disconnect(*side, 0);
}

void SIMULATOR::OnDisconnectResp(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const plci = r.U32();
    SIDE* side = FindSide(plci);
    // Only a side in DISCONNECTING is released; other responses are ignored.
    if (side && side->Appl == a.Id && side->State == SIDE::DISCONNECTING)
        ReleaseSide(plci);
}

// Returns the side's held channel and erases it. When no side of the call is left, it also returns
// the call's remaining reservations and erases the call.
void SIMULATOR::ReleaseSide(uint32_t plci)
{
    auto it = Sides.find(plci);
    if (it == Sides.end())
        return;
    SIDE& side = *it->second;
    if (side.HoldsChannel)
        --ChannelsUsed[side.Controller];
    int const callId = side.Call;
    Sides.erase(it);
    // A linear scan over all sides decides whether the call still has a member.
    for (auto const& [p, s] : Sides) {
        if (s->Call == callId)
            return;
    }
    auto call = Calls.find(callId);
    if (call != Calls.end()) {
        for (int line : call->second->Reserved)
            --ChannelsUsed[line];
        Calls.erase(call);
    }
}

} // namespace capisim
