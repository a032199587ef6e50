// A hook library for the tests: records every call and, on request,
// answers with a set word and rewrites what a hook may rewrite. The tests
// stage it as "QOR5HOOK.so" into a plug-in folder of their own, open the
// same file with dlopen (which hands back the loaded library) and steer it
// through the TestHook* functions. A program started with QOR_TESTHOOK_LOG
// naming a file appends "hook/argc" a line there for every call, so that a
// test sees what a whole program sent, to its last call.
#include "program/scripting/qorhook.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <string>

namespace {

struct STATE {
    std::mutex lock;
    uintptr_t answer[16] = {};
    std::string text[16];   // hooks 3, 7, 10: the text written; 4, 11: "from=to"
    long count[16] = {};    // hooks 4, 11: the count left (-1: as given)
    long grow[16] = {};     // hooks 4, 11: added to the count
    int level = 0;          // hook 5: the level set (0: untouched)
    std::string log;        // "hook/argc" per call, blank separated
    std::string folder;     // hook 0's folder
    std::string connect;    // hook 3's target as it came
    std::string sent;       // hook 4's bytes as they came
    std::string intro;      // hook 2's window handle (hexadecimal)
    int calls[16] = {};

    STATE()
    {
        for (long& c : count)
            c = -1;
    }
};

STATE& State()
{
    // Released with the library: each test's copy is a library of its own.
    static STATE state;
    return state;
}

void Substitute(char* data, long n, std::string const& rule)
{
    size_t const eq = rule.find('=');
    if (eq == std::string::npos)
        return;
    std::string const from = rule.substr(0, eq);
    std::string const to = rule.substr(eq + 1);
    if (from.empty() || from.size() != to.size())
        return;
    for (long i = 0; i + static_cast<long>(from.size()) <= n; ++i)
        if (memcmp(data + i, from.data(), from.size()) == 0)
            memcpy(data + i, to.data(), to.size());
}

void SubstituteWide(wchar_t* data, int n, std::string const& rule)
{
    size_t const eq = rule.find('=');
    if (eq == std::string::npos)
        return;
    std::wstring const from(rule.begin(), rule.begin() + static_cast<long>(eq));
    std::wstring const to(rule.begin() + static_cast<long>(eq) + 1, rule.end());
    if (from.empty() || from.size() != to.size())
        return;
    for (int i = 0; i + static_cast<int>(from.size()) <= n; ++i)
        if (wmemcmp(data + i, from.data(), from.size()) == 0)
            wmemcpy(data + i, to.data(), to.size());
}

} // namespace

extern "C" __attribute__((visibility("default"))) uintptr_t QorHook(int hook, int argc, ...)
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    uintptr_t args[3] = {};
    va_list ap;
    va_start(ap, argc);
    for (int i = 0; i < argc && i < 3; ++i)
        args[i] = va_arg(ap, uintptr_t);
    va_end(ap);
    if (!s.log.empty())
        s.log += ' ';
    s.log += std::to_string(hook) + "/" + std::to_string(argc);
    if (char const* file = getenv("QOR_TESTHOOK_LOG")) {
        std::string const line = std::to_string(hook) + "/" + std::to_string(argc) + "\n";
        int const fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t const n = write(fd, line.data(), line.size());
            (void)n;
            close(fd);
        }
    }
    int const slot = hook >= 0 && hook < 16 ? hook : 15;
    ++s.calls[slot];
    switch (hook) {
    case qorhook::kLoaded:
        s.folder = reinterpret_cast<char const*>(args[1]);
        break;
    case qorhook::kIntro: {
        char hex[32];
        snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(args[0]));
        s.intro = hex;
        break;
    }
    case qorhook::kConnect: {
        char* target = reinterpret_cast<char*>(args[0]);
        s.connect = target;
        if (!s.text[3].empty() || s.answer[3] == 1)
            snprintf(target, qorhook::kTextBuffer, "%s", s.text[3].c_str());
        break;
    }
    case qorhook::kSend: {
        char* data = reinterpret_cast<char*>(args[0]);
        long* count = reinterpret_cast<long*>(args[1]);
        s.sent.append(data, static_cast<size_t>(std::max(0L, *count)));
        Substitute(data, *count, s.text[4]);
        if (s.count[4] >= 0)
            *count = s.count[4];
        *count += s.grow[4];
        break;
    }
    case qorhook::kRestrict:
        if (s.level)
            *reinterpret_cast<int*>(args[0]) = s.level;
        break;
    case qorhook::kTitle:
    case qorhook::kAbout:
        snprintf(reinterpret_cast<char*>(args[0]), qorhook::kTextBuffer, "%s", s.text[hook].c_str());
        break;
    case qorhook::kReceived: {
        wchar_t* data = reinterpret_cast<wchar_t*>(args[0]);
        int* count = reinterpret_cast<int*>(args[1]);
        SubstituteWide(data, *count, s.text[11]);
        if (s.count[11] >= 0)
            *count = static_cast<int>(s.count[11]);
        *count += static_cast<int>(s.grow[11]);
        break;
    }
    default:
        break;
    }
    return s.answer[slot];
}

extern "C" __attribute__((visibility("default"))) void TestHookReset()
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int i = 0; i < 16; ++i) {
        s.answer[i] = 0;
        s.text[i].clear();
        s.count[i] = -1;
        s.grow[i] = 0;
        s.calls[i] = 0;
    }
    s.level = 0;
    s.log.clear();
    s.folder.clear();
    s.connect.clear();
    s.sent.clear();
    s.intro.clear();
}

// What hook `hook` does from now on: its answer, its text (see STATE), the
// count it leaves (-1: as given) and what it adds to the count.
extern "C" __attribute__((visibility("default"))) void TestHookSet(int hook, uintptr_t answer, char const* text,
                                                                  long count, long grow)
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (hook < 0 || hook >= 16)
        return;
    s.answer[hook] = answer;
    s.text[hook] = text ? text : "";
    s.count[hook] = count;
    s.grow[hook] = grow;
}

extern "C" __attribute__((visibility("default"))) void TestHookLevel(int level)
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.level = level;
}

extern "C" __attribute__((visibility("default"))) int TestHookCalls(int hook)
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return hook >= 0 && hook < 16 ? s.calls[hook] : 0;
}

// One of "log", "folder", "intro", "connect", "sent", copied into out.
extern "C" __attribute__((visibility("default"))) void TestHookText(char const* what, char* out, size_t size)
{
    STATE& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string const& text = strcmp(what, "folder") == 0    ? s.folder
                              : strcmp(what, "intro") == 0   ? s.intro
                              : strcmp(what, "connect") == 0 ? s.connect
                              : strcmp(what, "sent") == 0    ? s.sent
                                                             : s.log;
    snprintf(out, size, "%s", text.c_str());
}
