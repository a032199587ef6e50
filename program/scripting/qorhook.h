// The contract between the program and a site's hook library.
//
// A hook library is a shared object named "QOR5HOOK.so" in the program's
// plug-in folder (<stage>/lib/qor/PlugIns). It is loaded only when it is a
// regular file owned by root or by the user and writable by nobody else.
// It exports one C function:
//
//   extern "C" uintptr_t QorHook(int hook, int argc, ...);
//
// Every argument after argc is one machine word (uintptr_t): an integer or
// a pointer. At most three are passed. The hooks, with their arguments:
//
//   0  after loading; 3: the library's handle, the program's folder
//      (char const*), 0. A result other than 0 makes the program send
//      hook 1 at once; later hooks are still sent.
//   1  at shut-down (and after a refused hook 0); none.
//   2  a main window's start; 1: the intro window's platform handle. The
//      result is how long the intro stays, in milliseconds (0: 1200).
//   3  connecting; 2: the target (char*, a 256-byte buffer the hook may
//      rewrite, ending in a zero byte), the number 24. An empty target
//      skips the connect except on a modem (device 1) or device 12.
//   4  bytes to send; 2: the bytes (char*), their count (long*). The hook
//      may change the bytes and lower the count; the program sends and
//      traces what it leaves. A count below 0 counts as 0, one above the
//      block's size as its size.
//   5  the command line read; 1: the restriction level (int*), asked only
//      while it is 0.
//   7  the window title; 1: an empty 256-byte buffer (char*). A text there
//      names the program in the title while no host is connected.
//   10 the About box; 2: a 256-byte buffer (char*), the number 256. With a
//      result other than 0 the text is added below the box's information.
//   11 received text; 2: the characters (wchar_t*, 4096 of 4 bytes), their
//      count (int*), kept within 0 and 4096 as for hook 4.
//
// Hooks 3 and 4 run on whichever thread connects or sends (the main thread,
// a script's, a transfer's); the others on the main thread. The program
// takes no lock around a call.
#pragma once

#include <cstdint>

namespace qorhook {

constexpr char const* kLibrary = "QOR5HOOK.DLL";
constexpr char const* kEntry = "QorHook";

enum : int {
    kLoaded = 0,
    kUnloading = 1,
    kIntro = 2,
    kConnect = 3,
    kSend = 4,
    kRestrict = 5,
    kTitle = 7,
    kAbout = 10,
    kReceived = 11,
};

// The size of the text buffers of hooks 3, 7 and 10, and the number that
// goes with hook 3.
constexpr int kTextBuffer = 256;
constexpr int kConnectWord = 24;

using ENTRY = uintptr_t (*)(int hook, int argc, ...);

} // namespace qorhook
