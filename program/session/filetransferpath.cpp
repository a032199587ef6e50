// Target files of a transfer: the confinement of received names, the
// rules for a file that exists already (the profile's exist actions and
// the question), new names, the transfer hook script before and after
// each file, and the upload name guessed from the lines the user types.
#include "program/session/filetransfer.h"

#include "program/session/session.h"

#include "velmot/core/encodings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/unicode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <cwchar>
#include <vector>

namespace {

// The longest file name a folder entry takes.
constexpr size_t kPathNameMax = 255;

bool Exists(std::string const& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A REXX string literal's content: quotes doubled.
std::string PathRexxQuoted(char const* text)
{
    std::string out;
    for (char const* p = text ? text : ""; *p; ++p) {
        out += *p;
        if (*p == '\'')
            out += '\'';
    }
    return out;
}

} // namespace

std::string FILETRANSFER::ConfineName(char const* received, NAMEFAULT* fault)
{
    NAMEFAULT dummy;
    NAMEFAULT& why = fault ? *fault : dummy;
    why = NAMEFAULT::NONE;
    if (!received || !*received) {
        why = NAMEFAULT::EMPTY;
        return std::string();
    }
    std::string const name = received;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            why = NAMEFAULT::CONTROL;
            return std::string();
        }
    }
    auto const separator = [](char c) { return c == '/' || c == '\\'; };
    // An absolute path, also in the forms of other systems ("\\x", "C:x").
    bool const drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (separator(name[0]) || drive) {
        why = NAMEFAULT::ABSOLUTE;
        return std::string();
    }
    // Its parts: any ".." leads out; more than one part (a "." counts as
    // one, as does the empty part behind a trailing separator) is a folder.
    size_t parts = 0;
    bool parent = false;
    size_t from = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !separator(name[i]))
            continue;
        std::string const part = name.substr(from, i - from);
        parent = parent || part == "..";
        ++parts;
        from = i + 1;
    }
    if (parent) {
        why = NAMEFAULT::PARENT;
        return std::string();
    }
    if (parts > 1) {
        why = NAMEFAULT::FOLDER;
        return std::string();
    }
    if (name == ".") {
        why = NAMEFAULT::EMPTY;
        return std::string();
    }
    if (name.size() > kPathNameMax) {
        why = NAMEFAULT::TOOLONG;
        return std::string();
    }
    return name;
}

std::string FILETRANSFER::ShownName(char const* received)
{
    return "\"" + CutName(received) + "\"";
}

std::string FILETRANSFER::CutName(char const* received)
{
    constexpr int32_t kShownMax = 80;
    return VisibleText(received ? received : "", kShownMax);
}

std::string FILETRANSFER::NumberedName(std::string const& path, int n)
{
    size_t const slash = path.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string const base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The number goes before the extension; a leading dot (a hidden file)
    // is not one.
    size_t dot = base.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = base.size();
    return folder + base.substr(0, dot) + "(" + std::to_string(n) + ")" + base.substr(dot);
}

int FILETRANSFER::Hook(char const* when, char const* direction, char* name)
{
    char const* script = Sess.Settings.data.RexxTransfer;
    if (!script || !*script)
        return 0;
    char line[PATHSIZE * 2 + 64];
    snprintf(line, sizeof line, "'%s' '%sLOAD' '%s'", when, direction, PathRexxQuoted(name).c_str());
    return Sess.TransferHook(script, line, name);
}

void FILETRANSFER::RefuseName(char const* id, char const* received)
{
    STRING text;
    text.Format(OSYS::GetStringFromResource(id).Buf(), ShownName(received).c_str());
    std::string const reason = text.Buf();
    std::string const line = "\x1bR" + reason;
    TransferWin(PIPWIN_MESSAGE, reinterpret_cast<uintptr_t>(line.c_str()));
    Refused.fetch_add(1);
    // The terminal and the calls log say so as well, where a file that
    // came would have its summary.
    std::string const name = CutName(received);
    OnMainThread([this, &name, &reason]() -> intptr_t {
        RecordRefusal(name, reason);
        return 0;
    });
}

int FILETRANSFER::AskExisting(std::string const& path, bool withResume)
{
    size_t const slash = path.rfind('/');
    std::string const file = slash == std::string::npos ? path : path.substr(slash + 1);
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_XYZ_FILE_EXISTS").Buf(), file.c_str());
    std::string const question = text.Buf();
    std::string const newName = OSYS::GetStringFromResource("IDS_XYZ_NEW_NAME").Buf();
    std::string const overwrite = OSYS::GetStringFromResource("IDS_XYZ_OVERWRITE").Buf();
    std::string const resume = OSYS::GetStringFromResource("IDS_XYZ_RESUME").Buf();
    std::string const skip = OSYS::GetStringFromResource("IDS_XYZ_SKIP").Buf();
    // The question is the main thread's; a transfer thread waits for it.
    return static_cast<int>(OnMainThread([&]() -> intptr_t {
        ShowAsking(file);
        long long const asked = Sess.NowMs();
        char const* answer =
            withResume ? Sess.Host.ShowRequest(question.c_str(), newName.c_str(), overwrite.c_str(), resume.c_str(),
                                               skip.c_str(), RequestParent)
                       : Sess.Host.ShowRequest(question.c_str(), newName.c_str(), overwrite.c_str(), skip.c_str(),
                                               nullptr, RequestParent);
        // While the user thinks it over no data moves: the file's and the
        // transfer's clocks go on by that time, so that the elapsed time,
        // the rate and the time to go count only the time of the transfer
        // (a Zmodem file is asked about after its data came).
        long long const thought = Sess.NowMs() - asked;
        if (thought > 0) {
            Pip.FileStart += thought;
            Pip.TransferStart += thought;
        }
        Pip.Asking = false;
        if (!answer)
            return EXIST_SKIP;
        if (newName == answer)
            return EXIST_NEWNAME;
        if (overwrite == answer)
            return EXIST_OVERWRITE;
        if (withResume && resume == answer)
            return EXIST_RESUME;
        return EXIST_SKIP;
    }));
}

int FILETRANSFER::CheckPath(char* name, unsigned long remotetime, int* wantresume, int download)
{
    LOGIT("FILETRANSFER::CheckPath %s %d\n", name ? ShownName(name).c_str() : "<NULL>", download);
    if (!name)
        return -1;
    if (!download) {
        Hook("PRE", "UP", name);
        return 0;
    }
    if (wantresume)
        *wantresume = 0;
    // The sender's name is taken only as the name proper of a file in the
    // folder this transfer writes to; anything else is refused, and the
    // transfer fails with the reason.
    NAMEFAULT fault = NAMEFAULT::NONE;
    std::string base = ConfineName(name, &fault);
    if (!base.empty() && Sess.Settings.data.RexxTransfer[0]) {
        // The hook sees the name proper; what it writes back is confined
        // again.
        char hooked[PATHSIZE];
        snprintf(hooked, sizeof hooked, "%s", base.c_str());
        Hook("PRE", "DOWN", hooked);
        std::string const again = ConfineName(hooked);
        if (!again.empty())
            base = again;
    }
    if (base.empty()) {
        LOGIT("FILETRANSFER::CheckPath refuses the name %s (%d)\n", ShownName(name).c_str(), static_cast<int>(fault));
        char const* const id = fault == NAMEFAULT::EMPTY      ? "IDS_XFER_NAME_EMPTY"
                               : fault == NAMEFAULT::CONTROL  ? "IDS_XFER_NAME_CONTROL"
                               : fault == NAMEFAULT::ABSOLUTE ? "IDS_XFER_NAME_ABSOLUTE"
                               : fault == NAMEFAULT::PARENT   ? "IDS_XFER_NAME_PARENT"
                               : fault == NAMEFAULT::FOLDER   ? "IDS_XFER_NAME_FOLDER"
                               : fault == NAMEFAULT::TOOLONG  ? "IDS_XFER_NAMETOOLONG"
                                                              : "IDS_XFER_BADNAME";
        RefuseName(id, name);
        return XFRPATH_REFUSED;
    }
    std::string const folder = TargetFolder();
    std::string path = (folder == "/" ? std::string() : folder) + "/" + base;
    if (path.size() >= PATHSIZE) {
        // A name that does not fit is refused, never cut.
        LOGIT("FILETRANSFER::CheckPath: %s does not fit\n", path.c_str());
        RefuseName("IDS_XFER_NAMETOOLONG", base.c_str());
        return XFRPATH_REFUSED;
    }
    char buf[PATHSIZE];
    memcpy(buf, path.c_str(), path.size() + 1);
    QwkCheck(buf);
    path = buf;
    bool replace = false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        SESSIONPROFILEDATA const& p = Sess.Prof.data;
        long long const mine = static_cast<long long>(st.st_mtime);
        long long const theirs = static_cast<long long>(remotetime);
        int action = remotetime == 0 ? p.ExistActionNoDate
                     : theirs < mine ? p.ExistActionOldDate
                     : theirs == mine ? p.ExistActionSameDate
                                      : p.ExistActionNewerDate;
        // Only a regular file can be resumed, and only when the plug-in
        // can resume; a folder is never replaced.
        bool const regular = S_ISREG(st.st_mode);
        bool const canResume = wantresume && regular;
        if (action == EXIST_RESUME && !canResume)
            action = EXIST_OVERWRITE;
        if (action < EXIST_NEWNAME || action > EXIST_OVERWRITE)
            action = AskExisting(path, canResume);
        if (action == EXIST_OVERWRITE && S_ISDIR(st.st_mode))
            action = EXIST_NEWNAME;
        switch (action) {
        case EXIST_RESUME:
            *wantresume = 1;
            break;
        case EXIST_OVERWRITE:
            replace = true;
            break;
        case EXIST_NEWNAME: {
            std::string numbered;
            for (int n = 1; n < 1000; ++n) {
                std::string const candidate = NumberedName(path, n);
                if (!Exists(candidate)) {
                    numbered = candidate;
                    break;
                }
            }
            if (numbered.empty() || numbered.size() >= PATHSIZE)
                return XFRPATH_SKIP;
            if (p.RenameOld) {
                // The existing file moves aside; the download keeps the name.
                if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, numbered.c_str(), RENAME_NOREPLACE) != 0) {
                    LOGIT("FILETRANSFER::CheckPath cannot move %s aside: %s\n", path.c_str(), strerror(errno));
                    return XFRPATH_SKIP;
                }
                // It gets its name back when the download does not take it.
                Io.MovedAside(path, numbered);
            } else {
                path = numbered;
            }
            break;
        }
        default:
            LOGIT("FILETRANSFER::CheckPath done => skip\n");
            return XFRPATH_SKIP;
        }
    }
    memcpy(name, path.c_str(), path.size() + 1);
    Io.Approve(path, replace);
    // A plug-in that named the file as it came (before this decision)
    // would have its summary name a file that may not be there.
    OnMainThread([this, &path]() -> intptr_t {
        StoredAs(path);
        return 0;
    });
    LOGIT("FILETRANSFER::CheckPath done => %s %d\n", name, wantresume ? *wantresume : 99999);
    return 0;
}

int FILETRANSFER::AfterTransfer(char const* name, int download)
{
    LOGIT("FILETRANSFER::AfterTransfer %s %dx\n", name ? name : "<NULL>", download);
    if (!name)
        return 0;
    if (download && !Io.Commit(name))
        LOGIT("FILETRANSFER::AfterTransfer: nothing written under %s to keep\n", name);
    char copy[PATHSIZE];
    snprintf(copy, sizeof copy, "%s", name);
    int const rc = Hook("POST", download ? "DOWN" : "UP", copy);
    LOGIT("FILETRANSFER::AfterTransfer returns \n");
    return rc;
}

// ---------------------------------------------------------------------------
// The upload name guessed from typed lines

namespace {

// The longest typed line looked at; what goes beyond is not kept.
constexpr size_t kTypedLineMax = 1024;

bool IsNameChar(wchar_t c)
{
    if (c >= 0x80)
        return c > 0xA0; // letters of other scripts; no C1 codes, no hard space
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           wcschr(L"._-+~#()[]", c) != nullptr;
}

bool LooksLikeFileName(std::wstring const& word)
{
    if (word.size() < 3 || word.size() > kPathNameMax || word[0] == L'.' || word[0] == L'-')
        return false;
    for (wchar_t c : word)
        if (!IsNameChar(c))
            return false;
    size_t const dot = word.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0 || word.size() - dot - 1 < 1 || word.size() - dot - 1 > 8)
        return false;
    for (size_t i = dot + 1; i < word.size(); ++i) {
        wchar_t const c = word[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')))
            return false;
    }
    return true;
}

} // namespace

std::string FILETRANSFER::UploadNameInLine(std::wstring const& line)
{
    std::vector<std::wstring> words;
    std::wstring word;
    for (wchar_t c : line + L" ") {
        if (c == L' ' || c == L'\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        std::wstring w = *it;
        if (w.find(L"://") != std::wstring::npos)
            continue; // an address
        // Quotes around it, then the folder it lies in on the host.
        while (!w.empty() && (w.front() == L'"' || w.front() == L'\''))
            w.erase(0, 1);
        while (!w.empty() && (w.back() == L'"' || w.back() == L'\''))
            w.pop_back();
        size_t const slash = w.find_last_of(L"/\\");
        if (slash != std::wstring::npos)
            w.erase(0, slash + 1);
        if (!LooksLikeFileName(w))
            continue;
        std::string out;
        char buf[4];
        for (wchar_t c : w)
            out.append(buf, static_cast<size_t>(UNICODE::Utf8Encode(c, buf)));
        return out;
    }
    return std::string();
}

void FILETRANSFER::NoteTypedKey(wchar_t key)
{
    if (TypedEscape) {
        // A key's sequence ends with its final character ("ESC [ A",
        // "ESC O P", "ESC [ 1 ; 5 C", Alt+x as "ESC x").
        if (key >= L'@' && key <= L'~' && key != L'[' && key != L'O')
            TypedEscape = false;
        return;
    }
    switch (key) {
    case L'\r':
    case L'\n': {
        std::string const name = UploadNameInLine(TypedLine);
        if (!name.empty())
            ProposedUploadName = name;
        TypedLine.clear();
        return;
    }
    case 8:
    case 127:
        if (!TypedLine.empty())
            TypedLine.pop_back();
        return;
    case 21: // Ctrl+U: the line is gone
        TypedLine.clear();
        return;
    case 27: // a key's sequence (a cursor moved): what the line holds is unknown
        TypedLine.clear();
        TypedEscape = true;
        return;
    default:
        if (key >= 32 && key != 0x7F && TypedLine.size() < kTypedLineMax)
            TypedLine += key;
        return;
    }
}
