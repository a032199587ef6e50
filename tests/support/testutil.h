// Small helpers shared by the test binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A fresh private folder under the test's home; removed with its content by
// the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// n bytes of every value, the same for the same seed.
std::string RandomBytes(size_t n, uint32_t seed);
// A file of `head` and then n bytes of every value (the same for the same
// seed, not those of RandomBytes), made a piece at a time: a large file
// whose bytes the test never holds in memory as a whole. False when it
// could not be written.
bool WriteRandomFile(const std::string& path, size_t n, uint64_t seed, const std::string& head = std::string());
// Whether the file holds exactly what WriteRandomFile wrote with these
// arguments (read a piece at a time).
bool IsRandomFile(const std::string& path, size_t n, uint64_t seed, const std::string& head = std::string());
// The names in a folder (no "." and ".."), sorted; empty when it cannot be
// read.
std::vector<std::string> Listing(const std::string& folder);
// The pid of a process of `program` (its name as /proc shows it) whose
// working folder is `folder` (links resolved); -1 when none.
int ProgramIn(const std::string& program, const std::string& folder);
// Whether a shared library whose file name starts with `name` (such as
// "libasound.so") is mapped into this process.
bool LibraryMapped(const std::string& name);
// Every file and folder below root, one line each: the path from root,
// the permission bits (octal), the modification time and, for a file, a
// hash of its data; sorted, folders before what they hold.
std::vector<std::string> Tree(const std::string& root);

// Runs a program with an argument vector (no shell) and returns its exit
// status, or -1 when it could not run; stdout is captured into *out.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::string& input = std::string());

// The text of a PDF file by pdftotext (UTF-8; with layout, the page's
// columns kept); "" when pdftotext did not run or failed.
std::string PdfText(const std::string& pdf, bool layout);

// Runs fn in a forked child and returns its exit status (or 128 + signal
// number when it died of a signal). Use for tests of process-wide state.
int RunInChild(const std::function<int()>& fn);

// Runs fn in a forked child under a Turkish locale (tr_TR.UTF-8), whose
// C library folds "I" to a dotless i that no byte holds, so that
// tolower('I') is 'I' and strcasecmp("I", "i") is not 0. The locale is
// compiled with localedef into a folder of the call's own. Returns fn's
// exit status; kNoTurkishLocale when no such locale can be made here or it
// folds as the C locale does (the caller skips). The child is ended after
// a minute.
constexpr int kNoTurkishLocale = 77;
int RunUnderTurkishLocale(const std::function<int()>& fn);

// Folder of the test sources (tests/), from QOR_TEST_SOURCE_DIR.
std::string SourceDir();

// While one lives the process has no descriptor to spare (a program at its
// limit): the soft limit is lowered to just above the highest descriptor
// in use and every free number below it is taken. Keep the span short: a
// thread of the process that opens anything meanwhile fails too. The
// destructor gives everything back.
class NoDescriptors {
public:
    NoDescriptors();
    ~NoDescriptors();
    NoDescriptors(const NoDescriptors&) = delete;
    NoDescriptors& operator=(const NoDescriptors&) = delete;
    // Whether the limit was reached (a new descriptor fails with EMFILE).
    bool Holding() const { return holding_; }

private:
    std::vector<int> taken_;
    unsigned long long soft_ = 0;
    bool lowered_ = false;
    bool holding_ = false;
};

// Whether a TCP socket (IPv4 or IPv6) listens on port, read from the
// kernel's tables: a server that takes one connection is not used up by
// finding out, and nothing that listens there by chance is called.
bool Listening(int port);

// A TCP port of the loopback address that refuses every call while the
// object lives: bound without SO_REUSEADDR (so no other socket, of this
// test or another, can take the number) and never listening. A number
// only found free and let go can be a busy machine's next server's, and a
// call meant to be refused then reaches it.
class ClosedPort {
public:
    explicit ClosedPort(bool v6 = false);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // 0 when no port could be bound.
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace testutil
