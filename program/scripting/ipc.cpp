// IPC: notices between the running instances.
#include "program/scripting/ipc.h"

#include "program/hostdir/phonebook.h"
#include "program/settings/programsettings.h"
#include "velmot/core/logit.h"

#include <cinttypes>
#include <cstdio>
#include <unistd.h>

// Only logs; app is held by reference, so it must outlive this object.
IPC::IPC(IPCHOST& app) : App(app)
{
    LOGIT("IPC::IPC\n");
    LOGIT("IPC::IPC done\n");
}

IPC::~IPC()
{
    LOGIT("IPC::~IPC done\n");
}

// The text is the word QORIPC, the pid in decimal and three eight-digit hex words. Pid 1234, msg
// 1, mp1 0x00020005 and mp2 0 give "QORIPC 1234 00000001 00020005 00000000", the form ParseNotice
// reads.
STRING IPC::FormatNotice(long pid, uint32_t msg, uint32_t mp1, uint32_t mp2)
{
    STRING text;
    text.Format("QORIPC %ld %08" PRIx32 " %08" PRIx32 " %08" PRIx32, pid, msg, mp1, mp2);
    return text;
}

bool IPC::ParseNotice(char const* text, long* pid, uint32_t* msg, uint32_t* mp1, uint32_t* mp2)
{
    if (!text)
        return false;
    long p;
    unsigned long m;
    unsigned long a;
    unsigned long b;
    // The values are read into unsigned long and range-checked next, because long may be wider
    // than 32 bits. The outputs are written only on success, and text after the fourth field is
    // ignored.
    if (sscanf(text, "QORIPC %ld %lx %lx %lx", &p, &m, &a, &b) != 4)
        return false;
    if (m > UINT32_MAX || a > UINT32_MAX || b > UINT32_MAX)
        return false;
    *pid = p;
    *msg = static_cast<uint32_t>(m);
    *mp1 = static_cast<uint32_t>(a);
    *mp2 = static_cast<uint32_t>(b);
    return true;
}

int IPC::SendMessage(uint32_t msg, uint32_t mp1, uint32_t mp2, char const*)
{
    LOGIT("IPC::SendMessage msg=%" PRIu32 ", mp1=%" PRIu32 ", mp2= %" PRIu32 "\n", msg, mp1, mp2);
    // Every notice carries this process's pid, so the callback of the same instance drops it.
    IpcPostEvent(FormatNotice(static_cast<long>(getpid()), msg, mp1, mp2).Buf());
    LOGIT("IPC::SendMessage done result=%d\n", 0);
    return 0;
}

void IPC::IpcNotificationCallback(char const* text)
{
    long pid;
    uint32_t msg;
    uint32_t mp1;
    uint32_t mp2;
    // Text that does not parse, and this process's own notices, are dropped without a call.
    if (!ParseNotice(text, &pid, &msg, &mp1, &mp2) || pid == static_cast<long>(getpid()))
        return;
    HandleEvent(msg, mp1, mp2);
}

int IPC::HandleEvent(uint32_t msg, uint32_t mp1, uint32_t mp2)
{
    LOGIT("IPC::HandleEvent %" PRIu32 " %08" PRIx32 " %08" PRIx32 "\n", msg, mp1, mp2);
    // The upper 16 bits of mp1 choose the receiver and the lower 16 bits give its code: mp1
    // 0x00020005 splits into qualifier 0x00020000 and code 5. rc stays 0 when the phonebook or the
    // settings are absent or the qualifier is unknown.
    uint32_t const qualifier = mp1 & 0xFFFF0000u;
    uint32_t const code = mp1 & 0xFFFFu;
    int rc = 0;
    switch (qualifier) {
    case PHONEBOOK_QUALIFIER:
        if (PHONEBOOK* book = App.IpcPhonebook())
            rc = book->IpcEvent(code, mp2);
        break;
    case SETTINGS_QUALIFIER:
        if (PROGRAMSETTINGS* settings = App.IpcSettings())
            rc = settings->IpcEvent(code, mp2);
        break;
    case WINDOW_QUALIFIER:
        rc = App.IpcWindowEvent(static_cast<int>(code), mp2);
        break;
    default:
        // Another process's text: reported in the log, never to the user.
        LOGIT("IPC::HandleEvent QOR IPC unknown qualifier %08" PRIx32 "\n", qualifier);
        break;
    }
    LOGIT("IPC::HandleEvent %" PRIu32 " %08" PRIx32 " %08" PRIx32 " done, rc= %d\n", msg, mp1, mp2, rc);
    return rc;
}
