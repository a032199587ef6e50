// SCRIPTDDE: host commands sent by another program (scriptdde.h).
#include "program/scripting/scriptdde.h"

#include "program/scripting/scriptsession.h"

#include "platform/services/dispatch.h"
#include "velmot/core/logit.h"

#include <cstdio>

// Alive holds a pointer to this engine; a helper thread's callback keeps only a weak_ptr copy of
// it, so a callback that runs after the engine is destroyed finds it expired and does nothing.
SCRIPTDDE::SCRIPTDDE(SCRIPTSESSION& session) : SCRIPT(session), Alive(std::make_shared<SCRIPTDDE*>(this))
{
    Clear();
}

SCRIPTDDE::~SCRIPTDDE()
{
    // The wait is ended, and a pending caller answered, before Alive goes: the helper thread is
    // joined while the members it touches still exist, and resetting Alive then makes any callback
    // still queued drop out.
    EndPendingWait();
    Alive.reset();
}

void SCRIPTDDE::Clear()
{
    // EndPendingWait must run before the tokens are reset, because it answers the pending caller
    // through ReplyCopy; dropping ReplyCopy first would leave that caller without an answer.
    EndPendingWait();
    SCRIPT::Clear();
    Debug = false;
    Pending = false;
    Reply.reset();
    ReplyCopy.reset();
}

std::string SCRIPTDDE::PendingCaller() const
{
    // Empty both when no answer is pending and when the wait kept no token, since FinishWait
    // copies Reply, which may be empty.
    return Pending && ReplyCopy ? ReplyCopy->Caller() : std::string();
}

// ---------------------------------------------------------------------------
// Requests

void SCRIPTDDE::NewArgs(std::vector<std::string> const& items)
{
    // The base's argument block is emptied first so no argument of the previous command remains;
    // items[0] is the command word, so arguments start at index 1, and an item list holding only
    // the word leaves Count at 0.
    SCRIPTARGS& args = Args();
    args.Clear();
    for (size_t i = 1; i < items.size(); ++i) {
        if (!args.Add(items[i].data(), items[i].size())) {
            // More than the block holds: counted, so the row refuses it.
            args.Count = kMaxArgs + 1;
            break;
        }
    }
}

int SCRIPTDDE::HandleRequest(plat::ScriptReplyToken reply, std::vector<std::string> const& items,
                             std::string& result, int* rc, OUTCOME* outcome)
{
    LOGIT("SCRIPTDDE::HandleRequest\n");
    *rc = 0;
    // A request is refused while a wait's answer is pending or while an earlier command still runs
    // in a nested loop (InRequest is set around QorCommand); it then returns 0 with *rc 0.
    if (Pending || InRequest) {
        // Nothing of the pending command is touched.
        LOGIT("SCRIPTDDE::HandleRequest refused: %s\n", Pending ? "an answer is pending" : "a command runs");
        *outcome = BUSY;
        return 0;
    }
    // The next command: received data held for the caller flows again.
    PostAck();
    // Reply holds the caller's token while the command runs so FinishWait can copy it; it is reset
    // below for every outcome but ASYNC.
    Reply = std::move(reply);
    NewArgs(items);
    // The echo is the command word with its arguments joined by ", " in parentheses: {"send", "a",
    // "b"} gives "send(a, b)", {"send"} gives "send()"; the trailing ", " is cut only when at
    // least one argument was added.
    std::string command = items.empty() ? std::string() : items[0];
    command += "(";
    for (size_t i = 1; i < items.size(); ++i)
        command += items[i] + ", ";
    if (items.size() > 1)
        command.resize(command.size() - 2);
    command += ")";
    RememberUnparsedCommand(command.c_str());
    LOGIT("[AppleScript] DoRequest item=--> %s <--\n", command.c_str());

    int scriptErr = 0;
    *outcome = DONE;
    // FindCommand sets the base's current row, which QorCommand reads back through CurrentRow; an
    // empty item list looks up an empty word.
    SCRIPTCMD const* row = FindCommand(items.empty() ? "" : items[0].c_str());
    if (!row) {
        scriptErr = 1;
        *outcome = UNKNOWN;
    } else {
        // The stored result text is cleared for every command except RESULT, so RESULT answers the
        // text left by the command before it.
        if (row->id != scriptid::RESULT)
            ResultText().clear();
        // InRequest is what refuses a request that arrives while this command runs, e.g. from a
        // dialog's loop.
        InRequest = true;
        std::string out;
        int failed = 0;
        int const code = QorCommand(&failed, out);
        InRequest = false;
        *rc = code;
        scriptErr = failed;
        // -2 with failed set comes from QorCommand's argument-count check and becomes COUNT, which
        // leaves the stored result text untouched; other failures keep DONE and their output
        // becomes the result.
        if (code == -2 && failed)
            *outcome = COUNT;
        // A wait counts as async only when FinishWait actually set Pending; the script error is
        // then cleared so the call reports success.
        if (code == ASYNC_RC && Pending) {
            *outcome = ASYNC;
            result = "##ASYNC##";
            scriptErr = 0;
        } else if (*outcome == DONE) {
            ResultText() = out;
        }
    }
    // For ASYNC the answer goes later through ReplyCopy and result stays "##ASYNC##"; every other
    // outcome drops Reply and answers with the stored result text.
    if (*outcome != ASYNC) {
        Reply.reset();
        result = ResultText();
    }
    LOGIT("SCRIPTDDE::HandleRequest done, scripterr= %d\n", scriptErr);
    // 1 also for ASYNC, since its script error was cleared above.
    return scriptErr ? 0 : 1;
}

int SCRIPTDDE::QorCommand(int* failed, std::string& result)
{
    result.clear();
    *failed = 0;
    // 5 when no row is current.
    SCRIPTCMD const* row = CurrentRow();
    if (!row)
        return 5;
    SCRIPTARGS const& args = Args();
    // Example: a row with minimum 1 and maximum 2 given three arguments prints the echoed command
    // and the counts, sets *failed and returns -2.
    if (args.Count < row->minimum || args.Count > row->maximum) {
        std::string const line = "[AppleScript] " + UnparsedCommand() + "\r\n";
        Session.EmuLayer.InfoOut(line.c_str());
        char text[160];
        snprintf(text, sizeof text,
                 "[AppleScript] Illegal number of arguments (got %d - expected min. %d, max. %d args)\r\n",
                 args.Count, row->minimum, row->maximum);
        Session.EmuLayer.InfoOut(text);
        *failed = 1;
        return -2;
    }
    // ASYNC_RC from a wait is not a failure; any other nonzero code sets *failed.
    int const rc = ProcessHybrid(result);
    if (rc != 0 && rc != ASYNC_RC)
        *failed = 1;
    LOGIT("SCRIPTDDE::QorCommand done, rxrc= %d\n", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Conversations

void SCRIPTDDE::InitScriptSession(bool debug)
{
    // Clear ends and answers any wait of an earlier conversation before the new one starts;
    // PreStart with KIND_DDE is what makes ConversationActive true.
    Clear();
    Debug = debug;
    if (Debug)
        Session.EmuLayer.InfoOut("[AppleScript] Accepting Script Session\r\n");
    Pending = false;
    ClearWait();
    PreStart(KIND_DDE);
}

void SCRIPTDDE::TerminateScriptSession()
{
    // Ending with no active conversation does nothing.
    if (!ConversationActive())
        return;
    if (Debug)
        Session.EmuLayer.InfoOut("[AppleScript] Ending Script Session\r\n");
    // The close requests are read before Clear and acted on after it.
    bool const program = CloseProgramRequested();
    bool const tab = CloseTabRequested();
    Clear();
    HandleEndQorEndTab(program, tab);
}

// ---------------------------------------------------------------------------
// Waits

int SCRIPTDDE::FinishWait(int timeout)
{
    // Only one helper thread exists at a time: assigning a new thread to a joinable std::thread
    // would call std::terminate, so the ended one is joined first.
    if (WaitHandle.joinable())
        WaitHandle.join(); // an earlier wait's thread that has ended
    // ReplyCopy is the token the later answer goes to.
    ReplyCopy = Reply;
    if (ReplyCopy)
        ReplyCopy->Hold(); // a caller that leaves ends the wait
    Pending = true;
    // The new generation number travels with the helper's posted answer so WaitComplete can tell a
    // stale one; ThreadValue starts at FOUND_STOPPED, so a wait ended before the thread stores its
    // value answers as stopped.
    unsigned long const generation = ++Generation;
    FoundValue.store(0);
    ThreadValue.store(FOUND_STOPPED);
    // Returning ASYNC_RC with Pending set is what makes HandleRequest answer "##ASYNC##".
    WaitHandle = std::thread(&SCRIPTDDE::WaitThread, this, timeout, generation);
    return ASYNC_RC;
}

void SCRIPTDDE::WaitThread(int timeout, unsigned long generation)
{
    // On the helper thread: a timed-out wait gives FOUND_TIMEOUT, a posted event the value stored
    // in FoundValue before the post (FOUND_STOPPED from Stop or EndPendingWait).
    bool const got = WaitFoundEvent.Wait(timeout);
    int const value = got ? FoundValue.load() : FOUND_TIMEOUT;
    ThreadValue.store(value);
    ClearWait();
    // The callback captures only the weak_ptr, never this, so it does nothing once the engine is
    // gone.
    std::weak_ptr<SCRIPTDDE*> const alive = Alive;
    plat::PostToMainThread([alive, value, generation] {
        if (std::shared_ptr<SCRIPTDDE*> self = alive.lock())
            (*self)->WaitComplete(value, generation);
    });
}

void SCRIPTDDE::WaitComplete(int value, unsigned long generation)
{
    // On the main thread: the answer is dropped when EndPendingWait has bumped Generation or the
    // pending answer was already sent.
    if (generation != Generation || !Pending)
        return; // the wait was ended and answered meanwhile
    // The helper has stored its value and posted, so the join waits only for its exit.
    if (WaitHandle.joinable())
        WaitHandle.join();
    ResultText() = std::to_string(value);
    SendAsyncResult(true, value, ResultText());
}

void SCRIPTDDE::SendAsyncResult(bool async, int rc, std::string const& text)
{
    LOGIT("SCRIPTDDE::SendResult async= %d, result= %s\n", async ? 1 : 0, text.c_str());
    if (!async || async != Pending) {
        LOGIT("SCRIPTDDE::SendResult without a pending answer\n");
        return;
    }
    // Pending is cleared and the token moved out before answering, so a later call finds nothing
    // pending and the caller is answered once.
    Pending = false;
    plat::ScriptReplyToken reply = std::move(ReplyCopy);
    ReplyCopy.reset();
    // The text of a wait is a number: the same in UTF-8.
    if (reply)
        reply->Answer(text, rc);
}

void SCRIPTDDE::Stop(bool)
{
    // Only a pending wait is stopped; the helper thread wakes with FOUND_STOPPED and its answer
    // arrives later on the main thread.
    if (!Pending)
        return;
    LOGIT("SCRIPTDDE::Stop: the pending wait ends with -1\n");
    FoundValue.store(FOUND_STOPPED);
    WaitFoundEvent.Post();
}

void SCRIPTDDE::EndPendingWait()
{
    // Nothing to do when no answer is pending and no thread is left to join.
    if (!Pending && !WaitHandle.joinable())
        return;
    if (Pending) {
        FoundValue.store(FOUND_STOPPED);
        WaitFoundEvent.Post();
    }
    // Joining before reading ThreadValue makes the value final; bumping Generation afterwards
    // makes the thread's queued callback drop out.
    if (WaitHandle.joinable())
        WaitHandle.join();
    // The thread's own answer, if posted, is dropped.
    ++Generation;
    // The caller is answered here at once with the joined thread's value instead of through the
    // dropped callback.
    if (Pending) {
        // A find that came before the stop keeps its value.
        int const value = ThreadValue.load();
        ResultText() = std::to_string(value);
        SendAsyncResult(true, value, ResultText());
    }
    // The wait is disarmed in the base also when only a finished thread was joined.
    ClearWait();
}
