// The end-to-end journeys' fixture: the staged program under an X server of
// its own (Xvfb) with a home of its own, driven only as a user drives it.
// Keys and clicks go in through xdotool (XTEST, as from a keyboard and a
// mouse); the controls to click are found in the list of windows and
// controls the program shows (platform/events/probes/viewlist_probe.cpp,
// preloaded into it), Qt's own question, file and print dialogs by their
// buttons' and fields' texts; what the terminal shows is read back as a
// user copies it (a selection over the terminal, through the X primary
// selection). Peers run as children of the test and end with it.
//
// Every wait is bounded. A window or control that does not come fails the
// journey with a picture of the screen kept beside the test log, in
// build/Testing/Temporary/e2e/<suite>.<test>/, together with the program's
// diagnostic log, its standard error and the peers' logs.
#pragma once

#include "tests/support/testutil.h"
#include "tests/support/xserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// A top-level window on the screen.
struct WIN {
    std::string xid;
    int x = 0, y = 0, w = 0, h = 0;
    bool active = false, modal = false;
    std::string qtClass, title;
};

// A control of ours: its id (signature and number), kind, place, state,
// text (for a view that paints its own, its accessible name) and object
// name ("statusDevice", "sessionTabs", ...; empty when it has none).
struct VIEW {
    std::string xid, sig;
    int num = 0;
    std::string kind;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = false, focus = false;
    int checked = -1;
    std::string text;
    std::string name;
};

// What a user clicks inside a widget: a menu bar title ("bar"), a menu
// item ("menu"), a tab ("tab": of a tab widget, or a session tab the tab
// bar paints), a list row ("row"), or a part of Qt's own dialogs
// ("button", "label", "field", "combo").
struct ITEM {
    std::string xid, ownerSig;
    int ownerNum = 0;
    std::string what;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = false, current = false;
    std::string text;
};

struct SCREEN {
    std::vector<WIN> windows;
    std::vector<VIEW> views;
    std::vector<ITEM> items;
    // The first window whose title matches the pattern (ECMAScript).
    std::optional<WIN> Window(std::string const& titlePattern) const;
    std::optional<WIN> WindowOfClass(std::string const& qtClass) const;
    std::optional<VIEW> View(std::string const& xid, std::string const& sig, int num) const;
    // A view of a window by its object name.
    std::optional<VIEW> Named(std::string const& xid, std::string const& name) const;
    // The items of a kind in a window, in the order listed.
    std::vector<ITEM> Items(std::string const& xid, std::string const& what) const;
    // The first item of a kind in a window ("" for any) whose text matches
    // the pattern.
    std::optional<ITEM> Item(std::string const& xid, std::string const& what, std::string const& textPattern) const;
    // Every text of a window (its views' and items'), one per line.
    std::string Texts(std::string const& xid) const;
};

SCREEN ParseScreen(std::string const& listing);

// Waits until cond holds, at most ms; true when it did.
bool WaitUntil(std::function<bool()> const& cond, int ms, int pollMs = 50);

// Whether a text matches an ECMAScript pattern (anywhere in it).
bool Matches(std::string const& text, std::string const& pattern);
// A pattern that matches exactly this text.
std::string Literal(std::string const& text);

class JOURNEY : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // --- the user's files, before the program starts

    // The home folder, its XDG folders and the program's data folder as a
    // new user has them after a first start (the new-user profile copied),
    // with no tip of the day.
    std::string Home() const { return Dir.file("home"); }
    std::string DataFolder() const { return Dir.file("home/.local/share/qor"); }
    // Sets a value of the standard session profile ("Standard.qor"; the
    // text as the file holds it, quotes included for texts).
    void SetProfile(std::string const& key, std::string const& value);
    // Sets a value of the program settings ("Standard.qfg").
    void SetProgramSetting(std::string const& key, std::string const& value);

    // --- the program

    // Starts the staged program with arguments; false when it could not
    // start. The shell of its local tabs is bash with the prompt "local$ ".
    bool StartQor(std::vector<std::string> const& args = {},
                  std::vector<std::pair<std::string, std::string>> const& env = {});
    pid_t QorPid() const { return Qor ? Qor->Pid() : -1; }
    bool QorRunning() { return Qor && Qor->Running(); }
    // Lets go of the program started last, so that another one can be
    // started beside it (StartQor); the caller keeps it (it is ended with
    // the caller's object, at the latest with the journey). Each later start
    // logs to qor-<n>.log beside the first one's qor.log.
    std::unique_ptr<xtest::Child> DetachQor() { return std::move(Qor); }
    // The program's children (its shells, devices' helpers, transfers),
    // each as "pid name".
    std::vector<std::string> QorChildren() const;
    // How many shells of this machine the program runs (its local tabs).
    size_t LocalShells() const;
    // The program started in the local shell: the quick connect of a new
    // profile put away with Escape, the main window active once the shell's
    // prompt shows. Fails the journey (with a picture) otherwise.
    std::optional<WIN> StartInShell(std::vector<std::string> const& args = {},
                                    std::vector<std::pair<std::string, std::string>> const& env = {});

    // File > Host Directory, then its New... button: the directory's window
    // and the new entry's editor, each once it shows (false, with a
    // failure, when one did not).
    bool OpenNewHostEntry(WIN const& main, std::optional<WIN>& book, std::optional<WIN>& entry);

    // --- looking

    SCREEN Screen() const;
    // The window whose title matches, within ms; fails the journey (with a
    // picture of the screen) when none comes.
    std::optional<WIN> WaitWindow(std::string const& titlePattern, int ms = 20000);
    std::optional<WIN> WaitWindowOfClass(std::string const& qtClass, int ms = 20000);
    // The window is gone within ms (a failure with a picture otherwise).
    bool WaitWindowGone(std::string const& titlePattern, int ms = 20000);
    // The main window (its title holds "(<profile>)").
    std::optional<WIN> MainWindow(int ms = 20000) { return WaitWindow("\\(.*\\.qor\\)$", ms); }
    // A control of a window, shown, within ms; a failure with a picture
    // otherwise.
    std::optional<VIEW> WaitView(WIN const& win, std::string const& sig, int num, int ms = 10000);
    // A view by its object name whose text matches, within ms; a failure
    // with a picture otherwise.
    std::optional<VIEW> WaitNamed(WIN const& win, std::string const& name, std::string const& textPattern = "",
                                  int ms = 10000);
    std::optional<ITEM> WaitItem(WIN const& win, std::string const& what, std::string const& textPattern,
                                 int ms = 10000);
    // The window's texts hold the pattern within ms.
    bool WaitText(WIN const& win, std::string const& pattern, int ms = 10000);

    // The terminal's area of the main window: the session's screen, or the
    // scroll-back shown in its place.
    std::optional<VIEW> TerminalView(WIN const& main) const;
    // What the terminal of the main window shows, as a user copies it: the
    // whole terminal selected with the mouse, read from the X primary
    // selection. The selection is cleared again with a click.
    std::string TerminalText(WIN const& main);
    // The terminal shows the pattern within ms (read every second).
    bool WaitTerminal(WIN const& main, std::string const& pattern, int ms = 20000);
    // The shell's bare prompt (a pattern) is the terminal's last line, with
    // nothing typed on it, for three readings in a row: what a program such
    // as a transfer's far side left behind has settled. False, with a
    // failure showing the last reading and a picture, after ms.
    bool BarePromptSettles(WIN const& main, std::string const& prompt = "local\\$", int ms = 30000);

    // A picture of the whole screen beside the test log; its path.
    std::string Shot(std::string const& name) const;
    // The folder beside the test log where this journey keeps its files.
    std::string const& Artifacts() const { return ArtifactDir; }

    // --- acting, as a user does

    // Gives a window the keyboard (there is no window manager).
    void Activate(WIN const& win) const;
    void Click(int x, int y, int button = 1) const;
    // A control's middle; a check box's or radio button's mark.
    void Click(VIEW const& v) const;
    void Click(ITEM const& i) const { Click(i.x + i.w / 2, i.y + i.h / 2); }
    void DoubleClick(ITEM const& i) const;
    // Clicks with keys held down ("ctrl", "shift").
    void ClickWith(std::string const& keys, ITEM const& i) const;
    // Drags with the left button from one point to another.
    void Drag(int x0, int y0, int x1, int y1) const;
    // Turns the mouse wheel over a point: notches away from the user
    // (positive: up) or towards the user.
    void Wheel(int x, int y, int notches) const;
    // Types text into the window that has the keyboard.
    void Type(std::string const& text) const;
    // Presses keys by their xdotool names ("Return", "shift+Prior").
    void Key(std::string const& keys) const;
    // Clicks a control of a window once it shows (false, with a failure,
    // when it did not).
    bool ClickView(WIN const& win, std::string const& sig, int num);
    // Clicks into a text field and types its new text (replacing what it
    // held).
    bool FillField(WIN const& win, std::string const& sig, int num, std::string const& text);
    // Chooses an item of a pop-up button by its text.
    bool Choose(WIN const& win, std::string const& sig, int num, std::string const& itemPattern);
    // Chooses a command from the main window's menu bar: the title, then
    // the item whose text matches.
    bool Menu(WIN const& main, std::string const& title, std::string const& itemPattern);
    // Right-clicks the middle of an item (a tab, a toolbar button) and
    // clicks the entry of its context menu, each once it shows (false, with
    // a failure, when one did not).
    bool ContextMenu(ITEM const& at, std::string const& itemPattern)
    {
        return ContextMenu(at.x, at.y, at.w, at.h, itemPattern);
    }
    bool ContextMenu(VIEW const& at, std::string const& itemPattern)
    {
        return ContextMenu(at.x, at.y, at.w, at.h, itemPattern);
    }
    bool ContextMenu(int x, int y, int w, int h, std::string const& itemPattern);
    // The menu that opens (a pop-up, a context menu) shows an item matching
    // the pattern, which is clicked; false when either does not show.
    bool PickFromMenu(std::string const& itemPattern);
    // Answers a file dialog (Qt's own) by typing a path into its name field
    // and pressing Return.
    bool AnswerFileDialog(std::string const& titlePattern, std::string const& path, int ms = 20000);
    // Picks files in a file dialog (Qt's own) as a user picks several: the
    // folder typed into its name field, each file's row in the list
    // clicked (with Ctrl after the first), the name field showing them
    // all, then its Open button. False, with a failure and a picture, when
    // a row does not show or the dialog does not take them.
    bool PickFiles(std::string const& titlePattern, std::string const& folder, std::vector<std::string> const& names,
                   int ms = 20000);
    // Clicks a button of a message box (Qt's own question boxes) whose text
    // matches; the box must show a text matching boxPattern.
    bool AnswerQuestion(std::string const& boxPattern, std::string const& buttonPattern, int ms = 20000);

    // Waits for the end of a transfer: its window (title pattern) closed by
    // itself, after its count-down when it went well (true), or left open
    // with its messages and OK to close it, or
    // the connection lost (`online` answering false): false, with a failure
    // that names the window's messages; OK is clicked.
    bool TransferEnds(WIN const& main, std::string const& title, int ms, std::function<bool()> const& online = {});

    // --- peers

    // Starts a peer (argument vector) whose output goes to
    // <artifacts>/<name>.log; ended with the journey.
    xtest::Child* StartPeer(std::string const& name, std::vector<std::string> const& argv,
                            std::vector<std::pair<std::string, std::string>> const& env = {});
    std::string PeerLog(std::string const& name) const;
    // Ends a peer at once with everything it started (a server and its
    // sessions).
    void EndPeer(xtest::Child* peer);
    // python3 and a script of tests/e2e/peers.
    std::vector<std::string> Python(std::string const& script) const;
    // A free TCP port on 127.0.0.1; waits until something listens there
    // (seen in the kernel's tables, not called).
    static int FreePort();
    static bool WaitForPort(int port, int ms);
    // The environment of programs on the private display with the private
    // home.
    std::vector<std::string> Env(std::vector<std::pair<std::string, std::string>> const& extra = {}) const;
    // Runs a tool on the private display to its end (at most ms); its
    // standard output.
    std::string Tool(std::vector<std::string> const& argv, int ms = 20000) const;

    testutil::TempDir Dir;

private:
    void MakeHome();
    void EditOptionFile(std::string const& path, std::string const& key, std::string const& value);

    xtest::XServer Server;
    std::string Stage, ArtifactDir, ViewsFile, ProbeLib;
    std::unique_ptr<xtest::Child> Qor;
    int Starts = 0;
    std::vector<std::unique_ptr<xtest::Child>> Peers;
};

} // namespace e2e
