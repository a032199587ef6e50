// OPTSBASE: option tables, option files, single keys and dialog binding.
#include "program/settings/optsbase.h"

#include "platform/services/fileio.h"
#include "velmot/core/logit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Digits before the point add as whole units; each digit after it adds a tenth, then a hundredth,
// and so on. For "6.44 AT", the '6' gives 6, then 4 × 0.1 and 4 × 0.01 give 6.44, and the blank
// ends the scan. A text that starts with no digit gives 0.
double OPTSBASE::VersionNumber(char const* text)
{
    double value = 0;
    char const* p = text;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10)
            value += (*p - '0') * scale;
    }
    return value;
}

namespace {

// Copies at most outSize - 1 bytes and always terminates. For example, an 8-byte text with outSize
// 5 copies 4 bytes and puts the zero at out[4]. A null or non-positive buffer is left untouched.
void CopyOut(STRING const& text, char* out, int outSize)
{
    if (!out || outSize <= 0)
        return;
    size_t n = static_cast<size_t>(text.Length());
    if (n > static_cast<size_t>(outSize) - 1)
        n = static_cast<size_t>(outSize) - 1;
    memcpy(out, text.Buf(), n);
    out[n] = 0;
}

// Blanks and tabs off both ends.
std::string Trimmed(std::string const& text)
{
    // A text made only of blanks and tabs gives an empty string rather than a bad substring.
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// A file's permission bits, or the ones a new file of this kind gets.
mode_t ModeFor(std::string const& path, bool secret)
{
    // stat follows links, so the mode of the file a link points to is kept. An existing regular
    // file keeps its own permission bits; otherwise secret tables get owner-only 0600 and others
    // 0644.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return secret ? 0600 : 0644;
}

} // namespace

// ---------------------------------------------------------------------------
// Table

OPTSBASE::OPTSBASE(void* data, OPTLIST const* rows, int count) : DataVersion("0.00")
{
    // Also sizes ReadRows to the row count, so WasRead is valid from construction on.
    SetBaseList(data, rows, count);
}

OPTSBASE::~OPTSBASE() = default;

int OPTSBASE::CountRows(OPTLIST const* rows)
{
    int n = 0;
    // A null table counts as 0 rows; a non-null table must hold an OPTTYPE_END row.
    while (rows && rows[n].Type != OPTTYPE_END)
        ++n;
    return n;
}

int OPTSBASE::SetBaseList(void* data, OPTLIST const* rows, int count)
{
    pData = data;
    pOptlist = rows;
    // Any negative count means the rows are counted up to the end row.
    OptlistMax = count < 0 ? CountRows(rows) : count;
    // A new table discards the read marks of the old one; every row starts as not read.
    ReadRows.assign(static_cast<size_t>(OptlistMax), 0);
    return OptlistMax;
}

void OPTSBASE::SetMultiPaged()
{
    AssertMsg(OptlistMax < static_cast<int>(ARRAYMAX(DidAssoc)), "this->OptlistMax < ARRAYMAX(this->DidAssoc)",
              __FILE__, __LINE__);
    MultiPaged = true;
    // Clearing the marks starts a new multi-page binding, so each row binds again on the first
    // page that has its control.
    memset(DidAssoc, 0, sizeof DidAssoc);
}

void OPTSBASE::SetDataVersion(char const* text)
{
    if (!text)
        return;
    std::string v = text;
    // Drops any leading run of 'Q', 'O', 'R' and blanks. For example, " 6.44 // saved" becomes
    // "6.44 // saved", is cut to "6.44", and is taken because 6.44 > 3.0.
    size_t start = v.find_first_not_of("QOR ");
    v = start == std::string::npos ? std::string() : v.substr(start);
    size_t comment = v.find(" // ");
    if (comment != std::string::npos)
        v.resize(comment);
    // A version at or below 3.0 leaves DataVersion as it was, so "0.00" stays when no usable
    // version was read.
    if (VersionNumber(v.c_str()) > 3.0)
        DataVersion = v.c_str();
}

int OPTSBASE::FindRow(char const* key, int* element) const
{
    if (element)
        *element = -1;
    if (!key)
        return -1;
    // Only one alias step is taken: the key is replaced by the first alias whose old name matches,
    // case-insensitively, and the new key is not looked up as an alias again.
    for (int i = 0; i < OptlistMax; ++i) {
        if (pOptlist[i].Type == OPTTYPE_ALIAS && stricmp(key, pOptlist[i].Name) == 0) {
            key = pOptlist[i].AliasTarget();
            break;
        }
    }
    for (int i = 0; i < OptlistMax; ++i) {
        OPTLIST const& opt = pOptlist[i];
        if (opt.Type == OPTTYPE_ALIAS || opt.Type == OPTTYPE_END)
            continue;
        if (!opt.IsArray()) {
            if (stricmp(key, opt.Name) == 0)
                return i;
            continue;
        }
        size_t len = strlen(opt.Name);
        // An array row matches only its name followed directly by '#', so "Phone" never takes
        // "Phonebook" or a bare "Phone".
        if (strnicmp(key, opt.Name, len) != 0 || key[len] != '#')
            continue;
        char const* p = key + len + 1;
        // For example, "Phone#" or "Phone#x" reports element -2.
        if (*p < '0' || *p > '9') {
            if (element)
                *element = -2;
            return i;
        }
        long index = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            index = index > INT_MAX / 10 ? INT_MAX : index * 10 + (*p - '0');
        if (element)
            *element = index >= opt.Max ? -3 : static_cast<int>(index);
        return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Reading

bool OPTSBASE::ReadLine(FILE* f, std::string& line)
{
    line.clear();
    bool any = false;
    int c;
    // The unlocked read is per character without stream locking, which fits the
    // one-thread-at-a-time rule for owners.
    while ((c = getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Bytes past OPTS_MAXLINE are still consumed up to the line feed, so the tail of an
        // overlong line never turns into a line of its own.
        if (line.size() < OPTS_MAXLINE)
            line.push_back(static_cast<char>(c));
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // An empty line that ended in '\n' still counts as read; only an immediate end of stream
    // returns false.
    return any;
}

int OPTSBASE::SetOpt(char const* line, signed char flag)
{
    if (!line)
        return 1;
    std::string text = line;
    // The split is at the first '=', so a value may hold '='. A line without '=' is all key with
    // an empty value.
    size_t eq = text.find('=');
    std::string key = Trimmed(text.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trimmed(text.substr(eq + 1));

    int element;
    int row = FindRow(key.c_str(), &element);
    // An unknown key or an array key without digits is refused with 1. An index beyond the array
    // is accepted with 0 but changes nothing.
    if (row < 0 || element == -2)
        return 1;
    if (element == -3)
        return 0;
    int rc = StoreValue(row, element, value.c_str());
    // Only rows of types 1 to 8 that hold values are marked, and only when the value was stored.
    if (rc == 0 && pOptlist[row].Type <= OPTTYPE_SECRET)
        ReadRows[static_cast<size_t>(row)] = 1;
    return rc;
}

int OPTSBASE::LoadEntries(FILE* f, signed char flag)
{
    // The read marks are reset, so WasRead and ClampReadValues see only this load.
    ReadRows.assign(static_cast<size_t>(OptlistMax), 0);
    std::string line;
    while (ReadLine(f, line)) {
        // Lines starting with '[', '#', ';' or '/' are skipped, including the "// Section" lines
        // that SaveEntries writes.
        if (line.empty() || strchr("[#;/", line[0]))
            continue;
        if (gDoLogit) {
            // Values of secret rows, and scrambled values under any key (a
            // retired key of an older release may carry a password), are
            // never logged.
            size_t eq = line.find('=');
            std::string key = Trimmed(line.substr(0, eq));
            int row = FindRow(key.c_str(), nullptr);
            // A value starting with y' counts as scrambled under any key, known or not, so its
            // text never reaches the log.
            bool scrambled = eq != std::string::npos && Trimmed(line.substr(eq + 1)).compare(0, 2, "y'") == 0;
            if ((row >= 0 && pOptlist[row].Type == OPTTYPE_SECRET) || scrambled)
                LOGIT("OPTSBASE::LoadEntries %s=<not shown>\n", key.c_str());
            else if (line.size() < 3 || line.compare(line.size() - 3, 3, "=\"\"") != 0)
                LOGIT("OPTSBASE::LoadEntries %s\n", line.c_str());
        }
        // Each line is applied whether it was logged or not; a refused line is skipped without
        // ending the load.
        SetOpt(line.c_str(), flag);
    }
    return 1;
}

FILE* OPTSBASE::OpenFile(char const* path, int* error)
{
    int code = ENOENT;
    // A null or empty path never reaches the platform call and reports ENOENT.
    FILE* f = path && *path ? plat::fileio::OpenRegularStream(path, MAXFILEBYTES, &code) : nullptr;
    if (f)
        setvbuf(f, nullptr, _IOFBF, 32768);
    if (error)
        *error = f ? 0 : code;
    return f;
}

int OPTSBASE::LoadFile(char const* path, signed char flag)
{
    LOGIT("OPTSBASE::LoadFile %s\n", path ? path : "<null>");
    int error = 0;
    FILE* f = OpenFile(path, &error);
    if (!f) {
        LOGIT("OPTSBASE::LoadFile cannot open %s: %s\n", path ? path : "<null>",
              plat::fileio::ErrorText(error).c_str());
        // errno is set only for a failed open; a file without the header returns 1 with errno as
        // left by earlier calls.
        errno = error;
        return 1;
    }
    std::string header;
    if (!ReadLine(f, header) || header.compare(0, 3, "QOR") != 0) {
        fclose(f);
        LOGIT("OPTSBASE::LoadFile %s has no QOR header\n", path);
        return 1;
    }
    // The header must be read before LoadEntries, because DataVersion decides how quoted texts in
    // the entries are decoded.
    SetDataVersion(header.c_str() + 3);
    LoadEntries(f, flag);
    fclose(f);
    LOGIT("OPTSBASE::LoadFile done, version %s\n", DataVersion.Buf());
    return 0;
}

bool OPTSBASE::WasRead(int row) const
{
    return row >= 0 && row < OptlistMax && ReadRows[static_cast<size_t>(row)] != 0;
}

void OPTSBASE::ClampReadValues()
{
    for (int i = 0; i < OptlistMax; ++i) {
        OPTLIST const& opt = pOptlist[i];
        // Skips rows not set by the last load, non-integer rows, rows without a range (Min >= Max,
        // which includes 0..0) and radio groups, whose Min counts buttons.
        if (!WasRead(i) || opt.Type != OPTTYPE_INT || opt.Min >= opt.Max || opt.CtrlKind == OPTCTRL_RADI)
            continue;
        auto* field = static_cast<char*>(pData) + opt.Offset;
        if (opt.Size == 4) {
            int32_t v;
            memcpy(&v, field, 4);
            // For example, with Min 1 and Max 100, a read value of 500 becomes 100 and is logged.
            int32_t clamped = v < opt.Min ? opt.Min : v > opt.Max ? opt.Max : v;
            if (clamped != v) {
                LOGIT("OPTSBASE::ClampReadValues %s %d -> %d\n", opt.Name, v, clamped);
                memcpy(field, &clamped, 4);
            }
        } else if (opt.Size == 1) {
            auto* p = reinterpret_cast<signed char*>(field);
            // One-byte fields first narrow the limits to -128..127; for example, Min 0 and Max
            // 1000 clamp to 0..127. These changes are not logged.
            int lo = opt.Min < SCHAR_MIN ? SCHAR_MIN : opt.Min;
            int hi = opt.Max > SCHAR_MAX ? SCHAR_MAX : opt.Max;
            if (*p < lo)
                *p = static_cast<signed char>(lo);
            else if (*p > hi)
                *p = static_cast<signed char>(hi);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

int OPTSBASE::SaveEntries(FILE* f, signed char noFinalBlank)
{
    for (int i = 0; i < OptlistMax; ++i) {
        OPTLIST const& opt = pOptlist[i];
        // Rows whose control kind and number are both -1 are read but never written back.
        if (opt.NeverWritten())
            continue;
        switch (opt.Type) {
        case OPTTYPE_SECTION:
            // The blank line before each section comment separates groups. Readers skip the
            // comment line because it starts with '/'.
            fprintf(f, "\n// %s\n", opt.Name);
            break;
        case OPTTYPE_LITERAL:
            fprintf(f, "%s\n", opt.Name);
            break;
        case OPTTYPE_NOTSTORED:
        case OPTTYPE_ALIAS:
            break;
        case OPTTYPE_STRARRAY:
        case OPTTYPE_WSTRARRAY:
            // Every element is written, empty ones included, each as "Name#nn".
            for (int k = 0; k < opt.Max; ++k) {
                STRING line = MakeOptString(i, k);
                fwrite(line.Buf(), 1, static_cast<size_t>(line.Length()), f);
                fputc('\n', f);
            }
            break;
        default: {
            STRING line = MakeOptString(i);
            // An empty line means the row writes no value, or its size was refused, so nothing,
            // not even a line feed, is written.
            if (line.IsEmpty())
                break;
            fwrite(line.Buf(), 1, static_cast<size_t>(line.Length()), f);
            fputc('\n', f);
            break;
        }
        }
    }
    if (!noFinalBlank)
        fputc('\n', f);
    // ferror reports an error from any earlier write on the stream, so per-call results need not
    // be checked.
    return ferror(f) ? 1 : 0;
}

int OPTSBASE::SaveFile(char const* path, char const* header)
{
    LOGIT("OPTSBASE::SaveFile %s\n", path ? path : "<null>");
    if (!path || !*path) {
        errno = ENOENT;
        return 1;
    }
    char* buffer = nullptr;
    size_t length = 0;
    // The whole file is built in memory first, so a formatting or stream failure returns before
    // the disk is touched.
    FILE* m = open_memstream(&buffer, &length);
    if (!m)
        return 1;
    if (header) {
        fputs(header, m);
        size_t n = strlen(header);
        // A header without a trailing line feed gets one; an empty header becomes a single empty
        // first line.
        if (n == 0 || header[n - 1] != '\n')
            fputc('\n', m);
    }
    bool ok = SaveEntries(m, 0) == 0;
    ok = fflush(m) == 0 && ok;
    // fclose finishes the memory stream and makes buffer and length final; it must come before the
    // content is copied.
    ok = fclose(m) == 0 && ok;
    std::string content = buffer ? std::string(buffer, length) : std::string();
    free(buffer);
    if (!ok) {
        // Any failure while building the content is reported as ENOMEM, and the old file is
        // untouched.
        errno = ENOMEM;
        return 1;
    }

    bool secret = false;
    for (int i = 0; i < OptlistMax; ++i)
        secret = secret || pOptlist[i].Type == OPTTYPE_SECRET;
    // The path from LinkTarget is used for both the mode lookup and the atomic write.
    std::string target = plat::fileio::LinkTarget(path);
    int err = 0;
    if (!plat::fileio::WriteAtomic(target, content, ModeFor(target, secret), &err, Durable)) {
        LOGIT("OPTSBASE::SaveFile failed for %s: %s\n", target.c_str(), strerror(err));
        errno = err;
        return 1;
    }
    LOGIT("OPTSBASE::SaveFile done, %zu bytes\n", content.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Single keys

int OPTSBASE::GetOpt(char const* key, char* out, int outSize)
{
    // A null key is treated as an empty key, which matches no row and reports "=<NOT FOUND>".
    if (!key)
        key = "";
    for (int i = 0; i < OptlistMax; ++i) {
        if (pOptlist[i].Type == OPTTYPE_ALIAS && stricmp(key, pOptlist[i].Name) == 0) {
            key = pOptlist[i].AliasTarget();
            break;
        }
    }
    STRING result;
    // The fallback names the key after alias resolution, so an old key reports its new name.
    result.Format("%s=<NOT FOUND>", key);
    bool found = false;
    for (int i = 0; i < OptlistMax; ++i) {
        OPTLIST const& opt = pOptlist[i];
        // Rows of types 9 to 12 hold no value and never match.
        if (opt.Type == OPTTYPE_END || (opt.Type >= OPTTYPE_SECTION && opt.Type <= OPTTYPE_ALIAS))
            continue;
        // The scan does not stop at a match; a later matching row would replace an earlier result.
        if (!opt.IsArray()) {
            if (stricmp(key, opt.Name) == 0) {
                result = MakeOptString(i);
                found = true;
            }
            continue;
        }
        size_t len = strlen(opt.Name);
        // Unlike FindRow, a '#' without a digit just fails to match here.
        if (strnicmp(key, opt.Name, len) != 0 || key[len] != '#' || key[len + 1] < '0' || key[len + 1] > '9')
            continue;
        long index = 0;
        for (char const* p = key + len + 1; *p >= '0' && *p <= '9'; ++p)
            index = index > INT_MAX / 10 ? INT_MAX : index * 10 + (*p - '0');
        // The saturated index of an overlong number is at least Max, so it reports not found.
        if (index < opt.Max) {
            result = MakeOptString(i, static_cast<int>(index));
            found = true;
        }
    }
    CopyOut(result, out, outSize);
    return found ? 0 : 1;
}

int OPTSBASE::MakeOptStr(int row, char* out, int outSize)
{
    STRING line = MakeOptString(row);
    CopyOut(line, out, outSize);
    // Returns the full length, not the copied length. For example, a 40-byte line with outSize 16
    // copies 15 bytes and returns 40, so the caller can detect the cut.
    return line.Length();
}

int OPTSBASE::MakeOptStr(int type, char const* key, void const* value, int size, char* out, int outSize)
{
    STRING line = FormatValue(type, key ? key : "", value, size);
    CopyOut(line, out, outSize);
    return line.Length();
}

// ---------------------------------------------------------------------------
// Dialog binding

void OPTSBASE::AssocAll(OPTSDIALOG* dialog, CONTROLPARENT parent)
{
    LOGIT("OPTSBASE::AssocAll on dialog with idopt= %ld\n", static_cast<long>(reinterpret_cast<intptr_t>(parent.view)));
    if (!dialog)
        return;
    for (int i = 0; i < OptlistMax; ++i) {
        OPTLIST const& opt = pOptlist[i];
        // Rows with no control (kind and number both 0) and never-written rows are not bound.
        if ((opt.CtrlKind == 0 && opt.CtrlNo == 0) || opt.NeverWritten())
            continue;
        // DidAssoc marks only reach the first 256 rows; later rows are looked up on every page.
        if (MultiPaged && i < static_cast<int>(sizeof DidAssoc) && DidAssoc[i])
            continue;
        CONTROLID id{opt.CtrlKind, opt.CtrlNo};
        FOURCHARCODE kind = dialog->FindControlKind(parent, id);
        // A zero kind means the parent does not hold this control, for example on another page.
        // The row stays unmarked and can bind on a later page.
        if (kind == 0)
            continue;
        if (MultiPaged && i < static_cast<int>(sizeof DidAssoc))
            DidAssoc[i] = 1;
        auto* field = static_cast<char*>(pData) + opt.Offset;
        switch (opt.Type) {
        case OPTTYPE_FLAG:
            dialog->AddCheckItem(id, reinterpret_cast<signed char*>(field));
            break;
        case OPTTYPE_INT: {
            bool edit = kind == CONTROLKIND_EDITTEXT || kind == CONTROLKIND_EDITUNICODE;
            // A spin item needs a 4-byte field and a real range; 0..0 or Min >= Max counts as no
            // limits.
            if (edit && opt.Size == 4 && !(opt.Min == 0 && opt.Max == 0) && opt.Min < opt.Max) {
                dialog->AddSpinItem(id, reinterpret_cast<int32_t*>(field), opt.Min, opt.Max);
            } else if (kind == CONTROLKIND_RADIO && opt.Size == 4) {
                if (opt.Min <= 0) {
                    AssertMsg(0, "opt.Min>0", __FILE__, __LINE__);
                    break;
                }
                if (opt.Max != 0) {
                    AssertMsg(0, "opt.Max==0", __FILE__, __LINE__);
                    break;
                }
                // A radio group uses Min consecutive controls, each storing its index. For
                // example, Min 3 and CtrlNo 200 bind controls 200, 201 and 202 to the values 0, 1
                // and 2.
                for (int k = 0; k < opt.Min; ++k)
                    dialog->AddRadioItem(CONTROLID{opt.CtrlKind, opt.CtrlNo + k}, reinterpret_cast<int32_t*>(field), k);
            } else {
                AssertMsg(0, "FALSE", __FILE__, __LINE__, "Option associated with bad dialog field type");
            }
            break;
        }
        case OPTTYPE_STR:
        case OPTTYPE_BINARY:
        case OPTTYPE_SECRET:
            dialog->AddEntryItem(id, field, static_cast<int>(opt.Size));
            break;
        case OPTTYPE_WSTR:
            // Wide entry fields get their length in characters, not bytes.
            dialog->AddEntryItem(id, reinterpret_cast<wchar_t*>(field), static_cast<int>(opt.Size / sizeof(wchar_t)));
            break;
        case OPTTYPE_STRARRAY:
            for (int k = 0; k < opt.Max; ++k)
                dialog->AddEntryItem(CONTROLID{opt.CtrlKind, opt.CtrlNo + k}, field + static_cast<size_t>(k) * opt.Size,
                                     static_cast<int>(opt.Size));
            break;
        case OPTTYPE_WSTRARRAY:
            for (int k = 0; k < opt.Max; ++k)
                dialog->AddEntryItem(CONTROLID{opt.CtrlKind, opt.CtrlNo + k},
                                     reinterpret_cast<wchar_t*>(field + static_cast<size_t>(k) * opt.Size),
                                     static_cast<int>(opt.Size / sizeof(wchar_t)));
            break;
        default:
            break;
        }
    }
    LOGIT("OPTSBASE::AssocAll done\n");
}

// ---------------------------------------------------------------------------
// Table invariants

bool OPTSBASE::CheckTable(OPTLIST const* rows, int count, size_t blockSize, STRING* why)
{
    // Each check returns at the first broken rule, and *why names that row.
    auto fail = [why](int i, OPTLIST const& opt, char const* text) {
        if (why)
            why->Format("row %d (%s): %s", i, opt.Name ? opt.Name : "<null>", text);
        return false;
    };
    for (int i = 0; i < count; ++i) {
        OPTLIST const& opt = rows[i];
        if (!opt.Name)
            return fail(i, opt, "no name");
        // The end row also fails here, so count must not include it.
        if (opt.Type < OPTTYPE_FLAG || opt.Type > OPTTYPE_ALIAS)
            return fail(i, opt, "type outside 1 to 12");
        // Arrays take Max elements of Size bytes; other rows take one.
        size_t elements = opt.IsArray() ? static_cast<size_t>(opt.Max) : 1;
        switch (opt.Type) {
        case OPTTYPE_FLAG:
        case OPTTYPE_INT:
            if (opt.Size != 1 && opt.Size != 4)
                return fail(i, opt, "number of neither 1 nor 4 bytes");
            break;
        case OPTTYPE_WSTR:
        case OPTTYPE_WSTRARRAY:
            if (opt.Size == 0 || opt.Size % sizeof(wchar_t) != 0)
                return fail(i, opt, "wide text not a multiple of 4 bytes");
            break;
        case OPTTYPE_STR:
        case OPTTYPE_STRARRAY:
        case OPTTYPE_BINARY:
        case OPTTYPE_SECRET:
            if (opt.Size == 0)
                return fail(i, opt, "empty field");
            break;
        default:
            break;
        }
        if (opt.IsArray() && opt.Max <= 0)
            return fail(i, opt, "array without elements");
        // Only rows that hold values (types 1 to 8) must fit inside the block.
        if (opt.Type <= OPTTYPE_SECRET && opt.Offset + opt.Size * elements > blockSize)
            return fail(i, opt, "field beyond the block");
        // Matches the rule of AssocAll: Min gives the buttons, Max is 0, and the field has 4
        // bytes.
        if (opt.Type == OPTTYPE_INT && opt.CtrlKind == OPTCTRL_RADI && (opt.Min <= 0 || opt.Max != 0 || opt.Size != 4))
            return fail(i, opt, "radio group described wrongly");
        if (opt.Type == OPTTYPE_INT && opt.CtrlKind == OPTCTRL_EDIT && (opt.Min >= opt.Max || opt.Size != 4))
            return fail(i, opt, "edit field without limits");
        if (opt.Type == OPTTYPE_ALIAS) {
            char const* target = opt.AliasTarget();
            bool found = false;
            // An alias may point only to a value-holding row, never to another alias or a section.
            for (int k = 0; k < count; ++k)
                found = found || (rows[k].Type != OPTTYPE_ALIAS && rows[k].Type <= OPTTYPE_SECRET &&
                                  stricmp(rows[k].Name, target) == 0);
            if (!found)
                return fail(i, opt, "alias to a key the table does not have");
        }
        bool keyed = opt.Type <= OPTTYPE_SECRET || opt.Type == OPTTYPE_NOTSTORED;
        for (int k = 0; k < count && keyed; ++k) {
            OPTLIST const& other = rows[k];
            if (k == i || other.Type == OPTTYPE_END || other.Type == OPTTYPE_ALIAS)
                continue;
            // Duplicates are reported only against later rows (k > i), so each pair fails once, at
            // its first row.
            if (k > i && (other.Type <= OPTTYPE_SECRET || other.Type == OPTTYPE_NOTSTORED) &&
                stricmp(opt.Name, other.Name) == 0)
                return fail(i, opt, "key given twice");
            // Any other keyed row whose name starts with an array row's name, ignoring case,
            // fails.
            if (opt.IsArray() && strnicmp(other.Name, opt.Name, strlen(opt.Name)) == 0)
                return fail(k, other, "key begins with the key of an array row");
        }
    }
    return true;
}
