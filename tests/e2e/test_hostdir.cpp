// Journey: a Telnet host added to the host directory and dialled from it,
// with an automatic login. The user opens the host directory, makes a new
// entry (its host typed as "127.0.0.1:<port>", the Telnet device, a user
// name, a password and the wait-and-send list that logs in), saves it and
// connects: the login host on the loopback (tests/support/telnetlogin.py)
// sees the right name and password, and its welcome is on the screen.
#include "tests/e2e/journey.h"
#include "tests/support/loginpeer.h"

#include <regex>

using namespace e2e;

namespace {

char const kUser[] = "qoruser";
char const kPassword[] = "Pa55-w0rd";

} // namespace

TEST_F(JOURNEY, HostDirectoryEntryLogsIn)
{
    loginpeer::LOGINPEER peer;
    ASSERT_TRUE(peer.Start(kUser, kPassword, false, 240)) << "the login host listens";
    int const port = peer.Port();

    ASSERT_TRUE(StartQor());
    // The quick connect a new profile offers at the start is put away.
    std::optional<WIN> const quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);

    std::optional<WIN> book, entry;
    ASSERT_TRUE(OpenNewHostEntry(*main, book, entry));

    // Connection: name, device, host with its port.
    ASSERT_TRUE(FillField(*entry, "EDIT", 1, "Login host"));
    // The device's options field follows the device chosen: the modem's
    // line settings for the modem, none of them once the user chose
    // Telnet instead (the field kept the options of the device chosen
    // first, which the entry then stored for another).
    std::optional<VIEW> options;
    auto optionsShow = [&](std::string const& pattern) {
        return WaitUntil(
            [&] {
                options = Screen().View(entry->xid, "EDIT", 35);
                return options && Matches(options->text, pattern);
            },
            10000);
    };
    ASSERT_TRUE(Choose(*entry, "DROP", 20, "^Serial/Modem$"));
    EXPECT_TRUE(optionsShow("^-?\\[1\\]:38400"))
        << "the modem's options: " << (options ? options->text : "") << "; screen: " << Shot("modem-options");
    ASSERT_TRUE(Choose(*entry, "DROP", 20, "^Telnet$"));
    EXPECT_TRUE(optionsShow("^-?(\\[3\\].*)?$"))
        << "the Telnet device's options: " << (options ? options->text : "") << "; screen: " << Shot("telnet-options");
    std::string const host = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(FillField(*entry, "EDIT", 4, host));
    // Login: user, password, and the list that answers the two prompts.
    std::optional<ITEM> const loginTab = WaitItem(*entry, "tab", "^Login$");
    ASSERT_TRUE(loginTab);
    Click(*loginTab);
    ASSERT_TRUE(FillField(*entry, "EDIT", 2, kUser));
    ASSERT_TRUE(FillField(*entry, "EDIT", 9, kPassword));
    ASSERT_TRUE(ClickView(*entry, "EDIT", 5));
    Key("ctrl+a BackSpace");
    for (char const* line : {"Wait=login:", "Send=^%^M", "Wait=Password:", "Send=^&^M"}) {
        Type(line);
        Key("Return");
    }
    std::string const want = "Wait=login:\nSend=^%^M\nWait=Password:\nSend=^&^M\n";
    std::optional<VIEW> list;
    EXPECT_TRUE(WaitUntil([&] { return (list = Screen().View(entry->xid, "EDIT", 5)) && list->text == want; }, 10000))
        << "the wait-and-send list holds the four lines typed: " << (list ? list->text : "");
    ASSERT_TRUE(ClickView(*entry, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Host Entry$"));

    // The new entry is in the list; chosen and connected.
    std::optional<ITEM> const row = WaitItem(*book, "row", "Login host");
    ASSERT_TRUE(row);
    Click(*row);
    ASSERT_TRUE(ClickView(*book, "PUSH", 0)); // Connect
    ASSERT_TRUE(WaitWindowGone("^Host Directory$"));

    // What the login host saw, kept beside the test log as a peer's log.
    std::vector<loginpeer::ATTEMPT> attempts;
    auto seen = [&] {
        attempts = peer.Attempts();
        std::string out;
        for (loginpeer::ATTEMPT const& a : attempts)
            out += "user \"" + a.User + "\" password \"" + a.Password + "\"" + (a.Ok ? " ok\n" : " refused\n");
        testutil::WriteFile(Artifacts() + "/telnetlogin.log", out);
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return !seen().empty(); }, 30000))
        << "the login host saw no login; the entry as stored:\n"
        << testutil::ReadFile(DataFolder() + "/Options/HostDirectory.qorini");
    std::string const welcome = loginpeer::LOGINPEER::Welcome(kUser);
    EXPECT_TRUE(WaitTerminal(*main, std::regex_replace(welcome, std::regex("[.]"), "\\."), 20000))
        << "the welcome shows: " << TerminalText(*main);
    Shot("logged-in");
    std::string const log = seen();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.size(), 1u) << "one login, right at once; the login host saw:\n" << log;
    EXPECT_EQ(attempts[0].User, kUser) << log;
    EXPECT_EQ(attempts[0].Password, kPassword) << log;
    EXPECT_TRUE(attempts[0].Ok) << log;
    std::string const screen = TerminalText(*main);
    EXPECT_EQ(screen.find(kPassword), std::string::npos) << "the password is not shown:\n" << screen;
}
