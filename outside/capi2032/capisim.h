// The CAPI simulator: one or more ISDN controllers and the network behind
// them, in the process, for the applications of the process (the ISDN
// channels of several sessions) and for tests.
//
// Applications register, put requests and responses and get
// confirmations and indications as from a real controller. Calls between
// the process's applications go through the simulated network: a
// CONNECT_REQ is routed by its called number to the lines (controllers)
// that own it, offered as CONNECT_IND to every application listening
// there whose CIP mask fits, and connected when one of them accepts; the
// B channel then carries DATA_B3 blocks from one application to the other.
// Numbers of the outside world ("far" parties) answer as the test scripts
// them, and calls from outside come in when a test rings.
//
// Everything is decided under one lock, synchronously in the put that
// causes it, except what waits for time (answer delays, the line rate of
// a throttled B channel, the no-answer timer), which a clock thread runs.
// An application's wait for a message blocks on a condition (no polling).
//
// The control seam (CAPISIM_Control, Control below) takes one text
// command and answers "OK ..." or "ERROR <why>"; README.md lists them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace capisim {

using CLOCK = std::chrono::steady_clock;
using BYTES = std::vector<uint8_t>;

constexpr int MAX_CONTROLLERS = 8;
// The simulator's application ids: above any a controller hands out.
constexpr unsigned FIRST_APPL = 0x4000;
constexpr unsigned LAST_APPL = 0x7FFF;

// What a number of the outside world does with a call to it.
struct FARPARTY {
    enum KIND { ANSWER, ALERT, BUSY, CAUSE, SILENT } Kind = ANSWER;
    unsigned Cause = 0;    // CAUSE: the reason the caller gets
    int DelayMs = 0;       // ANSWER: after ringing this long
    bool InBand = false;   // progress "in-band information" with the alerting
    bool Echo = true;      // ANSWER: B-channel data comes back
};

struct SETTINGS {
    int Controllers = 1;
    int BChannels = 2;
    uint32_t GlobalOptions = 0x00000011; // internal controller, supplementary services
    uint32_t B1 = 0x0000001F;            // HDLC, transparent, V.110 async and sync, T.30 fax
    uint32_t B2 = 0x00000A13;            // X.75, transparent, T.30 fax, V.120
    uint32_t B3 = 0x00000037;            // transparent, T.90NL, ISO 8208, T.30 fax and extended
    uint32_t SupplementaryServices = 0;  // answered to FACILITY_REQ function 0
    std::string Manufacturer = "CAPI2032 simulator";
    std::string Serial = "0000001";
    uint32_t Version[4] = {2, 0, 1, 0};
    unsigned InstalledAnswer = 0;
    unsigned RegisterFailure = 0;        // the next CAPI_REGISTER answers this (once)
    std::vector<std::string> Msn[MAX_CONTROLLERS + 1]; // numbers of each line, empty: any
    std::map<std::string, FARPARTY> Far;
    int NoAnswerMs = 180000;             // an offered call nobody answers ends with 0x3492
    long long ThrottleBytesPerSecond = 0;
    std::set<uint16_t> Silent;           // requests swallowed without any answer
    int RefuseCount = 0;                 // the next puts answer RefuseCode
    unsigned RefuseCode = 0x1103;
    bool LinkDown = false;
    bool InBand = false;                 // speech calls: "in-band information" with the alerting
    // How the network answers a supplementary service (FACILITY_REQ
    // selector 3, functions 2 to 12), by function: "ok" (the standard),
    // "silent", "reason <r>", "refuse <info>", "numbers <a|b|...>",
    // "params <served>|<to>".
    std::map<unsigned, std::string> Facility;
};

class SIMULATOR {
public:
    static SIMULATOR& Instance();
    ~SIMULATOR();
    SIMULATOR(SIMULATOR const&) = delete;
    SIMULATOR& operator=(SIMULATOR const&) = delete;

    // The CAPI 2.0 operations (messages already checked by capicheck).
    unsigned Installed();
    unsigned Register(unsigned bufSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                      unsigned maxBDataLen, unsigned* appl);
    unsigned Release(unsigned appl);
    unsigned PutMessage(unsigned appl, uint8_t const* msg);
    unsigned GetMessage(unsigned appl, uint8_t** msg);
    unsigned WaitForSignal(unsigned appl);
    void Manufacturer(char* buf);     // 64 bytes
    void Version(uint32_t out[4]);
    void SerialNumber(char* buf);     // 8 bytes
    unsigned Profile(uint8_t* buf, unsigned controller);

    // One control command; its answer.
    std::string Control(std::string const& command);

    // Message kinds ("CONNECT_REQ" -> 0x0280).
    static uint16_t CommandFromName(std::string const& name);

    struct BLOCK;
    struct MESSAGE;
    struct APPL;
    struct SIDE;
    struct CALL;

private:
    SIMULATOR();

    // All below with Lock held.
    APPL* FindAppl(unsigned id);
    SIDE* FindSide(uint32_t plci);
    SIDE* SideOfNcci(uint32_t ncci);
    SIDE* Other(SIDE const& side);
    CALL* CallOf(SIDE const& side);
    void Queue(unsigned appl, BYTES msg, std::shared_ptr<BYTES> data = nullptr);
    unsigned NextMsgNo(APPL& a);
    // An indication or a confirmation for the application of side (none for
    // a far party): command, subcommand, the side's address and the rest
    // of the parameters.
    void Send(unsigned appl, uint8_t command, uint8_t sub, unsigned msgno, uint32_t address,
              BYTES const& params, std::shared_ptr<BYTES> data = nullptr);
    bool InfoWanted(SIDE const& side, unsigned bit);
    void SendInfo(SIDE const& side, unsigned number, BYTES const& element, bool always = false);
    void Log(unsigned appl, uint8_t const* msg);

    void Dispatch(APPL& a, uint8_t const* msg);
    void OnListen(APPL& a, uint8_t const* msg);
    void OnConnectReq(APPL& a, uint8_t const* msg);
    void OnAlertReq(APPL& a, uint8_t const* msg);
    void OnConnectResp(APPL& a, uint8_t const* msg);
    void OnConnectB3Req(APPL& a, uint8_t const* msg);
    void OnConnectB3Resp(APPL& a, uint8_t const* msg);
    void OnDataB3Req(APPL& a, uint8_t const* msg);
    void OnDataB3Resp(APPL& a, uint8_t const* msg);
    void OnDisconnectB3Req(APPL& a, uint8_t const* msg);
    void OnDisconnectReq(APPL& a, uint8_t const* msg);
    void OnDisconnectResp(APPL& a, uint8_t const* msg);
    void OnFacilityReq(APPL& a, uint8_t const* msg);
    void OnSupplementaryService(APPL& a, uint8_t const* msg, uint32_t address, unsigned function);
    void OnManufacturerReq(APPL& a, uint8_t const* msg);
    // The network's part of suspend, resume and explicit call transfer:
    // the reason of the indication (set on failure), and what follows it.
    std::function<void()> Suspend(APPL& a, SIDE* side, std::string const& identity, unsigned& reason);
    std::function<void()> Resume(APPL& a, uint32_t controller, std::string const& identity, uint32_t& indAddress,
                                 unsigned& reason);
    std::function<void()> Transfer(APPL& a, uint32_t plci, unsigned& reason);

    // The network's side of calls.
    uint32_t NewPlci(int controller);
    int FreeBChannels(int controller);
    void Route(CALL& call);
    void Offer(CALL& call, int controller);
    void Resolve(CALL& call);
    void Accept(CALL& call, SIDE& callee);
    void Activate(CALL& call);
    void Alerting(CALL& call, bool inBand);
    void FarAnswer(int callId);
    uint32_t NewNcci(SIDE const& side);
    void OfferB3(SIDE& side);
    void B3Active(SIDE& side);
    void ClearB3(SIDE& side, unsigned reason);
    void Disconnect(SIDE& side, unsigned reason);
    void EndCall(CALL& call, unsigned reasonCaller, unsigned reasonOthers);
    void ReleaseSide(uint32_t plci);
    void Pump(SIDE& from);
    void Confirm(SIDE& from, BLOCK const& block);
    BYTES FaxNcpi(SIDE const& side);
    SIDE& NewSide(CALL& call, unsigned appl, int controller);
    int Ring(int controller, uint16_t cip, std::string const& calling, std::string const& called,
             uint8_t type, uint8_t presentation);

    // The clock thread: jobs at their time, with Lock held.
    void At(CLOCK::time_point when, std::function<void()> job);
    void ClockLoop();
    void StopClock(std::unique_lock<std::mutex>& lock);
    void ResetLocked(std::unique_lock<std::mutex>& lock);
    void WakeAll();

    std::string ControlLocked(std::vector<std::string> const& words, std::unique_lock<std::mutex>& lock);

    std::mutex Lock;
    SETTINGS Set;
    std::map<unsigned, std::shared_ptr<APPL>> Appls;
    unsigned NextAppl = FIRST_APPL + 1;
    std::map<uint32_t, std::unique_ptr<SIDE>> Sides; // by PLCI
    std::map<int, std::unique_ptr<CALL>> Calls;
    int NextCall = 1;
    uint32_t NextPlciNo[MAX_CONTROLLERS + 2] = {};
    int ChannelsUsed[MAX_CONTROLLERS + 1] = {};
    uint32_t NextNcciNo = 1;
    std::deque<std::string> PutLog;
    // Suspended calls by their call identity (the structure as requested).
    struct PARKED {
        int Call = 0;
        uint32_t Plci = 0; // the end that was suspended
    };
    std::map<std::string, PARKED> Parked;

    std::multimap<CLOCK::time_point, std::function<void()>> Jobs;
    std::condition_variable ClockCv;
    std::thread Clock;
    bool ClockStop = false;
};

} // namespace capisim
