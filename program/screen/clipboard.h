// CLIPSEND: text between a session and the desktop's clipboard. It copies a
// selection of the screen or of the scroll-back viewer (a stream of cells
// across rows, or a block of the same columns on every row), or the whole
// page, and sends the clipboard to the host as if typed, plainly, joined
// into one line, quoted or framed (optionally re-flowed to a line width).
// The scripts read and write the clipboard through it too.
//
// Rows are read through a line getter, so that the screen and the viewer of
// its history copy alike. A getter appends the text of `count` cells from
// (column, row): a character beyond U+FFFF is one wide character, a
// character with combining marks comes with them, the right half of a
// double-width character gives nothing. It reports whether the row goes on
// in the next one (the host's text wrapped there), and gives nothing for
// coordinates outside its view.
//
// A paste is typed as keys, so the session's key road paces it and Escape
// drops what it has not sent yet. A plain paste goes piece by piece from
// the clipboard through the translator to the keys: a long text is never
// held whole on its way. When the emulation brackets
// a paste (it answers the paste's start with its marker), the markers
// inside the text are dropped, so the text cannot end the bracket early.
//
// Main thread only.
#pragma once

#include "program/settings/programsettings.h"
#include "program/shell/miscclasses.h"

#include <functional>
#include <string>
#include <vector>

// Selection modes.
constexpr int WC_MODE_STREAM = 1;
constexpr int WC_MODE_BLOCK = 2;

// Appends the text of `count` cells from (column, row) to `out`; *continues
// (may be null) tells whether the row goes on in the next. Returns the
// cells read.
using CLIPLINEGETTER = int (*)(void* context, std::wstring& out, int count, int column, int row, bool* continues);

// What the sender asks of its session. The defaults stand for a session
// without a clipboard, keyboard or host.
class CLIPSENDHOST {
public:
    virtual ~CLIPSENDHOST() = default;
    // The program settings (null: the defaults).
    virtual PROGRAMSETTINGSDATA const* Settings() { return nullptr; }
    // The profile's AsciiCRLF: the line-end mode of pasted text.
    virtual int CrLfMode() { return 0; }
    // Whether Shift (16) or Control (17) is held.
    virtual bool KeyState(int vk) { return false; }
    // Types text into the session as keys, without control notation.
    virtual void TypeText(wchar_t const* text, int length) {}
    // Tells the emulation that a paste begins (1) or ends (2); non-zero when
    // it sent a marker to the host.
    virtual int TerminalEvent(int event) { return 0; }
    virtual void Notify(char const* text) {}
    virtual void ProcessEvent(int event) {}
    virtual bool TransferActive() { return false; }
    // The chat bar's entry field: whether it has the keyboard focus, and
    // putting text in place of its selection.
    virtual bool ChatFieldFocused() { return false; }
    virtual void ChatFieldInsert(wchar_t const* text, int length) {}
    // Opens a file in the configured editor; the file is deleted with the
    // session.
    virtual void EditFile(char const* path) {}
    virtual void AddTempFile(char const* path) {}
    // The line-end mode of received text (the profile's InCR).
    virtual int ReceiveCrLfMode() { return 0; }
    // A print job titled with the current host, not raw, in the profile's
    // code page (null: none was opened; the print queue said why), its
    // text and its end.
    virtual void* OpenPrintJob() { return nullptr; }
    virtual void WritePrintJob(void* job, wchar_t const* text, int length) {}
    virtual void ClosePrintJob(void* job) {}
    // The page CopyScreen copies: the scroll-back viewer's when it is shown,
    // else the screen's. False when there is none.
    virtual bool PageSource(CLIPLINEGETTER* getter, void** context, int* columns, int* rows) { return false; }
    // The desktop's clipboard (the defaults go to CLIPBOARD).
    virtual std::wstring ReadClipboard();
    virtual bool HasClipboardText();
    virtual bool WriteClipboard(wchar_t const* text, int length, bool append);
    // The X11 primary selection (the defaults go to CLIPBOARD; nothing
    // where the desktop has none).
    virtual std::wstring ReadPrimary();
    virtual void WritePrimary(wchar_t const* text, int length);
    // The clipboard's (or the primary selection's) text handed to `take`
    // in pieces of at most `piece` characters; `take` returns false to
    // stop. False when there is no text. The default reads ReadClipboard
    // or ReadPrimary whole; a session reads the clipboard piece by piece.
    virtual bool ReadClipboardPieces(bool primary, std::function<bool(wchar_t const*, size_t)> const& take,
                                     size_t piece);
};

class CLIPSEND {
public:
    explicit CLIPSEND(CLIPSENDHOST* host = nullptr);
    void SetHost(CLIPSENDHOST* host) { Host = host ? host : &NullHost; }

    // Copies the cells from (x1, y1) to (x2, y2) of a view `columns` wide
    // and `rows` high (rows outside it give nothing).
    // `notice` names what was copied in the notice shown after it (null:
    // the text). `mayAdd`: a copy made by the mouse, which with
    // ClipAutoCopy and Control held adds to the clipboard's text; a copy by
    // a key or a menu (Control held as it is typed) replaces it.
    void PutToClip(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter, void* context,
                   char const* notice = nullptr, bool mayAdd = true);
    // The text PutToClip copies, without copying it.
    static std::wstring SelectionText(int mode, int x1, int y1, int x2, int y2, int columns, int rows,
                                      CLIPLINEGETTER getter,
                                      void* context, bool trimLast);
    // Offers a finished selection as the primary selection. A single cell
    // is a click, which offers nothing, unless the user picked it (a word
    // of one character).
    void OfferSelection(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                        void* context, bool picked = false);
    int CopyScreen();
    // Sends the clipboard (or the primary selection: the middle button)
    // for event 8355 (plain), 8360 (joined), 8365 (quoted) or 8367
    // (framed). 1 when there is no text, else 0.
    int ClipSend(int event, bool primary = false);
    // Opens the clipboard's text (UTF-8) in the editor.
    void ClipEdit();
    // Prints the clipboard's text. 1 when there is no text or no job could
    // be opened, else 0.
    int ClipPrint();
    void SendBuffer(wchar_t const* text, int length);
    void SendBuffer(char const* text, int length, int codePage);

    // The scripts' access: a copy of the clipboard's text in a code page
    // (freed with ClipFreeMem), null when it has none.
    char* ClipRead(int codePage);
    int ClipFreeMem(void* memory);
    bool ClipWrite(wchar_t const* text, int length, signed char flag);
    bool IsClipText();

    // The text a send of `event` types for the clipboard text `clip` (what
    // ClipSend hands the translator); `bracketed` drops the paste markers.
    static std::wstring ComposeSend(int event, std::wstring clip, PROGRAMSETTINGSDATA const& settings,
                                    bool reflow, bool bracketed);

private:
    PROGRAMSETTINGSDATA const& Settings();
    int SendPlain(bool primary, PROGRAMSETTINGSDATA const& settings);

    CLIPSENDHOST NullHost;
    CLIPSENDHOST* Host;
    TRANSCRLF Trans{0};
    // The translated piece of a send, kept between sends.
    std::vector<wchar_t> Piece;
};
