// HOOKS: loading the hook library and calling its entry.
#include "program/scripting/hooks.h"

#include "platform/services/bundle.h"
#include "platform/services/folders.h"
#include "velmot/core/logit.h"
#include "velmot/gui/wintarvo.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The library's file in the plug-in folder: the exact name, else the first
// that matches it without regard to case. Empty when there is none.
std::string FindLibrary(std::string const& folder, std::string const& name)
{
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (stricmp(e->d_name, name.c_str()) == 0) {
                found = e->d_name;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

// Code that sees every byte of every session runs only when nobody but the
// user (or root) could have put it there: the reason for refusing the
// file, empty when it may be loaded.
std::string UnsafeBecause(std::string const& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "cannot be examined";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return std::string();
}

} // namespace

HOOKS::HOOKS(char const* folder)
{
    std::string const plugins = plat::PlugInsFolder();
    std::string const file = FindLibrary(plugins, plat::BundleFileName(qorhook::kLibrary));
    if (!file.empty()) {
        std::string const path = plugins + "/" + file;
        refused = UnsafeBecause(path);
        if (!refused.empty()) {
            LOGIT("HOOKS::HOOKS refuses %s: it %s\n", path.c_str(), refused.c_str());
        } else if (Load(file.c_str(), qorhook::kEntry) || IsLoaded()) {
            pQorHook = reinterpret_cast<qorhook::ENTRY>(GetFunction());
            // The loader's own handle: the library is loaded already, so
            // this only counts one more reference, given back at once.
            hmHooksDll = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (hmHooksDll)
                dlclose(hmHooksDll);
        } else {
            LOGIT("HOOKS::HOOKS %s not loaded\n", path.c_str());
        }
    }
    if (hmHooksDll) {
        uintptr_t answer = 0;
        if (!Call(qorhook::kLoaded, &answer, hmHooksDll, folder ? folder : "", 0) || answer != 0)
            Call(qorhook::kUnloading, nullptr);
    }
    LOGIT("HOOKS::HOOKS hmHooksDll %p\n", hmHooksDll);
}

HOOKS::~HOOKS()
{
    if (hmHooksDll && !Ended.exchange(true))
        Send(qorhook::kUnloading, nullptr, 0, nullptr);
    hmHooksDll = nullptr;
    pQorHook = nullptr;
}

uintptr_t HOOKS::Cleanup()
{
    uintptr_t answer = 0;
    if (hmHooksDll)
        Call(qorhook::kUnloading, &answer);
    return answer;
}

void HOOKS::End()
{
    if (hmHooksDll && !Ended.exchange(true)) {
        LOGIT("HOOKS::End hmHooksDll %p\n", hmHooksDll);
        Send(qorhook::kUnloading, nullptr, 0, nullptr);
    }
}

int HOOKS::CallWords(int hook, uintptr_t* result, int argc, uintptr_t const* argv)
{
    if (Ended.load()) {
        if (result)
            *result = 0;
        return 0;
    }
    return Send(hook, result, argc, argv);
}

int HOOKS::Send(int hook, uintptr_t* result, int argc, uintptr_t const* argv)
{
    LOGIT("HOOKS::Call this= %p fnct %d hmHooksDll %p\n", static_cast<void*>(this), hook, hmHooksDll);
    if (result)
        *result = 0;
    if (!hmHooksDll)
        return 0;
    if (argc > 7)
        AssertMsg(0, "argc<8", __FILE__, __LINE__);
    if (argc < 0 || argc > 3) {
        WINTARVO::ErrorMsgBox(nullptr, "QOR", "Internal Error: unexpected number of hook args");
        return 0;
    }
    if (!pQorHook) {
        AssertMsg(0, "pQorHook!=NULL", __FILE__, __LINE__);
        return 0;
    }
    LOGIT("HOOKS::Call fnct %d hmHooksDll %p\n", hook, hmHooksDll);
    uintptr_t answer = 0;
    switch (argc) {
    case 0:
        answer = pQorHook(hook, 0);
        break;
    case 1:
        answer = pQorHook(hook, 1, argv[0]);
        break;
    case 2:
        answer = pQorHook(hook, 2, argv[0], argv[1]);
        break;
    default:
        answer = pQorHook(hook, 3, argv[0], argv[1], argv[2]);
        break;
    }
    if (result)
        *result = answer;
    return 1;
}
