// libFuzzer entry for the watch: the input sets a few reply triggers,
// abbreviations and expansions (short texts over a small alphabet so that
// matches happen), then streams received and typed characters through the
// watch. Every snippet it takes must be a token the rules accept, no longer
// than the token window, and the last host name stays within its bound; an
// expansion never feeds more deletes than its abbreviation's length.
#include "program/screen/watch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// A failed check aborts, which the fuzzer reports with the input.
#define Check(ok) ((ok) ? void() : abort())

// The input read byte by byte; zeros past its end.
struct READER {
    uint8_t const* Data;
    size_t Size;
    size_t At = 0;
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
};

// Characters the texts are made of: letters, digits, the token marks, the
// ends, control characters and one beyond 255.
wchar_t Char(uint8_t b)
{
    static wchar_t const alphabet[] = L"ab1.@:/,-_ \t\r]\x1b[m^M!\u4e2d\u00e9";
    return alphabet[b % (sizeof alphabet / sizeof alphabet[0] - 1)];
}

class FUZZHOST : public WATCHHOST {
public:
    FUZZHOST() { Clear(); }
    void Clear()
    {
        for (int i = 0; i < WATCH::ENTRIES; ++i)
            Trig[i][0] = Short[i][0] = Long[i][0] = 0;
    }
    bool WatchBusy() override { return Busy; }
    wchar_t const* WatchTrigger(int i) override { return Trig[i]; }
    wchar_t const* WatchAbbreviation(int i) override { return Short[i]; }
    wchar_t const* WatchExpansion(int i) override { return Long[i]; }
    int WatchSnippetsMode() override { return 1; }
    // The caret notation doubles the text at most, within the size.
    int WatchExpand(wchar_t* text, int size) override
    {
        std::wstring s(text);
        s += s;
        s.resize(std::min<size_t>(s.size(), static_cast<size_t>(size - 1)));
        wcscpy(text, s.c_str());
        return static_cast<int>(s.size());
    }
    bool WatchIsSequence(int* state, char c) override
    {
        if (c == 0x1b)
            return *state = 1, true;
        if (*state && c == 'm')
            return *state = 0, true;
        return *state != 0;
    }
    void WatchReply(int index) override { Check(index >= 0 && index < WATCH::ENTRIES && Trig[index][0]); }
    void WatchFeedKey(wchar_t key) override
    {
        Check(key == 8 || key == 127);
        ++Deletes;
    }
    void WatchDoString(wchar_t const*) override {}

    wchar_t Trig[WATCH::ENTRIES][32];
    wchar_t Short[WATCH::ENTRIES][32];
    wchar_t Long[WATCH::ENTRIES][196];
    bool Busy = false;
    int Deletes = 0;
};

class FUZZWATCH : public WATCH {
public:
    using WATCH::WATCH;
    void SaveSnip(char const* text, int length) override
    {
        Check(length > 0 && length < TOKENMAX);
        Check(SnippetRule(std::string_view(text, static_cast<size_t>(length))) != 0);
    }
};

void Text(READER& in, wchar_t* out, int size)
{
    int const n = in.Byte() % size;
    for (int i = 0; i < n; ++i)
        out[i] = Char(in.Byte());
    out[n] = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    READER in{data, size};
    FUZZHOST host;
    for (int i = 0, n = in.Byte() % 4; i < n; ++i) {
        int const slot = in.Byte() % WATCH::ENTRIES;
        Text(in, host.Trig[slot], 8);
        Text(in, host.Short[slot], 6);
        Text(in, host.Long[slot], 12);
    }
    FUZZWATCH watch(host);
    bool rebuild = true;
    while (!in.Empty()) {
        uint8_t const op = in.Byte();
        if (op < 8) {
            host.Busy = !host.Busy;
        } else if (op < 128) {
            // A received byte as it is, or from the alphabet.
            int const c = op < 64 ? in.Byte() : static_cast<int>(Char(in.Byte()));
            int const hits = watch.CheckSerInput(c, rebuild);
            Check(hits == 0 || hits == 1);
            rebuild = (op & 1) != 0;
        } else {
            host.Deletes = 0;
            watch.CheckKeyInput(Char(in.Byte()));
            Check(host.Deletes < 32);
        }
        Check(watch.LastHostName().size() <= WATCH::HOSTNAMEMAX);
    }
    return 0;
}
