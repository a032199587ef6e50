/*
 * Opens, reads and replaces files through POSIX descriptors. OpenRegular is the way in for
 * reading: it opens without blocking, checks type and size on the descriptor, then turns blocking
 * reads back on. OpenRegularStream wraps it in stdio, and ReadBounded reads through it while
 * checking the cap again. WriteAtomic names its temporary file with TempPrefix, built from
 * FolderOf and FileOf, then writes, may sync, and renames it over the target. Errors travel as int
 * codes, either errno values or kNotRegularFile, which ErrorText turns into text.
 */
#include "platform/services/fileio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat::fileio {

std::string ErrorText(int error)
{
    if (error == kNotRegularFile)
        return "not a regular file";
    if (error == EFBIG)
        return "larger than the program reads";
    return std::strerror(error);
}

int OpenRegular(std::string const& path, std::size_t maxBytes, int* error)
{
    auto fail = [&](int fd, int code) {
        if (fd >= 0)
            close(fd);
        if (error)
            *error = code;
        return -1;
    };
    // O_NONBLOCK lets a FIFO with no writer open at once. O_NOCTTY keeps a terminal opened here
    // from becoming the controlling terminal before the type check rejects it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(-1, errno);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(fd, errno);
    if (!S_ISREG(st.st_mode))
        return fail(fd, kNotRegularFile);
    // For example, with maxBytes 1024 a 1025-byte file fails with EFBIG.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return fail(fd, EFBIG);
    // Clearing O_NONBLOCK makes later reads wait for data normally.
    int const flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(fd, errno);
    if (error)
        *error = 0;
    return fd;
}

FILE* OpenRegularStream(std::string const& path, std::size_t maxBytes, int* error)
{
    int const fd = OpenRegular(path, maxBytes, error);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor. On failure it must be closed here.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        if (error)
            *error = errno;
        close(fd);
    }
    return f;
}

bool ReadBounded(std::string const& path, std::size_t maxBytes, std::string& out, int* error)
{
    out.clear();
    int fd = OpenRegular(path, maxBytes, error);
    if (fd < 0)
        return false;
    auto fail = [&](int code) {
        if (error)
            *error = code;
        close(fd);
        out.clear();
        return false;
    };
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read cut short by a signal is simply retried.
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        // The size checked at open may be out of date, so the cap is enforced again on the bytes
        // actually read.
        if (out.size() + static_cast<size_t>(n) > maxBytes)
            return fail(EFBIG); // the file grew while we read it
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (error)
        *error = 0;
    return true;
}

bool MakeFolders(std::string const& path, mode_t mode)
{
    if (path.empty())
        return false;
    struct stat st;
    // An existing path counts only if it is a folder; a file of that name gives false.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // The walk starts at 1 so a leading '/' never gives an empty mkdir. For "/a/b" it makes "/a"
    // with 0755, then "/a/b" with mode.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        // EEXIST is ignored so that existing parents, or a folder made at the same moment by
        // someone else, pass. The final stat decides.
        if (mkdir(part.c_str(), pos == path.size() ? mode : 0755) != 0 && errno != EEXIST)
            return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(std::string const& path)
{
    // "name" gives "." and "/name" gives "/".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string FileOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(std::string const& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath resolves every link in the chain and returns a malloc'd buffer. A link to
        // nothing fails here and path is returned.
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string target = real;
            free(real);
            return target;
        }
    }
    return path;
}

std::string TempPrefix(std::string const& path)
{
    // For example, "/x/y.conf" gives "/x/.y.conf.tmp".
    return FolderOf(path) + "/." + FileOf(path) + ".tmp";
}

bool WriteAtomic(std::string const& path, std::string const& content, mode_t mode, int* error, bool durable)
{
    return WriteAtomic(path, content, mode, {}, error, durable);
}

bool WriteAtomic(std::string const& path, std::string const& content, mode_t mode,
                 std::function<void(struct stat const&)> const& ready, int* error, bool durable)
{
    std::string templ = TempPrefix(path) + "XXXXXX";
    // mkostemp fills in the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int code = 0;
    // The first failing step's errno is the one reported.
    auto step = [&code](bool done) {
        if (!done && code == 0)
            code = errno != 0 ? errno : EIO;
        return done;
    };
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (!step(fd >= 0)) {
        if (error)
            *error = code;
        return false;
    }
    // mkostemp creates the file as 0600, so the wanted mode is set explicitly.
    bool ok = step(fchmod(fd, mode) == 0);
    size_t off = 0;
    while (ok && off < content.size()) {
        ssize_t n = write(fd, content.data() + off, content.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is taken as a full file system.
        if (n == 0)
            errno = ENOSPC;
        if (!step(n > 0))
            ok = false;
        else
            off += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it visible, or a
    // power loss could leave an empty file in place of the old one.
    ok = ok && (!durable || step(fsync(fd) == 0));
    if (ok && ready) {
        struct stat st {};
        ok = step(fstat(fd, &st) == 0);
        if (ok)
            ready(st);
    }
    // close runs on every path once the file exists, and its own failure counts as well.
    ok = step(close(fd) == 0) && ok;
    // The rename is the atomic step; it stays within one file system because the temporary file is
    // in the same folder.
    ok = ok && step(rename(name.data(), path.c_str()) == 0);
    if (!ok) {
        unlink(name.data());
        if (error)
            *error = code;
        errno = code;
        return false;
    }
    if (error)
        *error = 0;
    if (!durable)
        return true;
    // Syncing the folder makes the rename itself durable. Its failure is ignored because the file
    // is already replaced.
    int dirfd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

} // namespace plat::fileio
