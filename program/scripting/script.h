// SCRIPT: the part every script engine of a session shares. It holds the
// argument block and the one executor of host commands (ProcessHybrid), and
// the state that joins a running script to the session's main thread: the
// armed wait and its matching against received characters, the current
// line, the automatic responses, the receive buffer, the key captured for
// the `keyboard` command, and the events of the hand-over between the
// script's thread and the main thread.
//
// Files: script.cpp (state, waits, responses, receive buffer, keys, the
// end of a script), scriptexec.cpp (ProcessHybrid: the commands),
// scriptfiles.cpp (script files: ParseArg, GetNameDialog, the scrambled
// form).
//
// Threads. The main thread calls WatchWait, Received, ProcessKey,
// WaitFound and WaitIdleTimerPost, and runs the commands that the table
// does not mark for the script thread; the script's thread arms waits,
// waits (FinishWait) and runs the commands marked for it. They meet only
// through:
//   - the armed wait, published whole through one atomic pointer (the
//     main thread reads it per character, the script thread replaces it);
//   - the found value and the four events (delay, key, wait found,
//     acknowledgement);
//   - the copy of the line of the last find (LastLineLock), the receive
//     buffer (its lock), the key text (KeyLock);
//   - requests the main thread carries out (emptying the line and the
//     responses: only the main thread touches them).
// After the main thread reported a find or ran a command for the script,
// the session's received data waits (HoldsData) until the script
// acknowledges (its next command, wait or delay) or the acknowledgement
// time passes: the main thread itself never waits for the script.
#pragma once

#include "program/scripting/scriptcmd.h"

#include "velmot/core/hash.h"
#include "velmot/core/osyssync.h"
#include "velmot/core/wstring.h"

class DEVICEREPLY;

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SCRIPTSESSION;
class MENU;
class RECENTFILES;
struct KEYBOARDEVENT;

class SCRIPT {
public:
    // Script kinds.
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_REXX = 2;
    static constexpr int KIND_DDE = 3;
    // Wait kinds (or-ed with the engine's wait type).
    static constexpr int WAIT_STRING = 2;
    static constexpr int WAIT_LINE = 4;
    static constexpr int WAIT_MUX = 8;
    static constexpr int WAIT_SEQUENCES = 16;
    static constexpr int WAIT_IDLE = 32;
    // The wait text area, one text of several, the current line.
    static constexpr int WAITSTRLEN = 4099;
    static constexpr int MUXTEXTSIZE = 512;
    static constexpr int LINESIZE = 4096;
    // Automatic responses.
    static constexpr int RESPONSES = 32;
    static constexpr int RESPONSESIZE = 128;
    // What a wait answers when its time ran out, and after a stop.
    static constexpr int FOUND_TIMEOUT = 640;
    static constexpr int FOUND_STOPPED = -1;
    // Start values.
    static constexpr int START_TIMEOUT = 30000;
    static constexpr int START_SYNCTIME = 250;

    explicit SCRIPT(SCRIPTSESSION& session);
    virtual ~SCRIPT();
    SCRIPT(SCRIPT const&) = delete;
    SCRIPT& operator=(SCRIPT const&) = delete;

    // ---- What an engine provides ----
    // Waits (script thread) for the armed wait at most timeout ms: the
    // found value, 640 on time-out, -1 after a stop.
    virtual int FinishWait(int timeout) = 0;
    // The engine's wait type, or-ed into the wait kind (REXX: 128).
    virtual int GetWaitType() = 0;
    virtual void Stop(bool wait) = 0;
    virtual std::string GetDefaultExtension() { return "*.qrx"; }
    // A find of the armed wait (main thread): stores the value and wakes
    // the script.
    virtual void WaitFound(int value);
    // Whether a script of this engine is running now.
    virtual bool IsRunning() const { return Kind() != KIND_NONE; }
    // The engine runs an event script now: waits, delays and key requests
    // answer at once.
    virtual bool EventScriptMode() const { return false; }

    // ---- Commands (scriptcmd.h, scriptexec.cpp) ----
    // The row of the command word at the start of text (also the current
    // row; null when none). For kinds other than REXX an unknown word is
    // reported on the terminal.
    SCRIPTCMD const* FindCommand(char const* text);
    void GetParms(SCRIPTCMD const* row, char const* text);
    void RememberUnparsedCommand(char const* text);
    std::string UnparsedCommand() const { return Unparsed; }
    // Writes "*** SCRIPT-ERROR: ..." and the remembered command to the
    // terminal.
    void ScriptErr(char const* message);
    // Runs the current row over the argument block; its return code, with
    // the result text in result.
    int ProcessHybrid(std::string& result);
    SCRIPTARGS& Args() { return ArgBlock; }
    // A command that answers nothing (scriptcmd::AnswersNothing) run on its
    // text (main thread) as ProcessHybrid runs its row.
    void RunAnswerless(int id, std::string const& text);
    // A script's text as the keys `send` types into a session of that code
    // page. A script's bytes are in the session's page; a UTF-8 session
    // (code page 1000) reads them as page 1252, as its waits, the last
    // line and the receive buffer do, so that 0x80 types the euro sign,
    // never the C1 control U+0080. A byte the page leaves undefined types
    // nothing.
    static WSTRING KeysOfText(std::string const& text, int codePage);
    SCRIPTCMD const* CurrentRow() const { return Current; }
    void SetCurrentRow(SCRIPTCMD const* row) { Current = row; }
    // The result the last command left (for `result`).
    std::string& ResultText() { return Result; }

    // Work that finishes later (a dial, a transfer): ProcessHybrid leaves
    // an event the engine waits on, and what makes the result then.
    struct COMPLETION {
        EVENTSEM* Event = nullptr;
        // Called on the script's thread once the event came; null: the
        // result stays as ProcessHybrid left it.
        int (*Finish)(SCRIPT& script, std::string& result) = nullptr;
        std::shared_ptr<EVENTSEM> Owned; // an event of the command's own
    };
    COMPLETION TakeCompletion();

    // ---- State (script.cpp) ----
    void Clear();
    void PreStart(int kind);
    int Kind() const { return ScriptKind.load(); }
    // Arms a wait (script thread): false when its texts do not fit (nothing
    // is armed then).
    bool SetWait(int id, int count, char const* const* texts, int type, int withSequences);
    void ClearWait();
    // Whether a wait is armed now; whether a key is asked for now.
    bool WaitArmed() const { return LoadWait() != nullptr; }
    bool KeyRequested() const { return KeyRequest.load(); }
    // One received character (main thread): 0, or the found value plus one.
    int WatchWait(int c, bool inSequence);
    // Main thread, for text that comes in runs: the bytes (bit b of
    // stops[b / 64]) at which the armed wait or a response may find
    // something now, which must come through Received and WatchWait one
    // by one; and a run of text (printable characters and line ends,
    // outside sequences, none of the stops) taken as Received and
    // WatchWait take its characters.
    void RunStops(uint64_t stops[4]);
    void TakeRun(unsigned char const* text, int n);
    // Timer 100 of the session fired (main thread).
    void WaitIdleTimerPost();
    bool IdleWaitArmed() const;
    // Responses (main thread).
    void StoreResponse(char const* trigger, char const* reply);
    // Empties every response (any thread: the main thread does it before it
    // looks at them next).
    void ClearResponses();
    int ResponseCount();
    // The receive buffer (main thread, under its lock).
    void Received(int c, bool inSequence);
    void ReceiveBufLock(bool take);
    // The key request (main thread): 1 when the script took the key.
    int ProcessKey(KEYBOARDEVENT const& event);
    // The line of the last find (any thread).
    std::string QueryLastLine();
    void SetLastLine(char const* text);
    // Stops the running script (main thread).
    void StopScript(bool wait);
    // The end of a script: the program or the tab closes when a command
    // asked for it.
    void HandleEndQorEndTab(bool closeProgram, bool closeTab);
    // Whether any received character matters to this script now.
    bool WantsCharacters() const { return Kind() != KIND_NONE; }

    // ---- The hand-over (scriptthread <-> main thread) ----
    // The script goes on (its next command, wait or delay): received data
    // flows again.
    void PostAck();
    // Main thread: received data waits for the script's acknowledgement.
    void HoldForAck();
    // Main thread: whether received data waits now; *remaining the ms
    // until it flows again by itself.
    bool HoldsData(int* remaining);

    // The script's time-out (ms) and acknowledgement time (ms).
    int Timeout() const { return TimeoutMs.load(); }
    int SyncTime() const { return SyncMs.load(); }
    std::string ScriptName() const;
    void SetScriptName(std::string const& name);
    // Script files (scriptfiles.cpp): a name resolved against the user data
    // folder and the script folder, or the user's choice when name is null
    // or empty; empty when cancelled.
    std::string GetNameDialog(char const* name);
    // The script folder: the program setting ScriptPath (placeholders
    // such as "%QORFILES%" expanded) under the user data folder.
    std::string ScriptFolder() const;
    // Splits a command line into the script file (the first existing file
    // that a blank or "|" ends, tried against four folders) and its
    // argument (the rest, or the text after a line feed); false when no
    // file was found.
    bool ParseArg(char const* line, char const* folder, std::string* program, std::string* argument);
    // Recorded scripts: the head and one line per item ("W" items wait,
    // the others send), quotes doubled.
    static std::string RecordedScript(std::vector<std::string> const& items);
    // Asks for a file name and writes the recorded script there (0600);
    // false when cancelled or not written.
    bool StoreLearnedScript(char** items);
    // The scrambled form of a script (up to its first NUL); false, with the
    // offset of the first byte it cannot keep, when a raised byte would
    // wrap.
    static bool Scramble(std::string const& source, std::string* out, long long* badOffset);
    // Asks for a script and a new name and writes its scrambled copy.
    bool Encrypt();
    // The recent scripts in the Script menu of menu (from item 8550, two
    // places below Stop Learning), when they changed or force is set;
    // entries whose file vanished leave the list. 1 when it did.
    int MakeMenu(MENU const& menu, bool force);
    // The recent-scripts list changed (the menu is made again).
    std::atomic<bool> RecentChanged{true};
    // A stop was asked for: waits and delays end at once.
    virtual bool StopRequested() const { return false; }
    bool CloseProgramRequested() const { return CloseProgram.load(); }
    bool CloseTabRequested() const { return CloseTab.load(); }
    void SetCloseTab(bool on) { CloseTab.store(on); }

    // Events the engines wait on and post.
    EVENTSEM DelayEvent;
    EVENTSEM KeyEvent;
    EVENTSEM WaitFoundEvent;
    EVENTSEM AckEvent;

    SCRIPTSESSION& Session;

protected:
    // The found value of the last find (-1 after a stop).
    std::atomic<int> FoundValue{0};
    std::atomic<int> ScriptKind{KIND_NONE};

private:
    // One armed wait, published whole; never changed once published.
    struct WAITSPEC {
        int Id = 0;
        int Kind = 0;
        std::vector<std::string> Texts;
        size_t Longest = 0;
        int IdleMs = 0;
        // For each byte, the texts (bit i: text i) that end with it.
        std::array<uint32_t, 256> EndsWith{};
        // The same as a set of bytes (the bytes a find may happen at).
        std::array<uint64_t, 4> Ends{};
    };
    WAITSPEC const* LoadWait() const { return Armed.load(std::memory_order_acquire); }
    void Publish(std::unique_ptr<WAITSPEC> spec);
    void FreeRetired();
    bool Matches(std::string const& text) const;
    void LineAppend(char c);
    void LineClear() { LineLen = 0; }
    void WatchResponse();
    // Main thread: carries out the requests of the script thread.
    void TakeRequests();
    void RememberChar(char c);
    std::string KindWord() const;

    // Commands (scriptexec.cpp).
    int DoWaitCommand(int id, std::string& result);
    int DoKeyboard(std::string& result);
    int DoTransfer(bool upload, std::string& result);
    int DoWrite(int id);
    int DoConnect(std::string& result);
    // The completion of a device command that answered later.
    static int DeviceAnswered(SCRIPT& script, std::string& result);
    int DoMsgBox(std::string& result);
    int DoDelay();
    // The commands of files, data, settings, information and the window
    // (scripthost.cpp), of dialogs and tabs (scriptdialogs.cpp).
    int ProcessHost(std::string& result);
    int ProcessDialogs(std::string& result);
    std::string DoFilename();
    std::string DoString();
    std::string DoGlobal();
    std::string GetInfo(std::string const& key);
    int DoSessionTabs(std::string& result);
    std::string WindowState(std::string const& action);
    std::string GlobalFile() const;

public:
    // `exec`: blanks separate words, double quotes group them.
    static std::vector<std::string> SplitWords(std::string const& text);
    // The user data folder ("%QORFILES%").
    static std::string UserDataFolder();
    // The program's own message box: yes when its first button ended it.
    bool UserMessageBox(int kind, char const* title, char const* text);

private:

    SCRIPTARGS ArgBlock;
    SCRIPTCMD const* Current = nullptr;
    // The end event and the option text of the last transfer a command
    // started: the transfer holds both until it ends.
    std::shared_ptr<EVENTSEM> TransferEvent;
    // The reply of the last device command whose answer comes later
    // (plugins/sdk/devicereply.h): the device holds it until it answers.
    std::shared_ptr<DEVICEREPLY> DeviceReply;
    char TransferParm[256] = {};
    std::string Unparsed;
    std::string Result;
    COMPLETION Completion;

    // The wait.
    std::atomic<WAITSPEC const*> Armed{nullptr};
    WAITSPEC const* SeenWait = nullptr; // main thread: the wait it last saw
    std::mutex RetiredLock;
    std::vector<std::unique_ptr<WAITSPEC const>> Retired;
    std::atomic<bool> HaveRetired{false};
    std::atomic<bool> Fired{false};
    std::atomic<bool> WaitForSeq{false};
    std::atomic<int> TimeoutMs{START_TIMEOUT};
    std::atomic<int> SyncMs{START_SYNCTIME};
    long long LastCharMs = 0; // main thread: for idle waits

    // The current line (main thread): a window of at most LINESIZE - 1
    // characters in a buffer of twice that.
    std::array<char, 2 * LINESIZE> LineBuf{};
    int LineStart = 0;
    int LineLen = 0;
    char const* LineText() const { return LineBuf.data() + LineStart; }
    std::mutex LastLineLock;
    std::string LastLine;

    // The last received characters (main thread): enough for the longest
    // text a wait may hold.
    static constexpr size_t REMEMBERSIZE = 4 * WAITSTRLEN;
    std::array<char, REMEMBERSIZE> Remember{};
    size_t RememberLen = 0;
    uint64_t RememberCount = 0;

    // Responses (main thread).
    struct RESPONSE {
        int TriggerLen = 0;
        std::string Trigger; // as stored (expanded unless raw)
        std::string Given;   // as given, for replacing
        std::string Reply;
    };
    std::array<RESPONSE, RESPONSES> Responses;
    std::array<uint32_t, 256> ResponseEnds{};
    std::array<uint64_t, 4> ResponseStops{}; // the bytes a response may fire at
    std::atomic<int> ResponsesInUse{0};
    std::atomic<bool> ClearResponsesRequest{false};
    std::atomic<bool> ClearLineRequest{false};
    std::atomic<bool> ClearRememberRequest{false};
    void RebuildResponseEnds();

public:
    // `setmode`: raw responses and raw "say" output.
    std::atomic<bool> RawResponses{false};
    std::atomic<bool> RawSay{false};

private:
    // The receive buffer.
    MUTEXSEM ReceiveLock;
    std::vector<char> ReceiveBuf;
    size_t ReceiveFill = 0;
    std::atomic<bool> ReceiveOn{false};

    // The key request.
    std::atomic<bool> KeyRequest{false};
    std::mutex KeyLock;
    std::string KeyText;

    // The hand-over: data waits until this time (ms of the session's
    // clock) unless the acknowledgement came.
    std::atomic<long long> HoldUntil{0};
    std::atomic<bool> HoldPending{false};

    mutable std::mutex NameLock;
    std::string Name;
    std::atomic<bool> CloseProgram{false};
    std::atomic<bool> CloseTab{false};
    std::atomic<int> CodePage{1252};
    // The global variable store (`global`) and its lock.
    std::mutex GlobalLock;
    HASH GlobalStore;

    friend class SCRIPTTESTACCESS;
};
