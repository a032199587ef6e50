// The module's options pane in the host's options dialog, offscreen: the
// lists and boxes filled from the option string, read back after changes,
// the device name "*" shown empty and an empty one written "*", the
// terminal type locked while the device is online.
#include "program/session/emulation.h"
#include "tests/program/session/sessionfixture.h"

#include "platform/events/modal.h"
#include "platform/events/queue.h"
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

// Evaluated when this file's statics are initialized, so UsePlatform() has run before any test
// here opens a window; the bool itself is never read.
[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

// The parameter accepts only a literal of exactly four characters (four plus the terminating
// null), such as "DROP" or "OKAY".
CONTROLID Id(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// client is the dialog's client area, where the OKAY and BACK buttons are looked up; pane is the
// options pane inside it, holding the drops, edits and checks that the other accessors reach by
// id.
struct PANE {
    CONTROLPARENT client;
    CONTROLPARENT pane;
    std::string Text(CONTROLID id) const { return CONTROL(pane, id).GetText().Buf(); }
    void Type(CONTROLID id, char const* text) const { CONTROL(pane, id).SetControlText(text); }
    bool Checked(CONTROLID id) const { return CONTROL(pane, id).GetControlValue() != 0; }
    void Check(CONTROLID id, bool on) const { CONTROL(pane, id).SetControlValue(on ? 1 : 0); }
    int Chosen(int drop) const { return POPUPBOX(pane, Id("DROP", drop)).GetSelectedItem(0); }
    std::string Item(int drop, int n) const { return POPUPBOX(pane, Id("DROP", drop)).GetItemText(n).Buf(); }
    int Items(int drop) const { return POPUPBOX(pane, Id("DROP", drop)).GetItemCount(); }
    void Choose(int drop, int n) const { POPUPBOX(pane, Id("DROP", drop)).SelectItem(n, 1); }
    bool Enabled(CONTROLID id) const { return CONTROL(pane, id).IsEnabled(); }
    void Press(char const (&kind)[5]) const { PUSHBUTTON(client, Id(kind, 0)).SimulateHit(plat::kControlPartButton); }
};

class PeltraPaneTest : public SessionTest {
protected:
    void SetUp() override
    {
        // The module library is staged before the base SetUp runs; the test stops here unless
        // Open(5, 0) succeeds.
        Stage.Add(QOR_PELTRA_SO, "peltra.so");
        SessionTest::SetUp();
        ASSERT_TRUE(Open(5, 0));
    }
    void TearDown() override
    {
        // Responders go before the base teardown, so one left by a failed test cannot answer a
        // later dialog.
        plat::ClearModalResponders();
        SessionTest::TearDown();
    }
    // The options dialog of emulation 17 on text; act works on the pane
    // and closes the dialog.
    std::string Run(std::string const& text, std::function<void(PANE const&)> const& act)
    {
        // The dialog reads and writes the option string in this fixed buffer; text is cut to 255
        // characters so a null always ends it, and the result is read back up to that null.
        std::vector<char> buf(256, '\0');
        memcpy(buf.data(), text.data(), std::min(text.size(), buf.size() - 1));
        bool seen = false;
        uint64_t const responder =
            plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
                plat::ProcessPendingEvents(50);
                CONTROLPARENT const client = WINDOW(r.window).GetClientParent();
                PANE const p{client, CONTROL(client, Id("IDC_", 10)).AsParent()};
                seen = true;
                act(p);
                return true;
            });
        S->EmuLayer.OptionsDialog(Parent->GetClientParent(), 17, buf.data(), static_cast<int>(buf.size()), {});
        plat::RemoveModalResponder(responder);
        // False means the dialog never reached the responder, so act never ran.
        EXPECT_TRUE(seen);
        return buf.data();
    }
};

} // namespace

TEST_F(PeltraPaneTest, FilledFromTheStringAndReadBack)
{
    int const online = S->CommLayer.QueryOnline();
    std::string const out = Run("[17]5|273|DSP01|4|1|0|1|", [&](PANE const& p) {
        EXPECT_EQ(p.Items(1), 8);
        EXPECT_EQ(p.Item(1, 5), "3477-FC (132x27/color)");
        EXPECT_EQ(p.Chosen(1), 5);
        EXPECT_EQ(p.Items(2), 14);
        EXPECT_EQ(p.Item(2, 0), "037 (Standard U.S.)");
        EXPECT_EQ(p.Item(2, 4), "278 (Finland/Sweden)");
        EXPECT_EQ(p.Chosen(2), 2);
        EXPECT_EQ(p.Item(3, 4), "IBM5250 style on black");
        EXPECT_EQ(p.Chosen(3), 4);
        EXPECT_EQ(p.Text(Id("EDIT", 1)), "DSP01");
        EXPECT_TRUE(p.Checked(Id("CHEC", 1)));
        EXPECT_FALSE(p.Checked(Id("CHEC", 2)));
        EXPECT_TRUE(p.Checked(Id("CHEC", 3)));
        EXPECT_FALSE(p.Checked(Id("CHEC", 4))) << "no programs from the host unless the string says so";
        // Online state is read before the dialog opens and checked here, so the lock on drop 1 is
        // only asserted for an online device.
        ASSERT_EQ(online, 1);
        EXPECT_FALSE(p.Enabled(Id("DROP", 1))) << "the terminal type is locked while the device is online";
        p.Choose(1, 7);
        p.Choose(2, 9);
        p.Choose(3, 1);
        p.Type(Id("EDIT", 1), "QPAD|9");
        p.Check(Id("CHEC", 2), true);
        p.Check(Id("CHEC", 4), true);
        p.Press("OKAY");
    });
    // Traced: term 5 becomes drop item 7, page 273 becomes 500 via item 9, the '|' typed in the
    // name is dropped (QPAD9), colour 4 becomes 1, the check fields 1|0|1 become 1|1|1, and check
    // 4 adds a final 1.
    EXPECT_EQ(out, "[17]7|500|QPAD9|1|1|1|1|1|");
}

TEST_F(PeltraPaneTest, NoDeviceNameIsAStarAndAnUnknownPageTheFirst)
{
    std::string const out = Run("[17]0|999|*|0|0|", [](PANE const& p) {
        EXPECT_EQ(p.Text(Id("EDIT", 1)), "");
        EXPECT_EQ(p.Chosen(2), 0);
        EXPECT_TRUE(p.Checked(Id("CHEC", 2))) << "Return sends Enter when the string says nothing";
        EXPECT_FALSE(p.Checked(Id("CHEC", 3)));
        p.Press("OKAY");
    });
    // Page 999 matches no item, so item 0 writes 37; the empty name writes "*"; the absent check
    // fields come back as 1|0|0.
    EXPECT_EQ(out, "[17]0|37|*|0|0|1|0|0|");
    // A name longer than the field's ten characters is shown cut.
    Run("[17]0|37|ABCDEFGHIJKLMN|0|0|", [](PANE const& p) {
        EXPECT_EQ(p.Text(Id("EDIT", 1)), "ABCDEFGHIJ");
        // The dialog closes by BACK here; its string is not checked.
        p.Press("BACK");
    });
}
