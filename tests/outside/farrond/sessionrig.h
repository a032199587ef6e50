// Whole sessions for the 3270 tests: the Telnet device (3) and the 3270
// emulation (11) of the build, and in place of the IND$FILE protocol (6)
// the recording transfer bundle xfrrecorder.so, laid out in a stage of
// their own; the host simulator started by the test on 127.0.0.1.
#pragma once

#include "program/session/sessionrunner.h"
#include "tests/outside/farrond/bytes.h"
#include "tests/outside/farrond/hostprocess.h"
#include "tests/program/screen/keyevents.h"
#include "tests/program/session/sessiontest.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace farrondtest {

// How a whole session starts.
struct START {
    std::vector<std::string> HostArgs;
    char const* Parm = nullptr; // the emulation's option string
    int CodePage = -1;          // the profile's; 1000 UTF-8
    std::function<void(SESSION&)> Profile;
};

class FarrondSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
        Stage = new sessiontest::STAGE({{QOR_SARVOTH_SO, "sarvoth.so"},
                                        {QOR_FARROND_SO, "farrond.so"},
                                        {QOR_RECORDER_SO, "kalment.so"},
                                        {QOR_YELBRIN_SO, "yelbrin.so"}});
        sessiontest::ForgetDictionary();
    }
    static void TearDownTestSuite()
    {
        delete Stage;
        Stage = nullptr;
    }

    // The host, and a session on the Telnet device to it with the 3270
    // emulation, connected and negotiated; the recorder as its transfer.
    void Start(START const& s)
    {
        std::vector<std::string> args = s.HostArgs;
        args.push_back("--verdict");
        args.push_back(Work.file("verdict.txt"));
        Host = std::make_unique<HOSTPROCESS>(args);
        ASSERT_GT(Host->Port, 0) << "the host does not start";
        std::string const device = "[3]" + std::to_string(Host->Port) + "|";
        Run = std::make_unique<HEADLESSSESSION>(HEADLESSSESSION::OPTIONS{.Device = 3,
                                                                         .DeviceParm = device.c_str(),
                                                                         .Emulation = 11,
                                                                         .Columns = 80,
                                                                         .Rows = 25,
                                                                         .CodePage = s.CodePage});
        ASSERT_TRUE(Run->IsOpen());
        if (s.Parm)
            Run->Session().EmuLayer.SetParm(s.Parm);
        ASSERT_EQ(Run->Session().TransferLayer.SetProtocol(6, 1), 1) << "the recorder does not load";
        if (s.Profile)
            s.Profile(Run->Session());
        ASSERT_NE(Run->Session().CommLayer.Connect("127.0.0.1"), 0);
        Ready = Host->Command("WAIT 60000", Run.get(), 90000);
        ASSERT_EQ(Ready.rfind("READY ", 0), 0u) << Ready;
    }
    void Start() { Start(START()); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "verdict:\n" << testutil::ReadFile(Work.file("verdict.txt")) << "\n";
        Run.reset();
        Host.reset();
    }

    std::string Command(std::string const& line, int ms = 60000) { return Host->Command(line, Run.get(), ms); }
    std::string Row(int y) { return Run->Row(y); }
    // Waits (bounded) until row y reads text.
    bool RowIs(int y, std::string const& text)
    {
        return Run->RunUntil([&] { return Row(y) == text; }, 10000);
    }
    VIO& Screen() { return Run->Session().Screen; }
    void Press(KEYBOARDEVENT const& e) { Run->Session().OnKeyboardEvent(e); }
    void Type(std::string const& text)
    {
        for (char c : text)
            Press(keytest::Char(keytest::scan::A, static_cast<unsigned char>(c)));
    }
    // A custom event through the transfer layer to the recorder; its answer.
    std::string Recorder(std::string const& event)
    {
        std::vector<char> answer(1 << 18, '\0');
        Run->Session().TransferLayer.HandleCustomEvent(event.c_str(), answer.data(), static_cast<int>(answer.size()),
                                                       nullptr);
        return answer.data();
    }
    // The next record the host got, in hex ("" when none came in time).
    std::string Next(int ms = 10000)
    {
        std::string const r = Command("NEXT " + std::to_string(ms));
        return r.rfind("RECORD ", 0) == 0 ? r.substr(7) : std::string();
    }
    // The session's main loop for ms, whatever happens.
    void Idle(int ms)
    {
        Run->RunUntil([] { return false; }, ms);
    }

    static sessiontest::STAGE* Stage;
    testutil::TempDir Work;
    std::unique_ptr<HOSTPROCESS> Host;
    std::unique_ptr<HEADLESSSESSION> Run;
    std::string Ready;
};

inline sessiontest::STAGE* FarrondSession::Stage = nullptr;

} // namespace farrondtest
