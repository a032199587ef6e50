#include "tests/e2e/journey.h"

using namespace e2e;

TEST_F(JOURNEY, Smoke)
{
    ASSERT_TRUE(StartQor());
    auto quick = WaitWindow("^Quick Connect$");
    ASSERT_TRUE(quick);
    Activate(*quick);
    Key("Escape");
    ASSERT_TRUE(WaitWindowGone("^Quick Connect$"));
    auto main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);
    Type("echo hel''lo $((6*7))");
    Key("Return");
    EXPECT_TRUE(WaitTerminal(*main, "hello 42")) << TerminalText(*main);
    std::cout << TerminalText(*main) << "\n";
}
