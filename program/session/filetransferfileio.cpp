// The file access of transfer plug-ins (see filetransferfileio.h).
//
// Viewer events (first argument of tap_Event, then the length and data):
//   0 right after loading: a zeroed block of 64 bytes, "QOR " at byte 0
//     and "6.44" at byte 32;
//   1 before unloading (no data);
//   2 a file opened for reading, 3 for writing or appending: the name, a
//     NUL, the size as at least seven decimal digits ("%07ld"), a NUL; the
//     length counts exactly those bytes;
//   5 bytes written (on append first the bytes already in the file, in
//     pieces), 6 bytes read, 7 a seek (the length is the offset), 8 close.
#include "program/session/filetransferfileio.h"

#include "program/session/sessionlink.h"
#include "program/settings/sessionprofile.h"

#include "velmot/core/dllinterface.h"
#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The piece of an existing file's content that an append replays to the
// viewer at a time.
constexpr size_t kReplayPiece = 64 * 1024;

std::string ParentFolderOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside final, created exclusively and never through a link:
// its descriptor (-1 on failure) and name.
int CreateBeside(std::string const& final, std::string* name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string const folder = ParentFolderOf(final);
    std::string base = FileOf(final);
    // The new file's name stays within the folder's limits.
    if (base.size() > 200)
        base.resize(200);
    for (int attempt = 0; attempt < 32; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%012llx.part", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
        std::string const candidate = folder + "/." + base + suffix;
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool WantsWrite(char const* mode)
{
    return strchr(mode, 'w') || strchr(mode, 'a');
}

} // namespace

FILETRANSFERIO::FILETRANSFERIO(SESSIONLINK& session) : Session(session) {}

FILETRANSFERIO::~FILETRANSFERIO()
{
    EndTransfer(false);
    Cleanup();
}

bool FILETRANSFERIO::IsPictureName(char const* name)
{
    if (!name)
        return false;
    char const* dot = strrchr(name, '.');
    if (!dot || !dot[1])
        return false;
    return stricmp(dot + 1, "gif") == 0 || stricmp(dot + 1, "jpg") == 0 || stricmp(dot + 1, "jpeg") == 0;
}

// ---------------------------------------------------------------------------
// The viewer

bool FILETRANSFERIO::ViewerLoaded()
{
    std::lock_guard<std::recursive_mutex> guard(ViewerLock);
    return TapEvent != nullptr;
}

void FILETRANSFERIO::Event(int code, int length, void const* data)
{
    std::lock_guard<std::recursive_mutex> guard(ViewerLock);
    if (TapEvent)
        TapEvent(code, length, const_cast<void*>(data));
}

bool FILETRANSFERIO::QueueOpen(char const* name)
{
    SESSIONPROFILEDATA const* p = Session.ProfileData();
    if (!p || !p->StartTap || !IsPictureName(name))
        return false;
    std::lock_guard<std::recursive_mutex> guard(ViewerLock);
    if (Viewer)
        return TapEvent != nullptr;
    Viewer = std::make_unique<DLLINTERFACE>();
    if (!Viewer->Load("RUVARU.DLL", "tap_Event")) {
        LOGIT("FILETRANSFERIO::QueueOpen: no viewer\n");
        TapEvent = nullptr;
        return false;
    }
    TapEvent = reinterpret_cast<TAPEVENT>(Viewer->GetFunction());
    if (TapEvent) {
        char block[64] = {};
        memcpy(block, "QOR ", 4);
        memcpy(block + 32, "6.44", 4);
        TapEvent(TAP_LOADED, sizeof block, block);
    }
    return TapEvent != nullptr;
}

void FILETRANSFERIO::Cleanup()
{
    std::lock_guard<std::recursive_mutex> guard(ViewerLock);
    if (!Viewer)
        return;
    if (TapEvent)
        TapEvent(TAP_UNLOADING, 0, nullptr);
    TapEvent = nullptr;
    Viewer->Unload();
    Viewer.reset();
}

// ---------------------------------------------------------------------------
// Approval and keeping

void FILETRANSFERIO::Approve(std::string const& name, bool replace)
{
    std::lock_guard<std::mutex> guard(Lock);
    Approved[name] = replace;
}

bool FILETRANSFERIO::HoldsPicture(std::string const& path)
{
    unsigned char head[6] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    size_t const n = fread(head, 1, sizeof head, f);
    fclose(f);
    bool const gif = n == 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0);
    bool const jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    return gif || jpeg;
}

void FILETRANSFERIO::NotePicture(std::string const& name)
{
    SESSIONPROFILEDATA const* p = Session.ProfileData();
    if (!p || !p->StartTap || !IsPictureName(name.c_str()) || ViewerLoaded())
        return;
    // The host chose the name and the bytes: only a file that is what its
    // name says goes to the desktop, whose opener may go by the content.
    if (!HoldsPicture(name)) {
        LOGIT("FILETRANSFERIO: %s is no GIF or JPEG picture, not shown\n", name.c_str());
        return;
    }
    if (Pictures.size() >= MAXPICTURESSHOWN) {
        LOGIT("FILETRANSFERIO: %s not shown, %zu pictures are shown already\n", name.c_str(), Pictures.size());
        return;
    }
    Pictures.push_back(name);
}

std::vector<std::string> FILETRANSFERIO::TakePictures()
{
    std::lock_guard<std::mutex> guard(Lock);
    return std::exchange(Pictures, {});
}

bool FILETRANSFERIO::Place(WRITING& w)
{
    if (w.Temporary.empty()) {
        NotePicture(w.Final); // an append wrote the file itself
        return true;
    }
    // The file gets the permissions a new file of the user gets (set on
    // the new file itself, before it takes a name a link could stand at).
    chmod(w.Temporary.c_str(), 0666 & ~static_cast<mode_t>(FILENAME::CreationMask()));
    int rc;
    if (w.Replace) {
        rc = rename(w.Temporary.c_str(), w.Final.c_str());
    } else {
        rc = renameat2(AT_FDCWD, w.Temporary.c_str(), AT_FDCWD, w.Final.c_str(), RENAME_NOREPLACE);
    }
    if (rc != 0) {
        LOGIT("FILETRANSFERIO: %s cannot become %s: %s\n", w.Temporary.c_str(), w.Final.c_str(), strerror(errno));
        unlink(w.Temporary.c_str());
        w.Temporary.clear();
        return false;
    }
    LOGIT("FILETRANSFERIO: kept %s\n", w.Final.c_str());
    w.Temporary.clear();
    NotePicture(w.Final);
    return true;
}

bool FILETRANSFERIO::Commit(std::string const& name)
{
    std::lock_guard<std::mutex> guard(Lock);
    for (auto it = Files.begin(); it != Files.end(); ++it) {
        if (it->second.Final == name) {
            // Kept while still open: closed now.
            fclose(it->first);
            WRITING w = std::move(it->second);
            Files.erase(it);
            return Place(w);
        }
    }
    auto done = Done.find(name);
    if (done == Done.end())
        return false;
    WRITING w = std::move(done->second);
    Done.erase(done);
    return Place(w);
}

void FILETRANSFERIO::MovedAside(std::string const& name, std::string const& aside)
{
    std::lock_guard<std::mutex> guard(Lock);
    Aside[name] = aside;
}

void FILETRANSFERIO::EndTransfer(bool keep)
{
    std::lock_guard<std::mutex> guard(Lock);
    // A file still open at the end was not finished.
    for (auto& [f, w] : Files) {
        fclose(f);
        if (!w.Temporary.empty())
            unlink(w.Temporary.c_str());
    }
    Files.clear();
    for (auto& [name, w] : Done) {
        if (keep)
            Place(w);
        else if (!w.Temporary.empty())
            unlink(w.Temporary.c_str());
    }
    Done.clear();
    Approved.clear();
    // (After the files above took their names, or went.)
    for (auto const& [name, aside] : Aside) {
        if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            LOGIT("FILETRANSFERIO: no download took %s, its old file is back\n", name.c_str());
        else if (errno != EEXIST)
            LOGIT("FILETRANSFERIO: %s stays %s: %s\n", name.c_str(), aside.c_str(), strerror(errno));
    }
    Aside.clear();
}

// ---------------------------------------------------------------------------
// The operations

FILE* FILETRANSFERIO::OpenForWriting(char const* name, char const* mode)
{
    std::lock_guard<std::mutex> guard(Lock);
    auto approved = Approved.find(name);
    if (approved == Approved.end()) {
        LOGIT("FILETRANSFERIO::fopen %s refused: not a name the transfer host gave\n", name);
        errno = EACCES;
        return nullptr;
    }
    WRITING w;
    w.Final = name;
    w.Replace = approved->second;
    FILE* f = nullptr;
    if (strchr(mode, 'a')) {
        // A resumed file: the existing regular file itself, never a link.
        int fd = open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
            errno = EINVAL;
        }
        if (fd < 0)
            return nullptr;
        f = fdopen(fd, "ab");
        if (!f)
            close(fd);
    } else {
        int fd = CreateBeside(name, &w.Temporary);
        if (fd < 0)
            return nullptr;
        f = fdopen(fd, strchr(mode, '+') ? "w+b" : "wb");
        if (!f) {
            close(fd);
            unlink(w.Temporary.c_str());
            return nullptr;
        }
    }
    setvbuf(f, nullptr, _IOFBF, 65536);
    Files[f] = std::move(w);
    return f;
}

FILE* FILETRANSFERIO::Fopen(char const* name, char const* mode, long size)
{
    if (!name || !mode)
        return nullptr;
    int code = -1;
    bool queued = false;
    long announced = 0;
    if (WantsWrite(mode)) {
        code = TAP_OPENWRITE;
        queued = QueueOpen(name);
        announced = size;
    } else if (strchr(mode, 'r')) {
        code = TAP_OPENREAD;
        struct stat st {};
        announced = stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
        queued = QueueOpen(name);
    }
    if (code >= 0 && ViewerLoaded()) {
        SESSIONPROFILEDATA const* p = Session.ProfileData();
        if (p && p->StartTap) {
            // The length counts the text as formatted, however many digits
            // the size takes.
            std::string text = name;
            text += '\0';
            char digits[32];
            snprintf(digits, sizeof digits, "%07ld", announced);
            text += digits;
            text += '\0';
            Event(code, static_cast<int>(text.size()), text.data());
        } else {
            Cleanup();
        }
    }
    if (strchr(mode, 'a') && queued && ViewerLoaded()) {
        // What the file holds already, in pieces.
        if (FILE* old = fopen(name, "rb")) {
            std::vector<char> piece(kReplayPiece);
            size_t n;
            while ((n = fread(piece.data(), 1, piece.size(), old)) > 0)
                Event(TAP_WRITE, static_cast<int>(n), piece.data());
            fclose(old);
        }
    }
    LOGIT("FILETRANSFERIO::fopen %s %s\n", name, mode);
    FILE* f;
    if (WantsWrite(mode)) {
        f = OpenForWriting(name, mode);
    } else {
        f = fopen(name, mode);
        if (f)
            setvbuf(f, nullptr, _IOFBF, 65536);
    }
    if (!f)
        LOGIT("FILETRANSFERIO::fopen %s failed: %s\n", name, strerror(errno));
    return f;
}

int FILETRANSFERIO::Fclose(FILE* f)
{
    if (ViewerLoaded())
        Event(TAP_CLOSE, 0, nullptr);
    LOGIT("FILETRANSFERIO::close\n");
    if (!f)
        return 0;
    std::lock_guard<std::mutex> guard(Lock);
    auto it = Files.find(f);
    if (it == Files.end())
        return fclose(f);
    WRITING w = std::move(it->second);
    Files.erase(it);
    // A file that could not be written out completely is not kept.
    int rc = fflush(f) != 0 || ferror(f) ? EOF : 0;
    if (fclose(f) != 0)
        rc = EOF;
    if (rc != 0) {
        if (!w.Temporary.empty())
            unlink(w.Temporary.c_str());
        return rc;
    }
    w.Closed = true;
    std::string const final = w.Final;
    Done[final] = std::move(w);
    return 0;
}

int FILETRANSFERIO::Fseek(FILE* f, long offset, int whence)
{
    if (ViewerLoaded())
        Event(TAP_SEEK, static_cast<int>(offset), nullptr);
    return f ? fseek(f, offset, whence) : -1;
}

long FILETRANSFERIO::Ftell(FILE* f)
{
    return f ? ftell(f) : -1;
}

int FILETRANSFERIO::Fwrite(void const* buf, int size, int n, FILE* f)
{
    if (!buf || !f || size <= 0 || n <= 0)
        return 0;
    if (ViewerLoaded())
        Event(TAP_WRITE, size * n, buf);
    return static_cast<int>(fwrite(buf, static_cast<size_t>(size), static_cast<size_t>(n), f));
}

int FILETRANSFERIO::Fread(void* buf, int size, int n, FILE* f)
{
    if (!buf || !f || size <= 0 || n <= 0)
        return 0;
    int const got = static_cast<int>(fread(buf, static_cast<size_t>(size), static_cast<size_t>(n), f));
    if (ViewerLoaded() && got > 0)
        Event(TAP_READ, got * size, buf);
    return got;
}

int FILETRANSFERIO::Getc(FILE* f)
{
    if (!f)
        return EOF;
    int const c = getc(f);
    if (ViewerLoaded()) {
        unsigned char byte = static_cast<unsigned char>(c);
        Event(TAP_READ, 1, &byte);
    }
    return c;
}
