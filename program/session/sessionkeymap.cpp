// The session's key map and translation tables: what they ask of the
// session (KEYLINK) and the translation of received and sent bytes.
#include "program/session/session.h"

#include "platform/services/fileio.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winmenu.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// ---------------------------------------------------------------------------
// Translation of the data road

bool SESSION::TranslateInActive()
{
    // True only while the profile's DoTrans switch is on and a valid table pair is loaded; either
    // one alone leaves received data as it is.
    return Prof.data.DoTrans && Translation.Valid;
}

// Unlike TranslateInActive, this ignores the profile's DoTrans switch and returns the inward table
// whenever one is loaded, so a caller that should follow the profile has to check
// TranslateInActive as well.
uint8_t const* SESSION::TranslateInTable()
{
    return Translation.Valid ? Translation.Inward : nullptr;
}

int SESSION::TranslateIn(int c)
{
    // Called for every received character; the received-data road has
    // asked the emulation once per pass whether its data may be
    // translated (TRANSLATE::Translate would ask again for every one).
    if (!Prof.data.DoTrans || !Translation.Valid || c < 0 || c > 255)
        return c;
    // Only values 0 to 255 reach this line, so the index is always inside the 256-entry range; for
    // example, c = 228 returns Inward[228].
    return Translation.Inward[c];
}

void SESSION::TranslateOut(char* data, int len)
{
    // Null data, a zero or negative length, or an inactive translation leaves the buffer
    // untouched.
    if (!data || len <= 0 || !Translation.Active())
        return;
    // Translates in place. Each byte is cast to unsigned char before indexing, so a char holding
    // -28 reads Outward[228] rather than a negative slot.
    for (int i = 0; i < len; ++i)
        data[i] = static_cast<char>(Translation.Outward[static_cast<unsigned char>(data[i])]);
}

// ---------------------------------------------------------------------------
// KEYLINK

SESSIONPROFILEDATA const* SESSION::KEYLINK::Profile()
{
    // KEYLINK answers the key map's questions from its session S; this pointer refers to the
    // session's own profile data.
    return &S.Prof.data;
}

PROGRAMSETTINGSDATA const* SESSION::KEYLINK::Settings()
{
    return &S.Settings.data;
}

bool SESSION::KEYLINK::TestArg(char const* name)
{
    return TARVOAPP::TestArg(name);
}

std::string SESSION::KEYLINK::KeymapsFolderSetting()
{
    return S.Host.KeymapsFolder();
}

std::string SESSION::KEYLINK::TranslationFolderSetting()
{
    return S.Host.TranslationTablesFolder();
}

std::string SESSION::KEYLINK::OptionsFolder()
{
    return S.Settings.data.OptsPath;
}

std::string SESSION::KEYLINK::WorkFolder()
{
    return S.WorkFolder();
}

bool SESSION::KEYLINK::KeyState(int vk)
{
    return S.KeyState(vk);
}

int SESSION::KEYLINK::ScriptProcessKey(KEYBOARDEVENT const& event)
{
    return S.ScriptProcessKey(event);
}

int SESSION::KEYLINK::OnEscape()
{
    return S.OnEscape();
}

int SESSION::KEYLINK::OnEscapeDial()
{
    return S.OnEscapeDial();
}

int SESSION::KEYLINK::CommProcessKey(KEYBOARDEVENT const& event)
{
    // Without an open device the key is not offered to the communication layer, and the answer is
    // 0.
    return S.CommLayer.Device() ? S.CommLayer.ProcessKey(event) : 0;
}

int SESSION::KEYLINK::EmulationProcessKey(KEYBOARDEVENT const& event)
{
    // While the emulation is not up and running, keys skip it and the answer is 0.
    return S.EmuLayer.UpAndRunning() ? S.EmuLayer.ProcessKey(event) : 0;
}

int SESSION::KEYLINK::TabsProcessKey(KEYBOARDEVENT const& event)
{
    // Turns the host's bool into the int answer that the other ProcessKey forwarders give.
    return S.Host.TabsProcessKey(event) ? 1 : 0;
}

bool SESSION::KEYLINK::ScrollbackKeysOff()
{
    return S.Host.ScrollbackKeysOff();
}

int SESSION::KEYLINK::DoStringWide(wchar_t const* text)
{
    return S.DoStringWide(text);
}

void SESSION::KEYLINK::FeedKey(wchar_t key, bool raw)
{
    S.FeedKey(key, raw);
}

int SESSION::KEYLINK::ProcessEvent(int event, int arg)
{
    return S.ProcessEvent(event, arg, nullptr);
}

int SESSION::KEYLINK::PostEvent(int event, int arg)
{
    // The argument is narrowed to short before posting, so for example 70000 arrives as 4464.
    return S.PostEvent(event, static_cast<short>(arg), nullptr);
}

int SESSION::KEYLINK::ProcessMainEvent(int event, int arg)
{
    // Main-window events go to the host, not the session; with the default host they do nothing
    // and answer 0.
    return S.Host.ProcessEvent(event, arg, nullptr);
}

int SESSION::KEYLINK::PostMainEvent(int event, int arg)
{
    return S.Host.PostEvent(event, arg, nullptr);
}

int SESSION::KEYLINK::DialByHotkey(int number, int flag)
{
    return S.DialByHotkey(number, flag);
}

bool SESSION::KEYLINK::IsTextMarked()
{
    return S.IsTextMarked();
}

void SESSION::KEYLINK::Wait(int ms)
{
    // Blocks the calling thread for the full ms milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SESSION::KEYLINK::FlushInputBuffer(int keep)
{
    S.CommLayer.FlushInputBuffer(keep);
}

bool SESSION::KEYLINK::IsPaused()
{
    return S.IsHeld();
}

void SESSION::KEYLINK::SetPaused(bool on)
{
    // Releasing the hold hands the data that waited to the screen.
    S.SetHold(on);
}

void SESSION::KEYLINK::Notify(char const* text, int time)
{
    S.Notify(text, time);
}

void SESSION::KEYLINK::EmulationPuts(char const* text)
{
    // Text is dropped while the emulation is not running.
    if (S.EmuLayer.UpAndRunning())
        S.EmuLayer.conputs(text, -1);
}

MENU* SESSION::KEYLINK::MenuBar()
{
    return S.Host.MenuBar();
}

std::vector<MENUSHORTCUT>* SESSION::KEYLINK::MenuShortcutRecord()
{
    return S.Host.MenuShortcutRecord();
}

bool SESSION::KEYLINK::IsCurrentSession()
{
    return S.Host.IsCurrentSession(S);
}

bool SESSION::KEYLINK::TerminalTakesShortcut(int key, bool isVirtual, uint32_t modifiers)
{
    // The block-mode terminals have Shift+Esc: the 5250's System Request,
    // the 3270's Clear.
    return EMULATION::IsBlockMode(S.EmuLayer.CurrentId()) && isVirtual && key == 27 && modifiers == MENUMOD_SHIFT;
}

DATADIALOGPUSHFUNCTION SESSION::KEYLINK::AssistFunction(void** context)
{
    return S.Host.AssistFunction(context);
}

void SESSION::KEYLINK::FileError(char const* path)
{
    // Read first, because the resource lookup and formatting below may overwrite errno.
    int const error = errno;
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_FILE_ERROR").Buf(), path ? path : "",
                OSYS::GetLastErrorString(error).Buf(), error == plat::fileio::kNotRegularFile ? 0 : error);
    // Goes through the session's ErrorMsg, unlike KEYLINK::ErrorMsg, which calls the host
    // directly.
    S.ErrorMsg(text.Buf());
}

bool SESSION::KEYLINK::DoTrans()
{
    return S.Prof.data.DoTrans != 0;
}

bool SESSION::KEYLINK::EmulationFlag(unsigned long mask)
{
    // False whenever the emulation is not running, whatever the mask.
    return S.EmuLayer.UpAndRunning() && S.EmuLayer.CheckFlag(mask) != 0;
}

int SESSION::KEYLINK::CodePage()
{
    return S.Prof.data.CodePage;
}

bool SESSION::KEYLINK::YesNoRequest(char const* caption, char const* text)
{
    return S.Host.YesNoRequest(caption, text);
}

STRING SESSION::KEYLINK::AskFilename(char const* title, char const* start, WINDOW const* owner)
{
    return S.Host.AskFilename(title, start, owner);
}

STRING SESSION::KEYLINK::AskSaveAsFilename(char const* title, char const* proposal, WINDOW const* owner)
{
    return S.Host.AskSaveAsFilename(title, proposal, owner);
}

void SESSION::KEYLINK::ErrorMsg(char const* text)
{
    S.Host.ErrorMsg(text);
}

bool SESSION::KEYLINK::PrintText(std::wstring const& text)
{
    PRINTQUEUE* queue = S.Host.PrintQueue();
    // Without a print queue nothing is printed and the answer is false.
    if (!queue)
        return false;
    std::wstring const title = S.QueryCurrentHostWide();
    // The job is titled with the current host's name and printed in the profile's code page.
    void* job = queue->NewJob(S.PrintLink, title.c_str(), 0, S.Prof.data.CodePage, 0);
    if (!job)
        return false;
    // The length is the number of wchar_t units, narrowed to int.
    queue->WriteWide(job, text.c_str(), static_cast<int>(text.size()));
    queue->CloseJob(job);
    return true;
}
