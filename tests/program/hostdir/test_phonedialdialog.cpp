// Keeping a connection: the content and names of shortcut files, the
// preset, the three forms with their failures, and the dialog offscreen
// (quick connect and shortcut mode, the window's command and the editor's
// desktop button).
#include "tests/program/hostdir/hostdirtest.h"

#include "program/hostdir/phonebookdialog.h"
#include "program/hostdir/phonedialdialog.h"
#include "program/hostdir/phonetext.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "velmot/core/registry.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace hostdirtest;
using ::testing::ElementsAre;

namespace {

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// Reads the whole file into a string through the stream buffer; a path that cannot be opened gives
// an empty string.
std::string Read(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the next line reads or lists it.
void Write(std::string const& path, std::string const& text)
{
    std::ofstream(path) << text;
}

// Device 3 Telnet, 9 Secure Shell; emulation 18 VT220.
PHONESAVEASPLACES Places(std::string const& desktop)
{
    PHONESAVEASPLACES p;
    // Layer 0 names devices and every other layer names emulations; an id not listed gives an
    // empty name.
    p.NameOf = [](int layer, int id) -> std::string {
        if (layer == 0)
            return id == 9 ? "Secure Shell" : id == 3 ? "Telnet" : "";
        return id == 18 ? "VT220" : "";
    };
    // Device 3 is what an entry with device -1 resolves to, so the table's "device -1" case writes
    // "/DEV:Telnet".
    p.CurrentDevice = 3;
    // ShortcutText writes no /O: line for these two profile names; the table shows the default
    // name matched in any case ("<DEFAULT>").
    p.DefaultProfile = "<Default>";
    p.CurrentProfile = "<Current>";
    p.Desktop = desktop;
    return p;
}

// Starts from PrepareEntry's defaults and then sets number, device, user and emulation 18;
// snprintf with "%s" cuts each text to its field and always terminates it.
_PHONEBOOK_300 Connection(char const* number, int device, char const* user = "")
{
    _PHONEBOOK_300 e;
    PHONEBOOK::PrepareEntry(&e);
    snprintf(e.number, sizeof e.number, "%s", number);
    e.deviceid = device;
    e.emu = 18;
    snprintf(e.username, sizeof e.username, "%s", user);
    return e;
}

} // namespace

// What a shortcut file says, for connections and entries.
TEST(ShortcutFile, ContentTable)
{
    // The desktop folder is never used here, because ShortcutText only builds text and creates no
    // file.
    PHONESAVEASPLACES const places = Places("/nowhere");
    struct CASE {
        char const* what;
        _PHONEBOOK_300 entry;
        char const* deviceOpts;
        char const* emulationOpts;
        char const* profile;
        char const* callRef;
        char const* expected;
    } const cases[] = {
        {"device 9 with a user", Connection("host.example:22", 9, "anna"), "", "", "", "",
         "/DEV:Secure Shell\n/EMU:VT220\n/CONNECT=anna@host.example:22"},
        {"another device: the number alone", Connection("host.example", 3, "anna"), "", "", "", "",
         "/DEV:Telnet\n/EMU:VT220\n/CONNECT=host.example"},
        {"options after @, but not those starting with -", Connection("h", 3), "[3]slow", "-[18]kept", "", "",
         "/DEV:Telnet@[3]slow\n/EMU:VT220\n/CONNECT=h"},
        {"the profile's file name; the standard profile not", Connection("h", 3), "", "", "/home/a/opts/My.qpr", "",
         "/DEV:Telnet\n/EMU:VT220\n/O:My.qpr\n/CONNECT=h"},
        {"standard profile, any case", Connection("h", 3), "", "", "<DEFAULT>", "",
         "/DEV:Telnet\n/EMU:VT220\n/CONNECT=h"},
        {"the session's own profile (quick connect's first choice) is no file to load", Connection("h", 3), "", "",
         "<Current>", "", "/DEV:Telnet\n/EMU:VT220\n/CONNECT=h"},
        {"device -1 is the session's", Connection("h", -1), "", "", "", "", "/DEV:Telnet\n/EMU:VT220\n/CONNECT=h"},
        {"line feeds in fields start no switch", Connection("h\n/RUN:evil.qsc", 9, "a\r\nb"), "x\ny", "", "", "",
         "/DEV:Secure Shell@xy\n/EMU:VT220\n/CONNECT=ab@h/RUN:evil.qsc"},
        {"an entry is called", Connection("h", 9, "anna"), "", "", "", "[#5560]", "/CALL:[#5560]"},
    };
    // Each case is copied, so the snprintf calls below change only the copy and not the const
    // table.
    for (CASE c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(c.entry.deviceopts, sizeof c.entry.deviceopts, "%s", c.deviceOpts);
        snprintf(c.entry.emulationopts, sizeof c.entry.emulationopts, "%s", c.emulationOpts);
        snprintf(c.entry.optfile, sizeof c.entry.optfile, "%s", c.profile);
        // Worked example: deviceopts "[3]slow" is appended after '@', but emulationopts
        // "-[18]kept" starts with '-' and is left out; a non-empty call reference replaces all
        // connection lines with a single /CALL line.
        EXPECT_EQ(PHONESAVEASFORM::ShortcutText(c.entry, c.callRef, places), c.expected);
    }
}

// A name as a file name, and the file made next to existing ones.
TEST(ShortcutFile, NamesAndCreation)
{
    // Each of '/', '\\', ':', '*', '?', '"', '<', '>', '|' and the tab becomes one '_'. So the 10
    // characters of "c:\\x*?\"<>|" give the 10 characters "c__x______", while parentheses, spaces
    // and non-ASCII letters stay.
    struct NAME {
        wchar_t const* name;
        char const* file;
    } const names[] = {{L"Server", "Server"},
                       {L"a/b", "a_b"},
                       {L"Host (2)", "Host (2)"},
                       {L"c:\\x*?\"<>|", "c__x______"},
                       {L"tab\there", "tab_here"},
                       {L"Zürich", "Zürich"}};
    for (NAME const& n : names)
        EXPECT_EQ(PHONESAVEASFORM::FileNameOf(n.name), n.file);

    testutil::TempDir dir;
    std::string const folder = dir.path();
    // An existing file and a link in the way: neither is touched.
    Write(folder + "/Server.qln", "/CALL:old\n");
    // "Server (2).qln" is a link whose target does not exist. CreateShortcut must count it as
    // taken and not write through it, so after "Server.qln" and this link the first free name is
    // "Server (3)".
    ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), (folder + "/Server (2).qln").c_str()), 0);
    std::string const made = PHONESAVEASFORM::CreateShortcut(folder, "Server", "/CALL:[#5555]");
    EXPECT_EQ(made, folder + "/Server (3).qln");
    // The stored text gets a trailing line feed; the existing "Server.qln" keeps its old content.
    EXPECT_EQ(Read(made), "/CALL:[#5555]\n");
    EXPECT_EQ(Read(folder + "/Server.qln"), "/CALL:old\n");
    EXPECT_NE(access((folder + "/elsewhere").c_str(), F_OK), 0) << "nothing written through the link";
    struct stat st{};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // The new file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One hundred names taken: no file, and no name beyond them.
    for (int n = 1; n <= 100; ++n)
        Write(folder + "/Full" + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".qln", "x");
    // "Full.qln" through "Full (100).qln" are all taken; CreateShortcut then returns an empty
    // string and does not go on to "(101)".
    EXPECT_EQ(PHONESAVEASFORM::CreateShortcut(folder, "Full", "/CALL:x"), "");
    EXPECT_NE(access((folder + "/Full (101).qln").c_str(), F_OK), 0);
    // A folder that is not there.
    EXPECT_EQ(PHONESAVEASFORM::CreateShortcut(folder + "/missing", "Server", "/CALL:x"), "");
}

// The preset "entry|file|button|quick access|icon".
TEST(ShortcutFile, Preset)
{
    struct CASE {
        char const* text;
        int entry, file, button, quick;
        char const* icon;
        char const* written;
    } const cases[] = {{"", 1, 0, 1, 0, "0", "1|0|1|0|0"},
                       {"0|1|0|1|7", 0, 1, 0, 1, "7", "0|1|0|1|7"},
                       {"0|1", 0, 1, 0, 0, "0", "0|1|0|0|0"},
                       {"|||", 1, 0, 0, 0, "0", "1|0|0|0|0"}};
    // Worked examples: "" keeps the defaults 1|0|1|0|0; "0|1" sets the first two fields and leaves
    // button, quick access and icon at 0; "|||" gives 1|0|0|0|0. PresetText always writes all five
    // fields back.
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.text);
        PHONESAVEASFORM f;
        f.ReadPreset(c.text);
        EXPECT_EQ(f.AsEntry, c.entry);
        EXPECT_EQ(f.Shortcut, c.file);
        EXPECT_EQ(f.Button, c.button);
        EXPECT_EQ(f.QuickAccess, c.quick);
        EXPECT_EQ(f.IconPreset, c.icon);
        EXPECT_EQ(f.PresetText(), c.written);
    }
}

namespace {

class SaveConnection : public HostdirPlatformTest {
protected:
    // Init(8) sizes the table so that seven stored entries fill it, which the failure test relies
    // on; the desktop folder is created so Apply has somewhere to write.
    void SetUp() override
    {
        HostdirTest::SetUp();
        Init(8);
        Desktop = Dir.file("Desktop");
        mkdir(Desktop.c_str(), 0700);
        places = Places(Desktop);
        // Apply writes buttons into the fixture's own arrays, where Label and Command read them
        // back after each call.
        places.Labels = Labels;
        places.Commands = Commands;
        // Counts each time the button bar is saved; when no button could be placed, the count
        // stays 0.
        places.SaveButtons = [this] { ++ButtonSaves; };
    }

    // Collects the names of occupied slots as UTF-8 and sorts them, so the checks do not depend on
    // which slot an entry landed in.
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        int capacity = 0;
        // Every LockTable is paired with the UnlockTable below, even when no slot is occupied.
        _PHONEBOOK_300** slots = Book->Table().LockTable(&capacity);
        for (int i = 0; i < capacity - 1; ++i)
            if (slots[i])
                out.push_back(WSTRING(slots[i]->name).AsUtf8().Buf());
        Book->Table().UnlockTable(slots);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string Label(int slot) const { return WSTRING(Labels[slot]).AsUtf8().Buf(); }
    std::string Command(int slot) const { return WSTRING(Commands[slot]).AsUtf8().Buf(); }

    std::string Desktop;
    PHONESAVEASPLACES places;
    // Zero-initialised, so every button starts free; a label whose first character is 0 counts as
    // a free slot, as the failure test shows when it clears Labels[7][0].
    wchar_t Labels[PHONE_USERBUTTONS][PHONE_USERLABEL] = {};
    wchar_t Commands[PHONE_USERBUTTONS][PHONE_USERCOMMAND] = {};
    int ButtonSaves = 0;
};

// Sets the name and the three choices; QuickAccess and the icon keep PHONESAVEASFORM's defaults
// unless the caller sets them.
PHONESAVEASFORM Chosen(wchar_t const* name, int entry, int button, int file)
{
    PHONESAVEASFORM f;
    f.Name = name;
    f.AsEntry = entry;
    f.Button = button;
    f.Shortcut = file;
    return f;
}

} // namespace

// Saving Server twice gives Server and Server (2) in the file, two buttons
// that call them, and two shortcut files that call them by handle.
TEST_F(SaveConnection, TwiceGivesNumberedEntriesButtonsAndFiles)
{
    PHONESAVEASFORM::RESULT made[2];
    for (auto& m : made) {
        _PHONEBOOK_300 e = Connection("server.example", 3);
        PHONESAVEASFORM f = Chosen(L"Server", 1, 1, 1);
        f.QuickAccess = 1;
        // Mode 0 stores a new entry; on the second pass "Server" is taken, so the entry, the
        // button label and the file are all named "Server (2)".
        m = f.Apply(*Book, e, 0, places);
        // Apply sets quick access on the caller's own entry as well.
        EXPECT_EQ(e.qaccess, 1);
    }
    EXPECT_THAT(Names(), ElementsAre("Server", "Server (2)"));
    ASSERT_GT(made[1].Handle, made[0].Handle);
    // No info message means none of the three forms failed.
    EXPECT_THAT(Host.Take("info"), ElementsAre());
    // In the file, not only in memory.
    TESTBOOK other(Host);
    // A second book reading the same file finds the new entry, so Apply wrote it to disk and not
    // only to the table in memory.
    other.InitPhonebook(Book->Filename(), 8);
    EXPECT_GT(other.Table().FindHandleFromName("Server (2)"), 0);

    EXPECT_EQ(made[0].Slot, 0);
    EXPECT_EQ(made[1].Slot, 1);
    EXPECT_EQ(Label(1), "Server (2)");
    // Buttons call entries by name with "^CALL=", while the shortcut files below call them by
    // handle in the form "[#n]".
    EXPECT_EQ(Command(0), "^CALL=Server");
    EXPECT_EQ(Command(1), "^CALL=Server (2)");
    EXPECT_EQ(ButtonSaves, 2);

    EXPECT_EQ(made[1].File, Desktop + "/Server (2).qln");
    EXPECT_EQ(Read(made[1].File), "/CALL:[#" + std::to_string(made[1].Handle) + "]\n");
}

// Without an entry: the button and the file connect by device and login.
TEST_F(SaveConnection, WithoutEntryButtonAndFileConnect)
{
    _PHONEBOOK_300 e = Connection("[::1]:22", 9, "anna");
    // AsEntry 0 stores no entry, so Handle stays 0 and the button and file carry the connection
    // itself.
    PHONESAVEASFORM f = Chosen(L"a/b", 0, 1, 1);
    PHONESAVEASFORM::RESULT const r = f.Apply(*Book, e, 0, places);
    EXPECT_EQ(r.Handle, 0);
    EXPECT_THAT(Names(), ElementsAre());
    // The button command joins the device name, '!' and user@number; the bracketed IPv6 address
    // and its port are kept as given.
    EXPECT_EQ(Command(r.Slot), "^CONNECT=Secure Shell!anna@[::1]:22");
    EXPECT_EQ(r.File, Desktop + "/a_b.qln");
    // The file is ShortcutText's content plus a trailing line feed, under the name that FileNameOf
    // makes from "a/b".
    EXPECT_EQ(Read(r.File), "/DEV:Secure Shell\n/EMU:VT220\n/CONNECT=anna@[::1]:22\n");
}

// Each failure skips its own form only: a full table, a full button bar, a
// desktop that cannot be written.
TEST_F(SaveConnection, FailuresSkipOnlyTheirForm)
{
    // Every label is non-empty, so the button bar has no free slot.
    for (int i = 0; i < PHONE_USERBUTTONS; ++i)
        wcscpy(Labels[i], (L"B" + std::to_wstring(i)).c_str());
    // The table holds 7 entries.
    for (int i = 0; i < 7; ++i)
        ASSERT_GT(Store((L"E" + std::to_wstring(i)).c_str()), 0);
    _PHONEBOOK_300 e = Connection("h", 3);
    PHONESAVEASFORM f = Chosen(L"Server", 1, 1, 1);
    // The full table and the full bar each give one info message, in this order; Handle 0 and Slot
    // -1 report the two failures, and the shortcut file is still written.
    PHONESAVEASFORM::RESULT r = f.Apply(*Book, e, 0, places);
    EXPECT_THAT(Host.Take("info"), ElementsAre("info " + std::string(phonetext::Text("IDS_PHONEBOOK_FULL").Buf()),
                                               "info " + std::string(phonetext::Text("IDS_QDIAL_ERRSAVEUSERBARFULL").Buf())));
    EXPECT_EQ(r.Handle, 0);
    EXPECT_EQ(r.Slot, -1);
    EXPECT_EQ(ButtonSaves, 0);
    EXPECT_EQ(Read(r.File), "/DEV:Telnet\n/EMU:VT220\n/CONNECT=h\n") << "the file is still made";

    // Room again; the desktop is not there: entry and button still made.
    Labels[7][0] = 0;
    // Deleting E0 frees one table slot, and clearing Labels[7] frees the last button, so the retry
    // places its button in slot 7.
    _PHONEBOOK_300* gone = Book->Table().LockItem(Book->Table().FindHandleFromName("E0"));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(Book->Table().DeleteEntry(gone));
    Book->Table().UnlockItem(gone);
    // A desktop folder that does not exist makes the file fail with IDS_QDIAL_ERRSAVELINK and
    // leaves File empty, while the entry and the button are still made.
    places.Desktop = Dir.file("no-such-folder");
    r = f.Apply(*Book, e, 0, places);
    EXPECT_THAT(Host.Take("info"), ElementsAre("info " + std::string(phonetext::Text("IDS_QDIAL_ERRSAVELINK").Buf())));
    EXPECT_GT(r.Handle, 0);
    EXPECT_EQ(r.Slot, 7);
    EXPECT_EQ(r.File, "");
}

// Shortcut mode: the entry is not stored again; button and file call it.
TEST_F(SaveConnection, ShortcutModeCallsTheEntry)
{
    int const handle = Store(L"Mainframe");
    _PHONEBOOK_300 e = Entry(L"Mainframe", handle);
    PHONESAVEASFORM f = Chosen(L"Mainframe", 1, 1, 1);
    // Mode 1 stores nothing even though AsEntry is 1, so Handle is 0 and the table still holds
    // only "Mainframe".
    PHONESAVEASFORM::RESULT const r = f.Apply(*Book, e, 1, places);
    EXPECT_EQ(r.Handle, 0);
    EXPECT_THAT(Names(), ElementsAre("Mainframe"));
    EXPECT_EQ(Command(r.Slot), "^CALL=Mainframe");
    EXPECT_EQ(Read(r.File), "/CALL:[#" + std::to_string(handle) + "]\n");
    // A new entry of the editor has no handle yet: called by name.
    _PHONEBOOK_300 fresh = Entry(L"New one", 0);
    // With no handle yet, the name is passed as the call reference and appears unchanged after
    // "/CALL:".
    EXPECT_EQ(PHONESAVEASFORM::ShortcutText(fresh, "New one", places), "/CALL:New one");
}

// ---------------------------------------------------------------------------
// The dialog offscreen

namespace {

class SaveDialog : public SaveConnection {
protected:
    void SetUp() override
    {
        SaveConnection::SetUp();
        // Seeds the stored preset before each dialog test (entry, no file, button, quick access,
        // icon 3); TearDown empties it so other tests start from the defaults.
        PHONEBOOKDIALOG::OpenStore()->Write("ConnectSavePreset", "1|0|1|1|3");
    }
    void TearDown() override
    {
        PHONEBOOKDIALOG::OpenStore()->Write("ConnectSavePreset", "");
        SaveConnection::TearDown();
    }

    // Runs what opens the dialog; the step looks at it and ends it.
    void Run(std::function<void()> open, std::function<void(WINDOW&, CONTROLPARENT)> step)
    {
        // Adds the responder before open() and removes it afterwards, so only windows opened by
        // open() run the step; Shown counts them.
        Shown = 0;
        uint64_t const responder = plat::AddModalResponder(
            plat::kModalWindow,
            [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                ++Shown;
                WINDOW w(r.window);
                step(w, w.GetClientParent());
                return true;
            },
            1);
        open();
        plat::RemoveModalResponder(responder);
    }
    static void Press(CONTROLPARENT p, CONTROLID id) { PUSHBUTTON(p, id).SimulateHit(plat::kControlPartButton); }
    // Sets the box and simulates a hit so the dialog's handlers run, then settles events so that
    // enabled and visible states are current before they are read.
    static void Tick(CONTROLPARENT p, CONTROLID id, int on)
    {
        CONTROL(p, id).SetControlValue(on);
        CONTROL(p, id).SimulateHit(0);
        Settle();
    }
    // Repeats the pending-event pass a few times so that events posted by handlers during one pass
    // are handled too.
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            plat::ProcessPendingEvents(256);
    }
    static bool Enabled(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).IsEnabled(); }
    static bool Visible(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).IsVisible(); }
    static std::string Preset()
    {
        STRING text;
        PHONEBOOKDIALOG::OpenStore()->Read("ConnectSavePreset", &text);
        return text.Buf();
    }

    // A window with a null reference, so the dialog opens without an owner window.
    WINDOW const Owner{static_cast<plat::WindowRef>(nullptr)};
    int Shown = 0;
};

} // namespace

// From quick connect: the preset's boxes, the rules between them, cancel
// keeps everything, OK makes what is ticked and remembers the choice.
TEST_F(SaveDialog, QuickConnectRulesCancelAndOkay)
{
    _PHONEBOOK_300 e = Connection("host.example", 3);
    PHONEBOOK::PrepareEntry(&e);
    snprintf(e.number, sizeof e.number, "host.example");
    wcscpy(e.name, L"host.example");
    e.deviceid = 3;
    e.emu = 18;
    struct SEEN {
        std::vector<int> boxes;
        bool quickWithEntry, quickWithout, pushOff, pushOn, iconHidden, okayEmpty;
        std::vector<bool> iconFieldsOff, iconFieldsOn; // 'EDIT' 4 and 5
    } seen{};
    // Records what the dialog shows while it is open; the checks run after Run returns.
    auto look = [&](WINDOW&, CONTROLPARENT p) {
        // Boxes are read in the order 0, 3, 2, 4. With preset 1|0|1|1|3 this gives 1, 1, 1, 0:
        // entry, quick access, button, then the shortcut file.
        for (int box : {0, 3, 2, 4})
            seen.boxes.push_back(static_cast<int>(CONTROL(p, Id("CHEC", box)).GetControlValue()));
        EXPECT_STREQ(CONTROL(p, Id("EDIT", 0)).GetText().Buf(), "host.example");
        EXPECT_STREQ(CONTROL(p, Id("EDIT", 5)).GetText().Buf(), "3") << "the remembered icon";
        seen.quickWithEntry = Enabled(p, Id("CHEC", 3));
        // Unticking the entry box disables the quick-access box, and ticking it again enables it.
        Tick(p, Id("CHEC", 0), 0);
        seen.quickWithout = Enabled(p, Id("CHEC", 3));
        Tick(p, Id("CHEC", 0), 1);
        // Until box 4 (shortcut file) is ticked, PUSH 4 and EDIT 4 and 5 are disabled and STAT 4
        // is hidden; ticking box 4 enables them.
        seen.pushOff = Enabled(p, Id("PUSH", 4));
        seen.iconHidden = !Visible(p, Id("STAT", 4));
        seen.iconFieldsOff = {Enabled(p, Id("EDIT", 4)), Enabled(p, Id("EDIT", 5))};
        Tick(p, Id("CHEC", 4), 1);
        seen.pushOn = Enabled(p, Id("PUSH", 4));
        seen.iconFieldsOn = {Enabled(p, Id("EDIT", 4)), Enabled(p, Id("EDIT", 5))};
        // An empty name disables OK; the name is then set to "My Host" for the OK run.
        ENTRYFIELD(p, Id("EDIT", 0)).SetText("");
        Settle();
        seen.okayEmpty = Enabled(p, Id("OKAY", 0));
        ENTRYFIELD(p, Id("EDIT", 0)).SetText("My Host");
        Settle();
    };

    // Cancelling returns 0 and changes nothing: no entry, no button, and the stored preset
    // unchanged.
    Run([&] { EXPECT_EQ(Book->DialSaveAsDialog(&e, 0, Owner, places), 0); },
        [&](WINDOW& w, CONTROLPARENT p) {
            look(w, p);
            Press(p, Id("BACK", 0));
        });
    EXPECT_EQ(Shown, 1);
    EXPECT_THAT(seen.boxes, ElementsAre(1, 1, 1, 0));
    EXPECT_TRUE(seen.quickWithEntry);
    EXPECT_FALSE(seen.quickWithout);
    EXPECT_FALSE(seen.pushOff);
    EXPECT_TRUE(seen.iconHidden);
    EXPECT_TRUE(seen.pushOn);
    EXPECT_THAT(seen.iconFieldsOff, ElementsAre(false, false)) << "no shortcut, no icon";
    EXPECT_THAT(seen.iconFieldsOn, ElementsAre(true, true));
    EXPECT_FALSE(seen.okayEmpty) << "nothing is kept under an empty name";
    EXPECT_THAT(Names(), ElementsAre());
    EXPECT_EQ(Labels[0][0], 0);
    EXPECT_EQ(Preset(), "1|0|1|1|3");

    Host.Messages.clear();
    // OK returns non-zero. With box 2 unticked no button is made; the entry gets quick access, the
    // file calls it by handle, and the preset becomes 1|1|0|1|3.
    Run([&] { EXPECT_NE(Book->DialSaveAsDialog(&e, 0, Owner, places), 0); },
        [&](WINDOW& w, CONTROLPARENT p) {
            look(w, p);
            Tick(p, Id("CHEC", 2), 0);
            Press(p, Id("OKAY", 0));
        });
    EXPECT_THAT(Names(), ElementsAre("My Host"));
    EXPECT_EQ(Labels[0][0], 0);
    int const handle = Book->Table().FindHandleFromName("My Host");
    _PHONEBOOK_300 stored{};
    ASSERT_TRUE(Book->Table().ItemCopyFromHandle(handle, &stored));
    EXPECT_EQ(stored.qaccess, 1);
    EXPECT_EQ(Read(Desktop + "/My Host.qln"), "/CALL:[#" + std::to_string(handle) + "]\n");
    EXPECT_EQ(Preset(), "1|1|0|1|3");
    EXPECT_THAT(Host.Messages, ::testing::Contains(1059)) << "the menus with the new entry";
}

// The window's "save as shortcut": the title of the mode, no entry or
// quick-access box, the window lower by a row and the buttons with it; the
// preset keeps quick connect's entry choice.
TEST_F(SaveDialog, WindowCommandInShortcutMode)
{
    PHONEBOOKDIALOG::OpenStore()->Write("ConnectSavePreset", "0|0|1|0|0");
    int const handle = Store(L"Mainframe");
    PHONEBOOKEDITORS editors;
    // The editor's save-as opens the dialog in mode 1 on a copy of the selected entry, so the
    // stored entry is not changed through it.
    editors.SaveAs = [this](WINDOW const& owner, _PHONEBOOK_300 const& entry) {
        _PHONEBOOK_300 copy = entry;
        Book->DialSaveAsDialog(&copy, 1, owner, places);
    };
    PHONEBOOKDIALOG window(nullptr, "DLG_WIN_PHONE_MAIN", *Book, Book->Table(), false, nullptr, editors);
    window.ShowWindow();
    // Only "Mainframe" is selected, so the command acts on that entry.
    window.List().DeselectAllRecords();
    window.List().SelectRecord(handle, 1);
    int height = 0, okayTop = 0, buttonTop = 0;
    std::string title;
    bool entryShown = true, quickShown = true;
    Run([&] { window.OnCommand(PHONECMD_SAVEAS); },
        [&](WINDOW& w, CONTROLPARENT p) {
            title = w.GetText().Buf();
            entryShown = Visible(p, Id("CHEC", 0));
            quickShown = Visible(p, Id("CHEC", 3));
            // The client height and the tops of OK and HELP are compared below; the window and
            // both buttons move up by the same amount.
            height = w.GetClientSize().cy;
            okayTop = CONTROL(p, Id("OKAY", 0)).GetRect().top;
            buttonTop = CONTROL(p, Id("HELP", 0)).GetRect().top;
            EXPECT_STREQ(CONTROL(p, Id("EDIT", 0)).GetText().Buf(), "Mainframe");
            Tick(p, Id("CHEC", 4), 1);
            Press(p, Id("OKAY", 0));
        });
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(title, phonetext::Text("IDS_PHONE_SAVEASTITLE").Buf());
    EXPECT_FALSE(entryShown);
    EXPECT_FALSE(quickShown);
    EXPECT_EQ(height, 324 - 58);
    EXPECT_EQ(okayTop, 280 - 58);
    EXPECT_EQ(buttonTop, 280 - 58);
    EXPECT_THAT(Names(), ElementsAre("Mainframe")) << "no second entry";
    EXPECT_EQ(Read(Desktop + "/Mainframe.qln"), "/CALL:[#" + std::to_string(handle) + "]\n");
    EXPECT_EQ(Command(0), "^CALL=Mainframe");
    // Ticking the file box sets the second field, while the entry field keeps the 0 it had, since
    // shortcut mode hides that box and does not change it.
    EXPECT_EQ(Preset(), "0|1|1|0|0");
}

// The dialog in both modes, English and German. With QOR_REVIEW_DIR set,
// the pictures are written there (docs/screens/hostsave-*.png).
TEST_F(SaveDialog, PicturesInBothLanguages)
{
    // Without the variable the pictures are still grabbed and checked but not saved.
    char const* folder = getenv("QOR_REVIEW_DIR");
    _PHONEBOOK_300 e = Connection("build.example.org", 9, "anna");
    wcscpy(e.name, L"build.example.org");
    int shots = 0;
    for (char const* lang : {"en", "de"}) {
        // LANGUAGE is saved and afterwards restored, or unset if it was unset before, so later
        // tests see the same environment.
        char const* old = getenv("LANGUAGE");
        std::string const saved = old ? old : "";
        setenv("LANGUAGE", lang, 1);
        for (int mode : {0, 1}) {
            Run([&] { Book->DialSaveAsDialog(&e, static_cast<signed char>(mode), Owner, places); },
                [&](WINDOW& w, CONTROLPARENT p) {
                    // Ticks the file box so the icon fields are enabled in the picture.
                    Tick(p, Id("CHEC", 4), 1);
                    auto grabbed = plat::GrabView(plat::WindowRootView(w.GetWindow()));
                    EXPECT_TRUE(grabbed);
                    if (grabbed && folder)
                        grabbed->SavePng(std::string(folder) + "/hostsave-" + (mode ? "shortcut" : "connection") +
                                         "-" + lang + ".png");
                    ++shots;
                    // Each dialog is cancelled, so taking the pictures stores nothing.
                    Press(p, Id("BACK", 0));
                });
        }
        if (old)
            setenv("LANGUAGE", saved.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }
    // Two languages times two modes gives four pictures.
    EXPECT_EQ(shots, 4);
}
