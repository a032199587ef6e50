// The scripts' data commands and files: the `string` functions next to
// references, the global store's file ("<name>Global.ini") as any bytes
// through SELECT, GET and PUT, and command lines through the splitting of
// a script and its argument; the invariants are those of
// tests/program/scripting/hostcmdfuzz.h (answers equal to the references,
// the store's name and file kept, a found script an existing file with the
// line's rest as its argument). A headless session runs the script object
// (the build's stage, QOR_STAGE_DIR, for its device and emulation), with a
// private home as its user data folder.
#include "tests/program/scripting/hostcmdfuzz.h"

#include "program/scripting/rexxscript.h"
#include "program/scripting/scriptsession.h"
#include "program/session/sessionrunner.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void Check(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        fprintf(stderr, "fuzz_scriptfiles: the check at line %d failed\n", line);
        abort();
    }
}

std::string gFolder;

REXXSCRIPT& Script()
{
    static HEADLESSSESSION* session = [] {
        char home[] = "/tmp/fuzz-scriptfiles-XXXXXX";
        Check(mkdtemp(home) != nullptr);
        gFolder = home;
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", home, 1);
        setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
        // The session loads and unloads its bundles; the fuzzer keeps
        // counters in their memory, so they all stay mapped for good.
        std::string const plugins = std::string(getenv("QOR_STAGE_DIR")) + "/lib/qor/PlugIns";
        if (DIR* dir = opendir(plugins.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string const name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                    dlopen((plugins + "/" + name).c_str(), RTLD_NOW | RTLD_NODELETE);
            }
            closedir(dir);
        }
        // libFuzzer writes into the corpus folder it was given, which may be
        // relative to where it started.
        char started[4096];
        Check(getcwd(started, sizeof started) != nullptr);
        Check(HEADLESSSESSION::StartPlatform());
        HEADLESSSESSION::OPTIONS options;
        options.Make = [](SESSIONHOST& host, PROGRAMSETTINGS& settings, CONTROLPARENT parent, RECT const& bounds,
                          int flags) -> SESSION* { return new SCRIPTSESSION(host, settings, parent, bounds, flags); };
        auto* s = new HEADLESSSESSION(options);
        Check(chdir(started) == 0);
        WORKDIR::SetCurrent(home);
        FILENAME::ShellStringSet("%QORFILES%", home, false);
        snprintf(s->Session().Settings.data.ScriptPath, sizeof s->Session().Settings.data.ScriptPath, "%s",
                 "Scripts");
        static std::string const home_ = home;
        atexit([] { std::filesystem::remove_all(home_); });
        return s;
    }();
    return static_cast<SCRIPTSESSION&>(session->Session()).Rexx();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    REXXSCRIPT& script = Script();
    std::string why;
    if (!hostcmdfuzz::Body(script, gFolder, data, size, &why)) {
        fprintf(stderr, "fuzz_scriptfiles: %s\n", why.c_str());
        abort();
    }
    return 0;
}
