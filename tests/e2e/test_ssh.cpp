// Journeys over SSH: `qor ssh://user@127.0.0.1:<port>` against an OpenSSH
// server the test starts (peers/sshdpeer.py: a user of its own with a
// password, a home of its own). The user answers the host-key question,
// types the password and runs commands; moves 8 MB each way by Zmodem (rz
// and sz on the far end); sends a folder's files by SCP and fetches a
// folder back; types "~." and "~?" at the start of a line as text; and sees
// the server go away: the reason is shown and no local shell takes the
// tab. A password typed after the connect time-out still connects, and
// nothing of the password cache stays in the runtime folder after Quit.
//
// ssh finds its known hosts through the user's profile: the Secure Shell
// device's options name a client configuration in the private home (ssh
// would otherwise use the real user's ~/.ssh, whatever $HOME says).
#include "tests/e2e/journey.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

using namespace e2e;

namespace {

char const kUser[] = "qoruser";
char const kPassword[] = "far-Pa55word";

class SshJourney : public JOURNEY {
protected:
    void SetUp() override
    {
        JOURNEY::SetUp();
        if (HasFatalFailure())
            return;
        // What this machine must allow, else the journeys are skipped
        // (said with the reason): sshd checks passwords only as root, and
        // its user files are mounted in a mount namespace of its own.
        if (geteuid() != 0)
            GTEST_SKIP() << "the SSH journeys need root (sshd checks passwords only as root); uid " << geteuid();
        if (std::system("timeout 20 unshare --mount --propagation private true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the SSH journeys need a mount namespace (unshare --mount), which this machine refuses";
        // The far user walks into its home below the test's folder.
        chmod(Dir.path().c_str(), 0711);
        Far = Dir.file("far");
        mkdir(Far.c_str(), 0755);
        Port = FreePort();
        std::vector<std::string> sshd = Python("sshdpeer.py");
        sshd.insert(sshd.end(), {Far, std::to_string(Port), kUser, kPassword});
        Sshd = StartPeer("sshd", sshd);
        ASSERT_TRUE(Sshd);
        ASSERT_TRUE(WaitForPort(Port, 20000)) << "sshd listens: " << PeerLog("sshd");

        std::string const config = Dir.file("ssh_config");
        testutil::WriteFile(config, "Host *\n  UserKnownHostsFile " + Dir.file("known_hosts") +
                                        "\n  GlobalKnownHostsFile /dev/null\n  IdentityFile none\n"
                                        "  PubkeyAuthentication no\n");
        SetProfile("DeviceOpts#09", "\"[9]|" + config + "\"");
        Downloads = Dir.file("downloads");
        mkdir(Downloads.c_str(), 0700);
        SetProgramSetting("DownloadPath", "\"" + Downloads + "\"");
    }

    std::string FarHome() const { return Far + "/home"; }

    // Started with the address, the host key accepted and the password
    // typed: the main window once the far shell's prompt shows.
    std::optional<WIN> Connect()
    {
        std::string const url = std::string("ssh://") + kUser + "@127.0.0.1:" + std::to_string(Port);
        if (!StartQor({url}))
            return std::nullopt;
        if (!AnswerQuestion("authenticity of host", "^Yes$"))
            return std::nullopt;
        std::optional<WIN> const login = WaitWindow("^SSH Login");
        if (!login || !FillField(*login, "EDIT", 1, kPassword) || !ClickView(*login, "OKAY", 0))
            return std::nullopt;
        if (!WaitWindowGone("^SSH Login"))
            return std::nullopt;
        std::optional<WIN> main = MainWindow();
        if (!main)
            return std::nullopt;
        Activate(*main);
        if (!WaitTerminal(*main, "(^|\\n)far\\$", 30000)) {
            ADD_FAILURE() << "the far shell's prompt; screen: " << Shot("no-far-prompt") << "\n" << TerminalText(*main);
            return std::nullopt;
        }
        return main;
    }

    void Run(std::string const& line)
    {
        Type(line);
        Key("Return");
    }

    // The main window's title names the host while the connection lasts.
    bool Connected(WIN const& main) const
    {
        for (WIN const& w : Screen().windows)
            if (w.xid == main.xid)
                return w.title.find("@127.0.0.1") != std::string::npos;
        return false;
    }

    // The file is there with exactly these bytes within ms; false at once
    // when the connection is lost meanwhile.
    bool Arrives(WIN const& main, std::string const& path, std::string const& bytes, int ms)
    {
        bool lost = false;
        bool const arrived = WaitUntil(
            [&] {
                struct stat st {};
                if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == bytes.size() &&
                    testutil::ReadFile(path) == bytes)
                    return true;
                lost = !Connected(main);
                return lost;
            },
            ms, 250);
        if (lost)
            ADD_FAILURE() << "the connection was lost while " << path << " was on its way; screen: "
                          << Shot("connection-lost");
        return arrived && !lost;
    }

    bool TransferEnds(WIN const& main, std::string const& title, int ms)
    {
        return JOURNEY::TransferEnds(main, title, ms, [&] { return Connected(main); });
    }

    // The transfer protocol of the session, chosen on the profile's file
    // transfer page.
    bool ChooseProtocol(WIN const& main, std::string const& name)
    {
        if (!Menu(main, "Settings", "^File Transfer\\.\\.\\.$"))
            return false;
        // A first visit may bring a hint before the page.
        std::optional<WIN> profile;
        WaitUntil(
            [&] {
                SCREEN const s = Screen();
                if (std::optional<ITEM> const hint = s.Item("", "label", "^Hint$")) {
                    if (std::optional<ITEM> const ok = s.Item(hint->xid, "button", "^OK$"))
                        Click(*ok);
                }
                return (profile = s.Window("^Session Profile")).has_value();
            },
            15000, 200);
        if (!profile) {
            ADD_FAILURE() << "the profile's pages; screen: " << Shot("no-profile-dialog");
            return false;
        }
        std::optional<ITEM> const row = WaitItem(*profile, "row", "^" + name + "$");
        if (!row)
            return false;
        Click(*row);
        if (!ClickView(*profile, "OKAY", 0))
            return false;
        return WaitWindowGone("^Session Profile");
    }

    // Sends files by SCP (the session's protocol already) through the
    // upload's file dialog: their folder opened, then each picked in the
    // list (Ctrl+click) or their names typed into the name field, in
    // quotes; each must reach the far home with its bytes.
    enum class HOW { PICKED, TYPED };
    void ScpSend(WIN const& main, std::vector<std::pair<std::string, std::string>> const& files, HOW how)
    {
        std::string const out = Dir.file("outbox");
        mkdir(out.c_str(), 0755);
        std::vector<std::string> names;
        std::string typed;
        for (auto const& [name, bytes] : files) {
            testutil::WriteFile(out + "/" + name, bytes);
            names.push_back(name);
            typed += "\"" + name + "\" ";
        }
        ASSERT_TRUE(Menu(main, "Transfer", "^Upload"));
        if (how == HOW::PICKED) {
            ASSERT_TRUE(PickFiles("Files to Send by SCP", out, names));
        } else {
            ASSERT_TRUE(AnswerFileDialog("Files to Send by SCP", out + "/"));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(AnswerFileDialog("Files to Send by SCP", typed));
        }
        EXPECT_TRUE(TransferEnds(main, "^Upload SCP", 60000));
        for (auto const& [name, bytes] : files)
            EXPECT_TRUE(Arrives(main, FarHome() + "/" + name, bytes, 10000)) << name << " reached the far end";
    }

    std::string Far, Downloads;
    int Port = 0;
    xtest::Child* Sshd = nullptr;
};

} // namespace

TEST_F(SshJourney, LogInRunACommandAndTypeTildesAsText)
{
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);
    EXPECT_NE(testutil::ReadFile(Dir.file("known_hosts")).find("[127.0.0.1]:" + std::to_string(Port)),
              std::string::npos)
        << "the accepted host key is kept";
    EXPECT_NE(PeerLog("sshd").find(std::string("Accepted password for ") + kUser), std::string::npos)
        << PeerLog("sshd");

    Run("echo $((6*7)) > answer; echo far-$((7*8))");
    EXPECT_TRUE(WaitTerminal(*main, "\nfar-56")) << TerminalText(*main);
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(FarHome() + "/answer") == "42\n"; }, 10000));

    // "~." and "~?" after a line end are text for the host, not commands
    // for the SSH client.
    Run("cat > tilde.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Run("~.");
    Run("~?");
    Key("ctrl+d");
    EXPECT_TRUE(WaitUntil([&] { return testutil::ReadFile(FarHome() + "/tilde.txt") == "~.\n~?\n"; }, 10000))
        << "the host got: \"" << testutil::ReadFile(FarHome() + "/tilde.txt") << "\"";
    Run("echo still-$((6*7))");
    EXPECT_TRUE(WaitTerminal(*main, "\nstill-42")) << "the connection stays: " << TerminalText(*main);
}

// The password dialog left open past the connect time-out (15 s, the
// shortest the settings allow), then the password typed: the session
// connects and never says it failed (no "FAIL" line, no "TIMEOUT" on the
// status line). After Quit no lock file of the password cache is left in
// the runtime folder.
TEST_F(SshJourney, PasswordTypedAfterTheConnectTimeOutConnects)
{
    SetProgramSetting("DialTimeout", "15");
    std::string const url = std::string("ssh://") + kUser + "@127.0.0.1:" + std::to_string(Port);
    ASSERT_TRUE(StartQor({url}));
    ASSERT_TRUE(AnswerQuestion("authenticity of host", "^Yes$"));
    std::optional<WIN> const login = WaitWindow("^SSH Login");
    ASSERT_TRUE(login);
    // The user takes longer over it than the time-out.
    std::this_thread::sleep_for(std::chrono::seconds(18));
    Shot("password-late");
    ASSERT_TRUE(FillField(*login, "EDIT", 1, kPassword));
    ASSERT_TRUE(ClickView(*login, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^SSH Login"));
    std::optional<WIN> const main = MainWindow();
    ASSERT_TRUE(main);
    Activate(*main);
    ASSERT_TRUE(WaitTerminal(*main, "(^|\\n)far\\$", 30000)) << Shot("no-far-prompt") << "\n" << TerminalText(*main);
    Run("echo late-$((6*7))");
    ASSERT_TRUE(WaitTerminal(*main, "\nlate-42")) << TerminalText(*main);
    std::string const text = TerminalText(*main);
    EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
    EXPECT_EQ(text.find("TIMEOUT"), std::string::npos) << text;
    std::string const panes = Screen().Texts(main->xid);
    EXPECT_EQ(panes.find("TIMEOUT"), std::string::npos) << panes;
    EXPECT_EQ(panes.find("not connected"), std::string::npos) << panes;
    Shot("connected-late");

    std::string const runtime = Home() + "/run/qor";
    ASSERT_TRUE(Menu(*main, "File", "^Quit$"));
    WaitUntil(
        [&] {
            if (!QorRunning())
                return true;
            if (Screen().Item("", "button", "^Yes$"))
                AnswerQuestion(".", "^Yes$", 2000);
            return false;
        },
        20000, 250);
    ASSERT_FALSE(QorRunning()) << Shot("still-running");
    std::vector<std::string> left;
    if (DIR* dir = opendir(runtime.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] == 'Q' && e->d_name[1] == 'C')
                left.push_back(e->d_name);
        closedir(dir);
    }
    EXPECT_TRUE(left.empty()) << "left in " << runtime << ": " << ::testing::PrintToString(left);
}

TEST_F(SshJourney, ZmodemUploadOf8MBToRz)
{
    std::string const up = testutil::RandomBytes(8 << 20, 53);
    std::string const upFile = Dir.file("up.bin");
    testutil::WriteFile(upFile, up);
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);

    // rz on the far end; the file chosen in the dialog the program opens
    // for it (or through the Transfer menu).
    Run("rz");
    if (!WaitUntil([&] { return Screen().Window("Files to Send").has_value(); }, 30000)) {
        ASSERT_TRUE(Menu(*main, "Transfer", "^Upload"));
    }
    ASSERT_TRUE(AnswerFileDialog("Files to Send", upFile));
    EXPECT_TRUE(TransferEnds(*main, "^Upload Zmodem", 180000));
    EXPECT_TRUE(Arrives(*main, FarHome() + "/up.bin", up, 10000)) << "the far end has the 8 MB as sent";
    Run("echo after-$((6*7))");
    EXPECT_TRUE(WaitTerminal(*main, "\nafter-42")) << TerminalText(*main);
}

TEST_F(SshJourney, ZmodemDownloadOf8MBFromSz)
{
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);
    // sz on the far end starts the download by itself.
    Run("head -c 8388608 /dev/urandom > down.bin; sz down.bin");
    std::string down;
    ASSERT_TRUE(WaitUntil(
        [&] {
            down = testutil::ReadFile(FarHome() + "/down.bin");
            return down.size() == (8u << 20);
        },
        30000));
    EXPECT_TRUE(TransferEnds(*main, "^Download Zmodem", 180000));
    EXPECT_TRUE(Arrives(*main, Downloads + "/down.bin", down, 10000))
        << "the download folder has the 8 MB as the far end sent them; download folder: "
        << ::testing::PrintToString(testutil::Listing(Downloads));
    Run("echo after-$((6*7))");
    EXPECT_TRUE(WaitTerminal(*main, "\nafter-42")) << TerminalText(*main);
}

TEST_F(SshJourney, ScpSendsAFoldersFilesAndFetchesAFolder)
{
    std::vector<std::pair<std::string, std::string>> const files = {
        {"notes.txt", "first line\nsecond line\n"},
        {"data.bin", testutil::RandomBytes(300000, 7)},
    };
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);
    ASSERT_TRUE(ChooseProtocol(*main, "SCP"));
    Activate(*main);
    ASSERT_NO_FATAL_FAILURE(ScpSend(*main, files, HOW::PICKED));
    ASSERT_TRUE(Connected(*main));

    // Download: a folder with a subfolder, made on the far end.
    Run("mkdir -p tree/sub && seq 1 20000 > tree/sub/numbers.txt && head -c 200000 /dev/urandom > tree/r.bin && "
        "echo made-tree");
    ASSERT_TRUE(WaitTerminal(*main, "\nmade-tree"));
    ASSERT_TRUE(Menu(*main, "Transfer", "^Download"));
    std::optional<WIN> const dialog = WaitWindow("^Download SCP$");
    ASSERT_TRUE(dialog);
    std::optional<VIEW> const local = WaitView(*dialog, "EDIT", 2);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->text, Downloads) << "the local folder is the download folder of the settings";
    ASSERT_TRUE(FillField(*dialog, "EDIT", 2, Downloads));
    ASSERT_TRUE(ClickView(*dialog, "EDIT", 1));
    Key("End");
    Type("tree");
    ASSERT_TRUE(ClickView(*dialog, "CHEC", 1));
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::optional<VIEW> const box = Screen().View(dialog->xid, "CHEC", 1);
            return box && box->checked == 1;
        },
        10000))
        << "the box \"Recursive (the whole folder)\" is ticked by a click; screen: " << Shot("recursive-box");
    ASSERT_TRUE(ClickView(*dialog, "OKAY", 0));
    EXPECT_TRUE(TransferEnds(*main, "^Download SCP", 60000));
    EXPECT_TRUE(WaitUntil([&] { return testutil::Tree(Downloads + "/tree") == testutil::Tree(FarHome() + "/tree"); },
                          3000))
        << "the folder arrived whole; here: " << ::testing::PrintToString(testutil::Tree(Downloads + "/tree"))
        << " there: " << ::testing::PrintToString(testutil::Tree(FarHome() + "/tree"));
}

TEST_F(SshJourney, ServerGoesAwayTheReasonShowsAndNoLocalShell)
{
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);
    Run("echo connected-$((6*7))");
    ASSERT_TRUE(WaitTerminal(*main, "\nconnected-42"));
    size_t const shells = LocalShells();

    // sshd and its sessions end at once.
    EndPeer(Sshd);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string const text = TerminalText(*main);
            return Matches(text, "closed by remote host|Connection reset|Broken pipe|connection has ended");
        },
        20000))
        << "the end of the connection shows; screen: " << Shot("no-end-shown") << "\n" << TerminalText(*main);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const text = TerminalText(*main);
    Shot("server-gone");
    // ssh's own words for it, once.
    std::regex const reason("closed by remote host|Connection reset by peer|Broken pipe");
    auto const count = std::distance(std::sregex_iterator(text.begin(), text.end(), reason), std::sregex_iterator());
    EXPECT_EQ(count, 1) << "the reason is shown once:\n" << text;

    // No shell of this machine took the tab: nothing runs what is typed.
    EXPECT_EQ(LocalShells(), shells) << "a local shell started: " << ::testing::PrintToString(QorChildren());
    Activate(*main);
    Run("echo local-$((6*7))");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string const after = TerminalText(*main);
    EXPECT_FALSE(Matches(after, "\nlocal-42")) << "a typed command ran on this machine:\n" << after;
    size_t const end = after.find("connected-42");
    EXPECT_FALSE(Matches(after.substr(end == std::string::npos ? 0 : end), "local\\$"))
        << "a local prompt shows:\n"
        << after;
}

TEST_F(SshJourney, ScpSendsNamesTypedIntoTheDialogOneHoldingADollar)
{
    // Three names typed in quotes: each goes, the one in the middle too
    // (the dialog's list once kept only some of them selected, and those
    // alone went). A "$" in a name is the name's own character, neither a
    // variable of the far shell nor part of a pattern.
    std::vector<std::pair<std::string, std::string>> const files = {
        {"notes.txt", "first line\nsecond line\n"},
        {"price$list.txt", "a dollar in the name\n"},
        {"data.bin", testutil::RandomBytes(100000, 9)},
    };
    std::optional<WIN> const main = Connect();
    ASSERT_TRUE(main);
    ASSERT_TRUE(ChooseProtocol(*main, "SCP"));
    Activate(*main);
    ASSERT_NO_FATAL_FAILURE(ScpSend(*main, files, HOW::TYPED));
    Shot("typed-names-sent");
}
