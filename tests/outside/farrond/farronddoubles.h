// The 3270 module alone, through its entry point, over a real screen (VIO,
// no painting) and recording doubles of the rest: a communication layer
// that keeps every WriteData (each one record), an emulation layer whose
// SwitchSize sizes the screen, a transfer layer that records the custom
// events it gets and answers as told, and host services that count bells.
// RIG feeds it records as the session does (each record's end as the
// character 0xFFF7).
#pragma once

#include "outside/farrond/farrond.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/filetransferapi.h"
#include "program/screen/vio.h"
#include "tests/outside/farrond/bytes.h"
#include "tests/support/stublayer.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

extern "C" QORSUBSYSTEM* FARROND_Initialize(SUBSYSINITDATA const& init, int sub);
extern "C" int FARROND_Intro(int version, char* names, int* ids);

namespace farrondtest {

// The screen's text: a row as UTF-8, trailing blanks cut.
inline std::string ScreenRow(VIO& vio, int y)
{
    int width = 0, height = 0;
    vio.GetWinSize(&width, &height);
    std::string out;
    for (int x = 0; x < width && y < height; ++x) {
        unsigned const c = vio.AccessVioCell(x, y, 0)->c;
        if (c < 0x80) {
            out += static_cast<char>(c ? c : ' ');
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The communication layer: every WriteData kept whole.
class RECCOMM : public NULLCOMM {
public:
    std::vector<Bytes> Writes;
    void WriteChar(char c) override { Writes.emplace_back(1, c); }
    void WriteData(char const* data, long len) override { Writes.emplace_back(data, static_cast<size_t>(len)); }
};

// The emulation layer: SwitchSize sizes the screen, as the host's does.
class RECEMU : public STUBLAYER<EMULATIONAPI> {
public:
    explicit RECEMU(VIO& vio) : Vio(vio) {}
    VIO& Vio;
    int Initialize() override { return 1; }
    int UpAndRunning() override { return 1; }
    int conputs(char const*, long) override { return 0; }
    int conputws(wchar_t const*, long) override { return 0; }
    int InfoOut(char const*) override { return 0; }
    int StringOut(wchar_t const*, long, signed char) override { return 0; }
    int ProcessKey(KEYBOARDEVENT const&) override { return 0; }
    int TrackSize(int*, int*, signed char) override { return 0; }
    int IsSequence(int*, char, int) override { return 0; }
    int SetEmulation(int, signed char) override { return 0; }
    int SetCursorType(signed char, int, signed char) override { return 0; }
    int TrackColors(int, int, int) override { return 0; }
    int QueryUnixName(int, char*) override { return 0; }
    int QueryEnvironment(char*, int, char const*) override { return 0; }
    int QueryCursorPos(int*, int*) override { return 0; }
    int QueryWinSize(int*, int*) override { return 0; }
    int SetWinSize(int, int) override { return 0; }
    int AdjustScreenSize(int*, int*) override { return 0; }
    int ClearScreen() override { return 0; }
    int SwitchSize(int cols, int rows) override
    {
        if (cols > 0 && rows > 0)
            Vio.SetWinSize(cols, rows);
        return 0;
    }
    int SuppressOutput(int) override { return 0; }
    int FeedSymbolicKey(char const*) override { return 0; }
    int FeedKeyString(wchar_t const*, int, signed char) override { return 0; }
    int HandleMouseEvent(int, int, int, int) override { return 0; }
    int HandleTerminalEvent(EMULATION_EVENT) override { return 0; }
    int HandleCustomEvent(char const*, char*, int, void*) override { return 0; }
    int SyncCursorPos() override { return 0; }
    void* PrinterControl(int, int) override { return nullptr; }
    void SetCustomTitleWide(wchar_t const*) override {}
    wchar_t const* QueryCustomTitleWide() override { return L""; }
    int CheckFlag(unsigned long) override { return 0; }
    int WantStreamMarkers() override { return 1; }
    int HasLocalEditing() override { return 0; }
    int WantUtf8Conversion() override { return 0; }
    int SendUtf8Keys() override { return 0; }
    int NoUnicode() override { return 1; }
    int NoTranslateDatastream() override { return 1; }
    int SequenceRun(int*, char const*, int) override { return 0; }
};

// The transfer layer: each custom event kept (its text, and its data when
// the text names a length), answered with Handled; OnEvent runs inside it.
class RECXFR : public STUBLAYER<FILETRANSFERAPI> {
public:
    std::vector<std::pair<std::string, Bytes>> Events;
    int Handled = 1;
    std::function<void(std::string const&)> OnEvent;

    int HandleCustomEvent(char const* name, char* result, int size, void* data) override
    {
        std::string const text = name ? name : "";
        Bytes bytes;
        size_t const open = text.find(", ");
        if (data && open != std::string::npos)
            bytes.assign(static_cast<char const*>(data), static_cast<size_t>(atol(text.c_str() + open + 2)));
        Events.emplace_back(text, bytes);
        if (result && size > 0)
            result[0] = 0;
        if (OnEvent)
            OnEvent(text);
        return Handled;
    }
    int printf_to_window(char const*, va_list) override { return 0; }
    void logdebugbyte(char const*, char, char) override {}
    void logdebugstring(char const*, char const*) override {}
    void logdebugstring2(char const*, char const*, int) override {}
    int SetProtocol(int, signed char) override { return 0; }
    int Upload(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int Download(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int TransferTimerTick() override { return 0; }
    int CancelZmodem(signed char) override { return 0; }
    int OnEndTransfer(signed char, int) override { return 0; }
    int CheckPath(char*, unsigned long, int*, int) override { return 0; }
    int AfterTransfer(char const*, int) override { return 0; }
    int SetBinary(signed char) override { return 0; }
    int WatchAutoStart(char, wchar_t*, int*) override { return 0; }
    int HandleMenuEvent(int, char const*) override { return 0; }
    int NoSuppressScreenOutput() override { return 1; }
    intptr_t TransferWin(int, unsigned long long) override { return 0; }
    intptr_t TransferWinEvent(int, unsigned long long) override { return 0; }
};

class RECPUBLIC : public NULLPUBLIC {
public:
    int Bells = 0;
    int Bell() override { return ++Bells; }
};

// The module over the doubles, opened with an option string.
class RIG {
public:
    VIO Vio;
    RECCOMM Comm;
    RECEMU Emu{Vio};
    RECXFR Xfr;
    RECPUBLIC Pub;
    std::unique_ptr<FARROND> Emul;

    explicit RIG(char const* parm = "[11]037", int codepage = 1252)
    {
        Vio.Init(80, 24);
        Vio.SetCodepage(codepage);
        Pub.Vio = &Vio;
        Pub.Comm = &Comm;
        Pub.Emulation = &Emu;
        Pub.Transfer = &Xfr;
        SUBSYSINITDATA init;
        init.Public = &Pub;
        Emul.reset(static_cast<FARROND*>(FARROND_Initialize(init, 0)));
        Emul->Open(parm);
    }
    ~RIG()
    {
        if (Emul)
            Emul->Close();
    }
    FARROND& F() { return *Emul; }
    // Bytes as the session hands them over, then a record's end.
    void Host(Bytes const& record, bool end = true)
    {
        std::wstring text;
        for (unsigned char c : record)
            text += static_cast<wchar_t>(c);
        if (end)
            text += COMM_MARKER_EOR;
        Emul->conputs(text.data(), static_cast<long>(text.size()));
    }
    // The records written since the last call.
    std::vector<Bytes> Sent()
    {
        std::vector<Bytes> out;
        out.swap(Comm.Writes);
        return out;
    }
    std::string Row(int y) { return ScreenRow(Vio, y); }
    VIOCELL Cell(int x, int y) { return *Vio.AccessVioCell(x, y, 0); }
    int CursorX()
    {
        int x = 0, y = 0;
        Vio.GetCursorPos(&x, &y);
        return x;
    }
    int CursorY()
    {
        int x = 0, y = 0;
        Vio.GetCursorPos(&x, &y);
        return y;
    }
    // A custom event to the module; its answer text.
    std::string Event(std::string const& text, int* rc = nullptr, void const* data = nullptr)
    {
        char answer[2048] = {};
        int const r = Emul->HandleCustomEvent(text.c_str(), answer, sizeof answer, const_cast<void*>(data));
        if (rc)
            *rc = r;
        return answer;
    }
};

} // namespace farrondtest
