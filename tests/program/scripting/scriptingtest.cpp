// Shared pieces of the scripting tests (scriptingtest.h).
#include "tests/program/scripting/scriptingtest.h"

#include "program/shell/app.h"
#include "program/shell/helper.h"
#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"

#include "platform/events/queue.h"

#include <sys/stat.h>

namespace scriptingtest {

// Answers with Picks in order, oldest first, removing each as it is used; once Picks is empty
// every further question gets an empty STRING.
STRING RECORDINGHOST::AskFilename(char const* title, char const*, WINDOW const*)
{
    Add("ask", title);
    if (Picks.empty())
        return STRING("");
    std::string const next = Picks.front();
    Picks.erase(Picks.begin());
    return STRING(next.c_str());
}

int RECORDINGHOST::AskText(char const* title, char const* prompt, char* buffer, int size, int hidden,
                           signed char* store)
{
    // LastPreset is copied before the answer is written into the same buffer, so it keeps the text
    // the caller preset rather than Answer.
    StoreOffered = store != nullptr;
    LastPreset = buffer;
    Add(hidden ? "askp" : "asktext", prompt);
    if (!AnswerText)
        return 0;
    // snprintf cuts Answer to size minus one bytes and always ends it with a NUL, so a long Answer
    // never overruns the caller's buffer while size is positive.
    snprintf(buffer, static_cast<size_t>(size), "%s", Answer.c_str());
    return 1;
}

// Works like AskFilename but takes from SavePicks, so tests can script open and save answers
// separately.
STRING RECORDINGHOST::AskSaveAsFilename(char const* title, char const*, WINDOW const*)
{
    Add("save", title);
    if (SavePicks.empty())
        return STRING("");
    std::string const next = SavePicks.front();
    SavePicks.erase(SavePicks.begin());
    return STRING(next.c_str());
}

void RECORDINGHOST::PostMessage(int message, uintptr_t p1, uintptr_t)
{
    if (message == 1028 && p1 == 2)
        ++TabCloses;
}

void RECORDINGHOST::Add(char const* kind, char const* text)
{
    // The script's thread and the test's thread both record and read, so every access to Recorded
    // holds Lock.
    std::lock_guard<std::mutex> guard(Lock);
    Recorded.push_back(std::string(kind) + " " + (text ? text : ""));
}

std::vector<std::string> RECORDINGHOST::Lines(std::string const& prefix)
{
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::string> out;
    for (std::string const& l : Recorded) {
        // An empty prefix matches every line, which is how Lines() returns the whole record.
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    }
    return out;
}

std::string TESTSESSION::ScriptConvertLearn(STRING const& record)
{
    // The returned buffer is released with free here; a null result becomes an empty string.
    char* items = APP::ConvertLearn(record);
    std::string const out = items ? items : "";
    free(items);
    return out;
}

int TESTSESSION::MakeCtrl(char* text, int size)
{
    return HELPER::MakeCtrl(*this, text, size);
}

int TESTSESSION::MakeCtrlWide(wchar_t* text, int size)
{
    return HELPER::MakeCtrl(*this, text, size);
}

RUN::RUN(HEADLESSSESSION::OPTIONS options)
{
    options.Host = &Host;
    // The factory runs inside the HEADLESSSESSION constructor, so Session is set only if that
    // constructor asks for a session.
    options.Make = [this](SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds,
                          int flags) -> SESSION* {
        Session = new TESTSESSION(host, settings, parent, bounds, flags);
        return Session;
    };
    Run = std::make_unique<HEADLESSSESSION>(options);
    // A session with no script path gets "Scripts", the folder that ScriptFile later writes into.
    if (Session && !Session->Settings.data.ScriptPath[0])
        snprintf(Session->Settings.data.ScriptPath, sizeof Session->Settings.data.ScriptPath, "%s", "Scripts");
}

HEADLESSSESSION::OPTIONS Shell(std::string const& command)
{
    // DeviceParm keeps only a pointer, so the text lives in a static; each call overwrites it, and
    // options from an earlier call then point at the newest command.
    static std::string parm;
    parm = "[11]/bin/sh -c '" + command + "'";
    HEADLESSSESSION::OPTIONS o;
    o.Device = 11;
    o.DeviceParm = parm.c_str();
    o.Emulation = 0;
    return o;
}

std::string Page1252AsUtf8(unsigned char b)
{
    static constexpr char32_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    // Bytes below 0x80 and from 0xA0 up stand for the same code point; only 0x80 to 0x9F go
    // through kHigh, where a zero marks a byte with no character.
    char32_t const c = b < 0x80 ? b : b < 0xA0 ? kHigh[b - 0x80] : b;
    std::string out;
    if (c == 0 && b != 0)
        return out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::vector<std::string> SplitAtBlanks(std::string const& text)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    // Only pieces that end in a blank are kept: "a b " gives {"a","b"}, while "a b" gives {"a"}.
    for (size_t blank; (blank = text.find(' ', from)) != std::string::npos; from = blank + 1)
        pieces.push_back(text.substr(from, blank - from));
    return pieces;
}

bool Serve(std::function<bool()> const& cond, int ms)
{
    return testutil::ServeUntil(cond, ms);
}

std::string ScriptFile(SESSION& session, std::string const& name, std::string const& text)
{
    std::string const folder = static_cast<TESTSESSION&>(session).Rexx().ScriptFolder();
    // The folder may already exist, so a failing mkdir is ignored.
    mkdir(folder.c_str(), 0700);
    std::string const path = folder + "/" + name;
    testutil::WriteFile(path, text);
    return path;
}

std::string ScreenText(SESSION& session)
{
    std::string all;
    for (int y = 0; y < session.Prof.data.WinHeight; ++y) {
        std::string const row = ScreenRowText(session.Screen, y);
        all += row + "\n";
    }
    return all;
}

COMMAND Call(REXXSCRIPT& script, char const* name, std::vector<std::string> const& args)
{
    COMMAND c;
    // Finding the row comes first; the block is then cleared and filled, and the raw name is kept
    // before QorCommand runs, matching the engine's order; the failed flag is not returned.
    script.FindCommand(name);
    SCRIPTARGS& block = script.Args();
    block.Clear();
    for (std::string const& a : args)
        block.Add(a.data(), a.size());
    script.RememberUnparsedCommand(name);
    int failed = 0;
    c.Rc = script.QorCommand(&failed, c.Result);
    return c;
}

void ScriptTest::SetUpTestSuite()
{
    // QOR_TEST_LOGIT=file: the program's diagnostic log of the run.
    if (char const* log = getenv("QOR_TEST_LOGIT"))
        LOGITARG((std::string("/LOGIT:") + log).c_str());
    ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
}

void ScriptTest::SetUp()
{
    // Each test's relative paths and %QORFILES% point at its own empty TempDir.
    WORKDIR::SetCurrent(Dir.path().c_str());
    FILENAME::ShellStringSet("%QORFILES%", Dir.path().c_str(), false);
}

} // namespace scriptingtest
