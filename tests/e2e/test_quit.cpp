// Journeys: quitting while a REXX script runs that catches every halt
// ("call on halt") and runs on. Each script is started with /RUN and the
// program quit with Ctrl+Shift+Q: the process is gone within a bound
// whatever the script does, its preferences written (the window's place),
// a start made while it ends is never handed to it (that start opens a
// window of its own), and so does the next start.
// Then the script's tab is closed first (Ctrl+Shift+W), the window works on
// in its other tab, whose shell sees none of the interpreter's variables,
// and the quit ends the process all the same. A site's hook library hears
// the end once, also when the program ends beside the script.
#include "tests/e2e/journey.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace e2e;

namespace {

// What the process may take to end once quit: the scripts' stop waits
// 1.5 s, the rest is the program's own end; the program that never ended
// is the fault this bounds.
constexpr int kEndMs = 10000;

class QuitJourney : public JOURNEY {
protected:
    void SetUp() override
    {
        JOURNEY::SetUp();
        // Quitting while a script runs is what is tried here.
        SetProgramSetting("NoQuitWhenRexx", "0");
    }

    // A script that writes its marker, then loops with the body, catching
    // every halt.
    std::string Script(std::string const& name, std::string const& body)
    {
        std::string const path = Dir.file(name);
        Marker = Dir.file(name + ".started");
        std::remove(Marker.c_str());
        testutil::WriteFile(path, "/* catches every halt */\n"
                                  "call lineout '" + Marker + "', 'started'\n"
                                  "call lineout '" + Marker + "'\n"
                                  "call on halt name h\n"
                                  "do forever\n  " + body + "\nend\n"
                                  "h: return\n");
        return path;
    }

    std::string PrefsFile() const { return Home() + "/.config/qor/preferences/com.tarvo.qor6.prefs"; }

    // The program started with the script, its window up and the script
    // running. The preferences are those of a user who asked for no tips
    // only: what the quit writes is seen afresh each time.
    std::optional<WIN> StartWith(std::string const& script,
                                 std::vector<std::pair<std::string, std::string>> const& env = {})
    {
        testutil::WriteFile(PrefsFile(), "QORPREFS 1\ns TipOfDayStyle=0\n");
        if (!StartQor({"/RUN:" + script}, env)) {
            ADD_FAILURE() << "the program starts";
            return std::nullopt;
        }
        std::optional<WIN> main = MainWindow();
        if (main && !WaitUntil([&] { return !testutil::ReadFile(Marker).empty(); }, 20000)) {
            ADD_FAILURE() << "the script runs; screen: " << Shot("script-not-running");
            return std::nullopt;
        }
        return main;
    }

    // Quits with Ctrl+Shift+Q and starts the program again at once: the
    // first is gone within the bound (exit status 0), the second opens a
    // window of its own and ends with its own quit.
    void QuitAndStartAgain(WIN const& main, std::string const& what)
    {
        Activate(main);
        Key("ctrl+shift+q");
        auto const quit = Clock::now();
        // The quit was taken (the window went, or the process already) before
        // the next start: a start before it would rightly go to the running
        // program.
        ASSERT_TRUE(WaitUntil([&] { return !QorRunning() || !Screen().Window("\\(.*\\.qor\\)$"); }, kEndMs))
            << what << ": the window goes; screen: " << Shot("window-stayed");
        std::unique_ptr<xtest::Child> first = DetachQor();
        ASSERT_TRUE(StartQor()) << "the next start";
        bool const gone = first->WaitExit(kEndMs);
        auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count();
        RecordProperty("end_ms_" + what, std::to_string(took));
        ASSERT_TRUE(gone) << what << ": the process ends; screen: " << Shot("not-ended") << "\n"
                          << Screen().Texts("");
        EXPECT_TRUE(WIFEXITED(first->ExitStatus()) && WEXITSTATUS(first->ExitStatus()) == 0)
            << "exit status " << first->ExitStatus();
        // Its preferences were written as it ended (the next start writes
        // its own only when it ends).
        std::string const prefs = testutil::ReadFile(PrefsFile());
        EXPECT_TRUE(Matches(prefs, "WindowPositionMain=[0-9-]+,[0-9-]+,[0-9]+,[0-9]+")) << what << ": " << prefs;
        EXPECT_TRUE(Matches(prefs, "TipOfDayStyle=0")) << what << ": " << prefs;
        // Started while the first ended, or after: never handed to it.
        std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
        ASSERT_TRUE(quick) << what << ": the next start opens a window";
        ASSERT_TRUE(QorRunning());
        Activate(*quick);
        Key("Escape");
        ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
        std::optional<WIN> const again = MainWindow();
        ASSERT_TRUE(again);
        Activate(*again);
        Key("ctrl+shift+q");
        EXPECT_TRUE(WaitUntil([&] { return !QorRunning(); }, kEndMs)) << "the next start quits too";
    }

    // A stage of the journey's own: the real one, but its plug-in folder
    // (links to the real plug-ins) also holds the tests' hook library as
    // "QOR5HOOK.so". Its root.
    std::string HookStage()
    {
        namespace fs = std::filesystem;
        std::string const real = std::getenv("QOR_STAGE_DIR");
        std::string const own = Dir.file("hookstage");
        // Folders made afresh on the way to the plug-ins; all else linked.
        std::vector<std::string> const made = {"", "/lib", "/lib/qor", "/lib/qor/PlugIns"};
        for (std::string const& sub : made) {
            fs::create_directories(own + sub);
            for (auto const& e : fs::directory_iterator(real + sub)) {
                std::string const name = sub + "/" + e.path().filename().string();
                if (std::find(made.begin(), made.end(), name) == made.end())
                    fs::create_symlink(e.path(), own + name);
            }
        }
        std::string const library = own + "/lib/qor/PlugIns/QOR5HOOK.so";
        fs::copy_file(QOR_TESTHOOK_SO, library);
        chmod(library.c_str(), 0755);
        return own;
    }

    std::string Marker;
};

} // namespace

TEST_F(QuitJourney, QuitEndsWhateverTheScriptDoes)
{
    struct CASE {
        char const* Name;
        char const* Body;
    };
    for (CASE const& c : {CASE{"plain-clauses", "nop"}, CASE{"wait", "call QorWait 'x'"},
                          CASE{"send", "call QorSendRaw ''"}}) {
        SCOPED_TRACE(c.Name);
        std::optional<WIN> const main = StartWith(Script(std::string(c.Name) + ".qrx", c.Body));
        ASSERT_TRUE(main);
        QuitAndStartAgain(*main, c.Name);
    }
}

TEST_F(QuitJourney, CloseTheScriptsTabThenQuit)
{
    for (char const* body : {"nop", "call QorWait 'x'"}) {
        SCOPED_TRACE(body);
        std::optional<WIN> const main = StartWith(Script("tab.qrx", body));
        ASSERT_TRUE(main);
        auto tabs = [&] { return Screen().Items(main->xid, "tab"); };
        // A second tab, then back to the script's tab and close it.
        Activate(*main);
        Key("ctrl+shift+t");
        ASSERT_TRUE(WaitUntil([&] { return LocalShells() >= 2 && tabs().size() == 2; }, 20000))
            << Shot("no-second-tab");
        Key("ctrl+Prior");
        ASSERT_TRUE(WaitUntil([&] { return tabs().size() == 2 && tabs()[0].current; }, 10000))
            << Shot("first-tab-not-current");
        Key("ctrl+shift+w");
        // The window works on in the other tab, whose shell sees none of the
        // interpreter's variables.
        ASSERT_TRUE(WaitUntil([&] { return LocalShells() == 1 && tabs().size() == 1; }, 20000))
            << "the script's tab closed; screen: " << Shot("tab-not-closed") << "\n"
            << ::testing::PrintToString(QorChildren());
        Activate(*main);
        Type("echo regina=$(env | grep -c ^REGINA_)=counted");
        Key("Return");
        std::string shown;
        ASSERT_TRUE(WaitUntil(
            [&] {
                shown = TerminalText(*main);
                return Matches(shown, "regina=[0-9]+=counted");
            },
            20000, 1000))
            << shown;
        EXPECT_TRUE(Matches(shown, "regina=0=counted")) << shown;
        QuitAndStartAgain(*main, body[0] == 'n' ? "tab-plain-clauses" : "tab-wait");
    }
}

// The program ends beside a script that runs on (its window is left to the
// script's thread and never destroyed): the site's hook library still hears
// the end (hook 1), once, as the last call; so it does when the script's
// thread ends in the quit.
TEST_F(QuitJourney, TheHookLibraryHearsTheEnd)
{
    std::string const stage = HookStage();
    for (char const* body : {"nop", "call QorWait 'x'"}) {
        SCOPED_TRACE(body);
        std::string const log = Dir.file(body[0] == 'n' ? "hooks-plain.log" : "hooks-wait.log");
        std::optional<WIN> const main =
            StartWith(Script("hooked.qrx", body), {{"QOR_STAGE_DIR", stage}, {"QOR_TESTHOOK_LOG", log}});
        ASSERT_TRUE(main);
        Activate(*main);
        Key("ctrl+shift+q");
        ASSERT_TRUE(WaitUntil([&] { return !QorRunning(); }, kEndMs)) << "the process ends; screen: " << Shot("not-ended");
        std::vector<std::string> calls;
        std::istringstream in(testutil::ReadFile(log));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        ASSERT_FALSE(calls.empty()) << "the library was loaded";
        EXPECT_EQ(calls.front(), "0/3");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "1/0"), 1) << testutil::ReadFile(log);
        EXPECT_EQ(calls.back(), "1/0") << testutil::ReadFile(log);
    }
}
