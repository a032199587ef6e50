// Host commands of other programs on a headless session (SCRIPTDDE) and
// their dispatch (APPLESCRIPTABILITY) without a bus: the reply tokens are
// the test's own and record what they were answered. The far end of the
// loopback device feeds the text the waits look for. The bus itself, qor
// and qorctl are tested in tests/program/shell/test_scriptbus.cpp.
#include "tests/program/scripting/scriptingtest.h"

#include "program/scripting/applescriptability.h"
#include "program/scripting/scriptdde.h"

#include <gmock/gmock.h>

#include <chrono>

using namespace scriptingtest;
using testing::HasSubstr;

namespace {

// A reply token that records its answers.
class FAKEREPLY final : public plat::ScriptReply {
public:
    explicit FAKEREPLY(std::string caller = ":1.7") : Name(std::move(caller)) {}
    std::string Caller() const override { return Name; }
    void Answer(std::string const& text, int rc) override
    {
        ++Answers;
        Text = text;
        Rc = rc;
    }
    void Fail(std::string const& name, int number, std::string const& text) override
    {
        ++Answers;
        Error = name;
        Number = number;
        Message = text;
    }
    bool Answered() const override { return Answers > 0; }
    void Hold() override { ++Holds; }

    std::string Name;
    int Holds = 0;
    int Answers = 0;
    std::string Text;
    int Rc = 0;
    std::string Error;
    int Number = 0;
    std::string Message;
};

struct REQUEST {
    int Ok = 0;
    int Rc = 0;
    SCRIPTDDE::OUTCOME Outcome = SCRIPTDDE::DONE;
    std::string Result;
    std::shared_ptr<FAKEREPLY> Reply;
};

REQUEST Send(SCRIPTDDE& dde, std::vector<std::string> const& items, std::string const& caller = ":1.7")
{
    REQUEST r;
    r.Reply = std::make_shared<FAKEREPLY>(caller);
    r.Ok = dde.HandleRequest(r.Reply, items, r.Result, &r.Rc, &r.Outcome);
    return r;
}

// One window of sessions for the dispatch.
class FAKEAPP final : public SCRIPTABLEAPP {
public:
    int ScriptWindowCount() override { return Sessions.empty() ? 0 : 1; }
    int ScriptSessionCount(int window) override { return window == 0 ? static_cast<int>(Sessions.size()) : 0; }
    SCRIPTSESSION* ScriptSession(int window, int session) override
    {
        if (window != 0 || Sessions.empty())
            return nullptr;
        return session < 0 ? Sessions[0] : Sessions[static_cast<size_t>(session)];
    }
    std::vector<SCRIPTSESSION*> ScriptAllSessions() override { return Sessions; }
    std::vector<SCRIPTSESSION*> Sessions;
};

class Dde : public ScriptTest {
protected:
    // Serves the main thread until the token is answered.
    static bool Answered(FAKEREPLY const& reply, int ms = 10000)
    {
        return Serve([&] { return reply.Answers > 0; }, ms);
    }
};

} // namespace

// What a request answers at once: the result of the command, the result
// kept by `result` only, the errors of an unknown word and a wrong count
// with their lines on the terminal.
TEST_F(Dde, RequestsThatAnswerAtOnce)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    SCRIPTDDE& dde = r.S().Dde();
    dde.InitScriptSession(false);
    EXPECT_EQ(dde.Kind(), SCRIPT::KIND_DDE);

    REQUEST const t = Send(dde, {"timeout", "7"});
    EXPECT_EQ(t.Outcome, SCRIPTDDE::DONE);
    EXPECT_EQ(t.Ok, 1);
    EXPECT_EQ(t.Result, "30") << "the time-out before";
    EXPECT_EQ(Send(dde, {"result"}).Result, "30") << "result keeps the previous result";
    EXPECT_EQ(Send(dde, {"QORresult"}).Result, "30");
    EXPECT_EQ(Send(dde, {"timeout", "2"}).Result, "7");

    REQUEST const unknown = Send(dde, {"nosuchword", "x"});
    EXPECT_EQ(unknown.Outcome, SCRIPTDDE::UNKNOWN);
    EXPECT_EQ(unknown.Ok, 0);
    EXPECT_EQ(unknown.Result, "7") << "the result text is unchanged";
    std::string screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("nosuchword"));

    REQUEST const count = Send(dde, {"send"});
    EXPECT_EQ(count.Outcome, SCRIPTDDE::COUNT);
    EXPECT_EQ(count.Ok, 0);
    EXPECT_EQ(count.Result, "");
    screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("[AppleScript] send()"));
    EXPECT_THAT(screen, HasSubstr("[AppleScript] Illegal number of arguments (got 0 - expected min. 1, max. 1 args)"));
    std::vector<std::string> many{"send"};
    for (int i = 0; i < 40; ++i)
        many.push_back("a");
    EXPECT_EQ(Send(dde, many).Outcome, SCRIPTDDE::COUNT) << "more arguments than the block holds";
    EXPECT_EQ(Send(dde, {}).Outcome, SCRIPTDDE::UNKNOWN);
    // Nothing of these kept a token.
    EXPECT_EQ(t.Reply.use_count(), 1);
    dde.TerminateScriptSession();
    EXPECT_EQ(dde.Kind(), SCRIPT::KIND_NONE);
}

// A wait answers later from the main thread: the found value, or 640 after
// the time-out; meanwhile every request is refused and the main thread runs
// on. Received data goes to the conversation's wait only while one is
// active.
TEST_F(Dde, WaitsAnswerLater)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    SCRIPTDDE& dde = r.S().Dde();
    dde.InitScriptSession(false);
    Send(dde, {"timeout", "1"});

    REQUEST w = Send(dde, {"waitmux", "alpha", "beta"});
    EXPECT_EQ(w.Outcome, SCRIPTDDE::ASYNC);
    EXPECT_EQ(w.Ok, 1);
    EXPECT_EQ(w.Result, "##ASYNC##");
    EXPECT_TRUE(dde.ReplyPending());
    EXPECT_EQ(w.Reply->Answers, 0);
    EXPECT_EQ(w.Reply->Holds, 1) << "the caller is watched while it waits";
    REQUEST const busy = Send(dde, {"send", "x"});
    EXPECT_EQ(busy.Outcome, SCRIPTDDE::BUSY);
    EXPECT_EQ(Send(dde, {"result"}).Outcome, SCRIPTDDE::BUSY);
    EXPECT_TRUE(r.Run->Feed("xx be"));
    EXPECT_TRUE(r.Run->Feed("ta yy\r\n"));
    ASSERT_TRUE(Answered(*w.Reply));
    EXPECT_EQ(w.Reply->Text, "1");
    EXPECT_EQ(w.Reply->Rc, 1);
    EXPECT_EQ(w.Reply->Answers, 1);
    EXPECT_FALSE(dde.ReplyPending());
    EXPECT_EQ(Send(dde, {"result"}).Result, "1");
    EXPECT_EQ(Send(dde, {"lastline"}).Result, "xx beta");

    auto const start = std::chrono::steady_clock::now();
    REQUEST late = Send(dde, {"waitmux", "never"});
    EXPECT_EQ(late.Outcome, SCRIPTDDE::ASYNC);
    ASSERT_TRUE(Answered(*late.Reply));
    EXPECT_EQ(late.Reply->Text, "640");
    EXPECT_EQ(late.Reply->Rc, 640);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    // After the conversation nothing watches the data.
    dde.TerminateScriptSession();
    EXPECT_FALSE(dde.WantsCharacters());
    // `delay` and the key request never hold the main thread.
    dde.InitScriptSession(false);
    auto const before = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(dde, {"delay", "5"}).Outcome, SCRIPTDDE::DONE);
    EXPECT_EQ(Send(dde, {"keyboard", "GETNEXTKEY"}).Result, "##TIMEOUT##");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    dde.TerminateScriptSession();
}

// Every way a pending wait ends early answers its caller -1 once: the
// script stopped (event 8140), the conversation ended or started anew, the
// caller left the bus, the session went. A caller that left does not end
// another caller's wait.
TEST_F(Dde, APendingWaitEndsWithMinusOne)
{
    enum HOW { STOP, END, RESTART, CALLERGONE, SESSIONGONE };
    struct ROW {
        HOW How;
        char const* Name;
    } const rows[] = {
        {STOP, "event 8140"}, {END, "end of conversation"}, {RESTART, "a new conversation"},
        {CALLERGONE, "caller gone"}, {SESSIONGONE, "session closed"},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        auto r = std::make_unique<RUN>();
        ASSERT_TRUE(r->Run->IsOpen());
        FAKEAPP app;
        app.Sessions.push_back(&r->S());
        APPLESCRIPTABILITY scripting(app, nullptr);
        EXPECT_FALSE(scripting.UpAndRunning()) << "no bus in the tests";
        SCRIPTDDE& dde = r->S().Dde();
        dde.InitScriptSession(true);
        REQUEST w = Send(dde, {"waitmux", "never"}, ":1.9");
        ASSERT_EQ(w.Outcome, SCRIPTDDE::ASYNC);
        EXPECT_EQ(dde.PendingCaller(), ":1.9");
        scripting.CallerGone(":1.10");
        Serve([] { return false; }, 100);
        EXPECT_TRUE(dde.ReplyPending()) << "another caller left";
        switch (row.How) {
        case STOP:
            r->S().ProcessEvent(8140, 0, nullptr);
            break;
        case END:
            dde.TerminateScriptSession();
            break;
        case RESTART:
            dde.InitScriptSession(false);
            break;
        case CALLERGONE:
            scripting.CallerGone(":1.9");
            break;
        case SESSIONGONE:
            r.reset();
            break;
        }
        ASSERT_TRUE(Answered(*w.Reply, 5000));
        EXPECT_EQ(w.Reply->Text, "-1");
        EXPECT_EQ(w.Reply->Rc, -1);
        Serve([] { return false; }, 100);
        EXPECT_EQ(w.Reply->Answers, 1) << "answered once";
        if (r) {
            EXPECT_FALSE(dde.ReplyPending());
            if (row.How == STOP || row.How == CALLERGONE) {
                EXPECT_TRUE(dde.ConversationActive()) << "the conversation goes on";
                EXPECT_EQ(Send(dde, {"result"}).Result, "-1");
            }
        }
    }
}

// The conversation's lines on the terminal with debug on, and a second
// start on the same session ends the first.
TEST_F(Dde, ConversationLines)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    FAKEAPP app;
    app.Sessions.push_back(&r.S());
    APPLESCRIPTABILITY scripting(app, nullptr);
    auto start = [&](bool debug) {
        plat::ScriptRequest q;
        q.Kind = plat::ScriptRequest::START;
        q.Debug = debug;
        auto reply = std::make_shared<FAKEREPLY>();
        scripting.HandleApplicationScriptCommand(q, reply);
        return reply;
    };
    EXPECT_EQ(start(true)->Answers, 1);
    std::string screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("[AppleScript] Accepting Script Session"));
    EXPECT_EQ(screen.find("Ending"), std::string::npos);
    start(false);
    screen = ScreenText(r.S());
    EXPECT_THAT(screen, HasSubstr("[AppleScript] Ending Script Session"));
    // Without debug neither line comes.
    size_t const accepted = screen.find("Accepting");
    plat::ScriptRequest end;
    end.Kind = plat::ScriptRequest::END;
    auto reply = std::make_shared<FAKEREPLY>();
    scripting.HandleApplicationScriptCommand(end, reply);
    EXPECT_EQ(reply->Answers, 1);
    EXPECT_EQ(reply->Error, "");
    screen = ScreenText(r.S());
    EXPECT_EQ(screen.find("Accepting", accepted + 1), std::string::npos);
    EXPECT_EQ(screen.find("Ending", screen.find("Ending") + 1), std::string::npos);
    EXPECT_FALSE(r.S().Dde().ConversationActive());
}

// The dispatch's errors and what it answers, as a table.
TEST_F(Dde, DispatchAnswers)
{
    RUN r;
    ASSERT_TRUE(r.Run->IsOpen());
    FAKEAPP app;
    app.Sessions.push_back(&r.S());
    APPLESCRIPTABILITY scripting(app, nullptr);
    using Q = plat::ScriptRequest;
    auto request = [](Q::KIND kind, std::string word = "", std::vector<std::string> args = {}, int window = 0,
                      int session = -1) {
        Q q;
        q.Kind = kind;
        q.Word = std::move(word);
        q.Args = std::move(args);
        q.Window = window;
        q.Session = session;
        return q;
    };
    struct ROW {
        char const* Name;
        Q Request;
        char const* Error; // "" when answered
        int Number;
        char const* Text;
    } const rows[] = {
        {"perform without a conversation", request(Q::PERFORM, "result"), "SessionNotFound", 4711, ""},
        {"start in a window that is not there", request(Q::START, "", {}, 3), "SessionNotFound", 815, ""},
        {"end there", request(Q::END), "SessionNotFound", 6502, ""},
        {"start in a session that is not there", request(Q::START, "", {}, 0, 1), "SessionNotFound", 815, ""},
        {"start in session 0", request(Q::START, "", {}, 0, 0), "", 0, ""},
        {"a subroutine without a name", request(Q::SUBROUTINE, ""), "NoSubroutineName", -1702, ""},
        {"perform", request(Q::PERFORM, "timeout", {"4"}), "", 0, "30"},
        {"a subroutine", request(Q::SUBROUTINE, "result"), "", 0, "30"},
        {"an unknown word", request(Q::PERFORM, "bogus"), "UnknownCommand", 0, ""},
        {"a wrong count", request(Q::PERFORM, "send", {"a", "b"}), "ArgumentCount", 0, ""},
        {"a character outside the page", request(Q::PERFORM, "send", {"snow \xE2\x98\x83"}), "Encoding", 0, ""},
        {"in the word too", request(Q::SUBROUTINE, "s\xE2\x98\x83"), "Encoding", 0, ""},
        {"the page's own characters", request(Q::PERFORM, "send", {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}), "", 0, ""},
        {"the bare word", request(Q::PERFORM, "lastline"), "", 0, ""},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Name);
        auto reply = std::make_shared<FAKEREPLY>();
        if (row.Request.Kind == Q::SUBROUTINE) {
            Q copy = row.Request;
            plat::ScriptReplyToken token = reply;
            EXPECT_EQ(scripting.HandleAEScriptEvent(APPLESCRIPTABILITY::EVENT_SUBROUTINE, &copy, &token), 1);
            EXPECT_EQ(scripting.HandleAEScriptEvent(0x6c6f6730 /* 'log0' */, &copy, &token), 0);
        } else {
            scripting.HandleApplicationScriptCommand(row.Request, reply);
        }
        EXPECT_EQ(reply->Answers, 1);
        EXPECT_EQ(reply->Error, row.Error);
        EXPECT_EQ(reply->Number, row.Number);
        if (!*row.Error) {
            EXPECT_EQ(reply->Text, row.Text);
        }
        if (row.Number) {
            EXPECT_THAT(reply->Message,
                        testing::AnyOf(HasSubstr("Session window not found"), HasSubstr("subroutine name")));
        }
    }
    // What was sent went out in code page 1252: the loopback's far end got it.
    EXPECT_THAT(LoopbackSent(r.S().CommLayer), HasSubstr("Gr\xFC\xDF" "e \x80"));
}

// `send` over the bus into a UTF-8 session (code page 1000): the caller's
// UTF-8 becomes code page 1252 for the command, and the session types the
// page's characters, so the host gets the caller's characters back, each
// of 0x80-0xFF ("€ › é" as e2 82 ac 20 e2 80 ba 20 c3 a9), not C1 controls.
// The five bytes the page leaves undefined (which the bus takes as the C1
// controls of the same value) type nothing.
TEST_F(Dde, SendIntoAUtf8SessionTypesThePagesCharacters)
{
    HEADLESSSESSION::OPTIONS utf8;
    utf8.CodePage = 1000;
    RUN r(utf8);
    ASSERT_TRUE(r.Run->IsOpen());
    FAKEAPP app;
    app.Sessions.push_back(&r.S());
    APPLESCRIPTABILITY scripting(app, nullptr);
    plat::ScriptRequest start;
    start.Kind = plat::ScriptRequest::START;
    start.Session = 0;
    auto started = std::make_shared<FAKEREPLY>();
    scripting.HandleApplicationScriptCommand(start, started);
    ASSERT_EQ(started->Error, "");
    auto send = [&](std::string const& utf8Text) {
        plat::ScriptRequest q;
        q.Kind = plat::ScriptRequest::PERFORM;
        q.Word = "send";
        q.Args = {utf8Text};
        auto reply = std::make_shared<FAKEREPLY>();
        scripting.HandleApplicationScriptCommand(q, reply);
        EXPECT_EQ(reply->Answers, 1);
        EXPECT_EQ(reply->Error, "") << reply->Message;
    };
    send("\xe2\x82\xac \xe2\x80\xba \xc3\xa9|");
    // Every byte of the upper half as the caller writes its character.
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string c = Page1252AsUtf8(static_cast<unsigned char>(b));
        if (c.empty()) // the bus takes U+0081 and the others for the free bytes
            c = std::string{'\xc2', static_cast<char>(b)};
        all += c + " ";
    }
    send(all);
    ASSERT_TRUE(Serve([&] { return LoopbackSent(r.S().CommLayer).size() >= 11 + 128; }, 10000));
    std::string const sent = LoopbackSent(r.S().CommLayer);
    ASSERT_EQ(sent.substr(0, 11), "\xe2\x82\xac \xe2\x80\xba \xc3\xa9|");
    std::vector<std::string> const pieces = SplitAtBlanks(sent.substr(11));
    ASSERT_EQ(pieces.size(), 128u) << sent;
    for (int b = 0x80; b <= 0xFF; ++b)
        EXPECT_EQ(pieces[static_cast<size_t>(b - 0x80)], Page1252AsUtf8(static_cast<unsigned char>(b)))
            << "byte " << std::hex << b;
}

// UTF-8 and code page 1252 both ways: the page's characters round-trip,
// anything else is refused whole.
TEST(DdeText, CodePage1252BothWays)
{
    struct ROW {
        char const* Utf8;
        char const* Page; // null: refused
    } const rows[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC \xC5\xA0 \xE2\x84\xA2 \xC5\xB8", "\x80 \x8A \x99 \x9F"},
        {"\xC3\xA0\xC3\xBF\xC2\xA0", "\xE0\xFF\xA0"},
        {"\xC2\x81\xC2\x9D", "\x81\x9D"}, // the page's free bytes
        {"\xC2\x80", nullptr},            // a C1 control the page gives away
        {"\xC4\x80", nullptr},            // U+0100
        {"\xF0\x9F\x98\x80", nullptr},    // beyond the plane
        {"ab\xC3", nullptr},              // cut short
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.Utf8);
        std::string page = "unchanged";
        bool const ok = scriptability::ToCodePage1252(row.Utf8, &page);
        EXPECT_EQ(ok, row.Page != nullptr);
        if (!row.Page) {
            EXPECT_EQ(page, "unchanged");
            continue;
        }
        EXPECT_EQ(page, row.Page);
        EXPECT_EQ(scriptability::FromCodePage1252(page), row.Utf8);
    }
}
