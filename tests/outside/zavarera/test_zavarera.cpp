// The converter of foreign host lists: CSV and OpenSSH client
// configurations read into hosts, the entries it writes, and its results.
#include "outside/zavarera/converter.h"

#include "tests/support/testutil.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

using namespace zavarera;
using ::testing::ElementsAreArray;

namespace {

// Renders each host as Name|Number|Device|User so that a whole list can be compared in one
// matcher. A port shows only as part of Number ("host:port"). Device is the number the converter
// chose, and -1 where it knew no such device word.
std::vector<std::string> Show(std::vector<HOST> const& hosts)
{
    std::vector<std::string> out;
    for (HOST const& h : hosts)
        out.push_back(h.Name + "|" + h.Number + "|" + std::to_string(h.Device) + "|" + h.User);
    return out;
}

} // namespace

TEST(Zavarera, CsvLists)
{
    struct CASE {
        char const* Text;
        bool Ok;
        std::vector<std::string> Hosts;
    };
    std::vector<CASE> const cases = {
        {"name,host,port,device,user\nMail,mail.example.org,,telnet,joe\r\nBox,10.0.0.2,2323,3,\n", true,
         {"Mail|mail.example.org|3|joe", "Box|10.0.0.2:2323|3|"}},
        {"\"Smith, J\",\"h\"\"x\",22,ssh,\"a\nb\"\n", true, {"Smith, J|h\"x|9|a\nb"}},
        {",bare.host\nno host,,\n", true, {"bare.host|bare.host|3|"}},
        {"Serial,5551234,,serial\nOdd,x,,bogus\n", true, {"Serial|5551234|1|", "Odd|x|-1|"}},
        {"just one field\n", false, {}},
        {"a,b,c,d,e,f\n", false, {}},
        {"\n\n", false, {}},
        // A spreadsheet's "CSV UTF-8" starts with a byte order mark: the
        // heading is still a heading, and the first name is not marked.
        {"\xEF\xBB\xBFName,Host,Port,Device,User\r\nAlpha,alpha.example,2323,telnet,ann\r\n", true,
         {"Alpha|alpha.example:2323|3|ann"}},
        {"\xEF\xBB\xBF\"Beta\",beta.example\n", true, {"Beta|beta.example|3|"}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        std::vector<HOST> hosts;
        EXPECT_EQ(ParseCsv(c.Text, hosts), c.Ok);
        if (c.Ok) {
            EXPECT_THAT(Show(hosts), ElementsAreArray(c.Hosts));
        }
    }
}

TEST(Zavarera, OpenSshConfigurations)
{
    // Only concrete names become hosts: "Host *", the "*.internal" pattern with its negation and
    // the Match block add none. Each name on one Host line becomes its own host with the same
    // HostName, Port and User. "Host=plain" and `user = "ann"` show that '=' and quotes are
    // accepted. Without HostName, the name is used as the number, and port 22 adds no ":22".
    std::string const text = "# mine\n"
                             "Host *\n  ServerAliveInterval 30\n"
                             "Host work work-alias\n  HostName work.example.org\n  Port 2222\n  User joe\n"
                             "Host *.internal !bad\n  User nobody\n"
                             "Match host x\n  User matched\n"
                             "Host=plain\n  user = \"ann\"\n  port 22\n";
    std::vector<HOST> hosts;
    ASSERT_TRUE(ParseSshConfig(text, hosts));
    EXPECT_THAT(Show(hosts), ElementsAreArray({"work|work.example.org:2222|9|joe", "work-alias|work.example.org:2222|9|joe",
                                               "plain|plain|9|ann"}));
    // Written by an editor that starts UTF-8 with a byte order mark.
    ASSERT_TRUE(ParseSshConfig("\xEF\xBB\xBFHost first\n  User u\n", hosts));
    // The same vector was passed again and now holds only "first", so each parse replaces the list
    // rather than appending to it.
    EXPECT_THAT(Show(hosts), ElementsAreArray({"first|first|9|u"}));
    // A text of comments alone is not a configuration and fails, while "Host *" alone is one even
    // though it gives no host.
    EXPECT_FALSE(ParseSshConfig("# nothing here\n", hosts));
    EXPECT_TRUE(ParseSshConfig("Host *\n", hosts));
    EXPECT_TRUE(hosts.empty());
}

// The keywords of both formats are found in any case whatever the user's
// locale: a Turkish one folds "I" to a dotless i that no byte holds.
TEST(Zavarera, KeywordsInAnyCaseUnderATurkishLocale)
{
    // The lambda counts its own failures because its result passes through RunUnderTurkishLocale.
    // That result is the count, or kNoTurkishLocale when no such locale could be made, which skips
    // the test instead of failing it.
    int const rc = testutil::RunUnderTurkishLocale([] {
        int failed = 0;
        std::vector<HOST> hosts;
        if (!ParseCsv("Line,5551234,,SERIAL\n", hosts) || Show(hosts) != std::vector<std::string>{"Line|5551234|1|"})
            ++failed;
        if (DeviceOf("Serial") != 1 || DeviceOf("SERIAL") != 1)
            ++failed;
        // A configuration of nothing but a known key is one.
        if (!ParseSshConfig("IDENTITYFILE ~/.ssh/key\n", hosts))
            ++failed;
        return failed;
    });
    if (rc == testutil::kNoTurkishLocale)
        GTEST_SKIP() << "no Turkish locale that folds otherwise can be made here (localedef, the locales package)";
    EXPECT_EQ(rc, 0);
}

TEST(Zavarera, EntriesAndResults)
{
    std::vector<HOST> hosts(1);
    // Traced from the expectations below: a name with non-ASCII bytes is written after "utf8:"
    // with its bytes and inner quotes unchanged. In the number, the ESC byte is doubled and the
    // newline becomes ESC followed by 'n'. The user's non-ASCII character becomes "?", and no
    // password line is written.
    hosts[0].Name = "M\xC3\xBC" "ller \"1\"";
    hosts[0].Number = "h\x1b\nx";
    hosts[0].Device = 9;
    hosts[0].User = "\xE2\x82\xAC" "u";
    std::string const text = Entries(hosts);
    EXPECT_NE(text.find("name=utf8:\"M\xC3\xBCller \"1\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("number=\"h\x1b\x1b\x1bnx\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("username=\"?u\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("deviceid=9\n"), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);

    testutil::TempDir dir;
    std::string const out = dir.file("out.txt");
    testutil::WriteFile(dir.file("good.csv"), "a,host.example\n");
    testutil::WriteFile(dir.file("empty.csv"), "");
    testutil::WriteFile(dir.file("binary.csv"), std::string("a,b\0c\n", 6));
    testutil::WriteFile(dir.file("bad.csv"), "one\n");
    // Convert's second argument picks the format: 0 for CSV, 1 for OpenSSH, and 7 gives
    // kBadFormat. An empty source gives kStopped, and a missing file or a folder gives kBadSource.
    // A NUL byte or a one-field row gives kBadFormat. The written file gets mode 0600.
    EXPECT_EQ(Convert(dir.file("good.csv").c_str(), 0, out.c_str()), kConverted);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(testutil::ReadFile(out).find("number=\"host.example\""), std::string::npos);
    EXPECT_EQ(Convert(dir.file("empty.csv").c_str(), 0, out.c_str()), kStopped);
    EXPECT_EQ(Convert(dir.file("missing.csv").c_str(), 0, out.c_str()), kBadSource);
    EXPECT_EQ(Convert(dir.path().c_str(), 0, out.c_str()), kBadSource) << "a folder";
    EXPECT_EQ(Convert(dir.file("binary.csv").c_str(), 0, out.c_str()), kBadFormat);
    EXPECT_EQ(Convert(dir.file("bad.csv").c_str(), 0, out.c_str()), kBadFormat);
    EXPECT_EQ(Convert(dir.file("good.csv").c_str(), 7, out.c_str()), kBadFormat);

    // The OpenSSH format reads the user's own file.
    std::string const home = getenv("HOME");
    // The source "<~/.ssh/config" is read from under HOME, so the file is written there first; a
    // failing mkdir, when .ssh already exists, is ignored.
    mkdir((home + "/.ssh").c_str(), 0700);
    testutil::WriteFile(home + "/.ssh/config", "Host box\n  User me\n");
    EXPECT_EQ(Convert("<~/.ssh/config", 1, out.c_str()), kConverted);
    EXPECT_NE(testutil::ReadFile(out).find("name=\"box\""), std::string::npos);
}
