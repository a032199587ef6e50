// The session's communication layer as plug-ins call it (slots 19 to 56 after
// the plug-in host's). See subsysapi.h for the rules of the slot order.
#pragma once

#include "plugins/sdk/subsysapi.h"

// Only declared here, since ProcessKey and MakeMenu take these types by const reference, which
// needs no complete definition in this header.
struct KEYBOARDEVENT;
class MENU;

// Each method is pure virtual, so a concrete communication layer has to override all of them
// before it can be created. The trailing numbers rise by one per declaration in order, so a method
// inserted between two others would shift the number of every method below it.
class COMMAPI : public SUBSYSAPI {
public:
    virtual int Initialize() = 0;                                          // 19
    virtual int OpenDevice(int devid, char const* devparm) = 0;            // 20
    virtual void CloseDevice() = 0;                                        // 21
    virtual int PrepareForFileTransfer(signed char mode) = 0;              // 22
    virtual int CleanupAfterFileTransfer(signed char mode) = 0;            // 23
    virtual int ProcessKey(KEYBOARDEVENT const& event) = 0;                // 24
    // Overloads of one name still take separate slots, 25 for the narrow form and 26 for the wide
    // one, in the order they are declared.
    virtual void UngetData(char* data, int n) = 0;                         // 25
    virtual void UngetData(wchar_t* data, int n) = 0;                      // 26
    virtual int QueryNumAvail() = 0;                                       // 27
    virtual int QueryOnline() = 0;                                         // 28
    virtual int QuerySpeed() = 0;                                          // 29
    virtual void ReportStatus() = 0;                                       // 30
    virtual int SendBreak() = 0;                                           // 31
    virtual int ReadChar() = 0;                                            // 32
    virtual int WaitChar(int timeout_ms) = 0;                              // 33
    virtual void WriteChar(char c) = 0;                                    // 34
    // The length is a long, and the packet writer passes each outbound packet, its ten header
    // bytes and its data, in a single call, so no packet is split across writes.
    virtual void WriteData(char const* data, long len) = 0;                // 35
    // FeedData returns an int while WriteChar and WriteData return nothing, so only the
    // int-returning calls can report a result to the caller.
    virtual int FeedData(char const* data, int len) = 0;                   // 36
    virtual int FeedMarker(wchar_t marker) = 0;                            // 37
    virtual int FlushInputBuffer(int keep) = 0;                            // 38
    virtual void PrintString(char const* text) = 0;                        // 39
    virtual void PrintStringW(wchar_t const* text) = 0;                    // 40
    virtual int PurgeLine(int timeout_ms, signed char echo) = 0;           // 41
    virtual int Connect(char const* target) = 0;                           // 42
    virtual int AbortConnect() = 0;                                        // 43
    virtual int Reset(signed char flag) = 0;                               // 44
    virtual int Disconnect() = 0;                                          // 45
    virtual int AcceptCalls(signed char on) = 0;                           // 46
    virtual int MakeMenu(MENU const& menu, signed char force) = 0;         // 47
    virtual int HandleMenuEvent(int id) = 0;                               // 48
    virtual void StartCommTimer(int ms) = 0;                               // 49
    virtual int HandleTimerEvent() = 0;                                    // 50
    virtual int HandleDeviceCommand(char const* cmd, char* result, int max, void* data) = 0; // 51
    virtual int CanAccept() = 0;                                           // 52
    virtual int TrackChanges() = 0;                                        // 53
    virtual void SetSuppressAsyncChangeTracking(signed char on) = 0;       // 54
    // ReadData follows here as 56, declared after the last accept query so that none of the
    // numbers above it change.
    virtual int IsAcceptActive() = 0;                                      // 55
    // Up to max received bytes at once, waiting up to timeout_ms for the
    // first: the count taken (0 when none came in time), or -1 when the next
    // entry is a marker (ReadChar takes it). Bytes given back by UngetData
    // come first.
    virtual int ReadData(char* buf, int max, int timeout_ms) = 0;          // 56
};
