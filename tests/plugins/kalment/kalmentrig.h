// The IND$FILE transfer alone over recording doubles: an emulation layer
// that answers the transfer's events as a 3270 does and keeps every record
// the transfer hands it for the host, a transfer host that records each
// progress event and message line (with the thread it came from) and
// answers CheckPath from the download folder, the file access as plain
// stdio (its writes can be made to fail), a communication layer whose
// line can go offline, and a real screen for the session's code page.
// RIG starts transfers through the frame as the host does and hands the
// transfer structured fields as the emulation does.
#pragma once

#include "plugins/kalment/indfile.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/emulationapi.h"
#include "plugins/sdk/filetransferfileio.h"
#include "program/screen/vio.h"
#include "tests/support/stublayer.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalmenttest {

using Bytes = std::string;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

inline std::string Hex(Bytes const& b)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline Bytes Be16(int v)
{
    return B({(v >> 8) & 0xFF, v & 0xFF});
}

// EBCDIC to Unicode of a page, as glibc's iconv has it.
inline std::array<uint32_t, 256> PageTable(char const* name)
{
    std::array<uint32_t, 256> t{};
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return t;
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 4)
            t[static_cast<size_t>(b)] = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
    }
    iconv_close(cd);
    return t;
}

// The local 8-bit page to EBCDIC through Unicode (0 where the host has
// no such character), as a 3270 emulation makes it.
inline std::array<uint8_t, 256> LocalTable(std::array<uint32_t, 256> const& host, char const* local)
{
    std::array<uint8_t, 256> t{};
    iconv_t cd = iconv_open("UTF-32LE", local);
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4)
            continue;
        uint32_t const u = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        for (int e = 0x40; e < 0x100 && t[static_cast<size_t>(b)] == 0; ++e)
            if (host[static_cast<size_t>(e)] == u)
                t[static_cast<size_t>(b)] = static_cast<uint8_t>(e);
        for (int e = 0; e < 0x40 && t[static_cast<size_t>(b)] == 0 && b != 0; ++e)
            if (host[static_cast<size_t>(e)] == u)
                t[static_cast<size_t>(b)] = static_cast<uint8_t>(e);
    }
    iconv_close(cd);
    return t;
}

// The emulation layer: the answers of a 3270 emulation, every event kept.
class EMU final : public STUBLAYER<EMULATIONAPI> {
public:
    std::array<uint32_t, 256> Page = PageTable("IBM037");
    std::array<uint8_t, 256> LocalPage = LocalTable(Page, "CP1252");
    bool Is3270 = true;
    bool Tables = true;
    int DftSize = 0;   // 0: the event is not answered
    int Room = 1840;   // key_PrepFT
    bool TypeOk = true, AidOk = true, WriteOk = true;

    // The records handed over for the host, taken in turn.
    std::vector<Bytes> Take()
    {
        std::lock_guard<std::mutex> hold(Lock);
        std::vector<Bytes> out;
        out.swap(Records);
        return out;
    }
    std::vector<Bytes> Typed;
    std::vector<int> States;
    int Aids = 0;

    int HandleCustomEvent(char const* name, char* answer, int size, void* data) override
    {
        std::lock_guard<std::mutex> hold(Lock);
        std::string const t = name ? name : "";
        auto reply = [&](std::string const& s) {
            if (answer && size > 0)
                snprintf(answer, static_cast<size_t>(size), "%s", s.c_str());
            return 1;
        };
        long const n = t.find(", ") != std::string::npos ? atol(t.c_str() + t.find(", ") + 2) : 0;
        if (t == "IS3270E")
            return Is3270 ? reply("1") : 0;
        if (t == "get_ebc2unicode()") {
            if (!Tables || size < 1024)
                return 0;
            memcpy(answer, Page.data(), 1024);
            return 1;
        }
        if (t == "get_ansi2ebc()") {
            if (!Tables || size < 256)
                return 0;
            memcpy(answer, LocalPage.data(), 256);
            return 1;
        }
        if (t == "get_dftbuffersize()")
            return DftSize ? reply(std::to_string(DftSize)) : 0;
        if (t == "key_PrepFT()")
            return reply(std::to_string(Room));
        if (t.rfind("FeedKeyString(userdata, ", 0) == 0) {
            Typed.emplace_back(static_cast<char const*>(data), static_cast<size_t>(n));
            return TypeOk ? 1 : 0;
        }
        if (t.rfind("ft_setstate(", 0) == 0) {
            States.push_back(atoi(t.c_str() + 12));
            return 1;
        }
        if (t == "set_aid(136)") {
            ++Aids;
            return AidOk ? reply("136") : 0;
        }
        if (t.rfind("tln_WriteData(userdata, ", 0) == 0) {
            if (!WriteOk)
                return 0;
            Records.emplace_back(static_cast<char const*>(data), static_cast<size_t>(n));
            return 1;
        }
        return 0;
    }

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
    int SwitchSize(int, int) override { return 0; }
    int SuppressOutput(int) override { return 0; }
    int FeedSymbolicKey(char const*) override { return 0; }
    int FeedKeyString(wchar_t const*, int, signed char) override { return 0; }
    int HandleMouseEvent(int, int, int, int) override { return 0; }
    int HandleTerminalEvent(EMULATION_EVENT) override { return 0; }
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

private:
    std::mutex Lock;
    std::vector<Bytes> Records;
};

// The transfer host: "<event> <value>" lines (a text's address shows the
// text), message lines "e:..." and "R:...", the CheckPath and
// AfterTransfer calls; every line carries "x " when it came from another
// thread than the test's.
class HOST final : public STUBLAYER<FILETRANSFERAPI> {
public:
    QORPUBLIC* Pub = nullptr;
    int PathAnswer = 0; // CheckPath's answer
    int Resume = 0;     // what CheckPath answers a download that may resume

    intptr_t TransferWin(int type, unsigned long long value) override
    {
        std::string shown = std::to_string(value);
        if (type == PIPWIN_CANCELFLAG && value) {
            Flag = reinterpret_cast<XFRFLAG*>(static_cast<uintptr_t>(value));
            shown = "flag";
        }
        if (type == PIPWIN_OPENWIN || type == PIPWIN_FILENAME)
            shown = reinterpret_cast<char const*>(static_cast<uintptr_t>(value));
        Add(std::to_string(type) + " " + shown);
        if (type == PIPWIN_FINISHED) {
            std::lock_guard<std::mutex> hold(Lock);
            Finished = true;
            Result = static_cast<int>(value);
            Cond.notify_all();
        }
        return type == PIPWIN_OPENWIN ? 0x1234 : 0;
    }
    int printf_to_window(char const* format, va_list args) override
    {
        char line[2048];
        vsnprintf(line, sizeof line, format, args);
        std::string text = line;
        if (text.size() >= 2 && text[0] == '\x1b')
            text = text.substr(1, 1) + ":" + text.substr(2);
        Add(text);
        return 0;
    }
    int CheckPath(char* name, unsigned long, int* wantresume, int download) override
    {
        Add(std::string("checkpath ") + name + (wantresume ? " resume?" : ""));
        if (PathAnswer != 0 || !download)
            return PathAnswer;
        std::string const path = std::string(Pub->DownloadPath) + "/" + name;
        snprintf(name, 260, "%s", path.c_str());
        if (wantresume)
            *wantresume = Resume;
        return 0;
    }
    int AfterTransfer(char const* name, int download) override
    {
        Add(std::string("after ") + name + " " + std::to_string(download));
        return 0;
    }
    void logdebugbyte(char const*, char, char) override {}
    void logdebugstring(char const*, char const*) override {}
    void logdebugstring2(char const*, char const*, int) override {}
    int SetProtocol(int, signed char) override { return 0; }
    int Upload(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int Download(char const*, int, char*, signed char, EVENTSEM*) override { return 0; }
    int TransferTimerTick() override { return 0; }
    int CancelZmodem(signed char) override { return 0; }
    int OnEndTransfer(signed char, int) override { return 0; }
    int SetBinary(signed char) override { return 0; }
    int WatchAutoStart(char, wchar_t*, int*) override { return 0; }
    int HandleMenuEvent(int, char const*) override { return 0; }
    int HandleCustomEvent(char const*, char*, int, void*) override { return 0; }
    int NoSuppressScreenOutput() override { return 1; }
    intptr_t TransferWinEvent(int, unsigned long long) override { return 0; }

    // Waits (bounded) for PIPWIN_FINISHED; its value, or -1.
    int WaitFinished(int ms = 20000)
    {
        std::unique_lock<std::mutex> hold(Lock);
        if (!Cond.wait_for(hold, std::chrono::milliseconds(ms), [this] { return Finished; }))
            return -1;
        return Result;
    }
    bool IsFinished()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return Finished;
    }
    // The lines since the last call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(Lock);
        std::vector<std::string> out;
        out.swap(Lines);
        return out;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> hold(Lock);
        Lines.clear();
        Finished = false;
        Result = -1;
        Flag = nullptr;
    }
    std::atomic<XFRFLAG*> Flag{nullptr};
    std::thread::id Main = std::this_thread::get_id();

private:
    void Add(std::string const& line)
    {
        std::lock_guard<std::mutex> hold(Lock);
        Lines.push_back(std::this_thread::get_id() == Main ? line : "x " + line);
    }
    std::mutex Lock;
    std::condition_variable Cond;
    std::vector<std::string> Lines;
    bool Finished = false;
    int Result = -1;
};

// The file access: stdio, writes failing on demand (ENOSPC).
class FILES final : public FILETRANSFERFILEIO {
public:
    std::atomic<bool> FailWrites{false};
    std::vector<std::string> Opened;
    FILE* Fopen(char const* name, char const* mode, long) override
    {
        Opened.push_back(std::string(mode) + " " + name);
        return fopen(name, mode);
    }
    int Fclose(FILE* f) override { return f ? fclose(f) : 0; }
    int Fseek(FILE* f, long offset, int whence) override { return fseek(f, offset, whence); }
    long Ftell(FILE* f) override { return ftell(f); }
    int Fwrite(void const* buf, int size, int n, FILE* f) override
    {
        if (FailWrites) {
            errno = ENOSPC;
            return 0;
        }
        return static_cast<int>(fwrite(buf, static_cast<size_t>(size), static_cast<size_t>(n), f));
    }
    int Fread(void* buf, int size, int n, FILE* f) override
    {
        return static_cast<int>(fread(buf, static_cast<size_t>(size), static_cast<size_t>(n), f));
    }
    int Getc(FILE* f) override { return getc(f); }
};

// The line: online until told otherwise.
class LINE final : public NULLCOMM {
public:
    std::atomic<int> Online{1};
    int QueryOnline() override { return Online.load(); }
};

class PUBLIC final : public NULLPUBLIC {
public:
    std::vector<std::string> Warnings;
    int WarningMsg(char const* text) override
    {
        Warnings.emplace_back(text ? text : "");
        return 0;
    }
};

// The fields of the host.
inline Bytes Field(int request, Bytes const& rest = Bytes())
{
    int const n = 5 + static_cast<int>(rest.size());
    return Be16(n) + B({0xD0, request >> 8, request & 0xFF}) + rest;
}
// An Open of 35 bytes (name at 28) or 41 bytes (record size at 30, name
// at 34).
inline Bytes Open(std::string const& name, bool withSize = false)
{
    Bytes f(withSize ? 41 : 35, '\0');
    std::string const padded = (name + "       ").substr(0, 7);
    memcpy(f.data() + (withSize ? 34 : 28), padded.data(), 7);
    if (withSize) {
        f[30] = 0;
        f[31] = 80;
    }
    Bytes const head = Be16(static_cast<int>(f.size())) + B({0xD0, 0x00, 0x12});
    memcpy(f.data(), head.data(), head.size());
    return f;
}
inline Bytes Insert(Bytes const& data, int declared = -1)
{
    int const n = declared < 0 ? static_cast<int>(data.size()) : declared;
    return Be16(10 + static_cast<int>(data.size())) + B({0xD0, 0x47, 0x04, 0xC0, 0x80, 0x61}) + Be16(n + 5) + data;
}
inline Bytes const kClose = B({0x00, 0x05, 0xD0, 0x41, 0x12});
inline Bytes const kGet = B({0x00, 0x05, 0xD0, 0x46, 0x11});
inline Bytes const kOpenAck = B({0x88, 0x00, 0x05, 0xD0, 0x00, 0x09});
inline Bytes const kCloseAck = B({0x88, 0x00, 0x05, 0xD0, 0x41, 0x09});
inline Bytes const kEof = B({0x88, 0x00, 0x09, 0xD0, 0x46, 0x08, 0x69, 0x04, 0x22, 0x00});
inline Bytes DataAck(uint32_t n)
{
    return B({0x88, 0x00, 0x0B, 0xD0, 0x47, 0x05, 0x63, 0x06}) + Be16(static_cast<int>(n >> 16)) +
           Be16(static_cast<int>(n & 0xFFFF));
}
inline Bytes Error(int high)
{
    return B({0x88, 0x00, 0x09, 0xD0, high, 0x08, 0x69, 0x04, 0x01, 0x00});
}

// A folder of its own under $TMPDIR (or /tmp), removed with the object.
class SCRATCH {
public:
    SCRATCH()
    {
        char const* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalmentXXXXXX";
        if (mkdtemp(templ.data()))
            Root = templ;
    }
    ~SCRATCH()
    {
        std::error_code ec;
        if (!Root.empty())
            std::filesystem::remove_all(Root, ec);
    }
    SCRATCH(SCRATCH const&) = delete;
    SCRATCH& operator=(SCRATCH const&) = delete;
    std::string const& path() const { return Root; }

private:
    std::string Root;
};

class RIG {
public:
    VIO Vio;
    EMU Emu;
    HOST Host;
    FILES Files;
    LINE Line;
    PUBLIC Pub;
    SCRATCH Dir;
    char Down[260] = {};
    char Up[260] = {};
    std::unique_ptr<KALMENT> K;

    explicit RIG(int codepage = 1252)
    {
        Vio.Init(80, 24);
        Vio.SetCodepage(codepage);
        snprintf(Down, sizeof Down, "%s", Dir.path().c_str());
        snprintf(Up, sizeof Up, "%s", Dir.path().c_str());
        Pub.Vio = &Vio;
        Pub.Emulation = &Emu;
        Pub.Transfer = &Host;
        Pub.TransferFileIo = &Files;
        Pub.Comm = &Line;
        Pub.DownloadPath = Down;
        Pub.UploadPath = Up;
        Host.Pub = &Pub;
        SUBSYSINITDATA init;
        init.Public = &Pub;
        K = std::make_unique<KALMENT>(init, 0);
    }

    // Starts a transfer with these values as the host does after the
    // dialog: the answer of Upload or Download.
    int Start(INDFILESETTINGS const& s)
    {
        Host.Reset();
        K->Settings() = s;
        return s.Receive ? K->Download(nullptr, 1, nullptr, 0) : K->Upload(nullptr, 1, nullptr, 0);
    }
    // A field from the host as the emulation hands it over: the transfer's
    // answer; the records it sent are in Emu.Take().
    int Send(Bytes const& field)
    {
        std::string const text = "ft_dft_data(userdata, " + std::to_string(field.size()) + ")";
        // The field on the heap of its exact size: a read past it is seen.
        std::unique_ptr<char[]> copy(new char[field.size() ? field.size() : 1]);
        memcpy(copy.get(), field.data(), field.size());
        char answer[128] = {};
        return K->HandleCustomEvent(text.c_str(), answer, sizeof answer, copy.get());
    }
    // The records sent for one field, in hex.
    std::vector<std::string> Reply(Bytes const& field)
    {
        Send(field);
        std::vector<std::string> out;
        for (Bytes const& r : Emu.Take())
            out.push_back(Hex(r));
        return out;
    }
    // The end as the host makes it: PIPWIN_FINISHED waited for, then
    // OnEndTransfer; the error flag (-1: no end in time).
    int End(int ms = 20000)
    {
        int const finished = Host.WaitFinished(ms);
        if (finished < 0)
            return -1;
        Host.Flag.store(nullptr);
        return K->OnEndTransfer();
    }
    // Asks for a cancel as the host's window does.
    void Cancel()
    {
        if (XFRFLAG* f = Host.Flag.load()) {
            int expected = 0;
            f->compare_exchange_strong(expected, 1);
        }
    }
    // Runs until cond holds or ms passed.
    static bool Until(std::function<bool()> const& cond, int ms = 10000)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string Path(std::string const& name) const { return Dir.path() + "/" + name; }
};

} // namespace kalmenttest
