// Signals and status: tones, alarms and sound files on short-lived threads,
// the terminal bell with its limiter, the status line, menu, title and tab
// through the main window, the transient notification, and saving the
// visible screen to the printer or a file.
#include "program/session/session.h"
#include "program/session/logfile.h"

#include "program/settings/workfolder.h"

#include "platform/services/fileio.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/unicode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace {

// A series of tones, owned by the thread that plays it. It names no
// session: a tone that outlives its session touches nothing of it.
struct BEEPREQUEST {
    int hz;
    int ms;
    int count;
    int pause;
};

void BeepThread(std::unique_ptr<BEEPREQUEST> r)
{
    for (int i = 0; i < r->count; ++i) {
        OSYS::PlayBeep(r->hz, r->ms);
        // The pause lies between two tones of the series.
        if (i < r->count - 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(r->pause));
    }
}

// Row text in the profile's code page (UTF-8 for 1000), trailing blanks
// and tabs cut.
std::string RowBytes(std::wstring const& row, int codePage)
{
    std::string out;
    if (codePage == 1000) {
        char buf[4];
        for (wchar_t c : row)
            out.append(buf, static_cast<size_t>(UNICODE::Utf8Encode(c, buf)));
    } else {
        out.resize(row.size());
        UNICODE::GetInstance()->CharsToBytes(row.data(), static_cast<int32_t>(row.size()), out.data(), codePage);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Sounds

void SESSION::Beep(int hz, int ms)
{
    DoBeep(hz, ms, 1, 0);
}

void SESSION::Alarm(int count)
{
    DoBeep(550, 200, count, 100);
}

void SESSION::AlarmQ(int count)
{
    DoBeep(1100, 80, count, 120);
}

void SESSION::DoBeep(int hz, int ms, int count, int pause)
{
    LOGIT("SESSION::Beep(%d, %d)\n", hz, ms);
    auto request = std::make_unique<BEEPREQUEST>(BEEPREQUEST{hz, ms, count < 1 ? 1 : count, pause});
    std::thread(BeepThread, std::move(request)).detach();
}

void SESSION::PlayTune(char const* name, bool wait)
{
    if (!name || !*name)
        return;
    std::string file;
    if (strncmp(name, "##", 2) == 0) {
        file = name;
    } else {
        FILENAME path(SettingsResourcePath().Buf(), name);
        if (!OSYS::FileExists(path.Buf()))
            return;
        file = path.Buf();
    }
    if (file.size() > 255)
        file.resize(255);
    std::thread player([file] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (file == "##SYSTEMALERT##")
            OSYS::PlayAlert();
        else
            OSYS::PlaySoundFile(file.c_str(), true);
    });
    if (wait)
        player.join();
    else
        player.detach();
}

bool BELLLIMITER::Pass(long long now, int seconds, int max)
{
    if (now - Time > static_cast<long long>(seconds) * 1000) {
        Time = now;
        Count = 1;
        return true;
    }
    // Counted up to the limit only: a host that sends bells without end
    // (two thousand million of them) would wrap the count around, and each
    // bell after it would start a tone's thread of its own.
    if (Count >= max) {
        Time = now;
        return false;
    }
    ++Count;
    return true;
}

int SESSION::Bell()
{
    if (!Prof.data.Beep)
        return 0;
    PROGRAMSETTINGSDATA const& set = Settings.data;
    int const beepTime = std::clamp(set.BeepTime, 1, 999);
    int const beepMax = std::clamp(set.BeepMax, 1, 999);
    if (!BellLimit.Pass(NowMs(), beepTime, beepMax))
        return 0;
    switch (set.BeepMode) {
    case 1:
        Beep(441, 80);
        break;
    case 2:
        PlayTune("##SYSTEMALERT##", false);
        break;
    case 3:
        PlayTune(set.SoundBellWav, false);
        break;
    case 4:
        if (CONTROL::IsVisible())
            PostUserMessage(MSG_FLASH, 0, 0);
        break;
    case 5: {
        PAYLOAD* p = NewPayload();
        p->Text = OSYS::GetStringFromResource("IDS_BEEP").Buf();
        p->HasText = true;
        PostUserMessage(MSG_NOTIFY, reinterpret_cast<MSGWORD>(p), 3);
        break;
    }
    default:
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Status line, menu, title, tab, scroll bar

void SESSION::SetStatusbarLed(int led, bool on, int mode)
{
    // The reader thread's lights, and the traffic lights (receive 2, send
    // 3) of what the main thread sends and takes: the main thread shows
    // them on its next tick. Shown at once, a typed key's send light was a
    // paint of its own just before its echo's (which then waited for the
    // window system to have copied it), and the receive light repainted
    // the device's field of the status line with the echo, several times
    // the cost of the echo's own cells; on the tick they cost no key any
    // time.
    bool const later = !TARVOAPP::IsMainThread() || ((led == 2 || led == 3) && on && mode == 0);
    if (later) {
        if (on && led >= 0 && led < 8) {
            PendingLeds.fetch_or(1u << led);
            ArmTenth();
        }
        return;
    }
    ShowStatusbarLed(led, on, mode);
}

void SESSION::ShowStatusbarLed(int led, bool on, int mode)
{
    if (!Background.load() && Host.HasStatusLine())
        Host.SetLed(led, on, mode);
}

void SESSION::UpdateStatusbar(bool full)
{
    if (!Background.load())
        Host.UpdateStatusbar(full);
}

void SESSION::EnableMenuEntry(int id, int enable, bool x)
{
    Host.EnableMenuEntry(id, enable, x);
}

void SESSION::UpdateToolbarAndMenu(bool x)
{
    Host.UpdateToolbarAndMenu(x);
}

void SESSION::UpdateWindowTitle(wchar_t const* title)
{
    // The title belongs to the tab in front: a text of a tab behind it (its
    // standby, its transfer's progress) would stand there for another tab.
    // Without a text the main window composes the front tab's own.
    if (title && Background.load())
        return;
    Host.SetWindowTitle(title);
}

void SESSION::UpdateTabTitle()
{
    wchar_t const* custom = EmuLayer.QueryCustomTitleWide();
    if (custom && *custom) {
        Host.SetSessionTabNameWide(*this, custom);
        return;
    }
    std::wstring host = QueryCurrentHostWide();
    // A tab is never left without a name.
    if (host.empty())
        host = OSYS::GetWideStringFromResource("IDS_UNTITLED").Buf();
    Host.SetSessionTabNameWide(*this, host.c_str());
}

void SESSION::CustomTitleChanged()
{
    // Always by message: the title may change on any thread, and while the
    // main window is still adding the session's tab.
    if (!TitlePending.exchange(true))
        PostUserMessage(MSG_TITLE, 0, 0);
}

void SESSION::UpdateScrollbarNow()
{
    if (SCROLLBAR* bar = Host.ScrollBar())
        Scrollback.SetScrollbars(*bar, -1);
    ScrollbarTime = NowMs();
    ScrollbarPending = 0;
}

// ---------------------------------------------------------------------------
// The notification

void SESSION::Notify(char const* text, int kind)
{
    if (TARVOAPP::IsMainThread()) {
        Notify(text, kind, CONTROLPARENT{GetControlRef()});
        return;
    }
    PostNotify(text, kind);
}

void SESSION::PostNotify(char const* text, int kind)
{
    // The text travels as a copy the session owns.
    PAYLOAD* p = NewPayload();
    if (text) {
        p->Text = text;
        p->HasText = true;
    }
    PostUserMessage(MSG_NOTIFY, reinterpret_cast<MSGWORD>(p), static_cast<MSGWORD>(kind));
}

void SESSION::Notify(char const* text, int kind, CONTROLPARENT)
{
    if (!(TARVOAPP::IsMainThread())) {
        AssertMsg(0, "TARVOAPP::IsMainThread()", __FILE__, __LINE__);
        return;
    }
    // The time: tenths in the low four bits, seconds in bits 4 to 15.
    int tenths = kind & 0x0F;
    int seconds = (kind >> 4) & 0x0FFF;
    if (kind == 0) {
        tenths = 5;
        seconds = 2;
    }
    int const ms = tenths * 100 + seconds * 1000;
    long long const now = NowMs();
    bool const shown = !NotifyShown.empty() && now < NotifyUntil;
    if (shown && text && stricmp(text, NotifyShown.c_str()) == 0) {
        // The same text again: its time starts anew.
        NotifyTime = ms;
        NotifyUntil = now + ms;
        Host.ShowNotification(*this, text, ms);
        return;
    }
    if (!NotifyShown.empty()) {
        NotifyShown.clear();
        Host.ShowNotification(*this, nullptr, 0);
    }
    if (!text)
        return;
    NotifyShown = text;
    NotifyTime = ms;
    NotifyUntil = now + ms;
    Host.ShowNotification(*this, text, ms);
    UpdateStatusbar(false);
}

// ---------------------------------------------------------------------------
// Saving the screen

// The most of an existing screen-save file that is read to append to it.
constexpr size_t kMaxScreenSaveFile = size_t{256} << 20;

void SESSION::SaveScreen(char const* destination)
{
    bool const printer = destination && strcmp(destination, "$PRINTER") == 0;
    bool const file = destination && strcmp(destination, "$FILE") == 0;
    if (!printer && !file) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "Internal: SaveScreen called with bad type");
        return;
    }
    int const codePage = Prof.data.CodePage;
    void* job = nullptr;
    // The file gets the block appended: it is written anew as a whole
    // (0600, atomically), so a failed save leaves the old file intact.
    std::string out;
    FILENAME path;
    std::wstring const host = QueryCurrentHostWide();
    if (printer) {
        job = PrinterOpen(0);
        if (!job)
            return;
    } else {
        FILENAME folder(WORKDIR::GetCurrent().Buf(), Settings.data.CapturePath);
        path = FILENAME(folder.Buf(), Settings.data.SaveScrFile);
        int error = 0;
        if (!plat::fileio::ReadBounded(path.Buf(), kMaxScreenSaveFile, out, &error) && error != ENOENT) {
            SaveScreenFailed(path.Buf(), error);
            return;
        }
        std::string const rule(79, '-');
        out += "\n" + rule + "\n  " + OSYS::CurrentDate().Buf() + " " + OSYS::CurrentTime().Buf();
        if (!host.empty())
            out += std::string(" ") + OSYS::GetStringFromResource("IDS_CONNECT_TO").Buf() + " " + RowBytes(host, 1000);
        out += "\n" + rule + "\n\n";
        STRING notice;
        notice.Format(OSYS::GetStringFromResource("IDS_NOTIFY_SAVING_SCREEN").Buf(), path.Buf());
        Notify(notice.Buf(), 0);
    }
    int cols = 0, rows = 0;
    EmuLayer.QueryWinSize(&cols, &rows);
    for (int y = 0; y < rows; ++y) {
        // The row's whole text: characters with their marks, those beyond
        // U+FFFF.
        std::u32string text;
        Screen.GetText(text, cols, 0, y, nullptr);
        std::wstring row(text.begin(), text.end());
        if (printer) {
            while (row.size() > 1 && row.back() == L' ')
                row.pop_back();
            std::string bytes = RowBytes(row, codePage) + "\n";
            PrinterWrite(job, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            out += RowBytes(row, codePage) + "\n";
        }
    }
    if (printer) {
        PrinterWrite(job, "\n\n", 2);
        PrinterClose(job);
        return;
    }
    out += "\n\n";
    int error = 0;
    // The folder is made when the first screen is saved into it.
    if (!LOGFILE::MakeFolderOf(path.Buf()))
        SaveScreenFailed(path.Buf(), errno ? errno : ENOTDIR);
    else if (!plat::fileio::WriteAtomic(path.Buf(), out, 0600, &error))
        SaveScreenFailed(path.Buf(), error);
}

void SESSION::SaveScreenFailed(char const* path, int error)
{
    LOGIT("SESSION::SaveScreen %s: %d %s\n", path, error, strerror(error));
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_FILE_ERROR").Buf(), path, strerror(error), error);
    ErrorMsg(text.Buf());
}
