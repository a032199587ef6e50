// IND$FILE in the real program: qor from the stage under a private X
// server, in a 3270 session ("/EMU:TN3270@037 /TELNET:127.0.0.1 <port>")
// against the host simulator's IND$FILE program, driven as a user drives
// it, by mouse and keys (xdotool): the status line's transfer pane opens
// the profile's File Transfer page, where "Ind$File" is chosen; then the
// toolbar's Download and Upload open the IND$FILE dialog, the names are
// typed, Binary is clicked, OK starts the transfer; the files arrive whole
// on either side and the host checks every reply byte for byte.
//
// The positions clicked are those of the program's own layouts at their
// first size (there is no window manager to move them). With
// QOR_REVIEW_DIR naming a folder, the two dialogs and the transfer window
// in mid-upload are kept there as pictures (indfile-*.png).
#include "tests/outside/farrond/hostprocess.h"
#include "tests/program/shell/x11desktop.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace farrondtest;

namespace {

class KalmentX11 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Desk.Start()) << "no Xvfb or xdotool"; }
    void TearDown() override
    {
        if (HasFailure() && !Main.empty()) {
            std::string const png = Work.file("kalment-x11-failure.png");
            Desk.Shot(Main, png);
            std::cerr << "picture: " << png << "\n";
        }
        Program.reset();
        Host.reset();
    }
    std::string Ask(std::string const& line, int ms = 30000) { return Host->Command(line, nullptr, ms); }
    static bool WaitFor(std::function<bool()> const& done, int ms)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    // A visible window of the program whose name starts so; "" when none.
    std::string Window(std::string const& name) const
    {
        for (std::string const& id : Desk.Windows("qor")) {
            if (Desk.WindowName(id).rfind(name, 0) == 0)
                return id;
        }
        return "";
    }
    std::string WaitWindow(std::string const& name, int ms = 20000) const
    {
        std::string id;
        WaitFor([&] { return !(id = Window(name)).empty(); }, ms);
        return id;
    }
    void Click(std::string const& window, int x, int y) const
    {
        Desk.Tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Types into the field at (x, y) of a window, over what it held.
    void Fill(std::string const& window, int x, int y, std::string const& text) const
    {
        Click(window, x, y);
        Desk.Keys({"ctrl+a"});
        Desk.Tool({"xdotool", "type", "--delay", "20", text});
    }
    // The host's word on its transfer in that direction (the word of the
    // one before stands until the host has the command).
    std::string Xfer(std::string const& direction)
    {
        std::string word;
        WaitFor([&] {
            word = Ask("XFER 60000", 90000);
            return word.rfind("XFER " + direction, 0) == 0 || word == "TIMEOUT";
        }, 90000);
        return word;
    }
    void Picture(std::string const& window, char const* name) const
    {
        if (char const* review = getenv("QOR_REVIEW_DIR"))
            Desk.Shot(window, std::string(review) + "/" + name);
    }

    testutil::TempDir Work;
    x11desk::DESKTOP Desk;
    std::unique_ptr<HOSTPROCESS> Host;
    std::unique_ptr<xtest::Child> Program;
    std::string Main;
};

} // namespace

TEST_F(KalmentX11, DownloadAndUploadThroughTheWindows)
{
    bool const review = getenv("QOR_REVIEW_DIR") != nullptr;
    std::string const hostDir = Work.file("host");
    std::string const localDir = Work.file("local");
    ASSERT_EQ(mkdir(hostDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(localDir.c_str(), 0700), 0);
    std::string const hostBytes = testutil::RandomBytes(3'000'000, 59);
    testutil::WriteFile(hostDir + "/BIGFILE", hostBytes);
    // Large enough for a picture of the window while it moves.
    std::string const localBytes = testutil::RandomBytes(review ? 60'000'000 : 2'000'000, 60);
    testutil::WriteFile(localDir + "/up.bin", localBytes);

    Host = std::make_unique<HOSTPROCESS>(
        std::vector<std::string>{"--files", hostDir, "--verdict", Work.file("verdict.txt")});
    ASSERT_GT(Host->Port, 0);
    Program = std::make_unique<xtest::Child>();
    char const* stage = getenv("QOR_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(Program->Start({std::string(stage) + "/bin/qor", "/Q", "/EMU:TN3270@037", "/TELNET:127.0.0.1",
                                std::to_string(Host->Port)},
                               Desk.Env(), false));
    ASSERT_EQ(Ask("WAIT 60000", 90000), "READY IBM-3279-2-E TN3270E=refused");
    Main = Desk.MainWindow(60000);
    ASSERT_FALSE(Main.empty()) << "no main window";
    ASSERT_EQ(Ask("PANEL ready"), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The protocol: the status line's transfer pane opens the profile at
    // its File Transfer page (after a hint, the first time).
    Click(Main, 200, 503);
    std::string profile;
    ASSERT_TRUE(WaitFor([&] {
        if (!(profile = Window("Session Profile")).empty())
            return true;
        for (std::string const& id : Desk.Windows("qor")) {
            if (id != Main && Desk.WindowName(id) == "qor") {
                Desk.Focus(id);
                Desk.Keys({"Return"});
            }
        }
        return false;
    }, 20000)) << "no profile editor";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(profile, 271, 80); // "Ind$File", first in the list
    Click(profile, 701, 455); // OK
    ASSERT_TRUE(WaitFor([&] { return Window("Session Profile").empty(); }, 10000));

    // A binary download of the host's file.
    Click(Main, 272, 38);
    std::string dialog = WaitWindow("Download IND$FILE");
    ASSERT_FALSE(dialog.empty()) << "Download offers no IND$FILE dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Fill(dialog, 200, 47, localDir + "/down.bin");
    Fill(dialog, 200, 103, "BIGFILE");
    Click(dialog, 27, 184); // Binary
    Picture(dialog, "indfile-download-dialog.png");
    Click(dialog, 494, 419); // OK
    std::string word = Xfer("GET");
    EXPECT_EQ(word.rfind("XFER GET OK ", 0), 0u) << word;
    EXPECT_TRUE(WaitFor([&] { return testutil::ReadFile(localDir + "/down.bin") == hostBytes; }, 20000))
        << "the downloaded file is not the host's";
    ASSERT_TRUE(WaitFor([&] { return Window("Download IND$FILE").empty(); }, 20000)) << "the window stays";

    // A binary upload of a local file.
    Click(Main, 305, 38);
    dialog = WaitWindow("Upload IND$FILE");
    ASSERT_FALSE(dialog.empty()) << "Upload offers no IND$FILE dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Fill(dialog, 200, 47, localDir + "/up.bin");
    Fill(dialog, 200, 103, "UPFILE");
    Click(dialog, 27, 184);
    Picture(dialog, "indfile-upload-dialog.png");
    Click(dialog, 494, 455);
    if (review) {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        Picture(Window("Upload IND$FILE"), "indfile-upload-progress.png");
    }
    word = Xfer("PUT");
    EXPECT_EQ(word.rfind("XFER PUT OK ", 0), 0u) << word;
    EXPECT_TRUE(testutil::ReadFile(hostDir + "/UPFILE") == localBytes) << "the host's file is not the local one";
    EXPECT_TRUE(WaitFor([&] { return Window("Upload IND$FILE").empty(); }, 20000)) << "the window stays";
}
