// SESSIONPROFILE: defaults, loading with the upgrade of old releases,
// saving, and the packing of the text-pair tables.
#include "program/settings/sessionprofile.h"

#include "velmot/core/workdir.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

// Passed as the resource context when Load and Save fetch their file-picker prompts.
void* const kProfileStrings = const_cast<char*>("Settings");



// memcmp over the first four characters of the version, zero-padded.
int CompareVersion4(std::string const& version, char const* other)
{
    char padded[5] = {};
    memcpy(padded, version.c_str(), std::min<size_t>(4, version.size()));
    return memcmp(padded, other, 4);
}

} // namespace

// opts only keeps the address of data here; the block is cleared and filled with defaults in the
// body before anything reads it.
SESSIONPROFILE::SESSIONPROFILE(SESSIONPROFILEHOST& owner) : session(owner), opts(&data, Optlist, -1), loadEvent(0)
{
    LOGIT("SESSIONPROFILE::SESSIONPROFILE\n");
    memset(&data, 0, sizeof data);
    Init(&data);
}

SESSIONPROFILE::~SESSIONPROFILE()
{
    LOGIT("SESSIONPROFILE::~SESSIONPROFILE\n");
}

void SESSIONPROFILE::Init(SESSIONPROFILEDATA* block)
{
    // Every field not set below stays zero.
    memset(block, 0, sizeof *block);
    OPTSBASE::CopyText(block->Header, sizeof block->Header, "QOR 6.44");
    block->BlockSize = sizeof *block;
    block->ActiveDevice = 11;
    OPTSBASE::CopyText(block->DeviceOpts[1], sizeof block->DeviceOpts[1], "[1]:38400-8N1|9|250");
    OPTSBASE::CopyText(block->TimeoutString, sizeof block->TimeoutString, "^@");
    block->Beep = 1;
    block->DoTrans = 1;
    block->CursorBlink = 1;
    OPTSBASE::CopyText(block->EnqString, sizeof block->EnqString, "QOR^9");
    OPTSBASE::CopyText(block->CaptDefaultName, sizeof block->CaptDefaultName, "QOR^3^2_^+^8.LOG");
    block->CaptHeading = 1;
    block->CaptAppend = 1;
    block->ActiveTransfer = 2;
    block->StartTap = 1;
    block->GuessUploadName = 1;
    block->ZAutoDownload = 1;
    OPTSBASE::CopyText(block->TransAltDir, sizeof block->TransAltDir, "QW?|MO?|TU?|WE?|TH?|FR?|SA?|SU?");
    OPTSBASE::CopyText(block->TransAutoRemove, sizeof block->TransAutoRemove, "TMP");
    block->AsciiCRLF = 2;
    block->AsciiDelay2 = 50;
    block->ActiveEmulation = 3;
    block->VTStripSeq = 1;
    // Slot 0 of the user bar holds the exit button that IsExitButton recognises, written with the
    // same widths, 32 and 196, that it compares.
    OPTSBASE::CopyWide(block->UserDesc[0], 32, kExitLabel);
    OPTSBASE::CopyWide(block->UserValue[0], 196, kExitCommand);
    block->ShowScrollbar = 1;
    block->ShowToolbar = 1;
    block->ShowStatusline = 1;
    block->ShowUserbar = 1;
    block->ShowMenu = 1;
    block->ShowTraffic = 1;
    block->ColorBack = 15;
    block->ColorFore = 16;
    block->ColorMark = 20;
    block->WinWidth = 80;
    block->WinHeight = 24;
    SettingsDefaultFont(block->WinFont, 64, 80, 14);
    block->Dynamic = 2;
    block->JumpScroll = 2;
    block->CodePage = 1252;
}

bool SESSIONPROFILE::IsExitButton(SESSIONPROFILEDATA const& block, int slot)
{
    // Slots outside 0 to 49 are never the exit button.
    if (slot < 0 || slot >= 50)
        return false;
    // The fields may lack their terminator: compared within their size.
    return wcsncmp(block.UserDesc[slot], kExitLabel, 32) == 0 && wcsncmp(block.UserValue[slot], kExitCommand, 196) == 0;
}

void SESSIONPROFILE::InitAtCommands(ATCOMMANDDATA* block)
{
    // Fields not set below stay zero, so ModemInitCD is zero either way.
    memset(block, 0, sizeof *block);
    block->ModemLoadInit = 1;
    block->ModemInitCD = 0;
    block->ModemDtrHangup = 1;
    OPTSBASE::CopyText(block->MdmIni, sizeof block->MdmIni, "AT&F^M");
    OPTSBASE::CopyText(block->MdmDial[0], sizeof block->MdmDial[0], "ATDT ^#^M");
    OPTSBASE::CopyText(block->MdmDial[1], sizeof block->MdmDial[1], "ATDT ^#^M");
    // Dials 2 and 3 put a reset command before the stored dial 0 text, so MdmDial[2] becomes
    // "ATZ0^M~~~~ATDT ^#^M".
    std::string dial = block->MdmDial[0];
    OPTSBASE::CopyText(block->MdmDial[2], sizeof block->MdmDial[2], ("ATZ0^M~~~~" + dial).c_str());
    OPTSBASE::CopyText(block->MdmDial[3], sizeof block->MdmDial[3], ("ATZ1^M~~~~" + dial).c_str());
    OPTSBASE::CopyText(block->MdmHangup, sizeof block->MdmHangup, "+++~~~~ATH^M");
    OPTSBASE::CopyText(block->MdmAnswerOn, sizeof block->MdmAnswerOn, "ATS0=1^M");
    OPTSBASE::CopyText(block->MdmAnswerOff, sizeof block->MdmAnswerOff, "ATS0=0^M");
    OPTSBASE::CopyText(block->MdmDtrOn, sizeof block->MdmDtrOn, "+++~~~~AT&D2^M~~ATO^M~~^H^H^H");
    OPTSBASE::CopyText(block->MdmDtrOff, sizeof block->MdmDtrOff, "+++~~~~AT&D0^M~~ATO^M~~^H^H^H");
}

FILENAME SESSIONPROFILE::GetCurrentFilename()
{
    return FILENAME(WORKDIR::GetCurrent().Buf(), session.OptsPath().Buf(), currentFilename.Buf());
}

FILENAME SESSIONPROFILE::FullName(char const* name)
{
    // A null name is joined as an empty name.
    return FILENAME(WORKDIR::GetCurrent().Buf(), session.OptsPath().Buf(), name ? name : "");
}

void SESSIONPROFILE::SetDefaultFilename(char const* name)
{
    currentFilename = FILENAME(name ? name : "");
}

// ---------------------------------------------------------------------------
// Loading

int SESSIONPROFILE::Load(char const* name)
{
    LOGIT("SESSIONPROFILE::Load %s\n", name ? name : "<ask>");
    STRING opts_path = session.OptsPath();
    STRING asked;
    // With no name the user picks a file in the profile folder; an empty answer returns 0 and
    // leaves the block and the current name untouched.
    if (!name) {
        FILENAME folder(WORKDIR::GetCurrent().Buf(), opts_path.Buf());
        asked = session.AskFilename(OSYS::GetStringFromResource("IDS_SELECTOPTSLOAD", kProfileStrings).Buf(), folder.Buf());
        if (asked.IsEmpty())
            return 0;
        name = asked.Buf();
    }
    if (!*name)
        return 0;

    FILENAME full = FullName(name);
    int error = 0;
    FILE* f = OPTSBASE::OpenFile(full.Buf(), &error);
    // On a failed open errno carries the open error for the caller, and the block is unchanged.
    if (!f) {
        LOGIT("SESSIONPROFILE::Load cannot open %s: %s\n", full.Buf(), OSYS::GetLastErrorString(error).Buf());
        errno = error;
        return 0;
    }
    std::string first;
    OPTSBASE::ReadLine(f, first);
    if (first.size() > 255)
        first.resize(255);
    std::string version;
    bool accepted = false;
    // Two header forms pass: "QOR " plus a version above "3.00", or "QOR" plus a version of at
    // least "6.21". "QOR 6.44" yields "6.44"; "QOR6.50" fails the first test and yields "6.50".
    // "QOR 2.00" fails both, since " 2.0" sorts below "6.21".
    if (first.compare(0, 4, "QOR ") == 0 && CompareVersion4(first.substr(4), "3.00") > 0) {
        version = first.substr(4);
        accepted = true;
    } else if (first.compare(0, 3, "QOR") == 0 && CompareVersion4(first.substr(3), "6.21") >= 0) {
        version = first.substr(3);
        accepted = true;
    }

    int result = 0;
    if (!accepted) {
        // Not a profile: the block and the name stay, so that a later save
        // cannot write over a file of another kind.
        LOGIT("SESSIONPROFILE::Load rejects %s (first line %s)\n", full.Buf(), first.c_str());
        fclose(f);
    } else {
        // Files from "6.00" up to, but not including, the current version are first copied beside
        // the original, for example "x.qor.v6.21.bak".
        if (!version.empty() && strcmp(version.c_str(), "6.00") >= 0 && strcmp(version.c_str(), SESSIONPROFILE_VERSION) < 0) {
            STRING backup;
            backup.Format("%s.v%s.bak", full.Buf(), version.c_str());
            full.CopyTo(backup.Buf(), false);
        }
        // Entries are read into a defaulted scratch block, so keys missing from the file keep
        // their defaults and the live block changes only once the whole file has been read.
        auto scratch = std::make_unique<SESSIONPROFILEDATA>();
        Init(scratch.get());
        OPTSBASE reader(scratch.get(), Optlist, -1);
        reader.SetDataVersion(version.c_str());
        reader.LoadEntries(f, 1);
        reader.ClampReadValues();
        data = *scratch;
        fclose(f);
        currentFilename = full;
        session.UpdateWindowTitle();
        // lastVersion must be set before Upgrade, which reads it.
        lastVersion = version.c_str();
        Upgrade(full.Buf());
        result = 1;
    }

    // These corrections also run when the file was rejected, on the block that stayed in place:
    // code pages 1004 and 850 map to 1252, and 1280 maps to 1253.
    if (data.CodePage == 1004 || data.CodePage == 850)
        data.CodePage = 1252;
    else if (data.CodePage == 1280)
        data.CodePage = 1253;
    // The session's layers index their option tables with these ids.
    if (data.ActiveDevice < 0 || data.ActiveDevice >= static_cast<int>(ARRAYMAX(data.DeviceOpts)))
        data.ActiveDevice = 11;
    if (data.ActiveEmulation < 0 || data.ActiveEmulation >= static_cast<int>(ARRAYMAX(data.EmulationOpts)))
        data.ActiveEmulation = 3;
    if (data.ActiveTransfer < 0 || data.ActiveTransfer >= static_cast<int>(ARRAYMAX(data.TransferOpts)))
        data.ActiveTransfer = 2;
    // Removes the gaps that empty keys leave in both pair tables.
    PackPairs(32, data.AutoMacShort, data.AutoMacLong);
    PackPairs(32, data.AutoReplyIn, data.AutoReplyOut);
    int cols;
    int rows;
    // Only when Dynamic is 2 and the session reports a screen size does that size replace the
    // stored one.
    if (data.Dynamic == 2 && session.GetScreenSize(&cols, &rows)) {
        data.WinWidth = cols;
        data.WinHeight = rows;
    }
    LOGIT("SESSIONPROFILE::Load done, rc= %d\n", result);
    return result;
}

void SESSIONPROFILE::Upgrade(char const* path)
{
    std::string v = lastVersion.Buf();
    // Profiles up to "3.11" get the scrollbar turned on; anything newer than "4.95" stops here,
    // and only older ones go on.
    if (CompareVersion4(v, "3.11") <= 0)
        data.ShowScrollbar = 1;
    if (CompareVersion4(v, "4.95") > 0)
        return;
    LOGIT("SESSIONPROFILE::Upgrade %s from %s\n", path, v.c_str());
    if (!data.EnqString[0])
        OPTSBASE::CopyText(data.EnqString, sizeof data.EnqString, "QOR^9");

    // Old profiles carry the AT commands themselves.
    ATCOMMANDDATA at;
    InitAtCommands(&at);
    OPTSBASE reader(&at, AtCmdOptlist, -1);
    // The AT commands are read from the same profile file into a defaulted AT block; a nonzero
    // result ends the upgrade.
    if (reader.LoadFile(path, 0) != 0)
        return;
    std::string name = path;
    // A ".qor" suffix, in any case, is replaced and any other name is extended: "a.qor" gives
    // "a.qat", "a.txt" gives "a.txt.qat".
    if (name.size() >= 4 && stricmp(name.c_str() + name.size() - 4, ".qor") == 0)
        name.resize(name.size() - 4);
    name += ".qat";
    FILENAME qat(name.c_str());
    // An existing AT file is kept as it is; the second check ends the upgrade when the save did
    // not create one.
    if (!qat.Exists())
        reader.SaveFile(qat.Buf(), "QOR 6.44 AT COMMAND PROFILE");
    if (!qat.Exists())
        return;

    char* device = data.DeviceOpts[1];
    // Only a device 1 text that starts with "[1]" and has no '<' yet gets the reference, so it is
    // never appended twice.
    if (strncmp(device, "[1]", 3) != 0 || strchr(device, '<'))
        return;
    FILENAME base(WORKDIR::GetCurrent().Buf(), session.OptsPath().Buf());
    // Appends the AT file relative to the profile folder, for example
    // "[1]:38400-8N1|9|250<a.qat>".
    std::string extended = std::string(device) + "<" + qat.RelPath(base.Buf()).Buf() + ">";
    if (extended.size() >= sizeof data.DeviceOpts[1]) {
        // A cut reference would name another file and lose the device's
        // own options; the device keeps its settings without it.
        LOGIT("SESSIONPROFILE::Upgrade no room for the AT-command reference in %s\n", device);
        return;
    }
    OPTSBASE::CopyText(device, sizeof data.DeviceOpts[1], extended.c_str());
}

// ---------------------------------------------------------------------------
// Saving

int SESSIONPROFILE::Save(char const* name, STRING* result)
{
    LOGIT("SESSIONPROFILE::Save %s\n", name ? name : "<ask>");
    // Cleared first, so result is empty on every return but success.
    if (result)
        *result = "";
    STRING opts_path = session.OptsPath();
    STRING asked;
    if (!name) {
        asked = session.AskSaveAsFilename(OSYS::GetStringFromResource("IDS_SELECTOPTSSAVE", kProfileStrings).Buf(),
                                          currentFilename.Buf());
        // A cancelled picker returns -1, which is distinct from the 0 of a failed or empty save.
        if (asked.IsEmpty())
            return -1;
        name = asked.Buf();
    } else if (*name && currentFilename.IsEmpty()) {
        currentFilename = FILENAME(WORKDIR::GetCurrent().Buf(), opts_path.Buf(), name);
    }
    if (!*name)
        return 0;

    FILENAME full(WORKDIR::GetCurrent().Buf(), opts_path.Buf(), name);
    STRING header;
    header.Format("QOR%s\n", SESSIONPROFILE_VERSION);
    // A nonzero result from SaveFile is a failure, and the current name and title keep their
    // previous state.
    if (opts.SaveFile(full.Buf(), header.Buf()) != 0) {
        LOGIT("SESSIONPROFILE::Save failed for %s\n", full.Buf());
        return 0;
    }
    currentFilename = full;
    session.UpdateWindowTitle();
    if (result)
        *result = STRING(name, 1252);
    return 1;
}

// Passes repeat until none moves a pair, and each move shifts a non-empty pair into the empty slot
// just before it, keeping the order. A key counts as empty by its first character alone, and the
// value of an empty slot is overwritten. For example, keys "", "", a, "", b become "", a, "", b,
// "" after the first pass and a, b, "", "", "" after the second.
void SESSIONPROFILE::PackPairs(int count, wchar_t (*keys)[32], wchar_t (*values)[196])
{
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = 0; i + 1 < count; ++i) {
            if (keys[i][0] == 0 && keys[i + 1][0] != 0) {
                memcpy(keys[i], keys[i + 1], sizeof keys[i]);
                memcpy(values[i], values[i + 1], sizeof values[i]);
                wmemset(keys[i + 1], 0, 32);
                wmemset(values[i + 1], 0, 196);
                moved = true;
            }
        }
    }
}
