// The plug-in host: module table, dictionary, loading and the parameter
// strings of the current plug-in object.
#include "program/session/subsys.h"

#include "program/session/qorpublic.h"
#include "program/session/sessionlink.h"
#include "program/settings/optsbase.h"

#include "velmot/core/dllinterface.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/registry.h"
#include "platform/services/bundle.h"
#include "platform/services/folders.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

// Indexed by SubsysType, which the constructor clamps to 0..2. Each row gives the version passed
// to Intro, the upper-case name used in the registry value name and in log lines, the lower-case
// prefix for fallback entry points, and the type's idmax.
SUBSYS::TYPE const SUBSYS::SubsysTypes[3] = {
    {0, SS_INTERFACEVERSION, "DEV", "dev", SS_MAXDEVICE},
    {1, SS_INTERFACEVERSION, "EMU", "emu", SS_MAXEMULATION},
    {2, SS_INTERFACEVERSION, "XFR", "xfr", SS_MAXTRANSFER},
};

// Ids a type can hold parameter options for. Both the loaders and BuildDictionary accept ids below
// the smaller of this count and the type's idmax. FillQorPublic asserts against it.
int const SUBSYS::ParmCount[3] = {24, 32, 24};

// Rows are type, first id, last id (inclusive), module file and group, ended by the row of type -1
// that every loop stops on. A file may appear in several rows, such as the three type-1 ranges of
// one file; ModuleFiles drops the repeats. Lookups take the first row that matches. For example,
// type 1 id 14 falls in the row 13 to 15. IsFiltered reads the group.
SUBSYS::LOOKUP const SUBSYS::Lookup[] = {
    {0, 1, 1, "halbrin.dll", 11},
    {0, 2, 2, "quimrel.dll", 11},
    {0, 3, 3, "sarvoth.dll", 10},
    {0, 4, 5, "tennick.dll", 12},
    {0, 6, 6, "quimrel2.dll", 11},
    {0, 7, 7, "umbrel.dll", 11},
    {0, 8, 8, "vostrin.dll", 12},
    {0, 9, 9, "welkam.dll", 10},
    {0, 10, 10, "sarvoth.dll", 10},
    {0, 11, 11, "tennick.dll", 10},
    {0, 12, 12, "halbrin.dll", 11},
    {1, 0, 0, "yelbrin.dll", 20},
    {1, 1, 1, "pindrel.dll", 20},
    {1, 2, 5, "corvane.dll", 20},
    {1, 6, 6, "pindrel.dll", 20},
    {1, 8, 8, "pindrel.dll", 20},
    {1, 9, 10, "dulmere.dll", 22},
    {1, 11, 11, "farrond.dll", 21},
    {1, 12, 12, "gilvane.dll", 22},
    {1, 13, 15, "corvane.dll", 20},
    {1, 17, 17, "peltra.dll", 21},
    {1, 18, 19, "corvane.dll", 20},
    {2, 0, 2, "hestrel.dll", 0},
    {2, 3, 3, "sorbel.dll", 0},
    {2, 4, 4, "jorvane.dll", 0},
    {2, 5, 5, "dorvix.dll", 0},
    {2, 6, 6, "kalment.dll", 0},
    {-1, 0, 0, nullptr, 0},
};

namespace {

// Stored in the dictionary under "_Version". A stored dictionary carrying any other value is
// discarded by the constructor and rebuilt.
char const kVersion[] = "6.44";

// The module name of a file: the name before the first ".", upper-cased.
std::string ModuleName(char const* file)
{
    // A null file gives an empty name. The path is cut at the last "/" or "\", so
    // "dir/Quimrel2.dll" becomes "QUIMREL2", the prefix of its entry points such as
    // "QUIMREL2_Intro".
    std::string name = file ? file : "";
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    strupr(name.data());
    return name;
}

// Bundles load only from the program's own plug-in folder, named by an
// absolute path; a folder that would be found relative to the current one
// is refused.
bool PlugInFolderAbsolute()
{
    // An empty folder name also counts as not absolute.
    std::string folder = plat::PlugInsFolder();
    return !folder.empty() && folder[0] == '/';
}

// Whether the plug-in folder holds the bundle of a module file (the name is
// matched without regard to case, as the loader does).
bool BundlePresent(char const* file)
{
    // The module file is first mapped to its bundle file name. If the folder cannot be opened, the
    // bundle counts as absent.
    std::string want = plat::BundleFileName(file);
    DIR* dir = opendir(plat::PlugInsFolder().c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (stricmp(e->d_name, want.c_str()) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The distinct module files of a type, in table order.
std::vector<char const*> ModuleFiles(int type)
{
    std::vector<char const*> files;
    // Repeats are found by a case-insensitive compare against the files kept so far, and only the
    // first occurrence of each is kept.
    for (SUBSYS::LOOKUP const* row = SUBSYS::Lookup; row->type != -1; ++row) {
        if (row->type != type)
            continue;
        bool seen = false;
        for (char const* f : files)
            seen = seen || stricmp(f, row->file) == 0;
        if (!seen)
            files.push_back(row->file);
    }
    return files;
}

// "[%d]" at the start of a parameter string ("]" as the third or fourth
// character): its id, else -1.
int TagId(char const* parm)
{
    if (!parm || parm[0] != '[')
        return -1;
    // Only one or two characters may sit between the brackets. "[7]abc" gives 7 and "[12]x" gives
    // 12, but "[123]x" fails here. "[a]" passes this check and then fails in sscanf.
    if (parm[1] == '\0' || (parm[2] != ']' && (parm[2] == '\0' || parm[3] != ']')))
        return -1;
    int id = -1;
    if (sscanf(parm, "[%d]", &id) != 1)
        return -1;
    return id;
}

// Copies at most size-1 characters and always terminates. A null source gives an empty string, and
// a null or empty destination is left alone.
void CopyCut(char* dst, int size, char const* src)
{
    if (!dst || size < 1)
        return;
    snprintf(dst, static_cast<size_t>(size), "%s", src ? src : "");
}

// A plug-in writes answers into buffers whose size it is not always told:
// it gets a roomy zeroed scratch block, and the caller takes at most what
// fits from it.
constexpr int kScratch = 8192;

// What an Intro entry point answered, checked.
struct INTROANSWER {
    // A fixed-size copy of the checked names and ids, so nothing refers back to the plug-in's
    // buffers after CallIntro returns.
    int count = 0;
    char names[SUBSYS::MAXRECORDS][SS_NAMESIZE] = {};
    int ids[SUBSYS::MAXRECORDS] = {};
};

// The name buffer is followed by 4096 guard bytes of kGuardByte. The id array has 64 usable slots
// followed by 1024 guard slots of kIdGuardValue. Slots the plug-in leaves untouched still hold
// kIdUnset.
constexpr int kNameGuard = 4096;
constexpr int kIdCapacity = 64;
constexpr int kIdGuard = 1024;
constexpr unsigned char kGuardByte = 0xA5;
constexpr int kIdUnset = INT_MIN;
constexpr int kIdGuardValue = 0x5A5A5A5A;

// What pinned records leave behind stays reachable for the rest of the
// process (a thread may still run in it); nothing here is ever freed.
void KeepForever(void* p)
{
    // The vector and mutex are function-local statics, created once on first use. The vector is
    // allocated on the heap and never destroyed, so what it holds stays reachable after static
    // destruction too.
    static std::vector<void*>* kept = new std::vector<void*>;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (p)
        kept->push_back(p);
}

} // namespace

SUBSYS::SUBSYS(SESSIONLINK& session, int type) : Session(&session), SubsysType(type)
{
    LOGIT("SUBSYS::SUBSYS\n");
    // An out-of-range type is reported and then replaced by 0, so pType always points into
    // SubsysTypes.
    if (type < 0 || type > 2) {
        AssertMsg(0, "type>=0 && type<=2", __FILE__, __LINE__);
        SubsysType = 0;
    }
    pType = &SubsysTypes[SubsysType];
    // For example, type 1 reads and writes the value "Dictionary.EMU".
    ValueName.Format("%s.%s", "Dictionary", pType->upper);

    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", RegistryKey().Buf(), REGISTRY::READWRITE);
    STRING value;
    if (reg.Read(ValueName.Buf(), &value) && value.NotEmpty()) {
        // The stored text has "|" in place of each newline, as SaveDictionary writes it, so it is
        // turned back before parsing.
        value.Replace("|", "\n");
        HASH stored(value);
        int v = stored.KeyIndex("_Version");
        if (v != -1 && stricmp(stored.Values[v]->Buf(), kVersion) == 0)
            Dictionary = stored;
    }
    // A missing, empty or wrongly versioned stored dictionary leaves Dictionary without
    // "_Version". It is then rebuilt by calling Intro in every present bundle. SaveDictionary
    // stamps "_Version", so a later construction reads the saved text back instead.
    if (!Dictionary.CheckKey("_Version")) {
        BuildDictionary();
        SaveDictionary();
    }
    // The AT-command option set the modem device (id 1) gets in its
    // QORPUBLIC: empty, the device binds it to its own block and file.
    AtCmdOpts = new OPTSBASE(nullptr, nullptr, 0);
    LOGIT("SUBSYS::SUBSYS done\n");
}

SUBSYS::~SUBSYS()
{
    LOGIT("SUBSYS::~SUBSYS\n");
    // Cleanup must run first: it sets AtCmdOptsPinned when a pinned record still holds this option
    // set.
    Cleanup();
    // A device kept for a thread that cannot be stopped may still use it.
    if (AtCmdOptsPinned)
        KeepForever(AtCmdOpts);
    else
        delete AtCmdOpts;
    AtCmdOpts = nullptr;
    // Saving after Cleanup also keeps the names that LoadModule added to the dictionary during the
    // session.
    SaveDictionary();
    LOGIT("SUBSYS::~SUBSYS done\n");
}

STRING SUBSYS::RegistryKey() const
{
    STRING key = Link().AppRegKey();
    key.Append("\\Subsystems");
    return key;
}

// The text is stored under FaultLock so that LastFault, possibly on another thread, reads a whole
// string. Each call replaces the previous fault.
void SUBSYS::Fault(char const* format, ...)
{
    STRING text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    {
        FaultLock.Obtain();
        FaultText = text;
        FaultLock.Release();
    }
    LOGIT("SUBSYS %s: plug-in refused: %s\n", pType->upper, text.Buf());
    // Logged, never asked: the fault is the plug-in's, not the user's.
    AssertMsg(0, "plug-in answer", __FILE__, __LINE__, text.Buf(), true);
}

STRING SUBSYS::LastFault() const
{
    FaultLock.Obtain();
    STRING text = FaultText;
    FaultLock.Release();
    return text;
}

int SUBSYS::RecordCount()
{
    MUTEXLOCK lock(Lock);
    return Count;
}

// Entry points are looked up as "<name>_Intro" and "<name>_Initialize". Only when both are missing
// does the lookup retry with the type's lower-case prefix. For example, "pindrel.dll" of type 1
// tries "PINDREL_Intro" and then "emu_Intro". A null intro or init pointer means that entry point
// is not wanted. A wanted one that is missing is written as null, reported through Fault, and
// gives false.
bool SUBSYS::GetDllFunctions(DLLINTERFACE& dll, char const* name, SUBSYSINTRO* intro, SUBSYSINITIALIZE* init)
{
    char fintro[96], finit[96];
    snprintf(fintro, sizeof fintro, "%s_Intro", name);
    snprintf(finit, sizeof finit, "%s_Initialize", name);
    void* pintro = dll.GetFunction(fintro);
    void* pinit = dll.GetFunction(finit);
    if (!pintro && !pinit) {
        snprintf(fintro, sizeof fintro, "%s_Intro", pType->lower);
        snprintf(finit, sizeof finit, "%s_Initialize", pType->lower);
        pintro = dll.GetFunction(fintro);
        pinit = dll.GetFunction(finit);
    }
    if (intro) {
        *intro = reinterpret_cast<SUBSYSINTRO>(pintro);
        if (!pintro) {
            Fault("%s has no entry point %s", dll.ModuleName(), fintro);
            return false;
        }
    }
    if (init) {
        *init = reinterpret_cast<SUBSYSINITIALIZE>(pinit);
        if (!pinit) {
            Fault("%s has no entry point %s", dll.ModuleName(), finit);
            return false;
        }
    }
    return true;
}

namespace {

// Calls Intro with a guarded name buffer and id array and checks its answer.
// Returns 1 with at least one sub-module in *out, 0 when the bundle gave no
// id, -1 (with *why) when the answer cannot be trusted.
int CallIntro(SUBSYSINTRO intro, int version, int idmax, STRING* why, INTROANSWER* out)
{
    // Only the first SS_INTRONAMESIZE bytes are zeroed for the plug-in; the rest are guard bytes
    // checked after the call.
    std::vector<char> names(SS_INTRONAMESIZE + kNameGuard, static_cast<char>(kGuardByte));
    std::fill(names.begin(), names.begin() + SS_INTRONAMESIZE, '\0');
    std::vector<int> ids(kIdCapacity + kIdGuard, kIdGuardValue);
    // ids[0] starts as -1, so an Intro that writes no id leaves it there and the bundle counts as
    // having nothing to offer (result 0), whatever count it returns.
    ids[0] = -1;
    std::fill(ids.begin() + 1, ids.begin() + kIdCapacity, kIdUnset);

    int n = 0;
    try {
        n = intro(version, names.data(), ids.data());
    } catch (...) {
        why->Format("Intro threw an exception");
        return -1;
    }
    // Any guard byte changed means Intro wrote beyond what it was given, and none of its answer is
    // used.
    for (int i = SS_INTRONAMESIZE; i < SS_INTRONAMESIZE + kNameGuard; ++i) {
        if (static_cast<unsigned char>(names[i]) != kGuardByte) {
            why->Format("Intro wrote past the %d-byte name buffer", SS_INTRONAMESIZE);
            return -1;
        }
    }
    for (int i = kIdCapacity; i < kIdCapacity + kIdGuard; ++i) {
        if (ids[i] != kIdGuardValue) {
            why->Format("Intro wrote past the id array of %d entries", kIdCapacity);
            return -1;
        }
    }
    if (ids[0] == -1)
        return 0;
    // The count is checked only after ids[0] has been written, and must lie from 1 to MAXRECORDS.
    if (n < 1 || n > SUBSYS::MAXRECORDS) {
        why->Format("Intro gave the count %d", n);
        return -1;
    }
    // Each of the first n slots must have been written and lie in 0 to idmax-1. For example, with
    // idmax 24 the id 24 is refused.
    for (int i = 0; i < n; ++i) {
        if (ids[i] == kIdUnset) {
            why->Format("Intro gave the count %d but %d ids", n, i);
            return -1;
        }
        if (ids[i] < 0 || ids[i] >= idmax) {
            why->Format("Intro gave the id %d, outside 0 to %d", ids[i], idmax - 1);
            return -1;
        }
    }
    // The slot after the last id must be untouched or hold a -1 terminator; otherwise the plug-in
    // wrote more ids than its count.
    if (n < kIdCapacity && ids[n] != kIdUnset && ids[n] != -1) {
        why->Format("Intro gave the count %d but more ids", n);
        return -1;
    }
    // Names are packed one after another, each ending in a NUL. For "VT100\0ANSI\0" with n 2, the
    // first name has length 5 and pos becomes 6. The second has length 4 and pos becomes 11, and
    // names[11] must then be NUL.
    int pos = 0;
    for (int i = 0; i < n; ++i) {
        size_t len = strnlen(&names[pos], static_cast<size_t>(SS_INTRONAMESIZE - pos));
        // A name that runs to the end of the buffer without a terminator is refused, as is one
        // that would not fit an SS_NAMESIZE record name.
        if (pos + static_cast<int>(len) >= SS_INTRONAMESIZE) {
            why->Format("Intro gave the count %d but the names end at name %d", n, i);
            return -1;
        }
        if (len == 0) {
            why->Format("Intro gave an empty name for the id %d", ids[i]);
            return -1;
        }
        if (len >= static_cast<size_t>(SS_NAMESIZE)) {
            why->Format("Intro gave a name of %d characters", static_cast<int>(len));
            return -1;
        }
        for (size_t k = 0; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(names[pos + k]);
            // Control bytes, DEL, "|" and "=" are refused. "|" stands for a newline in the stored
            // dictionary text.
            if (c < 32 || c == 127 || c == '|' || c == '=') {
                why->Format("Intro gave a name holding the byte %d", c);
                return -1;
            }
        }
        memcpy(out->names[i], &names[pos], len);
        out->names[i][len] = '\0';
        out->ids[i] = ids[i];
        pos += static_cast<int>(len) + 1;
    }
    if (pos < SS_INTRONAMESIZE && names[pos] != '\0') {
        why->Format("Intro gave the count %d but more names", n);
        return -1;
    }
    out->count = n;
    return 1;
}

} // namespace

// The dictionary is cleared first. If the plug-in folder is not absolute, it stays empty.
void SUBSYS::BuildDictionary()
{
    LOGIT("SUBSYS::BuildDictionary %s\n", pType->upper);
    Dictionary = HASH();
    if (!PlugInFolderAbsolute()) {
        Fault("the plug-in folder %s is not an absolute path", plat::PlugInsFolder().c_str());
        return;
    }
    // Each distinct module file of this type whose bundle is present is loaded. Only its Intro is
    // looked up and called. A fault in one file is reported and the loop moves on to the next.
    int idmax = std::min(pType->idmax, ParmCount[SubsysType]);
    for (char const* file : ModuleFiles(SubsysType)) {
        if (!BundlePresent(file))
            continue;
        DLLINTERFACE dll;
        if (!dll.Load(file)) {
            Fault("%s does not load", file);
            continue;
        }
        SUBSYSINTRO intro = nullptr;
        if (!GetDllFunctions(dll, ModuleName(file).c_str(), &intro, nullptr))
            continue;
        INTROANSWER answer;
        STRING why;
        int rc = CallIntro(intro, pType->version, idmax, &why, &answer);
        if (rc < 0) {
            Fault("%s: %s", file, why.Buf());
            continue;
        }
        // A later file giving a name already present overwrites that name's id.
        for (int i = 0; i < answer.count; ++i)
            Dictionary[answer.names[i]] = STRING(answer.ids[i]);
    }
    LOGIT("SUBSYS::BuildDictionary done, %d entries\n", Dictionary.Keys.NumItems());
}

bool SUBSYS::SaveDictionary()
{
    // Stamping "_Version" here also puts it into the in-memory dictionary. The newline-to-"|" swap
    // stores the whole dictionary as a single-line value. The return value is the result of the
    // registry write.
    MUTEXLOCK lock(Lock);
    Dictionary["_Version"] = kVersion;
    STRING text = Dictionary.AsString();
    text.Replace("\n", "|");
    REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", RegistryKey().Buf(), REGISTRY::READWRITE);
    return reg.Write(ValueName.Buf(), text.Buf());
}

// The asserts use the type argument, while the AT-command block below is chosen by SubsysType.
// Each call allocates a new HOSTPUBLIC that the record owns. Cleanup deletes it, or LoadModule
// does when Initialize fails.
QORPUBLIC* SUBSYS::FillQorPublic(int type, int id)
{
    switch (type) {
    case SS_TYPE_DEVICE:
        ASSERTMSG(id < SS_MAXDEVICE, "idsub<SS_MAXDEVICE");
        ASSERTMSG(id < ParmCount[0], "DeviceOpts");
        break;
    case SS_TYPE_EMULATION:
        ASSERTMSG(id < SS_MAXEMULATION, "idsub<SS_MAXEMULATION");
        ASSERTMSG(id < ParmCount[1], "EmulationOpts");
        break;
    default:
        ASSERTMSG(id < SS_MAXTRANSFER, "idsub<SS_MAXTRANSFER");
        ASSERTMSG(id < ParmCount[2], "TransferOpts");
        break;
    }
    auto* zp = new HOSTPUBLIC(Link());
    // Only device id 1 gets the shared AtCmdOpts; every such record points at the same
    // SUBSYS-owned set.
    if (SubsysType == SS_TYPE_DEVICE && id == 1) {
        zp->AtCmdOpts = AtCmdOpts;
        zp->AtCmdOptlist = Link().AtCmdOptlist();
    }
    return zp;
}

int SUBSYS::InitModule(char const* file)
{
    // The result is LoadModule's: 0 when at least one record was added, otherwise 1.
    int const rc = LoadModule(file);
    Link().FlushRedraws();
    return rc;
}

int SUBSYS::LoadModule(char const* file)
{
    std::string name = ModuleName(file);
    LOGIT("SUBSYS::InitModule %s (%s)\n", file, name.c_str());
    if (!PlugInFolderAbsolute()) {
        Fault("the plug-in folder %s is not an absolute path", plat::PlugInsFolder().c_str());
        return 1;
    }
    auto* dll = new DLLINTERFACE();
    if (!dll->Load(file)) {
        // A bundle that is simply absent fails without a fault; only a present one that will not
        // load is reported.
        if (BundlePresent(file))
            Fault("%s does not load", file);
        delete dll;
        return 1;
    }
    SUBSYSINTRO intro = nullptr;
    SUBSYSINITIALIZE init = nullptr;
    if (!GetDllFunctions(*dll, name.c_str(), &intro, &init)) {
        delete dll;
        return 1;
    }
    INTROANSWER answer;
    STRING why;
    int idmax = std::min(pType->idmax, ParmCount[SubsysType]);
    int intro_rc = CallIntro(intro, pType->version, idmax, &why, &answer);
    // An Intro that gave no id also fails, but silently.
    if (intro_rc <= 0) {
        if (intro_rc < 0)
            Fault("%s: %s", file, why.Buf());
        delete dll;
        return 1;
    }

    // Records and the dictionary change under Lock from here on. QueryIndex takes Lock again while
    // it is already held.
    MUTEXLOCK lock(Lock);
    int rc = 1;
    bool owned = false;
    for (int i = 0; i < answer.count; ++i) {
        // Ids already loaded are skipped without a fault, which happens when one file covers
        // several Lookup ranges.
        if (QueryIndex(answer.ids[i]) != -1) {
            LOGIT("SUBSYS::InitModule %s: id %d is loaded already\n", file, answer.ids[i]);
            continue;
        }
        if (Count >= MAXRECORDS) {
            Fault("%s: no room for the id %d (%d records)", file, answer.ids[i], MAXRECORDS);
            break;
        }
        // The record is built in place at Records[Count], but Count grows only once Initialize has
        // given an object. A failed slot is cleared and not counted.
        RECORD& r = Records[Count];
        r = RECORD{};
        // sub is the record's position in this bundle's Intro answer, and it is the index handed
        // to Initialize.
        r.sub = i;
        r.id = answer.ids[i];
        r.type = SubsysType;
        CopyCut(r.path, sizeof r.path, file);
        CopyCut(r.Name, sizeof r.Name, answer.names[i]);
        r.init.Public = FillQorPublic(SubsysType, r.id);
        // Every record from this bundle shares Module. Only the first successful record gets dll,
        // so Cleanup unloads the bundle through that one record.
        r.init.Module = dll;
        // Writing the name here keeps QueryIDFromName and QueryNameFromID current even when the
        // stored dictionary lacked this entry.
        Dictionary[r.Name] = STRING(r.id);
        QORSUBSYSTEM* object = nullptr;
        try {
            object = init(r.init, i);
        } catch (...) {
            object = nullptr;
        }
        // A failed Initialize stops this bundle's remaining sub-modules, while those already added
        // stay loaded.
        if (!object) {
            Fault("%s: Initialize of %s (sub-module %d) gave no object", file, r.Name, i);
            delete r.init.Public;
            r = RECORD{};
            break;
        }
        r.object = object;
        if (!owned) {
            r.dll = dll;
            owned = true;
        }
        ++Count;
        rc = 0;
        LOGIT("SUBSYS::InitModule %s: id %d \"%s\" loaded as record %d\n", file, r.id, r.Name, Count - 1);
    }
    // No record took the bundle, for example because all its ids were loaded already, so it is
    // unloaded here.
    if (!owned) {
        // No record took the bundle: it goes again.
        dll->Unload();
        delete dll;
    }
    return rc;
}

int SUBSYS::QueryIndex(int id)
{
    MUTEXLOCK lock(Lock);
    for (int i = 0; i < Count; ++i) {
        if (Records[i].id == id && Records[i].type == SubsysType)
            return i;
    }
    return -1;
}

intptr_t SUBSYS::QuerySubsysDllHandle(void* object, signed char)
{
    MUTEXLOCK lock(Lock);
    for (int i = 0; i < Count; ++i) {
        if (object && Records[i].object == object)
            return reinterpret_cast<intptr_t>(Records[i].init.Module);
    }
    return -1;
}

int SUBSYS::LoadOnDemand(int id)
{
    // The result is 0 when the id was already loaded or loads now, and 1 when no Lookup row covers
    // it or the load fails.
    int rc = 1;
    {
        MUTEXLOCK lock(Lock);
        if (QueryIndex(id) != -1)
            return 0;
        // This checks on every call that each table row's last id lies below its type's idmax.
        for (LOOKUP const* row = Lookup; row->type != -1; ++row)
            ASSERTMSG(row->id_to < SubsysTypes[row->type].idmax, row->file);
        LOOKUP const* row = Lookup;
        while (row->type != -1 && !(row->type == SubsysType && id >= row->id && id <= row->id_to))
            ++row;
        if (row->type == -1)
            return 1;
        rc = LoadModule(row->file);
    }
    // The loading notice is painted once the module lock is free: a paint
    // takes the session table's lock, which is taken before this one.
    Link().FlushRedraws();
    return rc;
}

bool SUBSYS::CanLoad(int id)
{
    if (QueryIndex(id) != -1)
        return true;
    for (LOOKUP const* row = Lookup; row->type != -1; ++row) {
        if (row->type == SubsysType && id >= row->id && id <= row->id_to)
            return BundlePresent(row->file);
    }
    return false;
}

void SUBSYS::LoadAllOfThem(signed char quiet)
{
    // This runs once until InvalidateLoadFlags clears AllLoaded. Bundle presence is checked, and
    // the notice painted, before Lock is taken.
    if (AllLoaded)
        return;
    LOGIT("SUBSYS::LoadAllOfThem %s\n", pType->upper);
    std::vector<char const*> files;
    for (char const* file : ModuleFiles(SubsysType)) {
        if (BundlePresent(file))
            files.push_back(file);
    }
    if (!quiet) {
        Link().Notify(OSYS::GetStringFromResource("IDS_LOADING_SUBSYS").Buf(), 0);
        Link().FlushRedraws();
    }
    {
        MUTEXLOCK lock(Lock);
        for (char const* file : files) {
            bool held = false;
            // A file counts as held when any record's path equals it case-insensitively. The path
            // is stored as the file name passed to LoadModule, so table names match.
            for (int i = 0; i < Count && !held; ++i)
                held = stricmp(Records[i].path, file) == 0;
            // Files are filtered by name (id -1) and never strictly.
            if (!held && !IsFiltered(-1, file, 0))
                LoadModule(file);
        }
        // Set even when some loads failed, so failed files are not retried until
        // InvalidateLoadFlags.
        AllLoaded = true;
    }
    Link().FlushRedraws();
}

QORSUBSYSTEM* SUBSYS::FindObject(int id)
{
    int i = QueryIndex(id);
    if (i != -1 && Records[i].object)
        return Records[i].object;
    // When the id is not in the Lookup table, or its load fails, every module of the type is
    // loaded instead. The warning is shown only when OSYS::FileExists finds "subsys.cpp".
    if (LoadOnDemand(id) != 0) {
        LoadAllOfThem(0);
        if (OSYS::FileExists("subsys.cpp")) {
            STRING text;
            text.Format("QOR-Subsystem /%d-%d/ missing from LoadOnDemand-List (will have to load all subsystems)!",
                        SubsysType, id);
            Link().WarningMessage(text.Buf());
        }
    }
    MUTEXLOCK lock(Lock);
    // The index is looked up again under Lock, since loading may have added the record.
    i = QueryIndex(id);
    return i != -1 ? Records[i].object : nullptr;
}

STRING SUBSYS::QueryNameFromID(int id)
{
    // Device id 0 has no name. Other ids resolve from the dictionary even if never loaded, since
    // it lists every name Intro gave.
    if (SubsysType == SS_TYPE_DEVICE && id == 0)
        return STRING();
    MUTEXLOCK lock(Lock);
    for (int i = 0; i < Dictionary.Keys.NumItems(); ++i) {
        STRING const* key = Dictionary.Keys[i];
        if (key->Buf()[0] == '_')
            continue;
        char* end = nullptr;
        long value = strtol(Dictionary.Values[i]->Buf(), &end, 10);
        // Keys starting with "_" and values that do not parse as a number are skipped; the first
        // key whose number equals the id wins.
        if (end != Dictionary.Values[i]->Buf() && value == id)
            return *key;
    }
    return STRING("<unknown>");
}

int SUBSYS::QueryIDFromPtr(void* object)
{
    if (!object)
        return -1;
    MUTEXLOCK lock(Lock);
    for (int i = 0; i < Count; ++i) {
        if (Records[i].object == object)
            return Records[i].id;
    }
    return -1;
}

int SUBSYS::QueryIDFromName(char const* name)
{
    if (!name)
        return -1;
    // Accepted spellings are mapped to dictionary keys by a case-insensitive compare. The first
    // row only brings the case to the stored spelling.
    static char const* const aliases[][2] = {
        {"Serial/Modem", "Serial/Modem"},
        {"SSH", "Secure Shell"},
        {"IBM 3270", "TN3270"},
        {"IBM 5250", "TN5250"},
    };
    for (auto const& alias : aliases) {
        if (stricmp(name, alias[0]) == 0) {
            name = alias[1];
            break;
        }
    }
    MUTEXLOCK lock(Lock);
    int i = Dictionary.KeyIndex(name);
    // Keys starting with "_" are never names. A value that does not parse as a number gives -1.
    if (i == -1 || name[0] == '_')
        return -1;
    char* end = nullptr;
    char const* text = Dictionary.Values[i]->Buf();
    long value = strtol(text, &end, 10);
    return end != text ? static_cast<int>(value) : -1;
}

int SUBSYS::QueryIDFromCurrent()
{
    return QueryIDFromPtr(pCurrent);
}

// pCurrent is stored without Lock. QueryStatus, QueryParm and SetParm all act on it.
void SUBSYS::SetCurrent(QORSUBSYSTEM* object)
{
    pCurrent = object;
}

// preload forces an id to load before listing. max counts slots including the terminator. For
// example, max 4 gives at most 3 entries, with names[3] set to null and ids[3] set to -1.
int SUBSYS::QueryList(char** names, char* buf, int* ids, int max, int preload, int strict)
{
    if (preload != -1)
        ForceLoad(preload, SS_FORCELOAD_LOAD);
    if (max <= 0)
        return 0;
    struct ENTRY {
        std::string name;
        int id;
    };
    std::vector<ENTRY> entries;
    {
        MUTEXLOCK lock(Lock);
        // Entries are copied under Lock, so the filter below, which may call the session, runs
        // without holding it.
        for (int i = 0; i < Dictionary.Keys.NumItems(); ++i) {
            char const* key = Dictionary.Keys[i]->Buf();
            if (key[0] == '_')
                continue;
            // A value that is not a number gives the id 0.
            int id = atoi(Dictionary.Values[i]->Buf());
            entries.push_back({key, id});
        }
    }
    std::vector<ENTRY> shown;
    for (ENTRY const& e : entries) {
        if (IsFiltered(e.id, nullptr, strict))
            continue;
        if (static_cast<int>(shown.size()) >= max - 1) {
            AssertMsg(0, "n<max-1", __FILE__, __LINE__);
            break;
        }
        shown.push_back(e);
    }
    // Sorting is case-insensitive by name and happens only when names are asked for; ids alone
    // keep dictionary order.
    if (names) {
        std::stable_sort(shown.begin(), shown.end(),
                         [](ENTRY const& a, ENTRY const& b) { return stricmp(a.name.c_str(), b.name.c_str()) < 0; });
    }
    int n = static_cast<int>(shown.size());
    char* out = buf;
    for (int i = 0; i < n; ++i) {
        if (names && out) {
            // Names are packed into buf one after another, each cut to SS_NAMESIZE-1 characters,
            // and names[i] points at each.
            CopyCut(out, SS_NAMESIZE, shown[i].name.c_str());
            names[i] = out;
            out += strlen(out) + 1;
        }
        if (ids)
            ids[i] = shown[i].id;
    }
    if (names)
        names[n] = nullptr;
    if (ids)
        ids[n] = -1;
    return n;
}

char* SUBSYS::QueryStatus(char* buf)
{
    if (!buf)
        return buf;
    if (!pCurrent) {
        strcpy(buf, " ");
        return buf;
    }
    // The plug-in writes into an 8192-byte zeroed scratch block. The last byte is forced to NUL,
    // and at most 255 characters reach buf.
    std::vector<char> scratch(kScratch, '\0');
    pCurrent->QueryStatus(scratch.data());
    scratch[kScratch - 1] = '\0';
    CopyCut(buf, 256, scratch.data());
    return buf;
}

char* SUBSYS::QueryParm(char* buf, int max)
{
    if (!buf || max < 1)
        return buf;
    if (!pCurrent) {
        CopyCut(buf, max, "[0]NULL");
        return buf;
    }
    // The plug-in is told max but given max+8192 bytes. Only max-1 characters reach buf.
    std::vector<char> scratch(static_cast<size_t>(max) + kScratch, '\0');
    pCurrent->QueryParm(scratch.data(), max);
    scratch[scratch.size() - 1] = '\0';
    CopyCut(buf, max, scratch.data());
    return buf;
}

char* SUBSYS::QueryStdParm(int id, char* buf)
{
    if (!buf)
        return buf;
    // FindObject may load one module, or all of them, to answer.
    QORSUBSYSTEM* object = FindObject(id);
    if (!object) {
        // Without an object, buf holds only the bare tag, such as "[5]".
        snprintf(buf, 128, "[%d]", id);
        return buf;
    }
    std::vector<char> scratch(kScratch, '\0');
    object->QueryStdParm(scratch.data());
    scratch[kScratch - 1] = '\0';
    CopyCut(buf, 128, scratch.data());
    return buf;
}

void SUBSYS::SetParm(char const* parm)
{
    if (!pCurrent) {
        AssertMsg(0, "this->pCurrent", __FILE__, __LINE__);
        return;
    }
    if (!parm || !*parm)
        return;
    // An untagged parm gets the current id. For example, with current id 5, "abc" becomes
    // "[5]abc". A parm tagged with another id, such as "[3]abc", is replaced entirely by id 5's
    // standard parameters. A matching tag passes unchanged. Text beyond 1023 characters is cut.
    int id = QueryIDFromCurrent();
    char text[1024];
    int tag = TagId(parm);
    if (tag == -1) {
        snprintf(text, sizeof text, "[%d]%s", id, parm);
        tag = id;
    } else {
        CopyCut(text, sizeof text, parm);
    }
    if (tag != id)
        QueryStdParm(id, text);
    pCurrent->SetParm(text);
    Link().UpdateStatusbar();
}

int SUBSYS::MatchParms(int id, char* parm, int max, signed char replace, signed char negate)
{
    if (!parm || max < 1)
        return 0;
    char const* p = parm;
    if (*p == '-') {
        ++p;
        negate = 1;
    }
    int tag = TagId(p);
    // On a mismatch with replace set, parm is rewritten. The "-" prefix is kept when negating.
    // Next come id's stored session string, at most 128 characters, when id is not the current
    // object's, or else the current object's live parameters cut to the room left. For example, id
    // 4, parm "[2]x" and stored "[4]y" give "[4]y" and return 0.
    if (tag != id && replace) {
        std::string text = negate ? "-" : "";
        if (id != QueryIDFromCurrent()) {
            char const* stored = Link().ParmString(SubsysType, id);
            if (stored)
                text.append(stored, strnlen(stored, 128));
        } else {
            int room = max - static_cast<int>(text.size());
            if (room > 1) {
                std::vector<char> current(static_cast<size_t>(room), '\0');
                QueryParm(current.data(), room);
                text += current.data();
            }
        }
        // The standard parameters are used only when nothing was gathered at all.
        if (text.empty()) {
            char std[128];
            QueryStdParm(id, std);
            text = std;
        }
        CopyCut(parm, max, text.c_str());
    }
    return tag == id ? 1 : 0;
}

int SUBSYS::ForceLoad(int ids, int op)
{
    int from = ids, to = ids;
    // Values above 65535 pack a range, with the first id in the low 16 bits and the last id in the
    // high 16 bits. For example, 0x00050003 covers ids 3 to 5. Both ends must index ForceLoads.
    if (ids > 65535) {
        from = ids & 0xFFFF;
        to = (ids >> 16) & 0xFFFF;
    }
    int idsub = from, idto = to;
    if (!(idsub >= 0 && idsub < static_cast<int>(ARRAYMAX(this->ForceLoads)))) {
        AssertMsg(0, "idsub>=0 && idsub<ARRAYMAX(this->ForceLoads)", __FILE__, __LINE__);
        return 0;
    }
    if (!(idto >= 0 && idto < static_cast<int>(ARRAYMAX(this->ForceLoads)))) {
        AssertMsg(0, "idto>=0 && idto<ARRAYMAX(this->ForceLoads)", __FILE__, __LINE__);
        return 0;
    }
    switch (op) {
    case SS_FORCELOAD_ADD:
        // ADD answers 1 only when the flag was not set yet.
        if (ForceLoads[from])
            return 0;
        ForceLoads[from] = 1;
        return 1;
    case SS_FORCELOAD_QUERY:
        // QUERY answers 1 when any flag from first to last is set; a range whose last id lies
        // below its first checks nothing.
        for (int i = from; i <= to; ++i) {
            if (ForceLoads[i])
                return 1;
        }
        return 0;
    case SS_FORCELOAD_LOAD: {
        // LOAD sets and loads only the first id, answering 1 when it loads.
        ForceLoads[from] = 1;
        if (LoadOnDemand(from) == 0)
            return 1;
        if (OSYS::FileExists("subsys.cpp"))
            AssertMsg(0, "LoadOnDemand(idsub)==0", __FILE__, __LINE__);
        return 0;
    }
    default:
        return 0;
    }
}

void SUBSYS::InvalidateLoadFlags()
{
    // Loaded modules stay; only the next LoadAllOfThem runs again.
    AllLoaded = false;
}

int SUBSYS::IsFiltered(int id, char const* file, int strict)
{
    // A file is reduced to its base name plus ".dll". For example, "x/Corvane.bundle" becomes
    // "Corvane.dll", compared case-insensitively with table files. Matching by file does not check
    // the row's type.
    std::string reduced;
    if (file) {
        reduced = file;
        size_t slash = reduced.find_last_of("/\\");
        if (slash != std::string::npos)
            reduced.erase(0, slash + 1);
        size_t dot = reduced.find('.');
        if (dot != std::string::npos)
            reduced.erase(dot);
        reduced += ".dll";
    }
    LOOKUP const* found = nullptr;
    for (LOOKUP const* row = Lookup; row->type != -1 && !found; ++row) {
        if ((row->type == SubsysType && id != -1 && id >= row->id && id <= row->id_to) ||
            (file && stricmp(row->file, reduced.c_str()) == 0))
            found = row;
    }
    if (!found) {
        // Ids come from the plug-ins' own answers: no table row is their
        // fault, and the module is shown.
        LOGIT("SUBSYS::IsFiltered: no module-table row for %d %s\n", id, file ? file : "");
        return 0;
    }
    int group = found->group;
    // Only these groups can be hidden; any other group, such as 0, is always shown.
    if (group != 10 && group != 11 && group != 12 && group != 20 && group != 21 && group != 22)
        return 0;
    int setting = Link().LoadGroupSetting(group);
    // Setting 0 hides the module, and setting 2 hides it only in strict listings; other settings
    // show it.
    bool filtered = setting == 0 || (setting == 2 && strict);
    if (!filtered)
        return 0;
    // For a file, the row's whole range is queried packed as last id << 16 | first id, and a
    // single-id row queries that id alone. For example, row 13 to 15 packs to 983053, which
    // ForceLoad unpacks as 13 to 15. A force-load flag on any id of the range keeps the module
    // shown.
    int query = file && id == -1 ? ((found->id_to << 16) | found->id) : id;
    if (file && id == -1 && found->id == found->id_to)
        query = found->id;
    return ForceLoad(query, SS_FORCELOAD_QUERY) ? 0 : 1;
}

void SUBSYS::PinObject(QORSUBSYSTEM* object)
{
    // A null object pins nothing. A pinned record keeps its object, its HOSTPUBLIC and its bundle
    // for the rest of the process.
    MUTEXLOCK lock(Lock);
    for (int i = 0; i < Count; ++i) {
        if (object && Records[i].object == object)
            Records[i].pinned = true;
    }
}

void SUBSYS::Cleanup()
{
    LOGIT("SUBSYS::Cleanup %s, %d records\n", pType->upper, Count);
    MUTEXLOCK lock(Lock);
    // Every object is deleted in the first pass, before any bundle unloads in the second, so no
    // object is deleted after the bundle it came from has gone.
    std::vector<void*> pinnedModules;
    for (int i = 0; i < Count; ++i) {
        RECORD& r = Records[i];
        if (r.pinned) {
            pinnedModules.push_back(r.init.Module);
            // A pinned record whose HOSTPUBLIC holds the shared AT-command options marks them
            // pinned, so the destructor keeps them too.
            if (r.init.Public && r.init.Public->AtCmdOpts)
                AtCmdOptsPinned = true;
            KeepForever(r.object);
            KeepForever(r.init.Public);
            continue;
        }
        // pCurrent is cleared when its object is deleted, so the query and parameter calls see no
        // current object.
        if (pCurrent && pCurrent == r.object)
            pCurrent = nullptr;
        delete r.object;
        r.object = nullptr;
        delete r.init.Public;
        r.init.Public = nullptr;
    }
    for (int i = 0; i < Count; ++i) {
        RECORD& r = Records[i];
        if (!r.dll)
            continue;
        // The bundle is kept when any pinned record shares its module, even though the owning
        // record itself is not pinned.
        if (std::find(pinnedModules.begin(), pinnedModules.end(), r.init.Module) != pinnedModules.end()) {
            LOGIT("SUBSYS::Cleanup keeps %s: a thread may still run in it\n", r.path);
            KeepForever(r.dll);
            continue;
        }
        r.dll->Unload();
        delete r.dll;
    }
    // All slots are reset and Count returns to 0, so the SUBSYS can load again.
    for (int i = 0; i < Count; ++i)
        Records[i] = RECORD{};
    Count = 0;
    LOGIT("SUBSYS::Cleanup done\n");
}
