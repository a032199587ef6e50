// A 5250 session in a shown window of the session tests' fixture: the
// Telnet device and the 5250 emulation from the build, the key map a new
// user has ("Standard.qky"), the fake host started and the session
// connected to it; the test's keys go to the window.
#pragma once

#include "tests/plugins/peltra/hostprocess.h"
#include "tests/program/session/sessionfixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace peltratest {

class PELTRAKEYROAD : public sessiontest::SessionTest {
protected:
    PELTRAKEYROAD()
    {
        Stage.Add(QOR_SARVOTH_SO, "sarvoth.so");
        Stage.Add(QOR_PELTRA_SO, "peltra.so");
    }
    void SetUp() override
    {
        SessionTest::SetUp();
        testutil::WriteFile(Work.file("Options/Standard.qky"),
                            testutil::ReadFile(testutil::SourceDir() +
                                               "/../resources/newuserprofile_english/Options/Standard.qky"));
        Host5250 = std::make_unique<HOSTPROCESS>(std::vector<std::string>{"--verdict", Work.file("verdict.txt")});
        ASSERT_GT(Host5250->Port, 0);
        std::string const parm = "[3]" + std::to_string(Host5250->Port) + "|";
        ASSERT_TRUE(Open(3, 17, parm.c_str()));
        S->Prof.data.CaptHeading = 0;
        ASSERT_NE(S->CommLayer.Connect("127.0.0.1"), 0);
        ASSERT_EQ(Command("WAIT 60000").rfind("READY ", 0), 0u);
        Parent->Show(true);
        Parent->Activate();
        S->SetFocus();
        Window = Parent->GetWindow();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "verdict:\n" << testutil::ReadFile(Work.file("verdict.txt")) << "\n";
        Close();
        Host5250.reset();
        SessionTest::TearDown();
    }
    std::string Command(std::string const& line)
    {
        return Host5250->Command(
            line, [this](std::function<bool()> const& cond, int ms) { return Pump(cond, ms); }, 60000);
    }
    bool RowIs(int y, std::string const& text)
    {
        return Pump([&] { return Row(y) == text; }, 10000);
    }

    std::unique_ptr<HOSTPROCESS> Host5250;
    plat::WindowRef Window{};
};

inline std::string Spaces(size_t n)
{
    return std::string(n, ' ');
}

} // namespace peltratest
