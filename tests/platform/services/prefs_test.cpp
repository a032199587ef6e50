/*
 * Exercises the preferences store, which keeps values per domain and scope in files under folders
 * that each test points at its own temporary directory. SetPref records a change inside the
 * process, SynchronizePrefs writes the domain's file, and GetPref and PrefKeys read through a
 * per-process cache that ResetPrefsCache drops. Forked children stand in for other processes
 * writing the same files. This lets the tests check that changes are seen across processes, that
 * concurrent writers of different keys both survive, and that a killed writer never leaves a torn
 * file. Other tests cover unreadable or damaged files, permissions, links, invalid names and the
 * report of a failed write.
 */
#include "platform/services/prefs.h"

#include "tests/support/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using plat::Bytes;
using plat::PrefScope;
using plat::Text;

// The user-scope file of this domain is named "<domain>.prefs" in the scope's folder, beside a
// hidden ".<domain>.prefs.lock", as the listing after the killed writer shows.
constexpr char kDomain[] = "org.example.prefstest";
constexpr PrefScope kUser = PrefScope::CurrentUser;

// Runs body in a child process and returns its exit status (-1 when it did
// not end normally). The child never returns into the test.
template <typename Body>
int InChild(Body body)
{
    // The body must return a bool, which the child turns into exit status 0 or 1; a failed fork or
    // a child killed by a signal gives -1.
    pid_t pid = fork();
    if (pid == 0) {
        // A fresh process has no cached preferences.
        plat::ResetPrefsCache();
        // _exit skips the gtest teardown and atexit handlers in the child, so only the parent
        // reports results and removes the temporary folder.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrefsStore : public testing::Test {
protected:
    // Both scopes are redirected into the temporary folder, so no test touches a real preferences
    // folder; the user folder is created by the store on first write with mode 0700.
    void SetUp() override
    {
        plat::SetPrefFolder(kUser, dir_.path() + "/user");
        plat::SetPrefFolder(PrefScope::AnyUserCurrentHost, dir_.path() + "/any");
    }
    void TearDown() override
    {
        // Both scopes are given an empty folder again, so nothing after this test writes into the
        // removed temporary folder through a stale setting.
        plat::SetPrefFolder(kUser, "");
        plat::SetPrefFolder(PrefScope::AnyUserCurrentHost, "");
    }
    std::string File() const { return plat::PrefFilePath(kDomain, kUser); }

    testutil::TempDir dir_;
};

TEST_F(PrefsStore, EveryTypeWrittenByOneProcessIsReadByAnother)
{
    // Read first, so that this process has the (missing) file cached and
    // must notice the other process's write.
    EXPECT_FALSE(plat::GetPref(kDomain, "number", kUser));

    // NUL, 0xFE, 0xFF and a newline are bytes that a line-based file has to carry without breaking
    // its lines.
    Bytes const data{0x00, 0x01, 0xFE, 0xFF, '\n'};
    // Non-ASCII UTF-8 text that also contains '=' and a backslash, characters that the file's
    // "key=value" lines have to keep apart from the syntax.
    Text const text = Text::FromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 = \\");
    // Status 0 means that all three sets and the synchronisation succeeded in the child.
    ASSERT_EQ(InChild([&] {
                  return plat::SetPref(kDomain, "number", std::int32_t{-123456}, kUser) &&
                         plat::SetPref(kDomain, "Windows:Data", data, kUser) &&
                         plat::SetPref(kDomain, "text", text, kUser) &&
                         plat::SynchronizePrefs(kDomain, kUser);
              }),
              0);

    // The parent cached the file as missing before the child wrote, so these reads pass only if
    // the store notices the file changed on disk.
    EXPECT_EQ(plat::GetPref(kDomain, "number", kUser), plat::PrefValue(std::int32_t{-123456}));
    EXPECT_EQ(plat::GetPref(kDomain, "Windows:Data", kUser), plat::PrefValue(data));
    EXPECT_EQ(plat::GetPref(kDomain, "text", kUser), plat::PrefValue(text));
    // Keys come back in byte order, so the uppercase "Windows:Data" sorts before "number" and
    // "text".
    EXPECT_EQ(plat::PrefKeys(kDomain, kUser),
              (std::vector<std::string>{"Windows:Data", "number", "text"}));

    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    // The user-scope file is readable by its owner only (0600), inside a folder of mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_.path() + "/user").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PrefsStore, TwoProcessesWritingDifferentKeysBothSurvive)
{
    // Written first, so that its removal by the second writer must survive the first writer's
    // later synchronisations, which still hold it in their cache.
    ASSERT_TRUE(plat::SetPref(kDomain, "gone", std::int32_t{1}, kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto writer = [&](char const* key, bool removeGone) {
        pid_t pid = fork();
        if (pid == 0) {
            plat::ResetPrefsCache();
            char c;
            // The child's own copy of the write end must be closed, or its read would never reach
            // end of file.
            close(go[1]);
            // Each child blocks here until every write end of the pipe is closed; end of file (0)
            // is the start signal, and a byte read instead means something went wrong.
            if (read(go[0], &c, 1) != 0) // waits until the parent closes its end
                _exit(3);
            bool ok = true;
            // Forty set-and-synchronise rounds per writer interleave with the other's; each
            // synchronisation must merge with the other's file rather than overwrite its keys.
            for (std::int32_t i = 0; i < 40 && ok; ++i) {
                ok = plat::SetPref(kDomain, key, i, kUser);
                if (removeGone && i == 20)
                    ok = ok && plat::SetPref(kDomain, "gone", std::nullopt, kUser);
                ok = ok && plat::SynchronizePrefs(kDomain, kUser);
            }
            _exit(ok ? 0 : 1);
        }
        return pid;
    };
    pid_t a = writer("first", false);
    pid_t b = writer("second", true);
    close(go[0]);
    // Closing the parent's write end closes the last one, so both children leave their read at
    // once.
    close(go[1]); // both start now
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Dropped so that the checks below read what the two children left in the file.
    plat::ResetPrefsCache();
    // 39 is the last value of the loop for each key, and "gone", removed by the second writer at
    // round 20, stays removed.
    EXPECT_EQ(plat::GetPref(kDomain, "first", kUser), plat::PrefValue(std::int32_t{39}));
    EXPECT_EQ(plat::GetPref(kDomain, "second", kUser), plat::PrefValue(std::int32_t{39}));
    EXPECT_FALSE(plat::GetPref(kDomain, "gone", kUser));
}

// A file changed by another process within the same tick of the file
// system's clock can keep its stamp (size, date and, once a replaced file's
// number is handed out again, its number): a value read so soon after the
// file's change is read again.
TEST_F(PrefsStore, AChangeThatKeepsTheFilesStampIsSeen)
{
    // Another writer changes the file within the file system's clock tick
    // after our own write: the same size, the same file and the same date.
    // The store must not trust such a fresh stamp. On a loaded machine the
    // steps may take longer than a tick, when the case cannot arise: such
    // rounds are tried again (a bounded number of times).
    bool tried = false;
    // Up to 50 rounds, stopping at the first one fast enough to test the case.
    for (int round = 0; round < 50 && !tried; ++round) {
        ASSERT_TRUE(plat::SetPref(kDomain, "counter", std::int32_t{1}, kUser));
        ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
        ASSERT_EQ(plat::GetPref(kDomain, "counter", kUser), plat::PrefValue(std::int32_t{1}));
        struct stat before;
        ASSERT_EQ(stat(File().c_str(), &before), 0);

        std::string text = testutil::ReadFile(File());
        size_t const at = text.find("counter=1");
        ASSERT_NE(at, std::string::npos);
        // "counter=" is 8 characters, so at + 8 is the digit itself: 1 becomes 2 and the size
        // stays the same.
        text[at + 8] = '2';
        int fd = open(File().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Written in place through the existing file, so its inode is kept, unlike a replacement.
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
        struct timespec const times[2] = {before.st_atim, before.st_mtim};
        // Restores the access and modification times read before, so size, inode and date all
        // match the stamp the store last saw.
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);

        struct timespec now {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Nanoseconds between the file's recorded change and now; 10'000'000 ns is 10 ms, beyond
        // which the round is dropped as too slow.
        long long const sinceWrite = (now.tv_sec - before.st_mtim.tv_sec) * 1'000'000'000LL +
                                     (now.tv_nsec - before.st_mtim.tv_nsec);
        if (sinceWrite >= 10'000'000)
            continue; // slower than a tick: the stamp may rightly be trusted
        tried = true;
        // The store must read the file again although its stamp is unchanged.
        EXPECT_EQ(plat::GetPref(kDomain, "counter", kUser), plat::PrefValue(std::int32_t{2}));
    }
    EXPECT_TRUE(tried) << "no round wrote within a clock tick";
}

TEST_F(PrefsStore, AWriterKilledMidWayLeavesTheOldOrTheNewFile)
{
    // One MiB per value, so that each write takes long enough for the kill to land in the middle
    // of one.
    std::size_t const size = 1 << 20;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        plat::ResetPrefsCache();
        close(ready[0]);
        for (int i = 0; i < 2000; ++i) {
            // Alternating all-'A' and all-'B' values make any mixture of two writes visible.
            Bytes value(size, static_cast<std::uint8_t>(i % 2 ? 'B' : 'A'));
            if (!plat::SetPref(kDomain, "big", value, kUser) ||
                !plat::SynchronizePrefs(kDomain, kUser))
                _exit(1);
            // Signals the parent only after the first complete write, so a file is there whatever
            // moment the kill lands.
            if (i == 0 && write(ready[1], "r", 1) != 1)
                _exit(1);
        }
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    usleep(20 * 1000); // let it get into the middle of later writes
    // SIGKILL cannot be caught, so no cleanup in the child runs.
    kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    std::string file = testutil::ReadFile(File());
    plat::ParsedPrefs parsed = plat::ParsePrefs(file);
    // The file is parsed directly, without the store, and must be whole: one "big" value of the
    // full size, all 'A' or all 'B'.
    EXPECT_FALSE(parsed.damaged);
    ASSERT_EQ(parsed.values.count("big"), 1u);
    Bytes const& value = std::get<Bytes>(parsed.values["big"]);
    ASSERT_EQ(value.size(), size);
    EXPECT_TRUE(value == Bytes(size, 'A') || value == Bytes(size, 'B'));

    // The next writer removes what the killed one left behind.
    ASSERT_TRUE(plat::SetPref(kDomain, "after", std::int32_t{1}, kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    std::vector<std::string> left;
    for (auto const& e : std::filesystem::directory_iterator(dir_.path() + "/user"))
        left.push_back(e.path().filename());
    // Sorted so that the lock file, whose name begins with '.', comes before the preferences file;
    // any other leftover would make the lists differ.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{std::string(".") + kDomain + ".prefs.lock",
                                              std::string(kDomain) + ".prefs"}));
}

TEST_F(PrefsStore, AFileThatCannotBeReadIsNeverReplaced)
{
    struct Case {
        char const* what;
        std::function<void(std::string const&)> spoil;
    };
    // Each case spoils the path of the file in a different way before the store first sees it.
    std::vector<Case> cases = {
        {"a folder in its place",
         [](std::string const& path) { std::filesystem::create_directory(path); }},
        {"larger than any preferences file",
         [](std::string const& path) {
             testutil::WriteFile(path, "QORPREFS 1\n");
             // 17 << 20 is 17 MiB, made as a sparse file by truncate without writing the bytes.
             ASSERT_EQ(truncate(path.c_str(), 17 << 20), 0);
         }},
    };
    // Root reads files regardless of their mode, so this case is tried only for other users.
    if (geteuid() != 0) {
        cases.push_back({"no read permission", [](std::string const& path) {
                             testutil::WriteFile(path, "QORPREFS 1\nn kept=1\n");
                             chmod(path.c_str(), 0);
                         }});
    }
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder and cache for each case, so no case sees what the one before left.
        std::filesystem::remove_all(dir_.path() + "/user");
        plat::ResetPrefsCache();
        std::filesystem::create_directories(dir_.path() + "/user");
        c.spoil(File());
        struct stat before;
        ASSERT_EQ(stat(File().c_str(), &before), 0);
        // Nothing is read from a file that cannot be read, not even the "kept" value written in
        // the permission case.
        EXPECT_FALSE(plat::GetPref(kDomain, "kept", kUser));
        ASSERT_TRUE(plat::SetPref(kDomain, "new", std::int32_t{2}, kUser));
        // The change is recorded, but synchronising refuses to replace a file it could not read,
        // and the scope then reports itself as not writable.
        EXPECT_FALSE(plat::SynchronizePrefs(kDomain, kUser));
        EXPECT_FALSE(plat::CanWritePrefs(kDomain, kUser));
        struct stat after;
        ASSERT_EQ(stat(File().c_str(), &after), 0);
        // Same inode and same size: the spoiled file was neither replaced nor rewritten.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        // Gives the owner read and write again so the next case can remove this one's file.
        chmod(File().c_str(), 0600);
    }
}

TEST_F(PrefsStore, DamagedFileIsKeptAsideAndItsGoodValuesSurvive)
{
    std::filesystem::create_directories(dir_.path() + "/user");
    std::string const damaged = "QORPREFS 1\nn good=7\n??? not a line\nd half=abc\n";
    testutil::WriteFile(File(), damaged);
    // The line before the damage is still read.
    EXPECT_EQ(plat::GetPref(kDomain, "good", kUser), plat::PrefValue(std::int32_t{7}));
    ASSERT_TRUE(plat::SetPref(kDomain, "new", Text::FromUtf8("v"), kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    // The damaged file is kept byte for byte beside the new one under ".bad".
    EXPECT_EQ(testutil::ReadFile(File() + ".bad"), damaged);
    // The new file keeps only the good value and the new one, in key order; "n" marks the number
    // and "s" the text, as in the files written above.
    EXPECT_EQ(testutil::ReadFile(File()), "QORPREFS 1\nn good=7\ns new=v\n");
}

TEST_F(PrefsStore, KeysDeletionAndScopes)
{
    for (char const* key : {"b", "a", "sub:c"})
        ASSERT_TRUE(plat::SetPref(kDomain, key, std::int32_t{1}, kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    // A nullopt value deletes the key, and deleting a key that was never there still succeeds.
    ASSERT_TRUE(plat::SetPref(kDomain, "b", std::nullopt, kUser));
    ASSERT_TRUE(plat::SetPref(kDomain, "never-there", std::nullopt, kUser));
    // PrefKeys already reflects the deletion before it is synchronised.
    EXPECT_EQ(plat::PrefKeys(kDomain, kUser), (std::vector<std::string>{"a", "sub:c"}));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    // Dropping the cache shows that the deletion reached the file.
    plat::ResetPrefsCache();
    EXPECT_EQ(plat::PrefKeys(kDomain, kUser), (std::vector<std::string>{"a", "sub:c"}));
    EXPECT_FALSE(plat::GetPref(kDomain, "b", kUser));

    // The other scope is another file.
    EXPECT_TRUE(plat::PrefKeys(kDomain, PrefScope::AnyUserCurrentHost).empty());
    EXPECT_TRUE(plat::CanWritePrefs(kDomain, PrefScope::AnyUserCurrentHost));
    ASSERT_TRUE(plat::SetPref(kDomain, "host", std::int32_t{3}, PrefScope::AnyUserCurrentHost));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, PrefScope::AnyUserCurrentHost));
    struct stat st;
    ASSERT_EQ(stat(plat::PrefFilePath(kDomain, PrefScope::AnyUserCurrentHost).c_str(), &st), 0);
    // The any-user scope writes its file with mode 0644, unlike the 0600 of the user scope.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "every user must be able to read it";
    // Each scope has its own file, so a value set in one is not found in the other.
    EXPECT_FALSE(plat::GetPref(kDomain, "host", kUser));

    // Unwritten changes of several domains go out together.
    ASSERT_TRUE(plat::SetPref(kDomain, "late", std::int32_t{4}, kUser));
    ASSERT_TRUE(plat::SetPref("org.example.other", "x", std::int32_t{5}, kUser));
    // Synchronises the pending changes of both domains in one call.
    EXPECT_TRUE(plat::SynchronizeAllPrefs());
    plat::ResetPrefsCache();
    EXPECT_EQ(plat::GetPref(kDomain, "late", kUser), plat::PrefValue(std::int32_t{4}));
    EXPECT_EQ(plat::GetPref("org.example.other", "x", kUser), plat::PrefValue(std::int32_t{5}));

    // Invalid names are refused rather than mapped onto some file.
    for (char const* bad : {"", ".hidden", "a/b", "../x", "sp ace"}) {
        SCOPED_TRACE(bad);
        // An empty name, a leading dot, a slash, a parent reference and a space each give no file
        // path and are refused by SetPref and SynchronizePrefs.
        EXPECT_EQ(plat::PrefFilePath(bad, kUser), "");
        EXPECT_FALSE(plat::SetPref(bad, "k", std::int32_t{1}, kUser));
        EXPECT_FALSE(plat::SynchronizePrefs(bad, kUser));
    }
    // An empty key and a default-constructed Text value are refused as well.
    EXPECT_FALSE(plat::SetPref(kDomain, "", std::int32_t{1}, kUser));
    EXPECT_FALSE(plat::SetPref(kDomain, "k", Text(), kUser));
}

TEST_F(PrefsStore, UnchangedValuesLeaveTheFileAlone)
{
    ASSERT_TRUE(plat::SetPref(kDomain, "n", std::int32_t{7}, kUser));
    ASSERT_TRUE(plat::SetPref(kDomain, "t", Text::FromUtf8("same"), kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    struct stat before;
    ASSERT_EQ(stat(File().c_str(), &before), 0);

    // The same values again, and the deletion of a key that is not there:
    // the file is not replaced (a replacement is a new inode).
    ASSERT_TRUE(plat::SetPref(kDomain, "n", std::int32_t{7}, kUser));
    ASSERT_TRUE(plat::SetPref(kDomain, "t", Text::FromUtf8("same"), kUser));
    ASSERT_TRUE(plat::SetPref(kDomain, "absent", std::nullopt, kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    struct stat after;
    ASSERT_EQ(stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // One changed value among unchanged ones is written, with them.
    ASSERT_TRUE(plat::SetPref(kDomain, "n", std::int32_t{7}, kUser));
    ASSERT_TRUE(plat::SetPref(kDomain, "t", Text::FromUtf8("other"), kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    ASSERT_EQ(stat(File().c_str(), &after), 0);
    // A new inode shows the file was replaced, and the reload below shows the unchanged "n" was
    // written along with the changed "t".
    EXPECT_NE(after.st_ino, before.st_ino);
    plat::ResetPrefsCache();
    EXPECT_EQ(plat::GetPref(kDomain, "n", kUser), plat::PrefValue(std::int32_t{7}));
    EXPECT_EQ(plat::GetPref(kDomain, "t", kUser), plat::PrefValue(Text::FromUtf8("other")));
}

TEST_F(PrefsStore, AScopeThatCannotBeWrittenSaysSo)
{
    testutil::WriteFile(dir_.path() + "/file", "x");
    // A folder below a regular file can never be created.
    plat::SetPrefFolder(PrefScope::AnyUserCurrentHost, dir_.path() + "/file/prefs");
    EXPECT_FALSE(plat::CanWritePrefs(kDomain, PrefScope::AnyUserCurrentHost));
    // SetPref only records the change, so it succeeds; the failure shows at synchronisation.
    ASSERT_TRUE(plat::SetPref(kDomain, "k", std::int32_t{1}, PrefScope::AnyUserCurrentHost));
    EXPECT_FALSE(plat::SynchronizePrefs(kDomain, PrefScope::AnyUserCurrentHost));

    if (geteuid() != 0) {
        std::filesystem::create_directories(dir_.path() + "/ro");
        // A read-only folder (0555) is refused only for users other than root, which writes
        // regardless; 0755 is restored so the temporary folder can be removed.
        chmod((dir_.path() + "/ro").c_str(), 0555);
        plat::SetPrefFolder(PrefScope::AnyUserCurrentHost, dir_.path() + "/ro");
        EXPECT_FALSE(plat::CanWritePrefs(kDomain, PrefScope::AnyUserCurrentHost));
        chmod((dir_.path() + "/ro").c_str(), 0755);
    }
}

// A preferences file kept as a link (a folder of dotfiles) is written
// through it: the link stays, the file it names gets the values.
TEST_F(PrefsStore, AFileKeptAsALinkStaysALink)
{
    std::filesystem::create_directories(dir_.path() + "/dotfiles");
    std::filesystem::create_directories(dir_.path() + "/user");
    std::string const real = dir_.path() + "/dotfiles/mine.prefs";
    testutil::WriteFile(real, "QORPREFS 1\nn old=1\n");
    // The user-scope file is a symbolic link to a file in another folder.
    ASSERT_EQ(symlink(real.c_str(), File().c_str()), 0);
    ASSERT_TRUE(plat::SetPref(kDomain, "new", std::int32_t{2}, kUser));
    ASSERT_TRUE(plat::SynchronizePrefs(kDomain, kUser));
    struct stat st;
    ASSERT_EQ(lstat(File().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not replaced by a file";
    // The old value is kept and the new one added, in key order, in the file the link names.
    EXPECT_EQ(testutil::ReadFile(real), "QORPREFS 1\nn new=2\nn old=1\n");
    int entries = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(dir_.path() + "/dotfiles"))
        ++entries;
    // The only entry in the link's target folder is the preferences file itself.
    EXPECT_EQ(entries, 1) << "no temporary file is left beside it";
}

// A synchronisation that fails says which file and why, once, for the
// caller to tell the user: here the preferences folder's file system is full
// (a small file system of a private mount namespace, filled up).
TEST_F(PrefsStore, AFullFileSystemIsReportedWithTheFileAndTheReason)
{
    std::string const mount = dir_.path() + "/small";
    std::filesystem::create_directories(mount);
    // Runs in a child, whose namespaces and mounts end with it and never reach the test process.
    int const status = InChild([&] {
        if (geteuid() == 0) {
            // Root can make a private mount namespace directly; any other user first needs a user
            // namespace in which it is root.
            if (unshare(CLONE_NEWNS) != 0)
                return false;
        } else {
            uid_t const uid = geteuid();
            gid_t const gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return false;
            // Writing "deny" to setgroups must come before the gid_map write, which the kernel
            // otherwise refuses for an unprivileged process.
            testutil::WriteFile("/proc/self/setgroups", "deny");
            // Maps root inside the namespace to the calling user's own uid and gid, one id each.
            testutil::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            testutil::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Making every mount private first keeps the tmpfs mount from propagating out of this
        // namespace; size=64k gives a file system that fills quickly.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
            return false;
        plat::SetPrefFolder(kUser, mount + "/prefs");
        // A first write that fits, which becomes the old file that must survive.
        if (!plat::SetPref(kDomain, "k", std::int32_t{1}, kUser) || !plat::SynchronizePrefs(kDomain, kUser))
            return false;
        // Fill what is left.
        int fd = open((mount + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        std::string const block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        // Takes any earlier failure, so the one read below belongs to this synchronisation.
        plat::TakePrefsFailure();
        // A 20000-byte text no longer fits in what is left of the file system.
        plat::SetPref(kDomain, "k", Text::FromUtf8(std::string(20000, 'v')), kUser);
        if (plat::SynchronizePrefs(kDomain, kUser))
            return false;
        std::string const failure = plat::TakePrefsFailure();
        // The report is the file's path, ": " and the system's text for the error.
        bool const says = failure == plat::PrefFilePath(kDomain, kUser) + ": No space left on device";
        if (!says)
            fprintf(stderr, "reported: %s\n", failure.c_str());
        // A second take gives an empty string, so the failure is reported once.
        bool const once = plat::TakePrefsFailure().empty();
        // The unwritten change is still held after the failed synchronisation.
        bool const kept = plat::HasUnwrittenPrefs();
        // The file still holds the value of the first write.
        bool const old = testutil::ReadFile(plat::PrefFilePath(kDomain, kUser)) == "QORPREFS 1\nn k=1\n";
        return says && once && kept && old;
    });
    EXPECT_EQ(status, 0) << "the failure names the file and the reason, and the old file stays";
}

} // namespace
