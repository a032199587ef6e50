// The simulator's applications: registration, the message queues, the
// waits, the clock thread and the dispatch of what an application puts.
// The calls and the B channel are in capisimcalls.cpp, the supplementary
// services in capisimservices.cpp, the control seam in capisimcontrol.cpp.
#include "outside/capi2032/capisim.h"

#include "outside/capi2032/capimsg.h"
#include "outside/capi2032/capisimparts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace capisim {

using namespace capimsg;

SIMULATOR& SIMULATOR::Instance()
{
    // A function-local static is constructed once, even when first reached from several threads.
    // Its destructor runs at process exit.
    static SIMULATOR sim;
    return sim;
}

SIMULATOR::SIMULATOR() = default;

SIMULATOR::~SIMULATOR()
{
    // The lock is held because StopClock expects it and hands it back while joining the clock
    // thread.
    std::unique_lock<std::mutex> lock(Lock);
    StopClock(lock);
}

// ---------------------------------------------------------------------------
// Helpers (Lock held)

SIMULATOR::APPL* SIMULATOR::FindAppl(unsigned id)
{
    auto it = Appls.find(id);
    // An entry marked Released counts as absent for every caller.
    return it == Appls.end() || it->second->Released ? nullptr : it->second.get();
}

SIMULATOR::SIDE* SIMULATOR::FindSide(uint32_t plci)
{
    // Sides are keyed by the low 16 bits, so a PLCI or an NCCI (whose low 16 bits hold its PLCI)
    // finds the same side.
    auto it = Sides.find(plci & 0xFFFF);
    return it == Sides.end() ? nullptr : it->second.get();
}

SIMULATOR::SIDE* SIMULATOR::SideOfNcci(uint32_t ncci)
{
    SIDE* side = FindSide(ncci & 0xFFFF);
    // The full NCCI must equal the side's current one while a B3 connection exists, so an NCCI of
    // an earlier B3 connection is not accepted.
    return side && side->Ncci == ncci && side->B3State != SIDE::B3_NONE ? side : nullptr;
}

SIMULATOR::CALL* SIMULATOR::CallOf(SIDE const& side)
{
    auto it = Calls.find(side.Call);
    return it == Calls.end() ? nullptr : it->second.get();
}

SIMULATOR::SIDE* SIMULATOR::Other(SIDE const& side)
{
    CALL* call = CallOf(side);
    if (!call || !call->Active)
        return nullptr;
    // The other end is whichever of Caller and Callee this side is not. A zero PLCI there means
    // that end has no side.
    uint32_t const other = side.Plci == call->Caller ? call->Callee : call->Caller;
    return other ? FindSide(other) : nullptr;
}

unsigned SIMULATOR::NextMsgNo(APPL& a)
{
    // Numbers wrap within 15 bits: after 0x7FFF comes 0.
    a.MsgNo = (a.MsgNo + 1) & 0x7FFF;
    return a.MsgNo;
}

void SIMULATOR::Queue(unsigned appl, BYTES msg, std::shared_ptr<BYTES> data)
{
    APPL* a = FindAppl(appl);
    // Messages for an application that is gone or released are dropped silently.
    if (!a)
        return;
    a->Queue.push_back(MESSAGE{std::move(msg), std::move(data)});
    // Wakes any WaitForSignal of this application. The B-channel data, if any, is queued together
    // with its message.
    a->Signal.notify_all();
}

void SIMULATOR::Send(unsigned appl, uint8_t command, uint8_t sub, unsigned msgno, uint32_t address,
                     BYTES const& params, std::shared_ptr<BYTES> data)
{
    // Appl 0 marks a far party, which gets no messages.
    if (!appl)
        return;
    // The address (4 bytes) always follows the header. For example, a 2-byte Info gives a length
    // field of 8+4+2 = 14.
    BYTES m(HEADER + 4 + params.size());
    Put16(m.data(), 0, static_cast<uint16_t>(m.size()));
    Put16(m.data(), 2, static_cast<uint16_t>(appl));
    m[4] = command;
    m[5] = sub;
    Put16(m.data(), 6, static_cast<uint16_t>(msgno));
    Put32(m.data(), 8, address);
    if (!params.empty())
        memcpy(m.data() + HEADER + 4, params.data(), params.size());
    Queue(appl, std::move(m), std::move(data));
}

bool SIMULATOR::InfoWanted(SIDE const& side, unsigned bit)
{
    APPL* a = FindAppl(side.Appl);
    // The mask comes from the application's LISTEN_REQ for the side's controller. A controller
    // outside 1..MAX_CONTROLLERS counts as not wanted.
    return a && side.Controller >= 1 && side.Controller <= MAX_CONTROLLERS &&
           (a->Listen[side.Controller].InfoMask & (1u << bit)) != 0;
}

void SIMULATOR::SendInfo(SIDE const& side, unsigned number, BYTES const& element, bool always)
{
    // Which bit of the info mask asks for the element.
    unsigned bit = 4; // call progression (messages, progress indicator)
    // Maps the element number to its mask bit: 0x4000 to 6, 0x0029 to 1, 0x0074 or 0x0076 to 10,
    // 0x0008 to 0, and any other number stays on 4.
    if (number == 0x4000)
        bit = 6;
    else if (number == 0x0029)
        bit = 1;
    else if (number == 0x0074 || number == 0x0076)
        bit = 10;
    else if (number == 0x0008)
        bit = 0;
    // always skips only the mask test; a side without an application still gets nothing.
    if (!side.Appl || (!always && !InfoWanted(side, bit)))
        return;
    APPL* a = FindAppl(side.Appl);
    if (!a)
        return;
    BYTES p;
    Append16(p, number);
    AppendStruct(p, element);
    Send(side.Appl, INFO, IND, NextMsgNo(*a), side.Plci, p);
}

void SIMULATOR::Log(unsigned appl, uint8_t const* msg)
{
    static char const hex[] = "0123456789abcdef";
    // Each line holds the application id, the command name and every byte of the message in hex.
    // Only the newest 512 lines are kept.
    std::string line = std::to_string(appl) + " " + CommandName(Command(msg)) + " ";
    size_t const len = Length(msg);
    for (size_t i = 0; i < len; ++i) {
        line += hex[msg[i] >> 4];
        line += hex[msg[i] & 15];
    }
    PutLog.push_back(std::move(line));
    while (PutLog.size() > 512)
        PutLog.pop_front();
}

// ---------------------------------------------------------------------------
// The CAPI operations

unsigned SIMULATOR::Installed()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Set.InstalledAnswer;
}

unsigned SIMULATOR::Register(unsigned bufSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                             unsigned maxBDataLen, unsigned* appl)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!appl)
        return 0x1108;
    // An injected failure answers exactly one registration and is then cleared.
    if (Set.RegisterFailure) {
        unsigned const rc = Set.RegisterFailure;
        Set.RegisterFailure = 0;
        return rc;
    }
    if (Set.InstalledAnswer)
        return 0x1009;
    // CAPI 2.0: at least 2 blocks of at least 128 bytes; our own bound on
    // the block size keeps a DATA_B3 length within 16 bits.
    if (maxBDataBlocks < 1 || maxBDataLen < 128 || maxBDataLen > 0xFFFF)
        return 0x1002;
    if (maxLogicalConnections < 1)
        return 0x1005;
    // At most 240 applications are registered at once.
    if (Appls.size() >= 240)
        return 0x1001;
    // Finds a free id in FIRST_APPL+1..LAST_APPL, wrapping to FIRST_APPL+1 past the top. For
    // example, with 0x4001 taken, NextAppl 0x4001 moves on to 0x4002. The range holds far more
    // than 240 ids, so the loop ends.
    while (Appls.count(NextAppl) || NextAppl <= FIRST_APPL || NextAppl > LAST_APPL)
        NextAppl = NextAppl <= FIRST_APPL || NextAppl >= LAST_APPL ? FIRST_APPL + 1 : NextAppl + 1;
    auto a = std::make_shared<APPL>();
    a->Id = NextAppl++;
    a->BufSize = bufSize;
    a->MaxLc = maxLogicalConnections;
    a->MaxBdb = maxBDataBlocks;
    a->MaxBdl = maxBDataLen;
    *appl = a->Id;
    Appls[a->Id] = std::move(a);
    return 0;
}

unsigned SIMULATOR::Release(unsigned appl)
{
    std::unique_lock<std::mutex> lock(Lock);
    APPL* a = FindAppl(appl);
    if (!a)
        return 0x1101;
    // The calls of the application end as if it had hung up.
    std::vector<uint32_t> own;
    // PLCIs are gathered first because ending calls erases sides from the map being walked.
    for (auto& [plci, side] : Sides) {
        if (side->Appl == appl)
            own.push_back(plci);
    }
    for (uint32_t plci : own) {
        SIDE* side = FindSide(plci);
        if (!side)
            continue;
        CALL* call = CallOf(*side);
        // An unanswered outgoing call ends for all it was offered to, and a connected call
        // disconnects the other end with 0x3490. An offer this application had not answered counts
        // as refused, so Resolve lets the remaining offers decide it.
        if (call && call->Caller == plci && !call->Active) {
            EndCall(*call, 0, 0x3490);
        } else if (SIDE* other = Other(*side)) {
            Disconnect(*other, 0x3490);
        } else if (call && !call->Active) {
            side->State = SIDE::REFUSED;
            Resolve(*call);
        }
        ReleaseSide(plci);
    }
    auto it = Appls.find(appl);
    // The entry is moved out before erasing, so a WaitForSignal holding its own shared_ptr can see
    // Released and return 0x1101.
    std::shared_ptr<APPL> keep = std::move(it->second);
    Appls.erase(it);
    keep->Released = true;
    keep->Signal.notify_all();
    // With the last application gone, every call is dropped and the clock thread stops. At starts
    // it again for the next job.
    if (Appls.empty()) {
        Sides.clear();
        Calls.clear();
        StopClock(lock);
    }
    return 0;
}

unsigned SIMULATOR::PutMessage(unsigned appl, uint8_t const* msg)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Refusals come in order: link down, then an unknown or mismatched application, then injected
    // refusals. Only a put that passes all of them is logged and counted.
    if (Set.LinkDown)
        return 0x1109;
    APPL* a = FindAppl(appl);
    if (!a || ApplId(msg) != appl)
        return 0x1101;
    if (Set.RefuseCount > 0) {
        --Set.RefuseCount;
        return Set.RefuseCode;
    }
    Log(appl, msg);
    ++a->Puts;
    // A silenced command is logged and counted but gets no answer and has no effect.
    if (Set.Silent.count(Command(msg)))
        return 0;
    Dispatch(*a, msg);
    return 0;
}

unsigned SIMULATOR::GetMessage(unsigned appl, uint8_t** msg)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!msg)
        return 0x1108;
    *msg = nullptr;
    if (Set.LinkDown)
        return 0x1109;
    APPL* a = FindAppl(appl);
    if (!a)
        return 0x1101;
    // Answers 0x1104 at once when the queue is empty; it does not wait.
    if (a->Queue.empty())
        return 0x1104;
    // The message handed out stays valid until the application's next get.
    a->Last = std::move(a->Queue.front());
    a->Queue.pop_front();
    ++a->Gets;
    *msg = a->Last.Bytes.data();
    return 0;
}

unsigned SIMULATOR::WaitForSignal(unsigned appl)
{
    std::unique_lock<std::mutex> lock(Lock);
    auto it = Appls.find(appl);
    if (it == Appls.end())
        return 0x1101;
    // This copy keeps the application alive through the wait, even if Release erases it from Appls
    // meanwhile.
    std::shared_ptr<APPL> a = it->second;
    for (;;) {
        if (Set.LinkDown)
            return 0x1109;
        if (a->Released)
            return 0x1101;
        if (!a->Queue.empty())
            return 0;
        // wait releases Lock while blocked. Queue, Release and WakeAll notify, and every wake,
        // spurious ones included, rechecks all three conditions.
        a->Signal.wait(lock);
    }
}

void SIMULATOR::Manufacturer(char* buf)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Truncates to 63 characters and the terminator, the buffer size the caller must provide.
    snprintf(buf, 64, "%s", Set.Manufacturer.c_str());
}

void SIMULATOR::Version(uint32_t out[4])
{
    std::lock_guard<std::mutex> guard(Lock);
    std::copy(Set.Version, Set.Version + 4, out);
}

void SIMULATOR::SerialNumber(char* buf)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Truncates to 7 characters and the terminator.
    snprintf(buf, 8, "%s", Set.Serial.c_str());
}

unsigned SIMULATOR::Profile(uint8_t* buf, unsigned controller)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Set.InstalledAnswer)
        return 0x1009;
    // Controller 0 passes and gets only the count. With 2 controllers, controller 3 answers
    // 0x2002.
    if (controller > static_cast<unsigned>(Set.Controllers))
        return 0x2002;
    memset(buf, 0, 64);
    // Controller 0 asks for the number of controllers only.
    Put16(buf, 0, static_cast<uint16_t>(Set.Controllers));
    if (controller == 0)
        return 0;
    Put16(buf, 2, static_cast<uint16_t>(Set.BChannels));
    Put32(buf, 4, Set.GlobalOptions);
    Put32(buf, 8, Set.B1);
    Put32(buf, 12, Set.B2);
    Put32(buf, 16, Set.B3);
    return 0;
}

void SIMULATOR::WakeAll()
{
    for (auto& [id, a] : Appls)
        a->Signal.notify_all();
}

// ---------------------------------------------------------------------------
// The clock thread

void SIMULATOR::At(CLOCK::time_point when, std::function<void()> job)
{
    // Equal times keep insertion order in the multimap. The thread starts with the first job and
    // again after StopClock.
    Jobs.emplace(when, std::move(job));
    if (!Clock.joinable()) {
        ClockStop = false;
        Clock = std::thread([this] { ClockLoop(); });
    }
    ClockCv.notify_all();
}

void SIMULATOR::ClockLoop()
{
    std::unique_lock<std::mutex> lock(Lock);
    while (!ClockStop) {
        if (Jobs.empty()) {
            ClockCv.wait(lock);
            continue;
        }
        auto const first = Jobs.begin()->first;
        if (CLOCK::now() < first) {
            // The wait returns early when At adds an earlier job; the loop then looks at the first
            // job again.
            ClockCv.wait_until(lock, first);
            continue;
        }
        // The job is moved out and erased before it runs, so it may add jobs or call StopClock,
        // which clears Jobs.
        std::function<void()> job = std::move(Jobs.begin()->second);
        Jobs.erase(Jobs.begin());
        job();
    }
}

void SIMULATOR::StopClock(std::unique_lock<std::mutex>& lock)
{
    Jobs.clear();
    if (!Clock.joinable())
        return;
    // A thread cannot join itself. When StopClock is reached from a job, the thread is detached
    // and leaves the loop after the job returns, since ClockStop is set.
    if (Clock.get_id() == std::this_thread::get_id()) {
        // A job that ends the last application: the thread ends by itself.
        ClockStop = true;
        Clock.detach();
        return;
    }
    ClockStop = true;
    ClockCv.notify_all();
    std::thread t = std::move(Clock);
    // Lock is released for the join because the clock thread needs Lock to leave its wait.
    lock.unlock();
    t.join();
    lock.lock();
    ClockStop = false;
}

// ---------------------------------------------------------------------------
// What an application puts

void SIMULATOR::Dispatch(APPL& a, uint8_t const* msg)
{
    uint16_t const command = Command(msg);
    size_t const len = Length(msg);
    // The reader starts after the header, so the first U32 is the address that every request and
    // response carries.
    READER r(msg, len);
    uint32_t const address = r.U32();
    switch (command) {
    case (LISTEN << 8) | REQ:
        OnListen(a, msg);
        return;
    case (CONNECT << 8) | REQ:
        OnConnectReq(a, msg);
        return;
    case (ALERT << 8) | REQ:
        OnAlertReq(a, msg);
        return;
    case (CONNECT << 8) | RESP:
        OnConnectResp(a, msg);
        return;
    case (CONNECT_B3 << 8) | REQ:
        OnConnectB3Req(a, msg);
        return;
    case (CONNECT_B3 << 8) | RESP:
        OnConnectB3Resp(a, msg);
        return;
    case (DATA_B3 << 8) | REQ:
        OnDataB3Req(a, msg);
        return;
    case (DATA_B3 << 8) | RESP:
        OnDataB3Resp(a, msg);
        return;
    case (DISCONNECT_B3 << 8) | REQ:
        OnDisconnectB3Req(a, msg);
        return;
    case (DISCONNECT << 8) | REQ:
        OnDisconnectReq(a, msg);
        return;
    case (DISCONNECT << 8) | RESP:
        OnDisconnectResp(a, msg);
        return;
    case (FACILITY << 8) | REQ:
        OnFacilityReq(a, msg);
        return;
    case (MANUFACTURER << 8) | REQ:
        OnManufacturerReq(a, msg);
        return;
    case (INFO << 8) | REQ:
    case (SELECT_B_PROTOCOL << 8) | REQ:
    case (RESET_B3 << 8) | REQ: {
        // These requests get only a CONF with Info 0, carrying the command byte, message number
        // and address of the request.
        BYTES p;
        Append16(p, 0);
        Send(a.Id, msg[4], CONF, MsgNo(msg), address, p);
        return;
    }
    default:
        // The other responses need nothing from the controller.
        return;
    }
}

void SIMULATOR::OnListen(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const controller = r.U32();
    uint32_t const infoMask = r.U32();
    uint32_t const cipMask = r.U32();
    uint32_t const cipMask2 = r.U32();
    // Only the low 7 bits select the line, while the confirmation carries the full value back. For
    // example, 0x81 selects controller 1.
    unsigned const ctrl = controller & 0x7F;
    unsigned info = 0;
    if (ctrl < 1 || ctrl > static_cast<unsigned>(Set.Controllers)) {
        info = 0x2002;
    } else {
        // A new LISTEN_REQ replaces this application's masks for that controller only.
        a.Listen[ctrl] = APPL::LISTEN{infoMask, cipMask, cipMask2};
    }
    BYTES p;
    Append16(p, info);
    Send(a.Id, LISTEN, CONF, MsgNo(msg), controller, p);
}

void SIMULATOR::OnManufacturerReq(APPL& a, uint8_t const* msg)
{
    READER r(msg, Length(msg));
    uint32_t const controller = r.U32();
    uint32_t const manufacturer = r.U32();
    uint32_t const cls = r.U32();
    uint32_t const function = r.U32();
    BYTES p;
    Append32(p, manufacturer);
    Append32(p, cls);
    Append32(p, function);
    // The manufacturer, class and function come back, followed by an empty structure.
    p.push_back(0);
    Send(a.Id, MANUFACTURER, CONF, MsgNo(msg), controller, p);
}

uint16_t SIMULATOR::CommandFromName(std::string const& name)
{
    // Compares the names of every command byte with subcommands 0x80..0x83. Any name CommandName
    // yields therefore maps back, the hex form included ("0x9980" gives 0x9980). An unknown name
    // gives 0.
    for (unsigned cmd = 0; cmd < 256; ++cmd) {
        for (unsigned sub = REQ; sub <= RESP; ++sub) {
            uint16_t const command = static_cast<uint16_t>((cmd << 8) | sub);
            if (CommandName(command) == name)
                return command;
        }
    }
    return 0;
}

} // namespace capisim
