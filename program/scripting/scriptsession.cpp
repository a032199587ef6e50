// SCRIPTSESSION: the session's script seams and events (scriptsession.h).
#include "program/scripting/scriptsession.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptdde.h"
#include "program/hostdir/phonebook.h"

#include "program/shell/miscclasses.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "platform/events/queue.h"

#include <cstring>

namespace scriptsession {

STRING Text(char const* id)
{
    static char kTable[] = "Scripts";
    return OSYS::GetStringFromResource(id, kTable);
}

} // namespace scriptsession

SCRIPTSESSION::SCRIPTSESSION(SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds,
                             int options)
    : SESSION(host, settings, parent, bounds, options)
{
    RexxUser = std::make_unique<REXXSCRIPT>(*this, HomeFolder());
    DdeUser = std::make_unique<SCRIPTDDE>(*this);
    auto route = [](SESSION& session, int event, int arg, char const* text) {
        return static_cast<SCRIPTSESSION&>(session).ScriptEvent(event, arg, text);
    };
    SetEventRoute(8125, 8150, route);
    SetEventRoute(8550, 8567, route);
    SetEventRoute(8470, 8471, route);
}

int SCRIPTSESSION::WatchLearn(char direction, wchar_t ch)
{
    Learning.AddData(direction, ch);
    return 0;
}

int SCRIPTSESSION::LearnEvent(int event, int arg)
{
    if (event == 8470) {
        if (Learning.IsActive() && (LearnHandle == 0 || arg == 0)) {
            // Learning again while it runs (a key's or a script's menu
            // event, or dialling an entry that learns its login while a
            // script is being recorded) would throw away what was learned
            // so far: the running learning goes on, for what it was started
            // for. (An entry's learning starts afresh when an entry that
            // learns is dialled: that connection took the place of the one
            // learned so far.)
            LOGIT("SCRIPTSESSION::LearnEvent learning already, for %d: kept\n", LearnHandle);
            return 1;
        }
        Learning.SetActive(1);
        LearnHandle = arg;
        SetStatusbarLed(2, true, 1);
        Host.InfoMsg(scriptsession::Text(arg ? "IDS_PHONEBOOK_LEARN" : "IDS_REXX_LEARN").Buf());
        UpdateToolbarAndMenu(true);
        return 1;
    }
    if (!Learning.IsActive())
        return 0;
    std::string const converted = Learning.Data().StrLen > 0 ? ScriptConvertLearn(Learning.Data()) : std::string();
    Learning.SetActive(0);
    SetStatusbarLed(2, false, 1);
    UpdateToolbarAndMenu(true);
    if (converted.empty())
        return 1;
    // At most 512 items; the last keeps the rest.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < converted.size()) {
        size_t const bar = converted.find('|', at);
        if (parts.size() == 511 || bar == std::string::npos) {
            parts.push_back(converted.substr(at));
            break;
        }
        if (bar > at)
            parts.push_back(converted.substr(at, bar - at));
        at = bar + 1;
    }
    std::vector<char*> items;
    for (std::string& part : parts)
        items.push_back(part.data());
    items.push_back(nullptr);
    PHONEBOOK* book = Host.HostDirectory();
    if (LearnHandle && book) {
        book->StoreLearnedLogin(items.data(), LearnHandle);
        Host.InfoMsg(scriptsession::Text("IDS_PHONEBOOK_LEARN_DONE").Buf());
    } else {
        RexxUser->StoreLearnedScript(items.data());
    }
    LearnHandle = 0;
    return 1;
}

SCRIPTSESSION::~SCRIPTSESSION()
{
    // The thread holds the session while it runs: when this runs it has
    // ended (REXXSCRIPT joins it). A caller waiting for a find is answered
    // (-1).
    DdeUser.reset();
    RexxUser.reset();
}

// ---------------------------------------------------------------------------
// Received data and keys (main thread)

void SCRIPTSESSION::ScriptReceived(int script, int c, bool inSequence)
{
    RoadInSequence = inSequence;
    if (script == 0) {
        if (DdeUser->ConversationActive())
            DdeUser->Received(c, inSequence);
        return;
    }
    if (script == 1)
        RexxUser->Received(c, inSequence);
}

int SCRIPTSESSION::ScriptWatchWait(int script, wchar_t ch)
{
    // A plug-in that feeds characters itself (no road before it) feeds
    // text. The road asks index 0 first, then 1.
    bool const inSequence = RoadInSequence;
    if (script == 0)
        return DdeUser->ConversationActive() ? DdeUser->WatchWait(static_cast<int>(ch), inSequence) : 0;
    if (script != 1)
        return 0;
    RoadInSequence = false;
    return RexxUser->WatchWait(static_cast<int>(ch), inSequence);
}

bool SCRIPTSESSION::TriggerStops(uint64_t stops[4])
{
    // What the road asks one character at a time: the scripts (DDE, then
    // REXX) and the watch.
    if (DdeUser->ConversationActive())
        DdeUser->RunStops(stops);
    RexxUser->RunStops(stops);
    WatchRunStops(stops);
    return true;
}

void SCRIPTSESSION::TriggerRun(uint8_t const* text, int n)
{
    if (DdeUser->ConversationActive())
        DdeUser->TakeRun(text, n);
    RexxUser->TakeRun(text, n);
    RoadInSequence = false;
    WatchRun(text, n);
}

int SCRIPTSESSION::ScriptWaitFound(int script, int index)
{
    if (script == 0)
        DdeUser->WaitFound(index);
    else if (script == 1)
        RexxUser->WaitFound(index);
    return 0;
}

bool SCRIPTSESSION::ReceiveTriggersActive()
{
    // (The scripts first: the session's own look goes over the watch's
    // entries.)
    return RexxUser->WantsCharacters() || DdeUser->WantsCharacters() || SESSION::ReceiveTriggersActive();
}

bool SCRIPTSESSION::ScriptHoldsData(int* remaining)
{
    int rexx = 0, dde = 0;
    bool const a = RexxUser->HoldsData(&rexx);
    bool const b = DdeUser->HoldsData(&dde);
    if (remaining)
        *remaining = std::max(a ? rexx : 0, b ? dde : 0);
    return a || b;
}

int SCRIPTSESSION::ScriptProcessKey(KEYBOARDEVENT const& event)
{
    return RexxUser->ProcessKey(event);
}

bool SCRIPTSESSION::IsScriptRunning()
{
    return RexxUser && RexxUser->IsRunning();
}

bool SCRIPTSESSION::ScriptHoldsQuit()
{
    return RexxUser && RexxUser->IsRunning() && !RexxUser->StopRequested();
}

bool SCRIPTSESSION::ScriptsAvailable()
{
    return RexxUser && RexxUser->Offered();
}

// ---------------------------------------------------------------------------
// Timer 100 and other work for the main thread

void SCRIPTSESSION::ScriptIdleTimer(bool start, int ms)
{
    IdleWant.store(start ? std::max(1, ms) : -1);
    using FUNCTION = MSGWORD (*)(MSGWORD);
    FUNCTION apply = [](MSGWORD p) -> MSGWORD {
        auto* s = reinterpret_cast<SCRIPTSESSION*>(p);
        int const want = s->IdleWant.load();
        if (want < 0)
            s->StopTimer(TIMER_SCRIPTIDLE);
        else
            s->StartTimer(TIMER_SCRIPTIDLE, want);
        return 0;
    };
    if (plat::IsMainThread())
        apply(reinterpret_cast<MSGWORD>(this));
    else
        PostUserMessage(MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(apply), reinterpret_cast<MSGWORD>(this));
}

void SCRIPTSESSION::ScriptIdleTimerFired()
{
    // One timer for both engines: the REXX script's answer stops it only
    // when the other engine waits for no quiet either.
    bool const dde = DdeUser->IdleWaitArmed();
    if (RexxUser->IdleWaitArmed() || !dde)
        RexxUser->WaitIdleTimerPost();
    if (dde)
        DdeUser->WaitIdleTimerPost();
}

void SCRIPTSESSION::SetKeyboardLockedAnyThread(bool on)
{
    using FUNCTION = MSGWORD (*)(MSGWORD);
    FUNCTION lock = [](MSGWORD p) -> MSGWORD {
        reinterpret_cast<SCRIPTSESSION*>(p)->SetKeyboardLocked(true);
        return 0;
    };
    FUNCTION unlock = [](MSGWORD p) -> MSGWORD {
        reinterpret_cast<SCRIPTSESSION*>(p)->SetKeyboardLocked(false);
        return 0;
    };
    if (plat::IsMainThread())
        SetKeyboardLocked(on);
    else
        PostUserMessage(MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(on ? lock : unlock),
                        reinterpret_cast<MSGWORD>(this));
}

int SCRIPTSESSION::OnMainThread(int (*fn)(void*), void* context)
{
    if (plat::IsMainThread())
        return fn(context);
    struct CALL {
        int (*Fn)(void*);
        void* Context;
        int Result = 0;
    } call{fn, context};
    using FUNCTION = MSGWORD (*)(MSGWORD);
    FUNCTION run = [](MSGWORD p) -> MSGWORD {
        auto* c = reinterpret_cast<CALL*>(p);
        c->Result = c->Fn(c->Context);
        return 0;
    };
    SendUserMessage(MSG_CALLFUNCTION, reinterpret_cast<MSGWORD>(run), reinterpret_cast<MSGWORD>(&call));
    return call.Result;
}

// ---------------------------------------------------------------------------
// Event scripts

void SCRIPTSESSION::RunEventScript(char const* args)
{
    LOGIT("SCRIPTSESSION::RunEventScript %s\n", args ? args : "<NULL>");
    if (!Settings.data.RexxEvent[0])
        return;
    struct CALL {
        SCRIPTSESSION* Session;
        char const* Args;
    } call{this, args};
    OnMainThread(
        [](void* p) -> int {
            auto* c = static_cast<CALL*>(p);
            return REXXSCRIPT::PlainRexx(*c->Session, c->Session->Settings.data.RexxEvent, c->Args, nullptr, 0);
        },
        &call);
}

int SCRIPTSESSION::TransferHook(char const* script, char const* line, char* extra)
{
    if (!script || !*script)
        return 0;
    struct CALL {
        SCRIPTSESSION* Session;
        char const* Script;
        char const* Line;
        char* Extra;
    } call{this, script, line, extra};
    // The transfer's thread asks; the script runs on the main thread, its
    // commands beside the rest of the session's work.
    return OnMainThread(
        [](void* p) -> int {
            auto* c = static_cast<CALL*>(p);
            return REXXSCRIPT::PlainRexx(*c->Session, c->Script, c->Line, c->Extra,
                                         c->Extra ? FILETRANSFER::PATHSIZE : 0);
        },
        &call);
}

// ---------------------------------------------------------------------------
// Events 8125-8150, 8550-8567

int SCRIPTSESSION::ScriptEvent(int event, int arg, char const* text)
{
    LOGIT("SCRIPTSESSION::ScriptEvent %d %s\n", event, text ? text : "<NULL>");
    REXXSCRIPT& rexx = *RexxUser;
    switch (event) {
    case 8125: {
        if (rexx.IsRunning()) {
            if (Settings.data.NoRexxAbortsRexx) {
                UpdateToolbarAndMenu(true);
                return 0;
            }
            if (Host.Unattended() ||
                Host.YesNoRequest("QOR ", scriptsession::Text("IDS_CANCEL_RUNNING_SCRIPT").Buf()))
                ProcessEvent(8140, 0, nullptr);
            if (rexx.IsRunning()) {
                UpdateToolbarAndMenu(true);
                return 0;
            }
        }
        if (text && *text) {
            std::string program, argument;
            if (rexx.ParseArg(text, Settings.data.ScriptPath, &program, &argument)) {
                program = program.substr(0, 259);
                argument = argument.substr(0, 511);
                rexx.StartRexx(program.c_str(), argument.empty() ? nullptr : argument.c_str(), nullptr);
            } else {
                rexx.StartRexx(text, nullptr, nullptr);
            }
        } else {
            rexx.StartRexx(nullptr, nullptr, nullptr);
        }
        UpdateToolbarAndMenu(true);
        return 1;
    }
    case 8140:
        rexx.StopScript(true);
        // A caller waiting for a find is answered -1.
        if (DdeUser->ReplyPending())
            DdeUser->StopScript(false);
        UpdateToolbarAndMenu(true);
        return 1;
    case 8141:
        return rexx.Edit(text);
    case 8150:
        return rexx.Encrypt() ? 1 : 0;
    case 8470:
    case 8471:
        return LearnEvent(event, arg);
    default:
        break;
    }
    if (event >= 8550 && event <= 8557) {
        RECENTFILES* recent = ScriptRecentList();
        int const n = event - 8550;
        if (!recent || n >= recent->NumItems())
            return 0;
        STRING const* item = (*recent)[n];
        if (!item)
            return 0;
        std::string const name = item->Buf();
        return ScriptEvent(8125, 0, name.c_str());
    }
    return 0;
}
