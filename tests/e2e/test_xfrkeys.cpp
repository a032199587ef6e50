// Journey: the keys a user types as a Kermit download ends. In the local
// shell the user runs `kermit -s`; the download starts by itself, and the
// moment its window says it is done the user types a command: each of its
// keys reaches the shell (the command runs), whether typed while the
// window still counts down or right after it closed.
#include "tests/e2e/journey.h"

#include <sys/stat.h>

using namespace e2e;

class XfrKeysJourney : public JOURNEY {};

TEST_F(XfrKeysJourney, KeysTypedAsAKermitDownloadEndsReachTheShell)
{
    std::string const far = Dir.file("far"), downloads = Dir.file("downloads");
    for (std::string const& f : {far, downloads})
        mkdir(f.c_str(), 0700);
    std::string const bytes = testutil::RandomBytes(20000, 7);
    testutil::WriteFile(far + "/k.bin", bytes);
    SetProgramSetting("DownloadPath", "\"" + downloads + "\"");

    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    Type("cd '" + far + "' && clear");
    Key("Return");
    struct ROUND {
        char const* Name;
        bool WhileCountingDown; // typed while the window counts down, else once it closed
    };
    ROUND const rounds[] = {{"counting-down", true}, {"closed", false}};
    int n = 0;
    for (ROUND const& r : rounds) {
        SCOPED_TRACE(r.Name);
        ++n;
        unlink((downloads + "/k.bin").c_str());
        Activate(*main);
        Type("kermit -i -s k.bin");
        Key("Return");
        std::optional<WIN> const win = WaitWindow("^Download Kermit", 30000);
        ASSERT_TRUE(win);
        bool const ended = WaitUntil(
            [&] {
                SCREEN const s = Screen();
                if (!s.Window("^Download Kermit"))
                    return !r.WhileCountingDown;
                std::optional<VIEW> const ok = s.View(win->xid, "OKAY", 0);
                return r.WhileCountingDown && ok && ok->enabled;
            },
            60000, 20);
        ASSERT_TRUE(ended) << "the download ends; screen: " << Shot(std::string("no-end-") + r.Name);
        // At once, as a user who sees it done does.
        std::string const marker = "AFTER-" + std::to_string(n);
        Type("echo " + std::string(marker.begin(), marker.end() - 1) + "$((" + std::to_string(n) + "))");
        Key("Return");
        std::string text;
        bool const arrived = WaitUntil(
            [&] {
                text = TerminalText(*main);
                return Matches(text, "\n" + marker + "\n");
            },
            20000, 1000);
        EXPECT_TRUE(arrived) << "the command typed reaches the shell whole; screen: "
                             << Shot(std::string("keys-lost-") + r.Name) << "\n"
                             << text;
        EXPECT_EQ(testutil::ReadFile(downloads + "/k.bin"), bytes);
        WaitWindowGone("^Download Kermit", 20000);
        Type("clear");
        Key("Return");
    }
}
