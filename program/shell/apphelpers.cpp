// Small operations of the main window that other parts call: the title
// from its template, the window brought back for a message box, programs
// and the editor started from argument vectors, one-time notices, file
// errors, extension lists, instance numbers, dialog placement and the
// login text made from a learned record.
#include "program/shell/app.h"

#include "program/shell/helper.h"
#include "program/shell/qor.h"

#include "platform/events/windows.h"
#include "platform/services/fileio.h"
#include "platform/services/spawn.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/appfunction.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/winicons.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// The icon of the program's windows.
constexpr int kWindowIcon = 1000;

std::wstring Wide(char const* text)
{
    return WSTRING(text ? text : "", UNICODE_CPSYSTEM).Buf();
}

std::wstring ReplaceAll(std::wstring text, std::wstring const& what, std::wstring const& with)
{
    // An empty pattern would match at every position, so the text is returned unchanged.
    if (what.empty())
        return text;
    // Each search resumes just past the inserted text, so a value that itself contains the
    // placeholder is not replaced again and cannot loop.
    for (size_t pos = text.find(what); pos != std::wstring::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
    return text;
}

// The words of a text, split as the command line is (quotes hold blanks).
std::vector<std::string> Words(char const* text)
{
    std::vector<std::string> words;
    if (!text || !*text)
        return words;
    // The splitter gets a writable copy of the text, terminator included.
    std::vector<char> buffer(text, text + strlen(text) + 1);
    // At most 127 words are asked for, one fewer than the array holds; any words beyond that are
    // dropped.
    char* argv[128] = {};
    int const n = TARVOAPP::MakeArgcArgv(buffer.data(), nullptr, argv, 127);
    for (int i = 0; i < n; ++i)
        words.emplace_back(argv[i]);
    return words;
}

std::string Trimmed(std::string s)
{
    // Only blanks and tabs are trimmed; a text made only of them gives an empty string.
    size_t const a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t const b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A composed title without the blanks and the dangling " - " that empty
// placeholders leave ("%CUSTOMTITLE% - %QORORHOST%" while the host set no
// title).
std::wstring TidyTitle(std::wstring const& title)
{
    std::wstring out;
    // Runs of blanks shrink to one, and leading blanks are dropped.
    for (wchar_t c : title)
        if (c != L' ' || (!out.empty() && out.back() != L' '))
            out += c;
    while (!out.empty() && out.back() == L' ')
        out.pop_back();
    // For example, " - srv" (custom title empty, host "srv") becomes "- srv" after the blank pass,
    // and this loop turns it into "srv". A lone "-" is removed too; std::min keeps the erase
    // within a one-character string.
    while (out.rfind(L"- ", 0) == 0 || out == L"-")
        out.erase(0, std::min<size_t>(2, out.size()));
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, L" -") == 0)
        out.resize(out.size() - 2);
    return out;
}

bool IsDirectory(std::string const& path)
{
    struct stat st {};
    // An empty path, a failing stat or anything other than a directory gives false.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------------------
// The title

std::wstring APP::ComposeTitle()
{
    CURRENTSESSIONPTR session(*this);
    // Without a current session the host is empty, and so are the options and the custom title
    // below.
    std::wstring const host = session ? session->QueryCurrentHostWide() : std::wstring();
    std::wstring program = Wide(gTermName);
    // A site's hook library may name the program in the template's
    // "%QORORHOST%" while no host is there.
    char hooked[qorhook::kTextBuffer] = {};
    // The hook's text goes into the buffer. The next line ends the buffer with a terminator
    // whatever the hook wrote.
    Hooks().Call(qorhook::kTitle, nullptr, hooked);
    hooked[sizeof hooked - 1] = '\0';
    std::wstring options;
    if (session) {
        FILENAME file = session->Prof.GetCurrentFilename();
        if (*file.Buf()) {
            LOGITSKIPNEXT("FILENAME", true);
            std::wstring rel = Wide(HELPER::RelOptsPath(*this, file.Buf()).Buf());
            LOGITSKIPNEXT(nullptr, false);
            // Only the last 48 characters of a long path are kept. A 60-character path becomes
            // "..." followed by its last 48 characters, 51 in all.
            if (rel.size() > 48)
                rel = L"..." + rel.substr(rel.size() - 48);
            options = L"(" + rel + L")";
        }
    }
    std::wstring connected;
    if (!host.empty())
        connected = Wide(OSYS::GetStringFromResource("IDS_CONNECT_TO").Buf()) + L" " + host;
    std::wstring suffix;
    if (gUnattended) {
        // The resource text's last character is overwritten with ']' and '[' is put in front, so
        // the suffix is bracketed.
        std::wstring u = Wide(OSYS::GetStringFromResource("IDS_UNATTENDED").Buf());
        if (!u.empty())
            u.back() = L']';
        suffix = L"[" + u;
    }
    std::wstring const templ = ProgSettings.data.WindowTitle;
    // With no template, a minimized window with a host shows only the host. Otherwise the title is
    // the program name directly followed by the suffix, and the connection and options texts are
    // added only while the window is not minimized.
    if (templ.empty()) {
        if (IsMinimized() && !host.empty())
            return host;
        std::wstring title = program + suffix;
        if (!IsMinimized()) {
            if (!connected.empty())
                title += L" " + connected;
            if (!options.empty())
                title += L" " + options;
        }
        return title;
    }
    LOGIT("APP::SetTitleBar found custom title %ls \n", templ.c_str());
    wchar_t const* customText = session ? session->EmuLayer.QueryCustomTitleWide() : nullptr;
    // A null custom title from the emulation counts as empty.
    std::wstring const custom = customText ? customText : L"";
    if (!custom.empty())
        LOGIT("APP::SetTitleBar emulation customtitle %ls\n", custom.c_str());
    struct {
        wchar_t const* Name;
        std::wstring Value;
    } const table[] = {
        {L"%COMPUTERNAME%", Wide(OSYS::ComputerName().Buf())},
        {L"%VERSION%", Wide(gVersion)},
        {L"%HOST%", host},
        {L"%OPTIONS%", options},
        {L"%QORORHOST%", host.empty() ? (hooked[0] ? Wide(hooked) : program) : host},
        {L"%CONNECTEDTOHOST%", connected},
        {L"%INSTANCE%", std::to_wstring(InstanceNo)},
        {L"%CUSTOMTITLE%", custom},
        {L"%HOSTRAW%", host},
    };
    std::wstring title = templ;
    for (auto const& row : table)
        title = ReplaceAll(title, row.Name, row.Value.substr(0, 255));
    title = TidyTitle(title);
    // The unattended suffix goes on after tidying, so its blank separator is kept.
    if (!suffix.empty())
        title += L" " + suffix;
    return title;
}

void APP::SetWindowTitle(wchar_t const* text)
{
    // Off the main thread, a null text posts MSG_TITLE so the title is composed later. A given
    // text is copied into a string owned here, and the method is called again through APPFUNCTION.
    if (!TARVOAPP::IsMainThread()) {
        if (!text) {
            PostUserMessage(MSG_TITLE, 0, 0);
            return;
        }
        std::wstring copy = text;
        APPFUNCTION call(this, static_cast<void (APP::*)(wchar_t const*)>(&APP::SetWindowTitle), copy.c_str());
        call.CallFrom(*this);
        return;
    }
    // Nothing changes while the window is closing or no longer valid.
    if (Closing || !IsValid())
        return;
    std::wstring title = text ? std::wstring(text) : ComposeTitle();
    LOGIT("APP::SetTitleBar wtext= %ls\n", title.c_str());
    // Titles are cut to 511 characters.
    title = title.substr(0, 511);
    // LastTitle changes only when setting the text succeeds. An equal title skips the call, and a
    // failed one is tried again on the next call.
    if (title != LastTitle && SetTextWide(title.c_str()))
        LastTitle = title;
    // TitleIcon is recorded only once attaching succeeds, so a failed attach is retried on every
    // call. TitleIconObj holds the shared icon object after that.
    if (TitleIcon != kWindowIcon) {
        auto icon = std::make_shared<ICON>(static_cast<uint32_t>(kWindowIcon));
        if (icon->GetIconRef() && icon->AttachToWindow(GetWindow()) != 0) {
            TitleIconObj = icon;
            TitleIcon = kWindowIcon;
        }
    }
}

WINDOW& APP::RestoreMainWin()
{
    LOGIT("APP::RestoreMainWin\n");
    // Callers always get a window back: when the main window can't be used, this single desktop
    // window, built from a null reference, is returned instead.
    static WINDOW desktop(static_cast<plat::WindowRef>(nullptr));
    if (!IsValid() || Building[0] || Closing) {
        LOGIT("APP::RestoreMainWin done\n");
        return desktop;
    }
    if (IsMinimized())
        Restore();
    if (!IsVisible())
        Show(true);
    // A dialog of ours that asks (an editor's question) stays in front:
    // the main window is not brought over it, where the dialog would go on
    // holding the keyboard out of sight.
    if (plat::ModalRunWindows().empty())
        BringToForeground();
    // A null text recomposes the title, which differs between minimized and restored windows.
    SetWindowTitle(nullptr);
    LOGIT("APP::RestoreMainWin done\n");
    return *this;
}

// ---------------------------------------------------------------------------
// Programs and the editor

int APP::StartProgram(char const* program, char const* arguments, char const* folder, int mode)
{
    LOGIT("APP::StartProgram %s %s\n", program ? program : "", arguments ? arguments : "");
    // A nonzero low byte of mode adds the wait and keep-events flags. Values 1 to 3 in the second
    // byte add 0x02, 0x04 or 0x08; other values add nothing. For example, mode 0x0201 gives the
    // wait flags plus 0x04.
    unsigned long flags = (mode & 0xFF) ? (OSYS::STARTPROGRAM_WAIT | OSYS::STARTPROGRAM_KEEPEVENTS) : 0;
    switch ((mode >> 8) & 0xFF) {
    case 1:
        flags |= 0x02;
        break;
    case 2:
        flags |= 0x04;
        break;
    case 3:
        flags |= 0x08;
        break;
    default:
        break;
    }
    std::string path = program ? program : "";
    std::string start = folder ? folder : "";
    // A leading '!' is stripped, and the program's own folder becomes the start folder when it is
    // a directory. "!/opt/tools/run" runs "/opt/tools/run" from "/opt/tools", while the given
    // folder is still passed as well.
    if (!path.empty() && path[0] == '!') {
        path.erase(0, 1);
        size_t const slash = path.rfind('/');
        if (slash != std::string::npos && IsDirectory(path.substr(0, slash)))
            start = path.substr(0, slash);
    }
    int code = 0;
    InStartProgram = true;
    // An empty path is not started and leads to the failure message.
    bool const ok = !path.empty() && OSYS::StartProgram(path.c_str(), arguments, start.c_str(), folder, flags,
                                                        nullptr, &code);
    InStartProgram = false;
    int rc = 0;
    if (ok) {
        // The low 15 bits of the exit code go into the upper half, and bit 0 marks success. Exit
        // code 3 gives 0x30001; a failure returns 0.
        rc = ((code & 0x7FFF) << 16) | 1;
    } else {
        STRING text;
        text.Format(OSYS::GetStringFromResource("IDS_START_PROGRAM_FAILED").Buf(), path.c_str());
        ErrorMsg(text.Buf());
    }
    LOGIT("APP::StartProgram done, rc= %d\n", rc);
    return rc;
}

STRING APP::EditorExeName()
{
    LOGIT("APP::EditorExeName\n");
    char const* setting = ProgSettings.data.EditorExe;
    // An empty setting or "<DEFAULT>", in any letter case, gives the marker "-t", which
    // EditorCommand tests for.
    STRING name = !*setting || stricmp(setting, "<DEFAULT>") == 0 ? STRING("-t") : STRING(setting);
    LOGIT("APP::EditorExeName done, p= %s\n", name.Buf());
    return name;
}

STRING APP::ShellExeName()
{
    LOGIT("APP::ShellExeName\n");
    char const* setting = ProgSettings.data.ShellExe;
    // An empty setting or "<DEFAULT>", in any letter case, falls back to /bin/sh.
    STRING name = !*setting || stricmp(setting, "<DEFAULT>") == 0 ? STRING("/bin/sh") : STRING(setting);
    LOGIT("APP::ShellExeName done, p= %s\n", name.Buf());
    return name;
}

std::vector<std::string> APP::EditorCommand(char const* file, bool* inTab)
{
    std::string editor = EditorExeName().Buf();
    std::string const name = file ? file : "";
    std::vector<std::string> argv;
    if (inTab)
        *inTab = false;
    if (editor == "-t") {
        // The user's editor, else the desktop's text editor for the file.
        for (char const* variable : {"VISUAL", "EDITOR"}) {
            char const* value = getenv(variable);
            if (value && *value) {
                argv = Words(value);
                if (!argv.empty()) {
                    if (inTab)
                        *inTab = true;
                    break;
                }
            }
        }
        if (argv.empty()) {
            // With no editor variable and no file, the empty vector makes EditFile do nothing.
            if (name.empty())
                return argv;
            argv = {"xdg-open"};
        }
    } else if (editor.size() > 1 && editor[0] == '"' && editor.find('"', 1) != std::string::npos) {
        // "program" and its own arguments behind the second quote.
        size_t const close = editor.find('"', 1);
        // Everything between the first two quotes is the program, and the words after the second
        // quote are its arguments. For example, "/opt/my ed/ed" -w gives ["/opt/my ed/ed", "-w"]
        // before the file is added.
        argv.push_back(Trimmed(editor.substr(1, close - 1)));
        for (std::string const& word : Words(Trimmed(editor.substr(close + 1)).c_str()))
            argv.push_back(word);
    } else {
        // Any other setting is a single word, blanks included.
        argv.push_back(editor);
    }
    if (!name.empty())
        argv.push_back(name);
    return argv;
}

namespace {

// A word for the local shell's command line: single quotes, a quote inside
// written as '\''.
std::string Quoted(std::string const& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

void APP::EditFile(char const* file)
{
    LOGIT("APP::EditFile filename= %s\n", file ? file : "");
    std::string name = file ? file : "";
    if (name.empty()) {
        char title[256];
        MenuText(8155, sizeof title, title);
        std::string text = title;
        // The menu text is cut before its first '.' or tab, so "Edit file...\tCtrl+E" becomes
        // "Edit file".
        text = text.substr(0, text.find_first_of(".\t"));
        STRING const chosen = AskFilename(text.c_str(), WORKDIR::GetCurrent().Buf());
        if (chosen.IsEmpty()) {
            LOGIT("APP::EditFile done, no file chosen\n");
            return;
        }
        name = chosen.Buf();
    }
    bool inTab = false;
    std::vector<std::string> argv = EditorCommand(name.c_str(), &inTab);
    if (inTab) {
        // A terminal editor needs a terminal: it runs in a tab of its own.
        std::string command;
        for (std::string const& word : argv)
            command += (command.empty() ? "" : " ") + Quoted(word);
        // The quoted command line is set only for this one NewSession call and is cleared right
        // after it.
        TabProgram = command;
        NewSession(nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, nullptr);
        TabProgram.clear();
    } else if (!argv.empty() && !argv[0].empty()) {
        int error = 0;
        // The child is not waited for here: on success its pid goes to ReapLater, and on failure
        // the message names the program that could not be started.
        pid_t const pid = plat::SpawnProgram(argv, {}, true, &error);
        if (pid < 0) {
            STRING text;
            text.Format(OSYS::GetStringFromResource("IDS_START_PROGRAM_FAILED").Buf(), argv[0].c_str());
            ErrorMsg(text.Buf());
        } else {
            plat::ReapLater(pid);
        }
    }
    LOGIT("APP::EditFile done\n");
}

// ---------------------------------------------------------------------------
// Notices and errors

bool APP::CheckOnce(char const* name)
{
    if (!name || !*name)
        return false;
    // One value per name under the ShowOnce key: the first call finds 0, writes 1 and returns
    // true, and later calls return false.
    STRING app = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    app.Append("\\ShowOnce");
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", app.Buf(), REGISTRY::READWRITE);
    DWORD value = 0;
    reg.Read(name, &value);
    if (value != 0)
        return false;
    reg.Write(name, static_cast<DWORD>(1));
    return true;
}

bool APP::ShowInitialHelp()
{
    // CheckOnce runs before the help checks, so the notice is used up even when no help or no
    // opener is found afterwards.
    if (ProgSettings.data.NoInitialHelp || !CheckOnce("InitialHelpWindow"))
        return false;
    HELPFILE* help = HELPFILE::GetInstance();
    if (!help || !help->IsValid())
        return false;
    // Nobody asked for this page: without the desktop's opener it is left
    // out quietly (the Help menu tells what is missing when it is asked).
    if (plat::FindProgram("xdg-open").empty()) {
        LOGIT("APP::ShowInitialHelp no opener for the quick start\n");
        return false;
    }
    return help->Display("HLP_QUICKSTART") != 0;
}

void APP::FileError(char const* name)
{
    // errno is saved before any other call, since the resource and format calls below could change
    // it.
    int const err = errno;
    STRING text;
    text.Format(OSYS::GetStringFromResource("IDS_FILE_ERROR").Buf(), name ? name : "",
                OSYS::GetLastErrorString(err).Buf(), err == plat::fileio::kNotRegularFile ? 0 : err);
    ErrorMsg(text.Buf());
}

bool APP::ExtInList(char const* file, char const* list)
{
    return HELPER::ExtInList(file, list);
}

int APP::QueryNumQORs(int what)
{
    // Any argument other than -1 returns 0 without asking.
    if (what != -1)
        return 0;
    int32_t howmany = -1;
    // The answer is written into howmany through the pointer. If it is still -1 afterwards, nobody
    // answered and the assertion fires.
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_QUERYWINDOWS,
                              reinterpret_cast<MSGWORD>(&howmany), 0);
    VASSERT(howmany != -1, "howmany!=-1", nullptr);
    return howmany;
}

void APP::MaximizeMainWindow()
{
    if (IsMinimized())
        Restore();
    Show(true);
    Maximize();
    BringToForeground();
}

void APP::MoveToRightBottom(DIALOG const& dialog)
{
    RECT const desktop = WINDOW(static_cast<plat::WindowRef>(nullptr)).GetRect();
    RECT const r = dialog.GetRect();
    int const w = r.right - r.left;
    int const h = r.bottom - r.top;
    // The dialog goes flush right and 32 pixels above the desktop's bottom. On a 1920x1080 desktop
    // a 400x300 dialog moves to 1520, 748.
    dialog.Move(desktop.right - w, desktop.bottom - 32 - h, w, h);
}

// ---------------------------------------------------------------------------
// Learned logins

namespace {

struct LEARNRECORD {
    char Type;
    unsigned char Char;
};

std::string WaitItem(std::string const& wait)
{
    size_t end = wait.size();
    // Blanks and control characters other than 26 do not count.
    auto const counts = [](unsigned char c) { return c >= 33 || c == 26; };
    // A "|" would end the item (the rest becoming an item of its own, a
    // text to send): the wait is the part after the prompt's last one, or
    // before it when the prompt ends with it.
    while (end > 0 && (!counts(static_cast<unsigned char>(wait[end - 1])) || wait[end - 1] == '|'))
        --end;
    size_t begin = end;
    while (begin > 0 && end - begin < 10 && counts(static_cast<unsigned char>(wait[begin - 1])) &&
           wait[begin - 1] != '|')
        --begin;
    if (begin == end)
        return std::string();
    std::string item = "W=";
    for (size_t i = begin; i < end; ++i) {
        unsigned char const c = static_cast<unsigned char>(wait[i]);
        // Only character 26 can reach this branch, since no other control character counts; it is
        // written as "^Z".
        if (c < 32) {
            item += '^';
            item += static_cast<char>(c + 64);
        } else if (c == '^') {
            // Read back as the control notation: "^^" is the caret itself
            // (to a script's wait and to an entry's login alike).
            item += "^^";
        } else {
            item += static_cast<char>(c);
        }
    }
    return item + "|";
}

void AppendSent(std::string& send, unsigned char c)
{
    // Appending stops once the text reaches 1024 characters.
    if (send.size() >= 1024)
        return;
    // '^' and '|' are written in hex notation, so they can't be read as control notation or as the
    // item's end. Control characters become '^' and a letter: 13 becomes "^M".
    if (c == '^')
        send += "^(5E)";
    else if (c == '|')
        send += "^(7C)";
    else if (c < 32) {
        send += '^';
        send += static_cast<char>(c + 64);
    } else
        send += static_cast<char>(c);
}

} // namespace

char* APP::ConvertLearn(STRING const& data)
{
    LOGIT("APP::ConvertLearn data= %.1024s\n", data.Buf());
    // The zeroed 2048 bytes keep a terminator, since the result is held to 2047 characters. The
    // caller owns the buffer.
    char* out = static_cast<char*>(calloc(2048, 1));
    if (!out)
        return nullptr;
    std::vector<LEARNRECORD> records;
    char const* p = data.Buf();
    size_t const n = static_cast<size_t>(data.StrLen);
    // The data is pairs of type and character; a byte 1 after a pair is skipped, and an odd last
    // byte is ignored.
    for (size_t pos = 0; pos + 1 < n;) {
        records.push_back(LEARNRECORD{p[pos], static_cast<unsigned char>(p[pos + 1])});
        pos += 2;
        if (pos < n && p[pos] == 1)
            ++pos;
    }
    std::string result;
    bool full = false;
    auto add = [&](std::string const& item) {
        if (full || item.empty())
            return;
        // An item that does not fit ends the conversion; no part of it is written.
        if (result.size() + item.size() > 2047) {
            full = true;
            return;
        }
        result += item;
    };
    std::string wait;
    size_t i = 0;
    while (i < records.size() && !full) {
        // Input records before the next other record gather the wait text, capped at 256
        // characters.
        if (records[i].Type == 'I') {
            if (wait.size() < 256)
                wait += static_cast<char>(records[i].Char);
            ++i;
            continue;
        }
        add(WaitItem(wait));
        wait.clear();
        std::string send;
        int count = 0;
        // 'C' ends a send, and so do Ctrl-Z in the input, more than 4 input characters or 512
        // records. 'O' clears the wait and adds to the send, and other types only count. Input
        // left in the wait leads into the next wait item. For example, input "login: " followed by
        // output "usr\r" gives "W=login:|S=usr^M|".
        while (i < records.size()) {
            LEARNRECORD const r = records[i++];
            ++count;
            if (r.Type == 'C')
                break;
            if (r.Type == 'I') {
                if (wait.size() < 256)
                    wait += static_cast<char>(r.Char);
                if (r.Char == 26)
                    break;
            } else if (r.Type == 'O') {
                wait.clear();
                AppendSent(send, r.Char);
            }
            if (wait.size() > 4 || count >= 512)
                break;
        }
        if (!send.empty())
            add("S=" + send + "|");
    }
    // The zeroed buffer already ends the copied text, because the result is at most 2047
    // characters long.
    memcpy(out, result.data(), result.size());
    LOGIT("APP::ConvertLearn done\n");
    return out;
}
