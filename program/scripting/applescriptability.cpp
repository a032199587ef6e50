// APPLESCRIPTABILITY: the scripting service's calls as host commands
// (applescriptability.h).
#include "program/scripting/applescriptability.h"

#include "program/scripting/scriptdde.h"
#include "program/scripting/scriptsession.h"

#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"

#include <strings.h>

namespace scriptability {
namespace {

// Code points of the bytes 0x80-0x9F of code page 1252 (the five free ones
// as the C1 control of the same value).
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Maps one code point to its code page 1252 byte. Points below 0x80 and from 0xA0 to 0xFF are the
// same number in that page, so U+00E9 gives byte 0xE9. Any other point is searched for in kHigh,
// and table index i gives byte 0x80 + i. False when it is in neither, and the caller then refuses
// the whole text.
bool Byte(char32_t c, char* out)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        *out = static_cast<char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == c) {
            *out = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}


} // namespace

// Decodes UTF-8 by hand one sequence at a time into a local string, so *out is written only after
// every character fits; an empty input gives an empty *out and true. The lead byte's high bits
// give the count of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx two, 11110xxx three;
// any other lead byte fails.
bool ToCodePage1252(std::string const& utf8, std::string* out)
{
    std::string text;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char const b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        int more;
        if (b < 0x80) {
            c = b;
            more = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            more = 3;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more, so it must be below size; a sequence cut
        // off at the end of the text fails here instead of reading past it.
        if (i + static_cast<size_t>(more) >= utf8.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            unsigned char const n = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: for C3 A9, c starts as 0x03 and becomes (0x03
            // << 6) | 0x29 = 0xE9, which Byte then turns into byte 0xE9.
            c = (c << 6) | (n & 0x3F);
        }
        i += static_cast<size_t>(more) + 1;
        char byte;
        if (!Byte(c, &byte))
            return false;
        text += byte;
    }
    *out = std::move(text);
    return true;
}

// Each byte becomes a code point (0x80..0x9F through kHigh, every other byte as itself) and is
// then encoded to UTF-8, up to four bytes each; byte 0xE9 gives U+00E9 and so C3 A9. The reserve
// is only a lower bound, because bytes from 0x80 up take more than one byte.
std::string FromCodePage1252(std::string const& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Read as unsigned so that bytes from 0x80 up compare as such and index kHigh from 0 to
        // 31, even where char is signed.
        unsigned char const b = static_cast<unsigned char>(ch);
        char bytes[4];
        int const n = UNICODE::Utf8Encode(static_cast<wchar_t>(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b), bytes);
        out.append(bytes, static_cast<size_t>(n));
    }
    return out;
}

} // namespace scriptability

// Both callbacks capture this, so the bus reaches Request and CallerGone through this object.
// Running keeps the result of StartScriptBus, and the destructor stops the bus only when the start
// succeeded.
APPLESCRIPTABILITY::APPLESCRIPTABILITY(SCRIPTABLEAPP& app, HANDLER handler) : App(app), Handler(std::move(handler))
{
    plat::ScriptBusHandlers handlers;
    handlers.Request = [this](plat::ScriptRequest const& request, plat::ScriptReplyToken reply) {
        Request(request, reply);
    };
    handlers.CallerGone = [this](std::string const& caller) { CallerGone(caller); };
    Running = plat::StartScriptBus(std::move(handlers));
    // The temporary string built in this argument lives until the end of the full expression, so
    // its c_str stays valid while LOGIT runs.
    LOGIT("APPLESCRIPTABILITY: the scripting service %s\n",
          Running ? ("listens as " + plat::ScriptBusUniqueName()).c_str() : "does not listen (no session bus)");
}

APPLESCRIPTABILITY::~APPLESCRIPTABILITY()
{
    if (Running)
        plat::StopScriptBus();
}

// A subroutine call goes first to the application's handler as the 'psbr' event, with copies
// because the handler takes non-const pointers. HandleAEScriptEvent answers it only when there is
// no handler or the handler returns false. The other kinds go to HandleApplicationScriptCommand.
void APPLESCRIPTABILITY::Request(plat::ScriptRequest const& request, plat::ScriptReplyToken const& reply)
{
    if (request.Kind == plat::ScriptRequest::SUBROUTINE) {
        plat::ScriptRequest copy = request;
        plat::ScriptReplyToken token = reply;
        if (!Handler || !Handler(EVENT_SUBROUTINE, &copy, &token))
            HandleAEScriptEvent(EVENT_SUBROUTINE, &copy, &token);
        return;
    }
    HandleApplicationScriptCommand(request, reply);
}

// items is cleared first, and the word (index 0) is converted before the arguments in order,
// stopping at the first that does not fit. Error texts number arguments from 1: when the second
// argument fails, i is 2 and the text names Argument 2.
bool APPLESCRIPTABILITY::Items(std::string const& first, std::vector<std::string> const& args,
                               plat::ScriptReplyToken const& reply, std::vector<std::string>* items)
{
    items->clear();
    for (size_t i = 0; i <= args.size(); ++i) {
        std::string const& text = i == 0 ? first : args[i - 1];
        std::string converted;
        if (!scriptability::ToCodePage1252(text, &converted)) {
            LOGIT("APPLESCRIPTABILITY: item %d is not in code page 1252\n", static_cast<int>(i));
            reply->Fail("Encoding", 0,
                        i == 0 ? "The command holds a character outside code page 1252"
                               : "Argument " + std::to_string(i) + " holds a character outside code page 1252");
            return false;
        }
        items->push_back(std::move(converted));
    }
    return true;
}

int APPLESCRIPTABILITY::HandleAEScriptEvent(uint32_t eventID, void* event, void* reply)
{
    // The four bytes of eventID, most significant first, as characters for the log, so
    // EVENT_SUBROUTINE logs as psbr.
    char const code[5] = {static_cast<char>(eventID >> 24), static_cast<char>(eventID >> 16),
                          static_cast<char>(eventID >> 8), static_cast<char>(eventID), 0};
    LOGIT("APPLESCRIPTABILITY::HandleAEScriptEvent %4.4s\n", code);
    // 0 tells the caller the event was not handled here. For 'psbr' the method returns 1 even
    // after answering an error, because the token has been answered either way.
    if (eventID != EVENT_SUBROUTINE || !event || !reply)
        return 0;
    auto const& request = *static_cast<plat::ScriptRequest const*>(event);
    auto const& token = *static_cast<plat::ScriptReplyToken const*>(reply);
    // An empty name, or one longer than 2047 bytes, is answered with -1702, which
    // SetScriptingError names NoSubroutineName.
    if (request.Word.empty() || request.Word.size() > 2047) {
        SetScriptingError(token, -1702, "Could not extract subroutine name");
    } else {
        std::vector<std::string> items;
        if (Items(request.Word, request.Args, token, &items))
            HandleQorScriptCommand(items, token);
    }
    LOGIT("APPLESCRIPTABILITY::HandleAEScriptEvent done\n");
    return 1;
}

void APPLESCRIPTABILITY::HandleApplicationScriptCommand(plat::ScriptRequest const& request,
                                                        plat::ScriptReplyToken const& reply)
{
    switch (request.Kind) {
    // The window, session and debug flag are stored before the lookup, so they stay set even when
    // error 815 is answered. An active conversation is ended before a new one starts with the new
    // debug flag.
    case plat::ScriptRequest::START: {
        LOGIT("HandleAppleScriptCommand %s %d %d debug= %d\n", "start conversation", request.Window,
              request.Session, request.Debug ? 1 : 0);
        Window = request.Window;
        Session = request.Session;
        Debug = request.Debug;
        SCRIPTDDE* dde = GetCurrentConversation();
        if (!dde) {
            SetScriptingError(reply, 815, "Session window not found");
            return;
        }
        if (dde->ConversationActive())
            dde->TerminateScriptSession();
        dde->InitScriptSession(Debug);
        reply->Answer("", 0);
        return;
    }
    case plat::ScriptRequest::END: {
        SCRIPTDDE* dde = GetCurrentConversation();
        if (!dde) {
            SetScriptingError(reply, 6502, "Session window not found");
            return;
        }
        dde->TerminateScriptSession();
        reply->Answer("", 0);
        return;
    }
    case plat::ScriptRequest::PERFORM: {
        std::vector<std::string> items;
        if (Items(request.Word, request.Args, reply, &items))
            HandleQorScriptCommand(items, reply);
        return;
    }
    // Request sends these elsewhere, so nothing is answered on this path.
    case plat::ScriptRequest::SUBROUTINE:
        break;
    }
}

void APPLESCRIPTABILITY::HandleQorScriptCommand(std::vector<std::string> const& items,
                                                plat::ScriptReplyToken const& reply)
{
    // Only an active conversation runs commands; otherwise error 4711 goes out under the name
    // SessionNotFound.
    SCRIPTDDE* dde = GetCurrentConversation();
    if (!dde || !dde->ConversationActive()) {
        SetScriptingError(reply, 4711, "Session window not found");
        return;
    }
    std::string result;
    int rc = 0;
    // HandleRequest fills result, rc and outcome. Because outcome starts as DONE, a request that
    // does not change it has its result answered.
    SCRIPTDDE::OUTCOME outcome = SCRIPTDDE::DONE;
    dde->HandleRequest(reply, items, result, &rc, &outcome);
    // The command word goes back to UTF-8 only for the error texts below.
    std::string const word = items.empty() ? std::string() : scriptability::FromCodePage1252(items[0]);
    switch (outcome) {
    case SCRIPTDDE::ASYNC:
        break; // the engine answers when the wait ends
    case SCRIPTDDE::BUSY:
        reply->Fail("Busy", 0, "A command of this conversation waits for its answer");
        break;
    case SCRIPTDDE::UNKNOWN:
        reply->Fail("UnknownCommand", 0, "Unknown command: " + word);
        break;
    case SCRIPTDDE::COUNT:
        reply->Fail("ArgumentCount", 0,
                    "Illegal number of arguments for " + word + " (got " + std::to_string(items.size() - 1) + ")");
        break;
    case SCRIPTDDE::DONE:
        SetScriptingResult(reply, result, rc);
        break;
    }
}

SCRIPTDDE* APPLESCRIPTABILITY::GetCurrentConversation()
{
    int const windows = App.ScriptWindowCount();
    // Before any StartConversation, Window is -1 and this check answers null. Session is checked
    // only from above, so -1 passes through and ScriptSession takes it as the window's current
    // session.
    if (Window < 0 || Window >= windows) {
        LOGIT("APPLESCRIPTABILITY::GetCurrentConversation idxw>=0 && idxw<numapps (%d, %d)\n", Window, windows);
        return nullptr;
    }
    int const sessions = App.ScriptSessionCount(Window);
    if (Session >= sessions) {
        LOGIT("APPLESCRIPTABILITY::GetCurrentConversation idxs<numsessions (%d, %d)\n", Session, sessions);
        return nullptr;
    }
    SCRIPTSESSION* session = App.ScriptSession(Window, Session);
    return session ? &session->Dde() : nullptr;
}

void APPLESCRIPTABILITY::CallerGone(std::string const& caller)
{
    LOGIT("APPLESCRIPTABILITY::CallerGone %s\n", caller.c_str());
    // Only sessions that wait for a reply from the caller that left are stopped; sessions waiting
    // for another caller are left alone.
    for (SCRIPTSESSION* session : App.ScriptAllSessions()) {
        if (session && session->Dde().ReplyPending() && session->Dde().PendingCaller() == caller)
            session->Dde().Stop(false);
    }
}

void APPLESCRIPTABILITY::SetScriptingError(plat::ScriptReplyToken const& reply, long code, std::string const& text)
{
    // The name depends only on the code: -1702 gives NoSubroutineName, and every other code (815,
    // 6502, 4711) gives SessionNotFound.
    char const* name = code == -1702 ? "NoSubroutineName" : "SessionNotFound";
    LOGIT("APPLESCRIPTABILITY::SetScriptingError %ld %s\n", code, text.c_str());
    reply->Fail(name, static_cast<int>(code), text);
}

void APPLESCRIPTABILITY::SetScriptingResult(plat::ScriptReplyToken const& reply, std::string const& text, int rc)
{
    // Commands produce code page 1252, so the result is converted to UTF-8 for the bus.
    reply->Answer(scriptability::FromCodePage1252(text), rc);
}
