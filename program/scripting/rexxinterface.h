// REXXINTERFACE: the binding to the REXX interpreter library libqorrexx.so
// (outside/qorrexx: Debian's Regina and the halt of another thread's
// script), loaded from the plug-in folder through DLLINTERFACE. Each
// REXXSCRIPT owns one and calls the interpreter only through the entry
// pointers kept here. The library is loaded when a script first needs it
// (Load, on the main thread), not when the binding is made: a window that
// runs no script never maps it. A library that cannot be loaded, or lacks
// one of the seven entries from RexxStart to RexxRegisterExitExe, leaves
// the binding down (IsUpAndRunning false), and LoadError says why.
//
// The interpreter's variables (REGINA_SUFFIXES, REGINA_MACROS,
// REGINA_OPTIONS) are handed to the library (QorSetEnv), which answers them
// to Regina alone: the process environment, and with it every program the
// process starts (a tab's shell, a transfer's helper), never holds them.
// They are worked out on the main thread, from the process environment's
// own values, whenever a binding comes up; never by a script thread (the
// main thread may change the environment meanwhile). Only a library that
// cannot keep them to the interpreter gets them in the process environment
// (once).
#pragma once

#include "program/scripting/rexxsaa_types.h"

#include "velmot/core/dllinterface.h"

#include <map>
#include <string>

class SCRIPTSESSION;

class REXXINTERFACE {
public:
    using RXSTART = APIRET(APIENTRY*)(LONG, PRXSTRING, PCSZ, PRXSTRING, PCSZ, LONG, PRXSYSEXIT, PSHORT, PRXSTRING);
    using RXSETHALT = APIRET(APIENTRY*)(LONG, LONG);
    using RXREGSUBCOM = APIRET(APIENTRY*)(PCSZ, RexxSubcomHandler*, PUCHAR);
    using RXDEREGSUBCOM = APIRET(APIENTRY*)(PCSZ, PCSZ);
    using RXREGFUNCTION = APIRET(APIENTRY*)(PCSZ, RexxFunctionHandler*);
    using RXDEREGFUNCTION = APIRET(APIENTRY*)(PCSZ);
    using RXREGEXIT = APIRET(APIENTRY*)(PCSZ, RexxExitHandler*, PUCHAR);
    using RXALLOC = PVOID(APIENTRY*)(ULONG);
    using RXFREE = APIRET(APIENTRY*)(PVOID);
    using QORGETTSD = int (*)(void**);
    using QORSETHALTTSD = int (*)(void*);
    using QORSETENV = int (*)(char const*, char const*);

    // The library's file in the plug-in folder.
    static constexpr char const* kLibrary = "libqorrexx.so";
    // The name the binding goes by (what the engine's library checks see).
    static constexpr char const* kLibraryName = "qorrexx.dll";

    REXXINTERFACE(SCRIPTSESSION& session, char const* programFolder, char const* defaultLibrary);
    ~REXXINTERFACE();
    REXXINTERFACE(REXXINTERFACE const&) = delete;
    REXXINTERFACE& operator=(REXXINTERFACE const&) = delete;

    // Loads the library and takes its entries, the first time (main
    // thread; on another thread it only answers): whether the binding is up.
    bool Load();
    // Whether Load has run.
    bool Loaded() const { return Tried; }
    // Whether the library's file is in the plug-in folder (nothing loaded).
    // On the main thread the answer is kept until a watch of the folder
    // tells of a change to the file (looked at every time where no watch
    // can be had).
    static bool LibraryPresent();
    bool IsUpAndRunning() const { return UpAndRunning; }
    // Why the library is not there (the loader's words); empty when it is.
    std::string const& LoadError() const { return LoadFault; }
    std::string const& DefaultExtension() const { return Extension; }
    std::string const& LibraryName() const { return Library; }
    // Whether the library name holds one of the given names (any case).
    bool LibraryIs(char const* a, char const* b = nullptr) const;

    // The configuration and its defaults (DllName, GlobalSCBs,
    // DefaultExtension), as the settings dialog reads it too.
    static std::map<std::string, std::string> LoadConfigHash();
    // A DefaultExtension value as stored: quotes, tabs, dots and blanks
    // trimmed, "qrx" when nothing is left, with a leading ".".
    static std::string NormalizedExtension(std::string const& value);

    // The interpreter's variables (main thread; on another thread it does
    // nothing). The values are those below.
    void EnvironmentInit();
    static std::string SuffixesValue(char const* current, std::string const& extension);
    static std::string MacrosValue(char const* current, std::string const& workFolder, std::string const& scriptFolder);
    static std::string OptionsValue(char const* current);

    // The older path: a library of the configuration, by name (kept idle).
    void PlatformInit(std::string const& libraryName, std::map<std::string, std::string> const& config);
    void GetAddress(void** entry, char const* name, bool required);

    // The entries (null when missing).
    RXSTART RexxStart = nullptr;
    RXSETHALT RexxSetHalt = nullptr;
    RXREGSUBCOM RexxRegisterSubcomExe = nullptr;
    RXDEREGSUBCOM RexxDeregisterSubcom = nullptr;
    RXREGFUNCTION RexxRegisterFunctionExe = nullptr;
    RXDEREGFUNCTION RexxDeregisterFunction = nullptr;
    RXREGEXIT RexxRegisterExitExe = nullptr;
    RXALLOC RexxAllocateMemory = nullptr;
    RXFREE RexxFreeMemory = nullptr;
    QORGETTSD QorGetTSD = nullptr;
    QORSETHALTTSD QorSetHaltTSD = nullptr;
    // The library's private variables of the interpreter (optional).
    QORSETENV QorSetEnv = nullptr;

private:
    SCRIPTSESSION& Session;
    DLLINTERFACE Linked;
    DLLINTERFACE Dlls[3];
    bool Tried = false;
    bool UpAndRunning = false;
    std::string Extension = ".qrx";
    std::string Library;
    std::string LoadFault;
};
