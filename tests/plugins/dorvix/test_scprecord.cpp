// The scp record texts: control records read as a careful receiver reads
// them, and remote command lines that no name can break out of.
#include "plugins/dorvix/scprecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace dorvix;

TEST(ScpRecord, ControlRecords)
{
    struct CASE {
        char const* Line;
        char const* Error; // empty: read
    } const cases[] = {
        {"C0644 5 hello.txt", ""},
        {"C4755 4294967297 big", ""},
        {"D0755 0 sub dir", ""},
        {"T1700000000 0 1700000001 0", ""},
        {"C0644 -5 x", "size not present"},
        {"C0644 73786976294838206464 x", "size out of range"},
        {"C0644 9223372036854775808 x", "size out of range"},
        {"C0844 1 x", "bad mode"},
        {"C064", "bad mode"},
        {"C06444 1 x", "mode not delimited"},
        {"C0644 12x y", "size not delimited"},
        {"C0644 12", "size not delimited"},
        {"T1 0 2", "atime.sec not delimited"},
        {"T1 0 2 ", "atime.usec not present"},
        {"T1x 0 2 0", "mtime.sec not delimited"},
        {"T1 1000000 2 0", "mtime.usec not delimited"},
        {"T1 0 2 0 ", "atime.usec not delimited"},
        {"X", "expected control record"},
        {"", "expected control record"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Line);
        RECORD rec;
        std::string error;
        bool const ok = ParseRecord(c.Line, rec, error);
        // A case must parse exactly when its Error text is empty, so each listed error is also a
        // claim that parsing fails.
        EXPECT_EQ(ok, *c.Error == '\0');
        if (!ok) {
            // The error text is compared only on failure; after a successful read its contents are
            // not checked.
            EXPECT_EQ(error, c.Error);
        }
    }
    RECORD rec;
    std::string error;
    // Mode is read as octal, so 4755 gives 04755 with the setuid bit. The size 4294967297 is
    // 2^32+1, which needs more than 32 bits. The name is everything after the size, spaces
    // included.
    ASSERT_TRUE(ParseRecord("C4755 4294967297 big name", rec, error));
    EXPECT_EQ(rec.Mode, 04755u);
    EXPECT_EQ(rec.Size, 4294967297ull);
    EXPECT_EQ(rec.Name, "big name");
    // The first number of a T record lands in MTime and the third in ATime. The two microsecond
    // fields must be present, but their values are not stored here.
    ASSERT_TRUE(ParseRecord("T1700000000 0 1700000001 0", rec, error));
    EXPECT_EQ(rec.MTime, 1700000000);
    EXPECT_EQ(rec.ATime, 1700000001);
}

TEST(ScpRecord, NamesASenderMayGive)
{
    // SafeName rejects empty, "." and "..", and any name containing a slash; leading dashes, three
    // dots and non-ASCII bytes pass.
    for (char const* bad : {"", ".", "..", "../x", "/abs", "a/b", "x/"})
        EXPECT_FALSE(SafeName(bad)) << bad;
    for (char const* good : {"x", "...", ".hidden", "-r", "a b", "\xc3\xa4.txt"})
        EXPECT_TRUE(SafeName(good)) << good;
    // RequestedName matches the sender's name against the last component of the asked path,
    // including wildcards. A trailing slash means the folder's own name, and "~/" accepts any
    // name.
    EXPECT_TRUE(RequestedName("/home/u/docs/my file", "my file"));
    EXPECT_FALSE(RequestedName("/home/u/docs/my file", "other"));
    EXPECT_TRUE(RequestedName("/home/u/*.txt", "a.txt"));
    EXPECT_FALSE(RequestedName("/home/u/*.txt", "a.bin"));
    EXPECT_TRUE(RequestedName("/home/u/docs/", "docs"));
    EXPECT_TRUE(RequestedName("~/", "anything"));
}

// Every hostile name reaches the remote scp as one argument, unchanged:
// the line runs through two shells here and prints its arguments.
TEST(ScpRecord, RemoteCommandQuotesForBothShells)
{
    std::string const names[] = {
        "plain", "my file", "a\"b", "$(touch pwned)", "`touch pwned`", "a;touch pwned", "it's", "-rf",
        "\xc3\xbc\xc3\xb6 \\ x", "'", "a'b'c",
    };
    for (std::string const& name : names) {
        SCOPED_TRACE(name);
        // popen runs the line as the device does: /bin/sh -c <line>.
        std::string const line = RemoteCommand("printf '%s|'", "-fq", "/tmp/" + name);
        FILE* p = popen(line.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // A zero status means the outer shell, the inner shell and printf all ran without error.
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(out, "-fq|--|/tmp/" + name + "|");
    }
    // The leading "~/" stays unquoted so the remote shell still expands it; only the rest is
    // quoted.
    EXPECT_EQ(ShellPath("~/docs/my file"), "~/'docs/my file'");
    EXPECT_EQ(RemoteCommand("scp -p -d", "-tq", "~/"), "/bin/sh -c 'scp -p -d -tq -- ~/'");
}

// What the download dialog shows is the path the transfer asks for.
TEST(ScpRecord, DownloadDialogTexts)
{
    struct {
        char const* Name;
        bool Recursive;
        char const* Path;
        char const* Preview;
    } const cases[] = {
        {"docs\\my file", false, "/home/u/docs/my file", "scp    \"remotehost:/home/u/docs/my file\"  \"(local)\""},
        {"/etc/motd", false, "/etc/motd", "scp    \"remotehost:/etc/motd\"  \"(local)\""},
        {"~/x", true, "~/x", "scp  -r     \"remotehost:~/x\"  \"(local)\""},
        {"", true, "/home/u/.", "scp  -r     \"remotehost:/home/u/.\"  \"(local)\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        // Backslashes become slashes and a relative name is joined to the base. "/" and "~" names
        // are kept as given, and an empty name yields the base plus ".".
        EXPECT_EQ(RemotePath("/home/u/", c.Name), c.Path);
        EXPECT_EQ(DownloadPreview("/home/u/", c.Name, c.Recursive), c.Preview);
    }
    std::string const caption = "Source file:\nFile or folder on the remote computer\n";
    // The label is the part before or after "|", chosen by the recursive flag, followed by ":".
    // The caption's text after its first line follows, without its final newline. With no "|" the
    // whole label is used.
    EXPECT_EQ(SourceCaption("Source file|Source folder", false, caption),
              "Source file:\nFile or folder on the remote computer");
    EXPECT_EQ(SourceCaption("Source file|Source folder", true, caption),
              "Source folder:\nFile or folder on the remote computer");
    EXPECT_EQ(SourceCaption("Quelldatei", true, "one line"), "Quelldatei:\n");
}

TEST(ScpRecord, AnswersToARecord)
{
    struct {
        std::string Bytes;
        ANSWER Answer;
        char const* Message;
    } const cases[] = {
        {std::string(1, '\0'), ANSWER::OK, ""},
        {"\x01scp: x: No such file\n", ANSWER::ERROR, "scp: x: No such file"},
        {"\x02scp: gone\r\n", ANSWER::FATAL, "scp: gone"},
        {"Permission denied\n", ANSWER::FATAL, "Permission denied"},
        {"\n", ANSWER::FATAL, ""},
        {"\x01no line end", ANSWER::LOST, "no line end"},
        {"", ANSWER::LOST, ""},
        {"\x01" + std::string(40, 'a') + "\n", ANSWER::ERROR, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, // cut at 32
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Bytes);
        size_t at = 0;
        // Starting from "old" shows that every outcome overwrites the message, even with an empty
        // one.
        std::string message = "old";
        // Returning -1 at the end of the bytes signals that input has run out.
        auto next = [&]() -> int { return at < c.Bytes.size() ? static_cast<unsigned char>(c.Bytes[at++]) : -1; };
        EXPECT_EQ(ReadAnswer(next, message, 32), c.Answer);
        EXPECT_EQ(message, c.Message);
    }
}
