// The entry editors and the view-options dialog. The host-entry editor:
// what it opens with and writes back (host and
// port, module ids, char sets, the other finishing rules), and the book
// itself offscreen: its rules, cancel and confirm, the statistics, the
// program password and the window's New and Edit through it.
#include "tests/program/hostdir/hostdirtest.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phoneitemdialog.h"
#include "program/hostdir/phoneoptsdialog.h"
#include "program/hostdir/phonetext.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <gmock/gmock.h>

#include <map>
#include <thread>

using namespace hostdirtest;

namespace {

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

std::string Narrow(wchar_t const* w)
{
    return WSTRING(w).AsUtf8().Buf();
}

// Modules of three layers; a device's standard options are "[id]std".
struct FAKEMODULES {
    std::map<std::string, int> Layers[3] = {
        {{"Serial/Modem", 1}, {"ISDN", 2}, {"Telnet", 3}, {"Secure Shell", 9}, {"Local Shell", 11}},
        {{"VT220", 18}, {"ANSI", 5}},
        {{"Zmodem", 4}}};
    std::vector<std::string> Options;

    PHONEMODULES Make()
    {
        PHONEMODULES m;
        m.Names = [this](int l) {
            std::vector<std::string> out;
            for (auto const& [name, id] : Layers[l])
                out.push_back(name);
            return out;
        };
        m.NameOf = [this](int l, int id) {
            for (auto const& [name, known] : Layers[l])
                if (known == id)
                    return name;
            return std::string();
        };
        m.IdOf = [this](int l, char const* name) {
            auto it = Layers[l].find(name);
            return it == Layers[l].end() ? -1 : it->second;
        };
        m.Match = [](int, int id, char* parm) {
            std::string const prefix = "[" + std::to_string(id) + "]";
            if (strncmp(parm, prefix.c_str(), prefix.size()) != 0)
                snprintf(parm, 128, "%sstd", prefix.c_str());
        };
        m.Options = [this](CONTROLPARENT, int l, int id, char* parm) {
            Options.push_back(std::to_string(l) + ":" + std::to_string(id) + ":" + parm);
            snprintf(parm, 128, "[%d]chosen", id);
            return true;
        };
        return m;
    }
};

std::string const kDefault = "<As in the profile>";

PHONEENTRYFORM OpenForm(_PHONEBOOK_300 const& e, PHONEMODULES const& m)
{
    PHONEENTRYFORM f;
    f.Default = kDefault;
    f.Open(e, m);
    return f;
}

} // namespace

// Host and port: split when opened, joined when confirmed, by device.
TEST(PhoneEntryForm, HostAndPortByDevice)
{
    FAKEMODULES fake;
    PHONEMODULES const m = fake.Make();
    struct CASE {
        char const* number;
        char const* device;
        char const* openHost; // what the fields show
        char const* openPort;
        char const* typedHost; // null: as shown
        char const* typedPort;
        char const* stored;
    } const cases[] = {
        {"host.example:2323", "Telnet", "host.example", "2323", nullptr, nullptr, "host.example:2323"},
        {"[fe80::1]:22", "Secure Shell", "[fe80::1]", "22", nullptr, nullptr, "[fe80::1]:22"},
        // A bare IPv6 address has no port to split off.
        {"fe80::2", "Secure Shell", "fe80::2", "", nullptr, nullptr, "fe80::2"},
        // Six characters after the colon are a port; seven are not, and
        // the whole text goes back as it was.
        {"h:123456", "Telnet", "h", "123456", nullptr, nullptr, "h:123456"},
        {"h:1234567", "Telnet", "h:1234567", "", nullptr, nullptr, "h:1234567"},
        // Devices 1, 2, 7 and 12 store the host as it is, without a port;
        // their number is never split (its port field is hidden).
        {"5551234", "ISDN", "5551234", "", nullptr, "23", "5551234"},
        {"ATDT555:12", "Serial/Modem", "ATDT555:12", "", nullptr, nullptr, "ATDT555:12"},
        // The default device: a network address with its port.
        {"box", kDefault.c_str(), "box", "", nullptr, "8023", "box:8023"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " on " + c.device);
        _PHONEBOOK_300 e{};
        PHONEBOOK::PrepareEntry(&e);
        snprintf(e.number, sizeof e.number, "%s", c.number);
        e.deviceid = c.device == kDefault ? -1 : fake.Layers[0][c.device];
        PHONEENTRYFORM f = OpenForm(e, m);
        EXPECT_STREQ(f.Host, c.openHost);
        EXPECT_STREQ(f.Port, c.openPort);
        EXPECT_STREQ(f.Device.Buf(), c.device);
        if (c.typedHost)
            snprintf(f.Host, sizeof f.Host, "%s", c.typedHost);
        if (c.typedPort)
            snprintf(f.Port, sizeof f.Port, "%s", c.typedPort);
        _PHONEBOOK_300 out{};
        f.Confirm(out, m, "", false);
        EXPECT_STREQ(out.number, c.stored);
    }
    // The composed text is cut to the field.
    _PHONEBOOK_300 e{};
    e.deviceid = 3;
    PHONEENTRYFORM f = OpenForm(e, m);
    std::string const longHost(80, 'a');
    snprintf(f.Host, sizeof f.Host, "%s", longHost.c_str());
    snprintf(f.Port, sizeof f.Port, "23");
    _PHONEBOOK_300 out{};
    f.Confirm(out, m, "", false);
    EXPECT_EQ(std::string(out.number), std::string(64, 'a'));
}

// The other rules of confirming, each against an entry that had a value.
TEST(PhoneEntryForm, ConfirmFinishesTheRecord)
{
    FAKEMODULES fake;
    PHONEMODULES const m = fake.Make();
    _PHONEBOOK_300 e{};
    PHONEBOOK::PrepareEntry(&e);
    e.handle = 5600;
    e.section = 1;
    e.folder = 9001;
    e.ctrlfkey = 4;
    e.deviceid = 9;
    snprintf(e.deviceopts, sizeof e.deviceopts, "-compress");
    e.emu = 18;
    snprintf(e.emulationopts, sizeof e.emulationopts, "-as typed");
    e.protocol = 77; // no such module
    e.charset = 1250;
    e.dosimpledial = 0;
    snprintf(e.password, sizeof e.password, "secret");
    snprintf(e.script, sizeof e.script, "/work/Scripts/login.qsc");

    PHONEENTRYFORM f = OpenForm(e, m);
    EXPECT_STREQ(f.Handle, "#5600");
    EXPECT_EQ(f.Charset, 4);
    EXPECT_EQ(f.DialMode, 1);
    EXPECT_EQ(f.HotKey, 1);
    EXPECT_STREQ(f.Emulation.Buf(), "VT220");
    EXPECT_STREQ(f.Protocol.Buf(), kDefault.c_str()) << "an unknown module shows as the default";

    // Unchanged but confirmed: the folder stays, the options are matched
    // (the emulation's kept as typed when it has its prefix).
    _PHONEBOOK_300 out{};
    f.Confirm(out, m, "/work/scripts/", false);
    EXPECT_EQ(out.folder, 9001);
    EXPECT_EQ(out.ctrlfkey, 4);
    EXPECT_EQ(out.dosimpledial, 0);
    EXPECT_STREQ(out.deviceopts, "[9]std");
    EXPECT_STREQ(out.emulationopts, "[18]std");
    EXPECT_EQ(out.protocol, -1);
    EXPECT_EQ(out.charset, 1250);
    EXPECT_STREQ(out.script, "login.qsc") << "a script of the script folder keeps its name only";
    EXPECT_STREQ(out.password, "secret");

    // Another section leaves the folder; the hot key off clears the key;
    // dial mode 0 is the simple dial; the default module texts give -1;
    // char-set choice 0 is 0; no name is "(empty)"; stored passwords off
    // empty the password.
    f.Entry.section = 2;
    f.HotKey = 0;
    f.DialMode = 0;
    f.Device = kDefault.c_str();
    f.Emulation = "No Such Emulation";
    f.Protocol = "Zmodem";
    f.Charset = 0;
    f.Entry.name[0] = 0;
    snprintf(f.Entry.emulationopts, sizeof f.Entry.emulationopts, "[5]kept");
    snprintf(f.Entry.script, sizeof f.Entry.script, "/elsewhere/login.qsc");
    f.Confirm(out, m, "/work/scripts", true);
    EXPECT_EQ(out.folder, 0);
    EXPECT_EQ(out.ctrlfkey, 0);
    EXPECT_EQ(out.dosimpledial, 1);
    EXPECT_EQ(out.deviceid, -1);
    EXPECT_EQ(out.emu, -1);
    EXPECT_EQ(out.protocol, 4);
    EXPECT_EQ(out.charset, 0);
    EXPECT_EQ(Narrow(out.name), "(empty)");
    EXPECT_STREQ(out.password, "");
    EXPECT_STREQ(out.script, "/elsewhere/login.qsc");

    // An empty section list (a directory without sections) chooses none:
    // the entry keeps its section and folder, never section -1.
    f.Entry.section = -1;
    f.Confirm(out, m, "/work/scripts", false);
    EXPECT_EQ(out.section, 1);
    EXPECT_EQ(out.folder, 9001);

    // Char sets both ways: -1 (a new entry) and unknown pages open as 0;
    // every choice gives its page back.
    EXPECT_EQ(PHONEENTRYFORM::ChoiceOfCharset(-1), 0);
    EXPECT_EQ(PHONEENTRYFORM::ChoiceOfCharset(4711), 0);
    int const pages[] = {1252, 437, 1000, 1250, 1253, 1251, 737, 866, 878, 852};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(PHONEENTRYFORM::CharsetOfChoice(i + 1), pages[i]);
        EXPECT_EQ(PHONEENTRYFORM::ChoiceOfCharset(pages[i]), i + 1);
    }
    EXPECT_EQ(PHONEENTRYFORM::CharsetOfChoice(11), 0);
}

// ---------------------------------------------------------------------------
// The book offscreen

namespace {

class EntryEditor : public HostdirPlatformTest {
protected:
    void SetUp() override
    {
        HostdirTest::SetUp();
        Init(16);
        Host.Settings.ProtectEditPhoneBk = 0;
        Host.AdminRecord.DisableStoredPasswords = 0;
    }

    // Runs the editor over e; the step looks at the dialog and presses its
    // button. Returns the editor's result.
    int Run(_PHONEBOOK_300& e, std::function<void(CONTROLPARENT)> step)
    {
        Shown = 0;
        uint64_t const responder = plat::AddModalResponder(
            plat::kModalWindow,
            [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                ++Shown;
                step(WINDOW(r.window).GetClientParent());
                return true;
            },
            1);
        int const rc = PHONEITEMDIALOG::EditEntry(&e, Owner, *Book, nullptr, Modules);
        plat::RemoveModalResponder(responder);
        return rc;
    }

    static void Press(CONTROLPARENT p, CONTROLID id)
    {
        PUSHBUTTON(p, id).SimulateHit(plat::kControlPartButton);
    }
    static void Choose(CONTROLPARENT p, CONTROLID list, char const* text)
    {
        POPUPBOX box(p, list);
        int const at = box.FindString(text);
        ASSERT_GE(at, 0) << text;
        box.SelectItem(at, 1);
    }
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            plat::ProcessPendingEvents(256);
    }
    static bool Visible(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).IsVisible(); }
    static bool Enabled(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).IsEnabled(); }

    FAKEMODULES Fake;
    PHONEMODULES Modules = Fake.Make();
    WINDOW const Owner{static_cast<plat::WindowRef>(nullptr)};
    int Shown = 0;
};

} // namespace

// The fields show the entry; the rules follow the device, the user name
// and the boxes; confirming writes the changes back.
TEST_F(EntryEditor, RulesFollowTheChoicesAndOkayWritesBack)
{
    _PHONEBOOK_300 e = Entry(L"Mainframe", 5601);
    snprintf(e.number, sizeof e.number, "[::1]:2323");
    e.deviceid = 3;
    e.emu = -1;
    // A key map that is not (or no longer) in its folder stays chosen.
    snprintf(e.keyboard, sizeof e.keyboard, "Old.qky");
    struct STATE {
        bool port, dialType, deviceOptions, emulationOptions, password, keyFile, hotKeyNumber, position;
    };
    std::vector<STATE> states;
    auto state = [&](CONTROLPARENT p) {
        states.push_back({Visible(p, Id("EDIT", 28)) && Visible(p, Id("EDIT", 27)),
                          Visible(p, Id("DROP", 7)) && Visible(p, Id("EDIT", 25)), Enabled(p, Id("PUSH", 40)),
                          Enabled(p, Id("PUSH", 41)), Enabled(p, Id("EDIT", 9)), Enabled(p, Id("EDIT", 34)),
                          Enabled(p, Id("EDIT", 17)), Enabled(p, Id("EDIT", 26))});
    };
    int const rc = Run(e, [&](CONTROLPARENT p) {
        EXPECT_STREQ(ENTRYFIELD(p, Id("EDIT", 4)).GetText().Buf(), "[::1]");
        EXPECT_STREQ(ENTRYFIELD(p, Id("EDIT", 28)).GetText().Buf(), "2323");
        EXPECT_STREQ(ENTRYFIELD(p, Id("EDIT", 29)).GetText().Buf(), "#5601");
        state(p); // Telnet, no user, new window 3
        Choose(p, Id("DROP", 20), "Serial/Modem");
        ENTRYFIELD(p, Id("EDIT", 2)).SetText("anna");
        CONTROL(p, Id("CHEC", 16)).SetControlValue(1);
        CONTROL(p, Id("RADI", 12)).SetControlValue(1);
        Settle();
        state(p);
        Choose(p, Id("DROP", 20), kDefault.c_str());
        Settle();
        state(p);
        ENTRYFIELD(p, Id("EDIT", 4)).SetText("host.example");
        ENTRYFIELD(p, Id("EDIT", 28)).SetText("23");
        Choose(p, Id("DROP", 21), "ANSI");
        Press(p, Id("OKAY", 0));
    });
    ASSERT_EQ(Shown, 1);
    EXPECT_NE(rc, 0);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0].port);
    EXPECT_FALSE(states[0].dialType);
    EXPECT_TRUE(states[0].deviceOptions);
    EXPECT_FALSE(states[0].emulationOptions) << "the emulation as in the profile";
    EXPECT_FALSE(states[0].password) << "no user name";
    EXPECT_FALSE(states[0].keyFile);
    EXPECT_FALSE(states[0].hotKeyNumber);
    EXPECT_FALSE(states[0].position) << "new window 3";
    EXPECT_FALSE(states[1].port) << "Serial/Modem";
    EXPECT_TRUE(states[1].dialType);
    EXPECT_TRUE(states[1].password);
    EXPECT_TRUE(states[1].keyFile);
    EXPECT_TRUE(states[1].hotKeyNumber);
    EXPECT_TRUE(states[1].position);
    EXPECT_TRUE(states[2].port) << "the default device";
    EXPECT_FALSE(states[2].dialType);
    EXPECT_FALSE(states[2].deviceOptions);

    EXPECT_EQ(e.deviceid, -1);
    EXPECT_STREQ(e.number, "host.example:23");
    EXPECT_EQ(e.emu, 5);
    EXPECT_STREQ(e.emulationopts, "[5]std");
    EXPECT_STREQ(e.username, "anna");
    EXPECT_EQ(e.newwindow, 2);
    EXPECT_EQ(Narrow(e.name), "Mainframe");
    EXPECT_EQ(e.charset, 0) << "a new entry's -1 ends as 0";
    EXPECT_STREQ(e.keyboard, "Old.qky");
    EXPECT_STREQ(e.optfile, "Standard.qor") << "a profile the folder lacks stays chosen";
}

// The profile list's first choice, the session's own profile, is kept as
// its text, which the dialling reads as the session's profile: it was kept
// as no profile, which the next load (and the next edit) made the standard
// profile, so the entry dialled with Standard.qor after a restart.
TEST_F(EntryEditor, TheSessionsOwnProfileOutlivesALoad)
{
    std::string const current = OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT").Buf();
    _PHONEBOOK_300 e = Entry(L"Own profile", 5602);
    snprintf(e.optfile, sizeof e.optfile, "Work.qor");
    int rc = Run(e, [&](CONTROLPARENT p) {
        Choose(p, Id("DROP", 11), current.c_str());
        Press(p, Id("OKAY", 0));
    });
    ASSERT_NE(rc, 0);
    EXPECT_EQ(std::string(e.optfile), current);
    _PHONEBOOK_300 loaded = e;
    Book->UpgradeEntry(&loaded);
    EXPECT_EQ(std::string(loaded.optfile), current) << "as the next load reads it";
    std::string shown;
    rc = Run(loaded, [&](CONTROLPARENT p) {
        shown = POPUPBOX(p, Id("DROP", 11)).GetSelectedItemText(0).Buf();
        Press(p, Id("BACK", 0));
    });
    EXPECT_EQ(shown, current) << "the editor opens with the same choice";
}

// Host and port as a user types them into "Host or number" and "Port":
// what is stored is what the devices dial, and the editor opens it again
// with the same fields. Brackets go only around an IPv6 address that
// carries a port; "127.0.0.1:2323" typed into the host field is that host
// and port, never "[127.0.0.1:2323]" (which no device can reach).
TEST_F(EntryEditor, HostAndPortTypedIntoTheFields)
{
    struct CASE {
        char const* device;
        char const* host; // typed
        char const* port;
        char const* stored;
        char const* shownHost; // when opened again
        char const* shownPort;
    } const cases[] = {
        {"Telnet", "host.example", "", "host.example", "host.example", ""},
        {"Telnet", "127.0.0.1:2323", "", "127.0.0.1:2323", "127.0.0.1", "2323"},
        {"Telnet", "127.0.0.1", "2323", "127.0.0.1:2323", "127.0.0.1", "2323"},
        {"Telnet", " host.example\t", " 23 ", "host.example:23", "host.example", "23"},
        {"Secure Shell", "[::1]:2222", "", "[::1]:2222", "[::1]", "2222"},
        {"Secure Shell", "::1", "2222", "[::1]:2222", "[::1]", "2222"},
        {"Secure Shell", "::1", "", "::1", "::1", ""},
        {"Secure Shell", "[fe80::1%eth0]", "", "fe80::1%eth0", "fe80::1%eth0", ""},
        // A service name for the port, in either field.
        {"Telnet", "mainframe.example:telnet", "", "mainframe.example:telnet", "mainframe.example", "telnet"},
        {"Secure Shell", "bbs.example", "ssh", "bbs.example:ssh", "bbs.example", "ssh"},
        // Both fields name a port: the port field's is taken.
        {"Telnet", "host.example:80", "23", "host.example:23", "host.example", "23"},
        // A modem's number is kept as typed, colon and all.
        {"Serial/Modem", "ATDT555:12", "", "ATDT555:12", "ATDT555:12", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " \"" + c.host + "\" \"" + c.port + "\"");
        _PHONEBOOK_300 e = Entry(L"Typed", 5610);
        e.deviceid = -1;
        int rc = Run(e, [&](CONTROLPARENT p) {
            Choose(p, Id("DROP", 20), c.device);
            ENTRYFIELD(p, Id("EDIT", 4)).SetText(c.host);
            ENTRYFIELD(p, Id("EDIT", 28)).SetText(c.port);
            Press(p, Id("OKAY", 0));
        });
        ASSERT_NE(rc, 0);
        EXPECT_STREQ(e.number, c.stored);
        std::string host, port;
        rc = Run(e, [&](CONTROLPARENT p) {
            host = ENTRYFIELD(p, Id("EDIT", 4)).GetText().Buf();
            port = ENTRYFIELD(p, Id("EDIT", 28)).GetText().Buf();
            Press(p, Id("OKAY", 0));
        });
        ASSERT_NE(rc, 0);
        EXPECT_EQ(host, c.shownHost);
        EXPECT_EQ(port, c.shownPort);
        EXPECT_STREQ(e.number, c.stored) << "opened and confirmed again, unchanged";
    }
}

// The options field beside the device list, and the one beside the
// emulation list, follow the module chosen: another module shows the
// options the entry would get for it ("[id]std" here), a module chosen
// before shows again what the field held for it, the profile's own module
// shows none; confirming stores the options the field shows. The field
// kept the first module's options, which the entry then stored for none.
TEST_F(EntryEditor, OptionsFollowTheModuleChosen)
{
    _PHONEBOOK_300 e = Entry(L"Options", 5620);
    e.deviceid = 3;
    snprintf(e.deviceopts, sizeof e.deviceopts, "[3]mine");
    e.emu = 18;
    snprintf(e.emulationopts, sizeof e.emulationopts, "[18]vt");
    struct STEP {
        int List;             // 'DROP' 20 (device) or 21 (emulation)
        char const* Choice;   // the item chosen
        char const* Shown;    // the options field then
        char const* Typed;    // typed into it afterwards (null: nothing)
    };
    STEP const steps[] = {
        {20, "Secure Shell", "[9]std", "[9]typed"},
        {20, "Local Shell", "[11]std", nullptr},
        {20, "Telnet", "[3]mine", nullptr},
        {20, "Secure Shell", "[9]typed", nullptr},
        {20, kDefault.c_str(), "", nullptr},
        {21, "ANSI", "[5]std", nullptr},
        {21, "VT220", "[18]vt", nullptr},
        {21, "ANSI", "[5]std", nullptr},
        {20, "Secure Shell", "[9]typed", nullptr},
    };
    int const rc = Run(e, [&](CONTROLPARENT p) {
        EXPECT_STREQ(ENTRYFIELD(p, Id("EDIT", 35)).GetText().Buf(), "[3]mine");
        EXPECT_STREQ(ENTRYFIELD(p, Id("EDIT", 36)).GetText().Buf(), "[18]vt");
        for (STEP const& s : steps) {
            SCOPED_TRACE(s.Choice);
            CONTROLID const field = Id("EDIT", s.List == 20 ? 35 : 36);
            CONTROLID const other = Id("EDIT", s.List == 20 ? 36 : 35);
            std::string const unchanged = ENTRYFIELD(p, other).GetText().Buf();
            Choose(p, Id("DROP", s.List), s.Choice);
            Settle();
            EXPECT_STREQ(ENTRYFIELD(p, field).GetText().Buf(), s.Shown);
            EXPECT_EQ(ENTRYFIELD(p, other).GetText().Buf(), unchanged) << "the other list's field";
            if (s.Typed)
                ENTRYFIELD(p, field).SetText(s.Typed);
        }
        Press(p, Id("OKAY", 0));
    });
    ASSERT_NE(rc, 0);
    EXPECT_EQ(e.deviceid, 9);
    EXPECT_STREQ(e.deviceopts, "[9]typed");
    EXPECT_EQ(e.emu, 5);
    EXPECT_STREQ(e.emulationopts, "[5]std");
}

// Cancel leaves the record and the statistics as they were, also after
// the statistics were reset; OK with stored passwords off greys the field
// and empties the password; the program password guards the editor.
TEST_F(EntryEditor, CancelPasswordsAndTheProgramPassword)
{
    _PHONEBOOK_300 e = Entry(L"Box", 5602);
    snprintf(e.username, sizeof e.username, "bob");
    snprintf(e.password, sizeof e.password, "hunter2");
    PHONESTATS stats{1699990000, 7, 0};
    Book->WriteStats(5602, &stats);
    _PHONEBOOK_300 const before = e;

    int rc = Run(e, [&](CONTROLPARENT p) {
        std::string const shown = ENTRYFIELD(p, Id("EDIT", 7)).GetText().Buf();
        EXPECT_THAT(shown, ::testing::HasSubstr("7"));
        Press(p, Id("PUSH", 16));
        EXPECT_NE(std::string(ENTRYFIELD(p, Id("EDIT", 7)).GetText().Buf()), shown);
        ENTRYFIELD(p, Id("EDIT", 1)).SetText("");
        Press(p, Id("BACK", 0));
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(memcmp(&e, &before, sizeof e), 0);
    PHONESTATS now{};
    ASSERT_TRUE(Book->ReadStats(5602, &now));
    EXPECT_EQ(now.calls, 7);

    Host.AdminRecord.DisableStoredPasswords = 1;
    bool passwordField = true;
    rc = Run(e, [&](CONTROLPARENT p) {
        passwordField = Enabled(p, Id("EDIT", 9));
        Press(p, Id("PUSH", 16));
        ENTRYFIELD(p, Id("EDIT", 1)).SetText("");
        Press(p, Id("OKAY", 0));
    });
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(passwordField) << "grey although a user is named";
    EXPECT_STREQ(e.password, "");
    EXPECT_EQ(Narrow(e.name), "(empty)");
    ASSERT_TRUE(Book->ReadStats(5602, &now));
    EXPECT_EQ(now.calls, 0) << "the reset is stored on OK";

    Host.Take();
    Host.Settings.ProtectEditPhoneBk = 1;
    Host.PasswordOk = false;
    rc = Run(e, [&](CONTROLPARENT p) { Press(p, Id("OKAY", 0)); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Shown, 0) << "nothing opened";
    EXPECT_THAT(Host.Take(), ::testing::ElementsAre("password"));
    Host.PasswordOk = true;
    rc = Run(e, [&](CONTROLPARENT p) { Press(p, Id("OKAY", 0)); });
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Shown, 1);
}

// A wait-and-send list the automatic login could not use is refused when
// confirmed: a line without its key, a wait line without its text, a send
// line before the first wait line. The message names the line and says
// what is expected; the editor opens again on the login page with what
// was typed, and a usable list is then stored (and compiles to numbered
// wait and send items). Cancel after a refusal leaves the entry as it was.
TEST_F(EntryEditor, WaitSendLinesTheLoginCannotUseAreRefused)
{
    std::string const usable = "  wait=login:\nS=anna^M\n\nW=Password:|send=^&^M";
    struct CASE {
        std::string typed;
        char const* message;
        char const* line;
    } const cases[] = {
        {"login:\nSend=anna^M", "IDS_PHONE_WAITSEND_KEY", "login:"},
        {"Wait=login:\nanna^M", "IDS_PHONE_WAITSEND_KEY", "anna^M"},
        {"Wait=login:|Send=anna^M|  Password:", "IDS_PHONE_WAITSEND_KEY", "Password:"},
        {"Wx=login:\nSend=anna^M", "IDS_PHONE_WAITSEND_KEY", "Wx=login:"},
        {"Wait=\nSend=anna^M", "IDS_PHONE_WAITSEND_KEY", "Wait="},
        {"Send=anna^M\nWait=login:", "IDS_PHONE_WAITSEND_FIRST", "Send=anna^M"},
        {"Wait=login:\n" + std::string(80, 'x'), "IDS_PHONE_WAITSEND_KEY", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string const& typed = c.typed;
        _PHONEBOOK_300 e = Entry(L"Login", 5620);
        _PHONEBOOK_300 const before = e;
        std::vector<std::string> shownAgain;
        std::vector<bool> loginPage;
        int shown = 0;
        bool confirm = true;
        auto step = [&](CONTROLPARENT p) {
            loginPage.push_back(Visible(p, Id("EDIT", 5)));
            if (shown++ == 0) {
                ENTRYFIELD(p, Id("EDIT", 5)).SetText(typed.c_str());
                Press(p, Id("OKAY", 0));
                return;
            }
            shownAgain.emplace_back(ENTRYFIELD(p, Id("EDIT", 5)).GetText().Buf());
            ENTRYFIELD(p, Id("EDIT", 5)).SetText(usable.c_str());
            Press(p, Id(confirm ? "OKAY" : "BACK", 0));
        };
        for (bool ok : {true, false}) {
            confirm = ok;
            shown = 0;
            shownAgain.clear();
            loginPage.clear();
            uint64_t const responder = plat::AddModalResponder(
                plat::kModalWindow,
                [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                    step(WINDOW(r.window).GetClientParent());
                    return true;
                },
                2);
            _PHONEBOOK_300 edited = e;
            int const rc = PHONEITEMDIALOG::EditEntry(&edited, Owner, *Book, nullptr, Modules);
            plat::RemoveModalResponder(responder);
            ASSERT_EQ(shown, 2) << "shown again after the refusal";
            ASSERT_EQ(shownAgain.size(), 1u);
            EXPECT_EQ(shownAgain[0], typed) << "what was typed, kept";
            EXPECT_THAT(loginPage, ::testing::ElementsAre(false, true)) << "the login page again";
            std::vector<std::string> const errors = Host.Take("error");
            ASSERT_EQ(errors.size(), 1u);
            if (*c.line) {
                std::string expected = phonetext::Text(c.message).Buf();
                expected.replace(expected.find("%s"), 2, c.line);
                EXPECT_EQ(errors[0], "error " + expected);
            } else {
                // A long line is named by its start.
                EXPECT_NE(errors[0].find("\"" + std::string(57, 'x') + "...\""), std::string::npos) << errors[0];
            }
            if (!ok) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(memcmp(&edited, &before, sizeof edited), 0) << "cancelled: unchanged";
                continue;
            }
            EXPECT_NE(rc, 0);
            // The field ends its lines with CR LF.
            EXPECT_STREQ(edited.waitsend, "  wait=login:\r\nS=anna^M\r\n\r\nW=Password:|send=^&^M");
            char out[2048];
            char* items[64] = {};
            int const n = PHONEBOOK::CompileWaitSend(edited, out, items, 64);
            std::vector<std::string> keys;
            for (int i = 0; i < n; ++i)
                if (*items[i]) // the empty line
                    keys.push_back(std::string(items[i]).substr(0, 3));
            EXPECT_THAT(keys, ::testing::ElementsAre("W1=", "S1=", "W2=", "S2="));
        }
    }

    // A usable list passes at once, however its keys are written.
    _PHONEBOOK_300 e = Entry(L"Login", 5621);
    int const rc = Run(e, [&](CONTROLPARENT p) {
        ENTRYFIELD(p, Id("EDIT", 5)).SetText("WAIT=login:\ns=anna^M\n\tw=Password: \nSEND=");
        Press(p, Id("OKAY", 0));
    });
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Shown, 1);
    EXPECT_TRUE(Host.Take("error").empty());
    EXPECT_STREQ(e.waitsend, "WAIT=login:\r\ns=anna^M\r\n\tw=Password: \r\nSEND=");
}

// The window's New and Edit run the editor: the new entry is stored with
// the editor's values; an edit into another section takes the entry off
// the list.
TEST_F(EntryEditor, TheWindowStoresWhatTheEditorGives)
{
    PHONESTRUCTURE* s = Book->Table().LockStructure();
    s->numsections = 2;
    strcpy(s->sections[0], "Work");
    strcpy(s->sections[1], "Home");
    Book->Table().UnLockStructure(s);
    int const handle = Store(L"Old");

    PHONEBOOKEDITORS editors;
    editors.EditEntry = [this](WINDOW const& owner, _PHONEBOOK_300& entry, bool) {
        return PHONEITEMDIALOG::EditEntry(&entry, owner, *Book, nullptr, Modules);
    };
    PHONEBOOKDIALOG window(nullptr, "DLG_WIN_PHONE_MAIN", *Book, Book->Table(), false, nullptr, editors);
    window.ShowWindow();
    std::vector<std::function<void(CONTROLPARENT)>> steps = {
        [&](CONTROLPARENT p) {
            ENTRYFIELD(p, Id("EDIT", 1)).SetText("Fresh");
            ENTRYFIELD(p, Id("EDIT", 4)).SetText("fresh.example");
            Choose(p, Id("DROP", 20), "Telnet");
            Press(p, Id("OKAY", 0));
        },
        [&](CONTROLPARENT p) {
            EXPECT_STREQ(POPUPBOX(p, Id("DROP", 5)).GetSelectedItemText(0).Buf(), "Work");
            POPUPBOX(p, Id("DROP", 5)).SelectItem(1, 1);
            Press(p, Id("OKAY", 0));
        }};
    size_t step = 0;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            steps[step++](WINDOW(r.window).GetClientParent());
            return true;
        },
        2);
    window.OnCommand(PHONECMD_NEW);
    window.List().DeselectAllRecords();
    window.List().SelectRecord(handle, 1);
    window.OnCommand(PHONECMD_EDIT);
    plat::RemoveModalResponder(responder);
    EXPECT_EQ(step, 2u);

    std::vector<std::string> rows;
    for (int row = 0; row < window.List().GetNumRecords(); ++row)
        rows.push_back(
            window.List().GetRecordTextWide(window.List().GetRecordHandleFromDisplayPos(row, 1), 0).AsUtf8().Buf());
    EXPECT_THAT(rows, ::testing::ElementsAre("Fresh"));
    _PHONEBOOK_300 stored{};
    int capacity = 0;
    _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
    for (int i = 0; i < capacity; ++i)
        if (slots[i] && Narrow(slots[i]->name) == "Fresh")
            stored = *slots[i];
    Book->Table().UnlockTable(slots);
    EXPECT_STREQ(stored.number, "fresh.example");
    EXPECT_EQ(stored.deviceid, 3);
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(handle, &stored));
    EXPECT_EQ(stored.section, 1);
}

// Every page of the editor, the editor of several entries and the view
// options in English and German. With QOR_REVIEW_DIR
// set, the pictures are written there (docs/screens/hostedit-*.png).
TEST_F(EntryEditor, PicturesInBothLanguages)
{
    _PHONEBOOK_300 e = Entry(L"Mainframe", 5603);
    snprintf(e.number, sizeof e.number, "mainframe.example.org:2323");
    e.deviceid = 3;
    e.emu = 18;
    snprintf(e.username, sizeof e.username, "anna");
    snprintf(e.waitsend, sizeof e.waitsend, "login:|^U|Password:|^P");
    wcscpy(e.memo, L"Build server in the basement");
    PHONESTATS stats{Book->Clock - 3 * 86400, 12, 0};
    Book->WriteStats(5603, &stats);
    PHONESTRUCTURE* s = Book->Table().LockStructure();
    s->numsections = 2;
    strcpy(s->sections[0], "Work");
    strcpy(s->sections[1], "Home");
    Book->Table().UnLockStructure(s);
    char const* folder = getenv("QOR_REVIEW_DIR");
    char const* const names[] = {"main", "login", "options", "shortcut", "window", "bbs", "info"};
    for (char const* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        char const* old = getenv("LANGUAGE");
        std::string const saved = old ? old : "";
        setenv("LANGUAGE", lang, 1);
        int shots = 0;
        auto picture = [&](plat::WindowRef window, std::string const& name) {
            Settle();
            auto grabbed = plat::GrabView(plat::WindowRootView(window));
            EXPECT_TRUE(grabbed);
            if (grabbed && folder)
                grabbed->SavePng(std::string(folder) + "/hostedit-" + name + "-" + lang + ".png");
            ++shots;
        };
        // Runs a dialog, takes its pictures and cancels it.
        auto run = [&](std::function<int()> process, std::function<void(plat::WindowRef)> take) {
            uint64_t const responder = plat::AddModalResponder(
                plat::kModalWindow,
                [&](plat::ModalRequest const& r, plat::ModalAnswer&) -> bool {
                    take(r.window);
                    Press(WINDOW(r.window).GetClientParent(), Id("BACK", 0));
                    return true;
                },
                1);
            process();
            plat::RemoveModalResponder(responder);
        };

        PHONEENTRYFORM form;
        form.Default = phonetext::Text("IDS_DEFAULTASPROFILE").Buf();
        form.Open(e, Modules);
        Book->ReadStats(5603, &form.Stats);
        PHONEITEMDIALOG dialog(Owner, *Book, nullptr, Modules, form, {});
        run([&] { return dialog.Process(0); },
            [&](plat::WindowRef window) {
                for (int page = 0; page < 7; ++page) {
                    dialog.TurnToPage(page);
                    picture(window, names[page]);
                }
            });
        // The editor of several entries, the device group ticked.
        PHONEMULTIFORM multi;
        multi.Apply[PHONEMULTIFORM::DEVICE] = 1;
        multi.Device = "Secure Shell";
        PHONEMULTIDIALOG several(Owner, *Book, Modules, multi);
        run([&] { return several.Process(0); }, [&](plat::WindowRef w) { picture(w, "several"); });
        // The view options and the sections.
        PHONEEDITSECTIONS sections{};
        Book->GetSections(&sections);
        PHONEBOOKOPTSDIALOG options(Owner, *Book, sections);
        run([&] { return options.Process(0); }, [&](plat::WindowRef w) { picture(w, "options-dialog"); });
        EXPECT_EQ(shots, 9);
        if (old)
            setenv("LANGUAGE", saved.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }
}

// ---------------------------------------------------------------------------
// Several entries at once

namespace {

class MultiEditor : public EntryEditor {
protected:
    void SetUp() override
    {
        EntryEditor::SetUp();
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        s->numsections = 2;
        strcpy(s->sections[0], "Work");
        strcpy(s->sections[1], "Home");
        PHONEFOLDER& f = s->folders[s->numfolders++];
        f = PHONEFOLDER{};
        strcpy(f.name, "Servers");
        f.handle = 9001;
        Book->ReorgFolders(s);
        Book->Table().UnLockStructure(s);
        for (wchar_t const* name : {L"A", L"B", L"C"}) {
            _PHONEBOOK_300 e = Entry(name);
            e.folder = name[0] == L'B' ? 9001 : 0;
            e.deviceid = 3;
            snprintf(e.deviceopts, sizeof e.deviceopts, "[3]old");
            snprintf(e.username, sizeof e.username, "old");
            snprintf(e.password, sizeof e.password, "oldpw");
            Handles.push_back(Book->Table().StoreAsNew(&e));
        }
    }
    _PHONEBOOK_300 Get(int i)
    {
        _PHONEBOOK_300 e{};
        EXPECT_TRUE(Book->Table().ItemCopyFromHandle(Handles[static_cast<size_t>(i)], &e));
        return e;
    }
    std::vector<int> Handles;
};

} // namespace

// Only the ticked groups change, in the entries only (a folder and a
// vanished handle in the selection are passed over); a device's options
// without its prefix become its standard ones, an emulation's stay as
// typed; with stored passwords disabled a ticked password is not written.
TEST_F(MultiEditor, TickedGroupsChangeTheEntries)
{
    std::vector<int> selection = {Handles[0], 9001, 4242, Handles[1]};
    PHONEMULTIFORM none;
    EXPECT_TRUE(none.Check(Modules).empty());
    ASSERT_TRUE(none.ApplyTo(*Book, selection.data(), 4, false));
    EXPECT_STREQ(Get(0).username, "old");

    PHONEMULTIFORM f;
    using G = PHONEMULTIFORM;
    f.Apply[G::DEVICE] = f.Apply[G::EMULATION] = f.Apply[G::USER] = f.Apply[G::PASSWORD] = f.Apply[G::PROFILE] = 1;
    f.Device = "Secure Shell";
    snprintf(f.Values.deviceopts, sizeof f.Values.deviceopts, "-compress");
    f.Emulation = "ANSI";
    snprintf(f.Values.emulationopts, sizeof f.Values.emulationopts, "no prefix");
    snprintf(f.Values.username, sizeof f.Values.username, "new");
    f.Profile = "<Current>";
    ASSERT_EQ(f.Check(Modules), "");
    ASSERT_TRUE(f.ApplyTo(*Book, selection.data(), 4, true));
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        _PHONEBOOK_300 const e = Get(i);
        EXPECT_EQ(e.deviceid, 9);
        EXPECT_STREQ(e.deviceopts, "[9]std");
        EXPECT_EQ(e.emu, 5);
        EXPECT_STREQ(e.emulationopts, "no prefix");
        EXPECT_STREQ(e.username, "new");
        EXPECT_STREQ(e.password, "oldpw") << "stored passwords are disabled";
        EXPECT_STREQ(e.optfile, "<Current>") << "the current profile, as its text";
        _PHONEBOOK_300 loaded = e;
        Book->UpgradeEntry(&loaded);
        EXPECT_STREQ(loaded.optfile, "<Current>") << "as the next load reads it";
        EXPECT_EQ(e.section, 0);
    }
    EXPECT_EQ(Get(1).folder, 9001) << "the folder stays";
    EXPECT_STREQ(Get(2).username, "old") << "not selected";

    // Allowed, a ticked empty password empties them.
    ASSERT_TRUE(f.ApplyTo(*Book, selection.data(), 4, false));
    EXPECT_STREQ(Get(0).password, "");

    // Values that do not pass.
    struct BAD {
        G::GROUP group;
        char const* text;
    } const bad[] = {{G::SECTION, "Bad value!"},
                     {G::EMULATION, "Bad value!"},
                     {G::PROTOCOL, "Bad value!"},
                     {G::DEVICE, "Bad value!"},
                     {G::DEVICE, "IDS_PHONE_NO_DEVICE"}};
    for (BAD const& b : bad) {
        PHONEMULTIFORM g;
        g.Apply[b.group] = 1;
        if (std::string(b.text) != "Bad value!")
            g.Device = "Teletype";
        std::string const expected =
            std::string(b.text) == "Bad value!" ? b.text : phonetext::Text(b.text).Buf();
        EXPECT_EQ(g.Check(Modules), expected) << b.group;
    }
}

// A section given to entries takes those that change section out of their
// folders, as the single editor does: a folder lies in one section, the
// window shows an entry only in its folder's section, and the next load
// gives an entry its folder's section again, so the entry moved into
// section 1 but left in folder "Servers" of section 0 was shown nowhere
// and went back to section 0 after a restart. An entry whose section does
// not change keeps its folder.
TEST_F(MultiEditor, ANewSectionTakesEntriesOutOfTheirFolders)
{
    using G = PHONEMULTIFORM;
    PHONEMULTIFORM same;
    same.Apply[G::SECTION] = 1;
    same.Values.section = 0;
    ASSERT_TRUE(same.ApplyTo(*Book, &Handles[1], 1, false));
    EXPECT_EQ(Get(1).folder, 9001) << "section unchanged, folder kept";

    PHONEMULTIFORM other;
    other.Apply[G::SECTION] = 1;
    other.Values.section = 1;
    ASSERT_TRUE(other.ApplyTo(*Book, Handles.data(), 2, false));
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Get(i).section, 1);
        EXPECT_EQ(Get(i).folder, 0);
    }
    // What a reload does with the folders keeps the new section.
    ASSERT_TRUE(Book->ReorgFolders(nullptr));
    EXPECT_EQ(Get(1).section, 1);
    EXPECT_EQ(Get(2).folder, 0);
}

// The dialog: the value controls are grey until ticked; a ticked section
// without a choice gives "Bad value!" and the dialog again with the ticks
// kept; the section given tells the caller to refill.
TEST_F(MultiEditor, BadValueShowsTheDialogAgain)
{
    int shown = 0;
    std::vector<bool> sectionListEnabled;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            if (shown++ == 0) {
                sectionListEnabled.push_back(Enabled(p, Id("DROP", 5)));
                CONTROL(p, Id("CHEC", 22)).SetControlValue(1);
                CONTROL(p, Id("CHEC", 27)).SetControlValue(1);
                Settle();
                sectionListEnabled.push_back(Enabled(p, Id("DROP", 5)));
            } else {
                EXPECT_EQ(CONTROL(p, Id("CHEC", 22)).GetControlValue(), 1) << "the user's values again";
                POPUPBOX(p, Id("DROP", 5)).SelectItem(1, 1);
            }
            Press(p, Id("OKAY", 0));
            return true;
        },
        2);
    std::vector<int> selection = {Handles[0], Handles[2]};
    int const rc = PHONEMULTIDIALOG::EditMultiple(2, selection.data(), Owner, *Book, Modules);
    plat::RemoveModalResponder(responder);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(rc, 1);
    EXPECT_THAT(Host.Take("error"), ::testing::ElementsAre("error Bad value!"));
    EXPECT_THAT(sectionListEnabled, ::testing::ElementsAre(false, true));
    EXPECT_EQ(Get(0).section, 1);
    EXPECT_EQ(Get(2).section, 1);
    EXPECT_STREQ(Get(0).password, "");
    EXPECT_EQ(Get(1).section, 0);
}

// ---------------------------------------------------------------------------
// View options and sections

namespace {

class OptionsDialog : public EntryEditor {
protected:
    void SetUp() override
    {
        EntryEditor::SetUp();
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        s->numsections = 3;
        strcpy(s->sections[0], "Work");
        strcpy(s->sections[1], "Home");
        strcpy(s->sections[2], "Lab");
        Book->Table().UnLockStructure(s);
        Used = Store(L"Worker");
    }
    std::vector<std::string> Sections()
    {
        std::vector<std::string> out;
        PHONESTRUCTURE* s = Book->Table().LockStructure();
        for (int i = 0; i < s->numsections; ++i)
            out.emplace_back(s->sections[i]);
        Book->Table().UnLockStructure(s);
        return out;
    }
    static std::vector<std::string> Lines(CONTROLPARENT p)
    {
        LISTBOX box(p, Id("DROP", 6));
        std::vector<std::string> out;
        for (int i = 0; i < box.GetItemCount(); ++i)
            out.emplace_back(box.GetItemText(i).Buf());
        return out;
    }
    static void Pick(CONTROLPARENT p, int index)
    {
        LISTBOX(p, Id("DROP", 6)).SelectItem(index, 1);
        Settle();
    }
    int Used = 0;
};

} // namespace

// The buttons follow the selection; a cancelled rename of a new section
// leaves the list as it was; an empty name becomes "Section <position>";
// moving the first section down moves its entries along; the table is not
// held while the dialog is open; the view options are stored.
TEST_F(OptionsDialog, SectionsAreEditedOnACopyAndApplied)
{
    using ::testing::ElementsAre;
    bool tableFree = true;
    std::vector<std::vector<bool>> buttons;
    auto states = [&](CONTROLPARENT p) {
        std::vector<bool> b;
        for (int n = 21; n <= 25; ++n)
            b.push_back(Enabled(p, Id("PUSH", n)));
        buttons.push_back(b);
    };
    std::vector<std::string> renames = {"", ""}; // cancel the new one, then empty
    size_t rename = 0;
    // The name dialogs, opened from inside the options dialog: the first
    // is cancelled, the second confirmed empty.
    auto names = [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
        bool const cancel = rename++ == 0;
        ENTRYFIELD(p, Id("EDIT", 0)).SetText(renames[rename - 1].c_str());
        Press(p, cancel ? Id("BACK", 0) : Id("OKAY", 0));
        return true;
    };
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) -> bool {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            uint64_t const inner = plat::AddModalResponder(plat::kModalWindow, names, 2);
            std::thread probe([&] {
                int capacity = 0;
                _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
                tableFree = slots != nullptr;
                if (slots)
                    Book->Table().UnlockTable(slots);
            });
            probe.join();
            EXPECT_THAT(Lines(p), ElementsAre("Work", "Home", "Lab"));
            states(p); // "Work" selected: used, first
            Pick(p, 1);
            states(p); // "Home": free
            Press(p, Id("PUSH", 21));
            EXPECT_THAT(Lines(p), ElementsAre("Work", "Home", "Lab")) << "the cancelled new section is gone";
            Pick(p, 2);
            Press(p, Id("PUSH", 22));
            EXPECT_THAT(Lines(p), ElementsAre("Work", "Home", "Section 2"));
            states(p); // the last: no move down
            Pick(p, 0);
            Press(p, Id("PUSH", 25));
            EXPECT_THAT(Lines(p), ElementsAre("Home", "Work", "Section 2"));
            CONTROL(p, Id("CHEC", 7)).SetControlValue(0);
            plat::RemoveModalResponder(inner);
            Press(p, Id("OKAY", 0));
            return true;
        },
        1);
    bool const accepted = PHONEBOOKOPTSDIALOG::EditOptions(Owner, *Book);
    plat::RemoveModalResponder(responder);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(tableFree) << "no lock held while the dialog is open";
    EXPECT_EQ(rename, 2u);
    ASSERT_EQ(buttons.size(), 3u);
    // Add, rename, delete, up, down.
    EXPECT_THAT(buttons[0], ElementsAre(true, true, false, false, true)) << "used: no delete; first: no up";
    EXPECT_THAT(buttons[1], ElementsAre(true, true, true, true, true));
    EXPECT_THAT(buttons[2], ElementsAre(true, true, true, true, false));
    EXPECT_THAT(Sections(), ElementsAre("Home", "Work", "Section 2"));
    _PHONEBOOK_300 e{};
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(Used, &e));
    EXPECT_EQ(e.section, 1) << "the entry went with its section";
    DWORD comment = 1;
    ASSERT_TRUE(PHONEBOOKDIALOG::OpenStore()->Read("OptShowComment", &comment));
    EXPECT_EQ(comment, 0u);
    PHONEBOOKDIALOG::OpenStore()->Write("OptShowComment", DWORD{1});
}

// With 64 sections nothing more is added; cancelling changes nothing.
TEST_F(OptionsDialog, SixtyFourSectionsAtMost)
{
    PHONESTRUCTURE* s = Book->Table().LockStructure();
    s->numsections = 64;
    for (int i = 3; i < 64; ++i)
        snprintf(s->sections[i], sizeof s->sections[i], "S%d", i);
    Book->Table().UnLockStructure(s);
    bool add = true;
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const p = WINDOW(r.window).GetClientParent();
            add = Enabled(p, Id("PUSH", 21));
            Pick(p, 5);
            Press(p, Id("PUSH", 23));
            Press(p, Id("BACK", 0));
            return true;
        },
        1);
    EXPECT_FALSE(PHONEBOOKOPTSDIALOG::EditOptions(Owner, *Book));
    plat::RemoveModalResponder(responder);
    EXPECT_FALSE(add);
    EXPECT_EQ(Sections().size(), 64u);
}
