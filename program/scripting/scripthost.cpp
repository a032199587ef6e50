// SCRIPT::ProcessHost: the host commands of files, data, the global store,
// settings, information and the window (the second half of the executor,
// called by ProcessHybrid for the ids it does not handle itself).
#include "program/scripting/script.h"

#include "program/hostdir/phonebook.h"
#include "program/scripting/scriptsession.h"
#include "program/shell/helper.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/core/wstring.h"

#include "platform/services/fileio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Case-insensitive equality, used for every keyword and option word.
bool Is(std::string const& a, char const* b)
{
    return stricmp(a.c_str(), b) == 0;
}

// The text answer for any refused or failed command.
char const* const kError = "##ERROR##";

// Every occurrence of from replaced by to (the search goes on after each
// replacement); an empty from changes nothing.
std::string ReplaceAll(std::string text, std::string const& from, std::string const& to)
{
    if (from.empty())
        return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skipping past the inserted text keeps a replacement that contains from from being
        // matched again: ReplaceAll("aa", "a", "ab") gives "abab".
        at += to.size();
    }
    return text;
}

// The index-th (1-based) token of text cut at any character of separators;
// empty tokens count. False when there is none.
bool Token(std::string const& text, int index, std::string const& separators, std::string* out)
{
    if (index < 1)
        return false;
    size_t start = 0;
    // For example, Token("a,,b", 2, ",") gives "" and index 3 gives "b"; index 4 returns false
    // once the last separator has been passed.
    for (int i = 1;; ++i) {
        size_t const end = text.find_first_of(separators, start);
        if (i == index) {
            *out = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            return true;
        }
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

int Occurrences(std::string const& text, char c)
{
    return static_cast<int>(std::count(text.begin(), text.end(), c));
}

// A store name is a base name: no folder part, no "..", no NUL.
bool StoreNameOk(std::string const& name)
{
    // For example, "Work" is accepted, while "a/b", "..\x" and ".." are refused.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

std::string Format(char const* format, long long v)
{
    char buf[64];
    // The result is at most 63 characters; longer output is cut by snprintf.
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace

std::string SCRIPT::UserDataFolder()
{
    return WORKDIR::GetCurrent().Buf();
}

std::string SCRIPT::GlobalFile() const
{
    // Main data: the selected store's name followed by "Global.ini".
    std::string const name = GlobalStore.CheckKey("@Name") ? GlobalStore["@Name"].Buf() : "";
    return FILENAME(UserDataFolder().c_str(), (name + "Global.ini").c_str()).Buf();
}

int SCRIPT::ProcessHost(std::string& result)
{
    // Dispatches on the current command's id. The text answer goes to result, and the returned int
    // is a status: 0 for most commands, the rc of the option setters, or the file count for
    // listfiles. Ids not handled here go to ProcessDialogs. n is the first argument's numeric
    // value, or 0 without arguments.
    SCRIPTARGS const& a = ArgBlock;
    int const count = a.Count;
    int const n = count > 0 ? a.Value[0] : 0;
    std::string const text = a.Arg(0);
    SESSION& s = Session;
    switch (Current->id) {
    // ---- Files ----
    case 16: // filename
        result = DoFilename();
        return 0;
    case 17: { // filecopy
        FILENAME const source(text.c_str());
        std::string dest = a.Arg(1);
        // A folder destination gets the source's file name appended.
        if (FILENAME(dest.c_str()).IsDirectory())
            dest = FILENAME(dest.c_str(), source.JustFile().Buf()).Buf();
        result = !dest.empty() && source.CopyTo(dest.c_str(), true) ? "##OK##" : kError;
        return 0;
    }
    case 18: // filedelete
        result = !text.empty() && FILENAME(text.c_str()).DeleteFile() ? "##OK##" : kError;
        return 0;
    case 19: // filerename
        result = !text.empty() && FILENAME(text.c_str()).RenameTo(a.Arg(1).c_str(), false) ? "##OK##" : kError;
        return 0;
    case 28: { // listfiles
        // At most 256 names are collected; FindFiles fills table with allocated strings, each of
        // which is freed here after being appended.
        std::vector<char*> table(256, nullptr);
        int const found = HELPER::FindFiles(text.c_str(), ".", 0, table.data(), 256);
        std::string const separator = a.Has(1) ? a.Arg(1) : " ";
        // The answer is the count, a blank, then the names joined by the separator; two files with
        // separator "," give "2 a.txt,b.txt".
        result = std::to_string(found);
        for (int i = 0; i < found; ++i) {
            result += i == 0 ? " " : separator;
            result += table[static_cast<size_t>(i)];
            free(table[static_cast<size_t>(i)]);
        }
        return found;
    }
    case 14:   // exec
    case 15: { // shell
        // Started from an argument vector: `exec` splits its text into
        // words (quotes group them) and runs the first; `shell` hands the
        // text whole to the configured shell's "-c".
        int const mode = ((count > 1 ? a.Value[1] : 0) & 0xFF) * 256 + 1;
        std::vector<std::string> argv;
        if (Current->id == 14) {
            argv = SplitWords(text);
        } else {
            char const* shell = s.Settings.data.ShellExe;
            // An empty shell setting or "<DEFAULT>" selects /bin/sh.
            argv = {!*shell || stricmp(shell, "<DEFAULT>") == 0 ? "/bin/sh" : shell, "-c", text};
        }
        int const value = Session.ScriptStartProgram(argv, mode);
        // Only bits 16 to 30 of the start result are returned as text.
        result = std::to_string((value >> 16) & 0x7FFF);
        return 0;
    }
    case 43: // registry
        result = kError;
        return 0;

    // ---- Data ----
    case 6: { // ctrlstring
        // The placeholders are replaced before the text is handed to MakeCtrl; both %QORFILES% and
        // %WORKDIR% become the user data folder.
        std::string t = ReplaceAll(text, "%QORFILES%", UserDataFolder());
        t = ReplaceAll(t, "%WORKDIR%", UserDataFolder());
        t = ReplaceAll(t, "%QOR%", s.HomeFolder() ? s.HomeFolder() : "");
        constexpr size_t kBuffer = 4096;
        // The 4096-byte buffer must also hold a terminator, so the text may be at most 4095
        // characters.
        if (t.size() >= kBuffer) {
            // Beyond the work buffer: refused, never cut.
            result = kError;
            return 0;
        }
        std::vector<char> buf(kBuffer, '\0');
        memcpy(buf.data(), t.data(), t.size());
        int const made = s.MakeCtrl(buf.data(), static_cast<int>(kBuffer));
        // A negative count falls back to the length up to the first NUL; otherwise the count is
        // used, capped at the buffer size.
        size_t const len = made < 0 ? strnlen(buf.data(), kBuffer) : std::min<size_t>(made, kBuffer);
        result.assign(buf.data(), len);
        return 0;
    }
    case 7: // clipboard
        // READ must be the only argument and WRITE must have exactly one value after it; any other
        // form answers the error string.
        if (count == 1 && text == "READ") {
            char* clip = s.ClipSender.ClipRead(1252);
            result = clip ? clip : "";
            if (clip)
                s.ClipSender.ClipFreeMem(clip);
        } else if (count == 2 && text == "WRITE") {
            std::string const value = a.Arg(1);
            WSTRING wide(value.data(), static_cast<int32_t>(value.size()), 1252);
            s.ClipSender.ClipWrite(wide.Buf(), wide.Length(), Session.ScriptControlKeyDown() ? 1 : 0);
            result = "##OK##";
        } else {
            result = kError;
        }
        return 0;
    case 34: { // math
        // atof reads non-numeric text as 0.
        double const x = atof(a.Arg(1).c_str());
        double v;
        if (Is(text, "SIN"))
            v = sin(x);
        else if (Is(text, "COS"))
            v = cos(x);
        else if (Is(text, "TAN"))
            v = tan(x);
        else if (Is(text, "ASIN"))
            v = asin(x);
        else if (Is(text, "ACOS"))
            v = acos(x);
        else if (Is(text, "SQRT"))
            v = sqrt(x);
        else if (Is(text, "TORAD"))
            v = x * M_PI / 180.0;
        else if (Is(text, "TODEG"))
            v = x * 180.0 / M_PI;
        else {
            result = kError;
            return 0;
        }
        char buf[512];
        // The value is printed with eight decimals at width 10: SIN of 0 gives "0.00000000", and
        // TODEG of 1 gives "57.29577951".
        snprintf(buf, sizeof buf, "%10.8lf", v);
        result = buf;
        return 0;
    }
    case 72: // string
        result = DoString();
        return 0;
    case 23: // global
        result = DoGlobal();
        return 0;

    // ---- Settings, profiles and host entries ----
    case 64:   // setsessionoption
    case 65: { // setprogramoption
        // Ids 64 and 95 work on the session profile, 65 and 96 on the program settings.
        OPTSBASE& opts = Current->id == 64 ? s.Prof.Opts() : s.Settings.Opts();
        int const rc = opts.SetOpt(text.c_str(), 1);
        s.TrackChanges(false);
        // After a successful "DeviceOpts#<id>" setting, the id is read past the 11-character
        // prefix. When it is the current device, its parameters are applied again to the live
        // communication layer.
        if (Current->id == 64 && rc == 0 && strnicmp(text.c_str(), "DeviceOpts#", 11) == 0) {
            int const id = atoi(text.c_str() + 11);
            if (id == s.CommLayer.QueryIDFromCurrent()) {
                if (char const* parm = s.ParmString(SS_TYPE_DEVICE, id))
                    s.CommLayer.SetParm(parm);
            }
        }
        result = rc == 0 ? "##OK##" : kError;
        return rc;
    }
    case 66: { // sethostentry
        PHONEBOOK* book = s.Host.HostDirectory();
        if (Is(text, "save")) {
            // PHONEBOOK::Save answers 0 when it wrote the file.
            bool const ok = book && book->Save() == 0;
            result = ok ? "##OK##" : kError;
            return ok ? 0 : 1;
        }
        // A missing host directory gives rc 1 and the error string.
        int const rc = book ? book->SetOpt(text.c_str(), a.Arg(1).c_str()) : 1;
        result = rc == 0 ? "##OK##" : kError;
        return rc;
    }
    case 95:   // getsessionoption
    case 96: { // getprogramoption
        OPTSBASE& opts = Current->id == 95 ? s.Prof.Opts() : s.Settings.Opts();
        char answer[256];
        // The answer is preset to the error string, so a key that GetOpt leaves unwritten answers
        // it; at most 255 characters are kept.
        snprintf(answer, sizeof answer, "%s", kError);
        opts.GetOpt(text.c_str(), answer, 255);
        answer[255] = '\0';
        result = answer;
        return 0;
    }
    case 97: { // gethostentry
        char answer[256];
        snprintf(answer, sizeof answer, "%s", kError);
        if (PHONEBOOK* book = s.Host.HostDirectory())
            book->GetOpt(text.c_str(), a.Arg(1).c_str(), answer, 255);
        answer[255] = '\0';
        result = answer;
        return 0;
    }
    case 38: // loadsessionprofile
        s.PostEvent(8085, 0, count > 0 ? text.c_str() : nullptr);
        return 0;
    case 40: // savesessionprofile
        s.PostEvent(8081, 0, count > 0 ? text.c_str() : nullptr);
        return 0;
    case 29: // loadkeyboardprofile
        s.Keymap.Load(count > 0 ? text.c_str() : nullptr);
        return 0;
    case 39: // loadtranslationprofile
        s.Translation.Load(count > 0 ? text.c_str() : nullptr);
        return 0;
    case 61: // setemu
        // n from 1 to 3 selects emulation 0 to 2; any other value is ignored silently.
        if (n >= 1 && n <= 3) {
            s.Prof.data.ActiveEmulation = n - 1;
            s.TrackChanges(false);
        }
        return 0;
    case 68: // sethost
        // Any nonzero n is stored as 1.
        s.Prof.data.Host = n != 0 ? 1 : 0;
        return 0;

    // ---- Information ----
    case 94: // getinfo
        result = GetInfo(text);
        return 0;
    case 89: // os
        result = std::string(OSYS::GetOSTypeAsString().Buf()) + " " + std::to_string(OSYS::GetOSType());
        return 0;
    case 90: { // hfc
        char const* hfc = getenv("QORHFC");
        // "N/A" when the variable is unset; GetInfo's COMHANDLE answers "##NULL##" in the same
        // case.
        result = hfc ? hfc : "N/A";
        return 0;
    }
    case 42: // pid
        result = std::to_string(static_cast<int>(getpid()));
        return 0;

    // ---- Window and miscellany ----
    case 70: // setunattended
        Session.ScriptSetUnattended(n);
        return 0;
    case 67: { // settimer
        // Only the shape is checked: eight characters with colons at positions 2 and 5, as in
        // "08:30:00"; the digits themselves are not checked.
        if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
            s.PostEvent(8117, 0, text.c_str());
            result = "##OK##";
        } else if (text == "STOP") {
            // STOP and RESUME leave result as it was.
            s.PostEvent(8115, 0, nullptr);
        } else if (text == "RESUME") {
            s.PostEvent(8116, 0, nullptr);
        } else if (!text.empty()) {
            result = kError;
        } else {
            // With no argument, the answer is the connect clock divided by 1000, never below 0.
            result = Format("%lld", std::max<long long>(0, s.ConnectClock.QueryTime() / 1000));
        }
        return 0;
    }
    case 47: // restimer
        s.PostEvent(8110, 0, nullptr);
        return 0;
    case 71: // windowstate
        result = WindowState(text);
        return 0;
    default:
        return ProcessDialogs(result);
    }
}

// Tabs also separate words. `run "a b" c` gives run, a b and c; quotes inside a word join it, so
// `a"b c"d` gives "ab cd". A lone `""` gives one empty word, and an unclosed quote runs to the end
// of the text.
std::vector<std::string> SCRIPT::SplitWords(std::string const& text)
{
    // Blanks separate words; a pair of double quotes groups blanks into a
    // word (the quotes are dropped).
    std::vector<std::string> out;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        out.push_back(word);
    return out;
}

std::string SCRIPT::DoFilename()
{
    SCRIPTARGS const& a = ArgBlock;
    std::string const word = a.Arg(0);
    std::string const path = a.Arg(1);
    int const count = a.Count;
    // RESOLV and COMBINE are checked before the two-argument rule; every other word needs exactly
    // two arguments.
    if (count == 2 && Is(word, "RESOLV"))
        return FILENAME(path.c_str()).FullPathAndFile().Buf();
    if ((count == 3 || count == 4) && Is(word, "COMBINE"))
        return count == 3 ? FILENAME(path.c_str(), a.Arg(2).c_str()).Buf()
                          : FILENAME(path.c_str(), a.Arg(2).c_str(), a.Arg(3).c_str()).Buf();
    if (count != 2)
        return kError;
    FILENAME const f(path.c_str());
    if (Is(word, "GETPATH"))
        return path.find('/') == std::string::npos ? std::string() : std::string(f.JustPath().Buf());
    if (Is(word, "GETFILE"))
        return f.JustFile().Buf();
    if (Is(word, "GETVOLUMELABEL"))
        return kError;
    if (Is(word, "EXISTS"))
        return f.Exists() ? "##YES##" : "##NO##";
    if (Is(word, "WRITEACCESS")) {
        // A folder is writeable when files can be made in it (the file
        // check opens what it asks about, which a folder refuses).
        bool const writeable = f.IsDirectory() ? access(f.Buf(), W_OK | X_OK) == 0 : f.IsWriteable();
        return writeable ? "##YES##" : "##NO##";
    }
    if (Is(word, "GETSIZE"))
        return std::to_string(static_cast<long long>(f.GetFileSize()));
    return kError;
}

std::string SCRIPT::DoString()
{
    SCRIPTARGS const& a = ArgBlock;
    std::string const word = a.Arg(0);
    std::string const text = a.Arg(1);
    int const count = a.Count;
    std::string token;
    // The keyword and the argument count must both match, or the error string is returned.
    // Token-based words answer "##NULL##" when the index is out of range.
    if (count == 4 && Is(word, "REPLACE"))
        return ReplaceAll(text, a.Arg(2), a.Arg(3));
    if (count == 3 && Is(word, "REMOVE"))
        return ReplaceAll(text, a.Arg(2), "");
    if (count == 3 && Is(word, "REMOVECHARS")) {
        std::string const set = a.Arg(2);
        std::string out;
        for (char c : text) {
            if (set.find(c) == std::string::npos)
                out += c;
        }
        return out;
    }
    if ((count == 3 || count == 4) && Is(word, "PART")) {
        std::string const separators = count == 4 ? a.Arg(3) : " ";
        // An empty separator set falls back to a blank; any character of the set cuts.
        return Token(text, a.Value[2], separators.empty() ? " " : separators, &token) ? token : "##NULL##";
    }
    if (count == 3 && Is(word, "LINE")) {
        if (!Token(text, a.Value[2], "\n", &token))
            return "##NULL##";
        // A carriage return is stripped at either end of the line, so text with CRLF line ends
        // gives clean lines.
        if (!token.empty() && token.back() == '\r')
            token.pop_back();
        if (!token.empty() && token.front() == '\r')
            token.erase(0, 1);
        return token;
    }
    if (count == 3 && Is(word, "WORD"))
        return Token(text, a.Value[2], " ", &token) ? token : "##NULL##";
    if ((count == 2 || count == 3) && Is(word, "PARTCOUNT")) {
        std::string const separator = count == 3 ? a.Arg(2) : "";
        // Only the separator's first character is counted, plus one: "a,b,c" with "," gives 3, and
        // an empty text still gives 1.
        return std::to_string(Occurrences(text, separator.empty() ? ' ' : separator[0]) + 1);
    }
    if (count == 2 && Is(word, "WORDCOUNT"))
        return std::to_string(Occurrences(text, ' ') + 1);
    if (count == 2 && Is(word, "LINECOUNT"))
        return std::to_string(Occurrences(text, '\n') + 1);
    return kError;
}

std::string SCRIPT::DoGlobal()
{
    SCRIPTARGS const& a = ArgBlock;
    std::string const word = a.Arg(0);
    int const count = a.Count;
    // Every operation holds GlobalLock, so the store and its file change together. INIT clears
    // only the store in memory, not its file.
    std::lock_guard<std::mutex> guard(GlobalLock);
    if (count == 1 && Is(word, "INIT")) {
        GlobalStore = HASH();
        return "##OK##";
    }
    if (count == 2 && Is(word, "SELECT")) {
        std::string const name = a.Arg(1);
        if (!StoreNameOk(name))
            return kError;
        // The name is set before GlobalFile so that the new store's file is the one read. It is
        // set again after loading, because the loaded contents may carry another "@Name" or none.
        GlobalStore = HASH();
        GlobalStore["@Name"] = name.c_str();
        std::string const file = GlobalFile();
        HASH loaded;
        // A missing or unreadable file leaves an empty store under the new name.
        if (loaded.Load(file.c_str()))
            GlobalStore = loaded;
        GlobalStore["@Name"] = name.c_str();
        return "##OK##";
    }
    if (count == 3 && (Is(word, "PUT") || Is(word, "SET"))) {
        // "@Name" names the store and so its file: only SELECT sets it (a
        // PUT could otherwise point the file anywhere).
        if (Is(a.Arg(1), "@Name"))
            return kError;
        // Each PUT rewrites the whole store to its file. A failed write keeps the value in memory
        // while answering the error string.
        GlobalStore[a.Arg(1).c_str()] = a.Arg(2).c_str();
        std::string const body = GlobalStore.AsString().Buf();
        // The store may hold what a script keeps private: written for the
        // user only, and in one step.
        if (!plat::fileio::WriteAtomic(GlobalFile(), body, 0600)) {
            LOGIT("SCRIPT global: cannot write %s\n", GlobalFile().c_str());
            return kError;
        }
        return "##OK##";
    }
    if (count == 2 && Is(word, "GET")) {
        std::string const key = a.Arg(1);
        // Missing keys and keys holding an unset value both answer "##NULL##".
        if (!GlobalStore.CheckKey(key.c_str()))
            return "##NULL##";
        STRING const& value = static_cast<HASH const&>(GlobalStore)[key.c_str()];
        return value.IsSet() ? std::string(value.Buf()) : "##NULL##";
    }
    return kError;
}

std::string SCRIPT::GetInfo(std::string const& key)
{
    SESSION& s = Session;
    char buf[512];
    // Keys are matched ignoring case; an unknown key answers the error string.
    if (Is(key, "EXEDIR"))
        return s.HomeFolder() ? s.HomeFolder() : "";
    if (Is(key, "UPLOADDIR"))
        return FILENAME(UserDataFolder().c_str(), s.Settings.data.UploadPath).Buf();
    if (Is(key, "DOWNLOADDIR"))
        return FILENAME(UserDataFolder().c_str(), s.Settings.data.DownloadPath).Buf();
    if (Is(key, "WORKDIR"))
        return UserDataFolder();
    if (Is(key, "CONNECTEDTO"))
        return s.QueryCurrentHost();
    if (Is(key, "COMHANDLE")) {
        char const* hfc = getenv("QORHFC");
        return hfc ? hfc : "##NULL##";
    }
    if (Is(key, "PROCESSID"))
        return std::to_string(static_cast<int>(getpid()));
    if (Is(key, "CURSOR-X") || Is(key, "CURSOR-Y")) {
        int x = 0, y = 0;
        s.EmuLayer.QueryCursorPos(&x, &y);
        // The coordinate is zero-padded to three digits, so 7 gives "007"; larger values print
        // wider.
        snprintf(buf, sizeof buf, "%03d", Is(key, "CURSOR-X") ? x : y);
        return buf;
    }
    if (Is(key, "SCREENHEIGHT"))
        return std::to_string(s.Prof.data.WinHeight);
    if (Is(key, "SCREENWIDTH"))
        return std::to_string(s.Prof.data.WinWidth);
    if (Is(key, "ONLINE")) {
        int const online = s.CommLayer.QueryOnline();
        // A status of -1 from the communication layer answers "##UNKNOWN##".
        return online == -1 ? "##UNKNOWN##" : online ? "##YES##" : "##NO##";
    }
    if (Is(key, "OSYS"))
        return OSYS::GetOSTypeAsString().Buf();
    if (Is(key, "SCRIPTNAME"))
        return ScriptName();
    if (Is(key, "SESSIONPROFILEPATH"))
        return s.Prof.GetCurrentFilename().Buf();
    if (Is(key, "LOGNAME")) {
        char name[256] = {};
        s.Logging.QueryLogname(name, 255);
        return name;
    }
    if (Is(key, "TRANSFER"))
        return s.IsTransferActive() ? "##YES##" : "##NO##";
    if (Is(key, "USERID"))
        return OSYS::GetCurrentUserName().Buf();
    if (Is(key, "COMPUTERNAME"))
        return OSYS::ComputerName().Buf();
    if (Is(key, "DESKTOPSIZE")) {
        int w = 0, h = 0;
        Session.ScriptDesktopSize(&w, &h);
        snprintf(buf, sizeof buf, "%dx%d", w, h);
        return buf;
    }
    if (Is(key, "VERSION") || Is(key, "VERSIONEX"))
        return "6.44";
    if (Is(key, "WINPOS")) {
        // The answer is left, top, width and height; a rectangle from 10 to 810 across gives a
        // width of 800. The zeroed start makes an unfilled rectangle answer "0,0,0,0".
        RECT r{};
        s.Host.MainWindowRect(&r);
        snprintf(buf, sizeof buf, "%d,%d,%d,%d", static_cast<int>(r.left), static_cast<int>(r.top),
                 static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
        return buf;
    }
    return kError;
}
