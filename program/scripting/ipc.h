// IPC: notices between the running instances of the program.
//
// A notice is three numbers: msg (0 in every notice sent), mp1 (the high 16
// bits pick the receiver, the low 16 bits are its event code) and mp2 (the
// event's parameter). On the wire it is the text
// "QORIPC <pid> <msg> <mp1> <mp2>": the sender's process id in decimal and
// the three numbers as eight hexadecimal digits each, sent over the
// library's per-user broadcast (IPCBROADCAST), which hands every text to
// every instance, the sender included, on the main thread.
//
// Receivers, by the high half of mp1: 0x10000 the host directory, 0x20000
// the program settings, 0x30000 the main window. Notices of the own process
// (another main window's included) are dropped; a text that is not a whole
// notice, or one for a receiver nobody knows, is logged and dropped.
//
// Threads: SendMessage from any thread (it keeps no state); notices arrive
// and reach their receivers on the main thread.
#pragma once

#include "velmot/core/ipcbroadcast.h"
#include "velmot/core/strings.h"

#include <cstdint>

class PHONEBOOK;
class PROGRAMSETTINGS;

// What the owner of an IPC hands notices to: its host directory and
// program settings (null when it has none) and its own event handler.
class IPCHOST {
public:
    virtual ~IPCHOST() = default;
    virtual PHONEBOOK* IpcPhonebook() { return nullptr; }
    virtual PROGRAMSETTINGS* IpcSettings() { return nullptr; }
    // A notice for the main window (code, mp2); the answer goes nowhere.
    virtual int IpcWindowEvent(int code, unsigned long mp2) { return 0; }
};

class IPC : private IPCBROADCAST {
public:
    static constexpr uint32_t PHONEBOOK_QUALIFIER = 0x10000;
    static constexpr uint32_t SETTINGS_QUALIFIER = 0x20000;
    static constexpr uint32_t WINDOW_QUALIFIER = 0x30000;

    explicit IPC(IPCHOST& app);
    ~IPC() override;
    IPC(IPC const&) = delete;
    IPC& operator=(IPC const&) = delete;

    // Sends a notice to every instance; fire and forget. The text is not
    // sent (there for the callers' sake). Always 0.
    int SendMessage(uint32_t msg, uint32_t mp1, uint32_t mp2, char const* text = nullptr);
    // A received text: a whole notice of another process goes to
    // HandleEvent, anything else is dropped.
    void IpcNotificationCallback(char const* text) override;
    // Routes a notice to its receiver; the receiver's answer (0 when there
    // is none).
    int HandleEvent(uint32_t msg, uint32_t mp1, uint32_t mp2);

    bool IsListening() const { return IPCBROADCAST::IsListening(); }

    static STRING FormatNotice(long pid, uint32_t msg, uint32_t mp1, uint32_t mp2);
    // False for a text that is not a whole notice (fewer than four numbers,
    // another prefix, a number beyond 32 bits).
    static bool ParseNotice(char const* text, long* pid, uint32_t* msg, uint32_t* mp1, uint32_t* mp2);

private:
    IPCHOST& App;
};
