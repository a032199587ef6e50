// The ISDN channel's message thread: it gets every message of the
// channel's CAPI application, answers the indications, moves the call
// state on, feeds received B-channel data and frees confirmed blocks; and
// the alert threads that answer offered calls.
//
// What a controller sends is read within the message's bounds (RECEIVED):
// a short message, an element longer than the message or an unknown
// message is logged and passed over, never asserted.
#include "velmot/channels/isdnio.h"

#include "velmot/channels/isdnioparts.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>

namespace {

// One get-message at a time in the whole process.
std::mutex& RecMsgLock()
{
    // Created on first use, which the language makes thread-safe. It is shared by every channel's
    // message thread, so no two threads call GetMessage at once, whatever application each one
    // reads.
    static std::mutex szRecMsgLock;
    return szRecMsgLock;
}

// The network's cause of a normal clearing (Q.850 16).
constexpr int kNormalClearing = 0x3490;

// Each value holds the CAPI command in the high byte and the subcommand in the low byte: 0x81 for
// the confirmation of a request, 0x82 for an indication. Handle compares them with
// RECEIVED::Command.
enum : uint16_t {
    CONNECT_CONF = 0x0281,
    CONNECT_IND = 0x0282,
    CONNECT_ACTIVE_IND = 0x0382,
    ALERT_CONF = 0x0181,
    DISCONNECT_CONF = 0x0481,
    DISCONNECT_IND = 0x0482,
    LISTEN_CONF = 0x0581,
    INFO_IND = 0x0882,
    FACILITY_CONF = 0x8081,
    FACILITY_IND = 0x8082,
    CONNECT_B3_CONF = 0x8281,
    CONNECT_B3_IND = 0x8282,
    CONNECT_B3_ACTIVE_IND = 0x8382,
    DISCONNECT_B3_CONF = 0x8481,
    DISCONNECT_B3_IND = 0x8482,
    DATA_B3_CONF = 0x8681,
    DATA_B3_IND = 0x8682,
    MANUFACTURER_CONF = 0xFF81,
    MANUFACTURER_IND = 0xFF82,
};

// The type letter of a party number's first octet.
char TypeLetter(uint8_t octet)
{
    // Only bits 6 to 4 count. Example: 0x91 gives 'I', 0xA1 gives 'N', and 0x81 or any other value
    // gives 'L'.
    switch (octet & 0x70) {
    case 0x10: return 'I';
    case 0x20: return 'N';
    default: return 'L';
    }
}

// Keeps only the digits and '*', in order; '#', '+', spaces and every other byte are dropped. So
// "+49 30#1" gives "49301", and a text with no digits gives an empty string.
std::string Digits(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '*')
            out += c;
    }
    return out;
}

} // namespace

// Thread entry for the message thread: the word is the channel's address, and the function always
// returns 0.
unsigned long ISDNIO_CapiLoop(MSGWORD channel)
{
    reinterpret_cast<ISDNIO*>(channel)->CapiLoop();
    return 0;
}

// Thread entry for an alert thread: the word points at one entry of the owner's AH array. The
// entry's index is its distance from the start of that array, so the pointer must lie inside it.
unsigned long ISDNIO_AlertLoop(MSGWORD entry)
{
    auto* e = reinterpret_cast<ISDNIO::AHENTRY*>(entry);
    ISDNIO* io = e->Owner;
    io->AlertLoop(static_cast<int>(e - io->AH.get()));
    return 0;
}

void ISDNIO::CapiLoop()
{
    // The application id is read once, and the whole loop uses this copy.
    unsigned const appl = ApplId;
    LOGIT("ISDNIO::CapiLoop entry for id=%x\n", appl);
    // Sound and voice channels get step 4, every other type step 2. The object lives until
    // CapiLoop returns.
    RAISETHREADPRIORITY priority(Type == ISDNCT_SOUND || Type == ISDNCT_VOICE ? 4 : 2);
    // Posted only once the priority is raised, just before the first message is asked for.
    semCapiLoopStarted.Post();
    // Reused for every message; Handle works only on this copy, outside the lock.
    std::vector<uint8_t> copy;
    unsigned end = 0;
    for (;;) {
        unsigned rc;
        size_t len = 0;
        {
            std::lock_guard<std::mutex> guard(RecMsgLock());
            void* msg = nullptr;
            // A return of 0 with a message means a message to handle. A return of 0 without one,
            // or 0x1104 (queue empty), means wait. Any other value ends the thread.
            rc = Capi.GetMessage(appl, &msg);
            LOGIT("ISDNIO::GET_MESSAGE rc=%04x adr=%p\n", rc, msg);
            LOGIT("ISDNIO::PLCI=%x NCCI=%x\n", dPLCI.load(), dNCCI.load());
            if (rc == 0 && msg) {
                auto const* m = static_cast<uint8_t const*>(msg);
                // The message's total length is its first two bytes, low byte first: 0x1E, 0x00
                // gives 30.
                len = m[0] | (m[1] << 8);
                // Copied before the lock is let go. At least one byte is copied, so even a zero
                // length leaves a valid buffer, but a zero-length message is not handled.
                copy.assign(m, m + std::max<size_t>(len, 1));
                LOGIT("ISDNIO::Message of %zu bytes\n", len);
            }
        }
        if (rc == 0 && len > 0) {
            Handle(RECEIVED{copy.data(), len});
            // Stop is looked at only between messages, so the message in hand is always handled
            // first. Ending here passes 0 to EndLoop, which then leaves the channel's state as it
            // is.
            if (boolStop) {
                LOGIT("ISDNIO::CapiLoop good bye\n");
                break;
            }
            continue;
        }
        if (rc == 0 || rc == 0x1104) {
            unsigned const w = Capi.WaitForSignal(appl);
            LOGIT("ISDNIO::After WAIT_FOR_SIGNAL for id=%x (stop=%d)\n", appl, boolStop ? 1 : 0);
            // The stop flag is also looked at after a wait, and a wait that
            // fails (the link, the application released) ends the thread:
            // it would return at once again and again.
            if (boolStop)
                break;
            if (w != 0) {
                end = w;
                break;
            }
            // Without a B3 connection the loop pauses 40 ms after each wakeup; with one, the next
            // message is fetched at once.
            if (!boolB3Connected)
                OSYS::Sleep(40);
            continue;
        }
        // 0x1109 (the link failed) and anything else.
        LOGIT("ISDNIO::CapiLoop emergency good bye (%04x)\n", rc);
        // The failing code goes to EndLoop, which marks the channel dead.
        end = rc;
        break;
    }
    EndLoop(end);
}

void ISDNIO::EndLoop(unsigned rc)
{
    // An end code of 0, or a stop, leaves every state untouched. Only an unasked end with a code
    // resets the channel.
    if (rc != 0 && !boolStop) {
        // Nothing more comes from the controller: every waiting operation
        // returns, and the channel is dead.
        LOGIT("ISDNIO::CapiLoop ended by %04x: the channel is dead\n", rc);
        SetError(static_cast<int>(rc));
        CallEnd = static_cast<int>(rc);
        UpAndRunning = false;
        IsDead = true;
        dNCCI = -1;
        dPLCI = -1;
        boolB3Connected = false;
        boolDeviceInUse = false;
        // Each of these semaphores is posted even if its event never came, so a waiter wakes
        // without that event. The dead flag and the error set above tell it why.
        for (EVENTSEM* e : {&semConnectThere, &semDisconnectInd, &semDisconnectB3Ind, &semFacilityConfThere,
                            &semFacilityIndThere, &semDataB3Conf, &semConnectConf, &semListenConf})
            e->Post();
        RingBuffer.Wake();
    }
    // Posted on every end, stop included, as the last step.
    semLoopEnded.Post();
}

void ISDNIO::Drop(int code)
{
    SetError(code);
    // dPLCI is read once, so the request goes to the PLCI seen here. With no call (-1) only the
    // error is recorded.
    if (int const plci = dPLCI; plci != -1)
        DisconnectReq(plci);
}

void ISDNIO::Handle(RECEIVED const& m)
{
    // Eight bytes is the CAPI header up to and including the message number; anything shorter has
    // no command to switch on.
    if (m.Len < 8) {
        LOGIT("ISDNIO::CapiLoop a message of %zu bytes has no header\n", m.Len);
        return;
    }
    // Offset 8 holds the PLCI or NCCI. The full 32 bits are kept, so for the B3 messages plci
    // actually holds the NCCI.
    uint32_t const address = m.U32(8);
    int const plci = static_cast<int>(address);
    switch (m.Command()) {
    case CONNECT_CONF: {
        uint16_t const info = m.U16(12);
        // Only the confirmation of the call being made counts.
        if (m.MsgNo() != ConnectMsgNo || semConnectConf.IsSet() || !boolDeviceInUse || dPLCI != -1) {
            LOGIT("ISDNIO::CONNECT_CONF for no call (info %04x)\n", info);
            return;
        }
        // Success only stores the PLCI; the connect waiter keeps waiting for later events. A
        // failure records the info and posts semConnectThere at once, so the waiter returns with
        // the error.
        if (info == 0) {
            dPLCI = plci;
        } else {
            SetError(info);
            semConnectThere.Post();
        }
        // Posted in both cases. Once set, it makes any later CONNECT_CONF with this number be
        // ignored.
        semConnectConf.Post();
        return;
    }
    case CONNECT_IND:
        OnConnectInd(m);
        return;
    case CONNECT_ACTIVE_IND: {
        // The response goes out first for every CONNECT_ACTIVE_IND, this channel's call or not.
        if (unsigned const rc = ConnectActiveRsp(static_cast<short>(m.ApplId()), plci, static_cast<short>(m.MsgNo())))
            Drop(static_cast<int>(rc));
        // Only an outgoing call of this application on its current PLCI requests the B3 connection
        // here. Any other call, or one whose B3 link already started early, is marked connected
        // instead.
        if (m.ApplId() == ApplId && plci == dPLCI && !boolIncomingCall && !boolEarlyB3Seen) {
            if (unsigned const rc = ConnectB3Req(dPLCI))
                Drop(static_cast<int>(rc));
        } else {
            std::lock_guard<std::mutex> guard(StateLock);
            sCallingProgress = "CONNECTED";
        }
        return;
    }
    case ALERT_CONF:
        OnAlertConf(m);
        return;
    case DISCONNECT_CONF: {
        int id;
        {
            std::lock_guard<std::mutex> guard(AHLock);
            // An alert entry that is still ringing is marked dropped. The entry is deleted after
            // the lock is let go.
            id = GetAHIdFromPLCI(plci);
            if (id != -1 && AH[id].State == AH_RINGING)
                AH[id].State = AH_DROPPED;
        }
        if (id != -1)
            DeleteAHEntryFromId(id);
        boolB3Connected = false;
        return;
    }
    case DISCONNECT_IND:
        OnDisconnectInd(m);
        return;
    case LISTEN_CONF: {
        uint16_t const info = m.U16(12);
        // A failure's info becomes the error. A success becomes ISDNERR_ACCEPTING or
        // ISDNERR_NOTACCEPTING, depending on boolAnswering.
        SetError(info ? static_cast<int>(info) : boolAnswering ? ISDNERR_ACCEPTING : ISDNERR_NOTACCEPTING);
        // Only the confirmation of the listen request with this number stores the info and wakes
        // its waiter.
        if (m.MsgNo() == ListenMsgNo) {
            ListenInfo = info;
            semListenConf.Post();
        }
        return;
    }
    case INFO_IND:
        OnInfoInd(m);
        return;
    case FACILITY_CONF:
        OnFacilityConf(m);
        semFacilityConfThere.Post();
        return;
    case FACILITY_IND:
        // The response uses the low 16 bits of the address and goes out before the facility is
        // handled.
        FacilityRsp(static_cast<int>(address & 0xFFFF), static_cast<short>(m.MsgNo()));
        OnFacilityInd(m);
        semFacilityIndThere.Post();
        return;
    case CONNECT_B3_CONF: {
        uint16_t const info = m.U16(12);
        if (info == 0) {
            // A successful confirmation carries the new NCCI in the address.
            dNCCI = plci;
        } else if (boolEarlyB3Seen) {
            boolEarlyB3Seen = false;
        } else {
            Drop(info);
        }
        return;
    }
    case CONNECT_B3_IND:
        // Stored before the response goes out.
        dNCCI = plci;
        if (unsigned const rc = ConnectB3Rsp(plci, static_cast<short>(m.MsgNo())))
            Drop(static_cast<int>(rc));
        return;
    case CONNECT_B3_ACTIVE_IND: {
        // ISDNERR_CONNECTED is recorded first; a failing response then replaces it when the call
        // is dropped.
        SetError(ISDNERR_CONNECTED);
        if (unsigned const rc = ConnectB3ActiveRsp(static_cast<short>(m.ApplId()), plci, static_cast<short>(m.MsgNo())))
            Drop(static_cast<int>(rc));
        boolB3Connected = true;
        // With an early B3 link the progress stays EARLY_B3_CONNECTED.
        if (!boolEarlyB3Seen) {
            std::lock_guard<std::mutex> guard(StateLock);
            sCallingProgress = "CONNECTED";
        }
        {
            std::lock_guard<std::mutex> guard(AHLock);
            // The alert entry found by the current PLCI, if there is one, is marked connected.
            int const id = GetAHIdFromPLCI(dPLCI);
            if (id != -1)
                AH[id].State = AH_CONNECTED;
        }
        // The waiting MakeCall or AcceptCall returns to the state above.
        semConnectThere.Post();
        return;
    }
    case DISCONNECT_B3_CONF: {
        boolB3Connected = false;
        dNCCI = -1;
        {
            std::lock_guard<std::mutex> guard(StateLock);
            // The caller id is reset as soon as the clearing of the B3 link is confirmed.
            CallerId = "<unknown>";
        }
        if (uint16_t const info = m.U16(12))
            Drop(info);
        return;
    }
    case DISCONNECT_B3_IND:
        OnDisconnectB3Ind(m);
        return;
    case DATA_B3_CONF: {
        // The handle is at offset 12 and the info at offset 14. FreeDataHandle gives back the
        // block's size in bytes.
        int const freed = FreeDataHandle(m.U16(12));
        // A block the controller refused never went out: not counted, and
        // while the connection stands the refusal is the last error (after
        // its end the end's cause stays).
        if (uint16_t const info = m.U16(14)) {
            LOGIT("ISDNIO::DATA_B3_CONF refused a block of %d bytes, info=%04x\n", freed, info);
            if (boolB3Connected)
                SetError(info);
        } else {
            TotalBytesSent += static_cast<uint32_t>(freed);
        }
        // Activity is noted, and the waiting writer woken, whether the block was taken or refused.
        LastActivity = OSYS::GetLTime();
        semDataB3Conf.Post();
        return;
    }
    case DATA_B3_IND:
        OnDataB3Ind(m);
        return;
    case MANUFACTURER_CONF:
    case MANUFACTURER_IND:
        OnManufacturer(m);
        return;
    default:
        LOGIT("ISDNIO::DEFAULT received\n");
        // An unknown message only records ISDNERR_UNKNOWNMSG. It gets no response, and the loop
        // goes on.
        SetError(ISDNERR_UNKNOWNMSG);
        return;
    }
}

// ---------------------------------------------------------------------------
// Incoming calls

void ISDNIO::OnConnectInd(RECEIVED const& m)
{
    // Layout: PLCI at offset 8, CIP value at 12, the called number's struct at 14, and the calling
    // number's struct right after it, found by the called struct's Size.
    int const plci = static_cast<int>(m.U32(8));
    uint16_t const cip = m.U16(12);
    unsigned short const msgno = m.MsgNo();
    RECEIVED::STRUCT const calledPart = m.Struct(14);
    RECEIVED::STRUCT const callingPart = m.Struct(14 + calledPart.Size);

    // The called number's first octet is skipped, and the rest is kept as it stands, without
    // Digits.
    std::string called = calledPart.Text(1);
    // Over Tcp on controller 5, a called number with '#' as its second character loses its first
    // two characters: "7#4711" gives "4711".
    if (Tcp && Controller == 5 && called.size() >= 2 && called[1] == '#')
        called.erase(0, 2);
    if (called.size() > kMaxNumber)
        called.resize(kMaxNumber);
    uint8_t const type = callingPart.At(0);
    uint8_t const presentation = callingPart.At(1);
    // The calling number skips two octets before its digits. Example: octets 0x21 and 0x80
    // followed by "301234" give "N301234". With no digits, presentation bit 0x20 gives
    // "<suppressed>", otherwise "<unknown>".
    std::string caller = Digits(callingPart.Text(2));
    if (caller.empty())
        caller = presentation & 0x20 ? "<suppressed>" : "<unknown>";
    else
        caller = std::string(1, TypeLetter(type)) + caller;
    if (caller.size() > kMaxNumber)
        caller.resize(kMaxNumber);
    std::string const calledText = called.empty() ? "<unknown>" : called;
    LOGIT("ISDNIO::iSourceLen=%zu, iDestLen=%zu\n", calledPart.Length, callingPart.Length);
    LOGIT("ISDNIO::szSource=%s\n", calledText.c_str());
    LOGIT("ISDNIO::nat byte=0x%x\n", type);
    LOGIT("ISDNIO::screening byte=0x%x\n", presentation);
    LOGIT("ISDNIO::Caller %s\n", caller.c_str());

    SetError(ISDNERR_INCOMING);
    int old;
    {
        std::lock_guard<std::mutex> guard(AHLock);
        // An entry left from an earlier offer with the same PLCI is deleted first, so one PLCI
        // never holds two entries.
        old = GetAHIdFromPLCI(plci);
    }
    if (old != -1)
        DeleteAHEntryFromId(old);
    int entry;
    // Taken once, then both stored in the entry and sent in the RING text, so the two can be
    // matched.
    unsigned long uniqueId = OSYS::GetUniqueId();
    {
        std::lock_guard<std::mutex> guard(AHLock);
        entry = GetAHFreeEntry();
        if (entry != -1) {
            AHENTRY& e = AH[entry];
            e.Owner = this;
            e.Answered = false;
            e.Plci = plci;
            e.MsgNumber = msgno;
            e.UniqueId = uniqueId;
            // AnswerDelay is in seconds and DelayMs in milliseconds: 5 gives 5000.
            e.DelayMs = AnswerDelay * 1000;
            // The state stays EMPTY until the callback is told of the call, and OnDisconnectInd
            // leaves EMPTY entries' state alone.
            e.State = AH_EMPTY;
            e.Owned = true;
        }
    }
    if (entry == -1) {
        // Eight calls offered at once: this one is ignored.
        LOGIT("ISDNIO::CONNECT_IND no room for the call from %s: ignored\n", caller.c_str());
        // The refusal answers with 1. If that response fails, the call is also cleared.
        if (unsigned const rc = ConnectRsp(plci, static_cast<short>(msgno), 1)) {
            SetError(static_cast<int>(rc));
            DisconnectReq(plci);
        }
        return;
    }

    int decision = 0;
    // Over Tcp, a called number starting with "**" is ignored without asking the callback.
    if (Tcp && called.size() >= 2 && called.compare(0, 2, "**") == 0) {
        decision = 1;
    } else if (pfnInfoCallback && OwnNumberAdmits(called)) {
        char const* word = "UNKNOWN";
        // CIP 1, 4 and 16 count as SOUND, 17 and 18 as IMAGE, and 2 as DATA. Any other value is
        // logged and sent as UNKNOWN.
        if (cip == 1 || cip == 4 || cip == 16)
            word = "SOUND";
        else if (cip == 17 || cip == 18)
            word = "IMAGE";
        else if (cip == 2)
            word = "DATA";
        else
            LOGIT("ISDNIO::Unknown CipValue! %x\n", cip);
        char text[320];
        // snprintf cuts a longer text at 319 characters.
        snprintf(text, sizeof text, "RING FROM %s TO %s ID %lu TYPE %s", caller.c_str(), calledText.c_str(),
                 uniqueId, word);
        // The answer 128 answers at once. An answer above 255 answers after (answer - 256)
        // seconds, so 259 waits 3000 ms. Any other value is the decision, and 0 goes on to alert.
        int const answer = pfnInfoCallback(InfoContext, text);
        if (answer == 128) {
            AH[entry].DelayMs = 0;
        } else if (answer > 255) {
            AH[entry].DelayMs = (answer - 256) * 1000;
        } else {
            decision = answer;
        }
        // Set for every call the callback heard of.
        AH[entry].State = AH_RINGING;
    }

    unsigned rc = 0;
    // With no decision, a non-monitor channel ignores the call if it is busy (B3 up or a PLCI
    // held) or does not admit the number. A monitor channel alerts regardless.
    if (decision == 0) {
        if (Type != ISDNCT_MONITOR && (boolB3Connected || dPLCI != -1 || !OwnNumberAdmits(called))) {
            rc = ConnectRsp(plci, static_cast<short>(msgno), 1);
        } else {
            if (unsigned const alert = AlertReq(plci)) {
                SetError(static_cast<int>(alert));
                DisconnectReq(plci);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(AHLock);
                // The entry may have been emptied or reused since the lock was let go, so the mark
                // is set only if it still holds this call's unique id.
                if (AH[entry].Owned && AH[entry].UniqueId == uniqueId)
                    AH[entry].Alerted = true;
            }
            {
                std::lock_guard<std::mutex> guard(StateLock);
                CallerId = caller.c_str();
            }
            // The call becomes the channel's only after the alert request has gone out; AlertLoop
            // answers it later.
            dPLCI = plci;
            boolIncomingCall = true;
            return;
        }
    } else if (Type == ISDNCT_MONITOR) {
        // A monitor channel passes the decision to the controller as the reject value. A decision
        // of 1 marks the entry ignored and 3 marks it rejected soft; other values leave the state
        // as it was.
        rc = ConnectRsp(plci, static_cast<short>(msgno), static_cast<short>(decision));
        if (decision == 1)
            AH[entry].State = AH_IGNORED;
        else if (decision == 3)
            AH[entry].State = AH_REJECTED_SOFT;
    } else {
        // A non-monitor channel always answers with 1, whatever the decision.
        rc = ConnectRsp(plci, static_cast<short>(msgno), 1);
        // The DISCONNECT_IND that follows ends a waiting AcceptCall, unless
        // a call already stands here (connected, or alerted for the
        // AcceptCall): that call stays the channel's, and the refused one's
        // clearing ends only the refused one.
        if (decision == 3 && dPLCI == -1 && !boolB3Connected)
            dPLCI = plci;
    }
    // Any failing response records its code and clears the offered call.
    if (rc) {
        SetError(static_cast<int>(rc));
        DisconnectReq(plci);
    }
}

void ISDNIO::OnAlertConf(RECEIVED const& m)
{
    int const plci = static_cast<int>(m.U32(8));
    uint16_t const info = m.U16(12);
    std::lock_guard<std::mutex> guard(AHLock);
    int const id = GetAHIdFromPLCI(plci);
    if (id == -1)
        return;
    AHENTRY& e = AH[id];
    // Info 0 or 3 starts the entry's alert thread, at most once per entry. The lock is held while
    // the thread starts, and the thread gets the entry's address.
    if (info == 0 || info == 3) {
        if (!e.Alert.joinable())
            e.Alert = std::thread([entry = &e] { ISDNIO_AlertLoop(reinterpret_cast<MSGWORD>(entry)); });
        return;
    }
    // Any other info marks the entry AH_OTHER, records the info and clears the call.
    e.State = AH_OTHER;
    SetError(info);
    DisconnectReq(plci);
}

void ISDNIO::AlertLoop(int id)
{
    LOGIT("ISDNIO::AlertLoop\n");
    AHENTRY& e = AH[id];
    // The delay is counted down in 100 ms steps until it runs out or the entry is answered. For
    // example, 3000 ms takes 30 steps and 250 ms takes 3 (250, 150, 50).
    while (!e.Answered && e.DelayMs > 0) {
        AlertSleep(100);
        e.DelayMs -= 100;
    }
    unsigned rc = 0;
    // An entry not answered during the delay is accepted with 0, and the time is noted. An
    // answered entry gets a reject only in the two rejected states; otherwise nothing is sent.
    if (!e.Answered) {
        AnsweredAtMs = NowMs();
        rc = ConnectRsp(e.Plci, static_cast<short>(e.MsgNumber), 0);
    } else if (e.State == AH_REJECTED_SOFT) {
        rc = ConnectRsp(e.Plci, static_cast<short>(e.MsgNumber), 3); // user busy
    } else if (e.State == AH_REJECTED_HARD) {
        rc = ConnectRsp(e.Plci, static_cast<short>(e.MsgNumber), 2); // normal call clearing
    }
    // A failing response records its code and clears the call.
    if (rc) {
        SetError(static_cast<int>(rc));
        DisconnectReq(e.Plci);
    }
    LOGIT("ISDNIO::~AlertLoop\n");
}

// ---------------------------------------------------------------------------
// Clearing

void ISDNIO::OnDisconnectInd(RECEIVED const& m)
{
    int const plci = static_cast<int>(m.U32(8));
    uint16_t const reason = m.U16(12);
    // The response goes out first for every DISCONNECT_IND, whoever owns the PLCI.
    unsigned const rc = DisconnectRsp(static_cast<short>(m.ApplId()), plci, static_cast<short>(m.MsgNo()));
    int id;
    {
        std::lock_guard<std::mutex> guard(AHLock);
        id = GetAHIdFromPLCI(plci);
        if (id != -1) {
            int const state = AH[id].State;
            // Entries that are EMPTY, ignored or rejected soft keep their state. Others become
            // AH_OTHER for the five listed reasons and AH_DROPPED for any other. 0x341A is 0x349A
            // without bit 7, so both forms count.
            if (state != AH_EMPTY && state != AH_IGNORED && state != AH_REJECTED_SOFT) {
                bool const other = reason == 0x3304 || reason == 0x349A || reason == 0x341A || reason == 0x34D1 ||
                                   reason == 0x3495;
                AH[id].State = other ? AH_OTHER : AH_DROPPED;
            }
        }
    }
    if (id != -1)
        DeleteAHEntryFromId(id);
    // Clearings of calls that are not the channel's own end here, once their entries are gone.
    if (plci != dPLCI)
        return;
    // A clean clearing (reason 0 and response 0) gives ISDNERR_DISCONNECT. Otherwise the reason is
    // the error, and a failing response's code replaces it.
    SetError(reason == 0 && rc == 0 ? ISDNERR_DISCONNECT : static_cast<int>(reason));
    if (rc)
        SetError(static_cast<int>(rc));
    // The far end hung up, and this side's clearing that followed came
    // first to the network: the far end's normal clearing all the same.
    CallEnd = reason == 0 && rc == 0 && FarClearedB3 ? kNormalClearing : LastError.load();
    boolB3Connected = false;
    dNCCI = -1;
    dPLCI = -1;
    boolIncomingCall = false;
    boolDeviceInUse = false;
    {
        std::lock_guard<std::mutex> guard(StateLock);
        CallerId = "<unknown>";
    }
    // The waiters on the call's events are woken, since their events will not come now.
    semConnectThere.Post();
    semFacilityIndThere.Post();
    semDisconnectInd.Post();
}

void ISDNIO::OnDisconnectB3Ind(RECEIVED const& m)
{
    int const ncci = static_cast<int>(m.U32(8));
    uint16_t const reason = m.U16(12);
    // The response goes out first. The NCPI struct starts at offset 14.
    unsigned const rc = DisconnectB3Rsp(static_cast<short>(m.ApplId()), ncci, static_cast<short>(m.MsgNo()));
    RECEIVED::STRUCT const ncpi = m.Struct(14);
    {
        std::lock_guard<std::mutex> guard(StateLock);
        sCallingProgress = "DISCONNECTED";
        // Only fax channels with a non-empty NCPI fill in the fax fields.
        if ((Type == ISDNCT_IMAGE || Type == ISDNCT_IMAGE_ANALOG) && ncpi.Length > 0) {
            // The fax results: rate, options, format, pages, receive id.
            unsigned long long const connect = ConnectTime;
            // Without a connect time, no duration or start is written. A now that is not later
            // than the connect time gives a duration of 0.
            if (connect != ~0ULL) {
                unsigned long long const now = OSYS::GetLTime();
                FaxDuration.Format("%llu", now > connect ? now - connect : 0);
                FaxStartLTime.Format("%llu", connect);
            }
            // Fields after the NCPI's length byte at 14: rate at 15, options at 17, a field at 19
            // that is not read here, pages at 21, and the id's struct at 23.
            FaxBitrate.Format("%u", m.U16(15));
            FaxPages.Format("%u", m.U16(21));
            uint16_t const options = m.U16(17);
            FaxResolution = options & 1 ? "HIGH" : "NORMAL";
            // Bit 0x8000 gives NOECM, and bits 0x2000 and 0x4000 add MR and MMR. For example,
            // options 0x2001 give HIGH and "ECM MR".
            if (ExtendedFax) {
                FaxTransMode = options & 0x8000 ? "NOECM" : "ECM";
                if (options & 0x2000)
                    FaxTransMode.Append(" MR");
                if (options & 0x4000)
                    FaxTransMode.Append(" MMR");
            }
            FaxB3Result.Format("%04x", reason);
            // A length of 9 is the four 2-byte fields plus an id struct of length 0. A shorter
            // NCPI has no id struct, and a longer one has id bytes.
            if (ncpi.Length == 9) {
                FaxCsid = "<empty>";
            } else if (ncpi.Length < 9) {
                FaxCsid = "<unknown>";
            } else {
                RECEIVED::STRUCT const id = m.Struct(23);
                // The id counts only if its length fills the rest of the NCPI and its Present
                // count equals that length. At most 32 characters are kept.
                if (id.Length == ncpi.Length - 9 && id.Present == id.Length) {
                    std::string const csid = id.Text().substr(0, 32);
                    FaxCsid = STRING(csid.c_str());
                } else {
                    FaxCsid = "<unknown>";
                }
            }
        }
        CallerId = "<unknown>";
    }
    dNCCI = -1;
    boolB3Connected = false;
    semDisconnectB3Ind.Post();
    // A write waiting for room at the controller sees at once that its
    // connection has gone.
    semDataB3Conf.Post();
    if (rc)
        SetError(static_cast<int>(rc));
    // With a hold pending, this B3 clearing is expected, the call stays, and the flag is used up.
    // Otherwise the call is cleared too, and an unasked clearing sets FarClearedB3, which
    // OnDisconnectInd later turns into a normal clearing.
    if (!boolHoldPending) {
        // Unasked: the far end hangs up; this side clears the call in turn.
        if (!ClearAsked)
            FarClearedB3 = true;
        if (int const plci = dPLCI; plci != -1)
            DisconnectReq(plci);
    } else {
        boolHoldPending = false;
    }
}

// ---------------------------------------------------------------------------
// Data

void ISDNIO::OnDataB3Ind(RECEIVED const& m)
{
    int const ncci = static_cast<int>(m.U32(8));
    // Layout: NCCI at offset 8, data length at 16, handle at 18, and the block's 64-bit address at
    // 22.
    size_t const len = m.U16(16);
    unsigned short const handle = m.U16(18);
    // The block's address is in the 64-bit field (a message of 30 bytes or
    // more); the 32-bit field cannot hold one here.
    auto const* data = m.Len >= 30 ? reinterpret_cast<char const*>(static_cast<uintptr_t>(m.U64(22))) : nullptr;
    // At most DataBuffer's size is taken, and the rest is counted in DroppedBytes: 3000 bytes into
    // a 2048-byte buffer drop 952.
    size_t n = std::min(len, DataBuffer.size());
    if (!data) {
        if (len)
            LOGIT("ISDNIO::DATA_B3_IND of %zu bytes without an address (%zu-byte message)\n", len, m.Len);
        n = 0;
    } else if (len > n) {
        DroppedBytes += len - n;
        LOGIT("ISDNIO::DATA_B3_IND of %zu bytes, more than the %zu registered: cut\n", len, n);
    }
    if (n)
        memcpy(DataBuffer.data(), data, n);
    // With boolTrash set, the data is copied and counted but not fed. While stopping, nothing is
    // fed either.
    if (!boolTrash) {
        LOGIT("ISDNIO::DataFeed %zu\n", n);
        if (n && !boolStop)
            Feed(DataBuffer.data(), static_cast<int>(n));
    } else {
        LOGIT("ISDNIO::DataFeed %zu trashed\n", n);
    }
    // Counted as received even when trashed or not fed.
    TotalBytesReceived += static_cast<uint32_t>(n);
    LastActivity = OSYS::GetLTime();
    // The response goes back with the block's handle every time, even when the block was cut or
    // had no address.
    if (unsigned const rc = DataB3Rsp(static_cast<short>(m.ApplId()), ncci, static_cast<short>(handle),
                                      static_cast<short>(m.MsgNo())))
        SetError(static_cast<int>(rc));
}

// ---------------------------------------------------------------------------
// Information

void ISDNIO::OnInfoInd(RECEIVED const& m)
{
    int const plci = static_cast<int>(m.U32(8));
    // The info number at offset 12 picks the case. Its element struct starts at offset 14, so the
    // element's first octet is at offset 15.
    uint16_t const number = m.U16(12);
    RECEIVED::STRUCT const element = m.Struct(14);
    bool const ours = m.ApplId() == ApplId;
    bool const voice = Type == ISDNCT_VOICE;
    switch (number) {
    case 0x4000:
        if (element.Present >= 2) {
            // Two octets of the element, low byte first, starting at offset 15.
            Units = m.U16(15);
            LOGIT("ISDNIO::Units: %d\n", Units.load());
        }
        break;
    case 0x0029:
        // Octets 17, 16, 15, 18 and 19 are logged in that order, two digits each.
        if (element.Present >= 5)
            LOGIT("%02d.%02d.%02d-%02d:%02d\n", m.U8(17), m.U8(16), m.U8(15), m.U8(18), m.U8(19));
        break;
    case 0x0074:
        // Set whenever this element arrives, with or without a number.
        boolRedirected = true;
        if (element.Present > 3) {
            // The first octet gives the type letter, and the digits start after three octets.
            std::string destination = std::string(1, TypeLetter(element.At(0))) + Digits(element.Text(3));
            if (destination.size() > kMaxNumber)
                destination.resize(kMaxNumber);
            std::lock_guard<std::mutex> guard(StateLock);
            OriginalDestination = destination.c_str();
        }
        break;
    case 0x001E:
        // Only for this application's outgoing voice call on its PLCI, before any B3 link: bit
        // 0x08 of the element's second octet starts the B3 link early, and this happens at most
        // once per call.
        if (ours && plci == dPLCI && dPLCI != -1 && !boolIncomingCall && element.Present >= 2 &&
            (element.At(1) & 0x08) && voice && !boolB3Connected && !boolEarlyB3Seen) {
            boolEarlyB3Seen = true;
            {
                std::lock_guard<std::mutex> guard(StateLock);
                sCallingProgress = "EARLY_B3_CONNECTED";
            }
            if (unsigned const rc = ConnectB3Req(dPLCI)) {
                SetError(static_cast<int>(rc));
                DisconnectReq(dPLCI);
            }
        }
        break;
    case 0x8001:
        // For this application's outgoing voice call, before an early B3 link, the progress
        // becomes ALERTING and the connect waiter is woken before the call is answered.
        if (voice && ours && plci == dPLCI && !boolIncomingCall && !boolEarlyB3Seen) {
            {
                std::lock_guard<std::mutex> guard(StateLock);
                sCallingProgress = "ALERTING";
            }
            semConnectThere.Post();
            LOGIT("ISDNIO::semConnectThere posted through VOICE fake\n");
        }
        break;
    case 0x800D:
        // This case and the next one do not check the PLCI.
        if (voice && ours && !boolIncomingCall && !boolEarlyB3Seen) {
            std::lock_guard<std::mutex> guard(StateLock);
            sCallingProgress = "ESTABLISHING";
        }
        break;
    case 0x8045:
        if (voice && ours && !boolIncomingCall && boolEarlyB3Seen) {
            std::lock_guard<std::mutex> guard(StateLock);
            sCallingProgress = "DISCONNECTED";
        }
        break;
    default:
        break;
    }
    // Every INFO_IND gets its response, whether its number was handled or not.
    if (unsigned const rc = InfoRsp(static_cast<short>(m.ApplId()), plci, static_cast<short>(m.MsgNo())))
        SetError(static_cast<int>(rc));
}
