// Connecting and dialling: the texts (dial macros, connect strings, the
// IEMSI packet, the calls log), Connect and the carrier's side effects, and
// the dialling machines over the loopback device, whose far end plays the
// host's answers.
#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonequick.h"
#include "program/hostdir/phonetable.h"
#include "program/session/dialtext.h"
#include "program/session/sessiondialview.h"
#include "plugins/sdk/passwordcacheapi.h"
#include "plugins/sdk/qorpublic.h"
#include "tests/program/session/sessionfixture.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/windows.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

using namespace sessiontest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// The dialling clock: the real one plus what the test skips.
long long Skipped = 0;
long long TestNow()
{
    return OSYS::RelTime() + Skipped;
}
time_t TestWall()
{
    return 1781171130; // 11.06.2026 09:45:30 UTC
}

class DialTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        Skipped = 0;
        SavedNow = SESSION::DialNow;
        SavedWall = SESSION::WallClock;
        SESSION::DialNow = TestNow;
        SESSION::WallClock = TestWall;
        setenv("TZ", "UTC", 1);
        tzset();
        snprintf(ProgramSettings().data.CallingLogFile, sizeof ProgramSettings().data.CallingLogFile, "calls.log");
    }
    void TearDown() override
    {
        SESSION::DialNow = SavedNow;
        SESSION::WallClock = SavedWall;
        SessionTest::TearDown();
    }
    // A session on the test device, online, with a host directory of its
    // own (kept until the fixture ends).
    bool OpenWithBook()
    {
        BookHost = std::make_unique<STANDALONEPHONEBOOKHOST>();
        Book = std::make_unique<PHONEBOOK>(*BookHost);
        Book->InitPhonebook(Work.file("hosts.qorini").c_str(), 10);
        Host.Book = Book.get();
        if (!Open(5, 0))
            return false;
        Device("ONLINE 0");
        return true;
    }
    std::unique_ptr<STANDALONEPHONEBOOKHOST> BookHost;
    std::unique_ptr<PHONEBOOK> Book;
    std::string Device(char const* cmd)
    {
        char answer[4096] = {};
        S->CommLayer.HandleDeviceCommand(cmd, answer, sizeof answer, nullptr);
        return answer;
    }
    // An entry of the loopback device for the dialling.
    _PHONEBOOK_300 Entry(char const* number, char const* name, bool simple)
    {
        _PHONEBOOK_300 e{};
        snprintf(e.number, sizeof e.number, "%s", number);
        for (int i = 0; name[i] && i < 64; ++i)
            e.name[i] = static_cast<wchar_t>(name[i]);
        e.deviceid = 5;
        e.emu = -1;
        e.protocol = -1;
        e.dosimpledial = simple ? 1 : 0;
        return e;
    }
    // What the calls log got since the last call (its header left out).
    std::string TakeCalls()
    {
        std::string const path = Work.file("Logs/calls.log");
        if (access(path.c_str(), F_OK) != 0)
            return "";
        std::string const text = testutil::ReadFile(path);
        unlink(path.c_str());
        return text.size() > 200 ? text.substr(200) : "";
    }
    bool RunDone(int ms = 10000)
    {
        return Pump([&] { return !S->IsDialling(); }, ms);
    }
    long long (*SavedNow)() = nullptr;
    time_t (*SavedWall)() = nullptr;
};

// The password cache of the tests: what was stored.
class FAKECACHE : public PASSWORDCACHEAPI {
public:
    int SaveLogin(int type, char const* ref, char const* user, char const* password) override
    {
        Saved.push_back(std::to_string(type) + " " + ref + " " + user + " " + password);
        Known[ref] = {user, password};
        return 1;
    }
    int GetLogin(int, char const* ref, STRING* user, STRING* password) override
    {
        auto const found = Known.find(ref ? ref : "");
        if (found == Known.end())
            return 0;
        if (user)
            *user = found->second.first.c_str();
        if (password)
            *password = found->second.second.c_str();
        return 1;
    }
    int PasswordsDialog(WINDOW const&) override { return 0; }
    std::vector<std::string> Saved;
    std::map<std::string, std::pair<std::string, std::string>> Known;
};

constexpr int kOkay = 0x4F4B4159; // "OKAY"

// A quick-connect history record of the device for the number.
DIALHISTORY Record(int device, char const* number)
{
    DIALHISTORY r{};
    r.deviceid = device;
    r.emulationid = -1;
    snprintf(r.number, sizeof r.number, "%s", number);
    return r;
}

// The first record of the stored quick-connect history ("number:port").
std::string HistoryFront()
{
    QUICKCONNECTHISTORY h;
    h.DialHistoryFunction(QUICKCONNECTHISTORY::LOAD, nullptr);
    return std::to_string(h.Records[0].deviceid) + " " + h.Records[0].number + ":" + h.Records[0].port;
}

} // namespace

TEST(DialText, QuickConnectHostAndLogin)
{
    struct {
        char const* host;
        char const* port;
        int device;
        char const* dialled; // nullptr: does not fit
    } const hosts[] = {
        {"::1", "22", 9, "[::1]:22"},
        // Brackets only around an IPv6 address with a port; a port typed
        // into the host field is the port.
        {"fe80::1%eth0", "", 9, "fe80::1%eth0"},
        {"127.0.0.1:2323", "", 3, "127.0.0.1:2323"},
        {"[::1]", "2222", 8, "[::1]:2222"},
        {"example.org", "23", 3, "example.org:23"},
        {"example.org", "", 10, "example.org"},
        {"5551234", "99", 1, "5551234"},      // the modem has no port
        {"/dev/ttyS0:x", "", 12, "/dev/ttyS0:x"}, // nor the direct line
        {"a-very-long-host-name-that-fills-the-number-field-of-an-entry.org", "22", 9, nullptr},
    };
    for (auto const& row : hosts) {
        SCOPED_TRACE(row.host);
        std::string host = row.host;
        EXPECT_EQ(dialtext::QuickConnectHost(host, row.port, row.device, 64), row.dialled != nullptr);
        EXPECT_EQ(host, row.dialled ? row.dialled : row.host);
    }
    struct {
        char const* user;
        char const* password;
        bool global;
        char const* key;
        char const* login;
    } const logins[] = {
        {" anna\t", "\tsecret ", false, "", "anna|secret|"},
        {"anna", "a|b%7C", true, "id_ed25519", "anna|a%7Cb%257C|*id_ed25519"},
        {"", "", false, "", "||"},
    };
    for (auto const& row : logins) {
        SCOPED_TRACE(row.login);
        std::string const login = dialtext::QuickConnectLogin(row.user, row.password, row.global, row.key);
        EXPECT_EQ(login, row.login);
        // Each field comes back whole.
        std::string const password = login.substr(login.find('|') + 1, login.rfind('|') - login.find('|') - 1);
        size_t const from = std::string(row.password).find_first_not_of(" \t");
        std::string const typed = from == std::string::npos ? "" : std::string(row.password).substr(from);
        EXPECT_EQ(dialtext::LoginFieldDecode(password), typed.substr(0, typed.find_last_not_of(" \t") + 1));
    }
}

TEST(DialText, Macros)
{
    char macros[5][64] = {"ATX", "9,", "", "", "**"};
    struct {
        char const* text;
        char const* expanded;
    } const rows[] = {
        {"0123$1$$", "01239,$"}, {"$7a", "a"}, {"12$", "12$"}, {"$0$4$x", "ATX**x"}, {"$$1", "$1"},
    };
    for (auto const& row : rows) {
        bool overflow = true;
        EXPECT_EQ(dialtext::ExpandMacros(row.text, macros, 255, &overflow), row.expanded) << row.text;
        EXPECT_FALSE(overflow);
    }
    // Bounded, and reported.
    char big[5][64];
    for (auto& m : big) {
        memset(m, 'x', 63);
        m[63] = 0;
    }
    bool overflow = false;
    std::string out = dialtext::ExpandMacros("$0$1$2$3$4$0", big, 255, &overflow);
    EXPECT_EQ(out.size(), 255u);
    EXPECT_TRUE(overflow);
}

TEST(DialText, ConnectStrings)
{
    auto lookup = [](std::string const& name) {
        return strcasecmp(name.c_str(), "SSH") == 0 ? 9 : strcasecmp(name.c_str(), "Telnet") == 0 ? 3 : -1;
    };
    struct {
        char const* text;
        int device;
        char const* login;
        char const* target;
    } const rows[] = {
        {"SSH!bob:secret@host.example", 9, "bob|secret", "host.example"},
        {"ssh:bob@host:22", 9, "bob|", "host:22"},
        {"Telnet!bbs.example:23", 3, "", "bbs.example:23"},
        {"host.example", -1, "", "host.example"},
        {"SSH!a^(40)b:p^(3a)w^(7C)x%y:key^(20)file@h", 9, "a@b|p:w%7Cx%25y|key file", "h"},
        {"SSH!?@alice@h", 9, "", "alice@h"},
        {"[::1]:22", -1, "", "[::1]:22"},
    };
    for (auto const& row : rows) {
        dialtext::CONNECTSTRING c = dialtext::ParseConnectString(row.text, lookup);
        EXPECT_EQ(c.HasDevice ? c.Device : -1, row.device) << row.text;
        EXPECT_EQ(c.Login, row.login) << row.text;
        EXPECT_EQ(c.Target, row.target) << row.text;
    }
    dialtext::CONNECTSTRING c = dialtext::ParseConnectString("Modem!5551", lookup);
    EXPECT_TRUE(c.HasDevice);
    EXPECT_EQ(c.Device, -1) << "a name no device bears";
    EXPECT_EQ(c.DeviceName, "Modem");
    c = dialtext::ParseConnectString("SSH!bob:p|w@h", lookup);
    EXPECT_EQ(c.Password, "p|w") << "the raw field for the entry";
    std::string longText = "SSH!" + std::string(400, 'h');
    EXPECT_EQ(dialtext::ParseConnectString(longText.c_str(), lookup).Target.size(), 252u) << "taken up to 256 bytes";
}

TEST(DialText, RedactPortsAndCallsLog)
{
    EXPECT_EQ(dialtext::Redact("SSH!bob:secret@host"), "SSH!bob:****@host");
    EXPECT_EQ(dialtext::Redact("/SSH:bob:secret:key@host:22"), "/SSH:bob:****:key@host:22");
    EXPECT_EQ(dialtext::Redact("^CONNECT=SSH!bob:pw@h"), "^CONNECT=SSH!bob:****@h");
    EXPECT_EQ(dialtext::Redact("TELNET!host:23"), "TELNET!host:23");
    // The login of the first switch counts: neither a key file switch before
    // it nor a switch's name inside the password shows the password.
    EXPECT_EQ(dialtext::Redact("/SSHKEY:id_rsa /SSH:bob:pw@h"), "/SSHKEY:id_rsa /SSH:bob:****@h");
    EXPECT_EQ(dialtext::Redact("SSH:bob:pw/SSH:key@h"), "SSH:bob:****:key@h");
    struct {
        char const* host;
        size_t colon;
    } const ports[] = {{"host:22", 4}, {"host", std::string::npos}, {"[::1]:22", 5},
                       {"[::1]", std::string::npos}, {"fe80::1", std::string::npos}};
    for (auto const& p : ports)
        EXPECT_EQ(dialtext::FindColonForPort(p.host), p.colon) << p.host;
    dialtext::CALLTIME t{1, 2, 2026, 3, 4, 5};
    EXPECT_EQ(dialtext::CallsLogLine(t, "C+", "N/A"), "01.02.2026 03:04:05  C+: N/A\n");
    EXPECT_EQ(dialtext::CallsLogEnd(t, 1, 2, 3), "01.02.2026 03:04:05  C-: 01:02:03\n\n");
}

TEST(DialText, IemsiPacketAgainstAnIndependentBuilder)
{
    struct {
        char const* user;
        char const* pass;
        int bits;
    } const rows[] = {{"sysop", "secret", 0}, {"a{b}", "c]d\\", 0xFF}, {"x", "y", 5}};
    for (auto const& row : rows) {
        std::string packet = dialtext::IemsiPacket(row.user, row.pass, "VT100", 24, 80, row.bits);
        std::string script = R"(
import sys, zlib
user, pw, bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
def esc(s):
    return "".join("\\%02X" % ord(c) if ord(c) < 32 or ord(c) > 126 or c in "{}]\\" else c for c in s)
req = ",".join(n for i, n in enumerate(["NEWS","MAIL","FILE","HOT","CLR","HUSH","MORE","FSED"]) if bits >> i & 1)
data = "{%s}{N/A}{Somewhere}{N/A}{N/A}{%s}{0}{VT100,24,80,0}{ZMO}{TAB,ASCII8}{%s}{QOR,6.44}{}" % (esc(user), esc(pw), req)
body = "EMSI_ICI%04X%s" % (len(data), data)
crc = zlib.crc32(body.encode()) ^ 0xFFFFFFFF
sys.stdout.write("**" + body + "%08X" % crc + "\r")
)";
        std::string out;
        ASSERT_EQ(testutil::RunProgram({"python3", "-c", script, row.user, row.pass, std::to_string(row.bits)}, &out),
                  0);
        EXPECT_EQ(packet, out) << row.user;
    }
    EXPECT_THAT(dialtext::IemsiPacket("u", "p", "TTY", 24, 80, 0), HasSubstr("}{}{QOR,6.44}"));
}

TEST_F(DialTest, ConnectExpandsNamesAndEatsNothingOnOtherDevices)
{
    ASSERT_TRUE(Open(5, 0));
    snprintf(S->Settings.data.DialMacros[1], 64, "%s", "0,");
    Device("CALLS");
    S->Connect(L"555$1$$\tMy BBS");
    EXPECT_EQ(Device("CALLS"), "connect 5550,$;");
    EXPECT_EQ(S->QueryCurrentHostWide(false, true), L"My BBS");
    EXPECT_EQ(S->QueryCurrentHostWide(true, true), L"5550,$");
    S->Connect(L"123456789012345678901234567890");
    EXPECT_EQ(S->QueryCurrentHostWide(false, true), L"123456789012345678901...");
    Device("ONLINE 0");
    EXPECT_EQ(S->QueryCurrentHostWide(false, false), L"") << "nothing while offline";
}

// A connect starts this tab's clock again, in front or behind: the main
// window's event would reset the clock of the tab in front instead.
TEST_F(DialTest, ConnectResetsItsOwnTabsClock)
{
    static long long clock = 0;
    long long (*const savedNow)() = TIMER::Now;
    TIMER::Now = [] { return clock; };
    for (bool const front : {true, false}) {
        SCOPED_TRACE(front ? "in front" : "behind");
        ASSERT_TRUE(Open(5, 0));
        Host.Current = front;
        S->SetBackgroundTab(!front);
        Device("ONLINE 0");
        clock = 1000;
        S->ProcessEvent(8110, 0, nullptr);
        S->ProcessEvent(8116, 0, nullptr);
        clock = 60000;
        ASSERT_EQ(S->ConnectClock.QueryTime(), 59000);
        Host.Take();
        S->Connect(L"host1");
        EXPECT_EQ(S->ConnectClock.QueryTime(), 0) << "this tab's clock";
        EXPECT_THAT(Host.Take("event 8110"), ::testing::IsEmpty()) << "the tab in front's is left alone";
        Host.Current = true;
        Close();
    }
    TIMER::Now = savedNow;
}

TEST_F(DialTest, CarrierChangesWriteTheCallsLogOnce)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    Host.Lines.clear();
    S->ProcessCarrier(1, 0);
    S->ProcessCarrier(1, 0);
    S->ProcessCarrier(-1, 0);
    EXPECT_EQ(TakeCalls(), "11.06.2026 09:45:30  C+: N/A\n");
    S->ProcessCarrier(0, 0);
    EXPECT_EQ(TakeCalls(), "11.06.2026 09:45:30  C-: 00:00:00\n\n");

    S->SetCurrentHostName(L"Mailbox", "5551");
    S->ProcessCarrier(1, 0);
    EXPECT_EQ(TakeCalls(), "11.06.2026 09:45:30  C+: Mailbox\n11.06.2026 09:45:30  C#: 5551\n");
    S->ProcessCarrier(0, 0);
    EXPECT_EQ(S->QueryCurrentHostWide(false, true), L"(unknown)") << "the record is cleared with the carrier";

    // A tab's local shell is no call: its carrier writes nothing.
    TakeCalls();
    Close();
    ASSERT_TRUE(Open(11, 0));
    S->ProcessCarrier(0, 0);
    S->ProcessCarrier(1, 0);
    S->ProcessCarrier(0, 0);
    EXPECT_EQ(TakeCalls(), "");
}

// The IEMSI login reads the host's answer as it comes, on the session's
// timer: the window goes on meanwhile (the host's greeting is shown while
// the login waits), the answer's end or the deadline acknowledges it, and
// a host that stays silent ends the wait at 20 seconds, not sooner.
TEST_F(DialTest, TheIemsiLoginWaitsForTheHostWithoutHoldingTheWindow)
{
    static char const ack[] = "**EMSI_ACKA490\r**EMSI_ACKA490\r";
    struct {
        char const* answer; // nullptr: the host stays silent
        char const* shown;  // what the screen shows of it
    } const rows[] = {
        {"Hello **EMSI_ISI0004{ab}AAAAAAAA\r", "Hello **"},
        {nullptr, "Welcome"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.answer ? row.answer : "(silent)");
        ASSERT_TRUE(Open(5, 0));
        Device("ONLINE 1");
        _PHONEBOOK_300 e = Entry("5551", "Mailbox", true);
        e.iemsiwanted = 1;
        strcpy(e.username, "joe");
        strcpy(e.password, "secret");
        S->SetCurrentHostData(e);
        Sent();
        Skipped = 0;
        S->ProcessEvent(8817, 0, nullptr);
        // The event has sent the packet and returned: the wait goes on.
        std::string const sent = Sent();
        EXPECT_THAT(sent, HasSubstr("**EMSI_ICI"));
        EXPECT_EQ(sent.find("EMSI_ACK"), std::string::npos) << "the login did not wait for the host";
        EXPECT_TRUE(S->IsTransferActive());
        if (row.answer) {
            Inject(row.answer);
            ASSERT_TRUE(Pump([&] { return !S->IsTransferActive(); }, 10000));
        } else {
            // The window handles what comes meanwhile; the deadline has
            // not come yet.
            Inject("Welcome");
            ASSERT_TRUE(Pump([&] { return Row(0) == "Welcome"; }, 10000));
            Skipped = 19000;
            Spin(300);
            EXPECT_TRUE(S->IsTransferActive());
            EXPECT_EQ(Sent().find("EMSI_ACK"), std::string::npos);
            Skipped = 20100;
            ASSERT_TRUE(Pump([&] { return !S->IsTransferActive(); }, 10000));
        }
        EXPECT_EQ(Sent().substr(sent.size()), ack);
        EXPECT_EQ(Row(0), row.shown);
        // The road shows the host's data again.
        Inject("\r\nafter");
        EXPECT_TRUE(Pump([&] { return Row(1) == "after"; }, 10000));
        Close();
    }
}

// A session log named after the host ("^+") takes the connection's heading
// and first bytes into the host's file, and its end into the same file.
TEST_F(DialTest, ALogNamedAfterTheHostHoldsItsWholeConnection)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    SESSIONPROFILEDATA& p = S->Prof.data;
    p.CaptHeading = 1;
    p.CaptStatus = 2;
    // The caret notation as the main window's helper has it: "^+" is the
    // connection's host, while there is one.
    S->Ctrl = [&](char* text, int size) {
        std::string t = text;
        std::wstring const host = S->QueryCurrentHostWide();
        for (size_t at = t.find("^+"); at != std::string::npos; at = t.find("^+"))
            t.replace(at, 2, std::string(host.begin(), host.end()));
        snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
        return static_cast<int>(strlen(text));
    };
    S->Logging.SetLogname("cap_^+.log", 1);
    ASSERT_TRUE(S->Logging.IsFileOpen());
    S->SetCurrentHostName(L"Mailbox", "5551");
    Device("ONLINE 1");
    S->ProcessCarrier(1, 0);
    std::wstring const text = L"first bytes\r\n";
    S->LogWide(text.c_str(), static_cast<int>(text.size()));
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    S->Logging.SetFileLogging(0);
    std::string const path = Work.file("Logs/cap_Mailbox.log");
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    std::string const log = testutil::ReadFile(path);
    EXPECT_THAT(log, HasSubstr("Connected to 5551"));
    EXPECT_THAT(log, HasSubstr("first bytes"));
    EXPECT_LT(log.find("Connected to"), log.find("first bytes"));
}

// The figures of a call that ended ("Show statistics") are lines of a
// line-mode screen; a block-mode screen (3270, 5250) is the host's form,
// which they would spoil: there they go to the notification.
TEST_F(DialTest, StatisticsOfACallKeepOffABlockModeScreen)
{
    struct CASE {
        int Emulation;
        bool OnScreen;
    } const cases[] = {{0, true}, {11, false}, {17, false}};
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Emulation);
        ASSERT_TRUE(Open(5, c.Emulation));
        ASSERT_EQ(S->EmuLayer.QueryIDFromCurrent(), c.Emulation);
        S->Prof.data.ShowStats = 1;
        Device("ONLINE 0");
        S->ProcessCarrier(0, 0);
        S->ProcessCarrier(1, 0);
        Host.Lines.clear();
        S->ProcessCarrier(0, 0);
        Spin(100);
        auto screen = [&] {
            std::string text;
            int cols = 0, rows = 0;
            S->Screen.GetWinSize(&cols, &rows);
            for (int y = 0; y < rows; ++y)
                text += Row(y) + "\n";
            return text;
        };
        std::string const shown = screen();
        EXPECT_EQ(shown.find("Online time") != std::string::npos, c.OnScreen) << shown;
        EXPECT_EQ(shown.find("Received 0 bytes") != std::string::npos, c.OnScreen) << shown;
        std::string notified;
        for (std::string const& line : Host.Take("notify "))
            notified += line + "\n";
        EXPECT_EQ(notified.find("notify Online time: 00:00:00  Received 0 bytes") != std::string::npos, !c.OnScreen)
            << notified;
        Close();
    }
}

TEST_F(DialTest, SimpleDialConnectsOrFailsOnTheDevicesLines)
{
    ASSERT_TRUE(Open(5, 0));
    struct {
        char const* answer;
        bool connected;
    } const rows[] = {
        {"[TELNET] CONNECT host1\r\n", true},
        {"[SSH] FAIL: Connection refused\r\n", false},
        {"BUSY\r\n", false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.answer);
        Device("ONLINE 0");
        S->ProcessCarrier(0, 0);
        Device("CALLS");
        ASSERT_EQ(S->DialConnectString("Loopback!host1"), 1);
        ASSERT_TRUE(Pump([&] { return Device("CALLS").find("connect host1") != std::string::npos; }, 5000));
        Inject(row.answer);
        if (row.connected)
            Device("ONLINE 1");
        ASSERT_TRUE(RunDone());
        EXPECT_EQ(S->CurrentHostRecord().HasEntry, row.connected);
        if (row.connected) {
            EXPECT_EQ(S->QueryCurrentHostWide(false, false), L"host1");
            S->ProcessEvent(8825, 0, nullptr);
            EXPECT_THAT(TakeCalls(), HasSubstr("11.06.2026 09:45:30  C+: host1\n"));
        } else {
            EXPECT_TRUE(Host.IsMenuEntryEnabled(8381));
        }
    }
    // A device no one bears dials nothing.
    Host.Lines.clear();
    EXPECT_EQ(S->DialConnectString("Nowhere!host"), 0);
    EXPECT_FALSE(Host.Take("notify Nowhere: No such device!").empty());
    EXPECT_FALSE(S->IsDialling());
}

// A call that connects and drops again while the dial is still at work:
// once the dial is over, the terminal says the connection ended, as after
// any call.
TEST_F(DialTest, ACallThatDropsDuringTheDialSaysSo)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    Device("CALLS");
    ASSERT_EQ(S->DialConnectString("Loopback!host1"), 1);
    ASSERT_TRUE(Pump([&] { return Device("CALLS").find("connect host1") != std::string::npos; }, 5000));
    ASSERT_TRUE(S->IsDialling());
    Device("ONLINE 1");
    S->ProcessCarrier(1, 0);
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    Inject("[TELNET] CONNECT host1\r\n");
    ASSERT_TRUE(RunDone());
    auto ended = [&] {
        for (int y = 0; y < 24; ++y)
            if (Row(y).find("[The connection has ended") != std::string::npos)
                return true;
        return false;
    };
    for (int tick = 0; tick < 3 && !ended(); ++tick) {
        S->ProcessEvent(8825, 0, nullptr);
        Spin(50);
    }
    EXPECT_TRUE(ended());
}

TEST_F(DialTest, EscapeEndsASimpleDial)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    ASSERT_EQ(S->DialConnectString("Loopback!slowhost"), 1);
    ASSERT_TRUE(Pump([&] { return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::CONNECTING; }));
    EXPECT_EQ(S->OnEscapeDial(), 1);
    ASSERT_TRUE(RunDone());
    EXPECT_FALSE(S->CurrentHostRecord().HasEntry);
    EXPECT_THAT(Device("CALLS"), HasSubstr("abort"));
}

TEST_F(DialTest, AutomaticStyle)
{
    // Each row: the answers of the host to each call, the settings, what
    // ends the run.
    struct ROW {
        char const* name;
        std::vector<std::string> answers;
        int maxRetry;
        bool connected;
        int calls;
        char const* number;
        bool cancelled = false;
    };
    ROW const rows[] = {
        {"connect", {"CONNECT 38400\r\n"}, 3, true, 1, "5551"},
        {"busy then connect", {"BUSY\r\n", "CONNECT 38400\r\n"}, 3, true, 2, "5551"},
        {"retries used up", {"BUSY\r\n", "BUSY\r\n"}, 1, false, 2, "5551"},
        {"dropped, one entry", {"NO ANSWER\r\n"}, 3, false, 1, "5551"},
        {"cancelled by the modem", {"NO DIALTONE\r\n"}, 3, false, 1, "5551", true},
        {"ignore# counts as connected", {}, 3, true, 0, "ignore#5551"},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Open(5, 0));
        Device("ONLINE 0");
        PROGRAMSETTINGSDATA& set = S->Settings.data;
        set.DialMaxRetry = row.maxRetry;
        set.DialRetryWait = 60;
        set.DialMinWait = 5;
        set.DialTimeout = 30;
        _PHONEBOOK_300 e = Entry(row.number, "Mailbox", false);
        Device("CALLS");
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        ASSERT_TRUE(Pump([&] { return S->IsDialling(); }));
        for (size_t i = 0; i < row.answers.size(); ++i) {
            ASSERT_TRUE(Pump([&] { return Device("CALLS").find("connect") != std::string::npos || !S->IsDialling(); }))
                << i;
            ASSERT_TRUE(S->IsDialling());
            Inject(row.answers[i]);
            if (row.answers[i].rfind("CONNECT", 0) == 0)
                Device("ONLINE 1");
            // The next call waits for the retry time: the test skips it.
            if (i + 1 < row.answers.size()) {
                ASSERT_TRUE(Pump([&] {
                    return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::WAITTODIAL;
                }));
                EXPECT_GE(S->ConnectState()->Wait, 55) << "DialRetryWait after the entry's last call";
                Skipped += 61000;
            }
        }
        ASSERT_TRUE(RunDone());
        EXPECT_EQ(S->CurrentHostRecord().HasEntry, row.connected);
        EXPECT_EQ(S->DialQueue.GetCount(), row.cancelled ? 1 : 0) << "a cancel leaves the queue";
        Close();
    }
}

// Dialling in a tab that is online hangs up first: the user is asked when
// a connection would be lost, or a program other than the local shell that
// has the terminal (it would end unasked); an idle shell goes unasked.
TEST_F(DialTest, DiallingWhileOnlineAsksWhenSomethingWouldBeLost)
{
    ASSERT_TRUE(Open(11, 0, "[11]/bin/sh -i"));
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    set.SafAskHangup = 1;
    ASSERT_TRUE(Pump([&] { return S->CommLayer.QueryOnline() == 1; }, 10000));
    Host.Take();
    EXPECT_TRUE(S->DialCheckOnline()) << "an idle shell";
    EXPECT_THAT(Host.Take("question"), ::testing::IsEmpty());
    S->CommLayer.WriteData("sleep 60\r", 9);
    ASSERT_TRUE(Pump([&] { return Device("FOREGROUND").rfind("BUSY", 0) == 0; }, 10000)) << Device("FOREGROUND");
    Host.Answers = {false, true};
    EXPECT_FALSE(S->DialCheckOnline()) << "the user keeps the program";
    EXPECT_TRUE(S->DialCheckOnline()) << "the user lets it go";
    EXPECT_EQ(Host.Take("question").size(), 2u);
    set.NoQuitWhenOnline = 1;
    EXPECT_FALSE(S->DialCheckOnline());
    EXPECT_THAT(Host.Take("question"), ::testing::IsEmpty()) << "refused with a warning";
    S->CommLayer.WriteData("\x03", 1);
    Close();

    // A connection that was dialled.
    ASSERT_TRUE(Open(5, 0));
    S->Settings.data.SafAskHangup = 1;
    S->Settings.data.NoQuitWhenOnline = 0;
    S->SetCurrentHostName(L"host1", "host1");
    Host.Answers = {false};
    EXPECT_FALSE(S->DialCheckOnline());
    EXPECT_EQ(Host.Take("question").size(), 1u);
    Device("ONLINE 0");
    EXPECT_TRUE(S->DialCheckOnline()) << "offline: nothing to lose";
}

// Entries of the host directory dialled in turn: an entry that leaves the
// queue during its attempt (a drop answer, its last try) hands over to the
// entry after it, the one the progress window named as next, not to the
// first of the queue.
TEST_F(DialTest, AutomaticStyleGoesOnWithTheEntryAfterOneThatLeft)
{
    ASSERT_TRUE(OpenWithBook());
    PHONEBOOK& book = *Book;
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    set.DialMaxRetry = 2;
    set.DialRetryWait = 0;
    set.DialMinWait = 0;
    set.DialTimeout = 30;
    struct {
        char const* number;
        char const* answer;
    } const calls[] = {
        {"5551", "BUSY"},      // stays queued
        {"5552", "NO ANSWER"}, // dropped: leaves the queue
        {"5553", "BUSY"},      // the one after it
        {"5551", "CONNECT 38400"},
    };
    for (char const* number : {"5551", "5552", "5553"}) {
        _PHONEBOOK_300 e = Entry(number, number, false);
        int const handle = book.Table().StoreAsNew(&e);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(S->DialQueue.AddEntry(handle, 0));
    }
    Device("CALLS");
    ASSERT_EQ(S->CallNext(), 1);
    for (auto const& call : calls) {
        SCOPED_TRACE(call.number);
        std::string seen;
        ASSERT_TRUE(Pump([&] {
            seen += Device("CALLS");
            return seen.find("connect ") != std::string::npos;
        }));
        EXPECT_THAT(seen, HasSubstr(std::string("connect ") + call.number));
        Inject(std::string(call.answer) + "\r\n");
        if (call.answer[0] == 'C')
            Device("ONLINE 1");
    }
    ASSERT_TRUE(RunDone());
    EXPECT_STREQ(S->CurrentHostRecord().Entry.number, "5551");
    Close();
    Host.Book = nullptr;
}

TEST_F(DialTest, AutomaticStyleTimesOut)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    S->Settings.data.DialMaxRetry = 0;
    S->Settings.data.DialTimeout = 20;
    _PHONEBOOK_300 e = Entry("5557", "Silent", false);
    ASSERT_EQ(S->DialFromData(&e, 0), 1);
    ASSERT_TRUE(Pump([&] { return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::CONNECTING; }));
    Skipped += 21000;
    ASSERT_TRUE(RunDone());
    EXPECT_FALSE(S->CurrentHostRecord().HasEntry);
    EXPECT_THAT(Device("CALLS"), HasSubstr("abort"));
}

// The local shell's program is the connection once it runs: a prompt it
// writes before the dial looks (no line end ever follows it) neither holds
// the dial up until its time-out nor is eaten by it; the terminal shows it.
// An entry of the local shell needs no host: one with an empty number
// starts the program as well (the dial's hang-up ended the one before).
TEST_F(DialTest, ALocalProgramsPromptNeitherHoldsUpNorIsEatenByTheDial)
{
    struct {
        bool simple;
        char const* number;
    } const rows[] = {{true, "localhost"}, {false, "localhost"}, {true, ""}, {false, ""}};
    for (auto const& row : rows) {
        bool const simple = row.simple;
        SCOPED_TRACE(std::string(simple ? "simple style" : "automatic style") + ", number \"" + row.number + "\"");
        // Each start of the program counts itself in a file of the home
        // folder (where it starts) and says which start it is.
        std::string const starts = std::string(getenv("HOME")) + "/starts";
        unlink(starts.c_str());
        auto shown = [&] {
            std::string text;
            for (int y = 0; y < 24; ++y)
                text += Row(y) + "\n";
            return text;
        };
        ASSERT_TRUE(Open(11, 0, "[11]/bin/sh -c 'echo >>starts; printf \"ready %s> \" $(wc -l <starts); exec cat'"));
        S->Settings.data.DialMaxRetry = 0;
        S->Settings.data.DialTimeout = 60;
        _PHONEBOOK_300 e = Entry(row.number, "Shell", simple);
        e.deviceid = 11;
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        // The dial has the program running; its prompt arrives before the
        // dial looks again.
        ASSERT_TRUE(Pump(
            [&] { return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::CONNECTING; }, 10000));
        for (int waited = 0; S->CommLayer.QueryNumAvail() <= 0 && waited < 10000; waited += 10)
            OSYS::Sleep(10);
        ASSERT_GT(S->CommLayer.QueryNumAvail(), 0) << "the program wrote its prompt";
        ASSERT_TRUE(RunDone()) << "the dial ended well before its time-out";
        EXPECT_EQ(S->CommLayer.QueryOnline(), 1);
        EXPECT_TRUE(S->CurrentHostRecord().HasEntry);
        // The program running now (the dial may have kept the one that ran
        // or started it anew) has its prompt on the terminal.
        std::string const text = testutil::ReadFile(starts);
        std::string const prompt = "ready " + std::to_string(std::count(text.begin(), text.end(), '\n')) + ">";
        EXPECT_TRUE(Pump([&] { return shown().find(prompt) != std::string::npos; }, 10000))
            << prompt << " is shown: " << shown();
        Close();
    }
}

// The user's time is not the attempt's. A device asks from its own thread
// (a key's pass phrase) and the user answers long after the time-out: the
// dial goes on, nothing acts on a failure, and the connection that comes
// counts, in either style. After the answer the time-out runs on; in the
// simple style it ends the attempt at the device too, and says so.
TEST_F(DialTest, TheTimeOutLeavesOutTheTimeTheUserIsAsked)
{
    ASSERT_TRUE(Open(5, 0));
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    set.DialTimeout = 20;
    set.DialMaxRetry = 0;
    set.DialRetryWait = 0;
    set.DialMinWait = 0;
    auto screen = [&] {
        std::string text;
        for (int y = 0; y < 24; ++y)
            text += Row(y) + "\n";
        return text;
    };
    auto connecting = [&] {
        return Pump([&] { return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::CONNECTING &&
                                 Device("CALLS").find("connect") != std::string::npos; });
    };
    // The question, open until the test lets the user answer.
    std::atomic<bool> answer{false};
    Host.DuringPassphrase = [&] {
        for (int i = 0; i < 3000 && !answer.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto ask = [&] {
        answer = false;
        return std::thread([this] {
            char pass[QORPUBLIC_FIELD] = {};
            int flags = 0;
            S->AskPassphrase("SSH Key", "Enter passphrase for key 'k':", "k", pass, &flags);
        });
    };
    for (bool simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple" : "automatic");
        Device("ONLINE 0");
        S->ProcessCarrier(0, 0);
        S->ProcessEvent(8410, 0, nullptr);
        Device("CALLS");
        _PHONEBOOK_300 e = Entry("5551", "Mailbox", simple);
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        ASSERT_TRUE(connecting());
        std::thread device = ask();
        ASSERT_TRUE(Pump([&] { return S->WaitingForUser(); }));
        Skipped += 45000;
        EXPECT_FALSE(Pump([&] { return !S->IsDialling(); }, 1500)) << "the dial stays while the user is asked";
        answer = true;
        device.join();
        EXPECT_FALSE(S->WaitingForUser());
        EXPECT_EQ(Device("CALLS").find("abort"), std::string::npos);
        Inject("CONNECT 38400\r\n");
        Device("ONLINE 1");
        ASSERT_TRUE(RunDone());
        EXPECT_TRUE(S->CurrentHostRecord().HasEntry);
        EXPECT_EQ(screen().find("FAIL"), std::string::npos) << screen();
        EXPECT_EQ(S->EndReason, "");
    }

    // The time-out still ends an attempt that does not connect; the time
    // the user was asked is left out of it, not more.
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    S->ProcessEvent(8410, 0, nullptr);
    Device("CALLS");
    _PHONEBOOK_300 e = Entry("5552", "Silent", true);
    ASSERT_EQ(S->DialFromData(&e, 0), 1);
    ASSERT_TRUE(connecting());
    Skipped += 12000;
    std::thread device = ask();
    ASSERT_TRUE(Pump([&] { return S->WaitingForUser(); }));
    Skipped += 45000;
    answer = true;
    device.join();
    EXPECT_FALSE(Pump([&] { return !S->IsDialling(); }, 500)) << "12 s of 20 were used";
    Skipped += 9000;
    ASSERT_TRUE(RunDone());
    EXPECT_FALSE(S->CurrentHostRecord().HasEntry);
    EXPECT_THAT(screen(), HasSubstr("FAIL: TIMEOUT"));
    EXPECT_THAT(Device("CALLS"), HasSubstr("abort")) << "the attempt ends at the device too";
    EXPECT_EQ(S->EndReason, "TIMEOUT");
    Host.DuringPassphrase = nullptr;
}

// The progress window's countdown of an attempt stands still while the
// user is asked, and runs on after the answer.
TEST_F(DialTest, ProgressWindowCountdownWaitsForTheUser)
{
    ASSERT_TRUE(Open(5, 0));
    SESSIONAUTOCONNECTDIALOG view("DLG_WIN_AUTODIAL", *Parent, *S);
    view.SetCountdown(30, DIALVIEW::PUSHTIMEOUT_TIMER);
    view.OnTimer(DIALVIEW::PUSHTIMEOUT_TIMER);
    EXPECT_EQ(view.Countdown(), 29);
    std::atomic<bool> answer{false};
    Host.DuringPassphrase = [&] {
        for (int i = 0; i < 3000 && !answer.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::thread device([this] {
        char pass[QORPUBLIC_FIELD] = {};
        int flags = 0;
        S->AskPassphrase("SSH Key", "Enter passphrase for key 'k':", "k", pass, &flags);
    });
    ASSERT_TRUE(Pump([&] { return S->WaitingForUser(); }));
    for (int i = 0; i < 5; ++i)
        view.OnTimer(DIALVIEW::PUSHTIMEOUT_TIMER);
    EXPECT_EQ(view.Countdown(), 29);
    answer = true;
    device.join();
    view.OnTimer(DIALVIEW::PUSHTIMEOUT_TIMER);
    EXPECT_EQ(view.Countdown(), 28);
    view.SetCountdown(0, 0);
    Host.DuringPassphrase = nullptr;
}

// Random modem answers against the automatic style's rules: each call is
// answered (connect, busy, no answer, a cancel, or nothing until the
// time-out) after random lines of noise, each line in pieces at random
// moments; the run must end as the rules say, after as many calls. The
// seeds are fixed; QOR_DIAL_SEED runs another.
TEST_F(DialTest, AutomaticStyleFollowsItsRulesForRandomAnswers)
{
    char const* given = getenv("QOR_DIAL_SEED");
    unsigned const seed = given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : 20261211u;
    SCOPED_TRACE("QOR_DIAL_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    enum KIND { CONNECT, BUSY, DROP, CANCEL, SILENT };
    struct ANSWER {
        KIND kind;
        char const* line;
    } const answers[] = {{CONNECT, "CONNECT 38400"}, {CONNECT, "CARRIER 2400"}, {BUSY, "BUSY"},
                         {BUSY, "NO CARRIER"},       {DROP, "NO ANSWER"},       {CANCEL, "NO DIALTONE"},
                         {SILENT, ""}};
    char const* const noise[] = {"RING", "OK", "", "+++", "RRING 2"};
    // A line in one to three pieces, a random pause before each.
    auto send = [&](std::string const& line) {
        std::string const text = line + "\r\n";
        size_t at = 0;
        int const pieces = 1 + pick(3);
        for (int i = 0; i < pieces && at < text.size(); ++i) {
            size_t const n = i + 1 == pieces ? text.size() - at : 1 + static_cast<size_t>(pick(static_cast<int>(text.size() - at)));
            Spin(pick(120));
            Inject(text.substr(at, n));
            at += n;
        }
    };
    for (int run = 0; run < 12; ++run) {
        int const maxRetry = pick(3);
        // The model: which answers are used and how the run ends.
        std::vector<ANSWER> calls;
        bool connected = false;
        int queueLeft = 0;
        for (int call = 1; call <= maxRetry + 1; ++call) {
            ANSWER const a = answers[pick(static_cast<int>(std::size(answers)))];
            calls.push_back(a);
            if (a.kind == CONNECT) {
                connected = true;
                break;
            }
            if (a.kind == DROP)
                break;
            if (a.kind == CANCEL) {
                // The last try has left the queue already.
                queueLeft = call <= maxRetry ? 1 : 0;
                break;
            }
        }
        std::string trace = "run " + std::to_string(run) + ", max retry " + std::to_string(maxRetry) + ":";
        for (ANSWER const& a : calls)
            trace += std::string(" [") + a.line + "]";
        SCOPED_TRACE(trace);

        ASSERT_TRUE(Open(5, 0));
        Device("ONLINE 0");
        // The first run calls in the dialling clock's first second (a call
        // at second 0 once read as no call, and its retry wait was skipped).
        if (run == 0)
            Skipped = -OSYS::RelTime();
        PROGRAMSETTINGSDATA& set = S->Settings.data;
        set.DialMaxRetry = maxRetry;
        set.DialRetryWait = 60;
        set.DialMinWait = 5;
        set.DialTimeout = 30;
        _PHONEBOOK_300 e = Entry("5551", "Mailbox", false);
        Device("CALLS");
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            ASSERT_TRUE(Pump([&] { return Device("CALLS").find("connect 5551") != std::string::npos; }));
            for (int n = pick(3); n > 0; --n)
                send(noise[pick(static_cast<int>(std::size(noise)))]);
            if (calls[i].kind == SILENT) {
                ASSERT_TRUE(Pump([&] {
                    return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::CONNECTING;
                }));
                Skipped += 31000;
            } else {
                send(calls[i].line);
                if (calls[i].kind == CONNECT)
                    Device("ONLINE 1");
            }
            if (i + 1 < calls.size()) {
                ASSERT_TRUE(Pump([&] {
                    return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::WAITTODIAL &&
                           S->ConnectState()->Wait > 0;
                })) << "waits to call again; state "
                    << (S->ConnectState() ? S->ConnectState()->State : -1) << ", wait "
                    << (S->ConnectState() ? S->ConnectState()->Wait : -1) << ", dialling " << S->IsDialling();
                Skipped += 61000;
            }
        }
        ASSERT_TRUE(RunDone());
        EXPECT_EQ(S->CurrentHostRecord().HasEntry, connected);
        EXPECT_EQ(S->DialQueue.GetCount(), queueLeft);
        EXPECT_EQ(Device("CALLS").find("connect 5551"), std::string::npos) << "no call more";
        Close();
    }
}

TEST_F(DialTest, ReconnectDialsTheLastEntryAgain)
{
    ASSERT_TRUE(Open(5, 0));
    EXPECT_EQ(S->DialByReconnect(), 0) << "nothing to reconnect to";
    Device("ONLINE 0");
    _PHONEBOOK_300 e = Entry("ignore#1", "Again", true);
    ASSERT_EQ(S->DialFromData(&e, 0), 1);
    ASSERT_TRUE(Pump([&] { return S->IsDialling(); }));
    ASSERT_TRUE(RunDone());
    ASSERT_TRUE(S->CurrentHostRecord().HasEntry);
    S->ProcessCarrier(1, 0);
    S->ProcessCarrier(0, 0);
    EXPECT_TRUE(S->CurrentHostRecord().LastValid);
    ASSERT_EQ(S->DialByReconnect(), 1);
    ASSERT_TRUE(Pump([&] { return S->IsDialling(); }));
    ASSERT_TRUE(RunDone());
    EXPECT_EQ(std::string(S->CurrentHostRecord().Entry.number), "ignore#1");
}

// A dialled entry brings its own settings to the session for the call; its
// transfer protocol counts whether or not it names an emulation.
TEST_F(DialTest, AnEntryBringsItsEmulationCodePageAndProtocol)
{
    struct {
        char const* what;
        int emu, charset, protocol;
        int wantEmu, wantCodePage, wantProtocol;
    } const rows[] = {
        {"the profile's emulation, a protocol of its own", -1, 0, 4, 0, 1252, 4},
        {"an emulation, code page and protocol", 1, 1000, 2, 1, 1000, 2},
        {"nothing of its own", -1, 0, -1, 0, 1252, 1},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Open(5, 0));
        S->Prof.data.ActiveEmulation = 0;
        S->Prof.data.CodePage = 1252;
        S->Prof.data.ActiveTransfer = 1;
        _PHONEBOOK_300 e = Entry("host1", "Entry", true);
        e.emu = row.emu;
        e.charset = row.charset;
        e.protocol = row.protocol;
        bool loaded = false;
        ASSERT_EQ(S->SetOptionsFromEntry(&e, &loaded), 0);
        EXPECT_EQ(S->Prof.data.ActiveEmulation, row.wantEmu);
        EXPECT_EQ(S->Prof.data.CodePage, row.wantCodePage);
        EXPECT_EQ(S->Prof.data.ActiveTransfer, row.wantProtocol);
        EXPECT_EQ(S->TransferLayer.CurrentProtocol(), row.wantProtocol) << "selected for the call";
        Close();
    }
}

// Connect Again after a redial that failed (the host busy) dials the same
// host once more: a failed attempt clears the call, not the last
// connection's entry.
TEST_F(DialTest, ConnectAgainSurvivesAFailedRedial)
{
    for (bool const simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple style" : "automatic style");
        ASSERT_TRUE(Open(5, 0));
        S->Settings.data.DialMaxRetry = 0;
        S->Settings.data.DialMinWait = 0;
        S->Settings.data.DialRetryWait = 0;
        Device("ONLINE 0");
        auto dialled = [&] { return Device("CALLS").find("connect host1") != std::string::npos; };
        _PHONEBOOK_300 e = Entry("host1", "Again", simple);
        ASSERT_EQ(S->DialFromData(&e, 0), 1);
        ASSERT_TRUE(Pump(dialled, 5000));
        Inject("CONNECT 38400\r\n");
        Device("ONLINE 1");
        ASSERT_TRUE(RunDone());
        ASSERT_TRUE(S->CurrentHostRecord().HasEntry);
        S->ProcessCarrier(1, 0);
        Device("ONLINE 0");
        S->ProcessCarrier(0, 0);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_EQ(S->DialByReconnect(), 1);
            ASSERT_TRUE(Pump(dialled, 5000)) << "the host of the last connection is dialled";
            Inject("BUSY\r\n");
            ASSERT_TRUE(RunDone());
            EXPECT_FALSE(S->CurrentHostRecord().HasEntry);
            EXPECT_TRUE(S->CurrentHostRecord().LastValid);
            EXPECT_STREQ(S->CurrentHostRecord().Last.number, "host1");
        }
        Close();
    }
}

TEST_F(DialTest, QuickConnectDialsSavesOrCancels)
{
    ASSERT_TRUE(OpenWithBook());
    PHONEBOOK& book = *Book;
    S->Settings.data.AutoShow = 0;

    QUICKCONNECTFORM shown;
    S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY&) {
        shown = f;
        f.Host = "host2  ";
        f.ShowOnStart = true;
        return kOkay;
    };
    Device("CALLS");
    ASSERT_EQ(S->DialManualDialog(), 1);
    EXPECT_EQ(shown.DeviceName, "Loopback");
    EXPECT_EQ(shown.DeviceOpts.substr(0, 1), "-") << "the profile's stored options";
    EXPECT_EQ(shown.Host, "");
    ASSERT_TRUE(Pump([&] { return Device("CALLS").find("connect host2") != std::string::npos; }, 5000));
    Inject("[TELNET] CONNECT host2\r\n");
    Device("ONLINE 1");
    ASSERT_TRUE(RunDone());
    ASSERT_TRUE(S->CurrentHostRecord().HasEntry);
    EXPECT_STREQ(S->CurrentHostRecord().Entry.number, "host2");
    EXPECT_STREQ(S->CurrentHostRecord().Entry.deviceopts, "") << "the profile's options, not \"-\" and a copy";
    EXPECT_EQ(S->Settings.data.AutoShow, 2) << "the show-at-start box was ticked";
    EXPECT_EQ(HistoryFront(), "5 host2:");

    // Cancelled: nothing dialled, nothing remembered.
    S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY& h) {
        EXPECT_STREQ(h.Records[0].number, "host2") << "the dialog gets the history";
        f.Host = "host3";
        return 0;
    };
    EXPECT_EQ(S->DialManualDialog(), 0);
    EXPECT_EQ(HistoryFront(), "5 host2:");
    EXPECT_EQ(S->Settings.data.AutoShow, 2);

    // Saved as an entry of the host directory, not dialled: the saving
    // dialog asks for the entry only.
    S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY&) {
        f.Host = "host4";
        f.DeviceOpts = "slow";
        return QUICKCONNECT_SAVE;
    };
    int asked = 0;
    uint64_t const saving = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            ++asked;
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            CONTROLID const okay{plat::FourCC("OKAY"), 0};
            EXPECT_STREQ(CONTROL(p, CONTROLID{plat::FourCC("EDIT"), 0}).GetText().Buf(), "host4");
            CONTROL(p, CONTROLID{plat::FourCC("CHEC"), 0}).SetControlValue(1);
            CONTROL(p, CONTROLID{plat::FourCC("CHEC"), 2}).SetControlValue(0);
            CONTROL(p, CONTROLID{plat::FourCC("CHEC"), 4}).SetControlValue(0);
            PUSHBUTTON(p, okay).SimulateHit(plat::kControlPartButton);
            return true;
        },
        1);
    EXPECT_NE(S->DialManualDialog(), 0);
    plat::RemoveModalResponder(saving);
    EXPECT_EQ(asked, 1);
    int const handle = book.Table().FindHandleFromName("host4");
    ASSERT_GT(handle, 0);
    _PHONEBOOK_300 saved;
    ASSERT_TRUE(book.Table().ItemCopyFromHandle(handle, &saved));
    EXPECT_EQ(saved.deviceid, 5);
    EXPECT_STREQ(saved.deviceopts, "[5]slow") << "typed options stay with the entry";
    EXPECT_FALSE(S->IsDialling());
    EXPECT_EQ(HistoryFront(), "5 host4:");

    // An empty host on a device that needs one dials nothing.
    S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY&) {
        f.Host = "  ";
        return kOkay;
    };
    EXPECT_EQ(S->DialManualDialog(), 0);
    EXPECT_FALSE(S->IsDialling());
    Host.Book = nullptr;
}

TEST_F(DialTest, QuickConnectOverSshBracketsTheAddressAndKeepsTheLogin)
{
    Stage.Add(QOR_WELKAM_SO, "welkam.so");
    FAKECACHE cache;
    Host.Cache = &cache;
    ASSERT_TRUE(Open(5, 0));
    struct ROW {
        bool store;
        bool storeForbidden;
        char const* saved;
    };
    ROW const rows[] = {
        {true, false, "10 anna@[::1]:22 anna p|w%"},
        {false, false, "10 anna@[::1]:22 anna "},
        {true, true, "10 anna@[::1]:22 anna "},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.saved);
        ADMINOPTS admin{};
        admin.DisableStoredPasswords = row.storeForbidden;
        Host.Admin = &admin;
        cache.Saved.clear();
        S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY&) {
            EXPECT_EQ(f.StoreAllowed, !row.storeForbidden);
            EXPECT_EQ(f.Port, "22") << "the port moved out of the host";
            EXPECT_EQ(f.Host, "[::1]");
            // Typed without brackets: they come back for the port.
            f.Host = "::1";
            f.DeviceName = "Secure Shell";
            f.User = " anna ";
            f.Password = "p|w%";
            f.StorePassword = row.store;
            f.GlobalKey = true;
            return kOkay;
        };
        QUICKCONNECTDATA data{};
        data.DeviceId = -1;
        data.EmulationId = -1;
        snprintf(data.Host, sizeof data.Host, "[::1]:22");
        ASSERT_EQ(S->QuickConnect(&data), kOkay);
        EXPECT_EQ(data.Result, 3);
        EXPECT_EQ(data.DeviceId, 9);
        EXPECT_STREQ(data.Host, "[::1]:22");
        EXPECT_STREQ(data.Login, "anna|p%7Cw%25|*");
        EXPECT_THAT(cache.Saved, ElementsAre(row.saved));
        EXPECT_EQ(HistoryFront(), "9 ::1:22");
        Host.Admin = nullptr;
    }
    Host.Cache = nullptr;
}

TEST_F(DialTest, QuickConnectDialogFillsFromTheHistoryAndFitsTheDevice)
{
    Stage.Add(QOR_WELKAM_SO, "welkam.so");
    FAKECACHE cache;
    Host.Cache = &cache;
    ASSERT_TRUE(Open(5, 0));
    {
        // The history: an SSH host, then a loopback host.
        QUICKCONNECTHISTORY h;
        DIALHISTORY r = Record(5, "host7");
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &r);
        r = Record(9, "::1");
        snprintf(r.port, sizeof r.port, "22");
        snprintf(r.user, sizeof r.user, "anna");
        snprintf(r.globauthfile, sizeof r.globauthfile, "0");
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &r);
        h.DialHistoryFunction(QUICKCONNECTHISTORY::STORE, nullptr);
    }
    {
        // The login a quick connect to the IPv6 host stored comes back
        // when its record is picked.
        S->Quick = [](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY&) {
            f.Host = "::1";
            f.Port = "22";
            f.DeviceName = "Secure Shell";
            f.User = "anna";
            f.Password = "secret";
            f.StorePassword = true;
            return kOkay;
        };
        QUICKCONNECTDATA first{};
        first.DeviceId = -1;
        first.EmulationId = -1;
        ASSERT_EQ(S->QuickConnect(&first), kOkay);
        ASSERT_EQ(HistoryFront(), "9 ::1:22");
    }
    auto id = [](char const (&kind)[5], int n) { return CONTROLID{OptsFourCC(kind), n}; };
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            plat::ProcessPendingEvents(256);
    };
    // Pictures for the documentation, when asked for.
    auto shot = [](plat::WindowRef window, char const* name) {
        char const* dir = getenv("QOR_REVIEW_DIR");
        if (!dir)
            return;
        std::unique_ptr<plat::Bitmap> picture = plat::GrabView(plat::WindowRootView(window));
        ASSERT_TRUE(picture && picture->SavePng(std::string(dir) + "/" + name));
    };
    int seen = 0;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            WINDOW w(r.window);
            CONTROLPARENT const p = w.GetClientParent();
            // The first record is shown: SSH, its port, the cached login.
            EXPECT_STREQ(CONTROL(p, id("EDIT", 30)).GetText().Buf(), "::1");
            EXPECT_STREQ(POPUPBOX(p, id("DROP", 20)).GetSelectedItemText(0).Buf(), "Secure Shell");
            EXPECT_STREQ(ENTRYFIELD(p, id("EDIT", 33)).GetText().Buf(), "22");
            EXPECT_TRUE(CONTROL(p, id("EDIT", 33)).IsVisible());
            EXPECT_FALSE(CONTROL(p, id("DROP", 7)).IsVisible());
            EXPECT_STREQ(ENTRYFIELD(p, id("EDIT", 31)).GetText().Buf(), "anna");
            EXPECT_STREQ(ENTRYFIELD(p, id("EDIT", 32)).GetText().Buf(), "secret");
            EXPECT_EQ(CONTROL(p, id("CHEC", 31)).GetControlValue(), 1);
            EXPECT_TRUE(CONTROL(p, id("EDIT", 34)).IsEnabled());
            EXPECT_FALSE(CONTROL(p, id("CHEC", 30)).IsEnabled()) << "the device has no key files to offer";
            EXPECT_EQ(w.GetClientSize().cy, PHONEQUICKCONNECTDIALOG::LASTROW_LOGIN + 14 + 28 + 16);
            // The box names the store: no desktop keyring here, so a file.
            EXPECT_STREQ(CONTROL(p, id("CHEC", 31)).GetText().Buf(), "Keep the password in a file, unencrypted");
            shot(r.window, "quickconnect-ssh.png");
            // No user name: password and key file are off.
            ENTRYFIELD(p, id("EDIT", 31)).SetText("");
            CONTROL(p, id("EDIT", 31)).SimulateHit(0);
            settle();
            EXPECT_FALSE(CONTROL(p, id("EDIT", 32)).IsEnabled());
            EXPECT_FALSE(CONTROL(p, id("EDIT", 34)).IsEnabled());
            // The second record: the loopback device, no login rows.
            COMBOBOX(p, id("EDIT", 30)).SelectItem(1, 1);
            settle();
            EXPECT_STREQ(CONTROL(p, id("EDIT", 30)).GetText().Buf(), "host7");
            EXPECT_STREQ(POPUPBOX(p, id("DROP", 20)).GetSelectedItemText(0).Buf(), "Loopback");
            EXPECT_FALSE(CONTROL(p, id("EDIT", 33)).IsVisible());
            EXPECT_FALSE(CONTROL(p, id("EDIT", 31)).IsVisible());
            EXPECT_EQ(w.GetClientSize().cy, PHONEQUICKCONNECTDIALOG::LASTROW_OTHER + 14 + 28 + 16);
            shot(r.window, "quickconnect.png");
            ++seen;
            PUSHBUTTON(p, id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        });
    S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY& h) {
        PHONEQUICKCONNECTDIALOG dialog(*Parent, "DLG_WIN_PHONE_QUICKCONNECT", *S, f, h);
        return dialog.Process();
    };
    QUICKCONNECTDATA data{};
    data.DeviceId = -1;
    data.EmulationId = -1;
    EXPECT_EQ(S->QuickConnect(&data), 0x4F4B4159);
    plat::RemoveModalResponder(responder);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(data.DeviceId, 5);
    EXPECT_STREQ(data.Host, "host7");
    EXPECT_STREQ(data.Login, "");
    EXPECT_EQ(HistoryFront(), "5 host7:");
    Host.Cache = nullptr;
}

// The history's first record fills an empty dialog unless the settings
// say no or the window was started with a device ("/DEV:").
TEST_F(DialTest, QuickConnectPreselectsTheFirstRecordUnlessTold)
{
    ASSERT_TRUE(Open(5, 0));
    {
        QUICKCONNECTHISTORY h;
        DIALHISTORY const r = Record(5, "host7");
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &r);
        h.DialHistoryFunction(QUICKCONNECTHISTORY::STORE, nullptr);
    }
    struct ROW {
        signed char noPreselect;
        bool deviceGiven;
        char const* shown;
    };
    ROW const rows[] = {{0, false, "host7"}, {1, false, ""}, {0, true, ""}};
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.shown);
        S->Settings.data.NoQuickDialPreselect = row.noPreselect;
        std::string shown = "(not shown)";
        uint64_t const responder = plat::AddModalResponder(
            plat::kModalWindow,
            [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                shown = CONTROL(WINDOW(r.window).GetClientParent(), CONTROLID{OptsFourCC("EDIT"), 30}).GetText().Buf();
                PUSHBUTTON(WINDOW(r.window).GetClientParent(), DIALOG_CANCELBUTTON).SimulateHit(plat::kControlPartButton);
                return true;
            });
        S->Quick = [&](QUICKCONNECTFORM& f, QUICKCONNECTHISTORY& h) {
            PHONEQUICKCONNECTDIALOG dialog(*Parent, "DLG_WIN_PHONE_QUICKCONNECT", *S, f, h);
            dialog.SetDeviceGiven(row.deviceGiven);
            return dialog.Process();
        };
        QUICKCONNECTDATA data{};
        data.DeviceId = -1;
        data.EmulationId = -1;
        EXPECT_EQ(S->QuickConnect(&data), 0);
        plat::RemoveModalResponder(responder);
        EXPECT_EQ(shown, row.shown);
    }
    S->Settings.data.NoQuickDialPreselect = 0;
}

TEST_F(DialTest, ProgressWindowShowsTheRunAndTakesTheButtons)
{
    ASSERT_TRUE(Open(5, 0));
    Device("ONLINE 0");
    PROGRAMSETTINGSDATA& set = S->Settings.data;
    set.DialMaxRetry = 5;
    set.DialRetryWait = 60;
    set.DialMinWait = 5;
    set.DialTimeout = 30;
    set.SmallDialWin = 0;
    std::vector<std::string> names;
    SESSIONAUTOCONNECTDIALOG* view = nullptr;
    S->View = [&](char const* name) {
        names.push_back(name);
        view = new SESSIONAUTOCONNECTDIALOG(name, *Parent, *S);
        return view;
    };
    auto id = [](char const (&kind)[5], int n) { return CONTROLID{OptsFourCC(kind), n}; };
    auto field = [&](int n) { return std::string(CONTROL(view->GetClientParent(), id("EDIT", n)).GetText().Buf()); };
    auto waiting = [&] {
        return Pump([&] { return S->ConnectState() && S->ConnectState()->State == AUTOCONNECTSTATE::WAITTODIAL &&
                                 S->ConnectState()->Wait > 0; });
    };
    auto calls = [&] { return Pump([&] { return Device("CALLS").find("connect") != std::string::npos; }); };

    _PHONEBOOK_300 e = Entry("5551", "Mailbox", false);
    Device("CALLS");
    ASSERT_EQ(S->DialFromData(&e, 0), 1);
    ASSERT_TRUE(calls());
    ASSERT_THAT(names, ElementsAre("DLG_WIN_AUTODIAL"));
    EXPECT_EQ(field(DIALVIEW::ENTRY), "Mailbox");
    EXPECT_EQ(field(DIALVIEW::TRIES), "1");
    Inject("BUSY\r\n");
    // The wait before the next call counts down in the window.
    ASSERT_TRUE(waiting());
    EXPECT_GE(view->Countdown(), 55);
    EXPECT_EQ(field(DIALVIEW::COUNTDOWN), std::to_string(view->Countdown()));
    EXPECT_TRUE(CONTROL(view->GetClientParent(), id("PUSH", DIALVIEW::PUSH_DIALNOW)).IsEnabled());
    if (char const* dir = getenv("QOR_REVIEW_DIR")) {
        std::unique_ptr<plat::Bitmap> picture = plat::GrabView(plat::WindowRootView(view->GetWindow()));
        ASSERT_TRUE(picture && picture->SavePng(std::string(dir) + "/dialling.png"));
    }
    // "Dial now" calls at once.
    Device("CALLS");
    PUSHBUTTON(view->GetClientParent(), id("PUSH", DIALVIEW::PUSH_DIALNOW)).SimulateHit(plat::kControlPartButton);
    ASSERT_TRUE(calls());
    EXPECT_EQ(field(DIALVIEW::TRIES), "2");
    Inject("BUSY\r\n");
    // A countdown set to one second calls when it runs out.
    ASSERT_TRUE(waiting());
    Device("CALLS");
    ENTRYFIELD(view->GetClientParent(), id("EDIT", DIALVIEW::COUNTDOWN)).SetText("1");
    CONTROL(view->GetClientParent(), id("EDIT", DIALVIEW::COUNTDOWN)).SimulateHit(0);
    ASSERT_TRUE(calls());
    Inject("CONNECT 38400\r\n");
    Device("ONLINE 1");
    ASSERT_TRUE(RunDone());
    EXPECT_TRUE(S->CurrentHostRecord().HasEntry);

    // Cancel during a wait (the minimum wait after the last call) ends the
    // run and keeps the queue.
    Device("ONLINE 0");
    S->ProcessCarrier(0, 0);
    ASSERT_EQ(S->DialFromData(&e, 0), 1);
    ASSERT_TRUE(waiting());
    PUSHBUTTON(view->GetClientParent(), DIALOG_CANCELBUTTON).SimulateHit(plat::kControlPartButton);
    ASSERT_TRUE(RunDone());
    EXPECT_FALSE(S->CurrentHostRecord().HasEntry);
    EXPECT_EQ(S->DialQueue.GetCount(), 1);
    EXPECT_EQ(names.size(), 2u);
}
