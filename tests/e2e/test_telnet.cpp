// Journey: `qor /TELNET:127.0.0.1:<port>` to a port nobody listens on. The
// host refuses at once, and the program says so, once, in the terminal and
// on the status line ("connection refused by <host> port <n>", not the
// "No response." a silent host gets), and no local shell takes the tab.
#include "tests/e2e/journey.h"

#include <regex>
#include <thread>

using namespace e2e;

TEST_F(JOURNEY, ARefusedTelnetConnectionSaysItWasRefused)
{
    testutil::ClosedPort const refusing;
    int const closed = refusing.Port();
    ASSERT_TRUE(StartQor({"/TELNET:127.0.0.1:" + std::to_string(closed)}));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    std::string const why = "connection refused by 127\\.0\\.0\\.1 port " + std::to_string(closed);
    ASSERT_TRUE(WaitTerminal(*main, "\\[TELNET\\] FAIL: " + why, 30000))
        << Shot("no-failure-shown") << "\n" << TerminalText(*main);
    EXPECT_TRUE(WaitNamed(*main, "statusDevice", why, 10000)) << "the status line says why";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const text = TerminalText(*main);
    Shot("refused");
    std::regex const reason("connection refused");
    auto const count = std::distance(std::sregex_iterator(text.begin(), text.end(), reason), std::sregex_iterator());
    EXPECT_EQ(count, 1) << "the reason is shown once:\n" << text;
    EXPECT_EQ(text.find("No response"), std::string::npos) << text;
    EXPECT_EQ(LocalShells(), 0u) << "a local shell started: " << ::testing::PrintToString(QorChildren());
}
