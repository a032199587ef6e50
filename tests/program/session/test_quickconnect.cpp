// The quick-connect dialog as a user fills it, for each kind of device: the
// local shell, a modem (the scripted modem), Telnet and Rlogin (raw peers
// on 127.0.0.1), SSH (an sshd the test starts), ISDN (an ISDN channel of the
// test taking the call on the CAPI simulator) and a direct serial line (a
// socat pty pair). Each connection is dialled
// through the dialling machines, comes online and carries bytes.
#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonequick.h"
#include "program/session/dialling.h"
#include "program/settings/optsbase.h"
#include "tests/outside/halbrin/linepeer.h"
#include "tests/outside/sarvoth/telnetpeer.h"
#include "tests/outside/welkam/sshpeer.h"
#include "tests/program/session/sessionfixture.h"

#include "platform/events/modal.h"
#include "velmot/channels/isdnio.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// Waits (in steps of 10 ms) until cond holds or ms passed.
bool WaitUntil(std::function<bool()> const& cond, int ms)
{
    for (int waited = 0; !cond(); waited += 10) {
        if (waited >= ms)
            return false;
        OSYS::Sleep(10);
    }
    return true;
}

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

class QuickConnectTest : public SessionTest {
protected:
    void SetUp() override
    {
        Stage.Add(QOR_HALBRIN_SO, "halbrin.so");
        Stage.Add(QOR_SARVOTH_SO, "sarvoth.so");
        Stage.Add(QOR_VOSTRIN_SO, "vostrin.so");
        Stage.Add(QOR_WELKAM_SO, "welkam.so");
        Stage.Add(QOR_QUIMREL2_SO, "quimrel2.so");
        Stage.Add(QOR_CAPI2032_SO, "CAPI2032.so");
        setenv("QOR_CAPI_BACKEND", "sim", 1);
        SessionTest::SetUp();
    }
    bool Shows(std::string const& text)
    {
        for (int y = 0; y < 25; ++y)
            if (Row(y).find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(QuickConnectTest, EachDeviceThroughTheDialog)
{
    linepeer::MODEM modem;
    ASSERT_TRUE(modem.Running());
    linepeer::PTYPAIR pair;
    ASSERT_TRUE(pair.Running());
    telnetpeer::RAWPEER telnet;
    sshpeer::SSHD sshd;
    ASSERT_TRUE(sshd.Running());
    sshd.TrustHostKey();
    std::string const sshConfig = sshd.ClientConfig("plain.cfg", "id_plain");
    // The far end of the ISDN call: a channel of the test that takes calls
    // for 100 on the simulator (the same CAPI2032.so the device loads) and
    // keeps what arrives.
    struct ISDNFAR {
        std::mutex Lock;
        std::string Got;
        static void Data(void* self, char const* data, int len)
        {
            auto* f = static_cast<ISDNFAR*>(self);
            std::lock_guard<std::mutex> guard(f->Lock);
            f->Got.append(data, static_cast<size_t>(len));
        }
        bool Has(std::string const& text)
        {
            std::lock_guard<std::mutex> guard(Lock);
            return Got.find(text) != std::string::npos;
        }
    } isdnFar;
    ISDNIO isdn("100", "DATA", "1 0");
    ASSERT_TRUE(isdn.IsUpAndRunning()) << isdn.GetInfo("LASTERRORSTRING").Buf();
    isdn.SetDataFunction(&ISDNFAR::Data, &isdnFar);
    isdn.SetInfoFunction([](void*, char const*) { return 128; }, nullptr);
    std::atomic<bool> isdnTaken{false};
    std::thread isdnAnswer([&] { isdnTaken = isdn.AcceptCall(); });
    // The Rlogin host answers the start-up string (the session is online
    // only then) once it named the user typed into the dialog.
    telnetpeer::RAWPEER rlogin;
    passwd const* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    std::string const startup = std::string(1, '\0') + me->pw_name + '\0' + "bob" + '\0';
    std::string rloginGot;
    std::thread rloginHost([&] {
        if (!rlogin.Accept(120000))
            return;
        rloginGot = rlogin.Take(startup.size(), 10000);
        if (rloginGot == startup)
            rlogin.Send(std::string("\0rlogin peer\r\n", 15));
    });

    struct ROW {
        int device;
        std::string host, port, options;
        // Brings the far side online and has it show `shown` (true when it
        // did).
        std::function<bool()> far;
        std::string shown;
    };
    ROW const rows[] = {
        {11, "localhost", "", "",
         [&] {
             S->CommLayer.WriteData("echo $((6*7))ok\r", 16);
             return true;
         },
         "42ok"},
        {1, "5551", "", "[1]" + modem.Line() + ":38400-8N1|12|20",
         [&] {
             S->CommLayer.WriteData("modem echo", 10);
             return modem.WaitLog("CMD ATDT 5551", 1000);
         },
         "modem echo"},
        {3, "127.0.0.1", std::to_string(telnet.Port()), "",
         [&] { return telnet.Accept(10000) && telnet.Send("telnet peer\r\n"); }, "telnet peer"},
        {8, "127.0.0.1", std::to_string(rlogin.Port()), "",
         [&] {
             rloginHost.join();
             EXPECT_EQ(rloginGot, startup) << "the start-up string names the user typed";
             return rloginGot == startup;
         },
         "rlogin peer"},
        {9, "127.0.0.1", std::to_string(sshd.Port()), sshpeer::DeviceParm(sshd.Port(), sshConfig),
         [&] {
             S->CommLayer.WriteData("echo $((6*7))ssh\r", 17);
             return true;
         },
         "42ssh"},
        // The session types to the far end, the far end answers.
        {6, "100", "", "[6]1;200;DATA;0",
         [&] {
             S->CommLayer.WriteData("to the far end\r", 15);
             return WaitUntil([&] { return isdnTaken.load(); }, 10000) &&
                    WaitUntil([&] { return isdnFar.Has("to the far end"); }, 10000) &&
                    isdn.DevWrite("isdn far end\r\n", 14);
         },
         "isdn far end"},
        // A direct line has no carrier: it stays online after the hang-up,
        // so it comes last.
        {12, "", "", "[12]" + pair.A() + ":38400-8N1", [&] { return pair.WriteFar("far end\r\n"); }, "far end"},
    };
    STANDALONEPHONEBOOKHOST bookHost;
    PHONEBOOK book(bookHost);
    book.InitPhonebook(Work.file("hosts.qorini").c_str(), 10);
    Host.Book = &book;
    ASSERT_TRUE(Open(5, 0));
    S->Settings.data.AutoShow = 0;
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.device);
        // The fixture has no other tab: the call is made in this one, once
        // it is offline.
        if (S->CommLayer.Device() && S->CommLayer.QueryOnline() != 0)
            S->Disconnect();
        ASSERT_TRUE(Pump([&] { return !S->CommLayer.Device() || S->CommLayer.QueryOnline() == 0; }, 10000));
        std::string const name = S->CommLayer.QueryNameFromID(row.device).Buf();
        ASSERT_FALSE(name.empty());
        bool seen = false;
        uint64_t const responder = plat::AddModalResponder(
            plat::kModalWindow,
            [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
                POPUPBOX devices(p, Id("DROP", 20));
                devices.SelectItem(devices.FindString(name.c_str()), 1);
                CONTROL(p, Id("DROP", 20)).SimulateHit(0);
                for (int i = 0; i < 5; ++i)
                    plat::ProcessPendingEvents(256);
                // The port belongs to Telnet, Rlogin and SSH, the user to
                // Rlogin and SSH, the dial type to the modem.
                bool const network = row.device == 3 || row.device == 8 || row.device == 9;
                EXPECT_EQ(CONTROL(p, Id("EDIT", 33)).IsVisible(), network);
                EXPECT_EQ(CONTROL(p, Id("EDIT", 31)).IsVisible(), row.device == 8 || row.device == 9);
                EXPECT_EQ(CONTROL(p, Id("DROP", 7)).IsVisible(), row.device == 1);
                // (Typed over what the history's last connection left.)
                ENTRYFIELD(p, Id("EDIT", 31)).SetText(row.device == 8 ? "bob" : "");
                CONTROL(p, Id("EDIT", 30)).SetControlText(row.host.c_str());
                ENTRYFIELD(p, Id("EDIT", 33)).SetText(row.port.c_str());
                ENTRYFIELD(p, Id("EDIT", 35)).SetText(row.options.c_str());
                seen = true;
                PUSHBUTTON(p, Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
                return true;
            });
        S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY& h) {
            PHONEQUICKCONNECTDIALOG dialog(*Parent, "DLG_WIN_PHONE_QUICKCONNECT", *S, f, h);
            return dialog.Process();
        };
        EXPECT_EQ(S->DialManualDialog(), 1);
        plat::RemoveModalResponder(responder);
        ASSERT_TRUE(seen);
        // Waits are long for busy machines (a log-in to sshd, a shell's
        // start-up files); each ends as soon as its condition holds.
        EXPECT_TRUE(Pump([&] { return S->CommLayer.QueryIDFromCurrent() == row.device; }, 30000));
        EXPECT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 1 && !S->IsDialling(); }, 60000));
        EXPECT_TRUE(S->CurrentHostRecord().HasEntry);
        EXPECT_TRUE(row.far());
        EXPECT_TRUE(Pump([&] { return Shows(row.shown); }, 60000)) << Row(0) << "\n" << Row(1);
        // The history has the connection in front (a line needs no
        // number and is not kept).
        if (!row.host.empty()) {
            QUICKCONNECTHISTORY h;
            h.DialHistoryFunction(QUICKCONNECTHISTORY::LOAD, nullptr);
            EXPECT_EQ(h.Records[0].deviceid, row.device);
            EXPECT_EQ(h.Records[0].number, row.host);
        }
        S->Disconnect();
        // A busy machine may take a while to end the far program.
        if (row.device != 12) {
            EXPECT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 0; }, 30000));
        }
    }
    Close();
    Host.Book = nullptr;
    isdn.DropAccept();
    isdnAnswer.join();
    if (rloginHost.joinable())
        rloginHost.join();
}

// The option buttons beside the device and emulation lists open the chosen
// module's options dialog on the text of its field and write the result
// back; an empty field starts from the profile's string, switched off.
TEST_F(QuickConnectTest, OptionButtonsEditTheChosenModulesText)
{
    ASSERT_TRUE(Open(5, 0));
    OPTSBASE::CopyText(S->Prof.data.DeviceOpts[11], 128, "[11]htop");
    std::string const shell = S->CommLayer.QueryNameFromID(11).Buf();
    std::vector<std::string> fields;
    bool switchedOff = false;
    // The options frame: the local shell's command is changed.
    auto frame = [&](std::function<void(CONTROLPARENT, CONTROLPARENT)> const& act) {
        return plat::AddModalResponder(plat::kModalWindow, [act](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const client = WINDOW(r.window).GetClientParent();
            act(client, CONTROL(client, Id("IDC_", 10)).AsParent());
            PUSHBUTTON(client, Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        });
    };
    uint64_t const responder =
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            POPUPBOX devices(p, Id("DROP", 20));
            devices.SelectItem(devices.FindString(shell.c_str()), 1);
            CONTROL(p, Id("DROP", 20)).SimulateHit(0);
            plat::ProcessPendingEvents(100);
            ENTRYFIELD(p, Id("EDIT", 35)).SetText("[11]ls -l");
            frame([](CONTROLPARENT, CONTROLPARENT pane) { CONTROL(pane, Id("EDIT", 1)).SetControlText("top"); });
            PUSHBUTTON(p, Id("PUSH", 40)).SimulateHit(plat::kControlPartButton);
            fields.push_back(ENTRYFIELD(p, Id("EDIT", 35)).GetText().Buf());
            ENTRYFIELD(p, Id("EDIT", 35)).SetText("");
            frame([&](CONTROLPARENT client, CONTROLPARENT) {
                switchedOff = CONTROL(client, Id("CHEC", 49)).GetControlValue() == 0;
            });
            PUSHBUTTON(p, Id("PUSH", 40)).SimulateHit(plat::kControlPartButton);
            fields.push_back(ENTRYFIELD(p, Id("EDIT", 35)).GetText().Buf());
            PUSHBUTTON(p, Id("BACK", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        });
    QUICKCONNECTFORM form;
    QUICKCONNECTHISTORY history;
    {
        PHONEQUICKCONNECTDIALOG dialog(*Parent, "DLG_WIN_PHONE_QUICKCONNECT", *S, form, history);
        dialog.Process();
    }
    plat::RemoveModalResponder(responder);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], "[11]top");
    EXPECT_TRUE(switchedOff);
    EXPECT_EQ(fields[1], "-[11]htop");
}

// What the SSH client says while the call is made (its warning about the
// host key just taken) stands on a line of its own below "Trying ...",
// not run on after it.
TEST_F(QuickConnectTest, TheClientsLinesStandBelowTheTryingLine)
{
    sshpeer::SSHD sshd;
    ASSERT_TRUE(sshd.Running());
    // ssh at its usual log level, which warns of a host key it keeps.
    std::string const config = sshd.ClientConfig("phrase.cfg", "id_phrase");
    std::string text = testutil::ReadFile(config);
    size_t const level = text.find("LogLevel ERROR");
    ASSERT_NE(level, std::string::npos);
    text.replace(level, 14, "LogLevel INFO");
    testutil::WriteFile(config, text);
    Host.Phrases = {sshpeer::SSHD::kPhrase};
    ASSERT_TRUE(Open(5, 0));
    S->Settings.data.AutoShow = 0;
    snprintf(S->Prof.data.DeviceOpts[9], sizeof S->Prof.data.DeviceOpts[9], "[9]%d|%s", sshd.Port(), config.c_str());
    std::string const name = S->CommLayer.QueryNameFromID(9).Buf();
    ASSERT_EQ(S->DialConnectString((name + "!127.0.0.1").c_str()), 1);
    ASSERT_TRUE(Pump([&] {
        return !S->IsDialling() && S->CommLayer.Device() && S->CommLayer.QueryIDFromCurrent() == 9 &&
               S->CommLayer.QueryOnline() == 1;
    }, 30000)) << Row(0) << "\n" << Row(1);
    std::string shown;
    for (int y = 0; y < 6; ++y)
        shown += Row(y) + "\n";
    EXPECT_TRUE(Host.Phrases.empty()) << "the key's pass phrase was asked for";
    EXPECT_EQ(Row(0), "Trying 127.0.0.1 ...") << shown;
    EXPECT_EQ(Row(1).rfind("[SSH] Warning: Permanently added", 0), 0u) << shown;
}
