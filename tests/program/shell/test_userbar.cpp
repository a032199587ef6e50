// The user button bar: its geometry as tables, the rebuild on a changed
// definition, the tooltips of connect commands, and in a main window the
// buttons of the profile running their commands in the local shell, from
// the bar and from the overflow menu.
#include "program/shell/userbar.h"

#include "program/shell/status.h"
#include "program/shell/tabs.h"

#include "program/session/session.h"
#include "program/settings/sessionprofile.h"
#include "tests/program/shell/appfixture.h"

#include "platform/events/modal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using namespace apptest;

namespace {

void SetButton(SESSIONPROFILEDATA& p, int slot, wchar_t const* label, wchar_t const* command, char const* icon = "")
{
    wcsncpy(p.UserDesc[slot], label, 31);
    wcsncpy(p.UserValue[slot], command, 195);
    strncpy(p.UserIcon[slot], icon, 4);
}

} // namespace

TEST(UserbarGeometry, ButtonWidths)
{
    struct ROW {
        int Label, Sample, Bar, Fixed, Want;
    } const rows[] = {
        // By label: ((32 / 8 + 32) / 4) x 3.4 = 30.6, taken as 30, + label + 9.
        {40, 32, 600, 0, 30 + 40 + 9},
        {1, 32, 600, 0, 30 + 1 + 9},
        {0, 32, 600, 0, 30 + 1 + 9}, // an empty label counts as 1
        {40, 30, 600, 0, 27 + 40 + 9}, // (30 / 8 + 30) / 4 = 8 (integer), 27.2
        // A fixed count shares the bar.
        {40, 32, 400, 3, (400 - 7 - 24) / 3},
        {999, 32, 400, 1, 400 - 7 - 8},
        // Too narrow for the count: one pixel, not a negative width.
        {40, 32, 20, 5, 1},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(testing::Message() << "label " << r.Label << " bar " << r.Bar << " fixed " << r.Fixed);
        EXPECT_EQ(USERBAR::ButtonWidth(r.Label, r.Sample, r.Bar, r.Fixed), r.Want);
    }
}

TEST(UserbarGeometry, RowsAndPlacesWithAndWithoutWrap)
{
    int const fh = 14;
    struct ROW {
        std::vector<int> Widths;
        int Bar;
        bool Wrap;
        int Rows;
        std::vector<USERBAR::PLACE> Want;
    } const rows[] = {
        // Room 242 with wrap: the third button starts the second row.
        {{100, 100, 100}, 250, true, 1, {{7, 4, true}, {115, 4, true}, {7, 4 + fh + 8, true}}},
        // Room 226 without: the third does not fit and is hidden.
        {{100, 100, 100}, 250, false, 1, {{7, 4, true}, {115, 4, true}, {223, 4, false}}},
        // Everything fits on one row.
        {{50, 50}, 600, true, 0, {{7, 4, true}, {65, 4, true}}},
        // A button wider than the room starts a row of its own, even the
        // first (its row above stays empty), and pushes the next one on.
        {{300, 40}, 200, true, 2, {{7, 4 + fh + 8, true}, {7, 4 + 2 * (fh + 8), true}}},
        {{}, 200, true, 0, {}},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(testing::Message() << "bar " << r.Bar << " wrap " << r.Wrap << " buttons " << r.Widths.size());
        EXPECT_EQ(USERBAR::WrapRows(r.Widths, r.Bar), r.Rows);
        std::vector<USERBAR::PLACE> const got = USERBAR::Places(r.Widths, r.Bar, r.Wrap, fh);
        ASSERT_EQ(got.size(), r.Want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].X, r.Want[i].X) << i;
            EXPECT_EQ(got[i].Y, r.Want[i].Y) << i;
            EXPECT_EQ(got[i].Visible, r.Want[i].Visible) << i;
        }
    }
}

TEST(UserbarGeometry, DefinitionChangesAreSeenByTheCrc)
{
    auto base = std::make_unique<SESSIONPROFILEDATA>();
    SetButton(*base, 0, L"One", L"echo 1^M", "1");
    SetButton(*base, 1, L"Two", L"echo 2^M", "2");
    uint32_t const crc = USERBAR::DefinitionsCrc(*base);
    EXPECT_EQ(USERBAR::DefinitionsCrc(*base), crc) << "the same definitions, the same CRC";

    struct ROW {
        char const* What;
        void (*Change)(SESSIONPROFILEDATA&);
    } const rows[] = {
        {"order", [](SESSIONPROFILEDATA& p) {
             SetButton(p, 0, L"Two", L"echo 2^M", "2");
             SetButton(p, 1, L"One", L"echo 1^M", "1");
         }},
        {"label", [](SESSIONPROFILEDATA& p) { p.UserDesc[1][0] = L't'; }},
        {"command", [](SESSIONPROFILEDATA& p) { p.UserValue[0][5] = L'9'; }},
        {"icon", [](SESSIONPROFILEDATA& p) { p.UserIcon[0][0] = '3'; }},
        {"last slot", [](SESSIONPROFILEDATA& p) { p.UserValue[49][0] = L'x'; }},
        // The same characters in a row, split elsewhere between the fields.
        {"label's end moved to the command", [](SESSIONPROFILEDATA& p) { SetButton(p, 1, L"Tw", L"oecho 2^M", "2"); }},
        {"icon's end moved to the label", [](SESSIONPROFILEDATA& p) { SetButton(p, 1, L"2Two", L"echo 2^M", ""); }},
        {"command's end moved to the next label", [](SESSIONPROFILEDATA& p) {
             SetButton(p, 0, L"One", L"echo 1^", "1");
             SetButton(p, 1, L"MTwo", L"echo 2^M", "2");
         }},
    };
    for (ROW const& r : rows) {
        auto p = std::make_unique<SESSIONPROFILEDATA>(*base);
        r.Change(*p);
        EXPECT_NE(USERBAR::DefinitionsCrc(*p), crc) << r.What;
    }
    // What lies behind a text's end is never shown.
    auto stale = std::make_unique<SESSIONPROFILEDATA>(*base);
    stale->UserDesc[0][20] = L'x';
    stale->UserValue[1][100] = L'y';
    stale->UserIcon[2][3] = '7';
    EXPECT_EQ(USERBAR::DefinitionsCrc(*stale), crc) << "characters behind the texts' ends";
}

TEST(UserbarGeometry, ConnectTooltipsHideTheAddress)
{
    struct ROW {
        wchar_t const* Command;
        wchar_t const* Want;
    } const rows[] = {
        {L"^connect=ssh:joe@secret.example", L"^connect=***"},
        {L"^CONNECT=joe:pw@host", L"^connect=***"},
        {L"^connect=telnet:host", L"^connect=telnet:host"},
        {L"mail joe@example^M", L"mail joe@example^M"},
        {L"", L""},
    };
    for (ROW const& r : rows)
        EXPECT_EQ(USERBAR::TooltipText(r.Command), r.Want);
}

class UserbarTest : public AppTest {};

TEST_F(UserbarTest, ProfileButtonsRunTheirCommandsFromTheBarAndTheOverflowMenu)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    USERBAR* bar = app->Userbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(app->CommandUnavailable(8292), nullptr) << "the toggle of the bar is available";
    SESSION* s = app->GetCurrentSession();
    SESSIONPROFILEDATA& p = s->Prof.data;
    SetButton(p, 0, L"Answer", L"echo ub$((6*7))^M", "2");
    SetButton(p, 1, L"", L"echo blank$((1+1))^M");
    for (int i = 2; i < 12; ++i)
        SetButton(p, i, (L"Button number " + std::to_wstring(i)).c_str(),
                  (L"echo hid$((" + std::to_wstring(i) + L"*100))^M").c_str());
    p.UserButtonWrap = 0;
    p.UserButtonFixedPerRow = 0;
    p.ShowUserbar = 1;
    app->TrackChanges(static_cast<signed char>(1), 0, 0);
    ASSERT_TRUE(Pump([&] { return bar->IsVisible() && bar->Button(0) != nullptr; }, 5000));
    EXPECT_NE(bar->Button(1), nullptr) << "a command without a label still gets a button";
    EXPECT_EQ(bar->Button(12), nullptr);
    EXPECT_EQ(bar->GetSize().cy, bar->FontHeight() + 15);

    // A click runs the command in the shell.
    ASSERT_TRUE(Pump([&] { return Shows(*s, "$"); }, 10000));
    bar->OnPushbutton(CONTROLID{0, 0});
    EXPECT_TRUE(Pump([&] { return Shows(*s, "ub42"); }, 10000));
    bar->OnPushbutton(CONTROLID{1, 0});
    EXPECT_TRUE(Pump([&] { return Shows(*s, "blank2"); }, 10000));

    // Narrow, without wrap: the last buttons hide and the overflow menu
    // offers them.
    RECT const r = bar->GetRect();
    bar->Move(r.left, r.top, 400, r.bottom - r.top);
    std::vector<int> const hidden = bar->HiddenSlots();
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(hidden.back(), 11);
    EXPECT_TRUE(bar->SomeHidden());
    std::vector<std::string> offered;
    uint64_t const id = plat::AddModalResponder(
        plat::kModalPopupMenu,
        [&](plat::ModalRequest const& q, plat::ModalAnswer& a) {
            offered = q.choices;
            a.value = static_cast<uint32_t>(USERBAR::MENUID_HIDDEN + 11);
            return true;
        },
        1);
    EXPECT_EQ(bar->OverflowMenu(), 11);
    plat::RemoveModalResponder(id);
    EXPECT_TRUE(Pump([&] { return Shows(*s, "hid1100"); }, 10000));
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Button number 11"), 1);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Answer"), 0) << "only hidden buttons are listed";

    // With wrap the bar grows by rows instead and hides nothing.
    p.UserButtonWrap = 1;
    int delta = 0;
    EXPECT_EQ(bar->ShowUserbar(p, &delta), 1);
    EXPECT_GT(delta, 0);
    bar->ArrangeButtons(p, 400);
    EXPECT_TRUE(bar->HiddenSlots().empty());
    EXPECT_GT(bar->QuerySizeY(p, 400), bar->FontHeight() + 15);

    // Hiding takes the bar's whole height away and its buttons.
    p.ShowUserbar = 0;
    int const before = bar->QuerySizeY(p, 400);
    EXPECT_EQ(before, 0);
    delta = 0;
    int const height = bar->GetSize().cy;
    EXPECT_EQ(bar->ShowUserbar(p, &delta), 1);
    EXPECT_EQ(delta, -height);
    EXPECT_EQ(bar->Button(0), nullptr);
    Close(app);
}

// The bar draws a light line along its top, but not under the tab bar,
// whose own edge is the line there: it follows the tab bar as tabs come
// and go.
TEST_F(UserbarTest, TheTopLineGivesWayToTheTabBar)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    USERBAR* bar = app->Userbar();
    ASSERT_NE(bar, nullptr);
    app->Settings().data.ShowTabsAlways = 0;
    app->GetCurrentSession()->Prof.data.ShowUserbar = 1;
    app->TrackChanges(static_cast<signed char>(1), 0, 0);
    auto laidOut = [&](bool tabs) {
        return Pump([&] { return (app->Tabsbar()->QuerySizeY() > 0) == tabs && bar->UpperBorderShown() != tabs; },
                    5000);
    };
    EXPECT_TRUE(laidOut(false)) << "one tab: no tab bar, the line shows";
    app->ProcessEvent(8421, 0, nullptr);
    ASSERT_EQ(app->GetNumSessions(), 2);
    app->GetCurrentSession()->Prof.data.ShowUserbar = 1;
    app->TrackChanges(static_cast<signed char>(1), 0, 0);
    EXPECT_TRUE(laidOut(true)) << "two tabs: under the tab bar, no line";
    app->CloseSession(1);
    app->TrackChanges(static_cast<signed char>(1), 0, 0);
    EXPECT_TRUE(laidOut(false)) << "back to one tab";
    Close(app);
}

// The standard profile's "Send 'exit'" ends a shell: a 3270 or 5250
// session shows no such button (the host would get "exit" typed into its
// form), a line-mode session does, and a button of the user's own stays
// whatever the emulation. Switching the emulation rebuilds the bar.
TEST_F(UserbarTest, TheShellsExitButtonIsNotOfferedToBlockModeSessions)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    USERBAR* bar = app->Userbar();
    ASSERT_NE(bar, nullptr);
    SESSIONPROFILEDATA p = app->GetCurrentSession()->Prof.data;
    ASSERT_TRUE(SESSIONPROFILE::IsExitButton(p, 0)) << "the defaults bring it";
    p.ShowUserbar = 1;
    struct CASE {
        int Emulation;
        wchar_t const* Label; // slot 0's label
        bool Shown;
    } const cases[] = {
        {3, SESSIONPROFILE::kExitLabel, true},  {11, SESSIONPROFILE::kExitLabel, false},
        {18, SESSIONPROFILE::kExitLabel, true}, {17, SESSIONPROFILE::kExitLabel, false},
        {17, L"Leave", true},                   {3, SESSIONPROFILE::kExitLabel, true},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Emulation);
        p.ActiveEmulation = c.Emulation;
        SetButton(p, 0, c.Label, SESSIONPROFILE::kExitCommand);
        bar->ShowUserbar(p, nullptr);
        ASSERT_TRUE(bar->IsVisible());
        EXPECT_EQ(bar->Button(0) != nullptr, c.Shown);
        EXPECT_EQ(bar->QuerySizeY(p, 400), bar->FontHeight() + 15) << "the bar itself stays";
    }
    Close(app);
}

// The status line paints with the user bar's gradient, tinted by the same
// overlay as the bar.
TEST_F(UserbarTest, StatusLineSharesTheBarsGradient)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    USERBAR* bar = app->Userbar();
    STATUSLINE* status = app->Statusline();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(status, nullptr);
    for (COLORREF tint : {0x0000FFu, 0x00FF00u}) {
        bar->SetColorOverlay(tint, 50);
        status->SetColorOverlay(tint, 50);
        COLORREF top = 0, bottom = 0, plainTop = 0, plainBottom = 0, statusTop = 1, statusBottom = 1;
        bar->GetGradientColors(&top, &bottom, &plainTop, &plainBottom);
        status->GetBackgroundColors(&statusTop, &statusBottom);
        EXPECT_EQ(statusTop, top) << std::hex << tint;
        EXPECT_EQ(statusBottom, bottom) << std::hex << tint;
        EXPECT_NE(top, bottom) << "a gradient, not one colour";
        EXPECT_NE(top, plainTop) << "the tint applied";
    }
    Close(app);
}
