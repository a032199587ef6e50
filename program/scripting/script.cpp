// SCRIPT: the script's state, its waits on received characters, the
// automatic responses, the receive buffer, the key request and the end of a
// script (script.h).
#include "program/scripting/script.h"

#include "program/scripting/scriptsession.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kCR = 13;
constexpr int kLF = 10;
constexpr int kBS = 8;

// Caret notation expanded in place through the session (bounded by size).
std::string Expanded(SCRIPTSESSION& session, std::string const& text, size_t size)
{
    // The buffer holds at least size bytes and at least the text plus one byte, and is
    // zero-filled, so MakeCtrl always gets a NUL-terminated text to rewrite in place within size
    // bytes.
    std::vector<char> buf(std::max(size, text.size() + 1), '\0');
    memcpy(buf.data(), text.data(), text.size());
    int const n = session.MakeCtrl(buf.data(), static_cast<int>(size));
    // A negative answer from MakeCtrl makes the result run to the first NUL within size bytes;
    // otherwise the answer is taken as the length, clipped to size.
    size_t const len = n < 0 ? strnlen(buf.data(), size) : std::min(static_cast<size_t>(n), size);
    return std::string(buf.data(), len);
}

} // namespace

// Clear puts every field to its starting value before the object is used.
SCRIPT::SCRIPT(SCRIPTSESSION& session) : Session(session), ReceiveLock(0)
{
    Clear();
}

SCRIPT::~SCRIPT()
{
    // Armed owns the published wait spec through a raw pointer: it is taken out and deleted here,
    // and the retired specs go with it.
    delete Armed.exchange(nullptr);
    FreeRetired();
}

// ---------------------------------------------------------------------------
// Start and end

void SCRIPT::Clear()
{
    // Each setting, the wait, the results and the receive buffer go back to their starting values.
    ScriptKind.store(KIND_NONE);
    ArgBlock.Clear();
    Current = nullptr;
    Unparsed.clear();
    Result.clear();
    Completion = COMPLETION{};
    Publish(nullptr);
    Fired.store(false);
    WaitForSeq.store(false);
    TimeoutMs.store(START_TIMEOUT);
    SyncMs.store(START_SYNCTIME);
    CodePage.store(1252);
    // The current line and the remembered text belong to the main thread: only a request is set
    // here, and TakeRequests empties them on that thread before it next looks at a character.
    ClearLineRequest.store(true);
    ClearRememberRequest.store(true);
    {
        std::lock_guard<std::mutex> guard(LastLineLock);
        LastLine.clear();
    }
    ReceiveBufLock(true);
    ReceiveBuf.clear();
    // shrink_to_fit leaves the buffer with size 0, so Received and TakeRun store nothing until the
    // buffer is sized again.
    ReceiveBuf.shrink_to_fit();
    ReceiveFill = 0;
    ReceiveOn = false;
    ReceiveBufLock(false);
    // ClearResponses also only sets a request; the response table itself is emptied on the main
    // thread.
    ClearResponses();
    RawResponses.store(false);
    RawSay.store(false);
    KeyRequest.store(false);
    {
        std::lock_guard<std::mutex> guard(KeyLock);
        KeyText.clear();
    }
    HoldUntil.store(0);
}

// Readies a new run: the events are reset so that a find or an acknowledgement left by the script
// before cannot answer this one's first wait.
void SCRIPT::PreStart(int kind)
{
    Result.clear();
    WaitFoundEvent.Reset();
    AckEvent.Reset();
    // KeyEvent is posted and the key request dropped, so no key request carries over from the
    // script before.
    KeyEvent.Post();
    KeyRequest.store(false);
    ReceiveBufLock(true);
    ReceiveBuf.clear();
    ReceiveBuf.shrink_to_fit();
    ReceiveFill = 0;
    ReceiveOn = false;
    ReceiveBufLock(false);
    FoundValue.store(0);
    ScriptKind.store(kind);
    TimeoutMs.store(START_TIMEOUT);
    SyncMs.store(START_SYNCTIME);
    CloseProgram.store(false);
    CloseTab.store(false);
}

// Only REXX and DDE have a word; any other kind asserts and gives "?".
std::string SCRIPT::KindWord() const
{
    switch (Kind()) {
    case KIND_REXX:
        return "REXX";
    case KIND_DDE:
        return "DDE";
    default:
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "Unknown script type");
        return "?";
    }
}

// With no script kind set this does nothing; otherwise the script is stopped, the status bar
// refreshed and the user told, with IDS_SCRIPT_STOPPED formatted with the kind word.
void SCRIPT::StopScript(bool wait)
{
    if (Kind() == KIND_NONE)
        return;
    std::string const word = KindWord();
    LOGIT("SCRIPT::StopScript %s, wait= %d\n", word.c_str(), wait ? 1 : 0);
    Stop(wait);
    Session.UpdateStatusbar(false);
    STRING text;
    text.Format(scriptsession::Text("IDS_SCRIPT_STOPPED").Buf(), word.c_str());
    Session.Notify(text.Buf(), 0);
}

void SCRIPT::HandleEndQorEndTab(bool closeProgram, bool closeTab)
{
    LOGIT("SCRIPT::HandleEndQorEndTab program= %d, tab= %d\n", closeProgram ? 1 : 0, closeTab ? 1 : 0);
    // Closing the program wins over closing the tab; its flag is cleared before the session closes
    // the program.
    if (closeProgram) {
        CloseProgram.store(false);
        Session.ScriptCloseProgram();
    } else if (closeTab) {
        // The tab close goes to the main window as message 1028 with 2 and the session as a
        // SESSION pointer.
        Session.PostMainWindowMessage(1028, 2, reinterpret_cast<uintptr_t>(static_cast<SESSION*>(&Session)));
    }
}

std::string SCRIPT::ScriptName() const
{
    std::lock_guard<std::mutex> guard(NameLock);
    return Name;
}

void SCRIPT::SetScriptName(std::string const& name)
{
    std::lock_guard<std::mutex> guard(NameLock);
    // Names longer than 255 bytes are cut to 255.
    Name = name.substr(0, 255);
}

// ---------------------------------------------------------------------------
// The hand-over

void SCRIPT::PostAck()
{
    // If HoldsData marked received data as held, the acknowledgement has the session resume the
    // data flow at once instead of waiting out the hold.
    AckEvent.Post();
    // Received data that waited for this flows at once.
    if (HoldPending.exchange(false))
        Session.ComDataNotification(true);
}

// After a wait is met, received data is held for at most SyncMs while the script acts on the find;
// 0 or less holds nothing. Example: SyncMs 200 at time 1000 holds until 1200.
void SCRIPT::HoldForAck()
{
    int const ms = SyncMs.load();
    if (ms <= 0)
        return;
    AckEvent.Reset();
    HoldUntil.store(Session.NowMs() + ms);
}

// True while data is held, with the milliseconds left in *remaining (capped at 2^30); HoldUntil 0
// means no hold. Example: until 1200 at 1150 gives 50. An acknowledgement or a time past the end
// clears the hold.
bool SCRIPT::HoldsData(int* remaining)
{
    long long const until = HoldUntil.load();
    if (until == 0)
        return false;
    // Marked before the acknowledgement is looked at: an acknowledgement
    // that comes after the look finds the mark and lets the data flow. A
    // command whose hold holds nothing costs the main thread no message.
    HoldPending.store(true);
    if (AckEvent.IsSet()) {
        HoldUntil.store(0);
        HoldPending.store(false);
        return false;
    }
    long long const left = until - Session.NowMs();
    if (left <= 0) {
        HoldUntil.store(0);
        HoldPending.store(false);
        return false;
    }
    if (remaining)
        *remaining = static_cast<int>(std::min<long long>(left, 1 << 30));
    return true;
}

// ---------------------------------------------------------------------------
// Arming a wait

void SCRIPT::Publish(std::unique_ptr<WAITSPEC> spec)
{
    // The swap is atomic, so the main thread sees either the old spec or the new one. A pointer
    // loaded through LoadWait is only good until the next FreeRetired.
    WAITSPEC const* old = Armed.exchange(spec.release(), std::memory_order_acq_rel);
    if (old) {
        // The main thread may be reading it now: it frees it when it next
        // looks.
        std::lock_guard<std::mutex> guard(RetiredLock);
        Retired.emplace_back(old);
        HaveRetired.store(true);
    }
}

void SCRIPT::FreeRetired()
{
    // Called from TakeRequests on the main thread, between its looks at the wait, and from the
    // destructor.
    std::lock_guard<std::mutex> guard(RetiredLock);
    Retired.clear();
    HaveRetired.store(false);
}

// Builds a wait spec from the command id and its texts and publishes it. False, with nothing
// armed, when a text does not fit or the id is unknown.
bool SCRIPT::SetWait(int id, int count, char const* const* texts, int type, int withSequences)
{
    auto spec = std::make_unique<WAITSPEC>();
    spec->Id = id;
    auto add = [&](std::string const& text) {
        spec->Texts.push_back(text);
        spec->Longest = std::max(spec->Longest, text.size());
    };
    switch (id) {
    case scriptid::WAITLINE:
        spec->Kind = WAIT_LINE;
        break;
    case scriptid::WAITIDLE: {
        spec->Kind = WAIT_IDLE;
        // The first text is seconds, read by atof; the milliseconds are clamped to 0 through 2e9.
        // Example: "1.5" gives 1500, "-3" gives 0.
        double const seconds = count > 0 && texts[0] ? atof(texts[0]) : 0.0;
        spec->IdleMs = static_cast<int>(std::clamp(seconds * 1000.0, 0.0, 2e9));
        break;
    }
    case scriptid::WAITMUX: {
        spec->Kind = WAIT_MUX;
        std::vector<std::string> list;
        // Example: "OK|ERROR|" gives "OK", "ERROR" and an empty text, which ends the list below.
        if (count == 1 && texts[0]) {
            // One argument: "|" separates the alternatives.
            std::string const one = texts[0];
            size_t from = 0;
            for (;;) {
                size_t const bar = one.find('|', from);
                list.push_back(one.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
                if (bar == std::string::npos)
                    break;
                from = bar + 1;
            }
        } else {
            for (int i = 0; i < count; ++i)
                list.push_back(texts[i] ? texts[i] : "");
        }
        // Counts the bytes the texts would take packed, each with its NUL plus one closing NUL,
        // against WAITSTRLEN. Example: "OK" and "ERROR" take 1 + 3 + 6 = 10.
        size_t used = 1; // the closing empty text
        for (std::string const& given : list) {
            // An empty text ends the list.
            if (given.empty())
                break;
            // The length is checked before expansion; a text whose expansion comes out empty also
            // ends the list.
            if (given.size() >= MUXTEXTSIZE) {
                LOGIT("SCRIPT::SetWait a waitmux text of %zu bytes does not fit\n", given.size());
                return false;
            }
            std::string const text = Expanded(Session, given, MUXTEXTSIZE);
            if (text.empty())
                break;
            used += text.size() + 1;
            if (used > WAITSTRLEN) {
                LOGIT("SCRIPT::SetWait the waitmux texts do not fit\n");
                return false;
            }
            add(text);
        }
        break;
    }
    case scriptid::WAIT: {
        spec->Kind = WAIT_STRING;
        // With no text the wait is for a carriage return.
        std::string given = count > 0 && texts[0] ? texts[0] : "\r";
        if (given.size() >= WAITSTRLEN) {
            LOGIT("SCRIPT::SetWait a wait text of %zu bytes does not fit\n", given.size());
            return false;
        }
        add(Expanded(Session, given, WAITSTRLEN));
        break;
    }
    default:
        AssertMsg(0, "FALSE", __FILE__, __LINE__, ("SetWait idd= " + std::to_string(id)).c_str());
        return false;
    }
    // The type bits and the sequence flag are added to the kind the switch chose.
    spec->Kind |= type;
    if (withSequences)
        spec->Kind |= WAIT_SEQUENCES;
    // EndsWith[byte] has bit i set for each text i ending in that byte; Ends is a 256-bit set in
    // four 64-bit words, word byte >> 6 and bit byte & 63. Example: 'K' (75) sets bit 11 of word
    // 1.
    for (size_t i = 0; i < spec->Texts.size(); ++i) {
        std::string const& t = spec->Texts[i];
        if (!t.empty()) {
            unsigned char const end = static_cast<unsigned char>(t.back());
            spec->EndsWith[end] |= 1u << i;
            spec->Ends[end >> 6] |= uint64_t{1} << (end & 63);
        }
    }
    if ((spec->Kind & WAIT_LINE) != 0) {
        // A line wait has to see CR and LF, both below 64, so in word 0.
        spec->Ends[0] |= uint64_t{1} << kCR | uint64_t{1} << kLF;
    }
    // Bit 0 for every byte sends each character to Matches, which accepts the empty text.
    if ((spec->Kind & WAIT_STRING) != 0 && spec->Texts[0].empty()) {
        // An empty text (`wait` given an empty argument, as the command
        // form without text gives it) is met by the next character.
        spec->EndsWith.fill(1u);
        spec->Ends.fill(~uint64_t{0});
    }
    bool const idle = (spec->Kind & WAIT_IDLE) != 0;
    int const idleMs = spec->IdleMs;
    // The main thread empties the current line before it looks at the new wait; Fired is cleared
    // before the spec is published, so the new wait can fire on the first character it sees.
    ClearLineRequest.store(true);
    Fired.store(false);
    Publish(std::move(spec));
    if (idle)
        Session.ScriptIdleTimer(true, idleMs);
    return true;
}

void SCRIPT::ClearWait()
{
    // Whether the wait was an idle wait is read before it is unpublished, because afterwards Armed
    // no longer holds it.
    bool const idle = IdleWaitArmed();
    Publish(nullptr);
    if (idle)
        Session.ScriptIdleTimer(false, 0);
}

bool SCRIPT::IdleWaitArmed() const
{
    WAITSPEC const* w = LoadWait();
    return w && (w->Kind & WAIT_IDLE);
}

// ---------------------------------------------------------------------------
// Received characters (main thread)

void SCRIPT::TakeRequests()
{
    // The main thread takes the requests the script thread set. The relaxed load skips the
    // exchange in the common case where nothing is asked, and the exchange takes each request
    // once.
    if (HaveRetired.load(std::memory_order_relaxed))
        FreeRetired();
    if (ClearLineRequest.load(std::memory_order_relaxed) && ClearLineRequest.exchange(false))
        LineClear();
    if (ClearRememberRequest.load(std::memory_order_relaxed) && ClearRememberRequest.exchange(false)) {
        RememberLen = 0;
        RememberCount = 0;
    }
    if (ClearResponsesRequest.load(std::memory_order_relaxed) && ClearResponsesRequest.exchange(false)) {
        for (RESPONSE& r : Responses)
            r = RESPONSE{};
        RebuildResponseEnds();
    }
}

// The line lives at LineBuf[LineStart, LineStart + LineLen) and keeps at most LINESIZE - 1
// characters: a full line drops its oldest by moving the start, and a line that reaches the
// buffer's end is moved to the front.
void SCRIPT::LineAppend(char c)
{
    if (LineLen >= LINESIZE - 1) {
        // Full: the oldest character goes.
        ++LineStart;
        --LineLen;
    }
    if (LineStart + LineLen >= static_cast<int>(LineBuf.size())) {
        memmove(LineBuf.data(), LineBuf.data() + LineStart, static_cast<size_t>(LineLen));
        LineStart = 0;
    }
    LineBuf[static_cast<size_t>(LineStart + LineLen)] = c;
    ++LineLen;
}

void SCRIPT::RememberChar(char c)
{
    // RememberCount counts every character since the last clear, even those moved out of the
    // buffer.
    if (RememberLen >= Remember.size()) {
        // Keep the last WAITSTRLEN characters: more than any text can need.
        memmove(Remember.data(), Remember.data() + RememberLen - WAITSTRLEN, WAITSTRLEN);
        RememberLen = WAITSTRLEN;
    }
    Remember[RememberLen++] = c;
    ++RememberCount;
}

bool SCRIPT::Matches(std::string const& text) const
{
    size_t const n = text.size();
    if (n == 0)
        return true; // every received text ends with the empty one
    // A text longer than what is remembered cannot match.
    if (RememberCount < n || RememberLen < n)
        return false;
    return memcmp(Remember.data() + RememberLen - n, text.data(), n) == 0;
}

// Main thread, one received character: updates the line and the remembered text and answers 0, or
// 1 for a met string or line wait, or the 1-based index of the first mux text met. Characters in
// sequences count only for a wait that asks for them.
int SCRIPT::WatchWait(int c, bool inSequence)
{
    TakeRequests();
    WAITSPEC const* w = LoadWait();
    if (inSequence && !(w && (w->Kind & WAIT_SEQUENCES)))
        return 0;
    char const ch = static_cast<char>(c);
    bool appended = false;
    if (c != kCR && c != kLF) {
        // A backspace removes the last character of the current line, not of the remembered text.
        if (c == kBS) {
            if (LineLen > 0)
                --LineLen;
        } else {
            LineAppend(ch);
            appended = true;
        }
    }
    // A response answers when its trigger's last character arrives: a line
    // end, or a backspace that uncovers the trigger again, sends no second
    // reply for the same text.
    if (appended && ResponsesInUse.load(std::memory_order_relaxed) > 0 && Kind() != KIND_NONE)
        WatchResponse();
    RememberChar(ch);
    int found = 0;
    // With no script, no wait, or a wait already met, a line end still empties the line.
    if (Kind() == KIND_NONE || !w || Fired.load(std::memory_order_relaxed)) {
        if (c == kCR || c == kLF)
            LineClear();
        return 0;
    }
    switch (w->Kind & (WAIT_STRING | WAIT_LINE | WAIT_MUX | WAIT_IDLE)) {
    case WAIT_STRING:
        // EndsWith is a quick filter: only a text ending in this byte is compared.
        if (w->EndsWith[static_cast<unsigned char>(ch)] && Matches(w->Texts[0]))
            found = 1;
        break;
    case WAIT_LINE:
        // Only a line end on a non-empty line: for "\r\n" the CR fires and empties the line, so
        // the LF finds it empty.
        if ((c == kCR || c == kLF) && LineLen > 0)
            found = 1;
        break;
    case WAIT_MUX: {
        // Bits are tried lowest first, so the earliest matching text in the list wins. Example:
        // with "OK" and "K", receiving "OK" gives 1.
        uint32_t mask = w->EndsWith[static_cast<unsigned char>(ch)];
        while (mask) {
            int const i = __builtin_ctz(mask);
            mask &= mask - 1;
            if (Matches(w->Texts[static_cast<size_t>(i)])) {
                found = i + 1;
                break;
            }
        }
        break;
    }
    case WAIT_IDLE:
        // An idle wait only records when the last character came; WaitIdleTimerPost measures the
        // quiet from it.
        LastCharMs = Session.NowMs();
        break;
    default:
        break;
    }
    // Fired stops any later match until a new wait is armed; the line is saved before a line end
    // empties it, so a line wait's LastLine is the line without its CR or LF.
    if (found) {
        Fired.store(true);
        std::lock_guard<std::mutex> guard(LastLineLock);
        LastLine.assign(LineText(), static_cast<size_t>(LineLen));
    }
    if (c == kCR || c == kLF)
        LineClear();
    return found;
}

// ORs into stops the bytes that the main thread must hand one at a time through WatchWait: the
// last bytes of the response triggers and the ends of a wait not met yet. With no script it adds
// nothing.
void SCRIPT::RunStops(uint64_t stops[4])
{
    TakeRequests();
    if (Kind() == KIND_NONE)
        return;
    if (ResponsesInUse.load(std::memory_order_relaxed) > 0) {
        for (size_t i = 0; i < 4; ++i)
            stops[i] |= ResponseStops[i];
    }
    WAITSPEC const* w = LoadWait();
    if (w && !Fired.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < 4; ++i)
            stops[i] |= w->Ends[i];
    }
}

// Takes n characters at once: what fits goes into the receive buffer and the rest of it is
// dropped; the line and the remembered text are updated without matching waits or responses.
void SCRIPT::TakeRun(unsigned char const* text, int n)
{
    if (n <= 0)
        return;
    if (ReceiveOn) {
        ReceiveBufLock(true);
        size_t const room = ReceiveBuf.size() - std::min(ReceiveFill, ReceiveBuf.size());
        size_t const take = std::min(static_cast<size_t>(n), room);
        if (take > 0)
            memcpy(ReceiveBuf.data() + ReceiveFill, text, take);
        ReceiveFill += take;
        ReceiveBufLock(false);
    }
    // The current line keeps its last LINESIZE - 1 characters; a line end
    // empties it (after the last one, the rest of the run is the line).
    char const* chars = reinterpret_cast<char const*>(text);
    int lineFrom = 0;
    // The last CR is sought first, then the last LF after it, so lineFrom lands past whichever
    // line end is last. Example: "ab\r\ncd" gives 4, and the line is "cd".
    for (char const end : {static_cast<char>(kCR), static_cast<char>(kLF)}) {
        if (void const* at = memrchr(chars + lineFrom, end, static_cast<size_t>(n - lineFrom)))
            lineFrom = static_cast<int>(static_cast<char const*>(at) - chars) + 1;
    }
    if (lineFrom > 0)
        LineClear();
    // Up to LINESIZE - 1 characters come from the run's end, and as many of the old line as still
    // fit stay. Example: LINESIZE 4096, LineLen 4000 and take 200 leave old 3895.
    int const take = std::min(n - lineFrom, LINESIZE - 1);
    int const old = std::min(LineLen, LINESIZE - 1 - take);
    int const from = LineStart + LineLen - old;
    if (from + old + take > static_cast<int>(LineBuf.size())) {
        memmove(LineBuf.data(), LineBuf.data() + from, static_cast<size_t>(old));
        LineStart = 0;
    } else {
        LineStart = from;
    }
    memcpy(LineBuf.data() + LineStart + old, chars + n - take, static_cast<size_t>(take));
    LineLen = old + take;
    // The remembered text keeps at least its last WAITSTRLEN characters.
    size_t const count = static_cast<size_t>(n);
    size_t const window = WAITSTRLEN;
    size_t const kept = std::min(count, window);
    // When the run's tail does not fit, only up to WAITSTRLEN - kept of the old characters are
    // moved to the front, so old plus new never exceed WAITSTRLEN there.
    if (RememberLen + kept > Remember.size()) {
        size_t const keepOld = std::min(RememberLen, window - kept);
        memmove(Remember.data(), Remember.data() + RememberLen - keepOld, keepOld);
        RememberLen = keepOld;
    }
    memcpy(Remember.data() + RememberLen, chars + n - kept, kept);
    RememberLen += kept;
    RememberCount += count;
    WAITSPEC const* w = LoadWait();
    // Only a pure idle wait not yet met takes the time of the run as its last character.
    if (Kind() != KIND_NONE && w && !Fired.load(std::memory_order_relaxed) &&
        (w->Kind & (WAIT_STRING | WAIT_LINE | WAIT_MUX | WAIT_IDLE)) == WAIT_IDLE)
        LastCharMs = Session.NowMs();
}

void SCRIPT::WaitFound(int value)
{
    LOGIT("SCRIPT::WaitFound %d\n", value);
    FoundValue.store(value);
    // The hold starts, resetting AckEvent, before the script thread can wake, so an
    // acknowledgement that the woken script sends is never reset away.
    HoldForAck();
    WaitFoundEvent.Post();
}

// The idle timer went off: with no idle wait, or one already met, the timer is just stopped.
void SCRIPT::WaitIdleTimerPost()
{
    WAITSPEC const* w = LoadWait();
    if (!w || !(w->Kind & WAIT_IDLE) || Fired.load()) {
        Session.ScriptIdleTimer(false, 0);
        return;
    }
    long long const quiet = Session.NowMs() - LastCharMs;
    // Example: IdleMs 2000 with the last character 1500 ms ago starts the timer again for 500 ms.
    // With LastCharMs 0 the wait is met at once.
    if (LastCharMs != 0 && quiet < w->IdleMs) {
        // A character came meanwhile: the timer runs on for the rest.
        Session.ScriptIdleTimer(true, static_cast<int>(w->IdleMs - quiet));
        return;
    }
    Session.ScriptIdleTimer(false, 0);
    Fired.store(true);
    WaitFound(0);
}

std::string SCRIPT::QueryLastLine()
{
    std::lock_guard<std::mutex> guard(LastLineLock);
    return LastLine;
}

void SCRIPT::SetLastLine(char const* text)
{
    std::string const t = text ? text : "";
    // A null text becomes empty; anything past LINESIZE - 1 characters is cut.
    ASSERTMSG(t.size() < LINESIZE - 1, "strlen(text)<4095");
    std::lock_guard<std::mutex> guard(LastLineLock);
    LastLine = t.substr(0, LINESIZE - 1);
}

// ---------------------------------------------------------------------------
// Automatic responses (main thread)

void SCRIPT::ClearResponses()
{
    // ResponsesInUse drops to 0 at once, so WatchWait and RunStops skip responses before the main
    // thread empties the table.
    ClearResponsesRequest.store(true);
    ResponsesInUse.store(0);
}

int SCRIPT::ResponseCount()
{
    // Pending requests are taken first, so a clear just asked for counts as done.
    TakeRequests();
    int n = 0;
    for (RESPONSE const& r : Responses)
        n += r.TriggerLen > 0 ? 1 : 0;
    return n;
}

// As for waits, ResponseEnds[byte] has bit i for each trigger ending in that byte, and
// ResponseStops is the 256-bit set of those bytes.
void SCRIPT::RebuildResponseEnds()
{
    ResponseEnds.fill(0);
    ResponseStops.fill(0);
    int used = 0;
    for (size_t i = 0; i < Responses.size(); ++i) {
        RESPONSE const& r = Responses[i];
        if (r.TriggerLen <= 0)
            continue;
        ++used;
        unsigned char const end = static_cast<unsigned char>(r.Trigger.back());
        ResponseEnds[end] |= 1u << i;
        ResponseStops[end >> 6] |= uint64_t{1} << (end & 63);
    }
    ResponsesInUse.store(used);
}

// An empty trigger empties the table. Any response stored under the same trigger as given is
// removed first; an empty reply only removes and reports IDS_RESPONSE_ERROR2 when nothing was
// removed; a full table reports IDS_RESPONSE_ERROR.
void SCRIPT::StoreResponse(char const* trigger, char const* reply)
{
    TakeRequests();
    std::string const given = trigger ? trigger : "";
    std::string const answer = reply ? reply : "";
    LOGIT("SCRIPT::StoreResponse '%s'\n", given.c_str());
    if (given.empty()) {
        for (RESPONSE& r : Responses)
            r = RESPONSE{};
        RebuildResponseEnds();
        return;
    }
    bool removed = false;
    for (RESPONSE& r : Responses) {
        if (r.TriggerLen > 0 && r.Given == given) {
            r = RESPONSE{};
            removed = true;
        }
    }
    if (!answer.empty()) {
        auto slot = std::find_if(Responses.begin(), Responses.end(), [](RESPONSE const& r) { return r.TriggerLen == 0; });
        if (slot == Responses.end()) {
            ScriptErr(scriptsession::Text("IDS_RESPONSE_ERROR").Buf());
        } else {
            bool const raw = RawResponses.load();
            // Raw texts are only cut to RESPONSESIZE - 1; others are expanded. Given keeps the
            // text as the script wrote it, for later removal, and a trigger that expands to
            // nothing is not stored.
            std::string const t = raw ? given.substr(0, RESPONSESIZE - 1) : Expanded(Session, given, RESPONSESIZE);
            std::string const a = raw ? answer.substr(0, RESPONSESIZE - 1) : Expanded(Session, answer, RESPONSESIZE);
            if (!t.empty()) {
                slot->Given = given;
                slot->Trigger = t;
                slot->TriggerLen = static_cast<int>(t.size());
                slot->Reply = a;
            }
        }
    } else if (!removed) {
        ScriptErr(scriptsession::Text("IDS_RESPONSE_ERROR2").Buf());
    }
    RebuildResponseEnds();
}

void SCRIPT::WatchResponse()
{
    // Only the line is compared, so a trigger that spans a line end never fires; each trigger
    // ending the line sends its reply, and one character can fire several.
    if (LineLen <= 0)
        return;
    unsigned char const last = static_cast<unsigned char>(LineText()[LineLen - 1]);
    uint32_t mask = ResponseEnds[last];
    while (mask) {
        int const i = __builtin_ctz(mask);
        mask &= mask - 1;
        RESPONSE const& r = Responses[static_cast<size_t>(i)];
        if (r.TriggerLen <= 0 || r.TriggerLen > LineLen)
            continue;
        if (memcmp(LineText() + LineLen - r.TriggerLen, r.Trigger.data(), static_cast<size_t>(r.TriggerLen)) == 0) {
            LOGIT("SCRIPT::WatchResponse slot %d fires\n", i);
            Session.CommLayer.WriteData(r.Reply.c_str(), static_cast<long>(r.Reply.size()));
        }
    }
}

// ---------------------------------------------------------------------------
// The receive buffer

void SCRIPT::ReceiveBufLock(bool take)
{
    if (take)
        ReceiveLock.Obtain(-1);
    else
        ReceiveLock.Release();
}

// One character into the receive buffer while it is on: sequence characters only when WaitForSeq
// is set, NUL only for a REXX script; characters past the buffer's end are dropped.
void SCRIPT::Received(int c, bool inSequence)
{
    if (!ReceiveOn)
        return;
    if (inSequence && !WaitForSeq.load(std::memory_order_relaxed))
        return;
    if (c == 0 && Kind() != KIND_REXX)
        return;
    ReceiveBufLock(true);
    if (ReceiveFill < ReceiveBuf.size())
        ReceiveBuf[ReceiveFill++] = static_cast<char>(c);
    ReceiveBufLock(false);
}

// ---------------------------------------------------------------------------
// The key request (main thread)

int SCRIPT::ProcessKey(KEYBOARDEVENT const& event)
{
    // Answers 0, leaving the key to others, unless a key request is pending; keycodes 16, 17 and
    // 18 are passed by without ending it.
    if (!KeyRequest.load())
        return 0;
    if (event.Keycode == 16 || event.Keycode == 17 || event.Keycode == 18)
        return 0;
    char text[64];
    // The text is two hex fields from Flags bits 9 to 16 and the character, then 0 or 1 for the
    // Flags bits 0x10, 0x20 and 0x40.
    snprintf(text, sizeof text, "%02X|%02X|%d|%d|%d", (event.Flags >> 9) & 0xFF, event.Char & 0xFF,
             (event.Flags & 0x10) ? 1 : 0, (event.Flags & 0x20) ? 1 : 0, (event.Flags & 0x40) ? 1 : 0);
    {
        std::lock_guard<std::mutex> guard(KeyLock);
        KeyText = text;
    }
    // KeyText is stored and the request cleared before KeyEvent is posted, so the waiting thread
    // finds the text when it wakes.
    KeyRequest.store(false);
    KeyEvent.Post();
    LOGIT("SCRIPT::ProcessKey took %s\n", text);
    return 1;
}
