/*
 * Keeps a session's two byte maps and moves them to and from translation files. Load resolves a
 * name against the folder that the host supplies, reads the file, and passes its text to ReadText,
 * which resets both maps and applies each "x|Old|New" line. WriteText does the reverse, listing
 * only the entries that differ from identity, and Save writes that text out. Load and Save record
 * the path only on success, and a later Save without a name reuses it. Translate asks the host
 * through Active on every call, so a change to the profile or the emulation takes effect at once.
 */
#include "program/screen/translate.h"

#include "program/screen/mapfiles.h"
#include "platform/services/fileio.h"

#include "velmot/core/logit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char const* const TRANSLATE::DEFAULTFILE = "Standard.qtr";

namespace {

// WriteText fills this with a version and an empty suffix. ReadText skips the first line, so the
// header is never checked.
constexpr char kTranslateHeader[] = "QOR%s%s // TRANSLATE\n";
constexpr char kTranslateComments[] = "// CHARACTER TRANSLATION TABLE (CHANGED ENTRIES ONLY)\n"
                             "// format: x|Old|New \n"
                             "//         x= I (inward) or O (outward), Old/New in hex\n";

} // namespace

// Valid is set only once the maps hold identity. Active stays false while Valid is 0.
TRANSLATE::TRANSLATE(TRANSLATEHOST& host) : Host(host)
{
    Reset();
    Valid = 1;
}

TRANSLATE::~TRANSLATE() = default;

void TRANSLATE::Reset()
{
    for (int b = 0; b < 256; ++b)
        Inward[b] = Outward[b] = static_cast<uint8_t>(b);
}

bool TRANSLATE::Active()
{
    return Valid && Host.DoTrans() && !Host.EmulationFlag(EMUFLAG_NOTRANSLATION);
}

// The range check comes before the lookup, so a value outside 0-255 passes through and is never
// used as an index. Example: with inward 41→61 set, Translate('i', 0x41) gives 0x61. An unknown
// direction gives -1 only while active; when inactive the byte comes back unchanged.
int TRANSLATE::Translate(char direction, int byte)
{
    if (!Active() || byte < 0 || byte > 255)
        return byte;
    switch (direction) {
    case 'I':
    case 'i':
        return Inward[byte];
    case 'O':
    case 'o':
        return Outward[byte];
    default:
        return -1;
    }
}

// An empty folder setting falls back to the options folder. FILENAME then resolves the folder
// against the work folder.
FILENAME TRANSLATE::GetTranslationTablesFolder()
{
    std::string folder = Host.TranslationFolderSetting();
    if (folder.empty())
        folder = Host.OptionsFolder();
    std::string const work = Host.WorkFolder();
    return FILENAME(work.c_str(), folder.c_str());
}

void TRANSLATE::SetFileName(char const* path)
{
    File = path ? path : "";
}

// Only the default file missing with ENOENT resets the maps without a report. Any other failure
// sets errno from the read error, reports it through the host, and leaves both the maps and the
// file name unchanged.
void TRANSLATE::Load(char const* name)
{
    if (!name || !*name)
        name = DEFAULTFILE;
    FILENAME const path(GetTranslationTablesFolder().Buf(), name);
    LOGIT("TRANSLATE::Load %s\n", path.Buf());
    std::string text;
    int error = 0;
    if (!mapfiles::ReadFile(path.Buf(), &text, &error)) {
        if (strcmp(name, DEFAULTFILE) == 0 && error == ENOENT) {
            LOGIT("TRANSLATE::Load no %s: no translation\n", DEFAULTFILE);
            Reset();
            return;
        }
        LOGIT("TRANSLATE::Load cannot read %s: %s\n", path.Buf(), plat::fileio::ErrorText(error).c_str());
        errno = error;
        Host.FileError(path.Buf());
        return;
    }
    // ReadText's count of applied entries is not used here. The path is recorded after the maps
    // are replaced.
    ReadText(text.data(), text.size());
    SetFileName(path.Buf());
}

// Resets first, so a file lists only changes; an absent entry stays identity and a later duplicate
// line wins. Example: "I|41|61" sets Inward[0x41] to 0x61. Returns 0 for empty text.
int TRANSLATE::ReadText(char const* data, size_t size)
{
    Reset();
    mapfiles::LINES lines(data, size);
    std::string_view line;
    if (!lines.Next(&line))
        return 0; // the header says nothing the reader needs
    int applied = 0;
    while (lines.Next(&line)) {
        if (line.substr(0, 2) == "//")
            continue;
        mapfiles::CURSOR c{line};
        char direction = 0;
        uint32_t from = 0, to = 0;
        // Two hex digits keep from and to at 0xFF or below, within the maps. Only upper-case 'I'
        // and 'O' are accepted.
        if (!c.Any(&direction) || !c.Take('|') || !c.Hex(2, &from) || !c.Take('|') || !c.Hex(2, &to) ||
            (direction != 'I' && direction != 'O')) {
            LOGIT("TRANSLATE::ReadText line %d skipped: not \"I|xx|yy\" or \"O|xx|yy\"\n", lines.Number());
            continue;
        }
        (direction == 'I' ? Inward : Outward)[from] = static_cast<uint8_t>(to);
        ++applied;
    }
    return applied;
}

// Identity entries are left out, so ReadText on this output rebuilds the same maps. Inward lines
// come first, then outward lines, each group in byte order.
std::string TRANSLATE::WriteText() const
{
    std::string out;
    char line[64];
    snprintf(line, sizeof line, kTranslateHeader, "6.44", "");
    out += line;
    out += kTranslateComments;
    for (char direction : {'I', 'O'}) {
        uint8_t const* map = direction == 'I' ? Inward : Outward;
        for (int b = 0; b < 256; ++b) {
            if (map[b] == b)
                continue;
            snprintf(line, sizeof line, "%c|%02X|%02X\n", direction, b, map[b]);
            out += line;
        }
    }
    return out;
}

// A given name is resolved against the folder. With no name, the recorded path is used as it
// stands, or else the default file in the folder. errno is captured before logging and restored
// for FileError. The path is recorded only after a successful write.
void TRANSLATE::Save(char const* name)
{
    std::string path;
    if (name && *name)
        path = FILENAME(GetTranslationTablesFolder().Buf(), name).Buf();
    else if (!File.empty())
        path = File;
    else
        path = FILENAME(GetTranslationTablesFolder().Buf(), DEFAULTFILE).Buf();
    LOGIT("TRANSLATE::Save %s\n", path.c_str());
    if (!mapfiles::WriteFile(path.c_str(), WriteText())) {
        int const error = errno;
        LOGIT("TRANSLATE::Save cannot write %s: %s\n", path.c_str(), strerror(error));
        errno = error;
        Host.FileError(path.c_str());
        return;
    }
    SetFileName(path.c_str());
}
