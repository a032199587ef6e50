// SCRIPT: script files: choosing one, and splitting a command line into a
// script and its argument (script.h). The scrambled form is read by the
// REXX engine (REXXSCRIPT::Unscramble).
#include "program/scripting/script.h"

#include "program/scripting/scriptsession.h"

#include "program/shell/miscclasses.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winmenu.h"

#include "platform/services/fileio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// True only when stat succeeds and the path is a regular file; stat follows symbolic links, so a
// link to a file passes, while folders, devices and missing paths fail.
bool IsPlainFile(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file begins with a REXX comment or a "--" line.
bool StartsLikeScript(std::string const& path)
{
    // A file that cannot be opened counts as not being a script; reading in binary mode compares
    // the first two bytes exactly as stored.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char head[2] = {};
    // A file shorter than two bytes reads fewer than 2 and is rejected.
    size_t const n = fread(head, 1, 2, f);
    fclose(f);
    return n == 2 && ((head[0] == '/' && head[1] == '*') || (head[0] == '-' && head[1] == '-'));
}

} // namespace

std::string SCRIPT::ScriptFolder() const
{
    // A missing work folder gives an empty base, so the script path setting is used as it stands;
    // otherwise the setting is resolved against the work folder.
    std::string const work = Session.WorkFolder() ? Session.WorkFolder() : "";
    FILENAME setting;
    setting.InitFromString(Session.Settings.data.ScriptPath);
    return FILENAME(work.c_str(), setting.Buf()).Buf();
}

// With a non-empty name, no dialog is shown and the name is joined to the script folder. Otherwise
// the dialog starts in the script folder, or at the most recent script when remembering is on and
// that entry is still a regular file.
std::string SCRIPT::GetNameDialog(char const* name)
{
    std::string const folder = ScriptFolder();
    if (name && *name)
        return FILENAME(folder.c_str(), name).Buf();
    std::string start = folder;
    RECENTFILES* recent = Session.ScriptRecentList();
    if (recent && !Session.Settings.data.NoRexxRememberPath && recent->NumItems() > 0) {
        STRING const* item = (*recent)[0];
        std::string const first = item ? item->Buf() : "";
        if (IsPlainFile(first))
            start = first;
    }
    std::string title = scriptsession::Text("IDS_SELECTSCRIPT").Buf();
    std::string const ext = GetDefaultExtension();
    // A pattern such as "*.rex" is shown as ".rex"; a value of one character is kept whole.
    std::string const shown = ext.size() > 1 && ext[0] == '*' ? ext.substr(1) : ext;
    // Only the first ".qrx" in the title is swapped, and only when the engine's extension differs.
    if (shown != ".qrx") {
        size_t const at = title.find(".qrx");
        if (at != std::string::npos)
            title.replace(at, 4, shown);
    }
    STRING chosen = Session.Host.AskFilename(title.c_str(), start.c_str(), nullptr);
    return chosen.Buf();
}

// Splits a command line into a script path and its argument. program stays empty and false is
// returned when no base yields a script, though an argument taken from a newline is still set.
bool SCRIPT::ParseArg(char const* line, char const* folder, std::string* program, std::string* argument)
{
    LOGIT("SCRIPT::ParseArg '%s'\n", line ? line : "<NULL>");
    // At most the first 1023 characters of the line are examined.
    std::string text = line ? std::string(line).substr(0, 1023) : std::string();
    program->clear();
    argument->clear();
    // Text after the first newline is the argument as given; only the part before it is searched
    // for a script.
    size_t const lf = text.find('\n');
    if (lf != std::string::npos) {
        *argument = text.substr(lf + 1);
        text.resize(lf);
    }
    std::string const work = Session.WorkFolder() ? Session.WorkFolder() : "";
    FILENAME given;
    given.InitFromString(folder ? folder : "");
    // The bases are tried in this order: the given folder under the work folder, the work folder,
    // the global work folder, then the current directory. The first base under which any prefix
    // names a script wins.
    std::string const bases[] = {
        FILENAME(work.c_str(), given.Buf()).Buf(),
        work,
        TARVOAPP::GetGlobalWorkDir().Buf(),
        OSYS::GetCurrentDirectory().Buf(),
    };
    bool found = false;
    for (std::string const& base : bases) {
        // The appended blank makes the first candidate the whole text. Later candidates are the
        // prefixes ending before a blank or '|', tried from longest to shortest.
        std::string const padded = text + " ";
        for (size_t cut = padded.size(); cut-- > 0;) {
            if (padded[cut] != ' ' && padded[cut] != '|')
                continue;
            std::string const part = padded.substr(0, cut);
            if (part.empty())
                continue;
            std::string const path = FILENAME(base.c_str(), part.c_str()).Buf();
            // Take "job.cmd x" as an example. The whole text is tried first; if no such file
            // exists, "job.cmd" is accepted as a regular file because a dot stands fourth from its
            // end, and "x" becomes the argument.
            bool const whole = cut + 1 == padded.size();
            bool isScript = IsPlainFile(path) &&
                            (whole || (path.size() >= 4 && path[path.size() - 4] == '.') || StartsLikeScript(path));
            LOGIT("SCRIPT::ParseArg was trying '%s' with result isscript= %d\n", path.c_str(), isScript ? 1 : 0);
            if (!isScript)
                continue;
            *program = path;
            // Otherwise the argument is what follows the cut, with the added blank and any leading
            // blanks removed; after a '|' cut it starts just past the '|'.
            if (argument->empty()) {
                std::string rest = padded.substr(cut + 1);
                if (!rest.empty())
                    rest.pop_back(); // the blank appended above
                size_t const start = rest.find_first_not_of(' ');
                *argument = start == std::string::npos ? std::string() : rest.substr(start);
            }
            found = true;
            break;
        }
        if (found)
            break;
    }
    LOGIT("SCRIPT::ParseArg returns rc= %d prog= '%s', arg= '%s'\n", found ? 1 : 0, program->c_str(),
          argument->c_str());
    return found;
}

// ---------------------------------------------------------------------------
// Recorded scripts and scrambled copies

namespace {

// The marker is eight bytes long, which is why Scramble starts raising at block offset 8 and
// reports source offsets as the block offset minus 8.
char const kScrambleMarker[] = "/+QOR+/ ";
char const kRecordedHead[] =
    "/* REXX (CREATED BY QOR REXX RECORDER) */\n\nCALL QorTimeout 60\nCALL QorWaitForSeq 1\n\n";

// A title of the string table with ".qrx" replaced by the engine's
// extension.
std::string TitleFor(char const* id, std::string const& ext)
{
    std::string title = scriptsession::Text(id).Buf();
    std::string const shown = ext.size() > 1 && ext[0] == '*' ? ext.substr(1) : ext;
    size_t const at = title.find(".qrx");
    if (shown != ".qrx" && at != std::string::npos)
        title.replace(at, 4, shown);
    return title;
}

// Builds a wildcard proposal: "*" plus the extension without its own star, so "*.rex" and ".rex"
// both give "*.rex".
std::string DefaultName(std::string const& ext)
{
    return "*" + (ext.size() > 1 && ext[0] == '*' ? ext.substr(1) : ext);
}

} // namespace

// Each non-empty item becomes one CALL line. An item starting with 'W' is a wait, preceded by a
// blank line; any other item is a send. The text runs from the third character on, with each
// double quote doubled. For example, 'S say "hi"' gives CALL QorSend "say ""hi""".
std::string SCRIPT::RecordedScript(std::vector<std::string> const& items)
{
    static_assert(sizeof kRecordedHead - 1 == 84, "the recorder's head");
    std::string out = kRecordedHead;
    for (std::string const& item : items) {
        if (item.empty())
            continue;
        bool const wait = item[0] == 'W';
        std::string const text = item.size() > 2 ? item.substr(2) : std::string();
        out += wait ? "\nCALL QorWait \"" : "CALL QorSend \"";
        for (char c : text) {
            out += c;
            if (c == '"')
                out += '"';
        }
        out += "\"\n";
    }
    return out;
}

// items is a null-terminated array; a null items writes the header alone. A cancelled dialog
// returns false and writes nothing.
bool SCRIPT::StoreLearnedScript(char** items)
{
    std::string const ext = GetDefaultExtension();
    std::string const proposal = FILENAME(ScriptFolder().c_str(), DefaultName(ext).c_str()).Buf();
    STRING const chosen =
        Session.Host.AskSaveAsFilename(TitleFor("IDS_SELECTLEARNEDSCRIPT", ext).c_str(), proposal.c_str(), nullptr);
    std::string const file = chosen.Buf() ? chosen.Buf() : "";
    LOGIT("SCRIPT::StoreLearnedScript filename= %s\n", file.c_str());
    if (file.empty())
        return false;
    std::vector<std::string> list;
    for (int i = 0; items && items[i]; ++i)
        list.emplace_back(items[i]);
    // A recorded login may hold a typed password: the file is the user's
    // alone, and written in one step.
    if (!plat::fileio::WriteAtomic(file, RecordedScript(list), 0600)) {
        Session.Host.FileError(file.c_str());
        return false;
    }
    // The new script is at hand in the Script menu, to be run or edited.
    if (RECENTFILES* recent = Session.ScriptRecentList()) {
        recent->Add(file.c_str());
        // Setting RecentChanged makes the next MakeMenu rebuild the entries even when it is not
        // forced.
        RecentChanged.store(true);
        Session.PostMainWindowMessage(1059, 0, 0);
    }
    LOGIT("SCRIPT::StoreLearnedScript done\n");
    return true;
}

// Copies the source, up to its first NUL, behind the marker. Each byte above 32 is raised by a
// step cycling 3, 4, 0, 1, 2. Blanks and control bytes stay as they are but still advance the
// step, so 'A' (65) at source offset 1 becomes 69. On refusal, *out is left untouched.
bool SCRIPT::Scramble(std::string const& source, std::string* out, long long* badOffset)
{
    // find gives npos when there is no NUL, so min keeps the whole size.
    size_t const end = std::min(source.size(), source.find('\0'));
    std::string block;
    block.reserve(8 + end);
    block = kScrambleMarker;
    block.append(source, 0, end);
    // The raise is the offset mod 5, counted along (offset 8 raises by 3).
    unsigned step = 3;
    for (size_t i = 8; i < block.size(); ++i, step = step == 4 ? 0 : step + 1) {
        unsigned const b = static_cast<unsigned char>(block[i]);
        if (b <= 32)
            continue;
        unsigned const raised = b + step;
        // For example, a byte of 254 at source offset 0 (step 3) would give 257 and is refused
        // with *badOffset set to 0.
        if (raised > 255) {
            // Wrapped, the byte would read back as another one (or as the
            // end of the script): such a source is refused.
            if (badOffset)
                *badOffset = static_cast<long long>(i - 8);
            return false;
        }
        block[i] = static_cast<char>(raised);
    }
    *out = std::move(block);
    return true;
}

// Asks for a source script, reads it whole, then asks for a target proposed in the source's
// folder. A target equal to the source is refused. The source is then scrambled and the result
// written in one step; each failure is reported and returns false.
bool SCRIPT::Encrypt()
{
    std::string const source = GetNameDialog(nullptr);
    if (source.empty())
        return false;
    std::string text;
    FILE* f = fopen(source.c_str(), "rb");
    if (!f) {
        Session.Host.FileError(source.c_str());
        return false;
    }
    bool readOk = true;
    char buffer[65536];
    // Reads in 64 KiB chunks until a short read; ferror then tells a read error apart from a clean
    // end of file.
    for (;;) {
        size_t const got = fread(buffer, 1, sizeof buffer, f);
        text.append(buffer, got);
        if (got < sizeof buffer) {
            readOk = !ferror(f);
            break;
        }
    }
    fclose(f);
    if (!readOk) {
        Session.Host.FileError(source.c_str());
        return false;
    }
    std::string const ext = GetDefaultExtension();
    std::string const proposal = FILENAME(FILENAME(source.c_str()).JustPath().Buf(), DefaultName(ext).c_str()).Buf();
    STRING const chosen =
        Session.Host.AskSaveAsFilename(TitleFor("IDS_SELECTSCRIPTENC", ext).c_str(), proposal.c_str(), nullptr);
    std::string const target = chosen.Buf() ? chosen.Buf() : "";
    if (target.empty())
        return false;
    // The names are compared ignoring case, as text.
    if (stricmp(target.c_str(), source.c_str()) == 0) {
        Session.Host.ErrorMsg(scriptsession::Text("IDS_NEEDOTHERNAME").Buf());
        return false;
    }
    std::string scrambled;
    long long bad = 0;
    if (!Scramble(text, &scrambled, &bad)) {
        STRING message;
        message.Format(scriptsession::Text("IDS_SCRIPTENC_BADBYTE").Buf(),
                       static_cast<int>(static_cast<unsigned char>(text[static_cast<size_t>(bad)])), bad);
        Session.Host.ErrorMsg(message.Buf());
        return false;
    }
    if (!plat::fileio::WriteAtomic(target, scrambled, 0644)) {
        Session.Host.FileError(target.c_str());
        return false;
    }
    Session.Host.InfoMsg(scriptsession::Text("IDS_SCRIPTWASSAVED").Buf());
    return true;
}

// ---------------------------------------------------------------------------
// The recent scripts in the Script menu

int SCRIPT::MakeMenu(MENU const& menu, bool force)
{
    // Returns 1 when the entries were rebuilt, and 0 when nothing was built: no list, no change
    // without force, or the menu items were not found.
    LOGIT("SCRIPT::MakeMenu refresh= %d, force= %d\n", RecentChanged.load() ? 1 : 0, force ? 1 : 0);
    RECENTFILES* recent = Session.ScriptRecentList();
    if (!recent)
        return 0;
    // A script deleted since the last build leaves the menu at the next one,
    // whether or not the list changed otherwise.
    bool pruned = false;
    // The list is walked from the end, so deleting an item does not shift the items still to be
    // checked.
    for (int i = recent->NumItems() - 1; i >= 0; --i) {
        STRING const* item = (*recent)[i];
        if (!item || !IsPlainFile(item->Buf())) {
            recent->DeleteItem(i);
            pruned = true;
        }
    }
    if (pruned)
        RecentChanged.store(true);
    if (!(force || RecentChanged.load()))
        return 0;
    // The Script menu is the one that holds Stop Learning (found by its id,
    // wherever the menu bar puts it); the entries go two places below it.
    plat::MenuRef holder = nullptr;
    if (menu.GetMenuAndIndexFromID(8125, &holder) < 0)
        return 0;
    MENU scripts(holder);
    // learnStop is Stop Learning's index inside the holder menu; the entries start at learnStop +
    // 2, leaving learnStop + 1 for the separator.
    int const learnStop = scripts.GetMenuAndIndexFromID(8471, &holder);
    if (learnStop < 0)
        return 0;
    // Long paths lose their start: the file name stays readable.
    recent->SetMenuClip(ScriptFolder().c_str(), 32, 0);
    // A separator between Stop Learning and the entries, only while there
    // are entries.
    bool const separated =
        scripts.GetNumMenuItems() > learnStop + 1 && scripts.IsMenuItemSeparator(learnStop + 1);
    // The separator is inserted before the entries are built and removed after an empty build, so
    // it is present exactly when there are entries.
    if (recent->NumItems() > 0 && !separated)
        scripts.InsertItem(nullptr, 0, learnStop + 1);
    recent->MakeMenu(scripts, 8550, nullptr, learnStop + 2);
    if (recent->NumItems() == 0 && separated)
        scripts.DeleteMenuItemSeparator(learnStop + 1, true);
    // A forced build leaves RecentChanged as it was, so a pending change still triggers the next
    // normal build.
    if (!force)
        RecentChanged.store(false);
    LOGIT("SCRIPT::MakeMenu done\n");
    return 1;
}
