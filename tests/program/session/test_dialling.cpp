// Connecting and dialling: the texts (dial macros, connect strings, the
// IEMSI packet, the calls log), Connect and the carrier's side effects, and
// the dialling machines over the loopback device, whose far end plays the
// host's answers.
#include "program/session/dialtext.h"
#include "tests/program/session/sessionfixture.h"

#include "velmot/core/osys.h"

#include <gmock/gmock.h>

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

} // namespace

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
