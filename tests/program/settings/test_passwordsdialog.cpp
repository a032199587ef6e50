// The list of stored logins, offscreen: the store it names, the records
// shown, deleting the selected one, and OK writing back exactly that
// deletion. With
// QOR_REVIEW_DIR set, a picture of the dialog is written there.
#include "program/settings/passwordcache.h"
#include "program/settings/programsettings.h"
#include "program/settings/settingshost.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/events/testinput.h"
#include "platform/services/keychain.h"
#include "tests/support/testutil.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "velmot/gui/listview.h"
#include "velmot/gui/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HOST : SETTINGSHOST {
    ADMINOPTS Record{};
    ADMINOPTS& Admin() override { return Record; }
};

} // namespace

TEST(PasswordsDialog, DeleteSelectedThenOk)
{
    for (char const* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        guifix::RESOURCELANGUAGE language(lang);
        testutil::TempDir dir;
        plat::KeychainUseStore(plat::KeychainStore::File, dir.file("keychain"));
        HOST host;
        PROGRAMSETTINGSDATA settings{};
        settings.PwdAutoExpire = 30;
        PASSWORDCACHE cache(host, &settings, dir.path().c_str());
        ASSERT_TRUE(cache.SaveLogin(10, "alice@example.org", "alice", "x"));
        ASSERT_TRUE(cache.SaveLogin(30, "bob@host:22", "bob", "secret"));
        ASSERT_TRUE(cache.SaveLogin(31, "key:/home/bob/.ssh/id_ed25519", "bob", "phrase"));

        bool deleteEnabledBefore = true;
        bool deleteEnabledAfter = false;
        std::string store;
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            WINDOW dialog(r.window);
            store = CONTROL(dialog.GetClientParent(), CONTROLID{plat::FourCC("STAT"), 3}).GetText().Buf();
            plat::ViewRef list = plat::FindViewById(plat::WindowRootView(r.window), {plat::FourCC("DROP"), 1});
            CONTROL deleteOne(dialog.GetClientParent(), CONTROLID{plat::FourCC("PUSH"), 1});
            deleteEnabledBefore = deleteOne.IsEnabled();
            // The first row: sorted by user name, descending, that is bob's
            // password (then his pass phrase, then alice).
            plat::testinput::Click(list, plat::PointI{60, 28});
            plat::ProcessPendingEvents(100);
            deleteEnabledAfter = deleteOne.IsEnabled();
            if (char const* folder = getenv("QOR_REVIEW_DIR")) {
                auto picture = plat::GrabView(plat::WindowRootView(r.window));
                if (picture)
                    picture->SavePng(std::string(folder) + "/passwordcache-" + lang + ".png");
            }
            deleteOne.SimulateHit(plat::kControlPartButton);
            CONTROL(dialog.GetClientParent(), CONTROLID{plat::FourCC("OKAY"), 0}).SimulateHit(plat::kControlPartButton);
            return true;
        });
        cache.PasswordsDialog(WINDOW(static_cast<plat::WindowRef>(nullptr)));
        plat::ClearModalResponders();

        // The list names the store: the file, and that it is not encrypted
        // (the control's text is in the system code page).
        std::string const home = getenv("HOME");
        ASSERT_EQ(dir.path().compare(0, home.size() + 1, home + "/"), 0);
        EXPECT_NE(store.find("~" + dir.file("keychain/logins").substr(home.size())), std::string::npos) << store;
        EXPECT_NE(store.find(lang == std::string("en") ? "not encrypted" : "unverschl\xfcsselt"), std::string::npos)
            << store;
        EXPECT_FALSE(deleteEnabledBefore) << "nothing selected, nothing to delete";
        EXPECT_TRUE(deleteEnabledAfter);
        STRING user, pass;
        EXPECT_TRUE(cache.GetLogin(0, "alice@example.org", &user, &pass));
        EXPECT_FALSE(cache.GetLogin(0, "bob@host:22", &user, &pass)) << "the selected login is gone";
        EXPECT_TRUE(cache.GetLogin(0, "key:/home/bob/.ssh/id_ed25519", &user, &pass));
    }
}

namespace {

// The dialog's list.
LISTVIEW& ListOf(plat::ViewRef view)
{
    auto* list = dynamic_cast<LISTVIEW*>(CONTROL::GetThisFromControlRef(view, true));
    EXPECT_NE(list, nullptr);
    return *list;
}

// The user-name column of the rows in the order shown.
std::vector<std::string> UsersShown(plat::ViewRef view)
{
    LISTVIEW& list = ListOf(view);
    std::vector<std::string> users;
    for (int row = 0; row < list.GetNumRecords(); ++row)
        users.push_back(list.GetRecordText(list.GetRecordHandleFromDisplayPos(row, 1), 2).Buf());
    return users;
}

// A click on the head of a column, as the user makes it.
void ClickColumnHead(plat::ViewRef view, int column)
{
    LISTVIEW& list = ListOf(view);
    int x = 6;
    for (int c = 0; c < column; ++c)
        x += list.GetColumnWidth(c);
    plat::testinput::Click(view, plat::PointI{x, 8});
    plat::ProcessPendingEvents(100);
}

} // namespace

// The list sorts by what its columns mean: the type by its number, the
// reference and the user name ignoring case, the last access by its time
// with the newest first; a second click on a head turns the order round.
TEST(PasswordsDialog, ColumnsSortByTheirMeaning)
{
    testutil::TempDir dir;
    plat::KeychainUseStore(plat::KeychainStore::File, dir.file("keychain"));
    HOST host;
    PROGRAMSETTINGSDATA settings{};
    settings.PwdAutoExpire = 0;
    PASSWORDCACHE cache(host, &settings, dir.path().c_str());
    // Saved over three years, so that the shown dates of last access, as
    // texts, do not sort as the times do.
    unsigned long long now = 1700000000ULL;
    cache.Clock = [&now] { return now; };
    struct LOGIN {
        int type;
        char const* ref;
        char const* user;
        unsigned long long at;
    };
    LOGIN const logins[] = {
        {31, "b-key", "bob", 1700000000ULL},   // 2023-11
        {10, "C-host", "Carol", 1610000000ULL}, // 2021-01
        {30, "a-host", "alice", 1760000000ULL}, // 2025-10
        {20, "D-host", "dave", 1640000000ULL},  // 2021-12
    };
    for (LOGIN const& l : logins) {
        now = l.at;
        ASSERT_TRUE(cache.SaveLogin(l.type, l.ref, l.user, "secret"));
    }
    now = 1770000000ULL;

    std::vector<std::vector<std::string>> seen;
    plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
        plat::ProcessPendingEvents(50);
        plat::ViewRef list = plat::FindViewById(plat::WindowRootView(r.window), {plat::FourCC("DROP"), 1});
        seen.push_back(UsersShown(list)); // by user name, descending
        for (int column : {2, 0, 1, 3, 3}) {
            ClickColumnHead(list, column);
            seen.push_back(UsersShown(list));
        }
        CONTROL(WINDOW(r.window).GetClientParent(), CONTROLID{plat::FourCC("BACK"), 0})
            .SimulateHit(plat::kControlPartButton);
        return true;
    });
    cache.PasswordsDialog(WINDOW(static_cast<plat::WindowRef>(nullptr)));
    plat::ClearModalResponders();

    using V = std::vector<std::string>;
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], (V{"dave", "Carol", "bob", "alice"})) << "user names, descending, ignoring case";
    EXPECT_EQ(seen[1], (V{"alice", "bob", "Carol", "dave"})) << "the same head again: ascending";
    EXPECT_EQ(seen[2], (V{"Carol", "dave", "alice", "bob"})) << "types 10, 20, 30, 31";
    EXPECT_EQ(seen[3], (V{"alice", "bob", "Carol", "dave"})) << "references, ignoring case";
    EXPECT_EQ(seen[4], (V{"alice", "bob", "dave", "Carol"})) << "last access, the newest first";
    EXPECT_EQ(seen[5], (V{"Carol", "dave", "bob", "alice"})) << "last access again: the oldest first";
}
