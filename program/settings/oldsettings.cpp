// The import of settings of older releases.
#include "program/settings/oldsettings.h"

#include "program/settings/programsettings.h"
#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"

// Must come before the include of optsrows.h; it stays defined for both read-only tables below and
// is undefined at the end of the file.
#define OPTS_BLOCK PROGRAMSETTINGSDATA
#include "program/settings/optsrows.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Version 3's main options; read only.
OPTLIST const oldqoroptlist[] = {
    ROW_INT(ScrollbackLines, 500, 2000, NEVERWRITTEN),
    ROW_TEXT(Password, NEVERWRITTEN),
    ROW_FLAG(AutoOptsSave, NEVERWRITTEN),
    ROW_FLAG(NoQuitWhenOnline, NEVERWRITTEN),
    ROW_INT(QuoteWidth, 10, 200, NEVERWRITTEN),
    ROW_FLAG(QuoteSmart, NEVERWRITTEN),
    ROW_FLAG(ClipQuick, NEVERWRITTEN),
    ROW_FLAG(ClipNoAddCR, NEVERWRITTEN),
    ROW_FLAG(ClipIndent, NEVERWRITTEN),
    ROW_FLAG(SafWarnNoRTS, NEVERWRITTEN),
    ROW_FLAG(SafAskClrCapt, NEVERWRITTEN),
    ROW_FLAG(SafAskQuit, NEVERWRITTEN),
    ROW_FLAG(SafAskHangup, NEVERWRITTEN),
    ROW_FLAG(SafAskPhbkDel, NEVERWRITTEN),
    ROW_FLAG(ProtectOpts, NEVERWRITTEN),
    ROW_FLAG(ProtectEditPhoneBk, NEVERWRITTEN),
    ROW_FLAG(HideOnDial, NEVERWRITTEN),
    ROW_FLAG(HideOnTransfer, NEVERWRITTEN),
    ROW_FLAG(EndXferToFront, NEVERWRITTEN),
    ROW_RETIRED("NoClickSend"),
    ROW_RETIRED("ProtectUnlockFKeys"),
    ROW_RETIRED("NoEasterEggs"),
    ROW_END("OF_LIST"),
};

// Version 3's paths and programs; read only.
OPTLIST const optgloboptlist[] = {
    ROW_TEXT(DownloadPath, NEVERWRITTEN),
    ROW_TEXT(DownloadAltPath, NEVERWRITTEN),
    ROW_TEXT(UploadPath, NEVERWRITTEN),
    ROW_TEXT(UploadAscPath, NEVERWRITTEN),
    ROW_TEXT(CapturePath, NEVERWRITTEN),
    ROW_TEXT(ScriptPath, NEVERWRITTEN),
    ROW_TEXT(OptsPath, NEVERWRITTEN),
    ROW_TEXT(EditorExe, NEVERWRITTEN),
    ROW_TEXT(ShellExe, NEVERWRITTEN),
    ROW_TEXT(RexxEvent, NEVERWRITTEN),
    ROW_TEXT(RexxTransfer, NEVERWRITTEN),
    ROW_TEXT(SoundEotWav, NEVERWRITTEN),
    ROW_TEXT(SoundBellWav, NEVERWRITTEN),
    ROW_TEXT(SoundConnectWav, NEVERWRITTEN),
    ROW_TEXT(SoundDisconnectWav, NEVERWRITTEN),
    ROW_TEXT(CallingLogFile, NEVERWRITTEN),
    ROW_TEXT(SaveScrFile, NEVERWRITTEN),
    ROW_TEXT(Printer, NEVERWRITTEN),
    ROW_RETIRED("MaxCaptureSize"),
    ROW_END("OF_LIST"),
};

// The old dialling record, with its defaults.
struct OLDDIAL {
    // Defaults that stay when the file has no full line of 19 numbers. ApplyOldDial uses indices
    // 0–3, 9–13, 17 and 18, so with no such line DialMaxRetry is 10, DialRetryWait 30 and
    // DialTimeout 60.
    int numbers[19] = {10, 30, 1, 0, 0, 0, 0, 0, 0, 5, 0, 0, 60, 0, 6, 0, 0, 0, 0};
    std::string macros[5];
    // Slot 0 is never copied out: ApplyOldDial moves slots 1 to 4 into BookSections 0 to 3.
    std::string sections[5] = {"", "Default", "#2", "#3", "#4"};
    // Each of the four modem answers keeps its default unless the file has a matching "!C", "!N",
    // "!D" or "!B" line.
    std::string connect = "CONNECT|CARRIER";
    std::string noDialtone = "NO DIALTONE|NO MORE DIALLING|ERROR:";
    std::string noAnswer = "NO ANSWER|FAIL:";
    std::string busy = "BUSY|NO CARRIER|BLACKLISTED|DELAYED";
};

FILENAME Options(char const* name)
{
    // Builds the name of a file in the Options folder under %QORFILES%, the folder that
    // old_UpgradeCfg reads and renames.
    return FILENAME("%QORFILES%", "Options", name);
}

// The first line of a file, cut to `max` characters (the rest of the line
// is never read as the next one); false when the file cannot be opened.
bool Header(char const* path, size_t max, std::string& header)
{
    // Binary mode, so line endings reach ReadLine as they are stored in the file.
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    OPTSBASE::ReadLine(f, header);
    fclose(f);
    // Headers are compared only within this length; old_UpgradeCfg uses 63 for the paths file and
    // 279 for the main options file.
    if (header.size() > max)
        header.resize(max);
    return true;
}

// Reads the rows of `table` from the file behind its header line.
void LoadOldOptions(char const* path, OPTLIST const* table, PROGRAMSETTINGS& settings, std::string const& version)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return;
    std::string header;
    // The header line is read and dropped, so LoadEntries starts at the second line.
    OPTSBASE::ReadLine(f, header);
    OPTSBASE opts(&settings.data, table, -1);
    opts.SetDataVersion(version.c_str());
    // Values are clamped only after the whole file is read, and before it is closed.
    opts.LoadEntries(f, 0);
    opts.ClampReadValues();
    fclose(f);
    LOGIT("old_UpgradeCfg read %s\n", path);
}

// The text from the fourth character of a line.
std::string Rest(std::string const& line)
{
    // For "$1 ATDT" this gives "ATDT". A line of three characters or fewer gives an empty text.
    return line.size() > 3 ? line.substr(3) : std::string();
}

void ReadOldDial(FILE* f, OLDDIAL& dial, std::string& header)
{
    std::string line;
    // Lines are at most 127 characters; the rest of a longer one is
    // dropped, never read as a line of its own.
    auto next = [&]() {
        if (!OPTSBASE::ReadLine(f, line))
            return false;
        // Keeps each line within 127 characters.
        if (line.size() > 127)
            line.resize(127);
        return true;
    };
    if (next()) {
        // The header is cut to 79 characters before ApplyOldDial compares its version.
        header = line.substr(0, 79);
        int n[19];
        int used = 0;
        // All 19 integers must parse. If fewer do, the numbers keep their defaults and no later
        // line is read, so the macros, sections and answers also stay at their defaults.
        if (next() &&
            sscanf(line.c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d%n", &n[0], &n[1], &n[2],
                   &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9], &n[10], &n[11], &n[12], &n[13], &n[14], &n[15],
                   &n[16], &n[17], &n[18], &used) == 19 &&
            used > 0) {
            memcpy(dial.numbers, n, sizeof n);
            // The line after the numbers is not kept; then the optional
            // font line, macros, sections and modem answers, in that order.
            int step = next() ? 4 : 8;
            // The step only moves forward, in the order F, $, #, !. For the lines F, $0, $1, #1,
            // !C it goes 5, 5, 5, 6, 7. A "$2" that follows "#1" finds step 6, which is above 5,
            // so it falls to the break and ends the reading.
            while (step < 8 && next()) {
                char const kind = line.empty() ? '\0' : line[0];
                char const what = line.size() > 1 ? line[1] : '\0';
                if (step <= 4 && kind == 'F') {
                    step = 5;
                } else if (step <= 5 && kind == '$' && isdigit(static_cast<unsigned char>(what))) {
                    step = 5;
                    // "$5" to "$9" still advance the step but are not stored.
                    if (what - '0' <= 4)
                        dial.macros[what - '0'] = Rest(line);
                } else if (step <= 6 && kind == '#' && isdigit(static_cast<unsigned char>(what))) {
                    step = 6;
                    // "#0" and "#5" to "#9" advance the step without being stored, so slot 0
                    // always keeps its default.
                    if (what >= '1' && what <= '4')
                        dial.sections[what - '0'] = Rest(line);
                } else if (step <= 7 && kind == '!' && isalpha(static_cast<unsigned char>(what))) {
                    step = 7;
                    switch (what) {
                    case 'C':
                        dial.connect = Rest(line);
                        break;
                    case 'N':
                        dial.noDialtone = Rest(line);
                        break;
                    case 'D':
                        dial.noAnswer = Rest(line);
                        break;
                    case 'B':
                        dial.busy = Rest(line);
                        break;
                    default:
                        // A file's line, not a fault of the program.
                        LOGIT("old_UpgradeCfg skips the modem list '%c'\n", what);
                        break;
                    }
                } else {
                    // Any line that fits no later stage ends the reading, and everything after it
                    // is left unread.
                    break;
                }
            }
        }
    }
}

void ApplyOldDial(OLDDIAL const& dial, std::string const& header, PROGRAMSETTINGSDATA& data)
{
    // Works on a copy so that the reordering below leaves dial unchanged.
    std::string macros[5] = {dial.macros[0], dial.macros[1], dial.macros[2], dial.macros[3], dial.macros[4]};
    // Nine bytes include the terminator of "QOR3.062". Headers that sort before it, such as
    // "QOR3.05", have macros 1–3 moved up one slot. Slot 1 is then emptied, the old fourth macro
    // is dropped, and macro 0 stays where it is.
    if (strncmp(header.c_str(), "QOR3.062", 9) < 0) {
        macros[4] = macros[3];
        macros[3] = macros[2];
        macros[2] = macros[1];
        macros[1].clear();
    }
    for (int i = 0; i < 5; ++i)
        OPTSBASE::CopyText(data.DialMacros[i], sizeof data.DialMacros[i], macros[i].c_str());
    for (int i = 0; i < 4; ++i)
        OPTSBASE::CopyText(data.BookSections[i], sizeof data.BookSections[i], dial.sections[i + 1].c_str());
    OPTSBASE::CopyText(data.MdmConnectStr, sizeof data.MdmConnectStr, dial.connect.c_str());
    OPTSBASE::CopyText(data.MdmCancelStr, sizeof data.MdmCancelStr, dial.noDialtone.c_str());
    OPTSBASE::CopyText(data.MdmDropStr, sizeof data.MdmDropStr, dial.noAnswer.c_str());
    OPTSBASE::CopyText(data.MdmBusyStr, sizeof data.MdmBusyStr, dial.busy.c_str());
    int const* n = dial.numbers;
    // Keeps only the low 8 bits: 1 stays 1 and 257 becomes 1.
    auto flag = [](int v) { return static_cast<signed char>(v & 0xFF); };
    // Numbers 4–8 and 15–16 are read but not applied.
    data.DialMaxRetry = n[0];
    data.DialRetryWait = n[1];
    data.DisconReloadStdOpts = flag(n[2]);
    data.AutoShow = flag(n[3]);
    data.DialMinWait = n[9];
    data.DisconClearScreen = flag(n[10]);
    data.DisconShowPhoneBook = flag(n[11]);
    data.DialTimeout = n[12];
    data.DisconAutoNext = flag(n[13]);
    // n[14], the setting behind the dial time-out, has no key here.
    data.SmallDialWin = flag(n[17]);
    data.DisconCloseWin = flag(n[18]);
}

void AddOld(FILENAME const& file)
{
    // A missing file is skipped without a log entry.
    if (!file.Exists())
        return;
    std::string const old = std::string(file.Buf()) + ".old";
    // A rename that fails is only logged, so the import can run again at the next start.
    if (!file.RenameTo(old.c_str(), false))
        LOGIT("old_UpgradeCfg could not rename %s\n", file.Buf());
}

bool StartsNoCase(std::string const& text, std::string const& prefix)
{
    // A text shorter than the prefix never matches, and the comparison ignores case.
    return text.size() >= prefix.size() && strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

} // namespace

int old_UpgradeCfg(signed char enabled, PROGRAMSETTINGS& settings, char const* file)
{
    LOGIT("old_UpgradeCfg %d %s\n", enabled, file ? file : "<NULL>");
    // Only the file part of the name is compared, ignoring case, so any folder holding
    // Standard.qfg qualifies.
    if (!enabled || !file || stricmp(FILENAME(file).JustFile().Buf(), "Standard.qfg") != 0)
        return 0;
    // An existing current file stops everything, including the renames further down.
    if (settings.GetCurrentFilename().Exists())
        return 0;
    FILENAME const current = Options("Standard.qfg");
    FILENAME const previous = Options("Standard.cfg");
    FILENAME const paths = Options("Standard.qpa");
    FILENAME const mainOptions = Options("Standard.qor");
    FILENAME const dialling = Options("Standard.qph");
    int result = 0;
    // If CopyTo fails, result stays 0 and the version-3 import below can still run.
    if (!current.Exists() && previous.Exists() && previous.CopyTo(current.Buf(), false))
        result = 4;
    std::string header;
    // current is checked again here, so a successful copy above skips the version-3 import.
    if (!current.Exists() && paths.Exists() && Header(paths.Buf(), 63, header) && StartsNoCase(header, "QOR3")) {
        // This needs an upper-case "QOR" and version "3.00" or later. A header "qor3.10" passes
        // the test above but not this one, so the main options and dialling files are still read
        // while the paths file is not.
        if (header.compare(0, 3, "QOR") == 0 && strncmp(header.c_str() + 3, "3.00", 4) >= 0)
            LoadOldOptions(paths.Buf(), optgloboptlist, settings, header);
        std::string main;
        // The main options file is read only when its version text lies strictly between "300" and
        // "400" in the first 4 bytes: "QOR 310" is read, "QOR 300" is not.
        if (Header(mainOptions.Buf(), 279, main) && main.compare(0, 4, "QOR ") == 0 &&
            strncmp(main.c_str() + 4, "300", 4) > 0 && strncmp(main.c_str() + 4, "400", 4) < 0)
            LoadOldOptions(mainOptions.Buf(), oldqoroptlist, settings, "QOR3.00");
        // A dialling file that cannot be opened leaves the dial settings unchanged.
        if (FILE* f = fopen(dialling.Buf(), "rb")) {
            old_ReadDialling(f, settings.data);
            fclose(f);
        }
        // Values are clamped again after all three files are merged. Saving to current then makes
        // the next start stop at the existence check.
        settings.Opts().ClampReadValues();
        settings.Save(current.Buf());
        result = 3;
    }

    FILENAME const oldColours("%QORFILES%", "colortable.cfg");
    FILENAME const colours = Options("ColorTable.qorini");
    // Runs whatever result is, and never overwrites a colour table that is already there.
    if (oldColours.Exists() && !colours.Exists())
        oldColours.CopyTo(colours.Buf(), false);
    // These renames run on every call that gets past the existence check, even when nothing was
    // imported.
    AddOld(paths);
    AddOld(dialling);
    AddOld(previous);
    AddOld(oldColours);
    // Fee tables in a folder the user cannot write stay as they are.
    FILENAME const fees("%QOR%", "Options", "");
    if (DIR* dir = opendir(fees.Buf())) {
        // Names are collected first and renamed only after closedir, so the folder is not changed
        // while readdir walks it.
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            size_t const len = strlen(e->d_name);
            // A name must be longer than ".fee" itself, and the extension is matched ignoring
            // case.
            if (len > 4 && stricmp(e->d_name + len - 4, ".fee") == 0)
                names.emplace_back(e->d_name);
        }
        closedir(dir);
        for (std::string const& name : names)
            AddOld(FILENAME("%QOR%", "Options", name.c_str()));
    }
    LOGIT("old_UpgradeCfg returns %d\n", result);
    return result;
}

void old_ReadDialling(FILE* f, PROGRAMSETTINGSDATA& data)
{
    OLDDIAL dial;
    std::string header;
    ReadOldDial(f, dial, header);
    ApplyOldDial(dial, header, data);
}

void old_Upgrade5xxProgramsettingsPaths(PROGRAMSETTINGS& settings)
{
    PROGRAMSETTINGSDATA& d = settings.data;
    std::vector<std::string> bases;
    std::string const opts = d.OptsPath;
    std::string const ending = "\\options";
    // For an OptsPath such as "%USERPROFILE%\X\options", "%USERPROFILE%\X" becomes the first base
    // to try.
    if (StartsNoCase(opts, "%USERPROFILE%\\") && opts.size() > ending.size() &&
        stricmp(opts.c_str() + opts.size() - ending.size(), ending.c_str()) == 0)
        bases.push_back(opts.substr(0, opts.size() - ending.size()));
    // Each fixed base is added only if it is not already in the list, ignoring case.
    for (char const* base : {"%USERPROFILE%\\QOR Files", "%USERPROFILE%\\QOR Dateien"}) {
        bool held = false;
        for (std::string const& b : bases)
            held = held || stricmp(b.c_str(), base) == 0;
        if (!held)
            bases.emplace_back(base);
    }
    // OptsPath is rewritten here too, but the bases were already taken from the copy made at the
    // start.
    struct {
        char* field;
        size_t size;
    } const paths[] = {
        {d.DownloadPath, sizeof d.DownloadPath}, {d.DownloadAltPath, sizeof d.DownloadAltPath},
        {d.UploadPath, sizeof d.UploadPath},     {d.UploadAscPath, sizeof d.UploadAscPath},
        {d.CapturePath, sizeof d.CapturePath},   {d.ScriptPath, sizeof d.ScriptPath},
        {d.OptsPath, sizeof d.OptsPath},         {d.SshPath, sizeof d.SshPath},
    };
    for (auto const& p : paths) {
        for (std::string const& base : bases) {
            // strnlen stops at the field's size, so a field without a terminator is still read
            // within bounds. The path is read again for each base, so a path already rewritten to
            // "%QORFILES%…" matches no later base.
            std::string const path(p.field, strnlen(p.field, p.size));
            // Only the folder itself or what lies below it: "QOR Files2" is
            // another folder.
            if (path.empty() || !StartsNoCase(path, base) ||
                (path.size() > base.size() && path[base.size()] != '\\' && path[base.size()] != '/'))
                continue;
            // "%USERPROFILE%\QOR Files\Download" becomes "%QORFILES%\Download", and the folder
            // itself becomes "%QORFILES%".
            std::string const moved = "%QORFILES%" + path.substr(base.size());
            LOGIT("old_Upgrade5xxProgramsettingsPaths %s -> %s\n", path.c_str(), moved.c_str());
            OPTSBASE::CopyText(p.field, p.size, moved.c_str());
        }
    }
}

int old_UpgradeRegistryV5ToV6()
{
    // The call always returns 0.
    return 0;
}

#undef OPTS_BLOCK
