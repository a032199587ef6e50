// The capture buffer: what PutBuf keeps of received text (the control
// rules, received bytes taken as they came, UTF-8 backspaces, time marks
// on a fixed clock), overflow and new sizes with the viewer's signals, save
// and load byte-exact, failures reported, the editor's private copy; the
// display lines the viewer walks.
#include "program/screen/streamdata.h"
#include "program/screen/streamlines.h"

#include "tests/support/testutil.h"
#include "velmot/core/unicode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class HOST : public STREAMDATAHOST {
public:
    int CaptureCodePage() override { return CodePage; }
    bool CaptureTimeMarks() override { return Marks; }
    void CaptureLocalTime(int* h, int* m, int* s, int* t) override
    {
        *h = 9;
        *m = 8;
        *s = 7;
        *t = Tenths;
    }
    long long CaptureNowMs() override { return Now; }
    std::string AskSaveName(char const*, char const*) override { return Answer; }
    std::string AskLoadName(char const*, char const*) override { return Answer; }
    void FileError(char const* path) override { Errors.push_back(std::string(path) + ": " + strerror(errno)); }
    void EditFile(char const* path) override { Edited.push_back(path); }
    void AddTempFile(char const* path) override { Temps.push_back(path); }

    int CodePage = 1252;
    bool Marks = false;
    int Tenths = 5;
    long long Now = 1000;
    std::string Answer;
    std::vector<std::string> Errors, Edited, Temps;
};

class VIEWER : public CAPTUREVIEWER {
public:
    bool Signal(int code, uintptr_t parameter) override
    {
        Signals.emplace_back(code, parameter);
        return true;
    }
    std::vector<std::pair<int, uintptr_t>> Signals;
};

// Latin-1 bytes as wide characters (UTF-8 text goes through Wide8).
std::wstring Wide(std::string const& s)
{
    std::wstring out;
    for (unsigned char c : s)
        out += static_cast<wchar_t>(c);
    return out;
}

void Put(STREAMDATA& buffer, std::wstring const& text)
{
    buffer.PutBuf(text.c_str(), static_cast<long>(text.size()));
}

} // namespace

TEST(CaptureBuffer, PutBufKeepsTheTextByTheControlRules)
{
    struct CASE {
        char const* Name;
        int CodePage;
        bool Marks;
        std::vector<std::wstring> Pieces;
        std::string Expected;
    };
    std::vector<CASE> const cases = {
        {"plain text and line ends", 1252, false, {L"ab\r\ncd\f"}, "ab\r\ncd\f"},
        {"TAB and ESC kept, other controls dropped", 1252, false, {std::wstring(L"a\tb\x1b[m\x01\x07\0c", 10)}, "a\tb\x1b[mc"},
        {"backspace takes the last character", 1252, false, {L"abc\b\bd"}, "ad"},
        {"backspace across calls", 1252, false, {L"ab", L"\b", L"c"}, "ac"},
        {"backspace stops at the line start", 1252, false, {L"ab\r\n\b\b\bc"}, "ab\r\nc"},
        {"backspace at the start does nothing", 1252, false, {L"\b\bx"}, "x"},
        {"code page conversion", 1252, false, {L"\u00e9\u20ac"}, "\xe9\x80"},
        {"UTF-8 text", 1000, false, {L"\u00e9\u03b1\u4e2d"}, "\xC3\xA9\xCE\xB1\xE4\xB8\xAD"},
        {"UTF-8 at the edges of its forms", 1000, false, {std::wstring{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"UTF-8 for what is no character", 1000, false, {std::wstring{0xD800, 0xDFFF, 0x110000, wchar_t(-1)}},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-8 backspace takes a whole character", 1000, false, {L"a\u00e9\u4e2d\b\bb"}, "ab"},
        {"UTF-8 backspace after a line break", 1000, false, {L"\u00e9\r\n\u4e2d\b\b"}, "\xC3\xA9\r\n"},
        {"time marks on lines after a line end", 1252, true, {L"x\r\ny", L"z\r", L"\nw\r\n\r\n"},
         "x\r\n[09:08:07.5] yz\r\n[09:08:07.5] w\r\n\r\n"},
        {"no mark for the very first line", 1252, true, {L"first"}, "first"},
        // A CR at a line's start moves nothing: stored only as a line end
        // with the LF after it, one in all with a CR before.
        {"a shell's CR after its line end", 1252, false, {L"$ ls\r\n", L"\r", L"file\r\n\r$ "}, "$ ls\r\nfile\r\n$ "},
        {"CR CR LF is one line end", 1000, false, {L"a\r\r", L"\r\nb\r\r\n\u00e9"}, "a\r\nb\r\n\xC3\xA9"},
        {"a blank line stays", 1252, false, {L"a\r\n\r", L"\nb\r\n\r\n\r\n"}, "a\r\n\r\nb\r\n\r\n\r\n"},
        {"CR after text and at the start", 1252, false, {L"\r\rabc\rxy\r\fz\n\rq"}, "abc\rxy\r\fz\nq"},
        {"held CR with time marks", 1252, true, {L"x\r\n\r", L"y\r\n\r", L"\n\rz"},
         "x\r\n[09:08:07.5] y\r\n\r\n[09:08:07.5] z"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        HOST host;
        host.CodePage = c.CodePage;
        host.Marks = c.Marks;
        STREAMDATA buffer(host);
        buffer.SetBufSize(64);
        for (std::wstring const& piece : c.Pieces)
            Put(buffer, piece);
        EXPECT_EQ(buffer.Copy(), c.Expected);
        // The end mark follows the text.
        MUTEXLOCK lock(buffer.Lock());
        EXPECT_EQ(buffer.Data()[buffer.Length()], '~');
        EXPECT_EQ(buffer.Data()[buffer.Length() + 1], '\0');
    }
}

TEST(CaptureBuffer, OverflowDropsTheOldestQuarterAndTellsTheViewer)
{
    HOST host;
    STREAMDATA buffer(host);
    buffer.SetBufSize(64);
    VIEWER viewer;
    buffer.RegisterViewer(&viewer);
    std::string all;
    for (int i = 0; all.size() < 200000; ++i) {
        std::string const line = "line " + std::to_string(i) + "\r\n";
        all += line;
        host.Now += 1000; // every append signals
        Put(buffer, Wide(line));
    }
    std::string const kept = buffer.Copy();
    ASSERT_LE(kept.size(), 64u * 1024 - 2);
    ASSERT_GE(kept.size(), 64u * 1024 * 3 / 4 - 100);
    // The newest text, whole; the absolute positions still add up.
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
    EXPECT_EQ(buffer.End(), all.size());
    EXPECT_EQ(buffer.Base(), all.size() - kept.size());
    int moved = 0;
    uintptr_t dropped = 0;
    for (auto const& [code, parameter] : viewer.Signals) {
        if (code == STREAMDATA::SIG_MOVED) {
            ++moved;
            dropped += parameter;
        }
    }
    EXPECT_GE(moved, 2);
    EXPECT_EQ(dropped, buffer.Base());

    // A smaller size keeps the newest three quarters of it; a larger one
    // keeps everything; the sizes are bounded.
    buffer.SetBufSize(128);
    EXPECT_EQ(buffer.Copy(), kept);
    buffer.SetBufSize(1);
    EXPECT_EQ(buffer.Size(), 64u * 1024);
    buffer.SetBufSize(100000);
    EXPECT_EQ(buffer.Size(), 8192u * 1024);
    EXPECT_EQ(buffer.Copy(), kept);
    std::string const big(100 * 1024, 'b');
    Put(buffer, Wide(big));
    buffer.SetBufSize(64);
    std::string const small = buffer.Copy();
    EXPECT_EQ(small.size(), 48u * 1024);
    EXPECT_EQ(small, (kept + big).substr(kept.size() + big.size() - small.size()));
    EXPECT_EQ(buffer.End(), all.size() + big.size());
}

// Text in other scripts (written a stretch at a time) across many drops of
// the oldest quarter: the newest text byte for byte, the positions, and a
// backspace that takes the last character whole.
TEST(CaptureBuffer, TextInOtherScriptsOverflowsLikePlainText)
{
    HOST host;
    host.CodePage = 1000;
    STREAMDATA buffer(host);
    buffer.SetBufSize(64);
    std::wstring const chars = L"a \u00e9\u03b1\u07ff\u0800\u4e2d\u20ac\uffff~";
    std::string const bytes[] = {"a", " ", "\xC3\xA9", "\xCE\xB1", "\xDF\xBF", "\xE0\xA0\x80", "\xE4\xB8\xAD",
                                 "\xE2\x82\xAC", "\xEF\xBF\xBF", "~"};
    std::mt19937 rng(7);
    std::string all;
    while (all.size() < 300000) {
        std::wstring piece;
        for (int k = static_cast<int>(rng() % 300); k > 0; --k) {
            size_t const at = rng() % chars.size();
            piece += chars[at];
            all += bytes[at];
        }
        piece += L"\r\n";
        all += "\r\n";
        Put(buffer, piece);
    }
    std::string const kept = buffer.Copy();
    ASSERT_LE(kept.size(), 64u * 1024 - 2);
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
    EXPECT_EQ(buffer.End(), all.size());
    Put(buffer, L"x\u4e2d\u00e9\b\b");
    EXPECT_EQ(buffer.Copy(), kept + "x");
}

// Text of every kind (plain, the two- and three-byte forms at their edges,
// characters beyond U+FFFF, surrogates and values beyond Unicode, DEL and
// the C1 codes, the controls kept and dropped) in pieces cut anywhere, the
// oldest quarter dropped again and again, each time just when the next
// character does not fit: the newest text byte for byte as each character
// encodes alone. With backspaces, the same bytes as the text given one
// character per call.
TEST(CaptureBuffer, TextOfEveryKindCutAnywhereKeepsItsBytes)
{
    std::vector<wchar_t> const chars = {L'a',    L' ',    L'~',     0x7F,     0x80,    0x9B,    0xA0,    0xE9,
                                        0x3B1,   0x7FF,   0x800,    0x2500,   0x4E2D,  0xD7FF,  0xE000,  0xFFFD,
                                        0xFFFF,  0x10000, 0x1F600,  0x10FFFF, 0xD800,  0xDFFF,  0x110000, L'\r',
                                        L'\n',   L'\f',   L'\t',    0x1B,     0x01,    0x07,    0,
                                        // Low bits of a space, an LF, a CR, plain text.
                                        0x120,   0x10A,   0x1000D,  0x20041,  0xFF0A,  0x7FFF000C};
    auto encode = [](wchar_t c) {
        auto const u = static_cast<uint32_t>(c);
        if (u == 13 || u == 10 || u == 12 || u == 9 || u == 27)
            return std::string(1, char(u));
        if (u < 32)
            return std::string();
        char bytes[4];
        int const n = UNICODE::Utf8Encode(c, bytes);
        return std::string(bytes, size_t(n));
    };
    // What a character adds after the text stored so far: a CR at a line's
    // start is held back (`held`) and stored only with the LF after it, as
    // one line end with a CR before.
    auto add = [&](wchar_t c, std::string const& stored, bool& held) {
        bool const lineStart = stored.empty() || stored.back() == '\r' || stored.back() == '\n' ||
                               stored.back() == '\f';
        if (c == L'\r' && (held || lineStart)) {
            held = true;
            return std::string();
        }
        bool const wasHeld = held;
        held = false;
        if (wasHeld && c == L'\n')
            return std::string(stored.empty() || stored.back() != '\r' ? "\r\n" : "\n");
        return encode(c);
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bool const backspaces = round >= 2;
        std::wstring text;
        std::string all;
        bool allHeld = false;
        while (all.size() < 250000) {
            // Runs of one kind and runs of all kinds.
            size_t const kinds = rng() % 2 ? 1 + rng() % 3 : chars.size();
            size_t const first = rng() % chars.size();
            for (int n = 1 + int(rng() % 40); n > 0; --n) {
                wchar_t const c = chars[(first + rng() % kinds) % chars.size()];
                text += c;
                all += add(c, all, allHeld);
            }
            if (backspaces && rng() % 5 == 0)
                text += L'\b';
        }
        HOST host;
        host.CodePage = 1000;
        STREAMDATA whole(host), single(host);
        whole.SetBufSize(64);
        single.SetBufSize(64);
        // Without backspaces, a model of the buffer: the oldest quarter goes
        // just when the next character does not fit (two bytes kept for the
        // end mark); after every piece the same positions.
        std::string model;
        uint64_t base = 0;
        bool held = false;
        for (size_t at = 0; at < text.size();) {
            size_t const n = std::min<size_t>(1 + rng() % 5000, text.size() - at);
            whole.PutBuf(text.data() + at, static_cast<long>(n));
            for (size_t k = at; k < at + n && !backspaces; ++k) {
                std::string const bytes = add(text[k], model, held);
                if (!bytes.empty() && model.size() + bytes.size() > 64u * 1024 - 2) {
                    base += 16u * 1024;
                    model.erase(0, 16u * 1024);
                }
                model += bytes;
            }
            at += n;
            if (!backspaces) {
                EXPECT_EQ(whole.Base(), base) << at;
                EXPECT_EQ(whole.End(), base + model.size()) << at;
            }
        }
        for (wchar_t const c : text)
            single.PutBuf(&c, 1);
        std::string const kept = whole.Copy();
        ASSERT_GE(kept.size(), 64u * 1024 * 3 / 4 - 100);
        EXPECT_TRUE(kept == single.Copy());
        EXPECT_EQ(whole.End(), single.End());
        if (!backspaces) {
            EXPECT_EQ(whole.End(), all.size());
            EXPECT_TRUE(kept == model);
        }
    }
}

// Line ends and controls at every place among text in several scripts, and
// among plain ASCII text (so at every place of the eight characters, or of
// the thirty-two plain ones, the buffer takes in a step, and across the
// steps), in one piece and cut in two before the control: the
// same bytes and the same stable position as the rules give a character
// at a time, and a backspace after them takes the last character whole,
// never past the line's start. Each way keeps one buffer for all the
// texts of a control, fresh for the first and emptied after each (an
// emptied buffer is as a fresh one, from the position its text ended at):
// in the sanitizer build each new buffer was a mapping of memory of its
// own, made and unmapped again, and tens of thousands of them held a
// loaded machine for minutes.
TEST(CaptureBuffer, LineEndsAndControlsAnywhereAmongText)
{
    // The rules a character at a time (UTF-8, no time marks).
    struct MODEL {
        std::string Out;
        size_t Stable = 0;
        int Column = 0;
        bool Held = false;
        void Add(wchar_t c)
        {
            auto const u = static_cast<uint32_t>(c);
            bool const lineStart = Out.empty() || Out.back() == '\r' || Out.back() == '\n' || Out.back() == '\f';
            if (u == 13 && (Held || lineStart)) {
                Held = true;
                return;
            }
            bool const wasHeld = Held;
            Held = false;
            if (wasHeld && u == 10) {
                if (Out.empty() || Out.back() != '\r')
                    Out += '\r';
                Out += '\n';
                Column = 0;
                Stable = Out.size();
                return;
            }
            if (u == 10 || u == 12 || u == 13) {
                Out += char(u);
                Column = 0;
                Stable = Out.size();
            } else if (u == 9 || u == 27) {
                Out += char(u);
            } else if (u == 8) {
                if (Column >= 1) {
                    --Column;
                    size_t p = Out.size();
                    if (p > Stable)
                        --p;
                    while (p > Stable && (static_cast<unsigned char>(Out[p]) & 0xC0) == 0x80)
                        --p;
                    Out.resize(p);
                }
            } else if (u >= 32) {
                char bytes[4];
                Out.append(bytes, size_t(UNICODE::Utf8Encode(c, bytes)));
                ++Column;
            }
        }
    };
    std::wstring const scripts = L"a\u00e9 \u03b1\u2500\u4e2dZ\u007f\u0085\u07ff\u0800\ud7ff\ue000\uffff";
    std::wstring const plain = L"The quick brown fox; 0123~ \u007f!";
    std::vector<std::wstring> const controls = {
        L"\r\n", L"\r\n\r\n", L"\r\r\n", L"\n\r", L"\f\rx", L"\r\r", L"\r", L"\t", L"\x1b[m", L"\b\b",
        L"\n\r\n\r\n\r\n", L"\n\rx", L"\n\r\r\n", L"\r\n\r\n\r", L"\f\r\n\r\n", L"\n\r\n\n\r\f",
        std::wstring(1, wchar_t(1)), std::wstring(1, wchar_t(0x1F600)), std::wstring(1, wchar_t(0xD800)),
        std::wstring{wchar_t(0x110000), L'\n'}};
    HOST host;
    host.CodePage = 1000;
    for (std::wstring const* const kind : {&scripts, &plain}) {
        std::wstring const& letters = *kind;
        for (size_t ci = 0; ci < controls.size(); ++ci) {
            std::vector<std::unique_ptr<STREAMDATA>> buffers;
            for (int way = 0; way < 3; ++way) {
                buffers.push_back(std::make_unique<STREAMDATA>(host));
                buffers.back()->SetBufSize(64);
            }
            for (size_t before = 0; before <= 40; ++before) {
                for (size_t after : {0, 1, 7, 8, 9, 23, 31, 32, 33}) {
                    std::wstring text;
                    for (size_t k = 0; k < before; ++k)
                        text += letters[(k * 7 + ci) % letters.size()];
                    size_t const cut = text.size();
                    text += controls[ci];
                    for (size_t k = 0; k < after; ++k)
                        text += letters[(k * 5 + before) % letters.size()];
                    text += L"\b";
                    // In one piece, in two, and in one after a character
                    // put before it (no longer at a line's start).
                    for (int way : {0, 1, 2}) {
                        SCOPED_TRACE(testing::Message() << (kind == &plain ? "plain text, " : "") << "control " << ci
                                                        << " after " << before << " characters, " << after
                                                        << " after it"
                                                        << (way == 1 ? ", in two pieces" : way == 2 ? ", after x" : ""));
                        MODEL model;
                        if (way == 2)
                            model.Add(L'x');
                        for (wchar_t const c : text)
                            model.Add(c);
                        STREAMDATA& buffer = *buffers[size_t(way)];
                        uint64_t const start = buffer.End();
                        if (way == 1) {
                            buffer.PutBuf(text.data(), static_cast<long>(cut));
                            buffer.PutBuf(text.data() + cut, static_cast<long>(text.size() - cut));
                        } else {
                            if (way == 2)
                                Put(buffer, L"x");
                            Put(buffer, text);
                        }
                        ASSERT_TRUE(buffer.Copy() == model.Out);
                        ASSERT_EQ(buffer.Base(), start);
                        ASSERT_EQ(buffer.StablePos(), start + model.Stable);
                        buffer.CaptClear();
                    }
                }
            }
        }
    }
}

// Received text as the session notes it for the capture: the characters,
// and spans of them with their UTF-8 bytes.
struct RECEIVED {
    std::wstring Chars;
    std::string Bytes;
    RECEIVEDUTF8 View;
    RECEIVED(std::wstring const& chars, std::vector<std::pair<int, int>> const& spans) : Chars(chars)
    {
        for (auto const& [from, to] : spans) {
            View.Spans[View.SpanCount++] = RECEIVEDUTF8::SPAN{from, to, static_cast<int>(Bytes.size())};
            for (int k = from; k < to; ++k) {
                char bytes[4];
                Bytes.append(bytes, size_t(UNICODE::Utf8Encode(Chars[size_t(k)], bytes)));
            }
        }
        View.Chars = Chars.data();
        View.Count = static_cast<int>(Chars.size());
        View.Bytes = Bytes.data();
    }
    RECEIVED(RECEIVED const&) = delete;
};

// What the emulation logs next to what it was given: the bytes the buffer
// takes from the received text (found there from where it last found text,
// in spans, up to a character that differs or the room's end) are those it
// makes of the characters itself. For each case, the text in one piece, in
// random pieces and a character at a time, with the buffer's end (and so
// the drop of its oldest quarter) at every place in the first stretch of
// the text; the same bytes, stable position, end and drops, never a byte
// past the buffer's room, and then the same backspaces (the line's column
// followed).
TEST(CaptureBuffer, ReceivedBytesGoInAsTheTextWouldBeEncoded)
{
    std::wstring const letters = L"ab \u00e9\u03b1\u2500\u4e2d\u007f\u0085\u07ff\u0800\ud7ff\ue000\uffffZ";
    std::mt19937 rng(2012);
    auto words = [&](size_t n) {
        std::wstring text;
        for (size_t k = 0; k < n; ++k)
            text += k % 37 == 36 ? L'\n' : k % 37 == 35 ? L'\r' : letters[rng() % letters.size()];
        return text;
    };
    std::wstring const body = words(300);
    // Blank lines and a CR of a line's start (CR CR LF) among text.
    std::wstring blank;
    for (size_t k = 0; k < body.size(); k += 19)
        blank += body.substr(k, 19) + (k % 4 == 0   ? L"\r\n\r\n"
                                       : k % 4 == 1 ? L"\r\r\n"
                                       : k % 4 == 2 ? L"\r\n\r\n\r"
                                                    : L"\n\r");
    struct CASE {
        char const* What;
        std::wstring Logged;                     // what the buffer is given
        std::wstring Received;                   // what the session decoded
        std::vector<std::pair<int, int>> Spans;  // where it noted the bytes
        bool Taken;                              // some bytes are taken as received
    };
    std::wstring withSequences, sequenced;
    for (size_t k = 0; k < body.size(); k += 23) {
        withSequences += L"\x1b[1;3" + std::to_wstring(k % 8) + L"m" + body.substr(k, 23);
        sequenced += body.substr(k, 23);
    }
    std::wstring translated = body;
    std::wstring lineDrawing = body;
    for (size_t k = 0; k < body.size(); k += 11) {
        translated[k] = L'\u2500';
        lineDrawing[k] = L'q';
    }
    std::wstring const controls = L"\u00e9\u00e9\r\r\n\u4e2d\b\b\u03b1\t\x01\u03b1\r\n\r\n\f\r\u00e9" +
                                  std::wstring(1, wchar_t(0x1F600)) + L"\u4e2d\x1b\u0085\r\u00e9\n" + body;
    int const all = static_cast<int>(body.size());
    CASE const cases[] = {
        {"the text as it came", body, body, {{0, all}}, true},
        {"sequences between its pieces", sequenced, withSequences, {{0, int(withSequences.size())}}, true},
        {"characters decoded apart", body, body, {{0, 40}, {41, 42}, {45, 200}, {201, all}}, true},
        {"blank lines and CRs at lines' starts", blank, blank, {{0, int(blank.size())}}, true},
        {"a CR of a line's start after two line ends in one step",
         L"line 0 \u00e9t\u00e9 \u03b1\u03b2 \u4e2d\u6587 \u2500\r\n\r\n\rline 1 \u00e9t\u00e9 " + body,
         L"line 0 \u00e9t\u00e9 \u03b1\u03b2 \u4e2d\u6587 \u2500\r\n\r\n\rline 1 \u00e9t\u00e9 " + body,
         {{0, 29 + all}},
         true},
        {"empty lines the received text has and the logged text not",
         L"\u00e9 \u03b1\r\n\rx\r\n\r\t\u4e2d\r\n\r\n\ry" + body, L"\u00e9 \u03b1\r\n\r\n\r\n\r\n\u4e2d\r\n\r\n\r\n" + body,
         {{0, 18 + all}},
         true},
        {"no spans", body, body, {}, false},
        {"characters the emulation translated", translated, lineDrawing, {{0, all}}, true},
        {"controls, a four-byte form and the C1 codes", controls, controls, {{0, int(controls.size())}}, true},
        {"the same characters earlier than the text", body.substr(100), body + body, {{0, 2 * all}}, true},
        {"text the session never had", body, std::wstring(all, L'x'), {{0, all}}, false},
    };
    HOST host;
    host.CodePage = 1000;
    // A line that leaves `free` bytes of the room (and the end mark's)
    // from fill.data() + free on; made once, like the buffers below: in
    // the sanitizer build each new one was a mapping of memory of its own.
    std::wstring fill(64u * 1024 - 2 - 8, L'x');
    fill += L"\r\n";
    for (CASE const& c : cases) {
        // Emptied after each text, as fresh ones.
        STREAMDATA ours(host), encoded(host);
        ours.SetBufSize(64);
        encoded.SetBufSize(64);
        std::vector<std::vector<size_t>> cuts{{c.Logged.size()}, std::vector<size_t>(c.Logged.size(), 1)};
        std::vector<size_t> random;
        for (size_t at = 0; at < c.Logged.size();) {
            size_t const n = std::min<size_t>(1 + rng() % 60, c.Logged.size() - at);
            random.push_back(n);
            at += n;
        }
        cuts.push_back(random);
        for (size_t cut = 0; cut < cuts.size(); ++cut) {
            // (48: an empty buffer.)
            std::vector<size_t> frees;
            for (size_t free = 0; free < 48; free += cut == 0 ? 1 : 7)
                frees.push_back(free);
            frees.push_back(48);
            for (size_t const free : frees) {
                SCOPED_TRACE(testing::Message() << c.What << ", cut " << cut << ", " << free << " bytes free");
                RECEIVED received(c.Received, c.Spans);
                uint64_t const taken = ours.BytesAsReceived();
                if (free < 48) {
                    ours.PutBuf(fill.data() + free, static_cast<long>(fill.size() - free));
                    encoded.PutBuf(fill.data() + free, static_cast<long>(fill.size() - free));
                }
                size_t at = 0;
                for (size_t const n : cuts[cut]) {
                    ours.PutBuf(c.Logged.data() + at, static_cast<long>(n), &received.View);
                    encoded.PutBuf(c.Logged.data() + at, static_cast<long>(n));
                    at += n;
                    // (Never past the room before the end mark.)
                    ASSERT_LE(ours.Length() + 2, ours.Size()) << at;
                }
                ASSERT_TRUE(ours.Copy() == encoded.Copy());
                ASSERT_EQ(ours.StablePos(), encoded.StablePos());
                ASSERT_EQ(ours.End(), encoded.End());
                ASSERT_EQ(ours.Epoch(), encoded.Epoch());
                EXPECT_EQ(ours.BytesAsReceived() > taken, c.Taken);
                for (int k = 0; k < 3; ++k) {
                    Put(ours, L"\b");
                    Put(encoded, L"\b");
                    ASSERT_TRUE(ours.Copy() == encoded.Copy()) << "backspace " << k;
                }
                ours.CaptClear();
                encoded.CaptClear();
            }
        }
    }
}

// The last bytes of the buffer take text in other scripts too: nothing is
// dropped while it fits.
TEST(CaptureBuffer, TextFillsTheBufferToItsLastByte)
{
    HOST host;
    host.CodePage = 1000;
    for (size_t free : {0, 1, 2, 3, 5, 11, 12, 13}) {
        SCOPED_TRACE(free);
        STREAMDATA buffer(host);
        buffer.SetBufSize(64);
        std::wstring const plain(64u * 1024 - 2 - free, L'x');
        Put(buffer, plain);
        Put(buffer, L"\u00e9\u4e2d\u00e9\u4e2d");
        size_t const needed = 2 + 3 + 2 + 3;
        // The characters that fit come first; the rest after a drop.
        EXPECT_EQ(buffer.Base(), free >= needed ? 0u : 16u * 1024);
        EXPECT_EQ(buffer.End(), plain.size() + needed);
    }
}

// The oldest quarter goes without the rest being moved each time: across
// many drops, at sizes of several shapes, the text readers see is the
// newest text byte for byte after every piece (its end mark right behind
// it), a backspace right after a drop takes the last character whole, and
// a load, a new size and a clear after many drops keep their rules.
TEST(CaptureBuffer, ManyDropsKeepTheNewestTextInPlace)
{
    testutil::TempDir dir;
    std::string const file(70u * 1024, 'f');
    testutil::WriteFile(dir.file("load.txt"), file);
    for (long kb : {64L, 65L, 100L, 333L}) {
        SCOPED_TRACE(kb);
        size_t const size = size_t(kb) * 1024;
        HOST host;
        host.CodePage = 1000;
        STREAMDATA buffer(host);
        buffer.SetBufSize(kb);
        std::mt19937 rng{static_cast<uint32_t>(kb)};
        std::string model;
        uint64_t base = 0;
        int drops = 0;
        // A line of plain text or of CJK (three bytes a character), cut in
        // pieces; each piece checked against the model.
        while (drops < 11) {
            bool const cjk = rng() % 3 == 0;
            std::wstring piece;
            std::string bytes;
            for (int n = 1 + int(rng() % 200); n > 0; --n) {
                piece += cjk ? L'\u4e2d' : wchar_t(L'a' + rng() % 26);
                bytes += cjk ? "\xE4\xB8\xAD" : std::string(1, char(piece.back()));
            }
            piece += L"\r\n";
            bytes += "\r\n";
            for (size_t at = 0; at < bytes.size();) {
                // (Characters go whole: the model drops a quarter when the
                // next one does not fit, as the buffer does.)
                size_t const n = cjk && at + 2 < bytes.size() - 2 ? 3 : 1;
                if (model.size() + n > size - 2) {
                    model.erase(0, size / 4);
                    base += size / 4;
                    ++drops;
                }
                model += bytes.substr(at, n);
                at += n;
            }
            Put(buffer, piece);
            ASSERT_EQ(buffer.Base(), base);
            ASSERT_EQ(buffer.Length(), model.size());
            // (Compared in place: a copy of up to 333 KB a line was most of
            // the case's time in the sanitizer build.)
            ASSERT_TRUE(std::string_view(buffer.Data(), buffer.Length()) == model) << buffer.Base();
            ASSERT_EQ(buffer.Data()[buffer.Length()], '~');
            ASSERT_EQ(buffer.Data()[buffer.Length() + 1], '\0');
        }
        // A character that comes just after a drop, then a backspace.
        while (buffer.Length() + 3 <= size - 2)
            Put(buffer, L"x");
        uint64_t const before = buffer.Base();
        std::string const kept = buffer.Copy();
        Put(buffer, L"\u4e2d");
        ASSERT_GT(buffer.Base(), before);
        Put(buffer, L"\b");
        EXPECT_EQ(buffer.Copy(), kept.substr(buffer.Base() - before));
        // A file loads up to the buffer's last byte.
        ASSERT_TRUE(buffer.CaptLoad(dir.file("load.txt").c_str()));
        std::string const loaded = buffer.Copy();
        EXPECT_EQ(loaded.size(), std::min(size - 2, kept.size() - (buffer.Base() - before) + file.size()));
        EXPECT_EQ(loaded.substr(loaded.size() - 100), std::string(100, 'f'));
        EXPECT_EQ(buffer.Data()[buffer.Length()], '~');
        // A larger size keeps it all, a smaller one its newest three
        // quarters; then text goes on filling and dropping.
        buffer.SetBufSize(kb + 64);
        EXPECT_EQ(buffer.Copy(), loaded);
        buffer.SetBufSize(64);
        std::string const small = buffer.Copy();
        EXPECT_EQ(small, loaded.size() + 2 > 64u * 1024 ? loaded.substr(loaded.size() - 48u * 1024) : loaded);
        std::string more;
        for (int i = 0; more.size() < 300000; ++i)
            more += "more " + std::to_string(i) + "\r\n";
        Put(buffer, Wide(more));
        std::string const last = buffer.Copy();
        EXPECT_EQ(last, (small + more).substr(small.size() + more.size() - last.size()));
        EXPECT_EQ(buffer.End(), buffer.Base() + last.size());
        // Cleared, it starts empty at the end's position.
        uint64_t const end = buffer.End();
        buffer.CaptClear();
        Put(buffer, L"after\r\n");
        EXPECT_EQ(buffer.Copy(), "after\r\n");
        EXPECT_EQ(buffer.Base(), end);
    }
}

TEST(CaptureBuffer, NewTextSignalsAreThrottledAboveSixteenKilobytes)
{
    HOST host;
    STREAMDATA buffer(host);
    buffer.SetBufSize(64);
    VIEWER viewer;
    buffer.RegisterViewer(&viewer);
    auto count = [&] {
        int n = 0;
        for (auto const& s : viewer.Signals)
            n += s.first == STREAMDATA::SIG_NEWTEXT;
        return n;
    };
    // Below the limit every append signals.
    for (int i = 0; i < 5; ++i)
        Put(buffer, L"small\r\n");
    EXPECT_EQ(count(), 5);
    host.Now += 200;
    Put(buffer, Wide(std::string(20000, 'x')));
    EXPECT_EQ(count(), 6);
    // Within 100 ms of the last signal: held back, then sent by the tick.
    host.Now += 50;
    Put(buffer, L"more");
    Put(buffer, L"more");
    EXPECT_EQ(count(), 6);
    buffer.FlushSignal();
    EXPECT_EQ(count(), 6);
    host.Now += 60;
    buffer.FlushSignal();
    EXPECT_EQ(count(), 7);
    buffer.FlushSignal();
    EXPECT_EQ(count(), 7);
    // Clearing tells the viewer at once and empties the buffer.
    viewer.Signals.clear();
    EXPECT_TRUE(buffer.QueryCaptureFilled());
    buffer.CaptClear();
    ASSERT_EQ(viewer.Signals.size(), 1u);
    EXPECT_EQ(viewer.Signals[0].first, STREAMDATA::SIG_CLEAR);
    EXPECT_FALSE(buffer.QueryCaptureFilled());
    EXPECT_EQ(buffer.Copy(), "");
}

TEST(CaptureBuffer, SaveLoadAndEditFiles)
{
    testutil::TempDir dir;
    HOST host;
    host.CodePage = 1000;
    STREAMDATA buffer(host);
    buffer.SetBufSize(64);
    std::string text;
    for (int i = 0; i < 256; ++i)
        if (i != 8 && (i >= 32 || i == 9 || i == 10 || i == 13 || i == 27))
            text += static_cast<char>(i);
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    Put(buffer, wide + L"\u4e2d\r\n");
    std::string const kept = buffer.Copy();

    // Saved byte-exact to the name given or the one asked for.
    ASSERT_TRUE(buffer.CaptSave(dir.file("named.txt").c_str()));
    EXPECT_EQ(testutil::ReadFile(dir.file("named.txt")), kept);
    host.Answer = dir.file("asked.txt");
    ASSERT_TRUE(buffer.CaptSave(nullptr));
    EXPECT_EQ(testutil::ReadFile(dir.file("asked.txt")), kept);
    host.Answer.clear();
    EXPECT_FALSE(buffer.CaptSave(nullptr));
    EXPECT_TRUE(host.Errors.empty());

    // A folder that cannot be written, a file that cannot be read: told.
    std::string const unwritable = dir.file("named.txt/x.txt");
    EXPECT_FALSE(buffer.CaptSave(unwritable.c_str()));
    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_NE(host.Errors[0].find(unwritable), std::string::npos);
    EXPECT_FALSE(buffer.CaptLoad(dir.file("missing.txt").c_str()));
    EXPECT_EQ(host.Errors.size(), 2u);

    // Loading appends the file's bytes as they are.
    buffer.CaptClear();
    ASSERT_TRUE(buffer.CaptLoad(dir.file("named.txt").c_str()));
    ASSERT_TRUE(buffer.CaptLoad(dir.file("named.txt").c_str()));
    EXPECT_EQ(buffer.Copy(), kept + kept);
    // As much as fits.
    testutil::WriteFile(dir.file("big.txt"), std::string(100000, 'z'));
    ASSERT_TRUE(buffer.CaptLoad(dir.file("big.txt").c_str()));
    EXPECT_EQ(buffer.Length(), 64u * 1024 - 2);

    // The editor gets a fresh private file, deleted with the session.
    ASSERT_TRUE(buffer.CaptEdit());
    ASSERT_EQ(host.Edited.size(), 1u);
    EXPECT_EQ(host.Temps, host.Edited);
    struct stat st {};
    ASSERT_EQ(stat(host.Edited[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testutil::ReadFile(host.Edited[0]), buffer.Copy());
    ASSERT_TRUE(buffer.CaptEdit());
    ASSERT_EQ(host.Edited.size(), 2u);
    EXPECT_NE(host.Edited[0], host.Edited[1]);
    for (std::string const& f : host.Edited)
        unlink(f.c_str());
}

// ---------------------------------------------------------------------------
// Display lines

namespace {

std::vector<std::string> Lines(std::string const& text, streamlines::LAYOUT const& layout)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        std::vector<streamlines::CELL> cells;
        size_t const next = streamlines::LineCells(text.data(), text.size(), pos, layout, cells);
        EXPECT_EQ(next, streamlines::NextLine(text.data(), text.size(), pos, layout));
        std::string shown;
        for (auto const& c : cells)
            shown += text.substr(pos + c.Offset, c.Bytes);
        out.push_back(shown);
        // Walking back from the next line finds this one.
        if (next < text.size()) {
            EXPECT_EQ(streamlines::LineUp(text.data(), text.size(), next, layout), pos) << "at " << next;
        }
        pos = next;
    }
    EXPECT_EQ(streamlines::CountLines(text.data(), text.size(), layout), out.size());
    return out;
}

} // namespace

TEST(CaptureLines, DisplayLinesOfTheText)
{
    using V = std::vector<std::string>;
    struct CASE {
        char const* Name;
        std::string Text;
        int Columns;
        bool Utf8;
        V Expected;
    };
    std::vector<CASE> const cases = {
        {"CR ends a line, LF is skipped", "ab\r\ncd\r\n\r\nef", 80, false, {"ab", "cd", "", "ef"}},
        {"LF alone does not end a line", "ab\ncd", 80, false, {"abcd"}},
        {"long lines wrap at the columns", "abcdefg", 3, false, {"abc", "def", "g"}},
        {"a TAB is eight columns", "\tab\tc", 10, false, {"\tab", "\tc"}},
        {"UTF-8 characters are one cell", "\xC3\xA9\xCE\xB1x", 2, true, {"\xC3\xA9\xCE\xB1", "x"}},
        {"double width takes two columns", "a\xE4\xB8\xAD\xE4\xB8\xAD", 4, true, {"a\xE4\xB8\xAD", "\xE4\xB8\xAD"}},
        {"broken UTF-8 is one byte each", "\xC3" "a\xE4\xB8", 80, true, {"\xC3" "a\xE4\xB8"}},
        {"bytes as they are without UTF-8", "\xC3\xA9", 1, false, {"\xC3", "\xA9"}},
        // A combining mark has no width: it joins the line its letter filled,
        // after skipped LFs too.
        {"a mark of no width joins a full line", "ab\xCC\x81" "c", 2, true, {"ab\xCC\x81", "c"}},
        {"a mark after a full line's LF", "ab\n\xCC\x81" "c", 2, true, {"ab\xCC\x81", "c"}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Lines(c.Text, {c.Columns, c.Utf8}), c.Expected);
    }
    // A line holds at most 1015 bytes.
    std::string const long_(3000, 'q');
    V const parts = Lines(long_, {2000, false});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), streamlines::MAXLINEBYTES);
}

TEST(CaptureLines, TheQuickWalkAgreesWithTheFullOne)
{
    // Texts of plain bytes, TABs, line ends, controls, UTF-8 and marks of no
    // width, walked at widths around their line lengths and past the byte cap.
    std::mt19937 random(5123);
    std::vector<std::string> const pieces = {"a", "bc", "\t", "\r", "\n", "\r\n", "\x01", "\xC3\xA9", "\xE4\xB8\xAD",
                                             "\xC3", "\xCC\x81", std::string(40, 'x'), std::string(1100, 'y')};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        while (text.size() < 3000)
            text += pieces[random() % pieces.size()];
        streamlines::LAYOUT const layout{static_cast<int>(random() % 2 ? random() % 50 + 1 : random() % 1200 + 1),
                                         random() % 2 == 0};
        std::vector<streamlines::CELL> cells;
        for (size_t pos = 0; pos < text.size();) {
            size_t const next = streamlines::LineCells(text.data(), text.size(), pos, layout, cells);
            ASSERT_EQ(streamlines::NextLine(text.data(), text.size(), pos, layout), next)
                << "round " << round << " at " << pos << ", " << layout.Columns << " columns";
            pos = next;
        }
    }
}

TEST(CaptureLines, TheIndexFollowsAppendsAndDrops)
{
    HOST host;
    STREAMDATA buffer(host);
    buffer.SetBufSize(64);
    streamlines::LINEINDEX index;
    streamlines::LAYOUT const layout{20, false};
    auto check = [&] {
        MUTEXLOCK lock(buffer.Lock());
        index.Update(buffer.Data(), buffer.Length(), buffer.Base(), buffer.Epoch(), buffer.StablePos(), layout);
        size_t const full = streamlines::CountLines(buffer.Data(), buffer.Length(), layout);
        EXPECT_EQ(index.Count(), full);
        // Every line's start by its number and back.
        size_t pos = 0, n = 0;
        while (pos < buffer.Length() && n < 5000) {
            uint64_t const abs = buffer.Base() + pos;
            EXPECT_EQ(index.StartOf(buffer.Data(), buffer.Length(), buffer.Base(), n), abs);
            EXPECT_EQ(index.IndexOf(buffer.Data(), buffer.Length(), buffer.Base(), abs), n);
            pos = streamlines::NextLine(buffer.Data(), buffer.Length(), pos, layout);
            ++n;
        }
    };
    // Lines of every length, appended in pieces that split lines.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += std::string(static_cast<size_t>(i % 47), static_cast<char>('a' + i % 26)) + "\r\n";
    for (size_t at = 0; at < text.size(); at += 7001) {
        Put(buffer, Wide(text.substr(at, 7001)));
        check();
    }
    EXPECT_GT(buffer.Base(), 0u);
    buffer.SetBufSize(80);
    check();
    buffer.CaptClear();
    Put(buffer, L"after\r\n");
    check();
}
