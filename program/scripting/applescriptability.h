// APPLESCRIPTABILITY: the program as other programs script it. The
// application object owns one; it runs the service of the session bus
// (platform/services/scriptbus.h) and turns its calls into host commands
// for one session, the current "conversation" (a main window's index and a
// session's index in it, -1 for the window's current session):
//
//   StartConversation(window, session, debug)  error 815 when no session
//   EndConversation()                           error 6502 when no session
//   Perform(command, args) -> (result, rc)      error 4711 without a
//                                               conversation
//   Subroutine(name, args) -> result            the subroutine-call event
//                                               'psbr', handed to the
//                                               application's handler
//
// Arguments arrive as UTF-8 and are given to the commands in code page
// 1252; a character that page does not hold is refused (Encoding), never
// replaced. Results go back as UTF-8. An unknown command word, a wrong
// argument count and a request while a wait is pending are errors
// (UnknownCommand, ArgumentCount, Busy); a command that ran answers its
// result text and return code, a wait answers later.
//
// Main thread.
#pragma once

#include "platform/services/scriptbus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SCRIPTDDE;
class SCRIPTSESSION;

// What the scripting asks of the application.
class SCRIPTABLEAPP {
public:
    virtual ~SCRIPTABLEAPP() = default;
    virtual int ScriptWindowCount() = 0;
    virtual int ScriptSessionCount(int window) = 0;
    // The session at index session of window (negative: the current one).
    virtual SCRIPTSESSION* ScriptSession(int window, int session) = 0;
    // Every session of every window (for a caller that left).
    virtual std::vector<SCRIPTSESSION*> ScriptAllSessions() = 0;
};

namespace scriptability {
// UTF-8 to code page 1252: false (out unchanged) when a character is not
// in the page. The five bytes the page leaves free stand for U+0081,
// U+008D, U+008F, U+0090 and U+009D.
bool ToCodePage1252(std::string const& utf8, std::string* out);
std::string FromCodePage1252(std::string const& text);
} // namespace scriptability

class APPLESCRIPTABILITY {
public:
    // The handler of the subroutine-call event: the application's
    // OnApplicationEvent with (id, the ScriptRequest, the reply token).
    using HANDLER = std::function<bool(uint32_t id, void* event, void* reply)>;
    static constexpr uint32_t EVENT_SUBROUTINE = 0x70736272; // 'psbr'

    APPLESCRIPTABILITY(SCRIPTABLEAPP& app, HANDLER handler);
    ~APPLESCRIPTABILITY();
    APPLESCRIPTABILITY(APPLESCRIPTABILITY const&) = delete;
    APPLESCRIPTABILITY& operator=(APPLESCRIPTABILITY const&) = delete;

    // Whether the service listens on a bus.
    bool UpAndRunning() const { return Running; }

    // The subroutine-call event: event is a plat::ScriptRequest, reply a
    // plat::ScriptReplyToken. 1 when handled (only 'psbr').
    int HandleAEScriptEvent(uint32_t eventID, void* event, void* reply);
    // StartConversation, EndConversation and Perform.
    void HandleApplicationScriptCommand(plat::ScriptRequest const& request, plat::ScriptReplyToken const& reply);
    // Runs one command (items in code page 1252) in the conversation and
    // answers it.
    void HandleQorScriptCommand(std::vector<std::string> const& items, plat::ScriptReplyToken const& reply);
    SCRIPTDDE* GetCurrentConversation();
    // A caller left the bus: its pending wait ends.
    void CallerGone(std::string const& caller);

    static void SetScriptingError(plat::ScriptReplyToken const& reply, long code, std::string const& text);
    static void SetScriptingResult(plat::ScriptReplyToken const& reply, std::string const& text, int rc);

    int ConversationWindow() const { return Window; }
    int ConversationSession() const { return Session; }

private:
    void Request(plat::ScriptRequest const& request, plat::ScriptReplyToken const& reply);
    // The arguments as items in code page 1252 after first; false (the
    // error answered) when one does not fit the page.
    static bool Items(std::string const& first, std::vector<std::string> const& args,
                      plat::ScriptReplyToken const& reply, std::vector<std::string>* items);

    SCRIPTABLEAPP& App;
    HANDLER Handler;
    bool Running = false;
    int Window = -1;
    int Session = -1;
    bool Debug = false;
};
