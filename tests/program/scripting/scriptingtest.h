// Shared by the scripting tests: a recording main window, a session that
// runs scripts (the program's caret notation, a recent list of its own), a
// headless run of it on the loopback or the local-shell device, script
// files in a work folder of the test's own, and a "script thread" that
// drives the host commands the way the REXX engine does.
#pragma once

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"
#include "program/session/sessionrunner.h"
#include "program/shell/miscclasses.h"

#include "tests/support/testutil.h"
#include "tests/support/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scriptingtest {

// The main window: records messages and questions; AskFilename answers with
// the next of Picks.
class RECORDINGHOST : public SESSIONHOST {
public:
    void ErrorMsg(char const* text) override { Add("error", text); }
    int WarningMsg(char const* text) override
    {
        Add("warning", text);
        return 1;
    }
    void InfoMsg(char const* text) override { Add("info", text); }
    bool YesNoRequest(char const* caption, char const* text) override
    {
        Add("yesno", text);
        return YesAnswer;
    }
    STRING AskFilename(char const* title, char const* start, WINDOW const*) override;
    // Records the preset; answers Answer (or cancels when AnswerText is
    // false).
    int AskText(char const* title, char const* prompt, char* buffer, int size, int hidden,
                signed char* store) override;
    // Answers with the next of SavePicks (empty: cancelled).
    STRING AskSaveAsFilename(char const* title, char const* proposal, WINDOW const*) override;
    void FileError(char const* path) override { Add("fileerror", path); }
    std::vector<std::string> SavePicks;
    std::string Answer;
    bool AnswerText = true;
    std::string LastPreset;
    // Whether the last question offered a box to keep its answer.
    bool StoreOffered = false;
    void PostMessage(int message, uintptr_t p1, uintptr_t) override;
    void EditFile(char const* path) override { Add("edit", path); }
    // The main window's host directory, when the test gives one.
    PHONEBOOK* HostDirectory() override { return Book; }
    PHONEBOOK* Book = nullptr;
    // Lines ("kind text") so far; those that start with prefix.
    std::vector<std::string> Lines(std::string const& prefix = "");
    void Add(char const* kind, char const* text);

    std::vector<std::string> Picks;
    bool YesAnswer = true;
    std::atomic<int> TabCloses{0};

private:
    std::mutex Lock;
    std::vector<std::string> Recorded;
};

// The session: the program's caret notation, the test's recent list.
class TESTSESSION : public SCRIPTSESSION {
public:
    using SCRIPTSESSION::SCRIPTSESSION;
    int MakeCtrl(char* text, int size) override;
    // The watch's automatic replies as they are asked for (event 8863):
    // "entry after n", n the characters the road had handed out by then.
    int PostEvent(int event, short arg, char const* text) override
    {
        if (event == 8863)
            Replies.push_back(std::to_string(arg) + " after " + std::to_string(RoadStats().Characters));
        return SCRIPTSESSION::PostEvent(event, arg, text);
    }
    std::vector<std::string> Replies;
    int MakeCtrlWide(wchar_t* text, int size) override;
    RECENTFILES* ScriptRecentList() override { return &Recent; }
    // The program's converter of a learned record.
    std::string ScriptConvertLearn(STRING const& record) override;
    // Records the items offered; answers Chosen.
    int ScriptMultiRequest(char const* title, std::vector<std::string> const& items) override
    {
        std::lock_guard<std::mutex> guard(OfferedLock);
        Offered = items;
        return Chosen;
    }
    std::mutex OfferedLock;
    std::vector<std::string> Offered;
    int Chosen = 2;
    bool MainWindowClosing() override { return Closing.load(); }
    void ScriptCloseProgram() override { ++ProgramCloses; }
    void ScriptSetExitCode(int code) override { ExitCode = code; }

    // With IdleAtOnce an idle wait's time passes as soon as it is armed
    // (its timer runs out before the script's thread goes on).
    void ScriptIdleTimer(bool start, int ms) override
    {
        SCRIPTSESSION::ScriptIdleTimer(start, ms);
        if (start && IdleAtOnce.load())
            Rexx().WaitIdleTimerPost();
    }
    std::atomic<bool> IdleAtOnce{false};

    RECENTFILES Recent{"RexxTest", nullptr, 8};
    std::atomic<bool> Closing{false};
    std::atomic<int> ProgramCloses{0};
    std::atomic<int> ExitCode{0};
};

// A headless session that runs scripts.
struct RUN {
    explicit RUN(HEADLESSSESSION::OPTIONS options = {});
    TESTSESSION& S() { return *Session; }
    REXXSCRIPT& Rexx() { return Session->Rexx(); }
    RECORDINGHOST Host;
    std::unique_ptr<HEADLESSSESSION> Run;
    TESTSESSION* Session = nullptr;
};

// The local shell device running /bin/sh -c text (TTY emulation).
HEADLESSSESSION::OPTIONS Shell(std::string const& command);

// Serves the main thread until cond holds or ms pass.
bool Serve(std::function<bool()> const& cond, int ms = 15000);

// A script file in the test's script folder (the work folder's "Scripts");
// its full path.
std::string ScriptFile(SESSION& session, std::string const& name, std::string const& text);

// The screen's rows joined with line feeds (trailing blanks cut).
std::string ScreenText(SESSION& session);

// Runs one host command the way the engine's script thread does: the row
// found, the argument block filled, the row run by QorCommand. From a
// thread other than the main thread.
struct COMMAND {
    int Rc = 0;
    std::string Result;
};
COMMAND Call(REXXSCRIPT& script, char const* name, std::vector<std::string> const& args);

// What a UTF-8 host gets when a script types byte b (0x80 to 0xFF) of code
// page 1252: the UTF-8 of the page's character, "" for the five bytes the
// page leaves undefined. Written here from the page, not from the
// program's tables.
std::string Page1252AsUtf8(unsigned char b);

// The bytes a script typed, one piece per byte typed, each followed by a
// blank: the pieces between the blanks.
std::vector<std::string> SplitAtBlanks(std::string const& text);

// Base: the window system started once for the binary; an empty work folder.
class ScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    testutil::TempDir Dir;
};

} // namespace scriptingtest
