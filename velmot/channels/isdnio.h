// ISDNIO: the byte channel of one ISDN connection through a CAPI 2.0
// controller. The CAPI library is loaded by name ("CAPI2032.dll", the
// plug-in folder's CAPI2032.so), or, with an "F" after the controller
// number, the CAPI over TCP of the class library is used.
//
// A device module constructs it with its own numbers ("a|b"), a call type
// and a parameter string ("<controller>[F] <answer delay s>"), tests
// IsUpAndRunning, sets the info and data callbacks, then calls MakeCall
// or AcceptCall, reads received bytes through the ring (or the data
// callback) and writes with DevWrite, ends with DropCall and deletes it.
//
// Each instance registers its own CAPI application and runs one message
// thread (ISDNIO_CapiLoop) that answers the controller, moves the call
// state on and feeds received B-channel data; an alerted incoming call
// gets a short alert thread (ISDNIO_AlertLoop) that answers it when its
// delay has run out.
//
// Info callback texts (called on the message thread, or on the thread
// that deletes an offered call; the callback must not call back into
// RejectCall, PickupCall or DropAccept of the same channel):
//   "RING FROM <caller> TO <called> ID <id> TYPE SOUND|IMAGE|DATA|UNKNOWN"
//       answer 0: alert, take after the answer delay; 128: take at once;
//       256 + s: take after s seconds; 1: ignore; 3: refuse (busy);
//   "RING CANCEL <state> ID <id>": an offered call has gone (DROPPED,
//       OTHER, REJECTED_HARD, REJECTED_SOFT, IGNORED);
//   "DSS1 INFO <digits>": the B-channel use on the S0 bus.
//
// Every wait for the controller is bounded (Limits): a controller that
// never answers ends the call with last error 0x9107; when the message
// thread ends (the link failed, 0x1109) every waiting operation returns
// and the channel is dead.
//
// The order of the virtual operations is part of the interface device
// modules call: BASEIO's first, then the channel's own below, in this
// order.
#pragma once

#include "velmot/channels/ios.h"
#include "velmot/core/dllinterface.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/hash.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The CAPI 2.0 operations as the channel calls them, every value 32 bits.
struct ISDNCAPI {
    unsigned (*Register)(unsigned bufSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                         unsigned maxBDataLen, unsigned* appl) = nullptr;
    unsigned (*Release)(unsigned appl) = nullptr;
    unsigned (*PutMessage)(unsigned appl, void* msg) = nullptr;
    unsigned (*GetMessage)(unsigned appl, void** msg) = nullptr;
    unsigned (*GetManufacturer)(char* buf) = nullptr;
    unsigned (*GetVersion)(unsigned* capiMajor, unsigned* capiMinor, unsigned* manufacturerMajor,
                           unsigned* manufacturerMinor) = nullptr;
    unsigned (*GetSerialNumber)(char* buf) = nullptr;
    unsigned (*GetProfile)(void* buf, unsigned controller) = nullptr;
    unsigned (*Installed)() = nullptr;
    unsigned (*WaitForSignal)(unsigned appl) = nullptr;
};

// The channel's own error codes (the others are CAPI info values and
// network causes, 0x3480 to 0x34FF).
enum ISDNIO_ERROR : int {
    ISDNERR_INIT = 0x9000,        // the CAPI could not be loaded or is not installed
    ISDNERR_REGISTER = 0x9001,
    ISDNERR_DATAHANDLE = 0x9002,
    ISDNERR_ACCEPTING = 0x9100,   // INFO: calls will be accepted
    ISDNERR_NOTACCEPTING = 0x9101,
    ISDNERR_INCOMING = 0x9102,
    ISDNERR_DISCONNECT = 0x9103,
    ISDNERR_CONNECTED = 0x9104,
    ISDNERR_UNKNOWNMSG = 0x9105,
    ISDNERR_FAILED = 0x9106,
    ISDNERR_NOANSWER = 0x9107,    // the controller did not answer in time
};

// Call types, as the parameter names them.
enum ISDNCALLTYPE : int {
    ISDNCT_SOUND,
    ISDNCT_VOICE,
    ISDNCT_IMAGE,
    ISDNCT_IMAGE_ANALOG,
    ISDNCT_IMAGE_POLLING,
    ISDNCT_DATA,
    ISDNCT_DATA_T90,
    ISDNCT_DATA_V120,
    ISDNCT_EUROFILE,
    ISDNCT_MONITOR,
    ISDNCT_UNKNOWN,
};

// What a call type selects.
struct ISDNCALLTYPEINFO {
    char const* Name;
    int Cip;              // of CONNECT_REQ; -1: no outgoing calls
    uint32_t CipMask;     // while answering
    int B1, B2, B3;
    int B3WithoutExtendedFax; // IMAGE, IMAGE_ANALOG: B3 when the controller lacks extended fax
    int Block;
    int RegisteredLength;
    char const* Format;   // the DATAFORMAT answer after the call type, or the whole answer
};

class VELMOT_EXPORT ISDNIO : public BASEIO {
public:
    // How long the channel waits for the controller and the network.
    struct LIMITS {
        int ControllerMs = 10000; // a confirmation, the message thread's start and end
        int SetupMs = 60000;      // a call taken, from the answer to the B3 connection
        // A call made, from its request to the B3 connection: it rings as
        // long as the network lets it (its no-answer timer, at least 180 s,
        // ends a call nobody takes); this only guards against a controller
        // that never tells.
        int RingMs = 200000;
        int DisconnectMs = 4000;  // a call's clearing
        int FacilityMs = 2000;    // the supported services at construction
        int ServiceMs = 30000;    // a supplementary service's indication
    };

    ISDNIO(char const* ourId, char const* callType, char const* parm);

    // BASEIO's operations.
    // Received data never comes this way: 100 ms, nothing, connected.
    bool DevRead(char* buf, int* len, int timeoutMs) override;
    // Blocks of the call type's write size, at most 5 unconfirmed.
    bool DevWrite(char const* data, int len) override;
    int DevGetNumAvail() override;
    bool DevIsConnected() override;
    ~ISDNIO() override;
    bool IsUpAndRunning() override;
    bool MakeCall(char const* number) override;
    // Waits for a call (without limit) until one is connected, DropAccept,
    // the destructor or the end of the message thread.
    bool AcceptCall() override;
    bool DropCall() override;
    STRING GetInfo(char const* key) override;

    // The channel's own operations, in slot order.
    virtual bool DropAccept();
    virtual void DoBChannelConfig();
    virtual bool RejectCall(unsigned long uniqueId, signed char hard);
    virtual bool CapabilityCheck(char const* service);
    virtual bool SupplementaryServiceCheck(short service);
    virtual bool SupplementaryServiceCall(short service, STRING argument);
    virtual bool PickupCall(signed char pickup, int delayMs);
    virtual void SetFaxSendStrings(char const* head, char const* id);
    virtual void TrashIncomingData(signed char on);
    virtual bool ActivateS0Info(signed char on);
    virtual void SuppressOwnNumber(signed char on);
    virtual void GetFaxTransmissionInfo(HASH& out);

    // Ends a supplementary service that waits on another thread (it
    // returns false with last error 0x9106 at once) and refuses every later
    // one: for a device module that closes while a service runs.
    void EndServices();

    // Why the last call ended: the code that became the last error when
    // its clearing came (the network's cause, 0x9103 for a clearing without
    // one), when the controller stopped answering, or when the message
    // thread ended (0x1109: the link to the controller or router is lost).
    // The far end's hang-up is 0x3490, normal call clearing, although this
    // side often clears the call itself once the far end took the B3
    // connection down (its own DISCONNECT_REQ crossing the network's: the
    // last error is 0x9103 then). 0 while no call has ended since MakeCall
    // or AcceptCall. The last error itself moves on (the next LISTEN_CONF,
    // an offered call).
    int CallEndCause() const { return CallEnd.load(); }
    // What the CAPI answered the call that kept the channel from coming up
    // (CAPI_INSTALLED, CAPI_REGISTER); 0 when none did.
    unsigned StartAnswer() const { return StartRc.load(); }

    // The CAPI messages the channel sends: each returns the put's result
    // (0 or a CAPI info value).
    unsigned ListenReq(int controller, int cipMask);
    unsigned ConnectReq(int controller, char const* number, char const* ownId);
    unsigned ConnectRsp(int plci, short msgNumber, short reject);
    unsigned AlertReq(int plci);
    unsigned ConnectActiveRsp(short applId, int plci, short msgNumber);
    unsigned ConnectB3Req(int plci);
    unsigned ConnectB3Rsp(int ncci, short msgNumber);
    unsigned ConnectB3ActiveRsp(short applId, int ncci, short msgNumber);
    unsigned ConnectB3T90ActiveRsp(int ncci, short msgNumber);
    // Waits (on confirmed, in rounds of 200 ms) while more than 5 data
    // handles are in use; 0 without sending once the B3 connection is gone.
    unsigned DataB3Req(int ncci, char const* data, short length, short handle, EVENTSEM& confirmed);
    unsigned DataB3Rsp(short applId, int ncci, short handle, short msgNumber);
    unsigned DisconnectReq(int plci);
    unsigned DisconnectRsp(short applId, int plci, short msgNumber);
    unsigned DisconnectB3Req(int ncci);
    unsigned DisconnectB3Rsp(short applId, int ncci, short msgNumber);
    unsigned InfoRsp(short applId, int plci, short msgNumber);
    unsigned FacilityReq(int address, short function, int value, char const* text);
    unsigned FacilityRsp(int plci, short msgNumber);
    unsigned SelectBProtReq(int plci, short b1, short b2, short b3);
    unsigned ManufacturerReq(int controller, int manufacturerId, short value);

    // The data handles: private copies of the blocks handed to DATA_B3_REQ.
    // GetDataHandle: the handle, -1 when the block is empty, memory is short
    // or all 16 entries are used. FreeDataHandle: the length freed.
    int GetDataHandle(char const* data, int len);
    int FreeDataHandle(unsigned short handle);
    int GetUsedDataHandles();
    void DeleteAllDataHandles(signed char unused);

    // The table of offered calls.
    int GetAHIdFromPLCI(int plci);
    int GetAHFreeEntry();
    bool DeleteAHEntryFromId(int id);

    // The text of an error code (class prefix removed) and its class.
    static STRING GetErrorText(int code, int english, BASEIO_ERROR_CLASS* cls);
    void SetSystemDate(char const* date);

    static ISDNCALLTYPEINFO const* CallTypeInfo(int type);
    static int CallTypeFromName(char const* name);

    // The CAPI over TCP ("F" after the controller number), when the class
    // library offers it; null otherwise.
    static ISDNCAPI const* TcpTransport();

    // Tests: the waits, and the sleep of the alert threads (100 ms steps).
    LIMITS Limits;
    static void (*AlertSleep)(int ms);

    friend unsigned long ISDNIO_CapiLoop(MSGWORD channel);
    friend unsigned long ISDNIO_AlertLoop(MSGWORD entry);

    struct AHENTRY;
    struct HANDLE;
    struct RECEIVED;

private:
    unsigned Put(uint8_t* msg);
    unsigned NextMsgNumber();
    std::string BProtocol(bool fax, bool connectRsp) const;
    void SetError(int code);
    bool Wait(EVENTSEM& event, int ms);
    bool WaitForCall(int setupMs);
    void ResetForCall();
    STRING StateText(int state) const;
    void CallInfo(char const* text);
    bool OwnNumberAdmits(std::string const& called) const;
    bool Dead() const;
    void ClearCall(char const* why);
    // Clears entry id (AHLock held): ends its alert thread, gives the text
    // for the info callback (empty when none is due).
    void TakeAHEntry(int id, char* text, size_t size);

    // The message thread (isdnioloop.cpp).
    void CapiLoop();
    void EndLoop(unsigned rc);
    void Handle(RECEIVED const& m);
    void OnConnectInd(RECEIVED const& m);
    void OnInfoInd(RECEIVED const& m);
    void OnDisconnectInd(RECEIVED const& m);
    void OnDisconnectB3Ind(RECEIVED const& m);
    void OnDataB3Ind(RECEIVED const& m);
    void OnAlertConf(RECEIVED const& m);
    void OnFacilityConf(RECEIVED const& m);
    void OnFacilityInd(RECEIVED const& m);
    void OnManufacturer(RECEIVED const& m);
    // The supplementary services (isdnioservices.cpp), SupplLock held.
    bool RunService(short service, std::string const& argument);
    // FACILITY_REQ of a supplementary service: false (the cause in the last
    // error) when it can't be sent, the controller refuses it or does not
    // confirm it, or, with waitInd, the network's indication does not come
    // within Limits.ServiceMs or gives a reason other than 0.
    bool Facility(int address, short function, int value, char const* text, bool waitInd);
    void Drop(int code);
    void AlertLoop(int entry);

    // Transport.
    DLLINTERFACE Library;
    ISDNCAPI Capi;
    STRING CapiName;
    bool Tcp = false;
    std::atomic<bool> UpAndRunning{false};
    std::atomic<unsigned> ApplId{0};
    std::atomic<unsigned> MsgNumber{0};
    // The message numbers of the last LISTEN_REQ and CONNECT_REQ: their
    // confirmations are told apart from older ones by them.
    std::atomic<int> ListenMsgNo{-1}, ConnectMsgNo{-1};
    std::atomic<int> ListenInfo{0};

    // Configuration from the constructor.
    std::vector<std::string> OwnNumbers; // at most 64
    int Type = ISDNCT_UNKNOWN;
    int Controller = 1;
    int AnswerDelay = 360;
    int Block = 0, WriteBlock = 0, RegisteredLength = 2048;
    int B1 = 0, B2 = 0, B3 = 0;
    STRING Manufacturer;
    int Controllers = 0, BChannels = 0;
    uint32_t GlobalOptions = 0, B1Mask = 0, B2Mask = 0, B3Mask = 0;
    bool FaxSupport = false, ExtendedFax = false;

    // Call state: written by the message thread, read by the callers.
    std::atomic<int> dPLCI{-1};
    std::atomic<int> dNCCI{-1};
    std::atomic<bool> boolDeviceInUse{false};
    std::atomic<bool> boolB3Connected{false};
    std::atomic<bool> boolIncomingCall{false};
    std::atomic<bool> boolAnswering{false};
    std::atomic<bool> boolEarlyB3Seen{false};
    std::atomic<bool> boolHoldPending{false};
    std::atomic<bool> boolStop{false};
    std::atomic<bool> boolTrash{false};
    std::atomic<bool> boolSuppressOwn{false};
    std::atomic<bool> boolS0Info{false};
    std::atomic<bool> boolRedirected{false};
    std::atomic<int> Units{-1};
    std::atomic<uint32_t> SupplServiceBits{0};
    // The last FACILITY_CONF of selector 3 (function, info) and FACILITY_IND
    // (function, reason).
    std::atomic<int> FacilityConfFunction{-1}, FacilityConfInfo{0};
    std::atomic<int> FacilityIndFunction{-1}, FacilityIndReason{0};
    std::atomic<uint32_t> TotalBytesSent{0}, TotalBytesReceived{0};
    std::atomic<unsigned long long> CallStart{~0ULL}, ConnectTime{~0ULL}, LastActivity{~0ULL};
    std::atomic<long long> AnsweredAtMs{0}; // when an offered call was taken (the set-up bound)
    std::atomic<int> CallEnd{0};            // CallEndCause
    // This side asked for the call's end (DropCall); the far end took the
    // B3 connection down without being asked: CallEndCause.
    std::atomic<bool> ClearAsked{false}, FarClearedB3{false};
    std::atomic<unsigned> StartRc{0};       // StartAnswer
    std::atomic<uint64_t> DroppedBytes{0};  // of blocks longer than the registered length

    // Texts, under StateLock.
    mutable std::mutex StateLock;
    STRING sCallingProgress;
    STRING CallerId;
    STRING OriginalDestination;
    STRING FaxHead, FaxId;
    STRING FaxCsid, FaxBitrate, FaxResolution, FaxTransMode, FaxPages, FaxDuration, FaxStartLTime, FaxB3Result;
    STRING szInterrogateNumbersResult, InterrogateParams;

    // The data-handle table.
    std::mutex HandleLock;
    std::unique_ptr<HANDLE[]> Handles;
    uint16_t HandleCounter = 0;
    std::mutex WriteLock; // one DevWrite at a time

    // Offered calls.
    std::mutex AHLock;
    std::unique_ptr<AHENTRY[]> AH;

    // The S0 watch.
    std::atomic<uint8_t> bChannel[33];
    std::map<unsigned, int> S0Calls; // a D-channel call's unique id -> its bChannel slot
    void OnTraceFrame(uint8_t const* frame, size_t len);
    std::mutex SupplLock;
    std::atomic<bool> ServicesEnded{false};
    // The second channel of an explicit call transfer while it dials
    // (EndServices ends its dialling).
    std::mutex HelperLock;
    ISDNIO* ServiceHelper = nullptr;

    EVENTSEM semDataB3Conf, semDisconnectInd, semDisconnectB3Ind, semConnectThere, semFacilityConfThere,
        semFacilityIndThere, semCapiLoopStarted, semWaitForMakeOrAcceptCall;
    // Confirmations the bounded waits look for.
    EVENTSEM semConnectConf, semListenConf, semLoopEnded;

    std::thread Loop;
    std::vector<char> DataBuffer; // the message thread's copy of received data
};

unsigned long ISDNIO_CapiLoop(MSGWORD channel);
unsigned long ISDNIO_AlertLoop(MSGWORD entry);
