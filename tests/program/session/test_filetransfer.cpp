// The transfer host without a protocol: the names it takes from the far
// end, the numbered names it makes, and files sent raw or as text to the
// loopback device.
#include "tests/program/session/sessionfixture.h"

#include "program/session/filetransfer.h"
#include "program/shell/miscclasses.h"
#include "tests/support/testutil.h"

#include <string>

using namespace sessiontest;

namespace {

[[maybe_unused]] bool const kPlatform = (UsePlatform(), true);

using TransferHostTest = SessionTest;

TEST(TransferNames, OnlyTheNameProperIsTaken)
{
    struct CASE {
        char const* Received;
        char const* Taken; // "" : refused
    };
    std::string const long256(256, 'a');
    std::string const long255(255, 'a');
    CASE const cases[] = {
        {"report.txt", "report.txt"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b", "b"},
        {"..\\x", "x"},
        {"C:\\Users\\x.doc", "x.doc"},
        {"grüße mit Leerzeichen.txt", "grüße mit Leerzeichen.txt"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"dir/", ""},
        {"a/..", ""},
        {"bad\nname", ""},
        {"bell\x07", ""},
        {"del\x7f", ""},
        {long256.c_str(), ""},
        {long255.c_str(), long255.c_str()},
    };
    for (CASE const& c : cases)
        EXPECT_EQ(FILETRANSFER::ConfineName(c.Received), c.Taken) << c.Received;
    EXPECT_EQ(FILETRANSFER::ConfineName(nullptr), "");
}

TEST(TransferNames, NumberedNamesKeepTheExtension)
{
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/data.txt", 2), "/d/data(2).txt");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/archive.tar.gz", 3), "/d/archive.tar(3).gz");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d/.profile", 2), "/d/.profile(2)");
    EXPECT_EQ(FILETRANSFER::NumberedName("/d.x/noext", 9), "/d.x/noext(9)");
}

// A file sent to the host: in a text mode line ends follow the mode and a
// Ctrl-Z goes only as the file's very last byte; binary sends every byte.
TEST_F(TransferHostTest, FilesGoRawOrAsTextToTheDevice)
{
    // The loopback answers what it got as a C string: every byte but NUL.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    struct CASE {
        int Mode;
        std::string File, Sent;
    };
    CASE const cases[] = {
        {TRANSCRLF::BINARY, all + "\x1a", all + "\x1a"},
        {TRANSCRLF::TOCRLF, "one\ntwo\rthree\x1a" "four\x1a", "one\r\ntwo\r\nthree\x1a" "four"},
        {0, "a\r\nb\n", "a\r\nb\n"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Mode);
        ASSERT_TRUE(Open());
        S->Prof.data.Echo = 0;
        S->Prof.data.AsciiDelay2 = 0;
        std::string const path = Work.file("send.txt");
        testutil::WriteFile(path, c.File);
        std::string const before = Sent();
        EXPECT_EQ(S->TransferLayer.SendTextFile(path.c_str(), static_cast<signed char>(c.Mode), 0), 1);
        std::string got;
        Pump([&] {
            got = Sent().substr(before.size());
            return got.size() >= c.Sent.size();
        });
        EXPECT_EQ(got, c.Sent);
        EXPECT_FALSE(S->IsTransferActive());
        Close();
    }
}

// A file that cannot be read sends nothing and is no success.
TEST_F(TransferHostTest, AMissingFileSendsNothing)
{
    ASSERT_TRUE(Open());
    std::string const before = Sent();
    EXPECT_EQ(S->TransferLayer.SendTextFile(Work.file("none/such.txt").c_str(), TRANSCRLF::BINARY, 0), 0);
    Spin(100);
    EXPECT_EQ(Sent(), before);
    EXPECT_FALSE(S->IsTransferActive());
}

} // namespace
