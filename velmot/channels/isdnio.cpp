// ISDNIO: construction, the call operations, DevWrite, GetInfo and the
// tables of data handles and offered calls. The message thread is in
// isdnioloop.cpp, the messages in isdniomsg.cpp, the error texts in
// isdnioerrors.cpp, the supplementary services in isdnioservices.cpp.
#include "velmot/channels/isdnio.h"

#include "velmot/channels/isdnioparts.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The source name that AssertMsg reports when DoBChannelConfig finds no table row for the
// channel's call type.
char const kIsdnioSource[] = "isdnio.cpp";

// One row per call type, indexed by the ISDNCT_ number: CallTypeInfo returns &kCallTypes[type] and
// CallTypeFromName returns the row's index, so the order must follow the enumeration up to
// ISDNCT_UNKNOWN. For every type but SOUND and VOICE, GetInfo("DATAFORMAT") appends the last
// column to the call type's name, which is why those texts begin with a space; "IMAGE" gives
// "IMAGE SFF".
ISDNCALLTYPEINFO const kCallTypes[] = {
    {"SOUND", 16, 0x00010012, 1, 1, 0, 0, 512, 512, "SOUND ALAW:8000"},
    {"VOICE", 16, 0x00010012, 1, 1, 0, 0, 256, 256, "SOUND ALAW:8000"},
    {"IMAGE", 17, 0x00030012, 4, 4, 5, 4, 1024, 1024, " SFF"},
    {"IMAGE_ANALOG", 16, 0x00010012, 4, 4, 5, 4, 1024, 1024, " SFF"},
    {"IMAGE_POLLING", 17, 0x00030012, 4, 4, 5, 5, 1024, 1024, " SFF"},
    {"DATA", 2, 0x00000004, 0, 0, 0, 0, 2048, 2048, " TRANSPARENT"},
    {"DATA_T90", 2, 0x00000004, 0, 0, 1, 1, 130, 2048, " TRANSPARENT"},
    {"DATA_V120", 2, 0x00000004, 0, 11, 0, 0, 259, 2048, " TRANSPARENT"},
    {"EUROFILE", 2, 0x00000004, 0, 0, 2, 2, 1024, 2048, " TRANSPARENT"},
    {"MONITOR", -1, 0x00030016, 1, 1, 0, 0, 512, 2048, ""},
};

// The value CallStart, ConnectTime and LastActivity hold until they are set; GetInfo then answers
// "<unknown>" for FAXSTARTLTIME and "-1" for IDLE_TIME.
constexpr unsigned long long kUnset = ~0ULL;

// Always returns at least one piece. Two separators in a row give an empty piece, and a null text
// gives one empty piece; "a||b" with '|' gives "a", "", "b". The callers drop the empty pieces
// themselves.
std::vector<std::string> Split(char const* text, char separator)
{
    // Starting with one empty piece means a text without a separator comes back whole as the only
    // piece.
    std::vector<std::string> out(1);
    for (char const* p = text ? text : ""; *p; ++p) {
        if (*p == separator)
            out.emplace_back();
        else
            out.back() += *p;
    }
    return out;
}

} // namespace

// Starts as OSYS::Sleep; because it is a pointer, another function of the same shape can be put in
// its place.
void (*ISDNIO::AlertSleep)(int ms) = &OSYS::Sleep;

// Types from 0 to ISDNCT_UNKNOWN - 1 get their row. Negative types and ISDNCT_UNKNOWN itself give
// null, which AcceptCall takes as a refusal and DoBChannelConfig as an assertion.
ISDNCALLTYPEINFO const* ISDNIO::CallTypeInfo(int type)
{
    return type >= 0 && type < ISDNCT_UNKNOWN ? &kCallTypes[type] : nullptr;
}

// The comparison ignores case, so "image" finds the IMAGE row. A null name, or a name found in no
// row, gives ISDNCT_UNKNOWN.
int ISDNIO::CallTypeFromName(char const* name)
{
    for (int i = 0; i < ISDNCT_UNKNOWN; ++i) {
        if (name && stricmp(name, kCallTypes[i].Name) == 0)
            return i;
    }
    return ISDNCT_UNKNOWN;
}

// Every step inside the lambda below that fails sets LastError and returns early, which leaves up
// false and so UpAndRunning false. ConstructorDone is posted on every path, and the destructor
// cleans up whatever steps did complete.
ISDNIO::ISDNIO(char const* ourId, char const* callType, char const* parm)
    : BASEIO(ourId, callType, parm, BASEIO_DEVICE_DELAYED_START | BASEIO_DEVICE_OWN_FEEDER),
      Handles(new HANDLE[kHandles]),
      AH(new AHENTRY[kAHEntries])
{
    // 1. Own numbers, tables, call state.
    for (std::string const& number : Split(OurId.Buf(), '|')) {
        // Empty pieces from "||" or a trailing '|' are skipped, and at most 64 numbers are kept.
        // An empty list admits any called number in OwnNumberAdmits.
        if (!number.empty() && OwnNumbers.size() < 64)
            OwnNumbers.push_back(number);
    }
    // GetInfo reports these placeholder texts until a call fills them in.
    sCallingProgress = "";
    CallerId = "<unknown>";
    FaxCsid = "<unset>";
    FaxBitrate = FaxResolution = FaxTransMode = FaxPages = FaxDuration = FaxStartLTime = FaxB3Result = "<unknown>";
    szInterrogateNumbersResult = "<ERROR>|<ERROR>";
    InterrogateParams = "<ERROR>";
    for (auto& b : bChannel)
        b = 0;

    // 2. The parameter string: controller ("F": over TCP) and answer delay.
    LOGIT("ISDNIO::Constructor calltype=%s, ourid=%s\n", CallType.Buf(), OurId.Buf());
    // Runs of spaces give no empty words, so "2F   500" yields "2F" and "500".
    std::vector<std::string> words;
    for (std::string const& word : Split(Parm.Buf(), ' ')) {
        if (!word.empty())
            words.push_back(word);
    }
    if (!words.empty()) {
        // atoi stops at the first non-digit: "2F" gives controller 2 and Tcp true. "F" alone gives
        // 0, which the check below turns into 1.
        Controller = atoi(words[0].c_str());
        char const last = words[0].back();
        Tcp = last == 'F' || last == 'f';
    }
    if (Controller <= 0)
        Controller = 1;
    // The second word is the answer delay, 360 when it is missing; a negative value is raised to
    // 0.
    AnswerDelay = words.size() > 1 ? atoi(words[1].c_str()) : 360;
    if (AnswerDelay < 0)
        AnswerDelay = 0;
    // For an unknown call type RegisteredLength keeps its initial value, and DataBuffer is sized
    // from it either way.
    Type = CallTypeFromName(CallType.Buf());
    if (ISDNCALLTYPEINFO const* info = CallTypeInfo(Type))
        RegisteredLength = info->RegisteredLength;
    DataBuffer.resize(static_cast<size_t>(RegisteredLength));

    // Becomes true only when the lambda runs to its end, so any early return leaves the channel
    // down.
    bool up = false;
    [&] {
        // 3. The transport.
        DeleteAllDataHandles(1);
        CapiName = Tcp ? "ZAVUV" : "CAPI";
        if (Tcp) {
            // Null when the TCP transport's entry points cannot be had, which fails the
            // construction with ISDNERR_INIT.
            ISDNCAPI const* tcp = TcpTransport();
            if (!tcp) {
                LOGIT("ISDNIO::Constructor the CAPI over TCP is not available\n");
                SetError(ISDNERR_INIT);
                return;
            }
            Capi = *tcp;
        } else {
            if (!Library.Load("CAPI2032.dll")) {
                LOGIT("ISDNIO::LoadLibrary failed\n");
                SetError(ISDNERR_INIT);
                return;
            }
            // All ten names are looked up before the check, so the log reports how many were
            // missing rather than only the first.
            int missing = 0;
            auto bind = [&](char const* name, auto& slot) {
                // Each address is cast to the slot's own function pointer type, which decltype
                // takes from the slot passed in.
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(Library.GetFunction(name));
                missing += slot ? 0 : 1;
            };
            bind("CAPI_REGISTER", Capi.Register);
            bind("CAPI_RELEASE", Capi.Release);
            bind("CAPI_PUT_MESSAGE", Capi.PutMessage);
            bind("CAPI_GET_MESSAGE", Capi.GetMessage);
            bind("CAPI_GET_MANUFACTURER", Capi.GetManufacturer);
            bind("CAPI_GET_VERSION", Capi.GetVersion);
            bind("CAPI_GET_SERIAL_NUMBER", Capi.GetSerialNumber);
            bind("CAPI_GET_PROFILE", Capi.GetProfile);
            bind("CAPI_INSTALLED", Capi.Installed);
            bind("CAPI_WAIT_FOR_SIGNAL", Capi.WaitForSignal);
            if (missing) {
                LOGIT("ISDNIO::GetProcAdress failed rc=%d\n", missing);
                SetError(ISDNERR_INIT);
                return;
            }
        }

        // 4. Installed? CAPI 2.0 answers 0 when it is, anything else (0x1009)
        // when not.
        if (unsigned const rc = Capi.Installed()) {
            LOGIT("ISDNIO::CAPI_INSTALLED() failed (%04x)\n", rc);
            // The transport's own code is kept in StartRc, beside the generic ISDNERR_INIT.
            StartRc = rc;
            SetError(ISDNERR_INIT);
            return;
        }

        // 5. The manufacturer, the application.
        char text[512] = {};
        // The buffer starts zeroed and its last byte is forced to 0, so a text without a
        // terminator still ends inside the 512 bytes.
        Capi.GetManufacturer(text);
        text[sizeof text - 1] = 0;
        Manufacturer = text;
        LOGIT("ISDNIO::Manufacturer %s\n", text);
        unsigned appl = 0;
        // A manufacturer text in which Find reports "AVM" registers with a 16384-byte message
        // buffer; any other text registers with 2048 bytes.
        unsigned const bufSize = Manufacturer.Find("AVM") ? 16384 : 2048;
        // Registers with one logical connection, seven B-data blocks and blocks of
        // RegisteredLength bytes, following the parameter order of the register entry point.
        if (unsigned const rc = Capi.Register(bufSize, 1, 7, static_cast<unsigned>(RegisteredLength), &appl)) {
            LOGIT("ISDNIO::CAPI_REGISTER() failed rc=%d\n", rc);
            StartRc = rc;
            SetError(ISDNERR_REGISTER);
            return;
        }
        // ApplId is set only after a successful register; the destructor releases it only when it
        // is set.
        ApplId = appl;

        // 6. The message thread.
        for (EVENTSEM* e : {&semDataB3Conf, &semDisconnectInd, &semDisconnectB3Ind, &semConnectThere,
                            &semFacilityConfThere, &semFacilityIndThere, &semCapiLoopStarted, &semConnectConf,
                            &semListenConf, &semLoopEnded})
            e->Reset();
        // Posted means "no call operation is running". MakeCall and AcceptCall reset it when they
        // start and post it when they end, and the destructor waits for it.
        semWaitForMakeOrAcceptCall.Post();
        LOGIT("ISDNIO::Try to start CAPI-Thread for %s with id=%x\n", CallType.Buf(), appl);
        // The thread receives this object as a MSGWORD. The constructor then waits up to
        // ControllerMs for semCapiLoopStarted; without it the channel stays down, and the
        // destructor still joins the thread.
        Loop = std::thread([this] { ISDNIO_CapiLoop(reinterpret_cast<MSGWORD>(this)); });
        if (!semCapiLoopStarted.Wait(Limits.ControllerMs)) {
            LOGIT("ISDNIO::Constructor the message thread did not start\n");
            SetError(ISDNERR_INIT);
            return;
        }

        // 7. No calls offered yet; the B protocols.
        ListenReq(Controller, 0);
        // This runs before the profile sets ExtendedFax, so IMAGE and IMAGE_ANALOG start with
        // their B3 value for a controller without extended fax. MakeCall and AcceptCall run it
        // again once the profile is known.
        DoBChannelConfig();
        if (Type == ISDNCT_MONITOR) {
            // MONITOR listens with its own mask for the channel's whole life. A refusal becomes
            // LastError and leaves the channel down.
            if (unsigned const rc = ListenReq(Controller, static_cast<int>(kCallTypes[ISDNCT_MONITOR].CipMask))) {
                SetError(static_cast<int>(rc));
                return;
            }
            LOGIT("ISDNIO::Monitoring established\n");
        }

        // 8. The profile; the supplementary services it offers.
        uint8_t profile[64] = {};
        // The profile's fields are little-endian: two 16-bit counts, then four 32-bit words. Bytes
        // 02 00 give 2 controllers. If the call fails, all six values keep their initial values.
        if (Capi.GetProfile(profile, static_cast<unsigned>(Controller)) == 0) {
            Controllers = profile[0] | (profile[1] << 8);
            BChannels = profile[2] | (profile[3] << 8);
            // Joins four bytes, low byte first: 10 00 00 00 gives 0x10.
            auto u32 = [&](int off) {
                return static_cast<uint32_t>(profile[off]) | (static_cast<uint32_t>(profile[off + 1]) << 8) |
                       (static_cast<uint32_t>(profile[off + 2]) << 16) |
                       (static_cast<uint32_t>(profile[off + 3]) << 24);
            };
            GlobalOptions = u32(4);
            B1Mask = u32(8);
            B2Mask = u32(12);
            B3Mask = u32(16);
        }
        // Both flags need bit 0x10 in the B1 and B2 masks. FaxSupport also needs 0x10 in the B3
        // mask, while ExtendedFax needs 0x20 there.
        FaxSupport = (B1Mask & 0x10) && (B2Mask & 0x10) && (B3Mask & 0x10);
        ExtendedFax = (B1Mask & 0x10) && (B2Mask & 0x10) && (B3Mask & 0x20);
        // When bit 0x10 of the global options is set, one facility request goes out and its
        // confirmation is awaited for up to FacilityMs. A missing confirmation does not fail the
        // construction.
        if (GlobalOptions & 0x10) {
            semFacilityConfThere.Reset();
            FacilityReq(Controller, 0, 0, nullptr);
            semFacilityConfThere.Wait(Limits.FacilityMs);
        }
        up = true;
    }();

    // 9.
    UpAndRunning = up && !Dead();
    ConstructorDone.Post();
    LOGIT("ISDNIO::~Constructor\n");
}

// If the message thread was started, this does the full shutdown in order. Otherwise it only
// releases a registered application, and only when a Release entry point exists; that entry is
// null when the library could not be loaded.
ISDNIO::~ISDNIO()
{
    if (Loop.joinable()) {
        // S0 info is switched off and a standing call is dropped before the stop flag is set,
        // while the message thread still takes messages.
        if (boolS0Info)
            ActivateS0Info(0);
        if (dPLCI != -1 && !Dead())
            DropCall();
        // Everything that waits returns: the operations, a full ring.
        boolStop = true;
        // With boolStop set, each post makes its waiter return at once: WaitForCall returns true,
        // and DevWrite stops before its next block.
        for (EVENTSEM* e : {&semConnectThere, &semFacilityIndThere, &semDataB3Conf, &semConnectConf, &semListenConf,
                            &semDisconnectInd, &semDisconnectB3Ind, &semFacilityConfThere})
            e->Post();
        RingBuffer.Halt(true);
        // Each offered call is taken: its alert thread is joined, and a cancelled state is
        // reported as RING CANCEL.
        for (int i = 0; i < kAHEntries; ++i)
            DeleteAHEntryFromId(i);
        // The confirmation of this listen wakes the message thread, which
        // then ends; a controller that stays silent is released.
        if (!Dead())
            ListenReq(Controller, 0);
        if (!semLoopEnded.Wait(Limits.ControllerMs))
            LOGIT("ISDNIO::~ISDNIO the message thread did not end; the application is released\n");
        // Release comes before the join, whether or not the thread reported its end in time.
        Capi.Release(ApplId);
        Loop.join();
        // Waits up to ControllerMs for a MakeCall or AcceptCall still running on another thread to
        // post its end.
        if (!semWaitForMakeOrAcceptCall.Wait(Limits.ControllerMs))
            LOGIT("ISDNIO::~ISDNIO a call operation is still running\n");
    } else if (ApplId && Capi.Release) {
        Capi.Release(ApplId);
    }
    // Calls still inside on other threads leave before the members go.
    KillDaemon(1);
    DeleteAllDataHandles(1);
    // After the clearing, no slot may still hold a handle.
    ASSERTQUIET(GetUsedDataHandles() == 0, nullptr);
    LOGIT("ISDNIO::~Destructor\n");
}

// ---------------------------------------------------------------------------
// Small parts

void ISDNIO::SetError(int code)
{
    // Only stores the code; 0 clears it, and ClearCall and GetInfo read it.
    LastError = code;
}

bool ISDNIO::Dead() const
{
    return IsDead.load();
}

bool ISDNIO::Wait(EVENTSEM& event, int ms)
{
    return event.Wait(ms);
}

unsigned ISDNIO::NextMsgNumber()
{
    // The counter rises atomically, and only its low 15 bits are returned: a count of 0x8001 gives
    // 1. DropCall sets it back to 0.
    return MsgNumber.fetch_add(1) & 0x7FFF;
}

void ISDNIO::CallInfo(char const* text)
{
    // With no callback set, the text is dropped.
    if (pfnInfoCallback)
        pfnInfoCallback(InfoContext, text);
}

bool ISDNIO::OwnNumberAdmits(std::string const& called) const
{
    // An empty list or the single entry "*" admits every number. Otherwise the match is exact:
    // with {"123","456"}, "456" is admitted and "4567" is not.
    if (OwnNumbers.empty() || (OwnNumbers.size() == 1 && OwnNumbers[0] == "*"))
        return true;
    return std::find(OwnNumbers.begin(), OwnNumbers.end(), called) != OwnNumbers.end();
}

void ISDNIO::ResetForCall()
{
    {
        // GetDataHandle reads and raises the counter under this same lock.
        std::lock_guard<std::mutex> guard(HandleLock);
        HandleCounter = 0;
    }
    {
        // GetInfo copies these texts under StateLock from other threads, so they are written under
        // it too.
        std::lock_guard<std::mutex> guard(StateLock);
        sCallingProgress = "";
        OriginalDestination = "";
        FaxCsid = "<unset>";
        FaxBitrate = FaxResolution = FaxTransMode = FaxPages = FaxDuration = FaxStartLTime = FaxB3Result =
            "<unknown>";
    }
    boolHoldPending = false;
    Units = -1;
    boolRedirected = false;
    boolEarlyB3Seen = false;
    TotalBytesSent = 0;
    TotalBytesReceived = 0;
    AnsweredAtMs = 0;
    CallEnd = 0;
    ClearAsked = false;
    FarClearedB3 = false;
    // LastError starts at 0 for each call, so a later ClearCall records ISDNERR_NOANSWER unless a
    // real error was set.
    SetError(0);
    DeleteAllDataHandles(1);
}

void ISDNIO::ClearCall(char const* why)
{
    LOGIT("ISDNIO::ClearCall %s\n", why);
    int none = 0;
    // Only the first clearing of a call sets CallEnd, because it succeeds only while CallEnd is 0.
    // The reason is LastError, or ISDNERR_NOANSWER when LastError is 0.
    CallEnd.compare_exchange_strong(none, LastError.load() != 0 ? LastError.load() : static_cast<int>(ISDNERR_NOANSWER));
    dNCCI = -1;
    dPLCI = -1;
    boolB3Connected = false;
    boolIncomingCall = false;
    boolDeviceInUse = false;
    {
        std::lock_guard<std::mutex> guard(StateLock);
        CallerId = "<unknown>";
    }
    // Wakes any wait for the end of the call or for a data confirmation, so DropCall, MakeCall and
    // DevWrite stop waiting.
    semDisconnectInd.Post();
    semDisconnectB3Ind.Post();
    semDataB3Conf.Post();
}

// Waits for the call: without limit until an offered call has been taken
// (setupMs < 0), then at most SetupMs from that moment; or at most setupMs
// from now. False on a time-out.
bool ISDNIO::WaitForCall(int setupMs)
{
    long long const start = NowMs();
    for (;;) {
        // Waiting in 200 ms steps means stop, dead and the time limits are checked at least that
        // often.
        if (semConnectThere.Wait(200))
            return true;
        // Returns true so the caller goes on to its DevIsConnected check, which then reports the
        // failure.
        if (Dead() || boolStop)
            return true;
        long long const now = NowMs();
        if (setupMs >= 0 && now - start >= setupMs)
            return false;
        long long const answered = AnsweredAtMs.load();
        // With answered at 10,000 ms and SetupMs at 30,000 ms, the wait ends false at 40,000 ms or
        // later. While nothing has been answered there is no limit.
        if (setupMs < 0 && answered && now - answered >= Limits.SetupMs)
            return false;
    }
}

// ---------------------------------------------------------------------------
// BASEIO's operations

bool ISDNIO::DevRead(char*, int* len, int)
{
    // No data comes through this path. The method sleeps 100 ms, reports 0 bytes and returns
    // whether a call stands, so the reader polls.
    OSYS::Sleep(100);
    if (len)
        *len = 0;
    return DevIsConnected();
}

int ISDNIO::DevGetNumAvail()
{
    return 0;
}

bool ISDNIO::DevIsConnected()
{
    // Connected means a PLCI is held, even before a B3 connection exists.
    return dPLCI != -1;
}

bool ISDNIO::IsUpAndRunning()
{
    return UpAndRunning && !Dead();
}

bool ISDNIO::MakeCall(char const* number)
{
    CALLSCOPE scope(*this);
    if (!scope.Entered() || Dead()) {
        ASSERTQUIET(!this->IsDead, nullptr);
        return false;
    }
    // A call that cannot be made here is refused (and reported).
    bool const usable = ASSERTQUIET(!this->DevIsConnected(), nullptr) &&
                        ASSERTQUIET(this->Type != ISDNCT_MONITOR, nullptr) &&
                        ASSERTQUIET(!OurId.Find("|"), OurId.Buf()) &&
                        ASSERTQUIET(!this->boolDeviceInUse, nullptr);
    // When the call is not usable, LastError becomes ISDNERR_FAILED. A usable call on a channel
    // that is down is only logged, and LastError keeps the earlier reason, such as the
    // construction's failure.
    if (!usable || !UpAndRunning) {
        if (usable)
            LOGIT("ISDNIO::MakeCall the channel is down\n");
        else
            SetError(ISDNERR_FAILED);
        return false;
    }
    // The call's state is reset first. The semaphores are reset after it, so signals left from the
    // previous call do not count for this one.
    ResetForCall();
    DoBChannelConfig();
    for (EVENTSEM* e : {&semDataB3Conf, &semDisconnectInd, &semDisconnectB3Ind, &semConnectThere,
                        &semFacilityIndThere, &semWaitForMakeOrAcceptCall, &semConnectConf})
        e->Reset();

    bool ok = false;
    [&] {
        // The dialled number: the call prefix, then the digits and *#ABCD
        // of the number as written.
        std::string dialled = CallPrefix.Buf();
        // Keeps digits and * # A B C D, in either case, as written; everything else is dropped.
        // With prefix "0", "+49 (30) 12-3a" dials "04930123a".
        for (char const* p = number ? number : ""; *p; ++p) {
            char const c = *p;
            char const up = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if ((c >= '0' && c <= '9') || strchr("*#ABCD", up))
                dialled += c;
        }
        // An empty result, or one longer than kMaxDialled, fails the call without a request.
        if (dialled.empty() || dialled.size() > kMaxDialled) {
            LOGIT("ISDNIO::MakeCall no number to dial (%zu characters)\n", dialled.size());
            SetError(ISDNERR_FAILED);
            return;
        }
        // The device is marked busy before the request goes out; every failing path below frees it
        // again.
        boolDeviceInUse = true;
        CallStart = OSYS::GetLTime();
        ConnectTime = kUnset;
        LastActivity = kUnset;
        if (unsigned const rc = ConnectReq(Controller, dialled.c_str(), OurId.Buf())) {
            LOGIT("ISDNIO::MakeCall ConnectReq failed, rc= %04x\n", rc);
            SetError(static_cast<int>(rc));
            boolDeviceInUse = false;
            return;
        }
        LOGIT("ISDNIO::MakeCall ConnectReq success\n");
        // There are two limits: up to ControllerMs for CONNECT_CONF, then up to RingMs for the
        // connection itself.
        bool const confirmed = semConnectConf.Wait(Limits.ControllerMs);
        if (!confirmed || !WaitForCall(Limits.RingMs)) {
            LOGIT("ISDNIO::MakeCall no %s in time\n", confirmed ? "connection" : "CONNECT_CONF");
            SetError(ISDNERR_NOANSWER);
            // The PLCI is read once, because the message thread may set dPLCI to -1 at any time.
            int const plci = dPLCI;
            if (plci != -1 && !Dead()) {
                semDisconnectInd.Reset();
                DisconnectReq(plci);
                semDisconnectInd.Wait(Limits.DisconnectMs);
            }
            if (DevIsConnected() || boolDeviceInUse)
                ClearCall("the call was not set up in time");
            // LastError is set again after the clearing steps, so the call ends reporting
            // ISDNERR_NOANSWER.
            SetError(ISDNERR_NOANSWER);
            return;
        }
        // ClearAsked is set by DropCall, which may run on another thread while this one waits for
        // the confirmation.
        if (ClearAsked && DevIsConnected() && !Dead()) {
            // The dialling was ended (DropCall, DropAccept) before the
            // controller confirmed the call: the confirmation that came
            // after it made a call nobody wants, which is cleared.
            LOGIT("ISDNIO::MakeCall the dialling was ended before its confirmation: the call is cleared\n");
            semDisconnectInd.Reset();
            // Waits for the clearing only when the disconnect request was accepted.
            if (int const plci = dPLCI; plci != -1 && DisconnectReq(plci) == 0)
                semDisconnectInd.Wait(Limits.DisconnectMs);
            if (DevIsConnected())
                ClearCall("the dialling was ended");
        }
        {
            std::lock_guard<std::mutex> guard(StateLock);
            FaxHead = "";
            FaxId = "";
        }
        ConnectTime = OSYS::GetLTime();
        LastActivity = ConnectTime.load();
        // On failure the device is freed; on success it stays in use until the call is cleared.
        ok = DevIsConnected() && !Dead();
        if (!ok)
            boolDeviceInUse = false;
    }();
    LOGIT("ISDNIO::MakeCall done, ok= %d\n", ok ? 1 : 0);
    // Posted on every path so the destructor, and the next operation, see that this one has ended.
    semWaitForMakeOrAcceptCall.Post();
    return ok;
}

bool ISDNIO::AcceptCall()
{
    CALLSCOPE scope(*this);
    if (!scope.Entered() || Dead()) {
        ASSERTQUIET(!this->IsDead, nullptr);
        return false;
    }
    bool const usable = ASSERTQUIET(!this->DevIsConnected(), nullptr) &&
                        ASSERTQUIET(this->Type != ISDNCT_MONITOR, nullptr) &&
                        ASSERTQUIET(!this->boolDeviceInUse, nullptr);
    // An unknown call type is refused too, because the listen below needs the CIP mask from its
    // table row.
    if (!usable || !UpAndRunning || !CallTypeInfo(Type)) {
        if (!usable)
            SetError(ISDNERR_FAILED);
        return false;
    }
    ResetForCall();
    DoBChannelConfig();
    for (EVENTSEM* e : {&semDataB3Conf, &semDisconnectInd, &semDisconnectB3Ind, &semConnectThere,
                        &semFacilityIndThere, &semWaitForMakeOrAcceptCall, &semListenConf})
        e->Reset();

    bool ok = false;
    [&] {
        boolAnswering = true;
        boolDeviceInUse = true;
        ConnectTime = kUnset;
        LastActivity = kUnset;
        // Listens with the type's CIP mask, so the controller now offers the calls that match it.
        if (unsigned const rc = ListenReq(Controller, static_cast<int>(CallTypeInfo(Type)->CipMask))) {
            LOGIT("ISDNIO::AcceptCall ListenReq failed rc= %04x\n", rc);
            boolAnswering = false;
            boolDeviceInUse = false;
            SetError(static_cast<int>(rc));
            return;
        }
        bool const confirmed = semListenConf.Wait(Limits.ControllerMs);
        // A listen the controller confirms with nonzero info leaves LastError as the message
        // handling set it; only a missing confirmation sets ISDNERR_NOANSWER here.
        if (!confirmed || ListenInfo != 0 || Dead()) {
            if (!confirmed)
                SetError(ISDNERR_NOANSWER);
            LOGIT("ISDNIO::AcceptCall the controller took no listen (%04x)\n", LastError.load());
            boolDeviceInUse = false;
            return;
        }
        LOGIT("ISDNIO::AcceptCall is waiting for call\n");
        // DropAccept posts semConnectThere, so this wait can also end with no connection; the
        // DevIsConnected check below then fails the accept.
        if (!WaitForCall(-1)) {
            LOGIT("ISDNIO::AcceptCall the call taken was not set up in time\n");
            int const plci = dPLCI;
            if (plci != -1 && !Dead()) {
                semDisconnectInd.Reset();
                DisconnectReq(plci);
                semDisconnectInd.Wait(Limits.DisconnectMs);
            }
            if (DevIsConnected())
                ClearCall("the call taken was not set up in time");
            SetError(ISDNERR_NOANSWER);
        }
        // Clears any leftover post, such as one from DropAccept, so it does not end the next
        // call's wait at once.
        semConnectThere.Reset();
        ConnectTime = OSYS::GetLTime();
        LastActivity = ConnectTime.load();
        // Puts the listen back to mask 0, so no further calls are offered once this one is taken
        // or given up.
        if (!Dead() && !boolStop)
            ListenReq(Controller, 0);
        ok = DevIsConnected() && !Dead();
        // The device stays in use while a PLCI is still held, even when the accept failed.
        if (!ok && dPLCI == -1)
            boolDeviceInUse = false;
    }();
    LOGIT("ISDNIO::AcceptCall done, ok= %d\n", ok ? 1 : 0);
    semWaitForMakeOrAcceptCall.Post();
    return ok;
}

bool ISDNIO::DropCall()
{
    // With no call at all, nothing is asked and the result is true. A failed request, or a
    // confirmation that never comes, gives false.
    bool sent = true;
    bool asked = false;
    // Set first, so a MakeCall still waiting for CONNECT_CONF clears the call that the
    // confirmation brings.
    ClearAsked = true;
    if (!Dead()) {
        // Reset before the call's state is read: a DISCONNECT_IND the
        // message thread takes in between (the clearing of an earlier
        // request) then shows as a cleared call here, or its signal stays
        // for the wait below. Reset after the read, that signal would be
        // lost and the wait would run its full time for nothing.
        semDisconnectInd.Reset();
        // When an NCCI is held, only the B3 connection is cleared here; the wait below is still
        // for DISCONNECT_IND.
        if (int const ncci = dNCCI; ncci != -1) {
            if (unsigned const rc = DisconnectB3Req(ncci)) {
                SetError(static_cast<int>(rc));
                sent = false;
            }
            asked = true;
        } else if (int const plci = dPLCI; plci != -1) {
            if (unsigned const rc = DisconnectReq(plci)) {
                SetError(static_cast<int>(rc));
                sent = false;
            }
            asked = true;
        }
        // The wait happens only when a request went out. A time-out while still connected clears
        // the call locally.
        if (asked && sent && !semDisconnectInd.Wait(Limits.DisconnectMs) && DevIsConnected()) {
            // The controller never confirmed: the call is given up here.
            SetError(ISDNERR_NOANSWER);
            ClearCall("no DISCONNECT_IND in time");
            sent = false;
        }
    } else if (DevIsConnected()) {
        ClearCall("the channel is dead");
    }
    MsgNumber = 0;
    boolIncomingCall = false;
    DeleteAllDataHandles(1);
    return sent && !DevIsConnected();
}

bool ISDNIO::DevWrite(char const* data, int len)
{
    // WriteBlock comes from DoBChannelConfig; a value below 1 means nothing can be sent.
    if (!data || len < 1 || WriteBlock < 1)
        return false;
    CALLSCOPE scope(*this);
    if (!scope.Entered())
        return false;
    // One write at a time, so the blocks of two writes never interleave.
    std::lock_guard<std::mutex> guard(WriteLock);
    if (gDoLogit) {
        LOGIT("ISDNIO::DevWrite len=%ld\n", static_cast<long>(len));
        if (len > 3)
            LOGIT("ISDNIO::DevWrite %02x %02x %02x %02x %02x\n", data[0] & 0xFF, data[1] & 0xFF, data[2] & 0xFF,
                  data[3] & 0xFF, len > 4 ? data[4] & 0xFF : 0);
    }
    // Blocks are at most WriteBlock bytes: with 600 bytes and WriteBlock 509, one block of 509
    // goes out, then one of 91.
    for (int at = 0; at < len; at += WriteBlock) {
        // The NCCI is read again for each block, because the connection may end between blocks.
        int const ncci = dNCCI;
        // Without a B3 connection the bytes go nowhere: the write fails (the
        // last error keeps the reason the call ended).
        if (!boolB3Connected || ncci == -1 || boolStop || Dead())
            return false;
        int const n = std::min(WriteBlock, len - at);
        // The handle owns a copy of the block. It is -1 when all kHandles slots are taken or the
        // copy cannot be allocated.
        int const handle = GetDataHandle(data + at, n);
        if (handle < 0) {
            SetError(ISDNERR_DATAHANDLE);
            return false;
        }
        // The handle's copy, held while it is sent: the call may end (and
        // clear the handles) while the block waits for room.
        std::shared_ptr<char[]> copy;
        {
            // The shared pointer keeps the copy alive even if DeleteAllDataHandles empties the
            // slot meanwhile.
            std::lock_guard<std::mutex> lock(HandleLock);
            for (int i = 0; i < kHandles; ++i) {
                if (Handles[i].Handle == handle)
                    copy = Handles[i].Data;
            }
        }
        if (unsigned const rc =
                DataB3Req(ncci, copy.get(), static_cast<short>(n), static_cast<short>(handle), semDataB3Conf)) {
            // The request was refused, so the handle is freed at once.
            FreeDataHandle(static_cast<unsigned short>(handle));
            SetError(static_cast<int>(rc));
            return false;
        }
        // The connection went while the block waited for room (or as it
        // went out): not delivered. Its copy stays until the handles are
        // cleared with the call, as a controller may still hold it.
        if (!boolB3Connected || boolStop || Dead())
            return false;
    }
    LOGIT("ISDNIO::~DevWrite len=%ld\n", static_cast<long>(len));
    return true;
}

// ---------------------------------------------------------------------------
// The channel's own operations

bool ISDNIO::DropAccept()
{
    // The post lets an AcceptCall that is waiting in WaitForCall return; it then finds no
    // connection.
    DropCall();
    semConnectThere.Post();
    return !DevIsConnected();
}

void ISDNIO::DoBChannelConfig()
{
    ISDNCALLTYPEINFO const* info = CallTypeInfo(Type);
    if (!info) {
        AssertMsg(0, "FALSE", kIsdnioSource, __LINE__, CallType.Buf(), true);
        return;
    }
    B1 = info->B1;
    B2 = info->B2;
    // IMAGE and IMAGE_ANALOG switch to the other B3 value when the controller lacks extended fax;
    // IMAGE_POLLING always keeps its own.
    B3 = (Type == ISDNCT_IMAGE || Type == ISDNCT_IMAGE_ANALOG) && !ExtendedFax ? info->B3WithoutExtendedFax : info->B3;
    Block = info->Block;
    // WriteBlock is Block less some room: 3 bytes when B2 is 9, 2 when B3 is 1, and 7 when B3 is
    // 2. A Block of 1024 with B2 at 9 gives 1021.
    WriteBlock = Block - (B2 == 9 ? 3 : 0) - (B3 == 1 ? 2 : 0) - (B3 == 2 ? 7 : 0);
}

bool ISDNIO::RejectCall(unsigned long uniqueId, signed char hard)
{
    // No rejection once a B3 connection stands.
    if (dNCCI != -1)
        return false;
    char text[120] = {};
    int plci = -1;
    unsigned short msgno = 0;
    {
        std::lock_guard<std::mutex> guard(AHLock);
        int id = -1;
        // A uniqueId of -1 means entry 0, if it is owned. Otherwise the loop runs to the end, so
        // the last owned entry with that id wins.
        if (uniqueId == static_cast<unsigned long>(-1)) {
            id = AH[0].Owned ? 0 : -1;
        } else {
            for (int i = 0; i < kAHEntries; ++i) {
                if (AH[i].Owned && AH[i].UniqueId == uniqueId)
                    id = i;
            }
        }
        if (id == -1)
            return false;
        AHENTRY& e = AH[id];
        // Alerted, and the controller has not confirmed the alert yet: no
        // alert thread is there to answer, and the confirmation that
        // would start it finds the entry gone. The refusal goes from here,
        // else the call would ring on unanswered until the caller gives up.
        if (e.Alerted && !e.Alert.joinable()) {
            // PLCI and message number are copied under the lock, so the response can go out after
            // the lock is released.
            plci = e.Plci;
            msgno = e.MsgNumber;
        }
        // The state is set before TakeAHEntry, whose alert thread answers according to it and
        // whose RING CANCEL text names it.
        e.State = hard ? AH_REJECTED_HARD : AH_REJECTED_SOFT;
        TakeAHEntry(id, text, sizeof text);
    }
    if (plci != -1) {
        // Answers with 2 for a hard rejection and 3 for a soft one. If the response fails, the
        // call is disconnected instead.
        if (unsigned const rc = ConnectRsp(plci, static_cast<short>(msgno), hard ? 2 : 3)) {
            SetError(static_cast<int>(rc));
            DisconnectReq(plci);
        }
    }
    // The callback runs outside AHLock.
    if (text[0])
        CallInfo(text);
    return true;
}

bool ISDNIO::CapabilityCheck(char const* service)
{
    // Case is ignored; every service not named here answers false.
    STRING s(service ? service : "");
    s.ToUpper();
    if (s == "IMAGE" || s == "IMAGE_ANALOG")
        return FaxSupport;
    if (s == "IMAGE_POLLING")
        return ExtendedFax;
    return false;
}

bool ISDNIO::PickupCall(signed char pickup, int delayMs)
{
    ASSERTQUIET(this->Type != ISDNCT_MONITOR, nullptr);
    std::lock_guard<std::mutex> guard(AHLock);
    // Finds the offered call for the current PLCI; with none, the pickup fails.
    int const i = GetAHIdFromPLCI(dPLCI);
    if (!ASSERTQUIET(i != -1, nullptr))
        return false;
    if (!pickup) {
        // Declining sets a soft rejection without delay and marks the entry answered, which the
        // alert thread answers by. A pickup instead only stores the delay, raising a negative
        // value to 0.
        AH[i].State = AH_REJECTED_SOFT;
        AH[i].DelayMs = 0;
        AH[i].Answered = true;
    } else {
        AH[i].DelayMs = std::max(delayMs, 0);
    }
    return true;
}

void ISDNIO::SetFaxSendStrings(char const* head, char const* id)
{
    // The head line in code page 437; each at most 127 characters.
    std::string h(head ? head : "", head ? strnlen(head, kMaxFaxText) : 0);
    // Each byte is mapped through AnsiToDos, indexed by its unsigned value; the id is not
    // converted.
    for (char& c : h)
        c = static_cast<char>(STRING::AnsiToDos[static_cast<unsigned char>(c)]);
    std::string const i(id ? id : "", id ? strnlen(id, kMaxFaxText) : 0);
    std::lock_guard<std::mutex> guard(StateLock);
    FaxHead = h.c_str();
    FaxId = i.c_str();
}

void ISDNIO::TrashIncomingData(signed char on)
{
    boolTrash = on != 0;
}

void ISDNIO::SuppressOwnNumber(signed char on)
{
    boolSuppressOwn = on != 0;
}

void ISDNIO::GetFaxTransmissionInfo(HASH& out)
{
    // The values are read through GetInfo, so the texts are copied under StateLock. FaxLastError
    // is the low 16 bits as four hex digits: 0x12345 gives "2345".
    out["FaxCSID"] = GetInfo("FAXCSID");
    out["FaxBitrate"] = GetInfo("FAXBITRATE");
    out["FaxResolution"] = GetInfo("FAXRESOLUTION");
    out["FaxTransMode"] = GetInfo("FAXTRANSMODE");
    out["FaxPages"] = GetInfo("FAXPAGES");
    out["FaxDuration"] = GetInfo("FAXDURATION");
    out["FaxStartLTime"] = GetInfo("FAXSTARTLTIME");
    STRING e;
    e.Format("%04x", LastError.load() & 0xFFFF);
    out["FaxLastError"] = e;
}

// Does nothing; the date is ignored.
void ISDNIO::SetSystemDate(char const*)
{
}

// ---------------------------------------------------------------------------
// GetInfo

STRING ISDNIO::GetInfo(char const* key)
{
    // Keys ignore case, and a null key counts as "". The text() helper copies a field while
    // holding StateLock.
    STRING k(key ? key : "");
    k.ToUpper();
    auto number = [](long long v) {
        STRING s;
        s.Format("%lld", v);
        return s;
    };
    auto text = [&](STRING const& field) {
        std::lock_guard<std::mutex> guard(StateLock);
        return STRING(field);
    };
    // Controller 2 over TCP gives "2F", the same form as in the parameter string.
    if (k == "CTRLID") {
        STRING s;
        s.Format("%d%s", Controller, Tcp ? "F" : "");
        return s;
    }
    if (k == "ONLINE")
        return STRING(DevIsConnected() ? "1" : "0");
    if (k == "BANDWIDTH")
        return STRING("8000");
    if (k == "OWNID")
        return OurId;
    if (k == "CALLERID")
        return text(CallerId);
    if (k == "FAXCSID")
        return text(FaxCsid);
    if (k == "FAXBITRATE")
        return text(FaxBitrate);
    if (k == "FAXRESOLUTION")
        return text(FaxResolution);
    if (k == "FAXTRANSMODE")
        return text(FaxTransMode);
    if (k == "FAXPAGES")
        return text(FaxPages);
    if (k == "FAXDURATION")
        return text(FaxDuration);
    if (k == "FAXB3RESULTCODE")
        return text(FaxB3Result);
    if (k == "FAXSTARTLTIME") {
        STRING const start = text(FaxStartLTime);
        // Before the fax sets its own start time, the call's start is reported, or "<unknown>"
        // when there is none.
        if (start != "<unknown>")
            return start;
        unsigned long long const call = CallStart;
        return call == kUnset ? STRING("<unknown>") : number(static_cast<long long>(call));
    }
    if (k == "DATAFORMAT") {
        ISDNCALLTYPEINFO const* info = CallTypeInfo(Type);
        if (!info)
            return STRING("");
        if (Type == ISDNCT_SOUND || Type == ISDNCT_VOICE)
            return STRING(info->Format);
        STRING s(CallType);
        s.Append(info->Format);
        return s;
    }
    if (k == "DEVICENAME")
        return STRING("ISDN");
    if (k == "INTERROGATE_NUMBERS")
        return text(szInterrogateNumbersResult);
    if (k == "INTERROGATE_PARAMS")
        return text(InterrogateParams);
    if (k == "LASTERROR")
        return number(LastError.load());
    if (k == "LASTERRORSTRING")
        return GetErrorText(LastError.load(), TARVOAPP::IsLocaleGerman() ? 0 : 1, nullptr);
    if (k == "LASTERRORCLASS") {
        BASEIO_ERROR_CLASS cls = BASEIO_ERRCLASS_OTHER;
        // Only the class, returned through the pointer, is used; the text is discarded.
        GetErrorText(LastError.load(), 1, &cls);
        return number(cls);
    }
    if (k == "UNITS")
        return number(Units.load());
    if (k == "CALL_IS_REDIRECTED")
        return STRING(boolRedirected ? "1" : "0");
    if (k == "ORIGINAL_DESTINATION_NUMBER")
        return text(OriginalDestination);
    if (k == "CARDMANUFACTURER")
        return Manufacturer;
    if (k == "CARDMAXBCHANNELS")
        return number(BChannels);
    if (k == "CARDSNUMAVAILABLE")
        return number(Controllers);
    if (k == "PACKETS_PENDING")
        return number(GetUsedDataHandles());
    if (k == "TOTAL_BYTES_RECEIVED")
        return number(TotalBytesReceived.load());
    if (k == "TOTAL_BYTES_SENT")
        return number(TotalBytesSent.load());
    if (k == "IDLE_TIME") {
        // Answers -1 until a connection sets LastActivity. A clock that went backwards gives 0; a
        // last activity at 1000 with now at 1450 gives 450.
        unsigned long long const last = LastActivity;
        if (last == kUnset)
            return STRING("-1");
        unsigned long long const now = OSYS::GetLTime();
        return number(now > last ? static_cast<long long>(now - last) : 0);
    }
    if (k == "STATUS_BCHANNEL") {
        STRING s("");
        // Empty unless S0 info is on. Otherwise one digit per channel, with values above 9 shown
        // as 9: channels at 0, 1 and 12 give "019".
        if (!boolS0Info)
            return s;
        for (int i = 0; i < BChannels && i < static_cast<int>(sizeof bChannel); ++i)
            s.Append(static_cast<char>('0' + std::min<int>(bChannel[i].load(), 9)));
        return s;
    }
    if (k == "CALLING_PROGRESS")
        return text(sCallingProgress);
    // Receives the key as the caller wrote it, not the upper-cased copy.
    return UnknownInfoKey(key);
}

// ---------------------------------------------------------------------------
// Data handles

int ISDNIO::GetDataHandle(char const* data, int len)
{
    // Takes the first free slot (Handle 0xFFFF) and copies the data into it. The handle is the
    // counter masked to 15 bits, so it never equals 0xFFFF. Null data, a length of 0 or less, no
    // free slot, or a failed allocation all give -1.
    if (!data || len <= 0)
        return -1;
    std::lock_guard<std::mutex> guard(HandleLock);
    for (int i = 0; i < kHandles; ++i) {
        HANDLE& h = Handles[i];
        if (h.Handle != 0xFFFF)
            continue;
        h.Data.reset(new (std::nothrow) char[static_cast<size_t>(len)]);
        if (!h.Data)
            return -1;
        memcpy(h.Data.get(), data, static_cast<size_t>(len));
        h.Length = len;
        h.Handle = HandleCounter++ & 0x7FFF;
        return h.Handle;
    }
    return -1;
}

int ISDNIO::FreeDataHandle(unsigned short handle)
{
    // 0xFFFF marks a free slot, so it frees nothing. The result is the freed block's length, or 0
    // when no slot holds the handle.
    if (handle == 0xFFFF)
        return 0;
    std::lock_guard<std::mutex> guard(HandleLock);
    for (int i = 0; i < kHandles; ++i) {
        HANDLE& h = Handles[i];
        if (h.Handle == handle) {
            int const len = h.Length;
            // Clearing the slot drops only its own reference; a DevWrite still sending keeps the
            // copy alive.
            h = HANDLE();
            return len;
        }
    }
    return 0;
}

int ISDNIO::GetUsedDataHandles()
{
    std::lock_guard<std::mutex> guard(HandleLock);
    int used = 0;
    for (int i = 0; i < kHandles; ++i)
        used += Handles[i].Handle != 0xFFFF ? 1 : 0;
    return used;
}

// The argument is ignored; every slot is cleared.
void ISDNIO::DeleteAllDataHandles(signed char)
{
    std::lock_guard<std::mutex> guard(HandleLock);
    for (int i = 0; i < kHandles; ++i)
        Handles[i] = HANDLE();
}

// ---------------------------------------------------------------------------
// Offered calls

int ISDNIO::GetAHIdFromPLCI(int plci)
{
    // -1 is never searched. The first owned entry with the PLCI is returned.
    if (plci == -1)
        return -1;
    for (int i = 0; i < kAHEntries; ++i) {
        if (AH[i].Owned && AH[i].Plci == plci)
            return i;
    }
    return -1;
}

// The first entry not owned, or -1 when every entry is owned.
int ISDNIO::GetAHFreeEntry()
{
    for (int i = 0; i < kAHEntries; ++i) {
        if (!AH[i].Owned)
            return i;
    }
    return -1;
}

STRING ISDNIO::StateText(int state) const
{
    // The names are indexed by the state value. State 0, and any value outside the table, gives
    // "".
    static char const* const names[] = {"", "RINGING", "CONNECTED", "DROPPED", "OTHER", "IGNORED", "REJECTED_SOFT",
                                        "REJECTED_HARD"};
    return STRING(state >= 0 && state < static_cast<int>(sizeof names / sizeof *names) ? names[state] : "");
}

// Both callers hold AHLock. An entry in REJECTED_SOFT with UniqueId 7 gives "RING CANCEL
// REJECTED_SOFT ID 7". RINGING and CONNECTED give an empty text, so no callback follows.
void ISDNIO::TakeAHEntry(int id, char* text, size_t size)
{
    AHENTRY& e = AH[id];
    if (e.Alert.joinable()) {
        // The alert thread answers as the state says, and ends.
        e.Answered = true;
        e.Alert.join();
        LOGIT("ISDNIO::DeleteAHEntryFromId after WaitThread with id=%d\n", id);
    }
    int const state = e.State;
    text[0] = 0;
    if (state == AH_DROPPED || state == AH_OTHER || state == AH_REJECTED_HARD || state == AH_REJECTED_SOFT ||
        state == AH_IGNORED)
        snprintf(text, size, "RING CANCEL %s ID %lu", StateText(state).Buf(), e.UniqueId);
    // The entry is freed only after its thread has ended and its text has been built.
    e.Clear();
}

bool ISDNIO::DeleteAHEntryFromId(int id)
{
    // Any id in range returns true, even when its entry was already free.
    if (id < 0 || id >= kAHEntries)
        return false;
    LOGIT("ISDNIO::DeleteAHEntryFromId called with id=%d\n", id);
    char text[120] = {};
    {
        std::lock_guard<std::mutex> guard(AHLock);
        TakeAHEntry(id, text, sizeof text);
    }
    // The callback runs after AHLock is released.
    if (text[0]) {
        LOGIT("ISDNIO::DeleteAHEntryFromId callback=%s\n", text);
        CallInfo(text);
    }
    LOGIT("ISDNIO::DeleteAHEntryFromId finished with id=%d\n", id);
    return true;
}
