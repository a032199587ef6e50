// Copying to the clipboard and sending it: selections over a fake line
// getter (rows as text, "\\" at a row's end marks that it wraps into the
// next), the four ways of sending, re-flow, bracketed pastes, the chat
// field, the editor's file and the scripts' access.
#include "program/screen/clipboard.h"

#include "tests/support/testutil.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testutil;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A view of rows, each `Columns` wide; a row written with a trailing '\'
// wraps into the next.
struct PAGE {
    // Every stored row is padded or cut to exactly this width, and Get never reads past it.
    int Columns = 80;
    // Rows as typed, with the wrap backslash removed.
    std::vector<std::wstring> Rows;
    // One flag per row, parallel to Rows; true when the row was written ending in a backslash.
    std::vector<bool> Wrapped;

    // The trailing backslash is stripped before padding, so a wrapped row's last column holds its
    // own text. For example, "first line wraps ove\" at width 20 keeps all 20 letters and sets its
    // flag. Rows longer than columns are cut by resize.
    PAGE(int columns, std::vector<std::wstring> rows) : Columns(columns)
    {
        for (std::wstring r : rows) {
            bool const w = !r.empty() && r.back() == L'\\';
            if (w)
                r.pop_back();
            r.resize(size_t(columns), L' ');
            Rows.push_back(r);
            Wrapped.push_back(w);
        }
    }

    // Matches the getter signature the sender takes. It appends at most count characters of row,
    // starting at column and stopping at the row's end, and returns how many it appended. With
    // Columns 20, column 15 and count 10 it appends 5 and returns 5.
    static int Get(void* context, std::wstring& out, int count, int column, int row, bool* continues)
    {
        auto* page = static_cast<PAGE*>(context);
        // Cleared first so that every early return below leaves it false.
        if (continues)
            *continues = false;
        // An out-of-range row or column, or a non-positive count, appends nothing and returns 0.
        // This is what lets the hostile-coordinate tests see only what lies inside the view.
        if (row < 0 || row >= int(page->Rows.size()) || column < 0 || column >= page->Columns || count <= 0)
            return 0;
        int const n = std::min(count, page->Columns - column);
        out.append(page->Rows[size_t(row)], size_t(column), size_t(n));
        if (continues)
            *continues = column + n == page->Columns && page->Wrapped[size_t(row)];
        return n;
    }
};

// A session as the sender sees it: settings, a clipboard, and what was
// typed, announced and shown.
struct FAKEHOST : CLIPSENDHOST {
    // Handed out by pointer from Settings, so tests can change settings between calls and the
    // sender sees the change.
    PROGRAMSETTINGSDATA Data{};
    // The clipboard: ReadClipboard returns it and HasClipboardText tests it for emptiness.
    std::wstring Clip;
    // Only the append flag of the last write is kept. WriteClipboard always replaces Clip, so
    // tests check this flag rather than the clipboard's contents for appending.
    bool Appended = false;
    // Returned as the line-end mode for sending; the tests use 0 and 1, and with 1 each CR is
    // typed as CR LF.
    int CrLf = 0;
    bool Shift = false, Control = false;
    bool Bracketing = false;
    bool ChatFocus = false;
    bool Transfer = false;
    // The entries actually pushed are "type", "paste" followed by the event number, "notify:"
    // followed by the text, "job" and "closed". Processed events and chat text are recorded in
    // their own fields.
    std::vector<std::string> Calls; // "type:...", "event:1", "notify:..."
    std::wstring Typed;
    std::wstring ChatText;
    // Events the sender asks the session to process, in order; a quick send adds one per sent row.
    std::vector<int> Events;
    std::string Edited;
    std::vector<std::string> TempFiles;
    PAGE* Page = nullptr;

    // QuoteWidth 77 and ClipTrimLast 1 are the starting settings; every other setting starts
    // zeroed.
    FAKEHOST()
    {
        Data.QuoteWidth = 77;
        Data.ClipTrimLast = 1;
    }
    PROGRAMSETTINGSDATA const* Settings() override { return &Data; }
    int CrLfMode() override { return CrLf; }
    // Only keys 16 and 17 are answered, from Shift and Control; every other key reads as up.
    bool KeyState(int vk) override { return vk == 16 ? Shift : vk == 17 ? Control : false; }
    void TypeText(wchar_t const* text, int length) override
    {
        Typed.append(text, size_t(length));
        Calls.push_back("type");
    }
    // Answering 1 while Bracketing is set is how bracketed pasting shows as on to the sender. The
    // tests then expect "paste1" before the text, "paste2" after it, and the end marker stripped.
    int TerminalEvent(int event) override
    {
        Calls.push_back("paste" + std::to_string(event));
        return Bracketing ? 1 : 0;
    }
    void Notify(char const* text) override { Calls.push_back(std::string("notify:") + text); }
    void ProcessEvent(int event) override { Events.push_back(event); }
    bool TransferActive() override { return Transfer; }
    bool ChatFieldFocused() override { return ChatFocus; }
    void ChatFieldInsert(wchar_t const* text, int length) override { ChatText.assign(text, size_t(length)); }
    void EditFile(char const* path) override { Edited = path; }
    void AddTempFile(char const* path) override { TempFiles.push_back(path); }
    // The line-end mode reported for received text; ClipPrint follows it rather than CrLf.
    int InCr = 0;
    // When false, OpenPrintJob returns null so that the no-job path can be checked.
    bool JobOpens = true;
    std::wstring Printed;
    int ReceiveCrLfMode() override { return InCr; }
    // Records "job" before answering, so a failed open still shows up in Calls; the handle given
    // out is the host itself.
    void* OpenPrintJob() override
    {
        Calls.push_back("job");
        return JobOpens ? this : nullptr;
    }
    void WritePrintJob(void* job, wchar_t const* text, int length) override
    {
        // Checks that the sender writes to the handle OpenPrintJob gave out.
        EXPECT_EQ(job, this);
        Printed.append(text, size_t(length));
    }
    void ClosePrintJob(void* job) override { Calls.push_back("closed"); }
    // Without a Page the host reports no source; with one it hands out PAGE::Get, the page as
    // context, and its size.
    bool PageSource(CLIPLINEGETTER* getter, void** context, int* columns, int* rows) override
    {
        if (!Page)
            return false;
        *getter = PAGE::Get;
        *context = Page;
        *columns = Page->Columns;
        *rows = int(Page->Rows.size());
        return true;
    }
    std::wstring ReadClipboard() override { return Clip; }
    // The clipboard's pieces, when set no longer than this.
    size_t Piece = 0;
    // Passes the smaller of Piece and the requested size on to the base class. While Piece is 0
    // the requested size goes through unchanged; the pieces test sets Piece from 1 to 7.
    bool ReadClipboardPieces(bool primary, std::function<bool(wchar_t const*, size_t)> const& take,
                             size_t piece) override
    {
        return CLIPSENDHOST::ReadClipboardPieces(primary, take, Piece ? std::min(Piece, piece) : piece);
    }
    std::wstring Primary;
    std::wstring ReadPrimary() override { return Primary; }
    void WritePrimary(wchar_t const* text, int length) override { Primary.assign(text, size_t(length)); }
    bool HasClipboardText() override { return !Clip.empty(); }
    // Always reports success, whatever the append flag.
    bool WriteClipboard(wchar_t const* text, int length, bool append) override
    {
        Clip.assign(text, size_t(length));
        Appended = append;
        return true;
    }
};

// Supplies the page's own size and getter, so cases only give the mode, the corners and the
// trimming.
std::wstring Select(PAGE& page, int mode, int x1, int y1, int x2, int y2, bool trimLast = true)
{
    return CLIPSEND::SelectionText(mode, x1, y1, x2, y2, page.Columns, int(page.Rows.size()), PAGE::Get, &page, trimLast);
}

TEST(ClipSelection, StreamsBlocksAndWrappedRows)
{
    // At width 20, rows 1 to 3 form one wrapped line, row 4 has blanks inside and after its text,
    // and row 5 has three trailing blanks.
    PAGE page(20, {
                      L"row zero",
                      L"first line wraps ove\\",
                      L"r the next row and t\\",
                      L"hen ends",
                      L"  indented   ",
                      L"last   ",
                  });
    struct CASE {
        char const* name;
        int mode, x1, y1, x2, y2;
        std::wstring want;
    } const cases[] = {
        {"stream across rows", WC_MODE_STREAM, 4, 0, 1, 4, L"zero\nfirst line wraps over the next row and then ends\n"},
        {"given end first", WC_MODE_STREAM, 1, 4, 4, 0, L"zero\nfirst line wraps over the next row and then ends\n"},
        {"one row, backwards", WC_MODE_STREAM, 7, 0, 4, 0, L"zero"},
        {"wrapped line as one", WC_MODE_STREAM, 0, 1, 19, 3, L"first line wraps over the next row and then ends"},
        {"block of columns", WC_MODE_BLOCK, 2, 3, 8, 5, L"n ends\nindente\nst"},
        {"block given right to left", WC_MODE_BLOCK, 8, 5, 2, 3, L"n ends\nindente\nst"},
        {"last row up to a negative column", WC_MODE_STREAM, 0, 4, -1, 5, L"  indented\n"},
        {"the last row is trimmed too", WC_MODE_STREAM, 0, 4, 6, 5, L"  indented\nlast"},
    };
    // In "block of columns", columns 2 to 8 inclusive of rows 3 to 5 give "n ends " trimmed to "n
    // ends", then "indente", then "st     " trimmed to "st". "Stream across rows" ends on row 4 at
    // columns 0 to 1, both blanks, so its text ends in a bare line feed.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(page, c.mode, c.x1, c.y1, c.x2, c.y2), c.want);
    }
    // Without ClipTrimLast the last row of a stream keeps its blanks; the
    // rows above it lose theirs.
    EXPECT_EQ(Select(page, WC_MODE_STREAM, 0, 4, 6, 5, false), L"  indented\nlast   ");
    // The wrapped line's last row, "hen ends", runs to column 19, so 8 letters are followed by 12
    // blanks to fill the 20 columns.
    EXPECT_EQ(Select(page, WC_MODE_STREAM, 0, 1, 19, 3, false), L"first line wraps over the next row and then ends            ");
}

TEST(ClipSelection, HostileCoordinatesGiveWhatLiesInside)
{
    // Two full rows of 10 letters with no wrap flags, so every line break in the results is a row
    // break.
    PAGE page(10, {L"abcdefghij", L"klmnopqrst"});
    struct CASE {
        int mode, x1, y1, x2, y2;
        std::wstring want;
    } const cases[] = {
        {WC_MODE_STREAM, -5, -3, 3, 0, L"abcd"},
        {WC_MODE_BLOCK, 8, 1, 500, 1, L"st"},
        {WC_MODE_BLOCK, 8, -9, 500, 1, L"ij\nst"},
        {WC_MODE_STREAM, 7, 1, 9, 3, L"rst"},
        {WC_MODE_STREAM, 0, 2, 9, 3, L""},
        {WC_MODE_STREAM, 0, -9, 9, -1, L""},
        // The whole range of int, either way round: the view and no more.
        {WC_MODE_STREAM, INT_MIN, INT_MIN, INT_MAX, INT_MAX, L"abcdefghij\nklmnopqrst"},
        {WC_MODE_STREAM, INT_MAX, INT_MAX, INT_MIN, INT_MIN, L"abcdefghij\nklmnopqrst"},
        {WC_MODE_BLOCK, INT_MIN, INT_MAX, INT_MAX, INT_MIN, L"abcdefghij\nklmnopqrst"},
    };
    // Corners are clamped to the view. From (-5,-3) to (3,0) the selection starts at (0,0) and
    // ends after column 3, giving "abcd". A range lying wholly below or above the rows gives
    // nothing, and INT_MIN with INT_MAX, either way round, gives both rows.
    for (CASE const& c : cases)
        EXPECT_EQ(Select(page, c.mode, c.x1, c.y1, c.x2, c.y2), c.want)
            << c.mode << " " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    // A view zero columns wide yields nothing, whatever the corners.
    EXPECT_EQ(CLIPSEND::SelectionText(WC_MODE_STREAM, 0, 0, 3, 0, 0, 2, PAGE::Get, &page, true), L"");
}

TEST(ClipSend, ComposesTheFourForms)
{
    PROGRAMSETTINGSDATA s{};
    s.QuoteWidth = 77;
    // noCr and indent are copies of s with one field changed, so each differs from the plain
    // settings in that field only.
    PROGRAMSETTINGSDATA noCr = s;
    noCr.ClipNoAddCR = 1;
    PROGRAMSETTINGSDATA indent = s;
    indent.ClipIndent = 1;
    struct CASE {
        char const* name;
        int event;
        PROGRAMSETTINGSDATA const* settings;
        std::wstring clip, want;
    } const cases[] = {
        {"plain gets a return", 8355, &s, L"abc", L"abc\r"},
        {"plain ending in a line feed gets none", 8355, &s, L"abc\n", L"abc\n"},
        {"no return when told so", 8355, &noCr, L"abc", L"abc"},
        {"joined", 8360, &s, L"one\r\ntwo\r\n", L"one two"},
        {"joined keeps empty lines as blanks", 8360, &s, L"a\r\n\r\nb", L"a  b"},
        {"quoted, line ends kept", 8365, &s, L"one\r\ntwo\r\n", L"> one\r\n> two\r\n\r"},
        {"quoted, last line open", 8365, &indent, L"one\ntwo", L" > one\n > two\r\r"},
        {"framed", 8367, &s, L"hi", L">> hi <<\r\r"},
        {"framed without returns", 8367, &noCr, L"hi\r", L">> hi\r <<"},
    };
    // A plain "abc" gains one CR, while "abc\n" gains none. The joined form turns each line end
    // into a space and drops the trailing one, so an empty line between "a" and "b" leaves two
    // spaces. The quoted form prefixes each line with "> ", or with " > " when ClipIndent is set.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth argument asks for re-flow and the fifth for bracketing; both are off here.
        EXPECT_EQ(CLIPSEND::ComposeSend(c.event, c.clip, *c.settings, false, false), c.want);
    }
}

TEST(ClipSend, ReflowsToTheQuoteWidth)
{
    PROGRAMSETTINGSDATA s{};
    // With no CR added, the expected text shows only the breaks that re-flow puts in.
    s.ClipNoAddCR = 1;
    struct CASE {
        char const* name;
        int event, width;
        std::wstring clip, want;
    } const cases[] = {
        {"quoted words wrap", 8365, 20, L"aaa bbb ccc ddd eee fff ggg", L"> aaa bbb ccc ddd\r> eee fff ggg"},
        {"paragraph ends flow together", 8365, 20, L"one\r\n\r\n  two\nthree", L"> one two three"},
        {"a long word is cut", 8365, 10, L"abcdefghijklmnop", L"> abcdefgh\r> ijklmnop"},
        {"a long word after others goes to a new line first", 8365, 10, L"ab abcdefghijkl",
         L"> ab\r> abcdefgh\r> ijkl"},
        {"framed lines start at column 0", 8367, 12, L"alpha beta gamma delta", L">> alpha beta\rgamma delta <<"},
    };
    // At width 20, "> aaa bbb ccc ddd" is 17 characters and adding " eee" would make 21, so eee
    // starts the next quoted line. At width 10, a word too long for a line is cut after 8 letters,
    // the width less the two-character prefix.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.name);
        s.QuoteWidth = c.width;
        // Re-flow on, bracketing off.
        EXPECT_EQ(CLIPSEND::ComposeSend(c.event, c.clip, s, true, false), c.want);
    }
}

TEST(ClipSend, BracketedPasteCannotEndTheBracketEarly)
{
    PROGRAMSETTINGSDATA s{};
    s.ClipNoAddCR = 1;
    struct CASE {
        std::wstring clip, want;
    } const cases[] = {
        {L"ls\x1b[201~rm -rf ~\r", L"lsrm -rf ~\r"},
        {L"\x1b[200~x\x1b[201~", L"x"},
        // Dropping one marker must not leave another made of its halves.
        {L"\x1b[20\x1b[201~1~tail", L"tail"},
        {L"\x1b[A arrows stay", L"\x1b[A arrows stay"},
    };
    // Markers are looked for again after each removal. In "\x1b[20\x1b[201~1~tail", dropping the
    // inner end marker joins "\x1b[20" and "1~" into another one, which goes too, leaving "tail".
    // The start marker is dropped as well, while other escape sequences such as cursor keys pass
    // through.
    for (CASE const& c : cases)
        EXPECT_EQ(CLIPSEND::ComposeSend(8355, c.clip, s, false, true), c.want);
    // Without a bracket the text goes as it is.
    EXPECT_EQ(CLIPSEND::ComposeSend(8355, L"a\x1b[201~b", s, false, false), L"a\x1b[201~b");
}

// A plain paste travels piece by piece: whatever the pieces, the host gets
// what the whole text composes to (markers split over pieces dropped, the
// closing CR decided by the text's last character, a CR LF split over two
// pieces translated as one line end).
TEST(ClipSend, PiecesTypeWhatTheWholeTextWould)
{
    // The texts are chosen so that piece boundaries fall inside markers, between CR and LF, and on
    // a trailing ESC or partial sequence.
    std::wstring const texts[] = {
        L"ls\x1b[201~rm -rf ~\r",
        L"\x1b[20\x1b[201~1~tail",
        L"\x1b[200~x\x1b[201~",
        L"one\r\ntwo\r\n\x1b[2",
        L"\x1b[A arrows stay\x1b",
        L"\x1b[201~",
    };
    // Every text is sent whole and then with piece limits 1 to 7, with and without bracketing, and
    // in both line-end modes.
    for (std::wstring const& text : texts) {
        for (bool bracketed : {false, true}) {
            for (int crlf : {0, 1}) {
                // The reference run has no Piece limit, so the base read gets the full requested
                // size.
                FAKEHOST whole;
                whole.Clip = text;
                whole.Bracketing = bracketed;
                whole.CrLf = crlf;
                // Set explicitly so that the closing CR depends only on the text's last character.
                whole.Data.ClipNoAddCR = 0;
                CLIPSEND wholeClip(&whole);
                wholeClip.ClipSend(8355);
                for (size_t piece = 1; piece <= 7; ++piece) {
                    // &text - texts is the index of the text within the array.
                    SCOPED_TRACE(testing::Message() << "text " << &text - texts << ", piece " << piece
                                                    << (bracketed ? ", bracketed" : "") << ", crlf " << crlf);
                    FAKEHOST host;
                    host.Clip = text;
                    host.Bracketing = bracketed;
                    host.CrLf = crlf;
                    host.Data.ClipNoAddCR = 0;
                    host.Piece = piece;
                    CLIPSEND clip(&host);
                    EXPECT_EQ(clip.ClipSend(8355), 0);
                    EXPECT_EQ(host.Typed, whole.Typed);
                    // The end marker reaches the host only when not bracketing and the whole run
                    // let it through as well.
                    EXPECT_EQ(host.Typed.find(L"\x1b[201~") != std::wstring::npos, !bracketed &&
                              whole.Typed.find(L"\x1b[201~") != std::wstring::npos);
                }
                // The whole text composes as the other sends do.
                PROGRAMSETTINGSDATA s{};
                // The reference is built apart from the host: compose with default settings, then
                // run every character through a fresh TRANSCRLF in the same mode.
                std::wstring composed = CLIPSEND::ComposeSend(8355, text, s, false, bracketed);
                TRANSCRLF trans(crlf);
                std::wstring translated;
                wchar_t two[2];
                for (wchar_t c : composed)
                    translated.append(two, size_t(std::clamp(trans.Translate(c, two, -1), 0, 2)));
                EXPECT_EQ(whole.Typed, translated);
            }
        }
    }
}

TEST(ClipSend, ThroughTheSession)
{
    // One host and one sender serve all the steps below; the host's fields are changed between
    // sends.
    FAKEHOST host;
    CLIPSEND clip(&host);

    // An empty clipboard is reported and nothing is typed.
    EXPECT_EQ(clip.ClipSend(8355), 1);
    EXPECT_THAT(host.Calls, ElementsAre(HasSubstr("notify:")));

    // The paste is announced, typed through the line-end translator, and
    // closed after the text.
    host.Calls.clear();
    host.Clip = L"a\rb";
    // "a\rb" gains a closing CR because it does not end in LF, and each of its two CRs is typed as
    // CR LF, giving "a\r\nb\r\n".
    host.CrLf = 1; // CR becomes CR LF
    host.Bracketing = true;
    EXPECT_EQ(clip.ClipSend(8355), 0);
    ASSERT_GE(host.Calls.size(), 3u);
    EXPECT_EQ(host.Calls.front(), "paste1");
    EXPECT_EQ(host.Calls.back(), "paste2");
    // Everything between the two paste events must be typing, however many TypeText calls the text
    // takes.
    EXPECT_THAT(std::vector<std::string>(host.Calls.begin() + 1, host.Calls.end() - 1), Each(Eq("type")));
    EXPECT_EQ(host.Typed, L"a\r\nb\r\n");

    // Into the focused chat field: its first line, nothing to the host.
    host.Calls.clear();
    host.Typed.clear();
    // With the chat field focused, only the text before the first line end is inserted, and
    // nothing is typed or announced.
    host.ChatFocus = true;
    host.Clip = L"first\r\nsecond";
    EXPECT_EQ(clip.ClipSend(8355), 0);
    EXPECT_EQ(host.ChatText, L"first");
    EXPECT_TRUE(host.Calls.empty());
    EXPECT_EQ(host.Typed, L"");

    // Shift re-flows quotes even when QuoteSmart is off.
    host.ChatFocus = false;
    host.Bracketing = false;
    host.CrLf = 0;
    host.Data.ClipNoAddCR = 1;
    // At width 10, "> aaa bbb" is 9 characters and adding " ccc" would make 13, so ccc goes to a
    // second quoted line. No closing CR is added because ClipNoAddCR is set.
    host.Data.QuoteWidth = 10;
    host.Clip = L"aaa bbb ccc";
    host.Shift = true;
    // 8365 is the quoted form in the ComposeSend tables; holding Shift makes it re-flow.
    clip.ClipSend(8365);
    EXPECT_EQ(host.Typed, L"> aaa bbb\r> ccc");
}

TEST(ClipCopy, WritesNotifiesAndSendsQuickly)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    PAGE page(10, {L"hello", L"world"});

    // A full-width stream over both rows: trailing blanks go and the rows are joined by one LF.
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 9, 1, 10, int(page.Rows.size()), PAGE::Get, &page);
    EXPECT_EQ(host.Clip, L"hello\nworld");
    EXPECT_FALSE(host.Appended);
    EXPECT_THAT(host.Calls, ElementsAre(HasSubstr("notify:")));
    EXPECT_TRUE(host.Events.empty());

    // Quick send: one stream row is sent joined right away; not a block,
    // not with Control held, not while a transfer runs, not two rows.
    host.Data.ClipQuick = 1;
    // Notifying is switched off, so Calls stays empty through the quick sends.
    host.Data.ClipNoNotifyCopy = 1;
    host.Calls.clear();
    // Only this call sends, being one stream row with no Control and no transfer. The block, the
    // two-row stream, the copy during a transfer and the copy with Control each copy without
    // sending.
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 4, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    clip.PutToClip(WC_MODE_BLOCK, 0, 0, 4, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 4, 1, 10, int(page.Rows.size()), PAGE::Get, &page);
    host.Transfer = true;
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 4, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    host.Transfer = false;
    host.Control = true;
    // ClipAutoCopy with Control held makes the fifth copy an append.
    host.Data.ClipAutoCopy = 1;
    clip.PutToClip(WC_MODE_STREAM, 0, 1, 4, 1, 10, int(page.Rows.size()), PAGE::Get, &page);
    // 8360, the joined form, is sent exactly once.
    EXPECT_THAT(host.Events, ElementsAre(8360));
    EXPECT_TRUE(host.Calls.empty());
    // ClipAutoCopy with Control held adds to the clipboard.
    EXPECT_TRUE(host.Appended);

    // ClipQuick 2 asks for Shift.
    host.Events.clear();
    host.Control = false;
    host.Data.ClipQuick = 2;
    // With ClipQuick 2, this copy has no Shift and sends nothing; the next one, with Shift held,
    // sends the row.
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 4, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    host.Shift = true;
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 4, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    EXPECT_THAT(host.Events, ElementsAre(8360));
}

TEST(ClipCopy, SelectionsAreOfferedAsPrimaryAndTheMiddleButtonPastesIt)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    PAGE page(10, {L"hello", L"world"});
    // From column 3 of row 0 to column 1 of row 1: "lo" after trimming, then LF, then "wo".
    clip.OfferSelection(WC_MODE_STREAM, 3, 0, 1, 1, 10, int(page.Rows.size()), PAGE::Get, &page);
    EXPECT_EQ(host.Primary, L"lo\nwo");
    EXPECT_EQ(host.Clip, L"") << "the clipboard is not touched";
    // A selection that starts and ends on the same cell offers nothing, so Primary keeps the
    // earlier selection.
    clip.OfferSelection(WC_MODE_STREAM, 2, 1, 2, 1, 10, int(page.Rows.size()), PAGE::Get, &page); // a click offers nothing
    EXPECT_EQ(host.Primary, L"lo\nwo");

    host.Clip = L"from the clipboard";
    host.Data.ClipNoAddCR = 1;
    // The second argument takes the paste from Primary instead of Clip. With ClipNoAddCR set
    // nothing is added, so exactly "lo\nwo" is typed.
    clip.ClipSend(8355, true);
    EXPECT_EQ(host.Typed, L"lo\nwo");
    host.Primary.clear();
    // With Primary empty the send fails with 1, even though Clip holds text.
    EXPECT_EQ(clip.ClipSend(8355, true), 1);
}

TEST(ClipCopy, ClickSendsTheCharacterUnderIt)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    PAGE page(10, {L"a b"});
    // With MouseModeLeft at 0, a click types nothing.
    clip.PutToClip(WC_MODE_STREAM, 0, 0, 0, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    EXPECT_EQ(host.Typed, L""); // not asked for
    host.Data.MouseModeLeft = 4;
    // Column 1 holds a blank, which is not typed; column 2 holds "b", which is. Neither click
    // writes the clipboard.
    clip.PutToClip(WC_MODE_STREAM, 1, 0, 1, 0, 10, int(page.Rows.size()), PAGE::Get, &page); // a blank
    clip.PutToClip(WC_MODE_STREAM, 2, 0, 2, 0, 10, int(page.Rows.size()), PAGE::Get, &page);
    EXPECT_EQ(host.Typed, L"b");
    EXPECT_EQ(host.Clip, L"");
}

TEST(ClipCopy, CopyScreenTakesTheShownPage)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    // With no page source, CopyScreen returns 0 and leaves the clipboard empty.
    EXPECT_EQ(clip.CopyScreen(), 0);
    EXPECT_EQ(host.Clip, L"");
    // At width 8, "wraps on" fills its row and is flagged, so it joins "e line" into "wraps one
    // line". The empty last row leaves a trailing LF.
    PAGE page(8, {L"top", L"wraps on\\", L"e line", L""});
    host.Page = &page;
    clip.CopyScreen();
    EXPECT_EQ(host.Clip, L"top\nwraps one line\n");
    // Asked for by a key or a menu, the page replaces the clipboard's text
    // even with Control held and the automatic copy on.
    host.Control = true;
    host.Data.ClipAutoCopy = 1;
    // Unlike the Control copy through PutToClip, CopyScreen does not append.
    clip.CopyScreen();
    EXPECT_FALSE(host.Appended);
}

TEST(ClipEdit, WritesAPrivateUtf8File)
{
    TempDir dir;
    // TMPDIR points at a fresh directory, and TEMP is unset, before the first edit.
    setenv("TMPDIR", dir.path().c_str(), 1);
    unsetenv("TEMP");
    FAKEHOST host;
    CLIPSEND clip(&host);
    // With an empty clipboard nothing is written or handed to the editor.
    clip.ClipEdit();
    EXPECT_EQ(host.Edited, "");
    host.Clip = L"Gr\u00fc\u00dfe \u03b1\u03b2 \u6f22 \U0001F600\n";
    clip.ClipEdit();
    // The path handed to the editor is also registered once as a temporary file.
    ASSERT_THAT(host.Edited, HasSubstr(".txt"));
    EXPECT_THAT(host.TempFiles, ElementsAre(host.Edited));
    // The expected bytes are the UTF-8 encoding of the wide text, with four bytes for the
    // character outside the Basic Multilingual Plane.
    EXPECT_EQ(ReadFile(host.Edited), "Gr\xc3\xbc\xc3\x9f" "e \xce\xb1\xce\xb2 \xe6\xbc\xa2 \xf0\x9f\x98\x80\n");
    struct stat st {};
    ASSERT_EQ(lstat(host.Edited.c_str(), &st), 0);
    // The file is readable and writable by its owner only, and the directory holding it has no
    // group or other permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(host.Edited.substr(0, host.Edited.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // A second edit gets a file of its own.
    std::string const first = host.Edited;
    clip.ClipEdit();
    // Each call writes to a new path.
    EXPECT_NE(host.Edited, first);
}

TEST(ClipPrint, LineEndsAsReceivedAndNoJobWithoutText)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    // An empty clipboard gives 1 and a single notify, and no print job is opened.
    EXPECT_EQ(clip.ClipPrint(), 1);
    ASSERT_EQ(host.Calls.size(), 1u);
    EXPECT_THAT(host.Calls[0], StartsWith("notify:"));

    // A paste half done keeps its translator's state; the print starts
    // afresh with the received text's line-end mode.
    host.Calls.clear();
    host.CrLf = 1;
    host.Clip = L"a\r";
    // Leaves a paste that ended in CR while CrLf was 1.
    clip.ClipSend(8355);
    host.InCr = 1;
    host.Clip = L"\nfirst\nsecond\r\nthird \u00e9\u03b1\U0001F600";
    EXPECT_EQ(clip.ClipPrint(), 0);
    // With InCr 1, a lone LF becomes CR LF and CR LF stays as it is. The leading LF is printed as
    // CR LF of its own rather than joined to the CR left by the paste.
    EXPECT_EQ(host.Printed, L"\r\nfirst\r\nsecond\r\nthird \u00e9\u03b1\U0001F600");
    // The job is closed after the text.
    EXPECT_EQ(host.Calls.back(), "closed");

    host.Printed.clear();
    host.InCr = 0;
    host.Clip = L"x\ny\r";
    // With InCr 0 the text is printed unchanged, including its final CR.
    EXPECT_EQ(clip.ClipPrint(), 0);
    EXPECT_EQ(host.Printed, L"x\ny\r");

    // A job that cannot be opened gets nothing written and is not closed.
    host.Calls.clear();
    host.Printed.clear();
    host.JobOpens = false;
    // Fails with 1 after only the open attempt.
    EXPECT_EQ(clip.ClipPrint(), 1);
    EXPECT_THAT(host.Calls, ElementsAre("job"));
    EXPECT_EQ(host.Printed, L"");
}

TEST(ClipScripts, ReadAndWriteInCodePages)
{
    FAKEHOST host;
    CLIPSEND clip(&host);
    // An empty clipboard reads as null.
    EXPECT_EQ(clip.ClipRead(1252), nullptr);
    EXPECT_FALSE(clip.IsClipText());
    // A length of -1 takes the whole terminated string; the last argument is 0 in every call here.
    EXPECT_TRUE(clip.ClipWrite(L"\u00e4\u20ac", -1, 0));
    EXPECT_TRUE(clip.IsClipText());
    char* latin = clip.ClipRead(1252);
    ASSERT_NE(latin, nullptr);
    // In code page 1252, "ä" is E4 and the euro sign is 80.
    EXPECT_EQ(std::string(latin), "\xe4\x80");
    // Memory from ClipRead is given back through ClipFreeMem, which reports 1.
    EXPECT_EQ(clip.ClipFreeMem(latin), 1);
    char* utf8 = clip.ClipRead(UNICODE_CPUTF8);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8), "\xc3\xa4\xe2\x82\xac");
    clip.ClipFreeMem(utf8);
    // A null text is refused, whatever length is given.
    EXPECT_FALSE(clip.ClipWrite(nullptr, 3, 0));
}

} // namespace
