// Whole IND$FILE transfers: a session over the Telnet device (3) with the
// 3270 emulation (11) and the transfer (6) of the build, laid out in a
// stage of their own, against the TN3270 host simulator with its IND$FILE
// program (tests/outside/farrond/tn3270host.py --files). The dialog is
// answered by a modal responder that presses OK on the values the test
// stored in the registry (as the dialog itself stores them).
#pragma once

#include "plugins/kalment/indfile.h"
#include "platform/events/modal.h"
#include "program/session/filetransfer.h"
#include "program/session/sessionrunner.h"
#include "tests/outside/farrond/hostprocess.h"
#include "tests/program/session/sessiontest.h"
#include "tests/support/testutil.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kalmenttest {

// The content view of a dialog window, where its controls live.
inline CONTROLPARENT Controls(plat::WindowRef window)
{
    for (plat::ViewRef view : plat::GetSubviews(plat::WindowRootView(window)))
        if (plat::GetViewKind(view) == plat::kViewKindContent)
            return CONTROLPARENT{view};
    return {};
}

// Stores the dialog's values for a direction, as the dialog does: nine
// lines (local file, host file, ASCII, CR/LF, remap, append, host type,
// use options, options).
inline void StoreSettings(INDFILESETTINGS const& s)
{
    char text[1024];
    snprintf(text, sizeof text, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%s", s.LocalName.c_str(), s.HostName.c_str(),
             s.Ascii, s.CrLf, s.Remap, s.Append, s.HostType, s.UseOptions, s.Options.c_str());
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6", REGISTRY::READWRITE);
    reg.Write(s.Receive ? "IND$FILE_Dialog_Download" : "IND$FILE_Dialog_Upload", text);
}

struct START {
    int CodePage = 1252;       // the profile's; 1000 UTF-8
    char const* Page = "037";  // the host's
    int DftSize = 4096;        // what the emulation announces
    SESSIONHOST* Host = nullptr;
    int Emulation = 11;
};

class KalmentSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(HEADLESSSESSION::StartPlatform());
        Stage = new sessiontest::STAGE({{QOR_SARVOTH_SO, "sarvoth.so"},
                                        {QOR_FARROND_SO, "farrond.so"},
                                        {QOR_KALMENT_SO, "kalment.so"},
                                        {QOR_CORVANE_SO, "corvane.so"},
                                        {QOR_YELBRIN_SO, "yelbrin.so"}});
        sessiontest::ForgetDictionary();
    }
    static void TearDownTestSuite()
    {
        delete Stage;
        Stage = nullptr;
    }
    void SetUp() override
    {
        mkdir(LocalDir().c_str(), 0700);
        mkdir(HostDir().c_str(), 0700);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            // The verdict's last lines, each cut (records carry whole files).
            std::string const verdict = testutil::ReadFile(Work.file("verdict.txt"));
            std::vector<std::string> lines;
            for (size_t at = 0; at < verdict.size();) {
                size_t const nl = verdict.find('\n', at);
                lines.push_back(verdict.substr(at, std::min<size_t>(nl == std::string::npos ? verdict.npos : nl - at, 160)));
                at = nl == std::string::npos ? verdict.size() : nl + 1;
            }
            std::cerr << "verdict (last lines):\n";
            for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
                std::cerr << lines[i] << "\n";
        }
        plat::ClearModalResponders();
        Run.reset();
        Host.reset();
    }

    std::string LocalDir() const { return Work.path() + "/local"; }
    std::string HostDir() const { return Work.path() + "/host"; }
    std::string Local(std::string const& name) const { return LocalDir() + "/" + name; }
    // A binary host file (text files are NAME.records).
    std::string HostFile(std::string const& name) const { return HostDir() + "/" + name; }

    // The host, and a session to it, logged on to the READY prompt.
    void Start(START const& s = START())
    {
        Host = std::make_unique<farrondtest::HOSTPROCESS>(std::vector<std::string>{
            "--files", HostDir(), "--page", s.Page, "--verdict", Work.file("verdict.txt")});
        ASSERT_GT(Host->Port, 0) << "the host does not start";
        std::string const device = "[3]" + std::to_string(Host->Port) + "|";
        Run = std::make_unique<HEADLESSSESSION>(HEADLESSSESSION::OPTIONS{.Device = 3,
                                                                         .DeviceParm = device.c_str(),
                                                                         .Emulation = s.Emulation,
                                                                         .Columns = 80,
                                                                         .Rows = 25,
                                                                         .CodePage = s.CodePage,
                                                                         .Host = s.Host});
        ASSERT_TRUE(Run->IsOpen());
        std::string const parm = std::string("[11]") + s.Page + "|" + std::to_string(s.DftSize);
        if (s.Emulation != 11)
            return; // not a 3270: nothing to connect to
        Run->Session().EmuLayer.SetParm(parm.c_str());
        ASSERT_NE(Run->Session().CommLayer.Connect("127.0.0.1"), 0);
        std::string const ready = Ask("WAIT 60000", 90000);
        ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
        ASSERT_EQ(Ask("PANEL ready"), "OK");
        ASSERT_TRUE(Run->RunUntil([&] { return Run->Row(0) == "READY"; }, 20000)) << Run->Row(0);
    }

    std::string Ask(std::string const& line, int ms = 60000) { return Host->Command(line, Run.get(), ms); }
    FILETRANSFER& X() { return Run->Session().TransferLayer; }

    // One transfer through the dialog (OK on the stored values): the error
    // flag at its end; -1 when it did not start, -2 when it did not end in
    // time. Dialogs counts the dialogs shown.
    int Transfer(INDFILESETTINGS const& s, int ms = 120000)
    {
        StoreSettings(s);
        Dialogs = 0;
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            ++Dialogs;
            PUSHBUTTON(Controls(r.window), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        int const started = s.Receive ? X().Download(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr)
                                       : X().Upload(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr);
        if (started != XFRSTART_STARTED)
            return -1;
        if (!Run->RunUntil([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, ms))
            return -2;
        return X().LastTransferError();
    }
    // The host's word on its last transfer.
    std::string Xfer() { return Ask("XFER 60000"); }

    static sessiontest::STAGE* Stage;
    testutil::TempDir Work;
    std::unique_ptr<farrondtest::HOSTPROCESS> Host;
    std::unique_ptr<HEADLESSSESSION> Run;
    int Dialogs = 0;
};

inline sessiontest::STAGE* KalmentSession::Stage = nullptr;

inline INDFILESETTINGS Settings(int receive, std::string const& local, std::string const& host, int ascii = 0)
{
    INDFILESETTINGS s;
    s.Receive = receive;
    s.LocalName = local;
    s.HostName = host;
    s.Ascii = ascii;
    s.CrLf = ascii;
    s.Remap = ascii;
    return s;
}

} // namespace kalmenttest
