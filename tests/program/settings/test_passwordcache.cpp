// The password cache on both stores: the desktop keyring through libsecret
// (a gnome-keyring-daemon the test unlocks inside dbus-run-session) and the
// 0600 file.
#include "program/settings/passwordcache.h"
#include "program/settings/programsettings.h"
#include "program/settings/settingshost.h"

#include "platform/services/folders.h"
#include "platform/services/keychain.h"
#include "velmot/gui/windows.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HOST : SETTINGSHOST {
    ADMINOPTS Record{};
    ADMINOPTS& Admin() override { return Record; }
};

// The store of this run: the Secret Service when the outer test started
// this binary inside its own session bus, else the file store.
bool SecretServiceRun()
{
    char const* s = getenv("QOR_TEST_KEYRING");
    return s && strcmp(s, "1") == 0;
}

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SecretServiceRun()) {
            plat::KeychainUseStore(plat::KeychainStore::SecretService);
            ASSERT_EQ(plat::KeychainActiveStore(), plat::KeychainStore::SecretService);
        } else {
            plat::KeychainUseStore(plat::KeychainStore::File, Dir.file("keychain"));
        }
        Settings.PwdAutoExpire = 30;
        Make();
        cache->ResetStore(nullptr);
    }
    void Make()
    {
        cache = std::make_unique<PASSWORDCACHE>(Host, &Settings, Dir.path().c_str());
        cache->Clock = [this] { return Now; };
    }
    int Count()
    {
        HASHLIST all;
        EXPECT_TRUE(cache->LockTable());
        EXPECT_TRUE(cache->ReadPasswords(all));
        cache->UnlockTable();
        return all.NumItems();
    }
    std::string Password(char const* ref)
    {
        STRING user, pass("unset");
        if (!cache->GetLogin(0, ref, &user, &pass))
            return "<none>";
        return pass.Buf();
    }
    testutil::TempDir Dir;
    HOST Host;
    PROGRAMSETTINGSDATA Settings{};
    std::unique_ptr<PASSWORDCACHE> cache;
    unsigned long long Now = 1700000000ULL;
};

} // namespace

TEST_F(Cache, Logins)
{
    struct STEP {
        char const* What;
        int Type;
        char const* Ref;
        char const* User;
        char const* Password; // null: a look-up only
        long long Later;      // seconds passed before the step
        int Expire;           // PwdAutoExpire
        char const* Lookup;   // the reference looked up after the step
        char const* Want;     // its password, "<none>" when not found
        int Entries;
    } const steps[] = {
        {"stored", 30, "bob@host:22", "bob", "pw1", 0, 30, "bob@host:22", "pw1", 1},
        {"same reference in other letters updates it", 30, "BOB@HOST:22", "bob", "pw2", 0, 30, "bob@host:22", "pw2", 1},
        {"found whatever type is asked", 31, "key:/k", "bob", "phrase", 0, 30, "key:/k", "phrase", 2},
        {"an empty secret removes the login", 30, "bob@host:22", "bob", "", 0, 30, "bob@host:22", "<none>", 1},
        {"a quick-connect user name stays without password", 10, "bob@host", "bob", "", 0, 30, "bob@host", "", 2},
        {"\"<NULL>\" is no password", 32, "bob@host:22|Code: ", "bob", "<NULL>", 0, 30, "bob@host:22|Code: ", "unset",
         3},
        {"nothing expires with 0 days", 0, nullptr, nullptr, nullptr, 400LL * 86400, 0, "key:/k", "phrase", 3},
        {"31 days are more than 30", 0, nullptr, nullptr, nullptr, 31LL * 86400, 30, "key:/k", "<none>", 0},
    };
    for (STEP const& s : steps) {
        SCOPED_TRACE(s.What);
        Now += static_cast<unsigned long long>(s.Later);
        Settings.PwdAutoExpire = s.Expire;
        if (s.Password) {
            ASSERT_TRUE(cache->SaveLogin(s.Type, s.Ref, s.User, s.Password));
        }
        EXPECT_EQ(Password(s.Lookup), s.Want);
        EXPECT_EQ(Count(), s.Entries) << "expired logins are written back as gone";
    }
}

// References are found in any case whatever the user's locale: a Turkish
// one folds "I" to a dotless i that no byte holds, and the login stored
// for "IRIS@MAIL:22" is still the one of "iris@mail:22".
TEST_F(Cache, ReferencesInAnyCaseUnderATurkishLocale)
{
    int const rc = testutil::RunUnderTurkishLocale([this] {
        int failed = 0;
        auto check = [&failed](bool ok, char const* what) {
            if (!ok) {
                std::fprintf(stderr, "%s\n", what);
                ++failed;
            }
        };
        check(cache->SaveLogin(30, "IRIS@MAIL:22", "iris", "pw1"), "saved");
        check(Password("iris@mail:22") == "pw1", "found in other letters");
        check(cache->SaveLogin(30, "iris@Mail:22", "iris", "pw2") && Count() == 1, "updated in other letters");
        check(Password("IRIS@MAIL:22") == "pw2", "the update found");
        return failed;
    });
    if (rc == testutil::kNoTurkishLocale)
        GTEST_SKIP() << "no Turkish locale that folds otherwise can be made here (localedef, the locales package)";
    EXPECT_EQ(rc, 0);
}

TEST_F(Cache, DisabledByTheAdministrator)
{
    ASSERT_TRUE(cache->SaveLogin(30, "a@h:22", "a", "pw"));
    Host.Record.DisableStoredPasswords = 1;
    EXPECT_FALSE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
    EXPECT_EQ(Password("a@h:22"), "<none>");
    Host.Record.DisableStoredPasswords = 0;
    EXPECT_EQ(Count(), 1);
}

TEST_F(Cache, DialogWorksOnACopy)
{
    ASSERT_TRUE(cache->SaveLogin(30, "a@h:22", "a", "pw"));
    ASSERT_TRUE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
    PASSWORDCACHE other(Host, &Settings, Dir.path().c_str());
    other.Clock = cache->Clock;
    for (bool okay : {false, true}) {
        SCOPED_TRACE(okay ? "OK" : "Cancel");
        cache->DialogHook = [&](HASHLIST& shown) {
            EXPECT_EQ(shown.NumItems(), 2);
            for (int i = 0; i < shown.NumItems(); ++i) {
                if (strcmp((*shown[i])["Ref"].Buf(), "a@h:22") == 0) {
                    shown.DeleteItem(i);
                    break;
                }
            }
            // Another window stores a login while the dialog is open: the
            // locks are free, and the login survives the dialog.
            EXPECT_TRUE(other.SaveLogin(30, okay ? "c@h:22" : "d@h:22", "c", "pw"));
            return okay;
        };
        cache->PasswordsDialog(WINDOW(static_cast<plat::WindowRef>(nullptr)));
        if (!okay) {
            EXPECT_EQ(Password("a@h:22"), "pw") << "Cancel deletes nothing";
            other.SaveLogin(30, "d@h:22", "", ""); // gone again
        } else {
            EXPECT_EQ(Password("a@h:22"), "<none>");
            EXPECT_EQ(Password("b@h:22"), "pw");
            EXPECT_EQ(Password("c@h:22"), "pw");
        }
    }
}

// The file store's own cases (the outer run only).
TEST_F(Cache, FileStoreIsPrivateAndNeverOverwrittenUnread)
{
    ASSERT_TRUE(cache->SaveLogin(30, "a@h:22", "a", "pw"));
    struct stat st;
    ASSERT_EQ(stat(Dir.file("keychain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Dir.file("keychain/logins").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file that cannot be read is left as it is, and saving reports it.
    testutil::WriteFile(Dir.file("keychain/logins"), "garbage that is no store\n");
    EXPECT_FALSE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
    EXPECT_EQ(testutil::ReadFile(Dir.file("keychain/logins")), "garbage that is no store\n");
    // A store that cannot be written reports the failure.
    testutil::WriteFile(Dir.file("notafolder"), "");
    plat::KeychainUseStore(plat::KeychainStore::File, Dir.file("notafolder/keychain"));
    EXPECT_FALSE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
}

TEST_F(Cache, LockHeldElsewhereFailsQuietly)
{
    // The lock sits in the program's own folder in the runtime folder.
    std::string const path = plat::FolderPath(plat::Folder::Runtime, true) + cache->LockName();
    ASSERT_TRUE(cache->SaveLogin(30, "a@h:22", "a", "pw")); // makes the lock file
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
    close(fd);
    EXPECT_TRUE(cache->SaveLogin(30, "b@h:22", "b", "pw"));
}

// The lock file goes with its last user: none stays in the runtime folder
// after the program ended. It stays while another cache holds the lock;
// a cache that opened it before it went takes the lock on the new file,
// so the lock still keeps two caches apart.
TEST_F(Cache, TheLockFileGoesWithItsLastUser)
{
    std::string const path = plat::FolderPath(plat::Folder::Runtime, true) + cache->LockName();
    auto there = [&path] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    };
    ASSERT_TRUE(cache->SaveLogin(30, "a@h:22", "a", "pw"));
    ASSERT_TRUE(there());
    cache.reset();
    EXPECT_FALSE(there()) << "the only user went";

    // Two users of the store (two main windows): the one that goes while
    // the other holds the lock leaves the file.
    Make();
    auto other = std::make_unique<PASSWORDCACHE>(Host, &Settings, Dir.path().c_str());
    ASSERT_EQ(other->LockName(), cache->LockName());
    EXPECT_EQ(Password("a@h:22"), "pw");
    ASSERT_TRUE(other->LockTable());
    cache.reset();
    EXPECT_TRUE(there());
    other->UnlockTable();

    // The file goes with the other while this one still has it open: its
    // next lock is on a new file, which a third cache cannot take then.
    Make();
    EXPECT_EQ(Password("a@h:22"), "pw");
    other.reset();
    EXPECT_FALSE(there());
    ASSERT_TRUE(cache->LockTable());
    EXPECT_TRUE(there());
    PASSWORDCACHE third(Host, &Settings, Dir.path().c_str());
    EXPECT_FALSE(third.LockTable()) << "one lock, one holder";
    cache->UnlockTable();
    EXPECT_TRUE(third.LockTable());
    third.UnlockTable();
    cache.reset();
    EXPECT_FALSE(there()) << "no one held it";
}

// Runs this binary with the gtest filter and the extra variables (its
// status; the output into *out) inside a session bus of its own that has
// an unlocked gnome-keyring-daemon. The bus starts no service by itself (a
// daemon it started would outlive the test), and the binary runs once the
// daemon owns the Secret Service's name; whatever the daemon writes goes
// nowhere, and it ends with the bus.
namespace {
int RunWithKeyring(std::string const& filter, std::string const& vars, std::string* out)
{
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return -1;
    testutil::TempDir home;
    testutil::WriteFile(home.file("bus.conf"),
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir=" +
                            home.path() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n");
    std::string const script =
        "export HOME=" + home.path() + " XDG_DATA_HOME=" + home.path() + "/data XDG_RUNTIME_DIR=" + home.path() +
        "/run QOR_TEST_KEYRING=1 " + vars + "; mkdir -p -m 700 $XDG_RUNTIME_DIR; "
        "eval \"$(printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\"; "
        "export GNOME_KEYRING_CONTROL; "
        "timeout 20 gdbus wait --session --timeout 15 org.freedesktop.secrets || exit 97; "
        "exec timeout 120 \"$0\" --gtest_filter='" + filter + "'";
    return testutil::RunProgram(
        {"/usr/bin/dbus-run-session", "--config-file=" + home.file("bus.conf"), "--", "/bin/sh", "-c", script, exe},
        out);
}
} // namespace

TEST(CacheKeyring, SameCasesOnTheSecretService)
{
    // This binary again, inside a session bus of its own with an unlocked
    // gnome-keyring-daemon.
    std::string out;
    int const rc = RunWithKeyring("Cache.Logins:Cache.Disabled*:Cache.Dialog*", "", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
}

// The store a process takes by itself, and what the dialogs say of it:
// the desktop keyring when the session bus offers a Secret Service, else a
// file whose path the list names and which is not encrypted. Each case
// runs in a process of its own (the choice is made once per process): the
// outer test runs this binary without a session bus and inside one with an
// unlocked gnome-keyring-daemon.
TEST(StoreChoice, TheStoreInUseIsNamed)
{
    if (getenv("QOR_TEST_STORECHOICE")) {
        bool const keyring = SecretServiceRun();
        ASSERT_EQ(plat::KeychainActiveStore(),
                  keyring ? plat::KeychainStore::SecretService : plat::KeychainStore::File);
        if (keyring) {
            EXPECT_EQ(PASSWORDCACHE::StoreWhere(), "in the desktop keyring");
            EXPECT_EQ(PASSWORDCACHE::StoreNotice(), "Kept in the desktop keyring (Secret Service).");
            return;
        }
        std::string const file = std::string(getenv("XDG_CONFIG_HOME")) + "/qor/keychain/logins";
        std::string const home = getenv("HOME");
        ASSERT_EQ(file.compare(0, home.size() + 1, home + "/"), 0);
        EXPECT_EQ(PASSWORDCACHE::StoreWhere(), "in a file, unencrypted");
        // The path with the home folder as "~".
        EXPECT_EQ(PASSWORDCACHE::StoreNotice(), "Kept in the file ~" + file.substr(home.size()) +
                                                    ", not encrypted: whoever can read your files can read these "
                                                    "passwords.");
        // As said: the password is in that file as it was typed.
        HOST host;
        PROGRAMSETTINGSDATA settings{};
        PASSWORDCACHE cache(host, &settings, "/nowhere/");
        ASSERT_TRUE(cache.SaveLogin(30, "a@h:22", "a", "plain-secret"));
        EXPECT_NE(testutil::ReadFile(file).find("plain-secret"), std::string::npos);
        return;
    }
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string out;
    int rc = testutil::RunProgram({"/usr/bin/env", "QOR_TEST_STORECHOICE=1", "DBUS_SESSION_BUS_ADDRESS=", exe,
                                   "--gtest_filter=StoreChoice.*"},
                                  &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    rc = RunWithKeyring("StoreChoice.*", "QOR_TEST_STORECHOICE=1", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
