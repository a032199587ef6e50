// REXXINTERFACE: the binding to the interpreter library (rexxinterface.h).
#include "program/scripting/rexxinterface.h"

#include "program/scripting/scriptsession.h"

#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "platform/events/fdwatch.h"
#include "platform/events/queue.h"
#include "platform/services/folders.h"

#include <atomic>
#include <type_traits>
#include <utility>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ContainsNoCase(std::string const& text, char const* part)
{
    if (!part || !*part)
        return false;
    std::string a = text, b = part;
    strlwr(a.data());
    strlwr(b.data());
    return a.find(b) != std::string::npos;
}

std::string Trimmed(std::string text, char const* chars)
{
    size_t const first = text.find_first_not_of(chars);
    if (first == std::string::npos)
        return std::string();
    size_t const last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// Whether the list (separated by sep) holds item.
bool ListHas(std::string const& list, std::string const& item, char sep)
{
    size_t from = 0;
    for (;;) {
        size_t const end = list.find(sep, from);
        std::string const part = list.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (part == item)
            return true;
        if (end == std::string::npos)
            return false;
        from = end + 1;
    }
}

std::atomic<bool> gEnvironmentDone{false};

void SetVariable(char const* name, std::string const& value)
{
    char const* before = getenv(name);
    LOGIT("REXXINTERFACE::REXXINTERFACE getenv(%s)= %s\n", name, before ? before : "<NULL>");
    LOGIT("REXXINTERFACE::REXXINTERFACE putenv(%s=%s)\n", name, value.c_str());
    setenv(name, value.c_str(), 1);
    char const* after = getenv(name);
    LOGIT("REXXINTERFACE::REXXINTERFACE getenv(%s) now %s\n", name, after ? after : "<NULL>");
}

} // namespace

REXXINTERFACE::REXXINTERFACE(SCRIPTSESSION& session, char const*, char const* defaultLibrary) : Session(session)
{
    LOGIT("REXXINTERFACE::REXXINTERFACE defdllname= %s\n", defaultLibrary ? defaultLibrary : "<NULL>");
    std::map<std::string, std::string> const config = LoadConfigHash();
    Extension = config.at("DefaultExtension");
    Library = kLibraryName;
    LOGIT("REXXINTERFACE::REXXINTERFACE dllname= (static linked)\n");
    PlatformInit(Library, config);
}

namespace {

bool LibraryFileThere(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// What the main thread last found, kept while a watch of the plug-in
// folder tells of no change to the file (the menus ask every second).
// Lives as long as the process, like its watch.
struct LIBRARYFOUND {
    std::string Path;
    plat::FileWatchRef Watch = nullptr;
    bool Known = false;
    bool There = false;
};

LIBRARYFOUND& LibraryFound()
{
    static auto* found = new LIBRARYFOUND;
    return *found;
}

} // namespace

bool REXXINTERFACE::LibraryPresent()
{
    std::string const path = plat::PlugInsFolder() + "/" + kLibrary;
    if (!plat::IsMainThread())
        return LibraryFileThere(path);
    LIBRARYFOUND& found = LibraryFound();
    if (found.Known && found.Path == path && plat::FileWatchActive(found.Watch))
        return found.There;
    if (found.Path != path || !plat::FileWatchActive(found.Watch)) {
        plat::RemoveFileWatch(found.Watch);
        found.Watch = plat::WatchFile(path, [] { LibraryFound().Known = false; });
        found.Path = path;
    }
    found.There = LibraryFileThere(path);
    found.Known = found.Watch != nullptr;
    return found.There;
}

bool REXXINTERFACE::Load()
{
    if (Tried || !plat::IsMainThread())
        return UpAndRunning;
    Tried = true;
    if (Linked.Load(kLibrary)) {
        auto take = [this](auto* entry, char const* name) {
            *entry = reinterpret_cast<std::remove_reference_t<decltype(*entry)>>(Linked.GetFunction(name));
            if (!*entry && LoadFault.empty())
                LoadFault = Linked.LastError();
        };
        take(&RexxStart, "RexxStart");
        take(&RexxSetHalt, "RexxSetHalt");
        take(&RexxRegisterSubcomExe, "RexxRegisterSubcomExe");
        take(&RexxDeregisterSubcom, "RexxDeregisterSubcom");
        take(&RexxRegisterFunctionExe, "RexxRegisterFunctionExe");
        take(&RexxDeregisterFunction, "RexxDeregisterFunction");
        take(&RexxRegisterExitExe, "RexxRegisterExitExe");
        std::string const fault = LoadFault;
        take(&RexxAllocateMemory, "RexxAllocateMemory");
        take(&RexxFreeMemory, "RexxFreeMemory");
        take(&QorGetTSD, "QorGetTSD");
        take(&QorSetHaltTSD, "QorSetHaltTSD");
        take(&QorSetEnv, "QorSetEnv");
        // Only the first seven decide.
        LoadFault = fault;
    } else {
        LoadFault = Linked.LastError();
    }
    UpAndRunning = RexxStart && RexxSetHalt && RexxRegisterSubcomExe && RexxDeregisterSubcom &&
                   RexxRegisterFunctionExe && RexxDeregisterFunction && RexxRegisterExitExe;
    if (!UpAndRunning && LoadFault.empty())
        LoadFault = "the interpreter library lacks an entry";
    if (UpAndRunning)
        EnvironmentInit();
    LOGIT("REXXINTERFACE::Load done, IsUpAndRunning= %d\n", UpAndRunning ? 1 : 0);
    return UpAndRunning;
}

REXXINTERFACE::~REXXINTERFACE()
{
    LOGIT("REXXINTERFACE::~REXXINTERFACE hmDlls= %p\n", static_cast<void*>(&Dlls[0]));
    UpAndRunning = false;
    GetAddress(reinterpret_cast<void**>(&RexxStart), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxSetHalt), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxRegisterSubcomExe), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxDeregisterSubcom), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxRegisterFunctionExe), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxDeregisterFunction), nullptr, false);
    GetAddress(reinterpret_cast<void**>(&RexxRegisterExitExe), nullptr, false);
    for (DLLINTERFACE& d : Dlls)
        d.Unload();
    LOGIT("REXXINTERFACE::~REXXINTERFACE done\n");
}

bool REXXINTERFACE::LibraryIs(char const* a, char const* b) const
{
    return ContainsNoCase(Library, a) || (b && ContainsNoCase(Library, b));
}

std::map<std::string, std::string> REXXINTERFACE::LoadConfigHash()
{
    // The built-in binding reads no configuration file: the defaults.
    std::map<std::string, std::string> config;
    config["DllName"] = Trimmed("", "\"' \t");
    config["GlobalSCBs"] = "0";
    config["DefaultExtension"] = NormalizedExtension("qrx");
    return config;
}

std::string REXXINTERFACE::NormalizedExtension(std::string const& value)
{
    std::string ext = Trimmed(value, "\"'\t. ");
    if (ext.empty())
        ext = "qrx";
    return "." + ext;
}

void REXXINTERFACE::PlatformInit(std::string const& libraryName, std::map<std::string, std::string> const&)
{
    // Only the older path's "rxapi" library wanted folders of its own; the
    // built-in library needs nothing.
    if (!ContainsNoCase(libraryName, "rxapi.dll"))
        return;
    LOGIT("REXXINTERFACE::PlatformInit %s: nothing to do here\n", libraryName.c_str());
}

void REXXINTERFACE::GetAddress(void** entry, char const* name, bool required)
{
    if (!entry)
        return;
    *entry = nullptr;
    if (!name)
        return;
    for (DLLINTERFACE& d : Dlls) {
        if (!d.IsLoaded())
            continue;
        void* f = d.GetFunction(name);
        LOGIT("REXXINTERFACE::GetAddress GetProcAddress(%p, %s) returns %p\n", static_cast<void*>(&d), name, f);
        if (f) {
            *entry = f;
            return;
        }
    }
    if (required)
        AssertMsg(0, "pfnc", __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// The interpreter's environment

std::string REXXINTERFACE::SuffixesValue(char const* current, std::string const& extension)
{
    std::string v = current ? current : "";
    while (!v.empty() && (v.back() == ',' || v.back() == ' '))
        v.pop_back();
    if (!ListHas(v, ".qrx", ','))
        v += ",.qrx";
    if (!ListHas(v, extension, ','))
        v += "," + extension;
    while (!v.empty() && v.front() == ',')
        v.erase(0, 1);
    return v;
}

std::string REXXINTERFACE::MacrosValue(char const* current, std::string const& workFolder,
                                       std::string const& scriptFolder)
{
    std::string v = current ? current : "";
    while (!v.empty() && v.back() == ':')
        v.pop_back();
    if (!workFolder.empty() && !ListHas(v, workFolder, ':'))
        v += ":" + workFolder;
    if (!scriptFolder.empty() && !ListHas(v, scriptFolder, ':'))
        v += ":" + scriptFolder;
    while (!v.empty() && v.front() == ':')
        v.erase(0, 1);
    return v;
}

std::string REXXINTERFACE::OptionsValue(char const* current)
{
    std::string v = current ? current : "";
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    if (v.find("HALT_ON_EXT_CALL_FAIL") == std::string::npos)
        v += " HALT_ON_EXT_CALL_FAIL";
    // Without it Regina runs a function it cannot find as a shell command
    // (a misspelt "QorSned(x)" would start the program QORSNED), and the
    // option above never comes into play.
    if (v.find("EXT_COMMANDS_AS_FUNCS") == std::string::npos)
        v += " NOEXT_COMMANDS_AS_FUNCS";
    size_t const first = v.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : v.substr(first);
}

void REXXINTERFACE::EnvironmentInit()
{
    if (!LibraryIs("regina.dll", "qorrexx.dll"))
        return;
    if (!plat::IsMainThread()) {
        // Worked out on the main thread (a script thread must not read the
        // environment while the main thread may change it); a script
        // thread finds them handed over already.
        LOGIT("REXXINTERFACE::EnvironmentInit not on the main thread: left as it is\n");
        return;
    }
    std::string const work = Session.WorkFolder() ? Session.WorkFolder() : "";
    FILENAME setting;
    setting.InitFromString(Session.Settings.data.ScriptPath);
    std::string const scripts = FILENAME(work.c_str(), setting.Buf()).Buf();
    // Each from the process environment's own value, which stays as it is.
    std::pair<char const*, std::string> const values[] = {
        {"REGINA_SUFFIXES", SuffixesValue(getenv("REGINA_SUFFIXES"), Extension)},
        {"REGINA_MACROS", MacrosValue(getenv("REGINA_MACROS"), work, scripts)},
        {"REGINA_OPTIONS", OptionsValue(getenv("REGINA_OPTIONS"))},
    };
    bool kept = QorSetEnv != nullptr;
    for (auto const& [name, value] : values) {
        if (!kept)
            break;
        kept = QorSetEnv(name, value.c_str()) == 0;
        LOGIT("REXXINTERFACE::EnvironmentInit %s=%s for the interpreter: %s\n", name, value.c_str(),
              kept ? "kept by the library" : "refused");
    }
    if (kept)
        return;
    // A library that cannot keep them to the interpreter: the process
    // environment, once.
    if (gEnvironmentDone.exchange(true))
        return;
    for (auto const& [name, value] : values)
        SetVariable(name, value);
}
