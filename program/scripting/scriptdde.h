// SCRIPTDDE: a session driven by another program over the session bus
// (APPLESCRIPTABILITY, platform/services/scriptbus.h). A caller starts a
// "conversation" with the session and then sends host commands one by one:
// the command word and its arguments, in code page 1252. Each runs at once
// on the main thread through SCRIPT::ProcessHybrid; while a conversation is
// active the script kind is 3.
//
// A wait command does not hold the main thread: FinishWait keeps the
// call's reply token and starts a helper thread that waits for the find
// (or the time-out); the main thread then answers the caller with the
// found value ("%d", 640 on time-out, -1 when the wait was stopped). A
// request while that answer is pending is refused (busy), and so is one
// that arrives while a command runs (a dialog's loop). The key request and
// `delay` answer at once: nothing here may block the main thread.
//
// A pending wait ends with -1 when the script is stopped (event 8140),
// the conversation ends or starts anew, the caller leaves the bus, or the
// session goes.
//
// Main thread, except the helper thread of a wait.
#pragma once

#include "program/scripting/script.h"

#include "platform/services/scriptbus.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class SCRIPTDDE : public SCRIPT {
public:
    // How a request ended.
    enum OUTCOME {
        DONE,    // ran (result and return code are the answer)
        ASYNC,   // a wait: the token is kept and answered later
        BUSY,    // refused: an answer is pending or a command runs
        UNKNOWN, // no such command word
        COUNT,   // the argument count is outside the command's range
    };
    // What a found wait answers from its helper thread.
    static constexpr int ASYNC_RC = -524;

    explicit SCRIPTDDE(SCRIPTSESSION& session);
    ~SCRIPTDDE() override;

    // Runs one command: items hold the command word first and the
    // arguments after it (code page 1252). Returns 1 when it ran without a
    // script error, else 0; *outcome says how it ended, *rc is the
    // executor's return code, result the answer ("##ASYNC##" for a wait).
    int HandleRequest(plat::ScriptReplyToken reply, std::vector<std::string> const& items, std::string& result,
                      int* rc, OUTCOME* outcome);
    void InitScriptSession(bool debug);
    void TerminateScriptSession();
    bool ConversationActive() const { return Kind() == KIND_DDE; }
    bool ReplyPending() const { return Pending; }
    // The caller a pending answer goes to (empty when none).
    std::string PendingCaller() const;

    int FinishWait(int timeout) override;
    int GetWaitType() override { return 64; }
    // Ends a pending wait with -1 (the answer follows on the main thread).
    void Stop(bool wait) override;
    bool EventScriptMode() const override { return true; }
    void Clear();

private:
    int QorCommand(int* failed, std::string& result);
    void NewArgs(std::vector<std::string> const& items);
    void WaitThread(int timeout, unsigned long generation);
    void WaitComplete(int value, unsigned long generation);
    void SendAsyncResult(bool async, int rc, std::string const& text);
    // Stops a pending wait, joins its thread and answers -1 at once.
    void EndPendingWait();

    bool Debug = false;
    // The token of the request being run, and the one a wait keeps.
    plat::ScriptReplyToken Reply;
    plat::ScriptReplyToken ReplyCopy;
    bool Pending = false;
    bool InRequest = false;
    std::thread WaitHandle;
    // Which wait a helper thread's answer belongs to: an answer of an
    // ended wait (or of a gone engine) is dropped.
    unsigned long Generation = 0;
    // What the helper thread found (-1 until it ended).
    std::atomic<int> ThreadValue{FOUND_STOPPED};
    std::shared_ptr<SCRIPTDDE*> Alive;
};
