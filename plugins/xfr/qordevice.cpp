// Base bodies of the communication device object: the optional operations
// of a device answer "nothing done". Compiled into every plug-in bundle.
#include "plugins/sdk/qorsubsystem.h"

#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/qorpublic.h"

// Each optional operation of the base device answers 0, which callers take as "nothing done"; a
// device that supports an operation overrides it.
int QORDEVICE::QuerySpeed()
{
    return 0;
}

// Writes an empty string so the caller never reads an unset buffer; a null buffer is left alone.
void QORDEVICE::StatusText(char* buf)
{
    if (buf)
        buf[0] = '\0';
}

int QORDEVICE::SendBreak()
{
    return 0;
}

signed char QORDEVICE::Connect(char const*)
{
    return 0;
}

signed char QORDEVICE::Reset(signed char)
{
    return 0;
}

signed char QORDEVICE::Disconnect()
{
    return 0;
}

signed char QORDEVICE::AcceptCalls(signed char)
{
    return 0;
}

signed char QORDEVICE::PrepareForFileTransfer(signed char)
{
    return 0;
}

signed char QORDEVICE::CleanupAfterFileTransfer(signed char)
{
    return 0;
}

int QORDEVICE::ProcessKey(KEYBOARDEVENT const&)
{
    return 0;
}

signed char QORDEVICE::HandleTimerEvent()
{
    return 0;
}

int QORDEVICE::HandleDeviceCommand(char const*, char*, int, void*)
{
    return 0;
}

// Answers -1 rather than 0, so a caller can tell that no bytes went out from a write of zero
// bytes.
long QORDEVICE::WriteNow(char const*, long)
{
    return -1;
}

signed char QORDEVICE::AbortConnect()
{
    return 0;
}

signed char QORDEVICE::CanAccept()
{
    return 0;
}

signed char QORDEVICE::TrackChanges()
{
    return 0;
}

// Asks the emulation only once it is up and running. The last byte is forced to NUL because
// nothing here bounds what QueryUnixName writes. An empty answer falls back, and a null fallback
// gives "".
std::string QORDEVICE::TerminalName(char const* fallback)
{
    EMULATIONAPI* emu = Public ? Public->Emulation : nullptr;
    if (emu && emu->UpAndRunning()) {
        char name[256] = {};
        emu->QueryUnixName(0, name);
        name[sizeof name - 1] = '\0';
        if (name[0])
            return name;
    }
    return fallback ? fallback : "";
}

// The defaults are 80 x 24. c and r start at 0, so if QueryWinSize leaves them unset, or either
// comes back as zero or less, both defaults stay.
void QORDEVICE::WindowSize(int* cols, int* rows)
{
    *cols = 80;
    *rows = 24;
    EMULATIONAPI* emu = Public ? Public->Emulation : nullptr;
    int c = 0, r = 0;
    if (emu)
        emu->QueryWinSize(&c, &r);
    if (c > 0 && r > 0) {
        *cols = c;
        *rows = r;
    }
}
