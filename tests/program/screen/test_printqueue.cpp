// The print queue: jobs printed to PDF files and read back with poppler's
// pdftotext (text in the job's code page, header and margins), file jobs
// with the raw prefix and no postfix, the full table, late writes through
// a closed handle, writer threads against the pumping main thread, and the
// margins setting.
#include "program/screen/printqueue.h"

#include "tests/support/testutil.h"
#include "tests/velmot/gui/guitest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fake hands out Settings by reference, so a test can change the printer between NewJob calls.
// Errors and the proposals of AskPrintFile are recorded. An empty Answer stands for a cancelled
// question.
class HOST : public PRINTQUEUEHOST {
public:
    explicit HOST(std::string const& folder) : Folder(folder) {}
    PROGRAMSETTINGSDATA const& PrintSettings() override { return Settings; }
    void PrintErrorMsg(char const* text) override { Errors.push_back(text); }
    std::string PrintWorkFolder() override { return Folder; }
    bool PrintUnattended() override { return Unattended; }
    std::string AskPrintFile(char const* proposal) override
    {
        Asked.push_back(proposal);
        return Answer;
    }
    // snprintf cuts the printer string to the array's size and always terminates it.
    void Use(std::string const& printer)
    {
        snprintf(Settings.Printer, sizeof Settings.Printer, "%s", printer.c_str());
    }

    PROGRAMSETTINGSDATA Settings{};
    std::string Folder;
    std::string Answer;
    bool Unattended = false;
    std::vector<std::string> Errors, Asked;
};

class OWNER : public PRINTJOBOWNER {
public:
    // Turns "^x" into x & 0x1F, so "^[" becomes 0x1B, and turns "^D" into "11". A lone trailing
    // '^' stays as it is. The result is written back cut to size, and its length is returned.
    int PrintMakeCtrl(char* text, int size) override
    {
        // "^M" and "^[" as the caret notation has them, "^D" the day.
        std::string in = text, out;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '^' && i + 1 < in.size()) {
                char const c = in[++i];
                out += c == 'D' ? std::string("11") : std::string(1, static_cast<char>(c & 0x1F));
            } else {
                out += in[i];
            }
        }
        snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
        return static_cast<int>(strlen(text));
    }
    void PrintNotify(char const* text) override { Notices.push_back(text); }
    std::vector<std::string> Notices;
};

} // namespace

class PrintQueueTest : public ::testing::Test {
protected:
    // RetryMs of 1 keeps the retries on a file that cannot be made from slowing the test. Dir is
    // declared before Host, so its path exists when Host copies it.
    PrintQueueTest() : Host(Dir.path()), Queue(Host) { Queue.RetryMs = 1; }
    testutil::TempDir Dir;
    HOST Host;
    OWNER Owner;
    PRINTQUEUE Queue;
};

TEST_F(PrintQueueTest, TextReachesAPdfWholeWithItsHeaderAndMargins)
{
    std::string const pdf = Dir.file("out.pdf");
    // The printer's "file:" target names the PDF. The header's %CONNECTEDTO% becomes the job name
    // "myhost". The first of the margins, 30 mm, is the left one.
    Host.Use("PDF|file:" + pdf);
    wcscpy(Host.Settings.PrintHeader, L"Host %CONNECTEDTO%");
    snprintf(Host.Settings.PrinterMargins, sizeof Host.Settings.PrinterMargins, "mm|30|25|0|20");
    // Code page 1000 is the one this file treats as UTF-8. With 0 as the last argument the owner
    // gets one notice; with 1, as in the file jobs below, it gets none.
    void* job = Queue.NewJob(Owner, L"myhost", 0, 1000, 0);
    ASSERT_NE(job, nullptr) << ::testing::PrintToString(Host.Errors);
    ASSERT_EQ(Owner.Notices.size(), 1u);
    // UTF-8 bytes split inside a character between two writes and pumps.
    std::string const text = "caf\xC3\xA9 na\xC3\xAFve\r\n\xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87\r\nlast line\r\n";
    // The cut falls on A9, the second byte of é, so the first write ends on a lone C3. The tick
    // between the two writes must not break the character.
    size_t const cut = text.find("\xA9");
    EXPECT_EQ(Queue.Write(job, text.data(), static_cast<int>(cut)), 1);
    Queue.QueueTick();
    EXPECT_EQ(Queue.Write(job, text.data() + cut, static_cast<int>(text.size() - cut)), 1);
    // A length of -1 takes the wide text up to its terminator.
    EXPECT_EQ(Queue.WriteWide(job, L"wide \u00fcber\r\n", -1), 1);
    EXPECT_EQ(Queue.CloseJob(job), 1);
    EXPECT_EQ(Queue.OpenJobs(), 0);
    std::string const shown = testutil::PdfText(pdf, false);
    for (char const* want : {"Host myhost", "caf\xC3\xA9 na\xC3\xAFve", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xE4\xB8\xAD\xE6\x96\x87",
                             "last line", "wide \xC3\xBC" "ber"})
        EXPECT_NE(shown.find(want), std::string::npos) << want << " in\n" << shown;
    // The text starts at the left margin: 30 mm are 85 points.
    std::string boxes;
    // pdftotext -bbox prints each word with its box, and the pattern takes the left edge of the
    // word "last".
    ASSERT_EQ(testutil::RunProgram({"pdftotext", "-bbox", pdf, "-"}, &boxes), 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(boxes, m, std::regex("<word xMin=\"([0-9.]+)\"[^>]*>last</word>")));
    EXPECT_NEAR(std::stod(m[1]), 30 * 72 / 25.4, 2.0);
}

TEST_F(PrintQueueTest, FileJobsRawPrefixWithoutPostfixAndTheirTargets)
{
    // "^D" in the file name becomes "11" through PrintMakeCtrl, and the raw prefix "^[E" becomes
    // ESC E. The postfix "^L" must not reach a file job. Raw bytes go out unchanged, and é in code
    // page 1252 is the byte E9.
    Host.Use("LPTFILE|out-^D.prn");
    Host.Settings.PrintRaw = 1;
    snprintf(Host.Settings.PrinterRawPrefix, sizeof Host.Settings.PrinterRawPrefix, "^[E");
    snprintf(Host.Settings.PrinterRawPostfix, sizeof Host.Settings.PrinterRawPostfix, "^L");
    void* job = Queue.NewJob(Owner, L"t", 1, 1252, 1);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(Owner.Notices.empty());
    Queue.Write(job, "raw\x01\xff", 5);
    Queue.WriteWide(job, L"\u00e9", 1);
    Queue.CloseJob(job);
    EXPECT_EQ(testutil::ReadFile(Dir.file("out-11.prn")), std::string("\x1b" "Eraw\x01\xff\xe9"));

    // Text in UTF-8 stays UTF-8 in the file (no low 8 bits).
    Host.Settings.PrintRaw = 0;
    // The same out-11.prn is written anew, and UTF-8 text reaches it as UTF-8 bytes.
    job = Queue.NewJob(Owner, L"t", 0, 1000, 1);
    ASSERT_NE(job, nullptr);
    Queue.WriteWide(job, L"\u03b1\u4e2d", 2);
    Queue.CloseJob(job);
    EXPECT_EQ(testutil::ReadFile(Dir.file("out-11.prn")), "\xCE\xB1\xE4\xB8\xAD");

    // The secret codes of the caret notation are never expanded here.
    Host.Use("LPTFILE|x^&y^%z.prn");
    job = Queue.NewJob(Owner, L"t", 0, 1252, 1);
    ASSERT_NE(job, nullptr);
    Queue.CloseJob(job);
    EXPECT_EQ(access(Dir.file("xyz.prn").c_str(), F_OK), 0);

    // "*" asks for the file; a cancelled question prints nothing and says
    // nothing.
    Host.Use("LPTFILE|*");
    // An empty Answer gives no job and no error box. The notice for the answered question must
    // name the file chosen.
    EXPECT_EQ(Queue.NewJob(Owner, L"t", 0, 1252, 1), nullptr);
    ASSERT_EQ(Host.Asked.size(), 1u);
    EXPECT_TRUE(Host.Errors.empty());
    Host.Answer = Dir.file("picked.txt");
    job = Queue.NewJob(Owner, L"t", 0, 1252, 0);
    ASSERT_NE(job, nullptr);
    Queue.Write(job, "picked", -1);
    Queue.CloseJob(job);
    EXPECT_EQ(testutil::ReadFile(Host.Answer), "picked");
    ASSERT_EQ(Owner.Notices.size(), 1u);
    EXPECT_NE(Owner.Notices[0].find("picked.txt"), std::string::npos);

    // Unattended, a dated file in the capture folder without a question;
    // a dated file already there (a job of the same second) stays.
    Host.Unattended = true;
    // Dated files are made for this second and the next two, so any name the job picks within that
    // time is already taken. The job must leave them as they were, write exactly one other print-
    // file, and ask nothing (Asked stays at 2).
    std::vector<std::string> taken;
    for (time_t t = time(nullptr), end = t + 3; t < end; ++t) {
        tm local{};
        localtime_r(&t, &local);
        char name[64];
        strftime(name, sizeof name, "print-%Y%m%d-%H%M%S.txt", &local);
        taken.push_back(Dir.file(name));
        testutil::WriteFile(taken.back(), "earlier");
    }
    job = Queue.NewJob(Owner, L"t", 0, 1252, 1);
    ASSERT_NE(job, nullptr);
    Queue.Write(job, "unattended", -1);
    Queue.CloseJob(job);
    EXPECT_EQ(Host.Asked.size(), 2u);
    for (std::string const& name : taken)
        EXPECT_EQ(testutil::ReadFile(name), "earlier") << name;
    int printed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(Dir.path()))
        if (entry.path().filename().string().rfind("print-", 0) == 0 &&
            testutil::ReadFile(entry.path().string()) == "unattended")
            ++printed;
    EXPECT_EQ(printed, 1);
    Host.Unattended = false;

    // A file that cannot be made: three tries, then the error box.
    Host.Use("LPTFILE|missing/folder/x.prn");
    // After the retries there is one error box and no job left open.
    EXPECT_EQ(Queue.NewJob(Owner, L"t", 0, 1252, 1), nullptr);
    EXPECT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Queue.OpenJobs(), 0);
}

TEST_F(PrintQueueTest, TheTableHoldsSixtyFourJobsAndClosedHandlesReachNothing)
{
    Host.Use("LPTFILE|job.prn");
    std::vector<void*> jobs;
    // All MAXJOBS jobs target the same job.prn. One more is refused with a single error.
    for (int i = 0; i < PRINTQUEUE::MAXJOBS; ++i) {
        jobs.push_back(Queue.NewJob(Owner, L"t", 0, 1252, 1));
        ASSERT_NE(jobs.back(), nullptr) << i;
    }
    EXPECT_EQ(Queue.NewJob(Owner, L"t", 0, 1252, 1), nullptr);
    EXPECT_EQ(Host.Errors.size(), 1u);
    for (void* job : jobs)
        Queue.CloseJob(job);
    EXPECT_EQ(Queue.OpenJobs(), 0);

    // The record of a closed job serves the next one; the old handle
    // writes nowhere.
    Host.Use("LPTFILE|first.prn");
    void* first = Queue.NewJob(Owner, L"t", 0, 1252, 1);
    Queue.Write(first, "one", 3);
    Queue.CloseJob(first);
    Host.Use("LPTFILE|second.prn");
    void* second = Queue.NewJob(Owner, L"t", 0, 1252, 1);
    ASSERT_NE(second, nullptr);
    // The slot is used again, yet the old handle is told apart from the new job: Write and
    // CloseJob return 0 for it, as they do for a null or made-up pointer.
    EXPECT_EQ(Queue.Write(first, "late", 4), 0);
    EXPECT_EQ(Queue.CloseJob(first), 0);
    Queue.Write(second, "two", 3);
    Queue.CloseJob(second);
    EXPECT_EQ(testutil::ReadFile(Dir.file("first.prn")), "one");
    EXPECT_EQ(testutil::ReadFile(Dir.file("second.prn")), "two");
    EXPECT_EQ(Queue.Write(nullptr, "x", 1), 0);
    EXPECT_EQ(Queue.Write(reinterpret_cast<void*>(uintptr_t{0x12345678}), "x", 1), 0);
}

TEST_F(PrintQueueTest, WriterThreadsAndThePumpingMainThread)
{
    // Each thread writes its own file and closes its job off the main thread. The loop pumps
    // QueueTick until all four are done and no job is open, within the 20000 that RunUntil is
    // given. Each file must then hold its thread's lines complete and in order.
    constexpr int kThreads = 4, kLines = 3000;
    std::vector<void*> jobs;
    for (int t = 0; t < kThreads; ++t) {
        Host.Use("LPTFILE|thread" + std::to_string(t) + ".txt");
        jobs.push_back(Queue.NewJob(Owner, L"t", 0, 1252, 1));
        ASSERT_NE(jobs.back(), nullptr);
    }
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string const line = "job " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                Queue.Write(jobs[static_cast<size_t>(t)], line.data(), static_cast<int>(line.size()));
            }
            // Closed off the main thread: the pump is posted.
            Queue.CloseJob(jobs[static_cast<size_t>(t)]);
            ++done;
        });
    }
    EXPECT_TRUE(guitest::RunUntil(
        [&] {
            Queue.QueueTick();
            return done == kThreads && Queue.OpenJobs() == 0;
        },
        20000));
    for (auto& w : writers)
        w.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string expected;
        for (int i = 0; i < kLines; ++i)
            expected += "job " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        EXPECT_EQ(testutil::ReadFile(Dir.file("thread" + std::to_string(t) + ".txt")), expected) << t;
    }
}

// The cases show that values are cut toward zero: 0.5 in = 12.7 mm becomes 12, and 72 pt = 25.4 mm
// becomes 25. Missing, negative or unreadable values take 0 or the default of their side, and
// 1e300 is held at 100. A unit that is neither in, cm nor pt reads as mm. Left, top, right and
// bottom come in that order.
TEST(PrintMargins, UnitsNumbersAndDefaults)
{
    struct CASE {
        char const* Text;
        RECT Expected;
    };
    CASE const cases[] = {
        {"", {15, 20, 0, 20}},
        {nullptr, {15, 20, 0, 20}},
        {"mm|7", {7, 20, 0, 20}},
        {"in|0.5|1|0|1", {12, 25, 0, 25}},
        {"cm|1.5|2|0.09|3", {15, 20, 0, 30}},
        {"pt|72|36|0|144", {25, 12, 0, 50}},
        {"furlong|5|6|7|8", {5, 6, 7, 8}},
        {"MM|1.9|2|3|4", {1, 2, 3, 4}},
        {"mm|-5|x|1e300|nan", {0, 0, 100, 20}},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text ? c.Text : "(null)");
        // Preset to -1, so any field the call leaves unset would show.
        RECT r{-1, -1, -1, -1};
        PRINTQUEUE::MakePrinterMargins(c.Text, &r);
        EXPECT_EQ(r.left, c.Expected.left);
        EXPECT_EQ(r.top, c.Expected.top);
        EXPECT_EQ(r.right, c.Expected.right);
        EXPECT_EQ(r.bottom, c.Expected.bottom);
    }
}
