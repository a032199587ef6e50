// Scripting from other programs: the service "com.tarvo.Qor" on the user's
// D-Bus session bus, and the client side of it for command-line tools.
//
// The service. Object "/com/tarvo/Qor", interface "com.tarvo.Qor.Scripting":
//   StartConversation(i window, i session, b debug)
//   EndConversation()
//   Perform(s command, as args) -> (s result, i rc)
//   Subroutine(s name, as args) -> s
//   AsyncResult() -> s          "Async result done!" after 5 s
//   properties Val1 s (reading or writing it is the error -1702 "This is
//   just for testing"), Val2 s "The quick brown fox", Val3 i 123 (writes
//   are only logged), Trinket i (888 at the start, writable).
// The first four reach the program as a ScriptRequest with a reply token:
// the program answers at once, answers with an error, or keeps the token
// and answers later (a command that waits for the host). Errors are named
// "com.tarvo.Qor.Error.<name>" with a message "<number>: <text>" where the
// program gives a number.
//
// Only the bus that DBUS_SESSION_BUS_ADDRESS names is used: without it
// nothing listens (no bus is started, the system bus is never used). The
// first instance owns the name; later ones queue behind it and are
// reachable by their unique names.
//
// Main thread: requests, answers, the caller-gone notice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

constexpr char kScriptBusName[] = "com.tarvo.Qor";
constexpr char kScriptBusPath[] = "/com/tarvo/Qor";
constexpr char kScriptBusInterface[] = "com.tarvo.Qor.Scripting";
constexpr char kScriptBusErrorPrefix[] = "com.tarvo.Qor.Error.";

// One method call's answer. An answer is sent once; later ones do nothing.
// A token dropped unanswered answers "-1" with the return code -1 (the
// value of a stopped wait), so a caller is never left waiting.
class ScriptReply {
public:
    virtual ~ScriptReply() = default;
    // The caller's unique bus name (":1.42").
    virtual std::string Caller() const = 0;
    // Perform answers (text, rc), Subroutine the text, the conversation
    // calls nothing.
    virtual void Answer(std::string const& utf8, int rc) = 0;
    // An error "com.tarvo.Qor.Error.<name>"; number 0 leaves it out of the
    // message.
    virtual void Fail(std::string const& name, int number, std::string const& text) = 0;
    virtual bool Answered() const = 0;
    // The answer comes later: from now on the caller's leaving the bus is
    // reported (ScriptBusHandlers::CallerGone) until it is answered.
    virtual void Hold() = 0;
};
using ScriptReplyToken = std::shared_ptr<ScriptReply>;

struct ScriptRequest {
    enum KIND { START, END, PERFORM, SUBROUTINE };
    KIND Kind = PERFORM;
    // StartConversation.
    int Window = 0;
    int Session = -1;
    bool Debug = false;
    // Perform: the command word; Subroutine: the name (UTF-8).
    std::string Word;
    std::vector<std::string> Args; // UTF-8
};

struct ScriptBusHandlers {
    std::function<void(ScriptRequest const& request, ScriptReplyToken reply)> Request;
    // A caller that holds an unanswered token left the bus.
    std::function<void(std::string const& caller)> CallerGone;
};

// Starts the service (main thread, application running). False when no
// session bus is named or it cannot be reached; the program runs without.
bool StartScriptBus(ScriptBusHandlers handlers);
// Unregisters the object, gives the name up and drops the connection;
// tokens still held answer nothing afterwards.
void StopScriptBus();
// The service's unique name on its bus (empty when not started).
std::string ScriptBusUniqueName();

// ---- The client side (tools; any thread that owns no event loop) ----

struct ScriptBusAnswer {
    bool Ok = false;
    std::string Error;   // the error's name when !Ok ("" when no bus)
    std::string Message; // the error's message, or why there is no answer
    std::vector<std::string> Texts; // the string answers, in order
    std::vector<int> Numbers;       // the integer answers, in order
};

// Calls a method of the service at destination (empty: "com.tarvo.Qor") on
// the bus DBUS_SESSION_BUS_ADDRESS names, and waits for its answer without
// a time-out (the program always answers). Arguments: texts are D-Bus
// strings, numbers int32, a flag boolean, args an array of strings.
struct ScriptBusArg {
    enum TYPE { TEXT, NUMBER, FLAG, LIST };
    TYPE Type = TEXT;
    std::string Text;
    int Number = 0;
    std::vector<std::string> List;
};
ScriptBusAnswer CallScriptBus(std::string const& destination, std::string const& method,
                              std::vector<ScriptBusArg> const& args);

} // namespace plat
