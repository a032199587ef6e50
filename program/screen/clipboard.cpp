// Copying screen text to the clipboard and sending the clipboard to the
// host (clipboard.h).
#include "program/screen/clipboard.h"

#include "program/shell/miscclasses.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

constexpr int kVkShift = 16;
constexpr int kVkControl = 17;

// The events of the four ways of sending the clipboard.
constexpr int kSendPlain = 8355;
constexpr int kSendJoined = 8360;
constexpr int kSendQuoted = 8365;
constexpr int kSendFramed = 8367;
// The characters a send translates and types at a time, and those a plain
// paste reads from the clipboard at a time (small enough that their
// buffers are used again, not mapped afresh for every paste).
constexpr int kSendPiece = 8 * 1024;
constexpr int kReadPiece = 8 * 1024;

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n'; }

void TrimTrailingBlanks(std::wstring& s, size_t from)
{
    size_t end = s.size();
    while (end > from && s[end - 1] == L' ')
        --end;
    s.resize(end);
}

// Drops the bracketed-paste markers (ESC [ 2 0 0 ~ and ESC [ 2 0 1 ~) from
// a text that may come in pieces, so that pasted text cannot close the
// bracket and have the rest taken as typed commands. A marker is dropped
// as soon as its last character comes, so that one whose removal joins
// the pieces of another around it goes too. What may still become part of
// a marker waits for the next piece: the beginnings of markers at the end
// of the text, each of which a later marker's removal may join to what
// follows ("ESC [ 2 0" before "ESC [ 2 0 1 ~ 1 ~").
class MARKERFILTER {
public:
    template <class EMIT>
    void Feed(wchar_t const* text, size_t n, EMIT&& emit)
    {
        for (size_t i = 0; i < n; ++i) {
            Held.push_back(text[i]);
            if (text[i] == L'~' && EndsInMarker())
                Held.resize(Held.size() - kMarkerLength);
        }
        size_t const open = OpenFrom();
        if (open > 0) {
            emit(Held.data(), open);
            Held.erase(0, open);
        }
    }
    template <class EMIT>
    void Finish(EMIT&& emit)
    {
        if (!Held.empty())
            emit(Held.data(), Held.size());
        Held.clear();
    }

private:
    static constexpr size_t kMarkerLength = 6;
    static constexpr wchar_t kBegin[] = L"\x1b[200~";
    static constexpr wchar_t kEnd[] = L"\x1b[201~";
    static bool BeginsMarker(wchar_t const* s, size_t k)
    {
        return k < kMarkerLength && (wmemcmp(s, kBegin, k) == 0 || wmemcmp(s, kEnd, k) == 0);
    }
    bool EndsInMarker() const
    {
        if (Held.size() < kMarkerLength)
            return false;
        wchar_t const* tail = Held.data() + Held.size() - kMarkerLength;
        return wmemcmp(tail, kBegin, kMarkerLength) == 0 || wmemcmp(tail, kEnd, kMarkerLength) == 0;
    }
    // Where the end of the held text that is a row of marker beginnings
    // (each from an ESC) starts; the text before it is final.
    size_t OpenFrom() const
    {
        size_t end = Held.size();
        while (end > 0) {
            size_t const esc = Held.find_last_of(L'\x1b', end - 1);
            if (esc == std::wstring::npos || !BeginsMarker(Held.data() + esc, end - esc))
                break;
            end = esc;
        }
        return end;
    }
    std::wstring Held;
};

std::wstring WithoutPasteMarkers(std::wstring const& text)
{
    MARKERFILTER filter;
    std::wstring out;
    out.reserve(text.size());
    auto emit = [&](wchar_t const* piece, size_t n) { out.append(piece, n); };
    filter.Feed(text.data(), text.size(), emit);
    filter.Finish(emit);
    return out;
}

// Re-flows text to `width` columns word by word: each line starts with
// `prefix` (quoted) or at column 0 (framed, whose first line starts with
// ">> "); line ends in the text become blanks, so paragraphs flow together.
std::wstring Reflow(std::wstring const& text, bool quoted, wchar_t const* prefix, int width)
{
    width = std::max(width, 3);
    std::wstring out = quoted ? prefix : L">> ";
    int col = 2;
    int const lineStart = quoted ? 2 : 0;
    bool blank = false; // a blank waits before the next word
    size_t i = 0;
    auto newLine = [&] {
        out += L'\r';
        if (quoted)
            out += prefix;
        col = lineStart;
        blank = false;
    };
    while (i < text.size()) {
        wchar_t const c = text[i];
        if (c < 33) {
            ++i;
            if (IsLineEnd(c)) {
                while (i < text.size() && (text[i] == L'\n' || text[i] == L' '))
                    ++i;
            }
            blank = true;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] >= 33)
            ++end;
        std::wstring_view word(text.data() + i, end - i);
        i = end;
        int const gap = blank && col > lineStart ? 1 : 0;
        if (col + gap + int(word.size()) > width && col > lineStart)
            newLine();
        else if (gap)
            out += L' ', ++col;
        blank = false;
        // A word longer than a line is cut.
        int const piece = std::max(width - 2, 1);
        while (col == lineStart && int(word.size()) > width - lineStart) {
            out.append(word.substr(0, size_t(piece)));
            word.remove_prefix(size_t(piece));
            newLine();
        }
        out.append(word);
        col += int(word.size());
    }
    if (!quoted)
        out += L" <<";
    return out;
}

PROGRAMSETTINGSDATA MakeDefaults()
{
    PROGRAMSETTINGSDATA d{};
    d.ClipTrimLast = 1;
    d.ClipNoAddCR = 1;
    d.QuoteSmart = 1;
    d.QuoteWidth = 77;
    return d;
}

} // namespace

std::wstring CLIPSENDHOST::ReadClipboard()
{
    std::wstring text;
    CLIPBOARD::GetInstance()->ReadText(&text);
    return text;
}

bool CLIPSENDHOST::HasClipboardText() { return CLIPBOARD::GetInstance()->IsTextAvailable(); }

bool CLIPSENDHOST::WriteClipboard(wchar_t const* text, int length, bool append)
{
    return CLIPBOARD::GetInstance()->WriteText(text, length, 1252, append);
}

std::wstring CLIPSENDHOST::ReadPrimary()
{
    WSTRING text = CLIPBOARD::GetInstance()->ReadSelection();
    return std::wstring(text.Buf(), size_t(text.Length()));
}

void CLIPSENDHOST::WritePrimary(wchar_t const* text, int length) { CLIPBOARD::GetInstance()->WriteSelection(text, length); }

bool CLIPSENDHOST::ReadClipboardPieces(bool primary, std::function<bool(wchar_t const*, size_t)> const& take,
                                       size_t piece)
{
    std::wstring const text = primary ? ReadPrimary() : ReadClipboard();
    piece = std::max<size_t>(piece, 1);
    for (size_t at = 0; at < text.size(); at += piece)
        if (!take(text.data() + at, std::min(piece, text.size() - at)))
            break;
    return !text.empty();
}

CLIPSEND::CLIPSEND(CLIPSENDHOST* host) : Host(host ? host : &NullHost) {}

PROGRAMSETTINGSDATA const& CLIPSEND::Settings()
{
    static PROGRAMSETTINGSDATA const defaults = MakeDefaults();
    PROGRAMSETTINGSDATA const* s = Host->Settings();
    return s ? *s : defaults;
}

// ---------------------------------------------------------------------------
// Copying

std::wstring CLIPSEND::SelectionText(int mode, int x1, int y1, int x2, int y2, int columns, int rows,
                                     CLIPLINEGETTER getter, void* context, bool trimLast)
{
    std::wstring out;
    if (!getter || columns <= 0 || rows <= 0)
        return out;
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (x1 > x2 && (y1 == y2 || mode == WC_MODE_BLOCK))
        std::swap(x1, x2);
    // Only rows of the view: a stream that starts above it starts at its
    // first cell, one that ends below it ends at its last.
    if (y2 < 0 || y1 >= rows)
        return out;
    if (y1 < 0) {
        y1 = 0;
        if (mode != WC_MODE_BLOCK)
            x1 = 0;
    }
    if (y2 >= rows) {
        y2 = rows - 1;
        if (mode != WC_MODE_BLOCK)
            x2 = columns - 1;
    }
    x1 = std::clamp(x1, 0, columns - 1);
    x2 = std::min(x2, columns - 1);
    bool const stream = mode != WC_MODE_BLOCK && y1 != y2;
    for (int y = y1; y <= y2; ++y) {
        int from = x1, to = x2;
        if (stream) {
            from = y == y1 ? x1 : 0;
            to = y == y2 ? x2 : columns - 1;
        }
        size_t const rowStart = out.size();
        bool continues = false;
        if (to >= from)
            getter(context, out, to - from + 1, from, y, stream && y < y2 ? &continues : nullptr);
        if (continues)
            continue;
        if (y < y2 || !stream || trimLast)
            TrimTrailingBlanks(out, rowStart);
        if (y < y2)
            out += L'\n';
    }
    return out;
}

void CLIPSEND::PutToClip(int mode, int x1, int y1, int x2, int y2, int columns, int rows, CLIPLINEGETTER getter,
                         void* context,
                         char const* notice, bool mayAdd)
{
    PROGRAMSETTINGSDATA const& s = Settings();
    if (!getter)
        return;
    if (x1 == x2 && y1 == y2) {
        // A click without dragging: the character under it may be typed.
        if (s.MouseModeLeft != 4 || Host->TransferActive())
            return;
        std::wstring one;
        getter(context, one, 1, x1, y1, nullptr);
        if (!one.empty() && one[0] != L' ')
            SendBuffer(one.c_str(), 1);
        return;
    }
    std::wstring text;
    try {
        text = SelectionText(mode, x1, y1, x2, y2, columns, rows, getter, context, s.ClipTrimLast != 0);
    } catch (std::bad_alloc const&) {
        LOGIT("CLIPSEND::PutToClip out of memory\n");
        return;
    }
    if (text.empty())
        return;
    bool const control = Host->KeyState(kVkControl);
    Host->WriteClipboard(text.data(), int(text.size()), mayAdd && s.ClipAutoCopy && control);
    if (!s.ClipNoNotifyCopy) {
        STRING format = OSYS::GetStringFromResource("IDS_PUT_TO_CLIP");
        char shown[512];
        snprintf(shown, sizeof shown, format.Buf(), notice ? notice : OSYS::GetStringFromResource("IDS_CLIP_TEXT").Buf());
        Host->Notify(shown);
    }
    if (Host->TransferActive())
        return;
    bool const quick = s.ClipQuick == 1 || (s.ClipQuick == 2 && Host->KeyState(kVkShift));
    if (quick && y1 == y2 && mode != WC_MODE_BLOCK && !control)
        Host->ProcessEvent(kSendJoined);
}

void CLIPSEND::OfferSelection(int mode, int x1, int y1, int x2, int y2, int columns, int rows,
                              CLIPLINEGETTER getter, void* context, bool picked)
{
    if (!getter || (x1 == x2 && y1 == y2 && !picked))
        return;
    std::wstring text;
    try {
        text = SelectionText(mode, x1, y1, x2, y2, columns, rows, getter, context, Settings().ClipTrimLast != 0);
    } catch (std::bad_alloc const&) {
        return;
    }
    if (!text.empty())
        Host->WritePrimary(text.data(), int(text.size()));
}

int CLIPSEND::CopyScreen()
{
    CLIPLINEGETTER getter = nullptr;
    void* context = nullptr;
    int columns = 0, rows = 0;
    if (Host->PageSource(&getter, &context, &columns, &rows) && columns > 0 && rows > 0)
        PutToClip(WC_MODE_STREAM, 0, 0, columns - 1, rows - 1, columns, rows, getter, context,
                  OSYS::GetStringFromResource("IDS_CLIP_SCREEN").Buf(), false);
    return 0;
}

// ---------------------------------------------------------------------------
// Sending

std::wstring CLIPSEND::ComposeSend(int event, std::wstring clipText, PROGRAMSETTINGSDATA const& s, bool reflow,
                                   bool bracketed)
{
    std::wstring clip = bracketed ? WithoutPasteMarkers(clipText) : std::move(clipText);
    // Whether a line end closes the text, known before a plain text moves on.
    bool const endsLine = !clip.empty() && IsLineEnd(clip.back());
    wchar_t const* prefix = s.ClipIndent ? L" > " : L"> ";
    std::wstring out;
    switch (event) {
    case kSendJoined: {
        bool first = true;
        for (size_t i = 0; i < clip.size();) {
            size_t end = i;
            while (end < clip.size() && !IsLineEnd(clip[end]))
                ++end;
            if (!first)
                out += L' ';
            first = false;
            out.append(clip, i, end - i);
            i = end;
            if (i < clip.size()) {
                ++i;
                while (i < clip.size() && clip[i] == L'\n')
                    ++i;
            }
        }
        return out; // no line end follows a joined text
    }
    case kSendQuoted:
    case kSendFramed:
        if (reflow) {
            out = Reflow(clip, event == kSendQuoted, prefix, s.QuoteWidth);
        } else if (event == kSendQuoted) {
            for (size_t i = 0; i < clip.size();) {
                size_t end = i;
                while (end < clip.size() && !IsLineEnd(clip[end]))
                    ++end;
                // The line's end goes with it: CR, LF, or CR LF as one end.
                if (end < clip.size())
                    end += clip[end] == L'\r' && end + 1 < clip.size() && clip[end + 1] == L'\n' ? 2 : 1;
                out += prefix;
                out.append(clip, i, end - i);
                i = end;
            }
        } else {
            out = L">> " + clip + L" <<";
        }
        break;
    default:
        out = std::move(clip);
        break;
    }
    if (!s.ClipNoAddCR) {
        if (!endsLine)
            out += L'\r';
        if (event == kSendQuoted || event == kSendFramed)
            out += L'\r';
    }
    return out;
}

int CLIPSEND::ClipSend(int event, bool primary)
{
    if (event == kSendPlain)
        return SendPlain(primary, Settings());
    std::wstring clip = primary ? Host->ReadPrimary() : Host->ReadClipboard();
    if (clip.empty()) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return 1;
    }
    PROGRAMSETTINGSDATA const& s = Settings();
    Trans = TRANSCRLF(Host->CrLfMode());
    bool const bracketed = Host->TerminalEvent(1) != 0;
    bool const reflow = (event == kSendQuoted || event == kSendFramed) && (s.QuoteSmart || Host->KeyState(kVkShift));
    std::wstring const out = ComposeSend(event, std::move(clip), s, reflow, bracketed);
    SendBuffer(out.data(), int(out.size()));
    Host->TerminalEvent(2);
    return 0;
}

int CLIPSEND::SendPlain(bool primary, PROGRAMSETTINGSDATA const& s)
{
    // Piece by piece from the clipboard to the keys: a long paste is never
    // held whole, neither as text nor translated.
    bool const chat = Host->ChatFieldFocused();
    std::wstring line; // into the chat field: the first line
    bool any = false, started = false, bracketed = false;
    wchar_t last = 0;
    MARKERFILTER filter;
    auto type = [&](wchar_t const* text, size_t n) {
        if (n > 0) {
            last = text[n - 1];
            SendBuffer(text, int(n));
        }
    };
    Host->ReadClipboardPieces(
        primary,
        [&](wchar_t const* text, size_t n) {
            if (n == 0)
                return true;
            any = true;
            if (chat) {
                size_t end = 0;
                while (end < n && !IsLineEnd(text[end]))
                    ++end;
                line.append(text, end);
                return end == n;
            }
            if (!started) {
                started = true;
                Trans = TRANSCRLF(Host->CrLfMode());
                bracketed = Host->TerminalEvent(1) != 0;
            }
            if (bracketed)
                filter.Feed(text, n, type);
            else
                type(text, n);
            return true;
        },
        size_t(kReadPiece));
    if (!any) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return 1;
    }
    if (chat) {
        // Into the chat bar's field, and nothing to the host (no paste
        // markers, no line end).
        Host->ChatFieldInsert(line.data(), int(line.size()));
        return 0;
    }
    filter.Finish(type);
    if (!s.ClipNoAddCR && !IsLineEnd(last)) {
        wchar_t const cr = L'\r';
        SendBuffer(&cr, 1);
    }
    Host->TerminalEvent(2);
    return 0;
}

void CLIPSEND::SendBuffer(wchar_t const* text, int length)
{
    if (!text)
        return;
    if (length < 0)
        length = int(wcslen(text));
    // Translated and typed in pieces through one buffer: a pasted megabyte
    // is not first copied whole. A character may become two (CR LF).
    Piece.resize(size_t(std::min(length, kSendPiece)) * 2);
    int i = 0;
    while (i < length) {
        int const end = std::min(length, i + kSendPiece);
        size_t n = 0;
        for (; i < end; ++i)
            n += size_t(std::clamp(Trans.Translate(text[i], Piece.data() + n, -1), 0, 2));
        if (n > 0)
            Host->TypeText(Piece.data(), int(n));
    }
}

void CLIPSEND::SendBuffer(char const* text, int length, int codePage)
{
    if (!text)
        return;
    if (length < 0)
        length = int(strlen(text));
    WSTRING wide = UNICODE::GetInstance()->StringFromCodepage(text, length, codePage);
    SendBuffer(wide.Buf(), wide.Length());
}

// ---------------------------------------------------------------------------
// The editor, the scripts' access

void CLIPSEND::ClipEdit()
{
    std::wstring const clip = Host->ReadClipboard();
    if (clip.empty()) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return;
    }
    // A fresh file of our own (0600) in the private temporary folder; the
    // name ends in ".txt" so that the desktop opens it as text.
    FILENAME reserved("<temp>");
    std::string const base = reserved.Buf();
    if (base.empty()) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return;
    }
    std::string const path = base + ".txt";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    unlink(base.c_str());
    if (fd < 0) {
        LOGIT("CLIPSEND::ClipEdit cannot create %s: %s\n", path.c_str(), strerror(errno));
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return;
    }
    std::string bytes;
    bytes.reserve(clip.size());
    char buf[4];
    for (wchar_t c : clip)
        bytes.append(buf, size_t(UNICODE::Utf8Encode(c, buf)));
    bool ok = true;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += size_t(w);
    }
    ok = close(fd) == 0 && ok;
    Host->AddTempFile(path.c_str());
    if (!ok) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return;
    }
    Host->EditFile(path.c_str());
}

int CLIPSEND::ClipPrint()
{
    std::wstring const clip = Host->ReadClipboard();
    if (clip.empty()) {
        Host->Notify(OSYS::GetStringFromResource("IDS_CANT_OPEN_CLIP").Buf());
        return 1;
    }
    // Line ends as received text gets them, from a translator of its own
    // (a paste in progress keeps its state).
    TRANSCRLF trans(Host->ReceiveCrLfMode());
    std::wstring out;
    out.reserve(clip.size() + clip.size() / 8);
    wchar_t two[2];
    for (wchar_t c : clip) {
        int const n = trans.Translate(c, two, -1);
        out.append(two, size_t(std::clamp(n, 0, 2)));
    }
    void* job = Host->OpenPrintJob();
    if (!job)
        return 1;
    Host->WritePrintJob(job, out.data(), int(out.size()));
    Host->ClosePrintJob(job);
    return 0;
}

char* CLIPSEND::ClipRead(int codePage)
{
    std::wstring const clip = Host->ReadClipboard();
    if (clip.empty())
        return nullptr;
    UNICODE* uni = UNICODE::GetInstance();
    std::string bytes;
    if (codePage == UNICODE_CPUTF8) {
        char buf[4];
        for (wchar_t c : clip)
            bytes.append(buf, size_t(UNICODE::Utf8Encode(c, buf)));
    } else {
        bytes.reserve(clip.size());
        for (wchar_t c : clip)
            bytes += uni->ToForcedCodepageChar(c, codePage);
    }
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    return copy;
}

int CLIPSEND::ClipFreeMem(void* memory)
{
    free(memory);
    return 1;
}

bool CLIPSEND::ClipWrite(wchar_t const* text, int length, signed char flag)
{
    if (!text)
        return false;
    if (length < 0)
        length = int(wcslen(text));
    return Host->WriteClipboard(text, length, flag != 0);
}

bool CLIPSEND::IsClipText() { return Host->HasClipboardText(); }
