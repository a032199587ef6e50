// The automatic start of transfers: every received character is compared
// with the triggers the transfer protocols announce (ids 2, 4 and 3), and
// a match starts that protocol's upload or download and takes the trigger
// off the screen.
//
// The table of triggers is built on the first character watched and again
// whenever a protocol was selected or loaded since. A trigger byte 0xFF
// matches any byte, 0xFE a NUL; the first byte always matches itself alone.
// The received-data road takes runs of text in one go: it asks where the
// first trigger ends in a run (AutoStartFirstEnd, which looks only near the
// bytes triggers begin with), hands that character alone to WatchAutoStart
// and remembers the rest in one call (AutoStartRemember). A run where no
// trigger can begin but at the bytes triggers begin with (AutoStartQuiet)
// is looked at only there (AutoStartMaySecond, AutoStartWholeAt), and only
// its last bytes are remembered (AutoStartRememberLast). Runs that check
// no triggers themselves stop at the triggers' printable last characters
// (AutoStartStops).
#include "program/session/filetransfer.h"

#include "program/session/session.h"

#include "velmot/core/logit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The protocols whose triggers are watched, in this order.
constexpr int kWatched[] = {FILETRANSFER::ID_ZMODEM, FILETRANSFER::ID_KERMIT, FILETRANSFER::ID_SEALINK};

bool Matches(unsigned char const* trigger, int len, unsigned char const* history, int fill)
{
    if (len < 1 || len > fill)
        return false;
    unsigned char const* at = history + fill - len;
    if (trigger[0] != at[0])
        return false;
    for (int k = 1; k < len; ++k) {
        unsigned char const t = trigger[k];
        if (t != at[k] && t != 0xFF && !(t == 0xFE && at[k] == 0))
            return false;
    }
    return true;
}

} // namespace

bool FILETRANSFER::AutoStartWatching()
{
    SESSIONPROFILEDATA const& p = Sess.Prof.data;
    return p.ZAutoDownload && p.ActiveEmulation != 11 && p.ActiveEmulation != 17;
}

void FILETRANSFER::BuildTriggers()
{
    LOGIT("FILETRANSFER::BuildTriggers\n");
    for (AUTOSTART& a : AutoStart)
        a = AUTOSTART{};
    memset(QuickLookup, 0, sizeof QuickLookup);
    int used = 0;
    auto add = [&](char* trigger, int& len) {
        if (len <= 0)
            return;
        unsigned char const last = static_cast<unsigned char>(trigger[len - 1]);
        if (last == 0xFF || last == 0xFE) {
            AssertMsg(0, "chlast!=0xFF && chlast!=0xFE", __FILE__, __LINE__, nullptr, true);
            len = 0;
            return;
        }
        if (memchr(QuickLookup, last, static_cast<size_t>(used)))
            return;
        if (!(used < QUICKLOOKUPSIZE - 2)) {
            AssertMsg(0, "ARRAYMAX(this->AutoStartRememberQuickLookup)-1>idxqindex", __FILE__, __LINE__, nullptr,
                      true);
            len = 0;
            return;
        }
        QuickLookup[used++] = static_cast<char>(last);
    };
    for (int id : kWatched) {
        // Only protocols that are there: watching never loads every bundle.
        auto* object = CanLoad(id) ? static_cast<QORTRANSFER*>(FindObject(id)) : nullptr;
        if (!object)
            continue;
        AUTOSTART& a = AutoStart[id];
        a.Object = object;
        // The buffers are one larger than any trigger they take.
        a.UploadLen = std::clamp(object->GetAutoUploadSeq(a.Upload, sizeof a.Upload), 0,
                                 static_cast<int>(sizeof a.Upload) - 1);
        a.UploadOptions = object->GetUploadOptions();
        a.DownloadLen = std::clamp(object->GetAutoDownloadSeq(a.Download, sizeof a.Download), 0,
                                   static_cast<int>(sizeof a.Download) - 1);
        a.DownloadOptions = object->GetDownloadOptions();
        add(a.Upload, a.UploadLen);
        add(a.Download, a.DownloadLen);
    }
    QuickUsed = used;
    memset(EndsIn, 0, sizeof EndsIn);
    for (int i = 0; i < used; ++i)
        EndsIn[static_cast<unsigned char>(QuickLookup[i])] = true;
    TriggerEndCount = 0;
    for (AUTOSTART const& a : AutoStart) {
        for (int direction = 0; direction < 2 && a.Object; ++direction) {
            auto const* trigger = reinterpret_cast<unsigned char const*>(direction ? a.Download : a.Upload);
            int const len = direction ? a.DownloadLen : a.UploadLen;
            if (len > 0 && TriggerEndCount < static_cast<int>(std::size(TriggerEnds)))
                TriggerEnds[TriggerEndCount++] = {trigger, len};
        }
    }
    memset(StartsIn, 0, sizeof StartsIn);
    Longest = 1;
    FirstCount = 0;
    for (int t = 0; t < TriggerEndCount; ++t) {
        TRIGGEREND const& e = TriggerEnds[t];
        if (!StartsIn[e.Bytes[0]])
            Firsts[FirstCount++] = e.Bytes[0];
        StartsIn[e.Bytes[0]] = true;
        Longest = std::max(Longest, e.Length);
    }
    memset(Seconds, 0, sizeof Seconds);
    for (int t = 0; t < TriggerEndCount; ++t) {
        TRIGGEREND const& e = TriggerEnds[t];
        int const slot = static_cast<int>(std::find(Firsts, Firsts + FirstCount, e.Bytes[0]) - Firsts);
        uint64_t* const seconds = Seconds[slot];
        unsigned char const second = e.Length > 1 ? e.Bytes[1] : 0xFF;
        if (second == 0xFF) {
            std::fill_n(seconds, 4, ~uint64_t{0});
        } else {
            unsigned char const as = second == 0xFE ? 0 : second;
            seconds[as >> 6] |= uint64_t{1} << (as & 63);
            seconds[second >> 6] |= uint64_t{1} << (second & 63);
        }
    }
    for (int k = 0; k < FirstCount; ++k)
        FirstSlot[Firsts[k]] = static_cast<unsigned char>(k);
    RebuildTriggers = false;
}

void FILETRANSFER::Remember(unsigned char c)
{
    if (HistoryFill >= HISTORYSIZE) {
        memmove(History, History + HISTORYCHUNK, HISTORYSIZE - HISTORYCHUNK);
        HistoryFill = HISTORYSIZE - HISTORYCHUNK;
    }
    History[HistoryFill++] = c;
}

bool FILETRANSFER::AutoStartActive()
{
    if (!AutoStartWatching())
        return false;
    if (RebuildTriggers)
        BuildTriggers();
    return QuickUsed > 0;
}

int FILETRANSFER::AutoStartStops(unsigned char* stops, int max)
{
    if (!AutoStartActive())
        return 0;
    int n = 0;
    for (int i = 0; i < QuickUsed; ++i) {
        unsigned char const c = static_cast<unsigned char>(QuickLookup[i]);
        if (c < 32 || c > 126)
            continue; // never part of a run of plain text anyway
        if (n >= max)
            return -1;
        stops[n++] = c;
    }
    return n;
}

bool FILETRANSFER::WholeTriggerAt(TRIGGEREND const& e, unsigned char const* bytes, int at) const
{
    int const len = e.Length;
    if (e.Bytes[len - 1] != bytes[at] || len > at + 1 + HistoryFill)
        return false;
    // The trigger's byte k stands at bytes[from + k], or in the history when
    // that is before the bytes.
    int const from = at - len + 1;
    auto byteAt = [&](int k) { return from + k >= 0 ? bytes[from + k] : History[HistoryFill + from + k]; };
    if (byteAt(0) != e.Bytes[0])
        return false;
    for (int k = 1; k < len - 1; ++k) {
        unsigned char const t = e.Bytes[k], b = byteAt(k);
        if (t != b && t != 0xFF && !(t == 0xFE && b == 0))
            return false;
    }
    return true;
}

bool FILETRANSFER::AutoStartMayEnd(unsigned char const* bytes, int at) const
{
    if (ReplaySkip > 0 || Nesting)
        return EndsIn[bytes[at]];
    for (int t = 0; t < TriggerEndCount; ++t) {
        if (WholeTriggerAt(TriggerEnds[t], bytes, at))
            return true;
    }
    return false;
}

int FILETRANSFER::AutoStartFirstEnd(unsigned char const* bytes, int n) const
{
    if (ReplaySkip > 0 || Nesting) {
        for (int j = 0; j < n; ++j) {
            if (EndsIn[bytes[j]])
                return j;
        }
        return n;
    }
    // A trigger that ends among the bytes begins with its first byte: in
    // what the start remembers (at most the longest trigger's length back)
    // or among the bytes. Where such a byte stands, only the places where
    // the triggers beginning with it would end are looked at, in the order
    // of their first bytes, until the first end.
    int best = n;
    auto endsFrom = [&](int from, unsigned char first) {
        for (int t = 0; t < TriggerEndCount; ++t) {
            TRIGGEREND const& e = TriggerEnds[t];
            int const end = from + e.Length - 1;
            if (e.Bytes[0] == first && end >= 0 && end < best && WholeTriggerAt(e, bytes, end))
                best = end;
        }
    };
    for (int back = std::min(HistoryFill, Longest - 1); back >= 1; --back) {
        unsigned char const first = History[HistoryFill - back];
        if (StartsIn[first])
            endsFrom(-back, first);
    }
    // The next place of each byte triggers begin with (memchr, which is
    // quick over long stretches; looked for again once passed).
    int next[std::size(Firsts)];
    std::fill_n(next, FirstCount, -1);
    auto firstAt = [&](int from) {
        int at = n;
        for (int k = 0; k < FirstCount; ++k) {
            if (next[k] < from) {
                auto const* q = static_cast<unsigned char const*>(
                    memchr(bytes + from, Firsts[k], static_cast<size_t>(n - from)));
                next[k] = q ? static_cast<int>(q - bytes) : n;
            }
            at = std::min(at, next[k]);
        }
        return at;
    };
    for (int f = firstAt(0); f < best; f = firstAt(f + 1))
        endsFrom(f, bytes[f]);
    return best;
}

void FILETRANSFER::AutoStartRemember(unsigned char const* bytes, int n)
{
    if (n <= 0 || ReplaySkip > 0 || Nesting) {
        // (Given-back bytes and nested calls are taken one by one.)
        for (int i = 0; i < n; ++i) {
            if (ReplaySkip > 0)
                --ReplaySkip;
            Remember(bytes[i]);
        }
        return;
    }
    AutoStartRememberLast(bytes + n - AutoStartLastRead(n), n);
}

void FILETRANSFER::AutoStartRememberLast(unsigned char const* last, int n)
{
    // The history as byte-by-byte remembering leaves it: the newest bytes
    // of the stream, as many as remain after the oldest chunk was dropped
    // each time it overflowed (those AutoStartLastRead tells, at last).
    int const total = HistoryFill + n;
    if (total <= HISTORYSIZE) {
        memcpy(History + HistoryFill, last, static_cast<size_t>(n));
        HistoryFill = total;
        return;
    }
    int const keep = HISTORYSIZE - HISTORYCHUNK;
    int const fill = keep + (total - HISTORYSIZE - 1) % HISTORYCHUNK + 1;
    if (n >= fill) {
        memcpy(History, last, static_cast<size_t>(fill));
    } else {
        int const old = fill - n;
        memmove(History, History + HistoryFill - old, static_cast<size_t>(old));
        memcpy(History + old, last, static_cast<size_t>(n));
    }
    HistoryFill = fill;
}

bool FILETRANSFER::AutoStartQuiet(unsigned char const** firsts, int* count) const
{
    if (ReplaySkip > 0 || Nesting)
        return false;
    for (int k = 0; k < FirstCount; ++k) {
        if (Firsts[k] >= 0x80)
            return false;
    }
    for (int back = std::min(HistoryFill, Longest - 1); back >= 1; --back) {
        if (StartsIn[History[HistoryFill - back]])
            return false;
    }
    *firsts = Firsts;
    *count = FirstCount;
    return true;
}

bool FILETRANSFER::AutoStartWholeAt(unsigned char const* bytes, int n) const
{
    for (int t = 0; t < TriggerEndCount; ++t) {
        TRIGGEREND const& e = TriggerEnds[t];
        if (e.Length > n || e.Bytes[0] != bytes[0])
            continue;
        int k = 1;
        for (; k < e.Length; ++k) {
            unsigned char const tb = e.Bytes[k], b = bytes[k];
            if (tb != b && tb != 0xFF && !(tb == 0xFE && b == 0))
                break;
        }
        if (k == e.Length)
            return true;
    }
    return false;
}

bool FILETRANSFER::StartAllowed(int id, bool upload, bool automatic)
{
    if (Sess.IsShuttingDown() || Sess.IsDeleted()) {
        // A transfer would hold a session that is being closed.
        LOGIT("FILETRANSFER: the session ends, no transfer starts\n");
        return false;
    }
    if (FileTransferType != TYPE_IDLE || Sess.IsTransferActive()) {
        LOGIT("FILETRANSFER: a transfer runs already, no other starts\n");
        return false;
    }
    if (upload && automatic && id == ID_ZMODEM && ScriptRuns()) {
        LOGIT("FILETRANSFER: no automatic Zmodem upload while a script runs\n");
        return false;
    }
    if (!automatic && CurTransfer && CurTransfer->CheckDownloadOptions(XFROPT_AUTOONLY)) {
        LOGIT("FILETRANSFER: the protocol starts only by itself\n");
        return false;
    }
    return true;
}

int FILETRANSFER::WatchAutoStart(char c, wchar_t* out, int* outlen)
{
    if (!AutoStartWatching() || Nesting)
        return 0;
    if (RebuildTriggers)
        BuildTriggers();
    unsigned char const byte = static_cast<unsigned char>(c);
    Remember(byte);
    if (ReplaySkip > 0) {
        --ReplaySkip;
        return 0;
    }
    if (!memchr(QuickLookup, byte, static_cast<size_t>(QuickUsed)))
        return 0;
    for (int id = 0; id < 8; ++id) {
        AUTOSTART& a = AutoStart[id];
        if (!a.Object)
            continue;
        for (int direction = 0; direction < 2; ++direction) {
            bool const upload = direction == 0;
            auto const* trigger = reinterpret_cast<unsigned char const*>(upload ? a.Upload : a.Download);
            int const len = upload ? a.UploadLen : a.DownloadLen;
            if (!Matches(trigger, len, History, HistoryFill))
                continue;
            LOGIT("FILETRANSFER::WatchAutoStart: trigger of protocol %d (%s)\n", id, upload ? "upload" : "download");
            if (!StartAllowed(id, upload, true))
                return 0;
            unsigned long const options = upload ? a.UploadOptions : a.DownloadOptions;
            // The matched bytes are used up.
            unsigned char matched[256];
            memcpy(matched, History + HistoryFill - len, static_cast<size_t>(len));
            HistoryFill = 0;
            if (options & XFROPT_GIVEBACK)
                Sess.CommLayer.UngetData(reinterpret_cast<char*>(matched), len);
            char* parm = Sess.Prof.data.TransferOpts[id];
            ++Nesting;
            int const rc = upload ? Upload(nullptr, id, parm, 1, nullptr) : Download(nullptr, id, parm, 1, nullptr);
            --Nesting;
            if (rc != XFRSTART_STARTED) {
                // Nothing started: the trigger stays text; given-back bytes
                // come through once more and must not start it again.
                if (options & XFROPT_GIVEBACK)
                    ReplaySkip = len;
                return 0;
            }
            if (out && outlen) {
                *outlen = std::max(0, *outlen - len);
                if (id == ID_ZMODEM) {
                    // The "rz" line before it goes too, its CR in whatever
                    // form the receive line-end translation gave it (CR,
                    // CR LF, LF).
                    int ends = 0;
                    while (ends < 2 && ends < *outlen &&
                           (out[*outlen - 1 - ends] == L'\r' || out[*outlen - 1 - ends] == L'\n'))
                        ++ends;
                    int const at = *outlen - ends;
                    if (ends > 0 && at >= 2 && out[at - 2] == L'r' && out[at - 1] == L'z')
                        *outlen = at - 2;
                }
            }
            return 1;
        }
    }
    return 0;
}
