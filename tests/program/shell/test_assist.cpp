// The action assistant: action texts to kind, argument and stored text as a
// table; the dialog in a main window (what it shows for a kind, what it
// stores, a cancel that stores nothing, the browse button's menu), and the
// key map editor's button that runs it on a key's text.
#include "program/shell/assist.h"

#include "program/screen/keymapdialog.h"
#include "program/session/session.h"
#include "program/shell/helper.h"
#include "tests/program/shell/appfixture.h"

#include "velmot/gui/datadialogs.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winlists.h"

#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/views.h"
#include "platform/events/windows.h"
#include "platform/services/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>

using namespace apptest;

namespace {

constexpr uint32_t kEdit = plat::FourCC("EDIT");
constexpr uint32_t kRadio = plat::FourCC("RADI");
constexpr CONTROLID kArgument{kEdit, 6};
constexpr CONTROLID kBrowse{plat::FourCC("PUSH"), 12};
constexpr CONTROLID kOk{plat::FourCC("OKAY"), 0};

std::string Narrow(WSTRING const& text)
{
    return STRING(text, UNICODE_CPUTF8).Buf();
}

// Answers the next assistant that opens: `work` looks at it and changes it,
// then it ends with `button`.
struct ASSISTANT {
    ASSISTANT(std::function<void(ASSISTBUTTONDIALOG&)> work, CONTROLID button)
    {
        Id = plat::AddModalResponder(
            plat::kModalWindow,
            [this, work, button](plat::ModalRequest const& r, plat::ModalAnswer&) {
                auto* d = dynamic_cast<ASSISTBUTTONDIALOG*>(DARWINDOW::GetThisFromWindowRef(r.window));
                if (!d)
                    return false;
                ++Seen;
                work(*d);
                d->OnPushbutton(button);
                return true;
            },
            1);
    }
    ~ASSISTANT() { plat::RemoveModalResponder(Id); }
    ASSISTANT(ASSISTANT const&) = delete;
    ASSISTANT& operator=(ASSISTANT const&) = delete;
    uint64_t Id = 0;
    int Seen = 0;
};

// Clicks a kind's radio button as the user does.
void ChooseKind(ASSISTBUTTONDIALOG& d, int kind)
{
    for (int k = 0; k < ASSISTBUTTONDIALOG::NUMKINDS; ++k)
        CONTROL(d.GetControlParent(), CONTROLID{kRadio, k + 1}).SetControlValue(k == kind ? 1 : 0);
    CONTROL const radio(d.GetControlParent(), CONTROLID{kRadio, kind + 1});
    d.OnControlEvent(257, radio, nullptr);
}

bool Visible(ASSISTBUTTONDIALOG& d, CONTROLID id)
{
    return CONTROL(d.GetControlParent(), id).IsVisible();
}

} // namespace

TEST(AssistTexts, KindArgumentAndStoredText)
{
    struct ROW {
        wchar_t const* Action; // as the button holds it
        int Kind;              // the kind it opens with
        wchar_t const* Typed;  // the argument then in the field
        int Size;              // the action buffer
        wchar_t const* Stored; // what OK stores
    } const rows[] = {
        // The prefixes match in any case; the stored prefix is the table's.
        {L"^connect=ssh://anna@host", 2, L"ssh://anna@host", 512, L"^CONNECT=ssh://anna@host"},
        {L"^Run=login.qrx", 1, L"login.qrx", 512, L"^RUN=login.qrx"},
        {L"^CALL=Work", 3, L"Work", 512, L"^CALL=Work"},
        {L"^SHELL=ls -l", 4, L"ls -l", 512, L"^SHELL=ls -l"},
        {L"^EXEC=/usr/bin/xclock", 5, L"/usr/bin/xclock", 512, L"^EXEC=/usr/bin/xclock"},
        {L"^KEY=F5", 6, L"F5", 512, L"^KEY=F5"},
        {L"^MENU=New Tab", 7, L"New Tab", 512, L"^MENU=New Tab"},
        // Single quotes go for a script, stay for a shell command, and stay
        // around fewer than three characters.
        {L"^RUN='my login.qrx'", 1, L"'my login.qrx'", 512, L"^RUN=my login.qrx"},
        {L"^SHELL='echo hi'", 4, L"'echo hi'", 512, L"^SHELL='echo hi'"},
        {L"^KEY=''", 6, L"''", 512, L"^KEY=''"},
        {L"^KEY='x'", 6, L"'x'", 512, L"^KEY=x"},
        // No known prefix: text to type, stored as it stands.
        {L"^FKEY=3", 0, L"^FKEY=3", 512, L"^FKEY=3"},
        {L"ls^M", 0, L"ls^M", 512, L"ls^M"},
        {L"^RUN", 0, L"^RUN", 512, L"^RUN"},
        {L"", 0, L"", 512, L""},
        // The whole text fits the buffer with its terminator.
        {L"^RUN=abcdefgh", 1, L"abcdefgh", 10, L"^RUN=abcd"},
    };
    for (ROW const& r : rows) {
        std::wstring const action = r.Action;
        SCOPED_TRACE(testing::Message() << Narrow(WSTRING(r.Action)));
        int const kind = ASSISTBUTTONDIALOG::KindOf(r.Action);
        EXPECT_EQ(kind, r.Kind);
        EXPECT_EQ(action.substr(wcslen(ASSISTBUTTONDIALOG::Prefix(kind))), std::wstring(r.Typed));
        EXPECT_EQ(ASSISTBUTTONDIALOG::Compose(kind, r.Typed, r.Size), std::wstring(r.Stored));
    }
}

TEST_F(AppTest, AssistantShowsTheKindAndStoresWhatWasChosen)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);

    // A button's action opens as its kind; the kind chosen changes the
    // browse button and the caption; OK stores prefix, argument, label and
    // icon.
    wchar_t action[64] = L"^shell=ls";
    wchar_t name[] = L"Button 3";
    wchar_t label[16] = L"List";
    char icon[8] = "2";
    struct SEEN {
        int Kind = -1;
        std::string Argument, Name, Label, CaptionShell, CaptionScript;
        bool BrowseShell = true, BrowseScript = false, NameShown = false;
        int Icons = 0, IconChosen = -1;
    } seen;
    {
        ASSISTANT answer(
            [&](ASSISTBUTTONDIALOG& d) {
                seen.Kind = d.GetActionType();
                seen.Argument = Narrow(d.GetControlTextWide(kArgument));
                seen.Name = Narrow(d.GetControlTextWide(CONTROLID{kEdit, 4}));
                seen.Label = Narrow(d.GetControlTextWide(CONTROLID{kEdit, 5}));
                seen.NameShown = Visible(d, CONTROLID{kEdit, 4}) && Visible(d, CONTROLID{kEdit, 5});
                seen.BrowseShell = Visible(d, kBrowse);
                seen.CaptionShell = Narrow(d.GetControlTextWide(CONTROLID{kEdit, 8}));
                POPUPBOX icons(d.GetControlParent(), CONTROLID{plat::FourCC("DROP"), 16});
                seen.Icons = icons.GetItemCount();
                seen.IconChosen = icons.GetSelectedItem(0);
                ChooseKind(d, 1);
                seen.BrowseScript = Visible(d, kBrowse);
                seen.CaptionScript = Narrow(d.GetControlTextWide(CONTROLID{kEdit, 8}));
                d.SetControlTextWide(kArgument, L"'my login.qrx'");
                d.SetControlTextWide(CONTROLID{kEdit, 5}, L"A label longer than fifteen");
                icons.SelectItem(11, 1);
                // With QOR_REVIEW_DIR, a picture of the dialog.
                if (char const* review = std::getenv("QOR_REVIEW_DIR"); review && *review) {
                    auto picture = plat::GrabView(plat::WindowRootView(d.GetWindow()));
                    ASSERT_NE(picture, nullptr);
                    EXPECT_TRUE(picture->SavePng(std::string(review) + "/assistant-" + plat::ResourceLanguage() + ".png"));
                }
            },
            kOk);
        EXPECT_NE(app->AssistDialog(*app, action, 64, name, label, 16, icon), 0);
        EXPECT_EQ(answer.Seen, 1);
    }
    EXPECT_EQ(seen.Kind, 4);
    EXPECT_EQ(seen.Argument, "ls");
    EXPECT_EQ(seen.Name, "Button 3");
    EXPECT_EQ(seen.Label, "List");
    EXPECT_TRUE(seen.NameShown);
    EXPECT_FALSE(seen.BrowseShell) << "no browsing for a shell command";
    EXPECT_TRUE(seen.BrowseScript);
    EXPECT_EQ(seen.CaptionShell, "Shell command:");
    EXPECT_EQ(seen.CaptionScript, "Script file:");
    EXPECT_EQ(seen.Icons, ASSISTBUTTONDIALOG::NUMICONS);
    EXPECT_EQ(seen.IconChosen, 2);
    EXPECT_STREQ(action, L"^RUN=my login.qrx");
    // The label buffer keeps its terminator.
    EXPECT_STREQ(label, L"A label longer ");
    EXPECT_STREQ(icon, "11");

    // Cancel stores nothing; without name, label and icon their fields
    // and the icon list are hidden.
    wchar_t keep[32] = L"^KEY=F5";
    bool hidden = false;
    {
        ASSISTANT answer(
            [&](ASSISTBUTTONDIALOG& d) {
                hidden = !Visible(d, CONTROLID{kEdit, 4}) && !Visible(d, CONTROLID{kEdit, 5}) &&
                         !Visible(d, CONTROLID{plat::FourCC("DROP"), 16});
                ChooseKind(d, 0);
                d.SetControlTextWide(kArgument, L"changed");
            },
            CONTROLID{plat::FourCC("BACK"), 0});
        EXPECT_EQ(app->AssistDialog(*app, keep, 32, nullptr, nullptr, 0, nullptr), 0);
    }
    EXPECT_TRUE(hidden);
    EXPECT_STREQ(keep, L"^KEY=F5");
    Close(app);
}

TEST_F(AppTest, AssistantBrowsesTheMenusAndRunsFromTheKeyMapEditor)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);

    // The menu kind's browse button offers the menu bar without its first
    // menu and takes the chosen command's text without "&", shortcut and
    // trailing dots.
    std::vector<std::string> offered;
    uint64_t const menu = plat::AddModalResponder(
        plat::kModalPopupMenu,
        [&](plat::ModalRequest const& q, plat::ModalAnswer& a) {
            offered = q.choices;
            a.value = 8125;
            return true;
        },
        1);
    wchar_t action[64] = L"^MENU=";
    {
        ASSISTANT answer([&](ASSISTBUTTONDIALOG& d) { d.OnPushbutton(kBrowse); }, kOk);
        EXPECT_NE(app->AssistDialog(*app, action, 64, nullptr, nullptr, 0, nullptr), 0);
    }
    plat::RemoveModalResponder(menu);
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "File"), 0) << "the first menu is left out";
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Edit"), 1);
    EXPECT_STREQ(action, L"^MENU=Run Script");

    // The key map editor's key dialog: its assistant button works on the
    // key's text, and OK there keeps what the assistant made.
    SESSION* s = app->GetCurrentSession();
    ASSERT_NE(s, nullptr);
    std::string keyText;
    bool assistEnabled = false;
    uint64_t const key = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            auto* d = dynamic_cast<DATADIALOGBOX*>(DARWINDOW::GetThisFromWindowRef(r.window));
            if (!d || dynamic_cast<ASSISTBUTTONDIALOG*>(d))
                return false;
            CONTROLID const assist{plat::FourCC("PUSH"), 5};
            assistEnabled = CONTROL(d->GetControlParent(), assist).IsEnabled();
            d->SetControlTextWide(CONTROLID{kEdit, 1}, L"^exec=xclock");
            d->OnPushbutton(assist);
            keyText = Narrow(d->GetControlTextWide(CONTROLID{kEdit, 1}));
            d->OnPushbutton(kOk);
            return true;
        },
        1);
    int assistKind = -1;
    {
        ASSISTANT answer(
            [&](ASSISTBUTTONDIALOG& d) {
                assistKind = d.GetActionType();
                ChooseKind(d, 6);
                d.SetControlTextWide(kArgument, L"'F7'");
            },
            kOk);
        KEYMAPDIALOG editor(app->GetWindow(), s->Keymap);
        ASSERT_TRUE(editor.IsValid());
        editor.MapKey(0x3F);
    }
    plat::RemoveModalResponder(key);
    EXPECT_TRUE(assistEnabled);
    EXPECT_EQ(assistKind, 5);
    EXPECT_EQ(keyText, "^KEY=F7");
    bool stored = false;
    for (KEYMAPPER::KEYDEF const& e : s->Keymap.Table)
        stored = stored || wcscmp(e.Remap, L"^KEY=F7") == 0;
    EXPECT_TRUE(stored);
    Close(app);
}

// The profile editor's user-bar page makes a new button through the
// assistant: its label, action and icon reach the profile on OK.
TEST_F(AppTest, TheUserBarPageMakesAButtonThroughTheAssistant)
{
    TESTAPP* app = Open();
    ASSERT_NE(app, nullptr);
    SESSION& s = *app->GetCurrentSession();
    int const before = [&] {
        int n = 0;
        while (n < 50 && s.Prof.data.UserDesc[n][0])
            ++n;
        return n;
    }();
    ASSERT_LT(before, 50);
    ASSISTANT answer(
        [&](ASSISTBUTTONDIALOG& d) {
            ChooseKind(d, 4);
            d.SetControlTextWide(kArgument, L"ls");
            d.SetControlTextWide(CONTROLID{kEdit, 5}, L"Listing");
            EXPECT_TRUE(Visible(d, CONTROLID{kEdit, 5})) << "the label can be set";
            POPUPBOX(d.GetControlParent(), CONTROLID{plat::FourCC("DROP"), 16}).SelectItem(3, 1);
        },
        kOk);
    bool pressed = false;
    uint64_t const profile = plat::AddModalResponder(
        plat::kModalWindow,
        [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            if (dynamic_cast<ASSISTBUTTONDIALOG*>(DARWINDOW::GetThisFromWindowRef(r.window)))
                return false;
            plat::ProcessPendingEvents(50);
            // Every text-pair page has an Insert button: the shown one is
            // the user bar's.
            plat::ViewRef insert = nullptr;
            std::function<void(plat::ViewRef)> find = [&](plat::ViewRef v) {
                for (plat::ViewRef c : plat::GetSubviews(v)) {
                    if (!insert && plat::GetViewId(c).signature == plat::FourCC("PUSH") && plat::GetViewId(c).id == 3 &&
                        plat::IsViewVisible(c))
                        insert = c;
                    find(c);
                }
            };
            find(plat::WindowRootView(r.window));
            if (insert) {
                CONTROL(CONTROLPARENT{plat::GetSuperview(insert)}, CONTROLID{plat::FourCC("PUSH"), 3})
                    .SimulateHit(plat::kControlPartButton);
                pressed = true;
            }
            plat::ProcessPendingEvents(50);
            CONTROL(WINDOW(r.window).GetClientParent(), kOk).SimulateHit(plat::kControlPartButton);
            return true;
        },
        1);
    ALERTS hints(0);
    s.ProcessEvent(8287, 0, nullptr);
    plat::RemoveModalResponder(profile);
    ASSERT_TRUE(pressed) << "the page has its Insert button";
    EXPECT_EQ(answer.Seen, 1) << "Insert asks the assistant";
    bool found = false;
    for (int i = 0; i < 50 && !found; ++i) {
        if (wcscmp(s.Prof.data.UserDesc[i], L"Listing") == 0) {
            found = true;
            EXPECT_STREQ(s.Prof.data.UserValue[i], L"^SHELL=ls");
            EXPECT_STREQ(s.Prof.data.UserIcon[i], "3");
        }
    }
    EXPECT_TRUE(found) << "the new button is in the profile";
}
