// The services of HELPER that the session engine and the host directory use
// too (byte counts for display, files, file lists, extension lists, the
// code pages of the char-set lists); part of qor_shell, so those libraries
// can call them.
#include "program/shell/helper.h"

#include "velmot/core/filefind.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>

STRING HELPER::BeautyBytes(long long bytes, char const* suffix)
{
    // The thresholds are 1.1 units rather than 1. For example, 1100 bytes stay "1100 Bytes" (1100
    // / 1024 = 1.07), while 1200 bytes give 1.17 and so "1.2 KB"; megabytes start at 1.1 MB in the
    // same way.
    double k = static_cast<double>(bytes) / 1024.0;
    double m = k / 1024.0;
    STRING text;
    if (m > 1.1)
        text.Format("%1.2lf MB", m);
    else if (k > 1.1)
        text.Format("%1.1lf KB", k);
    else
        text.Format("%d %s", static_cast<int>(static_cast<uint32_t>(bytes)),
                    OSYS::GetStringFromResource("IDS_BYTES").Buf());
    if (suffix)
        text.Append(suffix);
    return text;
}

// ---------------------------------------------------------------------------
// Files

FILE* HELPER::fopen(char const* name, char const* mode, int share)
{
    LOGIT("HELPER::fopen name= %s, mode= %s, shmode= %02x\n", name ? name : "<NULL>", mode ? mode : "<NULL>",
          share);
    // A null name or mode opens nothing and returns null.
    FILE* f = name && mode ? FILENAME::fsopen(name, mode, share) : nullptr;
    // The 32 KB buffer is set before any read or write on the stream, which setvbuf requires.
    if (f)
        setvbuf(f, nullptr, _IOFBF, 32768);
    else
        LOGIT("HELPER::fopen(%s, %s) error %s\n", name ? name : "<NULL>", mode ? mode : "<NULL>", strerror(errno));
    LOGIT("HELPER::fopen done, f= %p\n", static_cast<void*>(f));
    return f;
}

FILE* HELPER::fopenloop(char const* name, char const* mode, int share)
{
    LOGIT("HELPER::fopenloop name= %s, mode= %s, shmode= %02x\n", name ? name : "<NULL>", mode ? mode : "<NULL>",
          share);
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // errno is cleared so that a failure which leaves it unset counts as a reason other than
        // EACCES and ends the loop.
        errno = 0;
        // The unqualified fopen here is HELPER::fopen, so each attempt gets the 32 KB buffer and
        // its own log lines.
        f = fopen(name, mode, share);
        if (f)
            break;
        int const err = errno;
        LOGIT("HELPER::fopenloop attempt #%d failed, errno= %d/%s\n", attempt, err, strerror(err));
        if (err != EACCES)
            break;
        // The wait grows every three attempts: 100 ms after attempts 0 to 2, 200 ms after 3 to 5,
        // 300 ms after 6 to 8 and 400 ms after the tenth, 2.2 s in all.
        OSYS::Sleep((attempt / 3 + 1) * 100);
    }
    LOGIT("HELPER::fopenloop done, f= %p\n", static_cast<void*>(f));
    return f;
}

int HELPER::ReadLine(char* buffer, int size, FILE* f)
{
    if (!buffer || size <= 0)
        return 0;
    // Zeroing the whole buffer leaves an empty string for every early return and for the end of
    // the file.
    memset(buffer, 0, static_cast<size_t>(size));
    // Size 1 leaves no room for a character, so fgets is not called. A line longer than size - 1
    // bytes comes back in pieces, the rest read by the next call.
    if (!f || size < 2 || !fgets(buffer, size, f))
        return 0;
    size_t n = strlen(buffer);
    // Every trailing CR and LF is stripped, so a blank line with either line end gives 0, the same
    // as the end of the file.
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n'))
        buffer[--n] = 0;
    return static_cast<int>(n);
}

long long HELPER::FileSize(char const* name)
{
    struct stat st;
    long long size = name && stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    LOGIT("HELPER::FileSize %s %lld\n", name ? name : "<NULL>", size);
    return size;
}

int HELPER::FindFiles(char const* mask, char const* folder, signed char fullPath, char** table, int size)
{
    if (!mask || !table || size <= 0)
        return 0;
    // An empty folder counts as none, and the mask is searched as given.
    FILENAME pattern = folder && *folder ? FILENAME(folder, mask) : FILENAME(mask);
    // For the mask "*.qor", each name the search returns is checked again for a ".qor" ending,
    // compared without case.
    bool const onlyQor = stricmp(mask, "*.qor") == 0;
    int count = 0;
    FILEFIND find(pattern.Buf());
    // Stopping at size - 1 entries keeps one slot free, so the null after the last entry is always
    // written.
    for (bool more = find.Found; more && count < size - 1; more = find.FindNext() != 0) {
        if (find.TestAttribute(FILENAME_ATTR_DIRECTORY))
            continue;
        char const* name = find.Name.Buf();
        size_t len = strlen(name);
        if (onlyQor && (len < 4 || stricmp(name + len - 4, ".qor") != 0))
            continue;
        STRING entry = fullPath ? STRING(find.Fullname.Buf()) : STRING(name);
        char buf[260];
        // Entries longer than 259 characters are cut to fit the 260-byte buffer.
        snprintf(buf, sizeof buf, "%s", entry.Buf());
        table[count++] = strdup(buf);
    }
    if (count < size)
        table[count] = nullptr;
    return count;
}

bool HELPER::ExtInList(char const* file, char const* list)
{
    if (!file || !list)
        return false;
    char const* base = strrchr(file, '/');
    base = base ? base + 1 : file;
    char const* dot = strrchr(base, '.');
    std::string const ext = dot ? dot + 1 : "";
    std::string entries;
    // Spaces are dropped from the list, and at most 259 of its characters are kept.
    for (char const* p = list; *p && entries.size() < 259; ++p)
        if (*p != ' ')
            entries += *p;
    size_t start = 0;
    while (start < entries.size()) {
        size_t end = entries.find('|', start);
        if (end == std::string::npos)
            end = entries.size();
        std::string const entry = entries.substr(start, end - start);
        // An empty item, as from "||" or a trailing "|", ends the search with false.
        if (entry.empty())
            return false;
        bool match = false;
        // The comparison runs character by character. When the extension runs out, the entry must
        // end too, so "tx*" does not match "tx". At the first mismatch the entry matches only if
        // its character there is "*", so "t*" matches "txt". An entry that ends before the
        // extension fails, and a file without a dot never matches.
        for (size_t i = 0;; ++i) {
            if (i == ext.size()) {
                match = i == entry.size();
                break;
            }
            if (i == entry.size())
                break;
            if (entry[i] == '?')
                continue;
            if (strnicmp(&entry[i], &ext[i], 1) != 0) {
                match = entry[i] == '*';
                break;
            }
        }
        if (match)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Index i of the choice lists maps to kCodePages[i] in both directions.
int const kCodePages[] = {1252, 437, 1000, 1250, 1253, 1251, 737, 866, 878, 852};

} // namespace

int HELPER::CharsetToIndex(int codePage)
{
    // 850 shares index 0 with 1252, so CharsetFromIndex(CharsetToIndex(850)) gives 1252. Any code
    // page not in the table gives -1.
    if (codePage == 850)
        return 0;
    for (int i = 0; i < static_cast<int>(std::size(kCodePages)); ++i) {
        if (kCodePages[i] == codePage)
            return i;
    }
    return -1;
}

int HELPER::CharsetFromIndex(int index)
{
    return index >= 0 && index < static_cast<int>(std::size(kCodePages)) ? kCodePages[index] : -1;
}
