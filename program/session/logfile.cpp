/*
 * Writes a log file through one buffer that mirrors the file from offset BufStart, so recent text
 * can be taken back (Rewind) or cut off (Cut) before it reaches disk. Open creates or opens the
 * file, Write fills the buffer and Flush writes it at an explicit offset with the function set by
 * SetWriteFunction. The first error is kept in Err and stops later writes. Close flushes, closes
 * and frees the buffer.
 */
#include "program/session/logfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<LOGFILE::WRITEFN> gWrite{&pwrite};

} // namespace

void LOGFILE::SetWriteFunction(WRITEFN fn)
{
    // A null function restores pwrite.
    gWrite.store(fn ? fn : &pwrite);
}

bool LOGFILE::MakeFolderOf(std::string const& path)
{
    size_t const slash = path.rfind('/');
    // A path with no folder, or one directly under the root, needs nothing made.
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string const folder = path.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Each missing part is made private: logs hold what the user typed.
    for (size_t next = folder.find('/', 1);; next = folder.find('/', next + 1)) {
        std::string const part = folder.substr(0, next);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (next == std::string::npos)
            break;
    }
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LOGFILE::~LOGFILE()
{
    Close();
}

bool LOGFILE::Open(std::string const& path, MODE mode, bool* created)
{
    Close();
    Err = 0;
    Name = path;
    if (created)
        *created = false;
    int const flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    bool made = false;
    // O_EXCL first, so that created reports whether this call made the file. On EEXIST the file is
    // opened again without O_CREAT.
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
        made = true;
    else if (errno == EEXIST)
        fd = open(path.c_str(), flags);
    if (fd < 0) {
        Err = errno;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat fails, st stays zeroed and the error becomes EINVAL.
        Err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return false;
    }
    if (mode == MODE::TRUNCATE && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        Err = errno;
        close(fd);
        return false;
    }
    Fd = fd;
    // APPEND writes from the old end. The other modes write from offset 0, and TRUNCATE has
    // already emptied the file.
    FileEnd = mode == MODE::APPEND ? static_cast<int64_t>(st.st_size) : 0;
    Pos = BufStart = FileEnd;
    BufLen = 0;
    Buf = new char[BUFSIZE];
    if (created)
        *created = made;
    return true;
}

void LOGFILE::Fail(int err)
{
    if (Err == 0)
        Err = err ? err : EIO;
}

bool LOGFILE::WriteAt(char const* data, size_t len, int64_t offset)
{
    WRITEFN const fn = gWrite.load();
    while (len > 0) {
        ssize_t const n = fn(Fd, data, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is counted as ENOSPC so that the loop cannot spin.
        if (n <= 0) {
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool LOGFILE::Write(void const* data, size_t len)
{
    if (Fd < 0 || Err != 0)
        return false;
    auto const* p = static_cast<char const*>(data);
    while (len > 0) {
        // off is Pos's place in the buffer. At BUFSIZE the buffer is flushed, which moves BufStart
        // to Pos.
        size_t const off = static_cast<size_t>(Pos - BufStart);
        if (off >= BUFSIZE) {
            if (!Flush())
                return false;
            continue;
        }
        if (BufLen == 0 && len >= BUFSIZE) {
            // A large block goes straight to the file.
            if (!WriteAt(p, len, Pos))
                return false;
            Pos += static_cast<int64_t>(len);
            FileEnd = std::max(FileEnd, Pos);
            BufStart = Pos;
            return true;
        }
        size_t const n = std::min(len, BUFSIZE - off);
        // Called once per fill, when the buffer goes from empty to holding data.
        if (BufLen == 0 && OnPending)
            OnPending(PendingContext);
        memcpy(Buf + off, p, n);
        Pos += static_cast<int64_t>(n);
        // After a Rewind, Pos can sit below the buffered end. Overwriting there keeps the later
        // bytes, so the buffer does not shrink.
        BufLen = std::max(BufLen, off + n);
        p += n;
        len -= n;
    }
    return true;
}

bool LOGFILE::Rewind(size_t n)
{
    if (Fd < 0)
        return false;
    // Clamped to Pos: Rewind(10) at Pos 4 goes to 0. A target inside the buffer only moves Pos.
    // Otherwise the buffer is flushed and restarts at the target, and bytes already on disk stay
    // there until Cut.
    int64_t const back = std::min<int64_t>(static_cast<int64_t>(n), Pos);
    if (Pos - back >= BufStart) {
        Pos -= back;
        return true;
    }
    bool const ok = Flush();
    Pos -= back;
    BufStart = Pos;
    return ok;
}

bool LOGFILE::Cut()
{
    if (Fd < 0 || Err != 0)
        return false;
    // Rewind keeps the write position at or after the buffer's start.
    BufLen = std::min(BufLen, static_cast<size_t>(Pos - BufStart));
    if (FileEnd > Pos) {
        if (ftruncate(Fd, static_cast<off_t>(Pos)) != 0) {
            Fail(errno);
            return false;
        }
        FileEnd = Pos;
    }
    return true;
}

bool LOGFILE::Flush()
{
    if (Fd < 0)
        return false;
    if (BufLen > 0) {
        bool const ok = Err == 0 && WriteAt(Buf, BufLen, BufStart);
        if (ok)
            FileEnd = std::max(FileEnd, BufStart + static_cast<int64_t>(BufLen));
        // On failure the buffered bytes are dropped.
        BufStart = Pos;
        BufLen = 0;
        return ok;
    }
    return Err == 0;
}

bool LOGFILE::Close()
{
    if (Fd < 0)
        return Err == 0;
    bool ok = Flush();
    if (close(Fd) != 0) {
        Fail(errno);
        ok = false;
    }
    Fd = -1;
    delete[] Buf;
    Buf = nullptr;
    BufLen = 0;
    return ok;
}

int64_t LOGFILE::Size() const
{
    // Counts bytes past Pos that a Rewind left without a Cut.
    return std::max(FileEnd, BufStart + static_cast<int64_t>(BufLen));
}
