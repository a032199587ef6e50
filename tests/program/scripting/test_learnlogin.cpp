// Learning a login against inetutils telnetd with the system's /bin/login
// (tests/outside/sarvoth/logintelnetd.py, a user of its own in a mount
// namespace), in a main window's tab, the keys typed through the key road:
// - without a host entry the login becomes a recorded script, byte for
//   byte, which then logs in to a fresh connection by itself;
// - for an entry with its learn flag the login becomes the entry's
//   wait-and-send list, and the next dial of the entry logs in by itself.
// Each login waits until the test let it start, so the learning and the
// script's waits are armed before the prompt comes.
#include "tests/outside/sarvoth/telnetpeer.h"
#include "tests/program/shell/appfixture.h"
#include "tests/support/testutil.h"

#include "program/hostdir/phonebook.h"
#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"
#include "program/shell/status.h"

#include "platform/events/modal.h"

#include <gmock/gmock.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <sys/stat.h>

namespace apptest {
namespace {

using ::testing::HasSubstr;

std::string const kUser = "guest";
std::string const kPassword = "s3cret";

class LearnLoginTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        std::string const why = telnetpeer::LOGINTELNETD::Unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        Peer = std::make_unique<telnetpeer::LOGINTELNETD>(kUser, kPassword, true);
        ASSERT_TRUE(Peer->Running()) << Peer->Log();
    }

    // A Telnet entry for the peer (not yet in the host directory).
    _PHONEBOOK_300 Entry(SESSION& s, wchar_t const* name)
    {
        _PHONEBOOK_300 e;
        PHONEBOOK::PrepareEntry(&e);
        wcscpy(e.name, name);
        snprintf(e.number, sizeof e.number, "127.0.0.1:%d", Peer->Port());
        e.deviceid = s.CommLayer.QueryIDFromName("Telnet");
        e.emu = s.Prof.data.ActiveEmulation;
        e.protocol = -1;
        e.newwindow = 0;
        snprintf(e.username, sizeof e.username, "%s", kUser.c_str());
        snprintf(e.password, sizeof e.password, "%s", kPassword.c_str());
        return e;
    }

    static bool Connected(SESSION& s) { return !s.IsDialling() && s.CommLayer.QueryOnline() != 0; }

    // Lets the waiting login start and waits for the shell's welcome (the
    // logins-th login of the run).
    bool LoggedIn(SESSION& s, int logins)
    {
        return Pump([&] { return Peer->Logins() >= logins && Shows(s, "Welcome " + kUser); }, 30000);
    }

    // Ends the far shell; the connection closes.
    bool LogOut(SESSION& s)
    {
        Type(s, L"exit\r");
        return Pump([&] { return s.CommLayer.QueryOnline() == 0; }, 15000);
    }

    std::unique_ptr<telnetpeer::LOGINTELNETD> Peer;
};

TEST_F(LearnLoginTest, ALearnedScriptLogsInByItself)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    ASSERT_GT(s->CommLayer.QueryIDFromName("Telnet"), 0);
    ALERTS alerts(1);
    testutil::TempDir dir;
    std::string const file = dir.file("learned.qrx");
    uint64_t const saver = plat::AddModalResponder(
        plat::kModalFileSave,
        [&](plat::ModalRequest const&, plat::ModalAnswer& a) {
            a.text = file;
            a.choice = 1;
            return true;
        },
        -1);

    s->ProcessEvent(8470, 0, nullptr);
    ASSERT_TRUE(s->LearningActive());
    EXPECT_THAT(alerts.Texts, ::testing::ElementsAre(HasSubstr("REXX script")));
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(status, nullptr);
    // The lights follow at the session's next tenth of a second.
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1133; }, 5000))
        << "the learn light (amber): " << status->LightIcon(2);
    _PHONEBOOK_300 const e = Entry(*s, L"No entry");
    ASSERT_EQ(s->DialFromData(&e, 0), 1);
    ASSERT_TRUE(Pump([&] { return Connected(*s); }, 20000)) << Peer->Log();
    EXPECT_TRUE(s->LearningActive()) << "the dial keeps learning on";
    Peer->Go();
    ASSERT_TRUE(Pump([&] { return Shows(*s, "login:"); }, 20000)) << Peer->Log();
    Type(*s, L"guest\r");
    ASSERT_TRUE(Pump([&] { return Shows(*s, "Password:"); }, 20000));
    Type(*s, L"s3cret\r");
    ASSERT_TRUE(LoggedIn(*s, 1)) << Peer->Log();
    EXPECT_TRUE(Pump([&] { return status->LightIcon(2) == 1133; }, 3000)) << "still on after the traffic";
    EXPECT_FALSE(Shows(*s, kPassword)) << "the password is not echoed";
    s->ProcessEvent(8471, 0, nullptr);
    EXPECT_FALSE(s->LearningActive());
    EXPECT_NE(status->LightIcon(2), 1133);
    plat::RemoveModalResponder(saver);

    std::string const recorded = testutil::ReadFile(file);
    EXPECT_EQ(recorded, "/* REXX (CREATED BY QOR REXX RECORDER) */\n\nCALL QorTimeout 60\nCALL QorWaitForSeq 1\n\n"
                        "\nCALL QorWait \"login:\"\nCALL QorSend \"guest^M\"\n"
                        "\nCALL QorWait \"Password:\"\nCALL QorSend \"s3cret^M\"\n");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the password";
    ASSERT_TRUE(LogOut(*s));

    // The script waits for the prompt of a fresh connection and logs in.
    s->Rexx().StartRexx(file.c_str(), nullptr, nullptr);
    ASSERT_TRUE(Pump([&] { return s->Rexx().WaitArmed(); }, 15000));
    ASSERT_EQ(s->DialFromData(&e, 0), 1);
    ASSERT_TRUE(Pump([&] { return Connected(*s); }, 20000)) << Peer->Log();
    Peer->Go();
    EXPECT_TRUE(LoggedIn(*s, 2)) << Peer->Log() << "\n---\n" << recorded;
    EXPECT_TRUE(Pump([&] { return !s->Rexx().IsRunning(); }, 15000)) << "the script ended after its last send";
    EXPECT_TRUE(LogOut(*s));
    Close(app);
}

TEST_F(LearnLoginTest, AnEntryLearnsItsLoginAndTheNextDialLogsIn)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    auto* s = dynamic_cast<SCRIPTSESSION*>(app->GetCurrentSession());
    ASSERT_NE(s, nullptr);
    ALERTS alerts(1);
    PHONEBOOK& book = app->Hostdir();
    _PHONEBOOK_300 e = Entry(*s, L"Learned host");
    e.learn = 1;
    e.waitsend[0] = 0;
    int const handle = book.Table().StoreAsNew(&e);
    ASSERT_GT(handle, 0);

    ASSERT_EQ(s->DialByName("Learned host", true), 1);
    ASSERT_TRUE(Pump([&] { return Connected(*s) && s->LearningActive(); }, 20000)) << Peer->Log();
    EXPECT_THAT(alerts.Texts, ::testing::Contains(HasSubstr("this host entry")));
    Peer->Go();
    ASSERT_TRUE(Pump([&] { return Shows(*s, "login:"); }, 20000)) << Peer->Log();
    Type(*s, L"guest\r");
    ASSERT_TRUE(Pump([&] { return Shows(*s, "Password:"); }, 20000));
    Type(*s, L"s3cret\r");
    ASSERT_TRUE(LoggedIn(*s, 1)) << Peer->Log();
    size_t const shown = alerts.Texts.size();
    s->ProcessEvent(8471, 0, nullptr);
    EXPECT_FALSE(s->LearningActive());
    EXPECT_EQ(alerts.Texts.size(), shown + 1) << "the learned login is announced";

    _PHONEBOOK_300 stored{};
    ASSERT_TRUE(book.Table().ItemCopyFromHandle(handle, &stored));
    EXPECT_STREQ(stored.waitsend, "Wait=login:\r\nSend=^%^M\r\nWait=Password:\r\nSend=^&^M\r\n")
        << "the name and the password by their placeholders";
    EXPECT_EQ(stored.learn, 0);
    ASSERT_TRUE(LogOut(*s));

    // The next dial of the entry logs in by itself, without learning.
    ASSERT_EQ(s->DialByName("Learned host", true), 1);
    ASSERT_TRUE(Pump([&] { return Connected(*s); }, 20000)) << Peer->Log();
    EXPECT_FALSE(s->LearningActive());
    Peer->Go();
    EXPECT_TRUE(LoggedIn(*s, 2)) << Peer->Log();
    EXPECT_TRUE(LogOut(*s));
    Close(app);
}

} // namespace
} // namespace apptest
