// The session's scroll-back viewer: opening it over the terminal or in a
// frame of its own, closing it, and what the viewer asks of the session
// (SCROLLBACKWINHOST).
#include "program/session/session.h"

#include "program/settings/workfolder.h"

#include "platform/events/views.h"
#include "velmot/core/logit.h"

#include <algorithm>

namespace {

// The lines above the newest stored one that the viewer shows when the
// command names none.
constexpr int kDefaultOffset = 12;

} // namespace

int SESSION::ProcessScrollbackEvent(int event, int arg)
{
    switch (event) {
    case 8487:
        if (!ScrollViewer)
            ProcessScrollbackEvent(8488, -1);
        if (ScrollViewer)
            ScrollViewer->FindDialog();
        return 1;
    case 8488: {
        if (ScrollViewer || Scrollback.QueryFilled() <= 0)
            return 1;
        int const lines = arg == 0 ? kDefaultOffset : arg;
        CONTROLPARENT const parent{plat::GetSuperview(GetControlRef())};
        ScrollViewer = new SCROLLBACKWIN(ScrollViewLink, Scrollback, Screen, parent, GetRect(), -lines, true,
                                         SCROLLBACKWIN::MODE_INPLACE);
        Screen.ClearMarkArea(1);
        UpdateToolbarAndMenu(false);
        return 1;
    }
    case 8489:
        CloseScrollbackViewer();
        return 1;
    case 8210:
        // The frame, unless the viewer lies over the terminal; an open
        // frame comes to the front.
        if (ScrollFrame)
            ScrollFrame->PostUserMessage(BROWSESCROLL::MSG_TOFRONT, 0, 0);
        else if (!ScrollViewer) {
            ScrollFrame = new BROWSESCROLL(ScrollViewLink, Scrollback, Screen, -arg);
            ScrollViewer = &ScrollFrame->Viewer();
        }
        Screen.ClearMarkArea(1);
        UpdateToolbarAndMenu(false);
        return 1;
    case 8212:
        CloseScrollbackFrame();
        return 1;
    default:
        return 0;
    }
}

std::string SESSION::ScrollEditFile()
{
    // The setting's name with the session's codes expanded ("^8": the
    // window and tab numbers), in the work folder.
    char name[261] = {};
    snprintf(name, sizeof name, "%s", Settings.data.ScrollEditFile);
    MakeCtrl(name, sizeof name);
    if (!*name)
        return std::string();
    return FILENAME(WORKDIR::GetCurrent().Buf(), name).Buf();
}

void SESSION::FileError(char const* fileName)
{
    Host.FileError(fileName);
}

void SESSION::CloseScrollbackFrame()
{
    if (!ScrollFrame)
        return;
    BROWSESCROLL* frame = ScrollFrame;
    ScrollFrame = nullptr;
    ScrollViewer = nullptr;
    delete frame;
    TrackChanges(false);
    UpdateToolbarAndMenu(false);
}

void SESSION::CloseScrollbackViewer()
{
    // The in-place viewer only: the frame closes by its own command.
    if (!ScrollViewer || ScrollFrame)
        return;
    SCROLLBACKWIN* viewer = ScrollViewer;
    ScrollViewer = nullptr;
    delete viewer;
    if (!IsBackgroundTab())
        SetFocus();
    if (SCROLLBAR* bar = Host.ScrollBar())
        Scrollback.SetScrollbars(*bar, -1);
    // The viewer's entries are open again.
    UpdateToolbarAndMenu(false);
}

void SESSION::PostToViewer(SCROLLBACKWIN* viewer, int message)
{
    // Called under the buffer's lock, which the viewer's destructor takes:
    // the viewer is alive here.
    if (viewer)
        viewer->PostUserMessage(message, 0, 0);
}

// ---------------------------------------------------------------------------
// SCROLLVIEWLINK

void SESSION::SCROLLVIEWLINK::ViewerCloseNow()
{
    S.PostEvent(8489, 0, nullptr);
}

void SESSION::SCROLLVIEWLINK::ViewerCloseFrame()
{
    S.PostEvent(8212, 0, nullptr);
}

COREFONT* SESSION::SCROLLVIEWLINK::ViewerFont()
{
    if (S.Options_ & OPTION_HEADLESS)
        return nullptr;
    int const cp = S.Prof.data.CodePage;
    return LoadFixedFontOf(S.Settings.data.BrWinFont, cp == 1000 ? UNICODE_CPUTF8 : cp);
}

int SESSION::SCROLLVIEWLINK::ViewerTransparency()
{
    return S.Settings.data.Transparency > 0 ? S.Prof.data.Transparency : 0;
}

std::wstring SESSION::SCROLLVIEWLINK::ViewerHostName()
{
    return S.QueryCurrentHostWide();
}

bool SESSION::SCROLLVIEWLINK::ViewerMainRect(RECT* rect)
{
    return S.Host.MainWindowRect(rect);
}

void SESSION::SCROLLVIEWLINK::ViewerShowTerminal(bool show)
{
    S.CHILDWINDOW::Show(show);
}

void SESSION::SCROLLVIEWLINK::ViewerPassKey(KEYBOARDEVENT const& key)
{
    S.OnKeyboardEvent(key);
}

SCROLLBAR* SESSION::SCROLLVIEWLINK::ViewerScrollbar()
{
    return S.Host.ScrollBar();
}

bool SESSION::SCROLLVIEWLINK::ViewerAutoCopy()
{
    return S.Settings.data.ClipAutoCopy != 0;
}

int SESSION::SCROLLVIEWLINK::ViewerMouseModeLeft()
{
    return S.Settings.data.MouseModeLeft;
}

std::string SESSION::SCROLLVIEWLINK::ViewerDelimiters()
{
    char const* d = S.Settings.data.MouseMarkDelimiters;
    return std::string(d, strnlen(d, sizeof S.Settings.data.MouseMarkDelimiters));
}

void SESSION::SCROLLVIEWLINK::ViewerCopy(int mode, int x1, int y1, int x2, int y2, int columns, int rows,
                                         CLIPLINEGETTER getter, void* context, bool mayAdd)
{
    S.ClipSender.PutToClip(mode, x1, y1, x2, y2, columns, rows, getter, context, nullptr, mayAdd);
}

void SESSION::SCROLLVIEWLINK::ViewerOffer(int mode, int x1, int y1, int x2, int y2, int columns, int rows,
                                          CLIPLINEGETTER getter, void* context, bool picked)
{
    S.ClipSender.OfferSelection(mode, x1, y1, x2, y2, columns, rows, getter, context, picked);
}

void SESSION::SCROLLVIEWLINK::ViewerTypeText(std::wstring const& text)
{
    S.EmuLayer.FeedKeyString(text.data(), int(text.size()), 0);
}

void SESSION::SCROLLVIEWLINK::ViewerOpenUrl(std::string const& url)
{
    S.OpenLinkChecked(url.c_str());
}

void SESSION::SCROLLVIEWLINK::ViewerAlert()
{
    S.AlarmQ(1);
}

bool SESSION::SCROLLVIEWLINK::ViewerKeyState(int vk)
{
    return S.KeyState(vk);
}

long long SESSION::SCROLLVIEWLINK::ViewerNowMs()
{
    return S.NowMs();
}
