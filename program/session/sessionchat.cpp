// The session's split-screen chat: what SPLITCHAT asks of the session, the
// seams of the key road and the received-data road, and event 8479.
#include "program/session/session.h"

bool SESSION::SplitChatActive()
{
    return SplitChat.IsOn();
}

void SESSION::SplitChatPuts(wchar_t const* text, int count, bool received)
{
    // Received text is passed on as 0 and any other text as 1.
    SplitChat.Splitputs(text, count, received ? 0 : 1);
}

int SESSION::ProcessSplitChatEvent()
{
    // Toggles the split view by reading its current state and setting the opposite, so each call
    // flips it.
    SplitChat.SetSplit(SplitChat.IsOn() ? 0 : 1);
    // The menu tick is read back after SetSplit, so it shows the state that resulted, not the one
    // requested.
    Host.MenuCheck(8479, SplitChat.IsOn());
    return 1;
}

void SESSION::CHATLINK::ChatConputs(char const* text, int length)
{
    // Text that comes before the emulation layer is up and running is dropped, not queued.
    if (S.EmuLayer.UpAndRunning())
        S.EmuLayer.conputs(text, length);
}

void SESSION::CHATLINK::ChatWinSize(int* cols, int* rows)
{
    S.EmuLayer.QueryWinSize(cols, rows);
}

void SESSION::CHATLINK::ChatCursorPos(int* col, int* row)
{
    S.EmuLayer.QueryCursorPos(col, row);
}

int SESSION::CHATLINK::ChatWinHeight()
{
    return S.Prof.data.WinHeight;
}

int SESSION::CHATLINK::ChatActiveEmulation()
{
    return S.Prof.data.ActiveEmulation;
}

int SESSION::CHATLINK::ChatCodePage()
{
    return S.Prof.data.CodePage;
}

void SESSION::CHATLINK::ChatSwitchEmulation(int id)
{
    S.Prof.data.ActiveEmulation = id;
    S.TrackChanges(true);
}

void SESSION::CHATLINK::ChatLog(char const* text, int length)
{
    S.Log(text, length);
}
