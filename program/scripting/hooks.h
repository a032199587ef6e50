// HOOKS: a site's hook library (qorhook.h) and the calls of its entry.
//
// Each main window owns one. Without the library every call does nothing
// and answers 0. The library is looked for only in the plug-in folder and
// loaded only when it is a regular file owned by root or the user that no
// group or other user may write; otherwise it is refused with a log line
// and the program runs without hooks.
//
// Threads: calls come from any thread (hooks 3 and 4 from the thread that
// connects or sends); the object holds no lock and changes nothing after
// its construction but the flag of its end (End).
#pragma once

#include "program/scripting/qorhook.h"
#include "velmot/core/dllinterface.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

class HOOKS : private DLLINTERFACE {
public:
    // Loads the library and sends hook 0 (with the folder text); a refused
    // hook 0 sends hook 1 at once.
    explicit HOOKS(char const* folder);
    // Sends hook 1 when a library is loaded, then releases it.
    ~HOOKS();
    HOOKS(HOOKS const&) = delete;
    HOOKS& operator=(HOOKS const&) = delete;

    // Sends hook `hook` with the arguments (integers or pointers, one word
    // each). 1 when the library was called, its answer in *result; 0
    // without a library, for more than three arguments (an error box) or
    // without an entry (an assertion). *result is 0 whenever the library
    // was not called.
    template <typename... ARGS>
    int Call(int hook, uintptr_t* result, ARGS... args)
    {
        uintptr_t const words[sizeof...(ARGS) + 1] = {Word(args)..., 0};
        return CallWords(hook, result, static_cast<int>(sizeof...(ARGS)), words);
    }
    int CallWords(int hook, uintptr_t* result, int argc, uintptr_t const* argv);

    // Sends hook 1 when a library is loaded; its answer (0 without one).
    uintptr_t Cleanup();

    // The end of a window that is never destroyed (the program ends while
    // a script's thread that runs on still uses it): hook 1 goes out now,
    // once, as the destructor would send it. The library gets nothing
    // after it (calls answer as without a library) and the destructor
    // sends nothing more.
    void End();

    // The library's handle (null when none is loaded).
    void* Handle() const { return hmHooksDll; }
    bool Loaded() const { return hmHooksDll != nullptr; }

    // Why a library that is there was not loaded (empty when it was, or
    // when there is none).
    std::string const& Refused() const { return refused; }

private:
    template <typename T>
    static uintptr_t Word(T value)
    {
        if constexpr (std::is_null_pointer_v<T>)
            return 0;
        else if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<uintptr_t>(value);
        else
            return static_cast<uintptr_t>(value);
    }

    // Calls the entry; CallWords without the check for the end.
    int Send(int hook, uintptr_t* result, int argc, uintptr_t const* argv);

    void* hmHooksDll = nullptr;
    qorhook::ENTRY pQorHook = nullptr;
    // End sent hook 1: no call reaches the library any more.
    std::atomic<bool> Ended{false};
    std::string refused;
};
