/*
 * Test fixtures that run real network peers and load a device plug-in. SSHD generates ed25519 host
 * and user keys, writes a config for one loopback port and starts sshd, optionally inside a
 * private mount namespace. LOGINSERVER starts a Python login server. Both servers pick a free
 * port, start the process and then wait until that process itself listens, retrying up to three
 * times because the port can be taken in between. MEMORYCACHE and SCRIPTEDPUBLIC stand in for the
 * user: they answer prompts from a queue and record every question. DEVICE loads a plug-in from
 * the stage folder and opens it with a parameter string. A reader thread then gathers its output,
 * which the Wait methods poll.
 */
#include "tests/outside/welkam/sshpeer.h"

#include "velmot/core/strings.h"

#include <algorithm>

#include <arpa/inet.h>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sshpeer {

namespace {

using CLOCK = std::chrono::steady_clock;

std::string Stage()
{
    // When the variable is unset, the plug-in path built from this starts at "/lib/qor".
    char const* s = getenv("QOR_STAGE_DIR");
    return s ? s : "";
}

// Starts argv with stdout and stderr into logFile; the process id.
pid_t Start(std::vector<std::string> const& args, std::string const& logFile)
{
    // The pointers point into args, which outlives the child's exec. execv does not search PATH,
    // so args[0] must be a full path.
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // In the child, stdin becomes /dev/null and stdout and stderr are appended to the log. Every
    // descriptor from 3 upward is closed so the server holds none of the test's sockets. Exit code
    // 127 means the exec failed.
    pid_t pid = fork();
    if (pid == 0) {
        int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// End sends SIGTERM and polls for up to 200 × 10 ms = 2 s, then uses SIGKILL. It always reaps the
// process and sets pid to -1, so a second call does nothing.
void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string UserName()
{
    passwd const* pw = getpwuid(getuid());
    // With no passwd entry for the uid, "root" is used.
    return pw ? pw->pw_name : "root";
}

} // namespace

std::string DeviceParm(int port, std::string const& config)
{
    // For example, port 2222 with an empty config gives "[9]2222|".
    return "[9]" + std::to_string(port) + "|" + config;
}

int FreePort()
{
    // Binding port 0 on loopback lets the kernel choose a port, which getsockname then reads.
    // Closing the socket frees the port again, so another process may take it before the server
    // binds it. The result is 0 when the bind or the lookup fails.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool WaitForPort(int port, int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        // This only checks that something accepts on the port, not which process owns it.
        if (testutil::Listening(port))
            return true;
        usleep(20000);
    }
    return false;
}

namespace {

// Whether the process holds a socket that listens on the port of
// 127.0.0.1. A port that merely takes connections may belong to another
// test's server: the free port was found before this server bound it, and
// another process may have taken it meanwhile.
bool ListensOn(pid_t pid, int port)
{
    char local[32];
    // The table writes the local address as hex digits followed by a four-digit hex port. For
    // example, port 2222 becomes "0100007F:08AE".
    snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::vector<std::string> sockets;
    std::istringstream table(testutil::ReadFile("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The columns are read in table order. The header line never equals the local address, and
        // state "0A" picks listening sockets.
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (address == local && state == "0A")
            sockets.push_back("socket:[" + inode + "]");
    }
    if (sockets.empty())
        return false;
    std::string const fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    bool found = false;
    // Each fd link of a socket reads "socket:[inode]". If the folder cannot be opened, the loop
    // does not run and the result is false.
    for (dirent* e = dir ? readdir(dir) : nullptr; e && !found; e = readdir(dir)) {
        char target[64] = {};
        std::string const link = fds + "/" + e->d_name;
        // readlink adds no terminator. The zeroed buffer and the size - 1 keep target
        // NUL-terminated.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0)
            found = std::find(sockets.begin(), sockets.end(), target) != sockets.end();
    }
    if (dir)
        closedir(dir);
    return found;
}

// Waits until the server process listens on the port itself; false when
// it ended (it could not bind the port, say: pid is then -1) or ms passed.
bool WaitForOwnPort(pid_t& pid, int port, int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        if (pid <= 0)
            return false;
        // An exited server is reaped here and pid set to -1, so End later sends no signal to a pid
        // that may have been reused.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        if (ListensOn(pid, port))
            return true;
        usleep(20000);
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------

// The server's command line. Where a mount namespace can be made (as root),
// sshd runs in one of its own with an empty folder mounted over the user's
// home: the logins' shells read no start files of this machine's user
// (which may be slow, print or wait on locks), and nothing they write lands
// in the real home.
std::vector<std::string> SSHD::Command() const
{
    // -D keeps sshd in the foreground and -e sends its log to stderr, which goes to the log file.
    std::vector<std::string> sshd = {"/usr/sbin/sshd", "-D", "-e", "-f", File("sshd_config")};
    passwd const* pw = getpwuid(getuid());
    // If not root, with no home entry or with no unshare, sshd is started directly.
    if (getuid() != 0 || !pw || !pw->pw_dir || access("/usr/bin/unshare", X_OK) != 0)
        return sshd;
    // The "sh" fills $0. The script bind-mounts $1 over $2, shifts them away and execs the rest,
    // which is sshd's own command. Since unshare and sh both exec, the pid returned by Start
    // becomes sshd's. Private propagation keeps the mount out of the rest of the system.
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", File("home"),
                                     pw->pw_dir};
    argv.insert(argv.end(), sshd.begin(), sshd.end());
    return argv;
}

SSHD::SSHD(std::string const& extra) : Extra(extra)
{
    // sshd expects this folder. An existing folder makes mkdir fail harmlessly.
    mkdir("/run/sshd", 0755);
    mkdir(File("home").c_str(), 0700);
    auto keygen = [&](std::string const& name, std::string const& phrase) {
        return testutil::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", phrase, "-C", name, "-f",
                                     File(name)}) == 0;
    };
    // If any key cannot be made, the server is not started.
    if (!keygen("hostkey", "") || !keygen("id_plain", "") || !keygen("id_phrase", kPhrase))
        return;
    // Both user keys are authorised. An empty known_hosts makes the client meet the host key as
    // unknown.
    testutil::WriteFile(File("authorized_keys"),
                        testutil::ReadFile(File("id_plain.pub")) + testutil::ReadFile(File("id_phrase.pub")));
    chmod(File("authorized_keys").c_str(), 0600);
    testutil::WriteFile(File("known_hosts"), "");
    Start();
}

SSHD::~SSHD()
{
    Stop();
}

bool SSHD::Start()
{
    // Each attempt picks a new port and rewrites the config for it. Extra is appended last, after
    // the fixed settings. Only public-key logins by this process's user are allowed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PortNo = FreePort();
        testutil::WriteFile(File("sshd_config"),
                            "Port " + std::to_string(PortNo) + "\nListenAddress 127.0.0.1\nHostKey " + File("hostkey") +
                                "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                                File("authorized_keys") +
                                "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                                "KbdInteractiveAuthentication no\nPermitRootLogin yes\nAllowUsers " +
                                UserName() + "\nPrintMotd no\nPrintLastLog no\nLogLevel ERROR\n" + Extra);
        Pid = sshpeer::Start(Command(), File("sshd.log"));
        if (WaitForOwnPort(Pid, PortNo, 10000))
            return true;
        End(Pid);
    }
    return false;
}

void SSHD::Stop()
{
    End(Pid);
}

std::string SSHD::ClientConfig(std::string const& name, std::string const& identity, std::string const& extra)
{
    std::string path = File(name);
    // The client trusts only the test's known_hosts and offers only the one named identity. Extra
    // is appended last.
    testutil::WriteFile(path, "Host *\n  UserKnownHostsFile " + File("known_hosts") +
                                  "\n  GlobalKnownHostsFile /dev/null\n  IdentityFile " + File(identity) +
                                  "\n  IdentitiesOnly yes\n  PreferredAuthentications publickey\n"
                                  "  CheckHostIP no\n  LogLevel ERROR\n  User " +
                                  UserName() + "\n" + extra);
    return path;
}

void SSHD::TrustHostKey()
{
    std::string key = testutil::ReadFile(File("hostkey.pub"));
    // A public key line is "type key comment". Cutting at the last blank drops the comment and its
    // newline. The port is read here, so this must follow a successful Start.
    key = key.substr(0, key.rfind(' '));
    testutil::WriteFile(File("known_hosts"), "[127.0.0.1]:" + std::to_string(PortNo) + " " + key + "\n");
}

// The server restarts on the same port with a new key but without retries. It returns false if
// that port cannot be bound again.
bool SSHD::ChangeHostKey()
{
    Stop();
    unlink(File("hostkey").c_str());
    unlink(File("hostkey.pub").c_str());
    if (testutil::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", File("hostkey")}) != 0)
        return false;
    Pid = sshpeer::Start(Command(), File("sshd.log"));
    return WaitForOwnPort(Pid, PortNo, 10000);
}

std::string SSHD::KnownHosts() const
{
    return testutil::ReadFile(File("known_hosts"));
}

std::string SSHD::Fingerprint() const
{
    std::string out;
    testutil::RunProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", File("hostkey.pub")}, &out);
    // ssh-keygen prints the bit count, then the "SHA256:..." fingerprint, then the comment. Only
    // the fingerprint up to the next blank is kept, and the result is empty if it is absent.
    size_t start = out.find("SHA256:");
    return start == std::string::npos ? std::string() : out.substr(start, out.find(' ', start) - start);
}

// ---------------------------------------------------------------------------

LOGINSERVER::LOGINSERVER(std::string const& mode, std::string const& password)
{
    // If all three attempts fail, End leaves Pid at -1.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PortNo = FreePort();
        Pid = Start({"/usr/bin/python3", testutil::SourceDir() + "/outside/welkam/loginserver.py",
                     std::to_string(PortNo), Folder.path(), mode, password},
                    Folder.file("server.log"));
        if (WaitForOwnPort(Pid, PortNo, 15000))
            return;
        End(Pid);
    }
}

LOGINSERVER::~LOGINSERVER()
{
    End(Pid);
}

std::string LOGINSERVER::Answers() const
{
    std::string all = testutil::ReadFile(Folder.file("log")), out;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        // Lines keep their newline, and a last line without one is kept as it stands. Lines
        // starting "error " are dropped.
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.compare(0, 6, "error ") != 0)
            out += line;
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return out;
}

// Unlike TrustHostKey, this keeps the key's comment and only strips trailing newlines.
std::string LOGINSERVER::HostKeyLine() const
{
    std::string key = testutil::ReadFile(Folder.file("hostkey.pub"));
    while (!key.empty() && key.back() == '\n')
        key.pop_back();
    return "[127.0.0.1]:" + std::to_string(PortNo) + " " + key + "\n";
}

// ---------------------------------------------------------------------------

int MEMORYCACHE::SaveLogin(int, char const* ref, char const* user, char const* password)
{
    std::lock_guard<std::mutex> guard(Lock);
    // A null user or password is stored as empty, and saving the same ref again replaces the
    // entry. The first argument is ignored.
    Entries[ref] = {user ? user : "", password ? password : ""};
    return 1;
}

int MEMORYCACHE::GetLogin(int, char const* ref, STRING* user, STRING* password)
{
    // Gets counts every call, including misses, which return 0 and leave the outputs as they were.
    ++Gets;
    std::lock_guard<std::mutex> guard(Lock);
    auto it = Entries.find(ref);
    if (it == Entries.end())
        return 0;
    if (user)
        *user = it->second.first.c_str();
    if (password)
        *password = it->second.second.c_str();
    return 1;
}

SCRIPTEDPUBLIC::SCRIPTEDPUBLIC()
{
    // Both point at members of this object, so they live exactly as long as it does.
    Unattended = &UnattendedByte;
    PasswordCache = &Cache;
    Language = 1;
}

STRING SCRIPTEDPUBLIC::GetEnqString(char*, int)
{
    // Free-text and file prompts are not scripted, so they are always answered with an empty
    // string.
    return STRING();
}

STRING SCRIPTEDPUBLIC::AskFilename(char const*, char const*, WINDOW const&)
{
    return STRING();
}

STRING SCRIPTEDPUBLIC::AskSaveAsFilename(char const*, char const*, WINDOW const&)
{
    return STRING();
}

// Answers are used in order. A leading '!' marks the answer as one to keep and is stripped, so
// "!secret" gives "secret" with keep true. Callers hold Lock.
bool SCRIPTEDPUBLIC::Next(std::string* answer, bool* keep)
{
    if (Answers.empty())
        return false;
    *answer = Answers.front();
    Answers.pop_front();
    *keep = !answer->empty() && (*answer)[0] == '!';
    if (*keep)
        answer->erase(0, 1);
    return true;
}

int SCRIPTEDPUBLIC::Count(std::string const& prefix)
{
    // For example, Count("passphrase ") gives how many passphrase prompts were shown.
    std::lock_guard<std::mutex> guard(Lock);
    int n = 0;
    for (std::string const& a : Asked)
        n += a.compare(0, prefix.size(), prefix) == 0;
    return n;
}

int SCRIPTEDPUBLIC::Ask(char const* title, char const* text, char* buf, int max, int, signed char* result)
{
    std::lock_guard<std::mutex> guard(Lock);
    // The question is recorded before the queue is checked, so prompts left unanswered still
    // count. When the queue is empty, buf is left alone and 0 is returned.
    Asked.push_back(std::string("ask ") + (text ? text : ""));
    Titles.push_back(title ? title : "");
    std::string answer;
    bool keep = false;
    if (!Next(&answer, &keep))
        return 0;
    // snprintf cuts the answer to max - 1 characters and terminates it.
    snprintf(buf, static_cast<size_t>(max), "%s", answer.c_str());
    if (result)
        *result = keep ? 1 : 0;
    return 1;
}

int SCRIPTEDPUBLIC::AskUserPass(char const* title, char* user, char* pass, int* flags)
{
    std::lock_guard<std::mutex> guard(Lock);
    Asked.push_back(std::string("userpass ") + user);
    Titles.push_back(title ? title : "");
    std::string answer;
    bool keep = false;
    if (!Next(&answer, &keep))
        return 0;
    // The password is cut to QORPUBLIC_FIELD - 1 characters.
    snprintf(pass, QORPUBLIC_FIELD, "%s", answer.c_str());
    if (flags)
        *flags = keep ? 1 : 0;
    return 1;
}

int SCRIPTEDPUBLIC::AskPassphrase(char const* title, char const*, char const* keyfile, char* pass, int* flags)
{
    std::lock_guard<std::mutex> guard(Lock);
    Asked.push_back(std::string("passphrase ") + (keyfile ? keyfile : ""));
    Titles.push_back(title ? title : "");
    std::string answer;
    bool keep = false;
    if (!Next(&answer, &keep))
        return 0;
    snprintf(pass, QORPUBLIC_FIELD, "%s", answer.c_str());
    if (flags)
        *flags = keep ? 1 : 0;
    return 1;
}

// Host-key warnings do not consume a queued answer; HostKeyYes alone decides them.
int SCRIPTEDPUBLIC::WarningMsg(char const* text)
{
    std::lock_guard<std::mutex> guard(Lock);
    Asked.push_back(std::string("hostkey ") + (text ? text : ""));
    Titles.push_back("");
    return HostKeyYes ? 1 : 0;
}

// ---------------------------------------------------------------------------

DEVICE::DEVICE(QORPUBLIC& pub, std::string const& parm, std::string const& bundle, int sub)
{
    // For example, bundle "welkam" loads welkam.so and calls WELKAM_Initialize. If the library,
    // the symbol or the init fails, Device stays null and no reader thread starts.
    std::string path = Stage() + "/lib/qor/PlugIns/" + bundle + ".so";
    Module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module)
        return;
    using INIT = QORSUBSYSTEM* (*)(SUBSYSINITDATA const&, int);
    std::string entry;
    for (char c : bundle)
        entry += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    entry += "_Initialize";
    auto init = reinterpret_cast<INIT>(dlsym(Module, entry.c_str()));
    SUBSYSINITDATA data;
    data.Public = &pub;
    data.Module = Module;
    Device = init ? static_cast<QORDEVICE*>(init(data, sub)) : nullptr;
    if (!Device)
        return;
    Device->Open(parm.c_str());
    // The reader starts only after Open.
    Reader = std::thread([this] { ReadLoop(); });
}

DEVICE::~DEVICE()
{
    // The reader uses Device, so it must stop before Device is deleted.
    StopReader();
    delete Device;
    if (Module)
        dlclose(Module);
}

void DEVICE::StopReader()
{
    if (!Reader.joinable())
        return;
    // Stop is set first, then Close wakes a Read that may be blocked, and only then is the thread
    // joined.
    Stop = true;
    Device->Close();
    Reader.join();
}

void DEVICE::ReadLoop()
{
    std::vector<char> buf(8192);
    while (!Stop) {
        int n = Device->NumAvail();
        // want is clamped to 1..8192, so each Read asks for at least one byte and never more than
        // the buffer holds. Read overwrites want with the count actually read.
        unsigned long want = static_cast<unsigned long>(std::clamp(n, 1, 8192));
        signed char rc = Device->Read(buf.data(), &want);
        // While Counting is on, bytes are only counted and Data does not grow. In that state
        // WaitFor cannot see them, but WaitForSize can.
        if (rc == 0 && want > 0 && Counting) {
            Counted += want;
        } else if (rc == 0 && want > 0) {
            std::lock_guard<std::mutex> guard(Lock);
            Data.append(buf.data(), want);
            Counted += want;
        } else if (rc != 0) {
            // After a failed Read the thread pauses 20 ms before trying again.
            usleep(20000);
        }
        // RestMs slows the reader after each read that returned data, so the device must hold back
        // what is waiting.
        if (rc == 0 && want > 0 && RestMs > 0)
            usleep(static_cast<useconds_t>(RestMs) * 1000);
    }
}

std::string DEVICE::Command(std::string const& cmd, int max)
{
    std::vector<char> out(static_cast<size_t>(max), '\0');
    if (!Device->HandleDeviceCommand(cmd.c_str(), out.data(), max, nullptr))
        return "<none>";
    return out.data();
}

std::string DEVICE::Received()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Data;
}

size_t DEVICE::ReceivedSize()
{
    return Counted.load();
}

bool DEVICE::WaitFor(std::string const& text, int ms, size_t from)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The search starts at from, so text received before a known offset is ignored.
            if (Data.find(text, from) != std::string::npos)
                return true;
        }
        usleep(5000);
    }
    return false;
}

bool DEVICE::WaitForSize(size_t size, int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        if (ReceivedSize() >= size)
            return true;
        usleep(2000);
    }
    return false;
}

bool DEVICE::WaitChannelEnd(std::string const& n, int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        // The channel is taken as ended when the device answers exactly "0".
        if (Command("EXECRAW IsConnected " + n) == "0")
            return true;
        usleep(10000);
    }
    return false;
}

bool DEVICE::WaitOnline(int want, int ms)
{
    for (auto end = CLOCK::now() + std::chrono::milliseconds(ms); CLOCK::now() < end;) {
        if (Device->QueryOnline() == want)
            return true;
        usleep(10000);
    }
    return false;
}

bool DEVICE::Write(std::string const& text)
{
    // Any nonzero return from the device's Write counts as success.
    return Device->Write(text.data(), static_cast<long>(text.size())) != 0;
}

} // namespace sshpeer
