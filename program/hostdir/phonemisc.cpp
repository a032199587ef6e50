// Auto-login (compiling, watching), learned logins, host entries from
// connection data, and the search of the window.
#include "program/hostdir/phonemisc.h"

#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonetext.h"
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/wstring.h"

#include "platform/events/timers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <emmintrin.h>
#include <cstdint>

namespace {

constexpr char const* kIemsiRequest = "**EMSI_IRQ8E08";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A value put into a send text: its carets doubled, so that the control
// notation of the text leaves it as it is.
std::string Literal(char const* value, size_t max)
{
    std::string out;
    for (size_t i = 0; i < max && value[i]; ++i) {
        out.push_back(value[i]);
        if (value[i] == '^')
            out.push_back('^');
    }
    return out;
}

void ReplaceAll(std::string& text, std::string const& from, std::string const& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

std::string NarrowName(wchar_t const* name, size_t max)
{
    std::string out;
    for (size_t i = 0; i < max && name[i]; ++i)
        out.push_back(name[i] < 256 ? static_cast<char>(name[i]) : '?');
    return out;
}

// The control notation that ends a learned send text ("^M", a CR).
size_t TrailingNotation(std::string const& text)
{
    size_t end = text.size();
    for (;;) {
        if (end >= 2 && text[end - 2] == '^' && (text[end - 1] == 'M' || text[end - 1] == 'J' ||
                                                 text[end - 1] == 'm' || text[end - 1] == 'j'))
            end -= 2;
        else if (end >= 1 && (text[end - 1] == '\r' || text[end - 1] == '\n'))
            end -= 1;
        else
            break;
    }
    return end;
}

bool ContainsNoCase(std::string const& text, char const* word)
{
    std::string lower = text;
    strlwr(lower.data());
    return lower.find(word) != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------------------
// Compiling

int PHONEBOOK::WaitSendToAutoLogin(_PHONEBOOK_300 const& entry, SESSION&, char* out, char** items, int maxItems)
{
    return CompileWaitSend(entry, out, items, maxItems);
}

int PHONEBOOK::CompileWaitSend(_PHONEBOOK_300 const& entry, char* out, char** items, int maxItems)
{
    if (!out || !items || maxItems < 1)
        return 0;
    out[0] = 0;
    items[0] = nullptr;
    char const* text = entry.waitsend;
    size_t const length = strnlen(text, sizeof entry.waitsend);
    std::string list;
    bool itemStart = true;
    char lastKey = 'W';
    int counter = 0;
    for (size_t i = 0; i < length; ++i) {
        char const c = text[i];
        if (c == '\r')
            continue;
        if (c == '\n' || c == '|') {
            list += '|';
            itemStart = true;
            continue;
        }
        if (itemStart && IsBlank(c))
            continue;
        if (lastKey == 'W' && c == '^' && i + 1 < length) {
            char const k = text[++i];
            if (k == '^') {
                list += '^';
            } else {
                // The control character of the pair; a pair that would give
                // NUL would end the text and is dropped.
                char const ctrl = static_cast<char>(k & 31);
                if (ctrl)
                    list += ctrl;
            }
            continue;
        }
        list += c;
        if (!itemStart)
            continue;
        if (strnicmp(text + i, "wait=", 5) == 0 || strnicmp(text + i, "send=", 5) == 0)
            i += 3;
        char const key = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if ((key == 'W' || key == 'S') && i + 1 < length && text[i + 1] == '=') {
            list.back() = key;
            if (key == 'W')
                ++counter;
            list += std::to_string(counter);
        }
        lastKey = key;
        itemStart = false;
    }
    size_t const b = list.find_first_not_of('|');
    size_t const e = list.find_last_not_of('|');
    list = b == std::string::npos ? std::string() : list.substr(b, e - b + 1);
    // The items are split before the user name and the password go into
    // the send texts: a "|" in a password is a character of it, never the
    // end of an item (which would send half the password and make the rest
    // an item of its own). They go in as they are: their carets are doubled
    // so that the control notation does not turn "^M" in a password into a
    // line end. An empty one leaves nothing.
    std::vector<std::string> parts;
    if (!list.empty()) {
        for (size_t from = 0;;) {
            size_t const bar = list.find('|', from);
            parts.push_back(list.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
    }
    explicit_bzero(list.data(), list.size());
    std::string const user = Literal(entry.username, sizeof entry.username);
    std::string password = Literal(entry.password, sizeof entry.password);
    size_t total = 0;
    for (std::string& part : parts) {
        ReplaceAll(part, "^%", user);
        ReplaceAll(part, "^&", password);
        total += part.size() + 1;
    }
    explicit_bzero(password.data(), password.size());
    auto wipe = [&parts] {
        for (std::string& part : parts)
            explicit_bzero(part.data(), part.size());
    };
    if (total > static_cast<size_t>(PHONEAUTOLOGIN::BUFSIZE)) {
        // A list that does not fit is not cut (a cut could send half a
        // password): the entry does not log in by itself.
        LOGIT("PHONEBOOK::WaitSendToAutoLogin: the list of %zu bytes does not fit, no automatic login\n", total);
        wipe();
        return 0;
    }
    int n = 0;
    char* at = out;
    for (std::string const& part : parts) {
        if (n >= maxItems)
            break;
        memcpy(at, part.data(), part.size());
        at[part.size()] = 0;
        items[n++] = at;
        at += part.size() + 1;
    }
    wipe();
    if (n < maxItems)
        items[n] = nullptr;
    return n;
}

PHONEBOOK::WAITSENDCHECK PHONEBOOK::CheckWaitSend(char const* text, size_t max, std::string* item)
{
    // The items as the compiler above splits them: at line ends and "|",
    // blanks at an item's start passed over, empty items left out.
    size_t const length = text ? strnlen(text, max) : 0;
    bool waited = false;
    for (size_t from = 0; from < length;) {
        size_t end = from;
        while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != '|')
            ++end;
        size_t start = from;
        while (start < end && IsBlank(text[start]))
            ++start;
        from = end + 1;
        if (start == end)
            continue;
        std::string const got(text + start, end - start);
        size_t keyEnd = 0;
        if (strnicmp(got.c_str(), "wait=", 5) == 0 || strnicmp(got.c_str(), "send=", 5) == 0)
            keyEnd = 5;
        else if (got.size() >= 2 && got[1] == '=' && strchr("WwSs", got[0]))
            keyEnd = 2;
        bool const wait = keyEnd && (got[0] == 'W' || got[0] == 'w');
        WAITSENDCHECK fault = WAITSEND_OK;
        if (!keyEnd || (wait && keyEnd == got.size()))
            fault = WAITSEND_NOKEY;
        else if (!wait && !waited)
            fault = WAITSEND_SENDFIRST;
        if (fault != WAITSEND_OK) {
            if (item)
                *item = got;
            return fault;
        }
        waited = waited || wait;
    }
    if (item)
        item->clear();
    return WAITSEND_OK;
}

// ---------------------------------------------------------------------------
// Watching

PHONEAUTOLOGIN::PHONEAUTOLOGIN() = default;

PHONEAUTOLOGIN::~PHONEAUTOLOGIN()
{
    CancelTimer();
    explicit_bzero(Buffer, sizeof Buffer);
    explicit_bzero(&Entry, sizeof Entry);
    for (std::string& reply : Pending)
        explicit_bzero(reply.data(), reply.size());
}

void PHONEAUTOLOGIN::CancelTimer()
{
    if (Timer) {
        plat::RemoveLoopTimer(Timer);
        Timer = nullptr;
    }
}

int PHONEAUTOLOGIN::Arm(SESSION& session, _PHONEBOOK_300 const& entry)
{
    Watch(session, -1);
    Entry = entry;
    Count = PHONEBOOK::WaitSendToAutoLogin(entry, session, Buffer, ItemList, MAXITEMS);
    Step = Count > 0 ? 1 : 0;
    LOGIT("PHONEAUTOLOGIN::Arm %d items\n", Count);
    return Count;
}

int PHONEAUTOLOGIN::Watch(SESSION& session, int ch)
{
    if (ch == -1) {
        Recent = REMEMBERBUFFER(1024, 256);
        Step = 0;
        CancelTimer();
        for (std::string& reply : Pending)
            explicit_bzero(reply.data(), reply.size());
        Pending.clear();
        return 0;
    }
    // A NUL (line padding) would end the recent text: it is not kept.
    if (ch > 0)
        Recent.AddValue(ch > 255 ? '?' : ch);
    if (InWatch)
        return 0;
    // Nothing to compare (no login step armed, no IEMSI wanted): the recent
    // text is not copied out for each character.
    if (Step < 1 && !(Entry.iemsiwanted && ch >= 0))
        return 0;
    InWatch = true;
    std::string const recent = Recent.Text();
    size_t const iemsi = strlen(kIemsiRequest);
    if (Entry.iemsiwanted && ch >= 0 && recent.size() > iemsi - 1 &&
        recent.compare(recent.size() - iemsi, iemsi, kIemsiRequest) == 0) {
        LOGIT("PHONEAUTOLOGIN::Watch IEMSI request\n");
        session.PostEvent(8817, 0, nullptr);
    }
    if (Step >= 1) {
        char wait[16], send[16];
        snprintf(wait, sizeof wait, "W%d=", Step);
        snprintf(send, sizeof send, "S%d=", Step);
        size_t const prefix = strlen(wait);
        char const* waitItem = nullptr;
        for (int i = 0; i < Count && !waitItem; ++i)
            if (strncmp(ItemList[i], wait, prefix) == 0)
                waitItem = ItemList[i];
        if (waitItem) {
            std::string const text = waitItem + prefix;
            if (!text.empty() && recent.size() >= text.size() &&
                recent.compare(recent.size() - text.size(), text.size(), text) == 0) {
                char const* sendItem = nullptr;
                for (int i = 0; i < Count && !sendItem; ++i)
                    if (strncmp(ItemList[i], send, prefix) == 0)
                        sendItem = ItemList[i];
                if (sendItem) {
                    LOGIT("PHONEAUTOLOGIN::Watch step %d found\n", Step);
                    ++Step;
                    Pending.emplace_back(sendItem + prefix);
                    Schedule(session);
                }
            }
        } else if (Pending.empty()) {
            // No wait item follows: the login is done; the entry's login
            // script runs with its parameter (or the entry's name).
            Step = 0;
            if (Entry.script[0]) {
                char command[2048];
                std::string const parm =
                    Entry.scriptparm[0] ? std::string(Entry.scriptparm) : NarrowName(Entry.name, 65);
                snprintf(command, sizeof command, "%s %s", Entry.script, parm.c_str());
                LOGIT("PHONEAUTOLOGIN::Watch starts the login script %s\n", Entry.script);
                session.SendEvent(8125, 0, command);
            }
        }
    }
    InWatch = false;
    return 0;
}

namespace {

// Whether any of the n characters at p is a NUL (nul) or negative (not
// nul); four at a time.
bool AnyOf(wchar_t const* p, int n, bool nul)
{
    static_assert(sizeof(wchar_t) == 4);
    __m128i const zero = _mm_setzero_si128();
    __m128i acc = zero;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + j));
        acc = _mm_or_si128(acc, nul ? _mm_cmpeq_epi32(v, zero) : v);
    }
    bool any = (_mm_movemask_ps(_mm_castsi128_ps(acc)) & 0xF) != 0;
    for (; j < n; ++j)
        any |= nul ? p[j] == 0 : p[j] < 0;
    return any;
}

} // namespace

void PHONEAUTOLOGIN::WatchRun(SESSION& session, wchar_t const* chars, int n)
{
    for (int i = 0; i < n;) {
        if ((!InWatch && (Step >= 1 || Entry.iemsiwanted)) || chars[i] < 0) {
            Watch(session, static_cast<int>(chars[i++]));
            continue;
        }
        // Only kept (as Watch keeps them): nothing here changes the step,
        // and of a long piece only what the history keeps is looked at.
        // (A negative character, which resets, goes one at a time: looked
        // for without an early exit, which lets the look take many at once.)
        int end = n;
        if (AnyOf(chars + i, n - i, false))
            end = static_cast<int>(std::find_if(chars + i, chars + n, [](wchar_t ch) { return ch < 0; }) - chars);
        char kept[4096];
        int const most = std::min(Recent.Keeps(), static_cast<int>(sizeof kept));
        int k = 0;
        int from = end;
        // Without a NUL (the common case) the last characters are taken
        // forward in one go, and every one before them counts.
        bool const nul = AnyOf(chars + i, end - i, true);
        if (!nul) {
            int const tail = std::max(i, end - most);
            k = end - tail;
            char* const to = kept + sizeof kept - static_cast<size_t>(k);
            for (int j = 0; j < k; ++j) {
                wchar_t const ch = chars[tail + j];
                to[j] = static_cast<char>(ch > 255 ? '?' : ch);
            }
            from = tail;
        }
        while (from > i && k < most) {
            wchar_t const ch = chars[--from];
            if (ch != 0)
                kept[sizeof kept - 1 - static_cast<size_t>(k++)] = static_cast<char>(ch > 255 ? '?' : ch);
        }
        int unseen = nul ? 0 : from - i;
        for (int j = i; nul && j < from; ++j)
            unseen += chars[j] != 0 ? 1 : 0;
        Recent.AddValues(kept + sizeof kept - static_cast<size_t>(k), k, unseen);
        i = end;
    }
}

void PHONEAUTOLOGIN::Schedule(SESSION& session)
{
    if (Timer || Pending.empty())
        return;
    SESSION* s = &session;
    Timer = plat::InstallLoopTimer(REPLYDELAYMS, 0, [this, s](plat::LoopTimerRef) {
        Timer = nullptr;
        SendNext(*s);
    });
    if (!Timer) {
        // Not on the main thread's loop: the reply goes at once.
        SendNext(session);
    }
}

void PHONEAUTOLOGIN::SendNext(SESSION& session)
{
    if (Pending.empty())
        return;
    std::string reply = std::move(Pending.front());
    Pending.pop_front();
    char text[257];
    OPTSBASE::CopyText(text, sizeof text, reply.c_str());
    explicit_bzero(reply.data(), reply.size());
    int n = session.MakeCtrl(text, 256);
    n = std::clamp(n, 0, 256);
    std::wstring keys;
    for (int i = 0; i < n; ++i)
        keys.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    // A reply holding the entry's password goes out as a secret: the text
    // trace shows "{secret}" and no debug log shows its bytes.
    size_t const plen = strnlen(Entry.password, sizeof Entry.password);
    bool const secret = plen > 0 && memmem(text, static_cast<size_t>(n), Entry.password, plen) != nullptr;
    explicit_bzero(text, sizeof text);
    LOGIT("PHONEAUTOLOGIN::SendNext %d keys\n", n);
    if (secret) {
        SESSION::SECRETSEND scope;
        session.EmuLayer.FeedKeyString(keys.c_str(), static_cast<int>(keys.size()), 0);
    } else {
        session.EmuLayer.FeedKeyString(keys.c_str(), static_cast<int>(keys.size()), 0);
    }
    explicit_bzero(keys.data(), keys.size() * sizeof(wchar_t));
    Schedule(session);
}

// ---------------------------------------------------------------------------
// Learning

void PHONEBOOK::StoreLearnedLogin(char** items, int handle)
{
    LOGIT("PHONEBOOK::StoreLearnedLogin %d\n", handle);
    bool const noPasswords = Owner.Admin().DisableStoredPasswords != 0;
    if (_PHONEBOOK_300* e = PTable.LockItem(handle)) {
        std::string const user(e->username, strnlen(e->username, sizeof e->username));
        std::string const password(e->password, strnlen(e->password, sizeof e->password));
        std::string text;
        bool afterPasswordPrompt = false;
        for (int i = 0; items && items[i]; ++i) {
            std::string item = items[i];
            bool const isSend = strnicmp(item.c_str(), "s=", 2) == 0 || strnicmp(item.c_str(), "send=", 5) == 0;
            bool const isWait = strnicmp(item.c_str(), "w=", 2) == 0 || strnicmp(item.c_str(), "wait=", 5) == 0;
            if (strnicmp(item.c_str(), "w=", 2) == 0)
                item = "Wait=" + item.substr(2);
            else if (strnicmp(item.c_str(), "s=", 2) == 0)
                item = "Send=" + item.substr(2);
            if (isSend) {
                // Only a whole send text is the user name or the password:
                // a user "a" does not turn every "a" of the prompts into
                // its placeholder.
                size_t const eq = item.find('=') + 1;
                std::string value = item.substr(eq);
                size_t const end = TrailingNotation(value);
                std::string const body = value.substr(0, end);
                std::string replaced;
                if (!password.empty() && body == password)
                    replaced = "^&";
                else if (!user.empty() && body == user)
                    replaced = "^%";
                else if (noPasswords && afterPasswordPrompt)
                    // The answer to a password prompt is not stored while
                    // stored passwords are off.
                    replaced = "^&";
                if (!replaced.empty())
                    item = item.substr(0, eq) + replaced + value.substr(end);
                explicit_bzero(value.data(), value.size());
            }
            if (isWait)
                afterPasswordPrompt = ContainsNoCase(item, "pass");
            else if (isSend)
                afterPasswordPrompt = false;
            text += item;
            text += "\r\n";
        }
        if (text.size() > 399)
            text.resize(399);
        OPTSBASE::CopyText(e->waitsend, sizeof e->waitsend, text.c_str());
        explicit_bzero(text.data(), text.size());
        if (!e->learn)
            LOGIT("PHONEBOOK::StoreLearnedLogin: the entry was not learning\n");
        e->learn = 0;
        PTable.UnlockItem(e);
    }
    Save();
}

// ---------------------------------------------------------------------------
// Entries from connection data

bool PHONEBOOK::PhonebookEntryFromData(SESSION& session, _PHONEBOOK_300* out, char const* destination, int deviceId,
                                       char const* deviceOpts, int emuId, char const* emuOpts, int protocol,
                                       char const* profile, int dialType, char const* extra)
{
    if (!out)
        return false;
    memset(out, 0, sizeof *out);
    out->deviceid = deviceId;
    out->emu = emuId;
    auto options = [](char* field, int id, char const* text, SUBSYS& layer) {
        if (!text || !*text || id < 0)
            return;
        std::string value = text[0] == '[' ? std::string(text) : "[" + std::to_string(id) + "]" + text;
        OPTSBASE::CopyText(field, 128, value.c_str());
        layer.MatchParms(id, field, 128, 1, 0);
    };
    options(out->deviceopts, deviceId, deviceOpts, session.CommLayer);
    options(out->emulationopts, emuId, emuOpts, session.EmuLayer);
    std::string const target = destination ? std::string(destination).substr(0, 64) : std::string();
    WSTRING name(target.empty() ? "(None)" : target.c_str(), 1252);
    OPTSBASE::CopyWide(out->name, 65, name.Buf());
    OPTSBASE::CopyText(out->number, sizeof out->number, target.c_str());
    out->handle = PTable.GetUniqueId(nullptr, 0);
    out->protocol = protocol;
    out->dialtype = dialType;
    STRING const standard = OSYS::GetStringFromResource("IDS_DEFAULT");
    if (profile && *profile && stricmp(profile, standard.Buf()) != 0) {
        FILENAME file(profile);
        std::string part = file.JustFile().Buf();
        OPTSBASE::CopyText(out->optfile, 97, part.c_str());
    } else {
        OPTSBASE::CopyText(out->optfile, 97, OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT").Buf());
    }
    switch (deviceId) {
    case 3: case 4: case 5: case 8: case 9: case 10: case 11:
        out->dosimpledial = 1;
        break;
    case 12:
        out->dosimpledial = target.empty() || stricmp(target.c_str(), "localhost") == 0;
        break;
    case 1:
        out->dosimpledial = target.empty();
        break;
    default:
        out->dosimpledial = 0;
        break;
    }
    std::string const parts = extra ? extra : "";
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t const bar = parts.find('|', start);
        fields.push_back(parts.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos || fields.size() == 3)
            break;
        start = bar + 1;
    }
    if (!fields.empty())
        OPTSBASE::CopyText(out->username, 33, fields[0].c_str());
    if (fields.size() > 1)
        OPTSBASE::CopyText(out->password, 96, fields[1].c_str());
    if (fields.size() > 2) {
        std::string auth = fields[2];
        if (!auth.empty() && auth[0] == '*') {
            out->authglobal = 1;
            auth.erase(0, 1);
        }
        OPTSBASE::CopyText(out->authfile, 128, auth.c_str());
    }
    for (std::string& f : fields)
        explicit_bzero(f.data(), f.size());
    return true;
}

// ---------------------------------------------------------------------------
// Search

void PhonebookSearch(_PHONEBOOK_300* const* slots, int count, int section, int folder, wchar_t const* text,
                     PHONESEARCH const& fields, std::vector<int>& handles)
{
    handles.clear();
    if (!slots || !text || !*text || !(fields.Name || fields.Number || fields.Memo))
        return;
    std::wstring wanted;
    for (wchar_t const* p = text; *p; ++p)
        wanted.push_back(PHONEBOOKTABLE::FoldChar(*p));
    std::wstring folded;
    auto contains = [&](wchar_t const* field, size_t max) {
        folded.clear();
        for (size_t k = 0; k < max && field[k]; ++k)
            folded.push_back(PHONEBOOKTABLE::FoldChar(field[k]));
        return folded.find(wanted) != std::wstring::npos;
    };
    wchar_t number[66];
    for (int i = 0; i < count; ++i) {
        _PHONEBOOK_300 const* e = slots[i];
        if (!e || e->section != section || e->folder != folder)
            continue;
        bool found = fields.Name && contains(e->name, 65);
        if (!found && fields.Number) {
            size_t n = 0;
            for (; n < 65 && e->number[n]; ++n)
                number[n] = static_cast<wchar_t>(static_cast<unsigned char>(e->number[n]));
            number[n] = 0;
            found = contains(number, 66);
        }
        if (!found && fields.Memo)
            found = contains(e->memo, 128);
        if (found)
            handles.push_back(e->handle);
    }
}
