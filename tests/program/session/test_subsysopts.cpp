// The plug-in options dialog over the real modules, offscreen: the switch
// and its "-", Cancel, the empty pane of a module that cannot be loaded, the
// help topics, answers of any length cut to their room, and each module's
// pane filled from its parameter string and read back after a change.
// With QOR_REVIEW_DIR set it also saves a picture of the frame with each
// module's pane, in English and German.
#include "program/session/comm.h"
#include "program/session/emulation.h"
#include "program/session/subsys.h"
#include "program/session/subsysopts.h"
#include "program/settings/optsbase.h"
#include "program/settings/sessionprofiledlg.h"
#include "tests/program/session/sessionfixture.h"
#include "tests/velmot/gui/questions_fixture.h"

#include "platform/controls/controls.h"
#include "platform/draw/theme.h"
#include "platform/nibs/nib.h"
#include "platform/services/folders.h"
#include "platform/services/text.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/testinput.h"
#include "platform/events/views.h"
#include "platform/services/resources.h"
#include "plugins/sdk/qorsubsystem.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// What a responder sees of the running frame.
struct FRAME {
    plat::WindowRef window;
    CONTROLPARENT client;
    CONTROLPARENT pane;

    bool Visible(CONTROLID id) const { return CONTROL(client, id).IsVisible(); }
    bool PaneShown() const { return CONTROL(client, Id("IDC_", 10)).IsVisible(); }
    std::string Text(CONTROLID id) const { return CONTROL(pane, id).GetText().Buf(); }
    void Type(CONTROLID id, char const* text) const { CONTROL(pane, id).SetControlText(text); }
    bool Checked(CONTROLID id) const { return CONTROL(pane, id).GetControlValue() != 0; }
    void Check(CONTROLID id, bool on) const { CONTROL(pane, id).SetControlValue(on ? 1 : 0); }
    // A click of the user's on a control of the pane, near its left edge
    // (where a box or a radio button has its mark).
    void Click(CONTROLID id) const
    {
        EXPECT_EQ(plat::testinput::Click(CONTROL(pane, id).GetControlRef(), plat::PointI{6, 8}), plat::kNoErr);
        plat::ProcessPendingEvents(20);
    }
    void Switch(bool on) const
    {
        CONTROL box(client, Id("CHEC", 49));
        box.SetControlValue(on ? 1 : 0);
        box.SimulateHit(plat::kControlPartCheckBox);
        plat::ProcessPendingEvents(20);
    }
    void Press(char const (&kind)[5]) const { PUSHBUTTON(client, Id(kind, 0)).SimulateHit(plat::kControlPartButton); }
};

class OptionsDialogTest : public SessionTest {
protected:
    void SetUp() override
    {
        Stage.Add(QOR_HALBRIN_SO, "halbrin.so");
        Stage.Add(QOR_SARVOTH_SO, "sarvoth.so");
        Stage.Add(QOR_VOSTRIN_SO, "vostrin.so");
        Stage.Add(QOR_WELKAM_SO, "welkam.so");
        Stage.Add(QOR_CORVANE_SO, "corvane.so");
        Stage.Add(QOR_PINDREL_SO, "pindrel.so");
        SessionTest::SetUp();
        ASSERT_TRUE(Open(5, 0));
    }
    void TearDown() override
    {
        plat::ClearModalResponders();
        SessionTest::TearDown();
    }
    SUBSYS& Layer(int type)
    {
        if (type == SS_TYPE_DEVICE)
            return S->CommLayer;
        return S->EmuLayer;
    }
    // Runs the dialog of id on text (room for max bytes); act works on the
    // frame and closes it. The text afterwards is the caller's buffer.
    int Run(int type, int id, std::string& text, int max, std::function<void(FRAME const&)> const& act,
            CONTROLID target = {})
    {
        std::vector<char> buf(static_cast<size_t>(max), '\0');
        memcpy(buf.data(), text.data(), std::min(text.size(), buf.size() - 1));
        bool seen = false;
        uint64_t const responder =
            plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                plat::ProcessPendingEvents(50);
                CONTROLPARENT const client = WINDOW(r.window).GetClientParent();
                FRAME const f{r.window, client, CONTROL(client, Id("IDC_", 10)).AsParent()};
                seen = true;
                act(f);
                return true;
            });
        int const rc = Layer(type).OptionsDialog(Parent->GetClientParent(), id, buf.data(), max, target);
        plat::RemoveModalResponder(responder);
        EXPECT_TRUE(seen);
        text = buf.data();
        return rc;
    }
};

} // namespace

TEST_F(OptionsDialogTest, TheSwitchIsTheDashAndCancelChangesNothing)
{
    ENTRYFIELD field(Parent->GetClientParent(), Id("EDIT", 35));
    // The parent window has no entry field; one of its own shows what the
    // dialog writes there.
    ASSERT_FALSE(field.IsValid());
    std::string text = "-[11]/bin/sh -c true";
    // Off: the pane is hidden and its text shown; OK gives the "-" back.
    EXPECT_NE(Run(SS_TYPE_DEVICE, 11, text, 128,
                  [](FRAME const& f) {
                      EXPECT_EQ(CONTROL(f.client, Id("CHEC", 49)).GetControlValue(), 0);
                      EXPECT_FALSE(f.PaneShown());
                      EXPECT_TRUE(f.Visible(Id("STAT", 2)));
                      EXPECT_EQ(f.Text(Id("EDIT", 1)), "/bin/sh -c true") << "the pane is filled all the same";
                      // The id for the help, hidden.
                      EXPECT_EQ(std::string(CONTROL(f.client, Id("EDIT", 0)).GetText().Buf()), "11");
                      EXPECT_FALSE(f.Visible(Id("EDIT", 0)));
                      EXPECT_EQ(std::string(CONTROL(f.client, Id("STAT", 0)).GetText().Buf()), "Local Shell");
                      EXPECT_NE(std::string(WINDOW(f.window).GetText().Buf()).find("Local Shell"), std::string::npos);
                      f.Press("OKAY");
                  }),
              0);
    EXPECT_EQ(text, "-[11]/bin/sh -c true");

    // Switched on: the pane shows, the window grows; OK drops the "-".
    EXPECT_NE(Run(SS_TYPE_DEVICE, 11, text, 128,
                  [](FRAME const& f) {
                      int const off = WINDOW(f.window).GetClientSize().cy;
                      f.Switch(true);
                      EXPECT_TRUE(f.PaneShown());
                      EXPECT_FALSE(f.Visible(Id("STAT", 2)));
                      EXPECT_GT(WINDOW(f.window).GetClientSize().cy, off);
                      // The buttons follow the bottom.
                      RECT const ok = CONTROL(f.client, Id("OKAY", 0)).GetRect();
                      EXPECT_LE(ok.bottom, WINDOW(f.window).GetClientSize().cy);
                      f.Press("OKAY");
                  }),
              0);
    EXPECT_EQ(text, "[11]/bin/sh -c true");

    // And off again.
    EXPECT_NE(Run(SS_TYPE_DEVICE, 11, text, 128,
                  [](FRAME const& f) {
                      EXPECT_TRUE(f.PaneShown());
                      f.Switch(false);
                      EXPECT_FALSE(f.PaneShown());
                      f.Press("OKAY");
                  }),
              0);
    EXPECT_EQ(text, "-[11]/bin/sh -c true");

    // Cancel leaves the text and the target field as they were, whatever
    // was changed.
    WINDOW owner(WINDOWSTYLE_DOCUMENT, "owner", 0, 0, 300, 100);
    ENTRYFIELD target(owner.GetClientParent(), Id("EDIT", 35), 0, 0, 0, 200, 24);
    ASSERT_TRUE(target.IsValid());
    target.SetText("before");
    std::vector<char> buf(128, '\0');
    strcpy(buf.data(), "[11]ls");
    uint64_t const responder =
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            CONTROLPARENT const client = WINDOW(r.window).GetClientParent();
            FRAME const f{r.window, client, CONTROL(client, Id("IDC_", 10)).AsParent()};
            f.Type(Id("EDIT", 1), "top");
            f.Switch(false);
            f.Press("BACK");
            return true;
        });
    EXPECT_EQ(S->CommLayer.OptionsDialog(owner.GetClientParent(), 11, buf.data(), 128, Id("EDIT", 35)), 0);
    plat::RemoveModalResponder(responder);
    EXPECT_STREQ(buf.data(), "[11]ls");
    EXPECT_EQ(std::string(target.GetText().Buf()), "before");

    // OK writes the target field too.
    uint64_t const ok = plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        CONTROLPARENT const client = WINDOW(r.window).GetClientParent();
        FRAME const f{r.window, client, CONTROL(client, Id("IDC_", 10)).AsParent()};
        f.Type(Id("EDIT", 1), "top -d 1");
        f.Press("OKAY");
        return true;
    });
    EXPECT_NE(S->CommLayer.OptionsDialog(owner.GetClientParent(), 11, buf.data(), 128, Id("EDIT", 35)), 0);
    plat::RemoveModalResponder(ok);
    EXPECT_STREQ(buf.data(), "[11]top -d 1");
    EXPECT_EQ(std::string(target.GetText().Buf()), "[11]top -d 1");
}

TEST_F(OptionsDialogTest, AModuleThatCannotBeLoadedGetsTheEmptyPaneAndItsTextBack)
{
    // No bundle in the stage has device 7.
    std::string text = "-[7]line=2";
    EXPECT_NE(Run(SS_TYPE_DEVICE, 7, text, 128,
                  [](FRAME const& f) {
                      f.Switch(true);
                      EXPECT_TRUE(f.PaneShown());
                      EXPECT_FALSE(std::string(CONTROL(f.pane, Id("TEXT", 1)).GetText().Buf()).empty());
                      f.Press("OKAY");
                  }),
              0);
    EXPECT_EQ(text, "[7]line=2");
    // The named pipe has nothing to set: the empty pane, the text kept.
    text = "[4]";
    EXPECT_NE(Run(SS_TYPE_DEVICE, 4, text, 128, [](FRAME const& f) { f.Press("OKAY"); }), 0);
    EXPECT_EQ(text, "[4]");
}

TEST_F(OptionsDialogTest, LongTextsAndLongAnswersAreCutNeverTrusted)
{
    // A caller's room beyond the dialog's 1024 bytes, a text longer than
    // that: the command comes back cut to 1023 characters with the switch.
    std::string text = "-[11]" + std::string(3000, 'x');
    EXPECT_NE(Run(SS_TYPE_DEVICE, 11, text, 4096,
                  [](FRAME const& f) {
                      f.Switch(true);
                      f.Press("OKAY");
                  }),
              0);
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 5), "[11]x");
    // A room smaller than the answer: cut to the room.
    text = "[11]abcdefghijklmnop";
    EXPECT_NE(Run(SS_TYPE_DEVICE, 11, text, 10, [](FRAME const& f) { f.Press("OKAY"); }), 0);
    EXPECT_EQ(text, "[11]abcde");
}

namespace {

// A module whose answer fills the whole buffer without a terminating NUL,
// or answers nothing.
class FLOODER : public QORSUBSYSTEM {
public:
    FLOODER() : QORSUBSYSTEM(SUBSYSINITDATA{}) {}
    int SetParm(char const*) override { return 1; }
    char* QueryParm(char* buf, int) override { return buf; }
    char* QueryStdParm(char* buf) override { return buf; }
    char* QueryStatus(char* buf) override { return buf; }
    int OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG&, char* buf, int max) override
    {
        Asked = max;
        if (Silent)
            return 0;
        memset(buf, 'y', static_cast<size_t>(max));
        return 1;
    }
    int Asked = 0;
    bool Silent = false;
};

} // namespace

TEST_F(OptionsDialogTest, APaneReadsAnUnterminatedAnswerWithinItsBuffer)
{
    FLOODER module;
    struct CASE {
        int room;
        bool silent;
        size_t expected; // characters in the caller's buffer afterwards
    } const cases[] = {
        {2048, false, 1023}, // more room than the pane reads: 1023 and the NUL
        {16, false, 15},
        {1, false, 0},
        {64, true, 3}, // no answer: the buffer as it was ("old")
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.room);
        module.Silent = c.silent;
        std::vector<char> buf(static_cast<size_t>(c.room) + 8, 'z');
        strcpy(buf.data(), c.room > 3 ? "old" : "");
        {
            QORSUBSYSOPTSDIALOG pane(Parent->GetClientParent(), "DLG_WIN_SUBSYSOPTDLG", nullptr, &module, buf.data(),
                                     c.room, 0);
            ASSERT_TRUE(pane.IsValid());
        }
        EXPECT_EQ(module.Asked, QORSUBSYSOPTSDIALOG::MAXANSWER);
        EXPECT_EQ(strnlen(buf.data(), buf.size()), c.expected);
        // Nothing past the room was touched.
        EXPECT_EQ(buf[static_cast<size_t>(c.room)], 'z');
    }
}

TEST(OptionsHelp, TopicsByDeviceId)
{
    struct {
        int type, id;
        char const* topic;
    } const rows[] = {
        {SS_TYPE_DEVICE, 1, "HLP_MODEM"},       {SS_TYPE_DEVICE, 3, "HLP_TELNET"},
        {SS_TYPE_DEVICE, 4, "HLP_NAMEDPIPE"},   {SS_TYPE_DEVICE, 6, "HLP_ISDN"},
        {SS_TYPE_DEVICE, 7, "HLP_TAPI"},        {SS_TYPE_DEVICE, 9, "HLP_SSH"},
        {SS_TYPE_DEVICE, 10, "HLP_SSL"},        {SS_TYPE_DEVICE, 11, "HLP_LOCALSHELL"},
        {SS_TYPE_DEVICE, 12, "HLP_DEVICES"},    {SS_TYPE_DEVICE, 5, "HLP_DEVICES"},
        {SS_TYPE_EMULATION, 9, "DLG_WIN_OPTS_EMULATION"}, {SS_TYPE_TRANSFER, 1, "DLG_WIN_OPTS_TRANSFER"},
    };
    for (auto const& r : rows)
        EXPECT_STREQ(SUBSYS::OptionsHelpTopic(r.type, r.id), r.topic) << r.type << "/" << r.id;
}

// Each module's pane: filled from the text, changed, read back.
TEST_F(OptionsDialogTest, EachModulesPaneShowsItsValuesAndGivesBackTheChange)
{
    struct ROW {
        int type;
        int id;
        std::string in;
        std::function<void(FRAME const&)> check; // the values shown, then a change
        std::string out;
    };
    std::vector<ROW> const rows = {
        {SS_TYPE_DEVICE, 11, "[11]/usr/bin/top -d 2",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "/usr/bin/top -d 2");
             f.Type(Id("EDIT", 1), "/bin/bash --norc");
         },
         "[11]/bin/bash --norc"},
        {SS_TYPE_DEVICE, 5, "[5]echo keep",
         [](FRAME const& f) {
             EXPECT_TRUE(f.Checked(Id("CHEC", 1)));
             EXPECT_FALSE(f.Checked(Id("CHEC", 2)));
             f.Check(Id("CHEC", 1), false);
             f.Check(Id("CHEC", 2), true);
         },
         "[5]keep exec"},
        {SS_TYPE_DEVICE, 1, "[1]/dev/ttyUSB0:9600-7E2|3|300<usr.qat>",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "/dev/ttyUSB0");
             EXPECT_EQ(f.Text(Id("EDIT", 2)), "9600");
             EXPECT_EQ(f.Text(Id("EDIT", 3)), "7E2");
             EXPECT_TRUE(f.Checked(Id("CHEC", 1)));
             EXPECT_TRUE(f.Checked(Id("CHEC", 2)));
             EXPECT_FALSE(f.Checked(Id("CHEC", 3)));
             EXPECT_EQ(f.Text(Id("EDIT", 4)), "300");
             EXPECT_EQ(f.Text(Id("EDIT", 5)), "usr.qat");
             f.Type(Id("EDIT", 2), "115200");
             f.Check(Id("CHEC", 2), false);
             f.Type(Id("EDIT", 5), "");
         },
         "[1]/dev/ttyUSB0:115200-7E2|1|300"},
        {SS_TYPE_DEVICE, 12, "[12]:38400-8N1|9|250",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "/dev/ttyS0");
             EXPECT_TRUE(f.Checked(Id("CHEC", 4)));
             // A direct line has no pause and no AT file.
             EXPECT_FALSE(CONTROL(f.pane, Id("EDIT", 4)).IsVisible());
             EXPECT_FALSE(CONTROL(f.pane, Id("EDIT", 5)).IsVisible());
             f.Type(Id("EDIT", 1), "/dev/ttyACM0");
             f.Check(Id("CHEC", 3), true);
         },
         "[12]/dev/ttyACM0:38400-8N1|13|250"},
        {SS_TYPE_DEVICE, 3, "[3]2323|vt100",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "2323");
             EXPECT_EQ(f.Text(Id("EDIT", 2)), "vt100");
             f.Type(Id("EDIT", 1), "");
             f.Type(Id("EDIT", 2), "IBM-3179-2");
         },
         "[3]|IBM-3179-2"},
        {SS_TYPE_DEVICE, 8, "[8]|vt100",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "");
             EXPECT_EQ(f.Text(Id("EDIT", 2)), "vt100");
             f.Type(Id("EDIT", 1), "1513");
             f.Type(Id("EDIT", 2), "");
         },
         "[8]1513"},
        {SS_TYPE_DEVICE, 9, "[9]2222|/home/u/.ssh/test_config",
         [](FRAME const& f) {
             EXPECT_EQ(f.Text(Id("EDIT", 1)), "2222");
             EXPECT_EQ(f.Text(Id("EDIT", 2)), "/home/u/.ssh/test_config");
             f.Type(Id("EDIT", 2), "");
         },
         "[9]2222"},
        // The emulations: the C1 controls and Backspace, other options
        // kept; a Backspace as the terminal's own needs no word.
        {SS_TYPE_EMULATION, 18, "[18]{x}{c1}",
         [](FRAME const& f) {
             EXPECT_TRUE(f.Checked(Id("CHEC", 1)));
             EXPECT_TRUE(f.Checked(Id("RADI", 1)));
             EXPECT_FALSE(f.Checked(Id("RADI", 2)));
             f.Check(Id("CHEC", 1), false);
             f.Check(Id("RADI", 1), false);
             f.Check(Id("RADI", 2), true);
         },
         "[18]{x}{bs}"},
        {SS_TYPE_EMULATION, 1, "[1]",
         [](FRAME const& f) {
             // ANSI sends BS by itself.
             EXPECT_TRUE(f.Checked(Id("RADI", 2)));
             f.Check(Id("RADI", 2), false);
             f.Check(Id("RADI", 1), true);
             f.Check(Id("CHEC", 1), true);
         },
         "[1]{c1}{del}"},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.in);
        std::string text = row.in;
        EXPECT_NE(Run(row.type, row.id, text, 128,
                      [&](FRAME const& f) {
                          ASSERT_TRUE(f.PaneShown());
                          row.check(f);
                          f.Press("OKAY");
                      }),
                  0);
        EXPECT_EQ(text, row.out);
    }
}

// The user's clicks on a pane's controls change them: a radio button
// clicked turns on and its neighbour off, and the choice comes back.
TEST_F(OptionsDialogTest, ClicksOnAPanesRadioButtonsAndBoxesChooseAsTheySay)
{
    struct ROW {
        int id;
        std::string in;
        std::vector<CONTROLID> clicks;
        CONTROLID on, off;
        std::string out;
    };
    std::vector<ROW> const rows = {
        {18, "[18]", {Id("RADI", 2)}, Id("RADI", 2), Id("RADI", 1), "[18]{bs}"},
        {18, "[18]{bs}", {Id("RADI", 1), Id("CHEC", 1)}, Id("RADI", 1), Id("RADI", 2), "[18]{c1}"},
        {1, "[1]", {Id("RADI", 1)}, Id("RADI", 1), Id("RADI", 2), "[1]{del}"},
    };
    for (ROW const& row : rows) {
        SCOPED_TRACE(row.in);
        std::string text = row.in;
        EXPECT_NE(Run(SS_TYPE_EMULATION, row.id, text, 128,
                      [&](FRAME const& f) {
                          ASSERT_TRUE(f.PaneShown());
                          for (CONTROLID const& c : row.clicks)
                              f.Click(c);
                          EXPECT_TRUE(f.Checked(row.on));
                          EXPECT_FALSE(f.Checked(row.off));
                          f.Press("OKAY");
                      }),
                  0);
        EXPECT_EQ(text, row.out);
    }
}

namespace {

// The profile editor over the session's own layers.
struct LAYERHOST : SESSIONPROFILEDIALOGHOST {
    explicit LAYERHOST(SESSION& s) : Session(s) {}
    SUBSYSAPI* Layer(int type) override
    {
        if (type == SS_TYPE_DEVICE)
            return &Session.CommLayer;
        if (type == SS_TYPE_EMULATION)
            return &Session.EmuLayer;
        return &Session.TransferLayer;
    }
    SESSION& Session;
};

} // namespace

TEST_F(OptionsDialogTest, PicturesOfEachModulesPane)
{
    char const* folder = getenv("QOR_REVIEW_DIR");
    if (!folder)
        return;
    struct SHOT {
        int type;
        int id;
        char const* name;
        char const* parm;
    } const shots[] = {
        {SS_TYPE_DEVICE, 11, "localshell", "[11]/bin/bash --login"},
        {SS_TYPE_DEVICE, 5, "loopback", "[5]echo"},
        {SS_TYPE_DEVICE, 1, "modem", "[1]/dev/ttyUSB0:57600-8N1|9|250<usr.qat>"},
        {SS_TYPE_DEVICE, 12, "serialline", "[12]/dev/ttyS1:9600-7E1|3|250"},
        {SS_TYPE_DEVICE, 3, "telnet", "[3]2323|vt220"},
        {SS_TYPE_DEVICE, 8, "rlogin", "[8]513|vt220"},
        {SS_TYPE_DEVICE, 9, "ssh", "[9]2222|~/.ssh/config"},
        {SS_TYPE_DEVICE, 4, "namedpipe", "[4]"},
        {SS_TYPE_EMULATION, 18, "xterm", "[18]{c1}"},
        {SS_TYPE_EMULATION, 1, "ansi", "[1]"},
        {SS_TYPE_DEVICE, 11, "switchedoff", "-[11]"},
    };
    for (char const* lang : {"en", "de"}) {
        guifix::RESOURCELANGUAGE language(lang);
        plat::ClearResourceCache();
        // The modules learn the language when they are loaded.
        Close();
        ASSERT_TRUE(Open(5, 0));
        for (SHOT const& shot : shots) {
            std::string text = shot.parm;
            Run(shot.type, shot.id, text, 128, [&](FRAME const& f) {
                plat::ProcessPendingEvents(200);
                auto picture = plat::GrabView(plat::WindowRootView(f.window));
                if (picture)
                    picture->SavePng(std::string(folder) + "/options-" + shot.name + "-" + lang + ".png");
                f.Press("BACK");
            });
        }
        // The profile editor's device page with the local shell's pane.
        OPTSBASE::CopyText(S->Prof.data.DeviceOpts[11], 128, "[11]/bin/bash --login");
        S->Prof.data.ActiveDevice = 11;
        LAYERHOST host(*S);
        uint64_t const responder =
            plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                plat::ProcessPendingEvents(300);
                auto picture = plat::GrabView(plat::WindowRootView(r.window));
                if (picture)
                    picture->SavePng(std::string(folder) + "/profile-device-localshell-" + lang + ".png");
                CONTROL(WINDOW(r.window).GetClientParent(), Id("BACK", 0)).SimulateHit(plat::kControlPartButton);
                return true;
            });
        S->Prof.Dialog(8235, *Parent, 0, nullptr, host);
        plat::RemoveModalResponder(responder);
    }
}


TEST_F(OptionsDialogTest, TheProfilesDevicePageShowsTheModulesPaneInItsPlace)
{
    OPTSBASE::CopyText(S->Prof.data.DeviceOpts[5], 128, "[5]echo");
    S->Prof.data.ActiveDevice = 5;
    LAYERHOST host(*S);
    bool seen = false;
    uint64_t const responder =
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(100);
            // The device page: the one with the device list.
            plat::ViewRef const root = plat::WindowRootView(r.window);
            plat::ViewRef const page = plat::GetSuperview(plat::FindViewById(root, {plat::FourCC("LIST"), 1}));
            plat::ViewRef const pane = page ? plat::FindViewById(page, {plat::FourCC("IDC_"), 10}) : nullptr;
            plat::ViewRef const place = page ? plat::FindViewById(page, {plat::FourCC("RECT"), 2}) : nullptr;
            EXPECT_TRUE(pane && place);
            if (pane && place) {
                seen = true;
                CONTROL const p(pane);
                EXPECT_STREQ(CONTROL(CONTROLPARENT{page}, Id("GRPB", 2)).GetText().Buf(), "Loopback");
                EXPECT_TRUE(p.IsVisible());
                RECT const a = p.GetRect();
                RECT const b = CONTROL(place).GetRect();
                EXPECT_EQ(a.left, b.left);
                EXPECT_EQ(a.top, b.top);
                CONTROL echo(p.AsParent(), Id("CHEC", 1));
                CONTROL exec(p.AsParent(), Id("CHEC", 2));
                EXPECT_EQ(echo.GetControlValue(), 1);
                echo.SetControlValue(0);
                exec.SetControlValue(1);
            }
            CONTROL(WINDOW(r.window).GetClientParent(), Id("OKAY", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        });
    S->Prof.Dialog(8235, *Parent, 0, nullptr, host);
    plat::RemoveModalResponder(responder);
    EXPECT_TRUE(seen);
    EXPECT_STREQ(S->Prof.data.DeviceOpts[5], "[5]exec");
}

// No label of the frame or of a module's pane is cut in either language: a
// one-line title fits its frame in the controls' font (a check box's or
// radio button's beside its box), a taller one within its lines.
TEST_F(OptionsDialogTest, EveryLabelOfTheFrameAndThePanesFits)
{
    std::vector<std::string> folders = {plat::ResourcesFolder() + "/nibs"};
    // (pindrel ships the same layouts as corvane.)
    for (char const* module : {"tennick", "corvane", "halbrin", "sarvoth", "vostrin", "welkam"})
        folders.push_back(Stage.PlugIns() + "/" + module + "/nibs");
    plat::NibModel const model = plat::LoadNibFolders(folders);
    EXPECT_TRUE(model.errors.empty()) << model.errors.front();
    int measured = 0;
    for (char const* lang : {"en", "de"}) {
        guifix::RESOURCELANGUAGE language(lang);
        plat::ClearResourceCache();
        for (auto const& entry : model.windows) {
            // Named, not bound: the lambda below uses the name (clang 14
            // cannot capture a structured binding).
            std::string const& name = entry.first;
            auto const& window = entry.second;
            bool const ours = name.rfind("DLG_WIN_SUBSYS", 0) == 0 || name.find("_ENGLISH") != std::string::npos ||
                              name.find("_GERMAN") != std::string::npos;
            if (!ours || name.rfind("DLG_SCP_", 0) == 0)
                continue;
            std::function<void(std::vector<plat::NibControl> const&)> walk =
                [&](std::vector<plat::NibControl> const& controls) {
                    for (plat::NibControl const& c : controls) {
                        walk(c.children);
                        bool const box = c.kind == plat::FourCC("cbox") || c.kind == plat::FourCC("rdio");
                        if ((c.kind != plat::FourCC("stxt") && !box) || c.title.empty())
                            continue;
                        std::string const id = plat::NibTextValue(c.title);
                        std::string const text =
                            id.empty() ? c.title : plat::StringFromResource(id, "Layouts").value_or(id);
                        int const width =
                            plat::GetThemeTextDimensions(plat::Text::FromUtf8(text), plat::kThemeSystemFont).width;
                        int const lines = std::max(1, (c.frame.bottom - c.frame.top) / 18);
                        ++measured;
                        EXPECT_LE(width + (box ? 24 : 0), (c.frame.right - c.frame.left) * lines * 9 / 10 +
                                                              (lines == 1 ? (c.frame.right - c.frame.left) / 10 : 0))
                            << lang << " " << name << " " << text;
                    }
                };
            walk(window.controls);
        }
    }
    EXPECT_GT(measured, 40);
}
