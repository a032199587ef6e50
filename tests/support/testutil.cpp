/*
 * Helpers shared by the test binaries: temporary folders under the home, seeded random bytes and
 * files written and checked a piece at a time, readings of /proc (mapped libraries, processes by
 * working folder, listening TCP ports), a snapshot of a folder tree, and running a program or a
 * function in a forked child. Several helpers build on ReadFile and Listing, PdfText runs through
 * RunProgram, and RunUnderTurkishLocale runs through RunInChild. NoDescriptors and ClosedPort take
 * a resource in the constructor, keep it while they live and give it back in the destructor.
 */
#include "tests/support/testutil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

TempDir::TempDir()
{
    const char* home = std::getenv("HOME");
    // Without $HOME the base is /tmp/tmp; this create_directories takes no error_code, so a
    // failure throws.
    std::string base = std::string(home ? home : "/tmp") + "/tmp";
    std::filesystem::create_directories(base);
    std::string templ = base + "/t.XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        std::abort();
    path_ = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

namespace {

// The bytes of a random file, a piece at a time: eight from each step of a
// SplitMix64 sequence (quick even in an unoptimised build).
class RANDOMSTREAM {
public:
    explicit RANDOMSTREAM(uint64_t seed) : State(seed) {}
    void Fill(char* out, size_t n)
    {
        // Each step yields eight bytes in the host's byte order; a tail shorter than eight copies
        // only part of the last step, e.g. n = 13 copies 8 bytes and then 5.
        for (size_t i = 0; i < n; i += 8) {
            uint64_t z = (State += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            memcpy(out + i, &z, std::min<size_t>(8, n - i));
        }
    }

private:
    uint64_t State;
};

// This is a multiple of 8, so every piece except the last ends on a whole step and the stream runs
// on unbroken from piece to piece. The writer and the checker must cut at this same size or their
// streams would differ.
constexpr size_t kRandomPiece = 1 << 20;

} // namespace

bool WriteRandomFile(const std::string& path, size_t n, uint64_t seed, const std::string& head)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    RANDOMSTREAM random(seed);
    std::vector<char> piece(kRandomPiece);
    // The loop stops early once the stream fails; the check after close reports the failure.
    for (size_t done = 0; done < n && out;) {
        size_t const len = std::min(piece.size(), n - done);
        random.Fill(piece.data(), len);
        out.write(piece.data(), static_cast<std::streamsize>(len));
        done += len;
    }
    // Closing flushes the stream, and a failed flush sets failbit, so the return below is false.
    out.close();
    return static_cast<bool>(out);
}

bool IsRandomFile(const std::string& path, size_t n, uint64_t seed, const std::string& head)
{
    std::ifstream in(path, std::ios::binary);
    std::string got(head.size(), '\0');
    // A file shorter than head fails this read.
    if (!in.read(got.data(), static_cast<std::streamsize>(got.size())) || got != head)
        return false;
    RANDOMSTREAM random(seed);
    std::vector<char> want(kRandomPiece), piece(kRandomPiece);
    // With n = 0 only the head is compared, followed by the end-of-file check.
    for (size_t done = 0; done < n; done += want.size()) {
        size_t const len = std::min(want.size(), n - done);
        random.Fill(want.data(), len);
        if (!in.read(piece.data(), static_cast<std::streamsize>(len)) || memcmp(piece.data(), want.data(), len) != 0)
            return false;
    }
    // Nothing more.
    return in.peek() == std::char_traits<char>::eof();
}

bool LibraryMapped(const std::string& name)
{
    std::istringstream maps(ReadFile("/proc/self/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        size_t const slash = line.rfind('/');
        // Takes the text after the last slash as a prefix match, so "libasound.so" matches
        // "libasound.so.2"; lines with no path, such as "[heap]", have no slash and are skipped.
        if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int ProgramIn(const std::string& program, const std::string& folder)
{
    std::error_code ec;
    // If the folder cannot be resolved, real is empty; no readlink result with n > 0 can equal it,
    // so the result is -1.
    std::string const real = std::filesystem::canonical(folder, ec).string();
    int found = -1;
    for (std::string const& name : Listing("/proc")) {
        int const pid = atoi(name.c_str());
        if (pid <= 0)
            continue;
        std::string const proc = "/proc/" + name;
        char cwd[4096];
        // readlink writes no terminator, so only the n bytes it returns are used. A process whose
        // cwd cannot be read gives n < 0 and is skipped.
        ssize_t const n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
        // The kernel ends comm with a newline. When several processes match, the last one in
        // Listing's string order wins.
        if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == real && ReadFile(proc + "/comm") == program + "\n")
            found = pid;
    }
    return found;
}

namespace {

void TreeBelow(const std::string& root, const std::string& rel, std::vector<std::string>& out)
{
    for (const std::string& n : Listing(root + rel)) {
        const std::string path = rel + "/" + n;
        // lstat does not follow links, so a link to a folder is not descended into.
        struct stat st {};
        if (lstat((root + path).c_str(), &st) != 0)
            continue;
        std::ostringstream row;
        // A row reads, for example, "/sub/a 644 12 <hash>". Because Listing sorts the names and
        // recursion follows each folder's own row, a folder always comes before its content.
        row << path << " " << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(row.str() + " folder");
            TreeBelow(root, path, out);
        } else {
            out.push_back(row.str() + " " + std::to_string(std::hash<std::string>{}(ReadFile(root + path))));
        }
    }
}

} // namespace

std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> out;
    TreeBelow(root, "", out);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& input)
{
    int outpipe[2];
    int inpipe[2];
    // O_CLOEXEC keeps the pipe ends from passing through exec; dup2 clears that flag on the
    // child's 0 and 1.
    if (pipe2(outpipe, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(inpipe, O_CLOEXEC) != 0) {
        close(outpipe[0]);
        close(outpipe[1]);
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(inpipe[0], 0);
        dup2(outpipe[1], 1);
        execvp(args[0], args.data());
        // 127 marks a failed exec, the same status a shell reports.
        _exit(127);
    }
    // The parent closes the child's ends so that the read below sees end-of-file once the child
    // exits.
    close(inpipe[0]);
    close(outpipe[1]);
    size_t off = 0;
    // Writes may be partial; the loop stops on an error, for example a child that exited without
    // reading.
    while (off < input.size()) {
        ssize_t n = write(inpipe[1], input.data() + off, input.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    close(inpipe[1]);
    std::string collected;
    char buf[4096];
    ssize_t n;
    while ((n = read(outpipe[0], buf, sizeof buf)) > 0)
        collected.append(buf, static_cast<size_t>(n));
    close(outpipe[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    if (out)
        *out = collected;
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PdfText(const std::string& pdf, bool layout)
{
    std::string out;
    std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
    if (layout)
        argv.push_back("-layout");
    argv.push_back(pdf);
    argv.push_back("-");
    return RunProgram(argv, &out) == 0 ? out : std::string();
}

int RunInChild(const std::function<int()>& fn)
{
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = fn();
        fflush(nullptr);
        // _exit skips static destructors and atexit handlers in the child; the flush before it
        // keeps fn's output.
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunUnderTurkishLocale(const std::function<int()>& fn)
{
    TempDir dir;
    // timeout bounds localedef to 120 s. The temporary folder outlives the child because
    // RunInChild waits for it.
    std::string const make = "timeout 120 localedef -i tr_TR -f UTF-8 " + dir.file("tr_TR.UTF-8") + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        return kNoTurkishLocale;
    return RunInChild([&] {
        // If fn hangs, SIGALRM ends the child and RunInChild returns 128 + SIGALRM.
        alarm(60);
        setenv("LOCPATH", dir.path().c_str(), 1);
        if (!setlocale(LC_ALL, "tr_TR.UTF-8") || tolower('I') == 'i')
            return kNoTurkishLocale;
        return fn();
    });
}

std::string SourceDir()
{
    const char* dir = std::getenv("QOR_TEST_SOURCE_DIR");
    return dir ? dir : "tests";
}

NoDescriptors::NoDescriptors()
{
    // Starts at 2 so that the three standard descriptors always count.
    int highest = 2;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                highest = std::max(highest, atoi(e->d_name));
        }
        closedir(d);
    }
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return;
    soft_ = r.rlim_cur;
    rlimit low = r;
    // For example, if the highest descriptor in use is 9, the soft limit becomes 10 and the opens
    // below fill every free number under 10.
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    // The limit is only ever lowered, never raised.
    if (low.rlim_cur < r.rlim_cur) {
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            return;
        lowered_ = true;
    }
    for (;;) {
        int const next = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (next < 0) {
            // Holding is true only when the loop ended on EMFILE; any other error leaves it false.
            holding_ = errno == EMFILE;
            break;
        }
        taken_.push_back(next);
    }
}

NoDescriptors::~NoDescriptors()
{
    for (int fd : taken_)
        close(fd);
    // The soft limit is restored only if it was lowered.
    if (lowered_) {
        rlimit r{};
        getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = static_cast<rlim_t>(soft_);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

bool Listening(int port)
{
    for (char const* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the header line.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t const colon = local.rfind(':');
            // 0A is the LISTEN state; the port is the hexadecimal text after the last colon, e.g.
            // "0100007F:1F90" is 8080.
            if (state == "0A" && colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                return true;
        }
    }
    return false;
}

ClosedPort::ClosedPort(bool v6)
{
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    // The address leaves port 0, so the kernel picks a free port and getsockname reads it back.
    // Without listen, calls to that port are refused.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return;
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

ClosedPort::~ClosedPort()
{
    if (fd_ >= 0)
        close(fd_);
}

} // namespace testutil
