// The session's clipboard: the events of copying and pasting, the screen's
// line getter, and what the clipboard sender asks of the session
// (CLIPSENDHOST).
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/clipboard.h"

#include <algorithm>

int SESSION::ScreenLineGetter(void* context, std::wstring& out, int count, int column, int row, bool* continues)
{
    auto* s = static_cast<SESSION*>(context);
    if (continues)
        *continues = false;
    int cols = 0, rows = 0;
    s->Screen.GetWinSize(&cols, &rows);
    if (column < 0 || row < 0 || column >= cols || row >= rows || count <= 0)
        return 0;
    count = std::min(count, cols - column);
    std::u32string text;
    signed char wrapped = 0;
    int const n = s->Screen.GetText(text, count, column, row, &wrapped);
    // wchar_t holds a whole character here: marks and characters beyond
    // U+FFFF come as the host sent them.
    out.append(text.begin(), text.end());
    if (continues)
        *continues = wrapped && column + n == cols;
    return n;
}

bool SESSION::CopyMarkedArea(bool byClick)
{
    int mode = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!Screen.GetMarkArea(&mode, &x1, &y1, &x2, &y2) || mode == 0)
        return false;
    int cols = 0, rows = 0;
    Screen.GetWinSize(&cols, &rows);
    ClipSender.PutToClip(mode == VIOMARK_BLOCK ? WC_MODE_BLOCK : WC_MODE_STREAM, x1, y1, x2, y2, cols, rows,
                         ScreenLineGetter, this, nullptr, byClick);
    return true;
}

void SESSION::OfferMarkedArea(bool picked)
{
    int mode = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!Screen.GetMarkArea(&mode, &x1, &y1, &x2, &y2) || mode == 0)
        return;
    int cols = 0, rows = 0;
    Screen.GetWinSize(&cols, &rows);
    ClipSender.OfferSelection(mode == VIOMARK_BLOCK ? WC_MODE_BLOCK : WC_MODE_STREAM, x1, y1, x2, y2, cols, rows,
                              ScreenLineGetter, this, picked);
}

int SESSION::ProcessClipEvent(int event, int arg)
{
    switch (event) {
    case 8350:
        Host.InfoMsg(OSYS::GetStringFromResource("IDS_CLIP_MARK").Buf());
        return 1;
    case 8352:
        // The argument 1: asked by a click (ClickCopySelected), else by a
        // key or a menu.
        if (ScrollViewer && ScrollViewer->HasSelectedText())
            ScrollViewer->CopySelectedText(false);
        else if (!CopyMarkedArea(arg == 1))
            ClipSender.CopyScreen();
        return 1;
    case 8355:
    case 8360:
    case 8365:
    case 8367:
        ClipSender.ClipSend(event);
        return 1;
    case 8370:
        ClipSender.ClipEdit();
        return 1;
    case 8375:
        ClipSender.ClipPrint();
        return 1;
    default:
        return 0;
    }
}

void SESSION::PutClipboardText(std::string const& bytes, int codePage)
{
    CLIPBOARD::GetInstance()->WriteText(bytes.data(), int(bytes.size()), codePage, false);
}

// ---------------------------------------------------------------------------
// CLIPLINK

PROGRAMSETTINGSDATA const* SESSION::CLIPLINK::Settings() { return &S.Settings.data; }

int SESSION::CLIPLINK::CrLfMode() { return S.Prof.data.AsciiCRLF; }

bool SESSION::CLIPLINK::KeyState(int vk) { return S.KeyState(vk); }

bool SESSION::CLIPLINK::ReadClipboardPieces(bool primary, std::function<bool(wchar_t const*, size_t)> const& take,
                                            size_t piece)
{
    // The clipboard is decoded from where it is held, a piece at a time.
    if (!primary)
        return CLIPBOARD::GetInstance()->ReadTextPieces(take, piece);
    return CLIPSENDHOST::ReadClipboardPieces(primary, take, piece);
}

void SESSION::CLIPLINK::TypeText(wchar_t const* text, int length)
{
    // A paste comes in pieces; none may be dropped by the flood bound
    // however long the host leaves the queue full.
    bool const was = S.Pasting;
    S.Pasting = true;
    S.EmuLayer.FeedKeyString(text, length, 0);
    S.Pasting = was;
}

int SESSION::CLIPLINK::TerminalEvent(int event)
{
    if (event == 1) {
        S.PasteEndLength = 0;
        return S.EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEBEGIN);
    }
    // The paste's end marker joins the key queue behind the text; Escape
    // keeps it when it drops the rest, so the host's bracket is closed.
    size_t const before = S.KeyQueue.size();
    int const rc = S.EmuLayer.HandleTerminalEvent(EMULATION_EVENT_PASTEEND);
    if (rc && before > 0 && S.KeyQueue.size() > before) {
        S.PasteEndAt = before;
        S.PasteEndLength = S.KeyQueue.size() - before;
    }
    return rc;
}

void SESSION::CLIPLINK::Notify(char const* text) { S.Notify(text, 0); }

void SESSION::CLIPLINK::ProcessEvent(int event) { S.ProcessEvent(event, 0, nullptr); }

bool SESSION::CLIPLINK::TransferActive() { return S.IsTransferActive(); }

bool SESSION::CLIPLINK::ChatFieldFocused() { return S.Host.ChatFieldFocused(); }

void SESSION::CLIPLINK::ChatFieldInsert(wchar_t const* text, int length) { S.Host.ChatFieldInsert(text, length); }

void SESSION::CLIPLINK::EditFile(char const* path) { S.Host.EditFile(path); }

void SESSION::CLIPLINK::AddTempFile(char const* path) { S.TemporaryFiles.AppendItem(STRING(path)); }

int SESSION::CLIPLINK::ReceiveCrLfMode() { return S.Prof.data.InCR ? TRANSCRLF::TOCRLF : TRANSCRLF::KEEP; }

void* SESSION::CLIPLINK::OpenPrintJob() { return S.PrinterOpen(0); }

void SESSION::CLIPLINK::WritePrintJob(void* job, wchar_t const* text, int length)
{
    S.PrinterWriteWide(job, text, length);
}

void SESSION::CLIPLINK::ClosePrintJob(void* job) { S.PrinterClose(job); }

bool SESSION::CLIPLINK::PageSource(CLIPLINEGETTER* getter, void** context, int* columns, int* rows)
{
    // The scroll-back viewer's page comes first while it is shown: its rows
    // from the top line on.
    if (S.ScrollViewer) {
        S.ScrollViewer->GetWinSize(columns, rows);
        *getter = &SCROLLBACKWIN::PageString;
        *context = S.ScrollViewer;
        return *columns > 0 && *rows > 0;
    }
    S.Screen.GetWinSize(columns, rows);
    *getter = ScreenLineGetter;
    *context = &S;
    return *columns > 0 && *rows > 0;
}
