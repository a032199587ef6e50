// The diagnostic log: switches, line format, file choice, threads, and the
// assertion report. The log is process-wide state, so each case runs in a
// child process of its own.
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::ReadFile;
using testutil::RunInChild;
using testutil::TempDir;

namespace {

// In a child: report the failed check on stderr and leave with its line.
#define CHILD_CHECK(cond)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                  \
        }                                                                              \
    } while (0)

// Splits text at each '\n' and drops the newline; a last line with no newline is still returned,
// and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Matches the start of every log line: a '[' followed by at least three digits, a dot, exactly
// three digits, a colon, four or five lowercase hex digits and "] ". For example "[012.345:1a2b] "
// matches. The tests below treat the hex part as the writing thread's id.
const std::regex kPrefix(R"(^\[\d{3,}\.\d{3}:[0-9a-f]{4,5}\] )");

// The log's body lines: without the three lines written when a log opens.
std::vector<std::string> BodyLines(const std::string& text)
{
    // A line is dropped if it contains any of the three markers anywhere, not only at its start.
    // Every other line is kept in order.
    std::vector<std::string> out;
    for (const auto& line : Lines(text)) {
        if (line.find("Logging starts at ") != std::string::npos || line.find("Running as ") != std::string::npos ||
            line.find("SDK Mac OS X Versions") != std::string::npos)
            continue;
        out.push_back(line);
    }
    return out;
}

// Returns what follows the prefix. A line without a prefix comes back with "<no prefix>" in front,
// so any comparison against an expected body fails and shows the whole line.
std::string Body(const std::string& line)
{
    std::smatch m;
    if (std::regex_search(line, m, kPrefix))
        return m.suffix();
    return "<no prefix>" + line;
}

} // namespace

TEST(Logit, OffCostsNothingAndWritesNothing)
{
    EXPECT_EQ(0, RunInChild([] {
        // A fresh child has been given no switch, so logging starts off.
        CHILD_CHECK(!gDoLogit);
        int evaluated = 0;
        CHILD_CHECK(LOGIT("x %d\n", ++evaluated) == 0);
        // With a null message, LOGIF only asks whether the level is enabled. While the log is off
        // the answer is 0.
        CHILD_CHECK(LOGIF(1, nullptr) == 0);
        CHILD_CHECK(evaluated == 0); // arguments are not evaluated while off
        return 0;
    }));
}

TEST(Logit, LineFormatContinuationAndFormatting)
{
    TempDir dir;
    std::string file = dir.file("a.log");
    EXPECT_EQ(0, RunInChild([&] {
        // The "/LOGIT:<path>" switch opens the named file and turns gDoLogit on; LOGITARG answers
        // 1 for it.
        CHILD_CHECK(LOGITARG(("/LOGIT:" + file).c_str()) == 1);
        CHILD_CHECK(gDoLogit);
        // Text without a trailing newline leaves the line open. The next call's text continues it
        // under the same prefix, which is why lines[0] holds "first part second part 42".
        CHILD_CHECK(LOGIT("first part ") == 1);
        LOGIT("second part %d\n", 42);
        LOGIT("no format 100%% here\n"); // contains "%": formatted
        LOGIT("plain text, copied as it is\n");
        // Only the format string is read for conversions; the "%d" inside the %s argument is
        // copied as text.
        LOGIT("literal %s\n", "%d stays");
        // After the close, gDoLogit is off and writes return 0, so "after close" never reaches the
        // file.
        LOGITARG("/LOGITCLOSE");
        CHILD_CHECK(!gDoLogit);
        CHILD_CHECK(LOGIT("after close\n") == 0);
        return 0;
    }));
    auto lines = BodyLines(ReadFile(file));
    // Five calls give four lines because the first two form one line.
    ASSERT_EQ(4u, lines.size()) << ReadFile(file);
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
    EXPECT_EQ("first part second part 42", Body(lines[0]));
    EXPECT_EQ("no format 100% here", Body(lines[1]));
    EXPECT_EQ("plain text, copied as it is", Body(lines[2]));
    EXPECT_EQ("literal %d stays", Body(lines[3]));
    // BodyLines removes the opening lines, so the raw file is searched to show they were written.
    EXPECT_NE(std::string::npos, ReadFile(file).find("Logging starts at "));
}

TEST(Logit, OneWriteIsCutAt8191Bytes)
{
    TempDir dir;
    std::string file = dir.file("cut.log");
    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        // The 20000 bytes go through "%s", so they pass the formatter in a single write. The check
        // below measures the whole line, prefix included, at 8191 bytes.
        std::string big(20000, 'x');
        LOGIT("%s", big.c_str());
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    auto lines = BodyLines(ReadFile(file));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(8191u, lines[0].size());
}

// A peer's text in a message (a file name, a host's answer) reaches the
// log with its control characters visible, whoever "cat"s the log; the
// log's own line ends and tabs stay. A message without "%" is the
// program's own and is copied as it is. What the visible form adds still
// ends at the line's 8191 bytes, never in the middle of a "^[".
TEST(Logit, ControlCharactersShowVisibly)
{
    TempDir dir;
    std::string file = dir.file("peer.log");
    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        // Traced: each ESC shows as "^[", BEL as "^G" and DEL as "^?". A lone 0x9B byte and its
        // two-byte UTF-8 form C2 9B both show as the four characters "\x9b". The valid UTF-8 "ü"
        // and "ß" stay, as do the format's tab and the "\r" before the newline, which remains at
        // the end of the line.
        LOGIT("name\t%s\r\n", "q\x1b#8 a\x1b[2J b \xc2\x9b" "1m \x9b \x07\x7f gr\xc3\xbc\xc3\x9f" "e");
        // The control characters in the argument are made visible even though the format itself is
        // harmless.
        LOGIT("plain %s text\n", "\x1b]0;title\x07");
        LOGIT("own \x1b[1m text\n");
        // 5000 ESC bytes grow to 10000 visible bytes, far beyond one line. The cut keeps whole
        // "^[" pairs, so the body's length is even and every pair checked below is complete.
        LOGIT("%s\n", std::string(5000, '\x1b').c_str());
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    auto lines = BodyLines(ReadFile(file));
    ASSERT_EQ(4u, lines.size()) << ReadFile(file);
    EXPECT_EQ("name\tq^[#8 a^[[2J b \\x9b1m \\x9b ^G^? gr\xc3\xbc\xc3\x9f" "e\r", Body(lines[0]));
    EXPECT_EQ("plain ^[]0;title^G text", Body(lines[1]));
    EXPECT_EQ("own \x1b[1m text", Body(lines[2]));
    // The prefix's width follows the thread id: one "^[" less may fit.
    EXPECT_GE(lines[3].size(), 8190u);
    EXPECT_LE(lines[3].size(), 8191u);
    std::string const cut = Body(lines[3]);
    // An odd length would mean a lone '^' left at the cut.
    EXPECT_EQ(cut.size() % 2, 0u);
    for (size_t i = 0; i < cut.size(); i += 2)
        ASSERT_EQ(cut.substr(i, 2), "^[") << i;
}

TEST(Logit, LevelsAndCategories)
{
    TempDir dir;
    std::string file = dir.file("lvl.log");
    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        // "/D:5" sets the level mask and also writes a "LogitLevel 00000005" line, as the expected
        // bodies show.
        LOGITARG("/D:5");
        CHILD_CHECK(LogitLevelMask() == 5);
        // With mask 5, level 5 passes while 6, 0x21 and 0x41 do not; these are the outcomes the
        // lines below rely on.
        CHILD_CHECK(LOGIF(5, nullptr) == 1);
        CHILD_CHECK(LOGIF(6, nullptr) == 0);
        LOGIF(5, "level five\n");
        LOGIF(6, "level six\n");
        LOGIF(0x21, "category 0x20 before\n");
        // "/D:32" adds bit 0x20 to the mask instead of replacing it: 5 | 0x20 = 0x25. After that,
        // 0x21 passes and 0x41 still does not.
        LOGITARG("/D:32");
        CHILD_CHECK(LogitLevelMask() == 0x25);
        LOGIF(0x21, "category 0x20 after\n");
        LOGIF(0x41, "category 0x40\n");
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    std::vector<std::string> bodies;
    for (const auto& line : BodyLines(ReadFile(file)))
        bodies.push_back(Body(line));
    // The two "LogitLevel" lines come from the /D: switches themselves. The messages for levels 6
    // and 0x41, and the 0x21 message sent before 0x20 was enabled, are absent.
    EXPECT_EQ((std::vector<std::string>{"LogitLevel 00000005", "level five", "LogitLevel 00000025",
                                        "category 0x20 after"}),
              bodies);
}

TEST(Logit, SwitchesChooseTheFile)
{
    // /D: alone opens no log; /LOG: alone opens the default file in the
    // Logs folder, named after the program.
    EXPECT_EQ(0, RunInChild([] {
        LOGITARG("/D:3");
        CHILD_CHECK(!gDoLogit);
        CHILD_CHECK(LOGIT("nothing\n") == 0);
        // The switch is also accepted with '-' and in lower case. The ":3" here both opens the log
        // and takes a level.
        LOGITARG("-log:3");
        CHILD_CHECK(gDoLogit);
        // The name is appended directly to the Logs folder's path, so the test expects that path
        // to end with its separator.
        std::string expected = std::string(OSYS::GetSystemPath(OSYSFOLDER_LOGS).Buf()) + "Tarvo_TEST_LOGIT_logit.log";
        CHILD_CHECK(expected == LogitFileName());
        LOGIT("into the default log\n");
        LOGITARG("/LOGITCLOSE");
        // The file is read after the close, so nothing is still held in a buffer.
        CHILD_CHECK(ReadFile(expected).find("into the default log") != std::string::npos);
        return 0;
    }));

    // "-logit:stderr" writes to standard error.
    TempDir dir;
    std::string errfile = dir.file("stderr.txt");
    EXPECT_EQ(0, RunInChild([&] {
        // Descriptor 2 is pointed at a file before the switch, so the parent can read what went to
        // standard error.
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        LOGITARG("-logit:stderr");
        LOGIT("to standard error\n");
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    EXPECT_NE(std::string::npos, ReadFile(errfile).find("to standard error"));

    // "UNIQUE" names a new file in the current folder.
    EXPECT_EQ(0, RunInChild([&] {
        // Changing into the temp folder places the unique file there. The switch value is also
        // accepted in lower case.
        CHILD_CHECK(chdir(dir.path().c_str()) == 0);
        LOGITARG("/LOGIT:unique");
        // The generated name is "LOGIT_", two decimal numbers, uppercase hex digits and ".log".
        CHILD_CHECK(std::regex_match(std::string(LogitFileName()), std::regex(R"(LOGIT_\d+_\d+_[0-9A-F]+\.log)")));
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
}

TEST(Logit, ReopenTruncatesUnlessKeep)
{
    TempDir dir;
    std::string file = dir.file("keep.log");
    EXPECT_EQ(0, RunInChild([&] {
        std::string open = "/LOGIT:" + file;
        LOGITARG(open.c_str());
        LOGIT("<one>\n");
        LOGITARG(open.c_str()); // closes and opens again, truncated
        LOGIT("<two>\n");
        // KEEP reopens the same file for appending, so "<two>" would survive this step.
        LOGITARG(("/LOGITKEEP:" + file).c_str());
        LOGIT("<three>\n");
        // HARD reopens the file truncated and unbuffered; it is left open when the child ends.
        LOGITARG(("/logithard:" + file).c_str());
        LOGIT("<four>\n"); // unbuffered: on disk at once
        // The text is read back while the log is still open, which proves it was written without
        // buffering.
        CHILD_CHECK(ReadFile(file).find("<four>") != std::string::npos);
        return 0;
    }));
    std::string text = ReadFile(file);
    // "<one>" was removed by the second plain /LOGIT:, and "<two>" and "<three>" by the HARD
    // reopen.
    EXPECT_EQ(std::string::npos, text.find("<one>"));
    EXPECT_EQ(std::string::npos, text.find("<two>")); // truncated by the HARD reopen
    EXPECT_EQ(std::string::npos, text.find("<three>"));
    EXPECT_NE(std::string::npos, text.find("<four>"));

    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        LOGIT("<alpha>\n");
        // In the second child, KEEP keeps "<alpha>" and appends "<beta>" after it.
        LOGITARG(("/LOGITKEEP:" + file).c_str());
        LOGIT("<beta>\n");
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    text = ReadFile(file);
    EXPECT_NE(std::string::npos, text.find("<alpha>"));
    EXPECT_NE(std::string::npos, text.find("<beta>"));
}

TEST(Logit, SkipPrefix)
{
    TempDir dir;
    std::string file = dir.file("skip.log");
    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        {
            std::string prefix = "NOISY";
            // With false, only the message right after the call is skipped when it starts with the
            // prefix: "NOISY one" returns 0 and "NOISY two" is written.
            LOGITSKIPNEXT(prefix.c_str(), false);
        } // the prefix is copied: the caller's text may go away
        CHILD_CHECK(LOGIT("NOISY one\n") == 0);
        CHILD_CHECK(LOGIT("NOISY two\n") == 1);
        // With true, the skipping goes on: both "LOUD a" and "LOUD b" are dropped, while "quiet"
        // does not start with the prefix and is written.
        LOGITSKIPNEXT("LOUD", true);
        LOGIT("LOUD a\n");
        LOGIT("LOUD b\n");
        LOGIT("quiet\n");
        // A null prefix ends the skipping, so "LOUD c" is written.
        LOGITSKIPNEXT(nullptr, false);
        LOGIT("LOUD c\n");
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    std::vector<std::string> bodies;
    for (const auto& line : BodyLines(ReadFile(file)))
        bodies.push_back(Body(line));
    EXPECT_EQ((std::vector<std::string>{"NOISY two", "quiet", "LOUD c"}), bodies);
}

TEST(Logit, ManyThreadsNeverTearALine)
{
    TempDir dir;
    std::string file = dir.file("threads.log");
    constexpr int kThreads = 8;
    // 8 threads of 2000 lines each must give exactly 16000 body lines.
    constexpr int kLines = 2000;
    EXPECT_EQ(0, RunInChild([&] {
        LOGITARG(("/LOGIT:" + file).c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Thread t writes 50 + 13·t copies of the letter 'a' + t. A line torn apart or
                // mixed with another thread's line fails the pattern or the payload check.
                std::string payload(50 + t * 13, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i)
                    LOGIT("T%d %05d %s\n", t, i, payload.c_str());
            });
        }
        for (auto& th : threads)
            th.join();
        LOGITARG("/LOGITCLOSE");
        return 0;
    }));
    auto lines = BodyLines(ReadFile(file));
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    std::regex line(R"(T(\d) (\d{5}) ([a-z]+))");
    // next[t] is the sequence number expected next from thread t, so the lines of each thread must
    // appear in the order they were written.
    std::vector<int> next(kThreads, 0);
    std::set<std::string> tids[kThreads];
    for (const auto& l : lines) {
        std::smatch m;
        std::string body = Body(l);
        ASSERT_TRUE(std::regex_match(body, m, line)) << l;
        int t = std::stoi(m[1]);
        ASSERT_EQ(next[t], std::stoi(m[2])) << "lines of one thread stay in order";
        ++next[t];
        EXPECT_EQ(std::string(50 + t * 13, static_cast<char>('a' + t)), m[3].str());
        // The first ':' in a line belongs to its prefix, so this extracts the hex field between
        // ':' and ']'. Each writer must show exactly one value.
        tids[t].insert(l.substr(l.find(':') + 1, l.find(']') - l.find(':') - 1));
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(1u, tids[t].size()) << "one thread id per writer";
}

namespace {

// These globals record what the hook received; gAnswer is the reply it gives, and the declining
// test sets it to false.
std::string gLastTitle;
std::string gLastQuestion;
int gQuestions = 0;
bool gAnswer = true;

// The hook installed through SetAssertQuestionHook. It stores the title and question, counts the
// calls and answers gAnswer.
bool RecordQuestion(const char* title, const char* question)
{
    gLastTitle = title;
    gLastQuestion = question;
    ++gQuestions;
    return gAnswer;
}

} // namespace

TEST(AssertMsg, ReportLoggedFiledAndAsked)
{
    TempDir dir;
    std::string file = dir.file("assert.log");
    EXPECT_EQ(0, RunInChild([&] {
        SetAssertQuestionHook(&RecordQuestion);
        LOGITARG(("/LOGIT:" + file).c_str());
        // A true condition returns 1 without reporting or asking.
        CHILD_CHECK(AssertMsg(1, "never", "x.cpp", 1, nullptr, false) == 1);
        CHILD_CHECK(gQuestions == 0);
        // errno is set before the failed check, so the report's "Last Err." line shows 2 with its
        // text.
        errno = ENOENT;
        CHILD_CHECK(AssertMsg(0, "p!=NULL", "/src/velmot/core/strings.cpp", 77, nullptr, false) == 1);
        CHILD_CHECK(gQuestions == 1);
        CHILD_CHECK(gLastTitle == "Tarvo Application (0.00)");
        CHILD_CHECK(gLastQuestion.find("An unexpected condition has been encountered.") == 0);
        // The location keeps only the file's base name, "strings.cpp", not its folder, and a null
        // extra text shows as "<null>".
        CHILD_CHECK(gLastQuestion.find("    Condition: p!=NULL\n    Location : strings.cpp line 77\n"
                                       "    Last Err.: 2L (No such file or directory)\n    Add. Info: <null>\n") !=
                    std::string::npos);
        CHILD_CHECK(gLastQuestion.find("Do you want to try to continue with the program?") != std::string::npos);

        // quiet: reported, not asked
        CHILD_CHECK(AssertMsg(0, "quiet", "a.cpp", 2, "info text", true) == 1);
        CHILD_CHECK(gQuestions == 1);

        // /NOASSERT toggles: once off, twice on again
        LOGITARG("/NOASSERT");
        // While /NOASSERT is in effect the failure is neither asked about nor counted.
        AssertMsg(0, "off", "a.cpp", 3, nullptr, false);
        CHILD_CHECK(gQuestions == 1);
        LOGITARG("-noassert");
        AssertMsg(0, "on", "a.cpp", 4, nullptr, false);
        CHILD_CHECK(gQuestions == 2);
        LOGITARG("/LOGITCLOSE");

        // Reports are also written to "Tarvo_APPLICATION_Assert.log" in the Logs folder. That file
        // starts with the title line, and the quiet report with its extra text is found in it.
        std::string assertfile =
            std::string(OSYS::GetSystemPath(OSYSFOLDER_LOGS).Buf()) + "Tarvo_APPLICATION_Assert.log";
        std::string filed = ReadFile(assertfile);
        CHILD_CHECK(filed.find("--- Tarvo Application (0.00) --- ") == 0);
        CHILD_CHECK(filed.find("    Condition: quiet\n") != std::string::npos);
        CHILD_CHECK(filed.find("    Add. Info: info text\n") != std::string::npos);
        return 0;
    }));
    std::string log = ReadFile(file);
    // The open log receives "*** ASSERTION FAILED: " followed by the same condition block.
    EXPECT_NE(std::string::npos, log.find("*** ASSERTION FAILED: \n    Condition: p!=NULL\n"));
}

TEST(AssertMsg, DecliningStopsTheProgram)
{
    // When the hook answers false, the child ends with exit status 3 before its own return.
    EXPECT_EQ(3, RunInChild([] {
        gAnswer = false;
        SetAssertQuestionHook(&RecordQuestion);
        AssertMsg(0, "fatal", "a.cpp", 1, nullptr, false);
        return 0; // not reached
    }));
}
